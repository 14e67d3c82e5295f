#include "plugin/PluginProcessor.h"
#include "support/EngineProbe.h"
#include "support/StartWhileCopying.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// A long phrase started with looping on before the copy ahead into its key's idle slot has cut it to its
// loop: the start takes what was copied and cuts the clip to the loop as it plays, a cutPortion before each
// block's advance and, where the walk meets a long run of events at one time, that run read whole first.
// What it plays is what a start that copies and cuts the whole clip in its block plays (a start without
// the timer's room for the clip: the copy ahead waits for that room, and such a start cuts the clip whole,
// as every looped start did before).

// A named namespace: the batched build joins this file with others that have helpers of the same names.
namespace cutwhileplaying
{
using vexillo::test::CopyingRun;
using vexillo::test::WhileCopying;

constexpr int cuttingKey = 100;
constexpr std::size_t cutPortion = 16384; // the events copied ahead a block, and a playing slot's cutPortion
constexpr int stackedCutNotes = 10000;
constexpr int clusterNotes = 6000;
constexpr double clipBpm = 111.0; // "1 Beat" is 540.54 ms of the clip, "1/8" 270.27 ms

void addSpread (KeySequence& q, int notes, int firstPitch, bool withKey)
{
    for (int i = 0; i < notes; ++i)
    {
        const int pitch = withKey && i % 9 == 0 ? cuttingKey : firstPitch + (i * 7) % 30;
        q.events.push_back ({ pitch, 1 + i % 127, 1 + i % 4, true, 0.02 + (i % 11) * 0.031 });
        q.events.push_back ({ pitch, 0, 1 + i % 4, false, 0.007 + (i % 7) * 0.019 });
    }
}

// Dense at its start and at the loop's end: ten thousand notes struck and ended at time 0 (the cut puts
// their note-offs first: silent, a block's walk of them at a time), notes of uneven waits (so that sums
// round) to some 480 ms, six thousand note-ons at one time near 530 ms, notes across the loop's end (their
// note-ons past it dropped, their note-offs held at it), and at about 1.2 s the six thousand note-offs of
// that cluster, which the cut moves to the loop's end too: a run of one time whose end is the clip's end.
// The key's own pitch comes only in the last notes. About 46000 events: the copy ahead takes three blocks.
KeySequence denseAtItsStartAndLoopEnd()
{
    KeySequence q;
    for (const bool isOn : { true, false })
        for (int i = 0; i < stackedCutNotes; ++i)
            q.events.push_back ({ 20 + i % 80, isOn ? 1 + i % 127 : 0, 1 + (i / 80) % numMidiChannels, isOn, 0.0 });
    addSpread (q, 2000, 30, false);
    for (int i = 0; i < clusterNotes; ++i)
        q.events.push_back ({ 60 + i % 40, 90, 1 + (i / 40) % numMidiChannels, true, i == 0 ? 50.0 : 0.0 });
    addSpread (q, 2500, 100 - 30, true);
    for (int i = 0; i < clusterNotes; ++i)
        q.events.push_back ({ 60 + i % 40, 0, 1 + (i / 40) % numMidiChannels, false, i == 0 ? 40.0 : 0.0 });
    q.bpm = clipBpm;
    q.tailMs = 2.7;
    q.updateNoteStats();
    return q;
}

// The same clip two semitones up.
KeySequence editedClip()
{
    auto q = denseAtItsStartAndLoopEnd();
    for (auto& e : q.events)
        e.note += 2;
    q.updateNoteStats();
    return q;
}

struct CutSettings
{
    const char* name;
    int layer;
    void (*apply) (PluginProcessor&);
};

void loopBeat (PluginProcessor& p)
{
    p.setLoopEnabled (true);
    p.setLoopLengthIdx (1);
}

const CutSettings cutSettingsCases[] = {
    { "a loop of 1 beat", 0, loopBeat },
    { "a loop of 1/8", 0, [] (PluginProcessor& p) { p.setLoopEnabled (true); p.setLoopLengthIdx (0); } },
    { "the recorded length", 0, [] (PluginProcessor& p) { p.setLoopEnabled (true); p.setLoopLengthIdx (-1); } },
    { "dry (the key's pitch only in the last notes)", 0,
      [] (PluginProcessor& p) { loopBeat (p); probe (p).settingsToPlace().layerDry[0] = true; } },
    { "on an upper layer", 1, loopBeat },
    { "legato", 0, [] (PluginProcessor& p) { loopBeat (p); p.setLegato (true); } },
    { "from the note editor's cursor", 0, [] (PluginProcessor& p) { loopBeat (p); p.requestPlayFromCursor (0, cuttingKey, 300.0); } },
};

CopyingRun play (const CutSettings& settings, int idleBlocks, bool room, WhileCopying then)
{
    return playWhileCopying ({ settings.layer, cuttingKey, denseAtItsStartAndLoopEnd(), editedClip(), settings.apply },
                             idleBlocks, room, then);
}

// Pressed at every moment of the copy and the cut ahead (before they began, during the copy, during the
// cut, after it): the same messages at the same samples as a start that cuts the whole clip, over several
// loop cycles, and the same playhead for the window, allocating nothing from the press on.
TEST (CutWhilePlaying, ALoopedStartPressedAtAnyMomentOfTheCopyAheadPlaysAsAWholeCut)
{
    for (const auto& settings : cutSettingsCases)
    {
        for (const int idleBlocks : { 0, 1, 2, 3, 5, 8, 12 })
        {
            SCOPED_TRACE (std::string (settings.name) + ", pressed after " + std::to_string (idleBlocks) + " blocks");
            const auto whole = play (settings, idleBlocks, false, WhileCopying::nothing);
            const auto portioned = play (settings, idleBlocks, true, WhileCopying::nothing);
            ASSERT_EQ (whole.copiedAhead, 0u);
            ASSERT_GT (whole.output.size(), 10000u) << "the clip must actually play for this to mean anything";
            expectSameOutput (whole, portioned);
            EXPECT_EQ (whole.playheads, portioned.playheads);
            EXPECT_EQ (portioned.allocations, 0u);
        }
    }
}

// From the press on, each block copies at most a cutPortion of the clip and cuts at most twice that, however
// little the copy ahead had done, until the slot holds the whole cut while it still plays.
TEST (CutWhilePlaying, EachBlockFromThePressCutsAtMostABoundedPortion)
{
    const auto whole = play (cutSettingsCases[0], 0, false, WhileCopying::nothing);
    const auto cutEvents = whole.events[0];
    for (const int idleBlocks : { 0, 1, 2, 4 })
    {
        SCOPED_TRACE ("pressed after " + std::to_string (idleBlocks) + " blocks");
        const auto run = play (cutSettingsCases[0], idleBlocks, true, WhileCopying::nothing);
        ASSERT_GE (run.events.size(), 8u);
        EXPECT_LE (run.events[0], 2 * cutPortion) << "the start's block";
        EXPECT_LT (run.events[0], cutEvents);
        EXPECT_LE (run.copied[0], run.copiedAhead + cutPortion) << "the start's block";
        for (std::size_t b = 1; b < run.events.size() && run.events[b - 1] < cutEvents; ++b)
        {
            EXPECT_LE (run.events[b], run.events[b - 1] + 2 * cutPortion) << "block " << b << " after the press";
            EXPECT_LE (run.copied[b], run.copied[b - 1] + cutPortion) << "block " << b << " after the press";
        }
        EXPECT_EQ (run.events[7], cutEvents) << "the cut is whole within eight blocks";
    }
}

// What can happen to the key or its clip while the cut runs: the same messages as a whole cut's start.
TEST (CutWhilePlaying, AKeyEditedStoppedOrStruckAgainWhileItsCutRunsPlaysAsAWholeCut)
{
    struct Case
    {
        const char* name;
        WhileCopying then;
        bool playsOn; // the key plays on after it (a stop comes while the first block's silent note-offs play)
    };
    const Case cases[] = {
        { "an edit taken up by the playing key", WhileCopying::editedTakenUp, true },
        { "an edit that stops the key", WhileCopying::editedStopped, false },
        { "the clip deleted", WhileCopying::deleted, false },
        { "the clip replaced as a host's state does, the key playing on", WhileCopying::placed, true },
        { "an undo of the key", WhileCopying::undone, false },
        { "the key struck again", WhileCopying::struckAgain, true },
        { "the host's prepareToPlay", WhileCopying::preparedAgain, false },
        { "input quantisation switched on", WhileCopying::retimed, true },
    };
    for (const auto& settings : { cutSettingsCases[0], cutSettingsCases[4] })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (settings.name) + ": " + c.name);
            const auto whole = play (settings, 0, false, c.then);
            const auto portioned = play (settings, 0, true, c.then);
            ASSERT_LT (portioned.events[0], whole.events[0]) << "the change must come while the cut runs";
            if (c.playsOn)
            {
                ASSERT_GT (whole.output.size(), 1000u);
            }
            expectSameOutput (whole, portioned);
            if (c.then != WhileCopying::preparedAgain)
            {
                EXPECT_EQ (portioned.allocations, 0u);
            }
        }
    }
}
// A clip that opens with a long run of one pitch's note-ons at one time (the densest clip at the store's
// bound opens with 131072), pressed looped before its cut ahead is whole: the clip's statistics tell the
// run, so the start's block takes it in one step instead of reading it, and no block from the press on
// does more clip work than a copy and a cut portion. What plays is the whole cut's, to the sample; a run
// its statistics tell wrongly (left stale) is read as before.
TEST (CutWhilePlaying, ALeadingRunOfOnePitchIsTakenNotReadByTheStartsBlock)
{
    constexpr int runNotes = 60000;
    auto opening = [] (int notes, int secondPitchNotes)
    {
        KeySequence q;
        q.events.assign ((std::size_t) notes, ClipEvent { 64, 100, 1, true, 0.0 });
        q.events.resize ((std::size_t) (notes + secondPitchNotes), ClipEvent { 65, 90, 1, true, 0.0 });
        q.events.resize ((std::size_t) (2 * notes + secondPitchNotes), ClipEvent { 64, 0, 1, false, 0.0 });
        q.events.resize ((std::size_t) (2 * (notes + secondPitchNotes)), ClipEvent { 65, 0, 1, false, 0.0 });
        q.bpm = clipBpm;
        q.tailMs = 1.5;
        return q;
    };
    struct Case
    {
        const char* name;
        KeySequence clip;
        int idleBlocks;
        bool staleRun = false;
    };
    std::vector<Case> cases;
    for (const int idleBlocks : { 0, 1, 12 })
    {
        auto densest = opening ((int) clipbounds::maxClipEvents / 2, 0);
        densest.updateNoteStats();
        densest.singleNote = densest.chord = false; // a phrase
        cases.push_back ({ "the densest clip", densest, idleBlocks });

        auto twoPitches = opening (runNotes, 300);
        addSpread (twoPitches, 400, 40, true);
        twoPitches.updateNoteStats();
        cases.push_back ({ "a run, another pitch at its time, then notes", twoPitches, idleBlocks });
    }
    auto stale = opening (runNotes, 0);
    addSpread (stale, 400, 40, true);
    stale.updateNoteStats();
    stale.leadingRun = runNotes + 10;
    cases.push_back ({ "statistics telling a longer run", stale, 1, true });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + ", pressed after " + std::to_string (c.idleBlocks) + " blocks");
        auto run = [&c] (bool room)
        { return playWhileCopying ({ 0, cuttingKey, c.clip, editedClip(), cutSettingsCases[1].apply }, c.idleBlocks, room, WhileCopying::nothing); };
        const auto whole = run (false);
        const auto portioned = run (true);
        ASSERT_GT (whole.output.size(), 200u); // one pitch struck again and again sounds once at the output
        expectSameOutput (whole, portioned);
        EXPECT_EQ (portioned.allocations, 0u);
        ASSERT_GE (portioned.clipWork.size(), 8u);
        ASSERT_LT (portioned.events[0], whole.events[0]) << "the start must cut as it plays for this to mean anything";
        if (c.staleRun)
            continue; // read as before: only the output is asked of it
        EXPECT_LE (portioned.clipWork[0], 2 * cutPortion) << "the start's block";
        for (std::size_t b = 1; b < portioned.clipWork.size(); ++b)
            EXPECT_LE (portioned.clipWork[b], 2 * cutPortion) << "block " << b << " after the press";
    }
}

