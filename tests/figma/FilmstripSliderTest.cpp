/*
 * Tests the slider that shows one of a set of pre-rendered frames for its value. Raster frames are
 * numbered by their red channel, drawn through the slider's own look-and-feel, and read back to
 * see which frame a position picks. The remaining tests call the mouse handlers directly to check
 * Ctrl-click reset, disabled handling, the ignored wheel and the settings the constructor applies.
 */
#include "figma/FilmstripSlider.h"
#include "support/MouseEvents.h"

#include <gtest/gtest.h>

namespace
{
using vexillo::test::eventAt;

// Frame i is a 4 x 4 image whose red channel holds i, so the drawn frame can be read back.
juce::Array<juce::Image> numberedFrames (int count)
{
    juce::Array<juce::Image> frames;
    for (int i = 0; i < count; ++i)
    {
        juce::Image frame (juce::Image::RGB, 4, 4, false);
        frame.clear (frame.getBounds(), juce::Colour ((juce::uint8) i, 0, 0));
        frames.add (frame);
    }
    return frames;
}

// Draws into an 8 x 8 canvas through drawRotarySlider with range 0 to 1, then returns the red of
// the centre pixel, which is the index of the frame chosen for sliderPos.
int drawnFrame (FilmstripSlider& slider, float sliderPos)
{
    juce::Image canvas (juce::Image::RGB, 8, 8, true);
    juce::Graphics g (canvas);
    auto& laf = dynamic_cast<FilmstripSlider::LAF&> (slider.getLookAndFeel());
    laf.drawRotarySlider (g, 0, 0, 8, 8, sliderPos, 0.0f, 1.0f, slider);
    return canvas.getPixelAt (4, 4).getRed();
}

// Counts drag start and drag end notifications, so a test can tell whether a mouse gesture opened
// a drag.
struct DragCounter : juce::Slider::Listener
{
    int starts = 0, ends = 0;
    void sliderValueChanged (juce::Slider*) override {}
    void sliderDragStarted (juce::Slider*) override { ++starts; }
    void sliderDragEnded (juce::Slider*) override { ++ends; }
};
} // namespace

TEST (FilmstripSlider, FramePositionMapping)
{
    FilmstripSlider slider (numberedFrames (128), 128);
    struct Case
    {
        float pos;
        int frame;
    };
    // Positions map over 127 steps and round to even. For example, 0.5 × 127 = 63.5 gives 64 and
    // 0.25 × 127 = 31.75 gives 32. Positions beyond 0 to 1 clamp to the end frames.
    const Case cases[] = { { 0.0f, 0 }, { 1.0f, 127 }, { 0.5f, 64 }, { 1.02f, 127 }, { -0.3f, 0 }, { 0.25f, 32 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pos);
        EXPECT_EQ (drawnFrame (slider, c.pos), c.frame);
    }

    EXPECT_EQ (filmstripFrameIndex (128, 0.5f, 1), 0); // a single SVG drawable serves every position
    EXPECT_EQ (filmstripFrameIndex (128, 1.0f, 1), 0);
    EXPECT_EQ (filmstripFrameIndex (4, 0.5f, 4), 2);   // 1.5 goes to the even neighbour
}

