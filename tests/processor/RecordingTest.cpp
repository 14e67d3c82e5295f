/*
 * Drives the plugin processor through an engine harness to check recording takes. While the record
 * key is held or latched, the played notes are captured, and when the take ends they are stored as
 * a clip on the root key with its events, tempo, tail and note count. With looping on, each
 * finished loop cycle is written to the target wrapped into the loop, and the target plays it back
 * without its notes being captured again. The tests also cover each way a take ends, undo during a
 * take, fitting the length to the launch grid, a root key with no valid target, and recording
 * without allocation in the audio block.
 */
#include "processor/EventTiming.h"
#include "support/EngineProbe.h"
#include "plugin/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/ClipEvents.h"
#include "support/EngineHarness.h"
#include "support/ModifierKeys.h"

#include <gtest/gtest.h>

using vexillo::test::EngineHarness;

namespace
{
using vexillo::test::Expected;
using vexillo::test::expectEvents;

using vexillo::test::recordKey;
constexpr int rootKey = 60;   // the default root key

// A harness whose blocks of 48 samples at 48 kHz make every millisecond a block boundary. Keys without a
// clip sound as plain notes, which is what a take captures.
struct TakeFixture
{
    EngineHarness h { 48000.0, 48 };
    PluginProcessor& p = h.processor();

    int64_t at (double ms) const { return h.samplesForMs (ms); }
    // Runs blocks from the current position up to the sample for ms, so everything scheduled
    // before that time is processed.
    void runTo (double ms) { h.run (at (ms) - h.position()); }

    // play and lift send plain note-on and note-off messages. The record key is sent through the
    // harness directly.
    void play (double ms, int note) { h.noteOn (at (ms), note); }
    void lift (double ms, int note) { h.noteOff (at (ms), note); }
};
} // namespace

TEST (Recording, HeldRecordKeyTakeBecomesRootKeyClip)
{
    TakeFixture f;
    f.h.playHead().bpm = 100.0;

    // The record key goes down at 10 ms, but the clip's times count from the first played note at
    // 100. So 67 lands 200 ms later, and the offs at 500 and 700 follow 200 ms apart.
    f.h.noteOn (f.at (10), recordKey);
    f.play (100, 64);
    f.play (300, 67);
    f.lift (500, 64);
    f.lift (700, 67);
    f.h.noteOff (f.at (1000), recordKey);
    f.runTo (1010);

    ASSERT_FALSE (probe (f.p).take().running);
    const auto clip = f.p.getKeySequence (rootKey, 0);
    // The take starts with its first note; the tail runs from the last event to the record key's release.
    expectEvents (clip.events, { { 64, true, 0.0 }, { 67, true, 200.0 }, { 64, false, 200.0 }, { 67, false, 200.0 } });
    EXPECT_DOUBLE_EQ (clip.bpm, 100.0);
    // The tail is the record key's release at 1000 ms minus the last note-off at 700 ms: 300 ms.
    EXPECT_NEAR (clip.tailMs, 300.0, 1e-6);
    EXPECT_EQ (clip.noteCount, 2);
    EXPECT_TRUE (probe (f.p).clipsChanged());
    EXPECT_TRUE (f.h.noteInvariantViolations().empty());
}

TEST (Recording, NotesHeldAtTheEndAreClosedInOrder)
{
    TakeFixture f;
    f.h.noteOn (f.at (10), recordKey);
    f.play (100, 67);
    f.play (150, 64);
    f.play (200, 72);
    f.lift (250, 64);
    f.h.noteOff (f.at (600), recordKey);
    f.runTo (610);

    // 67, 64 and 72 start at 100, 150 and 200 ms, and 64 ends at 250. 67 and 72 are still held at
    // the release at 600, so they end there in the order they began: 67 after 350 ms, then 72 at
    // once. No tail is left.
    expectEvents (f.p.getKeySequence (rootKey, 0).events, { { 67, true, 0.0 }, { 64, true, 50.0 }, { 72, true, 50.0 },
                                                 { 64, false, 50.0 }, { 67, false, 350.0 }, { 72, false, 0.0 } });
    EXPECT_NEAR (f.p.getKeySequence (rootKey, 0).tailMs, 0.0, 1e-6);
}

