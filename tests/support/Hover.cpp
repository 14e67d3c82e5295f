// JUCE's own X connection (XWindowSystem) is declared only with its X headers: the report counts what that
// connection holds unread. This file compiles alone (it includes X11's headers), so the setting reaches no
// other file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "support/Hover.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cxxabi.h>
#include <poll.h>

#include <cstdlib>
#include <typeinfo>

#include <vector>

namespace vexillo::test
{
namespace
{
juce::String text (juce::Rectangle<int> r)
{
    return juce::String (r.getWidth()) + " x " + juce::String (r.getHeight()) + " at (" + juce::String (r.getX()) + ", "
         + juce::String (r.getY()) + ")";
}

juce::String text (juce::Point<int> p) { return "(" + juce::String (p.x) + ", " + juce::String (p.y) + ")"; }

juce::String hex (unsigned long id) { return "0x" + juce::String::toHexString ((juce::int64) id); }

// A component's name for a person: its ID or name, and its type.
juce::String nameOf (const juce::Component* c)
{
    if (c == nullptr)
        return "none";
    auto label = c->getComponentID().isNotEmpty() ? c->getComponentID() : c->getName();
    int status = -1;
    char* demangled = abi::__cxa_demangle (typeid (*c).name(), nullptr, nullptr, &status);
    const auto type = juce::String (status == 0 && demangled != nullptr ? demangled : typeid (*c).name());
    std::free (demangled);
    return (label.isNotEmpty() ? "\"" + label + "\" " : juce::String()) + "(" + type + ")";
}

// The factor from desktop pixels to X screen pixels where the component stands (a display's scale holds
// the desktop's global scale).
double xPixelsPerDesktopPixel (const juce::Component& c)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = displays.getDisplayForRect (c.getScreenBounds());
    return display != nullptr ? display->scale : (double) juce::Desktop::getInstance().getGlobalScaleFactor();
}

// An X window's place on the screen, or an empty rectangle when it is gone.
juce::Rectangle<int> screenArea (Display* d, ::Window w, XWindowAttributes& attributes)
{
    if (XGetWindowAttributes (d, w, &attributes) == 0)
        return {};
    int x = 0, y = 0;
    ::Window child = None;
    XTranslateCoordinates (d, w, DefaultRootWindow (d), 0, 0, &x, &y, &child);
    return { x, y, attributes.width, attributes.height };
}

// Who made a window: the process its client named (_NET_WM_PID, which JUCE sets on its windows) and its
// command line, and the window's name and class.
juce::String ownerOf (Display* d, ::Window w)
{
    juce::StringArray said;
    const auto pidAtom = XInternAtom (d, "_NET_WM_PID", True);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (pidAtom != None
        && XGetWindowProperty (d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success
        && data != nullptr && items == 1)
    {
        const auto pid = (long) *reinterpret_cast<const unsigned long*> (data);
        const auto command = juce::File ("/proc/" + juce::String (pid) + "/cmdline").loadFileAsString().replaceCharacter (0, ' ').trim();
        said.add ("process " + juce::String (pid) + (pid == (long) getpid() ? " (this one)" : "")
                  + (command.isNotEmpty() ? ": " + command : juce::String()));
    }
    if (data != nullptr)
        XFree (data);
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

bool isSameOrInside (Display* d, ::Window w, ::Window ancestor)
{
    for (auto current = w; current != None;)
    {
        if (current == ancestor)
            return true;
        ::Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (d, current, &root, &parent, &children, &count) == 0)
            return false;
        if (children != nullptr)
            XFree (children);
        if (current == root)
            return false;
        current = parent;
    }
    return false;
}

juce::String describeWindow (Display* d, ::Window w, ::Window ours)
{
    XWindowAttributes attributes {};
    const auto area = screenArea (d, w, attributes);
    if (area.isEmpty() && attributes.width == 0)
        return hex (w) + " (gone)";
    juce::String s = hex (w) + ", " + text (area) + (attributes.override_redirect ? ", override-redirect" : "")
                   + (attributes.map_state == IsViewable ? "" : ", not viewable");
    if (ours != None && isSameOrInside (d, w, ours))
        return s + ", the target's window" + (w == ours ? "" : " (a child of it)");
    return s + ", not the target's window: " + ownerOf (d, w);
}

const char* eventName (int type)
{
    switch (type)
    {
        case ButtonPress: return "ButtonPress";
        case ButtonRelease: return "ButtonRelease";
        case MotionNotify: return "MotionNotify";
        case EnterNotify: return "EnterNotify";
        case LeaveNotify: return "LeaveNotify";
        case FocusIn: return "FocusIn";
        case FocusOut: return "FocusOut";
        case Expose: return "Expose";
        case ConfigureNotify: return "ConfigureNotify";
        case MapNotify: return "MapNotify";
        case PropertyNotify: return "PropertyNotify";
        case ClientMessage: return "ClientMessage";
        default: return nullptr;
    }
}

// What JUCE's own X connection holds: events already read into Xlib's queue but not yet handled (JUCE
// reads them only when the connection's socket is readable), and whether the socket has more.
juce::String describeJuceConnection()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* d = system != nullptr ? system->getDisplay() : nullptr;
    if (d == nullptr)
        return "JUCE has no X connection";
    pollfd socket { ConnectionNumber (d), POLLIN, 0 };
    const bool readable = poll (&socket, 1, 0) > 0 && (socket.revents & POLLIN) != 0;
    juce::String s = "JUCE's X connection: " + juce::String (QLength (d)) + " event(s) read into Xlib's queue and not handled, "
                   + (readable ? "more waiting on its socket" : "nothing waiting on its socket");
    if (QLength (d) > 0)
    {
        // Lists the queue without taking anything from it (the predicate matches none).
        std::vector<XEvent> queued;
        XEvent scratch;
        XCheckIfEvent (
            d, &scratch,
            [] (Display*, XEvent* e, XPointer list) -> Bool
            {
                reinterpret_cast<std::vector<XEvent>*> (list)->push_back (*e);
                return False;
            },
            reinterpret_cast<XPointer> (&queued));
        juce::StringArray kinds;
        for (const auto& e : queued)
        {
            const auto* n = eventName (e.type);
            auto k = juce::String (n != nullptr ? n : "event " + std::to_string (e.type)) + " on " + hex (e.xany.window);
            if (e.type == MotionNotify)
                k << " at " << text (juce::Point<int> { e.xmotion.x_root, e.xmotion.y_root });
            kinds.add (k);
        }
        s << ": " << kinds.joinIntoString (", ");
    }
    return s;
}
} // namespace

