#include "plugin/PluginProcessor.h"
#include "support/EngineProbe.h"
#include "support/EngineHarness.h"
#include "support/ModifierKeys.h"

#include <gtest/gtest.h>


using vexillo::test::EngineHarness;

// A phrase handed on (legato, mono legato, the focus carry, a mono take-over upstairs) continues at the
// sample the hand-over happens, wherever it falls in its block.
namespace
{
using vexillo::test::harnessSampleRate;
constexpr int64_t samplesPerMs = 48;
using vexillo::test::focusUpKey;

// Ticks of `pitch` every 100 ms for four seconds, each 10 ms long; the first tick is `firstPitch`.
std::vector<ClipEvent> ticks (int pitch, int firstPitch)
{
    std::vector<ClipEvent> events;
    for (int i = 0; i < 40; ++i)
    {
        const int p = i == 0 ? firstPitch : pitch;
        events.push_back ({ p, 100, 1, true, i == 0 ? 0.0 : 90.0, false });
        events.push_back ({ p, 0, 1, false, 10.0, false });
    }
    return events;
}

void storeTicks (PluginProcessor& p, int layer, int key, std::vector<ClipEvent> events)
{
    auto& q = p.getKeyMap (layer)[(size_t) key];
    q.events = std::move (events);
    q.bpm = 120.0;
    q.updateNoteStats();
}

// Two layers shown, the keyboard playing layer `layer`.
void focusLayer (PluginProcessor& p, int layer)
{
    p.setVisibleLayerCount (2);
    probe (p).placeFocus (layer);
}

// The first note-on of pitch at or after sample `from`; -1 when none.
int64_t firstOnsetOf (const EngineHarness& h, int pitch, int64_t from)
{
    for (const auto& t : h.output())
        if (t.sample >= from && t.message.isNoteOn() && t.message.getNoteNumber() == pitch)
            return t.sample;
    return -1;
}
} // namespace

TEST (HandOverTiming, HandedOnPhrasesContinueAtTheSampleOfTheHandOver)
{
    // Every hand-over happens at 25000 samples (520.8 ms into the running phrase), inside a block: the
    // next tick of the continuing clip is due at 600 ms, sample 28800.
    constexpr int64_t handOver = 25000;
    constexpr int64_t nextTick = 600 * samplesPerMs;

    enum class HandOver
    {
        legatoPress,       // a second key pressed while the first plays, legato
        monoLegatoRelease, // mono and legato: the second key released, the first still held
        focusCarry,        // the focus-up key pressed while the first key is held, which carries it up
    };
    struct Case
    {
        const char* what;
        HandOver how;
        int layer; // the focused layer
        int blockSize;
        int pitchAfter; // the pitch the continuing clip ticks at
    };
    const Case cases[] = {
        { "legato press on the main layer", HandOver::legatoPress, 0, 256, 84 },
        { "mono legato release on the main layer", HandOver::monoLegatoRelease, 0, 256, 72 },
        { "legato press on layer 1", HandOver::legatoPress, 1, 1024, 84 },
        { "mono legato release on layer 1", HandOver::monoLegatoRelease, 1, 1024, 72 },
        { "held key carried to the focused layer", HandOver::focusCarry, 0, 256, 96 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EngineHarness h (harnessSampleRate, c.blockSize);
        auto& p = h.processor();
        for (int layer = 0; layer < 2; ++layer)
        {
            storeTicks (p, layer, 60, ticks (72, 72));
            storeTicks (p, layer, 62, ticks (84, 84));
        }
        const int carriedPitch = c.how == HandOver::focusCarry ? 96 : 72;
        storeTicks (p, 1, 60, ticks (carriedPitch, carriedPitch));

        if (c.how == HandOver::focusCarry)
        {
            p.setVisibleLayerCount (2);
            p.setKeyboardInteraction ((int) LayerMode::oneLayer);
        }
        else
        {
            if (c.layer != 0)
                focusLayer (p, c.layer);
            p.setLegato (true);
            p.setMonoMode (c.how == HandOver::monoLegatoRelease);
        }

        h.noteOn (0, 60);
        if (c.how == HandOver::monoLegatoRelease)
        {
            h.noteOn (12000, 62);
            h.noteOff (handOver, 62);
        }
        else
        {
            h.noteOn (handOver, c.how == HandOver::focusCarry ? focusUpKey : 62);
        }
        h.run (nextTick + 2 * c.blockSize);

        ASSERT_NE (handOver % c.blockSize, 0) << "the hand-over must fall inside a block";
        EXPECT_EQ (firstOnsetOf (h, c.pitchAfter, handOver), nextTick);
    }
}

TEST (HandOverTiming, UpperLayerMonoTakeOverStartsAtTheRelease)
{
    // Mono on the focused layer 1, without legato: releasing the playing key restarts the one still held
    // from its beginning at the release, as the main layer does, even though the release is applied after
    // the layer has rendered its block.
    for (const int layer : { 0, 1 })
    {
        SCOPED_TRACE (layer);
        EngineHarness h (harnessSampleRate, 1024);
        auto& p = h.processor();
        focusLayer (p, layer);
        p.setMonoMode (true);
        storeTicks (p, layer, 60, ticks (72, 73));
        storeTicks (p, layer, 62, ticks (84, 84));

        constexpr int64_t release = 25000;
        h.noteOn (0, 60);
        h.noteOn (5000, 62);
        h.noteOff (release, 62);
        h.run (release + 4096);

        EXPECT_EQ (firstOnsetOf (h, 73, 1), release);
    }
}

TEST (HandOverTiming, LegatoOnALoopLengthShortensTheFirstCycleFromEngineSampleZero)
{
    // Host playing from sample 0 at beat 0, a one-bar loop, legato. A press inside the first bar starts
    // the clip at once; its first cycle ends on the next bar line (sample 96000), where the clip starts
    // over with its first note. The bar line at sample 0 comes out of beats a hair below zero.
    for (const int64_t press : { 1000, 7777, 10000, 12345, 24000, 50001 })
    {
        SCOPED_TRACE (press);
        EngineHarness h (harnessSampleRate, 256);
        auto& p = h.processor();
        h.playHead().playing = true;
        p.setLoopEnabled (true);
        p.setLoopLengthIdx (3); // one bar
        p.setLegato (true);
        storeTicks (p, 0, 60, ticks (72, 73));

        h.noteOn (press, 60);
        h.run (100000);

        EXPECT_EQ (firstOnsetOf (h, 73, press + 1), 96000);
    }
}
