#pragma once

// The X11 side of asking which window the pointer is in. Kept apart from JUCE's headers, whose names the
// Xlib macros would clash with. Message thread.
#include <vector>

namespace vexillo::platform
{
// Asks the X server from a connection of its own, opened on the first question and kept until the query
// goes: its round trips leave JUCE's connection and the events queued there alone.
class X11PointerQuery
{
public:
    X11PointerQuery() = default;
    ~X11PointerQuery();
    X11PointerQuery (const X11PointerQuery&) = delete;
    X11PointerQuery& operator= (const X11PointerQuery&) = delete;

    // The innermost of windows that the pointer is in, following the windows under it from the root down
    // (mapped ones only; where windows overlap, the one on top). 0 when it is in none of them, or the
    // display cannot be asked.
    unsigned long innermostUnderPointer (const std::vector<unsigned long>& windows);

private:
    void* display = nullptr; // Display*, kept out of this header
    bool failed = false;     // no display could be opened: stop trying
};
} // namespace vexillo::platform
