// See reach/Directive.cpp. Not compiled.
namespace
{
long next (long step) { return step + 1; }
} // namespace

int later() { return (int) next (1); }
