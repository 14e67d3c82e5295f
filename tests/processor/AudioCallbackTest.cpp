/*
 * Drives a PluginProcessor block by block, mostly through EngineHarness, and checks what the
 * engine sends out. Input arrives three ways: audition messages queued for the next block, notes
 * and controllers that the harness places at sample positions, and requests made through the
 * processor or through probe(p), which also reads and sets engine internals. Each test then reads
 * the harness's captured output, the published atomics the editor reads, or the monitor ring.
 * Blocks run in order, so a request made between runBlocks calls takes effect in the next block.
 */
#include "plugin/PluginProcessor.h"
#include "support/EngineProbe.h"
#include "support/AllocationCounter.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <mutex>

using vexillo::test::EngineHarness;
using vexillo::test::TimedMessage;

namespace
{
// Queues an audition note as the note editor does: under the engine mutex, sent at the next block's start.
void audition (PluginProcessor& p, const juce::MidiMessage& m)
{
    p.queueAuditionMessage (m);
}

// Keeps only note-ons and note-offs, with their sample positions, so controller traffic in the
// output cannot shift the indices a test checks.
std::vector<TimedMessage> noteMessagesOf (const EngineHarness& h)
{
    std::vector<TimedMessage> notes;
    for (const auto& t : h.output())
        if (t.message.isNoteOnOrOff())
            notes.push_back (t);
    return notes;
}

// A two-note phrase on a main-layer key: `note` from the start, note + 2 from secondOnsetMs, both held
// for heldMs. Released keys let a phrase play on (one shot).
void storePhrase (PluginProcessor& p, int key, int note, double secondOnsetMs, double heldMs)
{
    // The fifth field times each event from the one before it. For storePhrase(p, 72, 84, 5000,
    // 9000): 84 starts at 0, 86 at 5000, 84 ends at 9000 (5000 + 4000), and 86 ends at 14000 (9000
    // + 5000).
    KeySequence clip;
    clip.events = { { note, 100, 1, true, 0.0, false }, { note + 2, 100, 1, true, secondOnsetMs, false },
                    { note, 0, 1, false, heldMs - secondOnsetMs, false }, { note + 2, 0, 1, false, secondOnsetMs, false } };
    // Brings the clip's note statistics up to date with the events just assigned, before the clip
    // is placed.
    clip.updateNoteStats();
    // Layer 0 is the main layer, so a plain noteOn of `key` starts this clip.
    probe (p).placeClip (0, key, clip);
}

// Reads in batches of up to 256 until read returns 0. The ring is left empty, so a later count
// starts from zero.
int drainedEntries (MonitorRing& ring)
{
    std::array<MonitorRingEntry, 256> batch;
    int total = 0;
    while (const int n = ring.read (batch.data(), (int) batch.size()))
        total += n;
    return total;
}
} // namespace

TEST (AudioCallback, SecondSourceOfSoundingNoteClosesItFirst)
{
    EngineHarness h;
    auto& p = h.processor();

    // Each audition is sent at the start of the block that follows it, so the four messages land
    // at the starts of blocks 1 to 4.
    audition (p, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    h.runBlocks (1);
    audition (p, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90));
    h.runBlocks (1);
    audition (p, juce::MidiMessage::noteOff (1, 60));
    h.runBlocks (1);
    // Two sources now hold note 60, so the first release only lowers the count and sends nothing.
    EXPECT_TRUE (h.soundingNotes().size() == 1) << "the first release of two must be absorbed";
    audition (p, juce::MidiMessage::noteOff (1, 60));
    h.runBlocks (1);

    const auto notes = noteMessagesOf (h);
    ASSERT_EQ (notes.size(), 4u);
    EXPECT_TRUE (notes[0].message.isNoteOn());
    EXPECT_TRUE (notes[1].message.isNoteOff());
    EXPECT_TRUE (notes[2].message.isNoteOn());
    // The engine closes the sounding note at the same sample where it reopens it.
    EXPECT_EQ (notes[1].sample, notes[2].sample);
    EXPECT_EQ (notes[2].message.getVelocity(), 90);
    EXPECT_TRUE (notes[3].message.isNoteOff());
    // The last release was queued after three blocks, so it goes out at the start of the fourth
    // block.
    EXPECT_EQ (notes[3].sample, 3 * h.blockSize());
    EXPECT_TRUE (h.noteInvariantViolations().empty());
}

