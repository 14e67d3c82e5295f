#pragma once

// The work area the X desktop publishes: the part of the screen that its panels, docks and task bars
// leave to windows (the root window's _NET_WORKAREA, the entry of the current desktop). JUCE 7 does not
// read it on Linux, so its displays' user areas are the whole screens. Kept apart from JUCE's headers,
// whose names the Xlib macros would clash with. Message thread.
#include <optional>

namespace vexillo::platform
{
// In the X server's pixels (JUCE's physical pixels), across all monitors of the screen.
struct X11Area
{
    int x = 0, y = 0, width = 0, height = 0;
};

// The current desktop's work area; none without a display, or when no window manager publishes one
// (or publishes an empty one).
std::optional<X11Area> readX11WorkArea();
} // namespace vexillo::platform
