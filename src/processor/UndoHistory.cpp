#include "processor/PluginProcessor.h"

// The undo and redo history. Every function here runs with engineMutex held: undo and redo on the audio
// thread inside the block (their note-offs go into the block's output), the pushes and clearHistory on
// whichever thread holds the lock for the change they precede.

namespace
{
bool isKey (int key) noexcept { return key >= 0 && key < numKeys; }
} // namespace

void PluginProcessor::pushUndoStep (Snapshot newStep)
{
    UndoHistory::pushLimited (history.undoStack, std::move (newStep));

    // A new change always discards what could have been redone.
    history.redoStack.clear();
}

void PluginProcessor::pushKeyUndo (int key, int layer)
{
    if (! isKey (key))
        return;

    Snapshot newStep;
    newStep.entries.push_back ({ key, layer, getKeyMap (layer)[(size_t) key] });
    pushUndoStep (std::move (newStep));
}

void PluginProcessor::pushKeysUndo (const std::set<int>& keys, int layer)
{
    Snapshot newStep;
    for (const int key : keys)
        if (isKey (key))
            newStep.entries.push_back ({ key, layer, getKeyMap (layer)[(size_t) key] });

    if (! newStep.entries.empty())
        pushUndoStep (std::move (newStep));
}

void PluginProcessor::pushStateUndo()
{
    Snapshot newStep;
    newStep.state = std::make_unique<StateSnapshot> (captureState());
    pushUndoStep (std::move (newStep));
}

void PluginProcessor::clearHistory()
{
    history.undoStack.clear();
    history.redoStack.clear();
}

StateSnapshot PluginProcessor::captureState() const
{
    StateSnapshot s;
    s.keyMap0 = keyMap0;
    s.upperKeyMaps = upperKeyMaps;

    const auto& m = settings;
    s.modOctaveBase = modOctaveBase.load();
    s.transpose1 = m.transpose1.load();
    s.transpose2 = m.transpose2.load();
    s.speed1Idx = m.speed1Idx.load();
    s.speed2Idx = m.speed2Idx.load();
    s.repeat1Rate = m.repeat1Rate.load();
    s.repeat2Rate = m.repeat2Rate.load();
    s.invert1Dir = m.invert1Dir.load();
    s.invert2Dir = m.invert2Dir.load();
    s.stepChordAware = m.stepChordAware.load();
    s.inputQuantNote = m.inputQuantNote.load();
    s.inputQuantFeel = m.inputQuantFeel.load();
    s.launchQuantNote = m.launchQuantNote.load();
    s.launchQuantFeel = m.launchQuantFeel.load();
    s.inputQuantAmount = m.inputQuantAmount.load();
    s.inputQuantPower = m.inputQuantPower.load();
    s.launchQuantPower = m.launchQuantPower.load();
    s.loopEnabled = m.loopEnabled.load();
    s.monoMode = m.monoMode.load();
    s.legato = m.legato.load();
    s.keyboardInteraction = m.keyboardInteraction.load();
    s.triggerMode = m.triggerMode.load();
    s.liveResample = m.liveResample.load();
    s.velModSource = m.velModSource.load();
    s.velControlPower = m.velControlPower.load();
    s.velControlAmount = m.velControlAmount.load();
    s.loopLengthIdx = m.loopLengthIdx.load();
    s.focusedLayer = focusedLayer.load();
    s.visibleLayers = visibleLayers.load();
    for (size_t layer = 0; layer < (size_t) numLayers; ++layer)
    {
        s.layerDry[layer] = m.layerDry[layer].load();
        s.layerKeysnap[layer] = m.layerKeysnap[layer].load();
    }

    s.keysnapLow = keysnap.rangeLow;
    s.keysnapHigh = keysnap.rangeHigh;
    s.scale = keysnap.scale;
    s.presetName = presetName;
    s.presetFile = presetFile;
    return s;
}

void PluginProcessor::stopKeyForHistory (int layer, int key, int sampleOffset, juce::MidiBuffer& out)
{
    if (layer == 1 || layer == 2)
    {
        if (upperLayers[(size_t) layer - 1].slots[(size_t) key].isBusy())
            stopKeyOnLayer (layer, key, sampleOffset, out);
    }
    else
    {
        layer = 0;
        if (slots0[(size_t) key].isBusy())
            stopKeyLayer0 (key, sampleOffset, out);
    }
    stopOverflowVoices (layer, key, sampleOffset, out);
}

SnapshotEntry PluginProcessor::swapSnapshotEntry (const SnapshotEntry& entry, int sampleOffset, juce::MidiBuffer& out)
{
    auto& clip = getKeyMap (entry.layer)[(size_t) entry.key];
    SnapshotEntry replaced { entry.key, entry.layer, clip };

    stopKeyForHistory (entry.layer, entry.key, sampleOffset, out);

    clip = entry.sequence;
    clip.updateNoteStats();

    if (entry.layer == 1 || entry.layer == 2)
        upperLayers[(size_t) entry.layer - 1].stepIndex[(size_t) entry.key] = 0;
    else
        step.stepIndex[(size_t) entry.key] = 0;
    return replaced;
}

