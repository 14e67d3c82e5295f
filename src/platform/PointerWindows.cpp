#include "platform/PointerWindows.h"

namespace vexillo::platform
{
juce::Component* PointerWindows::windowUnderPointer()
{
    std::vector<unsigned long> windows;
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            windows.push_back ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle());

    const auto under = query.innermostUnderPointer (windows);
    for (int i = 0; under != 0 && i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            if ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle() == under)
                return &peer->getComponent();
    return nullptr;
}
} // namespace vexillo::platform