TEST (AudioCallback, DoubleStrikeAtOneInstantIsDroppedButCounted)
{
    EngineHarness h;
    auto& p = h.processor();

    // Both strikes fall at the same instant: one note-on goes out, but two releases are owed.
    audition (p, juce::MidiMessage::noteOn (3, 64, (juce::uint8) 100));
    audition (p, juce::MidiMessage::noteOn (3, 64, (juce::uint8) 100));
    h.runBlocks (1);
    EXPECT_EQ (h.noteOns().size(), 1u);

    audition (p, juce::MidiMessage::noteOff (3, 64));
    h.runBlocks (1);
    EXPECT_TRUE (h.noteOffs().empty()) << "one strike is still owed a release";

    audition (p, juce::MidiMessage::noteOff (3, 64));
    h.runBlocks (1);
    EXPECT_EQ (h.noteOffs().size(), 1u);
    EXPECT_TRUE (h.noteInvariantViolations().empty());
}

// 64, 66 and 67 are sustain, sostenuto and soft pedal; controller 1 is the mod wheel, which serves
// as the contrast case.
TEST (AudioCallback, SustainSostenutoAndSoftPedalGoOutOnEveryChannel)
{
    for (const int controller : { 64, 66, 67 })
    {
        SCOPED_TRACE ("controller " + std::to_string (controller));
        EngineHarness h;
        h.controller (10, controller, 127, 5);
        h.controller (20, 1, 33, 5);
        h.runBlocks (1);

        std::vector<int> pedalChannels;
        int modWheels = 0;
        for (const auto& t : h.output())
        {
            // Only controllers were fed in, so every output message must be one.
            ASSERT_TRUE (t.message.isController());
            if (t.message.getControllerNumber() == controller)
            {
                EXPECT_EQ (t.sample, 10);
                EXPECT_EQ (t.message.getControllerValue(), 127);
                pedalChannels.push_back (t.message.getChannel());
            }
            else
            {
                EXPECT_EQ (t.message.getChannel(), 5) << "other controllers leave once, on their own channel";
                ++modWheels;
            }
        }
        // A pedal sent on channel 5 comes out once on each of the 16 channels, all at its own
        // sample 10.
        EXPECT_EQ (pedalChannels.size(), 16u);
        for (int ch = 1; ch <= 16; ++ch)
            EXPECT_EQ (std::count (pedalChannels.begin(), pedalChannels.end(), ch), 1);
        EXPECT_EQ (modWheels, 1);

        EXPECT_EQ (drainedEntries (probe (h.processor()).monitorQueue()), controller == 64 ? 1 : 0)
            << "only the channel-1 copy of a sustain change reaches the monitor";
    }
}

TEST (AudioCallback, SustainChangeGivesOneMonitorSpan)
{
    // At 48000 Hz a 480-sample block is 10 ms, so the sustain release at sample 480 ends the span
    // at 10 ms.
    EngineHarness h (48000.0, 480);
    h.controller (0, 64, 100, 5);
    h.controller (480, 64, 0, 5);
    h.runBlocks (2);

    MonitorHistory history;
    history.drain (probe (h.processor()).monitorQueue(), 48000.0, h.position());
    ASSERT_EQ (history.sustainSpans.size(), 1u);
    EXPECT_DOUBLE_EQ (history.sustainSpans[0].startMs, 0.0);
    EXPECT_DOUBLE_EQ (history.sustainSpans[0].endMs, 10.0);
    EXPECT_EQ (history.sustainSpans[0].value, 100);
}

