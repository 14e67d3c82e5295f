#include "plugin/PluginProcessor.h"
#include "processor/ClipTiming.h"
#include "processor/EventTiming.h"
#include "processor/LoopTakeBuilder.h"
#include "processor/Quantiser.h"
#include "support/ClipEvents.h"
#include "support/EngineHarness.h"
#include "support/EngineProbe.h"
#include "support/ModifierKeys.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

// The loop take against its first computation: from the whole capture at every cycle, each release
// searched for among the open notes, everything sorted again; and the position a slot takes the take
// over at against the search it was first written with. The engine now places only what each cycle
// captured, and looks notes up; what it stores and plays must not differ by a bit.
namespace looptaketest
{
// The most a build's step passes the work it was given by, in placed events' worth: a chunk of 512 held
// notes closed, each looked at and its end worked out and sorted.
constexpr std::size_t longestBuildStep = 512 * 5 / 4 + 1;

using vexillo::test::EngineHarness;

std::vector<ClipEvent> wholeLoopTake (const std::vector<ClipEvent>& captured, const LoopTakeBuilder::Settings& s,
                                      double nowMs)
{
    struct Open
    {
        int note, channel;
        double capturedMs, newStartMs;
    };
    std::vector<ClipEvent> result;
    std::vector<double> times;
    std::vector<Open> open;
    if (! (s.loopMs > 0.0) || captured.empty())
        return result;

    auto wrap = [&s] (double t)
    {
        const double r = std::fmod (t, s.loopMs);
        return r < 0.0 ? r + s.loopMs : r;
    };
    double absolute = 0.0;
    for (const auto& e : captured)
    {
        absolute += e.waitMs;
        if (e.noteOn)
        {
            const double start = wrap (vexillo::quantiseTime (absolute, s.gridMs, e.note, e.channel, 0, false, s.amountPercent));
            result.push_back (e);
            times.push_back (start);
            open.push_back ({ e.note, e.channel, absolute, start });
            continue;
        }
        auto it = std::find_if (open.begin(), open.end(), [&e] (const Open& o) { return o.note == e.note && o.channel == e.channel; });
        if (it == open.end())
            continue;
        result.push_back (e);
        times.push_back (std::min (it->newStartMs + std::max (absolute - it->capturedMs, 0.0), s.loopMs));
        open.erase (it);
    }
    for (const auto& o : open)
    {
        result.push_back ({ o.note, 0, o.channel, false, 0.0, false });
        times.push_back (std::min (o.newStartMs + std::max (nowMs - o.capturedMs, 0.001), s.loopMs));
    }
    vexillo::sortEventsByTime (result, times);
    return result;
}

// The events sounding at a position as first found: each release searched for among the notes sounding.
bool searchedEventsAtPosition (const std::vector<ClipEvent>& events, double positionMs, double samplesPerMs,
                               std::size_t* nextIndex, double* samplesToNext, std::vector<std::size_t>* sounding)
{
    sounding->clear();
    if (! (positionMs > 0.0) || events.size() < 2)
        return false;
    if (positionMs >= vexillo::sumOfWaits (events))
        return false;
    double t = 0.0;
    std::size_t i = 0;
    for (; i < events.size(); ++i)
    {
        t += events[i].waitMs;
        if (positionMs < t)
            break;
        const auto& e = events[i];
        if (e.noteOn)
        {
            if (! e.muted)
                sounding->push_back (i);
            continue;
        }
        const auto match = std::find_if (sounding->begin(), sounding->end(), [&] (std::size_t k)
                                         { return events[k].note == e.note && events[k].channel == e.channel; });
        if (match != sounding->end())
            sounding->erase (match);
    }
    *nextIndex = i;
    *samplesToNext = i < events.size() ? (t - positionMs) * samplesPerMs : 0.0;
    return true;
}

std::string describe (const ClipEvent& e)
{
    std::ostringstream s;
    s << e.note << (e.noteOn ? " on ch " : " off ch ") << e.channel << " vel " << e.velocity << (e.muted ? " muted" : "")
      << " after " << e.waitMs;
    return s.str();
}

// Bit for bit: every field, the waits compared as doubles.
::testing::AssertionResult sameEvents (const std::vector<ClipEvent>& actual, const std::vector<ClipEvent>& expected)
{
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << actual.size() << " events, expected " << expected.size();
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        const auto& a = actual[i];
        const auto& e = expected[i];
        if (! (a.note == e.note && a.velocity == e.velocity && a.channel == e.channel && a.noteOn == e.noteOn
               && a.muted == e.muted && a.waitMs == e.waitMs))
            return ::testing::AssertionFailure() << "event " << i << ": " << describe (a) << ", expected " << describe (e);
    }
    return ::testing::AssertionSuccess();
}

// A random capture as the recorder writes one: waits (zero ones make chords), note-ons of a few pitches,
// releases of sounding notes in any order, releases of notes never struck.
struct CaptureCase
{
    const char* name;
    unsigned seed;
    int events;
    double loopMs;
    double gridMs;     // 0: no input grid
    int amount;        // below 0 humanises
    double maxGapMs;   // between events
    double chordChance; // of a zero wait
    int pitches;       // from 60 up, on channels 1 and 2
    double onChance;   // of a note-on rather than a release
    double strayChance; // of a release of a note not sounding
    bool outOfRange;   // a few events of a channel or pitch no reader stores
};

std::vector<ClipEvent> randomCapture (const CaptureCase& c)
{
    std::mt19937 random (c.seed);
    auto unit = [&random] { return std::uniform_real_distribution<double> (0.0, 1.0) (random); };
    auto pick = [&random] (int n) { return std::uniform_int_distribution<int> (0, n - 1) (random); };
    std::vector<ClipEvent> events;
    std::vector<std::pair<int, int>> sounding;
    for (int i = 0; i < c.events; ++i)
    {
        ClipEvent e;
        e.waitMs = i == 0 || unit() < c.chordChance ? 0.0 : unit() * c.maxGapMs;
        e.muted = false;
        const double roll = unit();
        if (roll < c.strayChance)
        {
            e = { 60 + pick (c.pitches), 0, 1 + pick (2), false, e.waitMs, false };
        }
        else if (sounding.empty() || roll < c.onChance)
        {
            e = { 60 + pick (c.pitches), 1 + pick (127), 1 + pick (2), true, e.waitMs, false };
            if (c.outOfRange && pick (20) == 0)
                e.channel = pick (2) == 0 ? 0 : 17;
            sounding.push_back ({ e.note, e.channel });
        }
        else
        {
            const auto at = sounding.begin() + pick ((int) sounding.size());
            e = { at->first, 0, at->second, false, e.waitMs, false };
            sounding.erase (at);
        }
        events.push_back (e);
    }
    return events;
}

const CaptureCase captureCases[] = {
    // name, seed, events, loop, grid, amount, gap, chords, pitches, on chance, strays, out of range
    { "a few notes, one cycle", 1, 8, 2000.0, 0.0, 100, 150.0, 0.0, 4, 0.6, 0.0, false },
    { "notes across many cycle ends", 2, 600, 500.0, 0.0, 100, 60.0, 0.1, 6, 0.55, 0.05, false },
    { "quantised to a grid", 3, 600, 1000.0, 125.0, 100, 40.0, 0.2, 5, 0.6, 0.05, false },
    { "quantised halfway", 4, 600, 1000.0, 125.0, 50, 40.0, 0.2, 5, 0.6, 0.02, false },
    { "humanised", 5, 800, 750.0, 62.5, -70, 30.0, 0.3, 8, 0.6, 0.02, false },
    { "chords, mostly held", 6, 700, 250.0, 0.0, 100, 20.0, 0.6, 3, 0.85, 0.0, false },
    { "every note held", 7, 400, 300.0, 125.0, 100, 5.0, 0.3, 2, 1.0, 0.0, false },
    { "equal times everywhere", 8, 900, 100.0, 25.0, 100, 25.0, 0.5, 2, 0.5, 0.05, false },
    { "channels out of range", 9, 500, 400.0, 0.0, 100, 20.0, 0.2, 4, 0.6, 0.05, true },
};

// How many of two outputs' messages differ in their sample or bytes (their sizes compared apart).
std::size_t messagesDiffering (const std::vector<vexillo::test::TimedMessage>& a, const std::vector<vexillo::test::TimedMessage>& b)
{
    std::size_t differing = 0;
    for (std::size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        if (a[i].sample != b[i].sample || ! (a[i].message.getRawDataSize() == b[i].message.getRawDataSize()
                                             && std::equal (a[i].message.getRawData(), a[i].message.getRawData() + a[i].message.getRawDataSize(),
                                                            b[i].message.getRawData())))
            ++differing;
    return differing;
}
} // namespace looptaketest

// The builder fed the capture as it grows, block after block, closing its open notes later each time:
// at every build the loop take the whole computation gives, to the bit, whether or not blocks' captures
// were placed between builds. Settings that change, and a capture changed before the builder is told to
// forget, place it all again.
TEST (LoopTake, BuilderEqualsTheWholeComputationOverRandomCaptures)
{
    using namespace looptaketest;
    int builds = 0, settingsChanged = 0, undone = 0, absorbed = 0;
    for (const auto& c : captureCases)
    {
        SCOPED_TRACE (c.name);
        auto capture = randomCapture (c);
        std::mt19937 random (c.seed * 7919u);
        LoopTakeBuilder builder;
        builder.reserve (2 * capture.size()); // a loop take holds at most the capture and a note-off per note
        LoopTakeBuilder::Settings settings { c.loopMs, c.gridMs, c.amount };

        std::vector<ClipEvent> prefix, built;
        double nowMs = 0.0;
        for (std::size_t next = 0; next < capture.size();)
        {
            // A block's captures: none, a few, or many at once.
            const auto count = std::min<std::size_t> (capture.size() - next, random() % 3 == 0 ? 0 : random() % 40);
            for (std::size_t i = 0; i < count; ++i)
                prefix.push_back (capture[next++]);
            if (count == 0 && next < capture.size())
                prefix.push_back (capture[next++]);
            nowMs = std::max (nowMs, vexillo::sumOfWaits (prefix)) + (double) (random() % 50);

            if (random() % 17 == 0)
            {
                settings.amountPercent = settings.amountPercent == c.amount ? c.amount / 2 : c.amount;
                ++settingsChanged;
            }
            if (random() % 23 == 0 && prefix.size() > 4)
            {
                // As an undo removes a note: the capture shortened, the builder told.
                prefix.erase (prefix.begin() + (std::ptrdiff_t) (random() % prefix.size()));
                builder.forget();
                ++undone;
            }

            // As the engine places each block's captures as they come, between its builds.
            if (random() % 2 == 0)
            {
                builder.absorb (prefix, settings);
                ++absorbed;
                if (random() % 3 != 0)
                    continue;
            }

            builder.build (prefix, settings, nowMs, built);
            const auto expected = wholeLoopTake (prefix, settings, nowMs);
            ASSERT_TRUE (sameEvents (built, expected)) << "after " << prefix.size() << " captured events, now " << nowMs;
            ++builds;
        }
    }
    EXPECT_GT (builds, 200);
    EXPECT_GT (settingsChanged, 5);
    EXPECT_GT (undone, 5);
    EXPECT_GT (absorbed, 100);
}

// A build made in portions: begun at a cycle's end, its events made a few or many at a time, in steps of
// bounded work, while later captures are placed (and now and then a block's captures absorbed) before it
// is whole; each build the whole computation's over the capture as it stood at its begin, to the bit.
TEST (LoopTake, BuildsInPortionsEqualTheWholeComputationWhileCapturesArrive)
{
    using namespace looptaketest;
    int builds = 0, spread = 0, capturedDuring = 0;
    for (const auto& c : captureCases)
    {
        SCOPED_TRACE (c.name);
        const auto capture = randomCapture (c);
        std::mt19937 random (c.seed * 104729u);
        LoopTakeBuilder builder;
        builder.reserve (2 * capture.size());
        const LoopTakeBuilder::Settings settings { c.loopMs, c.gridMs, c.amount };

        std::vector<ClipEvent> prefix, built;
        double nowMs = 0.0;
        for (std::size_t next = 0; next < capture.size();)
        {
            for (auto count = 1 + random() % 60; count > 0 && next < capture.size(); --count)
                prefix.push_back (capture[next++]);
            nowMs = std::max (nowMs, vexillo::sumOfWaits (prefix)) + (double) (random() % 50);

            builder.begin (prefix, settings, nowMs, built);
            const auto expected = wholeLoopTake (prefix, settings, nowMs);
            ASSERT_EQ (builder.resultSize(), expected.size()) << "the size told at the begin";
            int steps = 0;
            while (builder.building())
            {
                // As blocks go by: a portion of work, some events made for a reader, captures placed.
                if (random() % 2 == 0)
                {
                    const auto workBefore = builder.workDone();
                    const auto work = 1 + (std::size_t) (random() % 200);
                    builder.advance (work);
                    ASSERT_LE (builder.workDone() - workBefore, work + longestBuildStep) << "a portion's work";
                }
                else
                    builder.produce (built.size() + random() % 30);
                ASSERT_TRUE (sameEvents (built, std::vector<ClipEvent> (expected.begin(), expected.begin() + (std::ptrdiff_t) built.size())))
                    << "the beginning made so far";
                if (next < capture.size() && random() % 3 == 0)
                {
                    prefix.push_back (capture[next++]);
                    ++capturedDuring;
                    if (random() % 2 == 0)
                        builder.absorb (prefix, settings);
                }
                ++steps;
            }
            spread += steps > 1 ? 1 : 0;
            ASSERT_TRUE (sameEvents (built, expected)) << "after " << prefix.size() << " captured events, now " << nowMs;
            ++builds;
        }
    }
    EXPECT_GT (builds, 100);
    EXPECT_GT (spread, 50);
    EXPECT_GT (capturedDuring, 200);
}

