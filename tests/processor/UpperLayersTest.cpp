/*
 * Tests the layered engine, with clips stored on layers 0 to 2 and played either through the
 * harness's main MIDI input or through each layer's keyboard state. Under cascade, a layer-0 note
 * whose pitch is a key holding a clip on the layer above starts that clip instead of sounding, and
 * the link lasts as long as the note. Other tests cover focus moves, thru, mono, latch, muting,
 * re-preparing and the visible layer count. The harness runs blocks and records timed output. Most
 * tests end with expectCleanEnd, which checks the harness, its note invariants and the processor's
 * own per-note output counters together.
 */
#include "plugin/PluginProcessor.h"
#include "support/EngineProbe.h"
#include "support/AllocationCounter.h"
#include "support/ClipEvents.h"
#include "support/EngineHarness.h"
#include "support/ModifierKeys.h"

#include <gtest/gtest.h>

#include <algorithm>

using vexillo::test::EngineHarness;
using vexillo::test::TimedMessage;

namespace
{
using vexillo::test::off;
using vexillo::test::on;

using vexillo::test::harnessSampleRate;
using vexillo::test::focusDownKey;
using vexillo::test::focusUpKey;
using vexillo::test::thruKey;

constexpr int gateMode = 0;
constexpr int oneShotMode = 1;
constexpr int latchMode = 2;

// Writes the clip straight into the layer's key map at 120 bpm with no tail. updateNoteStats makes
// its chord flag and note count follow the events.
void storeClip (PluginProcessor& p, int layer, int key, std::vector<ClipEvent> events)
{
    auto& q = p.getKeyMap (layer)[(size_t) key];
    q.events = std::move (events);
    q.bpm = 120.0;
    q.tailMs = 0.0;
    q.updateNoteStats();
}

// One note of `pitch` from `startMs` for `lengthMs`, as a phrase (a second, silent-length note follows so
// that it is not a single note).
std::vector<ClipEvent> longNote (int pitch, double lengthMs, double startMs = 0.0)
{
    // Each event's time follows on from the one before, as the tests' timings bear out: pitch
    // sounds from startMs for lengthMs, then pitch + 1 sounds 1 ms later for 1 ms.
    return { on (pitch, startMs), off (pitch, lengthMs), on (pitch + 1, 1.0), off (pitch + 1, 1.0) };
}

// Two notes struck together with no note-off: a chord, which sounds until its key is released.
std::vector<ClipEvent> chord (int pitch) { return { on (pitch, 0), on (pitch + 4, 0) }; }

void setFocus (PluginProcessor& p, int layer)
{
    probe (p).placeFocus (layer);
}

// Every note-on, or every note-off, of one pitch on any channel, in output order.
std::vector<TimedMessage> notesOf (const EngineHarness& h, int pitch, bool noteOn)
{
    std::vector<TimedMessage> found;
    for (const auto& t : h.output())
        if (t.message.isNoteOnOrOff() && t.message.getNoteNumber() == pitch && t.message.isNoteOn() == noteOn)
            found.push_back (t);
    return found;
}

// Sums the processor's own count of sounding output notes over every channel and note. Zero means
// it believes nothing is left on.
int countedOutputNotes (PluginProcessor& p)
{
    int total = 0;
    for (int channel = 1; channel <= numMidiChannels; ++channel)
        for (int note = 0; note < numKeys; ++note)
            total += probe (p).outputCount (channel, note);
    return total;
}

// Three views of silence must agree: the harness's sounding notes, its note invariants (such as a
// release never coming before its note-on) and the processor's counters.
void expectCleanEnd (EngineHarness& h)
{
    EXPECT_TRUE (h.soundingNotes().empty()) << h.soundingNotes().size() << " notes hang";
    for (const auto& problem : h.noteInvariantViolations())
        ADD_FAILURE() << problem;
    EXPECT_EQ (countedOutputNotes (h.processor()), 0);
}

// A trigger matches on all four fields, so a link from another source key or to an empty target
// does not count.
bool hasTrigger (PluginProcessor& p, CascadeTrigger expected)
{
    const auto triggers = p.getCascadeTriggers();
    return std::any_of (triggers.begin(), triggers.end(), [&] (const CascadeTrigger& t)
                        { return t.layer == expected.layer && t.key == expected.key && t.sourceKey == expected.sourceKey
                                 && t.targetHasClip == expected.targetHasClip; });
}
} // namespace

