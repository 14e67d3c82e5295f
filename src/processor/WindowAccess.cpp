// The window's locked reads and stores beyond the layer snapshot: the take's targets and preview, the
// cascade links, the clip stores, the key-snap range, the audition and the window's stop of a take, and
// a preset load's steps. Message thread; the caller holds engineMutex, prepared what it hands in before
// and finishes what it gets after, so these only copy, swap and set requests.

#include "processor/Engine.h"

#include <algorithm>

void Engine::copyRecordTargets (std::vector<int>& keys) const
{
    keys.clear();
    if (recording.recording)
        keys.assign (recording.targetKeys.begin(), recording.targetKeys.end());
}

void Engine::readTakePreview (TakePreviewRead& out) const
{
    out.loopLengthMs = 0.0;
    out.complete = false;
    out.copied = 0;
    out.events = 0;
    if (recording.recording && recording.stepMode)
    {
        out.clip = buildStepSequence(); // the entries so far, as the commit would store them
        out.complete = true;
        return;
    }

    // The capture is copied by the holds after this one (copyTakePreviewPortion), from its start up to the
    // events it holds now: what it gains meanwhile is appended past them, so the copy is the capture as
    // this hold found it. A loop take notes what its build reads (the take's loop, the grid at the host
    // tempo, the amount, the block's time): finishTakePreview builds it after the lock.
    out.events = recording.captured.size();
    out.generation = recording.captureGeneration;

    out.loopToBuild = false;
    if (recording.loopRecording && recording.loopLengthMs > 0.0 && out.events > 0)
    {
        out.loopToBuild = true;
        out.loop = loopTakeSettings();
        out.nowMs = std::max (((double) samplePosition - recording.takeStartSample) / processorSampleRate() * vexillo::msPerSecond, 0.0);
        out.loopLengthMs = recording.loopLengthMs;
    }
    out.clip.bpm = vexillo::tempoOrDefault (hostTempo);
}

bool Engine::copyTakePreviewPortion (TakePreviewRead& out, size_t portion) const
{
    const auto& captured = recording.captured;
    if (recording.captureGeneration != out.generation || captured.size() < out.events
        || out.clip.events.size() < out.events)
        return false;
    const auto from = std::min (out.copied, out.events);
    const auto until = from + std::min (portion, out.events - from);
    std::copy (captured.begin() + (std::ptrdiff_t) from, captured.begin() + (std::ptrdiff_t) until,
               out.clip.events.begin() + (std::ptrdiff_t) from);
    out.copied = until;
    return true;
}

void Engine::finishTakePreview (TakePreviewRead& read, TakePreviewBuilder& kept)
{
    if (! read.loopToBuild)
        return;
    read.loopToBuild = false;
    // The same capture grown since the last preview: the builder places only the new events (it checks
    // the settings and the last event it placed too). Its storage grows as it builds, here.
    if (kept.generation != read.generation)
    {
        kept.builder.forget();
        kept.generation = read.generation;
    }
    std::vector<ClipEvent> take;
    take.reserve (read.clip.events.size() + read.clip.events.size() / 2); // its notes still open close too
    kept.builder.build (read.clip.events, read.loop, read.nowMs, take);
    read.clip.events.swap (take);
}

void Engine::copyCascadeTriggers (std::vector<CascadeTrigger>& out) const
{
    out.assign (cascadeTriggers.begin(), cascadeTriggers.end());
}

StoreRefusal Engine::exchangeWindowClips (Snapshot& undoStep, const std::vector<LayerKey>& stops,
                                          const std::vector<LayerKey>& takeUps)
{
    // Counted here, under the lock, so that a take committed since the window planned the edit counts too:
    // a few hundred sizes, no allocation.
    ClipEventCounts counts;
    readClipSizes (counts);
    StoreTally tally (StoreTally::totalOf (counts));
    for (const auto& entry : undoStep.entries)
        tally.replace (counts[layerIndex (entry.layer)][(size_t) entry.key], entry.sequence.events.size());
    if (const auto refusal = tally.refusal(); refusal != StoreRefusal::none)
        return refusal;

    for (auto& entry : undoStep.entries)
    {
        entry.slotCopyGeneration = readyCopyGeneration (entry.layer, entry.key); // for offerStoredPlans
        clipChanged (entry.layer, entry.key);
        std::swap (entry.sequence, keyMapOf (entry.layer)[(size_t) entry.key]);
    }
    pushUndoStep (std::move (undoStep));

    for (const auto& stop : stops)
    {
        EditorCommands::requestKey (commands.stopKeyMasks, stop.layer, stop.key);
        players[layerIndex (stop.layer)].stepIndex[(size_t) stop.key] = 0;
    }
    for (const auto& takeUp : takeUps)
        EditorCommands::requestKey (commands.triggerKeyMasks, takeUp.layer, takeUp.key);

    clipsChanged.store (true);
    commands.keysnapDirty.store (true);
    ++clipChangeCounter;
    return StoreRefusal::none;
}

void Engine::setKeysnapRangeFromWindow (int low, int high)
{
    keysnap.setRange (low, high);
    ui.keysnapLow.store (keysnap.rangeLow);
    ui.keysnapHigh.store (keysnap.rangeHigh);
    ui.scaleMask.store (keysnap::scaleMaskOf (keysnap.scale));
    commands.keysnapDirty.store (true);
}

void Engine::queueInjectedMessage (juce::MidiMessage message) { injectedMessages.push_back (std::move (message)); }

bool Engine::stopTakeFromWindow (juce::MidiBuffer& scratch)
{
    if (! recording.recording)
        return false;

    recording.editorStopping = true;
    stopRecording (0, scratch);
    recording.editorStopping = false;
    return true;
}

void Engine::setPresetIdentity (const juce::String& name, const juce::String& file)
{
    presetName = name;
    presetFile = file;
}

uint64_t Engine::commitTakeForLoad()
{
    if (recording.recording)
    {
        // As the window's stop does: the take is committed at offset 0 and its MIDI thrown away. Any
        // note-off thrown away here would leave its note sounding while its count says it ended, so the
        // counts are put back: the panic request of the load then ends every such note in the next block.
        const auto counts = outputNoteCount;
        juce::MidiBuffer scratch;
        recording.editorStopping = true; // the target is not stopped: the load resets every slot itself
        stopRecording (0, scratch);
        recording.editorStopping = false;
        outputNoteCount = counts;
    }
    return clipDataGeneration;
}

bool Engine::installPreset (std::array<KeyMap, numLayers>& maps, Snapshot& undoStep, uint64_t generation,
                            const juce::XmlElement& root)
{
    if (clipDataGeneration != generation || recording.recording)
        return false;

    auto& saved = *undoStep.state;
    captureStateEngineFields (saved);

    allClipsChanged();
    std::swap (saved.keyMaps, keyMaps);
    std::swap (keyMaps, maps);
    pushUndoStep (std::move (undoStep));

    resetPlayingSlots();
    players[0].stepIndex.fill (0);

    resetNoteBookkeeping();
    clearHeldKeys();
    panicRequest.store (true); // the slots were reset silently: the next block ends what still sounds
    readKeysnapAttributes (root);
    ++clipChangeCounter;
    return true;
}
