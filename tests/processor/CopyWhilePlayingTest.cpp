#include "plugin/PluginProcessor.h"
#include "support/EngineProbe.h"
#include "support/StartWhileCopying.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A long phrase pressed before the copy ahead into its key's idle slot has finished: the start takes what
// was copied and the slot copies the rest in portions, before each block's advance. What it plays is what a
// start that copies the whole clip plays (a start without the timer's room for the clip: the copy ahead
// waits for that room, and such a start copies the clip whole, as every start did before).

// A named namespace: the batched build joins this file with others that have helpers of the same names.
namespace copywhileplaying
{
using vexillo::test::CopyingRun;
using vexillo::test::WhileCopying;

constexpr int fillingKey = 100;
constexpr std::size_t portion = 16384; // the events copied ahead a block, and a playing slot's portion
constexpr int stackedNotes = 10000;
constexpr int spreadNotes = 8000;

// Dense at its start: ten thousand note-ons at time 0 (over 80 pitches and every channel), then their
// note-offs, then eight thousand notes of uneven waits (so that sums round) over about 1.9 s. 36000 events:
// the copy ahead takes three blocks. The key's own pitch comes only after the first two portions.
KeySequence denseAtItsStart()
{
    KeySequence q;
    for (const bool isOn : { true, false })
        for (int i = 0; i < stackedNotes; ++i)
            q.events.push_back ({ 20 + i % 80, isOn ? 1 + i % 127 : 0, 1 + (i / 80) % numMidiChannels, isOn, 0.0 });
    for (int i = 0; i < spreadNotes; ++i)
    {
        const int pitch = i >= 7000 && i % 9 == 0 ? fillingKey : 30 + (i * 7) % 60;
        q.events.push_back ({ pitch, 1 + i % 127, 1 + i % 4, true, 0.02 + (i % 11) * 0.031 });
        q.events.push_back ({ pitch, 0, 1 + i % 4, false, 0.007 + (i % 7) * 0.019 });
    }
    q.bpm = 111.0;
    q.tailMs = 2.7;
    q.updateNoteStats();
    return q;
}

// The same clip two semitones up.
KeySequence editedClip()
{
    auto q = denseAtItsStart();
    for (auto& e : q.events)
        e.note += 2;
    q.updateNoteStats();
    return q;
}

struct Settings
{
    const char* name;
    int layer;
    void (*apply) (PluginProcessor&);
};

const Settings settingsCases[] = {
    { "as stored", 0, [] (PluginProcessor&) {} },
    { "dry (the key's pitch only in the last portion)", 0,
      [] (PluginProcessor& p) { probe (p).settingsToPlace().layerDry[0] = true; } },
    { "on an upper layer", 1, [] (PluginProcessor&) {} },
    { "looped", 0, [] (PluginProcessor& p) { p.setLoopEnabled (true); } },
    { "input quantised", 0, [] (PluginProcessor& p) { p.setInputQuantPower (true); } },
    { "from the note editor's cursor, past the first portions", 0,
      [] (PluginProcessor& p) { p.requestPlayFromCursor (0, fillingKey, 600.0); } },
};

CopyingRun play (const Settings& settings, int idleBlocks, bool room, WhileCopying then)
{
    return playWhileCopying ({ settings.layer, fillingKey, denseAtItsStart(), editedClip(), settings.apply }, idleBlocks,
                             room, then);
}

// Pressed at every moment of the copy ahead (before it began, half-way, before its last portion): the same
// messages at the same samples as a start that copies the whole clip, and the same playhead for the
// window, allocating nothing from the press on.
TEST (CopyWhilePlaying, AStartPressedAtAnyMomentOfTheCopyAheadPlaysAsAWholeCopy)
{
    const auto n = denseAtItsStart().events.size();
    for (const auto& settings : settingsCases)
    {
        for (const int idleBlocks : { 0, 1, 2 })
        {
            SCOPED_TRACE (std::string (settings.name) + ", pressed after " + std::to_string (idleBlocks) + " blocks");
            const auto whole = play (settings, idleBlocks, false, WhileCopying::nothing);
            const auto portioned = play (settings, idleBlocks, true, WhileCopying::nothing);
            ASSERT_EQ (whole.copiedAhead, 0u);
            ASSERT_EQ (portioned.copiedAhead, std::min (n, (std::size_t) idleBlocks * portion));
            ASSERT_GT (whole.output.size(), 5000u) << "the clip must actually play for this to mean anything";
            expectSameOutput (whole, portioned);
            EXPECT_EQ (whole.playheads, portioned.playheads);
            EXPECT_EQ (portioned.allocations, 0u);
        }
    }
}

// The start's block copies at most one portion beyond what was copied ahead, and every later block at most
// one more, until the slot holds the whole clip while it still plays.
TEST (CopyWhilePlaying, EachBlockFromThePressCopiesAtMostAPortion)
{
    const auto n = denseAtItsStart().events.size();
    for (const int idleBlocks : { 0, 1 })
    {
        SCOPED_TRACE ("pressed after " + std::to_string (idleBlocks) + " blocks");
        const auto run = play (settingsCases[0], idleBlocks, true, WhileCopying::nothing);
        ASSERT_GE (run.events.size(), 4u);
        EXPECT_LE (run.events[0], run.copiedAhead + portion) << "the start's block";
        EXPECT_LT (run.events[0], n);
        for (std::size_t b = 1; b < run.events.size() && run.events[b - 1] < n; ++b)
            EXPECT_LE (run.events[b], run.events[b - 1] + portion) << "block " << b << " after the press";
        EXPECT_EQ (run.events[3], n) << "the copy is whole within four blocks";
    }
}

// What can happen to the key or its clip while the copy runs: the same messages as a whole copy's start.
TEST (CopyWhilePlaying, AKeyEditedStoppedOrStruckAgainWhileItsCopyRunsPlaysAsAWholeCopy)
{
    struct Case
    {
        const char* name;
        WhileCopying then;
    };
    const Case cases[] = {
        { "an edit taken up by the playing key", WhileCopying::editedTakenUp },
        { "an edit that stops the key", WhileCopying::editedStopped },
        { "the clip deleted", WhileCopying::deleted },
        { "the clip replaced as a host's state does, the key playing on", WhileCopying::placed },
        { "an undo of the key", WhileCopying::undone },
        { "the key struck again", WhileCopying::struckAgain },
        { "the host's prepareToPlay", WhileCopying::preparedAgain },
    };
    const auto n = denseAtItsStart().events.size();
    for (const auto& settings : { settingsCases[0], settingsCases[2] })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (settings.name) + ": " + c.name);
            const auto whole = play (settings, 0, false, c.then);
            const auto portioned = play (settings, 0, true, c.then);
            ASSERT_LT (portioned.events[0], n) << "the change must come while the copy runs";
            ASSERT_GT (whole.output.size(), 1000u);
            expectSameOutput (whole, portioned);
            if (c.then != WhileCopying::preparedAgain)
            {
                EXPECT_EQ (portioned.allocations, 0u);
            }
        }
    }
}
} // namespace copywhileplaying
