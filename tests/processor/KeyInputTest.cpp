#include "plugin/PluginProcessor.h"
#include "support/EngineProbe.h"
#include "support/AllocationCounter.h"
#include "support/ClipEvents.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

using vexillo::test::EngineHarness;

namespace
{
using vexillo::test::off;
using vexillo::test::on;

using vexillo::test::harnessSampleRate;
constexpr int playedKey = 60;

// A four-second phrase: long enough to be playing at every step of a test.
void storeLongPhrase (PluginProcessor& p, int key)
{
    KeySequence q;
    q.events = { on (64, 0), off (64, 1000), on (67, 0), off (67, 1000), on (71, 0), off (71, 2000) };
    q.bpm = 120.0;
    q.updateNoteStats();
    probe (p).placeClip (0, key, q);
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
        EngineHarness h (harnessSampleRate, 256);
        auto& p = h.processor();
        p.setTriggerMode (c.mode);
        p.setMonoMode (c.polyphony != poly);
        p.setLegato (c.polyphony == legato);
        storeLongPhrase (p, playedKey);

        h.noteOn (100, playedKey);
        h.run (4800);
        ASSERT_TRUE (probe (p).clipRunning (0, playedKey));
        EXPECT_EQ (countOn (h, 64), 1);

        h.noteOff (h.position() + 10, playedKey);
        h.run (4800);
        EXPECT_EQ (probe (p).clipRunning (0, playedKey), c.playsAfterRelease);

        const auto mark = h.output().size();
        h.noteOn (h.position() + 10, playedKey);
        h.run (4800);
        EXPECT_EQ (probe (p).clipRunning (0, playedKey), c.playsAfterRetrigger);
        EXPECT_EQ (probe (p).voices (0).size(), c.overflowAfterRetrigger);
        EXPECT_EQ (countOn (h, 64, mark) == 1, c.retriggerRestartsFromStart);

        h.noteOff (h.position() + 10, playedKey);
        h.run (48000 * 5);
        for (const auto& problem : h.noteInvariantViolations())
            ADD_FAILURE() << problem;
    }
}

TEST (KeyInput, SeventeenthRetriggerEvictsTheOldestOverflowVoice)
{
    EngineHarness h (harnessSampleRate, 256);
    auto& p = h.processor();
    p.setTriggerMode ((int) TriggerMode::oneShot);
    storeLongPhrase (p, playedKey);

    // The first press starts the key; each of the next 17 hands the running phrase to an overflow voice.
    std::vector<int64_t> starts;
    for (int i = 0; i < 18; ++i)
    {
        const auto at = h.position() + 10;
        h.noteOn (at, playedKey);
        h.noteOff (at + 100, playedKey);
        h.run (512);
        starts.push_back (probe (p).slot (0, playedKey).startSample);
    }

    // 16 hand-overs filled the list; the 17th stopped the first run and kept the second to seventeenth.
    ASSERT_EQ (starts.size(), 18u);
    ASSERT_EQ (probe (p).voices (0).size(), 16u);
    for (size_t i = 0; i < probe (p).voices (0).size(); ++i)
        EXPECT_EQ (probe (p).voices (0)[i].startSample, starts[i + 1]) << i;
    EXPECT_TRUE (probe (p).voices (0).front().stopAtCycleEnd);
}

TEST (KeyInput, MonoHandsOverToTheNewestHeldKey)
{
    EngineHarness h (harnessSampleRate, 256);
    auto& p = h.processor();
    p.setMonoMode (true);
    p.setTriggerMode ((int) TriggerMode::gate);
    storeLongPhrase (p, 60);
    storeLongPhrase (p, 62);

    h.noteOn (100, 60);
    h.noteOn (2000, 62);
    h.run (4800);
    EXPECT_FALSE (probe (p).keyBusy (0, 60));
    EXPECT_TRUE (probe (p).clipRunning (0, 62));
    EXPECT_EQ (probe (p).layer (0).monoKey, 62);

    h.noteOff (h.position() + 10, 62);
    h.run (512);
    EXPECT_TRUE (probe (p).clipRunning (0, 60)); // A takes over from its start
    EXPECT_FALSE (probe (p).keyBusy (0, 62));
    EXPECT_EQ (probe (p).layer (0).monoKey, 60);

    h.noteOff (h.position() + 10, 60);
    h.run (512);
    EXPECT_FALSE (probe (p).keyBusy (0, 60));
    EXPECT_TRUE (h.noteInvariantViolations().empty());
}

