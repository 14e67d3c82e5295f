#include "plugin/PluginProcessor.h"
#include "processor/EventTiming.h"
#include "processor/LayerSnapshot.h"
#include "support/ClipEvents.h"
#include "support/EngineHarness.h"
#include "support/EngineProbe.h"
#include "support/ModifierKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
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
constexpr size_t closedPerBlock = RecordingState::noteOffsClosedPerBlock;

// A clip that a take with live resampling captures as notes held to its stop: note-ons of one pitch
// (channel 3, away from the played notes) 0.02 ms apart, the clip lasting endMs after the last: a
// note-off of a pitch it does not sound ends it, which sends nothing.
constexpr int heldClipKey = 30;   // below the modifier octave and the played pitches
constexpr int heldClipPitch = 40;
KeySequence heldNotesClip (size_t notes, double endMs)
{
    KeySequence clip;
    clip.events.assign (notes, ClipEvent { heldClipPitch, 100, 3, true, 0.02 });
    clip.events.front().waitMs = 0.0;
    clip.events.push_back ({ heldClipPitch + 1, 0, 3, false, endMs });
    clip.noteCount = (int) notes;
    clip.singleNote = clip.chord = false; // a phrase: it plays on after its key's release, ends its notes at its end
    return clip;
}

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
    size_t denseNotes; // a clip started at the take's start (live resampling) holds this many notes to its stop
};

