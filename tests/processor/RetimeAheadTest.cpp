#include "plugin/PluginProcessor.h"
#include "support/ClipEvents.h"
#include "support/EngineProbe.h"
#include "support/StartWhileCopying.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <functional>
#include <random>
#include <string>
#include <vector>

// A change of the note-input quantisation while long clips play on several layers: the window's setter
// re-times each playing clip ahead, outside the block, and the block that takes the request up swaps the
// result in. What plays is what a whole re-time in that block plays, to the sample.

// A named namespace: the batched build joins this file with others that have helpers of the same names.
namespace retimeahead
{
using vexillo::test::CopyingRun;
using vexillo::test::EngineHarness;
using vexillo::test::TimedMessage;

constexpr int playedNotes = 2600; // 5200 events: above the length the copy ahead takes over (4096)

// Notes of uneven lengths and gaps (some struck together, some overlapping on one pitch), on three
// channels, over about 1.6 s, as a reader stores them.
KeySequence randomClip (unsigned seed)
{
    return vexillo::test::unevenNotes (seed, { playedNotes, 20.0, 2.0, 4, 40.0, 40 }, 97.0 + seed % 40, 3.5);
}

struct PlayedKey
{
    int layer;
    int key;
};
const PlayedKey playedKeys[] = { { 0, 60 }, { 1, 62 }, { 2, 64 } };

// The blocks after a change, up to `blocks` in all with the change's own: the processor's timer served
// every third, as a host's timer runs (left out where a test keeps the slots from ever getting room).
void playOn (PluginProcessor& p, EngineHarness& h, int blocks, bool service = true)
{
    for (int b = 1; b < blocks; ++b)
    {
        if (service && b % 3 == 0)
            p.serviceClipStorage();
        h.runBlocks (1);
    }
}

// What came out from sample `from` on, timed from it; no note may have been broken on the way.
std::vector<TimedMessage> playedFrom (const EngineHarness& h, int64_t from)
{
    std::vector<TimedMessage> played;
    for (const auto& t : h.output())
        if (t.sample >= from)
            played.push_back ({ t.sample - from, t.message });
    EXPECT_TRUE (h.noteInvariantViolations().empty());
    return played;
}

// What comes between the switch and the block that takes it up, or some blocks after.
enum class Then
{
    nothing,
    secondSwitch,       // another setting changed 12 blocks later
    editTakenUpFirst,   // the window stores an edit of the main layer's key before the switch's block
    stoppedFirst,       // the main layer's key stopped in the switch's block, before the re-time
    struckAgainFirst,   // the main layer's key struck again in the switch's block
    editTakenUpLater,   // an edit taken up 9 blocks after the switch
};

struct SwitchCase
{
    const char* name;
    void (*settings) (PluginProcessor&);              // before the clips are placed
    void (*change) (MusicalSettings&, InputQuantSettings&); // the switch
    Then then;
};

// Every layer plays the keys pressed (mix: no cascade, no layer muted), unless a case says otherwise.
void plain (PluginProcessor& p) { p.setKeyboardInteraction (1); }
void looped (PluginProcessor& p)
{
    plain (p);
    p.setLoopEnabled (true);
}
void loopedOnABar (PluginProcessor& p)
{
    looped (p);
    p.setLoopLengthIdx (3);
}
void quantisedAtHalf (PluginProcessor& p)
{
    p.setInputQuantPower (true);
    p.setInputQuantAmount (50);
}

void switchOn (MusicalSettings&, InputQuantSettings& q) { q.power = true; }
void switchOff (MusicalSettings&, InputQuantSettings& q) { q.power = false; }
void humaniseOn (MusicalSettings&, InputQuantSettings& q)
{
    q.power = true;
    q.amount = -40;
}
void tripletGrid (MusicalSettings&, InputQuantSettings& q)
{
    q.power = true;
    q.note = 3;
    q.feel = 2;
}
// The snapping toggle of the window's keyboards, strips and menus: the power only, through its own request.
void toggled (MusicalSettings&, InputQuantSettings& q) { q.power = ! q.power; }

const SwitchCase cases[] = {
    { "switched on", plain, switchOn, Then::nothing },
    { "switched on, looped at the clip's length", looped, switchOn, Then::nothing },
    { "switched on, looped on a bar", loopedOnABar, switchOn, Then::nothing },
    { "switched off from half strength, looped on a bar", [] (PluginProcessor& p) { loopedOnABar (p); quantisedAtHalf (p); },
      switchOff, Then::nothing },
    { "a triplet grid", looped, tripletGrid, Then::nothing },
    { "humanised", plain, humaniseOn, Then::nothing },
    { "cascading: the main layer's notes strike the upper layers' keys again and again", [] (PluginProcessor& p) { p.setLoopEnabled (true); },
      switchOn, Then::nothing },
    { "switched on, then another grid", looped, switchOn, Then::secondSwitch },
    { "an edit stored before the switch's block", looped, switchOn, Then::editTakenUpFirst },
    { "a key stopped in the switch's block", plain, switchOn, Then::stoppedFirst },
    { "a key struck again in the switch's block", loopedOnABar, switchOn, Then::struckAgainFirst },
    { "an edit taken up after the switch", loopedOnABar, switchOn, Then::editTakenUpLater },
};

struct Run
{
    CopyingRun played;              // from the switch on
    std::size_t madeAhead = 0;      // results waiting for the switch's block
    std::size_t switchAllocations = 0;
    std::size_t switchWork = 0;     // clip events the switch's block re-timed, copied or walked
};

// Stores the change as the window's setter does (ahead), or straight into the settings with a bare
// request, so that the block re-times every playing clip whole (the reference).
void applyChange (PluginProcessor& p, const SwitchCase& c, bool ahead, InputQuantSettings& q)
{
    auto& s = probe (p).settingsToPlace();
    c.change (s, q);
    if (ahead && c.change == toggled)
    {
        p.toggleSnapping();
        return;
    }
    if (ahead)
    {
        p.setInputQuantPower (q.power);
        p.setInputQuantNote (q.note);
        p.setInputQuantFeel (q.feel);
        p.setInputQuantAmount (q.amount);
        return;
    }
    s.inputQuantPower.store (q.power);
    s.inputQuantNote.store (q.note);
    s.inputQuantFeel.store (q.feel);
    s.inputQuantAmount.store (q.amount);
    p.requestRetime();
}

// Runs the block that takes the switch up: what it allocated, and the clip events it re-timed, copied or walked.
void runSwitchBlock (EngineHarness& h, std::size_t& allocations, std::size_t& work)
{
    h.countBlockAllocations (true);
    h.runBlocks (1);
    h.countBlockAllocations (false);
    allocations = h.blockAllocations();
    work = probe (h.processor()).blockRetimeWork();
}

// With room, the timer readied the slots' storage before the presses; without, it never ticked.
Run play (const SwitchCase& c, unsigned seed, bool ahead, bool room)
{
    EngineHarness h;
    auto& p = h.processor();
    p.setVisibleLayerCount (3);
    c.settings (p);
    h.runBlocks (2);
    for (const auto& k : playedKeys)
        probe (p).placeClip (k.layer, k.key, randomClip (seed + (unsigned) k.layer));
    if (room)
        p.serviceClipStorage();
    h.runBlocks (2);

    for (const auto& k : playedKeys)
    {
        probe (p).placeFocus (k.layer);
        const auto at = h.position() + 31;
        h.noteOn (at, k.key);
        h.noteOff (at + 40, k.key); // one shot: the phrase plays on
        h.runBlocks (3);
    }
    probe (p).placeFocus (0);
    h.runBlocks (40 + (int) (seed % 7));

    const auto& s = probe (p).settingsToPlace();
    InputQuantSettings q { s.inputQuantPower.load(), s.inputQuantNote.load(), s.inputQuantFeel.load(), s.inputQuantAmount.load() };
    const auto switchAt = h.position();
    auto edited = randomClip (seed + 100);
    switch (c.then)
    {
        case Then::editTakenUpFirst:
            EXPECT_EQ (p.setKeySequences ({ { 60, edited } }, {}, 0, true), StoreRefusal::none);
            break;
        case Then::stoppedFirst:
            probe (p).requestStop (0, 60);
            break;
        case Then::struckAgainFirst:
            h.noteOn (switchAt + 5, 60);
            h.noteOff (switchAt + 9, 60);
            break;
        default:
            break;
    }
    applyChange (p, c, ahead, q);

    Run run;
    run.madeAhead = probe (p).retimesMadeAhead();
    runSwitchBlock (h, run.switchAllocations, run.switchWork);

    for (int b = 1; b < 400; ++b)
    {
        if (b == 12 && c.then == Then::secondSwitch)
        {
            SwitchCase second = c;
            second.change = tripletGrid;
            applyChange (p, second, ahead, q);
        }
        if (b == 9 && c.then == Then::editTakenUpLater)
        {
            EXPECT_EQ (p.setKeySequences ({ { 60, edited } }, {}, 0, true), StoreRefusal::none);
        }
        if (room && b % 3 == 0)
            p.serviceClipStorage();
        h.runBlocks (1);
    }
    run.played.output = playedFrom (h, switchAt);
    return run;
}

// Over random clips on all three layers, looped and not, each kind of switch and what may come with it:
// the same messages at the same samples as a whole re-time in the switch's block.
TEST (RetimeAhead, ASwitchWhileLongClipsPlayOnEveryLayerPlaysAsAWholeRetimeInItsBlock)
{
    for (const auto& c : cases)
    {
        for (const unsigned seed : { 3u, 18u })
        {
            SCOPED_TRACE (std::string (c.name) + ", clips of seed " + std::to_string (seed));
            const auto whole = play (c, seed, false, true);
            const auto ahead = play (c, seed, true, true);
            ASSERT_GT (whole.played.output.size(), 1000u) << "the clips must actually play for this to mean anything";
            EXPECT_GE (ahead.madeAhead, std::size (playedKeys)) << "each playing clip re-timed ahead";
            vexillo::test::expectSameOutput (whole.played, ahead.played);
        }
    }
}

// The setter re-times every playing long clip before the block: the block only swaps them in, so it
// neither quantises nor copies, and allocates nothing even where the timer never gave the slots room.
TEST (RetimeAhead, TheSwitchsBlockTakesTheClipsReTimedAheadAndAllocatesNothing)
{
    for (const auto& c : { cases[0], cases[2], cases[5] })
    {
        SCOPED_TRACE (c.name);
        const auto ahead = play (c, 5, true, false);
        EXPECT_EQ (ahead.madeAhead, std::size (playedKeys));
        EXPECT_EQ (ahead.switchAllocations, 0u);
        const auto whole = play (c, 5, false, false);
        vexillo::test::expectSameOutput (whole.played, ahead.played);
    }
}

// The snapping toggle (keyboards, strips, menus) re-times the playing clips ahead as the setters do: its
// block reads no more than the walks to the positions and the indexes, and plays as a whole re-time.
TEST (RetimeAhead, TheSnappingToggleReTimesAheadAndPlaysAsAWholeRetime)
{
    const SwitchCase toggles[] = {
        { "toggled on", plain, toggled, Then::nothing },
        { "toggled off from half strength, looped on a bar", [] (PluginProcessor& p) { loopedOnABar (p); quantisedAtHalf (p); },
          toggled, Then::nothing },
    };
    for (const auto& c : toggles)
    {
        SCOPED_TRACE (c.name);
        const auto whole = play (c, 11, false, true);
        const auto ahead = play (c, 11, true, true);
        ASSERT_GT (whole.switchWork, 3u * 5000u) << "a whole re-time of each playing clip in the block";
        EXPECT_EQ (ahead.madeAhead, std::size (playedKeys));
        EXPECT_LT (ahead.switchWork, whole.switchWork / 3) << "the walks to the positions and the indexes' searches only";
        EXPECT_EQ (ahead.switchAllocations, 0u);
        vexillo::test::expectSameOutput (whole.played, ahead.played);
    }
}
} // namespace retimeahead