TEST (Cascade, LayerZeroNoteOnALayerOneClipStartsThatClipAtTheSameOffsetInsteadOfSounding)
{
    // A key played on the main input (a plain note on layer 0, the focus being above it) and a note of a
    // clip running on layer 0.
    for (const bool fromClip : { false, true })
    {
        SCOPED_TRACE (fromClip ? "layer-0 clip note" : "layer-0 played note");
        EngineHarness h (harnessSampleRate, 256);
        auto& p = h.processor();
        p.setVisibleLayerCount (2);
        storeClip (p, 1, 64, longNote (72, 300));
        storeClip (p, 0, 40, longNote (64, 200, 100));

        int64_t expectedStart = 0;
        int sourceKey = 0;
        // The clip on key 40 starts its note 64 100 ms after the press at sample 10. The focus
        // moves to layer 1 only after the first block, so the cascade comes from the running
        // clip's note.
        if (fromClip)
        {
            h.noteOn (10, 40);
            h.noteOff (20, 40); // one shot: the phrase plays on
            h.runBlocks (1);
            setFocus (p, 1);
            expectedStart = 10 + h.samplesForMs (100);
            sourceKey = 40;
        }
        else
        {
            setFocus (p, 1);
            expectedStart = 1000;
            h.noteOn (expectedStart, 64);
            h.noteOff (expectedStart + h.samplesForMs (250), 64);
            sourceKey = 64;
        }
        // 150 ms reaches past both starts, with the source note still held or still running.
        h.run (h.samplesForMs (150));

        EXPECT_TRUE (notesOf (h, 64, true).empty()) << "the note plays layer 1's key instead of sounding";
        const auto started = notesOf (h, 72, true);
        ASSERT_EQ (started.size(), 1u);
        EXPECT_EQ (started[0].sample, expectedStart);
        EXPECT_TRUE (hasTrigger (p, { 1, 64, sourceKey, true }));
        // The trigger names layer 1, key 64, the key that made it (40 for the clip, 64 for the
        // played note) and that the target holds a clip.
        EXPECT_EQ (p.getActiveKeys (1), std::set<int> { 64 });

        h.runMs (1000);
        expectCleanEnd (h);
        EXPECT_TRUE (p.getCascadeTriggers().empty()) << "the link ends with the note that made it";
    }
}

TEST (Cascade, FocusOnLayerTwoPassesTheMainLayersNotesThroughLayerOne)
{
    EngineHarness h (harnessSampleRate, 256);
    auto& p = h.processor();
    p.setVisibleLayerCount (3);
    // With focus on layer 2, the main note passes over layer 1's clip on 64 and starts layer 2's
    // clip on the same key.
    setFocus (p, 2);
    storeClip (p, 1, 64, longNote (80, 300)); // passed by: never started
    storeClip (p, 2, 64, longNote (72, 300));

    h.noteOn (500, 64);
    h.noteOff (500 + h.samplesForMs (50), 64);
    // After 20 ms the key is still held (released at 50 ms), so the link must exist; after the
    // release it must be gone.
    h.run (h.samplesForMs (20));
    EXPECT_TRUE (hasTrigger (p, { 2, 64, 64, true }));
    h.run (h.samplesForMs (80));

    EXPECT_TRUE (notesOf (h, 64, true).empty());
    EXPECT_TRUE (notesOf (h, 80, true).empty());
    const auto started = notesOf (h, 72, true);
    ASSERT_EQ (started.size(), 1u);
    EXPECT_EQ (started[0].sample, 500);
    EXPECT_TRUE (p.getCascadeTriggers().empty()) << "the release ends the link";

    h.runMs (1000);
    expectCleanEnd (h);
}

TEST (Cascade, HoldingAndReleasingThruLeavesNoHangingNote)
{
    struct Case
    {
        int focus;
        double thruOnMs, thruOffMs; // relative to the key press
        bool otherNoteHeard;        // 65, which no layer-1 clip takes, sounds at some point
    };
    // Thru over the diverted note's start, over its middle, and released after its end.
    const Case cases[] = { { 0, 50, 150, true },  { 0, 120, 250, true }, { 1, 120, 250, true },
                           { 0, 120, 900, true }, { 1, 20, 700, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "focus " << c.focus << ", thru " << c.thruOnMs << ".." << c.thruOffMs);
        EngineHarness h (harnessSampleRate, 256);
        auto& p = h.processor();
        p.setVisibleLayerCount (2);
        // Event times chain, so 64 and 65 run from 100 to 600 ms, and 66 from 610 to 620 ms. The
        // note 64 is diverted onto layer 1's clip on key 64.
        storeClip (p, 0, 40, { on (64, 100), on (65, 0), off (64, 500), off (65, 0), on (66, 10), off (66, 10) });
        storeClip (p, 1, 64, longNote (72, 600));

        h.noteOn (0, 40);
        h.noteOff (h.samplesForMs (10), 40);
        h.runBlocks (1);
        // 65 runs from 100 to 600 ms; in the last case thru is held from 20 to 700 ms, over the
        // whole of it, and 65 must not be heard.
        setFocus (p, c.focus); // the clip runs on whichever layer takes the input

        h.noteOn (h.samplesForMs (c.thruOnMs), thruKey);
        h.noteOff (h.samplesForMs (c.thruOffMs), thruKey);
        h.runMs (2000);

        EXPECT_TRUE (notesOf (h, 64, true).empty()) << "the diverted note never reaches the host";
        EXPECT_EQ (notesOf (h, 65, true).empty(), ! c.otherNoteHeard);
        expectCleanEnd (h);
    }
}

