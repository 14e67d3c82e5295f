/*
 * Exercises the PluginProcessor methods the editor calls: per-key and per-layer readers,
 * setKeySequences and applyLayerEdits that store or empty clips, the keysnap range setter and the
 * recording preview. State is placed directly through probe (p), and EngineHarness runs audio
 * blocks where the engine must act, as for undo requests and toggled pitch classes. Stores are
 * checked for their stop and trigger request bits, step index, a single undo step holding the
 * clips from before the edit, and the clip-change flag and counter. Other tests check that every
 * call waits for the engine mutex and that readLayerSnapshot agrees with the one-by-one readers.
 */
#include "plugin/PluginProcessor.h"
#include "processor/LayerSnapshot.h"
#include "support/EngineProbe.h"
#include "support/ClipEvents.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

using vexillo::test::EngineHarness;

namespace
{
using vexillo::test::off;
using vexillo::test::on;

KeySequence phraseOf (int note, double bpm = 120.0)
{
    KeySequence s;
    // Two notes, note and note + 2, so a clip from phraseOf counts 2 notes and its first note is
    // note.
    s.events = { on (note, 0), off (note, 250), on (note + 2, 250), off (note + 2, 250) };
    s.bpm = bpm;
    s.updateNoteStats();
    return s;
}

using vexillo::test::firstNote;

// The window's one reading of a layer shows what the single readers show of it, key by key and in the
// same order: the keyboards and the strips read the snapshot, the rest of the window the readers.
void expectSnapshotAgreesWithReaders (PluginProcessor& p, int layer)
{
    // The snapshot's arrays and pair lists are regrouped into the containers the readers return,
    // so each comparison is a single equality.
    SCOPED_TRACE (layer);
    LayerSnapshot snapshot;
    snapshot.reserve();
    p.readLayerSnapshot (layer, snapshot);

    std::set<int> playing;
    for (int key = 0; key < numKeys; ++key)
        if (snapshot.playing[(size_t) key])
            playing.insert (key);
    EXPECT_EQ (playing, p.getActiveKeys (layer));

    // Indices keep vector order, so for each key the snapshot must list events in the same order
    // as getSoundingEventIndices; pitches below go into sets, where order and repeats do not
    // count.
    std::unordered_map<int, std::vector<int>> events;
    for (const auto& [key, index] : snapshot.soundingEvents)
        events[key].push_back (index);
    EXPECT_EQ (events, p.getSoundingEventIndices (layer));

    std::unordered_map<int, std::set<int>> pitches;
    for (const auto& [key, pitch] : snapshot.soundingPitches)
        pitches[key].insert (pitch);
    EXPECT_EQ (pitches, p.getSoundingPitches (layer));

    std::unordered_map<int, std::vector<double>> heads;
    for (const auto& [key, ms] : snapshot.playheads)
        heads[key].push_back (ms);
    EXPECT_EQ (heads, p.getPlayheadPositions (layer));

    for (int key = 0; key < numKeys; ++key)
    {
        EXPECT_EQ (snapshot.heldPositionMs[(size_t) key], p.getHeldPositionMs (key, layer)) << "key " << key;
        // For layer numbers above 2 the snapshot's note counts must be zero, whatever
        // getKeyNoteCount answers for that number.
        EXPECT_EQ (snapshot.noteCounts[(size_t) key], layer > 2 ? 0 : p.getKeyNoteCount (key, layer)) << "key " << key;
    }
}

// A running two-event phrase slot whose cycle began `startedSamplesAgo` before the engine clock.
KeySlot runningSlot (int key, int64_t now, double startedSamplesAgo)
{
    KeySlot s;
    s.active = true;
    s.key = key;
    s.events = { on (key, 0), off (key, 1000) };
    s.isPhrase = true;
    s.lengthMs = 1000.0;
    // The cycle began startedSamplesAgo samples before now; at 44.1 samples per ms, a start 4410
    // samples back reads as a playhead 100 ms in.
    s.cycleStart = (double) now - startedSamplesAgo;
    return s;
}
} // namespace

