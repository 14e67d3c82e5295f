#pragma once

// The X11 side of asking which window the pointer is in. Kept apart from JUCE's headers, whose names the
// Xlib macros would clash with. Message thread.
#include "platform/OwnXConnection.h"

#include <vector>

namespace vexillo::platform
{
// Asks the X server from a connection of its own, opened on the first question and kept until the query
// goes: its round trips leave JUCE's connection and the events queued there alone.
class X11PointerQuery
{
public:
    // The innermost of windows that the pointer is in, following the windows under it from the root down
    // (mapped ones only; where windows overlap, the one on top). 0 when it is in none of them, or the
    // display cannot be asked.
    unsigned long innermostUnderPointer (const std::vector<unsigned long>& windows);

    // The same at a point instead of the pointer: the point (x, y) in window's own pixels, placed on the
    // screen where the display has that window. 0 when the point is in none of windows, or the display
    // cannot be asked.
    unsigned long innermostAt (unsigned long window, int x, int y, const std::vector<unsigned long>& windows);

private:
    OwnXConnection connection;
};
} // namespace vexillo::platform