// A growing take's builder copied ahead into a larger one a few items a block while captures are absorbed
// (each block's run merged into the end of the one before where it reaches back into it, a capture placed
// again placed over blocks), builds begun and made in portions, the amount changed and notes undone, then
// copied whole as the take moves into it (the builder left behind takes the next move's copy): the moved
// builder's builds are the whole computation's, bit for bit, and the last copy takes only what changed
// since the copy ahead.
TEST (LoopTake, ABuilderCopiedAheadBuildsTheWholeComputation)
{
    using namespace looptaketest;
    int moves = 0, caughtUpMoves = 0, compared = 0, undone = 0;
    for (const auto& c : captureCases)
    {
        SCOPED_TRACE (c.name);
        const auto capture = randomCapture (c);
        std::mt19937 random (c.seed * 15485863u);
        LoopTakeBuilder first, second;
        first.reserve (2 * capture.size());
        second.reserve (2 * capture.size());
        auto* live = &first;
        auto* larger = &second;
        LoopTakeBuilder::Settings settings { c.loopMs, c.gridMs, c.amount };

        std::vector<ClipEvent> prefix, built;
        double nowMs = 0.0;
        std::size_t sinceCopy = 0;
        for (std::size_t next = 0; next < capture.size();)
        {
            // A block: its captures absorbed, a build begun now and then and made a portion a block.
            for (auto count = random() % 30; count > 0 && next < capture.size(); --count)
            {
                prefix.push_back (capture[next++]);
                ++sinceCopy;
            }
            nowMs = std::max (nowMs, vexillo::sumOfWaits (prefix)) + (double) (random() % 50);
            if (random() % 29 == 0)
                settings.amountPercent = settings.amountPercent == c.amount ? c.amount / 2 : c.amount;
            if (random() % 13 == 0 && prefix.size() > 4 && ! live->building())
            {
                prefix.erase (prefix.begin() + (std::ptrdiff_t) (random() % prefix.size()));
                live->forget();
                ++undone;
            }
            live->absorb (prefix, settings, 1 + random() % 3); // a capture placed again is placed over blocks
            if (! live->building() && random() % 6 == 0)
                live->begin (prefix, settings, nowMs, built);
            if (live->building())
                live->advance (1 + random() % 100);
            if (random() % 8 != 0)
            {
                larger->copyAheadFrom (*live, 1 + random() % 1000);
                sinceCopy = 0;
            }
            // The move: once no build is under way, as the engine waits for; now and then at once, a build under
            // way made whole first, as a capture that needs the room moves it.
            if (! (random() % 4 == 0 && ! live->building()) && random() % 30 != 0)
                continue;
            live->finish();
            const bool caughtUp = larger->holdsCopyOf (*live);
            const auto copied = larger->copyFrom (*live);
            if (caughtUp && ! c.outOfRange) // a note of no channel and pitch is ended by a search: its notes are copied whole
            {
                // A captured event placed, absorbed and its note noted, or a note's end and link copied again; the
                // last run's end; the notes' tallies, two a chunk of 512.
                EXPECT_LE (copied, 4 * sinceCopy + 1 + 2 * (prefix.size() / 512 + 1)) << "the move's copy";
                ++caughtUpMoves;
            }
            std::swap (live, larger);
            ++moves;
            live->build (prefix, settings, nowMs, built);
            ASSERT_TRUE (sameEvents (built, wholeLoopTake (prefix, settings, nowMs))) << "after " << prefix.size() << " captured events, now " << nowMs;
            ++compared;
        }
    }
    EXPECT_GT (moves, 50);
    EXPECT_GT (caughtUpMoves, 20);
    EXPECT_EQ (compared, moves);
    EXPECT_GT (undone, 5);
    RecordProperty ("moves", moves);
    RecordProperty ("caughtUpMoves", caughtUpMoves);
    RecordProperty ("undone", undone);
}

// What the builder tells of the next build before making it is what the build then gives: "the same" only
// when it is the last take bit for bit, "another" only when it is not, over random captures whose notes
// are held across cycles, ended later or not at all.
TEST (LoopTake, TheNextBuildToldAheadIsWhatItGives)
{
    using namespace looptaketest;
    using NextBuild = LoopTakeBuilder::NextBuild;
    int same = 0, differs = 0;
    for (const auto& c : captureCases)
    {
        SCOPED_TRACE (c.name);
        const auto capture = randomCapture (c);
        std::mt19937 random (c.seed * 15485863u);
        LoopTakeBuilder builder;
        builder.reserve (2 * capture.size());
        const LoopTakeBuilder::Settings settings { c.loopMs, c.gridMs, c.amount };

        std::vector<ClipEvent> prefix, built, lastBuilt;
        double nowMs = 0.0;
        for (std::size_t next = 0; next < capture.size();)
        {
            // Often nothing captured between two builds, so that the notes still open decide.
            if (random() % 3 == 0)
                for (auto count = 1 + random() % 20; count > 0 && next < capture.size(); --count)
                    prefix.push_back (capture[next++]);
            if (prefix.empty())
                prefix.push_back (capture[next++]);
            nowMs = std::max (nowMs, vexillo::sumOfWaits (prefix)) + (double) (random() % 3 == 0 ? 0 : random() % (int) c.loopMs);

            const auto verdict = builder.nextBuildAgainstLast (prefix, settings, nowMs);
            builder.build (prefix, settings, nowMs, built);
            if (verdict == NextBuild::same)
            {
                ASSERT_TRUE (sameEvents (built, lastBuilt)) << "told the same";
                ++same;
            }
            else if (verdict == NextBuild::differs)
            {
                EXPECT_FALSE (sameEvents (built, lastBuilt)) << "told another";
                ++differs;
            }
            lastBuilt = built;
        }
    }
    EXPECT_GT (same, 50);
    EXPECT_GT (differs, 5);
}

// The notes sounding where a slot takes over a clip, and the next event: as the search found them, over
// random clips (muted notes, releases of notes not sounding, chords) and positions.
TEST (LoopTake, EventsAtAPositionAreThoseTheSearchFound)
{
    using namespace looptaketest;
    int sounding = 0;
    for (const auto& c : captureCases)
    {
        SCOPED_TRACE (c.name);
        auto clip = randomCapture (c);
        std::mt19937 random (c.seed);
        for (auto& e : clip)
            e.muted = random() % 11 == 0;
        const double total = vexillo::sumOfWaits (clip);
        for (int round = 0; round < 40; ++round)
        {
            const double at = round == 0 ? total : total * (double) (random() % 1000) / 1000.0;
            std::size_t next = 0, expectedNext = 0;
            double toNext = 0.0, expectedToNext = 0.0;
            std::vector<std::size_t> found, expected;
            const bool ok = vexillo::eventsAtPosition (clip, at, 48.0, &next, &toNext, &found);
            ASSERT_EQ (ok, searchedEventsAtPosition (clip, at, 48.0, &expectedNext, &expectedToNext, &expected)) << at;
            EXPECT_EQ (found, expected) << at;
            if (ok)
            {
                EXPECT_EQ (next, expectedNext);
                EXPECT_EQ (toNext, expectedToNext);
            }
            sounding += (int) found.size();
        }
    }
    EXPECT_GT (sounding, 100);
}

// A list indexed as it grows, in portions of any size: every position found as the walk from the start
// finds it, to the bit (the next event, the samples to it), with the first sounding note of each channel
// and pitch the walk lists, after a walk of at most a checkpoint's events. Positions at the events' own
// times (played there), before the first and at the end included; a list with an event out of range, or a
// wait below 0, is left to the walk where the index cannot tell.
TEST (LoopTake, AGrowingIndexFindsWhatTheWalkFinds)
{
    using namespace looptaketest;
    using Found = vexillo::GrowingPositionIndex::Found;
    constexpr auto every = vexillo::GrowingPositionIndex::checkpointEvery;
    int inside = 0, sounding = 0, unknown = 0;
    for (const auto& base : captureCases)
    {
        SCOPED_TRACE (base.name);
        auto c = base;
        c.events = (int) (3 * every + 123); // across checkpoints
        auto clip = randomCapture (c);
        std::mt19937 random (c.seed);
        for (auto& e : clip)
            e.muted = random() % 11 == 0;
        const bool fallsBack = c.seed % 3 == 0; // a wait below 0 in a third of the lists, past the first checkpoint
        if (fallsBack)
            clip[every + 7].waitMs = -0.5;

        vexillo::GrowingPositionIndex index;
        index.reserve (clip.size());
        std::vector<std::size_t> firsts, listed;
        firsts.reserve (16 * 128);
        std::vector<double> ends; // each event's time, the waits added in order
        double t = 0.0;
        for (const auto& e : clip)
            ends.push_back (t += e.waitMs);
        while (index.size() < clip.size())
        {
            // The list as it stands: its own index answers for it.
            const auto grown = index.size() + 1 + random() % 3000;
            const std::vector<ClipEvent> part (clip.begin(), clip.begin() + (std::ptrdiff_t) std::min (grown, clip.size()));
            ASSERT_GT (index.extend (part, random() % 2 == 0 ? part.size() : 1 + random() % 2000), 0u);
            if (index.size() < part.size())
                continue;
            for (int round = 0; round < 12; ++round)
            {
                const auto pick = random() % part.size();
                const double at = round == 0 ? 0.0 : round == 1 ? ends[part.size() - 1] : round % 2 == 0 ? ends[pick]
                                                                                       : ends[part.size() - 1] * (double) (random() % 1000) / 1000.0;
                std::size_t next = 0, expectedNext = 0, walked = 0;
                double toNext = 0.0, expectedToNext = 0.0;
                const bool ok = vexillo::eventsAtPosition (part, at, 48.0, &expectedNext, &expectedToNext, &listed);
                const auto found = index.find (part, at, 48.0, &next, &toNext, firsts, &walked);
                EXPECT_LE (walked, every) << at;
                if (found == Found::unknown)
                {
                    EXPECT_TRUE (c.outOfRange || fallsBack) << at;
                    ++unknown;
                    continue;
                }
                ASSERT_EQ (found == Found::inside, ok) << at;
                if (! ok)
                    continue;
                ++inside;
                EXPECT_EQ (next, expectedNext) << at;
                EXPECT_EQ (toNext, expectedToNext) << at;
                std::vector<std::size_t> expectedFirsts;
                std::set<std::pair<int, int>> keys;
                for (const auto k : listed)
                    if (keys.insert ({ part[k].channel, part[k].note }).second)
                        expectedFirsts.push_back (k);
                EXPECT_EQ (firsts, expectedFirsts) << at;
                sounding += (int) firsts.size();
            }
        }
    }
    EXPECT_GT (inside, 300);
    EXPECT_GT (sounding, 300);
    EXPECT_GT (unknown, 10);
}

