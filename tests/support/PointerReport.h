#pragma once

// What the X server tells of the pointer and of the windows around it, for the message of a failed wait in
// a window test: where the pointer is and which buttons are held, which window is under it and which
// process made that window, and whether another client holds a grab. Every question goes to a connection
// the caller passes (one of the test's own, never JUCE's: nothing JUCE has to read is taken or added).
// Ask only once a wait has failed: the grab questions grab for an instant.
//
// This header includes X11's headers: a file that includes it names <X11/Xlib.h> itself too, so that it
// compiles alone (see the top CMakeLists.txt on batched compiles).

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

#include <X11/Xlib.h>

namespace vexillo::test
{
juce::String describeArea (juce::Rectangle<int> r); // "w x h at (x, y)"
juce::String describePoint (juce::Point<int> p);    // "(x, y)"
juce::String windowIdText (unsigned long id);       // "0x..."

// The pointer as the X server has it.
struct PointerOnDisplay
{
    bool known = false;        // false when the server did not answer (the pointer on another screen)
    juce::Point<int> at;       // on the root window, X pixels
    unsigned int mask = 0;     // the buttons and modifier keys held
    ::Window topLevel = None;  // the root's child under the pointer; None over the bare root
    ::Window innermost = None; // the innermost window under the pointer (topLevel or inside it)
};
PointerOnDisplay queryPointer (Display* d);

// The mouse buttons a pointer mask holds, for a person: "left", "left and right", "none".
juce::String heldButtons (unsigned int mask);

// A window's place on the screen, or an empty rectangle when it is gone (attributes then hold zeros).
juce::Rectangle<int> screenArea (Display* d, ::Window w, XWindowAttributes& attributes);

// A window's children, bottom to top; empty when it is gone.
std::vector<::Window> childrenOf (Display* d, ::Window w);

// The window and its ancestors up to the root's child, innermost first; empty when the window is gone.
std::vector<::Window> windowAndAncestors (Display* d, ::Window w);
bool isSameOrInside (Display* d, ::Window w, ::Window ancestor);

// The process that made a window, as its client named it (_NET_WM_PID, which JUCE sets on every window it
// makes); -1 when it names none.
long processOf (Display* d, ::Window w);
// Who made a window: that process and its command line, and the window's name and class.
juce::String ownerOf (Display* d, ::Window w);

// A window for a person: its id, place, whether it is override-redirect or not viewable, then what role
// says of it (a test knows which windows are whose).
juce::String describeWindow (Display* d, ::Window w, const std::function<juce::String (::Window)>& role);

// Grabs the pointer on the root window for an instant and lets it go at once: AlreadyGrabbed when another
// client holds it (an explicit grab, or the implicit one a button press gives the window pressed on),
// GrabSuccess when none does.
int tryGrabPointer (Display* d);
// Whether another client holds the pointer or the keyboard, for a person.
juce::String describeGrabs (Display* d);
} // namespace vexillo::test