TEST (Cascade, ReleaseReachesTheLayerThatTookTheNoteWhenTheFocusMoved)
{
    struct Case
    {
        int focusAtPress;
        int moveKey;
        int takingLayer;
    };
    // Each case presses key 64 on one layer, then moves the focus away with the given key before
    // the release at 100 ms; the release must still end that layer's chord.
    const Case cases[] = { { 2, focusDownKey, 2 }, { 1, focusUpKey, 1 } };

    for (const auto& c : cases)
    {
        for (const int mode : { gateMode, oneShotMode })
        {
            SCOPED_TRACE (testing::Message() << "focus " << c.focusAtPress << " at the press, mode " << mode);
            EngineHarness h (harnessSampleRate, 256);
            auto& p = h.processor();
            p.setVisibleLayerCount (3);
            p.setTriggerMode (mode);
            setFocus (p, c.focusAtPress);
            storeClip (p, c.takingLayer, 64, chord (72)); // sounds until its key is released

            h.noteOn (100, 64);
            h.noteOn (h.samplesForMs (50), c.moveKey);
            h.noteOff (h.samplesForMs (60), c.moveKey);
            h.noteOff (h.samplesForMs (100), 64);
            h.runMs (300);

            ASSERT_EQ (notesOf (h, 72, true).size(), 1u);
            const auto ended = notesOf (h, 72, false);
            ASSERT_EQ (ended.size(), 1u);
            EXPECT_EQ (ended[0].sample, h.samplesForMs (100));
            EXPECT_TRUE (p.getActiveKeys (c.takingLayer).empty());
            EXPECT_TRUE (p.getCascadeTriggers().empty());
            expectCleanEnd (h);
        }
    }
}

TEST (Cascade, ReleaseNeverPrecedesOnsetInBlock)
{
    // Layer 0's note 64 lasts 1 ms, then strikes again; layer 1's clip for 64 only sounds 3 ms after its
    // start, so the release request of each short note comes before the note-on it must end.
    struct Case
    {
        int blockSize;
        int mode;
    };
    for (const auto& c : { Case { 512, gateMode }, Case { 512, oneShotMode }, Case { 64, gateMode }, Case { 1024, gateMode } })
    {
        SCOPED_TRACE (testing::Message() << "block " << c.blockSize << ", mode " << c.mode);
        EngineHarness h (harnessSampleRate, c.blockSize);
        auto& p = h.processor();
        p.setVisibleLayerCount (2);
        p.setTriggerMode (c.mode);
        // Note 64 sounds from 0 to 1 ms and again from 1 to 2 ms. Layer 1's clip starts 72 at 3
        // ms, so each short note's release falls before the chord's onset. Block sizes from 64 to
        // 1024 put these inside one block or across blocks.
        storeClip (p, 0, 40, { on (64, 0), off (64, 1), on (64, 1), off (64, 1), on (90, 10), off (90, 10) });
        storeClip (p, 1, 64, { on (72, 3), on (76, 0) }); // a chord, sounding until its key is released

        h.noteOn (0, 40);
        h.runMs (200);

        expectCleanEnd (h);
    }
}

TEST (UpperLayers, ReducingVisibleLayersFromThreeToOneStopsLayersOneAndTwo)
{
    EngineHarness h (harnessSampleRate, 256);
    auto& p = h.processor();
    p.setVisibleLayerCount (3);
    p.setMonoMode (true);
    storeClip (p, 1, 60, longNote (70, 5000));
    storeClip (p, 2, 62, longNote (80, 5000));
    storeClip (p, 1, 64, longNote (90, 5000));

    // Key 60 on layer 1's keyboard is held under mono, and the cascaded key 64 then takes that
    // layer; the asserts record that state before the layer count drops.
    p.getKeyboardState (1).noteOn (1, 60, 0.8f);
    p.getKeyboardState (2).noteOn (1, 62, 0.8f);
    h.noteOn (h.samplesForMs (50), 64); // a layer-0 plain note, cascading to layer 1's key 64
    h.runMs (100);
    ASSERT_EQ (p.getActiveKeys (1), (std::set<int> { 64 }));
    ASSERT_EQ (p.getActiveKeys (2), (std::set<int> { 62 }));
    ASSERT_EQ (probe (p).layer (1).monoWaiting, 2u);
    ASSERT_EQ (probe (p).layer (2).monoKey, 62);
    ASSERT_FALSE (p.getCascadeTriggers().empty());

    // Going to one visible layer must, within one block, end every upper-layer note and clear the
    // mono keys, the mono waiting list and the cascade links.
    p.setVisibleLayerCount (1);
    h.runBlocks (1);

    for (const int pitch : { 70, 80, 90 })
        EXPECT_EQ (notesOf (h, pitch, true).size(), notesOf (h, pitch, false).size()) << pitch;
    EXPECT_TRUE (p.getActiveKeys (1).empty());
    EXPECT_TRUE (p.getActiveKeys (2).empty());
    EXPECT_EQ (probe (p).layer (1).monoKey, -1);
    EXPECT_EQ (probe (p).layer (2).monoKey, -1);
    EXPECT_EQ (probe (p).layer (1).monoWaiting, 0u);
    EXPECT_TRUE (p.getCascadeTriggers().empty());

    // Keys still held after the layers went away are released, and nothing may sound from them.
    p.getKeyboardState (1).noteOff (1, 60, 0.0f);
    p.getKeyboardState (2).noteOff (1, 62, 0.0f);
    h.noteOff (h.position(), 64);
    h.runMs (100);
    expectCleanEnd (h);
}

