#pragma once

#include <juce_core/juce_core.h>

#include <array>

// The texts the window's controls show for the processor's settings, exactly as the controls draw them
// (upper case where the controls are). Plain values in, text out; any thread.

// Row labels of the grid lengths (rows 0..5) and feels (rows 0..2), as the menus list them.
inline constexpr std::array<const char*, 6> noteLengthLabels { "1/1", "1/2", "1/4", "1/8", "1/16", "1/32" };
inline constexpr std::array<const char*, 3> feelLabels { "Straight", "Dotted", "Triplet" };

// "LOOPING ENABLED" / "LOOPING DISABLED".
juce::String loopLabel (bool loopEnabled);

// "RESAMPLE ALL" / "RESAMPLE LIVE ONLY".
juce::String resamplingLabel (bool liveResample);

// "RECORDED" below 0, the loop length's label for 0..7 ("1 BAR"), "OFF" above.
juce::String loopLengthLabel (int loopLengthIdx);

// "VELOCITY", "MOD WHEEL", "MONO AFTERTOUCH", "POLY AFTERTOUCH" for 1..4, else "OFF".
juce::String velocitySourceLabel (int velModSource);

// An amount in percent: "50%", "-35%".
juce::String percentText (int amount);

// A grid field: "FREE" below 0, else the grid length's label (rows above 5 read as the last row).
juce::String quantizeValueLabel (int note);

// A feel field: the feel's label upper-cased, the row clamped to 0..2.
juce::String quantizeUnitLabel (int feel);
