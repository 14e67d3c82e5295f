#pragma once

// Real pointer and keyboard input for window tests: the X server's test extension moves, clicks, scrolls
// and types as a user would, and JUCE receives ordinary X events. The test runner makes window tests
// (suites named "...Window") take turns on the shared display.

#include "support/Artefacts.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <initializer_list>
#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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

    // The same, waiting after each step (up to a short limit) until seen(step) says the window has
    // handled it, so a busy machine cannot deliver a path late while the test moves on.
    void glide (juce::Point<int> from, juce::Point<int> to, int steps, const std::function<bool (juce::Point<int>)>& seen)
    {
        constexpr int stepLimitMs = 400;
        for (int i = 1; i <= steps; ++i)
        {
            const auto step = from + (to - from) * i / steps;
            moveTo (step);
            for (int waited = 0; waited < stepLimitMs && ! seen (step); waited += waitStepMs / 4)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (waitStepMs / 4);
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

    // Presses or releases one key and leaves it so, as a held modifier or a held note key.
    void hold (KeySym symbol, bool down)
    {
        XTestFakeKeyEvent (display, XKeysymToKeycode (display, symbol), down ? True : False, CurrentTime);
        XFlush (display);
    }

    // Pixels of the screen as the X server shows them (windows of other processes too). Empty when the
    // area cannot be read.
    juce::Image capture (juce::Rectangle<int> area) const
    {
        if (display == nullptr)
            return {};
        auto* x = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(), (unsigned) area.getWidth(),
                             (unsigned) area.getHeight(), AllPlanes, ZPixmap);
        if (x == nullptr)
            return {};
        juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        {
            juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
            for (int row = 0; row < area.getHeight(); ++row)
                for (int col = 0; col < area.getWidth(); ++col)
                {
                    const auto p = XGetPixel (x, col, row);
                    pixels.setPixelColour (col, row, juce::Colour ((juce::uint8) ((p >> 16) & 0xff),
                                                                   (juce::uint8) ((p >> 8) & 0xff), (juce::uint8) (p & 0xff)));
                }
        }
        XDestroyImage (x);
        return image;
    }

    // Presses symbol while the held keys (Control_L, Shift_L, ...) are down, as a key chord is typed.
    void chord (std::initializer_list<KeySym> held, KeySym symbol)
    {
        for (const auto h : held)
            XTestFakeKeyEvent (display, XKeysymToKeycode (display, h), True, CurrentTime);
        key (symbol);
        for (const auto h : held)
            XTestFakeKeyEvent (display, XKeysymToKeycode (display, h), False, CurrentTime);
        XFlush (display);
    }

    // Sends the window a harmless property change. JUCE reads X events only when its connection becomes
    // readable; a real-time pointer query (a menu polling the pointer) can pull events into Xlib's queue
    // first, where they wait for the next traffic. This is that traffic.
    void wake (juce::Component& window)
    {
        auto* peer = window.getPeer();
        if (peer == nullptr)
            return;
        const auto atom = XInternAtom (display, "VEXILLO_TEST_WAKE", False);
        const long value = ++wakes;
        XChangeProperty (display, (::Window) peer->getNativeHandle(), atom, XA_INTEGER, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (&value), 1);
        XFlush (display);
    }

private:
    Display* display;
    long wakes = 0;
};

// Runs the message loop for a while, as a user's pause would.
inline void runFor (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

namespace detail
{
inline std::function<void()>& scopedWake()
{
    static std::function<void()> wake;
    return wake;
}
} // namespace detail

// While one lives, every waitFor given no wake of its own sends this one: a test's windows woken in each of
// its waits (usually [&] { input.wake (window); }). Message thread.
class ScopedWake
{
public:
    explicit ScopedWake (std::function<void()> wake) : previous (std::exchange (detail::scopedWake(), std::move (wake))) {}
    ~ScopedWake() { detail::scopedWake() = std::move (previous); }

    ScopedWake (const ScopedWake&) = delete;
    ScopedWake& operator= (const ScopedWake&) = delete;

private:
    std::function<void()> previous;
};

// Runs the message loop until the condition holds or the limit passes (generous: the machine may be busy
// with other builds). A wake (given, or else a ScopedWake's) is sent every 100 ms so that queued X events
// are read.
inline bool waitFor (const std::function<bool()>& condition, int limitMs = 10000,
                     const std::function<void()>& wake = {})
{
    constexpr int wakeEveryMs = 100;
    const auto& wakeToSend = wake ? wake : detail::scopedWake();
    for (int waited = 0; waited < limitMs; waited += waitStepMs)
    {
        if (condition())
            return true;
        if (wakeToSend && waited % wakeEveryMs == 0)
            wakeToSend();
        runFor (waitStepMs);
    }
    return condition();
}
} // namespace vexillo::test
