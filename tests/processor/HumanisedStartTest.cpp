#include "plugin/PluginProcessor.h"
#include "support/EngineHarness.h"
#include "support/SameOutput.h"
#include "support/EngineProbe.h"
#include "support/ModifierKeys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

// A long phrase started with humanising input quantisation (a negative amount), and its loop restarts:
// with the plan the timer made ahead, the start and each restart make the clip's events in portions as
// it plays. What it plays is what a start that quantises and sorts the whole clip in its block plays (a
// start without the timer's room for the clip: nothing is copied or planned ahead, and every start and
// restart quantises the whole clip, as before), every message at the same sample.

// A named namespace: the batched build joins this file with others that have helpers of the same names.
namespace humanisedstart
{
using vexillo::test::EngineHarness;
using vexillo::test::TimedMessage;

constexpr int humanisedKey = 72;
// Other long humanised phrases pressed before humanisedKey, a block apart: the last of them first.
constexpr int phraseKeysBefore[] = { 74, 76, 78, 80 };

// A phrase of `notes` notes over about spanMs: chords of up to 40 notes (some wider than the chord
// window), single notes, notes at 0, overlapping notes of one pitch, waits that round; the first note at 0.
KeySequence randomPhrase (unsigned seed, int notes, double spanMs)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> pitch (30, 90), channel (1, 3), chordSize (1, 40), shape (0, 5);
    std::uniform_real_distribution<double> gap (0.0, 2.2 * spanMs / notes);
    struct Note
    {
        double on, off;
        int pitch, channel;
    };
    std::vector<Note> placed;
    double t = 0.0;
    while ((int) placed.size() < notes)
    {
        const int size = shape (rng) == 0 ? chordSize (rng) : 1;
        for (int i = 0; i < size && (int) placed.size() < notes; ++i)
        {
            const double on = t + (size > 1 ? (i % 7) * 9.0 : 0.0);
            placed.push_back ({ on, on + 5.0 + gap (rng) * 300.0, pitch (rng), channel (rng) });
        }
        t += shape (rng) < 2 ? 0.0 : gap (rng) * 1.37;
    }

    // Note-ons and note-offs in time order (note-offs first at equal times), as waits.
    std::vector<std::pair<double, ClipEvent>> timed;
    for (const auto& n : placed)
    {
        timed.push_back ({ n.on, ClipEvent { n.pitch, 100, n.channel, true, 0.0 } });
        timed.push_back ({ n.off, ClipEvent { n.pitch, 0, n.channel, false, 0.0 } });
    }
    std::stable_sort (timed.begin(), timed.end(), [] (const auto& a, const auto& b)
                      { return a.first < b.first || (a.first == b.first && ! a.second.noteOn && b.second.noteOn); });
    KeySequence q;
    double previous = 0.0;
    for (auto& [at, e] : timed)
    {
        e.waitMs = at - previous;
        previous = at;
        q.events.push_back (e);
    }
    q.bpm = 117.0;
    q.tailMs = 3.3;
    q.updateNoteStats();
    return q;
}

// The densest shape: every note-on at 0, then every note-off at 0 (over every pitch and channel, so that
// the output's reference counting keeps them apart).
KeySequence allAtZero (int notes)
{
    KeySequence q;
    for (const bool isOn : { true, false })
        for (int i = 0; i < notes; ++i)
            q.events.push_back ({ i % 128, isOn ? 100 : 0, 1 + (i / 128) % 16, isOn, 0.0 });
    q.updateNoteStats();
    q.singleNote = q.chord = false; // a phrase: it plays its note-offs and loops
    return q;
}

// The densest shape on one channel and pitch: every note-on at 0, then every note-off at 0. The anchor's
// chord has one note key, so all its members take one final time: 0 for some seeds, above 0 for others.
KeySequence onePitchAtZero (int notes)
{
    KeySequence q;
    for (const bool isOn : { true, false })
        for (int i = 0; i < notes; ++i)
            q.events.push_back ({ 64, isOn ? 100 : 0, 1, isOn, 0.0 });
    q.updateNoteStats();
    q.singleNote = q.chord = false;
    return q;
}

// Whether a press at that sample (its seed) puts the members of onePitchAtZero's chord above 0.
bool liftsOnePitchChord (std::int64_t pressSample)
{
    using namespace vexillo::humanising;
    const auto key = chordKey (noteKey (0.0, 64, 1));
    return vexillo::splitmix64Unit (key ^ ((std::uint64_t) pressSample * golden)) > 0.6;
}

// What changes in the block before the press, after the timer planned the clip and before its next tick.
enum class ChangeAtPress
{
    none,
    stored,     // the window stores another clip on the key (storedClip)
    loopLength, // the loop length row changes (loopLengthAtPress)
    loopOn,     // looping is switched on (the scenario's loop setting before it: off)
    restored,   // the state is saved and restored as it is
    presetLoaded, // the set is saved as a preset file and loaded from it
    // The window stored another clip on the key (storedClip) a while before, long enough for it to be
    // copied ahead and planned; then the history command gives the key its clip back (undone), or gives it
    // back and, a while later, stores the other clip again (redone), in the block before the press.
    undone,
    redone
};

struct HumanisedScenario
{
    const char* name;
    KeySequence clip;
    int amount;
    int gridNote;      // inputQuantNote: 3 is 1/8, 4 is 1/16
    bool loop;
    int loopLengthIdx; // -1: the recorded length
    // How many other long phrases (the same clip on the first keys of phraseKeysBefore, each planned too)
    // were pressed before, a block apart, and still make their humanised events at the press; no launch
    // quantisation.
    int phrasesBefore = 0;
    // The amount changed to this just before the press, after the timer's plan and before its next tick
    // (0: unchanged): the press finds no plan for its settings.
    int amountAtPress = 0;
    // Struck again (not looped) a block after the press, while its first run still makes its events: that
    // run plays on as an overflow voice beside the new start.
    bool struckAgain = false;
    // Pressed at the first sample from the given offset on whose seed lifts onePitchAtZero's chord.
    bool liftingSeed = false;
    // The messages the whole clip plays at the least, for the comparison to mean anything (notes of one
    // channel and pitch share their output note: fewer).
    std::size_t leastMessages = 1000;
    ChangeAtPress change = ChangeAtPress::none;
    KeySequence storedClip {};
    int loopLengthAtPress = -1;
    bool dry = false; // the main layer dry: the press sounds the key's own pitch unless the clip plays it
    bool legato = false;
    bool transportPlays = false; // the host's transport plays from the first block: the loop's grid is its bars
};

HumanisedScenario changedAtPress (HumanisedScenario s, const char* name, ChangeAtPress change)
{
    s.name = name;
    s.change = change;
    return s;
}

struct HumanisedRun
{
    std::vector<TimedMessage> output; // from the press on, positions from the press
    std::vector<std::size_t> made;    // the slot's events after each block from the press on
    std::vector<std::size_t> steps;   // the humanised orders' steps in each block from the press on
    std::vector<std::size_t> clipWork; // and the block's clip work (EngineProbe::blockClipWork)
    bool planned = false;             // the slot held a usable plan at the press
    std::size_t allocations = 0;      // in the blocks from the press on (counted with room only)
};

// What the harness sent from sample `from` on, its positions counted from there.
std::vector<TimedMessage> outputFrom (const EngineHarness& h, int64_t from)
{
    std::vector<TimedMessage> out;
    for (const auto& t : h.output())
        if (t.sample >= from)
            out.push_back ({ t.sample - from, t.message });
    return out;
}