namespace retimeahead
{
// The index the re-timing makes ahead answers as the walk does, to the bit: random clips (notes struck
// again on a sounding pitch, muted notes, a note-off of nothing), at every event's time, between events,
// before the first and past the last.
TEST (RetimeAhead, ThePositionIndexFindsWhatTheWalkFinds)
{
    for (const unsigned seed : { 1u, 2u, 7u })
    {
        SCOPED_TRACE ("clip of seed " + std::to_string (seed));
        auto events = randomClip (seed).events;
        events.resize (900);
        for (std::size_t i = 0; i < events.size(); i += 37)
            events[i].muted = events[i].noteOn;
        events.insert (events.begin() + 5, ClipEvent { 99, 0, 4, false, 0.0 });
        vexillo::PositionIndex index;
        vexillo::makePositionIndex (events, index);
        ASSERT_TRUE (index.ordered);

        std::vector<double> positions { -1.0, 0.0, 1e9 };
        double t = 0.0;
        for (const auto& e : events)
        {
            t += e.waitMs;
            positions.push_back (t);
            positions.push_back (t + 0.013);
        }
        for (const double at : positions)
        {
            std::size_t walkedNext = 0, foundNext = 0;
            double walkedTo = 0.0, foundTo = 0.0;
            std::vector<std::size_t> walked, found;
            walked.reserve (events.size());
            found.reserve (events.size());
            const bool inWalk = vexillo::eventsAtPosition (events, at, 48.0, &walkedNext, &walkedTo, &walked);
            const bool inIndex = vexillo::eventsAtPositionIndexed (events, index, at, 48.0, &foundNext, &foundTo, &found);
            ASSERT_EQ (inWalk, inIndex) << "at " << at;
            if (! inWalk)
                continue;
            ASSERT_EQ (walkedNext, foundNext) << "at " << at;
            ASSERT_EQ (walkedTo, foundTo) << "at " << at;
            ASSERT_EQ (walked, found) << "at " << at;
        }
    }
}
} // namespace retimeahead

namespace retimeahead
{
struct EditRun
{
    CopyingRun played;         // from the store on
    std::size_t madeAhead = 0; // take-ups waiting for the block
    std::size_t storeAllocations = 0;
};

// Edits of the main layer's and an upper layer's playing keys stored between two blocks: through the
// window's store (ahead), or placed with a bare take-up request (the reference: the block takes the clips
// up whole). With room, the timer readied the slots before the presses.
EditRun playEdits (void (*settings) (PluginProcessor&), unsigned seed, bool ahead, bool room)
{
    EngineHarness h;
    auto& p = h.processor();
    p.setVisibleLayerCount (3);
    settings (p);
    h.runBlocks (2);
    for (const auto& k : playedKeys)
        probe (p).placeClip (k.layer, k.key, randomClip (seed + (unsigned) k.layer));
    if (room)
        p.serviceClipStorage();
    h.runBlocks (2);
    for (const auto& k : playedKeys)
    {
        const auto at = h.position() + 31;
        h.noteOn (at, k.key);
        h.noteOff (at + 40, k.key);
        h.runBlocks (3);
    }
    h.runBlocks (40 + (int) (seed % 7));

    const auto storeAt = h.position();
    for (const auto& k : { playedKeys[0], playedKeys[1] })
    {
        auto edited = randomClip (seed + 50 + (unsigned) k.layer);
        if (seed % 2 == 0)
        {
            // An edit of the clip's last notes only: the same up to there.
            edited = randomClip (seed + (unsigned) k.layer);
            for (std::size_t i = edited.events.size() - 40; i < edited.events.size(); ++i)
                edited.events[i].note += 1;
            edited.updateNoteStats();
        }
        if (ahead)
        {
            EXPECT_EQ (p.setKeySequences ({ { k.key, edited } }, {}, k.layer, true), StoreRefusal::none);
        }
        else
        {
            probe (p).placeClip (k.layer, k.key, edited);
            probe (p).requestTakeUp (k.layer, k.key);
        }
    }
    EditRun run;
    run.madeAhead = probe (p).takeUpsMadeAhead();
    h.countBlockAllocations (true);
    h.runBlocks (1);
    h.countBlockAllocations (false);
    run.storeAllocations = h.blockAllocations();
    playOn (p, h, 400, room);
    run.played.output = playedFrom (h, storeAt);
    return run;
}

// Over random clips, looped and not, quantised and humanised: the keys take their edits up as a whole
// take-up in the store's block does, to the sample; the block takes what the store made ahead, and
// allocates nothing even where the timer never gave the slots room.
TEST (RetimeAhead, EditsTakenUpByPlayingKeysOnTwoLayersPlayAsAWholeTakeUp)
{
    struct Settings
    {
        const char* name;
        void (*apply) (PluginProcessor&);
    };
    const Settings settingsCases[] = {
        { "as stored", plain },
        { "looped at the clip's length", looped },
        { "looped on a bar", loopedOnABar },
        { "quantised at half strength", [] (PluginProcessor& p) { plain (p); quantisedAtHalf (p); } },
        { "humanised", [] (PluginProcessor& p) { plain (p); p.setInputQuantPower (true); p.setInputQuantAmount (-40); } },
    };
    for (const auto& settings : settingsCases)
    {
        for (const unsigned seed : { 4u, 9u })
        {
            for (const bool room : { true, false })
            {
                SCOPED_TRACE (std::string (settings.name) + ", clips of seed " + std::to_string (seed) + (room ? "" : ", no room"));
                const auto whole = playEdits (settings.apply, seed, false, room);
                const auto ahead = playEdits (settings.apply, seed, true, room);
                ASSERT_GT (whole.played.output.size(), 1000u);
                EXPECT_EQ (ahead.madeAhead, 2u);
                EXPECT_EQ (ahead.storeAllocations, 0u);
                vexillo::test::expectSameOutput (whole.played, ahead.played);
            }
        }
    }
}
} // namespace retimeahead

