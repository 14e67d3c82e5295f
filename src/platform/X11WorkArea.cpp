#include "platform/X11WorkArea.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

namespace vexillo::platform
{
namespace
{
struct DisplayCloser
{
    void operator() (Display* d) const { XCloseDisplay (d); }
};

struct PropertyFreer
{
    void operator() (unsigned char* data) const { XFree (data); }
};

using PropertyData = std::unique_ptr<unsigned char, PropertyFreer>;

// The first `count` CARDINAL items of a root window property (Xlib hands 32-bit items as longs), and in
// itemsRead how many there were. Null when the property is missing or of another type. Read from the
// start: an offset past the property's end would be an X error.
PropertyData readCardinals (Display* display, const char* name, long count, unsigned long& itemsRead)
{
    const Atom property = XInternAtom (display, name, True);
    if (property == None)
        return nullptr;
    Atom type = None;
    int format = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty (display, DefaultRootWindow (display), property, 0, count, False,
                                           XA_CARDINAL, &type, &format, &itemsRead, &after, &data);
    PropertyData owned (data);
    if (status != Success || type != XA_CARDINAL || format != 32)
        return nullptr;
    return owned;
}
} // namespace

std::optional<X11Area> readX11WorkArea()
{
    // A connection of our own: JUCE's is not reachable from outside its window module. Opened for the one
    // read; the window sizes itself only when it opens or its layers change.
    std::unique_ptr<Display, DisplayCloser> display (XOpenDisplay (nullptr));
    if (display == nullptr)
        return std::nullopt;

    // Each desktop has its own entry of four items; without a current desktop, or without an entry for
    // it, the first one counts.
    unsigned long items = 0;
    unsigned long desktop = 0;
    if (const auto current = readCardinals (display.get(), "_NET_CURRENT_DESKTOP", 1, items); current && items == 1)
        desktop = *reinterpret_cast<const unsigned long*> (current.get());

    constexpr long mostDesktopsRead = 64;
    const auto areas = readCardinals (display.get(), "_NET_WORKAREA", 4 * mostDesktopsRead, items);
    if (! areas || items < 4)
        return std::nullopt;
    if (desktop >= items / 4)
        desktop = 0;

    const auto* v = reinterpret_cast<const unsigned long*> (areas.get()) + 4 * desktop;
    const X11Area result { (int) (long) v[0], (int) (long) v[1], (int) v[2], (int) v[3] };
    if (result.width <= 0 || result.height <= 0)
        return std::nullopt;
    return result;
}
} // namespace vexillo::platform