TEST (Recording, RecordedLengthIsFittedToTheLaunchGridWhenLooping)
{
    struct Case
    {
        double takeMs, expectedTotalMs;
    };
    // A quarter at 120 BPM is 500 ms. A 1300 ms take (first note at 100, release at 100 + 1300) is
    // lengthened to 1500, the next multiple. A 1000 ms take is already a multiple and stays 1000.
    const Case cases[] = { { 1300.0, 1500.0 }, { 1000.0, 1000.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.takeMs);
        TakeFixture f;
        f.p.setLoopEnabled (true);
        // Index -1 loops at the recorded length, so only the launch grid shapes the total.
        f.p.setLoopLengthIdx (-1);
        f.p.setLaunchQuantPower (true);
        f.p.setLaunchQuantNote (2); // 1/4 at 120 BPM: 500 ms

        f.h.noteOn (f.at (10), recordKey);
        f.play (100, 64);
        f.lift (200, 64);
        f.play (250, 67);
        f.lift (300, 67);
        f.h.noteOff (f.at (100 + c.takeMs), recordKey);
        f.runTo (120 + c.takeMs);

        const auto clip = f.p.getKeySequence (rootKey, 0);
        ASSERT_EQ (clip.events.size(), 4u);
        // The clip's full length is the sum of its waits plus its tail.
        EXPECT_NEAR (vexillo::sumOfWaits (clip.events) + clip.tailMs, c.expectedTotalMs, 1e-6);
    }
}

TEST (Recording, TakeWithoutValidTargetStoresNothingAndPushesNoUndo)
{
    TakeFixture f;
    // Root key 50 gives the take no target: no key gets a clip and no undo step is pushed.
    probe (f.p).placeRootKey (50); // inside the modifier octave
    f.h.noteOn (f.at (10), recordKey);
    f.play (100, 64);
    f.lift (200, 64);
    f.h.noteOff (f.at (300), recordKey);
    f.runTo (310);

    for (int key = 0; key < numKeys; ++key)
        EXPECT_FALSE (f.p.getKeySequence (key, 0).hasClip()) << key;
    EXPECT_EQ (probe (f.p).historyDepth(), 0u);
    EXPECT_TRUE (probe (f.p).clipsChanged()) << "the end of a take is announced all the same";
}

TEST (Recording, BypassDiscardsTheTake)
{
    TakeFixture f;
    KeySequence old;
    // The old clip holds note 72 for 100 ms. It is placed on the root key so that undo can show it
    // was kept.
    old.events = { { 72, 100, 1, true, 0.0, false }, { 72, 0, 1, false, 100.0, false } };
    probe (f.p).placeClip (0, rootKey, old);

    f.h.noteOn (f.at (10), recordKey);
    f.play (100, 64);
    f.lift (200, 64);
    f.runTo (250);
    ASSERT_TRUE (probe (f.p).take().running);
    EXPECT_FALSE (f.p.getKeySequence (rootKey, 0).hasClip()) << "the target is emptied at the start";

    // Bypass goes on and off in mid-take. The take stops and nothing is written, even though the
    // record key is released afterwards.
    f.p.getBypassParameter()->setValueNotifyingHost (1.0f);
    f.runTo (260);
    f.p.getBypassParameter()->setValueNotifyingHost (0.0f);
    f.h.noteOff (f.at (270), recordKey);
    f.runTo (300);

    EXPECT_FALSE (probe (f.p).take().running);
    EXPECT_FALSE (f.p.getKeySequence (rootKey, 0).hasClip());

    f.p.requestHistoryCommand (-1); // the take's start kept the old clip as one undo step
    f.runTo (310);
    // Undo brings back both events of the old clip, note 72 first.
    ASSERT_EQ (f.p.getKeySequence (rootKey, 0).events.size(), 2u);
    EXPECT_EQ (f.p.getKeySequence (rootKey, 0).events[0].note, 72);
}

