#include "processor/PluginProcessor.h"
#include "support/ProcessorTestAccess.h"
#include "support/AllocationCounter.h"
#include "support/ClipEvents.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

using vexillo::test::EngineHarness;

namespace
{
using vexillo::test::off;
using vexillo::test::on;

constexpr double rate = 48000.0;
constexpr int clipKey = 60;

// A four-second phrase: long enough to be playing at every step of a test.
void storeLongPhrase (PluginProcessor& p, int key)
{
    auto& q = internals (p).keyMap0[(size_t) key];
    q.events = { on (64, 0), off (64, 1000), on (67, 0), off (67, 1000), on (71, 0), off (71, 2000) };
    q.bpm = 120.0;
    q.updateNoteStats();
}

// Note-ons of pitch in the output from index `from` on.
int countOn (const EngineHarness& h, int pitch, size_t from = 0)
{
    int n = 0;
    for (size_t i = from; i < h.output().size(); ++i)
        n += h.output()[i].message.isNoteOn() && h.output()[i].message.getNoteNumber() == pitch;
    return n;
}
} // namespace

TEST (KeyInput, TriggerModeAndPolyphonyDecidePressReleaseAndRetrigger)
{
    enum Poly { poly, mono, legato };
    struct Case
    {
        int mode;
        Poly polyphony;
        bool playsAfterRelease;
        bool playsAfterRetrigger;
        size_t overflowAfterRetrigger;
        bool retriggerRestartsFromStart; // the new run strikes the clip's first note at the press
    };
    const Case cases[] = {
        { 0, poly, false, true, 0, true },    { 0, mono, false, true, 0, true },     { 0, legato, false, true, 0, true },
        { 1, poly, true, true, 1, true },     { 1, mono, true, true, 0, true },      { 1, legato, true, true, 0, false },
        { 2, poly, true, false, 0, false },   { 2, mono, true, false, 0, false },    { 2, legato, true, false, 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " polyphony " << (int) c.polyphony);
        EngineHarness h (rate, 256);
        auto& p = h.processor();
        internals (p).settings.triggerMode = (TriggerMode) c.mode;
        internals (p).settings.monoMode = c.polyphony != poly;
        internals (p).settings.legato = c.polyphony == legato;
        storeLongPhrase (p, clipKey);

        h.noteOn (100, clipKey);
        h.run (4800);
        ASSERT_TRUE (internals (p).slots0[clipKey].active);
        EXPECT_EQ (countOn (h, 64), 1);

        h.noteOff (h.position() + 10, clipKey);
        h.run (4800);
        EXPECT_EQ (internals (p).slots0[clipKey].active, c.playsAfterRelease);

        const auto mark = h.output().size();
        h.noteOn (h.position() + 10, clipKey);
        h.run (4800);
        EXPECT_EQ (internals (p).slots0[clipKey].active, c.playsAfterRetrigger);
        EXPECT_EQ (internals (p).overflow0.size(), c.overflowAfterRetrigger);
        EXPECT_EQ (countOn (h, 64, mark) == 1, c.retriggerRestartsFromStart);

        h.noteOff (h.position() + 10, clipKey);
        h.run (48000 * 5);
        for (const auto& problem : h.noteInvariantViolations())
            ADD_FAILURE() << problem;
    }
}

TEST (KeyInput, SeventeenthRetriggerEvictsTheOldestOverflowVoice)
{
    EngineHarness h (rate, 256);
    auto& p = h.processor();
    internals (p).settings.triggerMode = TriggerMode::oneShot;
    storeLongPhrase (p, clipKey);

    // The first press starts the key; each of the next 17 hands the running phrase to an overflow voice.
    std::vector<int64_t> starts;
    for (int i = 0; i < 18; ++i)
    {
        const auto at = h.position() + 10;
        h.noteOn (at, clipKey);
        h.noteOff (at + 100, clipKey);
        h.run (512);
        starts.push_back (internals (p).slots0[clipKey].startSample);
    }

    // 16 hand-overs filled the list; the 17th stopped the first run and kept the second to seventeenth.
    ASSERT_EQ (starts.size(), 18u);
    ASSERT_EQ (internals (p).overflow0.size(), 16u);
    for (size_t i = 0; i < internals (p).overflow0.size(); ++i)
        EXPECT_EQ (internals (p).overflow0[i].startSample, starts[i + 1]) << i;
    EXPECT_TRUE (internals (p).overflow0.front().stopAtCycleEnd);
}