TEST (UpperLayers, LayersAreMutedByThruAndBySingleLayerInteraction)
{
    struct Case
    {
        int interaction;
        int focus;
        bool thru;
        std::array<bool, 3> muted;
    };
    // Each row gives the interaction, focus, thru and the muted flag of layers 0 to 2. In the rows
    // with thru held, all three layers are muted.
    const Case cases[] = {
        { 0, 1, false, { true, false, true } }, { 0, 0, false, { false, true, true } },
        { 1, 1, false, { false, false, false } }, { 2, 2, false, { false, false, false } },
        { 2, 0, true, { true, true, true } },   { 1, 2, true, { true, true, true } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "interaction " << c.interaction << ", focus " << c.focus << (c.thru ? ", thru" : ""));
        EngineHarness h (harnessSampleRate, 256);
        auto& p = h.processor();
        p.setVisibleLayerCount (3);
        p.setKeyboardInteraction (c.interaction);
        setFocus (p, c.focus);
        if (c.thru)
            h.noteOn (0, thruKey);
        h.runBlocks (1);
        for (size_t l = 0; l < 3; ++l)
            EXPECT_EQ (probe (p).layer (l).muted, c.muted[l]) << "layer " << l;
    }
}

TEST (UpperLayers, ThruSilencesRunningClipsAndResendsThemWhereTheyHaveReached)
{
    EngineHarness h (harnessSampleRate, 256);
    auto& p = h.processor();
    p.setVisibleLayerCount (2);
    setFocus (p, 1);
    // 70 sounds from 0 to 300 ms and 71 from 300 to 600 ms, so thru held from 100 to 400 ms covers
    // the end of 70 and the start of 71.
    storeClip (p, 1, 60, { on (70, 0), off (70, 300), on (71, 0), off (71, 300) });

    p.getKeyboardState (1).noteOn (1, 60, 0.8f);
    h.noteOn (h.samplesForMs (100), thruKey);
    h.noteOff (h.samplesForMs (400), thruKey); // the clip has moved on to 71 meanwhile
    h.runMs (800);

    const auto off70 = notesOf (h, 70, false);
    ASSERT_FALSE (off70.empty());
    // A tolerance of one 256-sample block, since muting and resending act per block.
    EXPECT_NEAR ((double) off70.front().sample, (double) h.samplesForMs (100), 256.0) << "muted at once";
    EXPECT_TRUE (notesOf (h, 70, true).size() == 1u) << "70 ended while muted and is not re-sent";
    const auto on71 = notesOf (h, 71, true);
    ASSERT_EQ (on71.size(), 1u);
    EXPECT_NEAR ((double) on71.front().sample, (double) h.samplesForMs (400), 256.0) << "sounds again on release";

    p.getKeyboardState (1).noteOff (1, 60, 0.0f);
    h.runMs (500);
    expectCleanEnd (h);
}

TEST (UpperLayers, MonoPlaysTheNewestHeldKeyAndReturnsToTheLastOneHeld)
{
    EngineHarness h (harnessSampleRate, 256);
    auto& p = h.processor();
    p.setVisibleLayerCount (2);
    setFocus (p, 1);
    p.setMonoMode (true);
    for (const int key : { 60, 62, 64 })
        storeClip (p, 1, key, longNote (key + 12, 5000));

    auto& keyboard = p.getKeyboardState (1);
    keyboard.noteOn (1, 60, 0.8f);
    h.runMs (20);
    keyboard.noteOn (1, 62, 0.8f);
    h.runMs (20);
    keyboard.noteOn (1, 64, 0.8f);
    h.runMs (20);
    EXPECT_EQ (p.getActiveKeys (1), std::set<int> { 64 });

    h.clearOutput();
    keyboard.noteOff (1, 64, 0.0f);
    h.runMs (20);
    EXPECT_EQ (p.getActiveKeys (1), std::set<int> { 62 });
    // Releasing the newest key, 64, returns mono to 62, whose clip plays 62 + 12 = 74.
    EXPECT_EQ (notesOf (h, 74, true).size(), 1u);

    keyboard.noteOff (1, 62, 0.0f);
    keyboard.noteOff (1, 60, 0.0f);
    h.runMs (20);
    EXPECT_TRUE (p.getActiveKeys (1).empty());
}

