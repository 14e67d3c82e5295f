#include "processor/EventTiming.h"
#include "processor/HumanisedOrder.h"
#include "processor/Quantiser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <sstream>

// The humanised order made in portions against the whole-clip quantiser and cut it stands in for: the same
// events, in the same order, with the same waits to the bit, whatever the portions.
namespace
{
// What a start or loop restart made of the clip before: the whole clip quantised, then cut.
std::vector<ClipEvent> wholeHumanised (std::vector<ClipEvent> clip, double gridMs, int amount, std::uint64_t seed, double cutMs)
{
    TimingScratch scratch;
    vexillo::quantiseSequenceEvents (clip, gridMs, seed, false, amount, scratch);
    if (cutMs > 0.0)
        vexillo::truncateEvents (clip, cutMs, scratch);
    return clip;
}

// The portions: at most `step` events wanted and `budget` steps spent per call, as blocks would; the run
// cut to runCutMs when given, else to the plan's cut.
std::vector<ClipEvent> portionedHumanised (const std::vector<ClipEvent>& clip, const HumanisePlan& plan, std::uint64_t seed,
                                           std::size_t step, std::size_t budgetPerCall, int* calls = nullptr,
                                           std::optional<double> runCutMs = std::nullopt)
{
    HumanisedOrder order;
    order.reserve (clip.size());
    std::vector<ClipEvent> out;
    out.reserve (clip.size());
    if (runCutMs.has_value())
        order.begin (plan, seed, *runCutMs);
    else
        order.begin (plan, seed);
    int n = 0;
    while (! order.isDone())
    {
        std::size_t budget = budgetPerCall;
        order.advance (plan, clip, out, out.size() + step, budget);
        ++n;
    }
    if (calls != nullptr)
        *calls = n;
    return out;
}

bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0; }

::testing::AssertionResult sameEvents (const std::vector<ClipEvent>& expected, const std::vector<ClipEvent>& actual)
{
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << "sizes " << expected.size() << " and " << actual.size();
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        const auto& x = expected[i];
        const auto& y = actual[i];
        if (x.note != y.note || x.velocity != y.velocity || x.channel != y.channel || x.noteOn != y.noteOn
            || x.muted != y.muted || ! sameBits (x.waitMs, y.waitMs))
            return ::testing::AssertionFailure() << "event " << i << ": note " << x.note << "/" << y.note << " on " << x.noteOn
                                                 << "/" << y.noteOn << " velocity " << x.velocity << "/" << y.velocity
                                                 << " wait " << x.waitMs << "/" << y.waitMs;
    }
    return ::testing::AssertionSuccess();
}

// A random phrase: notes and chords (some denser than the chord window), notes at 0, repeated pitches
// overlapping, note-offs without note-ons, muted notes, waits of 0.
std::vector<ClipEvent> randomClip (std::mt19937& rng, std::size_t events)
{
    std::uniform_int_distribution<int> pitch (58, 66), channel (1, 2), shape (0, 9), velocity (1, 127);
    std::uniform_real_distribution<double> wait (0.0, 120.0);
    std::vector<ClipEvent> clip;
    std::vector<std::pair<int, int>> open;
    while (clip.size() < events)
    {
        const int kind = shape (rng);
        const double w = kind < 2 ? 0.0 : kind < 4 ? wait (rng) * 0.1 : wait (rng);
        if (kind == 9 || (kind >= 6 && ! open.empty()))
        {
            std::pair<int, int> note { pitch (rng), channel (rng) };
            if (! open.empty() && kind != 9)
            {
                const auto at = std::uniform_int_distribution<std::size_t> (0, open.size() - 1) (rng);
                note = open[at];
                open.erase (open.begin() + (std::ptrdiff_t) at);
            }
            clip.push_back ({ note.first, 0, note.second, false, w, false });
        }
        else
        {
            const std::pair<int, int> note { pitch (rng), channel (rng) };
            open.push_back (note);
            clip.push_back ({ note.first, velocity (rng), note.second, true, w, kind == 5 });
        }
    }
    return clip;
}
} // namespace

