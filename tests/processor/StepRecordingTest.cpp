#include "plugin/PluginProcessor.h"
#include "support/EngineProbe.h"
#include "support/ClipEvents.h"
#include "support/CountedKeyBlocks.h"
#include "support/EngineHarness.h"
#include "support/ModifierKeys.h"

#include <gtest/gtest.h>

#include <mutex>

using vexillo::test::EngineHarness;

namespace
{
using vexillo::test::Expected;
using vexillo::test::expectEvents;

using vexillo::test::recordKey;
using vexillo::test::redoKey;
using vexillo::test::stepBackwardKey;
using vexillo::test::stepForwardKey;
using vexillo::test::undoKey;

constexpr int stepTakeRootKey = 60; // the default root key: the take's target

// Blocks of 48 samples at 48 kHz: every millisecond is a block boundary. Keys without a clip are entered
// as notes.
struct StepTakeFixture
{
    EngineHarness h { 48000.0, 48 };
    PluginProcessor& p = h.processor();

    void down (int key) { h.noteOn (h.position(), key); h.runMs (5); }
    void up (int key) { h.noteOff (h.position(), key); h.runMs (5); }
    void tap (int key) { down (key); up (key); }

    // Holding a step key at the record press makes the take a step take.
    void startStepTake()
    {
        down (stepForwardKey);
        down (recordKey);
        up (stepForwardKey);
        ASSERT_TRUE (probe (p).take().running);
        ASSERT_TRUE (probe (p).take().stepEntry);
    }

    std::vector<std::pair<int, int>> entrySpans() const
    {
        std::vector<std::pair<int, int>> spans;
        for (const auto& e : probe (p).stepEntries())
            spans.emplace_back (e.startStep, e.endStep);
        return spans;
    }
};

} // namespace

TEST (StepRecording, StepAdvanceAndLoopStepsFollowSpeedAndLoop)
{
    struct Case
    {
        double speed;
        int advance;
    };
    for (const auto& c : { Case { 1.0, 2 }, Case { 2.0, 1 }, Case { 0.5, 4 }, Case { 0.0, 2 } })
    {
        SCOPED_TRACE (c.speed);
        EXPECT_EQ (vexillo::stepAdvance (c.speed), c.advance);
    }

    EXPECT_EQ (vexillo::loopStepCount (4.0, 120.0, 62.5), 32); // one bar of sixteenth halves
    EXPECT_EQ (vexillo::loopStepCount (4.0, 0.0, 62.5), 32);   // no tempo: 120
    EXPECT_EQ (vexillo::loopStepCount (0.0, 120.0, 62.5), 0);
    EXPECT_EQ (vexillo::loopStepCount (4.0, 120.0, 0.0), 0);
    EXPECT_EQ (vexillo::loopStepCount (0.01, 120.0, 62.5), 1);
}

