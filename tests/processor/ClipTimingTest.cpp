#include "processor/ClipTiming.h"
#include "support/ClipEvents.h"

#include <gtest/gtest.h>

using vexillo::eventsAtPosition;
using vexillo::launchWait;
using vexillo::loopCycleSamples;
using vexillo::previousLoopBoundary;
using vexillo::samplesPerClipMs;
using vexillo::slotPositionMs;
using vexillo::snapRecordStart;

namespace
{
using vexillo::test::off;
using vexillo::test::on;

constexpr double rate = 48000.0;

TransportView playingAt (double ppq, int64_t blockStart = 1000000)
{
    return { rate, 120.0, ppq, true, blockStart };
}
} // namespace

TEST (ClipTiming, SamplesPerClipMsFollowTempoRatioAndSpeed)
{
    EXPECT_DOUBLE_EQ (samplesPerClipMs (rate, 120.0, 120.0, 1.0), 48.0);
    EXPECT_DOUBLE_EQ (samplesPerClipMs (rate, 120.0, 60.0, 1.0), 96.0); // half as fast under 60 BPM
    EXPECT_DOUBLE_EQ (samplesPerClipMs (rate, 120.0, 120.0, 2.0), 24.0);
    EXPECT_DOUBLE_EQ (samplesPerClipMs (rate, 0.0, -5.0, 0.0), 48.0); // fallbacks: 120 BPM, speed 1
}

TEST (ClipTiming, LaunchWaitsForTheNextGridPointWhilePlaying)
{
    struct Case
    {
        double ppq;
        int offset;
        double gridBeats;
        double expectedWait;
    };
    const Case cases[] = {
        { 3.25, 0, 1.0, 18000.0 }, // 0.75 beat at 24000 samples per beat
        { 3.0, 0, 1.0, 0.0 },      // exactly on a grid line launches at once
        { 3.0, 6000, 1.0, 18000.0 },
        { 3.1, 0, 0.0, 0.0 },      // launch quantisation off
        { 0.9, 0, 4.0, 3.1 * 24000.0 }, // a whole-bar grid
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "ppq " << c.ppq << " offset " << c.offset << " grid " << c.gridBeats);
        LaunchClock clock;
        double late = -1.0;
        EXPECT_NEAR (launchWait (playingAt (c.ppq), clock, c.offset, c.gridBeats, false, &late), c.expectedWait, 1e-6);
        EXPECT_EQ (late, 0.0);
    }
}

TEST (ClipTiming, LatePressesInsideTheJoinWindowJoinTheLaunchPoint)
{
    // 1/16 grid at 120 BPM: 125 ms = 6000 samples; join window min(62.5 ms, 50 ms) = 2400 samples.
    const double step = 6000.0;
    LaunchClock clock;

    // A: 5 ms (240 samples) after grid point 0 waits 120 ms for P = 6000.
    auto t = playingAt (0.0, 0);
    EXPECT_NEAR (launchWait (t, clock, 240, 0.25, false, nullptr), step - 240.0, 1e-6);
    EXPECT_DOUBLE_EQ (clock.pendingLaunch, step);

    // B: 10 ms after P joins it at once, 480 samples late.
    t = { rate, 120.0, (step + 480.0) / 24000.0, true, (int64_t) step + 480 };
    double late = 0.0;
    EXPECT_EQ (launchWait (t, clock, 0, 0.25, true, &late), 0.0);
    EXPECT_DOUBLE_EQ (late, 480.0);

    // C: 60 ms after P is outside the window and waits 65 ms for the next point.
    t = { rate, 120.0, (step + 2880.0) / 24000.0, true, (int64_t) step + 2880 };
    EXPECT_NEAR (launchWait (t, clock, 0, 0.25, true, &late), 3120.0, 1e-6);
    EXPECT_EQ (late, 0.0);
}

TEST (ClipTiming, StoppedTransportGridStartsAtALonePressAndRestartsAfterSilence)
{
    LaunchClock clock;
    TransportView t { rate, 120.0, 0.0, false, 100000 };

    EXPECT_EQ (launchWait (t, clock, 0, 1.0, false, nullptr), 0.0); // nothing held: the grid starts here
    EXPECT_EQ (clock.freeRunOrigin, 100000);

    t.blockStart = 100000 + 30000; // 1.25 beats later, another key held: waits for the step at 2 beats
    EXPECT_NEAR (launchWait (t, clock, 0, 1.0, true, nullptr), 18000.0, 1e-6);

    t.blockStart = 148000 + (int64_t) (1.3 * rate); // more than 1.2 s without requests or playing
    EXPECT_EQ (launchWait (t, clock, 0, 1.0, true, nullptr), 0.0);
    EXPECT_EQ (clock.freeRunOrigin, t.blockStart);
}

