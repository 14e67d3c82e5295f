/*
 * Tells which of this process's windows shows a point. Each call snapshots every JUCE peer's
 * native handle and asks the X pointer query about those handles. windowAt falls back on the
 * window under the pointer when several windows claim the point.
 */
#include "platform/PointerWindows.h"

#include <algorithm>
#include <vector>

namespace vexillo::platform
{
namespace
{
struct Windows
{
    std::vector<unsigned long> handles;
    std::vector<juce::ComponentPeer*> peers;

    // Handles and peers share an index, which componentOf relies on.
    Windows()
    {
        for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
            if (auto* peer = juce::ComponentPeer::getPeer (i))
            {
                handles.push_back ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle());
                peers.push_back (peer);
            }
    }

    juce::Component* componentOf (unsigned long handle) const
    {
        const auto at = std::find (handles.begin(), handles.end(), handle);
        // A handle that is not among this process's peers, such as another program's window, gives
        // null.
        return at != handles.end() ? &peers[(size_t) (at - handles.begin())]->getComponent() : nullptr;
    }
};

bool holds (juce::Component& window, juce::Point<int> screen)
{
    return window.getLocalBounds().contains (window.getLocalPoint (nullptr, screen));
}
} // namespace

juce::Component* PointerWindows::windowUnderPointer()
{
    const Windows windows;
    return windows.componentOf (query.innermostUnderPointer (windows.handles));
}

juce::Component* PointerWindows::windowAt (juce::Point<int> screen)
{
    const Windows windows;
    juce::Component* shown = nullptr;
    int showing = 0;
    for (size_t i = 0; i < windows.peers.size(); ++i)
    {
        auto& window = windows.peers[i]->getComponent();
        if (! holds (window, screen))
            continue;
        // The window's own pixels: its component's points scaled by the desktop's and the display's factors.
        const auto scale = (double) window.getDesktopScaleFactor() * windows.peers[i]->getPlatformScaleFactor();
        // E.g. a local point (100, 50) with desktop scale 1 and platform scale 2 asks the display
        // about pixel (200, 100).
        const auto pixel = (window.getLocalPoint (nullptr, screen).toDouble() * scale).roundToInt();
        auto* top = windows.componentOf (query.innermostAt (windows.handles[i], pixel.x, pixel.y, windows.handles));
        // The window the display reports must also hold the point by JUCE's placement, and a
        // window found again is not counted twice.
        if (top != nullptr && top != shown && holds (*top, screen))
        {
            shown = top;
            ++showing;
        }
    }
    if (showing <= 1)
        return shown;
    auto* under = windowUnderPointer();
    return under != nullptr && holds (*under, screen) ? under : nullptr;
}
} // namespace vexillo::platform