TEST (StepRecording, NotesOneAfterAnotherLandOnTheGridAndLastOneGridUnit)
{
    struct Case
    {
        const char* name;
        bool inputQuant;
        bool stepKeyAfterRecord;
    };
    const Case cases[] = {
        { "1/16 grid, step key held at the record press", true, false },
        { "no input grid falls back to 1/16", false, false },
        { "step key pressed before the first note", true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StepTakeFixture f;
        probe (f.p).settingsToPlace().inputQuantPower = c.inputQuant;
        probe (f.p).settingsToPlace().inputQuantNote = 4; // 1/16
        probe (f.p).settingsToPlace().inputQuantFeel = 0;

        if (c.stepKeyAfterRecord)
        {
            f.down (recordKey);
            f.tap (stepForwardKey);
            ASSERT_TRUE (probe (f.p).take().stepEntry);
        }
        else
        {
            f.startStepTake();
        }
        EXPECT_DOUBLE_EQ (probe (f.p).take().stepLengthMs, 62.5);

        f.tap (64);
        f.tap (67);
        f.tap (71);
        EXPECT_DOUBLE_EQ (f.p.published().stepPositionMs.load(), 375.0);
        f.up (recordKey);

        ASSERT_FALSE (probe (f.p).take().running);
        const auto clip = f.p.getKeySequence (stepTakeRootKey, 0);
        expectEvents (clip.events, { { 64, true, 0.0 }, { 64, false, 125.0 }, { 67, true, 0.0 },
                                     { 67, false, 125.0 }, { 71, true, 0.0 }, { 71, false, 125.0 } });
        EXPECT_EQ (clip.noteCount, 3);
        EXPECT_DOUBLE_EQ (clip.bpm, 120.0);
        EXPECT_NEAR (clip.tailMs, 0.0, 1e-9);
        EXPECT_TRUE (f.h.noteInvariantViolations().empty());
        EXPECT_TRUE (f.h.soundingNotes().empty());
    }
}

TEST (StepRecording, ChordMovesTheCursorOnceAndHeldNotesLengthenWithTheCursor)
{
    StepTakeFixture f;
    f.startStepTake();

    f.down (64);
    f.down (67);
    f.down (71);
    f.up (64);
    f.up (67);
    f.up (71);
    EXPECT_EQ (f.entrySpans(), (std::vector<std::pair<int, int>> { { 0, 2 }, { 0, 2 }, { 0, 2 } }));
    EXPECT_EQ (probe (f.p).take().stepCursor, 2);

    // Holding a key and stepping forward twice: it lasts to the new cursor.
    f.down (72);
    f.tap (stepForwardKey);
    f.tap (stepForwardKey);
    f.up (72);
    EXPECT_EQ (probe (f.p).stepEntries().back().startStep, 2);
    EXPECT_EQ (probe (f.p).stepEntries().back().endStep, 8);
    EXPECT_EQ (probe (f.p).take().stepCursor, 8);

    // The same key again while the chord is held: a new chord at the cursor ends the other held notes.
    f.down (74);
    f.down (76);
    f.up (74);
    f.down (74);
    f.up (74);
    f.up (76);
    EXPECT_EQ (f.entrySpans().back(), std::make_pair (10, 12));
    EXPECT_EQ (probe (f.p).stepEntries()[probe (f.p).stepEntries().size() - 2].endStep, 12); // 76 lasts to the new chord's end
    EXPECT_EQ (probe (f.p).take().stepCursor, 12);

    f.up (recordKey);
    EXPECT_EQ (f.p.getKeySequence (stepTakeRootKey, 0).noteCount, 7);
    EXPECT_TRUE (f.h.noteInvariantViolations().empty());
    EXPECT_TRUE (f.h.soundingNotes().empty());
}

TEST (StepRecording, UndoThenRedoRestoresTheEntryAndTheCursor)
{
    StepTakeFixture f;
    f.startStepTake();
    f.tap (64);
    f.tap (67);
    f.tap (stepForwardKey);
    ASSERT_EQ (probe (f.p).take().stepCursor, 6);

    f.tap (undoKey);
    EXPECT_EQ (f.entrySpans(), (std::vector<std::pair<int, int>> { { 0, 2 } }));
    EXPECT_EQ (probe (f.p).take().stepCursor, 2);

    // Redo sounds the restored entry until the redo key is released.
    f.down (redoKey);
    EXPECT_EQ (f.entrySpans(), (std::vector<std::pair<int, int>> { { 0, 2 }, { 2, 4 } }));
    EXPECT_EQ (probe (f.p).stepEntries().back().note, 67);
    EXPECT_EQ (probe (f.p).take().stepCursor, 6);
    EXPECT_EQ (f.h.soundingNotes(), (std::vector<std::pair<int, int>> { { 1, 67 } }));
    f.up (redoKey);
    EXPECT_TRUE (f.h.soundingNotes().empty());

    // A new note after an undo forgets what could be redone.
    f.tap (undoKey);
    f.tap (71);
    f.tap (redoKey);
    EXPECT_EQ (probe (f.p).stepEntries().back().note, 71);
    EXPECT_EQ (probe (f.p).stepEntries().size(), 2u);

    f.up (recordKey);
    EXPECT_TRUE (f.h.noteInvariantViolations().empty());
}

TEST (StepRecording, StepKeysAuditionTheEntriesAtTheCursor)
{
    StepTakeFixture f;
    f.startStepTake();
    f.tap (64);
    f.tap (67);
    EXPECT_TRUE (f.h.soundingNotes().empty());

    f.down (stepBackwardKey);
    EXPECT_EQ (probe (f.p).take().stepCursor, 2);
    EXPECT_EQ (f.h.soundingNotes(), (std::vector<std::pair<int, int>> { { 1, 67 } }));
    f.up (stepBackwardKey);
    EXPECT_TRUE (f.h.soundingNotes().empty());

    // Entering at a step that already holds notes sounds them beside the new note.
    f.tap (stepBackwardKey);
    ASSERT_EQ (probe (f.p).take().stepCursor, 0);
    f.down (72);
    EXPECT_EQ (f.h.soundingNotes().size(), 2u); // 72 itself and the audition of 64
    f.up (72);
    EXPECT_TRUE (f.h.soundingNotes().empty());

    f.up (recordKey);
    EXPECT_TRUE (f.h.noteInvariantViolations().empty());
}

TEST (StepRecording, EndingATakeDuringAnAuditionEndsTheAuditionNote)
{
    enum class Discard { bypass, octaveMove, prepareToPlay, editorStop };
    struct Case
    {
        const char* name;
        Discard how;
        bool stored; // the editor's stop keeps the take
    };
    const Case cases[] = { { "bypass", Discard::bypass, false },
                           { "modifier octave move", Discard::octaveMove, false },
                           { "prepareToPlay", Discard::prepareToPlay, false },
                           { "the editor's stop", Discard::editorStop, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StepTakeFixture f;
        f.startStepTake();
        f.tap (64);
        f.down (stepBackwardKey); // cursor back to the entry: its note sounds while the key is held
        ASSERT_EQ (f.h.soundingNotes(), (std::vector<std::pair<int, int>> { { 1, 64 } }));

        switch (c.how)
        {
            case Discard::bypass: f.p.getBypassParameter()->setValueNotifyingHost (1.0f); break;
            case Discard::octaveMove: f.p.requestModifierOctave (36); break;
            case Discard::prepareToPlay: f.p.prepareToPlay (48000.0, 48); break;
            case Discard::editorStop: f.p.stopRecordingFromEditor(); break;
        }
        f.h.runMs (5);

        EXPECT_FALSE (probe (f.p).take().running);
        EXPECT_EQ (f.p.getKeySequence (stepTakeRootKey, 0).hasClip(), c.stored);
        EXPECT_TRUE (f.h.soundingNotes().empty());
        EXPECT_TRUE (f.h.noteInvariantViolations().empty());
    }
}

TEST (StepRecording, LoopBoundsTheCursorAndTheEntries)
{
    StepTakeFixture f;
    f.p.setLoopEnabled (true);
    f.p.setLoopLengthIdx (3); // one bar
    ASSERT_DOUBLE_EQ (f.p.getLoopLengthBeats(), 4.0);
    f.startStepTake();
    ASSERT_EQ (probe (f.p).loopStepCount(), 32);

    for (int i = 0; i < 15; ++i)
        f.tap (stepForwardKey);
    ASSERT_EQ (probe (f.p).take().stepCursor, 30);

    // At double speed a note advances by one step: 30, then 31 which ends at the loop's end.
    f.down (defaultModOctaveBase + 10);
    f.tap (64);
    f.tap (67);
    f.up (defaultModOctaveBase + 10);
    EXPECT_EQ (f.entrySpans(), (std::vector<std::pair<int, int>> { { 30, 31 }, { 31, 32 } }));
    EXPECT_EQ (probe (f.p).take().stepCursor, 0);

    f.tap (71); // wraps to the loop's start
    EXPECT_EQ (f.entrySpans().back(), std::make_pair (0, 2));

    f.up (recordKey);
    const auto clip = f.p.getKeySequence (stepTakeRootKey, 0);
    EXPECT_NEAR (vexillo::sumOfWaits (clip.events) + clip.tailMs, 2000.0, 1e-6);
}

TEST (StepRecording, KeyWithAClipEntersItsNextStepUnderLiveResamplingElsePlaysIt)
{
    for (const bool liveResample : { true, false })
    {
        SCOPED_TRACE (liveResample ? "live resampling" : "no live resampling");
        StepTakeFixture f;
        f.p.setLiveResample (liveResample);
        KeySequence clip;
        clip.events = { { 60, 100, 1, true, 0, false }, { 64, 100, 1, true, 30, false }, { 60, 0, 1, false, 70, false },
                        { 64, 0, 1, false, 0, false }, { 67, 100, 1, true, 100, false }, { 67, 0, 1, false, 100, false } };
        clip.updateNoteStats();
        probe (f.p).placeClip (0, 64, clip);

        f.startStepTake();
        f.down (64);
        f.h.runMs (40);
        EXPECT_EQ (f.h.soundingNotes(), (std::vector<std::pair<int, int>> { { 1, 60 }, { 1, 64 } }));
        f.up (64);
        f.tap (64);

        if (liveResample)
        {
            // Each press enters the clip's next step as a chord at the cursor.
            ASSERT_EQ (probe (f.p).stepEntries().size(), 3u);
            EXPECT_EQ (f.entrySpans(), (std::vector<std::pair<int, int>> { { 0, 2 }, { 0, 2 }, { 2, 4 } }));
            EXPECT_EQ (probe (f.p).stepEntries()[2].note, 67);
            EXPECT_EQ (probe (f.p).take().stepCursor, 4);
        }
        else
        {
            EXPECT_TRUE (probe (f.p).stepEntries().empty());
            EXPECT_EQ (probe (f.p).take().stepCursor, 0);
        }

        f.up (recordKey);
        EXPECT_EQ (f.p.getKeySequence (stepTakeRootKey, 0).noteCount, liveResample ? 3 : 0);
        EXPECT_TRUE (f.h.noteInvariantViolations().empty());
        EXPECT_TRUE (f.h.soundingNotes().empty());
    }
}

TEST (StepRecording, NoAllocationDuringStepEntry)
{
    StepTakeFixture f;
    vexillo::test::CountedKeyBlocks block (f.p);

    auto take = [&]
    {
        block ({ { stepForwardKey, true } });
        block ({ { recordKey, true } }); // the press keeps the old clip as an undo step: not counted
        size_t allocations = block ({ { stepForwardKey, false } });
        for (int i = 0; i < 6; ++i)
        {
            allocations += block ({ { 64 + i, true }, { 67 + i, true } });
            allocations += block ({ { stepForwardKey, true } });
            allocations += block ({ { stepForwardKey, false }, { 64 + i, false }, { 67 + i, false } });
            allocations += block ({ { stepBackwardKey, true } });
            allocations += block ({ { stepBackwardKey, false } });
            allocations += block ({ { undoKey, true } });
            allocations += block ({ { undoKey, false }, { redoKey, true } });
            allocations += block ({ { redoKey, false } });
        }
        block ({ { recordKey, false } });
        return allocations;
    };

    take(); // warm-up
    EXPECT_EQ (take(), 0u);
    EXPECT_EQ (f.p.getKeySequence (stepTakeRootKey, 0).noteCount, 12);
}

TEST (StepRecording, AuditionStartedBeforeTheTakeEndsAtItsRelease)
{
    // Under live resampling an audition's release goes into step entry; one whose note sounded before the
    // take started has nothing to end there and must still reach the output.
    StepTakeFixture f;
    f.p.setLiveResample (true);
    auto audition = [&] (const juce::MidiMessage& m)
    {
        {
            f.p.queueAuditionMessage (m);
        }
        f.h.runMs (5);
    };

    audition (juce::MidiMessage::noteOn (1, 83, (juce::uint8) 64));
    f.startStepTake();
    audition (juce::MidiMessage::noteOff (1, 83, (juce::uint8) 0));
    EXPECT_TRUE (f.h.soundingNotes().empty()) << "the audition note outlived its release";
    EXPECT_TRUE (probe (f.p).stepEntries().empty());

    // One started inside the take is still entered as a step.
    audition (juce::MidiMessage::noteOn (1, 84, (juce::uint8) 64));
    audition (juce::MidiMessage::noteOff (1, 84, (juce::uint8) 0));
    EXPECT_EQ (probe (f.p).stepEntries().size(), 1u);
    f.up (recordKey);
    EXPECT_TRUE (f.h.noteInvariantViolations().empty());
    EXPECT_TRUE (f.h.soundingNotes().empty());
}

TEST (StepRecording, NoAllocationAtTheStepTakeCommit)
{
    // The record key's release writes the take into the target's clip: its storage comes from the spares
    // the message thread keeps ready, not from the heap.
    StepTakeFixture f;
    vexillo::test::CountedKeyBlocks block (f.p);

    for (const int notes : { 2, 40, 150, 600 })
    {
        SCOPED_TRACE (notes);
        block ({ { stepForwardKey, true } });
        block ({ { recordKey, true } }); // the press keeps the old clip as an undo step: not counted
        block ({ { stepForwardKey, false } });
        for (int i = 0; i < notes; ++i)
        {
            block ({ { 40 + i % 8, true } });
            block ({ { 40 + i % 8, false } });
            f.p.serviceClipStorage(); // the message thread's timer
        }
        EXPECT_EQ (block ({ { recordKey, false } }), 0u);
        EXPECT_EQ (f.p.getKeySequence (stepTakeRootKey, 0).noteCount, notes);
    }
}