TEST (KeyInput, NoAllocationWhileClipsPlayLoopAndRetrigger)
{
    EngineHarness h (harnessSampleRate, 256);
    auto& p = h.processor();
    p.setTriggerMode ((int) TriggerMode::oneShot);
    p.setLoopEnabled (true);
    probe (p).settingsToPlace().inputQuantPower = true;
    probe (p).settingsToPlace().inputQuantAmount = -60; // humanised: every loop cycle re-quantises
    for (int key = 60; key < 72; ++key)
    {
        KeySequence q;
        q.events = { on (key, 0), off (key, 90), on (key + 12, 30), off (key + 12, 100) };
        q.tailMs = 30.0;
        q.updateNoteStats();
        probe (p).placeClip (0, key, q);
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
    EXPECT_FALSE (probe (p).voices (0).empty());
}

TEST (KeyInput, RandomPlayingNeverLeavesANoteHanging)
{
    for (int seed = 1; seed <= 40; ++seed)
    {
        juce::Random random (seed);
        EngineHarness h (harnessSampleRate, 128 + 64 * random.nextInt (4));
        auto& p = h.processor();

        const int mode = random.nextInt (3);
        const bool mono = random.nextBool();
        const bool legato = random.nextBool();
        const bool loop = random.nextBool();
        const bool launchGrid = random.nextBool();
        const bool dry = random.nextBool();
        const int amount = random.nextInt ({ -100, 101 });
        p.setTriggerMode (mode);
        p.setMonoMode (mono);
        p.setLegato (legato);
        p.setLoopEnabled (loop);
        p.setLoopLengthIdx (random.nextInt ({ -1, 3 }));
        p.setLaunchQuantPower (launchGrid);
        p.setLaunchQuantNote (4);
        probe (p).settingsToPlace().inputQuantPower = true;
        probe (p).settingsToPlace().inputQuantAmount = amount;
        probe (p).settingsToPlace().layerDry[0] = dry;

        // Keys 60..63 hold phrases, 64 a chord, 65 nothing.
        for (int key = 60; key < 64; ++key)
        {
            KeySequence q;
            const int a = 40 + random.nextInt (40), b = a + 1 + random.nextInt (12);
            q.events = { on (a, random.nextInt (50)), on (b, random.nextInt (200)), off (a, random.nextInt (300)),
                         off (b, random.nextInt (300)), on (a, random.nextInt (100)), off (a, random.nextInt (200)) };
            q.tailMs = random.nextInt (300);
            q.updateNoteStats();
            probe (p).placeClip (0, key, q);
        }
        auto chord = p.getKeySequence (64, 0);
        chord.events = { on (48, 0), on (52, 10), on (55, 10), off (48, 300), off (52, 0), off (55, 0) };
        chord.updateNoteStats();
        probe (p).placeClip (0, 64, chord);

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
        EXPECT_FALSE (h.anyKeyBusy());
        EXPECT_FALSE (h.noteOns().empty());
    }
}

TEST (KeyInput, LegatoStartsTheNewKeyAtTheRunningPhrasePosition)
{
    for (const bool mono : { true, false })
    {
        SCOPED_TRACE (mono);
        EngineHarness h (harnessSampleRate, 256);
        auto& p = h.processor();
        p.setMonoMode (mono);
        p.setLegato (true);
        storeLongPhrase (p, 60);
        storeLongPhrase (p, 62);

        h.noteOn (0, 60);
        h.noteOn (24000, 62); // 500 ms into A's phrase
        h.run (24000 + 256);

        const auto& b = probe (p).slot (0, 62);
        ASSERT_TRUE (b.active);
        EXPECT_EQ (b.nextIndex, 1u); // the next event is the one at 1000 ms
        // The running position is read at the press: B's next event is due where A's would be, at 48000.
        EXPECT_NEAR ((double) h.position() + b.samplesToNext + b.fraction, 48000.0, 1.0);
        EXPECT_EQ (probe (p).keyBusy (0, 60), ! mono);
    }
}

TEST (KeyInput, LegatoReadsTheMainLayerSpeedAfterAnUpperLayerStop)
{
    // Half speed held on the focused main layer. A stop request for an upper-layer key, handled at the
    // start of the block, must not make the legato start in that block read the upper layer's speed.
    EngineHarness h (harnessSampleRate, 256);
    auto& p = h.processor();
    p.setLegato (true);
    storeLongPhrase (p, 60);
    storeLongPhrase (p, 62);
    constexpr int halfSpeedModifier = 11;

    h.noteOn (0, probe (p).input().modifierOctave + halfSpeedModifier);
    h.noteOn (0, 60);
    h.run (48000); // one second: 500 ms into A's phrase at half speed

    probe (p).placeRunning (1, 50);
    probe (p).requestStop (1, 50);
    h.noteOn (h.position() + 10, 62);
    h.runBlocks (2);

    ASSERT_TRUE (probe (p).clipRunning (0, 62));
    ASSERT_DOUBLE_EQ (probe (p).layerSpeed (0), 0.5);
    // B follows A's position; both run at the same speed from here on.
    EXPECT_NEAR (probe (p).playPositionMs (0, 62), probe (p).playPositionMs (0, 60), 256.0 / 24.0);
}
