#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

// A rotary knob whose face is one frame of a filmstrip, picked by the slider position: raster frames cut
// from a strip picture or SVG drawables, one per frame. Vertical or horizontal drag, 200 pixels for the
// whole range, no wheel; Ctrl-click resets to the double-click value when one is set. Message thread only.
class FilmstripSlider : public juce::Slider
{
public:
    FilmstripSlider (juce::Array<juce::Image>&& rasterFrames, int frameCount);
    FilmstripSlider (std::vector<std::unique_ptr<juce::Drawable>>&& drawableFrames, int frameCount);
    ~FilmstripSlider() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    // Draws the frame for the slider position from its owner's frames.
    class LAF : public juce::LookAndFeel_V4
    {
    public:
        void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                               float startAngle, float endAngle, juce::Slider&) override;

        FilmstripSlider* owner = nullptr;
    };

    juce::Array<juce::Image> frames;
    std::vector<std::unique_ptr<juce::Drawable>> svgFrames;
    int numFrames = 0;

private:
    void setUp();

    // A Ctrl-click resets instead of dragging; its drag and release must not reach the slider, which would
    // otherwise still hold the drag state of the previous ordinary click.
    bool resetClickInProgress = false;
    LAF laf;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmstripSlider)
};

// The frame index for a slider position: the nearest of numFrames steps (halves to even), never below 0
// and never beyond `available` - 1.
int filmstripFrameIndex (int numFrames, float sliderPos, int available);
