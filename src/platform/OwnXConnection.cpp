/*
 * Opens a private Xlib display connection lazily on first use, remembers a failure so it is not
 * retried, and closes the connection when destroyed.
 */
#include "platform/OwnXConnection.h"

#include <X11/Xlib.h>

namespace vexillo::platform
{
OwnXConnection::~OwnXConnection()
{
    if (display != nullptr)
        XCloseDisplay (static_cast<Display*> (display));
}

void* OwnXConnection::get()
{
    if (display == nullptr && ! failed)
    {
        display = XOpenDisplay (nullptr);
        failed = display == nullptr;
    }
    return display;
}
} // namespace vexillo::platform
