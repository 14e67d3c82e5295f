#include "platform/OwnWindowFileDrag.h"

#include "platform/XdndSelection.h"

namespace vexillo::platform
{
OwnWindowFileDrag::~OwnWindowFileDrag()
{
    // The windows may be going too: no peer is told anything any more.
    if (following)
        juce::Desktop::getInstance().removeGlobalMouseListener (this);
}

void OwnWindowFileDrag::begin (const juce::StringArray& draggedFiles, std::function<void (bool)> whenReleased)
{
    cancel();
    files = draggedFiles;
    onReleased = std::move (whenReleased);
    following = true;
    juce::Desktop::getInstance().addGlobalMouseListener (this);
}

void OwnWindowFileDrag::cancel()
{
    if (! following)
        return;
    leaveHovered();
    stop();
}

void OwnWindowFileDrag::stop()
{
    following = false;
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
    files.clear();
    onReleased = nullptr;
    hovered = nullptr;
}

juce::Component* OwnWindowFileDrag::ownWindowAt (juce::Point<int> screen)
{
    auto* under = juce::Desktop::getInstance().findComponentAt (screen);
    auto* window = under != nullptr ? under->getTopLevelComponent() : nullptr;
    return window != nullptr && window->getPeer() != nullptr ? window : nullptr;
}

juce::Component* OwnWindowFileDrag::moveTo (juce::Point<int> screen)
{
    auto* window = ownWindowAt (screen);
    if (window != hovered.getComponent())
        leaveHovered();
    if (window == nullptr)
        return nullptr;

    hovered = window;
    auto* peer = window->getPeer();
    juce::ComponentPeer::DragInfo info;
    info.files = files;
    info.position = peer->globalToLocal (screen.toFloat()).roundToInt();
    peer->handleDragMove (info);
    return window;
}

void OwnWindowFileDrag::leaveHovered()
{
    if (auto* window = hovered.getComponent())
        if (auto* peer = window->getPeer())
        {
            juce::ComponentPeer::DragInfo info;
            info.files = files;
            peer->handleDragExit (info);
        }
    hovered = nullptr;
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
    auto* window = moveTo (screen);
    if (window != nullptr)
    {
        auto* peer = window->getPeer();
        juce::ComponentPeer::DragInfo info;
        info.files = files;
        info.position = peer->globalToLocal (screen.toFloat()).roundToInt();
        peer->handleDragDrop (info);
        hovered = nullptr;
    }

    // JUCE delivers a drop to its component through the message queue: the release is reported behind it.
    auto whenReleased = std::move (onReleased);
    stop();
    if (whenReleased)
        juce::MessageManager::callAsync ([whenReleased, overOwnWindow = window != nullptr] { whenReleased (overOwnWindow); });
}

void OwnWindowFileDrag::endSystemDrag (juce::Component& source)
{
    if (auto* peer = source.getPeer())
        clearXdndSelectionOf ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle());
}
} // namespace vexillo::platform