TEST (Recording, RecordPressWhileAKeyIsHeldStopsItAndLatches)
{
    TakeFixture f;
    KeySequence clip;
    clip.events = { { 76, 100, 1, true, 0.0, false }, { 79, 100, 1, true, 100.0, false },
                    { 76, 0, 1, false, 3000.0, false }, { 79, 0, 1, false, 0.0, false } };
    clip.updateNoteStats();
    probe (f.p).placeClip (0, 72, clip);

    f.play (10, 72); // a played key becomes the root key: the take replaces its clip
    f.h.noteOn (f.at (300), recordKey);
    f.runTo (310);
    ASSERT_TRUE (probe (f.p).take().running);
    ASSERT_EQ (probe (f.p).take().rootKey, 72);
    EXPECT_FALSE (probe (f.p).keyBusy (0, 72)) << "the held key's clip stops at the press";
    EXPECT_TRUE (probe (f.p).input().latched[0]);
    // No note sounds after the press: the clip's notes were stopped with it.
    EXPECT_TRUE (f.h.soundingNotes().empty());

    f.lift (400, 72);             // swallowed: the key does not start or end anything now
    f.h.noteOff (f.at (500), recordKey); // latched: the release does not end the take
    f.play (600, 64);
    f.lift (700, 64);
    f.runTo (800);
    EXPECT_TRUE (probe (f.p).take().running);

    f.h.noteOn (f.at (900), recordKey); // the next press ends it
    f.runTo (910);
    EXPECT_FALSE (probe (f.p).take().running);
    // Only the note played between the two presses is captured: 64 from 600 to 700, one note 100
    // ms long. The swallowed lift of 72 adds nothing.
    expectEvents (f.p.getKeySequence (72, 0).events, { { 64, true, 0.0 }, { 64, false, 100.0 } });
    EXPECT_TRUE (f.h.noteInvariantViolations().empty());
}

TEST (Recording, ClipsJoinTheTakeOnlyWithLiveResampling)
{
    for (const bool liveResample : { false, true })
    {
        SCOPED_TRACE (liveResample ? "live resampling" : "no live resampling");
        TakeFixture f;
        f.p.setLiveResample (liveResample);
        // Keys 72 and 74 each get a clip of two notes, four and seven semitones above the key. The
        // note-offs come 3000 ms later, so the clip notes still sound during the take.
        for (const int key : { 72, 74 })
        {
            KeySequence clip;
            clip.events = { { key + 4, 100, 1, true, 0.0, false }, { key + 7, 100, 1, true, 100.0, false },
                            { key + 4, 0, 1, false, 3000.0, false }, { key + 7, 0, 1, false, 0.0, false } };
            clip.updateNoteStats();
            probe (f.p).placeClip (0, key, clip);
        }

        f.play (10, 72); // one shot: the clip plays on after the release
        f.lift (50, 72);
        f.runTo (200);
        f.p.requestRootKey (rootKey);
        f.h.noteOn (f.at (300), recordKey);
        f.play (500, 74); // a clip started during the take
        f.lift (520, 74);
        f.h.noteOff (f.at (1000), recordKey);
        f.runTo (1010);

        // With live resampling, key 72's 76 and 79 (begun at 10 and 110 ms) sound at the press at
        // 300, so both open the take at 0. Key 74's 78 and 81 start at 500 and 600, which is 200
        // and then 100 ms later. The release at 1000 closes all four, 400 ms after the last
        // note-on. Without live resampling, clip notes are not captured, and pressing 74 plays its
        // clip rather than a plain note.
        const auto take = f.p.getKeySequence (rootKey, 0).events;
        if (! liveResample)
        {
            EXPECT_TRUE (take.empty());
            continue;
        }
        // The notes sounding at the press start the take; the clip started later joins it.
        expectEvents (take, { { 76, true, 0.0 }, { 79, true, 0.0 }, { 78, true, 200.0 }, { 81, true, 100.0 },
                              { 76, false, 400.0 }, { 79, false, 0.0 }, { 78, false, 0.0 }, { 81, false, 0.0 } });
    }
}

TEST (Recording, TransportStopCommitsAtTheBlockStart)
{
    TakeFixture f;
    // The transport plays from the start. The take begins at the record press at 30 and is still
    // open when playing turns false at 400.
    f.h.playHead().playing = true;
    f.runTo (20);

    f.h.noteOn (f.at (30), recordKey);
    f.play (100, 64);
    f.lift (200, 64);
    f.runTo (400);
    f.h.playHead().playing = false;
    // One more block is enough: the stop commits the take at that block's start, with no record
    // key release.
    f.runTo (401);

    EXPECT_FALSE (probe (f.p).take().running);
    EXPECT_TRUE (f.p.getKeySequence (rootKey, 0).hasClip());
}

TEST (Recording, UndoDuringATakeRemovesTheLastCompleteNote)
{
    TakeFixture f;
    f.h.noteOn (f.at (10), recordKey);
    f.play (100, 64);  // A, complete
    f.lift (200, 64);
    f.play (300, 67);  // B, still held
    f.runTo (350);

    // Undo during a take drops the last note whose on and off were both captured (64). The held 67
    // remains, timed 200 ms from the take's start at 100.
    f.p.requestHistoryCommand (-1);
    f.runTo (351);
    expectEvents (probe (f.p).capturedNotes(), { { 67, true, 200.0 } });

    f.p.requestHistoryCommand (-1); // nothing complete left
    f.runTo (352);
    expectEvents (probe (f.p).capturedNotes(), { { 67, true, 200.0 } });
}

