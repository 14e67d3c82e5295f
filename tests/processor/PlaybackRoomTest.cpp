#include "plugin/PluginProcessor.h"
#include "support/EngineHarness.h"
#include "support/EngineProbe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A clip longer than a slot's first storage, stored between blocks: the processor's timer gives its key's
// slot, and the working buffers of playback, the room it needs before the key is pressed, so that the
// first start and everything after it allocate nothing on the audio thread.

// A named namespace: the batched build joins this file with others that have helpers of the same names.
namespace playbackroom
{
using vexillo::test::EngineHarness;

constexpr int pressedKey = 60;
constexpr int longClipNotes = 3000; // well past Engine::slotEventCapacity events

// A phrase of pairs, each note-on followed by its note-off, spaced 0.5 ms: six thousand events.
std::vector<ClipEvent> spreadPhrase()
{
    std::vector<ClipEvent> clip;
    for (int i = 0; i < longClipNotes; ++i)
    {
        const int pitch = 40 + i % 48;
        clip.push_back ({ pitch, 100, 1, true, i == 0 ? 0.0 : 0.25 });
        clip.push_back ({ pitch, 0, 1, false, 0.25 });
    }
    return clip;
}

// Every note-on at time 0, then every note-off: the slot sounds every note at once.
std::vector<ClipEvent> stackedPhrase()
{
    std::vector<ClipEvent> clip;
    for (bool isOn : { true, false })
        for (int i = 0; i < longClipNotes; ++i)
            clip.push_back ({ i % numKeys, isOn ? 100 : 0, 1 + (i / numKeys) % numMidiChannels, isOn,
                              ! isOn && i == 0 ? 50.0 : 0.0 });
    return clip;
}

struct Case
{
    std::string name;
    int layer;
    std::vector<ClipEvent> (*clip)();
    bool quantiseAndLoop; // input quantisation on, a loop cut to the loop length setting
};

TEST (PlaybackRoom, ALongClipsFirstStartAllocatesNothingOnceTheTimerHasRun)
{
    const Case cases[] = {
        { "a long phrase on the main layer", 0, spreadPhrase, false },
        { "the same quantised and looped", 0, spreadPhrase, true },
        { "a long phrase on an upper layer", 1, spreadPhrase, false },
        { "every note sounding at once", 0, stackedPhrase, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineHarness h;
        auto& p = h.processor();
        p.setVisibleLayerCount (3);
        h.runBlocks (4); // a fresh processor's first blocks touch their own storage once

        KeySequence q;
        q.events = c.clip();
        q.bpm = 120.0;
        q.updateNoteStats();
        q.singleNote = q.chord = false; // a phrase: the stacked notes would be stored as a chord
        probe (p).placeClip (c.layer, pressedKey, q);
        if (c.quantiseAndLoop)
        {
            p.setInputQuantPower (true);
            p.setLoopEnabled (true);
            p.setLoopLengthIdx (2);
        }
        probe (p).placeFocus (c.layer);

        p.serviceClipStorage(); // the timer's tick between the clip's arrival and the key's press

        h.countBlockAllocations (true);
        h.noteOn (h.position() + 10, pressedKey);
        h.runMs (40.0);
        h.noteOff (h.position() + 10, pressedKey);
        h.runMs (2000.0);
        h.countBlockAllocations (false);

        EXPECT_EQ (h.blockAllocations(), 0u);
        EXPECT_GT (h.noteOns().size(), 200u) << "the clip must actually play for this to mean anything";
    }
}
} // namespace playbackroom

namespace playbackroomahead
{
using vexillo::test::EngineHarness;
using vexillo::test::TimedMessage;

constexpr int aheadKey = 62;

// Eight thousand events of uneven waits (so that sums round) over about 1.2 s, and the key's own pitch
// among them.
KeySequence unevenPhrase()
{
    KeySequence q;
    for (int i = 0; i < 4000; ++i)
    {
        const int pitch = i % 7 == 0 ? aheadKey : 40 + (i * 5) % 48;
        q.events.push_back ({ pitch, 1 + i % 127, 1 + i % 3, true, 0.01 + (i % 13) * 0.037 });
        q.events.push_back ({ pitch, 0, 1 + i % 3, false, 0.005 + (i % 5) * 0.021 });
    }
    q.bpm = 97.0;
    q.tailMs = 3.3;
    q.updateNoteStats();
    return q;
}

struct Played
{
    std::vector<TimedMessage> output; // from the press on, positions from the press
};

// Plays the key for 1.5 s and lets it go: what went out from the press on, positions from the press.
Played pressAndPlay (EngineHarness& h)
{
    const auto pressAt = h.position() + 17;
    h.noteOn (pressAt, aheadKey);
    h.runMs (1500.0);
    h.noteOff (h.position() + 5, aheadKey);
    h.runMs (3000.0);

    Played played;
    for (const auto& t : h.output())
        if (t.sample >= pressAt)
            played.output.push_back ({ t.sample - pressAt, t.message });
    return played;
}

// Stores the clip, lets `idleBlocks` blocks pass (the copy ahead needs a few), then plays the key for 1.5 s
// and lets it go.
using ClipChange = void (*) (PluginProcessor&, const KeySequence&);

Played play (const KeySequence& stored, int idleBlocks, void (*settings) (PluginProcessor&),
             const KeySequence* storedLater = nullptr, ClipChange change = nullptr)
{
    EngineHarness h;
    auto& p = h.processor();
    settings (p);
    probe (p).placeClip (0, aheadKey, stored);
    p.serviceClipStorage();
    h.runBlocks (idleBlocks);
    if (idleBlocks > 0)
    {
        p.serviceClipStorage(); // a timer tick: a quantised clip is quantised ahead
        h.runBlocks (1);
    }
    if (storedLater != nullptr)
        change (p, *storedLater);
    return pressAndPlay (h);
}

void expectSameOutput (const Played& a, const Played& b)
{
    ASSERT_EQ (a.output.size(), b.output.size());
    for (std::size_t i = 0; i < a.output.size(); ++i)
    {
        ASSERT_EQ (a.output[i].sample, b.output[i].sample) << "message " << i;
        ASSERT_TRUE (a.output[i].message.getDescription() == b.output[i].message.getDescription()) << "message " << i;
    }
}

// The same long phrase started at once after it was stored (copied at the start, as ever) and started
// after its copy ahead finished: the same messages at the same samples, with the settings that change
// what a start does with the copy.
TEST (PlaybackRoom, ALongPhraseCopiedAheadPlaysAsTheClipItself)
{
    struct Case
    {
        const char* name;
        void (*settings) (PluginProcessor&);
    };
    const Case cases[] = {
        { "as stored", [] (PluginProcessor&) {} },
        { "input quantised", [] (PluginProcessor& p) { p.setInputQuantPower (true); } },
        { "looped", [] (PluginProcessor& p) { p.setLoopEnabled (true); } },
        { "looped on its recorded length", [] (PluginProcessor& p) { p.setLoopEnabled (true); p.setLoopLengthIdx (-1); } },
        { "dry", [] (PluginProcessor& p) { probe (p).settingsToPlace().layerDry[0] = true; } },
        { "looped on a short row, dry",
          [] (PluginProcessor& p)
          {
              p.setLoopEnabled (true);
              p.setLoopLengthIdx (1);
              probe (p).settingsToPlace().layerDry[0] = true;
          } },
        { "looped and quantised", [] (PluginProcessor& p) { p.setLoopEnabled (true); p.setInputQuantPower (true); } },
        { "quantised at 40 %, looped on a short row",
          [] (PluginProcessor& p)
          {
              p.setInputQuantPower (true);
              p.setInputQuantAmount (40);
              p.setLoopEnabled (true);
              p.setLoopLengthIdx (1);
          } },
        { "quantised to triplets, dry",
          [] (PluginProcessor& p)
          {
              p.setInputQuantPower (true);
              p.setInputQuantFeel (2);
              probe (p).settingsToPlace().layerDry[0] = true;
          } },
    };
    const auto clip = unevenPhrase();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto atOnce = play (clip, 0, c.settings);
        const auto copiedAhead = play (clip, 40, c.settings);
        ASSERT_GT (atOnce.output.size(), 1000u);
        expectSameOutput (atOnce, copiedAhead);
    }
}

// A clip changed after its copy ahead finished, as a host's state or the window's edit changes it: the
// start plays the clip as it is now.
TEST (PlaybackRoom, AClipChangedAfterItsCopyAheadPlaysAsChanged)
{
    const auto before = unevenPhrase();
    auto after = before;
    for (auto& e : after.events)
        e.note = e.note < 100 ? e.note + 3 : e.note;
    after.updateNoteStats();

    struct Case
    {
        const char* name;
        ClipChange change;
    };
    const Case cases[] = {
        { "placed", [] (PluginProcessor& p, const KeySequence& q) { probe (p).placeClip (0, aheadKey, q); } },
        { "edited in the window",
          [] (PluginProcessor& p, const KeySequence& q)
          { ASSERT_EQ (p.setKeySequences ({ { aheadKey, q } }, {}, 0, false), StoreRefusal::none); } },
    };
    const auto expected = play (after, 0, [] (PluginProcessor&) {});
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectSameOutput (expected, play (before, 40, [] (PluginProcessor&) {}, &after, c.change));
    }
}

