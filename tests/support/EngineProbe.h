#pragma once

#include "support/ProcessorTestAccess.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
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
    // keeps what it plays. The change is dated before the clip changes, as every change of the engine's
    // is. Takes engineMutex.
    void placeClip (int layer, int key, const KeySequence& clip)
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        d.clipChanged (layer, key);
        d.keyMaps[(size_t) layer][(size_t) key] = clip;
    }

    // The current preset's file path (its name is getPresetName's). Message thread; takes engineMutex.
    juce::String presetPath()
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        return d.presetFile;
    }

    // Marks the clips as edited since the last preset save or load, or not (clipsChanged reads it). Atomic.
    void placeClipsChanged (bool changed) { door().clipsChanged.store (changed); }

    // What the audio thread publishes for the window (published() reads it), writable so that a window test
    // can stage a moment without a block. Atomics.
    UiPublication& publication() { return door().ui; }

    // The window's records beside the engine: its saved width and settings file, and the monitor's notes
    // (getMonitorHistory reads them). Message thread only.
    WindowSettings& windowSettings() { return door().windowSettings; }
    MonitorHistory& monitorHistory() { return door().monitorHistory; }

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

    // ---- What keys and layers play ------------------------------------------------------------------
    // The key's slot on the layer: what it plays (the clip as it took it up), from where and how.
    const KeySlot& slot (int layer, int key) { return slotOf (layer, key); }
    // Leaves no key slot of the layer a usable humanising plan, so that a humanised start there quantises
    // its whole clip in its block: the reference that starts made from a plan are compared with, where a
    // store planned its clips ahead. Takes engineMutex.
    void forgetHumanisePlans (int layer)
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        for (auto& slot : player (layer).slots)
            slot.humanisePlan.usable = false;
    }
    // Leaves no idle key slot of the layer a copy of its clip ahead, so that a start there copies and
    // quantises its whole clip in its block: the reference that starts from a copy quantised ahead by a
    // change (a store, a restore, a loop change) are compared with. Takes engineMutex.
    void forgetCopiesAhead (int layer)
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        for (auto& slot : player (layer).slots)
        {
            if (slot.isBusy())
                continue;
            slot.prepared = {};
            slot.events.clear();
            slot.sourceEvents.clear();
        }
    }
    // The clip events the slot's cut made as it plays has read; -1 when no such cut runs.
    long long playingCutRead (int layer, int key)
    {
        const auto cut = slotOf (layer, key).filling.cut;
        return cut >= 0 ? (long long) door().playingCuts[(std::size_t) cut].sourceRead() : -1;
    }
    // The key's clip waits for its launch point or has events left to play (the slot, not its voices).
    bool clipRunning (int layer, int key) { return slotOf (layer, key).active; }
    // The same, or notes the slot started still sound.
    bool keyBusy (int layer, int key) { return slotOf (layer, key).isBusy(); }
    // Marks the key's slot as running without anything to play, so that a stop finds it busy.
    void placeRunning (int layer, int key) { slotOf (layer, key).active = true; }
    // Whether the key's slot holds a usable humanising plan of `events` events with the room of its run,
    // so that a start of it makes its events in portions whatever other phrases run. Takes engineMutex.
    bool humanisedRunHasRoom (int layer, int key, std::size_t events)
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        const auto& plan = slotOf (layer, key).humanisePlan;
        return plan.usable && plan.events == events && plan.run.hasRoomFor (plan);
    }
    // The steps every humanised run has spent so far, all runs together (HumanisedOrder::steps of each
    // slot's, voice's and spare's plan): a block's work in making humanised events is the difference
    // across it. Between blocks, no lock.
    std::size_t humanisedSteps()
    {
        std::size_t steps = 0;
        auto add = [&steps] (const auto& slots)
        {
            for (const auto& slot : slots)
                steps += slot.humanisePlan.run.steps();
        };
        for (int layer = 0; layer < numLayers; ++layer)
        {
            add (player (layer).slots);
            add (player (layer).overflow);
            add (door().spareVoices[(size_t) layer]);
        }
        return steps;
    }
    // The layer's overflow voices: earlier starts of restarted clips still playing out.
    const std::vector<KeySlot>& voices (int layer) { return player (layer).overflow; }
    // The step the key played last on the layer (-1 none yet).
    int lastStep (int layer, int key) { return player (layer).stepIndex[(size_t) key]; }
    void placeLastStep (int layer, int key, int step) { player (layer).stepIndex[(size_t) key] = step; }
    // Set-ups of what a layer plays at an exact moment, which no input reaches without playing up to it:
    // the key's slot as given, one more overflow voice (the newest), and the start in clip ms of the step
    // the key played last.
    void placeSlot (int layer, int key, KeySlot slot) { slotOf (layer, key) = std::move (slot); }
    void placeVoice (int layer, KeySlot voice) { player (layer).overflow.push_back (std::move (voice)); }
    void placeStepStart (int layer, int key, double ms) { player (layer).stepTimeMs[(size_t) key] = ms; }

    // A layer's playing as a whole: mono play (the key that plays, -1 none, and how many held keys wait to
    // play again), whether it is silenced (out of sight, or left by the interaction), how often it sounds
    // each pitch (its own count, before the output's) and which pitches it sent up to the next layer
    // instead of out.
    struct LayerPlay
    {
        int monoKey = -1;
        std::size_t monoWaiting = 0;
        bool muted = false;
        std::array<int, numKeys> noteCounts {};
        std::array<bool, numKeys> divertedUp {};
    };
    LayerPlay layer (int layer)
    {
        auto d = door();
        const auto l = (size_t) layer;
        return { d.players[l].monoKey, d.players[l].monoPending.size(), d.layerMuted[l], d.layerNoteCounts[l],
                 d.cascadeDiverted[l] };
    }
    // Silences the layer or lets it sound, without stopping or starting anything.
    void placeLayerMuted (int layer, bool muted) { door().layerMuted[(size_t) layer] = muted; }
    // Notes handed to the next layer up since the last block began, in their order.
    std::vector<CascadeRequest> cascadeRequests() { return door().cascadeRequests; }
    // How often the note sounds on output channel 1..16 as the engine counts it: note-ons passed minus
    // note-offs absorbed.
    int outputCount (int channel, int note) { return door().outputNoteCount[(size_t) channel - 1][(size_t) note]; }

    // ---- Input, modifiers and dynamics --------------------------------------------------------------
    // Which input keys are held (mainKeys while they play the main layer, inputKeys wherever they play,
    // outside the modifier octave), which modifiers are held and latched (by a screen tap or a record
    // press), whether a step key is held, the modifier octave as the engine uses it (the window's copy may
    // be ahead), the speed factor as the launch grid last took it up, the focused layer as the settings
    // save it (the engine's own may lag behind within a block), and the dynamics sources' last values.
    struct Input
    {
        std::array<bool, numKeys> mainKeys {}, inputKeys {};
        std::array<bool, numModifiers> modifiers {}, latched {};
        bool stepKey = false;
        int modifierOctave = 0;
        double gridSpeed = 1.0;
        int savedFocus = 0;
        int modWheel = 0;
        std::array<int, numKeys> pressure {};
    };
    Input input()
    {
        auto d = door();
        Input in { d.heldMainKeys, d.heldOutsideOctave, d.modifierHeld, d.screenLatch,
                   d.step.forwardHeld || d.step.backwardHeld, d.modOctaveBase.load(), d.speedFactor,
                   d.focusedLayerMirror.load(), d.modValue.load(), {} };
        for (size_t k = 0; k < in.pressure.size(); ++k)
            in.pressure[k] = d.polyPressure[k].load();
        return in;
    }
    // Set-ups of the same: the octave moved, the grid's speed factor and the focused layer, each without a
    // key, a block or the window's publication. The focused layer is the engine's copy (getFocusedLayer's)
    // and the one the settings save; a state load may leave them apart, so each is placed alone when the
    // other is given as -1, and placeFocus (layer) places both.
    void placeModifierOctave (int base) { door().modOctaveBase = base; }
    void placeGridSpeed (double factor) { door().speedFactor = factor; }
    void placeFocus (int engineLayer, int savedLayer)
    {
        auto d = door();
        if (engineLayer >= 0)
            d.focusedLayer = engineLayer;
        if (savedLayer >= 0)
            d.focusedLayerMirror = savedLayer;
    }
    void placeFocus (int layer) { placeFocus (layer, layer); }
    // Musical settings no window control sets (the layers' key snapping and dry flags, step chords,
    // cascade apart from the interaction), stored as a state load stores them: atomics, no re-time
    // request. Any thread.
    MusicalSettings& settingsToPlace() { return door().settings; }
    // The host's bypass switch is on (its parameter, as the host last set it). Any thread.
    bool bypassOn() { return processor.getBypassParameter()->getValue() >= 0.5f; }

    // ---- Takes and step entry -------------------------------------------------------------------
    // The take: whether one runs (recording or step entry), triggers clips (else a thru take), is a step
    // take or a loop take; the key the next take fills; the loop cycles completed; the notes of this block
    // still to be captured; in step entry, the step where the next chord starts and one step unit in ms.
    struct Take
    {
        bool running = false, triggersClips = false, stepEntry = false, loop = false;
        int rootKey = 0, loopCycles = 0, notesToCapture = 0, stepCursor = 0;
        double stepLengthMs = 0.0;
    };
    Take take()
    {
        auto d = door();
        const auto& r = d.recording;
        return { r.recording, r.takeTriggersClips, r.stepMode, r.loopRecording, r.rootKey, r.loopCycles,
                 r.recordBuffer.getNumEvents(), d.step.cursor, d.step.stepLengthMs };
    }
    // What the running take has captured; the notes step entry has entered.
    std::vector<ClipEvent> capturedNotes() { return door().recording.captured; }
    std::vector<StepEntry> stepEntries() { return door().step.entries; }
    // Set-ups without the rest of a take's start or end (no target emptied, no undo step, nothing
    // committed): a thru take running or not; a take that triggers clips and captured its first note at
    // startMs on the running clock; the root key without the checks a click gets (for takes without a
    // target).
    void placeThruTake (bool running)
    {
        auto& r = door().recording;
        r.recording = running;
        r.takeTriggersClips = false;
    }
    void placeStartedTake (double startMs)
    {
        auto& r = door().recording;
        r.recording = r.takeTriggersClips = r.takeStarted = true;
        r.takeStartMs = startMs;
    }
    void placeRootKey (int key) { door().recording.rootKey = key; }

    // ---- Key snapping -------------------------------------------------------------------------------
    // The learned scale (bit i = pitch class i) and its root as the engine keeps them and as the window's
    // lock-free snap reads them, the range's ends, whether a learning pass holds keys, and whether the next
    // block re-fits the scale.
    struct Keysnap
    {
        int scaleMask = 0, root = 0, publishedMask = 0, publishedRoot = 0, rangeLow = 0, rangeHigh = 0;
        bool learning = false, refitPending = false;
    };
    Keysnap keysnap()
    {
        auto d = door();
        const auto& k = d.keysnap;
        const int word = k.published.load();
        return { keysnap::scaleMaskOf (k.scale), k.root, KeysnapState::scaleMaskOfWord (word), KeysnapState::rootOfWord (word),
                 k.rangeLow, k.rangeHigh, ! k.heldControlKeys.empty(), d.commands.keysnapDirty.load() };
    }
    // Set-ups without the requests and publications a window's change makes; placeScale publishes for the
    // lock-free snap, as every engine change of the scale does.
    void placeSnapRange (int low, int high) { door().keysnap.setRange (low, high); }
    void placeLearningKey (int key) { door().keysnap.heldControlKeys.insert (key); }
    void placeScale (int mask, int root)
    {
        auto& k = door().keysnap;
        k.scale = keysnap::scaleFlagsOf (mask);
        k.root = root;
        k.publishScale();
    }
    void placeScaleRefitPending (bool pending) { door().commands.keysnapDirty = pending; }
    // Whether the root's estimate over every clip still runs, and the clip events it has still to walk
    // (0 when no walk runs).
    bool rootEstimateRunning() { return door().rootWalk.running; }
    // The clip work of the last block (Engine::blockClipWork): the events its playback copied, cut or read
    // in proportion to a clip, in steps of the cut's own measure.
    std::size_t blockClipWork() { return door().blockClipWork; }
    // The clip events the last block's playback walked, on every layer (noteoutput::maxClipEventsWalkedPerBlock
    // less what was left of it).
    std::size_t blockClipEventsWalked() { return door().blockClipEventsWalked(); }
    // The clip events copied ahead so far into every idle slot and retrigger spare (KeySlot::Prepared::events,
    // summed): a block's copy ahead is the difference across it while no copy is begun again or taken.
    std::size_t eventsCopiedAhead()
    {
        auto d = door();
        std::size_t sum = 0;
        for (int layer = 0; layer < numLayers; ++layer)
        {
            for (const auto& s : d.players[(size_t) layer].slots)
                sum += s.prepared.events;
            for (const auto& s : d.spareVoices[(size_t) layer])
                sum += s.prepared.events;
        }
        return sum;
    }
    // The steps the take's humanising plan has spent measuring its clip's quantised length so far
    // (QuantisedLengthAhead::steps; begun anew with each plan): a block's measuring is the difference
    // across it. Between blocks, no lock.
    std::size_t takeLengthSteps() { return door().takePlan.length.steps(); }
    // The events of the take's capture its humanising plan holds so far (TakeHumanising::source). Between
    // blocks, no lock.
    std::size_t takePlanEvents() { return door().takePlan.source.size(); }
    std::size_t rootEstimateEventsLeft()
    {
        const auto& w = door().rootWalk;
        return w.running ? w.left : 0;
    }

    // ---- History --------------------------------------------------------------------------------------
    // Undo steps and redo steps kept.
    std::size_t historyDepth() { return door().history.undoStack.size(); }
    std::size_t redoDepth() { return door().history.redoStack.size(); }
    // The clip the newest undo step keeps for the key on the layer; empty when it keeps none.
    std::vector<ClipEvent> newestUndoClip (int layer, int key)
    {
        const auto& undo = door().history.undoStack;
        if (undo.size() > 0)
            for (const auto& entry : undo.back().entries)
                if (entry.layer == layer && entry.key == key)
                    return entry.sequence.events;
        return {};
    }
    // The newest undo step: the keys' clips it keeps (entries) or the whole state (state); and the keys it
    // keeps, in its order.
    const Snapshot& newestUndoStep() { return door().history.undoStack.back(); }
    std::vector<int> newestUndoKeys()
    {
        std::vector<int> keys;
        for (const auto& entry : newestUndoStep().entries)
            keys.push_back (entry.key);
        return keys;
    }
    // The whole-state copy the newest redo step keeps (null for a step of keys).
    const StateSnapshot* newestRedoState() { return door().history.redoStack.back().state.get(); }
    // Appends a made-up step as the newest undo step (or redo step), as it is: no limit applied, the other
    // stack kept.
    enum class Stack { undo, redo };
    void keepHistoryStep (Snapshot step, Stack stack = Stack::undo)
    {
        auto& history = door().history;
        (stack == Stack::undo ? history.undoStack : history.redoStack).push_back (std::move (step));
    }
    // Clips changed since the last preset save or load (the star of "preset modified" for clips).
    bool clipsChanged() { return door().clipsChanged.load(); }

    // ---- Note-offs waiting for later blocks -------------------------------------------------------
    // The release queue's entries (a parked list of sounding notes counts as one), and the notes they
    // will still end.
    struct WaitingReleases
    {
        std::size_t entries = 0, notes = 0;
    };
    WaitingReleases waitingReleases()
    {
        auto d = door();
        WaitingReleases waiting { d.releases.size(), d.releases.size() };
        for (std::size_t i = 0; i < ParkedNotes::lists; ++i)
            if (d.parkedNotes.inUse[i])
                waiting.notes += d.parkedNotes.notes[i].size() - 1; // its entry counted once above
        return waiting;
    }

    // ---- Requests for the next block --------------------------------------------------------------
    // What waits: the history command (-1, +1, 0 none), the root key (-2 none), the modifier octave (-1
    // none), the panic, screen taps on modifiers (bit i = modifier i), pitch-class toggles (bit i = pitch
    // class i), and a re-time of the take after a note-input quantisation setting changed.
    struct Pending
    {
        int historyCommand = 0, rootKey = -2, modifierOctave = -1;
        bool panic = false;
        int modifierTaps = 0, pitchClassToggles = 0;
        bool retime = false;
    };
    Pending pending()
    {
        auto d = door();
        const auto& c = d.commands;
        return { c.historyCommand.load(), c.rootKeyRequest.load(), d.modOctaveRequest.load(), d.panicRequest.load(),
                 c.modifierRequestMask.load(), c.pitchClassToggleMask.load(), c.retimeRequest.load() };
    }
    // The requests that wait for the key on the layer: a stop, and a take-up of its newly stored clip.
    struct KeyRequests
    {
        bool stop = false, takeUp = false;
    };
    KeyRequests keyRequests (int layer, int key)
    {
        const auto& c = door().commands;
        const auto bit = [&] (const auto& masks)
        {
            return ((masks[(size_t) layer][(size_t) key / 64].load() >> (key % 64)) & 1u) != 0;
        };
        return { bit (c.stopKeyMasks), bit (c.triggerKeyMasks) };
    }
    // The playing clips re-timed ahead of a change of the note-input quantisation, waiting for the block
    // that takes its request up. Takes engineMutex.
    std::size_t retimesMadeAhead()
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        return (std::size_t) std::count_if (d.retimedAhead.begin(), d.retimedAhead.end(), [] (const auto& r) { return r.run != 0; });
    }
    // The same for the edits the playing keys take up. Takes engineMutex.
    std::size_t takeUpsMadeAhead()
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        return (std::size_t) std::count_if (d.refreshedAhead.begin(), d.refreshedAhead.end(), [] (const auto& r) { return r.run != 0; });
    }
    // What the last swap of a slot's events (a take-up, a re-time) read to find the notes sounding at its
    // position. Takes engineMutex.
    std::size_t swapPositionReads()
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        return d.swapPositionReads;
    }
    // The clip events the last block's re-times and take-ups quantised, copied or walked to find their
    // position. Takes engineMutex.
    std::size_t blockRetimeWork()
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        return d.blockRetimeWork;
    }
    // The most clip events one message-thread hold of engineMutex copied, compared or summed in a setter's
    // portions (the re-time's copies, walks and comparisons, the idle clips' copy-back) since the last
    // forget. Atomics.
    std::size_t mostEventsInOneHold() { return door().mostHeldEvents.load(); }
    void forgetMostEventsInOneHold() { door().mostHeldEvents.store (0); }
    // The clip events the last block's starts quantised whole (Engine::blockStartQuantised). Takes engineMutex.
    std::size_t blockStartQuantised()
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        return d.blockStartQuantised;
    }
    // Whether the spare that a retrigger of the layer's last long phrase takes holds that clip copied whole,
    // as it is stored (not quantised, not cut).
    bool retriggerSpareHoldsClipWhole (int layer)
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        const auto& spares = d.spareVoices[(size_t) layer];
        if (spares.empty())
            return false;
        const auto& pr = spares.back().prepared;
        return pr.complete && pr.held == KeySlot::Prepared::Held::whole && spares.back().events.size() == pr.events
               && spares.back().sourceEvents.size() == pr.events;
    }
    // Whether the key's slot is marked by its start as what a re-time with the settings as they are makes
    // of it (the block that takes a change up then leaves it as it is).
    bool startedAsRetimed (int layer, int key)
    {
        const auto& s = slotOf (layer, key);
        return s.retimedAtStart.run != 0 && s.retimedAtStart.run == s.run;
    }
    // Whether a whole re-time with the settings as they are would leave the key's slot as it plays: the
    // events and the cycle's length it makes of the slot's unquantised copy are the slot's own (a cut to
    // the loop length row keeps the slot's length). Allocates its own storage.
    bool wholeRetimeLeaves (int layer, int key)
    {
        auto d = door();
        const auto& s = slotOf (layer, key);
        const auto inputs = d.retimeInputsOf (s, d.inputQuantSettings());
        std::vector<ClipEvent> events;
        TimingScratch scratch;
        const double lengthMs = Engine::retimedEvents (s.sourceEvents, inputs, events, scratch);
        return vexillo::eventsEqual (events, s.events) && lengthMs == s.lengthMs;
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
    void drainMonitor() { door().drainMonitor(); }

    // ---- Also asked by the preset, state, editor and window tests ----------------------------------
    // A take placed half-way, without the rest of its start: running, its target keys, what it captured,
    // whether it loops and how long a loop is. Between blocks.
    RecordingState& takeToPlace() { return door().recording; }
    // A key's clip as the engine holds it this moment, without landing anything: a loop take's cycle may
    // still be writing into it.
    const KeySequence& clipAsHeld (int layer, int key) { return door().keyMaps[(size_t) layer][(size_t) key]; }
    // The engine's sample clock, placed as if blocks had run that far (the window's copy is published()).
    void placeClock (int64_t samplePosition) { door().samplePosition = samplePosition; }
    // The step-forward key is held, as stepping holds it.
    void placeStepForwardHeld (bool held) { door().step.forwardHeld = held; }
    // Clears the re-time request (pending().retime) and answers whether it was set, as the block does.
    bool takeRetimeRequest() { return door().commands.retimeRequest.exchange (false); }
    // The play-from-cursor request of a layer: its key (-1 none) and position in ms.
    struct Cue
    {
        int key = -1;
        double positionMs = 0.0;
    };
    Cue cue (int layer)
    {
        auto d = door();
        return { d.cueKey[(size_t) layer].load(), d.cuePositionMs[(size_t) layer].load() };
    }

    //==============================================================================================
    // Engine steps, answers and documents a test asks for alone
    //
    // The history and key-snapping steps, the take answers and readKeysnapSettings take engineMutex for
    // their own run (never ask while holding it). The note output runs inside the caller's holdEngine.
    // The playing answers read between blocks, as the other playing questions do. The documents run on the
    // message thread and take the lock where the processor does.

    // ---- History ----------------------------------------------------------------------------------
    // One step back or forward, as the history command of a block takes it; its note-offs go into out at
    // offset 0. Nothing happens without a step to take.
    void undo (juce::MidiBuffer& out)
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        d.undo (0, out);
    }
    void redo (juce::MidiBuffer& out)
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        d.redo (0, out);
    }
    // The clips of the layer's keys kept as one undo step, ascending by key, as an edit of several keys
    // keeps them before storing; keys outside 0..127 are left out, and no step is kept without one.
    void keepUndoStepOfKeys (int layer, const std::set<int>& keys)
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        d.pushKeysUndo (keys, layer);
    }
    // The whole state (settings, key snapping, preset name and every clip) kept as one undo step, as a
    // preset load keeps it before replacing it; and that state as such a step would keep it.
    void keepStateUndoStep()
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        d.pushStateUndo();
    }
    StateSnapshot stateNow()
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        return d.captureState();
    }
    // Every undo and redo step forgotten: the history starts from the set-up as it is.
    void forgetHistory()
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        d.clearHistory();
    }
    // The whole-state steps the history let go of, whose clips the message thread reuses or frees next.
    // Between blocks; the caller holds engineMutex where the audio thread may run.
    std::vector<std::unique_ptr<StateSnapshot>>& retiredStates() { return door().history.retiredStates; }

    // ---- Key snapping -------------------------------------------------------------------------------
    // A control key pressed on the main layer: with no control key held it starts a new learning pass
    // (the scale empties), then its pitch class joins the scale. Its release leaves the pass, the scale
    // staying; false when the key was no held control key.
    void pressLearnKey (int key)
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        d.addKeysnapPitchClass (key);
    }
    bool releaseLearnKey (int key)
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        return d.releaseKeysnapControlKey (key);
    }
    // Inverts the scale's flag of every set bit (bit 0 = C) and asks for a re-fit, as a block does with
    // the window's pitch-class toggles.
    void toggleScale (int bits)
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        d.toggleKeysnapPitchClasses (bits);
    }
    // The re-fit: the scale's root from the notes of every clip of all three layers (from the scale itself
    // when no clip has notes), published with the scale for the window's snap.
    void fitScaleRoot()
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        d.estimateKeysnapRoot();
    }

    // ---- Note output (inside holdEngine) --------------------------------------------------------------
    // A note leaving the engine with its sender's context (layer, key, flags), as every note the engine
    // plays leaves: counted, muted, captured or handed up a layer as the context and settings say.
    void emitNoteOn (NoteContext context, juce::MidiBuffer& out, int channel, int note, int velocity, int sampleOffset)
    {
        door().emitNoteOn (context, out, channel, note, velocity, sampleOffset);
    }
    void emitNoteOff (NoteContext context, juce::MidiBuffer& out, int channel, int note, int sampleOffset)
    {
        door().emitNoteOff (context, out, channel, note, sampleOffset);
    }
    // The velocity a clip event of `velocity` is sent with under the chosen dynamics source: as it is when
    // the slot sends its events' own velocities (raw), else mixed with the source's value (pressVelocity:
    // the press that started the slot; key: the key whose pressure counts). Any thread.
    int clipVelocity (int velocity, bool raw, int pressVelocity, int key) const
    {
        return door().dynamicsVelocity (velocity, raw, pressVelocity, key);
    }

    // ---- What the layers play now (between blocks) ---------------------------------------------------
    // The factor the layer plays faster by (the held speed keys on the focused layer, on the launch grid
    // when launch quantisation is on; 1 elsewhere), and the held transposition in semitones (+12 up,
    // -12 down, 0 for neither).
    double layerSpeed (int layer) { return door().layerSpeedFactor (layer); }
    int heldTranspose() { return door().heldTransposeSemitones(); }
    // Where the key's clip on the layer plays now, in clip ms, at the host's rate.
    double playPositionMs (int layer, int key)
    {
        auto d = door();
        return d.slotPositionMs (slotOf (layer, key), layer, d.effectiveSampleRate());
    }

    // ---- What a take would store ----------------------------------------------------------------------
    // The steps of one loop in step entry at the current loop length (0 for none).
    int loopStepCount()
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        return d.loopStepCount();
    }
    // The captured notes quantised and wrapped into the running take's loop length (empty without one),
    // as the loop take stores them; and the clip step entry's entries make, as its commit stores it.
    std::vector<ClipEvent> loopTakeOf (const std::vector<ClipEvent>& captured)
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        return d.computeLoopTake (captured);
    }
    KeySequence stepTakeClip()
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        return d.buildStepSequence();
    }

    // ---- Settings, state and preset documents (message thread) -----------------------------------------
    // The settings as attributes of a state's or preset's root, in the file's order (from atomics and the
    // published copies); read from one with the absent values, clamps and legacy rules (all but the
    // key-snap ones), and the key-snap range and scale (which takes engineMutex); and the settings as one
    // line without the focused layer, the baseline of "preset modified".
    void writeSettings (juce::XmlElement& element) { door().writeSettingsAttributes (element); }
    void readSettings (const juce::XmlElement& element) { door().readSettingsAttributes (element); }
    void readKeysnapSettings (const juce::XmlElement& element)
    {
        auto d = door();
        const std::lock_guard<std::mutex> lock (d.engineMutex);
        d.readKeysnapAttributes (element);
    }
    juce::String settingsFingerprint() { return door().settingsFingerprint(); }
    // The state document getStateInformation writes, as an element tree. And a parsed document applied as
    // a state load or a preset load applies it, with the layers read from its elements: false, changing
    // nothing, for a missing or refused document. Each takes engineMutex where the processor does.
    std::unique_ptr<juce::XmlElement> stateTree() { return door().createStateXml(); }
    bool applyStateDocument (const juce::XmlElement* root) { return door().applyStateXml (root); }
    bool applyPresetDocument (const juce::XmlElement* root) { return door().applyPresetXml (root); }

private:
    // Where the playing questions look: the layer's player (its slots, voices and step positions).
    LayerPlayer& player (int layer) { return door().players[(size_t) layer]; }
    KeySlot& slotOf (int layer, int key) { return player (layer).slots[(size_t) key]; }

private:
    PluginProcessor& processor;
    ProcessorTestAccess door() const noexcept { return ProcessorTestAccess (processor); }
};

inline EngineProbe probe (PluginProcessor& p) noexcept { return EngineProbe (p); }