namespace retimeahead
{
// The index's groups per channel and pitch give, at every event of random clips (notes struck again on a
// sounding pitch, muted notes, a note-off of nothing, an event out of range late in the clip), the first
// note of each key in the walk's list of the notes sounding there, in its order, and the list's marks.
TEST (RetimeAhead, ThePositionIndexGivesEachKeysFirstSoundingNoteAsTheWalkDoes)
{
    for (const unsigned seed : { 1u, 2u, 7u })
    {
        SCOPED_TRACE ("clip of seed " + std::to_string (seed));
        auto events = randomClip (seed).events;
        events.resize (1200);
        for (std::size_t i = 0; i < events.size(); i += 37)
            events[i].muted = events[i].noteOn;
        events.insert (events.begin() + 5, ClipEvent { 99, 0, 4, false, 0.0 });
        if (seed == 7)
            events.insert (events.begin() + 1000, ClipEvent { 60, 90, 17, true, 0.5 }); // no reader's channel
        vexillo::PositionIndex index;
        vexillo::makePositionIndex (events, index);
        ASSERT_TRUE (index.ordered);

        double t = 0.0;
        std::size_t served = 0;
        for (const auto& e : events)
        {
            t += e.waitMs;
            std::size_t next = 0;
            double toNext = 0.0;
            std::vector<std::size_t> walked, firsts;
            walked.reserve (events.size());
            firsts.reserve (16 * 128);
            if (! vexillo::eventsAtPosition (events, t + 0.013, 48.0, &next, &toNext, &walked))
                continue;
            std::bitset<16 * 128> marks;
            std::size_t reads = 0;
            if (! vexillo::firstSoundingPerKey (index, next, firsts, marks, &reads))
            {
                EXPECT_GT (next, index.keyedBefore) << "refused at event " << next;
                continue;
            }
            ++served;
            std::vector<std::size_t> expected;
            std::bitset<16 * 128> expectedMarks;
            for (const auto k : walked)
            {
                const auto key = (std::size_t) ((events[k].channel - 1) * 128 + events[k].note);
                if (! expectedMarks.test (key))
                    expected.push_back (k);
                expectedMarks.set (key);
            }
            ASSERT_EQ (firsts, expected) << "at event " << next;
            ASSERT_EQ (marks, expectedMarks) << "at event " << next;
            EXPECT_LE (reads, index.keysUsed.size() * 13) << "a search of each key's group (at most 1200 notes)";
        }
        EXPECT_GT (served, 900u);
    }
}

// A long clip's edit taken up while its notes sound, made ahead by the window's store: the block reads
// the index per channel and pitch, not the events before the position (some 60000 here), and plays what
// the whole take-up in its block plays, to the sample, whether the edit keeps, ends or adds notes.
TEST (RetimeAhead, ALongClipsTakeUpReadsAPortionAndPlaysAsAWholeTakeUp)
{
    // Notes of 16 pitches on two channels, 0.01 ms apart, each held 0.3 ms (30 of them sound at once),
    // and on channel 3 one long note for each pitch, held to the end: some 2 s.
    auto clipOf = [] (int shift, bool longNotes)
    {
        KeySequence q;
        auto pitchOf = [shift] (int i) { return 48 + i % 16 + shift; };
        auto channelOf = [] (int i) { return 1 + (i / 16) % 2; };
        for (int i = 0; i < 100000; ++i)
        {
            q.events.push_back ({ pitchOf (i), 100, channelOf (i), true, i == 0 ? 0.0 : 0.01 });
            if (i >= 30)
                q.events.push_back ({ pitchOf (i - 30), 0, channelOf (i - 30), false, 0.0 });
            if (longNotes && i % 5000 == 0)
                q.events.push_back ({ 30 + i / 5000, 90, 3, true, 0.0 });
        }
        q.tailMs = 5.0;
        q.updateNoteStats();
        return q;
    };
    struct Case
    {
        const char* name;
        int shift;
        bool longNotes;
    };
    const Case edits[] = {
        { "every note moved up a semitone", 1, true },
        { "the same notes, the long ones dropped", 0, false },
        { "every note moved up two octaves", 24, true },
    };
    for (const auto& c : edits)
    {
        SCOPED_TRACE (c.name);
        auto play = [&] (bool ahead, std::size_t& reads, std::size_t& work)
        {
            EngineHarness h;
            auto& p = h.processor();
            h.runBlocks (2);
            probe (p).placeClip (0, 60, clipOf (0, true));
            p.serviceClipStorage();
            h.runBlocks (2);
            h.noteOn (h.position() + 31, 60);
            h.noteOff (h.position() + 71, 60);
            for (int b = 0; b < 120; ++b)
            {
                if (b % 3 == 0)
                    p.serviceClipStorage();
                h.runBlocks (1);
            }
            const auto storeAt = h.position();
            auto edited = clipOf (c.shift, c.longNotes);
            if (ahead)
            {
                EXPECT_EQ (p.setKeySequences ({ { 60, edited } }, {}, 0, true), StoreRefusal::none);
                EXPECT_EQ (probe (p).takeUpsMadeAhead(), 1u);
            }
            else
            {
                probe (p).placeClip (0, 60, edited);
                probe (p).requestTakeUp (0, 60);
            }
            h.runBlocks (1);
            reads = probe (p).swapPositionReads();
            work = probe (p).blockRetimeWork();
            playOn (p, h, 500);
            CopyingRun run;
            run.output = playedFrom (h, storeAt);
            return run;
        };
        std::size_t wholeReads = 0, aheadReads = 0, wholeWork = 0, aheadWork = 0;
        const auto whole = play (false, wholeReads, wholeWork);
        const auto ahead = play (true, aheadReads, aheadWork);
        ASSERT_GT (wholeReads, 40000u) << "the take-up must come well into the clip for this to mean anything";
        EXPECT_LE (aheadReads, 16u * 128u) << "a search of each channel and pitch's notes, not the clip's events before the position";
        // The old clip's played part (as many events) was walked by the store too: the block walks on from
        // there, over what played since (nothing here).
        ASSERT_GT (wholeWork, 2u * 40000u);
        EXPECT_LE (aheadWork, aheadReads + 16u) << "the walk to the old position made ahead";
        ASSERT_GT (whole.output.size(), 1000u);
        vexillo::test::expectSameOutput (whole, ahead);
    }
}
} // namespace retimeahead

