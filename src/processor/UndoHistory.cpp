#include "processor/Engine.h"

#include <algorithm>

// The undo and redo history. Every function here runs with engineMutex held: undo and redo on the audio
// thread inside the block (their note-offs go into the block's output), the pushes and clearHistory on
// whichever thread holds the lock for the change they precede. The audio thread's paths (a take's start,
// undo and redo of key-level steps) move clips and swap steps between preallocated slots; storage they
// let go of waits in the pool until serviceClipStorage frees or reuses it on the message thread.

namespace
{
// Exchanges two steps' contents; nothing is allocated or freed.
void swapSteps (Snapshot& a, Snapshot& b) noexcept
{
    a.entries.swap (b.entries);
    a.state.swap (b.state);
}
} // namespace

//==================================================================================================

SnapshotStack::SnapshotStack (size_t capacity) : slots (std::max<size_t> (capacity, 1))
{
    // Room for the single entry of a take's step, so that a take's start can fill any slot in place.
    for (auto& slot : slots)
        slot.entries.reserve (1);
}

void SnapshotStack::push_back (Snapshot&& step) noexcept
{
    if (count == slots.size())
        pop_front(); // its slot is the one the new step takes, so the forgotten step comes back in `step`

    swapSteps (slots[(head + count) % slots.size()], step);
    ++count;
}

Snapshot& SnapshotStack::emplace_back()
{
    Snapshot empty;
    push_back (std::move (empty));
    return back();
}

void SnapshotStack::pop_front() noexcept
{
    head = (head + 1) % slots.size();
    --count;
}

void SnapshotStack::swap (SnapshotStack& other) noexcept
{
    slots.swap (other.slots);
    std::swap (head, other.head);
    std::swap (count, other.count);
}

//==================================================================================================

EventBufferPool::EventBufferPool()
{
    buffers.reserve (maxBuffers);
    for (size_t i = 0; i < readyBuffers; ++i)
        buffers.emplace_back().reserve (readyEventCapacity);
}

std::vector<ClipEvent> EventBufferPool::take (size_t minEvents) noexcept
{
    std::vector<ClipEvent> result;
    size_t best = buffers.size();
    for (size_t i = 0; i < buffers.size(); ++i)
        if (buffers[i].capacity() >= minEvents && (best == buffers.size() || buffers[i].capacity() < buffers[best].capacity()))
            best = i;

    if (best < buffers.size())
    {
        result.swap (buffers[best]);
        buffers[best].swap (buffers.back());
        buffers.pop_back(); // an emptied vector: nothing to free
        serviceRequested.store (true);
    }
    return result;
}

void EventBufferPool::give (std::vector<ClipEvent>&& buffer) noexcept
{
    buffer.clear();
    if (buffer.capacity() == 0 || buffers.size() >= maxBuffers)
        return;
    buffers.emplace_back().swap (buffer); // within the reserved room
    serviceRequested.store (true);
}

size_t EventBufferPool::largestCapacity() const noexcept
{
    size_t largest = 0;
    for (const auto& buffer : buffers)
        largest = std::max (largest, buffer.capacity());
    return largest;
}

void UndoHistory::recycle (Snapshot& step) noexcept
{
    for (auto& entry : step.entries)
        pool.give (std::move (entry.sequence.events));
    step.entries.clear();

    if (step.state != nullptr)
    {
        if (retiredStates.size() < maxRetiredStates)
            retiredStates.push_back (std::move (step.state));
        else
            step.state.reset(); // only when the message thread has not collected for a long while
        pool.serviceRequested.store (true);
    }
}

CarriedCopy* UndoHistory::carriedCopyOf (const SnapshotEntry& entry) noexcept
{
    if (entry.carried == 0)
        return nullptr;
    for (auto& copy : carried)
        if (copy.ticket == entry.carried && copy.layer == entry.layer && copy.key == entry.key)
            return &copy;
    return nullptr;
}

CarriedCopy& UndoHistory::nextToReplace() noexcept
{
    auto* oldest = &carried.front();
    for (auto& copy : carried)
    {
        if (copy.ticket == 0)
            return copy;
        if (copy.ticket < oldest->ticket)
            oldest = &copy;
    }
    return *oldest;
}

CarriedCopy& UndoHistory::copyToReplace() noexcept
{
    auto& copy = nextToReplace();
    copy.ticket = 0;
    return copy;
}

void UndoHistory::keepSpareStorage (std::vector<ClipEvent>& storage, std::vector<ClipEvent>* events) noexcept
{
    auto keep = [this] (std::vector<ClipEvent> CarriedCopy::*part, std::vector<ClipEvent>& kept)
    {
        CarriedCopy* smallest = nullptr;
        for (auto& copy : carried)
            if (copy.ticket == 0 && (smallest == nullptr || (copy.*part).capacity() < (smallest->*part).capacity()))
                smallest = &copy;
        if (smallest == nullptr || (smallest->*part).capacity() >= kept.capacity())
            return;
        (smallest->*part).swap (kept);
        (smallest->*part).clear();
        kept.clear();
    };
    keep (&CarriedCopy::source, storage);
    if (events != nullptr)
        keep (&CarriedCopy::events, *events);
}