TEST (EditorAccess, KeyReadersGuardTheKeyRangeAndHideTheFocusedModifierOctave)
{
    PluginProcessor p;
    probe (p).placeClip (0, 50, phraseOf (50));
    probe (p).placeClip (1, 50, phraseOf (50));

    // Keys below 0 or above 127 answer 0 rather than being read.
    EXPECT_EQ (p.getKeyNoteCount (200, 0), 0);
    EXPECT_EQ (p.getKeyNoteCount (-1, 0), 0);
    EXPECT_EQ (p.getKeyNoteCount (50, 0), 0) << "key 50 is a modifier key of the focused layer 0";
    EXPECT_EQ (p.getKeyNoteCount (50, 1), 2);

    // A key outside 0..127 reads as an empty sequence at 120 BPM with no tail.
    const auto outside = p.getKeySequence (128, 1);
    EXPECT_TRUE (outside.events.empty());
    EXPECT_EQ (outside.noteCount, 0);
    EXPECT_DOUBLE_EQ (outside.bpm, 120.0);
    EXPECT_DOUBLE_EQ (outside.tailMs, 0.0);

    EXPECT_EQ (firstNote (p.getKeySequence (50, 0)), 50); // the clip is there, only its count is hidden
    EXPECT_EQ (p.getKeySequence (50, 7).noteCount, 2) << "other layer numbers read layer 0";
}

// Each row is one store or clear on key 60, with the request bits, step index and clip it must
// leave. On layer 0, a plain store or any clear stops the key and zeroes its step. A retriggering
// store on any layer sets the trigger bit instead. A plain store or clear on layer 1, or a
// retriggering clear on layer 2, sets neither.
TEST (EditorAccess, StoresSetStopAndTriggerBitsAndOneUndoStepByLayerAndRetrigger)
{
    struct Case
    {
        int layer;
        bool retrigger;
        bool cleared; // the key is emptied instead of stored
        bool stopBit;
        bool triggerBit;
        bool stepIndexZeroed;
    };
    const Case cases[] = {
        { 0, false, false, true, false, true },  { 0, true, false, false, true, false },
        { 0, false, true, true, false, true },   { 0, true, true, true, false, true },
        { 1, false, false, false, false, false }, { 1, true, false, false, true, false },
        { 1, false, true, false, false, false },  { 2, true, false, false, true, false },
        { 2, true, true, false, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "layer " << c.layer << (c.retrigger ? " retrigger" : "")
                                         << (c.cleared ? " cleared" : " stored"));
        PluginProcessor p;
        // The clip is written straight into the key map, so the single undo step recorded later
        // comes from the store alone and holds note 70.
        p.getKeyMap (c.layer)[60] = phraseOf (70);
        probe (p).placeLastStep (c.layer, 60, 5);
        // Both flags are cleared first, so the checks below see them set by the store.
        probe (p).placeClipsChanged (false);
        probe (p).placeScaleRefitPending (false);
        const int counter = p.getClipChangeCounter();

        auto stored = phraseOf (62);
        stored.noteCount = 99; // recomputed on the way in
        if (c.cleared)
            p.setKeySequences ({}, { 60 }, c.layer, c.retrigger);
        else
            p.setKeySequences ({ { 60, stored } }, {}, c.layer, c.retrigger);

        EXPECT_EQ (probe (p).keyRequests (c.layer, 60).stop, c.stopBit);
        EXPECT_EQ (probe (p).keyRequests (c.layer, 60).takeUp, c.triggerBit);
        EXPECT_EQ (probe (p).lastStep (c.layer, 60), c.stepIndexZeroed ? 0 : 5);
        EXPECT_EQ (p.getKeyNoteCount (60, c.layer), c.cleared ? 0 : 2);
        EXPECT_EQ (firstNote (p.getKeyMap (c.layer)[60]), c.cleared ? -1 : 62);

        // One undo step with one entry, holding the layer and the clip as it was before, note 70.
        ASSERT_EQ (probe (p).historyDepth(), 1u);
        const auto& entries = probe (p).newestUndoStep().entries;
        ASSERT_EQ (entries.size(), 1u);
        EXPECT_EQ (entries[0].layer, c.layer);
        EXPECT_EQ (firstNote (entries[0].sequence), 70);

        // Every store, whatever its layer or retrigger, marks clips changed, asks keysnap to refit
        // and advances the change counter by exactly one.
        EXPECT_TRUE (probe (p).clipsChanged());
        EXPECT_TRUE (probe (p).keysnap().refitPending);
        EXPECT_EQ (p.getClipChangeCounter(), counter + 1);
    }
}

