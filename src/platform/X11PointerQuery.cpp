#include "platform/X11PointerQuery.h"

#include <X11/Xlib.h>

#include <algorithm>

namespace vexillo::platform
{
unsigned long X11PointerQuery::innermostUnderPointer (const std::vector<unsigned long>& windows)
{
    auto* d = windows.empty() ? nullptr : static_cast<Display*> (connection.get());
    if (d == nullptr)
        return 0;

    // Each step names the child of the window asked that holds the pointer; window managers and hosts nest
    // a few levels deep, the limit only guards against a tree that changes under the walk.
    constexpr int deepest = 32;
    Window at = DefaultRootWindow (d);
    unsigned long found = 0;
    for (int depth = 0; at != None && depth < deepest; ++depth)
    {
        Window root = None, child = None;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        if (! XQueryPointer (d, at, &root, &child, &rootX, &rootY, &x, &y, &mask))
            break; // the pointer is on another screen
        if (std::find (windows.begin(), windows.end(), (unsigned long) at) != windows.end())
            found = at;
        at = child;
    }
    return found;
}

unsigned long X11PointerQuery::innermostAt (unsigned long window, int x, int y, const std::vector<unsigned long>& windows)
{
    auto* d = windows.empty() || window == 0 ? nullptr : static_cast<Display*> (connection.get());
    if (d == nullptr)
        return 0;

    const Window root = DefaultRootWindow (d);
    int rootX = 0, rootY = 0;
    Window child = None;
    if (! XTranslateCoordinates (d, (Window) window, root, x, y, &rootX, &rootY, &child))
        return 0; // the window is on another screen

    // As innermostUnderPointer walks down, with each step's child named for the point.
    constexpr int deepest = 32;
    Window at = root;
    unsigned long found = 0;
    for (int depth = 0; at != None && depth < deepest; ++depth)
    {
        int atX = 0, atY = 0;
        child = None;
        if (! XTranslateCoordinates (d, root, at, rootX, rootY, &atX, &atY, &child))
            break;
        if (std::find (windows.begin(), windows.end(), (unsigned long) at) != windows.end())
            found = at;
        at = child;
    }
    return found;
}
} // namespace vexillo::platform