// Places the clip and presses the key `offset` samples into a block, then plays for playMs. With room,
// the timer ticks before the press: it readies the slot's storage, and, once the clip is copied ahead, its
// plan; without, it never ticks.
HumanisedRun play (const HumanisedScenario& s, int offset, bool room, double playMs)
{
    EngineHarness h;
    auto& p = h.processor();
    p.setInputQuantPower (true);
    p.setInputQuantNote (s.gridNote);
    p.setInputQuantAmount (s.amount);
    p.setLoopEnabled (s.loop && s.change != ChangeAtPress::loopOn);
    p.setLoopLengthIdx (s.loopLengthIdx);
    probe (p).settingsToPlace().layerDry[0] = s.dry;
    p.setLegato (s.legato);
    h.playHead().playing = s.transportPlays;
    const auto phraseKeys = std::vector<int> (std::begin (phraseKeysBefore), std::begin (phraseKeysBefore) + s.phrasesBefore);
    if (s.phrasesBefore > 0)
        p.setLaunchQuantPower (false); // each press starts at once, not joining another's cycle late
    h.runBlocks (2);
    probe (p).placeClip (0, humanisedKey, s.clip);
    for (const int key : phraseKeys)
        probe (p).placeClip (0, key, s.clip);
    if (room)
        p.serviceClipStorage(); // room for the clips
    h.runBlocks (12 * (1 + s.phrasesBefore)); // the copies ahead, 16384 events a block
    for (int i = 0; room && i <= s.phrasesBefore; ++i)
        p.serviceClipStorage(); // the plans, one a tick

    HumanisedRun run;
    const auto& slot = probe (p).slot (0, humanisedKey);
    run.planned = slot.humanisePlan.usable && slot.humanisePlan.key == humanisedKey;
    if (s.amountAtPress != 0)
        p.setInputQuantAmount (s.amountAtPress);
    if (s.change == ChangeAtPress::stored)
        p.setKeySequences ({ { humanisedKey, s.storedClip } }, {}, 0, false);
    if (s.change == ChangeAtPress::undone || s.change == ChangeAtPress::redone)
    {
        auto settle = [&]
        {
            h.runBlocks (12);
            if (room)
                p.serviceClipStorage();
        };
        p.setKeySequences ({ { humanisedKey, s.storedClip } }, {}, 0, false);
        settle();
        for (const int command : { -1, +1 })
        {
            p.requestHistoryCommand (command);
            h.runBlocks (1); // the block that takes the command
            if (s.change == ChangeAtPress::undone)
                break;
            if (command < 0)
                settle();
        }
    }
    if (s.change == ChangeAtPress::loopLength)
        p.setLoopLengthIdx (s.loopLengthAtPress);
    if (s.change == ChangeAtPress::loopOn)
        p.setLoopEnabled (true);
    if (s.change == ChangeAtPress::restored)
    {
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        p.setStateInformation (saved.getData(), (int) saved.getSize());
    }
    if (s.change == ChangeAtPress::presetLoaded)
    {
        const juce::TemporaryFile preset (".sketch");
        EXPECT_TRUE (p.writePresetFile (preset.getFile()));
        EXPECT_TRUE (p.loadPresetFile (preset.getFile()));
    }
    if (! room)
        probe (p).forgetHumanisePlans (0); // a store readies its phrases' room and plans them itself
    const auto before = s.phrasesBefore * h.blockSize();
    auto pressAt = h.position() + offset + before;
    while (s.liftingSeed && ! liftsOnePitchChord (pressAt))
        ++pressAt;
    for (int i = 0; i < s.phrasesBefore; ++i)
    {
        const auto key = phraseKeys[(std::size_t) i];
        const auto at = pressAt - (s.phrasesBefore - i) * h.blockSize();
        run.planned = run.planned && probe (p).slot (0, key).humanisePlan.usable;
        h.noteOn (at, key);
        h.noteOff (at + 40, key);
    }
    h.noteOn (pressAt, humanisedKey);
    if (! s.loop)
        h.noteOff (pressAt + 40, humanisedKey); // one shot: the phrase plays on (a looped one is held to loop)
    if (s.struckAgain)
    {
        h.noteOn (pressAt + h.blockSize() + 10, humanisedKey);
        h.noteOff (pressAt + h.blockSize() + 50, humanisedKey);
    }
    while (h.position() < pressAt + h.samplesForMs (playMs))
    {
        const auto stepsBefore = probe (p).humanisedSteps();
        h.countBlockAllocations (room);
        h.runBlocks (1);
        h.countBlockAllocations (false);
        if (h.position() > pressAt)
        {
            run.made.push_back (probe (p).slot (0, humanisedKey).events.size());
            run.steps.push_back (probe (p).humanisedSteps() - stepsBefore);
            run.clipWork.push_back (probe (p).blockClipWork());
        }
    }
    run.allocations = h.blockAllocations();
    const auto from = pressAt - before;
    run.output = outputFrom (h, from);
    EXPECT_TRUE (h.noteInvariantViolations().empty());
    return run;
}

// The events a block makes ahead of the walk, and those the walk plays: no start's block makes more.
constexpr std::size_t walkedPerBlock = (std::size_t) noteoutput::maxClipEventsWalkedPerBlock;
constexpr std::size_t madeAheadPerBlock = 16384; // a playing slot's copy a block
constexpr std::size_t portionWithWalk = madeAheadPerBlock + walkedPerBlock;

::testing::AssertionResult sameOutput (const HumanisedRun& expected, const HumanisedRun& actual)
{
    return vexillo::test::sameTimedOutput (expected.output, actual.output);
}

// The clip stored, its loop length changed, the state restored or a preset loaded in the block before the
// press.
std::vector<HumanisedScenario> changedScenarios (const KeySequence& clip, const KeySequence& storedClip)
{
    const HumanisedScenario base { "", clip, -50, 4, true, 3 };
    auto stored = changedAtPress (base, "another clip stored just before the press", ChangeAtPress::stored);
    stored.storedClip = storedClip;
    auto looped = changedAtPress (base, "the loop length changed to 1/8 just before the press", ChangeAtPress::loopLength);
    looped.loopLengthAtPress = 0;
    auto undone = changedAtPress (base, "another clip stored a while before, undone just before the press", ChangeAtPress::undone);
    undone.storedClip = storedClip;
    auto redone = changedAtPress (base, "another clip stored, undone, and redone just before the press", ChangeAtPress::redone);
    redone.storedClip = storedClip;
    return { stored, looped, changedAtPress (base, "looping switched on just before the press", ChangeAtPress::loopOn), changedAtPress (base, "the state restored just before the press", ChangeAtPress::restored),
             changedAtPress (base, "a preset loaded just before the press", ChangeAtPress::presetLoaded), undone, redone };
}

std::vector<HumanisedScenario> scenarios()
{
    auto changed = changedScenarios (randomPhrase (18, 6000, 4000.0), randomPhrase (19, 6000, 4000.0));
    std::vector<HumanisedScenario> all {
        { "random phrase, -50, 1/16, looped on a bar", randomPhrase (11, 6000, 4000.0), -50, 4, true, 3 },
        { "random phrase, -100, 1/8, looped on its own length", randomPhrase (12, 6000, 4000.0), -100, 3, true, -1 },
        { "random phrase, -35, 1/16, not looped", randomPhrase (13, 6000, 4000.0), -35, 4, false, 3 },
        { "random phrase, -35, 1/16, not looped, after four other phrases", randomPhrase (23, 20000, 4000.0), -35, 4, false, 3, 4 },
        { "every note at 0, -50, 1/16, looped on 1/8", allAtZero (6000), -50, 4, true, 0 },
        { "every note at 0, -100, 1/8, not looped", allAtZero (6000), -100, 3, false, 0 },
        { "random phrase, -50, 1/16, looped on a bar, after another phrase", randomPhrase (14, 6000, 4000.0), -50, 4, true, 3, 1 },
        { "random phrase, -50 changed to -60 at the press, 1/16, looped on a bar", randomPhrase (15, 6000, 4000.0), -50, 4, true, 3, 0, -60 },
        { "random phrase, -35, 1/16, not looped, struck again", randomPhrase (16, 6000, 4000.0), -35, 4, false, 3, 0, 0, true },
        { "every note at 0 on one pitch, -50, 1/16, looped on 1/8, a seed that lifts its chord", onePitchAtZero (6000), -50, 4, true, 0, 0, 0, false, true, 400 },
        { "random phrase, -100 changed to -30 at the press, 1/8, not looped", randomPhrase (17, 6000, 4000.0), -100, 3, false, 3, 0, -30 },
    };
    all.insert (all.end(), changed.begin(), changed.end());
    return all;
}

// Pressed at several moments of a block, for several cycles (a looped key is held): the same messages at
// the same samples as the whole clip quantised and sorted at the press and at each restart, allocating
// nothing from the press on; with a plan for the settings at the press, made in portions.
TEST (HumanisedStart, PlaysEveryMessageAtTheSampleOfAWholeQuantiseAndSort)
{
    for (const auto& s : scenarios())
        for (const int offset : { 0, 97, 255 })
        {
            SCOPED_TRACE (std::string (s.name) + ", pressed at " + std::to_string (offset));
            const double playMs = s.loop ? 4500.0 : 2500.0;
            const auto whole = play (s, offset, false, playMs);
            const auto portioned = play (s, offset, true, playMs);
            ASSERT_FALSE (whole.planned);
            ASSERT_TRUE (portioned.planned);
            ASSERT_GT (whole.output.size(), s.leastMessages) << "the clip must actually play for this to mean anything";
            EXPECT_TRUE (sameOutput (whole, portioned));
            EXPECT_EQ (portioned.allocations, 0u);
            if (s.amountAtPress == 0)
            {
                EXPECT_GT (std::accumulate (portioned.steps.begin(), portioned.steps.end(), std::size_t { 0 }), 0u)
                    << "a plan for the settings at the press: its events made in portions";
            }
            if (whole.made.front() > portionWithWalk)
            {
                EXPECT_LT (portioned.made.front(), whole.made.front()) << "the start's block made the clip whole";
            }
        }
}

