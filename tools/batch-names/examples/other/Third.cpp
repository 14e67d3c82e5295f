// Another folder: its names never share a batch with shared/'s. Not compiled.
namespace
{
constexpr double rate = 44100.0;
}