namespace looptaketest
{
constexpr double loopTakeRate = 48000.0;
constexpr int loopTakeBlockSamples = 48; // 1 ms: every message starts a block
constexpr int loopTimerBlocks = 16;      // the processor's timer period
constexpr int loopTargetKey = 60;          // the default root key: the take's target
constexpr int heldNotesKey = 30;         // below the modifier octave and the played pitches
constexpr int heldNotesPitch = 40;

// A random loop take played through the engine, one message a block at random gaps. At every block that
// ends a cycle (or undoes a note) the loop take, the key's clip and the running slot's events are
// compared with the whole computation over the capture; at the stop, the stored clip.
struct LoopCase
{
    const char* name;
    unsigned seed;
    int messages;
    int loopRow;       // of the loop length table, at 120 BPM in 4/4
    bool grid;         // input quantisation on (a sixteenth)
    int amount;        // below 0 humanises
    int maxGapMs;
    int pitches;       // from 64 up, on channels 1 and 2
    double onChance;
    int undoEvery;     // on average one undo press per this many messages; 0: none
    int amountEvery;   // on average one change of the amount per this many messages; 0: none
    size_t denseNotes; // a clip of this many held notes started with the take (live resampling); 0: none
};

class LoopPlayer
{
public:
    explicit LoopPlayer (const LoopCase& c) : random (c.seed), plan (c)
    {
        auto& p = h.processor();
        p.setLoopEnabled (true);
        p.setLoopLengthIdx (c.loopRow);
        p.setInputQuantPower (c.grid);
        p.setInputQuantAmount (c.amount);
        amount = c.amount;
        if (c.denseNotes > 0)
        {
            p.setLiveResample (true);
            KeySequence clip;
            clip.events.assign (c.denseNotes, ClipEvent { heldNotesPitch, 100, 3, true, 0.02 });
            clip.events.front().waitMs = 0.0;
            clip.events.push_back ({ heldNotesPitch + 1, 0, 3, false, 60000.0 }); // sends nothing: ends it late
            clip.updateNoteStats();
            clip.singleNote = clip.chord = false;
            probe (p).placeClip (0, heldNotesKey, clip);
        }
    }

    EngineHarness h { loopTakeRate, loopTakeBlockSamples };
    int compared = 0, cycles = 0, undos = 0, amountChanges = 0, grown = 0;

    void play()
    {
        send ([this] { h.noteOn (h.position(), vexillo::test::recordKey); });
        if (plan.denseNotes > 0)
        {
            send ([this] { h.noteOn (h.position(), heldNotesKey); });
            send ([this] { h.noteOff (h.position(), heldNotesKey); });
        }
        for (int i = 0; i < plan.messages; ++i)
        {
            for (int gap = pick (plan.maxGapMs) + 1; gap > 1; --gap)
                send ([] {});
            if (plan.amountEvery > 0 && pick (plan.amountEvery) == 0)
            {
                amount = amount == plan.amount ? plan.amount / 2 : plan.amount;
                h.processor().setInputQuantAmount (amount);
                ++amountChanges;
            }
            if (plan.undoEvery > 0 && pick (plan.undoEvery) == 0)
            {
                send ([this] { h.noteOn (h.position(), vexillo::test::undoKey); }, true);
                send ([this] { h.noteOff (h.position(), vexillo::test::undoKey); });
                ++undos;
            }
            else if (sounding.empty() || std::uniform_real_distribution<double> (0.0, 1.0) (random) < plan.onChance)
                strike();
            else
                releaseOne();
        }

        // The stop: the stored clip is the loop take of the capture as it stood, its open notes closed at
        // the stop's block.
        auto& r = take();
        ASSERT_TRUE (r.recording);
        const bool wroteCycles = r.loopCycles >= 1;
        const auto captured = r.captured;
        const double nowMs = std::max (((double) h.position() - r.takeStartSample) / loopTakeRate * 1000.0, 0.0);
        const auto settings = loopSettings();
        send ([this] { h.noteOff (h.position(), vexillo::test::recordKey); });
        ASSERT_FALSE (r.recording);
        if (wroteCycles)
        {
            EXPECT_TRUE (sameEvents (h.processor().getKeySequence (loopTargetKey, 0).events, wholeLoopTake (captured, settings, nowMs)))
                << "the stored clip";
            ++compared;
        }
        while (! sounding.empty()) // the musician lets go
            releaseOne();
        for (int i = 0; i < 3000 && h.anyKeyBusy(); ++i)
            send ([] {});
    }

private:
    std::mt19937 random;
    LoopCase plan;
    int amount = 100;
    std::vector<std::pair<int, int>> sounding;
    int blocks = 0;

    RecordingState& take() { return probe (h.processor()).takeToPlace(); }
    int pick (int n) { return std::uniform_int_distribution<int> (0, n - 1) (random); }

    LoopTakeBuilder::Settings loopSettings()
    {
        return { take().loopLengthMs, 60000.0 / 120.0 * h.processor().inputGridBeatsSetting(), amount };
    }

    void strike()
    {
        const int channel = 1 + pick (2), note = 64 + pick (plan.pitches);
        sounding.push_back ({ channel, note });
        send ([this, channel, note] { h.noteOn (h.position(), note, 100, channel); });
    }

    void releaseOne()
    {
        const auto at = sounding.begin() + pick ((int) sounding.size());
        const auto [channel, note] = *at;
        sounding.erase (at);
        send ([this, channel = channel, note = note] { h.noteOff (h.position(), note, channel); });
    }

    template <typename Queue>
    void send (Queue queue, bool undo = false)
    {
        auto& p = h.processor();
        if (++blocks % loopTimerBlocks == 0)
            p.serviceClipStorage();
        queue();
        auto& r = take();
        const int cyclesBefore = r.loopCycles;
        const auto roomBefore = r.room();
        const double blockStart = (double) h.position();
        h.run (loopTakeBlockSamples);
        if (! r.recording)
            return;
        grown += r.room() > roomBefore ? 1 : 0;

        // The loop take was worked out in this block, after its captures, its open notes closed at the
        // block's start.
        const bool cycleEnded = r.loopCycles > cyclesBefore;
        if (! cycleEnded && ! (undo && r.loopCycles >= 1))
            return;
        cycles += cycleEnded ? 1 : 0;
        const double nowMs = std::max ((blockStart - r.takeStartSample) / loopTakeRate * 1000.0, 0.0);
        const auto expected = wholeLoopTake (r.captured, loopSettings(), nowMs);
        // A long take's build goes on over the next blocks; the slot has what it made so far.
        const auto& slot = probe (p).slot (0, loopTargetKey);
        const auto slotEvents = slot.events;
        const bool slotFilling = slot.filling.fromLoopTake;
        r.loopScratch.builder.finish(); // as a reader of the take lands it
        ASSERT_TRUE (sameEvents (r.loopTake, expected)) << "block " << blocks << (undo ? ", an undo" : ", a cycle's end");
        ++compared;
        if (r.loopTake.empty())
            return;
        EXPECT_TRUE (sameEvents (p.getKeyMap (0)[(size_t) loopTargetKey].events, r.loopTake)) << "the key's clip";
        ASSERT_TRUE (slot.active);
        ASSERT_LE (slotEvents.size(), r.loopTake.size());
        EXPECT_TRUE (sameEvents (slotEvents, std::vector<ClipEvent> (r.loopTake.begin(), r.loopTake.begin() + (std::ptrdiff_t) slotEvents.size())))
            << "the running slot";
        EXPECT_TRUE (slotFilling || slotEvents.size() == r.loopTake.size()) << "the running slot is whole";
    }
};
} // namespace looptaketest

// Random loop takes through the engine: every cycle's write, every undo's and the stored clip are the
// whole computation's, bit for bit, whatever the grid, the amount (changed during the take), undo or
// the capture's growth into larger storage did.
TEST (LoopTake, CycleWritesEqualTheWholeComputationOverRandomTakes)
{
    using looptaketest::LoopCase;
    // name, seed, messages, loop row, grid, amount, longest gap (ms), pitches, note-on chance, undo every,
    // amount change every, dense notes held
    const LoopCase cases[] = {
        { "a few notes over a bar", 1, 12, 3, false, 100, 300, 4, 0.6, 0, 0, 0 },
        { "notes across many cycle ends", 2, 500, 0, false, 100, 12, 5, 0.55, 0, 0, 0 },
        { "quantised, chords", 3, 600, 1, true, 100, 4, 4, 0.6, 0, 0, 0 },
        { "humanised, the amount changing", 4, 600, 1, true, -60, 6, 6, 0.6, 0, 40, 0 },
        { "undo among held notes", 5, 500, 0, true, 70, 8, 4, 0.7, 15, 0, 0 },
        { "mostly held, grown into the spare", 6, 300, 1, false, 100, 3, 3, 0.8, 60, 0, 6000 },
    };
    int compared = 0, cycles = 0, undos = 0, amountChanges = 0, grown = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        looptaketest::LoopPlayer player (c);
        player.play();
        EXPECT_TRUE (player.h.soundingNotes().empty()) << player.h.soundingNotes().size() << " notes left sounding";
        EXPECT_TRUE (player.h.noteInvariantViolations().empty()) << player.h.noteInvariantViolations().front();
        compared += player.compared;
        cycles += player.cycles;
        undos += player.undos;
        amountChanges += player.amountChanges;
        grown += player.grown;
    }
    EXPECT_GE (cycles, 30);
    EXPECT_GT (compared, cycles);
    EXPECT_GT (undos, 5);
    EXPECT_GT (amountChanges, 5);
    EXPECT_GT (grown, 0) << "a capture grew into the spare during a take";
}

namespace looptaketest
{
// A loop take ("1/2", 1000 ms at 120 BPM) into loopTargetKey with live resampling while a clip of held notes
// plays: the capture grows to tens of thousands of events before the first cycle's end, in blocks of a
// host's size (5.33 ms), the processor's timer ticking between every two.
constexpr int hostLoopBlockSamples = 256;

struct DenseLoopTake
{
    EngineHarness h { loopTakeRate, hostLoopBlockSamples };
    int blocks = 0;

    explicit DenseLoopTake (size_t notes)
    {
        auto& p = h.processor();
        p.setLiveResample (true);
        p.setLoopEnabled (true);
        p.setLoopLengthIdx (2);
        KeySequence clip;
        clip.events.assign (notes, ClipEvent { heldNotesPitch, 100, 3, true, 0.02 });
        clip.events.front().waitMs = 0.0;
        clip.events.push_back ({ heldNotesPitch + 1, 0, 3, false, 1500.0 }); // ends its notes well after the first cycle
        clip.updateNoteStats();
        clip.singleNote = clip.chord = false;
        probe (p).placeClip (0, heldNotesKey, clip);
        for (int i = 0; i < 40; ++i) // the timer readies the clip's slot
            block();
        h.noteOn (h.position(), vexillo::test::recordKey);
        block();
        h.noteOn (h.position(), heldNotesKey);
        block();
        h.noteOff (h.position(), heldNotesKey);
    }

    RecordingState& take() { return probe (h.processor()).takeToPlace(); }

    void block()
    {
        if (++blocks % 2 == 0)
            h.processor().serviceClipStorage();
        h.run (hostLoopBlockSamples);
    }

    // The take's key pressed and let go (a one-shot phrase loops on until then), then the blocks until no
    // key is busy and `quietBlocks` more: every note it and the clip struck has ended.
    void releaseEveryKey (int quietBlocks = 100)
    {
        h.noteOn (h.position(), loopTargetKey);
        block();
        h.noteOff (h.position(), loopTargetKey);
        for (int i = 0; i < 2000 && h.anyKeyBusy(); ++i)
            block();
        for (int i = 0; i < quietBlocks; ++i)
            block();
    }

    void expectNothingSounding()
    {
        EXPECT_TRUE (h.soundingNotes().empty()) << h.soundingNotes().size() << " notes left sounding";
        EXPECT_TRUE (h.noteInvariantViolations().empty()) << h.noteInvariantViolations().front();
    }
};

// Two runs of one take played the same messages, to the sample (more than atLeast of them), and stored the
// same take in the target key.
void expectPlayedAndStoredAlike (DenseLoopTake& x, DenseLoopTake& y, size_t atLeast)
{
    const auto& a = x.h.output();
    const auto& b = y.h.output();
    ASSERT_EQ (a.size(), b.size());
    EXPECT_EQ (messagesDiffering (a, b), 0u) << "messages played differently";
    EXPECT_GT (a.size(), atLeast);
    EXPECT_TRUE (sameEvents (probe (x.h.processor()).clipAsHeld (0, loopTargetKey).events,
                             probe (y.h.processor()).clipAsHeld (0, loopTargetKey).events)) << "the stored take";
}
} // namespace looptaketest

// The first cycle's end of a long loop take writes the take into its key and starts the key's slot on it,
// every later one swaps it in: none of it grows storage on the audio thread. The timer touches the loop
// take's storage as the capture grows, and readies the target's slot for the take's room while it waits
// for the first cycle. Before, the slot grew to the take in the first cycle's block.
TEST (LoopTake, CycleWritesOfALongTakeAllocateNothing)
{
    looptaketest::DenseLoopTake t (30000);
    t.h.countBlockAllocations (true);
    while (t.take().loopCycles < 3 && t.blocks < 1000)
        t.block();
    t.h.countBlockAllocations (false);
    ASSERT_EQ (t.take().loopCycles, 3);
    EXPECT_GT (t.take().loopTake.size(), 30000u) << "the take holds the clip's notes";
    EXPECT_EQ (t.h.blockAllocations(), 0u);
}

