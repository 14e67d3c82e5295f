#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The rules of the modifier-octave control: how its three forms turn a drag or a typed text into a new
// base note of the twelve modifier keys, and how a base is shown. Any thread.
namespace OctaveControl
{
constexpr int handleLowestBase = 24;   // the handle keeps the octave on the on-screen keyboards
constexpr int handleHighestBase = 96;
constexpr int highestBase = 116;       // the twelve modifier keys stay below note 128
constexpr int pixelsPerTextStep = 16;  // a vertical drag of 16 px moves the text form one octave

// The handle form: the start base moved by the nearest whole number of octave widths the pointer
// travelled sideways, kept within 24..96. The start base when the octave width is not positive.
int baseForHandleDrag (int startBase, float dragDistancePx, float octaveWidthPx) noexcept;

// The text form: one octave per 16 px upwards (truncated towards zero), a whole octave from 0 to 108.
int baseForTextDrag (int startBase, int pressY, int dragY) noexcept;

// A typed base: a note name with its octave as the control shows it ("C3", "c#2", "C-2"), or a number
// (its leading digits). Nothing when the text is neither or names a note outside 0..127.
std::optional<int> noteForText (const juce::String& text);
} // namespace OctaveControl
