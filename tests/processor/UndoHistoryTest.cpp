/*
 * Tests the processor's undo and redo history through the probe. Steps are kept either per key of
 * one layer (keepUndoStepOfKeys) or as a whole step (keepHistoryStep), which may carry an entry
 * list or a full StateSnapshot. undo and redo write into a MIDI buffer, and their effect is read
 * back through getKeySequence, the history and redo depths, the clip change counter and the
 * published settings. The tests assert that both stacks hold at most 64 steps, that a new step
 * empties redo, and that an empty stack leaves everything untouched.
 */
#include "plugin/PluginProcessor.h"
#include "support/ClipEvents.h"
#include "support/EngineProbe.h"

#include <gtest/gtest.h>

namespace
{
// Builds a clip of `count` notes rising from `note`, each as an on/off pair. The bpm is 100 + note
// so every clip can be told apart, e.g. clipOf (72, 2) gives notes 72 and 73 at 172 bpm.
// updateNoteStats makes noteCount and the chord flag match the events.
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

using vexillo::test::firstNote;
} // namespace

// Undo and redo with nothing stored must emit nothing and must not raise a refit, mark clips
// changed or bump the counter.
TEST (UndoHistory, UndoOnEmptyHistoryDoesNothing)
{
    PluginProcessor p;
    probe (p).placeClip (0, 60, clipOf (60));
    probe (p).placeScaleRefitPending (false);
    const int counter = p.getClipChangeCounter();

    juce::MidiBuffer out;
    probe (p).undo (out);
    probe (p).redo (out);
    EXPECT_TRUE (out.isEmpty());
    EXPECT_FALSE (probe (p).clipsChanged());
    EXPECT_FALSE (probe (p).keysnap().refitPending);
    EXPECT_EQ (p.getClipChangeCounter(), counter);
    EXPECT_EQ (firstNote (p.getKeySequence (60, 0)), 60);
}

// Step i keeps clip i, so 65 steps hold clips 0 to 64; the cap of 64 drops the step holding clip
// 0. Sixty-four undos then end on clip 1, and a further undo on the empty stack leaves clip and
// counter as they are.
TEST (UndoHistory, SixtyFifthPushForgetsTheOldestStep)
{
    PluginProcessor p;
    for (int i = 0; i < 65; ++i)
    {
        probe (p).placeClip (0, 60, clipOf (i));
        probe (p).keepUndoStepOfKeys (0, { 60 }); // as a take start does, before the take replaces the clip
    }
    ASSERT_EQ (probe (p).historyDepth(), 64u);

    juce::MidiBuffer out;
    for (int i = 0; i < 64; ++i)
        probe (p).undo (out);
    EXPECT_EQ (probe (p).historyDepth(), 0u);
    EXPECT_EQ (probe (p).redoDepth(), 64u);
    EXPECT_EQ (firstNote (p.getKeySequence (60, 0)), 1); // the first step, holding clip 0, is gone

    const int counter = p.getClipChangeCounter();
    probe (p).undo (out);
    EXPECT_EQ (firstNote (p.getKeySequence (60, 0)), 1);
    EXPECT_EQ (p.getClipChangeCounter(), counter);
}

// Undo leaves clip 60 on key 60 and one redo step; the new step on key 61 empties redo, so the
// redo after it changes nothing.
TEST (UndoHistory, NewStepEmptiesRedo)
{
    PluginProcessor p;
    probe (p).placeClip (0, 60, clipOf (60));
    probe (p).keepUndoStepOfKeys (0, { 60 });
    probe (p).placeClip (0, 60, clipOf (70));

    juce::MidiBuffer out;
    probe (p).undo (out);
    ASSERT_EQ (probe (p).redoDepth(), 1u);

    probe (p).keepUndoStepOfKeys (0, { 61 });
    EXPECT_EQ (probe (p).redoDepth(), 0u);
    probe (p).redo (out);
    EXPECT_EQ (firstNote (p.getKeySequence (60, 0)), 60);
}