class Player
{
public:
    explicit Player (const TakeCase& c) : random (c.seed), plan (c)
    {
        h.processor().setInputQuantPower (c.snapStart);
        h.playHead().playing = c.snapStart; // a running transport puts the take's start on the grid
        if (c.denseNotes > 0)
        {
            h.processor().setLiveResample (true);
            probe (h.processor()).placeClip (0, heldClipKey, heldNotesClip (c.denseNotes, 60000.0));
        }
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
    std::vector<size_t> closedInBlock; // note-offs the commit wrote in each block from the stop's to the landing's
    int undoPresses = 0, undone = 0, emptied = 0, growths = 0;
    std::function<void (const RecordingState&)> afterBlock; // called after every block of the running take

    void play()
    {
        // Notes played and let go before the take: a key held at the record press would latch the take.
        for (int i = 0; i < 3; ++i)
            strike();
        while (! sounding.empty())
            releaseOne();
        send ([this] { h.noteOn (h.position(), vexillo::test::recordKey); });
        if (plan.denseNotes > 0)
        {
            send ([this] { h.noteOn (h.position(), heldClipKey); });
            send ([this] { h.noteOff (h.position(), heldClipKey); });
        }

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
        if (afterBlock && r.recording)
            afterBlock (r);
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
            const int target = stops.back().target;
            ASSERT_TRUE (isKey (target));

            // Until the take lands, its capture holds the note-offs written so far; then the target's clip
            // holds them all. The blocks go on with the timer ticking, which leaves the closing to them.
            size_t written = stops.back().captured.size();
            for (int block = 0;; ++block)
            {
                const bool landed = r.captured.empty();
                const size_t now = landed ? p.getKeyMap (0)[(size_t) target].events.size() : r.captured.size();
                closedInBlock.push_back (now - written);
                written = now;
                if (landed || block > 100)
                    break;
                p.serviceClipStorage();
                h.run (commitBlockSamples);
            }
            committed.push_back (p.getKeySequence (target, 0));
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
    using takecommittest::closedPerBlock;
    // name, seed, messages, longest gap (ms), pitches, note-on chance, undo every, stray chance, snapped
    // start, store room, notes of a dense clip held
    const TakeCase cases[] = {
        { "one note held", 1, 1, 5, 4, 1.0, 0, 0.0, false, 0, 0 },
        { "a chord held", 2, 3, 1, 8, 1.0, 0, 0.0, false, 0, 0 },
        { "a chord released", 3, 6, 1, 3, 0.5, 0, 0.0, false, 0, 0 },
        { "pitches struck again, mostly held", 4, 300, 20, 3, 0.8, 0, 0.05, false, 0, 0 },
        { "undo among held notes", 5, 400, 10, 4, 0.6, 12, 0.05, false, 0, 0 },
        { "undo with a snapped start", 6, 400, 30, 6, 0.55, 10, 0.05, true, 0, 0 },
        { "grown into the spare mid-take, undo", 7, 6000, 1, 5, 0.6, 200, 0.02, false, 0, 0 },
        { "grown, every note held", 8, 2100, 1, 60, 1.0, 0, 0.0, false, 0, 0 },
        { "ends at a full store", 9, 400, 3, 4, 0.7, 25, 0.05, false, 121, 0 },
        { "undo empties the take", 27, 40, 4, 1, 0.5, 3, 0.0, false, 0, 0 },
        { "a dense clip held, closed over three blocks, undo", 10, 1000, 1, 5, 0.6, 40, 0.02, false, 0, 2 * closedPerBlock + 3 },
        { "a dense clip held, snapped, closed over two blocks", 11, 900, 1, 8, 0.7, 0, 0.05, true, 0, closedPerBlock + closedPerBlock / 2 },
    };

    int undone = 0, emptied = 0, grown = 0, fullStops = 0, strays = 0, snapped = 0, closedOverBlocks = 0;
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

        // Each open note closed once, at most a block's share a block, landing in the block of the last.
        const auto& closed = player.closedInBlock;
        ASSERT_FALSE (closed.empty());
        EXPECT_EQ (closed.size(), std::max<size_t> (1, ((size_t) open + closedPerBlock - 1) / closedPerBlock));
        size_t closedNotes = 0;
        for (const auto n : closed)
        {
            EXPECT_LE (n, closedPerBlock);
            closedNotes += n;
        }
        EXPECT_EQ (closedNotes, (size_t) open);
        closedOverBlocks += closed.size() > 1 ? 1 : 0;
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
    EXPECT_EQ (closedOverBlocks, 2) << "the takes holding a dense clip closed over several blocks";
}

namespace takecommittest
{
// The open notes a take keeps, against a plain list: strikes and releases of a few channels and pitches
// (a release ends the earliest open note of its own), releases of notes never struck, a list so short that
// strikes fill it and it drops the released notes, a walk in portions, and copies into other lists, which
// keep the order and go on as the original does.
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

        // Visited in portions of a few notes from where the last portion stopped: the same notes in order.
        std::vector<std::pair<int, int>> portions;
        size_t from = 0;
        for (size_t portion = 1; from < 40 && portions.size() < model.size(); portion = portion % 3 + 1)
        {
            const auto visited = notes.forEachOpenFrom (from, portion, [&portions] (int channel, int pitch) { portions.push_back ({ channel, pitch }); });
            EXPECT_LE (visited, portion);
        }
        EXPECT_EQ (portions, model);

        // A copy into a list of the same room takes the list as it is; one with room for the open notes only
        // strikes them again. Both then go on as the original does.
        StruckNotes tight;
        tight.reserve (std::max<size_t> (model.size(), 1));
        copy.copyOpenFrom (notes);
        tight.copyOpenFrom (notes);
        for (int step = 0; step < 40; ++step)
        {
            const int channel = 1 + (int) (random() % 2);
            const int pitch = 60 + (int) (random() % 3);
            if (random() % 2 == 0 && notes.size() < tight.capacity())
            {
                for (auto* list : { &notes, &copy, &tight })
                    list->strike (channel, pitch);
            }
            else
            {
                const bool released = notes.release (channel, pitch);
                EXPECT_EQ (copy.release (channel, pitch), released);
                EXPECT_EQ (tight.release (channel, pitch), released);
            }
        }
        std::vector<std::pair<int, int>> expected, copied, struck;
        notes.forEachOpen ([&expected] (int channel, int pitch) { expected.push_back ({ channel, pitch }); });
        copy.forEachOpen ([&copied] (int channel, int pitch) { copied.push_back ({ channel, pitch }); });
        tight.forEachOpen ([&struck] (int channel, int pitch) { struck.push_back ({ channel, pitch }); });
        EXPECT_EQ (copied, expected);
        EXPECT_EQ (struck, expected);
    }
}

// A list copied ahead into a larger one a few entries at a time while strikes and releases go on (and now
// and then the list starts over), then copied whole as a growing take moves: the copy holds the open notes
// in their order and goes on as the original does, and the last copy takes only what changed since the
// copy ahead and the entries it still lacked.
TEST (TakeCommit, OpenNotesCopiedAheadAreTheListAsItIs)
{
    std::mt19937 random (11);
    int moves = 0, restarts = 0;
    for (int round = 0; round < 60; ++round)
    {
        StruckNotes notes, larger;
        notes.reserve (200);
        larger.reserve (400);
        notes.clear();
        std::vector<std::pair<int, int>> model; // open notes, in strike order
        auto step = [&]
        {
            const int channel = 1 + (int) (random() % 2);
            const int pitch = 60 + (int) (random() % 4);
            if (random() % 2 == 0 && model.size() < 90)
            {
                notes.strike (channel, pitch);
                model.push_back ({ channel, pitch });
                return;
            }
            const auto at = std::find (model.begin(), model.end(), std::make_pair (channel, pitch));
            ASSERT_EQ (notes.release (channel, pitch), at != model.end());
            if (at != model.end())
                model.erase (at);
        };
        const int steps = 20 + (int) (random() % 150);
        std::size_t sinceCopy = 0;
        for (int i = 0; i < steps; ++i)
        {
            step();
            ++sinceCopy;
            if (random() % 97 == 0)
            {
                notes.clear();
                model.clear();
                ++restarts;
            }
            if (random() % 3 == 0)
            {
                larger.copyAheadFrom (notes, 1 + random() % 4);
                sinceCopy = 0;
            }
        }
        const bool caughtUp = larger.holdsCopyOf (notes);
        const auto copied = larger.copyOpenFrom (notes);
        if (caughtUp)
        {
            EXPECT_LE (copied, 2 * sinceCopy) << "round " << round << ": the last copy took what changed since";
        }
        ++moves;

        std::vector<std::pair<int, int>> open;
        larger.forEachOpen ([&open] (int channel, int pitch) { open.push_back ({ channel, pitch }); });
        ASSERT_EQ (open, model) << "round " << round;
        for (int i = 0; i < 60; ++i)
        {
            const int channel = 1 + (int) (random() % 2);
            const int pitch = 60 + (int) (random() % 4);
            if (random() % 2 == 0 && notes.size() < 90)
            {
                notes.strike (channel, pitch);
                larger.strike (channel, pitch);
            }
            else
                ASSERT_EQ (larger.release (channel, pitch), notes.release (channel, pitch)) << "round " << round;
        }
        std::vector<std::pair<int, int>> expected, copiedOpen;
        notes.forEachOpen ([&expected] (int channel, int pitch) { expected.push_back ({ channel, pitch }); });
        larger.forEachOpen ([&copiedOpen] (int channel, int pitch) { copiedOpen.push_back ({ channel, pitch }); });
        EXPECT_EQ (copiedOpen, expected) << "round " << round;
        EXPECT_EQ (larger.size(), notes.size());
    }
    EXPECT_EQ (moves, 60);
    EXPECT_GT (restarts, 3);
}
} // namespace takecommittest

