#include "plugin/PluginProcessor.h"
#include "support/ClipEvents.h"
#include "support/EngineHarness.h"
#include "support/EngineProbe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A long quantised phrase struck again before the spare its new start takes was quantised ahead (the
// timer has not ticked since the first press): the first run goes on in an overflow voice, and it holds
// the very events the new start makes, so the new run copies them from it in portions rather than
// quantising the whole clip in the press's block. A humanised phrase's first run holds the plan the new
// start needs: the new start takes it and the first run reads it on from there. Whatever happens to either
// run meanwhile, what plays is what two starts that quantise or humanise their whole clips play
// (playStrikes without room: a processor whose timer never gave the slots room), every message at the
// same sample.

// A named namespace: the batched build joins this file with others that have helpers of the same names.
namespace struckagainsoon
{
using vexillo::test::EngineHarness;
using vexillo::test::TimedMessage;

constexpr int struckKey = 60;
constexpr int phraseNotes = 25000;         // 50000 events
constexpr std::size_t copyPortion = 16384; // a playing slot's copy a block: the new run's takes four blocks

// Notes of uneven lengths and gaps over about 1.3 s (both runs' events together fit a block's number of
// messages), the key's own pitch among them.
KeySequence strikePhrase()
{
    return vexillo::test::unevenNotes (23u, { phraseNotes, 6.0, 0.15, 3, 30.0, 40 }, 113.0, 4.5);
}

// What comes after the second strike, while the new run still copies the old run's events.
enum class AfterStrike
{
    nothing,
    oldRunEnds,      // struck again some two blocks before the first run's end: its voice ends during the copy
    // The key struck a third time a block later, or 20 times more, 6 blocks apart (the oldest of 16 voices
    // stopped at each strike past them): the timer's tick before each strike gives the layer's next spare
    // room, too late to copy and quantise the clip into it.
    struckThird,
    rolled,
    retimed,         // the window's setter changes the grid a block later
    editTakenUp,     // the window stores an edit the playing key takes up, a block later
    changedBefore,   // the grid changed between the first press and the second: nothing to copy
    stopped,         // the window stops the key a block later: its slot first, then its overflow voices
};

struct StrikeCase
{
    const char* name;
    int layer;
    void (*settings) (PluginProcessor&);
    // Humanising: the timer ticks once more right after the first press, as in a host, and gives the
    // layer's spare the room of a run of the key's plan before the spare's own copy is whole.
    bool humanised = false;
    bool cuts = false; // the run is cut to its loop
};

struct StrikeRun
{
    std::vector<TimedMessage> output; // from the first press on
    std::size_t pressQuantised = 0;   // clip events the second press's block quantised whole
    bool copiesFromRun = false;       // after that block, the new run still copied the old run's events
    std::size_t copiedAtPress = 0;    // the new run's events after the press's block
    std::size_t copiedAfter = 0;      // and after the next block
    bool voiceEndedWhileCopying = false; // the old run ended while the new one still copied from it
    std::size_t allocations = 0;      // in the blocks from the second press on
    std::size_t laterQuantised = 0;   // clip events quantised whole by the blocks after the second press's
    // Six blocks after the second press, its copy whole: the run is marked as what a re-time with the
    // settings as they are makes (so that a strike after the old run's end copies from it), and a whole
    // re-time would leave it so.
    bool markedAsItsRetime = false;
    bool lendsPlan = false; // after the second press's block, the old run read its plan from the new one
};

StrikeRun playStrikes (const StrikeCase& c, AfterStrike then, bool room)
{
    EngineHarness h;
    auto& p = h.processor();
    p.setVisibleLayerCount (3);
    p.setInputQuantPower (true);
    c.settings (p);
    probe (p).placeFocus (c.layer);
    h.runBlocks (2);
    const auto clip = strikePhrase();
    probe (p).placeClip (c.layer, struckKey, clip);
    // With room, the timer's ticks give the key's slot and the layer's spare room for the clip, and
    // quantise the key's copy ahead; without, every start quantises its whole clip in its block.
    if (room)
        p.serviceClipStorage();
    h.runBlocks (8); // the copy ahead: 16384 events a block
    if (room)
        p.serviceClipStorage();
    h.runBlocks (1);

    StrikeRun played;
    const auto pressAt = h.position() + 17;
    h.noteOn (pressAt, struckKey);
    h.noteOff (pressAt + 40, struckKey); // one shot: the phrase plays on
    h.runBlocks (1);
    if (room && c.humanised)
        p.serviceClipStorage();
    if (then == AfterStrike::oldRunEnds)
    {
        // Its last event as quantised, in clip milliseconds (the phrase plays at the host's tempo). A
        // humanised run makes its events as it plays: its length less the clip's tail, as either start
        // measures it.
        double lastMs = 0.0;
        const auto& slot = probe (p).slot (c.layer, struckKey);
        if (c.humanised)
            lastMs = slot.lengthMs - probe (p).clipAsHeld (c.layer, struckKey).tailMs;
        else
            for (const auto& e : slot.events)
                lastMs += e.waitMs;
        while (probe (p).playPositionMs (c.layer, struckKey) < lastMs - 8.0)
            h.runBlocks (1);
    }
    else
    {
        h.runBlocks (3);
    }
    if (then == AfterStrike::changedBefore)
        p.setInputQuantNote (5);

    bool copying = true; // from the second press on, while the new run copies
    bool pressed = false;
    auto block = [&]
    {
        h.countBlockAllocations (room);
        h.runBlocks (1);
        h.countBlockAllocations (false);
        played.laterQuantised += pressed ? probe (p).blockStartQuantised() : 0;
        pressed = true;
        played.voiceEndedWhileCopying = played.voiceEndedWhileCopying || (copying && probe (p).voices (c.layer).empty());
        copying = probe (p).slot (c.layer, struckKey).filling.fromRun != 0;
    };
    h.noteOn (h.position() + 9, struckKey);
    h.noteOff (h.position() + 30, struckKey);
    block();
    played.pressQuantised = probe (p).blockStartQuantised();
    played.copiesFromRun = probe (p).slot (c.layer, struckKey).filling.fromRun != 0;
    played.copiedAtPress = probe (p).slot (c.layer, struckKey).events.size();
    for (const auto& voice : probe (p).voices (c.layer))
        played.lendsPlan = played.lendsPlan || voice.planFrom.run != 0;
    block();
    played.copiedAfter = probe (p).slot (c.layer, struckKey).events.size();
    switch (then)
    {
        case AfterStrike::struckThird:
            if (room)
                p.serviceClipStorage();
            h.noteOn (h.position() + 5, struckKey);
            h.noteOff (h.position() + 25, struckKey);
            break;
        case AfterStrike::rolled:
            for (int strike = 0; strike < 20; ++strike)
            {
                if (room)
                    p.serviceClipStorage();
                h.noteOn (h.position() + 5, struckKey);
                h.noteOff (h.position() + 25, struckKey);
                for (int b = 0; b < 6; ++b)
                    block();
            }
            break;
        case AfterStrike::retimed:
            p.setInputQuantNote (5);
            break;
        case AfterStrike::editTakenUp:
        {
            auto edited = clip;
            for (auto& e : edited.events)
                e.note += 3;
            edited.updateNoteStats();
            EXPECT_EQ (p.setKeySequences ({ { struckKey, edited } }, {}, c.layer, true), StoreRefusal::none);
            break;
        }
        case AfterStrike::stopped:
            probe (p).requestStop (c.layer, struckKey);
            break;
        case AfterStrike::nothing:
        case AfterStrike::oldRunEnds:
        case AfterStrike::changedBefore:
            break;
    }
    for (int b = 0; b < 4; ++b)
        block();
    played.markedAsItsRetime = ! probe (p).slot (c.layer, struckKey).isFilling() && probe (p).startedAsRetimed (c.layer, struckKey)
                               && probe (p).wholeRetimeLeaves (c.layer, struckKey);
    while (h.position() < pressAt + h.samplesForMs (3000.0))
        block();
    played.allocations = h.blockAllocations();

    EXPECT_TRUE (h.noteInvariantViolations().empty());
    for (const auto& t : h.output())
        if (t.sample >= pressAt)
            played.output.push_back ({ t.sample - pressAt, t.message });
    return played;
}

void expectSamePlayed (const StrikeRun& expected, const StrikeRun& actual, std::size_t atLeast = 10000)
{
    ASSERT_GT (expected.output.size(), atLeast);
    // The first message that differs, then whether either played more.
    for (std::size_t i = 0; i < std::min (expected.output.size(), actual.output.size()); ++i)
    {
        ASSERT_EQ (expected.output[i].sample, actual.output[i].sample) << "message " << i;
        ASSERT_EQ (vexillo::test::describe (expected.output[i].message), vexillo::test::describe (actual.output[i].message)) << "message " << i;
    }
    ASSERT_EQ (expected.output.size(), actual.output.size());
}

const StrikeCase plainQuantised { "quantised", 0, [] (PluginProcessor&) {} };

const StrikeCase strikeSettings[] = {
    plainQuantised,
    { "at half strength", 0, [] (PluginProcessor& p) { p.setInputQuantAmount (50); } },
    { "looped on a bar (the run cut shorter than its clip)", 0,
      [] (PluginProcessor& p)
      {
          p.setKeyboardInteraction (1);
          p.setLoopEnabled (true);
          p.setLoopLengthIdx (3);
      } },
    { "dry", 0, [] (PluginProcessor& p) { probe (p).settingsToPlace().layerDry[0] = true; } },
    { "on an upper layer", 1, [] (PluginProcessor&) {} },
};

TEST (StruckAgainSoon, TheNewRunCopiesTheOldRunsEventsAndPlaysAsAWholeQuantise)
{
    for (const auto& c : strikeSettings)
    {
        for (const auto then : { AfterStrike::nothing, AfterStrike::oldRunEnds })
        {
            SCOPED_TRACE (std::string (c.name) + (then == AfterStrike::oldRunEnds ? ", the old run ending during the copy" : ""));
            const auto whole = playStrikes (c, then, false);
            const auto copied = playStrikes (c, then, true);
            ASSERT_GT (whole.pressQuantised, 20000u) << "without room, the second start quantises its whole clip";
            EXPECT_EQ (copied.pressQuantised, 0u) << "the second press's block quantised the clip whole";
            EXPECT_EQ (copied.voiceEndedWhileCopying, then == AfterStrike::oldRunEnds);
            if (then == AfterStrike::nothing)
            {
                // A portion a block (where the old run ends first, its storage is handed over whole).
                EXPECT_TRUE (copied.copiesFromRun);
                EXPECT_TRUE (copied.markedAsItsRetime);
                EXPECT_LE (copied.copiedAtPress, copyPortion);
                EXPECT_LE (copied.copiedAfter, 2 * copyPortion);
            }
            EXPECT_EQ (copied.allocations, 0u);
            expectSamePlayed (whole, copied);
        }
    }
}

TEST (StruckAgainSoon, WhatChangesEitherRunDuringTheCopyPlaysAsAWholeQuantise)
{
    const struct
    {
        const char* name;
        AfterStrike then;
        bool copies; // the second start takes the old run's events
    } thenCases[] = {
        { "struck a third time", AfterStrike::struckThird, true },
        { "struck 20 times more, past the overflow voices", AfterStrike::rolled, true },
        { "the grid changed by the window", AfterStrike::retimed, true },
        { "an edit taken up", AfterStrike::editTakenUp, true },
        { "the grid changed before the second strike", AfterStrike::changedBefore, false },
    };
    for (const auto& c : thenCases)
    {
        SCOPED_TRACE (c.name);
        const auto whole = playStrikes (plainQuantised, c.then, false);
        const auto copied = playStrikes (plainQuantised, c.then, true);
        EXPECT_EQ (copied.copiesFromRun, c.copies);
        if (c.copies)
        {
            EXPECT_EQ (copied.pressQuantised, 0u);
            EXPECT_EQ (copied.laterQuantised, 0u) << "a later strike quantised its whole clip";
        }
        expectSamePlayed (whole, copied);
    }
}

const StrikeCase humanisedStrikes[] = {
    { "humanised", 0, [] (PluginProcessor& p) { p.setInputQuantAmount (-50); }, true },
    // (Its length is the clip's, longer than the cycle its run is cut to: it is not struck again by its end.)
    { "humanised, looped on a bar (both runs cut shorter than their clip)", 0,
      [] (PluginProcessor& p)
      {
          p.setInputQuantAmount (-50);
          p.setKeyboardInteraction (1);
          p.setLoopEnabled (true);
          p.setLoopLengthIdx (3);
      },
      true, true },
    { "humanised on an upper layer", 1, [] (PluginProcessor& p) { p.setInputQuantAmount (-50); }, true },
};

// A long humanised phrase struck again before its spare was planned: the new start takes the old run's
// plan and copy and humanises in portions, the old run reads them on from it, and whatever happens to
// either run meanwhile, what plays is what two starts that humanise their whole clips play.
TEST (StruckAgainSoon, AHumanisedRunLendsItsPlanToTheNewStartAndBothPlayAsWholeHumanising)
{
    const struct
    {
        const char* name;
        AfterStrike then;
    } thenCases[] = {
        { "", AfterStrike::nothing },
        { ", the old run ending first", AfterStrike::oldRunEnds },
        { ", struck a third time", AfterStrike::struckThird },
        { ", struck 20 times more, past the overflow voices", AfterStrike::rolled },
        { ", the grid changed by the window", AfterStrike::retimed },
        { ", an edit taken up", AfterStrike::editTakenUp },
        { ", stopped by the window (the new run first)", AfterStrike::stopped },
    };
    for (const auto& c : humanisedStrikes)
    {
        for (const auto& then : thenCases)
        {
            if ((c.layer != 0 && then.then != AfterStrike::nothing) || (c.cuts && then.then == AfterStrike::oldRunEnds))
                continue;
            SCOPED_TRACE (std::string (c.name) + then.name);
            const auto whole = playStrikes (c, then.then, false);
            const auto lent = playStrikes (c, then.then, true);
            ASSERT_GT (whole.pressQuantised, 20000u) << "without room, the second start humanises its whole clip";
            EXPECT_EQ (lent.pressQuantised, 0u) << "the second press's block humanised the clip whole";
            EXPECT_TRUE (lent.lendsPlan || then.then == AfterStrike::oldRunEnds) << "(the old run may end in the press's block)";
            EXPECT_EQ (lent.allocations, 0u);
            expectSamePlayed (whole, lent, then.then == AfterStrike::stopped ? 100 : 10000);
        }
    }
}
} // namespace struckagainsoon
