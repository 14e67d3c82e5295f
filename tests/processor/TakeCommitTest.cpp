#include "plugin/PluginProcessor.h"
#include "processor/EventTiming.h"
#include "support/ClipEvents.h"
#include "support/EngineHarness.h"
#include "support/EngineProbe.h"
#include "support/ModifierKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

// The commit of a plain take against the commit as it was first written: two passes over the capture
// (note-ons counted per channel and pitch, then a note-off appended for each of the last ones struck of a
// pitch that are still open), the waits summed over the whole clip, and the note statistics walked from
// the clip. The engine now keeps all of that as it captures; the clip it stores must not differ by a bit.
namespace takecommittest
{
using vexillo::test::EngineHarness;

constexpr double commitRate = 48000.0;
constexpr int commitBlockSamples = 48; // 1 ms: every message starts a block
constexpr int commitTimerBlocks = 16;  // the processor's timer period

// What the commit reads from the take, read between blocks just before the block that ends it.
struct TakeAtStop
{
    std::vector<ClipEvent> captured;
    std::array<std::array<std::uint32_t, 128>, 16> openNotes {};
    bool takeStarted = false, startSnapped = false;
    double takeStartMs = 0.0, lastCapturedMs = 0.0;
    int64_t samplePosition = 0;
    int target = -1; // the key the take fills
};

// The clip the first commit made of such a take (no loop on the recorded length).
KeySequence referenceCommit (const TakeAtStop& t, double tempo)
{
    auto events = t.captured;
    if (! events.empty() && ! t.startSnapped)
        events.front().waitMs = 0.0;

    double tailMs = 0.0;
    if (t.takeStarted)
    {
        const double stopMs = (double) t.samplePosition / commitRate * 1000.0;
        std::array<std::array<std::uint32_t, 128>, 16> struck {};
        for (const auto& e : events)
            if (e.noteOn)
                ++struck[(size_t) e.channel - 1][(size_t) e.note];

        const size_t captured = events.size();
        bool first = true;
        for (size_t i = 0; i < captured; ++i)
        {
            const auto e = events[i];
            if (! e.noteOn)
                continue;
            auto& later = struck[(size_t) e.channel - 1][(size_t) e.note];
            if (later-- > t.openNotes[(size_t) e.channel - 1][(size_t) e.note])
                continue;
            events.push_back ({ e.note, 0, e.channel, false, first ? std::max (stopMs - t.lastCapturedMs, 0.0) : 0.0, false });
            first = false;
        }
        tailMs = std::max (stopMs - t.takeStartMs - vexillo::sumOfWaits (events), 0.0);
    }

    KeySequence clip;
    clip.events = std::move (events);
    clip.bpm = tempo;
    clip.tailMs = tailMs;
    clip.updateNoteStats();
    return clip;
}

// A random take, one message a block at random gaps: note-ons (a pitch struck again while it sounds),
// releases of sounding notes, releases of notes it never captured, undo presses.
struct TakeCase
{
    const char* name;
    unsigned seed;
    int messages;      // played after the record press
    int maxGapMs;      // between messages
    int pitches;       // 64 up, on channels 1 and 2: few, so pitches repeat
    double onChance;   // of a note-on rather than a release
    int undoEvery;     // on average one undo press per this many messages; 0: none
    double strayChance; // of a release of a note the take did not capture
    bool snapStart;    // the input grid moves the take's start
    size_t storeRoom;  // the store is filled to this many events short of its total; 0: empty store
};

class Player
{
public:
    explicit Player (const TakeCase& c) : random (c.seed), plan (c)
    {
        h.processor().setInputQuantPower (c.snapStart);
        h.playHead().playing = c.snapStart; // a running transport puts the take's start on the grid
        if (c.storeRoom > 0)
        {
            const auto full = vexillo::test::clipOfEvents (clipbounds::maxClipEvents);
            for (int key = 0; key < 3; ++key)
                probe (h.processor()).placeClip (2, key, full);
            probe (h.processor()).placeClip (2, 3, vexillo::test::clipOfEvents (clipbounds::maxClipEvents - c.storeRoom));
        }
    }

    EngineHarness h { commitRate, commitBlockSamples };
    std::vector<TakeAtStop> stops;
    std::vector<KeySequence> committed;
    int undoPresses = 0, undone = 0, emptied = 0, growths = 0;

