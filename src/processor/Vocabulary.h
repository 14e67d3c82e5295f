#pragma once

#include <cstddef>

// The engine's words, in one place: the sizes of its tables, the twelve modifier keys, and the modes the
// musical settings choose between. Plain values, any thread. The numbers of the modes are those the state
// and preset files store, so they never change.

constexpr int numKeys = 128;
constexpr int numLayers = 3;
constexpr int numMidiChannels = 16;
constexpr int numModifiers = 12;

// A MIDI note number 0..127, which is also a key of a layer's key map.
constexpr bool isKey (int key) noexcept { return key >= 0 && key < numKeys; }
// A keyboard layer 0..2 (0 the main layer).
constexpr bool isLayer (int layer) noexcept { return layer >= 0 && layer < numLayers; }

// The modifier octave's base note until a state, a preset or the window moves it.
constexpr int defaultModOctaveBase = 48;

// The modifier keys, by their offset from the modifier octave's base note; also the index of the
// published and requested modifier flags.
enum class Modifier : int
{
    record = 0,
    undo = 1,
    thru = 2,
    redo = 3,
    stepBackward = 4,
    stepForward = 5,
    focusUp = 6,
    focusDown = 7,
    transposeUp = 8,   // an octave up
    transposeDown = 9, // an octave down
    speedUp = 10,      // double speed
    slowDown = 11,     // half speed
};

constexpr bool isModifier (int index) noexcept { return index >= 0 && index < numModifiers; }
constexpr int modifierNumber (Modifier m) noexcept { return (int) m; }
constexpr std::size_t modifierIndex (Modifier m) noexcept { return (std::size_t) m; }
// Undo and redo are held like notes (a press repeats nothing, the release ends a step audition); the
// other modifiers act on their press.
constexpr bool isHeldModifier (int index) noexcept
{
    return index == modifierNumber (Modifier::undo) || index == modifierNumber (Modifier::redo);
}
// Focus up and down move the focus on their press; the engine keeps no held flag for them.
constexpr bool isFocusModifier (int index) noexcept
{
    return index == modifierNumber (Modifier::focusUp) || index == modifierNumber (Modifier::focusDown);
}

// What a key's release does to the clip it started (the triggerMode setting).
enum class TriggerMode : int
{
    gate = 0,    // the release stops the clip
    oneShot = 1, // a phrase plays on after the release
    latch = 2,   // the next press stops it
};

// How the keyboard layers play together (the keyboardInteraction setting).
enum class LayerMode : int
{
    oneLayer = 0, // only the focused layer sounds
    mix = 1,      // every visible layer plays its own input
    cascade = 2,  // each layer's clip notes press the keys of the layer above
};

// The live control value that dynamics control mixes into clip velocities (the velModSource setting).
enum class DynamicsSource : int
{
    off = 0,
    velocity = 1,     // of the key press that started the clip
    modWheel = 2,     // controller 1
    monoPressure = 3, // channel aftertouch
    polyPressure = 4, // polyphonic aftertouch of the clip's key
};