TEST (KeyInput, MonoHandsOverToTheNewestHeldKey)
{
    EngineHarness h (rate, 256);
    auto& p = h.processor();
    internals (p).settings.monoMode = true;
    internals (p).settings.triggerMode = TriggerMode::gate;
    storeLongPhrase (p, 60);
    storeLongPhrase (p, 62);

    h.noteOn (100, 60);
    h.noteOn (2000, 62);
    h.run (4800);
    EXPECT_FALSE (internals (p).slots0[60].isBusy());
    EXPECT_TRUE (internals (p).slots0[62].active);
    EXPECT_EQ (internals (p).monoKey, 62);

    h.noteOff (h.position() + 10, 62);
    h.run (512);
    EXPECT_TRUE (internals (p).slots0[60].active); // A takes over from its start
    EXPECT_FALSE (internals (p).slots0[62].isBusy());
    EXPECT_EQ (internals (p).monoKey, 60);

    h.noteOff (h.position() + 10, 60);
    h.run (512);
    EXPECT_FALSE (internals (p).slots0[60].isBusy());
    EXPECT_TRUE (h.noteInvariantViolations().empty());
}

TEST (KeyInput, NoAllocationWhileClipsPlayLoopAndRetrigger)
{
    EngineHarness h (rate, 256);
    auto& p = h.processor();
    internals (p).settings.triggerMode = TriggerMode::oneShot;
    internals (p).settings.loopEnabled = true;
    internals (p).settings.inputQuantPower = true;
    internals (p).settings.inputQuantAmount = -60; // humanised: every loop cycle re-quantises
    for (int key = 60; key < 72; ++key)
    {
        auto& q = internals (p).keyMap0[(size_t) key];
        q.events = { on (key, 0), off (key, 90), on (key + 12, 30), off (key + 12, 100) };
        q.tailMs = 30.0;
        q.updateNoteStats();
    }

    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    midi.ensureSize (8192);
    auto block = [&] (int pressKey)
    {
        midi.clear();
        if (pressKey >= 0)
        {
            // No release: in one shot a released looping phrase would end after its cycle.
            midi.addEvent (juce::MidiMessage::noteOn (1, pressKey, (juce::uint8) 100), 17);
        }
        p.processBlock (audio, midi);
    };

    auto pattern = [&]
    {
        for (int i = 0; i < 400; ++i)
            block (i % 3 == 0 ? 60 + (i / 3) % 12 : -1);
    };

    pattern(); // fills the overflow lists and the output buffers once
    vexillo::test::ScopedAllocationCount count;
    pattern();
    EXPECT_EQ (count.count(), 0u);
    EXPECT_FALSE (internals (p).overflow0.empty());
}

