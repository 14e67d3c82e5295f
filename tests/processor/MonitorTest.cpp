#include "processor/MonitorHistory.h"
#include "processor/MonitorRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
constexpr double monitorRate = 1000.0; // one sample per millisecond keeps the times readable

MonitorRingEntry noteOn (int64_t ms, int note, int velocity = 100, int channel = 1)
{
    MonitorRingEntry e;
    e.samplePosition = ms;
    e.kind = MonitorRingEntry::noteOnKind;
    e.note = (uint8_t) note;
    e.velocity = (uint8_t) velocity;
    e.channel = (uint8_t) channel;
    return e;
}

MonitorRingEntry noteOff (int64_t ms, int note, int channel = 1)
{
    auto e = noteOn (ms, note, 0, channel);
    e.kind = MonitorRingEntry::noteOffKind;
    return e;
}

MonitorRingEntry pedal (int64_t ms, int value)
{
    MonitorRingEntry e;
    e.samplePosition = ms;
    e.kind = MonitorRingEntry::sustainKind;
    e.note = 64;
    e.value = (uint8_t) value;
    return e;
}

// Writes the entries as the audio thread does and runs one timer tick ending at endMs.
void tick (MonitorRing& ring, MonitorHistory& history, const std::vector<MonitorRingEntry>& entries, int64_t endMs)
{
    for (const auto& e : entries)
        ring.write (e);
    history.drain (ring, monitorRate, endMs);
}
} // namespace

TEST (Monitor, NoteOnAndOffMakeOneNote)
{
    MonitorRing ring;
    MonitorHistory history;
    tick (ring, history, { noteOn (1000, 60, 90), noteOff (1500, 60) }, 1600);

    ASSERT_EQ (history.notes.size(), 1u);
    const auto& n = history.notes[0];
    EXPECT_EQ (n.startMs, 1000.0);
    EXPECT_EQ (n.endMs, 1500.0);
    EXPECT_EQ (n.note, 60);
    EXPECT_EQ (n.velocity, 90);
    EXPECT_EQ (n.channel, 1);
    EXPECT_EQ (history.latestMs, 1600.0);
}

TEST (Monitor, RetriggerClosesTheFirstNote)
{
    MonitorRing ring;
    MonitorHistory history;
    tick (ring, history, { noteOn (1000, 60), noteOn (1200, 60), noteOff (1500, 60) }, 1600);

    ASSERT_EQ (history.notes.size(), 2u);
    EXPECT_EQ (history.notes[0].endMs, 1200.0);
    EXPECT_EQ (history.notes[1].startMs, 1200.0);
    EXPECT_EQ (history.notes[1].endMs, 1500.0);
}

TEST (Monitor, NotesAreKeptPerChannelAndOrphanReleasesChangeNothing)
{
    MonitorRing ring;
    MonitorHistory history;
    tick (ring, history, { noteOff (5, 61), noteOn (10, 60, 100, 1), noteOn (20, 60, 100, 2), noteOff (30, 60, 2) }, 40);

    ASSERT_EQ (history.notes.size(), 2u);
    EXPECT_LT (history.notes[0].endMs, 0.0) << "channel 1 still sounds";
    EXPECT_EQ (history.notes[1].endMs, 30.0);
}

TEST (Monitor, PedalValuesMakeOneSpanWithTheLastDownValue)
{
    MonitorRing ring;
    MonitorHistory history;
    tick (ring, history, { pedal (10, 127), pedal (20, 100), pedal (30, 0) }, 40);

    ASSERT_EQ (history.sustainSpans.size(), 1u);
    EXPECT_EQ (history.sustainSpans[0].startMs, 10.0);
    EXPECT_EQ (history.sustainSpans[0].endMs, 30.0);
    EXPECT_EQ (history.sustainSpans[0].value, 100);
}