TEST (AudioCallback, BypassPassesInputThroughAndReleasesItOnReturn)
{
    for (const bool hostPath : { false, true })
    {
        SCOPED_TRACE (hostPath ? "host bypass" : "bypass parameter");
        EngineHarness h;
        auto& p = h.processor();

        // Runs one bypassed block, either by the host's bypass call or by the bypass parameter,
        // with a note-on for note 70 on channel 2 at sample 5.
        auto runBypassed = [&] (int blocks)
        {
            for (int i = 0; i < blocks; ++i)
            {
                if (hostPath)
                {
                    // As a host does: processBlockBypassed in place of processBlock.
                    juce::AudioBuffer<float> audio (2, h.blockSize());
                    juce::MidiBuffer midi;
                    midi.addEvent (juce::MidiMessage::noteOn (2, 70, (juce::uint8) 80), 5);
                    p.processBlockBypassed (audio, midi);
                    ASSERT_EQ (midi.getNumEvents(), 1);
                    EXPECT_TRUE ((*midi.begin()).getMessage().isNoteOn());
                    // The host path leaves the MIDI in place and the audio silent.
                    EXPECT_EQ (audio.getMagnitude (0, h.blockSize()), 0.0f);
                }
                else
                {
                    h.noteOn (h.position() + 5, 70, 80, 2);
                    h.runBlocks (1);
                }
            }
        };

        if (! hostPath)
            p.getParameters()[0]->setValueNotifyingHost (1.0f);
        runBypassed (1);
        if (! hostPath)
        {
            ASSERT_EQ (h.noteOns().size(), 1u) << "input passes through unchanged";
            EXPECT_EQ (h.noteOns()[0].sample, 5);
            EXPECT_EQ (h.noteOns()[0].message.getChannel(), 2);
            p.getParameters()[0]->setValueNotifyingHost (0.0f);
        }

        // After one normal block following bypass, the only new output is the release of the note
        // that passed through.
        h.clearOutput();
        h.runBlocks (1);
        ASSERT_EQ (h.noteOffs().size(), 1u) << "leaving bypass releases what passed through";
        EXPECT_EQ (h.noteOffs()[0].message.getNoteNumber(), 70);
        EXPECT_EQ (h.noteOffs()[0].message.getChannel(), 2);
        // The single entry comes from the release sent in the normal block.
        EXPECT_EQ (drainedEntries (probe (p).monitorQueue()), 1) << "bypassed blocks feed no monitor entries";
    }
}

TEST (AudioCallback, BypassedBlocksAdvanceThePublishedClock)
{
    EngineHarness h (44100.0, 128);
    h.processor().getParameters()[0]->setValueNotifyingHost (1.0f);
    h.runBlocks (3);
    // Three bypassed blocks of 128 samples still move the clock to 384.
    EXPECT_EQ (h.processor().published().samplePosition.load(), 384);
    EXPECT_EQ (probe (h.processor()).transport().samplePosition, 384);
}

TEST (AudioCallback, TransportIsReadFromThePlayHead)
{
    EngineHarness h;
    auto& p = h.processor();
    auto& head = h.playHead();

    head.bpm = 96.0;
    head.numerator = 6;
    head.denominator = 8;
    head.ppq = 7.5;
    h.runBlocks (1);
    EXPECT_DOUBLE_EQ (probe (p).transport().tempo, 96.0);
    EXPECT_DOUBLE_EQ (p.published().tempo.load(), 96.0);
    // Six eighths make three quarter-note beats, so 6/8 gives 3.0 beats per bar.
    EXPECT_DOUBLE_EQ (probe (p).transport().beatsPerBar, 3.0);
    EXPECT_DOUBLE_EQ (p.published().beatsPerBar.load(), 3.0);
    EXPECT_DOUBLE_EQ (probe (p).transport().ppq, 7.5);
    EXPECT_FALSE (probe (p).transport().playing);

    head.playing = true;
    h.runBlocks (1);
    EXPECT_TRUE (probe (p).transport().playing);
    EXPECT_TRUE (probe (p).transport().wasPlaying);

    // Nonsense from the host is ignored; the last good values stay.
    head.bpm = 0.0;
    head.numerator = 0;
    h.runBlocks (1);
    EXPECT_DOUBLE_EQ (probe (p).transport().tempo, 96.0);
    EXPECT_DOUBLE_EQ (probe (p).transport().beatsPerBar, 3.0);

    head.bpm = std::numeric_limits<double>::infinity();
    h.runBlocks (1);
    EXPECT_DOUBLE_EQ (probe (p).transport().tempo, 96.0);

    head.present = false; // a play head without a position: stopped, values kept
    h.runBlocks (1);
    EXPECT_FALSE (probe (p).transport().playing);
    EXPECT_DOUBLE_EQ (probe (p).transport().tempo, 96.0);

    head.present = true;
    head.playing = true;
    h.runBlocks (1);
    // With the play head removed after a playing block, the transport keeps saying it is playing.
    p.setPlayHead (nullptr); // no play head at all: everything keeps its value
    h.runBlocks (1);
    EXPECT_TRUE (probe (p).transport().playing);
    EXPECT_TRUE (probe (p).transport().wasPlaying);
}

