// The keyboard component around its model: what the setters report, the label flash timer and key presses
// as X11 delivers them. No window is opened.

#include "views/VexilloKeyboard.h"

#include <gtest/gtest.h>

#include "views/KeyboardTestKeys.h"

namespace
{
using vexillo::test::designKeys;

TEST (VexilloKeyboard, SetSelectedKeysReportsNothingAndKeepsTheAnchor)
{
    VexilloKeyboard keyboard;
    keyboard.setKeys (designKeys());
    int reports = 0;
    keyboard.onSelectionChanged = [&reports] (const std::set<int>&, int) { ++reports; };
    keyboard.setSelectedKeys ({ 60, 62 });
    EXPECT_EQ (keyboard.getSelectedKeys(), (std::set<int> { 60, 62 }));
    EXPECT_EQ (keyboard.getAnchorKey(), -1);
    EXPECT_EQ (reports, 0);

    keyboard.clearSelection();
    EXPECT_EQ (reports, 1);
    keyboard.clearSelection();
    EXPECT_EQ (reports, 1) << "nothing left to clear";

    int reported = 0;
    keyboard.onSelectionChanged = [&reported] (const std::set<int>&, int key) { reported = key; };
    keyboard.notifySelectionChanged (-2);
    EXPECT_EQ (reported, -1) << "-2 stands for the anchor";
}

TEST (VexilloKeyboard, FlashedLabelsVanishAfterTheirTime)
{
    VexilloKeyboard keyboard;
    keyboard.setKeys (designKeys());
    keyboard.flashKeyLabels ({ 60, 62 }, "+12");
    EXPECT_EQ (keyboard.getModel().flashLabels.size(), 2u);
    keyboard.flashKeyLabels ({ 64 }, "x2");
    EXPECT_EQ (keyboard.getModel().flashLabels, (std::map<int, juce::String> { { 64, "x2" } })) << "a second call replaces";
    keyboard.flashKeyLabels ({ 64 }, "");
    EXPECT_TRUE (keyboard.getModel().flashLabels.empty()) << "an empty text clears";

    // Half its time later the label still shows. The label's timer cannot fire before its time, so the check
    // holds whenever the loop came back well within that time; a loop that a busy machine held up past it
    // says nothing either way, and then nothing is checked.
    keyboard.flashKeyLabels ({ 64 }, "x2");
    const auto flashedAtMs = juce::Time::getMillisecondCounterHiRes();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (VexilloKeyboard::flashLabelMs / 2);
    const bool stillShown = ! keyboard.getModel().flashLabels.empty();
    if (juce::Time::getMillisecondCounterHiRes() - flashedAtMs < VexilloKeyboard::flashLabelMs * 0.9)
    {
        EXPECT_TRUE (stillShown) << "the label went before its time";
    }
    for (int waited = 0; waited < 5000 && ! keyboard.getModel().flashLabels.empty(); waited += 50)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (keyboard.getModel().flashLabels.empty());
}

TEST (VexilloKeyboard, LetterCommandsWorkAsTypedOnX11)
{
    VexilloKeyboard keyboard;
    keyboard.setKeys (designKeys());
    keyboard.setSelectedKeys ({ 60 });
    std::vector<std::string> calls;
    keyboard.onDeleteKeys = [&calls] (const std::set<int>&) { calls.push_back ("delete"); };
    keyboard.onCopyKeys = [&calls] (const std::set<int>&, bool cut) { calls.push_back (cut ? "cut" : "copy"); };
    keyboard.onQuantizeKeys = [&calls] (const std::set<int>&) { calls.push_back ("quantize"); };
    EXPECT_TRUE (keyboard.keyPressed (juce::KeyPress ('x', 0, 'x')));
    EXPECT_TRUE (keyboard.keyPressed (juce::KeyPress ('q', 0, 'q')));
    EXPECT_TRUE (keyboard.keyPressed (juce::KeyPress ('c', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_TRUE (keyboard.keyPressed (juce::KeyPress ('x', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_EQ (calls, (std::vector<std::string> { "delete", "quantize", "copy", "cut" }));
}

TEST (VexilloKeyboard, KeysnapRangeWhileOffIsStoredAndShownWhenTurnedOn)
{
    VexilloKeyboard keyboard;
    keyboard.setKeys (designKeys());
    keyboard.setKeysnapEnabled (false);
    keyboard.setKeysnapRange (40, 90);
    EXPECT_FALSE (keyboard.getModel().isKeysnapKey (30));
    keyboard.setKeysnapEnabled (true);
    EXPECT_TRUE (keyboard.getModel().isKeysnapKey (30));
    EXPECT_TRUE (keyboard.isPlayableKey (30));
}
} // namespace