    void play()
    {
        // Notes played and let go before the take: a key held at the record press would latch the take.
        for (int i = 0; i < 3; ++i)
            strike();
        while (! sounding.empty())
            releaseOne();
        send ([this] { h.noteOn (h.position(), vexillo::test::recordKey); });

        for (int i = 0; i < plan.messages && ! takeEnded; ++i)
        {
            for (int gap = pick (plan.maxGapMs) + 1; gap > 1; --gap)
                send ([] {});
            const double roll = std::uniform_real_distribution<double> (0.0, 1.0) (random);
            if (plan.undoEvery > 0 && pick (plan.undoEvery) == 0)
            {
                send ([this] { h.noteOn (h.position(), vexillo::test::undoKey); });
                send ([this] { h.noteOff (h.position(), vexillo::test::undoKey); });
                ++undoPresses;
            }
            else if (roll < plan.strayChance)
            {
                // The release of a note the take never captured (struck before it, on another device).
                const int channel = 1 + pick (2), note = 64 + pick (plan.pitches);
                send ([this, channel, note] { h.noteOff (h.position(), note, channel); });
            }
            else if (sounding.empty() || roll < plan.onChance)
                strike();
            else
                releaseOne();
        }
        send ([this] { h.noteOff (h.position(), vexillo::test::recordKey); });
        send ([] {});
    }

private:
    std::mt19937 random;
    TakeCase plan;
    std::vector<std::pair<int, int>> sounding; // channel, note as played
    bool takeEnded = false;
    int blocks = 0;

    int pick (int n) { return std::uniform_int_distribution<int> (0, n - 1) (random); }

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

    // One block with what queue puts at its start; the take's state before it, and the clip after it
    // when the block ended the take.
    template <typename Queue>
    void send (Queue queue)
    {
        auto& p = h.processor();
        if (++blocks % commitTimerBlocks == 0)
            p.serviceClipStorage();
        if (takeEnded)
            return;

        queue();
        auto& r = probe (p).takeToPlace();
        const bool wasRunning = r.recording;
        TakeAtStop before { r.captured, r.openNotes, r.takeStarted, r.startSnapped, r.takeStartMs, r.lastCapturedMs,
                            probe (p).transport().samplePosition, r.targetKeys.empty() ? -1 : r.targetKeys.front() };
        const auto roomBefore = r.room();
        h.run (commitBlockSamples);
        if (wasRunning && r.recording && r.room() > roomBefore)
            ++growths;
        if (wasRunning && r.recording && r.captured.size() + 2 == before.captured.size())
        {
            ++undone;
            emptied += r.captured.empty() ? 1 : 0;
        }
        if (wasRunning && ! r.recording)
        {
            takeEnded = true;
            stops.push_back (std::move (before));
            EXPECT_TRUE (isKey (stops.back().target));
            committed.push_back (p.getKeySequence (stops.back().target, 0));
        }
    }
};

void expectSameClip (const KeySequence& actual, const KeySequence& expected)
{
    ASSERT_EQ (actual.events.size(), expected.events.size());
    for (size_t i = 0; i < expected.events.size(); ++i)
    {
        const auto& a = actual.events[i];
        const auto& e = expected.events[i];
        ASSERT_TRUE (a.note == e.note && a.velocity == e.velocity && a.channel == e.channel && a.noteOn == e.noteOn
                     && a.muted == e.muted && a.waitMs == e.waitMs)
            << "event " << i << ": " << a.note << (a.noteOn ? " on " : " off ") << a.channel << " after " << a.waitMs
            << ", expected " << e.note << (e.noteOn ? " on " : " off ") << e.channel << " after " << e.waitMs;
    }
    EXPECT_EQ (actual.tailMs, expected.tailMs); // bit for bit: the same sums in the same order
    EXPECT_EQ (actual.bpm, expected.bpm);
    EXPECT_EQ (actual.noteCount, expected.noteCount);
    EXPECT_EQ (actual.singleNote, expected.singleNote);
    EXPECT_EQ (actual.chord, expected.chord);
}
} // namespace takecommittest