// The room in which a start makes its humanised events comes with each long phrase's plan, only once
// the input quantisation humanises: every such phrase has its own, however many there are.
TEST (HumanisedStart, RoomForRunsComesWithEachPlanOnlyWhileHumanising)
{
    EngineHarness h;
    auto& p = h.processor();
    const auto clip = randomPhrase (31, 3000, 2000.0);
    const std::vector<int> keys { humanisedKey, 74, 76, 78, 80, 82 };
    for (const int key : keys)
        probe (p).placeClip (0, key, clip);
    auto serviceAll = [&]
    {
        p.serviceClipStorage(); // room for the clips
        h.runBlocks (2 * (int) keys.size()); // the copies ahead
        for (std::size_t i = 0; i <= keys.size(); ++i)
            p.serviceClipStorage(); // quantised or planned ahead, one a tick
    };
    auto withRoom = [&]
    {
        return std::count_if (keys.begin(), keys.end(),
                              [&] (int key) { return probe (p).humanisedRunHasRoom (0, key, clip.events.size()); });
    };
    serviceAll();
    EXPECT_EQ (withRoom(), 0) << "no input quantisation";

    p.setInputQuantPower (true);
    p.setInputQuantAmount (50);
    serviceAll();
    EXPECT_EQ (withRoom(), 0) << "quantising, not humanising";

    p.setInputQuantAmount (-50);
    serviceAll();
    EXPECT_EQ (withRoom(), (long) keys.size()) << "humanising";
}

// An undo gives the key back its clip's plan with the clip, for the clips the latest four stores replaced:
// the history carries no more plans than that (each may be tens of MB at the clip bound). The press after
// the undo of an older store quantises the whole clip in its block, as with no plan carried.
TEST (HumanisedStart, UndoGivesBackThePlansOfTheLatestStoresOnly)
{
    EngineHarness h;
    auto& p = h.processor();
    p.setInputQuantPower (true);
    p.setInputQuantNote (4);
    p.setInputQuantAmount (-50);
    p.setLaunchQuantPower (false); // each press starts in its block
    const std::vector<int> keys { 60, 62, 64, 66, 68, 70 };
    const auto clip = randomPhrase (41, 6000, 4000.0);
    auto edited = clip;
    for (auto& e : edited.events)
        ++e.note;
    for (const int key : keys)
        probe (p).placeClip (0, key, clip);
    p.serviceClipStorage(); // room for the clips
    h.runBlocks (8 * (int) keys.size()); // the copies ahead
    for (std::size_t i = 0; i <= keys.size(); ++i)
        p.serviceClipStorage(); // the plans, one a tick
    for (const int key : keys)
    {
        ASSERT_TRUE (probe (p).humanisedRunHasRoom (0, key, clip.events.size()));
        p.setKeySequences ({ { key, edited } }, {}, 0, false);
        h.runBlocks (2);
    }

    // Undone newest first: the last four keys stored get their plans back, the first two do not.
    for (std::size_t i = 0; i < keys.size(); ++i)
    {
        const int key = keys[keys.size() - 1 - i];
        SCOPED_TRACE ("the undo of the store on key " + std::to_string (key));
        p.requestHistoryCommand (-1);
        h.runBlocks (1);
        // The key's own run (the keys pressed before still make theirs).
        const auto& run = probe (p).slot (0, key).humanisePlan.run;
        const auto stepsBefore = run.steps();
        h.noteOn (h.position() + 17, key);
        h.noteOff (h.position() + 57, key);
        h.runBlocks (3);
        const bool inPortions = run.steps() > stepsBefore;
        EXPECT_EQ (inPortions, i < UndoHistory::maxCarriedCopies);
    }
    EXPECT_TRUE (h.noteInvariantViolations().empty());
}

// The window stores a long phrase over a key that held no planned phrase (nothing, or a short phrase): the
// store plans it, and its undo leaves the phrase's copy and plan beside the entry (the key's slot keeping
// its room), so that the redo gives them back and a press in the redo's block (before the timer's next tick) makes its humanised events in
// portions, allocating nothing, where it quantised the whole clip in that block. It plays every message at
// the sample of the same phrase placed without room and quantised and sorted whole at the same press.
TEST (HumanisedStart, RedoOfAStoreOverAKeyWithoutAPlanGivesThePhraseItsPlan)
{
    auto settle = [] (PluginProcessor& p)
    {
        p.setInputQuantPower (true);
        p.setInputQuantNote (4);
        p.setInputQuantAmount (-50);
        p.setLaunchQuantPower (false); // the press starts in its block
    };
    struct Case
    {
        const char* name;
        int priorNotes; // of the phrase the key held before the store; 0: nothing
    };
    constexpr int key = 64;
    const auto stored = randomPhrase (62, 6000, 4000.0);
    for (const auto& c : { Case { "over an empty key", 0 }, Case { "over a short phrase", 100 },
                           Case { "over a short phrase longer than a slot's first room", 1500 } })
    {
        SCOPED_TRACE (c.name);
        EngineHarness h;
        auto& p = h.processor();
        settle (p);
        if (c.priorNotes > 0)
            probe (p).placeClip (0, key, randomPhrase (61, c.priorNotes, 1500.0));
        p.serviceClipStorage();
        h.runBlocks (8);
        p.serviceClipStorage();
        ASSERT_EQ (p.setKeySequences ({ { key, stored } }, {}, 0, false), StoreRefusal::none);
        h.runBlocks (2);
        ASSERT_TRUE (probe (p).humanisedRunHasRoom (0, key, stored.events.size())) << "the store must plan the phrase";
        const auto roomBefore = probe (p).slot (0, key).room();
        p.requestHistoryCommand (-1);
        h.runBlocks (1);
        // The slot keeps its room, whatever it gave away with the phrase's copy.
        EXPECT_GE (probe (p).slot (0, key).room(), roomBefore);
        p.requestHistoryCommand (+1); // taken at the start of the press's block

        const auto pressAt = h.position() + 37;
        h.noteOn (pressAt, key);
        h.noteOff (pressAt + 40, key);
        HumanisedRun run;
        std::size_t startQuantised = 0;
        while (h.position() < pressAt + h.samplesForMs (2500.0))
        {
            const auto stepsBefore = probe (p).humanisedSteps();
            h.countBlockAllocations (true);
            h.runBlocks (1);
            h.countBlockAllocations (false);
            startQuantised += probe (p).blockStartQuantised();
            run.steps.push_back (probe (p).humanisedSteps() - stepsBefore);
        }
        run.allocations = h.blockAllocations();
        run.output = outputFrom (h, pressAt);
        EXPECT_TRUE (h.noteInvariantViolations().empty());
        ASSERT_TRUE (vexillo::eventsEqual (probe (p).clipAsHeld (0, key).events, stored.events));

        EngineHarness whole;
        settle (whole.processor());
        probe (whole.processor()).placeClip (0, key, stored);
        whole.noteOn (pressAt, key);
        whole.noteOff (pressAt + 40, key);
        whole.run (pressAt + whole.samplesForMs (2500.0) - whole.position());
        HumanisedRun reference;
        reference.output = outputFrom (whole, pressAt);

        EXPECT_EQ (startQuantised, 0u) << "the press quantised the whole clip in its block";
        EXPECT_GT (std::accumulate (run.steps.begin(), run.steps.end(), std::size_t { 0 }), 0u);
        ASSERT_GT (reference.output.size(), 1000u);
        EXPECT_TRUE (sameOutput (reference, run));
        EXPECT_EQ (run.allocations, 0u);
    }
}

// How several long phrases come to their keys at once.
enum class StoredAtOnce
{
    window, // the window stores a new clip on each key in one store
    state,  // a set saved as the host's state (by another processor) is restored
    preset  // a set saved as a preset file (by another processor) is loaded
};

// Long phrases stored at once on the keys of fiveLongPhraseKeys in the block before the last of those keys
// is pressed (the last that a store plans). keysHeldClips: the keys held phrases as long before, so that the
// timer gave their slots room and planned them (with room); else they held nothing, their slots without room
// for the phrases. The state and the preset are saved by another processor holding the phrases. With room,
// the timer ticks before the store; without, it never ticks and no plan is left at the press, so that the
// press quantises the whole clip in its block.
constexpr int fiveLongPhraseKeys[] = { 60, 62, 64, 66, 68 };