// Counts the mouse events the window hands its components while it lives, and keeps the last. Message thread.
class PointerHandled final : public juce::MouseListener
{
public:
    explicit PointerHandled (juce::Component* windowToWatch) : window (windowToWatch)
    {
        if (window != nullptr)
            window->addMouseListener (this, true);
    }

    ~PointerHandled() override
    {
        if (window != nullptr)
            window->removeMouseListener (this);
    }

    PointerHandled (const PointerHandled&) = delete;
    PointerHandled& operator= (const PointerHandled&) = delete;

    void mouseEnter (const juce::MouseEvent& e) override { note ("an enter", e); }
    void mouseExit (const juce::MouseEvent& e) override { note ("an exit", e); }
    void mouseMove (const juce::MouseEvent& e) override { note ("a move", e); }
    void mouseDrag (const juce::MouseEvent& e) override { note ("a drag", e); }
    void mouseDown (const juce::MouseEvent& e) override { note ("a press", e); }
    void mouseUp (const juce::MouseEvent& e) override { note ("a release", e); }

    juce::String describe() const
    {
        if (count == 0)
            return "the window handled no mouse event during the wait";
        return "the window handled " + juce::String (count) + " mouse event(s) during the wait, the last " + last;
    }

private:
    void note (const char* kind, const juce::MouseEvent& e)
    {
        ++count;
        last = juce::String (kind) + " on " + nameOf (e.eventComponent) + " at " + text (e.getScreenPosition())
             + " (desktop pixels)";
    }

    juce::Component::SafePointer<juce::Component> window;
    int count = 0;
    juce::String last;
};

