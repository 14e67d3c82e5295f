// Two files' functions of one name whose parameters are written differently, with toy/Doubles.cpp. Built
// alone, Doubles.cpp's main returns scaled (12) = 24; in a batch after this file its call binds to this
// file's scaled (int), the exact match, and returns 22, with no warning. Not compiled.
namespace
{
int scaled (int value) { return value + 10; }
} // namespace