// markPresetSaved before each undo makes clipsChanged prove that the undo itself marks the change.
// An emptied key reads back with bpm 120, and three rounds show the two stacks swap one step each
// way without drift.
TEST (UndoHistory, UndoAndRedoAlternateTheTwoClips)
{
    PluginProcessor p;
    probe (p).keepUndoStepOfKeys (0, { 60 }); // key 60 was empty before the take
    probe (p).placeClip (0, 60, clipOf (72, 2));

    juce::MidiBuffer out;
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        p.markPresetSaved();
        probe (p).undo (out);
        EXPECT_FALSE (p.getKeySequence (60, 0).hasClip());
        EXPECT_EQ (p.getKeySequence (60, 0).bpm, 120.0);
        EXPECT_EQ (probe (p).historyDepth(), 0u);
        EXPECT_EQ (probe (p).redoDepth(), 1u);
        EXPECT_TRUE (probe (p).clipsChanged());

        probe (p).redo (out);
        EXPECT_EQ (firstNote (p.getKeySequence (60, 0)), 72);
        EXPECT_EQ (p.getKeySequence (60, 0).noteCount, 2);
        EXPECT_EQ (probe (p).historyDepth(), 1u);
        EXPECT_EQ (probe (p).redoDepth(), 0u);
    }
}

// An undo or redo gives each clip back with the note statistics it was stored with, without walking its
// events to count them again (a block's work at the clip bound): here statistics that a count would change
// (a chord's notes kept a phrase, as a clip whose shape a test fixes), which both directions keep.
TEST (UndoHistory, UndoAndRedoGiveTheClipBackWithTheStatisticsItWasStoredWith)
{
    PluginProcessor p;
    KeySequence chordKeptAPhrase;
    // Three note-ons followed by three note-offs, which updateNoteStats counts as a chord
    // (asserted below). The chord flag is then cleared and tailMs set, so the stored statistics
    // differ from what a recount would give.
    for (const bool on : { true, false })
        for (int i = 0; i < 3; ++i)
            chordKeptAPhrase.events.push_back ({ 60 + i, on ? 100 : 0, 1, on, on ? 0.0 : (i == 0 ? 100.0 : 0.0), false });
    chordKeptAPhrase.updateNoteStats();
    ASSERT_TRUE (chordKeptAPhrase.chord);
    chordKeptAPhrase.chord = false;
    chordKeptAPhrase.tailMs = 250.0;
    probe (p).placeClip (0, 60, chordKeptAPhrase);
    probe (p).keepUndoStepOfKeys (0, { 60 });
    probe (p).placeClip (0, 60, clipOf (72, 2));

    juce::MidiBuffer out;
    probe (p).undo (out);
    probe (p).redo (out);
    // Undo, redo, undo: the chord clip passes through both stacks before it is read back.
    probe (p).undo (out);
    const auto back = p.getKeySequence (60, 0);
    EXPECT_FALSE (back.chord);
    EXPECT_EQ (back.tailMs, 250.0);
    EXPECT_EQ (back.noteCount, 3);
    EXPECT_EQ (firstNote (back), 60);
}

TEST (UndoHistory, KeyStepOnUpperLayerTouchesOnlyItsKeys)
{
    PluginProcessor p;
    probe (p).placeClip (1, 10, clipOf (10));
    probe (p).placeClip (1, 12, clipOf (12));
    probe (p).placeClip (0, 10, clipOf (40));
    // Keys 200 and -1 are out of range and dropped, and the rest are kept in ascending order, so
    // the step holds keys 10 and 12 only.
    probe (p).keepUndoStepOfKeys (1, { 12, 10, 200, -1 });
    const auto kept = probe (p).newestUndoKeys();
    ASSERT_EQ (kept.size(), 2u);
    EXPECT_EQ (kept[0], 10); // ascending

    probe (p).placeClip (1, 10, {});
    probe (p).placeClip (1, 12, clipOf (90));

    juce::MidiBuffer out;
    // Only layer 1's kept keys come back; layer 0's key 10 and the empty layer 2 are left alone.
    probe (p).undo (out);
    EXPECT_EQ (firstNote (p.getKeySequence (10, 1)), 10);
    EXPECT_EQ (firstNote (p.getKeySequence (12, 1)), 12);
    EXPECT_EQ (firstNote (p.getKeySequence (10, 0)), 40);
    EXPECT_FALSE (p.getKeySequence (10, 2).hasClip());

    // Pushes without a valid key are not made.
    const auto steps = probe (p).historyDepth();
    probe (p).keepUndoStepOfKeys (0, { 128, -5 });
    probe (p).keepUndoStepOfKeys (0, { -1 });
    probe (p).keepUndoStepOfKeys (0, { 128 });
    EXPECT_EQ (probe (p).historyDepth(), steps);
}