// A start takes the clip cut to its loop ahead of the press (in portions, on the audio thread) or
// quantised ahead (by the timer, on the message thread) only while that is what the press wants: settings
// changed after it was made (the loop row, looping, the quantisation's power, amount and grid), with a
// press at once or after the copy ahead and the timer caught up, play as a start that does it itself.
TEST (PlaybackRoom, WorkMadeAheadServesOnlyThePressItWasMadeFor)
{
    using Settings = void (*) (PluginProcessor&);
    using Held = KeySlot::Prepared::Held;
    struct Case
    {
        const char* name;
        Settings later; // after the work ahead was made
        Settings both;  // the settings at the press, for the start that does it itself
    };
    struct Group
    {
        const char* name;
        Settings made;
        Held held;
        std::vector<Case> cases;
    };
    const std::vector<Group> groups {
        { "cut ahead", [] (PluginProcessor& p) { p.setLoopEnabled (true); p.setLoopLengthIdx (1); }, Held::cut,
          {
              { "the same", [] (PluginProcessor&) {}, [] (PluginProcessor& p) { p.setLoopEnabled (true); p.setLoopLengthIdx (1); } },
              { "another loop row", [] (PluginProcessor& p) { p.setLoopLengthIdx (0); },
                [] (PluginProcessor& p) { p.setLoopEnabled (true); p.setLoopLengthIdx (0); } },
              { "the recorded length", [] (PluginProcessor& p) { p.setLoopLengthIdx (-1); },
                [] (PluginProcessor& p) { p.setLoopEnabled (true); p.setLoopLengthIdx (-1); } },
              { "looping off", [] (PluginProcessor& p) { p.setLoopEnabled (false); }, [] (PluginProcessor&) {} },
              { "quantised", [] (PluginProcessor& p) { p.setInputQuantPower (true); },
                [] (PluginProcessor& p) { p.setLoopEnabled (true); p.setLoopLengthIdx (1); p.setInputQuantPower (true); } },
          } },
        { "quantised ahead",
          [] (PluginProcessor& p)
          {
              p.setInputQuantPower (true);
              p.setLoopEnabled (true);
              p.setLoopLengthIdx (1);
          },
          Held::quantised,
          {
              { "the same", [] (PluginProcessor&) {},
                [] (PluginProcessor& p) { p.setInputQuantPower (true); p.setLoopEnabled (true); p.setLoopLengthIdx (1); } },
              { "another amount", [] (PluginProcessor& p) { p.setInputQuantAmount (30); },
                [] (PluginProcessor& p)
                {
                    p.setInputQuantPower (true);
                    p.setInputQuantAmount (30);
                    p.setLoopEnabled (true);
                    p.setLoopLengthIdx (1);
                } },
              { "another grid", [] (PluginProcessor& p) { p.setInputQuantNote (2); },
                [] (PluginProcessor& p)
                {
                    p.setInputQuantPower (true);
                    p.setInputQuantNote (2);
                    p.setLoopEnabled (true);
                    p.setLoopLengthIdx (1);
                } },
              { "the recorded length", [] (PluginProcessor& p) { p.setLoopLengthIdx (-1); },
                [] (PluginProcessor& p) { p.setInputQuantPower (true); p.setLoopEnabled (true); p.setLoopLengthIdx (-1); } },
              { "looping off", [] (PluginProcessor& p) { p.setLoopEnabled (false); }, [] (PluginProcessor& p) { p.setInputQuantPower (true); } },
              { "quantisation off", [] (PluginProcessor& p) { p.setInputQuantPower (false); },
                [] (PluginProcessor& p) { p.setLoopEnabled (true); p.setLoopLengthIdx (1); } },
          } },
    };

    const auto clip = unevenPhrase();
    for (const auto& g : groups)
    {
        for (const auto& c : g.cases)
        {
            for (const int blocksAfterChange : { 0, 40 })
            {
                SCOPED_TRACE (std::string (g.name) + ", " + c.name + ", pressed " + std::to_string (blocksAfterChange)
                              + " blocks after");
                EngineHarness h;
                auto& p = h.processor();
                g.made (p);
                probe (p).placeClip (0, aheadKey, clip);
                p.serviceClipStorage();
                h.runBlocks (40);
                p.serviceClipStorage(); // the timer's tick
                {
                    const auto& slot = probe (p).slot (0, aheadKey);
                    ASSERT_EQ (slot.prepared.held, g.held);
                    ASSERT_EQ (slot.sourceEvents.size(), clip.events.size());
                    ASSERT_LT (slot.events.size(), clip.events.size()); // cut to the loop
                }
                c.later (p);
                if (blocksAfterChange > 0)
                {
                    h.runBlocks (blocksAfterChange);
                    p.serviceClipStorage();
                    h.runBlocks (1);
                }

                const auto played = pressAndPlay (h);
                const auto atOnce = play (clip, 0, c.both);
                ASSERT_GT (atOnce.output.size(), 100u);
                expectSameOutput (atOnce, played);
            }
        }
    }
}

