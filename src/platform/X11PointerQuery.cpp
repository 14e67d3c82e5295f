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
} // namespace vexillo::platform
