#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/PointerWindows.h"
#include "platform/XdndSelection.h"

#include <functional>
#include <memory>
#include <optional>

// Files this process drags out, dropped back on its own windows. Message thread only.
//
// JUCE's X11 file drag grabs the pointer for the source window with owner events on. While the pointer is
// over a window of the process's own X connection (the window the drag came from, or a second plug-in
// window of the same process), the X server hands that window plain pointer events, and JUCE sends them on
// as the drag and the release of the button pressed at the start, to the component that was pressed: the
// drag's XDND messages never reach those windows, and a release over a second window never reaches the
// drag at all (which then keeps the pointer grabbed until the next release elsewhere).
//
// So while a drag-out runs, OwnWindowFileDrag follows the pointer through the pressed component's mouse
// events and hands the files to the component under it that takes files (fileDragEnter, fileDragMove,
// fileDragExit, filesDropped), as a window's peer hands on a drop from another program. Other programs'
// windows keep receiving the system's drag as before. Which of the process's windows an event's point lies
// in is asked of the display: inside a host, JUCE's screen points cannot tell two plug-in windows apart (see
// platform/PointerWindows.h), and a second instance's window would be taken for the one the drag came from.
//
// It keeps the drag's target itself and never goes through the window's peer: the peer's drag state belongs
// to JUCE's own X drop handling, which may see the same drag too (JUCE's drag source sends its XDND messages
// to the window it started in, and inside a host to the host's window). That handling tells the peer that a
// drag left with whatever it has read of the drag so far, which may be nothing at all; a peer whose target
// was set by a file drag takes such a leave for a text drag's and calls through a null pointer.
namespace vexillo::platform
{
class OwnWindowFileDrag final : private juce::MouseListener, private juce::Timer
{
public:
    OwnWindowFileDrag() = default;
    ~OwnWindowFileDrag() override;

    // Follows the pointer for files being dragged out until the button is let go, replacing any earlier
    // follow. Then onReleased runs, after the drop it made (if any) has been delivered, with whether the
    // release was over one of this process's windows.
    void begin (const juce::StringArray& files, std::function<void (bool overOwnWindow)> onReleased);

    // Stops following without a drop; the window under the pointer sees the drag leave.
    void cancel();

    // The modifier keys held, as the pointer events of a drag this process follows report them. Not a
    // real-time query: on X11 that marks JUCE's mouse-button state stale, and the next pointer event still
    // queued then takes the button's state of now; a release already made ends the drag at that earlier
    // event's position, so a quick drop lands where the pointer was a step before it.
    static juce::ModifierKeys heldModifiers();

    // While a drop this class made is handed to its target (inside filesDropped): the modifier keys of the
    // button's release that made it. The drop is delivered through the message queue, by when a key let go
    // together with the button has been read too, so a query then could give a gesture another result than
    // the one it ended with. Nothing for a drop from another program.
    static std::optional<juce::ModifierKeys> releaseModifiers();

    // Ends the system's file drag that source's window started, when it still owns the drag's selection:
    // the drag then lets the pointer go and reports its end as a cancelled drop.
    static void endSystemDrag (juce::Component& source);

private:
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void timerCallback() override;

    // The window of this process that shows the screen point an event gave (logical pixels); null when
    // none does.
    juce::Component* ownWindowAt (juce::Point<int> screen) const;
    // The component of that window under the point that takes the files (a FileDragAndDropTarget), or null.
    juce::Component* targetAt (juce::Point<int> screen) const;
    // Hands the drag to the component under screen that takes the files; returns it, or null.
    juce::Component* moveTo (juce::Point<int> screen);
    void leaveTarget();
    void stop();
    void unlisten();

    bool following = false;
    juce::StringArray files;
    juce::Component::SafePointer<juce::Component> target; // the component that has the drag, a FileDragAndDropTarget
    std::function<void (bool)> onReleased;
    // The component whose press started the drag, listened to while following; when no press is known the
    // desktop's global listener stands in.
    juce::Component::SafePointer<juce::Component> pressed;
    bool listensGlobally = false;
    static constexpr int wakePeriodMs = 50;
    std::unique_ptr<WindowWaker> waker; // while a drag is followed: one connection for all its wakes
    std::unique_ptr<PointerWindows> pointerWindows; // while a drag is followed: asks which window shows a point

    JUCE_DECLARE_NON_COPYABLE (OwnWindowFileDrag)
};
} // namespace vexillo::platform
