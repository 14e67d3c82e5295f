/*
 * Fills two areas, below and above, with one shade and ignores mouse clicks; setAreas repaints
 * only when either area changes, and an area with zero or negative width or height is skipped.
 */
#include "views/KeysnapFill.h"

bool isKeysnapAreaDrawn (juce::Rectangle<float> area) noexcept
{
    return area.getWidth() > 0.0f && area.getHeight() > 0.0f;
}

KeysnapFill::KeysnapFill()
{
    setInterceptsMouseClicks (false, false);
}

KeysnapFill::~KeysnapFill() = default;

bool KeysnapFill::setAreas (juce::Rectangle<float> newBelow, juce::Rectangle<float> newAbove)
{
    // Equal areas return false without repainting, so repeated calls stay cheap.
    if (newBelow == below && newAbove == above)
        return false;

    below = newBelow;
    above = newAbove;
    repaint();
    return true;
}

void KeysnapFill::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (shadeArgb));
    for (const auto& area : { below, above })
        if (isKeysnapAreaDrawn (area))
            g.fillRect (area);
}
