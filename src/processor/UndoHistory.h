#pragma once

#include "processor/ClipData.h"
#include "processor/KeySlot.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The saved clip of one key.
struct SnapshotEntry
{
    int32_t key = 0;   // 0..127
    int32_t layer = 0; // 0..2
    KeySequence sequence;
    // The key slot's copy of this clip and its humanising plan, kept beside the history
    // (UndoHistory::carried), so that undo or redo gives them back to the slot with the clip: the ticket of
    // the CarriedCopy holding them; 0 for none.
    uint64_t carried = 0;
    // Set by the window's store that put this clip here, or by the take's start that moved it here, while it
    // lies in the step they pushed: the generation of the key slot's copy of the clip, when that copy was
    // whole and planned or quantised ahead (the store's offer of the new clip's copy, or the take's landing,
    // then carries it); 0 for none.
    uint64_t slotCopyGeneration = 0;
};

// The whole clip and settings state, saved before a preset is applied. Velocity lanes, bypass, the take
// and everything that plays are not part of it.
struct StateSnapshot
{
    std::array<KeyMap, numLayers> keyMaps; // by layer

    int32_t modOctaveBase = defaultModOctaveBase;
    int32_t transpose1 = 0, transpose2 = 0, speed1Idx = 4, speed2Idx = 4;
    int32_t repeat1Rate = 2, repeat2Rate = 2, invert1Dir = 0, invert2Dir = 1;
    bool stepChordAware = true;
    int32_t inputQuantNote = 4, inputQuantFeel = 0, launchQuantNote = 4, launchQuantFeel = 0;
    int32_t inputQuantAmount = 100;
    bool inputQuantPower = false, launchQuantPower = false, loopEnabled = false;
    bool monoMode = false, legato = false;
    // The modes as the files number them; restoring clamps them into their enums.
    int32_t keyboardInteraction = (int32_t) LayerMode::cascade, triggerMode = (int32_t) TriggerMode::oneShot;
    bool liveResample = false;
    int32_t velModSource = (int32_t) DynamicsSource::velocity;
    bool velControlPower = true;
    int32_t velControlAmount = 50;
    int32_t loopLengthIdx = -1;
    int32_t focusedLayer = 0, visibleLayers = 1;
    std::array<bool, numLayers> layerDry {};
    std::array<bool, numLayers> layerKeysnap { true, true, true };
    int32_t keysnapLow = 24, keysnapHigh = 107;
    std::array<bool, 12> scale {};
    juce::String presetName;
    juce::String presetFile;
};

// One step of the history: either key-level (entries, no state) or whole-state (state, no entries).
// Steps are moved, never copied.
struct Snapshot
{
    std::vector<SnapshotEntry> entries;
    std::unique_ptr<StateSnapshot> state;

    bool isEmpty() const noexcept { return entries.empty() && state == nullptr; }
};

// The steps of one direction of the history, oldest first, at most capacity of them, in a ring of slots
// built once. A step enters by swapping places with the slot it takes, so push_back hands the slot's
// previous content back through its argument: a step forgotten because the stack was full, or the
// leftovers of a step popped or cleared earlier. The caller decides where that content goes (the audio
// thread recycles it, see UndoHistory::recycle). Popping and clearing only move the counters, so the
// slots keep their storage and nothing here allocates or frees after construction.
class SnapshotStack
{
public:
    explicit SnapshotStack (size_t capacity = 64);

    size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }

    // Index 0 is the oldest step. Precondition: index < size().
    Snapshot& operator[] (size_t index) noexcept { return slots[(head + index) % slots.size()]; }
    const Snapshot& operator[] (size_t index) const noexcept { return slots[(head + index) % slots.size()]; }
    Snapshot& front() noexcept { return (*this)[0]; }
    Snapshot& back() noexcept { return (*this)[count - 1]; }
    const Snapshot& back() const noexcept { return (*this)[count - 1]; }

    // The step becomes the newest; when the stack is full the oldest is forgotten first. On return `step`
    // holds what the slot held before (the forgotten step, leftovers, or nothing).
    void push_back (Snapshot&& step) noexcept;
    // Pushes an empty step and returns it; the slot's previous content is destroyed here.
    Snapshot& emplace_back();

    void pop_back() noexcept { --count; }
    void pop_front() noexcept;
    void clear() noexcept { count = 0; }
    void swap (SnapshotStack& other) noexcept;

private:
    std::vector<Snapshot> slots;
    size_t head = 0;  // slot of the oldest step
    size_t count = 0; // steps held
};

// Spare event storage for clips that the audio thread writes: a take's target, each loop cycle. Emptied
// buffers the history lets go of come back here too. The audio thread only moves buffers in and out; the
// message thread (serviceClipStorage, from the processor's timer) keeps a few ready, adds one large
// enough for the running take and frees the surplus.
struct EventBufferPool
{
    static constexpr size_t maxBuffers = 1024;        // room of the list; a history step has at most 384 clips
    static constexpr size_t readyBuffers = 4;         // spares kept for take starts
    static constexpr size_t readyEventCapacity = 256; // events each of them holds
    static constexpr size_t keptBuffers = 8;          // the service frees the smallest spares beyond this