// A long loop take ended while every note it captured is held, and its target loops it: every note the
// take's playback and the clip struck ends.
TEST (LoopTake, NoNoteHangsAtALongTakesEnd)
{
    looptaketest::DenseLoopTake t (30000);
    while (t.take().loopCycles < 2 && t.blocks < 1000)
        t.block();
    ASSERT_EQ (t.take().loopCycles, 2);
    t.h.noteOff (t.h.position(), vexillo::test::recordKey);
    t.block();
    EXPECT_FALSE (t.take().recording);
    EXPECT_GT (t.h.processor().getKeySequence (looptaketest::loopTargetKey, 0).events.size(), 30000u);

    // The take's key loops on (a one-shot phrase); pressing and releasing it stops it.
    t.releaseEveryKey();
    EXPECT_FALSE (t.h.anyKeyBusy());
    t.expectNothingSounding();
}

// A long loop take grows into the larger storage the timer prepares while its first cycle is built and
// written: the block that moves it copies no more than a bounded portion of the capture and the loop take
// (beside the two portions, the few hundred events a block of this take captures), nor of the loop take
// builder's storage (a portion of its placed events, absorbed events, their runs' ends and notes in all, the notes
// a block's captures changed, the chunk tallies) and of the open notes (a portion and the block's
// changes), and the moved take is the one before, to the event. Before, the moving block copied the whole
// capture and loop take, and then the whole builder and open notes.
TEST (LoopTake, ALongTakesMoveIntoLargerStorageCopiesABoundedPortion)
{
    looptaketest::DenseLoopTake t (60000);
    auto& r = t.take();
    constexpr auto portion = RecordingState::eventsCopiedAheadPerBlock;
    const std::size_t most = 2 * portion + 1024;
    const std::size_t builderMost = portion + 2048, openNotesMost = portion + 1024;
    int moves = 0;
    std::size_t largest = 0, largestBuilder = 0, largestOpenNotes = 0;
    std::vector<ClipEvent> expected; // the whole computation at the last cycle's end
    while (r.loopCycles < 2 && t.blocks < 1000)
    {
        const auto roomBefore = r.room();
        const auto copiedBefore = r.eventsCopiedIntoSpare;
        const auto builderCopiedBefore = r.builderItemsCopiedIntoSpare;
        const auto openNotesCopiedBefore = r.openNotesCopiedIntoSpare;
        const auto capturedBefore = r.captured;
        const auto loopTakeBefore = r.loopTake;
        const auto buildsBefore = r.loopScratch.builds;
        const int cyclesBefore = r.loopCycles;
        const double blockStart = (double) t.h.position();
        t.block();
        if (r.loopCycles > cyclesBefore)
        {
            // Humanising off, the default amount (100 %), the grid as set.
            const LoopTakeBuilder::Settings settings { r.loopLengthMs, 60000.0 / 120.0 * t.h.processor().inputGridBeatsSetting(), 100 };
            expected = looptaketest::wholeLoopTake (r.captured, settings, std::max ((blockStart - r.takeStartSample) / looptaketest::loopTakeRate * 1000.0, 0.0));
        }
        const auto copied = r.eventsCopiedIntoSpare - copiedBefore;
        largest = std::max (largest, copied);
        EXPECT_LE (copied, most) << "block " << t.blocks << ", the capture at " << r.captured.size();
        const auto builderCopied = r.builderItemsCopiedIntoSpare - builderCopiedBefore;
        const auto openNotesCopied = r.openNotesCopiedIntoSpare - openNotesCopiedBefore;
        largestBuilder = std::max (largestBuilder, builderCopied);
        largestOpenNotes = std::max (largestOpenNotes, openNotesCopied);
        EXPECT_LE (builderCopied, builderMost) << "the builder's, block " << t.blocks << ", the capture at " << r.captured.size();
        EXPECT_LE (openNotesCopied, openNotesMost) << "the open notes', block " << t.blocks << ", the capture at " << r.captured.size();
        if (r.room() <= roomBefore)
            continue;
        ++moves;
        ASSERT_GE (r.captured.size(), capturedBefore.size());
        EXPECT_TRUE (looptaketest::sameEvents (std::vector<ClipEvent> (r.captured.begin(), r.captured.begin() + (std::ptrdiff_t) capturedBefore.size()),
                                               capturedBefore))
            << "the moved capture";
        if (r.loopScratch.builds == buildsBefore)
        {
            ASSERT_GE (r.loopTake.size(), loopTakeBefore.size());
            EXPECT_TRUE (looptaketest::sameEvents (std::vector<ClipEvent> (r.loopTake.begin(), r.loopTake.begin() + (std::ptrdiff_t) loopTakeBefore.size()),
                                                   loopTakeBefore))
                << "the moved loop take";
        }
    }
    ASSERT_EQ (r.loopCycles, 2);
    EXPECT_GE (moves, 3) << "the take grew into the spare";
    EXPECT_GT (r.captured.size(), 60000u);
    RecordProperty ("largestBlockCopy", (int) largest);
    RecordProperty ("largestBuilderBlockCopy", (int) largestBuilder);
    RecordProperty ("largestOpenNotesBlockCopy", (int) largestOpenNotes);

    ASSERT_FALSE (expected.empty());

    // The take after its moves is the whole computation's at the last cycle's end, and stored in its key.
    r.loopScratch.builder.finish(); // as a reader of the take lands it
    EXPECT_TRUE (looptaketest::sameEvents (r.loopTake, expected));
    EXPECT_TRUE (looptaketest::sameEvents (t.h.processor().getKeySequence (looptaketest::loopTargetKey, 0).events, expected));
}

namespace looptaketest
{
// Pages this thread wrote for the first time: the kernel's fault on each, some 12 us on the reference
// machine, is what made storage reserved but never written cost a block milliseconds.
long firstTouchedPages()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}
} // namespace looptaketest

// The blocks that end a long loop take's cycles write the take into storage the timer has written
// once already: the loop take and its builder's (touched as the capture grows), the target's slot
// (readied for the take's room while it waits for the first cycle). Before, the first cycle's block
// wrote thousands of fresh pages.
TEST (LoopTake, CycleWritesOfALongTakeWriteNoFreshPages)
{
    looptaketest::DenseLoopTake t (30000);
    long worst = 0;
    int cycleBlocks = 0;
    while (t.take().loopCycles < 3 && t.blocks < 1000)
    {
        if (++t.blocks % 2 == 0)
            t.h.processor().serviceClipStorage();
        t.h.clearOutput(); // the harness keeps its record's room: what it collects faults nothing
        const int cycles = t.take().loopCycles;
        const long before = looptaketest::firstTouchedPages();
        t.h.run (looptaketest::hostLoopBlockSamples);
        const long pages = looptaketest::firstTouchedPages() - before;
        if (t.take().loopCycles > cycles)
        {
            worst = std::max (worst, pages);
            ++cycleBlocks;
        }
    }
    ASSERT_EQ (cycleBlocks, 3);
    EXPECT_GT (t.take().loopTake.size(), 30000u);
    EXPECT_LT (worst, 16) << "pages written for the first time in a cycle's block";
}

namespace looptaketest
{
// The loop take of the dense take's capture as its last cycle's block worked it out (open notes closed at
// that block's start), by the whole computation.
LoopTakeBuilder::Settings denseSettings (DenseLoopTake& t)
{
    auto& p = t.h.processor();
    return { t.take().loopLengthMs, 60000.0 / 120.0 * p.inputGridBeatsSetting(), probe (p).settingsToPlace().inputQuantAmount.load() };
}

std::vector<ClipEvent> wholeTakeAtBlock (DenseLoopTake& t, double blockStart)
{
    auto& r = t.take();
    const auto settings = denseSettings (t);
    return wholeLoopTake (r.captured, settings, std::max ((blockStart - r.takeStartSample) / loopTakeRate * 1000.0, 0.0));
}

// Runs the dense take block by block up to the end of its first cycle; the block's start, in samples.
double runToFirstCycleEnd (DenseLoopTake& t)
{
    double blockStart = 0.0;
    while (t.take().loopCycles < 1 && t.blocks < 1000)
    {
        blockStart = (double) t.h.position();
        t.block();
    }
    return blockStart;
}
} // namespace looptaketest

// A long loop take's cycle end copies the take into its key's clip a bounded portion a block, from the
// cycle's block on, and the clip is the whole computation's, bit for bit, once the copy has landed: long
// before the next cycle's end. Before, the cycle's block copied all of it.
TEST (LoopTake, ALongTakesCycleWritesItsKeyAPortionABlock)
{
    using namespace looptaketest;
    DenseLoopTake t (30000);
    const double blockStart = runToFirstCycleEnd (t);
    ASSERT_EQ (t.take().loopCycles, 1);
    const auto expected = wholeTakeAtBlock (t, blockStart);
    ASSERT_GT (expected.size(), 3 * RecordingState::loopEventsWrittenPerBlock);

    auto& clip = probe (t.h.processor()).clipAsHeld (0, loopTargetKey);
    std::size_t held = clip.events.size(), mostInABlock = held;
    int blocks = 1;
    while (held < expected.size() && blocks < 100)
    {
        t.block();
        ++blocks;
        mostInABlock = std::max (mostInABlock, clip.events.size() - held);
        held = clip.events.size();
    }
    EXPECT_LE (mostInABlock, RecordingState::loopEventsWrittenPerBlock) << "events written into the key's clip in one block";
    EXPECT_EQ (t.take().loopCycles, 1) << "the copy ran into the next cycle";
    EXPECT_TRUE (sameEvents (clip.events, expected)) << "the key's clip, landed after " << blocks << " blocks";
    EXPECT_EQ (clip.waitsMs, vexillo::sumOfWaits (expected));
}

// A long loop take's cycle end and its end make a bounded portion of the take in their block (16384
// events a block, as its key's clip takes them; the notes still open closed as the build reaches their
// time), and the rest over the next blocks while the capture goes on growing: the key's clip, the
// slot's events and the stored clip are then the whole computation's, bit for bit. Before, both blocks
// built the whole take (some 60000 events here, 200000 near the capture's bound).
TEST (LoopTake, ALongTakesCycleAndEndMakeABoundedPortionOfTheTakeInTheirBlock)
{
    using namespace looptaketest;
    DenseLoopTake t (30000);
    auto& r = t.take();
    auto& p = t.h.processor();
    const double cycleStart = runToFirstCycleEnd (t);
    ASSERT_EQ (r.loopCycles, 1);
    const auto atCycle = wholeTakeAtBlock (t, cycleStart);
    ASSERT_GT (atCycle.size(), 3 * RecordingState::loopEventsWrittenPerBlock);
    const auto madeAtCycle = r.loopTake.size();
    const auto capturedAtCycle = r.captured.size();
    EXPECT_LE (madeAtCycle, 2 * RecordingState::loopEventsWrittenPerBlock) << "events of the take made in the cycle's block";
    // The build's work in the block, its sort of the cycle's captures included: a portion, and at most the
    // step that crosses it (a chunk of held notes closed).
    const auto workBound = RecordingState::loopEventsWrittenPerBlock + looptaketest::longestBuildStep;
    EXPECT_LE (r.loopScratch.builder.workDone(), workBound) << "the build's work in the cycle's block";

    const auto& clip = probe (p).clipAsHeld (0, loopTargetKey);
    const auto& slot = probe (p).slot (0, loopTargetKey);
    int blocks = 0;
    while ((clip.events.size() < atCycle.size() || slot.filling.fromLoopTake) && blocks < 100)
    {
        // The musician plays on meanwhile: notes struck and let go, captured while the take is built.
        if (blocks % 2 == 0)
            t.h.noteOn (t.h.position(), 64 + blocks % 4, 100, 2);
        else
            t.h.noteOff (t.h.position(), 64 + (blocks - 1) % 4, 2);
        t.block();
        ++blocks;
    }
    if (blocks % 2 == 1) // the last note struck is let go before the take's end
    {
        t.h.noteOff (t.h.position(), 64 + (blocks - 1) % 4, 2);
        t.block();
    }
    EXPECT_GT (r.captured.size(), capturedAtCycle) << "captures arrived while the take was built";
    EXPECT_EQ (r.loopCycles, 1) << "the build ran into the next cycle";
    EXPECT_TRUE (sameEvents (clip.events, atCycle)) << "the key's clip, whole after " << blocks << " blocks";
    EXPECT_TRUE (sameEvents (slot.events, atCycle)) << "the running slot's events";

    // The take's end: its own build, a portion in the stop's block and the rest in the next ones.
    const auto captured = r.captured;
    const double stopStart = (double) t.h.position();
    const auto settings = denseSettings (t);
    t.h.noteOff (t.h.position(), vexillo::test::recordKey);
    t.block();
    ASSERT_FALSE (r.recording);
    const auto atEnd = wholeLoopTake (captured, settings, (stopStart - r.takeStartSample) / loopTakeRate * 1000.0);
    ASSERT_GT (atEnd.size(), 3 * RecordingState::loopEventsWrittenPerBlock);
    EXPECT_LE (r.loopTake.size(), 2 * RecordingState::loopEventsWrittenPerBlock) << "events of the take made in its end's block";
    EXPECT_LE (r.loopScratch.builder.workDone(), workBound) << "the build's work in the end's block";
    for (int i = 0; i < 40; ++i)
        t.block();
    EXPECT_TRUE (sameEvents (clip.events, atEnd)) << "the stored clip";
    EXPECT_EQ (clip.waitsMs, vexillo::sumOfWaits (atEnd));
}

