#pragma once

#include "support/ProcessorTestAccess.h"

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

    // The current preset's file path (its name is getPresetName's), and each set alone, as a rename or a
    // failed move may leave them (setPresetNameAndFile sets both). Message thread; take engineMutex.
    juce::String presetPath()
    {
        const std::lock_guard<std::mutex> lock (door().engineMutex);
        return door().presetFile;
    }
    void namePreset (const juce::String& name)
    {
        const std::lock_guard<std::mutex> lock (door().engineMutex);
        door().presetName = name;
    }
    void pointPresetAt (const juce::String& path)
    {
        const std::lock_guard<std::mutex> lock (door().engineMutex);
        door().presetFile = path;
    }

    // Marks the clips as edited since the last preset save or load, or not (clipsChanged reads it). Atomic.
    void placeClipsChanged (bool changed) { door().clipsChanged.store (changed); }

    // The engine's focused layer (getFocusedLayer's) and the copy the settings save, each placed alone as a
    // state load may leave them apart (placeFocus places both). Atomics.
    void placeEngineFocus (int layer) { door().focusedLayer.store (layer); }
    void placeSavedFocus (int layer) { door().focusedLayerMirror.store (layer); }

    // How many layers show, stored as a state load stores it: unlike setVisibleLayerCount, the focus stays
    // where it is. Atomic.
    void showLayers (int count) { door().visibleLayers.store (count); }

    // What the audio thread publishes for the window (published() reads it), writable so that a window test
    // can stage a moment without a block. Atomics.
    UiPublication& publication() { return door().ui; }

    // The window's records beside the engine: its saved width and settings file, and the monitor's notes
    // (getMonitorHistory reads them). Message thread only.
    WindowSettings& windowSettings() { return door().windowSettings; }
    MonitorHistory& monitorHistory() { return door().monitorHistory; }

    //==============================================================================================
    // Playing, recording, history and requests

    // Holds engineMutex as the audio thread does around a block, for a test that calls the engine's own
    // audio-thread functions directly. Never ask the probe or the processor's readers while it is held.
    std::unique_lock<std::mutex> holdEngine() { return std::unique_lock<std::mutex> (door().engineMutex); }

    // Room for that many waiting auditions, so that queueing never reallocates while blocks run. Takes
    // engineMutex.
    void reserveAuditionRoom (std::size_t count)
    {
        const std::lock_guard<std::mutex> lock (door().engineMutex);
        door().injectedMessages.reserve (count);
    }

    // What the running take has captured so far.
    std::vector<ClipEvent> capturedNotes() { return door().recording.captured; }
    // Step entry: the take is a step take; where the next chord starts; the notes entered so far; one step
    // unit in ms.
    bool stepEntryRunning() { return door().recording.stepMode; }

    // Marks a take as running or not, without the rest of a take's start or end (no target emptied, no undo
    // step, nothing committed).
    void placeTakeRunning (bool running) { door().recording.recording = running; }

    // The focused layer, placed as a state load places it (the engine's and the saved copy).
    void placeFocus (int layer)
    {
        door().focusedLayer = layer;
        door().focusedLayerMirror = layer;
    }

    // The first key of the modifier octave as the engine uses it (the window's copy may be ahead).
    int modifierOctave() { return door().modOctaveBase.load(); }
    // Moves it there at once, without a block and without the window's publication.
    void placeModifierOctave (int base) { door().modOctaveBase = base; }

    // Clips changed since the last preset save or load (the star of "preset modified").
    bool clipsChanged() { return door().clipsChanged.load(); }

    // Musical settings no window control sets (the layers' key snapping and dry flags, cascade apart from
    // the interaction), stored as a state load stores them: atomics, no re-time request. Any thread.
    MusicalSettings& settingsToPlace() { return door().settings; }

    // The focused layer as the settings save it (the engine's own may lag behind within a block).
    int savedFocus() { return door().focusedLayerMirror.load(); }

    // Key snapping: the learned scale (bit i = pitch class i) and its root as the engine keeps them, and as
    // the window's lock-free snap reads them; the range; the keys of the current learning pass.
    int scaleMask() { return keysnap::scaleMaskOf (door().keysnap.scale); }
    int snapScaleMask() { return KeysnapState::scaleMaskOfWord (door().keysnap.published.load()); }
    int snapRangeLow() { return door().keysnap.rangeLow; }
    bool learningAnyKey() { return ! door().keysnap.heldControlKeys.empty(); }
    void placeLearningKey (int key) { door().keysnap.heldControlKeys.insert (key); }
    // The next block re-fits the key-snap scale; placeScaleRefitPending sets or clears the request.
    bool scaleRefitPending() { return door().commands.keysnapDirty.load(); }
    void placeScaleRefitPending (bool pending) { door().commands.keysnapDirty = pending; }

    // Undo steps and redo steps kept.
    std::size_t historyDepth() { return door().history.undoStack.size(); }
    std::size_t redoDepth() { return door().history.redoStack.size(); }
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
    bool takeUpPending (int layer, int key)
    {
        return (door().commands.triggerKeyMasks[(size_t) layer][(size_t) key / 64].load() >> (key % 64)) & 1u;
    }

    // Also asked by the preset, state and window tests:
    // The key-snap range's top key, beside snapRangeLow.
    int snapRangeHigh() { return door().keysnap.rangeHigh; }
    // A take placed half-way, beside placeTakeRunning: its target keys, what it captured, whether it loops
    // and how long a loop is. Between blocks.
    RecordingState& takeToPlace() { return door().recording; }
    // The engine's sample clock, placed as if blocks had run that far (the window's copy is published()).
    void placeClock (int64_t samplePosition) { door().samplePosition = samplePosition; }
    // The step-forward key is held, as stepping holds it.
    void placeStepForwardHeld (bool held) { door().step.forwardHeld = held; }
    // The newest undo step: the keys' clips it keeps (entries) or the whole state (state).
    const Snapshot& newestUndoStep() { return door().history.undoStack.back(); }
    // Appends a made-up step as the newest redo step, as keepHistoryStep does for undo.
    void keepRedoStep (Snapshot step) { door().history.redoStack.push_back (std::move (step)); }
    // A stop request for the key on the layer waits for the next block.
    bool stopPending (int layer, int key)
    {
        return (door().commands.stopKeyMasks[(size_t) layer][(size_t) key / 64].load() >> (key % 64)) & 1u;
    }
    // Screen taps on modifiers (bit i = modifier i) and pitch-class toggles (bit i = pitch class i) waiting;
    // requestPitchClassToggles replaces the waiting toggles at once.
    int pendingModifiers() { return door().commands.modifierRequestMask.load(); }
    int pendingPitchClassToggles() { return door().commands.pitchClassToggleMask.load(); }
    void requestPitchClassToggles (int mask) { door().commands.pitchClassToggleMask.store (mask); }
    // A note-input quantisation setting changed: the next block re-times the take. takeRetimeRequest clears
    // it and answers whether it was set, as the block does.
    bool retimePending() { return door().commands.retimeRequest.load(); }
    bool takeRetimeRequest() { return door().commands.retimeRequest.exchange (false); }
    // The play-from-cursor request of a layer: its key (-1 none) and position in ms.
    int cueKey (int layer) { return door().cueKey[(size_t) layer].load(); }
    double cuePositionMs (int layer) { return door().cuePositionMs[(size_t) layer].load(); }

private:
    PluginProcessor& processor;
    ProcessorTestAccess door() const noexcept { return ProcessorTestAccess (processor); }
};

inline EngineProbe probe (PluginProcessor& p) noexcept { return EngineProbe (p); }
