#include "processor/PluginProcessor.h"
#include "support/ProcessorTestAccess.h"

#include <gtest/gtest.h>

namespace
{
KeySequence clipOf (int note, int count = 1)
{
    KeySequence s;
    for (int i = 0; i < count; ++i)
    {
        s.events.push_back ({ note + i, 100, 1, true, 100.0, false });
        s.events.push_back ({ note + i, 0, 1, false, 100.0, false });
    }
    s.bpm = 100.0 + note;
    s.updateNoteStats();
    return s;
}

int firstNote (const KeySequence& s) { return s.events.empty() ? -1 : s.events.front().note; }
} // namespace

TEST (UndoHistory, UndoOnEmptyHistoryDoesNothing)
{
    PluginProcessor p;
    internals (p).keyMap0[60] = clipOf (60);
    internals (p).commands.keysnapDirty = false;
    const int counter = internals (p).clipChangeCounter.load();

    juce::MidiBuffer out;
    internals (p).undo (0, out);
    internals (p).redo (0, out);
    EXPECT_TRUE (out.isEmpty());
    EXPECT_FALSE (internals (p).clipsChanged.load());
    EXPECT_FALSE (internals (p).commands.keysnapDirty.load());
    EXPECT_EQ (internals (p).clipChangeCounter.load(), counter);
    EXPECT_EQ (firstNote (internals (p).keyMap0[60]), 60);
}

TEST (UndoHistory, SixtyFifthPushForgetsTheOldestStep)
{
    PluginProcessor p;
    for (int i = 0; i < 65; ++i)
    {
        internals (p).keyMap0[60] = clipOf (i);
        internals (p).pushKeyUndo (60, 0); // as a take start does, before the take replaces the clip
    }
    ASSERT_EQ (internals (p).history.undoStack.size(), 64u);

    juce::MidiBuffer out;
    for (int i = 0; i < 64; ++i)
        internals (p).undo (0, out);
    EXPECT_TRUE (internals (p).history.undoStack.empty());
    EXPECT_EQ (internals (p).history.redoStack.size(), 64u);
    EXPECT_EQ (firstNote (internals (p).keyMap0[60]), 1); // the first step, holding clip 0, is gone

    const int counter = internals (p).clipChangeCounter.load();
    internals (p).undo (0, out);
    EXPECT_EQ (firstNote (internals (p).keyMap0[60]), 1);
    EXPECT_EQ (internals (p).clipChangeCounter.load(), counter);
}

TEST (UndoHistory, NewStepEmptiesRedo)
{
    PluginProcessor p;
    internals (p).keyMap0[60] = clipOf (60);
    internals (p).pushKeyUndo (60, 0);
    internals (p).keyMap0[60] = clipOf (70);

    juce::MidiBuffer out;
    internals (p).undo (0, out);
    ASSERT_EQ (internals (p).history.redoStack.size(), 1u);

    internals (p).pushKeysUndo ({ 61 }, 0);
    EXPECT_TRUE (internals (p).history.redoStack.empty());
    internals (p).redo (0, out);
    EXPECT_EQ (firstNote (internals (p).keyMap0[60]), 60);
}

TEST (UndoHistory, UndoAndRedoAlternateTheTwoClips)
{
    PluginProcessor p;
    internals (p).pushKeyUndo (60, 0); // key 60 was empty before the take
    internals (p).keyMap0[60] = clipOf (72, 2);

    juce::MidiBuffer out;
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        internals (p).clipsChanged = false;
        internals (p).undo (0, out);
        EXPECT_FALSE (internals (p).keyMap0[60].hasClip());
        EXPECT_EQ (internals (p).keyMap0[60].bpm, 120.0);
        EXPECT_EQ (internals (p).history.undoStack.size(), 0u);
        EXPECT_EQ (internals (p).history.redoStack.size(), 1u);
        EXPECT_TRUE (internals (p).clipsChanged.load());

        internals (p).redo (0, out);
        EXPECT_EQ (firstNote (internals (p).keyMap0[60]), 72);
        EXPECT_EQ (internals (p).keyMap0[60].noteCount, 2);
        EXPECT_EQ (internals (p).history.undoStack.size(), 1u);
        EXPECT_EQ (internals (p).history.redoStack.size(), 0u);
    }
}

