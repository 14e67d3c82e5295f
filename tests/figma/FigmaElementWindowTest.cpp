// Real pointer events on a real window: the X server's test extension moves and clicks the pointer, JUCE
// delivers the events to the element. Needs a display (the test script runs under Xvfb).

#include "figma/FigmaElement.h"

#include <gtest/gtest.h>

#include "support/XTestInput.h"

namespace
{
constexpr int windowMarginFromCorner = 120; // room for the "outside" point beyond the window

const juce::Colour frameColours[] = { juce::Colours::red, juce::Colours::lime, juce::Colours::blue };

using vexillo::test::saveSnapshot;
using vexillo::test::waitFor;

juce::Colour colourInSnapshot (juce::Component& window, juce::Point<int> local)
{
    return window.createComponentSnapshot (window.getLocalBounds()).getPixelAt (local.x, local.y);
}
} // namespace

TEST (FigmaElementWindow, RealPointerDrivesHoverPressAndRelease)
{
    vexillo::test::XTestInput pointer;
    if (! pointer.isAvailable())
        GTEST_SKIP() << pointer.unavailableReason();

    juce::Component window;
    window.setOpaque (true);
    // Away from the corner where other window tests open theirs, and above them: ctest runs tests in
    // parallel on one virtual display.
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    const auto bottomRight = screen.getBottomRight() - juce::Point<int> (windowMarginFromCorner, windowMarginFromCorner);
    window.setBounds (bottomRight.x - 200, bottomRight.y - 120, 200, 120);

    // A 4-frame panel holding a 3-frame button: normal, pressed, hovered.
    FigmaElement panel;
    panel.numFrames = 4;
    panel.designBounds = { 0, 0, 200, 120 };
    panel.setBounds (panel.designBounds);
    panel.fill = juce::Colours::black;

    FigmaElement button;
    button.numFrames = 3;
    button.designBounds = { 40, 30, 60, 40 };
    button.setBounds (button.designBounds);
    for (auto colour : frameColours)
    {
        juce::Image frame (juce::Image::ARGB, 60, 40, true);
        frame.clear (frame.getBounds(), colour);
        button.frames.add (frame);
    }
    int ups = 0;
    button.onMouseUp = [&] (FigmaElement*, const juce::MouseEvent&) { ++ups; };

    window.addAndMakeVisible (panel);
    panel.addAndMakeVisible (button);
    window.addToDesktop (0);
    window.setAlwaysOnTop (true);
    window.setVisible (true);
    ASSERT_TRUE (waitFor ([&] { return window.isShowing() && window.getPeer() != nullptr; }));

    const auto buttonCentre = button.getScreenBounds().getCentre();
    const auto panelOnly = panel.getScreenBounds().getTopLeft() + juce::Point<int> (10, 10);
    const auto outside = window.getScreenBounds().getBottomRight() + juce::Point<int> (50, 50);
    const auto probe = button.getBounds().getCentre();

    // Wherever the pointer was when the window appeared, it starts outside: once the X server has it there,
    // the exit that gave the window reaches it (the question to the server reads it in ahead of the loop).
    pointer.moveTo (outside);
    ASSERT_TRUE (waitFor ([&] { return juce::Desktop::getMousePosition() == outside && ! button.hovered && ! panel.hovered; }))
        << "the button or the panel kept a hover with the pointer outside";

    pointer.moveTo (buttonCentre);
    ASSERT_TRUE (waitFor ([&] { return button.hovered; }));
    EXPECT_EQ (button.currentFrame, 2);
    EXPECT_TRUE (panel.hovered); // hover spreads to the panel
    EXPECT_EQ (colourInSnapshot (window, probe), juce::Colours::blue);

    pointer.button (1, true);
    ASSERT_TRUE (waitFor ([&] { return button.pressed; }));
    EXPECT_EQ (button.currentFrame, 1);
    EXPECT_EQ (colourInSnapshot (window, probe), juce::Colours::lime);

    pointer.button (1, false);
    ASSERT_TRUE (waitFor ([&] { return ups == 1; }));
    EXPECT_FALSE (button.pressed);
    EXPECT_EQ (button.currentFrame, 2);
    EXPECT_EQ (colourInSnapshot (window, probe), juce::Colours::blue);

    // From the button onto the bare panel: the panel keeps its hover, the button drops its own.
    pointer.moveTo (panelOnly);
    ASSERT_TRUE (waitFor ([&] { return ! button.hovered; }));
    EXPECT_EQ (button.currentFrame, 0);
    EXPECT_TRUE (panel.hovered);
    EXPECT_EQ (colourInSnapshot (window, probe), juce::Colours::red);

    pointer.moveTo (outside);
    ASSERT_TRUE (waitFor ([&] { return ! panel.hovered; })); // leaving the panel clears it

    saveSnapshot (window.createComponentSnapshot (window.getLocalBounds()), "figma-element-window.png");

    window.removeFromDesktop();
}