TEST (Monitor, PedalHeldAcrossAClearReopensAtTheNextTick)
{
    MonitorRing ring;
    MonitorHistory history;
    tick (ring, history, { pedal (10, 90) }, 50);
    history.clear();
    tick (ring, history, {}, 80);

    ASSERT_EQ (history.sustainSpans.size(), 1u);
    EXPECT_EQ (history.sustainSpans[0].startMs, 80.0);
    EXPECT_LT (history.sustainSpans[0].endMs, 0.0);
    EXPECT_EQ (history.sustainSpans[0].value, 127);
}

TEST (Monitor, TenMinuteWindowDropsOnlyFromTheFront)
{
    MonitorRing ring;
    MonitorHistory history;

    // A note that ended exactly ten minutes ago stays; one millisecond later it goes.
    tick (ring, history, { noteOn (0, 30), noteOff (10, 30) }, 20);
    tick (ring, history, {}, 10 + 600000);
    EXPECT_EQ (history.notes.size(), 1u);
    tick (ring, history, {}, 10 + 600001);
    EXPECT_TRUE (history.notes.empty());
    EXPECT_EQ (history.firstSequence, 1);

    // A note that still sounds at the front keeps every later note, however old.
    const int64_t t0 = 700000;
    tick (ring, history, { noteOn (t0, 40), noteOn (t0 + 10, 50), noteOff (t0 + 20, 50) }, t0 + 30);
    tick (ring, history, { noteOff (t0 + 600100, 40) }, t0 + 600200);
    EXPECT_EQ (history.notes.size(), 2u);

    tick (ring, history, {}, t0 + 600100 + 600001);
    EXPECT_TRUE (history.notes.empty());
    EXPECT_EQ (history.firstSequence, 3);
    EXPECT_EQ (history.nextSequence, 3);
}

TEST (Monitor, KeepsOnlyTheNewestNotesBeyondTheCountLimit)
{
    MonitorRing ring;
    MonitorHistory history;
    constexpr int total = 40000;

    for (int i = 0; i < total; ++i)
    {
        // Each tick reads at most 2048 entries; keep every batch well inside that.
        ring.write (noteOn (i * 2, i % 128));
        ring.write (noteOff (i * 2 + 1, i % 128));
        if (i % 512 == 511)
            history.drain (ring, monitorRate, i * 2 + 2);
    }
    history.drain (ring, monitorRate, total * 2);

    ASSERT_EQ (history.notes.size(), MonitorHistory::maxNotes);
    EXPECT_EQ (history.notes.front().startMs, (double) (total - (int) MonitorHistory::maxNotes) * 2);
    EXPECT_EQ (history.firstSequence, total - (int64_t) MonitorHistory::maxNotes);

    // A late release still finds its note through the sequence numbers.
    tick (ring, history, { noteOn (total * 2, 5), noteOff (total * 2 + 7, 5) }, total * 2 + 10);
    EXPECT_EQ (history.notes.back().endMs, (double) (total * 2 + 7));
}

TEST (Monitor, SampleRateChangeEmptiesTheHistory)
{
    MonitorRing ring;
    MonitorHistory history;
    tick (ring, history, { noteOn (10, 60) }, 20);
    ASSERT_EQ (history.notes.size(), 1u);

    history.drain (ring, 48000.0, 20);
    EXPECT_TRUE (history.notes.empty());
    EXPECT_EQ (history.sampleRate, 48000.0);
}

TEST (Monitor, OverrunKeepsTheNewestEntries)
{
    MonitorRing ring;
    MonitorHistory history;
    constexpr int written = 5000;
    for (int i = 0; i < written; ++i)
        ring.write (noteOn (i, i % 128));

    // One tick reads 2048 at most; the rest comes on the next.
    history.drain (ring, monitorRate, written);
    history.drain (ring, monitorRate, written);

    ASSERT_EQ (history.nextSequence, (int64_t) MonitorRing::size);
    EXPECT_EQ (history.notes.front().startMs, (double) (written - (int) MonitorRing::size));
    EXPECT_EQ (history.notes.back().startMs, (double) (written - 1));
}

