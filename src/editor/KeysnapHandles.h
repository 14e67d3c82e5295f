#pragma once

#include "editor/KeyboardMounting.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <utility>
#include <vector>

// Where the key-snap handles, their shaded track and the modifier-octave handle sit over the layer-0 key
// columns, and what dragging a key-snap handle or moving the modifier octave does to the key-snap range.
// Positions are in layer-0 keyboard coordinates; the key columns are in ascending order of their left
// edge. Any thread.
namespace KeysnapHandles
{
struct Placement
{
    float lowCentreX = 0.0f;  // the low handle's centre: the key below the range, else the range's left edge
    float highCentreX = 0.0f; // the high handle's centre: the key above the range, else its right edge
    juce::Rectangle<float> below, above; // the track's shaded parts left and right of the range
};

// The handles and shading for the range low..high on a track fillWidth x fillHeight (0 without a track);
// the shading stops at the white keys outside the range.
Placement place (const std::vector<KeyColumn>& columns, int low, int high, float fillWidth, float fillHeight) noexcept;

// The centre of the modifier octave base..base + 11; nothing when either end has no column.
std::optional<float> modifierOctaveCentreX (const std::vector<KeyColumn>& columns, int base) noexcept;

// The range after dragging the low handle to x: one above the nearest key, never above the modifier
// octave's base or the high end; 24 left of the first key's centre.
int lowForDrag (const std::vector<KeyColumn>& columns, float x, int modifierBase, int high) noexcept;

// The range after dragging the high handle to x: one below the nearest key, never below the modifier
// octave's top key or the low end; 107 right of the last key's centre.
int highForDrag (const std::vector<KeyColumn>& columns, float x, int modifierBase, int low) noexcept;

// The range widened to hold the modifier octave at base; nothing when the range is full or unchanged.
std::optional<std::pair<int, int>> rangeHoldingOctave (int low, int high, int base) noexcept;
} // namespace KeysnapHandles