namespace takecommittest
{
// A take into takeRoot while the dense clip plays, with live resampling, stopped with all its notes held:
// blocks of a host's size (5.33 ms), the processor's timer ticking between every two.
constexpr int takeRoot = 36;
constexpr int hostBlockSamples = 256;

struct DenseTake
{
    EngineHarness h { commitRate, hostBlockSamples };
    TakeAtStop atStop;
    KeySequence before; // the target's clip before the take

    // roomUpFront: the take starts with room for every note and its note-off, as after an earlier take as
    // long; without it the take grows into what the timer readies as it goes.
    explicit DenseTake (size_t notes, bool roomUpFront = true)
    {
        auto& p = h.processor();
        p.setLiveResample (true);
        before.events = { { takeRoot, 90, 1, true, 0.0 }, { takeRoot, 0, 1, false, 250.0 } };
        before.updateNoteStats();
        probe (p).placeClip (0, takeRoot, before);
        // The clip ends 100 ms after the stop below, and its notes with it.
        const double clipMs = (double) notes * 0.02;
        probe (p).placeClip (0, heldClipKey, heldNotesClip (notes, 150.0));
        probe (p).placeRootKey (takeRoot);
        for (int i = 0; i < 40; ++i) // the timer readies the clip's slot and the copy ahead fills it
            block();
        if (roomUpFront)
            probe (p).takeToPlace().reserve (2 * notes + 1024);

        h.noteOn (h.position(), vexillo::test::recordKey);
        block();
        h.noteOn (h.position(), heldClipKey);
        block();
        h.noteOff (h.position(), heldClipKey);
        for (const auto end = h.position() + h.samplesForMs (clipMs + 50.0); h.position() < end;)
            block();
    }

