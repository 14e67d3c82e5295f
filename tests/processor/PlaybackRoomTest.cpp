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
