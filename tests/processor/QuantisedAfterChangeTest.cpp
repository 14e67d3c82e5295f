#include "plugin/PluginProcessor.h"
#include "support/ClipEvents.h"
#include "support/EngineHarness.h"
#include "support/EngineProbe.h"
#include "support/ModifierKeys.h"
#include "support/SameOutput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A long phrase pressed right after a change that would leave its key's copy ahead unready (the window's
// store of the clip, a state restored, a preset loaded, a change of the loop, an undo or redo of a store)
// while the input quantisation is on and does not humanise: the change quantises the clip ahead for the
// key's idle slot as it is made, as the timer's next tick would, or the history gives back the copy it
// carried quantised, so that the press's block quantises nothing whole. What plays is what a start that
// quantises its whole clip plays, every message at the same sample.

// A named namespace: the batched build joins this file with others that have helpers of the same names.
namespace quantisedafterchange
{
using vexillo::test::EngineHarness;
using vexillo::test::TimedMessage;

constexpr int changedKey = 60;

// Notes of uneven lengths and gaps over about 1.5 s; `shift` semitones up.
KeySequence unevenPhrase (int shift)
{
    return vexillo::test::unevenNotes (31u, { 6000, 4.0, 0.5, 3, 25.0, 36 + shift }, 104.0, 6.0);
}

enum class Change
{
    stored,       // the window stores the clip two semitones up
    restored,     // the host restores the state just saved
    presetLoaded, // the set is saved as a preset file and loaded from it
    loopLength,   // the loop length row changes from a bar to 1/8
    loopOn,       // looping switched on
    undone,       // the window's store, then its undo
    redone,       // the window's store, its undo, then its redo
    undoneRegrid, // the store, the grid changed to 1/8, then the undo: the copy carried is of the old grid
    redoneOverEmpty, // the store over a key that held nothing, its undo and its redo
    takeUndone,      // a take of two notes landed on the key, then undone
};

struct ChangeRun
{
    std::vector<TimedMessage> output; // from the press on
    std::size_t pressQuantised = 0;   // clip events the press's block quantised whole
    std::size_t allocations = 0;      // in the blocks from the press on
};

// With ahead, the change readies the key's copy; without, that copy is forgotten after the change, and the
// start quantises its whole clip.
ChangeRun playAfter (Change change, int amount, bool ahead)
{
    EngineHarness h;
    auto& p = h.processor();
    p.setInputQuantPower (true);
    p.setInputQuantAmount (amount);
    p.setLoopEnabled (change != Change::loopOn && change != Change::takeUndone); // the take: not a loop take
    p.setLoopLengthIdx (3);
    h.runBlocks (2);
    if (change != Change::redoneOverEmpty)
        probe (p).placeClip (0, changedKey, unevenPhrase (0));
    p.serviceClipStorage(); // room for the clip
    h.runBlocks (4);        // its copy ahead
    p.serviceClipStorage(); // quantised ahead

    switch (change)
    {
        case Change::stored:
            EXPECT_EQ (p.setKeySequences ({ { changedKey, unevenPhrase (2) } }, {}, 0, false), StoreRefusal::none);
            break;
        case Change::restored:
        {
            juce::MemoryBlock saved;
            p.getStateInformation (saved);
            p.setStateInformation (saved.getData(), (int) saved.getSize());
            break;
        }
        case Change::presetLoaded:
        {
            const juce::TemporaryFile preset (".sketch");
            EXPECT_TRUE (p.writePresetFile (preset.getFile()));
            EXPECT_TRUE (p.loadPresetFile (preset.getFile()));
            break;
        }
        case Change::loopLength:
            p.setLoopLengthIdx (0);
            break;
        case Change::loopOn:
            p.setLoopEnabled (true);
            break;
        case Change::undone:
        case Change::redone:
        case Change::undoneRegrid:
        case Change::redoneOverEmpty:
        {
            EXPECT_EQ (p.setKeySequences ({ { changedKey, unevenPhrase (2) } }, {}, 0, false), StoreRefusal::none);
            h.runBlocks (2);
            if (change == Change::undoneRegrid)
                p.setInputQuantNote (3);
            // Each command is taken at the start of the block after it. The slot keeps its room through
            // the exchanges, whatever storage it gave away with the copies.
            const auto roomBefore = probe (p).slot (0, changedKey).room();
            for (const int command : { -1, +1 })
            {
                p.requestHistoryCommand (command);
                h.runBlocks (1);
                EXPECT_GE (probe (p).slot (0, changedKey).room(), roomBefore);
                if (change != Change::redone && change != Change::redoneOverEmpty)
                    break;
            }
            break;
        }
        case Change::takeUndone:
        {
            p.requestRootKey (changedKey);
            const auto at = h.position() + 10;
            h.noteOn (at, vexillo::test::recordKey);
            h.noteOn (at + 100, 64); // keys without a clip sound as plain notes, which the take captures
            h.noteOff (at + 900, 64);
            h.noteOn (at + 400, 67);
            h.noteOff (at + 1300, 67);
            h.noteOff (at + 1500, vexillo::test::recordKey);
            h.run (at + 600 - h.position());
            p.serviceClipStorage(); // a tick while the take runs
            h.run (at + 1600 - h.position()); // landed at the release
            EXPECT_EQ (p.getKeySequence (changedKey, 0).events.size(), 4u);
            p.requestHistoryCommand (-1);
            h.runBlocks (1);
            EXPECT_EQ (p.getKeySequence (changedKey, 0).events.size(), unevenPhrase (0).events.size());
            break;
        }
    }
    if (! ahead)
        probe (p).forgetCopiesAhead (0);

    ChangeRun run;
    const auto pressAt = h.position() + 61;
    h.noteOn (pressAt, changedKey); // held: a looped phrase loops
    h.countBlockAllocations (true);
    h.runBlocks (1);
    run.pressQuantised = probe (p).blockStartQuantised();
    while (h.position() < pressAt + h.samplesForMs (3000.0))
        h.runBlocks (1);
    h.countBlockAllocations (false);
    run.allocations = h.blockAllocations();
    EXPECT_TRUE (h.noteInvariantViolations().empty());
    for (const auto& t : h.output())
        if (t.sample >= pressAt)
            run.output.push_back ({ t.sample - pressAt, t.message });
    return run;
}

TEST (QuantisedAfterChange, APressRightAfterTheChangeFindsItsCopyQuantisedAndPlaysAsAWholeQuantise)
{
    const struct
    {
        const char* name;
        Change change;
        bool readied = true; // false: no copy quantised for the settings at the press (quantised whole)
    } changes[] = {
        { "the window's store", Change::stored },
        { "a state restored", Change::restored },
        { "a preset loaded", Change::presetLoaded },
        { "the loop length changed", Change::loopLength },
        { "looping switched on", Change::loopOn },
        { "the store undone", Change::undone },
        { "the store undone and redone", Change::redone },
        { "the store undone after a change of the grid", Change::undoneRegrid, false },
        { "a store over an empty key undone and redone", Change::redoneOverEmpty },
        { "a take landed over the phrase, undone", Change::takeUndone },
    };
    for (const auto& c : changes)
        for (const int amount : { 100, 40 })
        {
            SCOPED_TRACE (std::string (c.name) + ", at " + std::to_string (amount) + " %");
            const auto whole = playAfter (c.change, amount, false);
            const auto ahead = playAfter (c.change, amount, true);
            ASSERT_GT (whole.pressQuantised, 10000u) << "without the copy, the start quantises its whole clip";
            if (c.readied)
                EXPECT_EQ (ahead.pressQuantised, 0u) << "the press's block quantised the clip whole";
            else
                EXPECT_EQ (ahead.pressQuantised, whole.pressQuantised) << "a copy quantised for other settings served";
            EXPECT_EQ (ahead.allocations, 0u);
            EXPECT_TRUE (vexillo::test::sameTimedOutput (whole.output, ahead.output));
        }
}
} // namespace quantisedafterchange
