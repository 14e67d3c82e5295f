/*
 * Checks KeySequence::merge, the caps that mixing and slowing down must respect, and the modifier
 * transforms applied on drops. Clips built by clipOf are merged through a table, and each result
 * is compared as absolute event times, notes, tempo, tail and recounted note statistics. The
 * ClipMergeCap fixture mixes a very fast clip into a very slow one through every caller that can
 * mix. It then checks that a save and reload of the processor state returns the same clip, so what
 * is stored already lies within the cap. The last test pins transposition clamping and each
 * modifier index's legend and effect.
 */
#include "exchange/ClipImport.h"
#include "exchange/ClipOperations.h"
#include "exchange/ClipPaste.h"
#include "exchange/ClipTransforms.h"
#include "ClipTestSupport.h"

using vexillo::test::ClipProcessorTest;
using vexillo::test::describeClip;
using vexillo::test::noteOffEvent;
using vexillo::test::noteOnEvent;
using vexillo::test::sameClip;
namespace ex = vexillo::exchange;

namespace
{
// Absolute times of a clip's events.
std::vector<double> timesOf (const KeySequence& s)
{
    std::vector<double> times;
    double t = 0.0;
    for (const auto& e : s.events)
        times.push_back (t += e.waitMs);
    return times;
}

KeySequence clipOf (std::vector<ClipEvent> events, double bpm, double tailMs)
{
    KeySequence s;
    s.events = std::move (events);
    s.bpm = bpm;
    s.tailMs = tailMs;
    // The inputs carry correct note statistics, so a wrong noteCount after merge can only come
    // from merge itself.
    s.updateNoteStats();
    return s;
}
} // namespace

