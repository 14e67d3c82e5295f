#pragma once

#include "processor/ClipData.h"

#include <juce_core/juce_core.h>

// Changes of one clip that the clip operations, pastes and drops share. Any thread; pure, on clips the
// caller owns.
namespace vexillo::exchange
{
// Moves every event, note-on and note-off alike, by semitones, piling notes pushed past either end up on
// 0 or 127, then recomputes the note statistics.
void transposeClip (KeySequence& clip, int semitones);

// Multiplies every wait and the tail by factor (0.5 plays twice as fast) and recomputes the note
// statistics; the tempo stays.
void scaleClipTiming (KeySequence& clip, double factor);

constexpr int octaveSemitones = 12;

// The modifiers a key drag can drop on (transpose up and down, speed up, slow down), by index counted
// from the modifier octave's base note.
bool isDropModifier (int modifierIndex) noexcept;

// What a drop on the modifier key does to one clip: an octave up or down, twice or half as fast. Returns
// false, leaving the clip alone, for other indices and for clips without events.
bool applyModifierTransform (KeySequence& clip, int modifierIndex);

// The legend naming a modifier transform: "+12", "-12", "x2", "x1/2"; empty for other indices.
juce::String dragModifierLegendText (int modifierIndex);

// A transposition as a key label: "+" and the number upwards, "-" and the number downwards, empty for 0.
juce::String shiftLabelText (int semitones);
} // namespace vexillo::exchange