juce::String describePointerAt (XTestInput& input, const juce::Component& target)
{
    juce::StringArray lines;
    auto* peer = target.getPeer();
    const auto scale = xPixelsPerDesktopPixel (target);

    // JUCE's side first: the questions to the X server below may change what it sees.
    const auto targetOnScreen = target.getScreenBounds();
    lines.add ("the target " + nameOf (&target) + ": " + text (targetOnScreen) + " in desktop pixels, "
               + text ((targetOnScreen.toDouble() * scale).getSmallestIntegerContainer()) + " in X pixels (x"
               + juce::String (scale) + "), " + (target.isShowing() ? "showing" : "not showing"));
    if (peer == nullptr)
        lines.add ("the target is in no window on the desktop");
    else
        lines.add ("its window for JUCE: " + text (peer->getBounds()) + " in desktop pixels, the top-level component "
                   + nameOf (&peer->getComponent()));
    for (const auto& source : juce::Desktop::getInstance().getMouseSources())
        lines.add ("JUCE's mouse source " + juce::String (source.getIndex()) + ": under it " + nameOf (source.getComponentUnderMouse())
                   + (source.isDragging() ? ", dragging" : "") + ", last press at "
                   + text (source.getLastMouseDownPosition().roundToInt()) + " (desktop pixels)");
    const auto mods = juce::ModifierKeys::currentModifiers;
    lines.add (juce::String ("JUCE's buttons held, from the events it handled: ")
               + (mods.isLeftButtonDown() ? "left " : "") + (mods.isMiddleButtonDown() ? "middle " : "")
               + (mods.isRightButtonDown() ? "right " : "") + (mods.isAnyMouseButtonDown() ? "" : "none"));
    if (auto* modal = juce::Component::getCurrentlyModalComponent())
        lines.add ("a modal component: " + nameOf (modal) + (modal->isShowing() ? ", showing" : ", not showing"));
    lines.add (describeJuceConnection());

    auto* d = input.connection();
    if (d == nullptr)
        return lines.joinIntoString ("\n");

    const auto root = DefaultRootWindow (d);
    ::Window rootReturned = None, child = None;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer (d, root, &rootReturned, &child, &rootX, &rootY, &x, &y, &mask);
    const juce::Point<int> pointer { rootX, rootY };
    lines.add ("the X server's pointer: at " + text (pointer) + " in X pixels, "
               + (mask & (Button1Mask | Button2Mask | Button3Mask) ? "a button held" : "no button held") + "; it is "
               + (peer != nullptr && (targetOnScreen.toDouble() * scale).contains (pointer.toDouble()) ? "" : "not ")
               + "within the target as JUCE places it");

    const auto ours = peer != nullptr ? (::Window) (juce::pointer_sized_uint) peer->getNativeHandle() : (::Window) None;
    if (ours != None)
    {
        XWindowAttributes attributes {};
        const auto area = screenArea (d, ours, attributes);
        lines.add ("the target's window for the X server: " + hex (ours) + ", " + text (area)
                   + (attributes.map_state == IsViewable ? ", viewable" : ", not viewable"));
        if (peer != nullptr)
        {
            const auto local = (pointer.toDouble() / scale).roundToInt() - peer->getBounds().getPosition();
            auto& top = peer->getComponent();
            lines.add ("at the pointer JUCE's window holds " + nameOf (top.getComponentAt (local)) + " (desktop pixel "
                       + text (local) + " of the window)");
        }
    }

    // The window under the pointer, innermost first: its own, or another client's over it.
    ::Window under = child, deepest = None;
    while (under != None)
    {
        deepest = under;
        ::Window r = None, next = None;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int m = 0;
        if (XQueryPointer (d, under, &r, &next, &rx, &ry, &wx, &wy, &m) == 0)
            break;
        under = next;
    }
    lines.add (deepest == None ? juce::String ("under the pointer: the root window, no other")
                               : "under the pointer: " + describeWindow (d, deepest, ours));
    if (child != None && child != deepest)
        lines.add ("its top-level window: " + describeWindow (d, child, ours));

    // A grab held by another client takes the pointer's events from every other window. Grabbing for an
    // instant tells whether one is held; the window sees the instant as a leave and an enter.
    const auto pointerGrab = XGrabPointer (d, root, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (pointerGrab == GrabSuccess)
        XUngrabPointer (d, CurrentTime);
    const auto keyboardGrab = XGrabKeyboard (d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (keyboardGrab == GrabSuccess)
        XUngrabKeyboard (d, CurrentTime);
    XFlush (d);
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
    lines.add (juce::String ("grabs: the pointer's ") + grabText (pointerGrab) + ", the keyboard's " + grabText (keyboardGrab));
    return lines.joinIntoString ("\n");
}

namespace
{
::testing::AssertionResult glideAndWait (XTestInput& input, const juce::Component& target, const juce::Point<int>* from,
                                         const juce::Point<int>* to, const HoverWait& wait)
{
    const PointerHandled handled (target.getTopLevelComponent());
    if (from != nullptr && to != nullptr)
        input.glide (*from, *to);
    const auto over = [&] { return target.isMouseOver (wait.includeChildren) && (! wait.also || wait.also()); };
    if (waitFor (over, wait.limitMs))
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    if (from != nullptr && to != nullptr)
        failure << "the pointer was glided from " << text (*from) << " to " << text (*to) << " (X pixels) and ";
    return failure << "the window did not see it over the target" << (wait.also ? " (with the test's further condition)" : "")
                   << " within " << wait.limitMs << " ms\n" << handled.describe() << "\n" << describePointerAt (input, target);
}
} // namespace

::testing::AssertionResult waitForHover (XTestInput& input, const juce::Component& target, const HoverWait& wait)
{
    return glideAndWait (input, target, nullptr, nullptr, wait);
}

::testing::AssertionResult hover (XTestInput& input, const juce::Component& target, juce::Point<int> from, juce::Point<int> to,
                                  const HoverWait& wait)
{
    return glideAndWait (input, target, &from, &to, wait);
}
} // namespace vexillo::test