    std::vector<std::vector<ClipEvent>> buffers;
    // Set by the audio thread, read by the service without the lock: events one clip of the running take
    // may need (twice the captured events, as closing or looping can add a note-off per note-on, plus
    // what a burst of blocks may add before the next service), and a count of take starts.
    std::atomic<size_t> takeRoomNeeded { 0 };
    std::atomic<uint32_t> takeSerial { 0 };
    std::atomic<bool> serviceRequested { false };

    EventBufferPool();

    // Audio thread, engine mutex held. The smallest spare holding at least minEvents, moved out, or an
    // empty vector when there is none.
    std::vector<ClipEvent> take (size_t minEvents) noexcept;
    // Audio thread, engine mutex held. Keeps an emptied buffer for reuse. Only when maxBuffers spares are
    // already waiting (the timer has not run for a long while) is the buffer freed here.
    void give (std::vector<ClipEvent>&& buffer) noexcept;
    // The largest capacity among the spares.
    size_t largestCapacity() const noexcept;
};

// A key slot's copy of a clip that an edit replaced, with the humanising plan made of it or its events
// quantised ahead: the copy ahead (KeySlot::sourceEvents and what KeySlot::prepared says of it), and
// KeySlot::humanisePlan or KeySlot::events. It lies beside the history entry holding that clip
// (SnapshotEntry::carried), so that an undo or a redo that gives the key the clip back gives its slot these
// too, by exchange: a press right after finds the clip copied and planned, or quantised, and makes its
// events in portions instead of quantising the whole clip in its block.
struct CarriedCopy
{
    uint64_t ticket = 0;        // the entry's SnapshotEntry::carried; 0 when no entry holds this copy's clip
    int layer = -1, key = -1;
    KeySlot::Prepared prepared; // the copy's account (its events' count, waits, the key's pitch among them)
    std::vector<ClipEvent> source;
    HumanisePlan plan;
    // The copy's events quantised (and cut) ahead when prepared.held is Held::quantised; otherwise storage
    // kept from an earlier copy, unused.
    std::vector<ClipEvent> events;
};

// Undo and redo steps, oldest at the front, newest at the back; at most maxSteps each.
// Guarded by the engine mutex.
struct UndoHistory
{
    static constexpr size_t maxSteps = 64;
    static constexpr size_t maxRetiredStates = 8;
    // Slot copies with their plans or quantised events carried beside the history, at most: at the clip
    // bound a plan is up to some 22 MB (55 bytes an event, and its run's room), its copy 8 MB and the
    // quantised events 8 MB more, so the history's copies are bounded by their count (some 150 MB at
    // worst), not by its steps.
    // Beyond it the oldest is dropped, and the press after an undo of its edit quantises the whole clip,
    // as it would with no copy carried. A store that plans more long phrases than this carries the copies
    // of the last four it replaced (each carry drops the oldest copy).
    static constexpr size_t maxCarriedCopies = 4;

    SnapshotStack undoStack { maxSteps };
    SnapshotStack redoStack { maxSteps };
    EventBufferPool pool;
    // Whole-state copies let go of on the audio thread, freed by the message thread's service.
    std::vector<std::unique_ptr<StateSnapshot>> retiredStates;
    // The step a take's start fills before it swaps it onto undoStack; keeps room for one entry.
    Snapshot spareStep;
    // Where undo and redo of a whole-state step keep the settings from before; its clips stay empty.
    std::unique_ptr<StateSnapshot> stateScratch = std::make_unique<StateSnapshot>();
    // Storage kept whatever the steps forget; a copy whose entry is gone waits to be replaced by a store's
    // (message thread), or freed with the history.
    std::array<CarriedCopy, maxCarriedCopies> carried;
    uint64_t lastCarriedTicket = 0;

    UndoHistory()
    {
        retiredStates.reserve (maxRetiredStates);
        spareStep.entries.reserve (1);
    }

    // Empties a step without freeing on the audio thread: its clips' event buffers go to the pool, its
    // whole-state copy to retiredStates (freed here only when that list is full); its entry list keeps
    // its storage.
    void recycle (Snapshot& step) noexcept;

    // Appends at the back, forgets the oldest step beyond maxSteps and recycles whatever the slot held.
    void pushLimited (SnapshotStack& stack, Snapshot& step) noexcept
    {
        stack.push_back (std::move (step));
        recycle (step);
    }

    // The copy the entry carries, or nullptr.
    CarriedCopy* carriedCopyOf (const SnapshotEntry& entry) noexcept;
    // Where a store (message thread) or a take's landing (audio thread) carries a replaced copy: one no entry
    // holds, else the oldest. Its entry, if any, carries nothing from then on.
    CarriedCopy& copyToReplace() noexcept;
    // The copy copyToReplace would give, left as it is.
    CarriedCopy& nextToReplace() noexcept;
    // An edit that carried nothing leaves the storage its key slot gave up (the slot's copy of the replaced
    // clip, its room) beside the history instead, in a copy no entry holds, exchanged for that copy's when
    // smaller: the edit's undo gives it to the slot as it carries the edit's own copy away (Engine::
    // carrySlotCopy). What comes back in storage is the copy's smaller storage. Likewise the storage of the
    // slot's events (events, when not null), which the undo needs to carry events quantised ahead.
    // Exchanges only.
    void keepSpareStorage (std::vector<ClipEvent>& storage, std::vector<ClipEvent>* events = nullptr) noexcept;
};