    RecordingState& take() { return probe (h.processor()).takeToPlace(); }
    const KeySequence& clip() { return h.processor().getKeyMap (0)[(size_t) takeRoot]; } // no lock: between blocks
    // The take has stopped and not landed: its capture holds the note-offs written so far.
    bool closing() { return ! take().recording && ! take().captured.empty(); }

    void block()
    {
        h.processor().serviceClipStorage();
        h.run (hostBlockSamples);
    }

    // The record key's release ends the take at the next block's start.
    void stop()
    {
        auto& r = take();
        atStop = { r.captured, r.openNotes, r.takeStarted, r.startSnapped, r.takeStartMs, r.lastCapturedMs,
                   h.position(), takeRoot };
        h.noteOff (h.position(), vexillo::test::recordKey);
        block();
    }

    KeySequence reference() const { return referenceCommit (atStop, 120.0); }

    // Blocks until every clip has ended: no note may be left sounding.
    void drain()
    {
        for (int i = 0; i < 1500 && (closing() || h.anyKeyBusy()); ++i)
            block();
        for (int i = 0; i < 400; ++i)
            block();
    }
};

size_t openNotes (const TakeAtStop& t)
{
    size_t open = 0;
    for (const auto& row : t.openNotes)
        for (const auto n : row)
            open += n;
    return open;
}
} // namespace takecommittest

// The commit of a take stopped with more notes open than a block closes writes at most a block's share of
// note-offs a block and lands in the block of the last; one with no more than that lands in the stop's
// block. The landed clip is the first commit's, bit for bit, and every note of the take ends.
TEST (TakeCommit, ClosesAtMostABlocksShareOfNoteOffsEachBlock)
{
    using takecommittest::closedPerBlock;
    const struct
    {
        size_t notes, blocks;
    } cases[] = { { closedPerBlock, 1 }, { closedPerBlock + 1, 2 }, { 3 * closedPerBlock - 5, 3 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.notes);
        takecommittest::DenseTake t (c.notes);
        t.stop();
        ASSERT_EQ (takecommittest::openNotes (t.atStop), c.notes) << "every note of the clip was held at the stop";

        size_t written = t.atStop.captured.size();
        std::vector<size_t> perBlock;
        for (;;)
        {
            const bool landed = ! t.closing();
            const size_t now = landed ? t.clip().events.size() : t.take().captured.size();
            perBlock.push_back (now - written);
            written = now;
            if (landed || perBlock.size() > 10)
                break;
            t.block();
        }
        EXPECT_EQ (perBlock.size(), c.blocks);
        for (const auto n : perBlock)
            EXPECT_LE (n, closedPerBlock);
        EXPECT_EQ (written, t.atStop.captured.size() + c.notes);
        takecommittest::expectSameClip (t.clip(), t.reference());

        t.drain();
        EXPECT_TRUE (t.h.soundingNotes().empty()) << t.h.soundingNotes().size() << " notes left sounding, the first " << t.h.soundingNotes().front().second << " on channel " << t.h.soundingNotes().front().first;
    }
}

// A take that grows as it goes, every note held: each captured note keeps a place for the note-off its end
// adds, so the take asks the timer for more room from half full counting those places. Asked for only once
// the note-ons alone filled half its room, the room was full in the same block, and the notes of the
// blocks before the timer answered were left out.
TEST (TakeCommit, AGrowingTakeWithEveryNoteHeldKeepsThemAll)
{
    constexpr size_t notes = 20000;
    takecommittest::DenseTake t (notes, false);
    t.stop();
    EXPECT_EQ (takecommittest::openNotes (t.atStop), notes);
    t.drain();
    EXPECT_EQ (t.clip().noteCount, (int) notes);
    EXPECT_TRUE (t.h.soundingNotes().empty());
}

