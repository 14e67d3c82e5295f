/*
 * Checks that typed characters are read as the keys that made them. Letters become upper case, the
 * shifted digit-row symbols in the cases become their digits, and digits, '-' and special keys
 * stay as they are.
 */
#include "platform/KeyCodes.h"

#include <gtest/gtest.h>

namespace
{
TEST (KeyCodes, ReadsTypedCharactersAsTheKeysThatMadeThem)
{
    struct Case
    {
        int typed, expected;
    };
    const Case cases[] = {
        { 'x', 'X' }, { 'X', 'X' }, { 'a', 'A' }, { 'z', 'Z' }, { '!', '1' }, { '@', '2' }, { ')', '0' }, { '(', '9' },
        { '5', '5' }, { '-', '-' }, { juce::KeyPress::deleteKey, juce::KeyPress::deleteKey },
        { juce::KeyPress::leftKey, juce::KeyPress::leftKey }, { juce::KeyPress::returnKey, juce::KeyPress::returnKey },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        EXPECT_EQ (vexillo::platform::normalisedKeyCode (c.typed), c.expected);
    }
    // A whole key press keeps its modifiers while its key code is normalised.
    const juce::KeyPress ctrlC ('c', juce::ModifierKeys::commandModifier, 0);
    const auto normalised = vexillo::platform::normalisedKeyPress (ctrlC);
    EXPECT_EQ (normalised.getKeyCode(), 'C');
    EXPECT_TRUE (normalised.getModifiers().isCommandDown());
}
} // namespace
