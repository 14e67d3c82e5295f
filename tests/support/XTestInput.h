#pragma once

// Real pointer and keyboard input for window tests: the X server's test extension moves, clicks, scrolls
// and types as a user would, and JUCE receives ordinary X events. The test runner makes window tests
// (suites named "...Window") take turns on the shared display.

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace vexillo::test
{
constexpr int waitStepMs = 20;

class XTestInput
{
public:
    XTestInput() : display (XOpenDisplay (nullptr)) {}

    ~XTestInput()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool isAvailable() const
    {
        int event = 0, error = 0, major = 0, minor = 0;
        return display != nullptr && XTestQueryExtension (display, &event, &error, &major, &minor);
    }

    void moveTo (juce::Point<int> screen)
    {
        XTestFakeMotionEvent (display, -1, screen.x, screen.y, CurrentTime);
        XFlush (display);
    }

    // Moves in small steps with the message loop running between them, as a hand does, so a component
    // sees the path and not only its end.
    void glide (juce::Point<int> from, juce::Point<int> to, int steps = 8)
    {
        for (int i = 1; i <= steps; ++i)
        {
            moveTo (from + (to - from) * i / steps);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (waitStepMs);
        }
    }

    // Button 1 is the left button; 4 and 5 are the wheel up and down.
    void button (int number, bool down)
    {
        XTestFakeButtonEvent (display, (unsigned int) number, down ? True : False, CurrentTime);
        XFlush (display);
    }

    void click()
    {
        button (1, true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (waitStepMs * 2);
        button (1, false);
    }

    void key (KeySym symbol)
    {
        const auto code = XKeysymToKeycode (display, symbol);
        XTestFakeKeyEvent (display, code, True, CurrentTime);
        XTestFakeKeyEvent (display, code, False, CurrentTime);
        XFlush (display);
    }

private:
    Display* display;
};
} // namespace vexillo::test