TEST (EditorAccess, StoresOfOnlyOutOfRangeKeysChangeNothing)
{
    PluginProcessor p;
    probe (p).placeClipsChanged (false);
    const int counter = p.getClipChangeCounter();

    // Keys 128, -1, 300, 200 and -5 all lie outside 0..127, and the other two calls name no keys;
    // none may record an undo step, mark clips changed or advance the counter.
    p.setKeySequences ({ { 128, phraseOf (60) }, { -1, phraseOf (60) } }, { 300 }, 0, false);
    p.setKeySequences ({}, {}, 1, true);
    p.applyLayerEdits ({ { 1, { { 200, phraseOf (60) } }, { -5 } } });
    p.applyLayerEdits ({});

    EXPECT_EQ (probe (p).historyDepth(), 0u);
    EXPECT_FALSE (probe (p).clipsChanged());
    EXPECT_EQ (p.getClipChangeCounter(), counter);
}

TEST (EditorAccess, KeyInBothListsEndsWithTheStoredClipAndIsSavedOnce)
{
    PluginProcessor p;
    probe (p).placeClip (0, 60, phraseOf (70));
    // Key 60 is stored and also listed twice for clearing, and 61 is both stored and cleared. The
    // store wins, and each key enters the undo step once with its clip from before the call: 70
    // for key 60, and for 61 nothing, read as -1.
    p.setKeySequences ({ { 60, phraseOf (62) }, { 61, phraseOf (64) } }, { 60, 60, 61 }, 0, false);

    EXPECT_EQ (firstNote (p.getKeySequence (60, 0)), 62);
    EXPECT_EQ (firstNote (p.getKeySequence (61, 0)), 64);
    ASSERT_EQ (probe (p).historyDepth(), 1u);
    const auto& entries = probe (p).newestUndoStep().entries;
    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (firstNote (entries[0].sequence), 70);
    EXPECT_EQ (firstNote (entries[1].sequence), -1);
}

TEST (EditorAccess, MovingAClipFromLayerZeroToLayerOneIsOneUndoStep)
{
    EngineHarness h;
    auto& p = h.processor();
    probe (p).placeClip (0, 60, phraseOf (70));
    probe (p).placeClip (1, 60, phraseOf (80));

    // The move as the clip operations hand it over: emptied on layer 0, stored on layer 1.
    p.applyLayerEdits ({ { 0, {}, { 60 } }, { 1, { { 60, p.getKeySequence (60, 0) } }, {} } });

    // With the key emptied on layer 0 and stored on layer 1, both keys get their stop bit, and the
    // two edits share one undo step with two entries.
    EXPECT_FALSE (p.getKeySequence (60, 0).hasClip());
    EXPECT_EQ (firstNote (p.getKeySequence (60, 1)), 70);
    EXPECT_TRUE (probe (p).keyRequests (0, 60).stop);
    EXPECT_TRUE (probe (p).keyRequests (1, 60).stop);
    ASSERT_EQ (probe (p).historyDepth(), 1u);
    EXPECT_EQ (probe (p).newestUndoStep().entries.size(), 2u);

    // One undo, as the editor asks for it, brings both keys back.
    p.requestHistoryCommand (-1);
    // The requested undo is carried out during a processed block, so one block runs before the
    // keys are read; it restores both keys and empties the history.
    h.runBlocks (1);
    EXPECT_EQ (firstNote (p.getKeySequence (60, 0)), 70);
    EXPECT_EQ (firstNote (p.getKeySequence (60, 1)), 80);
    EXPECT_EQ (probe (p).historyDepth(), 0u);
}