TEST (Quantiser, HumanisedPortionsMatchTheWholeClipQuantisedAndCut)
{
    struct Case
    {
        int amount;
        double gridMs;
        double cutMs; // 0: no loop cut
    };
    const Case cases[] = {
        { -50, 125.0, 0.0 }, { -100, 125.0, 0.0 }, { -1, 500.0, 0.0 }, { -100, 31.25, 0.0 },
        { -50, 125.0, 1000.0 }, { -100, 250.0, 2000.0 }, { -30, 62.5, 437.5 }, { -100, 125.0, 3000.0 },
    };
    const std::size_t portions[][2] = { { 1, 1 }, { 3, 7 }, { 64, 200 }, { 100000, 100000 } };

    std::mt19937 rng (20261215);
    int planned = 0;
    for (int clipIndex = 0; clipIndex < 40; ++clipIndex)
    {
        const auto clip = randomClip (rng, 2 + (std::size_t) (clipIndex * 13 % 300));
        for (const auto& c : cases)
        {
            HumanisePlan plan;
            vexillo::makeHumanisePlan (clip, c.gridMs, c.amount, c.cutMs, plan);
            if (! plan.usable)
                continue; // the start quantises such a clip whole
            ++planned;
            for (const std::uint64_t seed : { 0ull, 1ull, 48000ull, 123456789ull })
            {
                const auto expected = wholeHumanised (clip, c.gridMs, c.amount, seed, c.cutMs);
                for (const auto& portion : portions)
                {
                    std::ostringstream scenario;
                    scenario << "clip " << clipIndex << " (" << clip.size() << " events) amount " << c.amount << " grid "
                             << c.gridMs << " cut " << c.cutMs << " seed " << seed << " portions " << portion[0] << "/" << portion[1];
                    SCOPED_TRACE (scenario.str());
                    ASSERT_TRUE (sameEvents (expected, portionedHumanised (clip, plan, seed, portion[0], portion[1])));
                }
            }
        }
    }
    EXPECT_GT (planned, 40 * 8 / 2); // most clips are planned; the rest begin too late for a cut
}

// A plan made with a loop cut serves an uncut run too (a start without the launch options): the run plays
// the whole clip quantised, uncut, and the plan answers the pitch question as the uncut plan does. A run
// asked for any other cut is done at once, so that its start quantises the clip whole.
TEST (Quantiser, HumanisedUncutRunOfACutPlanMatchesTheWholeClipQuantisedUncut)
{
    struct Case
    {
        int amount;
        double gridMs;
        double cutMs;
    };
    const Case cases[] = { { -50, 125.0, 1000.0 }, { -100, 250.0, 2000.0 }, { -30, 62.5, 437.5 }, { -100, 125.0, 300.0 } };
    std::mt19937 rng (20261217);
    int served = 0;
    for (int clipIndex = 0; clipIndex < 30; ++clipIndex)
    {
        const auto clip = randomClip (rng, 2 + (std::size_t) (clipIndex * 29 % 400));
        for (const auto& c : cases)
        {
            HumanisePlan plan, uncut;
            vexillo::makeHumanisePlan (clip, c.gridMs, c.amount, c.cutMs, plan);
            vexillo::makeHumanisePlan (clip, c.gridMs, c.amount, 0.0, uncut);
            if (! plan.usable)
                continue;
            ++served;
            SCOPED_TRACE (testing::Message() << "clip " << clipIndex << " (" << clip.size() << " events) amount " << c.amount
                                             << " grid " << c.gridMs << " cut " << c.cutMs);
            for (const std::uint64_t seed : { 0ull, 48000ull, 123456789ull })
            {
                const auto expected = wholeHumanised (clip, c.gridMs, c.amount, seed, 0.0);
                ASSERT_TRUE (sameEvents (expected, portionedHumanised (clip, plan, seed, 1, 3, nullptr, 0.0))) << "seed " << seed;
                ASSERT_TRUE (sameEvents (expected, portionedHumanised (clip, plan, seed, 512, 16384, nullptr, 0.0))) << "seed " << seed;
            }
            for (int pitch = 56; pitch <= 67; ++pitch)
                ASSERT_EQ (vexillo::humanisedHoldsNoteOn (plan, pitch, 0.0), vexillo::humanisedHoldsNoteOn (uncut, pitch))
                    << "pitch " << pitch;
            HumanisedOrder order;
            order.reserve (clip.size());
            order.begin (plan, 7, 0.5 * c.cutMs);
            EXPECT_TRUE (order.isDone()) << "a cut other than the plan's";
        }
    }
    EXPECT_GT (served, 30 * 4 / 2);
}