TEST (ClipMerge, MergeTable)
{
    struct Case
    {
        const char* name;
        KeySequence receiver, merged;
        std::vector<double> times;
        std::vector<int> notes;
        double bpm, tailMs;
    };

    // Two notes, the clip ending at 1000 ms with its tail.
    const auto long1000 = clipOf ({ noteOnEvent (60, 0), noteOffEvent (60, 250), noteOnEvent (62, 0), noteOffEvent (62, 250) },
                                  120.0, 500.0);
    // Two overlapping notes 100 ms apart (no chord), ending at 400 ms.
    const auto short400 = clipOf ({ noteOnEvent (72, 0), noteOnEvent (74, 100), noteOffEvent (72, 200), noteOffEvent (74, 0) },
                                  120.0, 100.0);
    // Waits 100, 200, 100, 100 put its events at 100, 300, 400 and 500 ms at 60 BPM with no tail;
    // merged into a 120 BPM clip they land at 50, 150, 200 and 250.
    const auto at60 = clipOf ({ noteOnEvent (50, 100), noteOffEvent (50, 200), noteOnEvent (52, 100), noteOffEvent (52, 100) },
                              60.0, 0.0);

    // In the third case the receiver ends at 500 + 500 = 1000 ms and the merged clip at 300 + 100
    // = 400, so the later end keeps the tail at 500; in the fifth the merged clip ends at 300 +
    // 900 = 1200, so the tail becomes 1200 - 300 = 900.
    const Case cases[] = {
        { "an empty merged clip changes nothing", long1000, KeySequence {}, { 0, 250, 250, 500 }, { 60, 60, 62, 62 },
          120.0, 500.0 },
        { "an empty receiver becomes a copy, tempo included", KeySequence {}, at60, { 100, 300, 400, 500 },
          { 50, 50, 52, 52 }, 60.0, 0.0 },
        { "equal times put the receiver's events first; the 1000 ms clip's end wins", long1000, short400,
          { 0, 0, 100, 250, 250, 300, 300, 500 }, { 60, 72, 74, 60, 62, 72, 74, 62 }, 120.0, 500.0 },
        { "a clip at 60 BPM merged into one at 120 BPM has its times halved", long1000, at60,
          { 0, 50, 150, 200, 250, 250, 250, 500 }, { 60, 50, 50, 52, 60, 62, 52, 62 }, 120.0, 500.0 },
        { "a longer merged clip carries its own end", short400,
          clipOf ({ noteOnEvent (40, 0), noteOffEvent (40, 100), noteOnEvent (41, 0), noteOffEvent (41, 200) }, 120.0, 900.0),
          { 0, 0, 100, 100, 100, 300, 300, 300 }, { 72, 40, 74, 40, 41, 72, 74, 41 }, 120.0, 900.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case merges into a copy, so the shared clips above stay unchanged for the next
        // case.
        auto result = c.receiver;
        result.merge (c.merged);
        EXPECT_EQ (timesOf (result), c.times) << describeClip (result);
        std::vector<int> notes;
        for (const auto& e : result.events)
            notes.push_back (e.note);
        EXPECT_EQ (notes, c.notes);
        EXPECT_DOUBLE_EQ (result.bpm, c.bpm);
        EXPECT_DOUBLE_EQ (result.tailMs, c.tailMs);
        // noteCount is compared with the note-ons counted directly from the merged events.
        int ons = 0;
        for (const auto& e : result.events)
            ons += e.noteOn ? 1 : 0;
        EXPECT_EQ (result.noteCount, ons) << "statistics are recounted";
    }
}

TEST (ClipMerge, EachClipKeepsItsOwnOrderAtEqualTimes)
{
    // Two clips whose every event falls at 0: the receiver's note-on and note-off, then the merged clip's.
    auto a = clipOf ({ noteOnEvent (60, 0), noteOffEvent (60, 0) }, 120.0, 0.0);
    const auto b = clipOf ({ noteOnEvent (64, 0), noteOffEvent (64, 0) }, 120.0, 0.0);
    a.merge (b);
    ASSERT_EQ (a.events.size(), 4u);
    // With every time equal, only a stable merge gives this order: both receiver events, then both
    // incoming ones.
    EXPECT_EQ (a.events[0].note, 60);
    EXPECT_EQ (a.events[1].note, 60) << "the receiver's own order holds at equal times";
    EXPECT_EQ (a.events[2].note, 64);
    EXPECT_EQ (a.noteCount, 2);
}

// A mix stores what a reload of the project gives back: a clip at 999 BPM merged into one at 1 BPM has its
// hour-long waits stretched 999 times, and the state reader caps every wait and the tail at an hour.
class ClipMergeCap : public ClipProcessorTest
{
protected:
    // At 1 BPM, merging the 999 BPM clip scales its waits by 999 / 1, so waits already at the cap
    // would land far beyond it unless clamped.
    static KeySequence slowReceiver() { return clipOf ({ noteOnEvent (60, 0), noteOffEvent (60, 1000) }, 1.0, 0.0); }

    // Waits and tail at the cap, at the fastest tempo a clip may have.
    static KeySequence fastIncoming()
    {
        // Four events here plus two in slowReceiver give the six events every case expects.
        return clipOf ({ noteOnEvent (62, 0), noteOffEvent (62, KeySequence::maxWaitMs), noteOnEvent (64, KeySequence::maxWaitMs),
                         noteOffEvent (64, 1000) },
                       999.0, KeySequence::maxTailMs);
    }

    // Round-trips p's state into a fresh processor; the fixture addresses clips as (layer, key)
    // while getKeySequence takes (key, layer).
    KeySequence reloaded (int layer, int key)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        PluginProcessor fresh;
        fresh.setStateInformation (block.getData(), (int) block.getSize());
        return fresh.getKeySequence (key, layer);
    }
};

