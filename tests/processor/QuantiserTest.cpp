/*
 * Checks the quantiser's timing functions: the hash that seeds humanising, single times pulled
 * toward or pushed away from a grid, groups of onsets moved as chords, whole clips whose note-offs
 * follow their note-ons, the note-input setting and the table of grid lengths. All times are
 * milliseconds. As the cases show, a positive amount pulls a time toward its nearest grid point by
 * that percentage, and a negative amount pushes it away by that percentage. The clip tests store
 * events as waits between events and turn them into absolute times with absoluteTimes before
 * comparing. Each test reuses one TimingScratch across its calls.
 */
#include "processor/Quantiser.h"
#include "support/ClipEvents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using vexillo::applyInputQuantise;
using vexillo::gridBeats;
using vexillo::quantiseOnsets;
using vexillo::quantiseSequenceEvents;
using vexillo::quantiseTime;
using vexillo::quantisedLengthMs;
using vexillo::splitmix64Unit;

namespace
{
using vexillo::test::absoluteTimes;
} // namespace

TEST (Quantiser, Splitmix64UnitMatchesTheReferenceGenerator)
{
    // Two fixed seeds are pinned to their expected outputs to six decimals. The other seeds,
    // including the largest 64-bit value, only need to map into [0, 1).
    EXPECT_NEAR (splitmix64Unit (0), 0.883311, 1e-6);
    EXPECT_NEAR (splitmix64Unit (1), 0.566562, 1e-6);
    for (std::uint64_t x : { 2ull, 12345ull, ~0ull })
    {
        const double u = splitmix64Unit (x);
        EXPECT_GE (u, 0.0);
        EXPECT_LT (u, 1.0);
    }
}

TEST (Quantiser, TimesMoveTowardOrAwayFromTheGridByStrength)
{
    struct Case
    {
        double t, grid;
        int amount;
        double expected;
    };
    // Each row is time, grid, amount and expected time. At 130 on a 100 grid the nearest point is
    // 100, 30 away: amount 50 moves it halfway to 115, and -50 pushes it half that distance
    // further, to 145. 60 rounds up to 100, so -50 moves it down to 40. 150 rounds up to 200. A
    // grid of zero or less leaves the time alone, and amounts beyond ±100 act as ±100. -30 pushed
    // away from 0 ends at 0, not below it.
    const Case cases[] = {
        { 149.0, 100.0, 100, 100.0 }, { 150.0, 100.0, 100, 200.0 }, { 0.0, 100.0, 100, 0.0 },
        { 130.0, 100.0, 50, 115.0 },  { 130.0, 100.0, 0, 130.0 },   { 130.0, 100.0, -50, 145.0 },
        { 20.0, 100.0, -50, 30.0 },   { 60.0, 100.0, -50, 40.0 },   { 130.0, 0.0, 100, 130.0 },
        { 130.0, -5.0, 100, 130.0 },  { 130.0, 100.0, 250, 100.0 }, { 30.0, 100.0, -300, 60.0 },
        { -30.0, 100.0, -100, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "t " << c.t << " grid " << c.grid << " amount " << c.amount);
        // Note 60, channel 1, seed 0 and the true flag stay fixed here, so only time, grid and
        // amount vary. The humanising test below uses the call with the flag set as its
        // un-jittered reference.
        EXPECT_NEAR (quantiseTime (c.t, c.grid, 60, 1, 0, true, c.amount), c.expected, 1e-9);
    }
}

TEST (Quantiser, HumanisingIsBoundedReproducibleAndSeeded)
{
    // Counts how many of the 200 times give different results for seed 0 and seed 1. More than 150
    // must differ, so the seed really has to reach the jitter.
    int differing = 0;
    for (int i = 0; i < 200; ++i)
    {
        const double t = i * 7.3;
        // Note and channel cycle through 12 and 16 values, so the jitter is checked over many
        // pairs. pushed sets the flag, a and again repeat seed 0, and b uses seed 1.
        const double pushed = quantiseTime (t, 100.0, 60 + i % 12, 1 + i % 16, 0, true, -100);
        const double a = quantiseTime (t, 100.0, 60 + i % 12, 1 + i % 16, 0, false, -100);
        const double again = quantiseTime (t, 100.0, 60 + i % 12, 1 + i % 16, 0, false, -100);
        const double b = quantiseTime (t, 100.0, 60 + i % 12, 1 + i % 16, 1, false, -100);

        EXPECT_EQ (a, again);
        EXPECT_GE (a, 0.0);
        // At amount -100 on a 100 ms grid, a jittered time stays within 45 ms of its pushed time
        // and never goes below zero. The lower bound is checked only where pushed - 45 is above
        // zero.
        EXPECT_LE (std::abs (a - pushed), 45.0 + 1e-9) << "t " << t;
        if (pushed > 45.0)
        {
            EXPECT_GE (a, pushed - 45.0);
        }
        differing += a != b;
    }
    EXPECT_GT (differing, 150);
}