TEST (Recording, LoopTakeWritesEachCycleWrappedIntoTheLoop)
{
    TakeFixture f;
    f.p.setLoopEnabled (true);
    f.p.setLoopLengthIdx (3); // one bar: 2000 ms at 120 BPM in 4/4

    f.h.noteOn (f.at (10), recordKey);
    f.play (100, 64); // the take starts here
    f.lift (400, 64);
    f.play (500, 65);
    f.lift (600, 65);
    f.runTo (2000);
    EXPECT_FALSE (f.p.getKeySequence (rootKey, 0).hasClip()) << "nothing is written before the first cycle ends";

    // The first cycle ends 2000 ms after the take's start at 100, at 2100, and is written by 2110.
    f.runTo (2110);
    {
        const auto clip = f.p.getKeySequence (rootKey, 0);
        expectEvents (clip.events, { { 64, true, 0.0 }, { 64, false, 300.0 }, { 65, true, 100.0 }, { 65, false, 100.0 } });
        // The tail runs from the last event, at 500 into the take, to the loop's end at 2000: 1500
        // ms.
        EXPECT_NEAR (clip.tailMs, 1500.0, 1e-6);
        EXPECT_DOUBLE_EQ (clip.bpm, 120.0);
    }
    // The target loops the take from the cycle's end, and its notes are never captured again.
    f.runTo (2200);
    {
        const auto ons = f.h.noteOns();
        ASSERT_FALSE (ons.empty());
        EXPECT_EQ (ons.back().message.getNoteNumber(), 64);
        // The target starts playing where the cycle ended, so note 64 sounds at 2100.
        EXPECT_EQ (ons.back().sample, f.at (2100));
    }

    // Played 2700 ms after the take's start, the note lands 700 ms into the loop.
    f.play (2800, 67);
    f.lift (2900, 67);
    // The second cycle ends at 4100. 67, at 700 into the loop, comes 200 ms after 65's off at 500
    // and lasts 100 ms.
    f.runTo (4110);
    expectEvents (f.p.getKeySequence (rootKey, 0).events, { { 64, true, 0.0 }, { 64, false, 300.0 }, { 65, true, 100.0 },
                                                 { 65, false, 100.0 }, { 67, true, 200.0 }, { 67, false, 100.0 } });

    // An unchanged cycle leaves the key alone.
    auto marked = f.p.getKeySequence (rootKey, 0);
    // A tail no cycle would produce marks the stored clip. If the third cycle, which adds no
    // notes, rewrote the key, the mark would be gone.
    marked.tailMs = 12345.0;
    probe (f.p).placeClip (0, rootKey, marked);
    f.runTo (6110);
    EXPECT_DOUBLE_EQ (f.p.getKeySequence (rootKey, 0).tailMs, 12345.0);

    f.h.noteOff (f.at (6200), recordKey);
    f.runTo (6210);
    EXPECT_FALSE (probe (f.p).take().running);
    EXPECT_EQ (f.p.getKeySequence (rootKey, 0).events.size(), 6u);
    // Ending the take stores the 6 events with a tail from the last event at 800 to the loop end
    // at 2000: 1200 ms.
    EXPECT_NEAR (f.p.getKeySequence (rootKey, 0).tailMs, 1200.0, 1e-6);
}

TEST (Recording, UndoDuringALoopTakeSwapsTheShortenedTakeInAtOnce)
{
    TakeFixture f;
    f.p.setLoopEnabled (true);
    f.p.setLoopLengthIdx (3);

    f.h.noteOn (f.at (10), recordKey);
    f.play (100, 64);
    f.lift (400, 64);
    f.play (500, 65);
    f.lift (600, 65);
    f.runTo (2300);
    ASSERT_EQ (f.p.getKeySequence (rootKey, 0).events.size(), 4u);

    // By 2300 the first cycle (written at 2100) holds 64 and 65. Undo removes 65, the last
    // complete note, and the playing slot takes the shortened events at once while the take goes
    // on.
    f.p.requestHistoryCommand (-1);
    f.runTo (2301);
    expectEvents (f.p.getKeySequence (rootKey, 0).events, { { 64, true, 0.0 }, { 64, false, 300.0 } });
    EXPECT_TRUE (vexillo::eventsEqual (probe (f.p).slot (0, rootKey).events, f.p.getKeySequence (rootKey, 0).events));
    EXPECT_TRUE (probe (f.p).take().running);
}

