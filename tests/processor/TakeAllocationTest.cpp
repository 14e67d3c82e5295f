#include "plugin/PluginProcessor.h"
#include "support/EngineProbe.h"
#include "support/ProcessorTestAccess.h"
#include "support/AllocationCounter.h"
#include "support/ClipEvents.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>

using vexillo::test::EngineHarness;
using vexillo::test::everyReleaseHasItsNote;

namespace
{
constexpr int takeRecordKey = 48; // modifier 0 of the default modifier octave
constexpr int takeUndoKey = 49;   // modifier 1
constexpr int takeRedoKey = 51;   // modifier 3
constexpr int takeRootKey = 60;   // the default root key
constexpr int blockSamples = 48; // 1 ms at 48 kHz
constexpr int timerBlocks = 16;  // the processor's timer period in blocks

// One take from the record press to its end, then the key played, undone and redone, one 1 ms block at a
// time. Plays a note every `gapMs` so the take outgrows the pool's ready spares.
struct TakeScript
{
    int gapMs = 5;
    int lastNoteMs = 1300;
    int releaseMs = 1500;
    int keyOnMs = 1550, keyOffMs = 1600;
    int undoMs = 1700, redoMs = 1800, endMs = 1900;

    // The messages of the block starting at ms into the take.
    void fill (int ms, juce::MidiBuffer& midi) const
    {
        auto on = [&midi] (int note) { midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0); };
        auto off = [&midi] (int note) { midi.addEvent (juce::MidiMessage::noteOff (1, note), 0); };

        if (ms == 0)
            on (takeRecordKey);
        if (ms > 0 && ms <= lastNoteMs && ms % gapMs == 0)
        {
            const int n = ms / gapMs;
            on (64 + n % 12);
            off (64 + (n + 11) % 12); // the previous note's release
        }
        if (ms == lastNoteMs + 1)
            off (64 + (lastNoteMs / gapMs) % 12);
        if (ms == releaseMs)
            off (takeRecordKey);
        if (ms == keyOnMs)
            on (takeRootKey);
        if (ms == keyOffMs)
            off (takeRootKey);
        if (ms == undoMs)
            on (takeUndoKey);
        if (ms == undoMs + 10)
            off (takeUndoKey);
        if (ms == redoMs)
            on (takeRedoKey);
        if (ms == redoMs + 10)
            off (takeRedoKey);
    }
};

struct TakeRun
{
    size_t allocations = 0;
    size_t storedEvents = 0;       // the root key's clip after the take
    size_t undoneEvents = 0;       // after the undo
    size_t redoneEvents = 0;       // after the redo
    int undoNoteOffs = 0;          // note-offs in the undo's block
};
} // namespace

// A whole take on the audio thread, from the record press through capture, the loop cycles' writes and
// the commit, to undo and redo of its step, allocates nothing once a take of the same size has run. The
// message thread's storage service runs between blocks at the timer's pace, as in a host.
TEST (Recording, WholeTakeUndoAndRedoAllocateNothing)
{
    EngineHarness h { 48000.0, blockSamples };
    auto& p = h.processor();
    p.setLoopEnabled (true);
    p.setLoopLengthIdx (1); // a quarter note: 500 ms at 120 BPM, so the take writes three cycles

    juce::AudioBuffer<float> audio (2, blockSamples);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    int64_t now = h.position();
    const TakeScript script;

    auto runTake = [&]
    {
        TakeRun run;
        for (int ms = 0; ms <= script.endMs; ++ms)
        {
            if (ms % timerBlocks == 0)
                p.serviceClipStorage(); // outside the counted region: the message thread's share

            midi.clear();
            script.fill (ms, midi);
            h.playHead().timeInSamples = now;
            now += blockSamples;

            {
                vexillo::test::ScopedAllocationCount count;
                p.processBlock (audio, midi);
                run.allocations += count.count();
            }

            if (ms == script.undoMs)
                for (const auto metadata : midi)
                    if (metadata.getMessage().isNoteOff())
                        ++run.undoNoteOffs;
            if (ms == script.releaseMs + 1)
                run.storedEvents = p.getKeySequence (takeRootKey, 0).events.size();
            if (ms == script.undoMs + 1)
                run.undoneEvents = p.getKeySequence (takeRootKey, 0).events.size();
            if (ms == script.redoMs + 1)
                run.redoneEvents = p.getKeySequence (takeRootKey, 0).events.size();
        }
        return run;
    };

    const auto warmUp = runTake();
    ASSERT_GT (warmUp.storedEvents, EventBufferPool::readyEventCapacity) << "the take must outgrow a ready spare";
    EXPECT_EQ (warmUp.undoneEvents, 0u) << "the key was empty before the first take";
    EXPECT_EQ (warmUp.redoneEvents, warmUp.storedEvents);

    const auto counted = runTake();
    EXPECT_EQ (counted.allocations, 0u);
    EXPECT_EQ (counted.storedEvents, warmUp.storedEvents);
    EXPECT_EQ (counted.undoneEvents, warmUp.storedEvents) << "undo brings the first take back";
    EXPECT_EQ (counted.redoneEvents, counted.storedEvents);
    EXPECT_GT (counted.undoNoteOffs, 0) << "the undo stops the key that was playing";
    EXPECT_EQ (probe (p).historyDepth(), 2u);
    EXPECT_EQ (probe (p).redoDepth(), 0u);
}