HumanisedRun playLastOfFiveStored (StoredAtOnce how, bool keysHeldClips, int offset, bool room)
{
    auto settle = [] (PluginProcessor& p)
    {
        p.setInputQuantPower (true);
        p.setInputQuantNote (4);
        p.setInputQuantAmount (-50);
        p.setLoopEnabled (false);
        p.setLaunchQuantPower (false);
    };
    EngineHarness h, from;
    auto& p = h.processor();
    settle (p);
    settle (from.processor());
    h.runBlocks (2);
    std::vector<KeyedSequence> stored;
    unsigned seed = 51;
    for (const int key : fiveLongPhraseKeys)
    {
        const auto before = randomPhrase (seed++, 15000, 4000.0);
        if (keysHeldClips)
            probe (p).placeClip (0, key, before);
        stored.push_back ({ key, randomPhrase (seed++, 15000, 4000.0) });
        probe (from.processor()).placeClip (0, key, stored.back().sequence);
    }
    if (room)
        p.serviceClipStorage(); // room for the clips
    h.runBlocks (4 * (int) stored.size()); // the copies ahead
    for (std::size_t i = 0; room && i <= stored.size(); ++i)
        p.serviceClipStorage(); // the plans, one a tick

    if (how == StoredAtOnce::window)
    {
        EXPECT_EQ (p.setKeySequences (stored, {}, 0, false), StoreRefusal::none);
    }
    if (how == StoredAtOnce::state)
    {
        juce::MemoryBlock saved;
        from.processor().getStateInformation (saved);
        p.setStateInformation (saved.getData(), (int) saved.getSize());
    }
    if (how == StoredAtOnce::preset)
    {
        const juce::TemporaryFile preset (".sketch");
        EXPECT_TRUE (from.processor().writePresetFile (preset.getFile()));
        EXPECT_TRUE (p.loadPresetFile (preset.getFile()));
    }
    if (! room)
        probe (p).forgetHumanisePlans (0);

    const int key = stored.back().key;
    HumanisedRun run;
    run.planned = probe (p).humanisedRunHasRoom (0, key, stored.back().sequence.events.size());
    const auto pressAt = h.position() + offset;
    h.noteOn (pressAt, key);
    h.noteOff (pressAt + 40, key);
    while (h.position() < pressAt + h.samplesForMs (2500.0))
    {
        const auto stepsBefore = probe (p).humanisedSteps();
        h.countBlockAllocations (room);
        h.runBlocks (1);
        h.countBlockAllocations (false);
        run.made.push_back (probe (p).slot (0, key).events.size());
        run.steps.push_back (probe (p).humanisedSteps() - stepsBefore);
    }
    run.allocations = h.blockAllocations();
    run.output = outputFrom (h, pressAt);
    EXPECT_TRUE (h.noteInvariantViolations().empty());
    return run;
}

// More long phrases than four stored at once, by the window's store, a state restored or a preset loaded,
// on keys whose slots had room for them or on keys that held nothing: every one of them arrives with its
// room and plan, so that the last, pressed in the block right after the store (before the timer's next
// tick), makes its humanised events in portions, allocating nothing, and plays the same messages at the
// same samples as the whole clip quantised and sorted in the start's block.
TEST (HumanisedStart, EveryLongPhraseOfOneStoreIsPlanned)
{
    struct Case
    {
        const char* name;
        StoredAtOnce how;
        bool keysHeldClips;
    };
    for (const auto& c : { Case { "the window's store", StoredAtOnce::window, true },
                           Case { "the window's store on keys that held nothing", StoredAtOnce::window, false },
                           Case { "a state restored", StoredAtOnce::state, true },
                           Case { "a state restored on keys that held nothing", StoredAtOnce::state, false },
                           Case { "a preset loaded", StoredAtOnce::preset, true } })
        for (const int offset : { 0, 201 })
        {
            SCOPED_TRACE (std::string (c.name) + ", pressed at " + std::to_string (offset));
            const auto whole = playLastOfFiveStored (c.how, c.keysHeldClips, offset, false);
            const auto portioned = playLastOfFiveStored (c.how, c.keysHeldClips, offset, true);
            ASSERT_FALSE (whole.planned);
            EXPECT_TRUE (portioned.planned);
            ASSERT_GT (whole.output.size(), 1000u) << "the clip must actually play for this to mean anything";
            EXPECT_TRUE (sameOutput (whole, portioned));
            EXPECT_EQ (portioned.allocations, 0u);
            EXPECT_GT (std::accumulate (portioned.steps.begin(), portioned.steps.end(), std::size_t { 0 }), 0u)
                << "its events made in portions from its plan";
            ASSERT_GT (whole.made.front(), portionWithWalk);
            EXPECT_LE (portioned.made.front(), portionWithWalk) << "the start's block made the clip whole";
        }
}

// The start's block, and each block after it, makes at most a bounded portion of the clip beyond what the
// walk has reached, in a bounded number of steps; so does each loop restart's block. Alone, while another
// long humanised phrase still makes its events, pressed just after the amount changed (before the timer's
// next tick), with a seed that puts the members of a chord struck on one pitch above 0 (each member
// was taken before the event after the anchor was known), and pressed just after the window stored another
// clip on the key, the loop length changed, looping was switched on, the state was restored or a preset
// loaded, or an undo or a redo gave the key back a clip stored on it before (before the timer's next tick).
TEST (HumanisedStart, EachBlockMakesAtMostABoundedPortion)
{
    // Long enough that a portion is not the whole clip: 60000 notes, about 4 s, looped on a bar (2 s).
    const auto clip = randomPhrase (21, 60000, 4000.0);
    std::vector<HumanisedScenario> scenarios {
        { "alone", clip, -50, 4, true, 3 },
        { "after another phrase", clip, -50, 4, true, 3, 1 },
        { "after four other phrases", clip, -50, 4, true, 3, 4 },
        { "the amount changed just before the press", clip, -50, 4, true, 3, 0, -60 },
        { "every note at 0 on one pitch, a seed that lifts its chord", onePitchAtZero (60000), -50, 4, true, 0, 0, 0, false, true },
    };
    const auto changed = changedScenarios (clip, randomPhrase (22, 60000, 4000.0));
    scenarios.insert (scenarios.end(), changed.begin(), changed.end());
    for (const auto& s : scenarios)
    {
        SCOPED_TRACE (s.name);
        const auto run = play (s, 31, true, 4500.0);
        ASSERT_TRUE (run.planned);
        constexpr std::size_t blockSteps = madeAheadPerBlock + walkedPerBlock + 64; // those steps, and the walk's events
        const auto n = s.clip.events.size();
        ASSERT_GE (run.made.size(), 4u);
        EXPECT_LE (run.made[0], portionWithWalk) << "the start's block";
        bool restarted = false;
        for (std::size_t b = 0; b < run.made.size(); ++b)
        {
            if (b > 0)
            {
                EXPECT_LE (run.made[b], run.made[b - 1] + portionWithWalk) << "block " << b << " after the press";
            }
            EXPECT_LE (run.steps[b], blockSteps) << "block " << b << " after the press";
            // Counted in the block's clip work, so that the copy ahead into idle slots and the key-snap
            // root's walk do not add their full portions beside it.
            EXPECT_GE (run.clipWork[b], run.steps[b]) << "block " << b << " after the press";
            restarted = restarted || (b > 0 && run.made[b] < run.made[b - 1]);
        }
        EXPECT_TRUE (restarted) << "the clip must loop for this to mean anything";
        EXPECT_LT (run.made[0], n);
        EXPECT_EQ (run.allocations, 0u);
    }
}

// A phrase of 30000 notes (dense: about a second) without the key's own pitch (its notes a semitone lower),
// and with one note of that pitch at atMs when given.
KeySequence phraseWithKeyPitchAt (unsigned seed, std::optional<double> atMs)
{
    auto q = randomPhrase (seed, 30000, 4000.0);
    std::vector<std::pair<double, ClipEvent>> timed;
    double t = 0.0;
    for (auto e : q.events)
    {
        t += e.waitMs;
        if (e.note == humanisedKey)
            e.note = humanisedKey - 1;
        timed.push_back ({ t, e });
    }
    if (atMs)
    {
        timed.push_back ({ *atMs, ClipEvent { humanisedKey, 100, 2, true, 0.0 } });
        timed.push_back ({ *atMs + 60.0, ClipEvent { humanisedKey, 0, 2, false, 0.0 } });
    }
    std::stable_sort (timed.begin(), timed.end(), [] (const auto& a, const auto& b)
                      { return a.first < b.first || (a.first == b.first && ! a.second.noteOn && b.second.noteOn); });
    q.events.clear();
    double previous = 0.0;
    for (auto& [at, e] : timed)
    {
        e.waitMs = at - previous;
        previous = at;
        q.events.push_back (e);
    }
    q.updateNoteStats();
    return q;
}

// Whether the press sounded the key's own pitch at its sample (the dry note: the clip's first note is
// another pitch).
bool soundsDryNote (const HumanisedRun& run)
{
    return std::any_of (run.output.begin(), run.output.end(), [] (const TimedMessage& t)
                        { return t.sample == 0 && t.message.isNoteOn() && t.message.getNoteNumber() == humanisedKey; });
}