TEST (Recording, UndoOfTheOnlyNoteOfALoopTakeSilencesItAndTheNextNoteLoopsOneLoopLater)
{
    TakeFixture f;
    f.p.setLoopEnabled (true);
    f.p.setLoopLengthIdx (1); // 500 ms at 120 BPM

    f.h.noteOn (f.at (10), recordKey);
    f.play (100, 64); // the take starts here
    f.lift (200, 64);
    f.runTo (1150); // cycles written at 600 and 1100
    // With a 500 ms loop from the take's start at 100, cycles end at 600 and 1100.
    ASSERT_EQ (probe (f.p).take().loopCycles, 2);
    ASSERT_TRUE (f.p.getKeySequence (rootKey, 0).hasClip());

    // Undoing the only note leaves the key holding an empty take: no clip, and nothing playing.
    f.p.requestHistoryCommand (-1);
    f.runTo (1200);
    EXPECT_FALSE (f.p.getKeySequence (rootKey, 0).hasClip()) << "the key holds the take, which is now empty";
    EXPECT_FALSE (probe (f.p).keyBusy (0, rootKey));

    // The take starts again at the next note, and its first cycle is written one loop later.
    f.play (1300, 67);
    f.lift (1400, 67);
    // The take restarts with 67 at 1300 and its first cycle ends 500 ms later, at 1800. By 1850
    // the key holds 67 and plays it.
    f.runTo (1850);
    expectEvents (f.p.getKeySequence (rootKey, 0).events, { { 67, true, 0.0 }, { 67, false, 100.0 } });
    EXPECT_TRUE (probe (f.p).clipRunning (0, rootKey));

    for (const auto& on : f.h.noteOns())
    {
        // From the undo's block on, no note-on of the removed 64 may appear.
        if (on.sample >= f.at (1150))
        {
            EXPECT_NE (on.message.getNoteNumber(), 64) << "the removed note sounded at sample " << on.sample;
        }
    }
    EXPECT_TRUE (f.h.noteInvariantViolations().empty());
}

TEST (Recording, EditorStopStoresTheLoopTakeWhileTheTargetPlaysOn)
{
    TakeFixture f;
    f.p.setLoopEnabled (true);
    f.p.setLoopLengthIdx (3);

    f.h.noteOn (f.at (10), recordKey);
    f.play (100, 64);
    f.lift (400, 64);
    f.play (500, 65);
    f.lift (600, 65);
    f.runTo (2300);
    ASSERT_TRUE (probe (f.p).clipRunning (0, rootKey));

    // Stopping from the editor outside any block stores the loop take at once (4 events) and
    // raises the clip change counter once. The target slot keeps playing.
    f.p.stopRecordingFromEditor();
    EXPECT_FALSE (probe (f.p).take().running);
    EXPECT_EQ (f.p.getKeySequence (rootKey, 0).events.size(), 4u);
    EXPECT_TRUE (probe (f.p).clipRunning (0, rootKey)) << "the loop keeps playing";
    EXPECT_EQ (f.p.getClipChangeCounter(), 1);

    f.p.stopRecordingFromEditor(); // nothing running: nothing happens
    EXPECT_EQ (f.p.getClipChangeCounter(), 1);
}

TEST (Recording, LoopTakeWithoutTargetNeverReadsOne)
{
    TakeFixture f;
    f.p.setLoopEnabled (true);
    f.p.setLoopLengthIdx (3);
    probe (f.p).placeRootKey (50); // inside the modifier octave: no target

    f.h.noteOn (f.at (10), recordKey);
    f.play (100, 64);
    f.lift (400, 64);
    // The take runs past two loop cycles and ends at the release at 4300, with no target ever
    // written.
    f.runTo (4200);
    f.h.noteOff (f.at (4300), recordKey);
    f.runTo (4310);

    EXPECT_FALSE (probe (f.p).take().running);
    for (int key = 0; key < numKeys; ++key)
        EXPECT_FALSE (f.p.getKeySequence (key, 0).hasClip()) << key;
}