TEST (EditorAccess, LayerEditsListingAKeyTwiceSaveItOnceAsBeforeTheEdit)
{
    PluginProcessor p;
    probe (p).placeClip (2, 40, phraseOf (40));
    probe (p).placeLastStep (2, 40, 3);

    p.applyLayerEdits ({ { 2, { { 40, phraseOf (50) } }, {} }, { 2, { { 40, phraseOf (52) } }, { 40 } } });

    EXPECT_EQ (firstNote (p.getKeySequence (40, 2)), 52) << "the later edit wins; its store follows its clear";
    // The clear zeroes the step index placed as 3, and the undo step keeps key 40 once, with the
    // clip from before both edits, note 40.
    EXPECT_EQ (probe (p).lastStep (2, 40), 0);
    ASSERT_EQ (probe (p).historyDepth(), 1u);
    const auto& entries = probe (p).newestUndoStep().entries;
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (firstNote (entries[0].sequence), 40);
}

TEST (EditorAccess, KeysnapRangeClampsOrdersParksAndRestoresTheScale)
{
    struct Case
    {
        int low, high, expectedLow, expectedHigh;
    };
    // Limits clamp to 24..107 and swap when reversed, so 10..200 becomes 24..107 and 90..40
    // becomes 40..90; the engine's range and the published pair must agree.
    for (const auto& c : { Case { 10, 200, 24, 107 }, Case { 90, 40, 40, 90 }, Case { 107, 24, 24, 107 },
                           Case { 60, 60, 60, 60 } })
    {
        SCOPED_TRACE (testing::Message() << c.low << ".." << c.high);
        PluginProcessor p;
        p.setKeysnapRange (c.low, c.high);
        EXPECT_EQ (probe (p).keysnap().rangeLow, c.expectedLow);
        EXPECT_EQ (probe (p).keysnap().rangeHigh, c.expectedHigh);
        EXPECT_EQ (p.published().keysnapLow.load(), c.expectedLow);
        EXPECT_EQ (p.published().keysnapHigh.load(), c.expectedHigh);
    }

    EngineHarness h;
    auto& p = h.processor();
    // Bits 0, 4 and 7 of the scale mask, for the three pitch classes toggled below.
    constexpr int cEg = (1 << 0) | (1 << 4) | (1 << 7);
    p.setKeysnapRange (30, 90);
    for (const int pitchClass : { 0, 4, 7 })
        p.togglePitchClass (pitchClass);
    // Pitch class toggles take effect within a processed block, so one block runs before the range
    // changes.
    h.runBlocks (1);
    // A learning key is placed so that widening the range can be seen to end learning.
    probe (p).placeLearningKey (20);
    probe (p).placeClipsChanged (false);
    const int counter = p.getClipChangeCounter();

    // Widening to the full 24..107 parks the scale, publishing mask 0, ends learning and asks for
    // a refit; narrowing again, even with reversed limits, brings the parked mask cEg back.
    p.setKeysnapRange (24, 107);
    EXPECT_EQ (p.published().scaleMask.load(), 0);
    EXPECT_FALSE (probe (p).keysnap().learning);
    EXPECT_TRUE (probe (p).keysnap().refitPending);

    p.setKeysnapRange (90, 30);
    EXPECT_EQ (p.published().scaleMask.load(), cEg);

    // A scale set while the range is full stays when the range narrows again.
    p.setKeysnapRange (24, 107);
    // Pitch class 2, toggled while the range is full, replaces the parked scale, so narrowing then
    // publishes only bit 2.
    p.togglePitchClass (2);
    h.runBlocks (1);
    p.setKeysnapRange (30, 90);
    EXPECT_EQ (p.published().scaleMask.load(), 1 << 2);

    // No range change touches clips: there is no undo step, change flag or counter bump.
    EXPECT_EQ (probe (p).historyDepth(), 0u);
    EXPECT_FALSE (probe (p).clipsChanged());
    EXPECT_EQ (p.getClipChangeCounter(), counter);
}