// The undo key in a long loop take past its first cycle: the capture one note shorter is placed again and
// its take built over the next blocks, then swapped into the target's running slot where it stands. That
// swap, as every cycle's, finds the slot's place in the take in a walk of at most a checkpoint's events,
// however long the take; and what the engine plays and stores is, to the sample, what it plays and stores
// when every swap walks the take from its start (its index given no room). Before, every swap walked the
// whole take, some 60000 events here. Nor does the undo's swap, which finds the slot far into the take, copy
// the take up to there into the slot in its block: the slot takes the events its build made, copied a
// portion a block as they came. Before, that block copied them all, more than a portion.
TEST (LoopTake, ALongTakesSwapsFindTheirPlaceInABoundedWalk)
{
    using namespace looptaketest;
    constexpr auto noSwap = std::numeric_limits<std::size_t>::max();
    constexpr auto portion = RecordingState::loopEventsWrittenPerBlock;
    DenseLoopTake indexed (30000), walked (30000);
    std::size_t mostWalked = 0, wholeWalk = 0, mostCopied = 0, undoSwapNext = 0;
    int swaps = 0, undoSwaps = 0;
    auto block = [&]
    {
        // The walking engine's index (and its spare's) can hold nothing: its swaps walk from the start.
        walked.take().loopScratch.positions = {};
        walked.take().spare.loopScratch.positions = {};
        const auto& waiting = indexed.take().loopScratch.waiting;
        const bool undoWaits = waiting.pending && waiting.undo;
        for (auto* t : { &indexed, &walked })
        {
            t->take().eventsWalkedBySwap = noSwap;
            t->block();
        }
        ASSERT_EQ (indexed.take().eventsWalkedBySwap == noSwap, walked.take().eventsWalkedBySwap == noSwap);
        if (indexed.take().eventsWalkedBySwap == noSwap)
            return;
        ++swaps;
        undoSwaps += undoWaits ? 1 : 0;
        mostWalked = std::max (mostWalked, indexed.take().eventsWalkedBySwap);
        wholeWalk = std::max (wholeWalk, walked.take().eventsWalkedBySwap);
        for (auto* t : { &indexed, &walked })
            mostCopied = std::max (mostCopied, t->take().eventsCopiedBySwap);
        if (undoWaits)
            undoSwapNext = probe (indexed.h.processor()).slot (0, loopTargetKey).nextIndex;
    };
    auto both = [&] (auto act)
    {
        act (indexed);
        act (walked);
        block();
    };

    while (indexed.take().loopCycles < 1 && indexed.blocks < 1000)
        block();
    ASSERT_EQ (indexed.take().loopCycles, 1);
    for (int i = 0; i < 100; ++i) // far enough into the cycle that the undo's swap finds the slot past a portion
        block();
    both ([] (DenseLoopTake& t) { t.h.noteOn (t.h.position(), 64, 100, 2); });
    both ([] (DenseLoopTake& t) { t.h.noteOff (t.h.position(), 64, 2); });
    both ([] (DenseLoopTake& t) { t.h.noteOn (t.h.position(), vexillo::test::undoKey); });
    EXPECT_TRUE (indexed.take().loopScratch.waiting.undo) << "the undo's take waits for its capture";
    both ([] (DenseLoopTake& t) { t.h.noteOff (t.h.position(), vexillo::test::undoKey); });
    // The musician plays on: every cycle's take differs from the last, and is swapped in too.
    for (int i = 0; indexed.take().loopCycles < 3 && indexed.blocks < 2000; ++i)
    {
        if (i % 20 == 0)
            both ([i] (DenseLoopTake& t) { t.h.noteOn (t.h.position(), 64 + i / 20 % 4, 100, 2); });
        else if (i % 20 == 10)
            both ([i] (DenseLoopTake& t) { t.h.noteOff (t.h.position(), 64 + i / 20 % 4, 2); });
        else
            block();
    }
    ASSERT_EQ (indexed.take().loopCycles, 3);
    EXPECT_EQ (undoSwaps, 1) << "the undo's take swapped in";
    EXPECT_GE (swaps, 3) << "the cycles' takes swapped in";
    EXPECT_LE (mostWalked, vexillo::GrowingPositionIndex::checkpointEvery);
    EXPECT_GT (wholeWalk, 30000u) << "the walk from the start";
    EXPECT_GT (undoSwapNext, portion) << "the undo's take swapped in far into it";
    EXPECT_LE (mostCopied, portion) << "events copied into the running slot in a swap's block";

    both ([] (DenseLoopTake& t) { t.h.noteOff (t.h.position(), vexillo::test::recordKey); });
    for (int i = 0; i < 40; ++i)
        block();
    for (auto* t : { &indexed, &walked })
        t->releaseEveryKey();
    expectPlayedAndStoredAlike (indexed, walked, 30000u);
    indexed.expectNothingSounding();
}

// The blocks after a long loop take's end build the stored take and write it into its key a portion a
// block: clip work of the block, as a started slot's copy is. The key-snap root's walk, begun again by the
// take's end, takes what that work leaves of its shared portion (at least its least portion), rather than
// its full share beside it. Before, the take's build and write were left out of the block's clip work.
TEST (LoopTake, ALongTakesEndLeavesTheRootWalkWhatItsWriteLeaves)
{
    using namespace looptaketest;
    constexpr std::size_t sharedEvents = 40960;
    constexpr std::size_t leastRootEvents = 8192;
    DenseLoopTake t (30000);
    auto& r = t.take();
    auto& p = t.h.processor();
    runToFirstCycleEnd (t);
    ASSERT_EQ (r.loopCycles, 1);
    for (int i = 0; i < 40 && r.loopWrite.pending; ++i)
        t.block();
    ASSERT_FALSE (r.loopWrite.pending);

    auto eventsHeld = [&p]
    {
        std::size_t n = 0;
        for (int layer = 0; layer < numLayers; ++layer)
            for (int key = 0; key < numKeys; ++key)
                n += probe (p).clipAsHeld (layer, key).events.size();
        return n;
    };
    const auto& clip = probe (p).clipAsHeld (0, loopTargetKey);
    const auto& builder = r.loopScratch.builder;
    t.h.noteOff (t.h.position(), vexillo::test::recordKey);
    t.block();
    ASSERT_FALSE (r.recording);
    ASSERT_TRUE (r.loopWrite.pending) << "the take's write must go on past its end's block";

    // The walk begins in the first block after the end's, over every clip as it is then.
    std::size_t rootLeft = 0;
    for (int block = 0; block < 40 && r.loopWrite.pending; ++block)
    {
        const auto heldBefore = clip.events.size();
        const auto workBefore = builder.workDone();
        t.block();
        if (! r.loopWrite.pending)
            break; // the write landed, and changed a clip: the walk begins again
        if (block == 0)
        {
            ASSERT_TRUE (probe (p).rootEstimateRunning()) << "the walk must run beside the take's write";
        }
        const auto work = builder.workDone() - workBefore + clip.events.size() - heldBefore;
        const auto left = probe (p).rootEstimateEventsLeft();
        const auto walked = (block == 0 ? eventsHeld() : rootLeft) - left;
        rootLeft = left;
        EXPECT_LE (walked, std::max (leastRootEvents, sharedEvents - std::min (work, sharedEvents)))
            << "block " << block << " after the end's, the take's build and write " << work;
        if (! probe (p).rootEstimateRunning())
            break; // the root is published
    }
}

namespace looptaketest
{
// What meets a loop take's write into its key while it is still under way.
enum class Reader
{
    windowRead,  // the window reads the key's clip
    stateSave,   // the host saves the state
    undo,        // the undo key during the take
    stop,        // the record key's release: the take's end, its own write left to the next blocks
    stopThenRead,    // the take's end, then the window reads the key's clip while the end's write is under way
    stopThenNewTake, // the take's end, then a new take starts meanwhile
    retrigger,   // the target key struck
    nextCycle,   // nothing: the next cycle's end comes
};

struct ReaderCase
{
    const char* name;
    Reader reader;
};
} // namespace looptaketest

// Whatever reads the key's clip, or changes the take it is copied from, while a cycle's write is under way
// lands the write first: it finds the whole computation's clip, bit for bit, and what it changes starts
// from there. A take's end and an undo store the take as before; nothing hangs.
TEST (LoopTake, EveryReaderMidWriteFindsTheWholeClip)
{
    using namespace looptaketest;
    const ReaderCase cases[] = {
        { "the window's read", Reader::windowRead }, { "a state save", Reader::stateSave }, { "an undo", Reader::undo },
        { "the take's end", Reader::stop },          { "the take's end, then a read", Reader::stopThenRead },
        { "the take's end, then a new take", Reader::stopThenNewTake }, { "the target struck", Reader::retrigger },
        { "the next cycle's end", Reader::nextCycle },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DenseLoopTake t (30000);
        auto& p = t.h.processor();
        auto& r = t.take();
        double blockStart = runToFirstCycleEnd (t);
        ASSERT_EQ (r.loopCycles, 1);
        auto expected = wholeTakeAtBlock (t, blockStart);
        const auto& clip = probe (p).clipAsHeld (0, loopTargetKey);
        ASSERT_LT (clip.events.size(), expected.size()) << "the write is under way";

        switch (c.reader)
        {
            case Reader::windowRead:
                EXPECT_TRUE (sameEvents (p.getKeySequence (loopTargetKey, 0).events, expected));
                break;
            case Reader::stateSave:
            {
                juce::MemoryBlock saved;
                p.getStateInformation (saved);
                EngineHarness restored;
                restored.processor().setStateInformation (saved.getData(), (int) saved.getSize());
                // The saved text keeps the waits to a few decimals.
                const auto back = restored.processor().getKeySequence (loopTargetKey, 0).events;
                ASSERT_EQ (back.size(), expected.size()) << "the saved clip";
                std::size_t differing = 0;
                for (std::size_t i = 0; i < back.size(); ++i)
                    differing += back[i].note != expected[i].note || back[i].noteOn != expected[i].noteOn
                                         || back[i].channel != expected[i].channel || std::abs (back[i].waitMs - expected[i].waitMs) > 1e-3
                                     ? 1
                                     : 0;
                EXPECT_EQ (differing, 0u) << "events of the saved clip";
                break;
            }
            case Reader::undo:
                blockStart = (double) t.h.position();
                t.h.noteOn (t.h.position(), vexillo::test::undoKey);
                t.block();
                t.h.noteOff (t.h.position(), vexillo::test::undoKey);
                ASSERT_TRUE (r.recording);
                expected = wholeTakeAtBlock (t, blockStart);
                for (int i = 0; i < 40 && r.loopScratch.waiting.pending; ++i) // placed again and built over blocks
                    t.block();
                EXPECT_FALSE (r.loopScratch.waiting.pending);
                EXPECT_TRUE (sameEvents (r.loopTake, expected)) << "the shortened take";
                for (int i = 0; i < 20; ++i) // then written into the key a portion a block
                    t.block();
                break;
            case Reader::stop:
            case Reader::stopThenRead:
            case Reader::stopThenNewTake:
            {
                const auto captured = r.captured;
                blockStart = (double) t.h.position();
                const auto settings = denseSettings (t);
                const auto nowMs = (blockStart - r.takeStartSample) / loopTakeRate * 1000.0;
                t.h.noteOff (t.h.position(), vexillo::test::recordKey);
                t.block();
                ASSERT_FALSE (r.recording);
                expected = wholeLoopTake (captured, settings, nowMs);
                ASSERT_LT (clip.events.size(), expected.size()) << "the take's own write is under way";
                if (c.reader == Reader::stopThenRead)
                {
                    EXPECT_TRUE (sameEvents (p.getKeySequence (loopTargetKey, 0).events, expected)) << "the window's read";
                }
                if (c.reader == Reader::stopThenNewTake)
                {
                    t.h.noteOn (t.h.position(), vexillo::test::recordKey);
                    t.block();
                    ASSERT_TRUE (r.recording);
                    // The new take moved the key's clip into its undo step: the whole one.
                    EXPECT_TRUE (sameEvents (probe (p).newestUndoClip (0, loopTargetKey), expected)) << "the clip the new take replaced";
                    t.h.noteOff (t.h.position(), vexillo::test::recordKey);
                    t.block();
                    expected.clear(); // the new take captured nothing
                }
                for (int i = 0; i < 20; ++i) // it lands a portion a block
                    t.block();
                break;
            }
            case Reader::retrigger:
                t.h.noteOn (t.h.position(), loopTargetKey);
                t.block();
                t.h.noteOff (t.h.position(), loopTargetKey);
                break;
            case Reader::nextCycle:
                blockStart = runToFirstCycleEnd (t);
                while (r.loopCycles < 2 && t.blocks < 2000)
                {
                    blockStart = (double) t.h.position();
                    t.block();
                }
                ASSERT_EQ (r.loopCycles, 2);
                expected = wholeTakeAtBlock (t, blockStart);
                for (int i = 0; i < 20; ++i) // the take's build, and the slot's copy, go on a portion a block
                    t.block();
                EXPECT_TRUE (sameEvents (r.loopTake, expected)) << "the second cycle's take";
                EXPECT_TRUE (vexillo::eventsEqual (probe (p).slot (0, loopTargetKey).events, expected)) << "the running slot";
                break;
        }
        EXPECT_TRUE (sameEvents (clip.events, expected)) << "the key's clip as held";
        EXPECT_EQ (clip.waitsMs, vexillo::sumOfWaits (expected));

        // The take ends, every key lets go: nothing left sounding.
        if (r.recording)
        {
            t.h.noteOff (t.h.position(), vexillo::test::recordKey);
            t.block();
        }
        t.releaseEveryKey();
        t.expectNothingSounding();
    }
}