TEST (AudioCallback, PanicReleasesEveryCountedNote)
{
    EngineHarness h;
    auto& p = h.processor();
    audition (p, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    audition (p, juce::MidiMessage::noteOn (16, 10, (juce::uint8) 100));
    h.runBlocks (1);

    // The two notes are on channels 1 and 16, so the panic must cover every channel. Its pending
    // flag is cleared once handled.
    probe (p).requestPanic();
    h.runBlocks (1);
    EXPECT_EQ (h.noteOffs().size(), 2u);
    EXPECT_TRUE (h.soundingNotes().empty());
    EXPECT_FALSE (probe (p).pending().panic);
}

TEST (AudioCallback, UnknownNoteOffReachesTheHostUnchanged)
{
    EngineHarness h;
    // No note-on came before it, so there is nothing to absorb, and the release goes out on its
    // own channel 4.
    audition (h.processor(), juce::MidiMessage::noteOff (4, 50));
    h.runBlocks (1);
    ASSERT_EQ (h.noteOffs().size(), 1u);
    EXPECT_EQ (h.noteOffs()[0].message.getChannel(), 4);
}

TEST (AudioCallback, WarmedUpBlockAllocatesNothing)
{
    // Sets up the processor without the harness so that the test owns the MIDI buffer and the
    // block loop, and the allocation count covers only processBlock.
    constexpr int blockSize = 256;
    PluginProcessor p;
    vexillo::test::FakePlayHead head;
    head.playing = true;
    p.setRateAndBufferSizeDetails (48000.0, blockSize);
    p.setPlayHead (&head);
    p.prepareToPlay (48000.0, blockSize);

    // Keys 60 to 71 get phrases on notes 72 to 83, so any channel-1 note-on at 72 or above comes
    // from a clip, not from input.
    for (int key = 60; key < 72; ++key)
        storePhrase (p, key, key + 12, 60.0, 10.0 + key);

    juce::AudioBuffer<float> audio (2, blockSize);
    juce::MidiBuffer midi;
    // Reserves room up front so that output added to the buffer does not need an allocation inside
    // the counted blocks.
    midi.ensureSize (8192);

    auto fillBlock = [&] (int i)
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60 + i % 12, (juce::uint8) 100), 0);
        // (i + 11) % 12 is the key struck in the previous block, so each block releases one key
        // and strikes the next.
        midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (i + 11) % 12), 3);
        midi.addEvent (juce::MidiMessage::noteOn (1, 50, (juce::uint8) 90), 4); // inside the modifier octave
        midi.addEvent (juce::MidiMessage::controllerEvent (3, 64, i % 2 ? 127 : 0), 10);
        midi.addEvent (juce::MidiMessage::controllerEvent (3, 1, i % 128), 11);
        midi.addEvent (juce::MidiMessage::channelPressureChange (3, 40), 12);

        p.queueAuditionMessage (juce::MidiMessage::noteOn (2, 72, (juce::uint8) 100));
        p.queueAuditionMessage (juce::MidiMessage::noteOff (2, 72));
        p.requestHistoryCommand (-1);
        p.requestModifier (6);
        p.togglePitchClass (i % 12);
        p.requestRootKey (70);
        probe (p).requestStop (i % 3, 100);
        probe (p).requestTakeUp (i % 3, 20);
        p.requestModifierOctave (i % 2 ? 36 : 48);
        p.requestRetime();
        probe (p).requestPanic (i % 5 == 0);
        // The transport changes state every 7 blocks, so starting and stopping it also run during
        // the warm-up and the counted blocks.
        head.playing = (i / 7) % 2 == 0;
    };

    // Twenty warm-up blocks go through every path once before counting starts, so first-use
    // allocations are not counted.
    for (int i = 0; i < 20; ++i)
    {
        fillBlock (i);
        p.processBlock (audio, midi);
    }

    int clipNotes = 0;
    for (int i = 20; i < 60; ++i)
    {
        fillBlock (i);
        {
            vexillo::test::ScopedAllocationCount allocations;
            p.processBlock (audio, midi);
            ASSERT_EQ (allocations.count(), 0u) << "block " << i;
        }
        // Channel 2's audition note 72 is left out by the channel test, so only clip notes are
        // counted.
        for (const auto metadata : midi)
            if (metadata.getMessage().isNoteOn() && metadata.getMessage().getChannel() == 1 && metadata.getMessage().getNoteNumber() >= 72)
                ++clipNotes;
    }
    EXPECT_GT (clipNotes, 0) << "clips must actually play for this to mean anything";
}