// Whatever comes while a take closes, between its stop and the block that would land it: the take is
// kept whole (its clip the first commit's, or the step an undo keeps of it), the store stays within its
// rules and no note is left sounding. What reads or changes the take or its key's clip lands it first;
// the rest leaves the closing to the blocks.
TEST (TakeCommit, WhatComesWhileATakeClosesKeepsIt)
{
    using takecommittest::DenseTake;
    using takecommittest::takeRoot;
    namespace vt = vexillo::test;

    enum class Landing { first, byTheBlocks };
    const struct
    {
        const char* name;
        Landing landing;
        std::function<void (DenseTake&)> act; // from the block after the stop's
        bool flushes = false; // a panic ends the dense clip's notes before its end releases them again
    } cases[] = {
        { "a record press starts a take on the same key", Landing::first, [] (DenseTake& t)
          {
              t.h.noteOn (t.h.position(), vt::recordKey);
              t.block();
              ASSERT_TRUE (t.take().recording);
              takecommittest::expectSameClip (probe (t.h.processor()).newestUndoStep().entries.front().sequence, t.reference());
              t.h.noteOff (t.h.position(), vt::recordKey); // an empty take
              t.block();
              t.h.noteOn (t.h.position(), vt::undoKey);    // the landed take is back
              t.h.noteOff (t.h.position(), vt::undoKey);
              t.block();
          } },
        { "the target key pressed plays the landed take", Landing::first, [] (DenseTake& t)
          {
              t.h.noteOn (t.h.position(), takeRoot);
              t.block();
              EXPECT_TRUE (probe (t.h.processor()).clipRunning (0, takeRoot));
              // The whole landed take: made at once, or copied on in portions within the room the timer
              // readied for the take.
              const auto& slot = probe (t.h.processor()).slot (0, takeRoot);
              EXPECT_EQ (slot.isFilling() ? slot.filling.clipEvents : slot.events.size(), t.reference().events.size());
              t.h.noteOff (t.h.position(), takeRoot);
              t.block();
          } },
        { "undo and redo", Landing::first, [] (DenseTake& t)
          {
              t.h.noteOn (t.h.position(), vt::undoKey);
              t.h.noteOff (t.h.position(), vt::undoKey);
              t.block();
              takecommittest::expectSameClip (t.clip(), t.before);
              t.h.noteOn (t.h.position(), vt::redoKey);
              t.h.noteOff (t.h.position(), vt::redoKey);
              t.block();
          } },
        { "the state saved, and loaded elsewhere", Landing::first, [] (DenseTake& t)
          {
              juce::MemoryBlock state;
              t.h.processor().getStateInformation (state);
              EXPECT_FALSE (t.closing());
              takecommittest::expectSameClip (t.clip(), t.reference());

              // The file keeps each wait to the microsecond's fraction it writes, not to the bit.
              PluginProcessor loaded;
              loaded.setStateInformation (state.getData(), (int) state.getSize());
              const auto clip = loaded.getKeySequence (takeRoot, 0);
              const auto expected = t.reference();
              ASSERT_EQ (clip.events.size(), expected.events.size());
              for (size_t i = 0; i < clip.events.size(); ++i)
              {
                  const auto& a = clip.events[i];
                  const auto& e = expected.events[i];
                  ASSERT_TRUE (a.note == e.note && a.channel == e.channel && a.noteOn == e.noteOn && std::abs (a.waitMs - e.waitMs) < 1e-9)
                      << "event " << i;
              }
          } },
        { "the editor's copy of the clip", Landing::first, [] (DenseTake& t)
          {
              takecommittest::expectSameClip (t.h.processor().getKeySequence (takeRoot, 0), t.reference());
          } },
        { "bypass on and off", Landing::first, [] (DenseTake& t)
          {
              auto* bypass = t.h.processor().getBypassParameter();
              bypass->setValueNotifyingHost (1.0f);
              t.block();
              EXPECT_FALSE (t.closing());
              bypass->setValueNotifyingHost (0.0f);
              t.block();
          } },
        { "prepareToPlay", Landing::first, [] (DenseTake& t) { t.h.prepareAgain (takecommittest::hostBlockSamples); } },
        { "a panic", Landing::byTheBlocks, [] (DenseTake& t)
          {
              probe (t.h.processor()).requestPanic();
              t.block();
          }, true },
        { "the timer and the window's readings of what plays", Landing::byTheBlocks, [] (DenseTake& t)
          {
              LayerSnapshot snapshot;
              t.h.processor().serviceClipStorage();
              t.h.processor().readLayerSnapshot (0, snapshot);
              (void) t.h.processor().getActiveKeys (0);
              EXPECT_TRUE (t.closing()) << "left to the blocks";
          } },
        { "another key pressed", Landing::byTheBlocks, [] (DenseTake& t)
          {
              t.h.noteOn (t.h.position(), 80);
              t.block();
              EXPECT_TRUE (t.closing()) << "a key without the take's clip leaves the closing to the blocks";
              t.h.noteOff (t.h.position(), 80);
              t.block();
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DenseTake t (2 * takecommittest::closedPerBlock + 1);
        t.stop();
        ASSERT_TRUE (t.closing()) << "the take closes over the next blocks";
        c.act (t);
        if (c.landing == Landing::first)
        {
            EXPECT_FALSE (t.closing());
        }
        t.drain();
        EXPECT_FALSE (t.closing());
        takecommittest::expectSameClip (t.clip(), t.reference());
        EXPECT_TRUE (t.h.soundingNotes().empty()) << t.h.soundingNotes().size() << " notes left sounding, the first " << t.h.soundingNotes().front().second << " on channel " << t.h.soundingNotes().front().first;
        if (! c.flushes)
        {
            EXPECT_TRUE (t.h.noteInvariantViolations().empty()) << t.h.noteInvariantViolations().front();
        }
    }
}

namespace takecommittest
{
// What the whole recount gives for the capture as it stands: its note statistics (the first wait counted
// as zero when no grid moved the start), and its open notes in strike order, the last ones struck of each
// channel and pitch, openNotes of them.
void expectRecountedStats (const RecordingState& r)
{
    NoteStats expected;
    for (size_t i = 0; i < r.captured.size(); ++i)
    {
        auto e = r.captured[i];
        if (i == 0 && ! r.startSnapped)
            e.waitMs = 0.0;
        expected.add (e);
    }
    const auto& s = r.capturedStats;
    EXPECT_EQ (s.noteCount, expected.noteCount);
    EXPECT_EQ (s.endMs, expected.endMs); // bit for bit: the same sums in the same order
    EXPECT_EQ (s.firstOnMs, expected.firstOnMs);
    EXPECT_EQ (s.lastOnMs, expected.lastOnMs);
    EXPECT_EQ (s.seenOff, expected.seenOff);
    EXPECT_EQ (s.onAfterOff, expected.onAfterOff);
    EXPECT_EQ (s.leadingRun, expected.leadingRun);
}

using NoteList = std::vector<std::pair<int, int>>; // channel, pitch

NoteList recountedOpenNotes (const RecordingState& r)
{
    std::array<std::array<std::uint32_t, 128>, 16> struck {};
    for (const auto& e : r.captured)
        if (e.noteOn)
            ++struck[(size_t) e.channel - 1][(size_t) e.note];
    NoteList open;
    for (const auto& e : r.captured)
    {
        if (! e.noteOn)
            continue;
        auto& later = struck[(size_t) e.channel - 1][(size_t) e.note];
        if (later-- > r.openNotes[(size_t) e.channel - 1][(size_t) e.note])
            continue;
        open.push_back ({ e.channel, e.note });
    }
    return open;
}

NoteList openNotesOf (const RecordingState& r)
{
    NoteList open;
    r.openInStrikeOrder.forEachOpen ([&open] (int channel, int pitch) { open.push_back ({ channel, pitch }); });
    return open;
}
} // namespace takecommittest

// The undo key in a long take, all of whose notes are held but the last one played: the undo's block reads
// a bounded part of the capture however long it is, whether that note is another pitch or the held pitch
// struck again (whose release ended the earliest held note, so that the undo leaves that one open again).
// The counts are then the whole recount's, also with the held pitch struck and let go while the open notes
// are counted again over the next blocks, and the stored take is the first commit's.
TEST (TakeCommit, AnUndoInALongTakeReadsABoundedPartOfIt)
{
    using namespace takecommittest;
    constexpr size_t notes = 40000;
    constexpr size_t mostReadByUndo = 8192; // a fifth of the capture
    const struct
    {
        const char* name;
        int note, channel;
    } cases[] = { { "another pitch", 64, 1 }, { "the held pitch struck again", heldClipPitch, 3 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DenseTake t (notes);
        auto& r = t.take();
        t.h.noteOn (t.h.position(), c.note, 100, c.channel);
        t.block();
        t.h.noteOff (t.h.position(), c.note, c.channel);
        t.block();
        const auto before = r.captured.size();
        ASSERT_GT (before, notes);

        t.h.noteOn (t.h.position(), vexillo::test::undoKey);
        t.block();
        ASSERT_EQ (r.captured.size(), before - 2) << "the last note left the take";
        EXPECT_LE (r.eventsReadByUndo, mostReadByUndo);
        EXPECT_EQ (r.lastCapturedMs, r.takeStartMs + vexillo::sumOfWaits (r.captured));
        expectRecountedStats (r);

        t.h.noteOff (t.h.position(), vexillo::test::undoKey);
        t.block();
        // The held pitch struck and let go while the open notes are still being counted again, past the
        // first of them: its release ends the earliest one held, which the list then holds no longer.
        ASSERT_FALSE (r.openNotesCurrent());
        t.h.noteOn (t.h.position(), heldClipPitch, 100, 3);
        t.block();
        ASSERT_FALSE (r.openNotesCurrent());
        t.h.noteOff (t.h.position(), heldClipPitch, 3);
        for (int i = 0; i < 50 && (i == 0 || ! r.openNotesCurrent()); ++i)
            t.block();
        ASSERT_TRUE (r.openNotesCurrent());
        EXPECT_EQ (openNotesOf (r), recountedOpenNotes (r));
        expectRecountedStats (r);

        t.stop();
        t.drain();
        expectSameClip (t.clip(), t.reference());
        EXPECT_TRUE (t.h.soundingNotes().empty());
    }
}

// Random takes with undo presses, some over a capture long enough that its counts take several blocks:
// after every block, the take's note statistics are the whole recount's, its last captured time after an
// undo the sum of the waits left, and its open notes the recount's whenever they are current; the stop,
// whenever it comes, stores the first commit's clip.
TEST (TakeCommit, AfterAnUndoTheTakeCountsAsTheWholeRecountDoes)
{
    using namespace takecommittest;
    const TakeCase cases[] = {
        { "undo among held notes", 5, 400, 10, 4, 0.6, 12, 0.05, false, 0, 0 },
        { "undo with a snapped start", 6, 400, 30, 6, 0.55, 10, 0.05, true, 0, 0 },
        { "grown into the spare mid-take, undo", 7, 6000, 1, 5, 0.6, 200, 0.02, false, 0, 0 },
        { "undo empties the take", 27, 40, 4, 1, 0.5, 3, 0.0, false, 0, 0 },
        { "a dense clip held, undo often", 12, 600, 1, 3, 0.6, 8, 0.02, false, 0, 3 * closedPerBlock },
        { "a dense clip held, snapped, undo", 13, 500, 1, 2, 0.7, 15, 0.05, true, 0, 2 * closedPerBlock },
    };

    int undos = 0, compared = 0, recountingBlocks = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Player player (c);
        size_t last = 0;
        int sinceUndo = 1000;
        player.afterBlock = [&] (const RecordingState& r)
        {
            if (! r.captured.empty() && r.captured.size() + 2 == last)
            {
                EXPECT_EQ (r.lastCapturedMs, r.takeStartMs + vexillo::sumOfWaits (r.captured));
                ++undos;
                sinceUndo = 0;
            }
            last = r.captured.size();
            recountingBlocks += r.openNotesCurrent() ? 0 : 1;
            if (sinceUndo++ > 40 && r.captured.size() > 4096)
                return; // long after the undo, only now and then: the reference walks the whole capture
            expectRecountedStats (r);
            if (r.openNotesCurrent())
            {
                EXPECT_EQ (openNotesOf (r), recountedOpenNotes (r));
                ++compared;
            }
        };
        player.play();
        ASSERT_EQ (player.stops.size(), 1u);
        expectSameClip (player.committed.front(), referenceCommit (player.stops.front(), 120.0));
    }
    EXPECT_GT (undos, 50);
    EXPECT_GT (compared, 100);
    EXPECT_GT (recountingBlocks, 10) << "the open notes of the long captures were recounted over several blocks";
}
