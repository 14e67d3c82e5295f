#include "plugin/PluginProcessor.h"
#include "support/EngineProbe.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>

namespace
{
std::vector<juce::MidiMessage> messagesOf (const juce::MidiBuffer& buffer)
{
    std::vector<juce::MidiMessage> result;
    for (const auto metadata : buffer)
        result.push_back (metadata.getMessage());
    return result;
}

// The speed keys of the default modifier octave (48..59).
constexpr int speedUpKey = 48 + 10, speedDownKey = 48 + 11;

KeySequence oneNoteClip (int note)
{
    KeySequence clip;
    clip.events.push_back ({ note, 100, 1, true, 0.0, false });
    clip.events.push_back ({ note, 0, 1, false, 100.0, false });
    clip.updateNoteStats();
    return clip;
}
} // namespace

TEST (NoteOutput, ClampsChannelNoteAndVelocity)
{
    struct Case { int channel, note, velocity; int sentChannel, sentNote, sentVelocity; };
    const Case cases[] = {
        { 0, -3, 0, 1, 0, 1 },
        { 17, 140, 200, 16, 127, 127 },
        { 5, 60, 64, 5, 60, 64 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("channel " + std::to_string (c.channel) + " note " + std::to_string (c.note));
        PluginProcessor p;
        const NoteContext top { 2 }; // no counting or cascade upstairs
        juce::MidiBuffer out;
        const auto lock = probe (p).holdEngine();

        probe (p).emitNoteOn (top, out, c.channel, c.note, c.velocity, 7);
        probe (p).emitNoteOff (top, out, c.channel, c.note, 9);

        const auto m = messagesOf (out);
        ASSERT_EQ (m.size(), 2u);
        EXPECT_TRUE (m[0].isNoteOn());
        EXPECT_EQ (m[0].getChannel(), c.sentChannel);
        EXPECT_EQ (m[0].getNoteNumber(), c.sentNote);
        EXPECT_EQ (m[0].getVelocity(), c.sentVelocity);
        EXPECT_EQ ((int) m[1].getRawData()[0], 0x80 | (c.sentChannel - 1)) << "note-offs are real note-offs";
        EXPECT_EQ (m[1].getVelocity(), 0);
    }
}

TEST (NoteOutput, NoteOfAClipKeyUpstairsIsHandedToTheNextLayer)
{
    PluginProcessor p;
    p.setVisibleLayerCount (2);
    probe (p).placeClip (1, 60, oneNoteClip (72));
    juce::MidiBuffer out;
    const auto lock = probe (p).holdEngine();

    const NoteContext key48 { 0, 48 };
    probe (p).emitNoteOn (key48, out, 1, 60, 100, 5);
    probe (p).emitNoteOn (key48, out, 1, 60, 100, 6); // the same pitch again: still one request
    probe (p).emitNoteOff (key48, out, 1, 60, 10);
    probe (p).emitNoteOff (key48, out, 1, 60, 12);

    EXPECT_EQ (out.getNumEvents(), 0) << "the diverted note is not sent";
    ASSERT_EQ (probe (p).cascadeRequests().size(), 2u);
    const auto on = probe (p).cascadeRequests()[0];
    EXPECT_TRUE (on.noteOn);
    EXPECT_EQ (on.note, 60);
    EXPECT_EQ (on.sampleOffset, 5);
    EXPECT_EQ (on.sourceKey, 48);
    EXPECT_EQ (on.targetLayer, 1);
    const auto off = probe (p).cascadeRequests()[1];
    EXPECT_FALSE (off.noteOn);
    EXPECT_EQ (off.sampleOffset, 12) << "the release goes when the last instance ends";
    EXPECT_FALSE (probe (p).layer (0).divertedUp[60]);
}

TEST (NoteOutput, CascadeSendsTheNoteWhenNothingUpstairsTakesIt)
{
    struct Case { const char* name; int visible; bool dry; bool clipUpstairs; bool cascade; bool sent; size_t requests; };
    const Case cases[] = {
        { "layer 1 hidden", 1, false, true, true, true, 2 },
        { "layer 1 dry", 2, true, true, true, true, 2 },
        { "no clip on layer 1", 2, false, false, true, true, 2 },
        { "cascade off", 2, false, true, false, true, 0 },
        { "taken upstairs", 2, false, true, true, false, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PluginProcessor p;
        p.setVisibleLayerCount (c.visible);
        probe (p).settingsToPlace().layerDry[1] = c.dry;
        probe (p).settingsToPlace().cascadeEnabled = c.cascade;
        if (c.clipUpstairs)
            probe (p).placeClip (1, 64, oneNoteClip (64));
        juce::MidiBuffer out;
        const auto lock = probe (p).holdEngine();

        probe (p).emitNoteOn ({}, out, 1, 64, 100, 0);
        probe (p).emitNoteOff ({}, out, 1, 64, 1);
        EXPECT_EQ (out.getNumEvents(), c.sent ? 2 : 0);
        EXPECT_EQ (probe (p).cascadeRequests().size(), c.requests);
    }
}

TEST (NoteOutput, ThruTakeQueuesReleasesButNoStarts)
{
    PluginProcessor p;
    probe (p).placeThruTake (true);
    juce::MidiBuffer out;
    const auto lock = probe (p).holdEngine();

    probe (p).emitNoteOn ({}, out, 1, 60, 100, 0);
    probe (p).emitNoteOff ({}, out, 1, 60, 1);
    ASSERT_EQ (probe (p).cascadeRequests().size(), 1u);
    EXPECT_FALSE (probe (p).cascadeRequests()[0].noteOn);
    EXPECT_EQ (probe (p).take().notesToCapture, 2) << "sent notes are captured while a take runs";
}

TEST (NoteOutput, MutedLayerStaysSilentButKeepsCounting)
{
    PluginProcessor p;
    probe (p).placeLayerMuted (0, true);
    juce::MidiBuffer out;
    const auto lock = probe (p).holdEngine();

    probe (p).emitNoteOn ({}, out, 1, 60, 100, 0);
    EXPECT_EQ (out.getNumEvents(), 0);
    EXPECT_EQ (probe (p).layer (0).noteCounts[60], 1);
    EXPECT_EQ (probe (p).cascadeRequests().size(), 1u);

    NoteContext soundingWhenMuted;
    soundingWhenMuted.emitSoundWhenMuted = true;
    probe (p).emitNoteOff (soundingWhenMuted, out, 1, 60, 3);
    EXPECT_EQ (out.getNumEvents(), 1);
}

TEST (NoteOutput, MixVelocityMovesTowardsTheControlValue)
{
    struct Case { bool power; int amount, v, c, expected; };
    const Case cases[] = {
        { true, 50, 100, 33, 67 }, // 66.5 rounds away from zero
        { true, 0, 100, 1, 100 },
        { true, 100, 100, 0, 1 },  // never below 1
        { false, 100, 200, 5, 127 },
        { false, 50, 0, 5, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.amount) + "% of " + std::to_string (c.c) + " into " + std::to_string (c.v));
        EXPECT_EQ (noteoutput::mixVelocity (c.power, c.amount, c.v, c.c), c.expected);
    }
}

TEST (NoteOutput, DynamicsFollowTheChosenSource)
{
    vexillo::test::EngineHarness h;
    auto& p = h.processor();
    p.setVelControlAmount (100); // the control value alone
    // The controllers' values as a player leaves them: each source takes its own controller only.
    p.setVelModSource ((int) DynamicsSource::modWheel);
    h.controller (h.position(), 1, 20);
    h.runBlocks (1);
    p.setVelModSource ((int) DynamicsSource::polyPressure);
    h.send (h.position(), juce::MidiMessage::aftertouchChange (1, 61, 90));
    h.runBlocks (1);

    struct Case { int source; bool raw; int expected; };
    const Case cases[] = { { 0, false, 100 }, { 1, false, 40 }, { 2, false, 20 }, { 3, false, 20 }, { 4, false, 90 }, { 4, true, 100 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("source " + std::to_string (c.source));
        p.setVelModSource (c.source);
        EXPECT_EQ (probe (p).clipVelocity (100, c.raw, 40, 61), c.expected);
    }
}

TEST (NoteOutput, ControllersFeedTheDynamicsSource)
{
    vexillo::test::EngineHarness h;
    auto& p = h.processor();

    p.setVelModSource ((int) DynamicsSource::modWheel);
    h.controller (0, 1, 55, 3);
    h.send (1, juce::MidiMessage::channelPressureChange (3, 99)); // not the mod wheel source
    h.runBlocks (1);
    EXPECT_EQ (probe (p).input().modWheel, 55);

    p.setVelModSource ((int) DynamicsSource::polyPressure);
    h.send (h.position(), juce::MidiMessage::channelPressureChange (3, 70)); // no note yet on channel 3
    h.send (h.position() + 1, juce::MidiMessage::aftertouchChange (2, 100, 80));
    h.runBlocks (1);
    EXPECT_EQ (probe (p).input().pressure[100], 80);
    for (int k = 0; k < 128; ++k)
    {
        if (k == 100)
            continue;
        ASSERT_EQ (probe (p).input().pressure[k], 127) << k;
    }

    h.noteOn (h.position(), 70, 100, 3);
    h.send (h.position() + 2, juce::MidiMessage::channelPressureChange (3, 33));
    h.runBlocks (1);
    EXPECT_EQ (probe (p).input().pressure[70], 33) << "channel pressure follows the channel's last note";
}

TEST (NoteOutput, SpeedChangeWaitsForTheNextLaunchGridPoint)
{
    vexillo::test::EngineHarness h (48000.0, 480);
    auto& p = h.processor();
    p.setLaunchQuantPower (true);
    p.setLaunchQuantNote (2); // a quarter note
    h.playHead().playing = true;
    h.playHead().bpm = 120.0;
    h.playHead().ppq = 3.2;
    h.runBlocks (1); // the transport starts at beat 3.2

    const int64_t gridPoint = h.position() - 480 + 19200; // 0.8 beats after the block that started at 3.2
    h.noteOn (h.position(), speedUpKey);
    while (h.position() + 480 <= gridPoint)
    {
        h.runBlocks (1);
        ASSERT_EQ (probe (p).input().gridSpeed, 1.0) << "at " << h.position();
    }
    h.runBlocks (1);
    EXPECT_EQ (probe (p).input().gridSpeed, 2.0);

    p.setLaunchQuantPower (false);
    h.noteOff (h.position(), speedUpKey);
    h.noteOn (h.position(), speedDownKey);
    h.runBlocks (1);
    EXPECT_EQ (probe (p).input().gridSpeed, 0.5) << "without launch quantisation the change is immediate";
}

// The output after the reference counting and the host's buffer are written by appending bytes in order
// rather than through MidiBuffer::addEvent: each must read back exactly as addEvent's buffer does, for
// messages of every length the output carries and for events at one position and at rising positions.
TEST (NoteOutput, InOrderAppendsReadBackAsAddEventWritesThem)
{
    const std::vector<std::pair<juce::MidiMessage, int>> cases {
        { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 },
        { juce::MidiMessage::noteOff (1, 60), 0 },                  // same position, kept in order
        { juce::MidiMessage::controllerEvent (16, 64, 127), 0 },
        { juce::MidiMessage::programChange (3, 7), 5 },             // two bytes
        { juce::MidiMessage::channelPressureChange (2, 90), 5 },
        { juce::MidiMessage::pitchWheel (4, 12000), 255 },
        { juce::MidiMessage::createSysExMessage ("\x01\x02\x03\x04\x05", 5), 255 }, // seven bytes
        { juce::MidiMessage::noteOn (16, 127, (juce::uint8) 1), 4095 },
    };

    juce::MidiBuffer added, appended;
    for (const auto& [message, position] : cases)
    {
        added.addEvent (message, position);
        noteoutput::appendInOrder (appended, message.getRawData(), message.getRawDataSize(), position);
    }

    ASSERT_EQ (appended.getNumEvents(), (int) cases.size());
    EXPECT_EQ (appended.data, added.data);

    juce::MidiBuffer copied;
    copied.addEvent (juce::MidiMessage::noteOn (9, 1, (juce::uint8) 1), 17); // replaced, not kept
    noteoutput::copyEvents (copied, appended);
    EXPECT_EQ (copied.data, added.data);

    size_t i = 0;
    for (const auto metadata : copied)
    {
        ASSERT_LT (i, cases.size());
        EXPECT_EQ (metadata.samplePosition, cases[i].second);
        EXPECT_TRUE (metadata.getMessage().getDescription() == cases[i].first.getDescription()) << i;
        ++i;
    }
    EXPECT_EQ (i, cases.size());
}

// A slot walked after another that sent a later event in the same block writes its own rising run before
// that event: each of its messages is placed behind the last one it placed, so the run steps over the
// other slot's events once, not the whole buffer again for every message (n^2 over a dense block). Every
// case's bytes are those MidiBuffer::addEvent gives.
TEST (NoteOutput, ARisingRunBeforeTheBuffersEndStepsOverEachEventOnce)
{
    struct Case
    {
        const char* name;
        std::vector<int> others; // positions of another writer's note-ons, written first in this order
        std::vector<std::vector<int>> runs; // rising runs of positions, written one after another
    };
    auto rising = [] (int from, int count, int every)
    {
        std::vector<int> at;
        for (int i = 0; i < count; ++i)
            at.push_back (from + i / every);
        return at;
    };
    std::vector<int> everyOther;
    for (int at = 0; at < 250; at += 2)
        everyOther.push_back (at);
    everyOther.push_back (255);
    const std::vector<Case> cases {
        { "a dense run before one later event", { 255 }, { rising (0, 500, 2) } },
        { "a run among another slot's events", everyOther, { rising (1, 400, 2) } },
        { "a second run starting before the first's end", { 255 }, { rising (100, 240, 2), rising (0, 240, 2) } },
    };
    for (const auto& c : cases)
    {
        juce::MidiBuffer reference, written;
        noteoutput::BufferEnd end;
        for (const int at : c.others)
        {
            const auto m = juce::MidiMessage::noteOn (2, 50, (juce::uint8) 80);
            reference.addEvent (m, at);
            noteoutput::addEvent (written, m, at, end);
        }
        int i = 0;
        for (const auto& run : c.runs)
            for (const int at : run)
            {
                const auto m = ++i % 2 == 0 ? juce::MidiMessage::noteOn (1, i % 128, (juce::uint8) 90)
                                            : juce::MidiMessage::noteOff (1, i % 128);
                reference.addEvent (m, at);
                noteoutput::addEvent (written, m, at, end);
            }
        EXPECT_EQ (written.data, reference.data) << c.name;
        // Each run steps over what the buffer holds once at most.
        EXPECT_LE (end.walked, c.runs.size() * (size_t) written.getNumEvents()) << c.name;
    }
}

// The engine's note messages go in through noteoutput::addEvent, which appends when a message falls at or
// after the buffer's last event and knows that end only while nothing else wrote to the buffer: random
// positions, rising runs, writes by others between (addEvent and appends of other lengths), messages
// other than notes through it, and clears give the very bytes MidiBuffer::addEvent alone gives.
TEST (NoteOutput, TheEngineAddsNotesAsAddEventDoesWhateverElseWritesTheBuffer)
{
    std::mt19937 random (31);
    for (int round = 0; round < 200; ++round)
    {
        juce::MidiBuffer reference, written;
        noteoutput::BufferEnd end;
        int rising = 0;
        for (int i = 0; i < 300; ++i)
        {
            const int kind = (int) (random() % 20);
            if (kind == 0)
            {
                // Another writer: a controller or a sysex through addEvent, at any position; every third
                // through the engine's writer itself, which hands such messages to addEvent.
                const auto other = random() % 2 == 0 ? juce::MidiMessage::controllerEvent (1, 7, 100)
                                                     : juce::MidiMessage::createSysExMessage ("\x01\x02\x03", 3);
                const int at = (int) (random() % 256);
                reference.addEvent (other, at);
                if (i % 3 == 0)
                    noteoutput::addEvent (written, other, at, end);
                else
                    written.addEvent (other, at);
                continue;
            }
            if (kind == 1)
            {
                // A clear, then as many bytes as before written back by another writer.
                const int events = written.getNumEvents();
                reference.clear();
                written.clear();
                for (int k = 0; k < events; ++k)
                {
                    const auto m = juce::MidiMessage::noteOn (2, 40, (juce::uint8) 1);
                    reference.addEvent (m, 200 - k % 50);
                    written.addEvent (m, 200 - k % 50);
                }
                end = {}; // as the engine's clears forget the ends
                continue;
            }

            rising += (int) (random() % 3);
            const int at = kind < 12 ? rising % 256 : (int) (random() % 256);
            const auto m = random() % 2 == 0 ? juce::MidiMessage::noteOn (1 + (int) (random() % 16), i % 128, (juce::uint8) 90)
                                             : juce::MidiMessage::noteOff (1 + (int) (random() % 16), i % 128);
            reference.addEvent (m, at);
            noteoutput::addEvent (written, m, at, end);
        }
        ASSERT_EQ (written.data, reference.data) << "round " << round;
    }
}
