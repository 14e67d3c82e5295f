// The other half of shared/First.cpp. Not compiled.
using vexillo::test::saveSnapshot;

namespace
{
double rate (int) { return 1.0; }
void on (int note, double waitMs, int velocity = 100) {}
int red = 0;
class Probe {};
void draw (int x) { (void) x; } // callable as First.cpp's draw (x)
void overloaded (double key) {} // written apart from First.cpp's, yet overloaded (1) here takes First.cpp's in a batch
bool present (const char* name) { return SHARED_LIMIT > 0 && name != nullptr; }
int UNDONE_LIMIT = 1;
int insideClass = 0, insideFunction = 0, square = 0, hidden = 0, member = 0, tableOf = 0;
} // namespace

int counter = 0;

namespace vexillo
{
const int other = 5;
}