// What the take plays is the same whether each cycle's write into the key lands at once (the window reads
// the clip every block) or is copied on over the next blocks: to the sample, through three cycles and the
// take's end.
TEST (LoopTake, PlaybackIsTheSameWhetherTheWriteLandsAtOnceOrInPortions)
{
    using namespace looptaketest;
    DenseLoopTake portions (20000), atOnce (20000);
    while ((portions.take().loopCycles < 3 || atOnce.take().loopCycles < 3) && portions.blocks < 2000)
    {
        portions.block();
        atOnce.block();
        atOnce.h.processor().getKeySequence (loopTargetKey, 0);
    }
    ASSERT_EQ (portions.take().loopCycles, 3);
    for (auto* t : { &portions, &atOnce })
    {
        t->h.noteOff (t->h.position(), vexillo::test::recordKey);
        for (int i = 0; i < 40; ++i)
            t->block();
    }
    expectPlayedAndStoredAlike (portions, atOnce, 20000u);
}

// The window's preview of a long loop take, now built after the engine lock from what the hold copied: the
// whole computation over the capture as the hold found it (first wait zeroed), its notes still open closed
// at the block the hold came after, bit for bit.
TEST (LoopTake, ThePreviewOfALongTakeIsTheWholeComputation)
{
    using namespace looptaketest;
    DenseLoopTake t (30000);
    runToFirstCycleEnd (t);
    for (int i = 0; i < 3; ++i)
        t.block();
    auto& r = t.take();
    auto captured = r.captured;
    captured.front().waitMs = 0.0;
    const auto nowMs = std::max (((double) t.h.position() - r.takeStartSample) / loopTakeRate * 1000.0, 0.0);
    const auto preview = t.h.processor().getRecordingPreview();
    EXPECT_GT (preview.events.size(), 30000u);
    EXPECT_TRUE (sameEvents (preview.events, wholeLoopTake (captured, denseSettings (t), nowMs)));
    EXPECT_EQ (preview.noteCount, (int) std::count_if (captured.begin(), captured.end(), [] (const ClipEvent& e) { return e.noteOn; }));
}

// The window reads the preview at every refresh, and its reads share one builder that places only what
// was captured since the last: each read is still the whole computation over the capture as it stands,
// after the take grew, after an undo shortened it, after the loop's length changed, and for the next take.
TEST (LoopTake, PreviewsReadOneAfterAnotherAreEachTheWholeComputation)
{
    using namespace looptaketest;
    enum class Before { nothing, blocks, undo, loopLength, nextTake };
    const struct
    {
        const char* name;
        Before before;
    } reads[] = {
        { "the first read", Before::nothing },
        { "read again at once", Before::nothing },
        { "after the take grew", Before::blocks },
        { "after an undo", Before::undo },
        { "after the take grew again", Before::blocks },
        { "after the loop's length changed", Before::loopLength },
        { "in the next take", Before::nextTake },
    };
    DenseLoopTake t (30000);
    runToFirstCycleEnd (t);
    auto& p = t.h.processor();
    auto& r = t.take();
    constexpr int plainKey = 100; // above the modifier octave, no clip
    for (const auto& read : reads)
    {
        SCOPED_TRACE (read.name);
        switch (read.before)
        {
            case Before::nothing:
                break;
            case Before::blocks:
                for (int i = 0; i < 5; ++i)
                    t.block();
                break;
            case Before::undo:
                // A complete note for the undo to take out: a key without a clip, played as a plain note.
                t.h.noteOn (t.h.position(), plainKey);
                t.block();
                t.h.noteOff (t.h.position(), plainKey);
                t.block();
                t.h.noteOn (t.h.position(), vexillo::test::undoKey);
                t.block();
                t.h.noteOff (t.h.position(), vexillo::test::undoKey);
                t.block();
                break;
            case Before::loopLength:
                p.setLoopLengthIdx (1);
                t.block();
                break;
            case Before::nextTake:
                t.h.noteOff (t.h.position(), vexillo::test::recordKey);
                for (int i = 0; i < 40; ++i)
                    t.block();
                t.h.noteOn (t.h.position(), vexillo::test::recordKey);
                t.block();
                t.h.noteOn (t.h.position(), plainKey);
                t.block();
                t.h.noteOff (t.h.position(), plainKey);
                t.block();
                break;
        }
        ASSERT_TRUE (r.recording && r.loopRecording);
        auto captured = r.captured;
        ASSERT_FALSE (captured.empty());
        captured.front().waitMs = 0.0;
        const auto nowMs = std::max (((double) t.h.position() - r.takeStartSample) / loopTakeRate * 1000.0, 0.0);
        const auto preview = p.getRecordingPreview();
        EXPECT_TRUE (sameEvents (preview.events, wholeLoopTake (captured, denseSettings (t), nowMs)))
            << preview.events.size() << " events previewed of a capture of " << captured.size();
    }
}

namespace looptaketest
{
// What runs between two holds of the window's read of a long loop take's preview.
enum class BetweenHolds
{
    blocks, // a block before every hold: the take plays and captures on
    undo,   // the undo key, before the third hold: the capture shortened
    stop,   // the record key's release, before the third hold: the take's end
};

constexpr int plainNoteKey = 100; // above the modifier octave, no clip

struct PreviewCase
{
    const char* name;
    BetweenHolds between;
};
} // namespace looptaketest

// The window's preview of a long loop take is read in holds that each copy a bounded portion of the capture,
// blocks running between them. It is the whole computation over the capture as the read's first hold found
// it (its notes still open closed at that hold's block), bit for bit; a capture changed other than by
// growing (an undo, the take's end) starts the read over, and the preview is then the capture as the new
// first hold found it. Before, one hold copied the whole capture.
TEST (LoopTake, ThePreviewOfALongTakeIsReadInPortionsWithBlocksBetween)
{
    using namespace looptaketest;
    const PreviewCase cases[] = {
        { "blocks between the holds", BetweenHolds::blocks },
        { "an undo between the holds", BetweenHolds::undo },
        { "the take's end between the holds", BetweenHolds::stop },
    };
    constexpr std::size_t portion = 1024;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DenseLoopTake t (30000);
        runToFirstCycleEnd (t);
        for (int i = 0; i < 3; ++i)
            t.block();
        auto& p = t.h.processor();
        auto& r = t.take();
        if (c.between == BetweenHolds::undo)
        {
            // A complete note for the undo to take out: a key without a clip, played as a plain note.
            t.h.noteOn (t.h.position(), plainNoteKey);
            t.block();
            t.h.noteOff (t.h.position(), plainNoteKey);
            t.block();
        }
        const auto capturedBefore = r.captured.size();

        // The take as a hold finds it: its capture (first wait zeroed) and where its open notes close.
        std::vector<ClipEvent> captured;
        double nowMs = 0.0;
        bool loopTake = false;
        LoopTakeBuilder::Settings settings;
        auto noteTake = [&]
        {
            captured = r.captured;
            if (! captured.empty())
                captured.front().waitMs = 0.0;
            nowMs = std::max (((double) t.h.position() - r.takeStartSample) / loopTakeRate * 1000.0, 0.0);
            loopTake = r.recording && r.loopRecording;
            if (loopTake)
                settings = denseSettings (t);
        };

        int calls = 0;
        const auto holdsBefore = internals (p).messageHoldCount.load();
        const auto preview = p.readRecordingPreview (portion, [&]
        {
            ++calls;
            switch (c.between)
            {
                case BetweenHolds::blocks:
                    if (calls == 1)
                        noteTake(); // the first hold has just run
                    t.block();
                    break;
                case BetweenHolds::undo:
                case BetweenHolds::stop:
                    if (calls == 2)
                    {
                        const int key = c.between == BetweenHolds::undo ? vexillo::test::undoKey : vexillo::test::recordKey;
                        if (c.between == BetweenHolds::undo)
                            t.h.noteOn (t.h.position(), key);
                        else
                            t.h.noteOff (t.h.position(), key);
                        t.block();
                        noteTake(); // what the read's next first hold finds
                    }
                    break;
            }
        });
        const auto holds = internals (p).messageHoldCount.load() - holdsBefore;

        if (c.between == BetweenHolds::stop)
        {
            ASSERT_FALSE (r.recording);
            EXPECT_TRUE (preview.events.empty()) << "the preview of the take's end: no take runs";
            continue;
        }
        ASSERT_TRUE (loopTake);
        ASSERT_GT (captured.size(), 30000u);
        if (c.between == BetweenHolds::undo)
        {
            ASSERT_EQ (captured.size(), capturedBefore - 2) << "the undo took the plain note out";
        }
        EXPECT_GE (holds, captured.size() / portion) << "holds of at most " << portion << " events each";
        EXPECT_TRUE (sameEvents (preview.events, wholeLoopTake (captured, settings, nowMs)));
        EXPECT_EQ (preview.noteCount, (int) std::count_if (captured.begin(), captured.end(), [] (const ClipEvent& e) { return e.noteOn; }));
    }
}

namespace looptaketest
{
// What meets the target's slot while it still takes a cycle's loop take.
enum class SlotReader
{
    none,          // nothing: the copy runs its course
    windowReads,   // the window reads what plays every block (sounding events, playing keys)
    undo,          // the undo key: the take shortened and swapped in
    retrigger,     // the target key struck
    stop,          // the record key's release: the take's end
};

struct SlotReaderCase
{
    const char* name;
    SlotReader reader;
};

void readWhatPlays (DenseLoopTake& t)
{
    auto& p = t.h.processor();
    p.getSoundingEventIndices (0);
    p.getActiveKeys (0);
}
} // namespace looptaketest