// A long phrase struck again while it plays: the playing run goes on as an overflow voice and the key
// starts again from spare storage, which the timer gave room for the phrase and which holds the clip
// copied (and cut) ahead by then. The retrigger allocates nothing and plays as one that copies the clip
// itself (made to by storing the same clip again just before it).
TEST (PlaybackRoom, ALongPhraseStruckAgainWhilePlayingStartsFromItsSpareCopiedAhead)
{
    struct Case
    {
        const char* name;
        void (*settings) (PluginProcessor&);
    };
    const Case cases[] = {
        { "as stored", [] (PluginProcessor&) {} },
        { "looped", [] (PluginProcessor& p) { p.setLoopEnabled (true); p.setLoopLengthIdx (1); } },
        { "looped on its recorded length, dry",
          [] (PluginProcessor& p)
          {
              p.setLoopEnabled (true);
              p.setLoopLengthIdx (-1);
              probe (p).settingsToPlace().layerDry[0] = true;
          } },
        { "input quantised", [] (PluginProcessor& p) { p.setInputQuantPower (true); } },
    };

    const auto clip = unevenPhrase();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<TimedMessage> outputs[2];
        for (const bool storedAgain : { false, true })
        {
            EngineHarness h;
            auto& p = h.processor();
            c.settings (p);
            probe (p).placeClip (0, aheadKey, clip);
            p.serviceClipStorage();
            h.runBlocks (40);

            const auto firstPress = h.position() + 17;
            h.noteOn (firstPress, aheadKey);
            h.noteOff (firstPress + 100, aheadKey);
            h.runBlocks (2);
            p.serviceClipStorage(); // the timer gives the spare its room
            h.runBlocks (40);
            if (storedAgain)
                probe (p).placeClip (0, aheadKey, clip);

            h.countBlockAllocations (true);
            h.noteOn (h.position() + 33, aheadKey);
            h.runBlocks (1);
            h.countBlockAllocations (false);
            if (! storedAgain)
            {
                EXPECT_EQ (h.blockAllocations(), 0u);
            }
            EXPECT_EQ (probe (p).voices (0).size(), 1u); // the first run plays on beside the second

            h.noteOff (h.position() + 5, aheadKey);
            h.runMs (3000.0);
            outputs[storedAgain ? 1 : 0] = h.output();
        }
        Played ahead { outputs[0] }, copied { outputs[1] };
        ASSERT_GT (ahead.output.size(), 1000u);
        expectSameOutput (ahead, copied);
    }
}
} // namespace playbackroomahead