TEST (Quantiser, HumanisedPortionsMatchAtDenseChordsNotesAtZeroAndTheCut)
{
    // Chords at the bound's shape: many note-ons at one time (with the anchor, and after it), their
    // note-offs at one time, notes at 0 clamped there, a note-on at the cut itself and just inside it.
    auto chordAt = [] (std::vector<ClipEvent>& clip, double waitMs, int notes, int pitch)
    {
        for (int i = 0; i < notes; ++i)
            clip.push_back ({ pitch + i % 3, 100, 1 + i % 2, true, i == 0 ? waitMs : 0.0, false });
    };
    auto releases = [] (std::vector<ClipEvent>& clip, double waitMs, int notes, int pitch)
    {
        for (int i = 0; i < notes; ++i)
            clip.push_back ({ pitch + i % 3, 0, 1 + i % 2, false, i == 0 ? waitMs : 0.0, false });
    };

    std::vector<std::vector<ClipEvent>> clips (5);
    chordAt (clips[0], 0.0, 2000, 60);
    releases (clips[0], 0.0, 2000, 60); // the densest clip's shape: everything at 0
    chordAt (clips[1], 0.0, 1, 40);
    chordAt (clips[1], 51.0, 3000, 60); // a chord that is not the anchor's: its members' mean
    releases (clips[1], 200.0, 3000, 60);
    chordAt (clips[2], 3.0, 500, 60);
    releases (clips[2], 1.0, 500, 60);
    chordAt (clips[2], 996.0, 300, 70); // at 1000 ms: the cut
    releases (clips[2], 10.0, 300, 70);
    chordAt (clips[3], 0.0, 1, 50);
    releases (clips[3], 0.0, 1, 50);
    chordAt (clips[3], 999.9999995, 200, 60); // just inside the cut's tolerance
    releases (clips[3], 5.0, 200, 60);
    clips[4].push_back ({ 60, 100, 1, true, 0.0, false });
    for (int i = 0; i < 1500; ++i)
    {
        clips[4].push_back ({ 61 + i % 5, 100, 1, true, 0.001 * (i % 7), false });
        clips[4].push_back ({ 61 + i % 5, 0, 1, false, 0.1, false });
    }

    for (std::size_t c = 0; c < clips.size(); ++c)
        for (const int amount : { -100, -50, -7 })
            for (const double cutMs : { 0.0, 1000.0, 250.0 })
            {
                HumanisePlan plan;
                vexillo::makeHumanisePlan (clips[c], 125.0, amount, cutMs, plan);
                ASSERT_TRUE (plan.usable);
                for (const std::uint64_t seed : { 7ull, 96000ull })
                {
                    SCOPED_TRACE (testing::Message() << "clip " << c << " amount " << amount << " cut " << cutMs << " seed " << seed);
                    const auto expected = wholeHumanised (clips[c], 125.0, amount, seed, cutMs);
                    EXPECT_TRUE (sameEvents (expected, portionedHumanised (clips[c], plan, seed, 1, 3)));
                    EXPECT_TRUE (sameEvents (expected, portionedHumanised (clips[c], plan, seed, 512, 16384)));
                }
            }
}

TEST (Quantiser, HumanisedPortionsSpendNoMoreThanTheirBudget)
{
    // Half the events at 0 and the densest chord there: each call gives out what it can within its budget,
    // and the whole clip takes calls in proportion to its events.
    std::vector<ClipEvent> clip (20000, ClipEvent { 64, 100, 1, true, 0.0 });
    clip.resize (40000, ClipEvent { 64, 0, 1, false, 0.0 });
    HumanisePlan plan;
    vexillo::makeHumanisePlan (clip, 125.0, -50, 250.0, plan);
    ASSERT_TRUE (plan.usable);

    int calls = 0;
    const auto made = portionedHumanised (clip, plan, 1234, 1 << 30, 1000, &calls);
    EXPECT_TRUE (sameEvents (wholeHumanised (clip, 125.0, -50, 1234, 250.0), made));
    EXPECT_LE (calls, 2 * 40000 / 1000 + 2);
}

TEST (Quantiser, HumanisedPortionsFindEachNextEventInBoundedSteps)
{
    // What a start's block asks for (its first events, with no budget) and what the walk asks for at each
    // event it reaches: each such call spends a bounded number of steps, whatever the seed.
    // - the densest shape on one channel and pitch: every member of the anchor's chord has one note key, so
    //   one final time, at 0 for some seeds and above 0 for others (then each member had to be taken before
    //   the next event was known);
    // - many notes past the cut, with nothing open there: every event there is dropped (each was dropped
    //   one at a time).
    struct Case
    {
        const char* name;
        std::vector<ClipEvent> clip;
        double cutMs;
    };
    std::vector<Case> cases;
    {
        std::vector<ClipEvent> clip (20000, ClipEvent { 64, 100, 1, true, 0.0 });
        clip.resize (40000, ClipEvent { 64, 0, 1, false, 0.0 });
        cases.push_back ({ "every note at 0 on one pitch", clip, 250.0 });
        cases.push_back ({ "every note at 0 on one pitch, no cut", clip, 0.0 });
    }
    {
        std::vector<ClipEvent> clip { { 50, 100, 1, true, 0.0 }, { 50, 0, 1, false, 10.0 } };
        for (int i = 0; i < 20000; ++i)
        {
            clip.push_back ({ 60 + i % 7, 100, 1, true, i == 0 ? 290.0 : 55.0 });
            clip.push_back ({ 60 + i % 7, 0, 1, false, 5.0 });
        }
        cases.push_back ({ "notes past the cut", clip, 250.0 });
    }

    constexpr std::size_t boundedSteps = 64;
    for (const auto& c : cases)
        for (const std::uint64_t seed : { 0ull, 1ull, 2ull, 3ull, 48000ull, 96001ull })
        {
            SCOPED_TRACE (testing::Message() << c.name << ", seed " << seed);
            HumanisePlan plan;
            vexillo::makeHumanisePlan (c.clip, 125.0, -50, c.cutMs, plan);
            ASSERT_TRUE (plan.usable);
            HumanisedOrder order;
            order.reserve (c.clip.size());
            std::vector<ClipEvent> out;
            out.reserve (c.clip.size());
            order.begin (plan, seed);
            std::size_t costliest = 0;
            while (! order.isDone())
            {
                const auto before = order.steps();
                std::size_t budget = std::numeric_limits<std::size_t>::max();
                order.advance (plan, c.clip, out, out.size() + 1, budget);
                costliest = std::max (costliest, order.steps() - before);
            }
            EXPECT_TRUE (sameEvents (wholeHumanised (c.clip, 125.0, -50, seed, c.cutMs), out));
            EXPECT_LE (costliest, boundedSteps);
        }
}