TEST (KeyInput, RandomPlayingNeverLeavesANoteHanging)
{
    for (int seed = 1; seed <= 40; ++seed)
    {
        juce::Random random (seed);
        EngineHarness h (rate, 128 + 64 * random.nextInt (4));
        auto& p = h.processor();

        const int mode = random.nextInt (3);
        const bool mono = random.nextBool();
        const bool legato = random.nextBool();
        const bool loop = random.nextBool();
        const bool launchGrid = random.nextBool();
        const bool dry = random.nextBool();
        const int amount = random.nextInt ({ -100, 101 });
        internals (p).settings.triggerMode = (TriggerMode) mode;
        internals (p).settings.monoMode = mono;
        internals (p).settings.legato = legato;
        internals (p).settings.loopEnabled = loop;
        internals (p).settings.loopLengthIdx = random.nextInt ({ -1, 3 });
        internals (p).settings.launchQuantPower = launchGrid;
        internals (p).settings.launchQuantNote = 4;
        internals (p).settings.inputQuantPower = true;
        internals (p).settings.inputQuantAmount = amount;
        internals (p).settings.layerDry[0] = dry;

        // Keys 60..63 hold phrases, 64 a chord, 65 nothing.
        for (int key = 60; key < 64; ++key)
        {
            auto& q = internals (p).keyMap0[(size_t) key];
            const int a = 40 + random.nextInt (40), b = a + 1 + random.nextInt (12);
            q.events = { on (a, random.nextInt (50)), on (b, random.nextInt (200)), off (a, random.nextInt (300)),
                         off (b, random.nextInt (300)), on (a, random.nextInt (100)), off (a, random.nextInt (200)) };
            q.tailMs = random.nextInt (300);
            q.updateNoteStats();
        }
        internals (p).keyMap0[64].events = { on (48, 0), on (52, 10), on (55, 10), off (48, 300), off (52, 0), off (55, 0) };
        internals (p).keyMap0[64].updateNoteStats();

        std::string scenario = "seed " + std::to_string (seed) + ": mode " + std::to_string (mode) + " mono "
                               + std::to_string (mono) + " legato " + std::to_string (legato) + " loop "
                               + std::to_string (loop) + " grid " + std::to_string (launchGrid) + " dry "
                               + std::to_string (dry) + " amount " + std::to_string (amount) + "; events:";
        std::array<bool, 6> held {};
        int64_t t = 0;
        for (int i = 0; i < 40; ++i)
        {
            t += random.nextInt (6000);
            const int k = random.nextInt (6);
            if (held[(size_t) k])
                h.noteOff (t, 60 + k);
            else
                h.noteOn (t, 60 + k, 1 + random.nextInt (127));
            held[(size_t) k] = ! held[(size_t) k];
            scenario += " " + std::to_string (t) + (held[(size_t) k] ? "+" : "-") + std::to_string (60 + k);
        }
        for (int k = 0; k < 6; ++k)
            if (held[(size_t) k])
                h.noteOff (t + 10, 60 + k);
        h.run (t + 48000);

        // A transport start stops everything: whatever is still counted must be released by it.
        h.playHead().playing = true;
        h.runBlocks (2);

        SCOPED_TRACE (scenario);
        for (const auto& problem : h.noteInvariantViolations())
            ADD_FAILURE() << problem;
        EXPECT_TRUE (h.soundingNotes().empty());
        EXPECT_FALSE (internals (p).isAnythingPlaying());
        EXPECT_FALSE (h.noteOns().empty());
    }
}

TEST (KeyInput, LegatoStartsTheNewKeyAtTheRunningPhrasePosition)
{
    for (const bool mono : { true, false })
    {
        SCOPED_TRACE (mono);
        EngineHarness h (rate, 256);
        auto& p = h.processor();
        internals (p).settings.monoMode = mono;
        internals (p).settings.legato = true;
        storeLongPhrase (p, 60);
        storeLongPhrase (p, 62);

        h.noteOn (0, 60);
        h.noteOn (24000, 62); // 500 ms into A's phrase
        h.run (24000 + 256);

        const auto& b = internals (p).slots0[62];
        ASSERT_TRUE (b.active);
        EXPECT_EQ (b.nextIndex, 1u); // the next event is the one at 1000 ms
        // The running position is read at the press: B's next event is due where A's would be, at 48000.
        EXPECT_NEAR ((double) h.position() + b.samplesToNext + b.fraction, 48000.0, 1.0);
        EXPECT_EQ (internals (p).slots0[60].isBusy(), ! mono);
    }
}

TEST (KeyInput, LegatoReadsTheMainLayerSpeedAfterAnUpperLayerStop)
{
    // Half speed held on the focused main layer. A stop request for an upper-layer key, handled at the
    // start of the block, must not make the legato start in that block read the upper layer's speed.
    EngineHarness h (rate, 256);
    auto& p = h.processor();
    internals (p).settings.legato = true;
    storeLongPhrase (p, 60);
    storeLongPhrase (p, 62);
    constexpr int halfSpeedModifier = 11;

    h.noteOn (0, internals (p).modOctaveBase.load() + halfSpeedModifier);
    h.noteOn (0, 60);
    h.run (48000); // one second: 500 ms into A's phrase at half speed

    internals (p).upperLayers[0].slots[50].active = true;
    internals (p).commands.stopKeyMasks[1][0].fetch_or (uint64_t { 1 } << 50);
    h.noteOn (h.position() + 10, 62);
    h.runBlocks (2);

    ASSERT_TRUE (internals (p).slots0[62].active);
    ASSERT_DOUBLE_EQ (internals (p).layerSpeedFactor (0), 0.5);
    // B follows A's position; both run at the same speed from here on.
    EXPECT_NEAR (internals (p).slotPositionMs (internals (p).slots0[62], 0, rate), internals (p).slotPositionMs (internals (p).slots0[60], 0, rate), 256.0 / 24.0);
}
