// Another folder: its names never share a batch with shared/'s, nor does its directive reach another
// file, since no other file of its folder and group could follow it in a batch. Not compiled.
using namespace std;

namespace
{
constexpr double rate = 44100.0;
}