TEST (UpperLayers, LatchHoldsTheFocusedLayersKeyButNeverACascadedOne)
{
    EngineHarness h (harnessSampleRate, 256);
    auto& p = h.processor();
    p.setVisibleLayerCount (3);
    p.setTriggerMode ((int) TriggerMode::latch);
    setFocus (p, 2);
    storeClip (p, 2, 60, chord (70));

    auto& keyboard = p.getKeyboardState (2);
    keyboard.noteOn (1, 60, 0.8f);
    h.runMs (20);
    keyboard.noteOff (1, 60, 0.0f);
    h.runMs (20);
    EXPECT_EQ (p.getActiveKeys (2), std::set<int> { 60 }) << "the release is ignored";
    keyboard.noteOn (1, 60, 0.8f);
    h.runMs (20);
    EXPECT_TRUE (p.getActiveKeys (2).empty()) << "the second press stops it";
    keyboard.noteOff (1, 60, 0.0f);
    h.runMs (20);

    // Layer 1 is not focused: a cascaded key there is released with its note, latch or not.
    setFocus (p, 0);
    // Layer 0's clip on key 40 plays 64 for 100 ms, so layer 1's chord on key 64 is held for 100
    // ms, then released although the mode is still latch.
    storeClip (p, 1, 64, chord (80));
    storeClip (p, 0, 40, { on (64, 0), off (64, 100), on (90, 0), off (90, 10) });
    h.noteOn (h.position(), 40);
    h.runMs (50);
    EXPECT_EQ (p.getActiveKeys (1), std::set<int> { 64 });
    h.runMs (100);
    EXPECT_TRUE (p.getActiveKeys (1).empty());
    expectCleanEnd (h);
}

TEST (UpperLayers, KeysnapControlKeyOnALayerKeyboardTeachesInsteadOfPlaying)
{
    EngineHarness h (harnessSampleRate, 256);
    auto& p = h.processor();
    p.setVisibleLayerCount (2);
    setFocus (p, 1);
    p.setKeysnapRange (36, 84);

    // Key 30 lies below the snap range 36 to 84, so it teaches the scale instead of playing. 30
    // mod 12 = 6 sets bit 6 of the mask, with no output.
    p.getKeyboardState (1).noteOn (1, 30, 0.8f);
    h.runBlocks (1);
    EXPECT_EQ (p.published().scaleMask.load(), 1 << 6);
    EXPECT_TRUE (h.output().empty());

    p.getKeyboardState (1).noteOff (1, 30, 0.0f);
    p.getKeyboardState (1).noteOn (1, 60, 0.8f);
    h.runBlocks (2);
    // One note, 60 itself or a neighbour 6 semitones away, is counted, since 60 is snapped onto
    // the learned scale.
    EXPECT_EQ (notesOf (h, 60, true).size() + notesOf (h, 54, true).size() + notesOf (h, 66, true).size(), 1u)
        << "60 plays, snapped onto the learned scale";
    p.getKeyboardState (1).noteOff (1, 60, 0.0f);
    h.runBlocks (2);
    expectCleanEnd (h);
}