// Undo and redo of a preset load's whole-state step exchange the clips and settings in place: nothing is
// copied or allocated on the audio thread, and the names and clips still travel both ways.
TEST (UndoHistory, WholeStateUndoAndRedoAllocateNothing)
{
    EngineHarness h { 48000.0, blockSamples };
    auto& p = h.processor();

    juce::AudioBuffer<float> audio (2, blockSamples);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    int64_t now = h.position();

    auto pressAndRelease = [&] (int key)
    {
        size_t allocations = 0;
        for (const bool down : { true, false })
        {
            midi.clear();
            midi.addEvent (down ? juce::MidiMessage::noteOn (1, key, (juce::uint8) 100) : juce::MidiMessage::noteOff (1, key), 0);
            h.playHead().timeInSamples = now;
            now += blockSamples;
            vexillo::test::ScopedAllocationCount count;
            p.processBlock (audio, midi);
            allocations += count.count();
        }
        return allocations;
    };

    auto clipOf = [] (int note)
    {
        KeySequence s;
        s.events = { { note, 100, 1, true, 0.0, false }, { note, 0, 1, false, 250.0, false } };
        s.updateNoteStats();
        return s;
    };

    // As a preset load does on the message thread: the state is saved, then replaced.
    probe (p).placeClip (0, 62, clipOf (62));
    p.setPresetNameAndFile ("Before", juce::File());
    probe (p).keepStateUndoStep();
    probe (p).placeClip (0, 62, clipOf (70));
    probe (p).placeClip (1, 30, clipOf (30));
    p.setPresetNameAndFile ("Loaded", juce::File());
    p.setTranspose (false, 5);

    pressAndRelease (takeUndoKey); // warm-up: the first pass through the playback and note bookkeeping
    pressAndRelease (takeRedoKey);

    EXPECT_EQ (pressAndRelease (takeUndoKey), 0u);
    EXPECT_EQ (p.getPresetName(), "Before");
    EXPECT_EQ (p.getSettings().transpose1.load(), 0);
    ASSERT_TRUE (p.getKeySequence (62, 0).hasClip());
    EXPECT_EQ (p.getKeySequence (62, 0).events.front().note, 62);
    EXPECT_FALSE (p.getKeySequence (30, 1).hasClip());

    EXPECT_EQ (pressAndRelease (takeRedoKey), 0u);
    EXPECT_EQ (p.getPresetName(), "Loaded");
    EXPECT_EQ (p.getSettings().transpose1.load(), 5);
    EXPECT_EQ (p.getKeySequence (62, 0).events.front().note, 70);
    EXPECT_TRUE (p.getKeySequence (30, 1).hasClip());
    EXPECT_EQ (probe (p).historyDepth(), 1u);
    EXPECT_EQ (probe (p).redoDepth(), 0u);
}

