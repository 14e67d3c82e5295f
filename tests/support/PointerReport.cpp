/*
 * Answers a window test's questions about the pointer and the windows near it over the caller's X
 * connection, and turns each answer into text for a failure message. queryPointer walks down from
 * the root's child under the pointer, while windowAndAncestors walks up through each window's
 * parent. describeWindow and ownerOf add a window's geometry, _NET_WM_PID, name and class. Every
 * list or string Xlib allocates is copied out and freed before the function returns. describeGrabs
 * grabs and lets go at once, then syncs so each release has reached the server.
 */
#include "support/PointerReport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

#include <unistd.h>

namespace vexillo::test
{
juce::String describeArea (juce::Rectangle<int> r)
{
    // Width, then height, then the top-left corner: a 200 by 100 rectangle at (10, 20) reads "200
    // x 100 at (10, 20)".
    return juce::String (r.getWidth()) + " x " + juce::String (r.getHeight()) + " at (" + juce::String (r.getX()) + ", "
         + juce::String (r.getY()) + ")";
}

juce::String describePoint (juce::Point<int> p) { return "(" + juce::String (p.x) + ", " + juce::String (p.y) + ")"; }

// toHexString writes no leading zeros, so the id 0x1a00003 reads "0x1a00003".
juce::String windowIdText (unsigned long id) { return "0x" + juce::String::toHexString ((juce::int64) id); }

PointerOnDisplay queryPointer (Display* d)
{
    PointerOnDisplay p;
    ::Window root = None, child = None;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    // The button mask comes from this first answer only; the queries down the tree below read just
    // the child.
    p.known = XQueryPointer (d, DefaultRootWindow (d), &root, &child, &rootX, &rootY, &x, &y, &p.mask) != 0;
    p.at = { rootX, rootY };
    p.topLevel = child;
    // Down the tree, each window asked for its child under the pointer, until none is.
    for (auto under = child; under != None;)
    {
        // Recorded before asking, so the last window that has no child under the pointer stays as
        // innermost; over the bare root the loop never runs and innermost stays None.
        p.innermost = under;
        ::Window r = None, next = None;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int m = 0;
        // A failed query ends the walk with innermost at the last window asked.
        if (XQueryPointer (d, under, &r, &next, &rx, &ry, &wx, &wy, &m) == 0)
            break;
        under = next;
    }
    return p;
}

juce::String heldButtons (unsigned int mask)
{
    juce::StringArray held;
    // Only the five button bits are named, so modifier bits such as ShiftMask add nothing:
    // Button1Mask | Button3Mask reads "left and right".
    const std::pair<unsigned int, const char*> buttons[] { { Button1Mask, "left" },        { Button2Mask, "middle" },
                                                           { Button3Mask, "right" },       { Button4Mask, "wheel up" },
                                                           { Button5Mask, "wheel down" } };
    for (const auto& [bit, name] : buttons)
        if ((mask & bit) != 0)
            held.add (name);
    return held.isEmpty() ? juce::String ("none") : held.joinIntoString (" and ");
}

juce::Rectangle<int> screenArea (Display* d, ::Window w, XWindowAttributes& attributes)
{
    // Zeroed on failure, so describeWindow can tell a gone window by a width of 0.
    if (XGetWindowAttributes (d, w, &attributes) == 0)
    {
        attributes = {};
        return {};
    }
    int x = 0, y = 0;
    ::Window child = None;
    // The window's x and y in its attributes are relative to its parent, so its origin is
    // translated to root coordinates, which includes any frame it sits in.
    XTranslateCoordinates (d, w, DefaultRootWindow (d), 0, 0, &x, &y, &child);
    return { x, y, attributes.width, attributes.height };
}

std::vector<::Window> childrenOf (Display* d, ::Window w)
{
    ::Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (d, w, &root, &parent, &children, &count) == 0)
        return {};
    // Copied so that the Xlib list can be freed here.
    std::vector<::Window> listed (children, children + count);
    if (children != nullptr)
        XFree (children);
    return listed;
}