TEST (UpperLayers, BusyBlocksOnAllLayersWithCascadeDoNotAllocate)
{
    constexpr int blockSize = 256;
    PluginProcessor p;
    vexillo::test::FakePlayHead head;
    p.setRateAndBufferSizeDetails (harnessSampleRate, blockSize);
    p.setPlayHead (&head);
    p.prepareToPlay (harnessSampleRate, blockSize);
    p.setVisibleLayerCount (3);
    p.setLoopEnabled (true);

    // Twelve keys per layer are chained: each layer-0 clip plays key + 4, which is a layer-1 key
    // whose clip plays key + 16, which is in turn a layer-2 key.
    for (int key = 60; key < 72; ++key)
    {
        storeClip (p, 0, key, { on (key + 4, 0), off (key + 4, 30), on (key + 7, 10), off (key + 7, 40) });
        storeClip (p, 1, key + 4, { on (key + 16, 5), off (key + 16, 20), on (key + 19, 0), off (key + 19, 20) });
        storeClip (p, 2, key + 16, { on (key + 28, 0), off (key + 28, 15), on (key + 31, 5), off (key + 31, 15) });
    }

    juce::AudioBuffer<float> audio (2, blockSize);
    juce::MidiBuffer midi;
    // Room reserved up front, so adding the events later does not grow the buffer inside a counted
    // block.
    midi.ensureSize (8192);

    int upperNotes = 0;
    for (int i = 0; i < 200; ++i)
    {
        midi.clear();
        // A note-on at a moving sample and a note-off at 100 each block, with thru pressed and let
        // go every 40 blocks.
        midi.addEvent (juce::MidiMessage::noteOn (1, 60 + i % 12, (juce::uint8) 100), i % 200);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (i + 7) % 12), 100);
        if (i % 40 == 20)
            midi.addEvent (juce::MidiMessage::noteOn (1, thruKey, (juce::uint8) 100), 5);
        if (i % 40 == 30)
            midi.addEvent (juce::MidiMessage::noteOff (1, thruKey), 5);
        // Focus changes every 50 blocks, trigger mode every 25 and mono every 70, so counted
        // blocks cross each of these switches.
        setFocus (p, (i / 50) % 3);
        p.setTriggerMode (((i / 25) % 3));
        p.setMonoMode ((i / 70) % 2 == 1);

        // The first 20 blocks are not counted, so first starts may size their storage; every block
        // after them must make no allocation.
        if (i < 20)
        {
            p.processBlock (audio, midi); // first starts may size what prepareToPlay could not know
            continue;
        }
        vexillo::test::ScopedAllocationCount allocations;
        p.processBlock (audio, midi);
        ASSERT_EQ (allocations.count(), 0u) << "block " << i;

        // After processBlock the buffer holds the output, from which note-ons at 76 or above are
        // counted.
        for (const auto metadata : midi)
            if (metadata.getMessage().isNoteOn() && metadata.getMessage().getNoteNumber() >= 76)
                ++upperNotes;
    }
    EXPECT_GT (upperNotes, 0) << "the upper layers must actually play for this to mean anything";
}

TEST (UpperLayers, ReleaseFollowsAMainKeyToTheLayerItWentToAfterThruEnds)
{
    // Under cascade, thru held sends the main input to the focused layer, where a key without a clip
    // sounds as a plain note; thru is let go before the key.
    EngineHarness h (harnessSampleRate, 256);
    auto& p = h.processor();
    p.setVisibleLayerCount (2);
    setFocus (p, 1);

    // Thru is held from 0 to 20 ms and key 66, which has no clip, from 10 to 30 ms. The release
    // must reach the layer the note went to, at 30 ms.
    h.noteOn (0, thruKey);
    h.noteOn (h.samplesForMs (10), 66);
    h.noteOff (h.samplesForMs (20), thruKey);
    h.noteOff (h.samplesForMs (30), 66);
    h.runMs (100);

    ASSERT_EQ (notesOf (h, 66, true).size(), 1u);
    const auto ended = notesOf (h, 66, false);
    ASSERT_EQ (ended.size(), 1u);
    EXPECT_EQ (ended[0].sample, h.samplesForMs (30));
    expectCleanEnd (h);
}

TEST (UpperLayers, MonoReleasesKeysItDoesNotHold)
{
    // A plain note, which mono leaves alone, and a chord started before mono was switched on, on the main
    // layer and on layer 1.
    struct Case
    {
        int layer;
        bool chordBeforeMono;
    };
    // A plain note on layer 1, and a chord pressed before mono is switched on, on layer 1 and on
    // layer 0. Each is released after mono is on.
    for (const auto& c : { Case { 1, false }, Case { 1, true }, Case { 0, true } })
    {
        SCOPED_TRACE (testing::Message() << "layer " << c.layer << (c.chordBeforeMono ? ", chord before mono" : ", plain note"));
        EngineHarness h (harnessSampleRate, 256);
        auto& p = h.processor();
        p.setVisibleLayerCount (2);
        setFocus (p, c.layer);
        p.setMonoMode (! c.chordBeforeMono);
        if (c.chordBeforeMono)
            storeClip (p, c.layer, 66, chord (70));

        // Layer 0 is played through the main input, and layer 1 through its keyboard state, with
        // 20 ms run after each press or release.
        auto press = [&] (bool down)
        {
            if (c.layer == 0)
                down ? h.noteOn (h.position(), 66) : h.noteOff (h.position(), 66);
            else
                down ? p.getKeyboardState (1).noteOn (1, 66, 0.8f) : p.getKeyboardState (1).noteOff (1, 66, 0.0f);
            h.runMs (20);
        };
        press (true);
        p.setMonoMode (true);
        press (false);
        h.runMs (20);

        EXPECT_FALSE (h.output().empty());
        expectCleanEnd (h);
    }
}

