#pragma once

#include <juce_core/juce_core.h>

// The one naming of notes that the window, the clip files and the keyboards share: the sharp name of the
// pitch class and the octave note / 12 - 2, so note 60 is "C3", 72 "C4" and 0 "C-2"; empty outside
// 0..127. Any thread.
constexpr int octaveOfNoteZero = -2;
juce::String noteName (int note);
int noteOctave (int note) noexcept; // the octave number of that naming, 3 for notes 60..71