// A dry press of a planned long phrase: the key's own pitch sounds beside the clip unless the clip as
// humanised (and cut to its loop) plays it. The plan tells that without the clip's events, but where the
// seed alone decides (a note-on of the pitch whose jitter reaches across the cut): the same messages at the
// same samples as the whole clip quantised and sorted at the press, with only a bounded portion made in the
// press's block where the plan tells. The cut, a bar of the clip's tempo, is at 2051.3 ms; the pitch moves
// by up to 32 ms from the grid and 22.5 ms of jitter at -50 on 1/16.
TEST (HumanisedStart, DryPressAsksThePlanWhetherTheClipPlaysTheKeysPitch)
{
    struct Case
    {
        const char* name;
        std::optional<double> keyPitchAtMs;
        bool loop;
        std::optional<bool> drySounds; // none: the seed decides, or the first cycle's cut
        bool legato = false;
    };
    const Case cases[] = {
        { "not looped, the clip plays the pitch", 1000.0, false, false },
        { "not looped, the clip does not play the pitch", std::nullopt, false, true },
        { "looped on a bar, the pitch surely before the cut", 1000.0, true, false },
        { "looped on a bar, the pitch surely past the cut", 2600.0, true, true },
        { "looped on a bar, the pitch at the cut: the seed decides", 2051.3, true, std::nullopt },
        // Legato on a set loop length cuts the first cycle short, to end on the loop's grid (the host's bars),
        // so that the pitch at 2000 ms falls past it for some seeds: the question is asked of that cycle,
        // which the run finishes whole for.
        { "looped on a bar, legato, the pitch before the cut but not the first cycle's", 2000.0, true, std::nullopt, true },
    };
    for (const auto& c : cases)
    {
        HumanisedScenario s { c.name, phraseWithKeyPitchAt (31, c.keyPitchAtMs), -50, 4, c.loop, 3 };
        s.dry = true;
        s.legato = s.transportPlays = c.legato;
        for (const int offset : { 0, 97, 255 })
        {
            SCOPED_TRACE (std::string (c.name) + ", pressed at " + std::to_string (offset));
            const double playMs = c.loop ? 4500.0 : 2500.0;
            const auto whole = play (s, offset, false, playMs);
            const auto portioned = play (s, offset, true, playMs);
            ASSERT_FALSE (whole.planned);
            ASSERT_TRUE (portioned.planned);
            ASSERT_GT (whole.output.size(), s.leastMessages);
            if (c.drySounds)
            {
                EXPECT_EQ (soundsDryNote (whole), *c.drySounds);
            }
            EXPECT_TRUE (sameOutput (whole, portioned));
            EXPECT_EQ (portioned.allocations, 0u);
            ASSERT_GT (whole.made.front(), portionWithWalk) << "the clip must be long enough for this to mean anything";
            if (c.drySounds)
            {
                EXPECT_LE (portioned.made.front(), portionWithWalk) << "the press's block humanised the whole clip";
            }
            else
            {
                EXPECT_EQ (portioned.made.front(), whole.made.front()) << "only the whole clip tells";
            }
        }
    }
}

// A take with live resampling of notes held to its stop (a long phrase: half note-ons, half the note-offs
// its commit closes them with over a few blocks), landed on its root key; the key pressed `pressOffset`
// samples into the block right after the take landed, before the timer's next tick could plan it (or,
// with duringClosing, in the block right after the stop, landing it first). The notes' own clip ends in the
// block after the stop, so that nothing else sounds from the press on. On an upper layer, that layer is
// focused and alone takes the keyboard (single-layer interaction), both clips on it.
constexpr int takeKey = 36;   // below the modifier octave
constexpr int heldKey = 30;   // the held notes' clip
constexpr int heldNotes = 40000;
constexpr double heldSpacingMs = 0.05;
constexpr double harnessRate = vexillo::test::harnessSampleRate;

// Notes of one pitch held to their clip's end (a note-off of a pitch it does not sound), a block after the
// take's stop `stopAfter` samples after the clip's start.
KeySequence heldClip (std::int64_t stopAfter)
{
    KeySequence held;
    held.events.assign ((std::size_t) heldNotes, ClipEvent { 40, 100, 3, true, heldSpacingMs });
    held.events.front().waitMs = 0.0;
    const double heldMs = heldSpacingMs * (heldNotes - 1);
    held.events.push_back ({ 41, 0, 3, false, (double) (stopAfter + 256) * 1000.0 / harnessRate - heldMs });
    held.updateNoteStats();
    held.singleNote = held.chord = false;
    return held;
}

struct PressAfterTake
{
    int layer = 0;
    bool throughCascade = false; // the key pressed through the cascade, not on its layer's input
    HumanisedRun run;
    KeySequence landed;     // the take's clip as it landed
    std::int64_t heldAt = 0, stopAfter = 0; // the held notes' start, and the take's stop after it
    std::int64_t pressAt = 0;
    std::size_t closingBlocks = 0; // the blocks from the stop's to the landing's
    std::size_t notesLeftAtPress = 0; // the note-offs the commit had still to close in the press's block
    std::size_t pressLengthSteps = 0; // the steps the press's block spent measuring the take's length
    double lengthMs = 0.0;            // the slot's length after the press's block
    // In the press's block: the note-offs the commit wrote, and the events copied into the key's slot
    // beyond those the take's plan held before it.
    std::size_t pressNoteOffsWritten = 0, pressCopied = 0;
    KeySequence read;                 // the key's clip as the window read it (readAfterBlocks)
    bool landingAtRead = false;       // the take still landing when the window read it
    std::size_t takeAllocations = 0; // in the blocks from the record key's to the landing's
    bool priorPlanned = false;        // the key's clip before the take was planned at the record key's press
    std::size_t startQuantised = 0;   // clip events the starts quantised whole, from the press's block on
};

// Input quantisation at `amount` on a 1/16 grid, no launch quantisation, the take's key the root, played on
// `layer`.
void quantiseOnTakeKey (PluginProcessor& p, int amount, int layer = 0)
{
    p.setInputQuantPower (true);
    p.setInputQuantNote (4);
    p.setInputQuantAmount (amount);
    p.setLaunchQuantPower (false);
    p.requestRootKey (takeKey);
    if (layer > 0)
    {
        p.setVisibleLayerCount (3);
        p.setKeyboardInteraction ((int) LayerMode::oneLayer);
        probe (p).placeFocus (layer);
    }
}

// A setting changed while the take runs: the amount, to amountAfterChange, halfway through the capture or
// in the first of its closing blocks.
enum class ChangeDuringTake
{
    none,
    capturing,
    closing
};
constexpr int amountAfterChange = -65;

// What comes between the take's landing and the key's press, before the timer's next tick: nothing, or the
// history command. For the next three the key held a long phrase (priorClip) before the take, planned by
// the timer, which the take replaces: the undo gives it back, in the press's block or in the block before
// it; or the undo and, in the next block (the press's), the redo give the take's clip back. The last two
// undo and redo the same way a take over a key that held no planned phrase: nothing, or a short phrase
// (shortPriorClip).
enum class AfterLanding
{
    pressed,
    undoneInPressBlock,
    undoneBlockBefore,
    undoneAndRedone,
    overEmptyKeyUndoneAndRedone,
    overShortPhraseUndoneAndRedone
};

KeySequence priorClip() { return randomPhrase (51, 6000, 4000.0); }
// Short enough that no copy ahead or plan is made of it; longer than a slot's first room.
KeySequence shortPriorClip() { return randomPhrase (53, 900, 1500.0); }

bool replacesPlannedPhrase (AfterLanding after)
{
    return after == AfterLanding::undoneInPressBlock || after == AfterLanding::undoneBlockBefore
           || after == AfterLanding::undoneAndRedone;
}

bool redone (AfterLanding after)
{
    return after == AfterLanding::undoneAndRedone || after == AfterLanding::overEmptyKeyUndoneAndRedone
           || after == AfterLanding::overShortPhraseUndoneAndRedone;
}

