#include "processor/EventTiming.h"
#include "support/ClipEvents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <utility>
#include <vector>

using vexillo::eventsEqual;
using vexillo::loopLengthBeats;
using vexillo::sortEventsByTime;
using vexillo::sumOfWaits;
using vexillo::truncateEvents;

namespace
{
using vexillo::test::absoluteTimes;
using vexillo::test::off;
using vexillo::test::on;
} // namespace

TEST (EventTiming, SortPutsNoteOffsFirstAtEqualTimesAndKeepsListOrder)
{
    std::vector<ClipEvent> events { on (60, 0), off (61, 0), on (62, 0) };
    sortEventsByTime (events, { 500.0, 500.0, 500.0 });
    ASSERT_EQ (events.size(), 3u);
    EXPECT_FALSE (events[0].noteOn);
    EXPECT_EQ (events[1].note, 60);
    EXPECT_EQ (events[2].note, 62);
    EXPECT_EQ (absoluteTimes (events), (std::vector<double> { 500.0, 500.0, 500.0 }));

    std::vector<ClipEvent> shuffled { on (1, 0), on (2, 0), on (3, 0) };
    sortEventsByTime (shuffled, { 300.0, 100.0, 200.0 });
    EXPECT_EQ (shuffled[0].note, 2);
    EXPECT_EQ (shuffled[1].note, 3);
    EXPECT_EQ (shuffled[2].note, 1);
    for (const auto& e : shuffled)
        EXPECT_EQ (e.waitMs, 100.0);
}

TEST (EventTiming, SortIsStableOnLargeListsAndRoundTripsUnmovedTimes)
{
    // 120 events with few distinct times; the velocity records each event's original position.
    std::vector<ClipEvent> events;
    std::vector<double> times;
    for (int i = 0; i < 120; ++i)
    {
        events.push_back ((i % 3) == 0 ? off (i % 128, 0) : on (i % 128, 0));
        events.back().velocity = i + 1;
        times.push_back ((double) ((i * 37) % 7));
    }
    auto sorted = events;
    sortEventsByTime (sorted, times);

    const auto t = absoluteTimes (sorted);
    for (size_t i = 1; i < sorted.size(); ++i)
    {
        SCOPED_TRACE (i);
        const auto& a = sorted[i - 1];
        const auto& b = sorted[i];
        ASSERT_LE (t[i - 1], t[i]);
        if (t[i - 1] == t[i])
        {
            ASSERT_FALSE (a.noteOn && ! b.noteOn);
            if (a.noteOn == b.noteOn)
            {
                ASSERT_LT (a.velocity, b.velocity);
            }
        }
        ASSERT_EQ (times[(size_t) b.velocity - 1], t[i]);
    }

    const std::vector<ClipEvent> clip { on (60, 10), off (60, 20), on (62, 0), off (62, 30) };
    auto roundTrip = clip;
    sortEventsByTime (roundTrip, absoluteTimes (clip));
    EXPECT_TRUE (eventsEqual (roundTrip, clip));
}

TEST (EventTiming, TruncateEndsNotesAtTheLengthAndDropsLaterOnes)
{
    struct Case
    {
        double onsetMs;
        bool kept;
    };
    for (const auto& c : { Case { 900.0, true }, Case { 1000.0000005, true }, Case { 1000.01, false } })
    {
        SCOPED_TRACE (c.onsetMs);
        std::vector<ClipEvent> events { on (60, 0), off (60, 100), on (64, c.onsetMs - 100.0), off (64, 300) };
        truncateEvents (events, 1000.0);
        const auto t = absoluteTimes (events);
        ASSERT_EQ (events.size(), c.kept ? 4u : 2u);
        if (c.kept)
        {
            for (size_t i = 2; i < 4; ++i)
                EXPECT_NEAR (t[i], events[i].noteOn ? c.onsetMs : 1000.0, 1e-9); // released at the length
        }
    }

    std::vector<ClipEvent> orphan { off (50, 10), on (60, 10), off (60, 10) };
    truncateEvents (orphan, 500.0);
    ASSERT_EQ (orphan.size(), 2u);
    EXPECT_DOUBLE_EQ (orphan[0].waitMs, 20.0);

    std::vector<ClipEvent> unchanged { on (60, 10) };
    truncateEvents (unchanged, 0.0);
    EXPECT_EQ (unchanged.size(), 1u);
}

