#pragma once

// Mouse events as JUCE makes them, for calling a component's mouse callbacks directly in tests without a
// display.

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexillo::test
{
// An event on c at (x, y) in its own coordinates, pressed there, with the given buttons and keys held.
inline juce::MouseEvent eventAt (juce::Component& c, int x, int y, juce::ModifierKeys mods = {})
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> p ((float) x, (float) y);
    return { juce::Desktop::getInstance().getMainMouseSource(), p, mods, juce::MouseInputSource::defaultPressure,
             0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, p, now, 1, false };
}
} // namespace vexillo::test