//==================================================================================================

void Engine::pushUndoStep (Snapshot newStep)
{
    // Every step carries room for one entry, so that its slot can later take a take's step in place.
    if (newStep.entries.capacity() == 0)
        newStep.entries.reserve (1);
    history.pushLimited (history.undoStack, newStep);

    // A new change always discards what could have been redone.
    history.redoStack.clear();
}

void Engine::pushKeyUndo (int key, int layer)
{
    if (! isKey (key))
        return;

    Snapshot newStep;
    newStep.entries.push_back ({ key, layer, keyMapOf (layer)[(size_t) key] });
    pushUndoStep (std::move (newStep));
}

void Engine::pushKeyUndoMovingClip (int key, int layer)
{
    if (! isKey (key))
        return;

    auto& clip = keyMapOf (layer)[(size_t) key];
    // Asked before the clip changes: the take's landing carries that copy, with its plan or quantised
    // events, beside this entry.
    const auto slotCopyGeneration = readyCopyGeneration ((int) layerIndex (layer), key);
    clipChanged (layer, key);
    auto& newStep = history.spareStep;
    newStep.entries.clear();
    newStep.entries.emplace_back(); // the spare step keeps room for one entry
    auto& entry = newStep.entries.back();
    entry.key = key;
    entry.layer = layer;
    entry.sequence = std::move (clip);
    entry.carried = 0;
    entry.slotCopyGeneration = slotCopyGeneration;

    // The key keeps its tempo and tail; its events start over in a spare buffer from the pool.
    clip.events = history.pool.take (EventBufferPool::readyEventCapacity);
    clip.noteCount = 0;
    clip.singleNote = false;
    clip.chord = false;
    clip.waitsMs = 0.0;
    clip.leadingRun = 0;

    history.pushLimited (history.undoStack, newStep);
    history.redoStack.clear();
}

void Engine::pushKeysUndo (const std::set<int>& keys, int layer)
{
    Snapshot newStep;
    for (const int key : keys)
        if (isKey (key))
            newStep.entries.push_back ({ key, layer, keyMapOf (layer)[(size_t) key] });

    if (! newStep.entries.empty())
        pushUndoStep (std::move (newStep));
}

void Engine::pushStateUndo()
{
    Snapshot newStep;
    newStep.state = std::make_unique<StateSnapshot> (captureState());
    pushUndoStep (std::move (newStep));
}

void Engine::clearHistory()
{
    // Fresh stacks, so that the old steps' storage is freed now rather than kept in their slots.
    SnapshotStack freshUndo { UndoHistory::maxSteps }, freshRedo { UndoHistory::maxSteps };
    history.undoStack.swap (freshUndo);
    history.redoStack.swap (freshRedo);
    for (auto& copy : history.carried)
        copy = CarriedCopy {};
}

StateSnapshot Engine::captureState() const
{
    StateSnapshot s;
    s.keyMaps = keyMaps;
    captureStateSettings (s);
    return s;
}

void Engine::captureStateSettings (StateSnapshot& s) const
{
    captureStateAtomics (s);
    captureStateEngineFields (s);
}

void Engine::captureStateEngineFields (StateSnapshot& s) const
{}

void Engine::captureStateAtomics (StateSnapshot& s) const
{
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
    s.keyboardInteraction = (int32_t) m.keyboardInteraction.load();
    s.triggerMode = (int32_t) m.triggerMode.load();
    s.liveResample = m.liveResample.load();
    s.velModSource = (int32_t) m.velModSource.load();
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
}

void Engine::stopKeyForHistory (int layer, int key, int sampleOffset, juce::MidiBuffer& out)
{
    layer = (int) layerIndex (layer);
    stopKeyIfBusy (layer, key, sampleOffset, out);
    stopOverflowVoices (layer, key, sampleOffset, out);
}

SnapshotEntry Engine::swapSnapshotEntry (const SnapshotEntry& entry, int sampleOffset, juce::MidiBuffer& out)
{
    auto& clip = keyMapOf (entry.layer)[(size_t) entry.key];
    clipChanged (entry.layer, entry.key);
    SnapshotEntry replaced { entry.key, entry.layer, clip };

    stopKeyForHistory (entry.layer, entry.key, sampleOffset, out);

    clip = entry.sequence;
    clip.updateNoteStats();

    players[layerIndex (entry.layer)].stepIndex[(size_t) entry.key] = 0;
    return replaced;
}

