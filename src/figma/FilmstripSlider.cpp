/*
 * Gives the filmstrip knob its setup, mouse handling and face drawing. Both constructors take over
 * the frames and run the same setup, which installs the member look-and-feel; its drawRotarySlider
 * reaches the frames through a back pointer. A Ctrl-press starts a reset that holds back the
 * matching drag and release.
 */
#include "figma/FilmstripSlider.h"

#include <cmath>

namespace
{
constexpr int dragPixelsForFullRange = 200;
}

int filmstripFrameIndex (int numFrames, float sliderPos, int available)
{
    // Example: with numFrames 3, position 0.25 gives 0.5, which rounds to 0, and 0.75 gives 1.5,
    // which rounds to 2.
    const auto i = (int) std::nearbyint ((float) (numFrames - 1) * sliderPos); // halves to even
    return i < 0 ? 0 : juce::jmin (i, available - 1);
}

FilmstripSlider::FilmstripSlider (juce::Array<juce::Image>&& rasterFrames, int frameCount)
    : frames (std::move (rasterFrames)), numFrames (frameCount)
{
    setUp();
}

FilmstripSlider::FilmstripSlider (std::vector<std::unique_ptr<juce::Drawable>>&& drawableFrames, int frameCount)
    : svgFrames (std::move (drawableFrames)), numFrames (frameCount)
{
    setUp();
}

FilmstripSlider::~FilmstripSlider()
{
    // Detaches the member look-and-feel before that member is destroyed, so the Slider base never
    // keeps a pointer to it.
    setLookAndFeel (nullptr);
}

void FilmstripSlider::setUp()
{
    setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    setRange (0.0, 1.0, 0.0);
    setScrollWheelEnabled (false);
    setMouseDragSensitivity (dragPixelsForFullRange);
    // Set before painting can happen, since drawRotarySlider draws nothing without an owner.
    laf.owner = this;
    if (&getLookAndFeel() != &laf)
        setLookAndFeel (&laf);
}

void FilmstripSlider::mouseDown (const juce::MouseEvent& e)
{
    resetClickInProgress = e.mods.isCtrlDown();

    if (! resetClickInProgress)
    {
        juce::Slider::mouseDown (e);
        return;
    }

    // The slider's own double-click handling: reset to the double-click value when one is enabled and in
    // range, wrapped in drag start and end notifications; nothing on a disabled slider.
    if (isEnabled())
        juce::Slider::mouseDoubleClick (e);
}

void FilmstripSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (! resetClickInProgress)
        juce::Slider::mouseDrag (e);
}

void FilmstripSlider::mouseUp (const juce::MouseEvent& e)
{
    // The release ends the reset, so the next press is judged afresh.
    if (resetClickInProgress)
        resetClickInProgress = false;
    else
        juce::Slider::mouseUp (e);
}

void FilmstripSlider::LAF::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                             float, float, juce::Slider&)
{
    if (owner == nullptr)
        return;

    if (! owner->svgFrames.empty())
    {
        // Capped by the drawables actually held, which can be fewer than numFrames; with one
        // drawable, every position shows it.
        const auto i = filmstripFrameIndex (owner->numFrames, sliderPos, (int) owner->svgFrames.size());
        // Drawn at the drawable's own size from the slider's corner, never scaled to the slider.
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin (x, y);
        owner->svgFrames[(size_t) i]->draw (g, 1.0f, {});
        return;
    }

    if (! owner->frames.isEmpty())
    {
        // Capped by numFrames rather than the array size; an index past the end gets an invalid
        // image from Array's checked operator[], so nothing is drawn. Raster frames, unlike SVG
        // ones, are stretched to the slider's box.
        const auto i = filmstripFrameIndex (owner->numFrames, sliderPos, owner->numFrames);
        const auto frame = owner->frames[i];
        if (frame.isValid())
            g.drawImage (frame, x, y, width, height, 0, 0, frame.getWidth(), frame.getHeight(), false);
    }
}
