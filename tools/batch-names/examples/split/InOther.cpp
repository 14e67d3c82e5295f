// See split/InOne.cpp. Not compiled.
namespace
{
constexpr int clipKey = 62;
}