namespace
{
::testing::AssertionResult samePlan (const HumanisePlan& expected, const HumanisePlan& actual)
{
    auto differs = [] (const char* part) { return ::testing::AssertionFailure() << part << " differs"; };
    if (expected.events != actual.events || expected.usable != actual.usable || expected.extendable != actual.extendable)
        return ::testing::AssertionFailure() << "events " << expected.events << "/" << actual.events << " usable "
                                             << expected.usable << "/" << actual.usable;
    const auto n = expected.events;
    for (std::size_t i = 0; i < n; ++i)
        if (! sameBits (expected.absoluteMs[i], actual.absoluteMs[i]) || ! sameBits (expected.pushedMs[i], actual.pushedMs[i])
            || expected.jitterKey[i] != actual.jitterKey[i] || expected.link[i] != actual.link[i] || expected.kind[i] != actual.kind[i])
            return ::testing::AssertionFailure() << "event " << i << " planned differently";
    if (expected.order.size() != actual.order.size())
        return differs ("the order's size");
    for (std::size_t i = 0; i < expected.order.size(); ++i)
    {
        const auto& x = expected.order[i];
        const auto& y = actual.order[i];
        if (! sameBits (x.earliestMs, y.earliestMs) || x.index != y.index || x.noteOn != y.noteOn)
            return ::testing::AssertionFailure() << "order position " << i << ": event " << x.index << "/" << y.index;
    }
    if (expected.groups.size() != actual.groups.size())
        return differs ("the number of chords");
    for (std::size_t g = 0; g < expected.groups.size(); ++g)
        if (expected.groups[g].first != actual.groups[g].first || expected.groups[g].end != actual.groups[g].end
            || expected.groups[g].anchorFirst != actual.groups[g].anchorFirst)
            return ::testing::AssertionFailure() << "chord " << g << " differs";
    if (expected.chordMembers != actual.chordMembers)
        return differs ("the chords' members");
    if (expected.offRunEnd != actual.offRunEnd)
        return differs ("offRunEnd");
    if (expected.sameTimeRunEnd != actual.sameTimeRunEnd)
        return differs ("sameTimeRunEnd");
    if (expected.firstOnset != actual.firstOnset || expected.lastUnitFirst != actual.lastUnitFirst || expected.openOnset != actual.openOnset)
        return differs ("what an extension reads");
    for (std::size_t pitch = 0; pitch < expected.pitchEarliestMs.size(); ++pitch)
        if (actual.pitchEarliestMs.size() != expected.pitchEarliestMs.size() || actual.pitchLatestMs.size() != expected.pitchLatestMs.size()
            || ! sameBits (expected.pitchEarliestMs[pitch], actual.pitchEarliestMs[pitch])
            || ! sameBits (expected.pitchLatestMs[pitch], actual.pitchLatestMs[pitch]))
            return ::testing::AssertionFailure() << "pitch " << pitch << "'s bounds differ";
    return ::testing::AssertionSuccess();
}

// A take's commit: every note still open closed at one time, in the order they were struck, the first
// note-off after a wait.
void closeOpenNotes (std::vector<ClipEvent>& clip, double waitMs)
{
    std::vector<std::pair<int, int>> open;
    for (const auto& e : clip)
    {
        if (e.noteOn)
            open.push_back ({ e.note, e.channel });
        else if (const auto at = std::find (open.begin(), open.end(), std::make_pair (e.note, e.channel)); at != open.end())
            open.erase (at);
    }
    for (const auto& [note, channel] : open)
    {
        clip.push_back ({ note, 0, channel, false, waitMs, false });
        waitMs = 0.0;
    }
}
} // namespace