TEST (EditorAccess, PlayheadsListTheSlotFirstThenVoicesNewestFirst)
{
    PluginProcessor p;
    // now is 441000 samples; at 44.1 samples per ms, slots started 100, 700 and 400 ms back read
    // 100, 700 and 400 ms in.
    const int64_t now = 441000;
    probe (p).placeClock (now);
    probe (p).publication().samplePosition = now; // published with it at the end of every block
    const double samplesPerMs = 44.1; // no sample rate from a host yet; 120 BPM clip and host

    probe (p).placeSlot (0, 60, runningSlot (60, now, 100 * samplesPerMs));
    probe (p).placeVoice (0, runningSlot (60, now, 700 * samplesPerMs)); // older
    probe (p).placeVoice (0, runningSlot (60, now, 400 * samplesPerMs)); // newer
    auto finished = runningSlot (61, now, 200 * samplesPerMs);
    finished.active = false; // no position
    probe (p).placeVoice (0, finished);

    auto idle = runningSlot (62, now, 0);
    idle.nextIndex = 2; // past its events
    probe (p).placeSlot (0, 62, idle);

    // Key 60 lists its slot's position first, then its voices newest first: 100, 400, 700. Key
    // 61's inactive voice and key 62's slot, past its two events, give no position, though key 62
    // still counts as an active key.
    const auto positions = p.getPlayheadPositions (0);
    ASSERT_EQ (positions.count (60), 1u);
    const auto& at60 = positions.at (60);
    ASSERT_EQ (at60.size(), 3u);
    EXPECT_NEAR (at60[0], 100.0, 1e-6);
    EXPECT_NEAR (at60[1], 400.0, 1e-6);
    EXPECT_NEAR (at60[2], 700.0, 1e-6);
    EXPECT_EQ (positions.count (61), 0u);
    EXPECT_EQ (positions.count (62), 0u);
    EXPECT_TRUE (p.getPlayheadPositions (1).empty());
    EXPECT_TRUE (p.getPlayheadPositions (3).empty());

    EXPECT_EQ (p.getActiveKeys (0), (std::set<int> { 60, 62 }));
    EXPECT_EQ (p.getActiveKeys (-4), (std::set<int> { 60, 62 })) << "0 or below reads layer 0";
    // The snapshot must agree with the readers for each of these layer numbers, including -4 and
    // 3.
    for (const int layer : { -4, 0, 1, 3 })
        expectSnapshotAgreesWithReaders (p, layer);
}