// The message thread's service keeps the spare clip storage small but ready: a few spares of the ready
// size, one large enough for the running take, and nothing of what the audio thread let go of beyond that.
TEST (UndoHistory, StorageServiceKeepsSparesReadyAndFreesTheRest)
{
    PluginProcessor p;
    auto& pool = internals (p).history.pool; // door: the spare clip storage itself is what is checked
    {
        const auto lock = probe (p).holdEngine();
        while (! pool.buffers.empty())
            pool.take (0);
        for (size_t i = 0; i < 3 * EventBufferPool::keptBuffers; ++i)
        {
            std::vector<ClipEvent> returned;
            returned.reserve (8); // small clips coming back from forgotten steps
            pool.give (std::move (returned));
        }
        probe (p).retiredStates().push_back (std::make_unique<StateSnapshot>()); // a forgotten state waiting to be freed
        pool.takeRoomNeeded.store (3000);
    }

    p.serviceClipStorage();

    EXPECT_LE (pool.buffers.size(), EventBufferPool::keptBuffers);
    EXPECT_GE (pool.largestCapacity(), 3000u);
    const auto ready = std::count_if (pool.buffers.begin(), pool.buffers.end(), [] (const auto& b)
                                      { return b.capacity() >= EventBufferPool::readyEventCapacity; });
    EXPECT_GE ((size_t) ready, EventBufferPool::readyBuffers);
    EXPECT_TRUE (probe (p).retiredStates().empty()); // freed on the message thread

    // Nothing new to do: the next tick changes nothing.
    const auto before = pool.buffers.size();
    p.serviceClipStorage();
    EXPECT_EQ (pool.buffers.size(), before);
}

namespace
{
struct LongTakeResult
{
    size_t allocations = 0;
    KeySequence stored;
};

// A take of `notes` notes, one every 2 ms in 1 ms blocks, then the record key released; the message
// thread's storage service runs at the timer's pace unless it is stalled.
LongTakeResult playLongTake (int notes, bool serviceRuns, int loopLengthIdx = -1)
{
    EngineHarness h { 48000.0, blockSamples };
    auto& p = h.processor();
    p.setLoopEnabled (loopLengthIdx >= 0);
    p.setLoopLengthIdx (loopLengthIdx);
    juce::AudioBuffer<float> audio (2, blockSamples);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    int64_t now = h.position();
    LongTakeResult result;

    const int endMs = notes * 2 + 20;
    for (int ms = 0; ms <= endMs; ++ms)
    {
        if (serviceRuns && ms % timerBlocks == 0)
            p.serviceClipStorage();

        midi.clear();
        if (ms == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, takeRecordKey, (juce::uint8) 100), 0);
        if (ms > 0 && ms % 2 == 0 && ms / 2 <= notes)
            midi.addEvent (juce::MidiMessage::noteOn (1 + ms % 3, 64 + (ms / 2) % 12, (juce::uint8) 90), 0);
        if (ms > 1 && ms % 2 == 1 && ms / 2 <= notes)
            midi.addEvent (juce::MidiMessage::noteOff (1 + (ms - 1) % 3, 64 + (ms / 2) % 12), 0);
        if (ms == endMs)
            midi.addEvent (juce::MidiMessage::noteOff (1, takeRecordKey), 0);

        h.playHead().timeInSamples = now;
        now += blockSamples;
        vexillo::test::ScopedAllocationCount count;
        p.processBlock (audio, midi);
        result.allocations += count.count();
    }

    result.stored = p.getKeySequence (takeRootKey, 0);
    return result;
}

} // namespace

// A take grows beyond its reserved storage into what the message thread prepares, keeping every note,
// without allocating on the audio thread.
TEST (Recording, LongTakeKeepsEveryNoteWithoutAllocating)
{
    const auto take = playLongTake (2500, true);
    EXPECT_EQ (take.stored.noteCount, 2500);
    EXPECT_EQ (take.stored.events.size(), 5000u);
    EXPECT_TRUE (everyReleaseHasItsNote (take.stored));
    EXPECT_EQ (take.allocations, 0u);

    // A loop take keeps hearing new notes: the last cycle's clip holds every note played into it.
    const auto looped = playLongTake (2500, true, 7);
    EXPECT_EQ (looped.stored.noteCount, 2500);
    EXPECT_TRUE (everyReleaseHasItsNote (looped.stored));
}

// With the message thread stalled for the whole take, the take stops taking notes at its storage's end
// and leaves their releases out with them: never a note-off without its note.
TEST (Recording, TakeBeyondItsStorageWithoutTheMessageThreadStoresOnlyWholeNotes)
{
    const auto take = playLongTake (2500, false);
    EXPECT_GT (take.stored.noteCount, 1500);
    EXPECT_LT (take.stored.noteCount, 2500);
    EXPECT_EQ (take.stored.events.size(), 2 * (size_t) take.stored.noteCount);
    EXPECT_TRUE (everyReleaseHasItsNote (take.stored));
}