// Random takes, each committed by the engine and by the first commit from the take as it stood before
// the block that ended it: the clips are the same to the bit, whatever undo, growth of the capture's
// storage or a full store did during the take.
TEST (TakeCommit, ClipEqualsTheTwoPassCommitOverRandomTakes)
{
    using takecommittest::TakeCase;
    // name, seed, messages, longest gap (ms), pitches, note-on chance, undo every, stray chance, snapped
    // start, store room
    const TakeCase cases[] = {
        { "one note held", 1, 1, 5, 4, 1.0, 0, 0.0, false, 0 },
        { "a chord held", 2, 3, 1, 8, 1.0, 0, 0.0, false, 0 },
        { "a chord released", 3, 6, 1, 3, 0.5, 0, 0.0, false, 0 },
        { "pitches struck again, mostly held", 4, 300, 20, 3, 0.8, 0, 0.05, false, 0 },
        { "undo among held notes", 5, 400, 10, 4, 0.6, 12, 0.05, false, 0 },
        { "undo with a snapped start", 6, 400, 30, 6, 0.55, 10, 0.05, true, 0 },
        { "grown into the spare mid-take, undo", 7, 6000, 1, 5, 0.6, 200, 0.02, false, 0 },
        { "grown, every note held", 8, 2100, 1, 60, 1.0, 0, 0.0, false, 0 },
        { "ends at a full store", 9, 400, 3, 4, 0.7, 25, 0.05, false, 121 },
        { "undo empties the take", 27, 40, 4, 1, 0.5, 3, 0.0, false, 0 },
    };

    int undone = 0, emptied = 0, grown = 0, fullStops = 0, strays = 0, snapped = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        takecommittest::Player player (c);
        player.play();
        ASSERT_EQ (player.stops.size(), 1u) << "the take ended once";
        const auto expected = takecommittest::referenceCommit (player.stops.front(), 120.0);
        takecommittest::expectSameClip (player.committed.front(), expected);
        EXPECT_TRUE (vexillo::test::everyReleaseHasItsNote (player.committed.front()));

        undone += player.undone;
        emptied += player.emptied;
        grown += player.growths;
        const auto& stop = player.stops.front();
        snapped += stop.startSnapped ? 1 : 0;
        int noteOns = 0, noteOffs = 0, open = 0;
        for (const auto& e : stop.captured)
            (e.noteOn ? noteOns : noteOffs) += 1;
        for (const auto& row : stop.openNotes)
            for (const auto n : row)
                open += (int) n;
        strays += noteOffs - (noteOns - open); // releases that closed no captured note
        if (c.storeRoom > 0)
        {
            EXPECT_LE (player.committed.front().events.size(), c.storeRoom);
        }
        fullStops += (int) player.h.processor().published().takesEndedFull.load();
    }
    EXPECT_GT (undone, 0);
    EXPECT_GT (emptied, 0) << "some undo emptied its take";
    EXPECT_GT (snapped, 0);
    EXPECT_GT (grown, 0) << "some take grew into the spare storage";
    EXPECT_EQ (fullStops, 1) << "the take at the full store ended there";
}

namespace takecommittest
{
// The open notes a take keeps, against a plain list: strikes and releases of a few channels and pitches
// (a release ends the earliest open note of its own), releases of notes never struck, a list so short that
// strikes fill it and it drops the released notes, and a copy into another list, which keeps the order.
TEST (TakeCommit, OpenNotesKeepTheOrderTheyWereStruckIn)
{
    std::mt19937 random (7);
    for (int round = 0; round < 50; ++round)
    {
        StruckNotes notes, copy;
        notes.reserve (40);
        copy.reserve (40);
        notes.clear();
        copy.clear();
        std::vector<std::pair<int, int>> model; // open notes, in strike order
        for (int step = 0; step < 400; ++step)
        {
            const int channel = 1 + (int) (random() % 2);
            const int pitch = 60 + (int) (random() % 3);
            if (random() % 2 == 0 && model.size() < 40)
            {
                notes.strike (channel, pitch);
                model.push_back ({ channel, pitch });
            }
            else
            {
                const auto at = std::find (model.begin(), model.end(), std::make_pair (channel, pitch));
                EXPECT_EQ (notes.release (channel, pitch), at != model.end());
                if (at != model.end())
                    model.erase (at);
            }
            ASSERT_EQ (notes.size(), model.size());
        }

        std::vector<std::pair<int, int>> open;
        notes.forEachOpen ([&open] (int channel, int pitch) { open.push_back ({ channel, pitch }); });
        ASSERT_EQ (open, model) << "round " << round;
        EXPECT_EQ (notes.capacity(), 40u) << "it never grew";

        copy.copyOpenFrom (notes);
        std::vector<std::pair<int, int>> copied;
        copy.forEachOpen ([&copied] (int channel, int pitch) { copied.push_back ({ channel, pitch }); });
        EXPECT_EQ (copied, model);
    }
}
} // namespace takecommittest