TEST (Monitor, CountersWrapWithoutLosingEntries)
{
    MonitorRing ring;
    const uint32_t start = 0xffffffffu - 10u;
    ring.monitorWriteCount.store (start);
    ring.monitorReadCount.store (start);

    for (int i = 0; i < 30; ++i)
        ring.write (noteOn (i, 60));

    std::array<MonitorRingEntry, 64> batch;
    ASSERT_EQ (ring.read (batch.data(), (int) batch.size()), 30);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ (batch[(size_t) i].samplePosition, i);
    EXPECT_EQ (ring.monitorReadCount.load(), start + 30u);

    // An overrun across the wrap still skips to the newest entries.
    for (int i = 0; i < (int) MonitorRing::size + 100; ++i)
        ring.write (noteOn (1000 + i, 60));
    std::vector<MonitorRingEntry> all ((size_t) MonitorRing::size);
    ASSERT_EQ (ring.read (all.data(), (int) all.size()), (int) MonitorRing::size);
    EXPECT_EQ (all.front().samplePosition, 1100);
}

// A reader racing a writer that laps it must only ever hand out whole entries: every field of an entry
// written here is derived from its position, so a torn copy shows as a mismatch.
TEST (Monitor, ReaderNeverSeesATornEntry)
{
    MonitorRing ring;
    std::atomic<bool> done { false };
    constexpr int64_t total = 400000;

    std::thread writer ([&]
    {
        for (int64_t i = 0; i < total; ++i)
        {
            MonitorRingEntry e;
            e.samplePosition = i;
            e.kind = (uint8_t) (i % 2);
            e.note = (uint8_t) (i % 128);
            e.velocity = (uint8_t) (i % 127 + 1);
            e.channel = (uint8_t) (i % 16 + 1);
            ring.write (e);
        }
        done = true;
    });

    std::array<MonitorRingEntry, 256> batch;
    int64_t last = -1;
    int64_t seen = 0;
    for (;;)
    {
        const bool writerDone = done.load();
        const int n = ring.read (batch.data(), (int) batch.size());
        if (writerDone && ring.monitorReadCount.load() == ring.monitorWriteCount.load() && n == 0)
            break;
        for (int k = 0; k < n; ++k)
        {
            const auto& e = batch[(size_t) k];
            const int64_t i = e.samplePosition;
            ASSERT_GT (i, last);
            ASSERT_EQ (e.kind, i % 2);
            ASSERT_EQ (e.note, i % 128);
            ASSERT_EQ (e.velocity, i % 127 + 1);
            ASSERT_EQ (e.channel, i % 16 + 1);
            last = i;
            ++seen;
        }
    }
    writer.join();
    EXPECT_GT (seen, 0);
    EXPECT_EQ (last, total - 1);
}

TEST (Monitor, EntryDroppedAsTornDoesNotEndTheTickEarly)
{
    // Slot 10 is left holding a later lap's entry, as a writer that overran the reader mid-copy leaves it:
    // the read drops it. The first batch then copies 255 of the 256 entries it examined, and the tick
    // must still go on to the rest.
    MonitorRing ring;
    for (int i = 0; i < 10; ++i)
        ring.write (noteOn (i, 60));
    ring.monitorWriteCount.store (MonitorRing::size + 10);
    ring.write (noteOn (9999, 61));
    ring.monitorWriteCount.store (11);
    constexpr int written = 300;
    for (int i = 11; i < written; ++i)
        ring.write (noteOn (i, 60));

    MonitorHistory history;
    history.drain (ring, monitorRate, written);

    EXPECT_EQ (history.nextSequence, written - 1);
    EXPECT_EQ (ring.monitorReadCount.load(), (uint32_t) written);
    EXPECT_EQ (history.notes.back().startMs, (double) (written - 1));
}
