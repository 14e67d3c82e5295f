/*
 * Two one-request X jobs, each on a connection of its own: taking the XDND selection from a window
 * that holds it (a short-lived connection), and waking a window with a property write (a
 * connection kept between wakes).
 */
#include "platform/XdndSelection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vexillo::platform
{
bool clearXdndSelectionOf (unsigned long window)
{
    if (window == 0)
        return false;
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    const Atom selection = XInternAtom (display, "XdndSelection", False);
    // Only a selection that window holds is cleared, so another program's drag is left alone.
    const bool owned = XGetSelectionOwner (display, selection) == (Window) window;
    if (owned)
        XSetSelectionOwner (display, selection, None, CurrentTime);
    XCloseDisplay (display); // sends the request before the connection goes
    return owned;
}

void WindowWaker::wake (unsigned long window)
{
    auto* d = window != 0 ? static_cast<Display*> (connection.get()) : nullptr;
    if (d == nullptr)
        return;
    if (atom == 0)
        atom = XInternAtom (d, "VEXILLO_WAKE", False);
    const long value = 1;
    XChangeProperty (d, (Window) window, (Atom) atom, XA_INTEGER, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (&value), 1);
    // Without the flush the request would sit in Xlib's buffer and the window would not wake.
    XFlush (d);
}
} // namespace vexillo::platform