// The cut keeps a note-off while a note of its channel and pitch is open, as a list of open notes searched
// from its start did (that search cost the square of the notes open: seconds for a clip at the bound).
TEST (EventTiming, TruncateKeepsTheNoteOffsAListOfOpenNotesKept)
{
    auto reference = [] (std::vector<ClipEvent> events, double lengthMs)
    {
        std::vector<ClipEvent> kept;
        std::vector<double> times;
        std::vector<std::pair<int, int>> open;
        double t = 0.0;
        for (const auto& e : events)
        {
            t += e.waitMs;
            const std::pair<int, int> pair { e.note, e.channel };
            if (e.noteOn)
            {
                if (t > lengthMs + 1e-6)
                    continue;
                kept.push_back (e);
                times.push_back (t);
                open.push_back (pair);
                continue;
            }
            const auto at = std::find (open.begin(), open.end(), pair);
            if (at == open.end())
                continue;
            open.erase (at);
            kept.push_back (e);
            times.push_back (std::min (t, lengthMs));
        }
        sortEventsByTime (kept, times);
        return kept;
    };

    std::mt19937 random (11);
    for (int round = 0; round < 200; ++round)
    {
        std::vector<ClipEvent> events;
        const int n = 1 + (int) (random() % 300);
        for (int i = 0; i < n; ++i)
        {
            // A few pitches and channels, so that notes overlap and note-offs go unmatched; now and then a
            // channel outside 1..16, as no reader stores but the cut must still treat alike.
            const int channel = random() % 40 == 0 ? 17 : 1 + (int) (random() % 3);
            events.push_back ({ 60 + (int) (random() % 4), 100, channel, random() % 2 == 0, (double) (random() % 3) });
        }
        const double lengthMs = (double) (random() % 200);
        auto cut = events;
        truncateEvents (cut, lengthMs);
        const auto expected = lengthMs > 0.0 ? reference (events, lengthMs) : events;
        ASSERT_TRUE (eventsEqual (cut, expected)) << "round " << round;
    }
}

// A cut done in portions of any size is the whole cut, bit for bit, with the sum of its waits and its
// pitches; a clip it cannot cut in order (a channel out of range, a note-on a rounding error past the end,
// a NaN) reports failed rather than a different cut.
TEST (EventTiming, ACutInPortionsIsTheWholeCutOrReportsFailed)
{
    std::mt19937 random (23);
    TruncationInPortions portions;
    portions.reserve (400);
    int done = 0, failed = 0;
    for (int round = 0; round < 600; ++round)
    {
        std::vector<ClipEvent> events;
        const int n = 1 + (int) (random() % 300);
        for (int i = 0; i < n; ++i)
        {
            // Waits of 0 make long runs of equal times, note-offs among note-ons within them.
            const int channel = 1 + (int) (random() % 2);
            const double wait = random() % 3 == 0 ? (double) (random() % 3) * 0.5 : 0.0;
            events.push_back ({ 60 + (int) (random() % 4), 100, channel, random() % 2 == 0, wait });
        }
        if (round % 4 == 2)
        {
            // Opening with a run of one pitch's note-ons at one time, which may lie past the cut's end.
            const double firstWait = round % 12 == 2 ? 40.0 : (double) (random() % 3) * 0.5;
            std::vector<ClipEvent> run (1 + random() % 50, ClipEvent { 62, 90, 1, true, 0.0 });
            run.front().waitMs = firstWait;
            events.insert (events.begin(), run.begin(), run.end());
        }
        double lengthMs = 0.5 * (double) (1 + random() % 60);
        if (round % 50 == 7)
            events[(size_t) n / 2].waitMs = std::numeric_limits<double>::quiet_NaN();
        if (round % 30 == 11)
            events[(size_t) n / 3].channel = 17;
        if (round % 40 == 3)
        {
            // A note-on just inside the tolerance past the end, then a note-off clamped to the end.
            events = { { 60, 100, 1, true, 0.0 }, { 61, 100, 1, true, 10.0 + 5e-7 }, { 60, 0, 1, false, 1.0 } };
            lengthMs = 10.0;
        }

        auto whole = events;
        truncateEvents (whole, lengthMs);

        portions.begin (lengthMs);
        std::vector<ClipEvent> out { { 1, 1, 1, true, 9.0 } }; // overwritten
        out.reserve (400);
        auto status = TruncationInPortions::Status::working;
        while (status == TruncationInPortions::Status::working)
        {
            size_t budget = 1 + random() % 40;
            status = portions.advance (events, out, budget);
        }

        if (status == TruncationInPortions::Status::failed)
        {
            ++failed;
            continue;
        }
        ++done;
        ASSERT_TRUE (eventsEqual (out, whole)) << "round " << round;
        EXPECT_EQ (portions.waitsMs(), sumOfWaits (whole)) << "round " << round;
        for (int pitch = 58; pitch < 66; ++pitch)
            EXPECT_EQ (portions.holdsNoteOn (pitch), std::any_of (whole.begin(), whole.end(), [pitch] (const ClipEvent& e)
                                                                  { return e.noteOn && e.note == pitch; }));
    }
    EXPECT_GT (done, 500);
    EXPECT_GT (failed, 10); // the channel out of range, the NaNs and the note-ons past the end
}