TEST (ClipTiming, RecordStartsSnapToTheNearestGridLine)
{
    LaunchClock clock;
    bool snapped = false;
    // Playing at beat 3.2 on a 1/4 input grid: back by 0.2 beat.
    EXPECT_NEAR (snapRecordStart (playingAt (3.2), clock, 50000.0, 0, 1.0, 0.0, &snapped), 50000.0 - 4800.0, 1e-6);
    EXPECT_TRUE (snapped);

    TransportView stopped { rate, 120.0, 0.0, false, 0 };
    EXPECT_EQ (snapRecordStart (stopped, clock, 50000.0, 0, 1.0, 1.0, &snapped), 50000.0); // no origin yet
    EXPECT_FALSE (snapped);
    clock.freeRunOrigin = 1000;
    EXPECT_NEAR (snapRecordStart (stopped, clock, 1000.0 + 30000.0, 0, 0.0, 1.0, &snapped), 1000.0 + 24000.0, 1e-6);
    EXPECT_TRUE (snapped);
}

TEST (ClipTiming, PreviousLoopBoundaryCountsWholeLoopsFromTheSongOrOrigin)
{
    LaunchClock clock;
    // Playing at beat 5 with a 4-beat loop: the boundary is 1 beat back.
    EXPECT_NEAR (previousLoopBoundary (playingAt (5.0, 200000), clock, 200000.0, 96000.0, 4.0, 24000.0),
                 200000.0 - 24000.0, 1e-6);
    TransportView stopped { rate, 120.0, 0.0, false, 0 };
    EXPECT_EQ (previousLoopBoundary (stopped, clock, 5000.0, 96000.0, 4.0, 24000.0), -1.0);
    clock.freeRunOrigin = 1000;
    EXPECT_DOUBLE_EQ (previousLoopBoundary (stopped, clock, 1000.0 + 100000.0, 96000.0, 4.0, 24000.0), 97000.0);
    EXPECT_EQ (previousLoopBoundary (stopped, clock, 5000.0, 0.0, 4.0, 24000.0), -1.0);
}

TEST (ClipTiming, LoopCyclesFitWholeLaunchSteps)
{
    struct Case
    {
        double lengthMs, tailMs, expectedMs;
    };
    // Last event at 900 ms, 1/4 grid at 120 BPM (500 ms).
    for (const auto& c : { Case { 1000.0, 100.0, 1000.0 }, Case { 1100.0, 200.0, 1000.0 }, Case { 1300.0, 400.0, 1500.0 },
                           Case { 100.0, 0.0, 500.0 } })
    {
        SCOPED_TRACE (c.lengthMs);
        EXPECT_DOUBLE_EQ (loopCycleSamples (c.lengthMs, c.tailMs, 48.0, 24000.0, false), c.expectedMs * 48.0);
    }
    EXPECT_DOUBLE_EQ (loopCycleSamples (1300.0, 400.0, 48.0, 24000.0, true), 1300.0 * 48.0);
    EXPECT_DOUBLE_EQ (loopCycleSamples (1300.0, 400.0, 48.0, 0.0, false), 1300.0 * 48.0);
}

TEST (ClipTiming, EventsAtPositionCountsAnEventAtThePositionAsPlayed)
{
    const std::vector<ClipEvent> clip { on (60, 0), on (64, 100), off (60, 100), off (64, 100) };
    std::vector<std::size_t> sounding;
    sounding.reserve (8);
    std::size_t next = 99;
    double toNext = -1.0;

    ASSERT_TRUE (eventsAtPosition (clip, 100.0, 48.0, &next, &toNext, &sounding));
    EXPECT_EQ (next, 2u);
    EXPECT_DOUBLE_EQ (toNext, 100.0 * 48.0);
    EXPECT_EQ (sounding, (std::vector<std::size_t> { 0, 1 }));

    ASSERT_TRUE (eventsAtPosition (clip, 250.0, 48.0, &next, &toNext, &sounding));
    EXPECT_EQ (next, 3u);
    EXPECT_EQ (sounding, (std::vector<std::size_t> { 1 }));

    EXPECT_FALSE (eventsAtPosition (clip, 300.0, 48.0, &next, &toNext, &sounding));
    EXPECT_FALSE (eventsAtPosition (clip, 0.0, 48.0, &next, &toNext, &sounding));
    EXPECT_TRUE (sounding.empty());

    auto muted = clip;
    muted[0].muted = true;
    ASSERT_TRUE (eventsAtPosition (muted, 150.0, 48.0, &next, &toNext, &sounding));
    EXPECT_EQ (sounding, (std::vector<std::size_t> { 1 }));
}

TEST (ClipTiming, SlotPositionNeverGoesNegativeWhileWaitingForTheNextCycle)
{
    KeySlot slot;
    slot.active = true;
    slot.isPhrase = true;
    slot.events = { on (60, 0), off (60, 500) };
    slot.lengthMs = 1000.0;
    slot.cycleStart = 48000.0; // next cycle begins in 200 ms

    EXPECT_EQ (slotPositionMs (slot, 48.0, 48000 - 9600), 0.0);
    slot.looped = true;
    EXPECT_DOUBLE_EQ (slotPositionMs (slot, 48.0, 48000 - 9600), 800.0);
    EXPECT_DOUBLE_EQ (slotPositionMs (slot, 48.0, 48000 + 4800), 100.0);
    EXPECT_DOUBLE_EQ (slotPositionMs (slot, 48.0, 48000 + 480000), 1000.0);

    slot.cycleStart = -1.0;
    slot.nextIndex = 1;
    slot.samplesToNext = 4800.0;
    EXPECT_DOUBLE_EQ (slotPositionMs (slot, 48.0, 0), 400.0);
}
