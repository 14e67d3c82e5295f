#pragma once

// Mouse events as JUCE makes them, for calling a component's mouse callbacks directly in tests without a
// display.

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexillo::test
{
// An event on c at p in its own coordinates, pressed at downAt, with the given buttons and keys held, the
// last of `clicks` clicks.
inline juce::MouseEvent eventAt (juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods,
                                 juce::Point<float> downAt, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), p, mods, juce::MouseInputSource::defaultPressure,
             0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, downAt, now, clicks, false };
}

// An event on c at p in its own coordinates, pressed there, with the given buttons and keys held.
inline juce::MouseEvent eventAt (juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods = {})
{
    return eventAt (c, p, mods, p);
}

inline juce::MouseEvent eventAt (juce::Component& c, int x, int y, juce::ModifierKeys mods = {})
{
    return eventAt (c, juce::Point<float> ((float) x, (float) y), mods);
}
} // namespace vexillo::test
