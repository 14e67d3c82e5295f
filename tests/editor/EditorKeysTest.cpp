/*
 * Checks historyCommandForKey against a table of key presses. Ctrl with Z gives -1. Ctrl with
 * Shift+Z, or Ctrl with Y, gives 1. Keys without Ctrl, and Ctrl with any other key, give 0. Letter
 * case, an added Shift on Y and an added Alt do not change the answer.
 */
#include "editor/EditorKeys.h"

#include <gtest/gtest.h>

TEST (EditorKeys, HistoryCommandTable)
{
    using MK = juce::ModifierKeys;
    struct Case
    {
        const char* what;
        int keyCode;
        int mods;
        int expected;
    };
    const Case cases[] = {
        { "Ctrl+Z", 'Z', MK::ctrlModifier, -1 },
        { "Ctrl+z", 'z', MK::ctrlModifier, -1 },
        { "Ctrl+Shift+Z", 'Z', MK::ctrlModifier | MK::shiftModifier, 1 },
        { "Ctrl+Y", 'Y', MK::ctrlModifier, 1 },
        { "Ctrl+y", 'y', MK::ctrlModifier, 1 },
        { "Ctrl+Shift+Y", 'Y', MK::ctrlModifier | MK::shiftModifier, 1 },
        { "Ctrl+Alt+Z", 'Z', MK::ctrlModifier | MK::altModifier, -1 },
        { "Z alone", 'Z', 0, 0 },
        { "Shift+Z", 'Z', MK::shiftModifier, 0 },
        { "Alt+Y", 'Y', MK::altModifier, 0 },
        { "Ctrl+X", 'X', MK::ctrlModifier, 0 },
        { "Ctrl+Space", ' ', MK::ctrlModifier, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // SCOPED_TRACE tags each failure with the chord's name, so one loop still shows which row
        // broke.
        EXPECT_EQ (historyCommandForKey (juce::KeyPress (c.keyCode, juce::ModifierKeys (c.mods), 0)), c.expected);
    }
}
