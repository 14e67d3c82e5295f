#include "platform/PointerWindows.h"

#include <algorithm>
#include <vector>

namespace vexillo::platform
{
juce::Component* PointerWindows::windowUnderPointer()
{
    std::vector<unsigned long> windows;
    std::vector<juce::Component*> components;
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
        {
            windows.push_back ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle());
            components.push_back (&peer->getComponent());
        }

    const auto under = std::find (windows.begin(), windows.end(), query.innermostUnderPointer (windows));
    return under != windows.end() ? components[(size_t) (under - windows.begin())] : nullptr;
}
} // namespace vexillo::platform