// A plan extended by events appended in time order, as a take's capture grows and its commit closes the
// notes still open, is the plan of the whole clip, part for part: the same events, in the same order, with
// the same waits, whatever the seed. Split anywhere: inside a chord, right after a single note that the
// next note-ons make a chord (the anchor among them), with note-offs only after the split.
TEST (Quantiser, HumanisePlanExtendedByLaterEventsIsThePlanOfTheWholeClip)
{
    struct Case
    {
        int amount;
        double gridMs;
        double cutMs;
    };
    const Case cases[] = { { -50, 125.0, 0.0 }, { -100, 31.25, 0.0 }, { -30, 62.5, 437.5 }, { -100, 250.0, 2000.0 } };

    std::vector<std::vector<ClipEvent>> clips;
    std::mt19937 rng (20261216);
    for (int i = 0; i < 24; ++i)
        clips.push_back (randomClip (rng, 2 + (std::size_t) (i * 29 % 400)));
    for (int i = 0; i < 6; ++i)
    {
        auto take = randomClip (rng, 50 + (std::size_t) i * 70);
        closeOpenNotes (take, i * 3.5);
        clips.push_back (take);
    }
    {
        // Single notes followed within the chord window by note-ons: the anchor, and a later note.
        std::vector<ClipEvent> clip { { 60, 100, 1, true, 0.0 }, { 60, 0, 1, false, 10.0 }, { 62, 100, 1, true, 20.0 },
                                      { 64, 100, 1, true, 300.0 }, { 64, 0, 1, false, 5.0 }, { 65, 0, 1, false, 1.0 },
                                      { 66, 100, 1, true, 30.0 }, { 67, 100, 2, true, 2.0 }, { 62, 0, 1, false, 90.0 } };
        closeOpenNotes (clip, 7.0);
        clips.push_back (clip);
    }
    {
        std::vector<ClipEvent> clip (300, ClipEvent { 64, 100, 1, true, 0.0 }); // the densest, on one pitch
        clip.resize (600, ClipEvent { 64, 0, 1, false, 0.0 });
        clips.push_back (clip);
    }

    int compared = 0;
    for (std::size_t c = 0; c < clips.size(); ++c)
    {
        const auto& clip = clips[c];
        for (const auto& k : cases)
        {
            HumanisePlan whole;
            vexillo::makeHumanisePlan (clip, k.gridMs, k.amount, k.cutMs, whole);
            for (int trial = 0; trial < 12; ++trial)
            {
                // Grown in one to four steps, from a first plan of at least two events.
                std::vector<std::size_t> sizes;
                const int steps = 1 + trial % 4;
                for (int i = 0; i < steps; ++i)
                    sizes.push_back (std::uniform_int_distribution<std::size_t> (2, clip.size()) (rng));
                if (trial == 0)
                    sizes = { std::max<std::size_t> (2, clip.size() - 1) };
                std::sort (sizes.begin(), sizes.end());
                sizes.push_back (clip.size());
                SCOPED_TRACE (testing::Message() << "clip " << c << " (" << clip.size() << " events) amount " << k.amount
                                                 << " grid " << k.gridMs << " cut " << k.cutMs << " from " << sizes.front());

                HumanisePlan grown;
                vexillo::makeHumanisePlan (std::vector<ClipEvent> (clip.begin(), clip.begin() + (std::ptrdiff_t) sizes.front()),
                                           k.gridMs, k.amount, k.cutMs, grown);
                for (std::size_t i = 1; i < sizes.size(); ++i)
                    vexillo::extendHumanisePlan (std::vector<ClipEvent> (clip.begin(), clip.begin() + (std::ptrdiff_t) sizes[i]), grown);
                ASSERT_TRUE (samePlan (whole, grown));
                ++compared;
                if (trial != 0 || ! grown.usable)
                    continue;
                for (const std::uint64_t seed : { 5ull, 48000ull })
                    ASSERT_TRUE (sameEvents (wholeHumanised (clip, k.gridMs, k.amount, seed, k.cutMs),
                                             portionedHumanised (clip, grown, seed, 16, 40)));
            }
        }
    }
    EXPECT_EQ (compared, (int) clips.size() * 4 * 12);
}