TEST (EditorAccess, SoundingReadersLeaveOutDryAndPlainNotes)
{
    PluginProcessor p;
    // Slots and a voice of layer 1 with what each sounds: the key's slot as it is, with these notes.
    const auto sounding = [&p] (int key, std::vector<SoundingNote> notes)
    {
        // The key's existing slot is copied, so only its key and sounding notes differ from what
        // the engine holds.
        auto s = probe (p).slot (1, key);
        s.key = key;
        s.sounding = std::move (notes);
        return s;
    };
    // Key 60's slot sounds pitch 64 with event index 3 plus a dry note, which both readers leave
    // out; the voice adds pitch 67 with index 5, listed after the slot's index.
    probe (p).placeSlot (1, 60, sounding (60, { { 64, 66, 1, 100, 3, 0, false }, { 60, 60, 1, 100, -1, 0, true } }));
    probe (p).placeSlot (1, 61, sounding (61, { { 61, 61, 1, 100, -1, 0, false } })); // a plain note: a pitch, no index
    probe (p).placeSlot (1, 62, sounding (62, { { 62, 62, 1, 100, -1, 0, true } }));  // dry only
    probe (p).placeVoice (1, sounding (60, { { 67, 67, 2, 90, 5, 0, false } }));

    // Only key 60 has event indices. Key 61's plain note gives a pitch but no index, and key 62's
    // dry note gives neither while still counting as active.
    const auto indices = p.getSoundingEventIndices (1);
    EXPECT_EQ (indices.size(), 1u);
    EXPECT_EQ (indices.at (60), (std::vector<int> { 3, 5 }));

    const auto pitches = p.getSoundingPitches (1);
    EXPECT_EQ (pitches.size(), 2u);
    EXPECT_EQ (pitches.at (60), (std::set<int> { 64, 67 }));
    EXPECT_EQ (pitches.at (61), (std::set<int> { 61 }));

    EXPECT_EQ (p.getActiveKeys (1), (std::set<int> { 60, 61, 62 }));
    EXPECT_TRUE (p.getSoundingPitches (0).empty());
    for (const int layer : { 0, 1 })
        expectSnapshotAgreesWithReaders (p, layer);
}

TEST (EditorAccess, HeldPositionIsTheSlotsStepElseTheLayersStepWhileStepping)
{
    PluginProcessor p;
    p.prepareToPlay (48000.0, 256);
    // Key 60's slot carries its own step start, which reads with no step key held; key 61 has only
    // layer step starts, which count only once step forward is held.
    auto stepping = probe (p).slot (0, 60);
    stepping.stepStartMs = 250.0;
    probe (p).placeSlot (0, 60, stepping);
    probe (p).placeStepStart (0, 61, 500.0);
    probe (p).placeStepStart (2, 61, 750.0);

    EXPECT_DOUBLE_EQ (p.getHeldPositionMs (60, 0), 250.0);
    EXPECT_DOUBLE_EQ (p.getHeldPositionMs (61, 0), -1.0) << "no step key held";
    EXPECT_DOUBLE_EQ (p.getHeldPositionMs (128, 0), -1.0);

    probe (p).placeStepForwardHeld (true);
    EXPECT_DOUBLE_EQ (p.getHeldPositionMs (61, 0), 500.0);
    EXPECT_DOUBLE_EQ (p.getHeldPositionMs (61, 2), 750.0);
    // A layer step start of -1 reads as no position, even with step forward held.
    probe (p).placeStepStart (1, 61, -1.0);
    EXPECT_DOUBLE_EQ (p.getHeldPositionMs (61, 1), -1.0);
    EXPECT_DOUBLE_EQ (p.getHeldPositionMs (62, 0), -1.0);
    for (const int layer : { 0, 1, 2, 3 })
        expectSnapshotAgreesWithReaders (p, layer);
}

TEST (EditorAccess, RecordingReadersWithoutATakeGiveNothingAtTheHostTempo)
{
    EngineHarness h;
    // The host tempo of 96 reaches the processor through one block, and with no take the preview
    // carries it; a processor that never ran a block reports 120.
    h.playHead().bpm = 96.0;
    h.runBlocks (1);
    auto& p = h.processor();

    EXPECT_TRUE (p.getRecordTargetKeys().empty());
    const auto preview = p.getRecordingPreview();
    EXPECT_TRUE (preview.events.empty());
    EXPECT_DOUBLE_EQ (preview.bpm, 96.0);
    EXPECT_DOUBLE_EQ (preview.tailMs, 0.0);

    EXPECT_DOUBLE_EQ (PluginProcessor().getRecordingPreview().bpm, 120.0);
}