// readAfterBlocks: with 0 or more, the window reads the key's clip that many blocks after the press's.
// throughCascade (a take on an upper layer): from the press's block on, the layers cascade, and the key is
// played on the main input, its plain note on the main layer pressing the take's key on the layer above.
PressAfterTake playAfterTake (int pressOffset, bool duringClosing, double playMs, int amount = -50,
                              ChangeDuringTake change = ChangeDuringTake::none, int readAfterBlocks = -1, int layer = 0,
                              AfterLanding after = AfterLanding::pressed, bool throughCascade = false)
{
    EngineHarness h;
    auto& p = h.processor();
    quantiseOnTakeKey (p, amount, layer);
    p.setLiveResample (true);
    const auto stopAfter = h.samplesForMs (heldSpacingMs * (heldNotes - 1)) + 3 * h.blockSize();
    probe (p).placeClip (layer, heldKey, heldClip (stopAfter));
    if (replacesPlannedPhrase (after))
        probe (p).placeClip (layer, takeKey, priorClip());
    if (after == AfterLanding::overShortPhraseUndoneAndRedone)
        probe (p).placeClip (layer, takeKey, shortPriorClip());
    p.serviceClipStorage();
    int blocks = 0;
    auto block = [&]
    {
        h.runBlocks (1);
        if (++blocks % 3 == 0)
            p.serviceClipStorage(); // the timer, as in a host
    };
    for (int i = 0; i < 20; ++i)
        block();
    bool counting = false; // the take's blocks, not the timer's ticks
    auto takeBlock = [&]
    {
        h.countBlockAllocations (counting);
        h.runBlocks (1);
        h.countBlockAllocations (false);
        if (++blocks % 3 == 0)
            p.serviceClipStorage();
    };

    PressAfterTake t;
    t.layer = layer;
    t.throughCascade = throughCascade;
    t.priorPlanned = probe (p).humanisedRunHasRoom (layer, takeKey, priorClip().events.size());
    const auto start = h.position() + 5;
    t.heldAt = start + 1;
    t.stopAfter = stopAfter;
    h.noteOn (start, vexillo::test::recordKey);
    h.noteOn (start + 1, heldKey);
    h.noteOff (start + 41, heldKey); // one shot: the clip plays on
    const auto stop = start + stopAfter;
    h.noteOff (stop, vexillo::test::recordKey);
    counting = true;
    while (h.position() <= stop)
    {
        if (change == ChangeDuringTake::capturing && h.position() >= start + stopAfter / 2)
        {
            p.setInputQuantAmount (amountAfterChange);
            change = ChangeDuringTake::none;
        }
        takeBlock();
    }

    auto& r = probe (p).takeToPlace();
    while (! duringClosing && r.closing.pending && t.closingBlocks < 100)
    {
        if (change == ChangeDuringTake::closing)
            p.setInputQuantAmount (amountAfterChange);
        h.countBlockAllocations (true);
        h.runBlocks (1); // no tick: the press comes before the timer's next one
        h.countBlockAllocations (false);
        ++t.closingBlocks;
    }
    EXPECT_TRUE (duringClosing ? r.closing.pending : ! r.closing.pending);
    t.takeAllocations = h.blockAllocations();

    // The history command is taken at the start of the block after the request, before that block's input.
    t.pressAt = h.position() + pressOffset;
    if (after != AfterLanding::pressed)
        p.requestHistoryCommand (-1);
    if (after == AfterLanding::undoneBlockBefore || redone (after))
    {
        h.runBlocks (1);
        t.pressAt += h.blockSize();
    }
    if (redone (after))
        p.requestHistoryCommand (+1);
    if (throughCascade)
        p.setKeyboardInteraction ((int) LayerMode::cascade);
    h.noteOn (t.pressAt, takeKey);
    h.noteOff (t.pressAt + 40, takeKey);
    t.notesLeftAtPress = r.closing.notesLeft;
    const auto& slot = probe (p).slot (layer, takeKey);
    while (h.position() < t.pressAt + h.samplesForMs (playMs))
    {
        const auto stepsBefore = probe (p).humanisedSteps();
        const auto lengthStepsBefore = probe (p).takeLengthSteps();
        const auto plannedBefore = probe (p).takePlanEvents();
        if (h.position() > t.pressAt)
            t.run.planned = t.run.planned || (slot.humanisePlan.usable && slot.humanisePlan.key == takeKey);
        if (readAfterBlocks >= 0 && t.run.made.size() == (std::size_t) readAfterBlocks + 1)
        {
            t.landingAtRead = r.closing.pending;
            t.read = p.getKeySequence (takeKey, layer); // as the window reads it, under the lock
        }
        h.countBlockAllocations (true);
        h.runBlocks (1);
        h.countBlockAllocations (false);
        if (h.position() > t.pressAt && t.run.made.empty())
        {
            t.pressLengthSteps = probe (p).takeLengthSteps() - lengthStepsBefore;
            t.lengthMs = slot.lengthMs;
            t.pressNoteOffsWritten = t.notesLeftAtPress - r.closing.notesLeft;
            t.pressCopied = slot.sourceEvents.size() - std::min (slot.sourceEvents.size(), plannedBefore);
        }
        if (h.position() > t.pressAt)
        {
            t.startQuantised += probe (p).blockStartQuantised();
            t.run.made.push_back (slot.events.size());
            t.run.steps.push_back (probe (p).humanisedSteps() - stepsBefore);
            t.run.clipWork.push_back (probe (p).blockClipWork());
        }
    }
    t.run.allocations = h.blockAllocations() - t.takeAllocations;
    for (const auto& m : h.output())
        if (m.sample >= t.pressAt)
            t.run.output.push_back ({ m.sample - t.pressAt, m.message });
    t.landed = probe (p).clipAsHeld (layer, takeKey);
    EXPECT_TRUE (h.noteInvariantViolations().empty());
    return t;
}

// The same clip placed on the key with no room from the timer, pressed at the same sample, the held notes
// played as in the take: the whole clip quantised and sorted in the press's block.
HumanisedRun playPlacedWhole (const PressAfterTake& take, double playMs, int amount = -50)
{
    const auto& clip = take.landed;
    const auto pressAt = take.pressAt;
    EngineHarness h;
    auto& p = h.processor();
    quantiseOnTakeKey (p, amount, take.layer);
    probe (p).placeClip (take.layer, takeKey, clip);
    probe (p).placeClip (take.layer, heldKey, heldClip (take.stopAfter));
    h.noteOn (take.heldAt, heldKey);
    h.noteOff (take.heldAt + 40, heldKey);
    h.noteOn (pressAt, takeKey);
    h.noteOff (pressAt + 40, takeKey);
    if (take.throughCascade)
    {
        h.run (pressAt - pressAt % h.blockSize() - h.position()); // to the press's block
        p.setKeyboardInteraction ((int) LayerMode::cascade);
    }
    h.run (pressAt + h.samplesForMs (playMs) - h.position());
    HumanisedRun run;
    for (const auto& m : h.output())
        if (m.sample >= pressAt)
            run.output.push_back ({ m.sample - pressAt, m.message });
    return run;
}

// Pressed right after a take landed, before the timer's next tick (or during its closing blocks, landing it
// first), the whole clip quantised in the start's block finds its storage ready: the timer readied the
// take's target key and the working buffers for the take's room while it ran. Every block from the press
// on allocates nothing, and plays what the same clip placed on the key plays.
TEST (HumanisedStart, PressedRightAfterATakeLandsAllocatesNothing)
{
    struct Case
    {
        const char* name;
        bool duringClosing;
        int offset, amount;
    };
    for (const auto& c : { Case { "humanised, pressed after the landing", false, 0, -50 },
                           Case { "humanised, pressed during the closing blocks", true, 131, -50 },
                           Case { "quantised, pressed after the landing", false, 131, 50 } })
    {
        SCOPED_TRACE (c.name);
        const auto take = playAfterTake (c.offset, c.duringClosing, 2500.0, c.amount);
        ASSERT_GT (take.landed.events.size(), (std::size_t) heldNotes);
        const auto whole = playPlacedWhole (take, 2500.0, c.amount);
        ASSERT_GT (whole.output.size(), 1000u);
        EXPECT_TRUE (sameOutput (whole, take.run));
        EXPECT_EQ (take.run.allocations, 0u);
    }
}
} // namespace humanisedstart