TEST (FilmstripSlider, SvgFrameDrawsAtItsOwnSizeFromTheCorner)
{
    auto rect = juce::Drawable::createFromSVG (*juce::parseXML (
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4" fill="#00ff00"/></svg>)"));
    ASSERT_NE (rect, nullptr);
    std::vector<std::unique_ptr<juce::Drawable>> frames;
    frames.push_back (std::move (rect));
    FilmstripSlider slider (std::move (frames), 128);
    EXPECT_EQ (slider.svgFrames.size(), 1u);

    juce::Image canvas (juce::Image::RGB, 20, 20, true);
    {
        juce::Graphics g (canvas);
        // The 4 x 4 drawable lands at (5, 6). Pixel (6, 7) is inside it, (10, 11) lies within the
        // slider area but past the drawable, and (4, 6) is left of its origin.
        dynamic_cast<FilmstripSlider::LAF&> (slider.getLookAndFeel()).drawRotarySlider (g, 5, 6, 14, 14, 0.7f, 0, 1, slider);
    }
    EXPECT_EQ (canvas.getPixelAt (6, 7).getGreen(), 255);
    EXPECT_EQ (canvas.getPixelAt (10, 11).getGreen(), 0); // not stretched to the slider's 14 x 14
    EXPECT_EQ (canvas.getPixelAt (4, 6).getGreen(), 0);
}

TEST (FilmstripSlider, ConstructionSettings)
{
    FilmstripSlider slider (numberedFrames (2), 128);
    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ (slider.getMinimum(), 0.0);
    EXPECT_EQ (slider.getMaximum(), 1.0);
    EXPECT_EQ (slider.getInterval(), 0.0);
    EXPECT_FALSE (slider.isScrollWheelEnabled());
    EXPECT_FALSE (slider.isDoubleClickReturnEnabled());
    EXPECT_NE (dynamic_cast<FilmstripSlider::LAF*> (&slider.getLookAndFeel()), nullptr);
}

TEST (FilmstripSlider, CtrlClickResetsOnlyWhenAReturnValueIsSet)
{
    FilmstripSlider slider (numberedFrames (128), 128);
    slider.setBounds (0, 0, 50, 50);
    DragCounter drags;
    slider.addListener (&drags);
    const juce::ModifierKeys ctrl (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier);

    // With no return value set, a Ctrl-click followed by an upward drag must neither move the
    // value nor start a drag.
    slider.setValue (0.8);
    slider.mouseDown (eventAt (slider, 25, 25, ctrl));
    slider.mouseDrag (eventAt (slider, 25, 0, ctrl));
    slider.mouseUp (eventAt (slider, 25, 0, ctrl));
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.8);
    EXPECT_EQ (drags.starts, 0);

    // Once a return value is set, Ctrl on mouseDown jumps straight to it and reports one drag
    // start and one drag end together.
    slider.setDoubleClickReturnValue (true, 0.5);
    slider.mouseDown (eventAt (slider, 25, 25, ctrl));
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.5);
    EXPECT_EQ (drags.starts, 1);
    EXPECT_EQ (drags.ends, 1);
    slider.mouseDrag (eventAt (slider, 25, 0, ctrl)); // a Ctrl-click never drags
    slider.mouseUp (eventAt (slider, 25, 0, ctrl));
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.5);
    EXPECT_EQ (drags.ends, 1);

    // After an ordinary drag the slider still holds its drag state; a Ctrl-click must not reuse it.
    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    slider.mouseDown (eventAt (slider, 25, 25, left));
    slider.mouseDrag (eventAt (slider, 25, 5, left));
    slider.mouseUp (eventAt (slider, 25, 5, left));
    EXPECT_GT (slider.getValue(), 0.5);
    // This Ctrl-click resets the value to 0.5 instead of continuing the ordinary drag above.
    slider.mouseDown (eventAt (slider, 25, 25, ctrl));
    slider.mouseDrag (eventAt (slider, 25, 0, ctrl));
    slider.mouseUp (eventAt (slider, 25, 0, ctrl));
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.5);

    slider.removeListener (&drags);
}

TEST (FilmstripSlider, CtrlClickOnDisabledSliderOrParentDoesNothing)
{
    juce::Component parent;
    FilmstripSlider slider (numberedFrames (128), 128);
    parent.addAndMakeVisible (slider);
    slider.setDoubleClickReturnValue (true, 0.5);
    slider.setValue (0.9);
    const juce::ModifierKeys ctrl (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier);

    // A disabled slider ignores the Ctrl-click, and so does an enabled slider whose parent is
    // disabled.
    slider.setEnabled (false);
    slider.mouseDown (eventAt (slider, 1, 1, ctrl));
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.9);

    slider.setEnabled (true);
    parent.setEnabled (false);
    slider.mouseDown (eventAt (slider, 1, 1, ctrl));
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.9);
}

TEST (FilmstripSlider, WheelIsIgnored)
{
    FilmstripSlider slider (numberedFrames (128), 128);
    slider.setBounds (0, 0, 50, 50);
    slider.setValue (0.3);
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 1.0f;
    // The constructor disables the scroll wheel, so a wheel move up leaves the value at 0.3.
    slider.mouseWheelMove (eventAt (slider, 25, 25), wheel);
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.3);
}
