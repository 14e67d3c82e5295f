// See toy/Adds.cpp. Not compiled.
namespace
{
int scaled (long value) { return (int) value * 2; }
} // namespace

int main() { return scaled (12); }