TEST (Recording, LoopTakeHeldNoteAndLateNoteOffStayInsideTheLoop)
{
    PluginProcessor p;
    // The loop length is set straight on the take, so loopTakeOf is checked without a recording.
    // Input quantisation is off, so no time is moved.
    probe (p).takeToPlace().loopLengthMs = 2000.0;
    p.setInputQuantPower (false);

    // A note-on at 1900 ms held 400 ms ends at the loop's end; a note still held lasts at least 0.001 ms.
    const std::vector<ClipEvent> captured { { 60, 100, 1, true, 1900.0, false }, { 60, 0, 1, false, 400.0, false },
                                            { 62, 100, 1, true, 100.0, false } };
    const auto take = probe (p).loopTakeOf (captured);

    ASSERT_EQ (take.size(), 4u);
    double t = 0.0;
    std::vector<std::pair<int, double>> times;
    for (const auto& e : take)
    {
        t += e.waitMs;
        times.push_back ({ e.noteOn ? e.note : -e.note, t });
    }
    // 62 starts at 2400, past the 2000 ms loop, and wraps to 400. It is still held, so its off
    // comes 0.001 ms later. 60 starts at 1900, and its off at 2300 is cut to the loop end at 2000.
    // The result is sorted by time.
    EXPECT_EQ (times[0], std::make_pair (62, 400.0));
    EXPECT_NEAR (times[1].second, 400.001, 1e-9);
    EXPECT_EQ (times[1].first, -62);
    EXPECT_EQ (times[2], std::make_pair (60, 1900.0));
    EXPECT_EQ (times[3], std::make_pair (-60, 2000.0));
}

TEST (Recording, NoAllocationWhileRecording)
{
    TakeFixture f;
    f.p.setLoopEnabled (true);
    // A 500 ms loop at 120 BPM ends a cycle every 500 ms, so the counted take crosses at least
    // two.
    f.p.setLoopLengthIdx (1); // a quarter note: cycles pass quickly

    // Warm up through one whole take so that every lazily grown buffer has its size.
    f.h.noteOn (f.at (10), recordKey);
    f.h.noteOff (f.at (1610), recordKey);
    // Eight 50 ms notes, 64 to 71, one every 100 ms from 30 ms. The record key's release at 1610
    // ends the warm-up take.
    for (int i = 0; i < 8; ++i)
    {
        f.play (30 + i * 100, 64 + i);
        f.lift (80 + i * 100, 64 + i);
    }
    f.runTo (1700);
    ASSERT_FALSE (probe (f.p).take().running);
    ASSERT_TRUE (f.p.getKeySequence (rootKey, 0).hasClip());

    // The next take, block by block, with no harness bookkeeping inside the counted region.
    juce::AudioBuffer<float> audio (2, 48);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    int64_t now = f.h.position();

    // Runs one 48-sample block. The record key (pressed if recordKeyDown > 0, released if < 0) and
    // the note go at offset 0, and the play head is set to the block's start. Only processBlock
    // runs under the allocation counter.
    auto block = [&] (int recordKeyDown, int note, bool noteOn)
    {
        midi.clear();
        if (recordKeyDown > 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, recordKey, (juce::uint8) 100), 0);
        else if (recordKeyDown < 0)
            midi.addEvent (juce::MidiMessage::noteOff (1, recordKey), 0);
        if (note >= 0)
            midi.addEvent (noteOn ? juce::MidiMessage::noteOn (1, note, (juce::uint8) 100) : juce::MidiMessage::noteOff (1, note), 0);
        f.h.playHead().timeInSamples = now;
        now += 48;

        vexillo::test::ScopedAllocationCount count;
        f.p.processBlock (audio, midi);
        return count.count();
    };

    block (1, -1, false); // the press pushes the old clip as an undo step: not counted
    size_t allocations = 0;
    // Runs 1500 one-ms blocks. For the first 800 ms a note starts at ms % 100 == 20 and ends at
    // 70, stepping through pitches 64 to 71. The rest only lets loop cycles pass.
    for (int ms = 0; ms < 1500; ++ms)
    {
        const int note = 64 + (ms / 100) % 8;
        if (ms < 800 && ms % 100 == 20)
            allocations += block (0, note, true);
        else if (ms < 800 && ms % 100 == 70)
            allocations += block (0, note, false);
        else
            allocations += block (0, -1, false);
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_TRUE (probe (f.p).take().running);
    EXPECT_GE (probe (f.p).take().loopCycles, 2);
    // Releasing the record key ends the take, outside the counted blocks.
    block (-1, -1, false);
    EXPECT_FALSE (probe (f.p).take().running);
}