void PluginProcessor::applyStateSnapshot (StateSnapshot& s, int sampleOffset, juce::MidiBuffer& out)
{
    for (int key = 0; key < numKeys; ++key)
    {
        if (slots0[(size_t) key].isBusy())
            stopKeyLayer0 (key, sampleOffset, out);
        for (int layer = 1; layer < numLayers; ++layer)
            if (upperLayers[(size_t) layer - 1].slots[(size_t) key].isBusy())
                stopKeyOnLayer (layer, key, sampleOffset, out);
    }

    for (auto& voice : overflow0)
        stopVoice (voice, 0, sampleOffset, out);
    overflow0.clear();
    for (int layer = 1; layer < numLayers; ++layer)
    {
        auto& voices = upperLayers[(size_t) layer - 1].overflow;
        for (auto& voice : voices)
            stopVoice (voice, layer, sampleOffset, out);
        voices.clear();
    }

    for (auto& row : layerNoteCounts)
        row.fill (0);
    for (auto& row : cascadeDiverted)
        row.fill (false);
    for (auto& row : outputNoteCount)
        row.fill (0);
    cascadeRequests.clear();
    cascadeTriggers.clear();

    monoPending.clear();
    monoKey = -1;
    lastStartedKey = -1;
    resumePosMs = -1.0;
    for (auto& layer : upperLayers)
    {
        layer.monoPending.clear();
        layer.monoKey = -1;
        layer.lastStartedKey = -1;
        layer.resumePosMs = -1.0;
    }

    keyMap0 = std::move (s.keyMap0);
    upperKeyMaps = std::move (s.upperKeyMaps);

    resetPlayingSlots();
    step.stepIndex.fill (0);

    auto& m = settings;
    modOctaveBase.store (s.modOctaveBase);
    ui.modOctave.store (s.modOctaveBase);
    m.transpose1.store (s.transpose1);
    m.transpose2.store (s.transpose2);
    m.speed1Idx.store (s.speed1Idx);
    m.speed2Idx.store (s.speed2Idx);
    m.repeat1Rate.store (s.repeat1Rate);
    m.repeat2Rate.store (s.repeat2Rate);
    m.invert1Dir.store (s.invert1Dir);
    m.invert2Dir.store (s.invert2Dir);
    m.stepChordAware.store (s.stepChordAware);
    m.inputQuantNote.store (s.inputQuantNote);
    m.inputQuantFeel.store (s.inputQuantFeel);
    m.launchQuantNote.store (s.launchQuantNote);
    m.launchQuantFeel.store (s.launchQuantFeel);
    m.inputQuantAmount.store (s.inputQuantAmount);
    m.inputQuantPower.store (s.inputQuantPower);
    m.launchQuantPower.store (s.launchQuantPower);
    m.loopEnabled.store (s.loopEnabled);
    m.monoMode.store (s.monoMode);
    m.legato.store (s.legato);
    const int interaction = juce::jlimit (0, SettingsRange::interactionMax, (int) s.keyboardInteraction);
    m.keyboardInteraction.store (interaction);
    m.cascadeEnabled.store (interaction == SettingsRange::cascadeInteraction);
    m.triggerMode.store (s.triggerMode);
    m.liveResample.store (s.liveResample);
    m.velModSource.store (s.velModSource);
    m.velControlPower.store (s.velControlPower);
    m.velControlAmount.store (s.velControlAmount);
    m.loopLengthIdx.store (s.loopLengthIdx);

    setVisibleLayerCount (s.visibleLayers);
    const int focus = juce::jlimit (0, std::max (0, visibleLayers.load() - 1), (int) s.focusedLayer);
    focusedLayer.store (focus);
    focusedLayerMirror.store (focus);

    for (size_t layer = 0; layer < (size_t) numLayers; ++layer)
    {
        m.layerDry[layer].store (s.layerDry[layer]);
        m.layerKeysnap[layer].store (s.layerKeysnap[layer]);
    }

    keysnap.rangeLow = s.keysnapLow;
    keysnap.rangeHigh = s.keysnapHigh;
    keysnap.scale = s.scale;
    keysnap.heldControlKeys.clear();
    int mask = 0;
    for (size_t n = 0; n < s.scale.size(); ++n)
        if (s.scale[n])
            mask |= 1 << n;
    ui.keysnapLow.store (s.keysnapLow);
    ui.keysnapHigh.store (s.keysnapHigh);
    ui.scaleMask.store (mask);

    presetName = std::move (s.presetName);
    presetFile = std::move (s.presetFile);

    clearHeldKeys();
    commands.keysnapDirty.store (true);
    ++clipChangeCounter;
}

void PluginProcessor::stepHistory (std::deque<Snapshot>& from, std::deque<Snapshot>& to, int sampleOffset,
                                   juce::MidiBuffer& out)
{
    if (from.empty())
        return;

    Snapshot taken = std::move (from.back());
    from.pop_back();

    if (taken.state != nullptr)
    {
        // The inverse is the state as it is now, taken before anything changes.
        Snapshot inverse;
        inverse.state = std::make_unique<StateSnapshot> (captureState());
        applyStateSnapshot (*taken.state, sampleOffset, out);
        UndoHistory::pushLimited (to, std::move (inverse));
    }
    else
    {
        Snapshot inverse;
        for (const auto& entry : taken.entries)
            if (isKey (entry.key))
                inverse.entries.push_back (swapSnapshotEntry (entry, sampleOffset, out));
        if (! inverse.entries.empty())
            UndoHistory::pushLimited (to, std::move (inverse));
    }

    clipsChanged.store (true);
    commands.keysnapDirty.store (true);
    ++clipChangeCounter;
}

void PluginProcessor::undo (int sampleOffset, juce::MidiBuffer& out)
{
    stepHistory (history.undoStack, history.redoStack, sampleOffset, out);
}

void PluginProcessor::redo (int sampleOffset, juce::MidiBuffer& out)
{
    stepHistory (history.redoStack, history.undoStack, sampleOffset, out);
}
