#include "platform/OwnWindowFileDrag.h"

#include "platform/XdndSelection.h"

namespace vexillo::platform
{
namespace
{
// The release's modifier keys while its drop is being delivered (message thread).
std::optional<juce::ModifierKeys> deliveredReleaseModifiers;
} // namespace

OwnWindowFileDrag::~OwnWindowFileDrag()
{
    // The windows may be going too: no component is told anything any more.
    if (following)
        unlisten();
}

void OwnWindowFileDrag::begin (const juce::StringArray& draggedFiles, std::function<void (bool)> whenReleased)
{
    cancel();
    files = draggedFiles;
    onReleased = std::move (whenReleased);
    following = true;
    // The pointer's events during the drag go to the component that was pressed, over any of this
    // process's windows; a listener on it sees them all. Not a global mouse listener: while one is
    // registered, the desktop's timer asks the X server for the pointer every 100 ms from outside JUCE's
    // reading of X events, and such a round trip can pull the button's release into Xlib's queue, where it
    // waits unread (with the drag's pointer grab held) until the next X traffic reaches the window.
    if (auto* source = juce::Desktop::getInstance().getDraggingMouseSource (0))
        pressed = source->getComponentUnderMouse();
    listensGlobally = pressed == nullptr;
    if (listensGlobally)
        juce::Desktop::getInstance().addGlobalMouseListener (this);
    else
        pressed->addMouseListener (this, false);
    // Still, JUCE's own timers and paints ask the X server for the pointer (hover states, the cursor), and
    // the release can be stranded the same way: the pressed window is woken while the drag is followed, so
    // the release is read within a wake's period (milliseconds) and the pointer let go.
    waker = std::make_unique<WindowWaker>();
    pointerWindows = std::make_unique<PointerWindows>();
    startTimer (wakePeriodMs);
}

void OwnWindowFileDrag::timerCallback()
{
    if (auto* c = pressed.getComponent())
        if (auto* peer = c->getPeer())
            if (waker != nullptr)
                waker->wake ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle());
}

void OwnWindowFileDrag::unlisten()
{
    stopTimer();
    waker.reset();
    pointerWindows.reset();
    if (listensGlobally)
        juce::Desktop::getInstance().removeGlobalMouseListener (this);
    else if (auto* c = pressed.getComponent()) // a component deleted meanwhile took its listeners with it
        c->removeMouseListener (this);
    pressed = nullptr;
    listensGlobally = false;
}

void OwnWindowFileDrag::cancel()
{
    if (! following)
        return;
    leaveTarget();
    stop();
}

void OwnWindowFileDrag::stop()
{
    following = false;
    unlisten();
    files.clear();
    onReleased = nullptr;
    target = nullptr;
}

juce::Component* OwnWindowFileDrag::ownWindowAt (juce::Point<int> screen) const
{
    // From the display, not from JUCE's screen areas alone: JUCE may place two plug-in windows of one host
    // on the same screen area, and another program's window may lie on top (see PointerWindows::windowAt).
    return pointerWindows != nullptr ? pointerWindows->windowAt (screen) : nullptr;
}

juce::Component* OwnWindowFileDrag::targetAt (juce::Point<int> screen) const
{
    auto* window = ownWindowAt (screen);
    if (window == nullptr)
        return nullptr;
    // As a window's peer picks the target of a drop from another program: the innermost component under the
    // point that takes files, the one already hovered without asking it again.
    for (auto* c = window->getComponentAt (window->getLocalPoint (nullptr, screen)); c != nullptr; c = c->getParentComponent())
        if (auto* taker = dynamic_cast<juce::FileDragAndDropTarget*> (c))
            if (c == target.getComponent() || taker->isInterestedInFileDrag (files))
                return c;
    return nullptr;
}

juce::Component* OwnWindowFileDrag::moveTo (juce::Point<int> screen)
{
    auto* next = targetAt (screen);
    if (next != target.getComponent())
    {
        leaveTarget();
        target = next;
        if (next != nullptr)
        {
            const auto at = next->getLocalPoint (nullptr, screen);
            dynamic_cast<juce::FileDragAndDropTarget*> (next)->fileDragEnter (files, at.x, at.y);
        }
    }
    // The enter may have changed the components (a preview shown): the target is asked for again.
    if (auto* c = target.getComponent())
    {
        const auto at = c->getLocalPoint (nullptr, screen);
        dynamic_cast<juce::FileDragAndDropTarget*> (c)->fileDragMove (files, at.x, at.y);
        return c;
    }
    return nullptr;
}

void OwnWindowFileDrag::leaveTarget()
{
    // Cleared first: the exit may start what calls back in here.
    juce::Component::SafePointer<juce::Component> left = target;
    target = nullptr;
    if (auto* c = left.getComponent())
        dynamic_cast<juce::FileDragAndDropTarget*> (c)->fileDragExit (files);
}

void OwnWindowFileDrag::mouseDrag (const juce::MouseEvent& event)
{
    if (following)
        moveTo (event.getScreenPosition());
}

void OwnWindowFileDrag::mouseUp (const juce::MouseEvent& event)
{
    if (! following)
        return;

    const auto screen = event.getScreenPosition();
    juce::Component::SafePointer<juce::Component> dropTarget = moveTo (screen);
    const bool overOwnWindow = ownWindowAt (screen) != nullptr;
    target = nullptr;

    // Delivered through the message queue, as a window's peer delivers a drop from another program: a
    // target that opens a modal loop does not run it inside the pointer's event. A component that a modal
    // one blocks takes nothing.
    if (auto* c = dropTarget.getComponent(); c != nullptr && ! c->isCurrentlyBlockedByAnotherModalComponent())
    {
        const auto at = c->getLocalPoint (nullptr, screen);
        juce::MessageManager::callAsync ([dropTarget, dropped = files, at, mods = event.mods]
        {
            if (auto* taker = dynamic_cast<juce::FileDragAndDropTarget*> (dropTarget.getComponent()))
            {
                const juce::ScopedValueSetter<std::optional<juce::ModifierKeys>> delivering (deliveredReleaseModifiers, mods);
                taker->filesDropped (dropped, at.x, at.y);
            }
        });
    }

    // Reported behind the drop, in the same queue.
    auto whenReleased = std::move (onReleased);
    stop();
    if (whenReleased)
        juce::MessageManager::callAsync ([whenReleased, overOwnWindow] { whenReleased (overOwnWindow); });
}

juce::ModifierKeys OwnWindowFileDrag::heldModifiers()
{
    return juce::ModifierKeys::currentModifiers;
}

std::optional<juce::ModifierKeys> OwnWindowFileDrag::releaseModifiers()
{
    return deliveredReleaseModifiers;
}

void OwnWindowFileDrag::endSystemDrag (juce::Component& source)
{
    if (auto* peer = source.getPeer())
        clearXdndSelectionOf ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle());
}
} // namespace vexillo::platform