TEST (AudioCallback, TakeLengthRoundsUpToTheLaunchGridWhenLoopingTheRecordedLength)
{
    struct Case { double elapsedMs; double lengthMs; };
    // At 500 ms a step: 1100 rounds up to 1500, and 1000 stays 1000. 1000.0000005 also stays 1000,
    // so a sliver past a grid line does not add a step.
    const Case cases[] = { { 1100.0, 1500.0 }, { 1000.0, 1000.0 }, { 1000.0000005, 1000.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.elapsedMs) + " ms");
        EngineHarness h (48000.0, 480);
        auto& p = h.processor();
        p.setLoopEnabled (true);
        // -1 selects looping the recorded length, as the test name says.
        p.setLoopLengthIdx (-1);
        p.setLaunchQuantPower (true);
        p.setLaunchQuantNote (2); // quarter notes: 500 ms at 120 BPM
        h.runMs (2000.0);

        // The take's start is set so that at the next block's start, 2000 ms, it has run
        // c.elapsedMs.
        probe (p).placeStartedTake (2000.0 - c.elapsedMs); // the next block starts at 2000 ms
        h.runBlocks (1);

        EXPECT_NEAR (p.published().recordElapsedMs.load(), c.elapsedMs, 1e-6);
        EXPECT_NEAR (p.published().recordLengthMs.load(), c.lengthMs, 1e-6);
        EXPECT_TRUE (p.published().recording.load());
        // A loop phase of -1 means no phase is published while recording.
        EXPECT_EQ (p.published().loopPhaseMs.load(), -1.0);
    }
}

TEST (AudioCallback, NoTakePublishesNoLengthAndNoPhase)
{
    EngineHarness h;
    h.runBlocks (3);
    const auto& ui = h.processor().published();
    EXPECT_EQ (ui.recordElapsedMs.load(), 0.0);
    EXPECT_EQ (ui.recordLengthMs.load(), 0.0);
    EXPECT_EQ (ui.loopPhaseMs.load(), -1.0);
    EXPECT_FALSE (ui.recording.load());
    EXPECT_EQ (ui.tempo.load(), 120.0);
}

TEST (AudioCallback, RootKeyRequestsWaitForTheTakeAndSkipTheModifierOctave)
{
    EngineHarness h;
    auto& p = h.processor();

    p.requestRootKey (52); // inside the modifier octave 48..59: consumed and ignored
    h.runBlocks (1);
    EXPECT_EQ (p.published().rootKey.load(), 60);
    // -2 shows the request was consumed, not left waiting.
    EXPECT_EQ (probe (p).pending().rootKey, -2);

    // While a thru take runs, a root key request stays pending across blocks, and it is applied in
    // the first block after the take ends.
    probe (p).placeThruTake (true);
    p.requestRootKey (65);
    h.runBlocks (2);
    EXPECT_EQ (p.published().rootKey.load(), 60) << "no root key change during a take";

    probe (p).placeThruTake (false);
    h.runBlocks (1);
    EXPECT_EQ (p.published().rootKey.load(), 65);
}