namespace humanisedstart
{
// Pressed right after a take landed, before the timer's next tick: the key's slot holds the plan the take
// grew (its commit's closing note-offs fed in portions) and its copy, so that the start makes its events in
// portions, bounded in each block, and plays the same messages at the same samples as the whole clip
// quantised and sorted at the press. An amount changed halfway through the capture begins the plan again
// for it; one changed while the take closes drops it, and the press quantises the whole clip, as before.
// Pressed during the closing blocks, the press lands the take before its plan has taken the note-offs
// still to close: the start plays what the plan has made final while the plan takes the rest, a portion a
// block, and plays the same messages at the same samples too. The take's quantised length is measured in
// the press's block in a bounded number of steps: the events the plan was behind one by one, the note-offs
// the landing closed at once a channel and pitch at a time, not one by one. Nor does the press's block write
// the note-offs still to close, or copy them into the key's slot: the next blocks do, a portion each, while
// the start plays; the window reading the key's clip meanwhile reads it whole. A take recorded into an upper
// layer lands so into its key on that layer as well, pressed there or reached through the cascade (the
// release through the cascade in the press's block leaving it so). A take that replaced a long phrase its key held planned
// leaves that phrase's copy and plan beside its undo entry: an undo right after the landing (in the press's
// block or the one before) gives them back with the phrase, and a redo after it the take's own, so that
// neither press quantises a clip whole in its block. So does the redo of a take over a key that held no
// planned phrase (nothing, or a short phrase): its undo leaves the take's copy and plan beside the entry.
TEST (HumanisedStart, PressedRightAfterATakeLandsPlaysTheWholeSortInPortions)
{
    struct Case
    {
        const char* name;
        int offset;
        ChangeDuringTake change;
        bool inPortions;
        bool duringClosing = false;
        int readAfterBlocks = -1;
        int layer = 0;
        AfterLanding after = AfterLanding::pressed;
        bool throughCascade = false;
    };
    for (const auto& c : { Case { "pressed after the landing, at 0", 0, ChangeDuringTake::none, true },
                           Case { "pressed after the landing, at 131", 131, ChangeDuringTake::none, true },
                           Case { "the amount changed halfway through the capture", 57, ChangeDuringTake::capturing, true },
                           Case { "the amount changed while the take closes", 57, ChangeDuringTake::closing, false },
                           Case { "pressed during the closing blocks, at 0", 0, ChangeDuringTake::none, true, true },
                           Case { "pressed during the closing blocks, at 131", 131, ChangeDuringTake::none, true, true },
                           Case { "pressed during the closing blocks, the clip read in the block after", 131,
                                  ChangeDuringTake::none, true, true, 0 },
                           Case { "on layer 1, pressed during the closing blocks, at 131", 131, ChangeDuringTake::none, true, true, -1, 1 },
                           Case { "on layer 2, pressed during the closing blocks, at 0, the clip read in the block after", 0,
                                  ChangeDuringTake::none, true, true, 0, 2 },
                           Case { "on layer 1, pressed through the cascade during the closing blocks, at 131", 131,
                                  ChangeDuringTake::none, true, true, -1, 1, AfterLanding::pressed, true },
                           Case { "on layer 1, pressed through the cascade during the closing blocks, at 0, the clip read in "
                                  "the block after", 0, ChangeDuringTake::none, true, true, 0, 1, AfterLanding::pressed, true },
                           Case { "undone in the press's block, at 0", 0, ChangeDuringTake::none, true, false, -1, 0,
                                  AfterLanding::undoneInPressBlock },
                           Case { "undone in the press's block, at 131", 131, ChangeDuringTake::none, true, false, -1, 0,
                                  AfterLanding::undoneInPressBlock },
                           Case { "undone in the block before the press", 57, ChangeDuringTake::none, true, false, -1, 0,
                                  AfterLanding::undoneBlockBefore },
                           Case { "undone, then redone in the press's block", 57, ChangeDuringTake::none, true, false, -1, 0,
                                  AfterLanding::undoneAndRedone },
                           Case { "over an empty key, undone, then redone in the press's block", 57, ChangeDuringTake::none, true,
                                  false, -1, 0, AfterLanding::overEmptyKeyUndoneAndRedone },
                           Case { "over a short phrase, undone, then redone in the press's block", 131, ChangeDuringTake::none,
                                  true, false, -1, 0, AfterLanding::overShortPhraseUndoneAndRedone } })
    {
        SCOPED_TRACE (c.name);
        const auto take = playAfterTake (c.offset, c.duringClosing, 2500.0, -50, c.change, c.readAfterBlocks, c.layer, c.after,
                                         c.throughCascade);
        const int amountAtPress = c.change == ChangeDuringTake::none ? -50 : amountAfterChange;
        const bool undone = c.after == AfterLanding::undoneInPressBlock || c.after == AfterLanding::undoneBlockBefore;
        if (replacesPlannedPhrase (c.after))
        {
            ASSERT_TRUE (take.priorPlanned) << "the key's phrase must be planned before the take for this to mean anything";
        }
        if (undone)
        {
            ASSERT_TRUE (vexillo::eventsEqual (take.landed.events, priorClip().events));
        }
        else
        {
            ASSERT_GT (take.landed.events.size(), (std::size_t) heldNotes);
        }
        if (! c.duringClosing)
        {
            EXPECT_GE (take.closingBlocks, 2u) << "the commit must close its notes over blocks for this to mean anything";
        }
        else
        {
            EXPECT_GT (take.notesLeftAtPress, 4 * TakeHumanising::eventsPerBlock) << "the press must land many note-offs";
            EXPECT_LE (take.pressLengthSteps, TakeHumanising::eventsPerBlock + 16 * 128) << "the press's block";
            TimingScratch scratch;
            const auto& q = take.landed;
            const double lengthMs = vexillo::quantisedLengthMs (q.events, q.tailMs, q.bpm, { true, 4, 0, amountAtPress }, scratch);
            EXPECT_EQ (std::memcmp (&lengthMs, &take.lengthMs, sizeof lengthMs), 0) << lengthMs << " and " << take.lengthMs;
            EXPECT_LE (take.pressNoteOffsWritten, TakeHumanising::eventsPerBlock) << "the press's block";
            EXPECT_LE (take.pressCopied, 2 * TakeHumanising::eventsPerBlock) << "the press's block";
        }
        if (c.readAfterBlocks >= 0)
        {
            EXPECT_TRUE (take.landingAtRead) << "the window must read while the take lands for this to mean anything";
            EXPECT_TRUE (vexillo::eventsEqual (take.read.events, take.landed.events));
            EXPECT_EQ (take.read.noteCount, take.landed.noteCount);
        }
        const auto whole = playPlacedWhole (take, 2500.0, amountAtPress);
        ASSERT_GT (whole.output.size(), 1000u);
        EXPECT_TRUE (sameOutput (whole, take.run));
        EXPECT_EQ (take.run.allocations, 0u);
        if (c.change == ChangeDuringTake::none)
        {
            // (The block that takes an amount changed mid-take up allocates once, with or without a plan.)
            EXPECT_EQ (take.takeAllocations, 0u) << "the take's blocks, its plan growing";
        }
        ASSERT_GE (take.run.made.size(), 4u);
        EXPECT_EQ (take.run.planned, c.inPortions);
        if (! c.inPortions)
            continue;
        EXPECT_EQ (take.startQuantised, 0u) << "a start quantised its clip whole";
        constexpr std::size_t blockSteps = madeAheadPerBlock + walkedPerBlock + 64;
        EXPECT_LE (take.run.made[0], portionWithWalk) << "the start's block";
        for (std::size_t b = 0; b < take.run.made.size(); ++b)
        {
            if (b > 0)
            {
                EXPECT_LE (take.run.made[b], take.run.made[b - 1] + portionWithWalk) << "block " << b << " after the press";
            }
            EXPECT_LE (take.run.steps[b], blockSteps) << "block " << b << " after the press";
        }
        EXPECT_GT (std::accumulate (take.run.steps.begin(), take.run.steps.end(), std::size_t { 0 }), 0u);
    }
}
} // namespace humanisedstart

namespace humanisedstart
{
// Pressed during a take's closing blocks, the start's block and the next ones, while the plan catches up
// with the take, make their run's events a quarter of a walk's events ahead a block (1024 steps), beside the
// few the walk itself needs, so that those blocks, which also write and copy the note-offs still to close
// and grow the plan, stay light: half a walk ahead a block was most of the costliest of them.
// The run still keeps ahead of the walk (what it made grows every block) and plays what the whole clip
// quantised at the press plays (PressedRightAfterATakeLandsPlaysTheWholeSortInPortions).
TEST (HumanisedStart, PressedDuringTheClosingBlocksMakesAQuarterWalkAheadABlock)
{
    constexpr std::size_t aheadPerBlock = (std::size_t) noteoutput::maxClipEventsWalkedPerBlock / 4;
    constexpr std::size_t walkNeeds = 512; // a block's messages at most, made as the walk reaches them
    const auto take = playAfterTake (131, true, 300.0);
    EXPECT_GT (take.notesLeftAtPress, 4 * TakeHumanising::eventsPerBlock) << "the press must land many note-offs";
    ASSERT_GE (take.run.steps.size(), 8u);
    for (std::size_t b = 0; b < 8; ++b)
    {
        EXPECT_LE (take.run.steps[b], aheadPerBlock + walkNeeds) << "block " << b << " after the press";
        EXPECT_GE (take.run.steps[b], aheadPerBlock) << "block " << b << " after the press";
        if (b > 0)
        {
            EXPECT_GT (take.run.made[b], take.run.made[b - 1]) << "block " << b << " after the press";
        }
    }
}
} // namespace humanisedstart