TEST (Cascade, SwitchingCascadeOffStillReleasesTheKeysItPressed)
{
    EngineHarness h (harnessSampleRate, 256);
    auto& p = h.processor();
    p.setVisibleLayerCount (2);
    storeClip (p, 0, 40, longNote (64, 200));
    storeClip (p, 1, 64, chord (72)); // sounds until its key is released

    h.noteOn (0, 40);
    h.noteOff (h.samplesForMs (10), 40);
    h.runMs (50);
    ASSERT_EQ (p.getActiveKeys (1), std::set<int> { 64 });

    // The interaction changes to mix while layer 0's note 64, from 0 to 200 ms, holds layer 1's
    // chord. The chord must still end when that note ends.
    p.setKeyboardInteraction ((int) LayerMode::mix);
    h.runMs (300);

    const auto ended = notesOf (h, 72, false);
    ASSERT_EQ (ended.size(), 1u);
    EXPECT_EQ (ended[0].sample, h.samplesForMs (200)) << "released when the note that pressed it ends";
    expectCleanEnd (h);
}

TEST (UpperLayers, KeyCarriedToTheFocusedLayerIsReleasedThere)
{
    // Single-layer interaction: a held key follows the focus to layer 1; the interaction then changes to
    // cascade before the key is let go.
    EngineHarness h (harnessSampleRate, 256);
    auto& p = h.processor();
    p.setVisibleLayerCount (2);
    p.setKeyboardInteraction ((int) LayerMode::oneLayer);
    storeClip (p, 0, 62, chord (70));
    storeClip (p, 1, 62, chord (80));

    // In single-layer interaction, key 62 is held while the focus moves up, so the held key moves
    // to layer 1 and its chord.
    h.noteOn (0, 62);
    h.noteOn (h.samplesForMs (20), focusUpKey);
    h.noteOff (h.samplesForMs (25), focusUpKey);
    h.runMs (40);
    ASSERT_EQ (p.getActiveKeys (1), std::set<int> { 62 });

    // The interaction changes to cascade before the release at 60 ms, and the release must still
    // end layer 1's chord on 80.
    p.setKeyboardInteraction ((int) LayerMode::cascade);
    h.noteOff (h.samplesForMs (60), 62);
    h.runMs (100);

    EXPECT_TRUE (p.getActiveKeys (1).empty());
    EXPECT_EQ (notesOf (h, 80, false).size(), 1u);
    expectCleanEnd (h);
}

TEST (Cascade, RandomPlayingAcrossLayersLeavesNoNoteHanging)
{
    // Keys, focus, thru, interaction, trigger mode, mono and the visible layers change at random while
    // clips on all three layers cascade into each other. Once every key is let go, latch left and looping
    // off, everything must fall silent with no broken note on the way.
    constexpr int firstKey = 60;
    constexpr int keyCount = 12;

    for (uint32_t seed = 1; seed <= 60; ++seed)
    {
        juce::Random random ((juce::int64) seed);
        std::string log;
        // Block sizes cycle through 128, 192, 256 and 320 by seed, and looping is on for every
        // third seed.
        EngineHarness h (harnessSampleRate, 128 + 64 * (int) (seed % 4));
        auto& p = h.processor();
        p.setVisibleLayerCount (3);
        p.setLoopEnabled (seed % 3 == 0);

        for (int layer = 0; layer < 3; ++layer)
        {
            for (int k = 0; k < keyCount; ++k)
            {
                // About a third of keys are left without a clip. One clip in four is a chord of
                // note-ons at offset 0 with no note-offs.
                if (random.nextInt (3) == 0)
                    continue;
                std::vector<ClipEvent> events;
                const int notes = 1 + random.nextInt (3);
                const bool asChord = random.nextInt (4) == 0;
                for (int n = 0; n < notes; ++n)
                {
                    const int pitch = firstKey + random.nextInt (keyCount);
                    events.push_back (on (pitch, asChord ? 0.0 : random.nextInt (200)));
                    if (! asChord)
                        events.push_back (off (pitch, 10 + random.nextInt (300)));
                }
                storeClip (p, layer, firstKey + k, events);
            }
        }

        // What the test itself holds down, so that everything can be let go at the end and each
        // toggle knows whether to press or release.
        std::array<bool, 128> mainHeld {}, upperHeld1 {}, upperHeld2 {};
        bool thruHeld = false;
        for (int step = 0; step < 300; ++step)
        {
            const int64_t at = h.position() + random.nextInt (h.blockSize());
            const int key = firstKey + random.nextInt (keyCount);
            // Twelve outcomes: 0 to 2 toggle a main key, 3 and 4 an upper keyboard key, 5 thru, 6
            // a focus move, 7 the interaction, 8 the trigger mode, 9 the visible layers, 10 mono,
            // and 11 does nothing.
            switch (random.nextInt (12))
            {
                case 0: case 1: case 2:
                    log += " main" + std::to_string (key) + (mainHeld[(size_t) key] ? "-" : "+");
                    mainHeld[(size_t) key] ? h.noteOff (at, key) : h.noteOn (at, key);
                    mainHeld[(size_t) key] = ! mainHeld[(size_t) key];
                    break;
                case 3: case 4:
                {
                    const int layer = 1 + random.nextInt (2);
                    auto& held = layer == 1 ? upperHeld1 : upperHeld2;
                    log += " L" + std::to_string (layer) + ":" + std::to_string (key) + (held[(size_t) key] ? "-" : "+");
                    auto& keyboard = p.getKeyboardState (layer);
                    held[(size_t) key] ? keyboard.noteOff (1, key, 0.0f) : keyboard.noteOn (1, key, 0.8f);
                    held[(size_t) key] = ! held[(size_t) key];
                    break;
                }
                case 5:
                    log += thruHeld ? " thru-" : " thru+";
                    thruHeld ? h.noteOff (at, thruKey) : h.noteOn (at, thruKey);
                    thruHeld = ! thruHeld;
                    break;
                case 6:
                {
                    const int move = random.nextBool() ? focusUpKey : focusDownKey;
                    log += move == focusUpKey ? " up" : " down";
                    h.noteOn (at, move);
                    h.noteOff (at, move);
                    break;
                }
                case 7:
                {
                    const int interaction = random.nextInt (3);
                    log += " interaction" + std::to_string (interaction);
                    p.setKeyboardInteraction (interaction);
                    break;
                }
                case 8:
                {
                    const int mode = random.nextInt (3);
                    log += " mode" + std::to_string (mode);
                    p.setTriggerMode (mode);
                    break;
                }
                case 9:
                {
                    const int visible = 1 + random.nextInt (3);
                    log += " visible" + std::to_string (visible);
                    p.setVisibleLayerCount (visible);
                    break;
                }
                case 10:
                    log += " mono";
                    p.setMonoMode (! p.getSettings().monoMode.load());
                    break;
                default:
                    break;
            }
            h.runBlocks (1 + random.nextInt (6));
        }

        // Let go of everything and let it end.
        for (int k = 0; k < 128; ++k)
        {
            if (mainHeld[(size_t) k])
                h.noteOff (h.position(), k);
            if (upperHeld1[(size_t) k])
                p.getKeyboardState (1).noteOff (1, k, 0.0f);
            if (upperHeld2[(size_t) k])
                p.getKeyboardState (2).noteOff (1, k, 0.0f);
        }
        if (thruHeld)
            h.noteOff (h.position(), thruKey);
        // The releases are run first; then looping is turned off and one-shot is set, so latched
        // keys and loops can end in the 5 s that follow.
        h.runBlocks (1);
        p.setLoopEnabled (false);
        p.setTriggerMode ((int) TriggerMode::oneShot);
        h.runMs (5000);

        // The seed and the log of every change are attached to the final checks, so a failure can
        // be replayed.
        SCOPED_TRACE ("seed " + std::to_string (seed) + ":" + log);
        expectCleanEnd (h);
        EXPECT_FALSE (h.anyKeyBusy());
    }
}