namespace retimeahead
{
// A long clip pressed in the block after it arrived, before the copy ahead into its idle slot: the start
// plays what it copied and copies the rest in portions. A change of the note-input quantisation from the
// window a few blocks later, while that copy runs, is made ahead from the key's clip: the switch's block
// neither copies the rest nor quantises, and plays what a whole re-time in that block plays, to the sample.
struct CopyingSwitch
{
    const char* name;
    void (*change) (MusicalSettings&, InputQuantSettings&);
};

void gridWhileOff (MusicalSettings&, InputQuantSettings& q) { q.note = 3; } // re-times to the same events
void onAtNoStrength (MusicalSettings&, InputQuantSettings& q) // the same events, the length on the grid
{
    q.power = true;
    q.amount = 0;
}

struct CopyingSwitchRun
{
    CopyingRun played;
    std::size_t copiedAtSwitch = 0, clipEvents = 0, switchWork = 0, switchAllocations = 0;
    bool cutsAtSwitch = false; // the slot still cut its clip to its loop as it played
};

// Some 40000 notes over about 1.5 s, played to their end: a slot copies 16384 events a block.
KeySequence denseClip (unsigned seed)
{
    KeySequence q;
    for (int part = 0; part < 16; ++part)
    {
        const auto more = randomClip (seed + (unsigned) part).events;
        q.events.insert (q.events.end(), more.begin(), more.end());
    }
    for (auto& e : q.events)
        e.waitMs *= 0.05;
    q.bpm = 111.0;
    q.tailMs = 2.5;
    q.updateNoteStats();
    return q;
}

// settings: before the clip is placed (looping on: the start cuts the clip to its loop as it plays).
// Applies the switch to the settings as they stand, ahead as the window's setters do or for a whole re-time.
void applySwitch (PluginProcessor& p, const CopyingSwitch& c, bool ahead)
{
    const auto& s = probe (p).settingsToPlace();
    InputQuantSettings next { s.inputQuantPower.load(), s.inputQuantNote.load(), s.inputQuantFeel.load(), s.inputQuantAmount.load() };
    applyChange (p, { c.name, plain, c.change, Then::nothing }, ahead, next);
}

CopyingSwitchRun playWhileCopying (const CopyingSwitch& c, unsigned seed, bool ahead, void (*settings) (PluginProcessor&) = plain)
{
    EngineHarness h;
    auto& p = h.processor();
    settings (p);
    h.runBlocks (2);
    const auto q = denseClip (seed);
    probe (p).placeClip (0, 60, q);
    p.serviceClipStorage();
    h.noteOn (h.position() + 31, 60);
    h.noteOff (h.position() + 71, 60);
    h.runBlocks (1);

    CopyingSwitchRun run;
    run.clipEvents = q.events.size();
    run.copiedAtSwitch = probe (p).slot (0, 60).sourceEvents.size();
    run.cutsAtSwitch = probe (p).slot (0, 60).filling.cuts;
    const auto switchAt = h.position();
    applySwitch (p, c, ahead);
    runSwitchBlock (h, run.switchAllocations, run.switchWork);
    playOn (p, h, 400);
    EXPECT_FALSE (probe (p).slot (0, 60).isBusy()) << "the clip must have ended, its length with it";
    run.played.output = playedFrom (h, switchAt);
    return run;
}

TEST (RetimeAhead, ASwitchWhileTheSlotStillCopiesItsClipIsMadeAheadAndPlaysAsAWholeRetime)
{
    const CopyingSwitch switches[] = {
        { "switched on", switchOn },
        { "humanised", humaniseOn },
        { "a triplet grid", tripletGrid },
        { "the grid changed while switched off (the same events)", gridWhileOff },
        { "switched on at no strength", onAtNoStrength },
    };
    for (const auto& c : switches)
    {
        for (const unsigned seed : { 6u, 21u })
        {
            SCOPED_TRACE (std::string (c.name) + ", clip of seed " + std::to_string (seed));
            const auto whole = playWhileCopying (c, seed, false);
            const auto ahead = playWhileCopying (c, seed, true);
            ASSERT_LT (ahead.copiedAtSwitch, ahead.clipEvents / 2) << "the switch must come while the slot copies";
            ASSERT_GT (whole.switchWork, ahead.clipEvents / 2) << "the whole re-time finishes the copy in its block";
            EXPECT_LT (ahead.switchWork, 2000u) << "the walk to the position and the search of the index only";
            EXPECT_EQ (ahead.switchAllocations, 0u);
            ASSERT_GT (whole.played.output.size(), 1000u);
            vexillo::test::expectSameOutput (whole.played, ahead.played);
        }
    }
}

// The same while a looped start still cuts the clip to its loop as it plays (and copies it): the switch is
// made ahead from the key's clip, and its block neither finishes the copy nor the cut.
TEST (RetimeAhead, ASwitchWhileTheSlotStillCutsItsClipIsMadeAheadAndPlaysAsAWholeRetime)
{
    struct Case
    {
        const char* name;
        void (*settings) (PluginProcessor&);
        CopyingSwitch change;
    };
    const Case cutCases[] = {
        { "looped on a bar, switched on", loopedOnABar, { "switched on", switchOn } },
        { "looped on a bar, humanised", loopedOnABar, { "humanised", humaniseOn } },
        { "looped on a bar, a triplet grid", loopedOnABar, { "a triplet grid", tripletGrid } },
        { "looped on a bar, the grid changed while off", loopedOnABar, { "the same events", gridWhileOff } },
        { "looped on an eighth, switched on", [] (PluginProcessor& p) { looped (p); p.setLoopLengthIdx (0); },
          { "switched on", switchOn } },
        { "looped on an eighth, on at no strength", [] (PluginProcessor& p) { looped (p); p.setLoopLengthIdx (0); },
          { "on at no strength", onAtNoStrength } },
        { "looped at the recorded length, switched on", [] (PluginProcessor& p) { looped (p); p.setLoopLengthIdx (-1); },
          { "switched on", switchOn } },
        { "looped at the recorded length, the grid changed while off", [] (PluginProcessor& p) { looped (p); p.setLoopLengthIdx (-1); },
          { "the same events", gridWhileOff } },
    };
    for (const auto& c : cutCases)
    {
        SCOPED_TRACE (c.name);
        const auto whole = playWhileCopying (c.change, 6u, false, c.settings);
        const auto ahead = playWhileCopying (c.change, 6u, true, c.settings);
        ASSERT_TRUE (ahead.cutsAtSwitch) << "the switch must come while the slot cuts";
        ASSERT_LT (ahead.copiedAtSwitch, ahead.clipEvents / 2) << "and while it copies";
        ASSERT_GT (whole.switchWork, ahead.clipEvents / 2) << "the whole re-time finishes the copy and the cut in its block";
        EXPECT_LT (ahead.switchWork, 2000u) << "the walk to the position and the search of the index only";
        EXPECT_EQ (ahead.switchAllocations, 0u);
        ASSERT_GT (whole.played.output.size(), 1000u);
        vexillo::test::expectSameOutput (whole.played, ahead.played);
    }
}

// A long clip humanised in portions from the plan the timer made before its press: a change of the note-input
// quantisation a few blocks into it, while the run still makes its events, is made ahead from the slot's
// unquantised copy. The change's block neither makes the rest of the run nor re-times, and plays what a
// whole re-time in that block plays, to the sample.
struct HumanisingRun
{
    CopyingRun played;
    bool humanisingAtSwitch = false;
    std::size_t switchWork = 0, switchAllocations = 0;
};

void amountTo60 (MusicalSettings&, InputQuantSettings& q) { q.amount = -60; }
void fullStrength (MusicalSettings&, InputQuantSettings& q) { q.amount = 100; }

// The dense clip on key 60, humanised at -50 and planned by the timer, pressed and played 8 blocks into
// its run, which still makes its events in portions.
void pressHumanisingDenseClip (PluginProcessor& p, EngineHarness& h)
{
    p.setInputQuantPower (true);
    p.setInputQuantAmount (-50);
    h.runBlocks (2);
    probe (p).placeClip (0, 60, denseClip (9u));
    playOn (p, h, 120); // the timer copies the clip into the idle slot and plans its humanising
    h.noteOn (h.position() + 31, 60);
    h.noteOff (h.position() + 71, 60);
    playOn (p, h, 8);
}

HumanisingRun playWhileHumanising (const CopyingSwitch& c, void (*settings) (PluginProcessor&), bool ahead)
{
    EngineHarness h;
    auto& p = h.processor();
    settings (p);
    pressHumanisingDenseClip (p, h);

    HumanisingRun run;
    run.humanisingAtSwitch = probe (p).slot (0, 60).humanisedRun != 0;
    const auto switchAt = h.position();
    applySwitch (p, c, ahead);
    runSwitchBlock (h, run.switchAllocations, run.switchWork);
    playOn (p, h, 500);
    run.played.output = playedFrom (h, switchAt);
    return run;
}

TEST (RetimeAhead, ASwitchWhileTheSlotStillHumanisesInPortionsIsMadeAheadAndPlaysAsAWholeRetime)
{
    struct Case
    {
        const char* name;
        void (*settings) (PluginProcessor&);
        CopyingSwitch change;
    };
    const Case humanisingCases[] = {
        { "another amount", plain, { "-60", amountTo60 } },
        { "switched off", plain, { "off", switchOff } },
        { "a triplet grid", plain, { "triplets", tripletGrid } },
        { "full strength", plain, { "100", fullStrength } },
        { "looped on a bar, another amount", loopedOnABar, { "-60", amountTo60 } },
        { "looped on a bar, switched off", loopedOnABar, { "off", switchOff } },
        { "looped at the clip's length, full strength", looped, { "100", fullStrength } },
    };
    for (const auto& c : humanisingCases)
    {
        SCOPED_TRACE (c.name);
        const auto whole = playWhileHumanising (c.change, c.settings, false);
        const auto ahead = playWhileHumanising (c.change, c.settings, true);
        ASSERT_TRUE (ahead.humanisingAtSwitch) << "the switch must come while the slot humanises in portions";
        ASSERT_GT (whole.switchWork, 40000u) << "the whole re-time quantises the whole clip in its block";
        EXPECT_LT (ahead.switchWork, 2000u) << "the walk to the position and the search of the index only";
        EXPECT_EQ (ahead.switchAllocations, 0u);
        ASSERT_GT (whole.played.output.size(), 1000u);
        vexillo::test::expectSameOutput (whole.played, ahead.played);
    }
}

// The same while the change leaves the run's events as they are: chords struck on the eighths (250 ms at the
// clip's 120 bpm), 24 pitches on 16 channels each, a thirty-second long, 5 s in all, humanised on the
// sixteenths. Every onset lies on the eighths and the thirty-seconds too, so a humanised re-time on either
// grid makes the same events, seeded by the same start. The change's block neither makes the rest of the
// run nor re-times the clip, and plays what a whole re-time in that block plays (the run made whole and
// kept), to the sample, through a loop restart where the clip loops.
KeySequence chordsOnEighths()
{
    KeySequence q;
    constexpr int chords = 20, pitches = 24, channels = 16;
    for (int chord = 0; chord < chords; ++chord)
    {
        for (int n = 0; n < pitches * channels; ++n)
        {
            const double waitMs = n == 0 && chord > 0 ? 187.5 : 0.0; // 250 ms after the chord before, 62.5 after its note-offs
            q.events.push_back ({ 48 + n % pitches, 1 + (n * 7) % 127, 1 + n / pitches, true, waitMs });
        }
        for (int n = 0; n < pitches * channels; ++n)
            q.events.push_back ({ 48 + n % pitches, 0, 1 + n / pitches, false, n == 0 ? 62.5 : 0.0 });
    }
    q.bpm = 120.0;
    q.tailMs = 125.0;
    q.updateNoteStats();
    return q;
}

struct KeptRunSwitch
{
    HumanisingRun run;
    std::size_t switchSteps = 0;    // the humanised run's steps in the switch's block
    bool runKept = false;           // the block left the slot's run (no swap of other events)
    bool restarted = false;         // the clip's loop began a new cycle after the switch
    std::size_t clipEvents = 0;
};

// first: a change stored by the window just before the switch, with no block between them.
KeptRunSwitch playKeptRun (const CopyingSwitch& c, void (*settings) (PluginProcessor&), bool ahead, int blocksAfter,
                           const CopyingSwitch* first = nullptr)
{
    EngineHarness h;
    auto& p = h.processor();
    settings (p);
    p.setInputQuantPower (true);
    p.setInputQuantAmount (-50);
    h.runBlocks (2);
    const auto q = chordsOnEighths();
    probe (p).placeClip (0, 60, q);
    playOn (p, h, 120); // the timer copies the clip into the idle slot and plans its humanising
    h.noteOn (h.position() + 31, 60); // held: a looping clip begins its next cycle
    playOn (p, h, 8);

    KeptRunSwitch kept;
    kept.clipEvents = q.events.size();
    auto& run = kept.run;
    run.humanisingAtSwitch = probe (p).slot (0, 60).humanisedRun != 0;
    const auto runBefore = probe (p).slot (0, 60).run;
    const auto stepsBefore = probe (p).humanisedSteps();
    const auto cycleBefore = probe (p).slot (0, 60).cycleStart;
    const auto switchAt = h.position();
    if (first != nullptr)
        applySwitch (p, *first, ahead);
    applySwitch (p, c, ahead);
    runSwitchBlock (h, run.switchAllocations, run.switchWork);
    kept.switchSteps = probe (p).humanisedSteps() - stepsBefore;
    kept.runKept = probe (p).slot (0, 60).run == runBefore;
    playOn (p, h, blocksAfter);
    kept.restarted = probe (p).slot (0, 60).cycleStart > cycleBefore;
    run.played.output = playedFrom (h, switchAt);
    return kept;
}

void eighthGrid (MusicalSettings&, InputQuantSettings& q) { q.note = 3; }
void thirtySecondGrid (MusicalSettings&, InputQuantSettings& q) { q.note = 5; }

TEST (RetimeAhead, ASwitchThatLeavesAHumanisedRunsEventsAsTheyAreIsTakenUpWithoutARetimeInItsBlock)
{
    struct Case
    {
        const char* name;
        void (*settings) (PluginProcessor&);
        CopyingSwitch change;
        int blocksAfter; // past the first loop restart where the clip loops
        bool loops;
    };
    const Case keptCases[] = {
        { "an eighth grid", plain, { "1/8", eighthGrid }, 500, false },
        { "a thirty-second grid", plain, { "1/32", thirtySecondGrid }, 500, false },
        { "looped at the clip's length, an eighth grid", looped, { "1/8", eighthGrid }, 1100, true },
        { "looped on two bars, a thirty-second grid", [] (PluginProcessor& p) { looped (p); p.setLoopLengthIdx (4); },
          { "1/32", thirtySecondGrid }, 900, true },
    };
    for (const auto& c : keptCases)
    {
        SCOPED_TRACE (c.name);
        const auto whole = playKeptRun (c.change, c.settings, false, c.blocksAfter);
        const auto ahead = playKeptRun (c.change, c.settings, true, c.blocksAfter);
        ASSERT_TRUE (ahead.run.humanisingAtSwitch) << "the switch must come while the slot humanises in portions";
        ASSERT_TRUE (whole.runKept) << "a whole re-time must leave the run's events as they are";
        ASSERT_GT (whole.run.switchWork, whole.clipEvents / 2) << "the whole re-time quantises the clip in its block";
        ASSERT_GT (whole.switchSteps, whole.clipEvents / 4) << "and makes the rest of the run";
        EXPECT_LT (ahead.run.switchWork, 100u) << "the block only ends the run with its events made ahead";
        EXPECT_LT (ahead.switchSteps, 100u);
        EXPECT_EQ (ahead.run.switchAllocations, 0u);
        EXPECT_TRUE (ahead.runKept);
        EXPECT_EQ (whole.restarted, c.loops);
        ASSERT_GT (whole.run.played.output.size(), 1000u);
        vexillo::test::expectSameOutput (whole.run.played, ahead.run.played);
    }
}

// Two changes stored by the window before a block takes either up: the run still humanises with the
// settings before both, so the second change's result, made as the first left the settings, is not told
// unchanged by its equality with the first change's re-time. Here the amount goes to -60 and then the grid
// to eighths: the second re-time equals a re-time at -60 on the sixteenths, but not the run (made at -50).
// The block swaps the result in at the slot's position and plays what a whole re-time plays, to the sample.
TEST (RetimeAhead, TwoChangesBeforeTheirBlockAreNotToldUnchangedAgainstTheFirst)
{
    const CopyingSwitch amount { "-60", amountTo60 };
    const CopyingSwitch grid { "1/8", eighthGrid };
    for (const auto settings : { plain, looped })
    {
        const auto whole = playKeptRun (grid, settings, false, 500, &amount);
        const auto ahead = playKeptRun (grid, settings, true, 500, &amount);
        ASSERT_TRUE (ahead.run.humanisingAtSwitch);
        ASSERT_FALSE (whole.runKept) << "the whole re-time swaps other events in";
        EXPECT_LT (ahead.run.switchWork, whole.run.switchWork / 4)
            << "the walk to the position and the search of the index only";
        EXPECT_EQ (ahead.run.switchAllocations, 0u);
        ASSERT_GT (whole.run.played.output.size(), 1000u);
        vexillo::test::expectSameOutput (whole.run.played, ahead.run.played);
    }
}

// A long clip's key struck again in the block that takes a change up, before the re-time: the run made ahead
// goes on as an overflow voice and takes its result; the key's new run, started with the settings as
// they are, already holds what its re-time makes, so that block re-times neither whole. What plays is what
// whole re-times of both play.
struct StruckAgainRun
{
    CopyingRun played;
    std::size_t madeAhead = 0;
    std::size_t switchWork = 0;
    bool spareWholeAtSwitch = false; // the spare the new run takes holds the clip whole before the block
    bool newRunMarked = false;    // the new run's start marked it as its re-time's result
    bool newRunAsRetimed = false; // and a whole re-time with the settings as they are would leave it so
    std::size_t startQuantised = 0; // the clip events the new run's start quantised in its block
};

StruckAgainRun playStruckAgain (const CopyingSwitch& c, void (*settings) (PluginProcessor&), bool ahead)
{
    EngineHarness h;
    auto& p = h.processor();
    settings (p);
    h.runBlocks (2);
    probe (p).placeClip (0, 60, denseClip (12u));
    playOn (p, h, 40); // the timer readies the slot's room and copies the clip ahead
    h.noteOn (h.position() + 31, 60);
    h.noteOff (h.position() + 71, 60);
    playOn (p, h, 40);

    StruckAgainRun run;
    const auto switchAt = h.position();
    applySwitch (p, c, ahead);
    h.noteOn (switchAt + 5, 60);
    h.noteOff (switchAt + 9, 60);
    run.madeAhead = probe (p).retimesMadeAhead();
    run.spareWholeAtSwitch = probe (p).retriggerSpareHoldsClipWhole (0);
    h.runBlocks (1);
    run.switchWork = probe (p).blockRetimeWork();
    run.startQuantised = probe (p).blockStartQuantised();
    run.newRunMarked = probe (p).startedAsRetimed (0, 60);
    run.newRunAsRetimed = probe (p).wholeRetimeLeaves (0, 60);
    playOn (p, h, 500);
    run.played.output = playedFrom (h, switchAt);
    return run;
}

TEST (RetimeAhead, AKeyStruckAgainBeforeTheRetimePlaysAsWholeRetimesOfBothRuns)
{
    struct Case
    {
        const char* name;
        void (*settings) (PluginProcessor&);
        CopyingSwitch change;
        bool startMadeAsRetimed; // the new run's start is its re-time's result
        // The spare it starts from holds its clip whole: the start copies nothing. A change that quantises
        // finds it quantised ahead for the new settings instead (see the test after this one).
        bool spareWhole;
    };
    const Case struckCases[] = {
        { "switched off from full strength", [] (PluginProcessor& p) { plain (p); p.setInputQuantPower (true); },
          { "off", switchOff }, true, true },
        { "switched off from half strength", [] (PluginProcessor& p) { plain (p); quantisedAtHalf (p); }, { "off", switchOff },
          true, true },
        { "the grid changed while off", plain, { "the same events", gridWhileOff }, true, true },
        { "switched on", plain, { "on", switchOn }, true, false },
        { "a triplet grid, looped at the clip's length", looped, { "triplets", tripletGrid }, true, false },
        { "switched on, looped on a bar", loopedOnABar, { "on", switchOn }, true, false },
        // The new run cuts its clip to its loop as it plays: its re-time finishes the cut and re-times whole.
        { "switched off, looped on a bar", [] (PluginProcessor& p) { loopedOnABar (p); p.setInputQuantPower (true); },
          { "off", switchOff }, false, true },
    };
    for (const auto& c : struckCases)
    {
        SCOPED_TRACE (c.name);
        const auto whole = playStruckAgain (c.change, c.settings, false);
        const auto ahead = playStruckAgain (c.change, c.settings, true);
        EXPECT_EQ (ahead.madeAhead, 1u) << "the playing run re-timed ahead";
        EXPECT_LT (ahead.switchWork, whole.switchWork) << "the old run's re-time made ahead";
        EXPECT_EQ (ahead.newRunMarked, c.startMadeAsRetimed);
        EXPECT_EQ (ahead.spareWholeAtSwitch, c.spareWhole) << "the window's setter copied the quantised spare back";
        if (c.startMadeAsRetimed)
        {
            // The old run's swap: the walk made ahead (nothing played since) and a search of each channel
            // and pitch's notes; the new run's re-time nothing.
            EXPECT_LE (ahead.switchWork, 16u * 128u + 16u) << "neither run re-timed whole in the block";
            EXPECT_TRUE (ahead.newRunAsRetimed) << "the new run's start made what a whole re-time makes";
        }
        ASSERT_GT (whole.played.output.size(), 1000u);
        vexillo::test::expectSameOutput (whole.played, ahead.played);
    }
}

// A key struck again in the block that takes up a change that quantises (switched on, a new grid, a new
// strength, looped or not) starts from its spare, which the window's setter quantised ahead for the
// settings it was about to store: the start quantises nothing in its block, and what plays is what the
// same change with the start quantising its whole clip plays, every message at the same sample.
TEST (RetimeAhead, AKeyStruckAgainAsAQuantisingChangeLandsStartsFromItsSpareQuantisedAhead)
{
    struct Case
    {
        const char* name;
        void (*settings) (PluginProcessor&);
        CopyingSwitch change;
    };
    const Case struckCases[] = {
        { "switched on", plain, { "on", switchOn } },
        { "switched on, looped on a bar", loopedOnABar, { "on", switchOn } },
        { "a triplet grid while on", [] (PluginProcessor& p) { plain (p); p.setInputQuantPower (true); },
          { "triplets", tripletGrid } },
        { "a triplet grid while on, looped at the clip's length", [] (PluginProcessor& p) { looped (p); p.setInputQuantPower (true); },
          { "triplets", tripletGrid } },
        { "half strength while on", [] (PluginProcessor& p) { plain (p); p.setInputQuantPower (true); },
          { "half", [] (MusicalSettings&, InputQuantSettings& q) { q.amount = 50; } } },
    };
    for (const auto& c : struckCases)
    {
        SCOPED_TRACE (c.name);
        const auto whole = playStruckAgain (c.change, c.settings, false);
        const auto ahead = playStruckAgain (c.change, c.settings, true);
        ASSERT_GT (whole.startQuantised, 40000u) << "without the setter, the start quantises its whole clip";
        EXPECT_EQ (ahead.startQuantised, 0u);
        EXPECT_TRUE (ahead.newRunMarked) << "the start took its re-time's result";
        ASSERT_GT (whole.played.output.size(), 1000u);
        vexillo::test::expectSameOutput (whole.played, ahead.played);
    }
}

// A start marks its run as its re-time's result only where it made its events and length as the re-time
// makes them: over starts of each kind (the clip copied ahead whole, quantised or cut ahead by the timer,
// quantised in the start, copied as it plays, humanised, looped or not), a marked run is what a whole
// re-time with the settings as they are makes of it, on its start and through its first cycle.
TEST (RetimeAhead, AStartMarkedAsItsRetimesResultIsWhatAWholeRetimeMakes)
{
    struct Case
    {
        const char* name;
        void (*settings) (PluginProcessor&);
        bool pressedAtOnce; // in the block after the clip arrived, before its copy ahead
        bool marked;
    };
    const Case startCases[] = {
        { "unquantised, copied ahead", plain, false, true },
        { "quantised ahead by the timer", [] (PluginProcessor& p) { plain (p); p.setInputQuantPower (true); }, false, true },
        { "quantised at half strength", [] (PluginProcessor& p) { plain (p); quantisedAtHalf (p); }, false, true },
        { "a triplet grid, looped at the clip's length",
          [] (PluginProcessor& p) { looped (p); p.setInputQuantPower (true); p.setInputQuantNote (3); p.setInputQuantFeel (2); },
          false, true },
        { "cut ahead to a bar", loopedOnABar, false, true },
        { "quantised, looped on a bar", [] (PluginProcessor& p) { loopedOnABar (p); p.setInputQuantPower (true); }, false, true },
        { "quantised in its start's block", [] (PluginProcessor& p) { plain (p); p.setInputQuantPower (true); }, true, true },
        { "copied as it plays", plain, true, false },
        { "cut to a bar as it plays", loopedOnABar, true, false },
        { "humanised", [] (PluginProcessor& p) { plain (p); p.setInputQuantPower (true); p.setInputQuantAmount (-40); }, false, false },
    };
    for (const auto& c : startCases)
    {
        SCOPED_TRACE (c.name);
        EngineHarness h;
        auto& p = h.processor();
        c.settings (p);
        h.runBlocks (2);
        probe (p).placeClip (0, 60, denseClip (21u));
        if (c.pressedAtOnce)
            p.serviceClipStorage(); // the slot's room, but no block yet to copy the clip into it
        else
            playOn (p, h, 40);
        h.noteOn (h.position() + 31, 60);
        h.noteOff (h.position() + 71, 60);
        for (int b = 0; b < 60; ++b)
        {
            h.runBlocks (1);
            ASSERT_TRUE (probe (p).slot (0, 60).active);
            if (b == 0)
            {
                EXPECT_EQ (probe (p).startedAsRetimed (0, 60), c.marked);
            }
            if (probe (p).startedAsRetimed (0, 60) && (b % 20 == 0 || b == 59))
            {
                ASSERT_TRUE (probe (p).wholeRetimeLeaves (0, 60)) << "block " << b;
            }
        }
        EXPECT_TRUE (h.noteInvariantViolations().empty());
    }
}
} // namespace retimeahead