// The plan grown as a take's capture grows, a portion at a time, within the room reserved for the take
// (as the audio thread would, once a block): nothing allocated, every step within the budget given, and
// at the commit (the notes still open closed at the end) the plan of the whole clip. A budget or a room
// too small for a portion says so, and leaves no plan that could be mistaken for one.
TEST (Quantiser, HumanisePlanGrowsWithinItsRoomAllocatingNothing)
{
    std::mt19937 rng (20261217);
    for (int take = 0; take < 6; ++take)
    {
        auto clip = randomClip (rng, 3000 + (std::size_t) take * 500);
        closeOpenNotes (clip, 2.5);
        const double cutMs = take % 2 == 0 ? 0.0 : 3000.0;
        SCOPED_TRACE (testing::Message() << "take " << take << " (" << clip.size() << " events) cut " << cutMs);
        HumanisePlan whole;
        vexillo::makeHumanisePlan (clip, 125.0, -50, cutMs, whole);

        constexpr std::size_t mostAtOnce = 300;
        // From the take's first event on.
        std::vector<ClipEvent> captured;
        captured.reserve (clip.size());
        HumanisePlan plan;
        plan.reserve (clip.size(), clip.size());
        ASSERT_TRUE (vexillo::startHumanisePlan (125.0, -50, cutMs, plan));
        HumanisePlanScratch scratch;
        scratch.reserve (mostAtOnce);

        // Every vector's storage, which an allocation would have replaced.
        auto storage = [&]
        {
            return std::vector<const void*> { plan.absoluteMs.data(), plan.pushedMs.data(), plan.jitterKey.data(), plan.link.data(),
                                              plan.kind.data(), plan.order.data(), plan.groups.data(), plan.chordMembers.data(),
                                              plan.offRunEnd.data(), plan.sameTimeRunEnd.data(), plan.openOnset.data(),
                                              scratch.items.data(), scratch.rest.data(), scratch.leaving.data(), scratch.onsets.data() };
        };
        const auto reserved = storage();
        std::size_t portions = 0;
        while (captured.size() < clip.size())
        {
            const auto n = std::min (clip.size(), captured.size() + std::uniform_int_distribution<std::size_t> (1, mostAtOnce) (rng));
            captured.insert (captured.end(), clip.begin() + (std::ptrdiff_t) captured.size(), clip.begin() + (std::ptrdiff_t) n);
            ASSERT_TRUE (vexillo::extendHumanisePlanWithin (captured, plan, scratch, 4 * mostAtOnce + 4096));
            ++portions;
        }
        EXPECT_TRUE (storage() == reserved) << "a vector grew";
        EXPECT_GT (portions, clip.size() / mostAtOnce);
        ASSERT_TRUE (samePlan (whole, plan));
        if (plan.usable)
        {
            plan.run.reserveFor (plan, true);
            EXPECT_TRUE (sameEvents (wholeHumanised (clip, 125.0, -50, 777, cutMs), portionedHumanised (clip, plan, 777, 64, 100)));
        }

        // Too small a budget, or no room for the events appended: no plan until it is made again.
        auto longer = clip;
        longer.push_back ({ 60, 100, 1, true, 10.0, false });
        longer.push_back ({ 60, 0, 1, false, 10.0, false });
        auto starved = plan;
        EXPECT_FALSE (vexillo::extendHumanisePlanWithin (longer, starved, scratch, 1));
        EXPECT_FALSE (starved.usable || starved.extendable);
        auto cramped = plan;
        cramped.order.shrink_to_fit();
        EXPECT_FALSE (vexillo::extendHumanisePlanWithin (longer, cramped, scratch, 1 << 20));
        EXPECT_FALSE (cramped.usable || cramped.extendable);
    }
}

// The length a humanised start measures (vexillo::quantisedLengthMs), kept as a clip grows by events
// appended in time order, as a take's capture grows and its commit closes its notes: to the bit, whether
// the rest settles at once or a few at a time, for random phrases, notes at 0, a dense run of one pitch held
// to its close, and times whose sorted waits round (a short first wait, then a long one). The closing
// note-offs measured at once (a take landed by a press before its plan took them), from their first or
// from one in their midst, give the same bits as each measured in turn.
TEST (Quantiser, QuantisedLengthKeptAsTheClipGrowsIsTheWholeClipsLength)
{
    std::mt19937 rng (20261217);
    struct Case
    {
        const char* name;
        std::vector<ClipEvent> clip;
        std::size_t closing = 0; // the first of the note-offs closeOpenNotes appended
    };
    std::vector<Case> cases;
    for (int i = 0; i < 6; ++i)
    {
        auto clip = randomClip (rng, 400 + 300 * (std::size_t) i);
        const auto closing = clip.size();
        closeOpenNotes (clip, 17.3 * i);
        cases.push_back ({ "random phrase, closed", std::move (clip), closing });
    }
    {
        std::vector<ClipEvent> clip;
        for (int i = 0; i < 3000; ++i)
            clip.push_back ({ i % 128, 100, 1 + i % 16, true, 0.0 });
        const auto closing = clip.size();
        closeOpenNotes (clip, 0.0);
        cases.push_back ({ "every note at 0", std::move (clip), closing });
    }
    {
        std::vector<ClipEvent> clip;
        for (int i = 0; i < 20000; ++i)
            clip.push_back ({ 40, 100, 3, true, i == 0 ? 0.0 : 0.05 });
        const auto closing = clip.size();
        closeOpenNotes (clip, 3.7);
        cases.push_back ({ "a dense run of one pitch held to its close", std::move (clip), closing });
    }
    {
        std::vector<ClipEvent> clip { { 60, 100, 1, true, 0.0 }, { 61, 100, 1, true, 0.3 }, { 62, 100, 1, true, 700.123 },
                                      { 60, 0, 1, false, 0.1 }, { 61, 0, 1, false, 1.7 } };
        for (int i = 0; i < 500; ++i)
            clip.push_back ({ 64 + i % 5, 100, 2, i % 2 == 0, 0.7 + 0.013 * (i % 7) });
        const auto closing = clip.size();
        closeOpenNotes (clip, 1.1);
        cases.push_back ({ "a short first wait, then a long one", std::move (clip), closing });
    }

    const InputQuantSettings settings[] = { { true, 4, 0, -50 }, { true, 3, 0, -100 }, { true, 4, 0, -20 } };
    for (const auto& c : cases)
        for (const auto& quant : settings)
            for (const std::size_t finishBudget : { std::size_t { 7 }, std::numeric_limits<std::size_t>::max() })
                for (const auto atOnceFrom : { c.clip.size(), c.closing, c.closing + (c.clip.size() - c.closing) / 2 })
                {
                    SCOPED_TRACE (std::string (c.name) + ", amount " + std::to_string (quant.amount) + ", finish budget "
                                  + std::to_string (finishBudget) + ", at once from " + std::to_string (atOnceFrom));
                    ASSERT_LT (c.closing, c.clip.size()) << "the case must close notes for this to mean anything";
                    constexpr double bpm = 117.0, tailMs = 3.3;
                    TimingScratch scratch;
                    const double expected = vexillo::quantisedLengthMs (c.clip, tailMs, bpm, quant, scratch);

                    QuantisedLengthAhead length;
                    length.reserve (c.clip.size());
                    length.begin (vexillo::inputGridMs (quant, bpm), quant.amount);
                    for (std::size_t i = 0; i < atOnceFrom; ++i)
                        ASSERT_TRUE (length.add (c.clip[i]));
                    if (atOnceFrom < c.clip.size())
                    {
                        ASSERT_TRUE (length.addClosingNoteOffs (c.clip[atOnceFrom].waitMs, c.clip.size() - atOnceFrom));
                    }
                    EXPECT_EQ (length.events(), c.clip.size());
                    int calls = 0;
                    for (auto budget = finishBudget; ! length.finish (budget); budget = finishBudget)
                        ASSERT_LT (++calls, 100000);
                    EXPECT_TRUE (sameBits (expected, length.waitsMs() + tailMs)) << expected << " and " << length.waitsMs() + tailMs;
                }
}

