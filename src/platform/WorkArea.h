#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace vexillo::platform
{
// The work area the desktop publishes (what its panels and docks leave to windows), in physical pixels
// across all displays; none when it publishes none. JUCE 7 does not read it on Linux: its displays' user
// areas there are the whole screens. Asks the X server (one round trip on a connection opened for it), so
// callers read it when a window is fitted, not on every tick. Message thread.
std::optional<juce::Rectangle<int>> readDesktopWorkArea();

// One display as JUCE describes it: its area in desktop (logical) pixels, the top-left of that area in
// physical pixels, and the physical pixels per desktop pixel.
struct DisplayGeometry
{
    juce::Rectangle<int> area;
    juce::Point<int> topLeftPhysical;
    double scale = 1.0;
};

// The part of a display that windows may use, in desktop pixels: the desktop's work area where it overlaps
// the display, rounded inwards so that all of it lies in the work area and in the display; the fall-back
// (JUCE's user area) when the desktop publishes no work area or one that misses the display. Any work area
// is taken, however far its edges lie (another program sets it).
juce::Rectangle<int> usableAreaOfDisplay (const DisplayGeometry& display,
                                          std::optional<juce::Rectangle<int>> desktopWorkArea,
                                          juce::Rectangle<int> fallback);

// The same for one of JUCE's displays, with a work area read by readDesktopWorkArea.
juce::Rectangle<int> usableAreaOf (const juce::Displays::Display& display,
                                   std::optional<juce::Rectangle<int>> desktopWorkArea);
} // namespace vexillo::platform
