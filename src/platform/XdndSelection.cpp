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
    const bool owned = XGetSelectionOwner (display, selection) == (Window) window;
    if (owned)
        XSetSelectionOwner (display, selection, None, CurrentTime);
    XCloseDisplay (display); // sends the request before the connection goes
    return owned;
}

void wakeWindow (unsigned long window)
{
    if (window == 0)
        return;
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;
    const Atom atom = XInternAtom (display, "VEXILLO_WAKE", False);
    const long value = 1;
    XChangeProperty (display, (Window) window, atom, XA_INTEGER, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (&value), 1);
    XCloseDisplay (display); // sends the request before the connection goes
}
} // namespace vexillo::platform