TEST (EditorAccess, RecordingPreviewStartsAtTheFirstCapturedEvent)
{
    PluginProcessor p;
    probe (p).takeToPlace().recording = true;
    probe (p).takeToPlace().targetKeys = { 72 };
    // Captured waits are 340, 200, 100 and 200. The preview sets the first to 0, so it starts at
    // the first event, keeps the rest and counts two notes.
    probe (p).takeToPlace().captured = { on (60, 340), off (60, 200), on (62, 100), off (62, 200) };

    EXPECT_EQ (p.getRecordTargetKeys(), (std::vector<int> { 72 }));
    const auto preview = p.getRecordingPreview();
    ASSERT_EQ (preview.events.size(), 4u);
    EXPECT_DOUBLE_EQ (preview.events[0].waitMs, 0.0);
    EXPECT_DOUBLE_EQ (preview.events[1].waitMs, 200.0);
    EXPECT_EQ (preview.noteCount, 2);
}

TEST (EditorAccess, EveryCallWaitsForTheEngineMutex)
{
    PluginProcessor p;
    // Each entry calls one editor-facing method with ordinary arguments, so readers and writers
    // alike are checked the same way.
    const std::vector<std::pair<const char*, std::function<void()>>> calls {
        { "getKeyNoteCount", [&] { p.getKeyNoteCount (60, 0); } },
        { "getKeySequence", [&] { p.getKeySequence (60, 1); } },
        { "getRecordTargetKeys", [&] { p.getRecordTargetKeys(); } },
        { "getRecordingPreview", [&] { p.getRecordingPreview(); } },
        { "getSoundingEventIndices", [&] { p.getSoundingEventIndices (0); } },
        { "getSoundingPitches", [&] { p.getSoundingPitches (1); } },
        { "getActiveKeys", [&] { p.getActiveKeys (2); } },
        { "getPlayheadPositions", [&] { p.getPlayheadPositions (0); } },
        { "getCascadeTriggers", [&] { p.getCascadeTriggers(); } },
        { "getHeldPositionMs", [&] { p.getHeldPositionMs (60, 0); } },
        { "setKeySequences", [&] { p.setKeySequences ({ { 60, phraseOf (60) } }, {}, 0, false); } },
        { "applyLayerEdits", [&] { p.applyLayerEdits ({ { 1, {}, { 60 } } }); } },
        { "setKeysnapRange", [&] { p.setKeysnapRange (30, 90); } },
    };

    for (const auto& [name, call] : calls)
    {
        SCOPED_TRACE (name);
        std::atomic<bool> finished { false };
        std::thread editor;
        {
            // The guard holds the engine mutex, as an audio block would, until the end of this
            // inner scope, so the editor thread's call must block on it.
            const auto audioBlock = probe (p).holdEngine();
            editor = std::thread ([&] { call(); finished = true; });
            // Without the lock the call would be done long before this; with it, it cannot be.
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            EXPECT_FALSE (finished.load());
        }
        // Once the guard is released the call completes, so join returns and finished is true.
        editor.join();
        EXPECT_TRUE (finished.load());
    }
}