// A cut made as its source is read, in steps of any size: after every step, what it wrote is the
// beginning of the whole cut, bit for bit, so that a slot may play it at once; once done it is the whole
// cut, with the sum of its waits and its pitches. A clip it cannot cut in order (a channel out of range, a
// note-on a rounding error past the end, a NaN) fails, what it wrote still a beginning of the whole cut. A
// length of infinity is the cut to the clip's own length (or any length past its last event). A leading run
// of one pitch's note-ons taken in one step, as the clip's statistics tell it, changes nothing of that.
TEST (EventTiming, ACutAsReadWritesTheWholeCutsBeginningAtEveryStep)
{
    std::mt19937 random (29);
    int done = 0, failed = 0;
    for (int round = 0; round < 600; ++round)
    {
        std::vector<ClipEvent> events;
        const int n = 1 + (int) (random() % 300);
        for (int i = 0; i < n; ++i)
        {
            // Waits of 0 make long runs of equal times, note-offs among note-ons within them.
            const int channel = 1 + (int) (random() % 2);
            const double wait = random() % 3 == 0 ? (double) (random() % 3) * 0.5 : 0.0;
            events.push_back ({ 60 + (int) (random() % 4), 100, channel, random() % 2 == 0, wait });
        }
        double lengthMs = 0.5 * (double) (1 + random() % 60);
        if (round % 5 == 1)
            lengthMs = sumOfWaits (events) + (round % 2 == 0 ? 0.0 : 2.5); // the clip's own length
        const bool ownLength = round % 5 == 1 && lengthMs > 0.0; // a length of 0 cuts nothing
        if (round % 50 == 7)
            events[(size_t) n / 2].waitMs = std::numeric_limits<double>::quiet_NaN();
        if (round % 30 == 11)
            events[(size_t) n / 3].channel = 17;
        if (round % 40 == 3)
        {
            // A note-on just inside the tolerance past the end, then a note-off clamped to the end.
            events = { { 60, 100, 1, true, 0.0 }, { 62, 100, 1, true, 0.0 }, { 62, 0, 1, false, 10.0 },
                       { 61, 100, 1, true, 5e-7 }, { 60, 0, 1, false, 1.0 } };
            lengthMs = 10.0;
        }

        auto whole = events;
        truncateEvents (whole, lengthMs);

        TruncationAsRead cut;
        cut.begin (ownLength ? std::numeric_limits<double>::infinity() : lengthMs);
        if (round % 2 == 0)
        {
            // Half the rounds take the leading run as the clip's statistics tell it, in one step.
            NoteStats stats;
            for (const auto& e : events)
                stats.add (e);
            cut.takeLeadingRun ((size_t) stats.leadingRun);
        }
        std::vector<ClipEvent> out;
        auto status = TruncationAsRead::Status::working;
        auto isBeginning = [&]
        {
            return out.size() <= whole.size()
                   && eventsEqual (out, std::vector<ClipEvent> (whole.begin(), whole.begin() + (std::ptrdiff_t) out.size()));
        };
        while (status == TruncationAsRead::Status::working)
        {
            size_t budget = 1 + random() % 40;
            status = cut.advance (events.data(), events.size(), out, budget);
            if (round % 50 != 7) // a NaN's whole cut is in no order to compare with
            {
                ASSERT_TRUE (isBeginning()) << "round " << round << ", " << out.size() << " written";
            }
        }

        if (status == TruncationAsRead::Status::failed)
        {
            ++failed;
            continue;
        }
        ++done;
        ASSERT_TRUE (eventsEqual (out, whole)) << "round " << round;
        EXPECT_EQ (cut.waitsMs(), sumOfWaits (whole)) << "round " << round;
        for (int pitch = 58; pitch < 66; ++pitch)
            EXPECT_EQ (cut.holdsNoteOn (pitch), std::any_of (whole.begin(), whole.end(), [pitch] (const ClipEvent& e)
                                                             { return e.noteOn && e.note == pitch; }));
    }
    EXPECT_GT (done, 500);
    EXPECT_GT (failed, 10); // the channel out of range, the NaNs and the note-ons past the end
}