TEST_F (ClipMergeCap, MixedWaitsStayWithinTheCapThroughEveryCaller)
{
    struct Case
    {
        const char* name;
        std::function<void()> mix; // mixes fastIncoming into slowReceiver on key 60 of layer 0
    };
    const Case cases[] = {
        { "the merge itself", [this]
          { clipAt (0, 60).merge (fastIncoming()); } },
        { "a paste with Alt", [this]
          {
              // Key 61 holds the incoming clip; it is copied as text and pasted onto key 60 of
              // layer 0.
              clipAt (0, 61) = fastIncoming();
              const auto text = ex::copyClipsText (p, { { 0, { 61 } } });
              EXPECT_FALSE (ex::pasteClipsFromText (p, p, text, { { 0, { 60 } } }, false, true).isEmpty());
          } },
        { "a key drag with Alt", [this]
          {
              clipAt (0, 61) = fastIncoming();
              // A shift of -1 takes key 61 onto key 60, where the mix lands.
              EXPECT_TRUE (ex::moveClipsWithinLayer (p, { 61 }, -1, false, true, 0).stored);
          } },
        { "a file drop with Alt", [this]
          { EXPECT_TRUE (ex::dropImportedClips (p, p, { { 0, fastIncoming() } }, 60, 0, true).stored); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both keys are reset before every case, so one caller's result never feeds the next.
        clipAt (0, 60) = slowReceiver();
        clipAt (0, 61) = {};
        c.mix();

        const auto mixed = p.getKeySequence (60, 0);
        ASSERT_EQ (mixed.events.size(), 6u) << describeClip (mixed);
        for (const auto& e : mixed.events)
            EXPECT_LE (e.waitMs, KeySequence::maxWaitMs) << describeClip (mixed);
        EXPECT_LE (mixed.tailMs, KeySequence::maxTailMs);
        // The receiver's 1 BPM survives, so the incoming waits are the ones rescaled.
        EXPECT_DOUBLE_EQ (mixed.bpm, 1.0);
        // A clip stored above the cap would come back from the state reader changed, so equality
        // here proves the mix was clamped before storing.
        EXPECT_TRUE (sameClip (reloaded (0, 60), mixed)) << "reloading keeps the mixed clip's timing: "
                                                         << describeClip (reloaded (0, 60)) << " against "
                                                         << describeClip (mixed);
    }
}

TEST_F (ClipMergeCap, SlowingDownKeepsWaitsAndTailWithinTheCap)
{
    // A drop on the slow-down key doubles waits: forty minutes would become eighty, which a reload cuts.
    const double fortyMinutesMs = 40.0 * 60000.0;
    auto clip = clipOf ({ noteOnEvent (60, 0), noteOffEvent (60, fortyMinutesMs), noteOnEvent (62, 1000),
                          noteOffEvent (62, 1000) },
                        120.0, fortyMinutesMs);
    // Index 11 is the x1/2 modifier, which doubles waits and the tail, so both forty-minute values
    // are clamped to their caps.
    ASSERT_TRUE (vexillo::exchange::applyModifierTransform (clip, 11));
    EXPECT_DOUBLE_EQ (clip.events[1].waitMs, KeySequence::maxWaitMs);
    EXPECT_DOUBLE_EQ (clip.events[2].waitMs, 2000.0) << "waits under the cap still double";
    EXPECT_DOUBLE_EQ (clip.tailMs, KeySequence::maxTailMs);

    clipAt (0, 60) = clip;
    EXPECT_TRUE (sameClip (reloaded (0, 60), clip)) << describeClip (reloaded (0, 60));
}

TEST (ClipTransforms, TranspositionPilesUpAtTheEndsAndModifierDropsTransformOrSkip)
{
    auto high = clipOf ({ noteOnEvent (120, 0), noteOffEvent (120, 100), noteOnEvent (5, 0), noteOffEvent (5, 100) },
                        120.0, 50.0);
    // 120 + 12 = 132 is clamped to 127, while 5 becomes 17.
    vexillo::exchange::transposeClip (high, 12);
    EXPECT_EQ (high.events[0].note, 127);
    EXPECT_EQ (high.events[1].note, 127) << "note-offs move with their note-ons";
    EXPECT_EQ (high.events[2].note, 17);
    // Adding INT_MIN to a note number must clamp rather than wrap.
    vexillo::exchange::transposeClip (high, std::numeric_limits<int>::min());
    EXPECT_EQ (high.events[0].note, 0) << "an absurd shift piles up at 0 without overflowing";

    struct Case
    {
        int index;
        const char* legend;
        int firstNote;
        double secondWait, tailMs;
        bool changed;
    };
    // x2 halves waits and tail (100 to 50, 50 to 25) and x1/2 doubles them; indices 7 and 12 have
    // no legend and leave the clip alone.
    const Case cases[] = {
        { 8, "+12", 72, 100.0, 50.0, true },  { 9, "-12", 48, 100.0, 50.0, true },
        { 10, "x2", 60, 50.0, 25.0, true },   { 11, "x1/2", 60, 200.0, 100.0, true },
        { 7, "", 60, 100.0, 50.0, false },    { 12, "", 60, 100.0, 50.0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index);
        auto clip = clipOf ({ noteOnEvent (60, 0), noteOffEvent (60, 100), noteOnEvent (62, 0), noteOffEvent (62, 100) },
                            90.0, 50.0);
        EXPECT_EQ (vexillo::exchange::applyModifierTransform (clip, c.index), c.changed);
        EXPECT_EQ (vexillo::exchange::dragModifierLegendText (c.index), juce::String (c.legend));
        EXPECT_EQ (clip.events[0].note, c.firstNote);
        EXPECT_DOUBLE_EQ (clip.events[1].waitMs, c.secondWait);
        EXPECT_DOUBLE_EQ (clip.tailMs, c.tailMs);
        EXPECT_DOUBLE_EQ (clip.bpm, 90.0) << "the tempo stays";
    }

    KeySequence empty;
    EXPECT_FALSE (vexillo::exchange::applyModifierTransform (empty, 10)) << "clips without events are skipped";
}