void Engine::exchangeSnapshotEntry (SnapshotEntry& entry, int sampleOffset, juce::MidiBuffer& out)
{
    auto& clip = keyMapOf (entry.layer)[(size_t) entry.key];
    // Whether the slot's copy, with its plan or quantised events, is of the clip about to go into the entry,
    // asked before it changes.
    const bool slotReady = readyCopyGeneration ((int) layerIndex (entry.layer), entry.key) != 0;
    clipChanged (entry.layer, entry.key);

    stopKeyForHistory (entry.layer, entry.key, sampleOffset, out);

    // The clip comes back with the note statistics it had when it went into the entry: every clip is stored
    // with them (a window's store and a restore count them before the lock, a take as it lands), and none
    // changes while it lies in the history. Counting them again walked the whole clip in the block, some
    // 0.3 ms at the clip bound.
    std::swap (clip, entry.sequence);
    exchangeCarriedCopy (entry, slotReady);

    players[layerIndex (entry.layer)].stepIndex[(size_t) entry.key] = 0;
}

void Engine::applyStateSnapshot (StateSnapshot& s, int sampleOffset, juce::MidiBuffer& out)
{
    for (int key = 0; key < numKeys; ++key)
        for (int layer = 0; layer < numLayers; ++layer)
            stopKeyIfBusy (layer, key, sampleOffset, out);

    for (int layer = 0; layer < numLayers; ++layer)
        for (auto& voice : players[(size_t) layer].overflow)
            stopVoice (voice, layer, sampleOffset, out);

    resetNoteBookkeeping();

    // Exchanged rather than moved, so that undo can keep the replaced clips as its inverse.
    allClipsChanged();
    std::swap (keyMaps, s.keyMaps);

    resetPlayingSlots();
    players[0].stepIndex.fill (0);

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
    const auto interaction = (LayerMode) juce::jlimit (0, SettingsRange::interactionMax, (int) s.keyboardInteraction);
    m.keyboardInteraction.store (interaction);
    m.cascadeEnabled.store (interaction == LayerMode::cascade);
    m.triggerMode.store ((TriggerMode) s.triggerMode);
    m.liveResample.store (s.liveResample);
    m.velModSource.store ((DynamicsSource) s.velModSource);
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
    keysnap.publishScale(); // the editor's snap reads the restored scale at once

    presetName = std::move (s.presetName);
    presetFile = std::move (s.presetFile);

    clearHeldKeys();
    commands.keysnapDirty.store (true);
    ++clipChangeCounter;
}

void Engine::stepHistory (SnapshotStack& from, SnapshotStack& to, int sampleOffset, juce::MidiBuffer& out)
{
    if (from.empty())
        return;

    // The step is turned into its own inverse where it lies, then changes stacks by swapping slots.
    Snapshot& taken = from.back();

    if (taken.state != nullptr)
    {
        // The inverse is the state as it was before: its settings are read before anything changes, its
        // clips are the ones the saved clips change places with.
        auto& saved = *taken.state;
        auto& before = *history.stateScratch;
        captureStateSettings (before);
        applyStateSnapshot (saved, sampleOffset, out);

        std::swap (before.keyMaps, saved.keyMaps);
        saved = std::move (before); // moves only: the scratch is left with empty maps

        // The scratch's names still share the inverse's text; released here, the text is not freed.
        history.stateScratch->presetName = juce::String();
        history.stateScratch->presetFile = juce::String();
    }
    else
    {
        // Entries without a valid key have no inverse; their storage goes back to the pool.
        auto& entries = taken.entries;
        size_t kept = 0;
        for (size_t i = 0; i < entries.size(); ++i)
        {
            if (! isKey (entries[i].key))
            {
                history.pool.give (std::move (entries[i].sequence.events));
                continue;
            }
            if (kept != i)
                std::swap (entries[kept], entries[i]);
            ++kept;
        }
        while (entries.size() > kept)
            entries.pop_back(); // emptied entries: nothing to free

        for (auto& entry : entries)
            exchangeSnapshotEntry (entry, sampleOffset, out);
    }

    if (! taken.isEmpty())
        history.pushLimited (to, taken);
    from.pop_back();

    clipsChanged.store (true);
    commands.keysnapDirty.store (true);
    ++clipChangeCounter;
}

void Engine::undo (int sampleOffset, juce::MidiBuffer& out)
{
    stepHistory (history.undoStack, history.redoStack, sampleOffset, out);
}

void Engine::redo (int sampleOffset, juce::MidiBuffer& out)
{
    stepHistory (history.redoStack, history.undoStack, sampleOffset, out);
}

//==================================================================================================
// Clip storage for the audio thread

void Engine::takeRoomFromPool (std::vector<ClipEvent>& clipEvents, size_t room)
{
    if (clipEvents.capacity() >= room)
        return;
    auto spare = history.pool.take (room);
    if (spare.capacity() >= room)
    {
        clipEvents.swap (spare);
        spare.clear();
        history.pool.give (std::move (spare));
    }
}

void Engine::copyEventsIntoClip (std::vector<ClipEvent>& clipEvents, const std::vector<ClipEvent>& events)
{
    takeRoomFromPool (clipEvents, events.size());
    clipEvents.assign (events.begin(), events.end());
}