// A run begun from a plan that has taken only its clip's first events (a take landed before its plan caught
// up): the plan takes the rest a portion between the run's calls, or only when a call must have an event it
// cannot give yet, and the run gives out only what the plan has made final. Its events are the whole clip's
// quantised at once, to the bit, whatever the portions and wherever the plan stopped.
TEST (Quantiser, HumanisedRunFromAPlanStillCatchingUpMatchesTheWholeClip)
{
    std::mt19937 rng (20261218);
    struct Settings
    {
        int amount;
        double gridMs;
    };
    int compared = 0, waited = 0;
    for (int c = 0; c < 12; ++c)
    {
        auto clip = randomClip (rng, 300 + (std::size_t) c * 170);
        closeOpenNotes (clip, c % 3 == 0 ? 0.0 : 4.5 * c); // a take's commit: the notes still open closed at its end
        const auto n = clip.size();
        for (const auto& k : { Settings { -50, 125.0 }, Settings { -100, 31.25 }, Settings { -35, 250.0 } })
            for (const std::size_t planned : { std::size_t { 2 }, n / 3, n - n / 8, n - 1 })
                for (const std::size_t portion : { std::size_t { 0 }, std::size_t { 5 }, std::size_t { 64 } })
                {
                    SCOPED_TRACE (testing::Message() << "clip " << c << " (" << n << " events) amount " << k.amount << " grid "
                                                     << k.gridMs << " planned " << planned << " portion " << portion);
                    HumanisePlan plan;
                    vexillo::makeHumanisePlan (std::vector<ClipEvent> (clip.begin(), clip.begin() + (std::ptrdiff_t) planned),
                                               k.gridMs, k.amount, 0.0, plan);
                    ASSERT_TRUE (plan.usable && plan.extendable);
                    constexpr std::size_t most = 64; // a portion at most, as the scratch's room allows
                    plan.reserve (n, n);
                    plan.run.reserve (n, false, false);
                    HumanisePlanScratch scratch;
                    scratch.reserve (most);
                    plan.catchUpTo = n;
                    plan.onsetsToCome = std::any_of (clip.begin() + (std::ptrdiff_t) planned, clip.end(), [] (const ClipEvent& e) { return e.noteOn; });
                    plan.markFinalBefore();

                    auto catchUp = [&] (std::size_t events)
                    {
                        const auto until = plan.events + std::min (events, plan.catchUpTo - plan.events);
                        const bool extended = vexillo::extendHumanisePlanWithin (clip, until, plan, scratch, std::numeric_limits<std::size_t>::max());
                        plan.markFinalBefore();
                        return extended;
                    };
                    const std::uint64_t seed = 48000 + (std::uint64_t) c;
                    std::vector<ClipEvent> out;
                    plan.run.begin (plan, seed);
                    ASSERT_FALSE (plan.run.isDone());
                    while (! plan.run.isDone())
                    {
                        if (portion > 0 && plan.catchingUp())
                        {
                            ASSERT_TRUE (catchUp (portion));
                        }
                        const auto wanted = out.size() + 16;
                        std::size_t budget = 40;
                        plan.run.advance (plan, clip, out, wanted, budget);
                        // A call that must have its next event (the walk's) catches the plan up as far as it needs.
                        while (budget > 0 && ! plan.run.isDone() && out.size() < wanted && plan.catchingUp())
                        {
                            ++waited;
                            ASSERT_TRUE (catchUp (most));
                            plan.run.advance (plan, clip, out, wanted, budget);
                        }
                    }
                    EXPECT_FALSE (plan.catchingUp());
                    ASSERT_TRUE (sameEvents (wholeHumanised (clip, k.gridMs, k.amount, seed, 0.0), out));
                    ++compared;
                }
    }
    EXPECT_EQ (compared, 12 * 3 * 4 * 3);
    EXPECT_GT (waited, 0) << "some runs must wait on their plan for this to mean anything";
}