TEST (Cascade, RePrepareMidPhraseLeavesNothingHangingAndTheKeysCascadeAgain)
{
    // A host changes its buffer size while a layer-0 phrase has cascaded onto a layer-1 chord (which
    // sounds until its trigger ends) and a plain note sounds.
    EngineHarness h (harnessSampleRate, 256);
    auto& p = h.processor();
    p.setVisibleLayerCount (2);
    p.setTriggerMode ((int) TriggerMode::gate);
    // Layer 0's note 64 runs 2 s and holds layer 1's chord on 72, while 70 sounds as a plain note
    // beside it.
    storeClip (p, 0, 40, longNote (64, 2000));
    storeClip (p, 1, 64, chord (72));

    h.noteOn (100, 40);
    h.noteOn (200, 70);
    h.runMs (100);
    ASSERT_EQ (notesOf (h, 72, true).size(), 1u);
    ASSERT_EQ (notesOf (h, 70, true).size(), 1u);
    ASSERT_FALSE (h.soundingNotes().empty());

    // The buffer size changes to 512 mid-phrase, and the next block must end every sounding note.
    h.prepareAgain (512);
    h.runBlocks (1);
    EXPECT_TRUE (h.soundingNotes().empty()) << "the next block ends what sounded";

    h.noteOff (h.position() + 10, 40);
    h.noteOff (h.position() + 20, 70);
    h.runMs (2500);
    expectCleanEnd (h);
    EXPECT_TRUE (p.getCascadeTriggers().empty());

    // The same keys play and cascade as before.
    h.clearOutput();
    // The same key must again start layer 1's chord through a new link from source key 40.
    h.noteOn (h.position() + 30, 40);
    h.runMs (100);
    EXPECT_EQ (notesOf (h, 72, true).size(), 1u);
    EXPECT_TRUE (notesOf (h, 64, true).empty()) << "the note plays layer 1's key instead of sounding";
    EXPECT_TRUE (hasTrigger (p, { 1, 64, 40, true }));
    h.noteOff (h.position() + 10, 40);
    h.runMs (2500);
    expectCleanEnd (h);
}