TEST (Quantiser, ChordsStayTogetherAroundTheirCentre)
{
    // Three notes within 40 ms: one group whose jitters sum to zero unless it starts with the anchor.
    std::vector<QuantOnset> chord { { 1000.0, 60, 1 }, { 1020.0, 64, 1 }, { 1040.0, 67, 1 } };
    TimingScratch scratch;

    auto unanchored = chord;
    // Anchor -1 holds no note in place. The run with the flag set gives the reference for how far
    // the jitter moved each note.
    quantiseOnsets (unanchored, 250.0, -1, 77, false, -80, scratch);
    auto pushedOnly = chord;
    quantiseOnsets (pushedOnly, 250.0, -1, 77, true, -80, scratch);

    double jitterSum = 0.0;
    for (size_t i = 0; i < chord.size(); ++i)
    {
        const double jitter = unanchored[i].time - pushedOnly[i].time;
        // Each note's jitter is at most 0.8 × 24 ms, and the three jitters cancel, so the chord's
        // centre stays where the push put it.
        EXPECT_LE (std::abs (jitter), 0.8 * 24.0);
        jitterSum += jitter;
    }
    EXPECT_NEAR (jitterSum, 0.0, 1e-9);
    // The pushed times keep their spacing relative to one grid point: a block, not three single notes.
    EXPECT_NEAR (pushedOnly[0].time, 1000.0, 1e-9);
    // At -80 each note's offset from grid point 1000 grows by 80%: 1020 becomes 1036 and 1040
    // becomes 1072, which are 36 ms apart. 1000 is on the grid, so it stays.
    EXPECT_NEAR (pushedOnly[2].time - pushedOnly[1].time, 36.0, 1e-9);

    auto anchored = chord;
    quantiseOnsets (anchored, 250.0, 0, 77, false, -80, scratch);
    // With index 0 as the anchor, the first note keeps its exact time. A one-note group anchored
    // the same way also stays put.
    EXPECT_EQ (anchored[0].time, 1000.0);

    auto single = chord;
    single.resize (1);
    quantiseOnsets (single, 250.0, 0, 77, false, -80, scratch);
    EXPECT_EQ (single[0].time, 1000.0);
}

TEST (Quantiser, ClipFirstNoteIsTheAnchorAndNotesKeepTheirLength)
{
    using vexillo::test::off;
    using vexillo::test::on;
    // The waits give absolute times of 130 (note 60 on), 220 (its off), 280 (note 62 on) and 380
    // (its off).
    const std::vector<ClipEvent> clip { on (60, 130.0), off (60, 90.0), on (62, 60.0), off (62, 100.0) };
    TimingScratch scratch;

    auto humanised = clip;
    // Humanised at -60 with seed 5, the first note is the anchor: it stays at 130, its off stays
    // 90 ms later at 220, and note 60 is still the first event.
    quantiseSequenceEvents (humanised, 100.0, 5, false, -60, scratch);
    auto t = absoluteTimes (humanised);
    ASSERT_EQ (humanised.size(), 4u);
    EXPECT_EQ (humanised[0].note, 60);
    EXPECT_DOUBLE_EQ (t[0], 130.0);
    EXPECT_DOUBLE_EQ (t[1], 220.0);

    auto quantised = clip;
    quantiseSequenceEvents (quantised, 100.0, 5, false, 100, scratch);
    t = absoluteTimes (quantised);
    // The first note lands on 100 and ends 90 ms later; the second (280) lands on 300 and lasts 100 ms.
    EXPECT_DOUBLE_EQ (t[0], 100.0);
    EXPECT_DOUBLE_EQ (t[1], 190.0);
    EXPECT_DOUBLE_EQ (t[2], 300.0);
    EXPECT_DOUBLE_EQ (t[3], 400.0);
}