TEST (AudioCallback, ModifierOctaveRequestMovesAndPublishesTheOctave)
{
    EngineHarness h;
    auto& p = h.processor();
    // Moves the modifier octave to 36 to 47. The -1 checked below shows the request was consumed.
    probe (p).requestOctaveUnpublished (36);
    h.runBlocks (1);
    EXPECT_EQ (probe (p).input().modifierOctave, 36);
    EXPECT_EQ (p.published().modOctave.load(), 36);
    EXPECT_EQ (probe (p).pending().modifierOctave, -1);

    // The octave now ends at 47: key 50 plays, key 40 is a modifier (focus up, published while held).
    h.noteOn (h.position(), 42);
    h.runBlocks (1);
    // 42 is 6 above the octave's base 36, so modifier 6 is shown as held until the key is
    // released.
    EXPECT_TRUE (p.published().modifierHeld[6].load());
    h.noteOff (h.position(), 42);
    h.runBlocks (1);
    EXPECT_FALSE (p.published().modifierHeld[6].load());
}

TEST (AudioCallback, SingleLayerInteractionSendsInputToTheFocusedUpperLayer)
{
    EngineHarness h;
    auto& p = h.processor();
    // With one-layer interaction, 3 visible layers and focus on layer 2, input goes to that upper
    // layer instead of starting main-layer clips.
    p.setKeyboardInteraction ((int) LayerMode::oneLayer);
    p.setVisibleLayerCount (3);
    probe (p).placeFocus (2);

    h.noteOn (h.position() + 3, 72);
    h.runBlocks (1);
    EXPECT_EQ (p.published().rootKey.load(), 72) << "a key played for an upper layer becomes the root key";
    EXPECT_TRUE (probe (p).input().inputKeys[72]);
    h.noteOff (h.position(), 72);
    h.runBlocks (1);
    EXPECT_FALSE (probe (p).input().inputKeys[72]);
}

TEST (AudioCallback, PitchClassTogglesPublishTheScale)
{
    EngineHarness h;
    auto& p = h.processor();
    p.togglePitchClass (0);
    p.togglePitchClass (7);
    h.runBlocks (1);
    // Bit n is pitch class n: 0 and 7 give 1 + 128 = 129. Toggling 7 again leaves 1.
    EXPECT_EQ (p.published().scaleMask.load(), (1 << 0) | (1 << 7));

    p.togglePitchClass (7);
    h.runBlocks (1);
    EXPECT_EQ (p.published().scaleMask.load(), 1 << 0);
}

TEST (AudioCallback, BypassEndsTheNotesTheEngineWasSounding)
{
    for (const bool hostPath : { false, true })
    {
        SCOPED_TRACE (hostPath ? "host bypass" : "bypass parameter");
        EngineHarness h;
        auto& p = h.processor();
        storePhrase (p, 72, 84, 5000.0, 9000.0);
        h.noteOn (0, 72);
        // The phrase's second note starts at 5000 ms, so after two blocks only 84 on channel 1
        // sounds.
        h.noteOff (100, 72); // one shot: the clip plays on after the release
        h.runBlocks (2);
        ASSERT_EQ (h.soundingNotes(), (std::vector<std::pair<int, int>> { { 1, 84 } }));

        juce::MidiBuffer midi;
        if (hostPath)
        {
            juce::AudioBuffer<float> audio (2, h.blockSize());
            p.processBlockBypassed (audio, midi);
        }
        else
        {
            p.getParameters()[0]->setValueNotifyingHost (1.0f);
            juce::AudioBuffer<float> audio (2, h.blockSize());
            p.processBlock (audio, midi);
        }

        // Either bypass path sends exactly one message, the release of the clip's note, and frees
        // the key.
        ASSERT_EQ (midi.getNumEvents(), 1);
        const auto off = (*midi.begin()).getMessage();
        EXPECT_TRUE (off.isNoteOff());
        EXPECT_EQ (off.getNoteNumber(), 84);
        EXPECT_FALSE (probe (p).keyBusy (0, 72));
    }
}