namespace retimeahead
{
// A state restored by the host while long clips play, its note-input quantisation switched on: the restore
// stops every playing key (its notes end in the next block), so no block after it re-times a clip.
TEST (RetimeAhead, AStateRestoredWhileLongClipsPlayReTimesNothingInABlock)
{
    EngineHarness h;
    auto& p = h.processor();
    p.setVisibleLayerCount (3);
    plain (p);
    h.runBlocks (2);
    for (const auto& k : playedKeys)
        probe (p).placeClip (k.layer, k.key, randomClip (30u + (unsigned) k.layer));
    p.setInputQuantPower (true);
    juce::MemoryBlock quantised;
    p.getStateInformation (quantised);
    p.setInputQuantPower (false);
    p.serviceClipStorage();
    h.runBlocks (2);
    for (const auto& k : playedKeys)
    {
        probe (p).placeFocus (k.layer);
        h.noteOn (h.position() + 31, k.key);
        h.noteOff (h.position() + 71, k.key);
        h.runBlocks (3);
    }
    h.runBlocks (40);
    ASSERT_TRUE (probe (p).slot (0, 60).active) << "the clips must play at the restore";

    p.setStateInformation (quantised.getData(), (int) quantised.getSize());
    std::size_t mostWork = 0;
    for (int b = 0; b < 50; ++b)
    {
        h.runBlocks (1);
        mostWork = std::max (mostWork, probe (p).blockRetimeWork());
    }
    EXPECT_TRUE (probe (p).settingsToPlace().inputQuantPower.load());
    EXPECT_EQ (mostWork, 0u);
    EXPECT_TRUE (h.soundingNotes().empty());
    EXPECT_TRUE (h.noteInvariantViolations().empty());
}
} // namespace retimeahead

