#pragma once

// Real pointer and keyboard input for window tests: the X server's test extension moves, clicks, scrolls
// and types as a user would, and JUCE receives ordinary X events. The test runner makes window tests
// (suites named "...Window") take turns on the shared display.

#include "support/Artefacts.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdlib>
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

// Runs the message loop for a while, as a user's pause would.
inline void runFor (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// Runs the message loop until the condition holds or the limit passes (generous: the machine may be busy
// with other builds). X events that a question to the X server read into Xlib's queue ahead of the loop
// need no nudge: JUCE's run loop hands them on (see the JUCE patches on X events already read).
inline bool waitFor (const std::function<bool()>& condition, int limitMs = 10000)
{
    for (int waited = 0; waited < limitMs; waited += waitStepMs)
    {
        if (condition())
            return true;
        runFor (waitStepMs);
    }
    return condition();
}

// Opens the display named (nullptr: DISPLAY's), waiting for it up to a few seconds: in a test pass the
// display is there before the tests start, yet at the first instant, with many tests starting beside each
// other, a connection may be refused. A wait that ran out is not waited for again in this process (a
// developer's DISPLAY may name a server that is gone for good), and none is made without a display name.
inline Display* openDisplayWaiting (const char* name = nullptr)
{
    constexpr int limitMs = 10000, stepMs = 50;
    static std::atomic<bool> waitRanOut { false };
    const char* named = name != nullptr ? name : std::getenv ("DISPLAY");
    for (int waited = 0;; waited += stepMs)
    {
        if (auto* display = XOpenDisplay (name))
            return display;
        if (named == nullptr || *named == 0 || waitRanOut || waited >= limitMs)
            break;
        juce::Thread::sleep (stepMs);
    }
    waitRanOut = true;
    return nullptr;
}

class XTestInput
{
public:
    // On the display named (nullptr: DISPLAY's), once it answers (see openDisplayWaiting).
    explicit XTestInput (const char* displayName = nullptr)
        : name (displayName != nullptr ? displayName : juce::SystemStats::getEnvironmentVariable ("DISPLAY", {})),
          display (openDisplayWaiting (displayName))
    {
    }

    ~XTestInput()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    // The smallest screen the window tests fit on: the plug-in window at its design size (1200 x 1049)
    // with room around it. scripts/test.sh starts a 1920 x 1200 display; xvfb-run's own default is smaller.
    static constexpr int smallestScreenWidth = 1280, smallestScreenHeight = 1100;

    // True when the window tests can run here: a display with the test extension and a screen their
    // windows fit on (a test of a smaller screen names its own). Otherwise unavailableReason() says what is
    // missing, for the test's skip.
    bool isAvailable (int smallestWidth = smallestScreenWidth, int smallestHeight = smallestScreenHeight) const
    {
        return unavailableReason (smallestWidth, smallestHeight).isEmpty();
    }

    juce::String unavailableReason (int smallestWidth = smallestScreenWidth, int smallestHeight = smallestScreenHeight) const
    {
        int event = 0, error = 0, major = 0, minor = 0;
        if (display == nullptr)
            return name.isEmpty() ? "no X display (DISPLAY is not set)" : "no X display: \"" + name + "\" did not answer";
        if (! XTestQueryExtension (display, &event, &error, &major, &minor))
            return "the X display has no test extension";
        const auto* screen = DefaultScreenOfDisplay (display);
        if (WidthOfScreen (screen) < smallestWidth || HeightOfScreen (screen) < smallestHeight)
            return "the screen (" + juce::String (WidthOfScreen (screen)) + " x " + juce::String (HeightOfScreen (screen))
                 + ") is smaller than the window tests need (" + juce::String (smallestWidth) + " x "
                 + juce::String (smallestHeight) + "); run them as scripts/test.sh does, under xvfb-run -s \"-screen 0 1920x1200x24\"";
        return {};
    }

    void moveTo (juce::Point<int> screen)
    {
        if (display == nullptr) // no display: the test skipped, and its teardown's releases do nothing
            return;
        XTestFakeMotionEvent (display, -1, screen.x, screen.y, CurrentTime);
        XFlush (display);
    }

    // Returns once the server has performed every input sent so far: the window's events for them are then
    // on their way, whether or not its message loop has run since.
    void sync()
    {
        if (display != nullptr)
            XSync (display, False);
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
    // handled it, so a busy machine cannot deliver a path late while the test moves on. seen() asks what
    // the window's own events told it: a question to the X server (the pointer's position) is answered
    // at once, whether or not the window has read its events yet.
    void glide (juce::Point<int> from, juce::Point<int> to, int steps, const std::function<bool (juce::Point<int>)>& seen)
    {
        constexpr int stepLimitMs = 400;
        for (int i = 1; i <= steps; ++i)
        {
            const auto step = from + (to - from) * i / steps;
            moveTo (step);
            waitFor ([&] { return seen (step); }, stepLimitMs);
        }
    }

    // Button 1 is the left button; 4 and 5 are the wheel up and down.
    void button (int number, bool down)
    {
        if (display == nullptr) // no display: the test skipped, and its teardown's releases do nothing
            return;
        XTestFakeButtonEvent (display, (unsigned int) number, down ? True : False, CurrentTime);
        XFlush (display);
    }

    // Two clicks of button 1, timed by the X server: all four button events go out at once, each performed
    // by the server gapMs after the one before, and their timestamps are the server's. A double click sent
    // as two click() calls depends on this process's message loop between them: on a loaded machine one
    // repaint in a debug build can stretch a gap past JUCE's limits (presses at most 400 ms apart, the
    // second held at most 300 ms), and the window then sees two single clicks.
    void doubleClick()
    {
        if (display == nullptr) // no display: the test skipped, and its teardown's releases do nothing
            return;
        constexpr unsigned long gapMs = 20;
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XTestFakeButtonEvent (display, 1, False, gapMs);
        XTestFakeButtonEvent (display, 1, True, gapMs);
        XTestFakeButtonEvent (display, 1, False, gapMs);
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
        if (display == nullptr) // no display: the test skipped, and its teardown's releases do nothing
            return;
        const auto code = XKeysymToKeycode (display, symbol);
        XTestFakeKeyEvent (display, code, True, CurrentTime);
        XTestFakeKeyEvent (display, code, False, CurrentTime);
        XFlush (display);
    }

    // Presses or releases one key and leaves it so, as a held modifier or a held note key.
    void hold (KeySym symbol, bool down)
    {
        if (display == nullptr) // no display: the test skipped, and its teardown's releases do nothing
            return;
        XTestFakeKeyEvent (display, XKeysymToKeycode (display, symbol), down ? True : False, CurrentTime);
        XFlush (display);
    }

    // Lets go of the button and then of the held key in one request batch, as a hand lets go of both at
    // once: the server performs them back to back and the window reads both before anything else runs.
    void releaseButtonThenKey (int number, KeySym symbol)
    {
        if (display == nullptr) // no display: the test skipped, and its teardown's releases do nothing
            return;
        XTestFakeButtonEvent (display, (unsigned int) number, False, CurrentTime);
        XTestFakeKeyEvent (display, XKeysymToKeycode (display, symbol), False, CurrentTime);
        XFlush (display);
    }

    // True when the X server's keyboard focus is on a window whose area holds the screen point: typed keys
    // go to that window (of this process or another). A click brings its window the focus only once that
    // window has handled it, so a chord typed sooner goes to whichever window had the focus before.
    bool keyboardFocusIsAt (juce::Point<int> screen) const
    {
        if (display == nullptr)
            return false;
        ::Window focus = None;
        int revert = 0;
        XGetInputFocus (display, &focus, &revert);
        if (focus == None || focus == PointerRoot)
            return false;
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (display, focus, &attributes) == 0 || attributes.map_state != IsViewable)
            return false;
        int x = 0, y = 0;
        ::Window child = None;
        XTranslateCoordinates (display, focus, DefaultRootWindow (display), 0, 0, &x, &y, &child);
        return juce::Rectangle<int> (x, y, attributes.width, attributes.height).contains (screen);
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
        if (display == nullptr) // no display: the test skipped, and its teardown's releases do nothing
            return;
        for (const auto h : held)
            XTestFakeKeyEvent (display, XKeysymToKeycode (display, h), True, CurrentTime);
        key (symbol);
        for (const auto h : held)
            XTestFakeKeyEvent (display, XKeysymToKeycode (display, h), False, CurrentTime);
        XFlush (display);
    }

    // The test's own connection to the display (nullptr when none answered), for questions the methods
    // above do not ask.
    Display* connection() const noexcept { return display; }

private:
    juce::String name; // the display's, for the reason it is unavailable
    Display* display;
};
} // namespace vexillo::test
