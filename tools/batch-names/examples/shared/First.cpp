// Names the scanner must find, and names it must leave alone, beside shared/Second.cpp. Not compiled.
#include <vector>

#define SHARED_LIMIT 4
#define UNDONE_LIMIT 5
#undef UNDONE_LIMIT

using vexillo::test::saveSnapshot; // the same in Second.cpp: one meaning
using vexillo::test::on;           // Second.cpp has a function of its own by this name

namespace
{
constexpr double rate = 48000.0;
const char* const text = R"(namespace { int hidden; } })"; // a raw string's braces are no scope
enum Colour { red, green };
enum class Shape { square }; // scoped: its enumerators are not file scope
struct Probe
{
    int insideClass = 0;
    void member();
};
template <typename T>
T twice (T value) { return value + value; }
void draw (int x, std::vector<int> v = {}) { int insideFunction = x; (void) insideFunction; (void) v; }
void overloaded (int key) {}
bool present (const char* key) { /* } */ return key != nullptr; }
} // namespace

static int counter (int step) { return step; }

namespace vexillo
{
constexpr int limit = 3, other = 4;
std::vector<int> tableOf (int size);
void Probe::member() {}
} // namespace vexillo

BENCHMARK (twice<int>)->Arg (1)->Arg (2);