// A long loop take's cycle end gives the target's running slot the take a bounded portion a block (one
// before each of its advances), and once copied the slot holds the whole computation, bit for bit. What
// plays is what it plays when the slot takes the whole take in the cycle's block (the window reading the
// key's clip every block lands everything there), to the sample, whatever meets the slot mid-copy. Before,
// the cycle's block copied the whole take into the slot.
TEST (LoopTake, ALongTakesCycleGivesItsSlotTheTakeAPortionABlock)
{
    using namespace looptaketest;
    constexpr std::size_t portion = 16384; // a playing slot's copy a block
    const SlotReaderCase cases[] = {
        { "nothing", SlotReader::none },         { "the window's reads", SlotReader::windowReads },
        { "an undo", SlotReader::undo },         { "the target struck", SlotReader::retrigger },
        { "the take's end", SlotReader::stop },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DenseLoopTake portions (40000), atOnce (40000);
        for (auto* t : { &portions, &atOnce })
        {
            // A complete note for the undo to take out.
            t->h.noteOn (t->h.position(), plainNoteKey);
            t->block();
            t->h.noteOff (t->h.position(), plainNoteKey);
        }
        double blockStart = 0.0;
        while (portions.take().loopCycles < 1 && portions.blocks < 1000)
        {
            blockStart = (double) portions.h.position();
            portions.block();
            atOnce.block();
            atOnce.h.processor().getKeySequence (loopTargetKey, 0);
        }
        ASSERT_EQ (portions.take().loopCycles, 1);
        ASSERT_EQ (atOnce.take().loopCycles, 1);
        const auto expected = wholeTakeAtBlock (portions, blockStart);
        ASSERT_GT (expected.size(), 4 * portion);

        const auto& slot = probe (portions.h.processor()).slot (0, loopTargetKey);
        std::size_t held = slot.events.size(), mostInABlock = held;
        EXPECT_LE (held, portion) << "events the cycle's block gave the slot";

        for (int i = 0; i < 30; ++i)
        {
            for (auto* t : { &portions, &atOnce })
            {
                if (i == 2)
                {
                    switch (c.reader)
                    {
                        case SlotReader::undo: t->h.noteOn (t->h.position(), vexillo::test::undoKey); break;
                        case SlotReader::retrigger: t->h.noteOn (t->h.position(), loopTargetKey); break;
                        case SlotReader::stop: t->h.noteOff (t->h.position(), vexillo::test::recordKey); break;
                        default: break;
                    }
                }
                if (i == 3 && c.reader == SlotReader::undo)
                    t->h.noteOff (t->h.position(), vexillo::test::undoKey);
                if (i == 3 && c.reader == SlotReader::retrigger)
                    t->h.noteOff (t->h.position(), loopTargetKey);
                t->block();
                if (c.reader == SlotReader::windowReads)
                    readWhatPlays (*t);
            }
            atOnce.h.processor().getKeySequence (loopTargetKey, 0);
            if (c.reader == SlotReader::none)
            {
                mostInABlock = std::max (mostInABlock, slot.events.size() - std::min (held, slot.events.size()));
                held = slot.events.size();
            }
        }
        if (c.reader == SlotReader::none)
        {
            EXPECT_LE (mostInABlock, 2 * portion) << "events given the slot in one block";
            EXPECT_TRUE (sameEvents (slot.events, expected)) << "the slot's events, once copied";
            EXPECT_EQ (portions.take().loopCycles, 1) << "the copy ran into the next cycle";
        }
        EXPECT_TRUE (sameEvents (slot.events, probe (atOnce.h.processor()).slot (0, loopTargetKey).events));

        // Every key lets go; the take ends: the same notes, at the same samples, and nothing left sounding.
        for (auto* t : { &portions, &atOnce })
        {
            if (t->take().recording)
            {
                t->h.noteOff (t->h.position(), vexillo::test::recordKey);
                t->block();
            }
            t->releaseEveryKey (50);
            t->expectNothingSounding();
        }
        expectPlayedAndStoredAlike (portions, atOnce, 0u);
    }
}

namespace looptaketest
{
// What changes the placement of a running loop take's capture.
enum class PlacementChange
{
    grid,   // another input grid chosen
    amount, // another quantise amount
    tempo,  // the host's tempo, which the grid's length follows
};

struct PlacementChangeCase
{
    const char* name;
    PlacementChange change;
};

LoopTakeBuilder::Settings settingsAtTempo (DenseLoopTake& t)
{
    auto& p = t.h.processor();
    return { t.take().loopLengthMs, 60000.0 / t.h.playHead().bpm * p.inputGridBeatsSetting(),
             probe (p).settingsToPlace().inputQuantAmount.load() };
}
} // namespace looptaketest

// A change of the input grid, the amount or the tempo during a long loop take places the capture again
// with it over the blocks before the next cycle's end, at most a bounded portion a block, and that cycle's
// take, its key's clip, the running slot and the stored clip are the whole computation's with the new
// settings, bit for bit. Before, the change's block placed the whole capture again.
TEST (LoopTake, AChangeOfGridAmountOrTempoPlacesTheCaptureAgainAPortionABlock)
{
    using namespace looptaketest;
    const PlacementChangeCase cases[] = {
        { "a grid change", PlacementChange::grid },
        { "an amount change", PlacementChange::amount },
        { "a tempo change", PlacementChange::tempo },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DenseLoopTake t (30000);
        auto& p = t.h.processor();
        auto& r = t.take();
        p.setInputQuantPower (true);
        runToFirstCycleEnd (t);
        ASSERT_EQ (r.loopCycles, 1);
        for (int i = 0; i < 30; ++i) // the cycle's write lands
            t.block();
        ASSERT_GT (r.captured.size(), 4 * LoopTakeBuilder::leastPlacedPerAbsorb);

        switch (c.change)
        {
            case PlacementChange::grid: p.setInputQuantNote (probe (p).settingsToPlace().inputQuantNote.load() + 1); break;
            case PlacementChange::amount: p.setInputQuantAmount (50); break;
            case PlacementChange::tempo: t.h.playHead().bpm = 100.0; break;
        }
        std::size_t mostInABlock = 0;
        double blockStart = 0.0;
        bool changeBlock = true;
        while (r.loopCycles < 2 && t.blocks < 2000)
        {
            const auto placedBefore = r.loopScratch.builder.eventsPlaced();
            blockStart = (double) t.h.position();
            t.block();
            const auto placed = r.loopScratch.builder.eventsPlaced() - placedBefore;
            if (changeBlock)
            {
                EXPECT_LE (placed, LoopTakeBuilder::leastPlacedPerAbsorb) << "events placed in the change's block";
            }
            changeBlock = false;
            mostInABlock = std::max (mostInABlock, placed);
        }
        ASSERT_EQ (r.loopCycles, 2);
        EXPECT_LE (mostInABlock, LoopTakeBuilder::leastPlacedPerAbsorb) << "events placed in a block up to the next cycle's end";
        const auto settings = settingsAtTempo (t);
        const auto atCycle = wholeLoopTake (r.captured, settings, (blockStart - r.takeStartSample) / loopTakeRate * 1000.0);
        for (int i = 0; i < 30; ++i) // the cycle's write and the slot's copy land
            t.block();
        const auto& clip = probe (p).clipAsHeld (0, loopTargetKey);
        EXPECT_TRUE (sameEvents (clip.events, atCycle)) << "the key's clip";
        EXPECT_TRUE (sameEvents (probe (p).slot (0, loopTargetKey).events, atCycle)) << "the running slot's events";

        const auto captured = r.captured;
        const double stopStart = (double) t.h.position();
        t.h.noteOff (t.h.position(), vexillo::test::recordKey);
        t.block();
        ASSERT_FALSE (r.recording);
        const auto atEnd = wholeLoopTake (captured, settings, (stopStart - r.takeStartSample) / loopTakeRate * 1000.0);
        for (int i = 0; i < 40; ++i)
            t.block();
        EXPECT_TRUE (sameEvents (clip.events, atEnd)) << "the stored clip";
        EXPECT_EQ (clip.waitsMs, vexillo::sumOfWaits (atEnd));
    }
}

// A capture placed again a portion a call (as after a change of settings) is kept in few sorted runs: a
// portion that overlaps the end of the run before it by no more than its own length is merged into that
// run, so that the next build does not merge a run per portion through its heap, event by event. Each
// pass of the capture through the loop starts a run at most (its notes mostly released within a pass),
// and the build is the whole computation's.
TEST (LoopTake, ACapturePlacedAgainInPortionsIsKeptInFewRuns)
{
    using namespace looptaketest;
    // name, seed, events, loop, grid, amount, gap, chords, pitches, on chance, strays, out of range
    const CaptureCase cases[] = {
        { "quantised halfway, one pass", 11, 40000, 100000.0, 125.0, 50, 4.0, 0.2, 5, 0.6, 0.02, false },
        { "humanised, one pass", 12, 40000, 100000.0, 62.5, -70, 4.0, 0.3, 8, 0.6, 0.02, false },
        { "quantised, three passes", 13, 40000, 12000.0, 125.0, 100, 2.0, 0.2, 5, 0.5, 0.02, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto capture = randomCapture (c);
        const auto passes = (std::size_t) std::ceil (vexillo::sumOfWaits (capture) / c.loopMs);
        LoopTakeBuilder builder;
        builder.reserve (2 * capture.size());
        const LoopTakeBuilder::Settings settings { c.loopMs, c.gridMs, c.amount };
        const std::size_t portions = 40;
        for (std::size_t left = portions; left > 0; --left)
            builder.absorb (capture, settings, left);
        EXPECT_EQ (builder.eventsPlaced(), capture.size());
        EXPECT_LE (builder.runsToMerge(), passes) << "runs of " << capture.size() << " events placed in " << portions << " portions";

        std::vector<ClipEvent> built;
        const double nowMs = vexillo::sumOfWaits (capture) + 10.0;
        builder.build (capture, settings, nowMs, built);
        EXPECT_TRUE (sameEvents (built, wholeLoopTake (capture, settings, nowMs)));
    }
}

// Two passes of a capture through the loop, kept in two runs that overlap in time and take turns in
// stretches: the build sifts its runs' heap where they take turns, not for every event it takes, and is
// the whole computation's.
TEST (LoopTake, ABuildSiftsItsRunsOnlyWhereTheyTakeTurns)
{
    using namespace looptaketest;
    const double loopMs = 1000.0;
    const int stretches = 20;
    std::vector<double> times;
    for (int pass = 0; pass < 2; ++pass)
        for (int g = 0; g < stretches; ++g)
            for (int k = 0; k < (pass == 0 ? 40 : 20); ++k)
                times.push_back (pass * loopMs + g * 50.0 + (pass == 0 ? 0.0 : 25.0) + k * 0.5);
    std::vector<ClipEvent> capture;
    double previous = 0.0;
    for (const double t : times)
    {
        capture.push_back ({ 60, 100, 1, true, t - previous, false });
        capture.push_back ({ 60, 0, 1, false, 0.1, false });
        previous = t + 0.1;
    }
    const auto firstPass = (std::size_t) (2 * stretches * 40);
    const std::vector<ClipEvent> pass1 (capture.begin(), capture.begin() + (std::ptrdiff_t) firstPass);

    LoopTakeBuilder builder;
    builder.reserve (2 * capture.size());
    const LoopTakeBuilder::Settings settings { loopMs, 0.0, 100 };
    builder.absorb (pass1, settings);
    builder.absorb (capture, settings);
    ASSERT_EQ (builder.runsToMerge(), 2u);

    std::vector<ClipEvent> built;
    const double nowMs = vexillo::sumOfWaits (capture) + 10.0;
    builder.build (capture, settings, nowMs, built);
    EXPECT_TRUE (sameEvents (built, wholeLoopTake (capture, settings, nowMs)));
    EXPECT_LE (builder.runSifts(), (std::size_t) (2 * stretches + 2)) << "sifts of the runs' heap for " << capture.size() << " events";
}

namespace looptaketest
{
// What asks a running loop take for a take of a capture placed again whole.
enum class WholePlacing
{
    amountAtCycleEnd, // the amount changed in the block before the next cycle's end
    undo,             // the undo key: the last complete note leaves the capture
};

struct WholePlacingCase
{
    const char* name;
    WholePlacing what;
};

// The events of the loop take a block made: all of it when a build began in the block.
struct BuildCount
{
    RecordingState& r;
    std::uint64_t builds = r.loopScratch.builds;
    std::size_t size = r.loopTake.size();

    std::size_t madeSinceLast()
    {
        const auto made = r.loopScratch.builds != builds ? r.loopTake.size() : r.loopTake.size() - std::min (size, r.loopTake.size());
        builds = r.loopScratch.builds;
        size = r.loopTake.size();
        return made;
    }
};
} // namespace looptaketest

// A long loop take whose capture must be placed again whole for the take (a cycle's end just after a
// change of the amount, an undo) places it and builds the take over the next blocks, a bounded portion a
// block, the take before playing on meanwhile: the take, its key's clip and the running slot are then the
// whole computation's of the capture, settings and "now" of the cycle's (or the undo's) block, bit for bit,
// and so is the stored clip at the take's end. Before, that block placed the whole capture again, and the
// undo's built and wrote the whole take.
TEST (LoopTake, ATakeOfACapturePlacedAgainWholeIsPlacedAndBuiltAPortionABlock)
{
    using namespace looptaketest;
    const WholePlacingCase cases[] = {
        { "the amount changed just before a cycle's end", WholePlacing::amountAtCycleEnd },
        { "an undo", WholePlacing::undo },
    };
    constexpr std::size_t mostPlacedInABlock = RecordingState::loopEventsPlacedPerBlock;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DenseLoopTake t (30000);
        auto& p = t.h.processor();
        auto& r = t.take();
        p.setInputQuantPower (true);
        runToFirstCycleEnd (t);
        ASSERT_EQ (r.loopCycles, 1);
        for (int i = 0; i < 30; ++i) // the cycle's write lands
            t.block();
        // A note played and let go: the undo's last complete note.
        t.h.noteOn (t.h.position(), 70, 100, 2);
        t.block();
        t.h.noteOff (t.h.position(), 70, 2);
        t.block();
        ASSERT_GT (r.captured.size(), 4 * mostPlacedInABlock);

        double blockStart = 0.0;
        if (c.what == WholePlacing::amountAtCycleEnd)
        {
            const double cycleEnd = r.takeStartSample + 2 * r.loopLengthSamples;
            while ((double) t.h.position() + 2 * hostLoopBlockSamples < cycleEnd && t.blocks < 2000)
                t.block();
            p.setInputQuantAmount (50);
        }
        else
        {
            t.h.noteOn (t.h.position(), vexillo::test::undoKey);
        }
        const auto capturedBefore = r.captured.size();
        std::size_t mostPlaced = 0, mostMade = 0;
        BuildCount made { r };
        std::vector<ClipEvent> captured;
        auto step = [&]
        {
            const auto placedBefore = r.loopScratch.builder.eventsPlaced();
            const double start = (double) t.h.position();
            const int cycles = r.loopCycles;
            t.block();
            mostPlaced = std::max (mostPlaced, r.loopScratch.builder.eventsPlaced() - placedBefore);
            mostMade = std::max (mostMade, made.madeSinceLast());
            return std::make_pair (start, r.loopCycles > cycles);
        };
        if (c.what == WholePlacing::amountAtCycleEnd)
        {
            for (bool ended = false; ! ended && t.blocks < 2000;)
                std::tie (blockStart, ended) = step();
            ASSERT_EQ (r.loopCycles, 2);
        }
        else
        {
            blockStart = step().first;
            t.h.noteOff (t.h.position(), vexillo::test::undoKey);
            ASSERT_EQ (r.captured.size(), capturedBefore - 2) << "the undo removed a note";
        }
        captured = r.captured;
        const auto expected = wholeLoopTake (captured, settingsAtTempo (t), (blockStart - r.takeStartSample) / loopTakeRate * 1000.0);
        ASSERT_GT (expected.size(), 4 * mostPlacedInABlock);
        for (int i = 0; i < 60; ++i) // placed, built, written into the key and copied into the slot
            step();
        EXPECT_EQ (r.loopCycles, c.what == WholePlacing::undo ? 1 : 2) << "no cycle ended meanwhile";
        EXPECT_LE (mostPlaced, mostPlacedInABlock) << "events placed in a block";
        EXPECT_LE (mostMade, 2 * RecordingState::loopEventsWrittenPerBlock) << "events of the take made in a block";
        EXPECT_TRUE (sameEvents (r.loopTake, expected)) << "the take";
        const auto& clip = probe (p).clipAsHeld (0, loopTargetKey);
        EXPECT_TRUE (sameEvents (clip.events, expected)) << "the key's clip";
        EXPECT_TRUE (sameEvents (probe (p).slot (0, loopTargetKey).events, expected)) << "the running slot's events";

        const auto settings = settingsAtTempo (t);
        captured = r.captured;
        const double stopStart = (double) t.h.position();
        t.h.noteOff (t.h.position(), vexillo::test::recordKey);
        t.block();
        ASSERT_FALSE (r.recording);
        const auto atEnd = wholeLoopTake (captured, settings, (stopStart - r.takeStartSample) / loopTakeRate * 1000.0);
        for (int i = 0; i < 40; ++i)
            t.block();
        EXPECT_TRUE (sameEvents (clip.events, atEnd)) << "the stored clip";
        EXPECT_EQ (clip.waitsMs, vexillo::sumOfWaits (atEnd));
    }
}