namespace humanisedstart
{
// A long phrase on layer 1 that a main-layer clip's notes start through the cascade, the focus on the main
// layer, with looping on: the start comes without the launch options, so it plays the clip humanised and
// uncut, while the timer planned the key's clip with the loop's cut (its launch-options start's). The main
// clip loops and strikes the key again each cycle, the run before playing on as an overflow voice.
constexpr int cascadeMainKey = 62;
constexpr int cascadedKey = 72;

struct CascadeStart
{
    const char* name;
    int loopLengthIdx;   // -1: the recorded length
    bool struckTwice;    // the main clip strikes the key twice, 40 ms apart, each cycle
};

// The main clip: the cascaded key struck at 0 (and at 40 ms), released at 200 ms, a cycle of 1.5 s on its
// recorded length.
KeySequence cascadingClip (bool struckTwice)
{
    KeySequence q;
    q.events.push_back ({ cascadedKey, 100, 1, true, 0.0 });
    if (struckTwice)
    {
        q.events.push_back ({ cascadedKey, 0, 1, false, 20.0 });
        q.events.push_back ({ cascadedKey, 100, 1, true, 20.0 });
        q.events.push_back ({ cascadedKey, 0, 1, false, 160.0 });
    }
    else
        q.events.push_back ({ cascadedKey, 0, 1, false, 200.0 });
    q.bpm = 120.0;
    q.tailMs = 1300.0;
    q.updateNoteStats();
    q.singleNote = q.chord = false;
    return q;
}

struct CascadedRun
{
    HumanisedRun run;
    bool cutPlan = false;           // the cascaded key held a usable plan made with a loop cut at the press
    std::size_t startQuantised = 0; // clip events the starts quantised whole, from the press's block on
};

// With room, the timer ticks before the press (the copy ahead and the plan of the layer-1 phrase) and every
// three blocks after it, as in a host; without, it never ticks, and no plan is left: each start quantises
// the whole clip in its block.
CascadedRun playThroughCascade (const CascadeStart& c, int offset, bool room, double playMs)
{
    EngineHarness h;
    auto& p = h.processor();
    p.setInputQuantPower (true);
    p.setInputQuantNote (4);
    p.setInputQuantAmount (-50);
    p.setLoopEnabled (true);
    p.setLoopLengthIdx (c.loopLengthIdx);
    p.setVisibleLayerCount (3);
    p.setKeyboardInteraction ((int) LayerMode::cascade);
    probe (p).placeFocus (0);
    h.runBlocks (2);
    probe (p).placeClip (0, cascadeMainKey, cascadingClip (c.struckTwice));
    const auto phrase = randomPhrase (41, 6000, 4000.0);
    probe (p).placeClip (1, cascadedKey, phrase);
    int blocks = 0;
    auto block = [&]
    {
        h.runBlocks (1);
        if (room && ++blocks % 3 == 0)
            p.serviceClipStorage();
    };
    if (room)
        p.serviceClipStorage(); // room for the clips
    for (int i = 0; i < 12; ++i)
        block(); // the copy ahead, 16384 events a block
    if (room)
        p.serviceClipStorage(); // the plan
    else
        probe (p).forgetHumanisePlans (1);

    CascadedRun r;
    const auto& plan = probe (p).slot (1, cascadedKey).humanisePlan;
    r.cutPlan = plan.usable && plan.key == cascadedKey && plan.events == phrase.events.size() && plan.cutMs > 0.0;
    const auto pressAt = h.position() + offset;
    h.noteOn (pressAt, cascadeMainKey); // held: the main clip loops
    while (h.position() < pressAt + h.samplesForMs (playMs))
    {
        const auto stepsBefore = probe (p).humanisedSteps();
        h.countBlockAllocations (room);
        block();
        h.countBlockAllocations (false);
        r.startQuantised += probe (p).blockStartQuantised();
        r.run.steps.push_back (probe (p).humanisedSteps() - stepsBefore);
    }
    r.run.allocations = h.blockAllocations();
    r.run.output = outputFrom (h, pressAt);
    EXPECT_TRUE (h.noteInvariantViolations().empty());
    return r;
}

// The uncut start plays from the key's looped plan: the run takes its cut from the start (none), not from
// the plan, whose every other part is the same with or without a cut. No start quantises the whole phrase in
// its block, and every message comes at the sample of the whole clip quantised and sorted, uncut, at each
// press, the earlier runs playing on as overflow voices.
TEST (HumanisedStart, CascadedStartWhileLoopingPlaysUncutFromTheLoopedPlan)
{
    for (const auto& c : { CascadeStart { "looped on a bar", 3, false }, CascadeStart { "looped on its own length", -1, false },
                           CascadeStart { "looped on a bar, struck twice a cycle", 3, true } })
        for (const int offset : { 0, 131 })
        {
            SCOPED_TRACE (std::string (c.name) + ", pressed at " + std::to_string (offset));
            const auto whole = playThroughCascade (c, offset, false, 4500.0);
            const auto planned = playThroughCascade (c, offset, true, 4500.0);
            ASSERT_TRUE (planned.cutPlan) << "the timer must plan the key with the loop's cut for this to mean anything";
            ASSERT_FALSE (whole.cutPlan);
            ASSERT_GT (whole.startQuantised, 2 * 12000u) << "without a plan, each start quantises its whole clip";
            ASSERT_GT (whole.run.output.size(), 10000u);
            // The main clip's own start quantises its few events whole; the phrase's starts nothing.
            EXPECT_LE (planned.startQuantised, cascadingClip (c.struckTwice).events.size()) << "a start quantised the phrase whole";
            EXPECT_GT (std::accumulate (planned.run.steps.begin(), planned.run.steps.end(), std::size_t { 0 }), 0u);
            EXPECT_TRUE (sameOutput (whole.run, planned.run));
            EXPECT_EQ (planned.run.allocations, 0u);
        }
}

// Pressed again just after the phrase stopped: a one-shot played to its end, a looped key released (it
// stops at its cycle's end), or a key released in gate mode (it stops at once, in the middle of its run).
// The start had spent the slot's copy of the clip, which its run read as its own; the key's next press,
// in the block after the stop, finds that copy and the plan still the clip's, and makes its events in
// portions, the same messages at the same samples as the whole clip quantised and sorted at that press.
enum class StoppedBy
{
    itsEnd,
    cycleEnd, // looped, released
    gateRelease
};

HumanisedRun pressAgainAfterStop (const KeySequence& clip, StoppedBy stop, bool room)
{
    const bool loop = stop == StoppedBy::cycleEnd;
    EngineHarness h;
    auto& p = h.processor();
    if (stop == StoppedBy::gateRelease)
        p.setTriggerMode ((int) TriggerMode::gate);
    p.setInputQuantPower (true);
    p.setInputQuantNote (4);
    p.setInputQuantAmount (-50);
    p.setLoopEnabled (loop);
    p.setLoopLengthIdx (3);
    h.runBlocks (2);
    probe (p).placeClip (0, humanisedKey, clip);
    if (room)
        p.serviceClipStorage(); // room for the clip
    h.runBlocks (12);           // its copy ahead
    if (room)
        p.serviceClipStorage(); // its plan

    const auto first = h.position() + 31;
    h.noteOn (first, humanisedKey);
    h.noteOff (loop ? first + h.samplesForMs (1500.0) : stop == StoppedBy::gateRelease ? first + h.samplesForMs (200.0) : first + 40,
               humanisedKey);
    h.runBlocks (2);
    while (probe (p).keyBusy (0, humanisedKey))
        h.runBlocks (1);

    HumanisedRun run;
    const auto again = h.position() + h.blockSize() + 97; // the block after the one after the stop
    h.noteOn (again, humanisedKey);
    h.noteOff (loop || stop == StoppedBy::gateRelease ? again + h.samplesForMs (1500.0) : again + 40, humanisedKey);
    while (h.position() < again + h.samplesForMs (loop ? 2500.0 : 1500.0))
    {
        const auto stepsBefore = probe (p).humanisedSteps();
        h.countBlockAllocations (room && h.position() > again - h.blockSize());
        h.runBlocks (1);
        h.countBlockAllocations (false);
        if (h.position() > again)
        {
            run.made.push_back (probe (p).slot (0, humanisedKey).events.size());
            run.steps.push_back (probe (p).humanisedSteps() - stepsBefore);
        }
    }
    run.allocations = h.blockAllocations();
    run.output = outputFrom (h, again);
    EXPECT_TRUE (h.noteInvariantViolations().empty());
    return run;
}

TEST (HumanisedStart, PressedAgainRightAfterItStoppedMakesItsEventsInPortions)
{
    // 40000 notes over about a second: 80000 events, five blocks of copying ahead at the least.
    const auto clip = randomPhrase (41, 40000, 700.0);
    const std::pair<StoppedBy, const char*> stops[] { { StoppedBy::itsEnd, "one-shot, played to its end" },
                                                      { StoppedBy::cycleEnd, "looped, released" },
                                                      { StoppedBy::gateRelease, "gate, released in its run" } };
    for (const auto& [stop, name] : stops)
    {
        SCOPED_TRACE (name);
        const auto whole = pressAgainAfterStop (clip, stop, false);
        const auto portioned = pressAgainAfterStop (clip, stop, true);
        ASSERT_GT (whole.output.size(), 1000u) << "the clip must actually play for this to mean anything";
        EXPECT_TRUE (vexillo::test::sameTimedOutput (whole.output, portioned.output));
        ASSERT_FALSE (portioned.made.empty());
        EXPECT_LE (portioned.made.front(), portionWithWalk) << "the start's block made the clip whole";
        EXPECT_GT (std::accumulate (portioned.steps.begin(), portioned.steps.end(), std::size_t { 0 }), 0u)
            << "its events made in portions";
        EXPECT_EQ (portioned.allocations, 0u);
    }
}
} // namespace humanisedstart
