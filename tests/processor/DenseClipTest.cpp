#include "plugin/PluginProcessor.h"
#include "support/EngineHarness.h"
#include "support/EngineProbe.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// Clips within every bound whose events fall together in numbers no block can carry: what one block sends
// stays bounded, the rest follows at the start of the next blocks in order, and nothing hangs.

// A named namespace: the batched build joins this file with others that have helpers of the same names.
namespace denseclip
{
using vexillo::test::EngineHarness;
using vexillo::test::TimedMessage;

constexpr int denseKey = 60;
constexpr int perBlock = noteoutput::maxEventsPerBlock;
constexpr int blocksToDrain = 200;

struct Event
{
    bool isOn;
    int channel;
    int pitch;
    bool operator== (const Event& o) const { return isOn == o.isOn && channel == o.channel && pitch == o.pitch; }
};

std::string describeEvents (const std::vector<Event>& events, std::size_t at)
{
    if (at >= events.size())
        return "(none)";
    const auto& e = events[at];
    return std::string (e.isOn ? "on " : "off ") + std::to_string (e.channel) + "/" + std::to_string (e.pitch);
}

void storeClip (PluginProcessor& p, std::vector<ClipEvent> events, bool chord = false)
{
    KeySequence q;
    q.events = std::move (events);
    q.bpm = 120.0;
    q.updateNoteStats();
    // As stored, a clip whose notes are all struck together is a chord and drops its note-offs; these
    // fixtures choose which they are.
    q.singleNote = false;
    q.chord = chord;
    probe (p).placeClip (0, denseKey, q);
}

// Every channel and pitch once, channel by channel: 2048 note-ons that all pass the output's reference
// counting, so the order they leave in shows.
std::vector<Event> everyChannelAndPitch (bool isOn)
{
    std::vector<Event> events;
    for (int ch = 1; ch <= numMidiChannels; ++ch)
        for (int p = 0; p < numKeys; ++p)
            events.push_back ({ isOn, ch, p });
    return events;
}

std::vector<ClipEvent> clipOf (const std::vector<Event>& events, double firstWaitMs, double waitMs)
{
    std::vector<ClipEvent> clip;
    for (const auto& e : events)
        clip.push_back ({ e.pitch, e.isOn ? 100 : 0, e.channel, e.isOn, clip.empty() ? firstWaitMs : waitMs });
    return clip;
}

// `silent` note-offs of a pitch not sounding and as many muted note-ons, all at time 0, then one note of
// pitch 72 struck after them and ended 10 ms later: events a block walks that send nothing.
std::vector<ClipEvent> silentEventsThenANote (int silent)
{
    std::vector<ClipEvent> clip;
    for (int i = 0; i < silent; ++i)
        clip.push_back ({ 70, 0, 1, false, 0.0 });
    for (int i = 0; i < silent; ++i)
    {
        clip.push_back ({ 71, 100, 1, true, 0.0 });
        clip.back().muted = true;
    }
    clip.push_back ({ 72, 100, 1, true, 0.0 });
    clip.push_back ({ 72, 0, 1, false, 10.0 });
    return clip;
}

std::vector<Event> noteEventsOf (const std::vector<TimedMessage>& output)
{
    std::vector<Event> events;
    for (const auto& t : output)
        if (t.message.isNoteOnOrOff())
            events.push_back ({ t.message.isNoteOn(), t.message.getChannel(), t.message.getNoteNumber() });
    return events;
}

// The most events any one block of the output carried.
int busiestBlock (const std::vector<TimedMessage>& output, int blockSize)
{
    std::map<int64_t, int> perBlockCount;
    int most = 0;
    for (const auto& t : output)
        most = std::max (most, ++perBlockCount[t.sample / blockSize]);
    return most;
}

void expectNothingLeftSounding (EngineHarness& h, bool keysStopped = true)
{
    EXPECT_TRUE (h.soundingNotes().empty());
    const auto violations = h.noteInvariantViolations();
    EXPECT_TRUE (violations.empty()) << violations.front();
    if (keysStopped)
    {
        EXPECT_FALSE (h.anyKeyBusy());
    }
}

// Enters the host's bypass: its one block must end every note still sounding. Returns the events it carried.
int bypassEndingEverything (EngineHarness& h)
{
    juce::AudioBuffer<float> audio (2, h.blockSize());
    juce::MidiBuffer midi;
    h.processor().processBlockBypassed (audio, midi);
    std::map<std::pair<int, int>, int> released;
    for (const auto metadata : midi)
        if (metadata.getMessage().isNoteOff())
            ++released[{ metadata.getMessage().getChannel(), metadata.getMessage().getNoteNumber() }];
    for (const auto& [channel, note] : h.soundingNotes())
        EXPECT_GE ((released[{ channel, note }]), 1) << channel << "/" << note << " still sounds";
    return midi.getNumEvents();
}

// A clip's events all at one moment, a clip's end and a stop with more sounding notes than a block
// carries: each block sends at most its number, and the events leave in the clip's order.
TEST (DenseClip, EventsPastABlocksNumberFollowInOrder)
{
    const auto ons = everyChannelAndPitch (true);
    const auto offs = everyChannelAndPitch (false);

    struct Case
    {
        const char* name;
        double waitMs;     // between the note-ons
        bool withOffs;     // the clip ends its own notes; else its end (or the stop) does
        bool stopAfterOns; // the key is stopped from the window once every note sounds
    };
    const Case cases[] = {
        { "all at the start, their offs 10 ms later", 0.0, true, false },
        { "one a sample apart, the clip's end releases them", 0.02, false, false },
        { "all at the start, a stop releases them", 0.0, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineHarness h;
        auto& p = h.processor();
        auto clip = clipOf (ons, 0.0, c.waitMs);
        if (c.withOffs)
        {
            const auto offClip = clipOf (offs, 10.0, 0.0);
            clip.insert (clip.end(), offClip.begin(), offClip.end());
        }
        else if (c.stopAfterOns)
        {
            clip.push_back ({ 0, 0, 1, false, 60000.0 }); // keeps the phrase running for a minute
        }
        storeClip (p, clip);

        h.noteOn (0, denseKey);
        h.noteOff (1, denseKey); // one shot: the clip plays on
        h.runBlocks (ons.size() / perBlock + 4);
        if (c.stopAfterOns)
        {
            probe (p).requestStop (0, denseKey);
        }
        h.runBlocks (blocksToDrain);

        auto expected = ons;
        expected.insert (expected.end(), offs.begin(), offs.end());
        const auto got = noteEventsOf (h.output());
        ASSERT_EQ (got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ (got[i], expected[i]) << "event " << i << ": " << describeEvents (got, i) << ", expected "
                                            << describeEvents (expected, i);

        EXPECT_LE (busiestBlock (h.output(), h.blockSize()), perBlock);
        expectNothingLeftSounding (h);
    }
}

// An edit taken up by a key while it sounds thousands of notes: the notes the edited clip does not sound
// end and those it sounds start. More than a block carries; each block still sends at most its number,
// and nothing is left sounding.
TEST (DenseClip, AnEditTakenUpWhileThousandsOfNotesSoundStaysWithinTheBlocks)
{
    // Pitches 0 to 63 (moved up by shift) on channels 1 to `channels`, struck 0.1 ms apart (too spread
    // for a chord) and held for a minute.
    auto heldNotes = [] (int channels, int shift)
    {
        std::vector<ClipEvent> clip;
        for (int ch = 1; ch <= channels; ++ch)
            for (int pitch = 0; pitch < 64; ++pitch)
                clip.push_back ({ pitch + shift, 100, ch, true, clip.empty() ? 0.0 : 0.1 });
        const auto ons = clip.size();
        for (std::size_t i = 0; i < ons; ++i)
            clip.push_back ({ clip[i].note, 0, clip[i].channel, false, i == 0 ? 60000.0 : 0.0 });
        return clip;
    };

    struct Case
    {
        const char* name;
        int channels, editedChannels, shift;
    };
    const Case cases[] = {
        { "the edited clip sounds none of them", 16, 16, 64 }, // every note ends, as many start
        { "the edited clip sounds most of them", 16, 16, 1 },  // pitch 0 ends and 64 starts on each channel
        { "the edited clip sounds them all, and more", 4, 16, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineHarness h;
        auto& p = h.processor();
        const auto clip = heldNotes (c.channels, 0);
        storeClip (p, clip);

        h.noteOn (0, denseKey);
        h.noteOff (1, denseKey); // one shot: the clip plays on
        h.runMs (200.0);
        ASSERT_EQ (h.soundingNotes().size(), clip.size() / 2);
        const auto before = h.output().size();

        auto edited = p.getKeyMap (0)[(size_t) denseKey];
        edited.events = heldNotes (c.editedChannels, c.shift);
        edited.updateNoteStats();
        ASSERT_EQ (p.setKeySequences ({ { denseKey, std::move (edited) } }, {}, 0, true), StoreRefusal::none);
        h.runBlocks (blocksToDrain);

        const std::vector<TimedMessage> after (h.output().begin() + (std::ptrdiff_t) before, h.output().end());
        EXPECT_GT (after.size(), 0u);
        EXPECT_LE (busiestBlock (after, h.blockSize()), perBlock);

        probe (p).requestStop (0, denseKey);
        h.runBlocks (blocksToDrain);
        EXPECT_LE (busiestBlock (h.output(), h.blockSize()), perBlock);
        expectNothingLeftSounding (h);
    }
}

// Short notes struck and ended behind a thousand held ones, all at one moment: each note-off ends its own
// note, found behind the held ones, and everything leaves in the clip's order.
TEST (DenseClip, NoteOffsBehindHeldNotesEndTheirOwnNotesInOrder)
{
    const auto all = everyChannelAndPitch (true);
    const std::vector<Event> held (all.begin(), all.begin() + (std::ptrdiff_t) all.size() / 2);
    std::vector<Event> expected = held;
    for (auto it = all.begin() + (std::ptrdiff_t) all.size() / 2; it != all.end(); ++it)
    {
        expected.push_back (*it);
        expected.push_back ({ false, it->channel, it->pitch });
    }
    for (const auto& e : held)
        expected.push_back ({ false, e.channel, e.pitch });

    EngineHarness h;
    auto& p = h.processor();
    storeClip (p, clipOf (expected, 0.0, 0.0));
    h.noteOn (0, denseKey);
    h.noteOff (1, denseKey);
    h.runBlocks ((int) expected.size() / perBlock + blocksToDrain);

    const auto got = noteEventsOf (h.output());
    ASSERT_EQ (got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ (got[i], expected[i]) << "event " << i << ": " << describeEvents (got, i) << ", expected "
                                        << describeEvents (expected, i);
    expectNothingLeftSounding (h);
}

// Tens of thousands of note-ons of one pitch at one moment, then as many note-offs: within the clip bound.
// Every block stays within its number, and the pitch ends once all its note-offs have gone out.
TEST (DenseClip, ThousandsOfStrikesOfOnePitchAtOneMomentEnd)
{
    constexpr int strikes = 20000;
    EngineHarness h;
    auto& p = h.processor();
    std::vector<ClipEvent> clip;
    for (int i = 0; i < strikes; ++i)
        clip.push_back ({ 64, 100, 1, true, 0.0 });
    for (int i = 0; i < strikes; ++i)
        clip.push_back ({ 64, 0, 1, false, 0.0 });
    storeClip (p, clip);

    h.noteOn (0, denseKey);
    h.noteOff (1, denseKey);
    h.runBlocks (2 * strikes / perBlock + blocksToDrain);

    EXPECT_LE (busiestBlock (h.output(), h.blockSize()), 2 * perBlock);
    ASSERT_FALSE (h.noteOns().empty());
    EXPECT_EQ (h.noteOns().front().sample, 0);
    expectNothingLeftSounding (h);
}

// Clip events that send nothing, tens of thousands at one moment (note-offs of notes the clip is not
// sounding, muted notes): a block walks at most its number of clip events, and the note after them still
// goes out, once, in its order, and ends.
TEST (DenseClip, SilentClipEventsAtOneMomentAreWalkedOverSeveralBlocks)
{
    constexpr int silent = 20000;
    constexpr int walked = noteoutput::maxClipEventsWalkedPerBlock;
    EngineHarness h;
    auto& p = h.processor();
    storeClip (p, silentEventsThenANote (silent));

    h.noteOn (0, denseKey);
    h.noteOff (1, denseKey);
    h.runBlocks (1);
    EXPECT_LE (probe (p).slot (0, denseKey).nextIndex, (uint64_t) walked);

    h.runBlocks (blocksToDrain);
    const auto got = noteEventsOf (h.output());
    const std::vector<Event> expected { { true, 1, 72 }, { false, 1, 72 } };
    ASSERT_EQ (got.size(), expected.size());
    EXPECT_EQ (got[0], expected[0]);
    EXPECT_EQ (got[1], expected[1]);
    const auto firstBlockAfterTheRun = (int64_t) (2 * silent / walked) * h.blockSize();
    EXPECT_EQ (h.noteOns().front().sample, firstBlockAfterTheRun);
    expectNothingLeftSounding (h);
}

// The work that can wait a block, the copy ahead of long clips into idle slots (16384 events a block) and
// the key-snap root's walk over every clip (20480 events a block shared with the clip work, at least 4096),
// yields to the clip events playback walks as it yields to the clip work: beside a phrase that walks its
// whole number of silent events a block, each takes only what the walk and the clip work leave of its
// portion. The phrase is pressed once its copy ahead is whole, or while it still copies on (16384 events a
// block: clip work beside the walk). Both still finish.
TEST (DenseClip, WorkThatCanWaitYieldsToTheEventsPlaybackWalks)
{
    constexpr std::size_t copyPortion = 16384;
    constexpr std::size_t rootShare = 20480;
    constexpr std::size_t leastRootEvents = 4096;
    constexpr int silent = 40000;
    constexpr int waitingKey = 62;
    constexpr int blocksFollowed = 40;
    struct Case
    {
        const char* name;
        int blocksBeforePress;
    };
    for (const auto& c : { Case { "copied ahead", 10 }, Case { "still copying", 0 } })
    {
        SCOPED_TRACE (c.name);
        EngineHarness h;
        auto& p = h.processor();
        storeClip (p, silentEventsThenANote (silent));
        p.serviceClipStorage(); // the timer's tick: the slots' room
        h.runBlocks (c.blocksBeforePress);

        // Another long clip stored, to be copied ahead, and the root's walk asked for, as the phrase starts.
        KeySequence waiting;
        for (int i = 0; i < silent / 2; ++i)
        {
            waiting.events.push_back ({ 40 + i % 30, 100, 1, true, 0.5 });
            waiting.events.push_back ({ 40 + i % 30, 0, 1, false, 0.5 });
        }
        waiting.updateNoteStats();
        waiting.singleNote = waiting.chord = false;
        probe (p).placeClip (0, waitingKey, waiting);
        p.serviceClipStorage();
        probe (p).placeScale (0, 3);
        probe (p).placeScaleRefitPending (true);
        h.noteOn (h.position(), denseKey);
        h.noteOff (h.position() + 1, denseKey);
        h.runBlocks (1); // the start's block

        auto copied = probe (p).eventsCopiedAhead();
        auto rootLeft = probe (p).rootEstimateEventsLeft();
        ASSERT_GT (rootLeft, 0u) << "the root's walk must run beside the phrase";
        int fullWalks = 0;
        for (int block = 0; block < blocksFollowed; ++block)
        {
            h.runBlocks (1);
            const auto walked = probe (p).blockClipEventsWalked();
            const auto work = probe (p).blockClipWork() + walked;
            const auto copiedNow = probe (p).eventsCopiedAhead();
            const auto rootLeftNow = probe (p).rootEstimateEventsLeft();
            const auto copiedInBlock = copiedNow - std::min (copied, copiedNow);
            const auto rootInBlock = rootLeft - std::min (rootLeft, rootLeftNow);
            copied = copiedNow;
            rootLeft = rootLeftNow;
            if (walked == (std::size_t) noteoutput::maxClipEventsWalkedPerBlock)
                ++fullWalks;
            EXPECT_LE (copiedInBlock, copyPortion - std::min (work, copyPortion))
                << "copy ahead, block " << block << " after the start's, " << walked << " clip events walked";
            EXPECT_LE (rootInBlock, std::max (leastRootEvents, rootShare - std::min (work, rootShare)))
                << "root's walk, block " << block << " after the start's, " << walked << " clip events walked";
        }
        EXPECT_GE (fullWalks, 5) << "the phrase must walk its whole number of events in several blocks";
        EXPECT_FALSE (probe (p).rootEstimateRunning()) << "the root's walk ends";
        const auto& pr = probe (p).slot (0, waitingKey).prepared;
        EXPECT_TRUE (pr.complete && pr.events == waiting.events.size()) << "the waiting clip is copied ahead";
    }
}

// A chord of every channel and pitch sounding, and a chord of thousands of strikes of one pitch: a panic
// or the host's bypass ends them all, and no block carries more than the host's event list takes.
TEST (DenseClip, PanicAndBypassEndEveryNoteWithinTheHostsEventList)
{
    constexpr int hostEventList = 2048; // JUCE's VST3 wrapper passes no more a block
    struct Case
    {
        const char* name;
        bool bypass;
        bool onePitch; // 20000 strikes of one pitch; else each channel and pitch once
        int twice = 0; // as many of those struck again from a second key
    };
    const Case cases[] = {
        { "panic, every channel and pitch", false, false },
        { "panic, one pitch struck 20000 times", false, true },
        { "bypass, every channel and pitch", true, false },
        { "bypass, one pitch struck 20000 times", true, true },
        { "bypass, every channel and pitch, 600 of them twice", true, false, 600 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineHarness h;
        auto& p = h.processor();
        std::vector<ClipEvent> chord;
        if (c.onePitch)
            chord.assign (20000, ClipEvent { 64, 100, 1, true, 0.0 });
        else
            chord = clipOf (everyChannelAndPitch (true), 0.0, 0.0);
        storeClip (p, chord, true); // a chord sounds until its key is stopped
        if (c.twice > 0)
        {
            KeySequence again;
            again.events.assign (chord.begin(), chord.begin() + c.twice);
            again.updateNoteStats();
            again.chord = true;
            probe (p).placeClip (0, denseKey + 1, again);
        }

        h.noteOn (0, denseKey);
        if (c.twice > 0)
            h.noteOn (h.samplesForMs (1.0), denseKey + 1);
        h.runBlocks ((int) chord.size() / perBlock + 4);
        ASSERT_FALSE (h.soundingNotes().empty());

        if (c.bypass)
        {
            EXPECT_LE (bypassEndingEverything (h), hostEventList);
            EXPECT_FALSE (probe (p).keyBusy (0, denseKey));
            continue;
        }

        probe (p).requestPanic();
        h.runBlocks (blocksToDrain);
        EXPECT_LE (busiestBlock (h.output(), h.blockSize()), perBlock);
        expectNothingLeftSounding (h, false); // a panic ends the notes, not the chord's run
    }
}
// A stop, a clip's end or a loop's restart with more sounding notes than a block carries hands the slot's
// whole list to the release queue as one entry, once the timer has readied the parked lists; without that
// tick each note waits in an entry of its own, as before. Either way the same events leave in the same
// order: the dense notes' note-offs in the order they started, then a later key's note-off asked for while
// they drain; a panic or a bypass in the middle of the draining ends everything.
TEST (DenseClip, AStopOrEndOfMoreNotesThanABlockWaitsAsOneEntryInTheSameOrder)
{
    constexpr int laterKey = 72;
    constexpr int laterChannel = 16; // the dense notes leave it free, so the later note passes the counting
    std::vector<Event> ons, offs;
    for (int ch = 1; ch < laterChannel; ++ch)
        for (int p = 0; p < numKeys; ++p)
        {
            ons.push_back ({ true, ch, p });
            offs.push_back ({ false, ch, p });
        }

    enum class Interruption { none, panic, bypass };
    struct Case
    {
        const char* name;
        bool stop;                 // the window stops the key; else the clip's end releases its notes
        Interruption interruption; // after the first block of the draining
        bool loops = false;        // the key is held with looping on: the clip's end restarts it
    };
    const Case cases[] = {
        { "a stop", true, Interruption::none },
        { "a clip's end", false, Interruption::none },
        { "a stop, a panic while the notes drain", true, Interruption::panic },
        { "a clip's end, a panic while the notes drain", false, Interruption::panic },
        { "a stop, a bypass while the notes drain", true, Interruption::bypass },
        { "a loop's restart, then a stop", false, Interruption::none, true },
        { "a loop's restart, a panic while the notes drain", false, Interruption::panic, true },
    };

    struct Run
    {
        std::vector<Event> events;
        std::size_t entriesAfterEnd = 0, notesAfterEnd = 0; // waiting once the block that ended the clip ran
    };
    const auto play = [&] (const Case& c, bool timerTicked)
    {
        Run run;
        EngineHarness h;
        auto& p = h.processor();
        auto clip = clipOf (ons, 0.0, 0.0);
        // The clip runs on for a while after its notes: a minute for the stop, 200 ms to its own end (a
        // note-off of a note it never struck ends it).
        clip.push_back ({ 0, 0, laterChannel, false, c.stop ? 60000.0 : 200.0 });
        storeClip (p, clip);
        KeySequence later;
        later.events = { { laterKey, 100, laterChannel, true, 0.0 } };
        later.bpm = 120.0;
        later.updateNoteStats();
        later.singleNote = false;
        later.chord = true; // sounds until its key is stopped
        probe (p).placeClip (0, laterKey, later);
        if (c.loops)
            p.setLoopEnabled (true);
        if (timerTicked)
            p.serviceClipStorage();

        h.noteOn (0, denseKey);
        if (! c.loops)
            h.noteOff (1, denseKey); // one shot: the clip plays on (a looped one would end with its cycle)
        h.runBlocks ((int) ons.size() / perBlock + 4);
        h.noteOn (h.position(), laterKey);
        h.runBlocks (1);

        h.countBlockAllocations (true); // from the end on: the parking and the draining allocate nothing
        if (c.stop)
            probe (p).requestStop (0, denseKey);
        for (int i = 0; i < blocksToDrain && probe (p).waitingReleases().entries == 0; ++i)
            h.runBlocks (1);
        const auto waiting = probe (p).waitingReleases();
        run.entriesAfterEnd = waiting.entries;
        run.notesAfterEnd = waiting.notes;
        if (c.loops)
            probe (p).requestStop (0, denseKey); // its second cycle's notes wait behind the first's

        probe (p).requestStop (0, laterKey); // its release waits behind the dense notes' note-offs
        h.runBlocks (1);
        if (c.interruption == Interruption::panic)
            probe (p).requestPanic();
        if (c.interruption == Interruption::bypass)
        {
            bypassEndingEverything (h);
            EXPECT_EQ (probe (p).waitingReleases().entries, 0u);
            return run; // the bypass's own note-offs are checked above; what came before is compared
        }
        h.runBlocks (blocksToDrain);
        h.countBlockAllocations (false);

        EXPECT_EQ (h.blockAllocations(), 0u);
        EXPECT_EQ (probe (p).waitingReleases().entries, 0u);
        EXPECT_LE (busiestBlock (h.output(), h.blockSize()), perBlock);
        expectNothingLeftSounding (h); // a panic's flush repeats no note-off that its block sent already
        run.events = noteEventsOf (h.output());
        return run;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto parked = play (c, true);
        const auto oneByOne = play (c, false);

        EXPECT_EQ (parked.entriesAfterEnd, 1u) << "the dense list waits as one entry";
        EXPECT_EQ (oneByOne.entriesAfterEnd, oneByOne.notesAfterEnd) << "one entry a note without the timer";
        EXPECT_GT (parked.notesAfterEnd, (std::size_t) perBlock);
        EXPECT_EQ (parked.notesAfterEnd, oneByOne.notesAfterEnd);

        ASSERT_EQ (parked.events.size(), oneByOne.events.size());
        for (std::size_t i = 0; i < parked.events.size(); ++i)
            ASSERT_EQ (parked.events[i], oneByOne.events[i]) << "event " << i << ": " << describeEvents (parked.events, i)
                                                             << ", one by one " << describeEvents (oneByOne.events, i);
        if (c.interruption != Interruption::none || c.loops)
            continue;

        auto expected = ons;
        expected.push_back ({ true, laterChannel, laterKey });
        expected.insert (expected.end(), offs.begin(), offs.end());
        expected.push_back ({ false, laterChannel, laterKey });
        ASSERT_EQ (parked.events.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ (parked.events[i], expected[i]) << "event " << i << ": " << describeEvents (parked.events, i)
                                                      << ", expected " << describeEvents (expected, i);
    }
}
// A slot parks its notes in a free list at least as long as its own, often the longest slot's, and keeps
// that list. Idle again, it gives the excess back at the timer's next tick, so that parking leaves each slot
// the room it had: traded for its own former list once that has drained, or, when the key started again
// before that tick and the timer meanwhile readied every parked list at the longest room, for a list of its
// room the timer makes.
TEST (DenseClip, AParkedSlotGivesBackTheLongerRoomItTookOnceIdle)
{
    constexpr int longerKey = 72; // never played: its clip sets the parked lists' room
    EngineHarness h;
    auto& p = h.processor();
    auto clip = clipOf (everyChannelAndPitch (true), 0.0, 0.0);
    clip.push_back ({ 0, 0, 1, false, 60000.0 }); // runs on until stopped
    storeClip (p, clip);
    KeySequence longer;
    longer.events.assign (2 * clip.size(), ClipEvent { 64, 100, 1, true, 1.0 });
    longer.bpm = 120.0;
    longer.updateNoteStats();
    longer.singleNote = longer.chord = false;
    probe (p).placeClip (0, longerKey, longer);
    p.serviceClipStorage();

    const auto roomBefore = probe (p).slot (0, denseKey).room();
    const auto soundingRoomBefore = probe (p).slot (0, denseKey).sounding.capacity();
    ASSERT_GE (roomBefore, clip.size());

    const auto playAndStop = [&]
    {
        h.noteOn (h.position(), denseKey);
        h.noteOff (h.position() + 1, denseKey);
        h.runBlocks ((int) clip.size() / perBlock + 4);
        probe (p).requestStop (0, denseKey);
        h.runBlocks (1);
        EXPECT_EQ (probe (p).waitingReleases().entries, 1u) << "the stop parks the slot's list";
        h.runBlocks (blocksToDrain);
        expectNothingLeftSounding (h);
    };

    for (const bool startedBeforeTheTick : { false, true })
    {
        SCOPED_TRACE (startedBeforeTheTick ? "started again before the timer's tick" : "idle at the tick");
        playAndStop();
        if (startedBeforeTheTick)
        {
            h.noteOn (h.position(), denseKey);
            h.runBlocks (1);
            p.serviceClipStorage(); // the slot plays: the tick readies the drained parked list instead
            probe (p).requestStop (0, denseKey);
            h.runBlocks (blocksToDrain);
            playAndStop();
        }

        p.serviceClipStorage();
        EXPECT_EQ (probe (p).slot (0, denseKey).sounding.capacity(), soundingRoomBefore);
        EXPECT_EQ (probe (p).slot (0, denseKey).room(), roomBefore);
    }
}
} // namespace denseclip