TEST (EditorAccess, RecordingPreviewOfLoopAndStepTakesIsWhatTheirCommitWouldStore)
{
    PluginProcessor p;
    probe (p).takeToPlace().recording = true;
    probe (p).takeToPlace().loopRecording = true;
    probe (p).takeToPlace().loopLengthMs = 2000.0;
    probe (p).takeToPlace().captured = { on (60, 700), off (60, 400), on (64, 2000), off (64, 300) }; // 64 wraps

    // The expected take comes from loopTakeOf applied to the captured notes with the first wait
    // zeroed, the same start the preview uses; events must match note for note and wait for wait.
    const auto loop = p.getRecordingPreview();
    auto firstAtZero = probe (p).capturedNotes();
    firstAtZero.front().waitMs = 0.0;
    const auto expected = probe (p).loopTakeOf (firstAtZero);
    ASSERT_EQ (loop.events.size(), expected.size());
    double sum = 0.0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (loop.events[i].note, expected[i].note);
        EXPECT_DOUBLE_EQ (loop.events[i].waitMs, expected[i].waitMs);
        sum += expected[i].waitMs;
    }
    // The tail fills the rest of the loop: 2000 ms minus the sum of the take's waits.
    EXPECT_DOUBLE_EQ (loop.tailMs, 2000.0 - sum);

    // A step take: hold step forward at the record press, then enter one note.
    EngineHarness h (48000.0, 48);
    auto& q = h.processor();
    // Each tap presses or releases a key at the current position, then runs 5 ms.
    auto tap = [&h] (int key, bool down) { down ? h.noteOn (h.position(), key) : h.noteOff (h.position(), key); h.runMs (5); };
    tap (53, true);
    tap (48, true);
    tap (53, false);
    ASSERT_TRUE (probe (q).take().stepEntry);
    tap (62, true);
    tap (62, false);

    // One note entered in step mode gives a two-event preview starting with 62, equal to the clip
    // stepTakeClip builds, tail included.
    const auto stepPreview = q.getRecordingPreview();
    const auto built = probe (q).stepTakeClip();
    ASSERT_EQ (stepPreview.events.size(), 2u);
    EXPECT_EQ (stepPreview.events.front().note, 62);
    EXPECT_TRUE (vexillo::eventsEqual (stepPreview.events, built.events));
    EXPECT_DOUBLE_EQ (stepPreview.tailMs, built.tailMs);
}

// The keyboards' refresh reads each shown layer through one snapshot: with every key of three layers
// holding a clip and a key playing on each, a layer's snapshot takes the engine lock once and answers as
// the one-by-one readers do.
TEST (EditorAccess, ALayerSnapshotHoldsTheEngineLockOnceAndAnswersAsTheReaders)
{
    // Blocks of 480 samples at 48 kHz, 10 ms each.
    EngineHarness h { 48000.0, 480 };
    auto& p = h.processor();
    p.setVisibleLayerCount (3);
    // Every key of every layer gets a clip, so the snapshot gathers a full set of note counts.
    for (int layer = 0; layer < numLayers; ++layer)
    {
        std::vector<KeyedSequence> layerClips;
        for (int key = 0; key < numKeys; ++key)
            layerClips.push_back ({ key, phraseOf (60) });
        p.setKeySequences (layerClips, {}, layer, false);
    }
    // Keys 64, 67 and 70 are struck on layers 0, 1 and 2, the first through the harness and the
    // others through each layer's keyboard state.
    h.noteOn (0, 64);
    p.getKeyboardState (1).noteOn (1, 67, 0.8f);
    p.getKeyboardState (2).noteOn (1, 70, 0.8f);
    h.runMs (50.0);

    // door: the engine lock's acquisition count, which only the lock itself knows
    const auto& holds = internals (p).messageHoldCount;
    const int struck[] = { 64, 67, 70 };
    for (int layer = 0; layer < numLayers; ++layer)
    {
        SCOPED_TRACE (testing::Message() << "layer " << layer);
        LayerSnapshot snapshot;
        // The hold count read before and after one readLayerSnapshot call must differ by exactly
        // 1.
        const auto before = holds.load();
        p.readLayerSnapshot (layer, snapshot);
        EXPECT_EQ (holds.load() - before, 1u);

        std::set<int> playing;
        for (int key = 0; key < numKeys; ++key)
            if (snapshot.playing[(size_t) key])
                playing.insert (key);
        EXPECT_EQ (playing, p.getActiveKeys (layer));
        EXPECT_EQ (playing.count (struck[layer]), 1u);
        // Keys 0, 64 and 127 sample the note counts at both ends of the range and at a struck key.
        for (const int key : { 0, 64, 127 })
            EXPECT_EQ (snapshot.noteCounts[(size_t) key], p.getKeyNoteCount (key, layer)) << "key " << key;
    }
}