// Whether the clip humanised and cut holds a note-on of a pitch, as its plan tells it for every seed: without
// a cut always, and then as the clip itself (humanising moves times only); with one, whenever no seed could
// put the pitch's first note-on on the other side of the cut. Where it tells, every seed's whole clip
// humanised and cut agrees; where it does not, seeds that keep the pitch and seeds that drop it are both
// found for some clip. Pitches absent from the clips, and a clip whose one note-on of a pitch lies far past
// the cut, are told too.
TEST (Quantiser, HumanisePlanTellsWhetherTheClipHoldsAPitchWithoutMakingIt)
{
    struct Case
    {
        int amount;
        double gridMs;
        double cutMs; // 0: no loop cut
    };
    const Case cases[] = { { -50, 125.0, 0.0 }, { -100, 31.25, 0.0 }, { -50, 125.0, 1000.0 },
                           { -100, 250.0, 2000.0 }, { -30, 62.5, 437.5 }, { -100, 125.0, 300.0 } };
    std::mt19937 rng (20261218);
    std::vector<std::vector<ClipEvent>> clips;
    for (int i = 0; i < 30; ++i)
        clips.push_back (randomClip (rng, 2 + (std::size_t) (i * 17 % 120)));
    // One note of pitch 70 far past each cut (a long wait first), another at 0 (the anchor).
    auto late = randomClip (rng, 60);
    late.push_back ({ 70, 100, 1, true, 5000.0, false });
    late.push_back ({ 70, 0, 1, false, 10.0, false });
    clips.push_back (late);
    auto anchored = randomClip (rng, 60);
    anchored.insert (anchored.begin(), { 70, 100, 2, true, 0.0, false });
    clips.push_back (anchored);

    int told = 0, untold = 0, keptByUntold = 0, droppedByUntold = 0;
    for (std::size_t c = 0; c < clips.size(); ++c)
        for (const auto& k : cases)
        {
            HumanisePlan plan;
            vexillo::makeHumanisePlan (clips[c], k.gridMs, k.amount, k.cutMs, plan);
            if (! plan.usable)
                continue;
            std::vector<std::vector<ClipEvent>> made;
            for (std::uint64_t seed = 0; seed < 24; ++seed)
                made.push_back (wholeHumanised (clips[c], k.gridMs, k.amount, seed * 7919 + 13, k.cutMs));
            for (int pitch = 56; pitch <= 71; ++pitch)
            {
                SCOPED_TRACE (testing::Message() << "clip " << c << " amount " << k.amount << " grid " << k.gridMs << " cut "
                                                 << k.cutMs << " pitch " << pitch);
                const int answer = vexillo::humanisedHoldsNoteOn (plan, pitch);
                int holding = 0;
                for (const auto& events : made)
                    holding += std::any_of (events.begin(), events.end(), [pitch] (const ClipEvent& e) { return e.noteOn && e.note == pitch; });
                if (k.cutMs == 0.0)
                {
                    ASSERT_GE (answer, 0) << "without a cut the plan always tells";
                }
                if (answer < 0)
                {
                    ++untold;
                    keptByUntold += holding == (int) made.size();
                    droppedByUntold += holding == 0;
                    continue;
                }
                ++told;
                ASSERT_EQ (holding, answer == 1 ? (int) made.size() : 0);
            }
        }
    EXPECT_GT (told, 10 * untold) << "the plan tells all but a few";
    EXPECT_GT (untold, 0);
    EXPECT_LT (keptByUntold + droppedByUntold, untold) << "some untold pitch is kept by some seeds and dropped by others";
    EXPECT_EQ (vexillo::humanisedHoldsNoteOn (HumanisePlan {}, 60), -1) << "no plan tells nothing";
}
