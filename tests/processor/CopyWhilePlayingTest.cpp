#include "plugin/PluginProcessor.h"
#include "support/EngineHarness.h"
#include "support/EngineProbe.h"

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
using vexillo::test::EngineHarness;
using vexillo::test::TimedMessage;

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

// What happens to the playing key one block after its press, while its copy runs.
enum class Then
{
    nothing,
    editedTakenUp,   // the window stores an edit the playing key takes up
    editedStopped,   // the window stores an edit that stops the key
    deleted,         // the window deletes the clip
    placed,          // a host's state stores the edit: the playing key plays on what it took
    undone,          // an undo step of the key is taken (the key stops)
    struckAgain,     // the key again: the run goes on as an overflow voice
    preparedAgain,   // the host's prepareToPlay
};

struct Run
{
    std::vector<TimedMessage> output; // from the press on, positions from the press
    std::size_t allocations = 0;      // in the blocks from the press on
    std::vector<std::size_t> copied;  // the slot's events after each block from the press on (while it plays)
    std::vector<double> playheads;    // where the window sees the key's clip after each of those blocks (ms)
    std::size_t copiedAhead = 0;      // before the press
};

// Places the clip, lets idleBlocks blocks pass, presses the key and plays on for 2.5 s. With room, the
// timer's tick readies the storage of the key's slot and of the spare a second start takes, for the clip,
// before the press (so the copy ahead runs, and no start allocates); without, the timer never ticks, and
// every start copies the whole clip, growing its storage.
Run play (const Settings& settings, int idleBlocks, bool room, Then then)
{
    EngineHarness h;
    auto& p = h.processor();
    p.setVisibleLayerCount (3);
    settings.apply (p);
    probe (p).placeFocus (settings.layer);
    h.runBlocks (2);
    probe (p).placeClip (settings.layer, fillingKey, denseAtItsStart());
    if (then == Then::undone)
        probe (p).keepUndoStepOfKeys (settings.layer, { fillingKey });
    if (room)
        p.serviceClipStorage();
    h.runBlocks (idleBlocks);

    Run run;
    run.copiedAhead = probe (p).slot (settings.layer, fillingKey).prepared.events;
    const auto pressAt = h.position() + 17;
    h.noteOn (pressAt, fillingKey);
    h.noteOff (pressAt + 40, fillingKey); // one shot: the phrase plays on
    auto block = [&]
    {
        h.countBlockAllocations (room);
        h.runBlocks (1);
        h.countBlockAllocations (false);
        run.copied.push_back (probe (p).slot (settings.layer, fillingKey).events.size());
        run.playheads.push_back (probe (p).playPositionMs (settings.layer, fillingKey));
    };
    block();

    switch (then)
    {
        case Then::nothing:
            break;
        case Then::editedTakenUp:
        case Then::editedStopped:
            EXPECT_EQ (p.setKeySequences ({ { fillingKey, editedClip() } }, {}, settings.layer, then == Then::editedTakenUp),
                       StoreRefusal::none);
            break;
        case Then::deleted:
            EXPECT_EQ (p.setKeySequences ({}, { fillingKey }, settings.layer, false), StoreRefusal::none);
            break;
        case Then::placed:
            probe (p).placeClip (settings.layer, fillingKey, editedClip());
            break;
        case Then::undone:
        {
            juce::MidiBuffer scratch;
            probe (p).undo (scratch);
            break;
        }
        case Then::struckAgain:
            h.noteOn (h.position() + 9, fillingKey);
            h.noteOff (h.position() + 30, fillingKey);
            break;
        case Then::preparedAgain:
            h.prepareAgain (h.blockSize());
            break;
    }

    while (h.position() < pressAt + h.samplesForMs (2500.0))
        block();
    run.allocations = h.blockAllocations();
    for (const auto& t : h.output())
        if (t.sample >= pressAt)
            run.output.push_back ({ t.sample - pressAt, t.message });
    return run;
}

void expectSameOutput (const Run& expected, const Run& actual)
{
    ASSERT_EQ (expected.output.size(), actual.output.size());
    for (std::size_t i = 0; i < expected.output.size(); ++i)
    {
        ASSERT_EQ (expected.output[i].sample, actual.output[i].sample) << "message " << i;
        ASSERT_EQ (vexillo::test::describe (expected.output[i].message), vexillo::test::describe (actual.output[i].message))
            << "message " << i;
    }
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
            const auto whole = play (settings, idleBlocks, false, Then::nothing);
            const auto portioned = play (settings, idleBlocks, true, Then::nothing);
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
        const auto run = play (settingsCases[0], idleBlocks, true, Then::nothing);
        ASSERT_GE (run.copied.size(), 4u);
        EXPECT_LE (run.copied[0], run.copiedAhead + portion) << "the start's block";
        EXPECT_LT (run.copied[0], n);
        for (std::size_t b = 1; b < run.copied.size() && run.copied[b - 1] < n; ++b)
            EXPECT_LE (run.copied[b], run.copied[b - 1] + portion) << "block " << b << " after the press";
        EXPECT_EQ (run.copied[3], n) << "the copy is whole within four blocks";
    }
}

// What can happen to the key or its clip while the copy runs: the same messages as a whole copy's start.
TEST (CopyWhilePlaying, AKeyEditedStoppedOrStruckAgainWhileItsCopyRunsPlaysAsAWholeCopy)
{
    struct Case
    {
        const char* name;
        Then then;
    };
    const Case cases[] = {
        { "an edit taken up by the playing key", Then::editedTakenUp },
        { "an edit that stops the key", Then::editedStopped },
        { "the clip deleted", Then::deleted },
        { "the clip replaced as a host's state does, the key playing on", Then::placed },
        { "an undo of the key", Then::undone },
        { "the key struck again", Then::struckAgain },
        { "the host's prepareToPlay", Then::preparedAgain },
    };
    const auto n = denseAtItsStart().events.size();
    for (const auto& settings : { settingsCases[0], settingsCases[2] })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (settings.name) + ": " + c.name);
            const auto whole = play (settings, 0, false, c.then);
            const auto portioned = play (settings, 0, true, c.then);
            ASSERT_LT (portioned.copied[0], n) << "the change must come while the copy runs";
            ASSERT_GT (whole.output.size(), 1000u);
            expectSameOutput (whole, portioned);
            if (c.then != Then::preparedAgain)
            {
                EXPECT_EQ (portioned.allocations, 0u);
            }
        }
    }
}
} // namespace copywhileplaying
