// JUCE's own run loop (the standalone app's, the test runner's) reads X events when the X connection's socket
// is readable. A question to the X server asked on that connection in between (the pointer's position, as a
// menu's poll or isMouseOver asks it; a repaint's completion check) reads whatever events have arrived by
// then into Xlib's queue and leaves the socket empty. Such events must still be handled at once, not at the
// next X traffic: a button release left there while its window closed was lost, JUCE kept the button held,
// and the next window never saw the pointer hover (the first symptom: a "+" that never lit up).

#include "support/Hover.h"
#include "support/XTestInput.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <memory>

namespace
{
using vexillo::test::waitFor;

// A plain window with one child, on the desktop at a fixed place: nothing in it repaints by itself, so no
// X traffic of its own wakes the run loop.
struct StillWindow
{
    explicit StillWindow (juce::Rectangle<int> bounds)
    {
        window.setBounds (bounds);
        child.setBounds (bounds.withZeroOrigin().reduced (bounds.getWidth() / 4));
        window.addAndMakeVisible (child);
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
    }

    juce::Point<int> childCentre() const { return child.getScreenBounds().getCentre(); }

    juce::Component window, child;
};
} // namespace

TEST (XEventsReadAheadWindow, AReleaseReadAheadByAPointerQueryIsHandledAndTheNextWindowSeesTheHover)
{
    vexillo::test::XTestInput input;
    if (! input.isAvailable())
        GTEST_SKIP() << input.unavailableReason();
    const juce::Rectangle<int> place { 100, 100, 240, 160 };

    {
        StillWindow first (place);
        ASSERT_TRUE (waitFor ([&] { return first.window.isShowing() && first.window.getPeer() != nullptr; }));
        const auto at = first.childCentre();
        ASSERT_TRUE (vexillo::test::hover (input, first.child, at.translated (-40, -30), at));
        input.button (1, true);
        ASSERT_TRUE (waitFor ([&] { return first.child.isMouseButtonDown(); }));

        // The release reaches the window's connection; then the message thread asks for the pointer's
        // position on that connection before the run loop has read the socket, so Xlib reads the release
        // ahead with the answer.
        input.button (1, false);
        XSync (input.connection(), False);
        juce::Desktop::getMousePosition();

        EXPECT_TRUE (waitFor ([&] { return ! first.child.isMouseButtonDown(); }))
            << "the release waited in Xlib's queue with the X connection's socket empty";
    }

    // The first window has closed, whatever became of the release. The next one sees the pointer come.
    StillWindow next (place);
    ASSERT_TRUE (waitFor ([&] { return next.window.isShowing() && next.window.getPeer() != nullptr; }));
    const auto at = next.childCentre();
    EXPECT_TRUE (vexillo::test::hover (input, next.child, at.translated (40, 30), at));
    EXPECT_FALSE (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown()) << "JUCE still holds a button";
}