// A run of equal times is written as it is read: its note-offs as they are found, its note-ons once its end
// is found, so that the walk meets its first event after the note-offs' first, not after the whole clip.
TEST (EventTiming, ACutAsReadWritesARunsNoteOffsBeforeItsEnd)
{
    std::vector<ClipEvent> events;
    for (int i = 0; i < 100; ++i)
        events.push_back ({ 60 + i % 8, 100, 1, true, 0.0 });
    for (int i = 0; i < 100; ++i)
        events.push_back ({ 60 + i % 8, 0, 1, false, 0.0 });
    events.push_back ({ 70, 100, 1, true, 5.0 });

    TruncationAsRead cut;
    cut.begin (4.0);
    std::vector<ClipEvent> out;
    size_t budget = 101; // the note-ons and the first note-off
    cut.advance (events.data(), events.size(), out, budget);
    ASSERT_EQ (out.size(), 1u);
    EXPECT_FALSE (out[0].noteOn);
    budget = 99; // the other note-offs: the run's end is not found yet
    EXPECT_EQ (cut.advance (events.data(), events.size(), out, budget), TruncationAsRead::Status::working);
    EXPECT_EQ (out.size(), 100u);
    budget = 1000;
    EXPECT_EQ (cut.advance (events.data(), events.size(), out, budget), TruncationAsRead::Status::done);
    auto whole = events;
    truncateEvents (whole, 4.0);
    EXPECT_TRUE (eventsEqual (out, whole));
}

// Times already in order with many ties (a clip's sums of waits), and times in no order: the same result as
// a stable sort on (time, note-off first).
TEST (EventTiming, SortMatchesAStableSortWhetherOrNotTimesAreInOrder)
{
    std::mt19937 random (5);
    for (const bool inOrder : { true, false })
    {
        for (int round = 0; round < 100; ++round)
        {
            std::vector<ClipEvent> events;
            std::vector<double> times;
            double t = 0.0;
            const int n = 1 + (int) (random() % 200);
            for (int i = 0; i < n; ++i)
            {
                t += random() % 3 == 0 ? 1.0 : 0.0;
                events.push_back ({ i % 128, 100, 1, random() % 2 == 0, 0.0 });
                times.push_back (inOrder ? t : (double) (random() % 5));
            }

            std::vector<std::size_t> order (events.size());
            for (std::size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            std::stable_sort (order.begin(), order.end(), [&] (std::size_t a, std::size_t b)
                              { return times[a] != times[b] ? times[a] < times[b] : ! events[a].noteOn && events[b].noteOn; });

            auto sorted = events;
            sortEventsByTime (sorted, times);
            ASSERT_EQ (sorted.size(), order.size());
            for (std::size_t i = 0; i < order.size(); ++i)
            {
                ASSERT_EQ (sorted[i].note, events[order[i]].note) << "round " << round << ", event " << i;
                ASSERT_EQ (sorted[i].noteOn, events[order[i]].noteOn) << "round " << round << ", event " << i;
            }
        }
    }
}

TEST (EventTiming, EqualityIgnoresMutedFlagOnly)
{
    std::vector<ClipEvent> a { on (60, 10), off (60, 20) };
    auto b = a;
    b[0].muted = true;
    EXPECT_TRUE (eventsEqual (a, b));
    b[1].waitMs = 20.0000001;
    EXPECT_FALSE (eventsEqual (a, b));
    b = a;
    b[0].velocity = 99;
    EXPECT_FALSE (eventsEqual (a, b));
    b.pop_back();
    EXPECT_FALSE (eventsEqual (a, b));
}

TEST (EventTiming, LoopLengthsInBeatsFollowTheMeter)
{
    const double fourFour[] = { 0.5, 1, 2, 4, 8, 12, 16, 32 };
    for (int i = 0; i < 8; ++i)
        EXPECT_DOUBLE_EQ (loopLengthBeats (i, 4.0), fourFour[i]) << i;

    EXPECT_DOUBLE_EQ (loopLengthBeats (3, 6.0 * 4.0 / 8.0), 3.0); // 6/8
    EXPECT_DOUBLE_EQ (loopLengthBeats (4, 5.0), 10.0);            // 5/4
    EXPECT_DOUBLE_EQ (loopLengthBeats (1, 3.0), 1.0);             // beat rows ignore the meter
    EXPECT_EQ (loopLengthBeats (-1, 4.0), 0.0);
    EXPECT_EQ (loopLengthBeats (8, 4.0), 0.0);
}
