#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexillo::platform
{
// What a popup asks of the pointer outside its own mouse callbacks: while it polls a press that began on
// another component, and when it decides whether a blocked click landed on its owner. Injected so the
// polling can be driven by a test without moving the real pointer. Message thread.
class PointerState
{
public:
    virtual ~PointerState() = default;

    // The left button as the last mouse event reported it.
    virtual bool isLeftButtonDown() const = 0;

    // Any mouse button as the window system reports it right now.
    virtual bool isAnyButtonDownNow() const = 0;

    // The pointer in physical screen coordinates (the Desktop's).
    virtual juce::Point<float> screenPosition() const = 0;
};

// The real pointer, as JUCE's desktop sees it.
PointerState& systemPointerState();
} // namespace vexillo::platform