namespace retimeahead
{
// More long clips than a few at once: twelve keys over the three layers for a switch, six keys of the main
// layer for one store of their edits. Every one is made ahead, so the block re-times none whole, and
// what plays is what the whole re-times and take-ups in that block play, to the sample.
enum class ManyChange
{
    switchOn,  // the note-input quantisation switched on by the window's setter
    sixEdits,  // six playing keys' edits stored at once by the window
};

struct ManyRun
{
    CopyingRun played;
    std::size_t madeAhead = 0, changeWork = 0;
};

// many: twelve keys for a switch and six for a store, or more than the window ever made ahead at once
// before: forty keys over the three layers (twenty of the main layer's) for a switch, twenty for a store.
ManyRun playMany (ManyChange change, bool ahead, bool many = false)
{
    EngineHarness h;
    auto& p = h.processor();
    p.setVisibleLayerCount (3);
    looped (p);
    h.runBlocks (2);
    std::vector<PlayedKey> keys;
    for (int layer = 0; layer < 3; ++layer)
    {
        if (many)
        {
            for (int key = 60; key < (layer == 0 ? 80 : 70); ++key)
                keys.push_back ({ layer, key });
            continue;
        }
        for (const int key : { 60, 62, 64, 65, 67, 69 })
            if (layer == 0 || key < 65)
                keys.push_back ({ layer, key });
    }
    for (const auto& k : keys)
        probe (p).placeClip (k.layer, k.key, randomClip (40u + (unsigned) (k.layer * 128 + k.key)));
    p.serviceClipStorage();
    h.runBlocks (2);
    for (const auto& k : keys)
    {
        probe (p).placeFocus (k.layer);
        const auto at = h.position() + 31;
        h.noteOn (at, k.key);
        h.noteOff (at + 40, k.key);
        h.runBlocks (many ? 1 : 2);
    }
    probe (p).placeFocus (0);
    h.runBlocks (10);

    const auto changeAt = h.position();
    if (change == ManyChange::switchOn)
    {
        if (ahead)
        {
            p.setInputQuantPower (true);
        }
        else
        {
            probe (p).settingsToPlace().inputQuantPower.store (true);
            p.requestRetime();
        }
    }
    else
    {
        std::vector<KeyedSequence> edits;
        for (const auto& k : keys)
            if (k.layer == 0)
                edits.push_back ({ k.key, randomClip (90u + (unsigned) k.key) });
        if (ahead)
        {
            EXPECT_EQ (p.setKeySequences (edits, {}, 0, true), StoreRefusal::none);
        }
        else
        {
            for (const auto& e : edits)
            {
                probe (p).placeClip (0, e.key, e.sequence);
                probe (p).requestTakeUp (0, e.key);
            }
        }
    }
    ManyRun run;
    run.madeAhead = change == ManyChange::switchOn ? probe (p).retimesMadeAhead() : probe (p).takeUpsMadeAhead();
    h.runBlocks (1);
    run.changeWork = probe (p).blockRetimeWork();
    playOn (p, h, 300);
    run.played.output = playedFrom (h, changeAt);
    return run;
}

TEST (RetimeAhead, ManyLongClipsAreAllMadeAheadAndPlayAsWholeRetimesAndTakeUps)
{
    struct Case
    {
        const char* name;
        ManyChange change;
        std::size_t clips;
        bool many;
        std::size_t workPerClip; // the walk to its position, the index's searches, the notes it looks up
    };
    const Case manyCases[] = {
        { "twelve clips over three layers switched on", ManyChange::switchOn, 12, false, 2500 },
        { "six keys' edits in one store", ManyChange::sixEdits, 6, false, 900 },
        { "forty clips over three layers switched on", ManyChange::switchOn, 40, true, 2500 },
        { "twenty keys' edits in one store", ManyChange::sixEdits, 20, true, 900 },
    };
    for (const auto& c : manyCases)
    {
        SCOPED_TRACE (c.name);
        const auto whole = playMany (c.change, false, c.many);
        const auto ahead = playMany (c.change, true, c.many);
        ASSERT_GT (whole.changeWork, c.clips * 5000u) << "each clip re-timed whole in the block";
        EXPECT_GE (ahead.madeAhead, c.clips) << "every playing long clip (and voice) made ahead";
        EXPECT_LT (ahead.changeWork, whole.changeWork / 4) << "the walks to the positions and the indexes' searches only";
        EXPECT_LE (ahead.changeWork, c.clips * c.workPerClip)
            << "each swap reads in proportion to its notes sounding, not to every channel and pitch";
        ASSERT_GT (whole.played.output.size(), 1000u);
        vexillo::test::expectSameOutput (whole.played, ahead.played);
    }
}

// Five idle long clips, each copied ahead into its slot, and a change from the window that quantises
// them (or plans their humanising anew): the setter readies every one of them before it stores the
// setting, not only the first few, so that all five pressed in the block right after the change quantise
// nothing whole in it, and play what whole quantises at their starts play, every message at the same
// sample.
struct IdleChange
{
    const char* name;
    void (*settings) (PluginProcessor&); // before the clips are placed
    void (*ahead) (PluginProcessor&);    // the change as the window's setters make it
    void (*stored) (MusicalSettings&);   // the same change stored straight into the settings
};

struct IdleChangeRun
{
    CopyingRun played;
    std::size_t pressQuantised = 0; // clip events the presses' block quantised whole
};

constexpr int idleKeys[] = { 60, 61, 62, 63, 64 };

IdleChangeRun pressAfterIdleChange (const IdleChange& c, bool ahead)
{
    EngineHarness h;
    auto& p = h.processor();
    plain (p);
    p.setLaunchQuantPower (false); // each press starts in its own block
    c.settings (p);
    h.runBlocks (2);
    for (const int key : idleKeys)
        probe (p).placeClip (0, key, randomClip (40u + (unsigned) key));
    playOn (p, h, 40); // the timer readies the slots' room; the clips are copied (and planned) ahead

    const auto changeAt = h.position();
    if (ahead)
        c.ahead (p);
    else
        c.stored (probe (p).settingsToPlace());
    for (const int key : idleKeys)
    {
        h.noteOn (changeAt + 7, key);
        h.noteOff (changeAt + 47, key);
    }
    IdleChangeRun run;
    h.runBlocks (1);
    run.pressQuantised = probe (p).blockStartQuantised();
    playOn (p, h, 400);
    run.played.output = playedFrom (h, changeAt);
    return run;
}

TEST (RetimeAhead, EveryIdleLongClipIsReadiedByTheSettersChange)
{
    const IdleChange idleCases[] = {
        { "switched on", [] (PluginProcessor&) {}, [] (PluginProcessor& p) { p.setInputQuantPower (true); },
          [] (MusicalSettings& s) { s.inputQuantPower.store (true); } },
        { "switched on, humanising", [] (PluginProcessor& p) { p.setInputQuantAmount (-50); },
          [] (PluginProcessor& p) { p.setInputQuantPower (true); },
          [] (MusicalSettings& s) { s.inputQuantPower.store (true); } },
        { "switched on, looped on a bar: the clips cut ahead", loopedOnABar, [] (PluginProcessor& p) { p.setInputQuantPower (true); },
          [] (MusicalSettings& s) { s.inputQuantPower.store (true); } },
        { "a triplet grid while on: the clips quantised ahead for the grid before",
          [] (PluginProcessor& p) { p.setInputQuantPower (true); },
          [] (PluginProcessor& p)
          {
              p.setInputQuantNote (3);
              p.setInputQuantFeel (2);
          },
          [] (MusicalSettings& s)
          {
              s.inputQuantNote.store (3);
              s.inputQuantFeel.store (2);
          } },
        { "humanising from half strength", quantisedAtHalf, [] (PluginProcessor& p) { p.setInputQuantAmount (-50); },
          [] (MusicalSettings& s) { s.inputQuantAmount.store (-50); } },
        { "humanising, the loop length changed", [] (PluginProcessor& p)
          {
              p.setInputQuantPower (true);
              p.setInputQuantAmount (-50);
              p.setLoopEnabled (true);
              p.setLoopLengthIdx (3);
          },
          [] (PluginProcessor& p) { p.setLoopLengthIdx (1); }, [] (MusicalSettings& s) { s.loopLengthIdx.store (1); } },
    };
    for (const auto& c : idleCases)
    {
        SCOPED_TRACE (c.name);
        const auto whole = pressAfterIdleChange (c, false);
        const auto ahead = pressAfterIdleChange (c, true);
        ASSERT_GT (whole.pressQuantised, 5u * 5000u) << "without the setter, each start quantises its whole clip";
        EXPECT_EQ (ahead.pressQuantised, 0u) << "every idle long clip readied before the setting was stored";
        ASSERT_GT (whole.played.output.size(), 5000u);
        vexillo::test::expectSameOutput (whole.played, ahead.played);
    }
}

// A long phrase playing well into its events and five long clips idle, all copied and quantised (or planned)
// ahead for the settings as they are; then a change from the window. Each hold of the work the change
// makes ahead (the playing phrase's copy, the walk of its played part, the comparison of its re-timed
// events, the idle clips' copy-back) copies, compares or sums at most a portion of clip events, however
// long the clips: counted, not timed.
constexpr int playingPhraseKey = 66;
constexpr std::size_t playingPhraseEvents = 48000;
constexpr std::size_t heldPortionEvents = 4096;

// Note-ons on a few pitches and channels at the clip's start, then their note-offs: every event on every
// grid, so that a re-time at another grid leaves them as they are and the comparison reads them all.
KeySequence phraseAtItsStart (std::size_t events, int pitchFrom)
{
    KeySequence q;
    for (std::size_t i = 0; i < events; ++i)
    {
        const bool on = i < events / 2;
        const auto n = on ? i : i - events / 2;
        q.events.push_back ({ pitchFrom + (int) (n % 12), on ? 90 : 0, 1 + (int) (n / 12 % 3), on, 0.0 });
    }
    q.updateNoteStats();
    q.singleNote = q.chord = false;
    return q;
}

struct HeldPortionCase
{
    const char* name;
    void (*settings) (PluginProcessor&);              // before the clips are placed
    void (*change) (PluginProcessor&, const KeySequence& phrase);
    bool retimes;                                     // a re-time of the phrase is made ahead (else a take-up)
};

TEST (RetimeAhead, EachHoldOfTheWorkAheadCopiesComparesOrSumsAtMostAPortion)
{
    const HeldPortionCase heldCases[] = {
        { "another grid: the idle clips copied back, the phrase re-timed and compared",
          [] (PluginProcessor& p) { p.setInputQuantPower (true); },
          [] (PluginProcessor& p, const KeySequence&) { p.setInputQuantNote (3); }, true },
        { "switched off", [] (PluginProcessor& p) { p.setInputQuantPower (true); },
          [] (PluginProcessor& p, const KeySequence&) { p.setInputQuantPower (false); }, true },
        { "another humanising amount", [] (PluginProcessor& p) { p.setInputQuantPower (true); p.setInputQuantAmount (-50); },
          [] (PluginProcessor& p, const KeySequence&) { p.setInputQuantAmount (-60); }, true },
        { "an edit the playing key takes up", [] (PluginProcessor& p) { p.setInputQuantPower (true); },
          [] (PluginProcessor& p, const KeySequence& phrase)
          {
              auto edited = phrase;
              edited.events.front().velocity = 91;
              EXPECT_EQ (p.setKeySequences ({ { playingPhraseKey, edited } }, {}, 0, true), StoreRefusal::none);
          },
          false },
    };
    for (const auto& c : heldCases)
    {
        SCOPED_TRACE (c.name);
        EngineHarness h;
        auto& p = h.processor();
        plain (p);
        p.setLaunchQuantPower (false); // the press starts in its own block
        c.settings (p);
        h.runBlocks (2);
        const auto phrase = phraseAtItsStart (playingPhraseEvents, 40);
        probe (p).placeClip (0, playingPhraseKey, phrase);
        for (const int key : idleKeys)
            probe (p).placeClip (0, key, phraseAtItsStart (20000, 50));
        auto ready = [&p] (int key)
        {
            const auto& slot = probe (p).slot (0, key);
            return slot.prepared.complete
                   && (slot.prepared.held == KeySlot::Prepared::Held::quantised || slot.humanisePlan.usable);
        };
        auto allReady = [&] { return ready (playingPhraseKey) && std::all_of (std::begin (idleKeys), std::end (idleKeys), ready); };
        for (int ticks = 0; ticks < 200 && ! allReady(); ++ticks)
            playOn (p, h, 4); // three blocks, the timer's tick after them
        ASSERT_TRUE (allReady()) << "every clip readied by the timer";

        h.noteOn (h.position() + 5, playingPhraseKey);
        h.noteOff (h.position() + 45, playingPhraseKey); // one shot: the phrase plays on
        for (int b = 0; b < 200 && probe (p).slot (0, playingPhraseKey).nextIndex < playingPhraseEvents / 2; ++b)
            h.runBlocks (1);
        const auto& played = probe (p).slot (0, playingPhraseKey);
        ASSERT_TRUE (played.active);
        ASSERT_GE (played.nextIndex, playingPhraseEvents / 2) << "a played part of many portions to walk";
        ASSERT_LT (played.nextIndex, played.events.size());

        probe (p).forgetMostEventsInOneHold();
        c.change (p, phrase);
        const auto most = probe (p).mostEventsInOneHold();
        if (c.retimes)
            EXPECT_GE (probe (p).retimesMadeAhead(), 1u);
        else
            EXPECT_GE (probe (p).takeUpsMadeAhead(), 1u);
        EXPECT_GT (most, 0u) << "the work made ahead under the lock";
        EXPECT_LE (most, heldPortionEvents) << "no hold copies, compares or sums more than a portion";
    }
}

// An idle long clip, copied ahead and quantised (or planned) by the timer for the settings as they are, and
// a change from the window during which a block runs before every hold of engineMutex the setter takes, as
// a host's audio thread runs beside the window's click. The key is pressed in the block before one of
// those holds, or in the block right after the setter returns: whatever the block, the press finds its
// clip ready for the settings stored at that block and quantises (or humanises) nothing whole in it, and
// what plays is what the same blocks play with the change stored straight where the setter stores it.
// The run the press starts, once the setter has listed the playing keys, is re-timed ahead as well: the
// block that takes the change up re-times nothing whole.
// (The press before the setter's first hold plays before any of its work, and is checked too.)
struct ClickChange
{
    const char* name;
    void (*settings) (PluginProcessor&); // before the clip is placed
    void (*ahead) (PluginProcessor&);    // the change as the window's setters make it
    void (*stored) (MusicalSettings&);   // the same change stored straight into the settings
    bool retimes;                        // the setting asks the next block to re-time what plays
    bool quantises;                      // the settings after it quantise (or humanise) the clip
};

struct ClickRun
{
    CopyingRun played;
    std::size_t pressQuantised = 0; // clip events the press's block quantised whole
    std::size_t takeUpRetimed = 0;  // clip events the block after the window's work re-timed, copied or walked
    int holds = 0;                  // the window's holds of engineMutex, each with a block before it
};

constexpr int clickKey = 60;

// An idle long clip (copied and quantised or planned ahead), then the window's action with a block run
// before each of its holds of engineMutex, and the key pressed in the block before hold pressAt (1 the
// first; 0 in the block right after the action). Without `ahead`, `holds` blocks run instead and `straight`
// makes the same change after them, as the block would find it without the window's work ahead.
ClickRun pressDuringHolds (void (*settings) (PluginProcessor&), int pressAt, void (*ahead) (PluginProcessor&),
                           const std::function<void (PluginProcessor&)>& straight, int holds)
{
    EngineHarness h;
    auto& p = h.processor();
    plain (p);
    p.setLaunchQuantPower (false); // the press starts in its own block
    settings (p);
    h.runBlocks (2);
    probe (p).placeClip (0, clickKey, randomClip (41u));
    playOn (p, h, 40); // the timer readies the slot's room; the clip is copied and quantised (or planned) ahead

    const auto changeAt = h.position();
    ClickRun run;
    auto block = [&] (int index)
    {
        if (index == pressAt)
        {
            h.noteOn (h.position() + 7, clickKey);
            h.noteOff (h.position() + 47, clickKey);
        }
        h.runBlocks (1);
        if (index == pressAt)
            run.pressQuantised = probe (p).blockStartQuantised();
        if (index <= 0)
            run.takeUpRetimed = probe (p).blockRetimeWork();
    };
    if (ahead != nullptr)
    {
        internals (p).beforeMessageHold = [&] { block (++run.holds); };
        ahead (p);
        internals (p).beforeMessageHold = nullptr;
    }
    else
    {
        for (run.holds = 1; run.holds <= holds; ++run.holds)
            block (run.holds);
        run.holds = holds;
        straight (p);
    }
    block (pressAt == 0 ? 0 : -1);
    playOn (p, h, 300);
    run.played.output = playedFrom (h, changeAt);
    return run;
}

// The setter's change ahead, or the change stored straight into the settings.
ClickRun pressDuringClick (const ClickChange& c, int pressAt, bool ahead, int holds)
{
    return pressDuringHolds (c.settings, pressAt, ahead ? c.ahead : nullptr, [&c] (PluginProcessor& p)
                             {
                                 c.stored (probe (p).settingsToPlace());
                                 if (c.retimes)
                                     internals (p).commands.retimeRequest.store (true);
                             },
                             holds);
}

TEST (RetimeAhead, APressDuringTheSettersClickFindsItsClipReady)
{
    const ClickChange clickCases[] = {
        { "another grid while on", [] (PluginProcessor& p) { p.setInputQuantPower (true); },
          [] (PluginProcessor& p) { p.setInputQuantNote (3); }, [] (MusicalSettings& s) { s.inputQuantNote.store (3); }, true, true },
        { "switched on", [] (PluginProcessor&) {}, [] (PluginProcessor& p) { p.setInputQuantPower (true); },
          [] (MusicalSettings& s) { s.inputQuantPower.store (true); }, true, true },
        { "switched off from half strength", quantisedAtHalf, [] (PluginProcessor& p) { p.setInputQuantPower (false); },
          [] (MusicalSettings& s) { s.inputQuantPower.store (false); }, true, false },
        { "another humanising amount", [] (PluginProcessor& p) { p.setInputQuantPower (true); p.setInputQuantAmount (-50); },
          [] (PluginProcessor& p) { p.setInputQuantAmount (-60); }, [] (MusicalSettings& s) { s.inputQuantAmount.store (-60); }, true, true },
        { "humanising from half strength", quantisedAtHalf, [] (PluginProcessor& p) { p.setInputQuantAmount (-50); },
          [] (MusicalSettings& s) { s.inputQuantAmount.store (-50); }, true, true },
        { "humanising, the loop length changed", [] (PluginProcessor& p)
          {
              p.setInputQuantPower (true);
              p.setInputQuantAmount (-50);
              p.setLoopEnabled (true);
              p.setLoopLengthIdx (3);
          },
          [] (PluginProcessor& p) { p.setLoopLengthIdx (1); }, [] (MusicalSettings& s) { s.loopLengthIdx.store (1); }, false, true },
    };
    for (const auto& c : clickCases)
    {
        SCOPED_TRACE (c.name);
        const int holds = pressDuringClick (c, 0, true, 0).holds;
        ASSERT_GT (holds, 0);
        // Every hold where the click takes few, else some ten spread over it, its last among them.
        const int stride = std::max (1, holds / 10);
        for (int pressAt = 0; pressAt <= holds; pressAt += pressAt + stride > holds && pressAt < holds ? holds - pressAt : stride)
        {
            SCOPED_TRACE (pressAt == 0 ? std::string ("pressed after the setter") : "pressed before hold " + std::to_string (pressAt));
            const auto ahead = pressDuringClick (c, pressAt, true, 0);
            const auto whole = pressDuringClick (c, pressAt, false, ahead.holds);
            if (pressAt == 0 && c.quantises)
            {
                ASSERT_GT (whole.pressQuantised, 5000u) << "without the setter, the start quantises its whole clip";
            }
            EXPECT_EQ (ahead.pressQuantised, 0u) << "the press found its clip ready for the settings stored";
            // Made ahead, the block only walks what played since the setter's walk (some hundreds of events).
            EXPECT_LT (ahead.takeUpRetimed, (std::size_t) playedNotes) << "the change's block re-times nothing whole";
            ASSERT_GT (whole.played.output.size(), 1000u);
            vexillo::test::expectSameOutput (whole.played, ahead.played);
        }
    }
}
// The key struck again in the block before every hold of the setter's click: each strike begins a run
// that the setter had not listed, so the hold that would store the change keeps finding one to re-time
// ahead first. It catches up a few times and then stores the change all the same (the block re-times the
// last runs whole, as before): the click ends, the setting is stored, and every note ends.
TEST (RetimeAhead, StrikesThroughoutTheSettersClickStillLetItStore)
{
    EngineHarness h;
    auto& p = h.processor();
    plain (p);
    p.setLaunchQuantPower (false); // each strike starts in its own block
    h.runBlocks (2);
    probe (p).placeClip (0, clickKey, randomClip (41u));
    playOn (p, h, 40);
    const auto from = h.position();

    // The strikes stop after strikeHolds holds, so that a setter that kept catching up would end, late.
    constexpr int strikeHolds = 200;
    int holds = 0;
    internals (p).beforeMessageHold = [&]
    {
        if (++holds <= strikeHolds)
        {
            h.noteOn (h.position() + 7, clickKey);
            h.noteOff (h.position() + 47, clickKey);
        }
        h.runBlocks (1);
    };
    p.setInputQuantPower (true);
    internals (p).beforeMessageHold = nullptr;

    EXPECT_TRUE (probe (p).settingsToPlace().inputQuantPower.load()) << "the change stored after its catch-ups";
    EXPECT_LT (holds, strikeHolds) << "the click ends while the key is still being struck";
    playOn (p, h, 400);
    ASSERT_GT (playedFrom (h, from).size(), 1000u);
    EXPECT_TRUE (h.soundingNotes().empty());
    EXPECT_FALSE (h.anyKeyBusy());
}
// An idle long clip, and the window's store of an edit of it that a playing key takes up, with a block
// run before every hold of engineMutex the store takes. The key is pressed in the block before one of
// those holds (or in the block right after the store): the run it starts plays the clip as it was, and
// the block after the store takes the edit up from what the store made ahead, walking only what played
// since; what plays is what the same blocks play with the edit placed straight where the store places it
// and taken up whole by the block.
KeySequence storedEdit() { return randomClip (91u); }

// The window's store of the edit, or the edit placed straight with a request that the key take it up.
ClickRun pressDuringStore (void (*settings) (PluginProcessor&), int pressAt, bool ahead, int holds)
{
    auto store = [] (PluginProcessor& p)
    { EXPECT_EQ (p.setKeySequences ({ { clickKey, storedEdit() } }, {}, 0, true), StoreRefusal::none); };
    return pressDuringHolds (settings, pressAt, ahead ? +store : nullptr, [] (PluginProcessor& p)
                             {
                                 probe (p).placeClip (0, clickKey, storedEdit());
                                 probe (p).requestTakeUp (0, clickKey);
                             },
                             holds);
}

TEST (RetimeAhead, AKeyPressedDuringTheWindowsStoreTakesItsEditUpFromWhatWasMadeAhead)
{
    struct Case
    {
        const char* name;
        void (*settings) (PluginProcessor&);
    };
    const Case storeCases[] = {
        { "as stored", [] (PluginProcessor&) {} },
        { "quantised", [] (PluginProcessor& p) { p.setInputQuantPower (true); } },
        { "humanised", [] (PluginProcessor& p) { p.setInputQuantPower (true); p.setInputQuantAmount (-50); } },
        { "looped", looped },
    };
    for (const auto& c : storeCases)
    {
        SCOPED_TRACE (c.name);
        const int holds = pressDuringStore (c.settings, 0, true, 0).holds;
        ASSERT_GT (holds, 1);
        for (int pressAt = 0; pressAt <= holds; ++pressAt)
        {
            SCOPED_TRACE (pressAt == 0 ? std::string ("pressed after the store") : "pressed before hold " + std::to_string (pressAt));
            const auto ahead = pressDuringStore (c.settings, pressAt, true, 0);
            const auto whole = pressDuringStore (c.settings, pressAt, false, ahead.holds);
            if (pressAt > 0)
            {
                ASSERT_GT (whole.takeUpRetimed, (std::size_t) playedNotes) << "without the store's work ahead, the block takes the edit up whole";
            }
            // Made ahead, the block only walks what played since the store's walk (some hundreds of events).
            EXPECT_LT (ahead.takeUpRetimed, (std::size_t) playedNotes) << "the store's block takes nothing up whole";
            if (pressAt > 0)
            {
                EXPECT_EQ (ahead.pressQuantised, 0u) << "a press during the store finds its clip ready as it was";
            }
            ASSERT_GT (whole.played.output.size(), 1000u);
            vexillo::test::expectSameOutput (whole.played, ahead.played);
        }
    }
}
// A long clip humanised in portions from the plan the timer made before its press, and the window's store
// of an edit that the playing key takes up a few blocks into it, while the run still makes its events. The
// store made the take-up ahead: the store's block ends the run where it is rather than making the rest of
// it, and plays what the same blocks play with the edit placed straight and taken up whole, to the sample.
struct HumanisedTakeUpRun
{
    CopyingRun played;
    bool humanisingAtStore = false;
    std::size_t storeSteps = 0; // humanised steps the store's block made
};

HumanisedTakeUpRun takeUpWhileHumanising (bool lastNotesOnly, bool ahead)
{
    EngineHarness h;
    auto& p = h.processor();
    plain (p);
    pressHumanisingDenseClip (p, h);

    auto edited = denseClip (lastNotesOnly ? 9u : 10u);
    if (lastNotesOnly)
    {
        // The same but for the clip's last notes: the run's first events are the edit's too.
        for (std::size_t i = edited.events.size() - 40; i < edited.events.size(); ++i)
            edited.events[i].note += 1;
        edited.updateNoteStats();
    }
    HumanisedTakeUpRun run;
    run.humanisingAtStore = probe (p).slot (0, 60).humanisedRun != 0;
    const auto storeAt = h.position();
    if (ahead)
    {
        EXPECT_EQ (p.setKeySequences ({ { 60, edited } }, {}, 0, true), StoreRefusal::none);
    }
    else
    {
        probe (p).placeClip (0, 60, edited);
        probe (p).requestTakeUp (0, 60);
    }
    const auto stepsBefore = probe (p).humanisedSteps();
    h.runBlocks (1);
    run.storeSteps = probe (p).humanisedSteps() - stepsBefore;
    playOn (p, h, 500);
    run.played.output = playedFrom (h, storeAt);
    return run;
}

TEST (RetimeAhead, AnEditTakenUpWhileTheSlotStillHumanisesInPortionsEndsTheRunWhereItIs)
{
    for (const bool lastNotesOnly : { false, true })
    {
        SCOPED_TRACE (lastNotesOnly ? "the clip's last notes edited" : "another clip");
        const auto ahead = takeUpWhileHumanising (lastNotesOnly, true);
        const auto whole = takeUpWhileHumanising (lastNotesOnly, false);
        ASSERT_TRUE (ahead.humanisingAtStore && whole.humanisingAtStore) << "the run still makes its events";
        ASSERT_GT (whole.storeSteps, 10000u) << "taken up whole, the store's block makes the rest of the run";
        EXPECT_EQ (ahead.storeSteps, 0u) << "taken up from what the store made, the run ends where it is";
        ASSERT_GT (whole.played.output.size(), 1000u);
        vexillo::test::expectSameOutput (whole.played, ahead.played);
    }
}
} // namespace retimeahead
