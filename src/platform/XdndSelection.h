#pragma once

// The X11 side of ending a file drag this process started. Kept apart from JUCE's headers, whose names the
// Xlib macros would clash with. Message thread.
#include "platform/OwnXConnection.h"

namespace vexillo::platform
{
// Takes the XDND selection away from window when that window owns it. Its owner is told the selection was
// cleared, which ends the drag it runs (JUCE then lets the pointer go and calls the drag's completion).
// Returns whether window owned it. Opens a connection of its own to the display.
bool clearXdndSelectionOf (unsigned long window);

// Sends windows a harmless property change from a connection of its own, so that their owner's connection
// becomes readable. A real-time query to the X server made outside the owner's reading of X events (a
// pointer query from a timer or a paint) can pull events that already arrived into Xlib's queue, where they
// wait unread until more traffic comes: this is that traffic. The connection is opened on the first wake
// and kept until the waker goes, so waking every few milliseconds costs one request each. Message thread.
class WindowWaker
{
public:
    void wake (unsigned long window);

private:
    OwnXConnection connection;
    unsigned long atom = 0; // interned on the first wake
};
} // namespace vexillo::platform
