/*
 * Reads note numbers out of key element names and holds the small rules for keyboard layout and
 * key routing. These rules cover an octave's width from layer-0 columns, which keys teach the
 * key-snap scale, and which upper-layer keys feed the main keyboard state. The functions keep no
 * state and depend only on their arguments and the fixed tables here.
 */
#include "editor/KeyboardMounting.h"

#include "processor/Vocabulary.h"

namespace
{
struct NoteName
{
    const char* name;
    int semitone;
};

// Sharps first, so "csharp" is not read as "c" followed by letters.
constexpr NoteName noteNames[] = { { "csharp", 1 }, { "dsharp", 3 }, { "fsharp", 6 }, { "gsharp", 8 },
                                   { "asharp", 10 }, { "c", 0 }, { "d", 2 }, { "e", 4 },
                                   { "f", 5 }, { "g", 7 }, { "a", 9 }, { "b", 11 } };

constexpr const char* modifierKeyNames[] = { "pno_key_modifier_record",         "pno_key_modifier_undo",
                                             "pno_key_modifier_thru",           "pno_key_modifier_redo",
                                             "pno_key_modifier_step_forward",   "pno_key_modifier_step_backward",
                                             "pno_key_modifier_transpose_down", "pno_key_modifier_transpose_up",
                                             "pno_key_modifier_invert_down",    "pno_key_modifier_invert_up",
                                             "pno_key_modifier_slow_down",      "pno_key_modifier_speed_up" };
constexpr int firstModifierKeyNote = 48;
constexpr int lowestKeyboardNote = 24;
constexpr int highestKeyboardNote = 107;

bool isAllDigits (const juce::String& s) { return s.containsOnly ("0123456789"); }
} // namespace

std::optional<int> noteForKeyElementName (const juce::String& fullName)
{
    // The suffix is stripped only when the underscore is not the first character, so "c3_2"
    // becomes "c3" while "_2" stays whole.
    auto name = fullName;
    const int underscore = name.lastIndexOfChar ('_');
    if (underscore >= 1 && isAllDigits (name.substring (underscore + 1)))
        name = name.substring (0, underscore);

    for (const auto& n : noteNames)
    {
        if (! name.startsWith (n.name))
            continue;
        const auto rest = name.substring ((int) strlen (n.name));
        // The octave must be one to three digits, so "csharp2" gives 1 + 12 × 2 + 24 = 49. A note
        // name followed by other letters falls through to the next table entry.
        if (rest.isNotEmpty() && rest.length() <= 3 && isAllDigits (rest))
            return n.semitone + 12 * rest.getIntValue() + lowestKeyboardNote;
    }

    // Modifier key names map in table order onto consecutive notes from 48, so the third name
    // gives 50.
    for (int j = 0; j < numModifiers; ++j)
        if (name == modifierKeyNames[j])
            return firstModifierKeyNote + j;
    return std::nullopt;
}

float octaveWidthOf (const std::vector<KeyColumn>& columns) noexcept
{
    // Later columns overwrite earlier ones, so when a note has duplicates the last column for it
    // counts.
    std::optional<float> c24, c36;
    for (const auto& c : columns)
    {
        if (c.note == 24)
            c24 = c.centreX;
        if (c.note == 36)
            c36 = c.centreX;
    }
    return c24 && c36 ? *c36 - *c24 : 0.0f;
}

bool isKeysnapControlKeyFor (bool layerKeysnap, int key, int modifierBase, int keysnapLow, int keysnapHigh) noexcept
{
    if (! layerKeysnap || key < lowestKeyboardNote || key > highestKeyboardNote)
        return false;
    // Keys of the modifier octave never teach the scale, even when they lie outside the key-snap
    // range.
    if (key >= modifierBase && key < modifierBase + numModifiers)
        return false;
    // The range is inclusive, so only keys strictly outside it teach. With range 60..84, keys 59
    // and 85 teach, but 60 does not.
    return key < keysnapLow || key > keysnapHigh;
}

bool routesToMainState (int key, bool isFocusedLayer, int modifierBase, bool isKeysnapControlKey) noexcept
{
    const bool modifierKey = key >= modifierBase && key < modifierBase + numModifiers;
    return (modifierKey && isFocusedLayer) || isKeysnapControlKey;
}