// Each note-on's release is the first note-off of its channel and pitch after it, as a search forward
// from every note-on found it (which cost the square of the notes held at once: seconds for a clip of a
// hundred thousand held notes): random clips of overlapping notes, unmatched note-offs and a channel out
// of range quantise to the very same events.
TEST (Quantiser, ReleasesFoundInOnePassMoveAsTheSearchFromEachNoteMovedThem)
{
    auto reference = [] (std::vector<ClipEvent> events, double gridMs, std::uint64_t seed, int amount)
    {
        TimingScratch scratch;
        std::vector<double> a, b;
        double t = 0.0;
        for (const auto& e : events)
            a.push_back (t += e.waitMs);
        b = a;
        std::vector<QuantOnset> onsets;
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < events.size(); ++i)
            if (events[i].noteOn)
            {
                onsets.push_back ({ a[i], events[i].note, events[i].channel });
                at.push_back (i);
            }
        // The first onset is the anchor whenever there is one, as the clip test above expects of a
        // clip's first note.
        quantiseOnsets (onsets, gridMs, onsets.empty() ? -1 : 0, seed, false, amount, scratch);
        for (std::size_t n = 0; n < onsets.size(); ++n)
        {
            const auto l = at[n];
            b[l] = onsets[n].time;
            for (std::size_t k = l + 1; k < events.size(); ++k)
                if (! events[k].noteOn && events[k].note == events[l].note && events[k].channel == events[l].channel)
                {
                    // A matched note-off moves by its note-on's shift, so the note keeps its
                    // length: a note-on moved from 130 to 100 with its off at 220 puts the off at
                    // 190. Note-offs that no earlier note-on matches keep their old time in b.
                    b[k] = b[l] - a[l] + a[k];
                    break;
                }
        }
        vexillo::sortEventsByTime (events, b, scratch);
        return events;
    };

    std::mt19937 random (17);
    TimingScratch scratch;
    for (int round = 0; round < 300; ++round)
    {
        std::vector<ClipEvent> events;
        const int n = 2 + (int) (random() % 200);
        for (int i = 0; i < n; ++i)
        {
            // About one event in fifty goes to channel 17, and the rest use channels 1 and 2. With
            // only pitches 60 to 62, note-ons of one pitch often overlap and note-offs often match
            // nothing.
            const int channel = random() % 50 == 0 ? 17 : 1 + (int) (random() % 2);
            events.push_back ({ 60 + (int) (random() % 3), 100, channel, random() % 2 == 0, (double) (random() % 40) });
        }
        // Every third round humanises at -60. The other rounds quantise at 100 - round % 100, so
        // round 1 uses 99 and round 50 uses 50.
        const int amount = round % 3 == 0 ? -60 : 100 - round % 100;
        auto quantised = events;
        quantiseSequenceEvents (quantised, 50.0, (std::uint64_t) round, false, amount, scratch);
        ASSERT_TRUE (vexillo::eventsEqual (quantised, reference (events, 50.0, (std::uint64_t) round, amount))) << "round " << round;
    }
}

TEST (Quantiser, InputSettingAppliesOnlyToClipsOfTwoOrMoreEvents)
{
    using vexillo::test::off;
    using vexillo::test::on;
    InputQuantSettings settings { true, 4, 0, 100 }; // 1/16 at 120 BPM = 125 ms
    TimingScratch scratch;

    std::vector<ClipEvent> one { on (60, 70.0) };
    // With the setting on, a one-event clip is still left as it was: 70 stays 70.
    applyInputQuantise (one, 120.0, 0, false, settings, scratch);
    EXPECT_EQ (one[0].waitMs, 70.0);

    std::vector<ClipEvent> two { on (60, 70.0), off (60, 100.0) };
    applyInputQuantise (two, 120.0, 0, false, settings, scratch);
    // 70 ms lies past 62.5 ms, the midpoint of the 125 ms grid, so the note-on snaps to 125.
    EXPECT_DOUBLE_EQ (two[0].waitMs, 125.0);

    settings.power = false;
    std::vector<ClipEvent> untouched { on (60, 70.0), off (60, 100.0) };
    applyInputQuantise (untouched, 120.0, 0, false, settings, scratch);
    EXPECT_EQ (untouched[0].waitMs, 70.0);
    // With the setting off, the length is the plain sum of waits plus the tail: 70 + 100 + 30 =
    // 200.
    EXPECT_DOUBLE_EQ (quantisedLengthMs (untouched, 30.0, 120.0, settings, scratch), 200.0);

    settings.power = true;
    // With it on, the first wait becomes 125 and the note-off keeps its 100 ms wait. An empty clip
    // measures 0 whatever its tail, even a negative one.
    EXPECT_DOUBLE_EQ (quantisedLengthMs (untouched, 30.0, 120.0, settings, scratch), 125.0 + 100.0 + 30.0);
    EXPECT_DOUBLE_EQ (quantisedLengthMs ({}, -3.0, 120.0, settings, scratch), 0.0);
}

TEST (Quantiser, GridBeatsFollowNoteAndFeelTables)
{
    // Note index 2 is one beat, index 0 is four beats and index 5 is an eighth of a beat. Feel 2
    // scales by 2/3, and feel 1 on index 3 gives 0.75. Note indices -1 and 6 give 0.
    EXPECT_DOUBLE_EQ (gridBeats (2, 0), 1.0);
    EXPECT_DOUBLE_EQ (gridBeats (3, 1), 0.75);
    EXPECT_DOUBLE_EQ (gridBeats (0, 2), 4.0 * 2.0 / 3.0);
    EXPECT_DOUBLE_EQ (gridBeats (5, 9), 0.125 * 2.0 / 3.0);
    EXPECT_EQ (gridBeats (-1, 0), 0.0);
    EXPECT_EQ (gridBeats (6, 0), 0.0);
}