TEST (UndoHistory, KeyStepOnUpperLayerTouchesOnlyItsKeys)
{
    PluginProcessor p;
    internals (p).upperKeyMaps[0][10] = clipOf (10);
    internals (p).upperKeyMaps[0][12] = clipOf (12);
    internals (p).keyMap0[10] = clipOf (40);
    internals (p).pushKeysUndo ({ 12, 10, 200, -1 }, 1);
    ASSERT_EQ (internals (p).history.undoStack.back().entries.size(), 2u);
    EXPECT_EQ (internals (p).history.undoStack.back().entries[0].key, 10); // ascending

    internals (p).upperKeyMaps[0][10] = {};
    internals (p).upperKeyMaps[0][12] = clipOf (90);

    juce::MidiBuffer out;
    internals (p).undo (0, out);
    EXPECT_EQ (firstNote (internals (p).upperKeyMaps[0][10]), 10);
    EXPECT_EQ (firstNote (internals (p).upperKeyMaps[0][12]), 12);
    EXPECT_EQ (firstNote (internals (p).keyMap0[10]), 40);
    EXPECT_FALSE (internals (p).upperKeyMaps[1][10].hasClip());

    // Pushes without a valid key are not made.
    const auto steps = internals (p).history.undoStack.size();
    internals (p).pushKeysUndo ({ 128, -5 }, 0);
    internals (p).pushKeyUndo (-1, 0);
    internals (p).pushKeyUndo (128, 0);
    EXPECT_EQ (internals (p).history.undoStack.size(), steps);
}

TEST (UndoHistory, WholeStateStepRestoresSettingsClampedAndPublished)
{
    PluginProcessor p;
    internals (p).step.stepIndex[5] = 3;
    internals (p).keysnap.heldControlKeys.insert (30);

    auto s = std::make_unique<StateSnapshot> (internals (p).captureState());
    s->keyMap0[5] = clipOf (5);
    s->focusedLayer = 2;
    s->visibleLayers = 2;
    s->keyboardInteraction = 5;
    s->modOctaveBase = 60;
    s->transpose1 = -7;
    s->keysnapLow = 36;
    s->keysnapHigh = 84;
    s->scale[2] = true;
    s->presetName = "Snap";

    Snapshot step;
    step.state = std::move (s);
    internals (p).history.undoStack.push_back (std::move (step));

    juce::MidiBuffer out;
    internals (p).undo (0, out);
    EXPECT_EQ (internals (p).focusedLayer.load(), 1);
    EXPECT_EQ (internals (p).focusedLayerMirror.load(), 1);
    EXPECT_EQ (internals (p).visibleLayers.load(), 2);
    EXPECT_EQ ((int) internals (p).settings.keyboardInteraction.load(), 2);
    EXPECT_TRUE (internals (p).settings.cascadeEnabled.load());
    EXPECT_EQ (internals (p).modOctaveBase.load(), 60);
    EXPECT_EQ (internals (p).ui.modOctave.load(), 60);
    EXPECT_EQ (internals (p).settings.transpose1.load(), -7);
    EXPECT_EQ (internals (p).keysnap.rangeLow, 36);
    EXPECT_EQ (internals (p).ui.keysnapHigh.load(), 84);
    EXPECT_EQ (internals (p).ui.scaleMask.load(), 0b100);
    EXPECT_EQ (KeysnapState::scaleMaskOfWord (internals (p).keysnap.published.load()), 0b100)
        << "the editor's lock-free snap reads the restored scale before the next block";
    EXPECT_TRUE (internals (p).keysnap.heldControlKeys.empty());
    EXPECT_EQ (internals (p).step.stepIndex[5], 0);
    EXPECT_EQ (internals (p).presetName, "Snap");
    EXPECT_EQ (firstNote (internals (p).keyMap0[5]), 5);

    // The inverse holds the state from before the undo.
    ASSERT_EQ (internals (p).history.redoStack.size(), 1u);
    const auto& inverse = *internals (p).history.redoStack.back().state;
    EXPECT_EQ (inverse.modOctaveBase, 48);
    EXPECT_FALSE (inverse.keyMap0[5].hasClip());
}

TEST (UndoHistory, RedoStackIsLimitedToo)
{
    PluginProcessor p;
    for (int i = 0; i < 70; ++i)
    {
        Snapshot step;
        step.entries.push_back ({ 60, 0, clipOf (i) });
        internals (p).history.undoStack.push_back (std::move (step));
    }
    juce::MidiBuffer out;
    for (int i = 0; i < 70; ++i)
        internals (p).undo (0, out);
    EXPECT_EQ (internals (p).history.redoStack.size(), 64u);
}
