// JUCE's own X connection (XWindowSystem) is declared only with its X headers: the report counts what that
// connection holds unread. This file compiles alone (it includes X11's headers), so the setting reaches no
// other file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "support/Hover.h"
#include "support/PointerReport.h"

#include <X11/Xlib.h>

#include <cxxabi.h>
#include <poll.h>

#include <cstdlib>
#include <typeinfo>

#include <vector>

namespace vexillo::test
{
namespace
{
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

// A window under the pointer or the target's: the target's own (or inside it), or whose it is.
juce::String describeWindowForTarget (Display* d, ::Window w, ::Window ours)
{
    return describeWindow (d, w, [&] (::Window shown) -> juce::String
    {
        if (ours != None && isSameOrInside (d, shown, ours))
            return juce::String ("the target's window") + (shown == ours ? "" : " (a child of it)");
        return "not the target's window: " + ownerOf (d, shown);
    });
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
            auto k = juce::String (n != nullptr ? n : "event " + std::to_string (e.type)) + " on " + windowIdText (e.xany.window);
            if (e.type == MotionNotify)
                k << " at " << describePoint (juce::Point<int> { e.xmotion.x_root, e.xmotion.y_root });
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
        last = juce::String (kind) + " on " + nameOf (e.eventComponent) + " at " + describePoint (e.getScreenPosition())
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
    lines.add ("the target " + nameOf (&target) + ": " + describeArea (targetOnScreen) + " in desktop pixels, "
               + describeArea ((targetOnScreen.toDouble() * scale).getSmallestIntegerContainer()) + " in X pixels (x"
               + juce::String (scale) + "), " + (target.isShowing() ? "showing" : "not showing"));
    if (peer == nullptr)
        lines.add ("the target is in no window on the desktop");
    else
        lines.add ("its window for JUCE: " + describeArea (peer->getBounds()) + " in desktop pixels, the top-level component "
                   + nameOf (&peer->getComponent()));
    for (const auto& source : juce::Desktop::getInstance().getMouseSources())
        lines.add ("JUCE's mouse source " + juce::String (source.getIndex()) + ": under it " + nameOf (source.getComponentUnderMouse())
                   + (source.isDragging() ? ", dragging" : "") + ", last press at "
                   + describePoint (source.getLastMouseDownPosition().roundToInt()) + " (desktop pixels)");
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

    const auto pointerOnDisplay = queryPointer (d);
    const auto pointer = pointerOnDisplay.at;
    lines.add ("the X server's pointer: at " + describePoint (pointer) + " in X pixels, buttons held: "
               + heldButtons (pointerOnDisplay.mask) + "; it is "
               + (peer != nullptr && (targetOnScreen.toDouble() * scale).contains (pointer.toDouble()) ? "" : "not ")
               + "within the target as JUCE places it");

    const auto ours = peer != nullptr ? (::Window) (juce::pointer_sized_uint) peer->getNativeHandle() : (::Window) None;
    if (ours != None)
    {
        XWindowAttributes attributes {};
        const auto area = screenArea (d, ours, attributes);
        lines.add ("the target's window for the X server: " + windowIdText (ours) + ", " + describeArea (area)
                   + (attributes.map_state == IsViewable ? ", viewable" : ", not viewable"));
        if (peer != nullptr)
        {
            const auto local = (pointer.toDouble() / scale).roundToInt() - peer->getBounds().getPosition();
            auto& top = peer->getComponent();
            lines.add ("at the pointer JUCE's window holds " + nameOf (top.getComponentAt (local)) + " (desktop pixel "
                       + describePoint (local) + " of the window)");
        }
    }

    // The window under the pointer, innermost first: its own, or another client's over it.
    lines.add (pointerOnDisplay.innermost == None ? juce::String ("under the pointer: the root window, no other")
                                                  : "under the pointer: " + describeWindowForTarget (d, pointerOnDisplay.innermost, ours));
    if (pointerOnDisplay.topLevel != None && pointerOnDisplay.topLevel != pointerOnDisplay.innermost)
        lines.add ("its top-level window: " + describeWindowForTarget (d, pointerOnDisplay.topLevel, ours));

    // A grab held by another client takes the pointer's events from every other window. Grabbing for an
    // instant tells whether one is held; the window sees the instant as a leave and an enter.
    lines.add (describeGrabs (d));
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
        failure << "the pointer was glided from " << describePoint (*from) << " to " << describePoint (*to) << " (X pixels) and ";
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
