#pragma once

#include "processor/MusicalSettings.h"

#include <juce_core/juce_core.h>

#include <array>

// The musical settings as attributes of the state's and the presets' root elements: the writer in the
// fixed file order and the readers with their absent values, clamps and the rules for older files. They
// work on the settings' atomics and plain values; the processor keeps its own members (modifier octave,
// focused and visible layers, key-snap state) and says when each is stored. Message thread in practice;
// they take no lock and touch nothing but their arguments.
namespace vexillo::state
{
constexpr int scaleLength = 12; // pitch classes, C first

// The settings that are not MusicalSettings members: the processor's own, or their published copies.
struct SettingsOwnValues
{
    int modOctaveBase = defaultModOctaveBase;
    int focusedLayer = 0;
    int visibleLayers = 1;
    int keySnapStart = SettingsRange::keysnapLowest;
    int keySnapEnd = SettingsRange::keysnapHighest;
    int scaleMask = 0; // bit n: pitch class n
};

// Adds every settings attribute in the fixed file order; a new attribute goes after the existing ones.
// Integers in decimal, booleans as "1" or "0", the scale as twelve '1'/'0' characters.
void writeSettingsAttributes (juce::XmlElement& element, const MusicalSettings& settings, const SettingsOwnValues& own);

// "modOctaveBase": absent 48, else clamped to 0..116.
int readModOctaveBase (const juce::XmlElement& element);

// Stores the settings from "transpose1" to "legato" into settings, in the file's reading order: the
// quantisation powers follow the legacy grid note -1 when absent and are read before that note is
// repaired; "keyboardInteraction" decides "cascadeEnabled" (older files carry only the latter); a legacy
// dynamics source 0 means dynamics off.
void readPlaySettings (const juce::XmlElement& element, MusicalSettings& settings);

// "visibleLayers" as written (absent 1); the processor's setter clamps it.
int readVisibleLayers (const juce::XmlElement& element);

// "focusedLayer": absent or negative 0, else limited to the visible layers (visibleLayers already clamped).
int readFocusedLayer (const juce::XmlElement& element, int visibleLayers);

// Stores layerDry0..2 (absent false), layerKeysnap0..2 (absent true) and "stepChordAware" (absent true).
void readLayerFlags (const juce::XmlElement& element, MusicalSettings& settings);

// The key-snap range and learned scale as read.
struct KeysnapAttributes
{
    int low = SettingsRange::keysnapLowest;
    int high = SettingsRange::keysnapHighest;
    std::array<bool, scaleLength> scale {};

    int scaleMask() const noexcept;
};

// "keySnapStart" (absent 24) and "keySnapEnd" (absent 107), each clamped to 24..107 and swapped when out of
// order; the scale's flags from the first twelve characters of "keySnapScale" ('1' sets one), none when
// the range is full.
KeysnapAttributes readKeysnapAttributes (const juce::XmlElement& element);
} // namespace vexillo::state