std::vector<::Window> windowAndAncestors (Display* d, ::Window w)
{
    std::vector<::Window> chain;
    // The root itself is never pushed, so the last entry is the root's child.
    for (auto current = w; current != None;)
    {
        ::Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        // A failed query anywhere drops the whole chain, so no partial chain reaches
        // isSameOrInside.
        if (XQueryTree (d, current, &root, &parent, &children, &count) == 0)
            return {};
        if (children != nullptr)
            XFree (children);
        if (current == root)
            break;
        chain.push_back (current);
        current = parent;
    }
    return chain;
}

bool isSameOrInside (Display* d, ::Window w, ::Window ancestor)
{
    const auto chain = windowAndAncestors (d, w);
    return std::find (chain.begin(), chain.end(), ancestor) != chain.end();
}

long processOf (Display* d, ::Window w)
{
    // With only_if_exists True, the atom is None when no client has interned it, and no property
    // is read.
    const auto pidAtom = XInternAtom (d, "_NET_WM_PID", True);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    // Asks for one 32-bit CARDINAL; Xlib hands format-32 data back as longs, hence the unsigned
    // long read.
    if (pidAtom != None
        && XGetWindowProperty (d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success
        && data != nullptr && items == 1)
        pid = (long) *reinterpret_cast<const unsigned long*> (data);
    if (data != nullptr)
        XFree (data);
    return pid;
}

juce::String ownerOf (Display* d, ::Window w)
{
    juce::StringArray said;
    if (const auto pid = processOf (d, w); pid > 0)
    {
        // cmdline separates arguments with NULs; "xterm\0-e\0sh\0" becomes "xterm -e sh".
        const auto command = juce::File ("/proc/" + juce::String (pid) + "/cmdline").loadFileAsString().replaceCharacter (0, ' ').trim();
        said.add ("process " + juce::String (pid) + (pid == (long) getpid() ? " (this one)" : "")
                  + (command.isNotEmpty() ? ": " + command : juce::String()));
    }
    char* name = nullptr;
    if (XFetchName (d, w, &name) != 0 && name != nullptr)
    {
        said.add ("named \"" + juce::String (name) + "\"");
        XFree (name);
    }
    XClassHint hint {};
    if (XGetClassHint (d, w, &hint) != 0)
    {
        said.add ("class \"" + juce::String (hint.res_class != nullptr ? hint.res_class : "") + "\"");
        if (hint.res_name != nullptr)
            XFree (hint.res_name);
        if (hint.res_class != nullptr)
            XFree (hint.res_class);
    }
    return said.isEmpty() ? "no owner it names" : said.joinIntoString (", ");
}

juce::String describeWindow (Display* d, ::Window w, const std::function<juce::String (::Window)>& role)
{
    XWindowAttributes attributes {};
    const auto area = screenArea (d, w, attributes);
    // Both tests are needed: a live window whose area is empty but whose width is not zero is
    // still described.
    if (area.isEmpty() && attributes.width == 0)
        return windowIdText (w) + " (gone)";
    const auto said = role ? role (w) : juce::String();
    return windowIdText (w) + ", " + describeArea (area) + (attributes.override_redirect ? ", override-redirect" : "")
         + (attributes.map_state == IsViewable ? "" : ", not viewable") + (said.isNotEmpty() ? ", " + said : juce::String());
}

int tryGrabPointer (Display* d)
{
    // No events asked and no confine window, so the grab only probes; it is released only on
    // success, which leaves another client's grab untouched.
    const auto result = XGrabPointer (d, DefaultRootWindow (d), False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (result == GrabSuccess)
        XUngrabPointer (d, CurrentTime);
    XSync (d, False);
    return result;
}

juce::String describeGrabs (Display* d)
{
    const auto pointerGrab = tryGrabPointer (d);
    const auto keyboardGrab = XGrabKeyboard (d, DefaultRootWindow (d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (keyboardGrab == GrabSuccess)
        XUngrabKeyboard (d, CurrentTime);
    XSync (d, False);
    // Any other result, GrabInvalidTime for one, reads "not known".
    const auto grabText = [] (int result)
    {
        switch (result)
        {
            case GrabSuccess: return "none held";
            case AlreadyGrabbed: return "held by another client";
            case GrabFrozen: return "frozen by another client's grab";
            case GrabNotViewable: return "not known (root not viewable)";
            default: return "not known";
        }
    };
    return juce::String ("grabs: the pointer's ") + grabText (pointerGrab) + ", the keyboard's " + grabText (keyboardGrab);
}
} // namespace vexillo::test
