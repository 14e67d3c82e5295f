#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// The plain rules of mounting the layout's keyboard layers and routing their keys. Any thread.

// The note a key element of a layer element stands for: a note name ("c", "csharp", ... "b") and an
// octave number, semitone + 12 x octave + 24, or one of the twelve fixed modifier-key names (notes 48 to
// 59); a trailing "_" and layer digits are ignored ("c3_2" is 60). Nothing for any other name.
std::optional<int> noteForKeyElementName (const juce::String& name);

// One key's column on the layer-0 keyboard (its element's x range, layer-element coordinates).
struct KeyColumn
{
    int note = 0;
    float centreX = 0.0f;
    float leftX = 0.0f;
    float rightX = 0.0f;
};

// The distance of note 36's column centre from note 24's (the last column of each counts); 0 when either
// is missing.
float octaveWidthOf (const std::vector<KeyColumn>& columns) noexcept;

// A key of a layer that teaches the layer's scale instead of playing: key snapping is on for the layer,
// the key is on the keyboard (24..107), outside the modifier octave and outside the key-snap range.
bool isKeysnapControlKeyFor (bool layerKeysnap, int key, int modifierBase, int keysnapLow, int keysnapHigh) noexcept;

// Whether an upper layer's key goes into the main keyboard state (where the engine sees modifier keys
// and key-snap control keys) instead of the layer's own: a modifier key of the focused layer, or a
// key-snap control key.
bool routesToMainState (int key, bool isFocusedLayer, int modifierBase, bool isKeysnapControlKey) noexcept;
