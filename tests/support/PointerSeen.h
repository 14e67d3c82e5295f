#pragma once

// Where a window last saw the pointer, and how many button releases it has handled, from the mouse events
// its components have handled. The X server's own pointer position (and whatever a component reads from it
// live) says nothing of which of those events the window has read yet, so a window test that moves the real
// pointer or clicks waits on this.

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexillo::test
{
// Listens to the window and every component in it while it lives. Message thread.
class PointerSeen final : public juce::MouseListener
{
public:
    explicit PointerSeen (juce::Component& windowToWatch) : window (&windowToWatch) { window->addMouseListener (this, true); }

    ~PointerSeen() override
    {
        if (window != nullptr)
            window->removeMouseListener (this);
    }

    PointerSeen (const PointerSeen&) = delete;
    PointerSeen& operator= (const PointerSeen&) = delete;

    void mouseEnter (const juce::MouseEvent& e) override { at = e.getScreenPosition(); }
    void mouseMove (const juce::MouseEvent& e) override { at = e.getScreenPosition(); }
    void mouseDrag (const juce::MouseEvent& e) override { at = e.getScreenPosition(); }
    void mouseUp (const juce::MouseEvent&) override { ++releases; }

    juce::Point<int> at { -1, -1 }; // screen pixels; (-1, -1) until the first event
    int releases = 0;               // button releases handled by the window or a component in it

private:
    juce::Component::SafePointer<juce::Component> window;
};
} // namespace vexillo::test
