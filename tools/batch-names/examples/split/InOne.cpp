// In one group (target), split/InOther.cpp in another: they never share a batch. Not compiled.
namespace
{
constexpr int clipKey = 60;
}
