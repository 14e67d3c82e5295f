#pragma once

#include "support/ProcessorTestAccess.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

// Domain questions a test asks of the engine (what a key holds and plays, which keys are held, how deep
// the history is, which requests wait for the next block) and the few set-ups no host or window could make
// (a clip placed straight onto a key). Tests ask these instead of reading the engine's fields, so that the
// engine can rearrange its state without the tests following it; only this file knows where an answer is
// kept.
//
// Threads: a probe reads and writes as the message thread would. Answers about clips and playing state take
// engineMutex for their own run (never ask while holding it); atomics are read without it.
class EngineProbe
{
public:
    explicit EngineProbe (PluginProcessor& p) noexcept : processor (p) {}

    //==============================================================================================
    // Clips, presets, state and window settings

    // Stores the clip on the key as a host's state load would: no undo step, no MIDI; a playing slot
    // keeps what it plays. Takes engineMutex.
    void placeClip (int layer, int key, const KeySequence& clip)
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        (layer == 0 ? d.keyMap0 : d.upperKeyMaps[(size_t) layer - 1])[(size_t) key] = clip;
    }

    // A copy of the key's clip. Takes engineMutex.
    KeySequence clipOn (int layer, int key)
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        return (layer == 0 ? d.keyMap0 : d.upperKeyMaps[(size_t) layer - 1])[(size_t) key];
    }

    //==============================================================================================
    // Playing, recording, history and requests
    //
    // Between blocks, on the thread that runs them (a test's own), unless said otherwise: these read and
    // write the engine's audio-thread state without engineMutex, as the audio thread itself would. The
    // place... set-ups make states no host or window could make at that moment, and do nothing besides.

    // Holds engineMutex as the audio thread does around a block, for a test that calls the engine's own
    // audio-thread functions directly. Never ask the probe's locking questions or the processor's readers
    // while it is held.
    std::unique_lock<std::mutex> holdEngine() { return std::unique_lock<std::mutex> (door().engineMutex); }

    // ---- What keys play ---------------------------------------------------------------------------
    // The key's slot on the layer: what it plays (the clip as it took it up), from where and how.
    const KeySlot& slot (int layer, int key) { return slotOf (layer, key); }
    // The key's clip waits for its launch point or has events left to play (the slot, not its voices).
    bool clipRunning (int layer, int key) { return slotOf (layer, key).active; }
    // The same, or notes the slot started still sound.
    bool keyBusy (int layer, int key) { return slotOf (layer, key).isBusy(); }
    // Marks the key's slot as running without anything to play, so that a stop finds it busy.
    void placeRunning (int layer, int key) { slotOf (layer, key).active = true; }
    // The layer's overflow voices: earlier starts of restarted clips still playing out.
    const std::vector<KeySlot>& voices (int layer)
    {
        auto d = door();
        return layer == 0 ? d.overflow0 : d.upperLayers[(size_t) layer - 1].overflow;
    }
    // Mono play on the layer: the key that plays (-1 none), and how many held keys wait to play again.
    int monoKey (int layer)
    {
        auto d = door();
        return layer == 0 ? d.monoKey : d.upperLayers[(size_t) layer - 1].monoKey;
    }
    std::size_t monoWaiting (int layer)
    {
        auto d = door();
        return (layer == 0 ? d.monoPending : d.upperLayers[(size_t) layer - 1].monoPending).size();
    }
    // The step the key played last on the layer (-1 none yet).
    int lastStep (int layer, int key) { return stepIndicesOf (layer)[(size_t) key]; }
    void placeLastStep (int layer, int key, int step) { stepIndicesOf (layer)[(size_t) key] = step; }
    // The layer is silenced (out of sight, or left by the interaction); placed without stopping anything.
    bool layerMuted (int layer) { return door().layerMuted[(size_t) layer]; }
    void placeLayerMuted (int layer, bool muted) { door().layerMuted[(size_t) layer] = muted; }
    // How often the layer sounds the pitch now (its own count, before the output's).
    int layerNoteCount (int layer, int pitch) { return door().layerNoteCounts[(size_t) layer][(size_t) pitch]; }
    // The layer's note of that pitch went up to the next layer instead of out.
    bool divertedUp (int layer, int pitch) { return door().cascadeDiverted[(size_t) layer][(size_t) pitch]; }
    // Notes handed to the next layer up since the last block began, in their order.
    std::vector<CascadeRequest> cascadeRequests() { return door().cascadeRequests; }
    // How often the note sounds on output channel 1..16 as the engine counts it: note-ons passed minus
    // note-offs absorbed.
    int outputCount (int channel, int note) { return door().outputNoteCount[(size_t) channel - 1][(size_t) note]; }

    // ---- Input, modifiers and dynamics --------------------------------------------------------------
    // The input key is held: mainKeyHeld while it plays the main layer, inputKeyHeld wherever it plays
    // (outside the modifier octave).
    bool mainKeyHeld (int key) { return door().heldMainKeys[(size_t) key]; }
    bool inputKeyHeld (int key) { return door().heldOutsideOctave[(size_t) key]; }
    // Modifier 0..11 is held down (by a key or a tap); placed without anything a press does besides.
    bool modifierHeld (int modifier) { return door().modifierHeld[(size_t) modifier]; }
    void placeModifierHeld (int modifier, bool held) { door().modifierHeld[(size_t) modifier] = held; }
    // Modifier 0..11 is latched by a screen tap or a record press.
    bool modifierLatched (int modifier) { return door().screenLatch[(size_t) modifier]; }
    // A step key (forward or backward) is held.
    bool stepKeyHeld()
    {
        auto d = door();
        return d.step.forwardHeld || d.step.backwardHeld;
    }
    // The first key of the modifier octave as the engine uses it (the window's copy may be ahead); placed
    // at once, without a block and without the window's publication.
    int modifierOctave() { return door().modOctaveBase.load(); }
    void placeModifierOctave (int base) { door().modOctaveBase = base; }
    // The speed factor of the speed keys as the launch grid last took it up.
    double gridSpeed() { return door().speedFactor; }
    void placeGridSpeed (double factor) { door().speedFactor = factor; }
    // The dynamics sources' last values: the mod wheel, and each key's pressure.
    int modWheel() { return door().modValue.load(); }
    void placeModWheel (int value) { door().modValue = value; }
    int pressure (int key) { return door().polyPressure[(size_t) key].load(); }
    void placePressure (int key, int value) { door().polyPressure[(size_t) key] = value; }
    // The focused layer, placed as a state load places it (the engine's copy and the saved one), and the
    // saved one alone (the engine's may lag behind within a block).
    void placeFocus (int layer)
    {
        auto d = door();
        d.focusedLayer = layer;
        d.focusedLayerMirror = layer;
    }
    int savedFocus() { return door().focusedLayerMirror.load(); }
    // Musical settings no window control sets (the layers' key snapping and dry flags, step chords,
    // cascade apart from the interaction), stored as a state load stores them: atomics, no re-time
    // request. Any thread.
    MusicalSettings& settingsToPlace() { return door().settings; }
    // The host's bypass switch is on (its parameter, as the host last set it). Any thread.
    bool bypassOn() { return processor.getBypassParameter()->getValue() >= 0.5f; }

    // ---- Takes and step entry -------------------------------------------------------------------
    // A take runs (recording or step entry); placed without the rest of a take's start or end (no target
    // emptied, no undo step, nothing committed). A placed take is a thru take (played keys sound as plain
    // notes) unless placeStartedTake makes one that triggers clips.
    bool takeRunning() { return door().recording.recording; }
    void placeTakeRunning (bool running) { door().recording.recording = running; }
    void placeThruTake()
    {
        auto& take = door().recording;
        take.recording = true;
        take.takeTriggersClips = false;
    }
    // A take that captured its first note at startMs on the running clock and triggers clips, as if the
    // record key had been pressed before.
    void placeStartedTake (double startMs)
    {
        auto& take = door().recording;
        take.recording = take.takeTriggersClips = take.takeStarted = true;
        take.takeStartMs = startMs;
    }
    // The key the next take fills; placed without the checks a click gets (for takes without a target).
    int rootKey() { return door().recording.rootKey; }
    void placeRootKey (int key) { door().recording.rootKey = key; }
    // What the running take has captured, and the notes of this block still to be captured.
    std::vector<ClipEvent> capturedNotes() { return door().recording.captured; }
    int notesToCapture() { return door().recording.recordBuffer.getNumEvents(); }
    // The running take records in a loop; the loop cycles it has completed.
    bool loopTakeRunning() { return door().recording.loopRecording; }
    int loopCycles() { return door().recording.loopCycles; }
    // Step entry: the take is a step take; the step where the next chord starts; the notes entered; one
    // step unit in ms.
    bool stepEntryRunning() { return door().recording.stepMode; }
    int stepCursor() { return door().step.cursor; }
    std::vector<StepEntry> stepEntries() { return door().step.entries; }
    double stepLengthMs() { return door().step.stepLengthMs; }

    // ---- Key snapping -------------------------------------------------------------------------------
    // The learned scale (bit i = pitch class i) and its root as the engine keeps them, and as the window's
    // lock-free snap reads them; the range's low end; the keys of the current learning pass.
    int scaleMask() { return keysnap::scaleMaskOf (door().keysnap.scale); }
    int scaleRoot() { return door().keysnap.root; }
    int snapScaleMask() { return KeysnapState::scaleMaskOfWord (door().keysnap.published.load()); }
    int snapRoot() { return KeysnapState::rootOfWord (door().keysnap.published.load()); }
    int snapRangeLow() { return door().keysnap.rangeLow; }
    bool learningKey (int key) { return door().keysnap.heldControlKeys.contains (key); }
    bool learningAnyKey() { return ! door().keysnap.heldControlKeys.empty(); }
    // The same placed without the requests and publications a window's change makes; placeScale
    // publishes for the lock-free snap, as every engine change of the scale does.
    void placeSnapRange (int low, int high) { door().keysnap.setRange (low, high); }
    void placeLearningKey (int key) { door().keysnap.heldControlKeys.insert (key); }
    void placeScaleRoot (int root) { door().keysnap.root = root; }
    void placeScale (int mask, int root)
    {
        auto& snap = door().keysnap;
        snap.scale = keysnap::scaleFlagsOf (mask);
        snap.root = root;
        snap.publishScale();
    }
    // The next block re-fits the scale.
    bool scaleRefitPending() { return door().commands.keysnapDirty.load(); }
    void placeScaleRefitPending (bool pending) { door().commands.keysnapDirty = pending; }

    // ---- History --------------------------------------------------------------------------------------
    // Undo steps and redo steps kept.
    std::size_t historyDepth() { return door().history.undoStack.size(); }
    std::size_t redoDepth() { return door().history.redoStack.size(); }
    // The keys the newest undo step keeps, in its order.
    std::vector<int> newestUndoKeys()
    {
        std::vector<int> keys;
        for (const auto& entry : door().history.undoStack.back().entries)
            keys.push_back (entry.key);
        return keys;
    }
    // The whole-state copy the newest redo step keeps (null for a step of keys).
    const StateSnapshot* newestRedoState() { return door().history.redoStack.back().state.get(); }
    // Appends a made-up step as the newest undo step, as it is: no limit applied, redo kept.
    void keepHistoryStep (Snapshot step) { door().history.undoStack.push_back (std::move (step)); }
    // Keeps the key's clip as one undo step, as an edit of it does before storing. Takes engineMutex.
    void keepUndoStep (int layer, int key)
    {
        const std::lock_guard<std::mutex> lock (door().engineMutex);
        processor.pushKeyUndo (key, layer);
    }
    // Clips changed since the last preset save or load (the star of "preset modified" for clips).
    bool clipsChanged() { return door().clipsChanged.load(); }

    // ---- Requests for the next block --------------------------------------------------------------
    // Waiting: the history command (-1, +1, 0 none), the root key (-2 none), the modifier octave (-1
    // none), the panic, screen taps on modifiers, a take-up of the key's new clip.
    int pendingHistoryCommand() { return door().commands.historyCommand.load(); }
    int pendingRootKey() { return door().commands.rootKeyRequest.load(); }
    int pendingModifierOctave() { return door().modOctaveRequest.load(); }
    bool panicPending() { return door().panicRequest.load(); }
    bool modifierRequestsPending() { return door().commands.modifierRequestMask.load() != 0; }
    bool takeUpPending (int layer, int key)
    {
        return (door().commands.triggerKeyMasks[(size_t) layer][(size_t) key / 64].load() >> (key % 64)) & 1u;
    }
    // Requests the window's face makes only as part of more (any thread): the clip writers' stop of the key
    // and take-up of its newly stored clip; the panic that bypass and preset loads ask for; the modifier
    // octave's move without the window's early publication of the new base, so that a check of the
    // publication sees the engine's own.
    void requestStop (int layer, int key) { EditorCommands::requestKey (door().commands.stopKeyMasks, layer, key); }
    void requestTakeUp (int layer, int key)
    {
        EditorCommands::requestKey (door().commands.triggerKeyMasks, layer, key);
    }
    void requestPanic (bool on = true) { door().panicRequest.store (on); }
    void requestOctaveUnpublished (int base) { door().modOctaveRequest.store (base); }
    // Audition messages for the next block's start, as the note editor queues them, all in one hold of
    // engineMutex so that they reach the same block; none, and false, when `limit` or more already wait.
    // Any thread but the audio thread.
    bool queueAuditions (std::initializer_list<juce::MidiMessage> messages, std::size_t limit = 1024)
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        if (d.injectedMessages.size() >= limit)
            return false;
        d.injectedMessages.insert (d.injectedMessages.end(), messages.begin(), messages.end());
        return true;
    }
    // Room for that many waiting auditions, so that queueing never reallocates while blocks run. Takes
    // engineMutex.
    void reserveAuditionRoom (std::size_t count)
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        d.injectedMessages.reserve (count);
    }

    // ---- Transport and monitor ------------------------------------------------------------------------
    // The host's transport as the last block read it, and the running sample clock.
    struct Transport
    {
        double tempo, beatsPerBar, ppq;
        bool playing, wasPlaying;
        int64_t samplePosition;
    };
    Transport transport()
    {
        auto d = door();
        return { d.hostTempo, d.beatsPerBar, d.ppqPosition, d.transportPlaying, d.wasPlaying, d.samplePosition };
    }
    // What the audio thread wrote for the monitor and the timer has not drained yet; drainMonitor is the
    // timer's tick (message thread), moving it into the monitor history.
    MonitorRing& monitorQueue() { return door().monitorRing; }
    void drainMonitor()
    {
        auto d = door();
        d.monitorHistory.drain (d.monitorRing, processor.effectiveSampleRate(),
                                processor.published().samplePosition.load());
    }

private:
    // Where the playing questions look: the key's slot and the step positions of a layer.
    KeySlot& slotOf (int layer, int key)
    {
        auto d = door();
        return layer == 0 ? d.slots0[(size_t) key] : d.upperLayers[(size_t) layer - 1].slots[(size_t) key];
    }
    std::array<int, numKeys>& stepIndicesOf (int layer)
    {
        auto d = door();
        return layer == 0 ? d.step.stepIndex : d.upperLayers[(size_t) layer - 1].stepIndex;
    }

private:
    PluginProcessor& processor;
    ProcessorTestAccess door() const noexcept { return ProcessorTestAccess (processor); }
};

inline EngineProbe probe (PluginProcessor& p) noexcept { return EngineProbe (p); }