TEST (UndoHistory, WholeStateStepRestoresSettingsClampedAndPublished)
{
    PluginProcessor p;
    probe (p).placeLastStep (0, 5, 3);
    probe (p).placeLearningKey (30);

    // The snapshot starts from the current state and is then given values beyond what the
    // processor accepts, along with a clip and a scale note.
    auto s = std::make_unique<StateSnapshot> (probe (p).stateNow());
    s->keyMaps[0][5] = clipOf (5);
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
    probe (p).keepHistoryStep (std::move (step));

    juce::MidiBuffer out;
    // The undo applies the snapshot clamped: focus 2 with two visible layers becomes 1, and
    // interaction 5 becomes 2 with cascade on. It also ends key learning, resets the last step and
    // publishes the octave, snap range and scale mask.
    probe (p).undo (out);
    EXPECT_EQ (p.getFocusedLayer(), 1);
    EXPECT_EQ (probe (p).input().savedFocus, 1);
    EXPECT_EQ (p.getVisibleLayers(), 2);
    EXPECT_EQ ((int) p.getSettings().keyboardInteraction.load(), 2);
    EXPECT_TRUE (p.getSettings().cascadeEnabled.load());
    EXPECT_EQ (probe (p).input().modifierOctave, 60);
    EXPECT_EQ (p.published().modOctave.load(), 60);
    EXPECT_EQ (p.getSettings().transpose1.load(), -7);
    EXPECT_EQ (probe (p).keysnap().rangeLow, 36);
    EXPECT_EQ (p.published().keysnapHigh.load(), 84);
    EXPECT_EQ (p.published().scaleMask.load(), 0b100);
    EXPECT_EQ (probe (p).keysnap().publishedMask, 0b100)
        << "the editor's lock-free snap reads the restored scale before the next block";
    EXPECT_FALSE (probe (p).keysnap().learning);
    EXPECT_EQ (probe (p).lastStep (0, 5), 0);
    EXPECT_EQ (p.getPresetName(), "Snap");
    EXPECT_EQ (firstNote (p.getKeySequence (5, 0)), 5);

    // The inverse holds the state from before the undo.
    ASSERT_EQ (probe (p).redoDepth(), 1u);
    ASSERT_NE (probe (p).newestRedoState(), nullptr);
    const auto& inverse = *probe (p).newestRedoState();
    // The inverse was taken before the undo, so it still holds the octave base of 48 and key 5
    // without a clip.
    EXPECT_EQ (inverse.modOctaveBase, 48);
    EXPECT_FALSE (inverse.keyMaps[0][5].hasClip());
}

// Seventy steps are kept, but only 64 survive; the six extra undos find nothing, so redo ends at
// its own cap of 64.
TEST (UndoHistory, RedoStackIsLimitedToo)
{
    PluginProcessor p;
    for (int i = 0; i < 70; ++i)
    {
        Snapshot step;
        step.entries.push_back ({ 60, 0, clipOf (i) });
        probe (p).keepHistoryStep (std::move (step));
    }
    juce::MidiBuffer out;
    for (int i = 0; i < 70; ++i)
        probe (p).undo (out);
    EXPECT_EQ (probe (p).redoDepth(), 64u);
}