namespace looptaketest
{
// What meets a long loop take stopped just after a change of its placement, while the stored take is
// placed, built and written into its key over the blocks after the stop.
enum class AfterStop
{
    nothing,    // it lands by itself
    windowRead, // the window reads the key's clip
    press,      // the key struck: it plays the stored take
    newTake,    // the record key again: a new take replaces the key's clip
};

struct StopAfterChangeCase
{
    const char* name;
    PlacementChange change;
    int blocksBeforeStop; // blocks between the change and the stop's block (0: the stop's own block)
    AfterStop after;
    // The change in the block before the next cycle's end, the stop once that cycle's take, which waited
    // for the capture, is being built (blocksBeforeStop unused).
    bool whileACycleBuilds = false;
};

// The events of loop takes a block made: those a build under way still lacked when a new build began
// (it finishes the one under way first), and the new one's; else what the build under way added.
struct MadeInABlock
{
    RecordingState& r;
    std::uint64_t builds = 0;
    std::size_t size = 0, left = 0;

    void before()
    {
        const auto& builder = r.loopScratch.builder;
        builds = r.loopScratch.builds;
        size = r.loopTake.size();
        left = builder.building() ? builder.resultSize() - size : 0;
    }
    std::size_t after() const
    {
        return r.loopScratch.builds != builds ? left + r.loopTake.size() : r.loopTake.size() - std::min (size, r.loopTake.size());
    }
};

// The dense take with input quantisation, one cycle written and landed: what a stop after a change meets.
void runPastFirstCycle (DenseLoopTake& t)
{
    t.h.processor().setInputQuantPower (true);
    runToFirstCycleEnd (t);
    for (int i = 0; i < 30; ++i) // the cycle's write lands
        t.block();
}

void changePlacement (DenseLoopTake& t, PlacementChange change)
{
    auto& p = t.h.processor();
    switch (change)
    {
        case PlacementChange::grid: p.setInputQuantNote (probe (p).settingsToPlace().inputQuantNote.load() + 1); break;
        case PlacementChange::amount: p.setInputQuantAmount (50); break;
        case PlacementChange::tempo: t.h.playHead().bpm = 100.0; break;
    }
}

// The take stopped: the record key let go before the next block. The stored take the whole computation
// gives for the capture, the settings and the stop's block.
std::vector<ClipEvent> stopAndExpect (DenseLoopTake& t)
{
    auto& r = t.take();
    const auto captured = r.captured;
    const auto settings = settingsAtTempo (t);
    const double nowMs = ((double) t.h.position() - r.takeStartSample) / loopTakeRate * 1000.0;
    t.h.noteOff (t.h.position(), vexillo::test::recordKey);
    return wholeLoopTake (captured, settings, nowMs);
}
} // namespace looptaketest

// A long loop take stopped just after a change of its grid, amount or tempo places the rest of its capture
// and builds the stored take over the blocks after the stop, a bounded portion a block (as a cycle's take
// that waits for its capture does), then writes it into its key a portion a block; nothing allocates. The
// key's clip is then the whole computation's, bit for bit; whatever reads it meanwhile (the window, a press
// of the key, a new take) lands it first, whole and right. Before, the stop's block placed all of the
// capture that was left and began the build there.
TEST (LoopTake, AStopJustAfterAChangePlacesAndBuildsTheStoredTakeAPortionABlock)
{
    using namespace looptaketest;
    const StopAfterChangeCase cases[] = {
        { "an amount change, a block before the stop", PlacementChange::amount, 1, AfterStop::nothing },
        { "an amount change in the stop's block", PlacementChange::amount, 0, AfterStop::nothing },
        { "a grid change, then the window reads", PlacementChange::grid, 1, AfterStop::windowRead },
        { "a tempo change, then the key struck", PlacementChange::tempo, 1, AfterStop::press },
        { "an amount change, then a new take", PlacementChange::amount, 0, AfterStop::newTake },
        { "an amount change before a cycle's end, the stop while its take builds", PlacementChange::amount, 0, AfterStop::nothing, true },
    };
    constexpr std::size_t mostPlacedInABlock = RecordingState::loopEventsPlacedPerBlock;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DenseLoopTake t (30000);
        auto& p = t.h.processor();
        auto& r = t.take();
        runPastFirstCycle (t);
        if (c.whileACycleBuilds)
        {
            const double cycleEnd = r.takeStartSample + 2 * r.loopLengthSamples;
            while ((double) t.h.position() + 2 * hostLoopBlockSamples < cycleEnd && t.blocks < 2000)
                t.block();
            changePlacement (t, c.change);
            const auto& builder = r.loopScratch.builder;
            auto waitingBuildUnderWay = [&]
            {
                return r.loopScratch.waiting.building && builder.building()
                       && builder.resultSize() - r.loopTake.size() > 2 * RecordingState::loopEventsWrittenPerBlock;
            };
            while (! waitingBuildUnderWay() && t.blocks < 2000)
                t.block();
            ASSERT_EQ (r.loopCycles, 2);
            ASSERT_TRUE (waitingBuildUnderWay()) << "the cycle's take is being built";
        }
        else
        {
            changePlacement (t, c.change);
            for (int i = 0; i < c.blocksBeforeStop; ++i)
                t.block();
        }
        ASSERT_GT (r.captured.size(), 4 * mostPlacedInABlock);
        auto expected = stopAndExpect (t);
        ASSERT_GT (expected.size(), 4 * mostPlacedInABlock);

        // From the stop's block until the key's clip holds the take: placed, built and written a portion a
        // block.
        std::size_t mostPlaced = 0, mostMade = 0;
        MadeInABlock made { r };
        auto step = [&]
        {
            const auto placedBefore = r.loopScratch.builder.eventsPlaced();
            made.before();
            t.block();
            mostPlaced = std::max (mostPlaced, r.loopScratch.builder.eventsPlaced() - placedBefore);
            mostMade = std::max (mostMade, made.after());
        };
        t.h.countBlockAllocations (true);
        step();
        ASSERT_FALSE (r.recording);
        ASSERT_TRUE (r.loopWrite.pending) << "the stored take is under way";
        const auto& clip = probe (p).clipAsHeld (0, loopTargetKey);
        switch (c.after)
        {
            case AfterStop::nothing:
                break;
            case AfterStop::windowRead:
                EXPECT_TRUE (sameEvents (p.getKeySequence (loopTargetKey, 0).events, expected)) << "the window's read";
                break;
            case AfterStop::press:
                t.h.noteOn (t.h.position(), loopTargetKey);
                step();
                EXPECT_TRUE (sameEvents (clip.events, expected)) << "the clip the press found";
                EXPECT_TRUE (sameEvents (probe (p).slot (0, loopTargetKey).events, expected)) << "what the key plays";
                t.h.noteOff (t.h.position(), loopTargetKey);
                break;
            case AfterStop::newTake:
                t.h.noteOn (t.h.position(), vexillo::test::recordKey);
                step();
                ASSERT_TRUE (r.recording);
                EXPECT_TRUE (sameEvents (probe (p).newestUndoClip (0, loopTargetKey), expected)) << "the clip the new take replaced";
                t.h.noteOff (t.h.position(), vexillo::test::recordKey);
                step();
                expected.clear(); // the new take captured nothing
                break;
        }
        int blocks = 1;
        for (; r.loopWrite.pending && blocks < 100; ++blocks)
            step();
        t.h.countBlockAllocations (false);
        EXPECT_FALSE (r.loopWrite.pending);
        if (c.after == AfterStop::nothing)
        {
            EXPECT_LE (mostPlaced, mostPlacedInABlock) << "events placed in a block from the stop on";
            EXPECT_LE (mostMade, 2 * RecordingState::loopEventsWrittenPerBlock) << "events of the take made in a block";
            EXPECT_LT (blocks, 60) << "blocks from the stop to the landing";
        }
        EXPECT_EQ (t.h.blockAllocations(), 0u);
        EXPECT_TRUE (sameEvents (clip.events, expected)) << "the stored clip, after " << blocks << " blocks";
        EXPECT_EQ (clip.waitsMs, vexillo::sumOfWaits (expected));
        EXPECT_TRUE (r.captured.empty()) << "the capture is let go once the take is built";

        // Every key lets go: nothing left sounding.
        t.releaseEveryKey();
        t.expectNothingSounding();
    }
}

// What a long loop take stopped just after a change plays, and then its key, is the same to the sample
// whether the stored take lands at once (the window reads the key's clip every block) or over the blocks
// after the stop.
TEST (LoopTake, PlaybackAfterAStopJustAfterAChangeIsTheSameWhetherItLandsAtOnceOrInPortions)
{
    using namespace looptaketest;
    DenseLoopTake portions (20000), atOnce (20000);
    for (auto* t : { &portions, &atOnce })
    {
        runPastFirstCycle (*t);
        changePlacement (*t, PlacementChange::amount);
        t->block();
        stopAndExpect (*t);
    }
    const auto atStop = portions.h.output().size();
    for (int i = 0; i < 60; ++i)
    {
        portions.block();
        atOnce.block();
        atOnce.h.processor().getKeySequence (loopTargetKey, 0);
    }
    for (auto* t : { &portions, &atOnce }) // the stored take played, then stopped
    {
        EXPECT_FALSE (t->take().loopWrite.pending);
        t->h.noteOn (t->h.position(), loopTargetKey);
        for (int i = 0; i < 100; ++i)
            t->block();
        t->h.noteOn (t->h.position(), loopTargetKey);
        t->block();
        t->h.noteOff (t->h.position(), loopTargetKey);
        for (int i = 0; i < 2000 && t->h.anyKeyBusy(); ++i)
            t->block();
    }
    expectPlayedAndStoredAlike (portions, atOnce, atStop + 100); // messages from the stop on
}
