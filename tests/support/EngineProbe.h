#pragma once

#include "support/ProcessorTestAccess.h"

#include <cstddef>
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
        const std::lock_guard<std::mutex> lock (door().engineMutex);
        (layer == 0 ? door().keyMap0 : door().upperKeyMaps[(size_t) layer - 1])[(size_t) key] = clip;
    }

    // A copy of the key's clip. Takes engineMutex.
    KeySequence clipOn (int layer, int key)
    {
        const std::lock_guard<std::mutex> lock (door().engineMutex);
        return (layer == 0 ? door().keyMap0 : door().upperKeyMaps[(size_t) layer - 1])[(size_t) key];
    }

    //==============================================================================================
    // Playing, recording, history and requests
    //
    // Between blocks, on the thread that runs them (a test's own), unless said otherwise: these read the
    // engine's audio-thread state without engineMutex, as the audio thread itself would.

    // The key's clip waits for its launch point or has events left to play (its slot, not its voices).
    bool clipRunning (int layer, int key) { return slot (layer, key).active; }
    // The same, or notes the slot started still sound.
    bool keyBusy (int layer, int key) { return slot (layer, key).isBusy(); }
    // What the key's slot plays: its events (the clip as the slot took it up) and where it started.
    const KeySlot& slot (int layer, int key)
    {
        return layer == 0 ? door().slots0[(size_t) key] : door().upperLayers[(size_t) layer - 1].slots[(size_t) key];
    }
    // Marks the key's slot as running without giving it anything to play, so that a stop finds it busy.
    void placeRunning (int layer, int key) { const_cast<KeySlot&> (slot (layer, key)).active = true; }
    // The overflow voices of the layer (older starts of restarted clips still playing out).
    const std::vector<KeySlot>& voices (int layer)
    {
        return layer == 0 ? door().overflow0 : door().upperLayers[(size_t) layer - 1].overflow;
    }

    // How often the note sounds on the output channel (1..16) as the engine counts it: note-ons passed
    // minus note-offs absorbed.
    int outputCount (int channel, int note) { return door().outputNoteCount[(size_t) channel - 1][(size_t) note]; }
    // The speed factor of the speed keys as the launch grid last took it up; placeGridSpeed sets it.
    void placeGridSpeed (double factor) { door().speedFactor = factor; }

    // Mono play on the layer: the key that plays, -1 none; the keys waiting to play again when it ends.
    int monoKey (int layer) { return layer == 0 ? door().monoKey : door().upperLayers[(size_t) layer - 1].monoKey; }
    std::size_t monoWaiting (int layer)
    {
        return (layer == 0 ? door().monoPending : door().upperLayers[(size_t) layer - 1].monoPending).size();
    }
    // The layer is silenced (an upper layer out of sight or left by the interaction).
    bool layerMuted (int layer) { return door().layerMuted[(size_t) layer]; }

    // Holds engineMutex as the audio thread does around a block, for a test that calls the engine's own
    // audio-thread functions directly. Never ask the probe or the processor's readers while it is held.
    std::unique_lock<std::mutex> holdEngine() { return std::unique_lock<std::mutex> (door().engineMutex); }

    // Notes handed to the next layer up since the last block began (cascade requests), in their order.
    std::vector<CascadeRequest> cascadeRequests() { return door().cascadeRequests; }
    // The layer's note of that pitch went up instead of out.
    bool divertedUp (int layer, int pitch) { return door().cascadeDiverted[(size_t) layer][(size_t) pitch]; }
    // How often the layer's engine sounds the pitch now (its own count, before the output's).
    int layerNoteCount (int layer, int pitch) { return door().layerNoteCounts[(size_t) layer][(size_t) pitch]; }
    void placeLayerMuted (int layer, bool muted) { door().layerMuted[(size_t) layer] = muted; }

    // The dynamics sources' last values: the mod wheel, and the pressure of each key; placed as the
    // controllers would leave them.
    int modWheel() { return door().modValue.load(); }
    void placeModWheel (int value) { door().modValue = value; }
    int pressure (int key) { return door().polyPressure[(size_t) key].load(); }
    void placePressure (int key, int value) { door().polyPressure[(size_t) key] = value; }

    // The speed factor of the speed keys as the launch grid last took it up.
    double gridSpeed() { return door().speedFactor; }
    // Holds or lets go of modifier 0..11 without a key or a block (nothing a press does besides).
    void placeModifierHeld (int modifier, bool held) { door().modifierHeld[(size_t) modifier] = held; }

    // Audition messages for the next block's start, as the note editor queues them, all under one hold of
    // engineMutex so that they reach the same block. Queues none and returns false when `limit` or more
    // already wait. Any thread but the audio thread.
    bool queueAuditions (std::initializer_list<juce::MidiMessage> messages, std::size_t limit = 1024)
    {
        const std::lock_guard<std::mutex> lock (door().engineMutex);
        auto& queue = door().injectedMessages;
        if (queue.size() >= limit)
            return false;
        queue.insert (queue.end(), messages.begin(), messages.end());
        return true;
    }
    // Room for that many waiting auditions, so that queueing never reallocates while blocks run. Takes
    // engineMutex.
    void reserveAuditionRoom (std::size_t count)
    {
        const std::lock_guard<std::mutex> lock (door().engineMutex);
        door().injectedMessages.reserve (count);
    }
    // The monitor's timer tick, as timerCallback runs it on the message thread: what the audio thread wrote
    // moves into the monitor history.
    void drainMonitor()
    {
        door().monitorHistory.drain (door().monitorRing, processor.effectiveSampleRate(),
                                     processor.published().samplePosition.load());
    }
    // Screen taps on modifiers wait for the next block.
    bool modifierRequestsPending() { return door().commands.modifierRequestMask.load() != 0; }
    // A step key (forward or backward) is held.
    bool stepKeyHeld() { return door().step.forwardHeld || door().step.backwardHeld; }
    // The running take records in a loop.
    bool loopTakeRunning() { return door().recording.loopRecording; }

    // The host's bypass switch is on (its parameter, as the host last set it). Any thread.
    bool bypassOn() { return processor.getBypassParameter()->getValue() >= 0.5f; }

    // A take runs (recording or step entry).
    bool takeRunning() { return door().recording.recording; }
    // The key the next take fills.
    int rootKey() { return door().recording.rootKey; }
    // Sets the root key without the checks a click gets, for takes without a valid target.
    void placeRootKey (int key) { door().recording.rootKey = key; }
    // What the running take has captured so far.
    std::vector<ClipEvent> capturedNotes() { return door().recording.captured; }
    // Marks a thru take as running (played keys sound as plain notes), nothing else of its start done.
    void placeThruTake()
    {
        door().recording.recording = true;
        door().recording.takeTriggersClips = false;
    }
    // Notes of this block waiting to be captured by the take.
    int notesToCapture() { return door().recording.recordBuffer.getNumEvents(); }
    // Step entry: the take is a step take; where the next chord starts; the notes entered so far; one step
    // unit in ms.
    bool stepEntryRunning() { return door().recording.stepMode; }
    int stepCursor() { return door().step.cursor; }
    std::vector<StepEntry> stepEntries() { return door().step.entries; }
    double stepLengthMs() { return door().step.stepLengthMs; }
    // Completed loop cycles of the running loop take.
    int loopCycles() { return door().recording.loopCycles; }

    // Marks a take as running or not, without the rest of a take's start or end (no target emptied, no undo
    // step, nothing committed).
    void placeTakeRunning (bool running) { door().recording.recording = running; }
    // A take that captured its first note at startMs on the running clock (triggering clips, not a thru
    // take), as if the record key had been pressed before: nothing else of a take's start is done.
    void placeStartedTake (double startMs)
    {
        auto& take = door().recording;
        take.recording = take.takeTriggersClips = take.takeStarted = true;
        take.takeStartMs = startMs;
    }

    // The focused layer, placed as a state load places it (the engine's and the saved copy).
    void placeFocus (int layer)
    {
        door().focusedLayer = layer;
        door().focusedLayerMirror = layer;
    }
    // The input key is held: mainKeyHeld while it plays the main layer, inputKeyHeld wherever it plays
    // (outside the modifier octave).
    bool mainKeyHeld (int key) { return door().heldMainKeys[(size_t) key]; }
    bool inputKeyHeld (int key) { return door().heldOutsideOctave[(size_t) key]; }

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

    // What the audio thread has written for the monitor and the timer has not drained yet.
    MonitorRing& monitorQueue() { return door().monitorRing; }

    // Modifier 0..11 is held down (by a key or a tap).
    bool modifierHeld (int modifier) { return door().modifierHeld[(size_t) modifier]; }
    // Modifier 0..11 is latched by a screen tap or a record press.
    bool modifierLatched (int modifier) { return door().screenLatch[(size_t) modifier]; }
    // The first key of the modifier octave as the engine uses it (the window's copy may be ahead).
    int modifierOctave() { return door().modOctaveBase.load(); }
    // Moves it there at once, without a block and without the window's publication.
    void placeModifierOctave (int base) { door().modOctaveBase = base; }

    // Clips changed since the last preset save or load (the star of "preset modified").
    bool clipsChanged() { return door().clipsChanged.load(); }

    // Keeps the key's clip as one undo step, as an edit of it would before storing. Takes engineMutex.
    void keepUndoStep (int layer, int key)
    {
        const std::lock_guard<std::mutex> lock (door().engineMutex);
        processor.pushKeyUndo (key, layer);
    }

    // Musical settings no window control sets (the layers' key snapping and dry flags, cascade apart from
    // the interaction), stored as a state load stores them: atomics, no re-time request. Any thread.
    MusicalSettings& settingsToPlace() { return door().settings; }

    // The focused layer as the settings save it (the engine's own may lag behind within a block).
    int savedFocus() { return door().focusedLayerMirror.load(); }

    // The step the key played last on the layer (-1 none yet); placeLastStep sets it.
    int lastStep (int layer, int key) { return stepIndices (layer)[(size_t) key]; }
    void placeLastStep (int layer, int key, int step) { stepIndices (layer)[(size_t) key] = step; }
    std::array<int, numKeys>& stepIndices (int layer)
    {
        return layer == 0 ? door().step.stepIndex : door().upperLayers[(size_t) layer - 1].stepIndex;
    }

    // Key snapping: the learned scale (bit i = pitch class i) and its root as the engine keeps them, and as
    // the window's lock-free snap reads them; the range; the keys of the current learning pass.
    int scaleMask() { return keysnap::scaleMaskOf (door().keysnap.scale); }
    int scaleRoot() { return door().keysnap.root; }
    int snapScaleMask() { return KeysnapState::scaleMaskOfWord (door().keysnap.published.load()); }
    int snapRoot() { return KeysnapState::rootOfWord (door().keysnap.published.load()); }
    int snapRangeLow() { return door().keysnap.rangeLow; }
    bool learningKey (int key) { return door().keysnap.heldControlKeys.contains (key); }
    bool learningAnyKey() { return ! door().keysnap.heldControlKeys.empty(); }
    // Set-ups of the same, without the requests and publications a window's change makes (placeScale
    // publishes for the lock-free snap, as every engine change of the scale does).
    void placeSnapRange (int low, int high) { door().keysnap.setRange (low, high); }
    void placeLearningKey (int key) { door().keysnap.heldControlKeys.insert (key); }
    void placeScaleRoot (int root) { door().keysnap.root = root; }
    void placeScale (int mask, int root)
    {
        door().keysnap.scale = keysnap::scaleFlagsOf (mask);
        door().keysnap.root = root;
        door().keysnap.publishScale();
    }
    // The next block re-fits the key-snap scale; placeScaleRefitPending sets or clears the request.
    bool scaleRefitPending() { return door().commands.keysnapDirty.load(); }
    void placeScaleRefitPending (bool pending) { door().commands.keysnapDirty = pending; }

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

    // Requests waiting for the next block: the history command (-1, +1, 0 none), the root key (-2 none).
    int pendingHistoryCommand() { return door().commands.historyCommand.load(); }
    int pendingRootKey() { return door().commands.rootKeyRequest.load(); }
    int pendingModifierOctave() { return door().modOctaveRequest.load(); }
    // The modifier octave's move request alone, without the window's early publication of the new base, so
    // that a check of the publication sees the engine's own. Any thread.
    void requestOctaveUnpublished (int base) { door().modOctaveRequest.store (base); }
    bool panicPending() { return door().panicRequest.load(); }
    // The clip writers' requests, any thread: stop the key on the layer, or let its running playback take
    // up its newly stored clip; takeUpPending until a block takes the request.
    void requestStop (int layer, int key) { EditorCommands::requestKey (door().commands.stopKeyMasks, layer, key); }
    void requestTakeUp (int layer, int key) { EditorCommands::requestKey (door().commands.triggerKeyMasks, layer, key); }
    bool takeUpPending (int layer, int key)
    {
        return (door().commands.triggerKeyMasks[(size_t) layer][(size_t) key / 64].load() >> (key % 64)) & 1u;
    }
    // The next block ends every note the engine counts as sounding, as the bypass and preset loads ask.
    void requestPanic (bool on = true) { door().panicRequest.store (on); }

private:
    PluginProcessor& processor;
    ProcessorTestAccess door() const noexcept { return ProcessorTestAccess (processor); }
};

inline EngineProbe probe (PluginProcessor& p) noexcept { return EngineProbe (p); }