TEST (AudioCallback, StopAndRefreshOfOneKeyInOneBlockOnlyStops)
{
    EngineHarness h;
    auto& p = h.processor();
    storePhrase (p, 72, 84, 5000.0, 9000.0);
    h.noteOn (0, 72);
    h.noteOff (100, 72);
    h.runBlocks (2);
    ASSERT_TRUE (probe (p).keyBusy (0, 72));

    // Take-up and stop for the same key are both requested before one block.
    probe (p).requestTakeUp (0, 72);
    probe (p).requestStop (0, 72);
    const auto stopBlock = h.position();
    h.runBlocks (4);

    EXPECT_FALSE (probe (p).keyBusy (0, 72));
    EXPECT_EQ (h.noteOns().size(), 1u) << "nothing restarts the stopped key";
    ASSERT_EQ (h.noteOffs().size(), 1u);
    // The release falls at the first sample of the block that handled both requests.
    EXPECT_EQ (h.noteOffs()[0].sample, stopBlock);
    EXPECT_FALSE (probe (p).keyRequests (0, 72).takeUp);
    EXPECT_TRUE (h.noteInvariantViolations().empty());
}

TEST (AudioCallback, TransportStartStopsEveryClip)
{
    EngineHarness h;
    auto& p = h.processor();
    storePhrase (p, 72, 84, 5000.0, 9000.0);
    storePhrase (p, 74, 90, 5000.0, 9000.0);
    h.noteOn (0, 72);
    h.noteOn (0, 74);
    h.noteOff (10, 72);
    h.noteOff (10, 74);
    h.runBlocks (2);
    ASSERT_EQ (h.soundingNotes().size(), 2u);

    // The transport starting stops both clips in that block.
    h.playHead().playing = true;
    h.runBlocks (1);
    EXPECT_TRUE (h.soundingNotes().empty());
    EXPECT_FALSE (h.anyKeyBusy());
    EXPECT_TRUE (h.noteInvariantViolations().empty());

    // Without a play head the engine keeps the transport as it was: a clip started now plays on.
    p.setPlayHead (nullptr);
    h.noteOn (h.position(), 72);
    h.runBlocks (2);
    EXPECT_EQ (h.soundingNotes().size(), 1u);
}

TEST (AudioCallback, RepeatedUndoRequestsBeforeABlockUndoOneStep)
{
    EngineHarness h;
    auto& p = h.processor();
    auto firstNote = [&p] { return p.getKeySequence (65, 0).events.empty() ? -1 : p.getKeySequence (65, 0).events.front().note; };

    for (const int note : { 40, 41 })
    {
        // Notes 40 and 41 are each kept as an undo step, and 42 is left as the current clip.
        storePhrase (p, 65, note, 100.0, 200.0);
        probe (p).keepUndoStepOfKeys (0, { 65 });
    }
    storePhrase (p, 65, 42, 100.0, 200.0);

    p.requestHistoryCommand (-1);
    p.requestHistoryCommand (-1);
    // Two undos queued before one block undo one step, from 42 back to 41.
    h.runBlocks (2);
    EXPECT_EQ (firstNote(), 41);

    p.requestHistoryCommand (-1);
    // The undo and redo both come before the block, so only the redo counts, bringing 42 back.
    p.requestHistoryCommand (+1); // the last request wins: one redo
    h.runBlocks (1);
    EXPECT_EQ (firstNote(), 42);
}

TEST (AudioCallback, LeavingLatchReleasesLatchedKeysButNotHeldOnes)
{
    EngineHarness h;
    auto& p = h.processor();
    p.setTriggerMode ((int) TriggerMode::latch);
    // The block applies latch mode before any note arrives.
    h.runBlocks (1);
    storePhrase (p, 72, 84, 5000.0, 9000.0);
    storePhrase (p, 74, 90, 5000.0, 9000.0);

    h.noteOn (h.position(), 72);
    h.noteOff (h.position() + 10, 72); // latched
    h.noteOn (h.position() + 20, 74);  // still held
    h.runBlocks (2);
    ASSERT_EQ (h.soundingNotes().size(), 2u);

    p.setTriggerMode ((int) TriggerMode::gate); // gate
    h.runBlocks (1);
    // Leaving latch stops the latched key's clip (84), while the held key's clip (90) keeps
    // sounding.
    EXPECT_EQ (h.soundingNotes(), (std::vector<std::pair<int, int>> { { 1, 90 } }));

    h.noteOff (h.position(), 74);
    h.runBlocks (1);
    EXPECT_TRUE (h.soundingNotes().empty()) << "under gate the held key ends on release";
    EXPECT_TRUE (h.noteInvariantViolations().empty());
}