// The densest clip at the store's bound (half its events note-ons of one pitch, half their note-offs, all
// at time 0), pressed looped in the block after it arrived, while the key-snap root is still estimated over
// the store: the start cuts the clip as it plays. In each block from the press on, the root's walk takes
// only what the clip's own copy and cut left of the events the two share a block (20480), and at least its
// least portion (4096): never its whole portion (16384) beside a block's full clip work. The walk still
// ends, within its bound of blocks, on the root a whole estimate finds.
TEST (CutWhilePlaying, TheRootsWalkTakesOnlyWhatTheCutLeavesOfABlock)
{
    constexpr std::size_t sharedEvents = 20480;
    constexpr std::size_t leastRootEvents = 4096;
    // The whole clip at the least portion a block, and the block of the press.
    constexpr int blocksFollowed = (int) (clipbounds::maxClipEvents / leastRootEvents) + 2;
    const auto densest = []
    {
        KeySequence q;
        const auto half = (std::size_t) clipbounds::maxClipEvents / 2;
        q.events.assign (half, ClipEvent { 64, 100, 1, true, 0.0 });
        q.events.resize (2 * half, ClipEvent { 64, 0, 1, false, 0.0 });
        q.updateNoteStats();
        q.singleNote = q.chord = false; // a phrase
        return q;
    }();

    vexillo::test::EngineHarness reference;
    probe (reference.processor()).placeScale (0, 3);
    probe (reference.processor()).placeClip (0, cuttingKey, densest);
    probe (reference.processor()).fitScaleRoot();
    const int expectedRoot = probe (reference.processor()).keysnap().root;
    ASSERT_NE (expectedRoot, 3) << "the walk must move the root for this to mean anything";

    vexillo::test::EngineHarness h;
    auto& p = h.processor();
    p.setLoopEnabled (true);
    p.setLoopLengthIdx (0); // "1/8"
    probe (p).placeScale (0, 3);
    probe (p).placeClip (0, cuttingKey, densest);
    p.serviceClipStorage(); // the timer's tick: the slot's room for the clip
    probe (p).placeScaleRefitPending (true);
    h.runBlocks (1);

    h.noteOn (h.position(), cuttingKey);
    h.noteOff (h.position() + 1, cuttingKey);
    auto rootLeft = probe (p).rootEstimateEventsLeft();
    ASSERT_GT (rootLeft, 0u) << "the walk must run when the key is pressed";
    for (int block = 0; block < blocksFollowed && probe (p).rootEstimateRunning(); ++block)
    {
        h.runBlocks (1);
        const auto walked = rootLeft - probe (p).rootEstimateEventsLeft();
        const auto cut = probe (p).blockClipWork();
        rootLeft = probe (p).rootEstimateEventsLeft();
        EXPECT_LE (walked, std::max (leastRootEvents, sharedEvents - std::min (cut, sharedEvents)))
            << "block " << block << " from the press, its clip work " << cut;
    }
    EXPECT_FALSE (probe (p).rootEstimateRunning()) << "the walk ends within " << blocksFollowed << " blocks of the press";
    EXPECT_EQ (probe (p).keysnap().root, expectedRoot);
    EXPECT_EQ (probe (p).keysnap().publishedRoot, expectedRoot);
}
} // namespace cutwhileplaying
