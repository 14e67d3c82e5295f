#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <map>
#include <utility>

// The editor's calls into the engine. Message thread only. Each takes engineMutex for its own run, so the
// audio callback never sees a change half-done; containers are sized or built outside the lock, and
// under it the calls only copy, swap and set request bits.

namespace
{
// Room for the (key, value) pairs a reader gathers under the lock; a busier engine only grows it there.
constexpr size_t readerPairCapacity = 512;

template <typename Value>
std::vector<std::pair<int, Value>> pairBuffer()
{
    std::vector<std::pair<int, Value>> pairs;
    pairs.reserve (readerPairCapacity);
    return pairs;
}
} // namespace

//==================================================================================================
// Readers

int PluginProcessor::getKeyNoteCount (int key, int layer)
{
    if (! isKey (key))
        return 0;

    const MessageThreadLock lock (*this); // reads one clip's count
    const int base = engine.modOctaveBase.load();
    if (key >= base && key < base + numModifiers && layer == engine.focusedLayer.load())
        return 0; // the focused keyboard's modifier keys always show as empty
    return getKeyMap (layer)[(size_t) key].noteCount;
}

KeySequence PluginProcessor::getKeySequence (int key, int layer)
{
    if (! isKey (key))
        return {};

    const MessageThreadLock lock (*this); // copies one clip
    return getKeyMap (layer)[(size_t) key];
}

std::vector<int> PluginProcessor::getRecordTargetKeys()
{
    std::vector<int> keys;
    keys.reserve (Engine::targetKeyCapacity);

    const MessageThreadLock lock (*this); // copies the take's target keys
    if (engine.recording.recording)
        keys.assign (engine.recording.targetKeys.begin(), engine.recording.targetKeys.end());
    return keys;
}

KeySequence PluginProcessor::getRecordingPreview()
{
    KeySequence preview;
    double loopLengthMs = 0.0;
    {
        // Copies the captured events; the loop take reads the take's loop length and the host tempo, so it
        // is worked out here too.
        const MessageThreadLock lock (*this);
        if (engine.recording.recording && engine.recording.stepMode)
            return engine.buildStepSequence(); // the entries so far, as the commit would store them

        preview.events = engine.recording.captured;
        if (! preview.events.empty())
            preview.events.front().waitMs = 0.0;

        if (engine.recording.loopRecording && engine.recording.loopLengthMs > 0.0 && ! preview.events.empty())
        {
            preview.events = engine.computeLoopTake (preview.events);
            loopLengthMs = engine.recording.loopLengthMs;
        }
        preview.bpm = vexillo::tempoOrDefault (engine.hostTempo);
    }

    if (loopLengthMs > 0.0)
        preview.tailMs = std::max (0.0, loopLengthMs - vexillo::sumOfWaits (preview.events));
    preview.updateNoteStats();
    return preview;
}

namespace
{
// The slots and overflow voices a playing-state reader looks at: 1 and 2 those layers, 0 or below layer 0,
// none above 2.
struct LayerView
{
    const std::array<KeySlot, numKeys>* slots = nullptr;
    const std::vector<KeySlot>* overflow = nullptr;
    int layer = 0;

    bool exists() const noexcept { return slots != nullptr; }
};

LayerView viewOf (const std::array<LayerPlayer, numLayers>& players, int layer) noexcept
{
    // A layer below 0 reads the main layer; one above the top layer has nothing to read.
    if (layer >= numLayers)
        return {};
    const int index = std::max (layer, 0);
    const auto& player = players[(size_t) index];
    return { &player.slots, &player.overflow, index };
}

template <typename Container>
std::unordered_map<int, Container> groupByKey (const std::vector<std::pair<int, typename Container::value_type>>& pairs)
{
    std::unordered_map<int, Container> map;
    for (const auto& [key, value] : pairs)
    {
        auto& entry = map[key];
        entry.insert (entry.end(), value);
    }
    return map;
}
} // namespace

std::unordered_map<int, std::vector<int>> PluginProcessor::getSoundingEventIndices (int layer)
{
    auto pairs = pairBuffer<int>();
    {
        const MessageThreadLock lock (*this); // copies sounding event indices
        const auto view = viewOf (engine.players, layer);
        if (! view.exists())
            return {};

        for (int k = 0; k < numKeys; ++k)
            for (const auto& note : (*view.slots)[(size_t) k].sounding)
                if (note.eventIndex >= 0)
                    pairs.emplace_back (k, note.eventIndex);

        for (const auto& voice : *view.overflow)
            if (voice.key >= 0)
                for (const auto& note : voice.sounding)
                    if (note.eventIndex >= 0)
                        pairs.emplace_back (voice.key, note.eventIndex);
    }
    return groupByKey<std::vector<int>> (pairs);
}

std::unordered_map<int, std::set<int>> PluginProcessor::getSoundingPitches (int layer)
{
    auto pairs = pairBuffer<int>();
    {
        const MessageThreadLock lock (*this); // copies sounding clip pitches
        const auto view = viewOf (engine.players, layer);
        if (! view.exists())
            return {};

        for (int k = 0; k < numKeys; ++k)
            for (const auto& note : (*view.slots)[(size_t) k].sounding)
                if (! note.isDry)
                    pairs.emplace_back (k, note.sourcePitch);

        for (const auto& voice : *view.overflow)
            if (voice.key >= 0)
                for (const auto& note : voice.sounding)
                    if (! note.isDry)
                        pairs.emplace_back (voice.key, note.sourcePitch);
    }
    return groupByKey<std::set<int>> (pairs);
}

std::set<int> PluginProcessor::getActiveKeys (int layer)
{
    std::array<bool, numKeys> busy {};
    {
        const MessageThreadLock lock (*this); // copies busy flags
        const auto view = viewOf (engine.players, layer);
        if (! view.exists())
            return {};

        for (int k = 0; k < numKeys; ++k)
            busy[(size_t) k] = (*view.slots)[(size_t) k].isBusy();
        for (const auto& voice : *view.overflow)
            if (isKey (voice.key) && voice.isBusy())
                busy[(size_t) voice.key] = true;
    }

    std::set<int> keys;
    for (int k = 0; k < numKeys; ++k)
        if (busy[(size_t) k])
            keys.insert (k);
    return keys;
}

std::unordered_map<int, std::vector<double>> PluginProcessor::getPlayheadPositions (int layer)
{
    auto pairs = pairBuffer<double>();
    {
        const MessageThreadLock lock (*this); // copies playhead positions
        const auto view = viewOf (engine.players, layer);
        if (! view.exists())
            return {};

        const double rate = engine.effectiveSampleRate();
        // The audio thread advances samplePosition after it releases the mutex; its published copy is
        // the same count, stored atomically.
        const int64_t position = engine.ui.samplePosition.load();
        const bool stepHeld = engine.step.forwardHeld || engine.step.backwardHeld;
        const bool stepTake = engine.recording.recording && engine.recording.stepMode;
        const auto& stepTimes = engine.players[(size_t) view.layer].stepTimeMs;

        // -1 for a slot that has no position (idle, a single event, or past its events).
        auto positionOf = [&] (const KeySlot& s)
        {
            if (! s.active || s.events.size() < 2 || s.nextIndex >= s.events.size())
                return -1.0;
            return vexillo::slotPositionMs (s, engine.samplesPerClipMs (s, view.layer, rate), position);
        };

        for (int k = 0; k < numKeys; ++k)
        {
            const auto& s = (*view.slots)[(size_t) k];
            if (s.stepStartMs >= 0.0)
            {
                if (! s.sounding.empty())
                    pairs.emplace_back (k, s.stepStartMs);
            }
            else if ((stepHeld || stepTake) && stepTimes[(size_t) k] >= 0.0)
            {
                pairs.emplace_back (k, stepTimes[(size_t) k]);
            }
            else if (const double p = positionOf (s); p >= 0.0)
            {
                pairs.emplace_back (k, p);
            }
        }

        const auto& voices = *view.overflow;
        for (auto v = voices.rbegin(); v != voices.rend(); ++v)
            if (v->key >= 0)
                if (const double p = positionOf (*v); p >= 0.0)
                    pairs.emplace_back (v->key, p);
    }
    return groupByKey<std::vector<double>> (pairs);
}

std::vector<CascadeTrigger> PluginProcessor::getCascadeTriggers()
{
    std::vector<CascadeTrigger> triggers;
    triggers.reserve (Engine::cascadeTriggerCapacity);

    const MessageThreadLock lock (*this); // copies the cascade links
    triggers.assign (engine.cascadeTriggers.begin(), engine.cascadeTriggers.end());
    return triggers;
}

void PluginProcessor::readLayerSnapshot (int layer, LayerSnapshot& snapshot)
{
    const MessageThreadLock lock (*this); // copies one layer's counts and playing state into its storage
    engine.readLayerSnapshot (layer, snapshot);
}

double PluginProcessor::getHeldPositionMs (int key, int layer)
{
    if (! isKey (key))
        return -1.0;

    const MessageThreadLock lock (*this); // reads one slot's step position
    const auto view = viewOf (engine.players, layer);
    if (! view.exists())
        return -1.0;

    const auto& s = (*view.slots)[(size_t) key];
    if (s.stepStartMs >= 0.0)
        return s.stepStartMs;

    const bool stepping = engine.step.forwardHeld || engine.step.backwardHeld || (engine.recording.recording && engine.recording.stepMode);
    const auto& stepTimes = engine.players[(size_t) view.layer].stepTimeMs;
    if (stepping && stepTimes[(size_t) key] >= 0.0)
        return stepTimes[(size_t) key];
    return -1.0;
}

//==================================================================================================
// Writers

void PluginProcessor::setKeySequences (const std::vector<KeyedSequence>& sequences, const std::vector<int>& clearedKeys,
                                       int layer, bool retrigger)
{
    if (! isLayer (layer))
        return;

    // Each touched key's clip as it will be after the call: cleared first, then the stored copies in list
    // order, so a key in both lists ends with its stored clip.
    std::map<int, KeySequence> finalClips;
    for (const int key : clearedKeys)
        if (isKey (key))
            finalClips[key] = KeySequence {};
    for (const auto& entry : sequences)
    {
        if (! isKey (entry.key))
            continue;
        auto& clip = finalClips[entry.key];
        clip = entry.sequence;
        clip.updateNoteStats();
    }
    if (finalClips.empty())
        return;

    // The undo step, holding the new clips until they are swapped with the old ones under the lock.
    Snapshot undoStep;
    undoStep.entries.reserve (finalClips.size());
    for (auto& [key, clip] : finalClips)
        undoStep.entries.push_back ({ key, layer, std::move (clip) });

    {
        const MessageThreadLock lock (*this); // swaps clips, pushes the step, sets requests
        auto& keys = getKeyMap (layer);
        ++engine.clipDataGeneration;
        for (auto& entry : undoStep.entries)
            std::swap (entry.sequence, keys[(size_t) entry.key]);
        engine.pushUndoStep (std::move (undoStep));

        auto stopKey = [this, layer] (int key)
        {
            EditorCommands::requestKey (engine.commands.stopKeyMasks, layer, key);
            engine.players[0].stepIndex[(size_t) key] = 0;
        };

        for (const int key : clearedKeys)
            if (isKey (key) && layer == 0)
                stopKey (key);

        for (const auto& entry : sequences)
        {
            if (! isKey (entry.key))
                continue;
            if (retrigger)
                EditorCommands::requestKey (engine.commands.triggerKeyMasks, layer, entry.key);
            else if (layer == 0)
                stopKey (entry.key);
        }

        engine.clipsChanged.store (true);
        engine.commands.keysnapDirty.store (true);
        ++engine.clipChangeCounter;
    }
}

void PluginProcessor::applyLayerEdits (const std::vector<LayerEdit>& edits)
{
    // One entry per (layer, key) in the order the edits name them, each holding the clip the pair will have
    // after all edits ran in order, until the swap under the lock leaves the old clip in its place.
    Snapshot undoStep;
    std::map<std::pair<int, int>, size_t> entryOf;

    auto entryFor = [&] (int layer, int key) -> SnapshotEntry&
    {
        const auto [it, inserted] = entryOf.try_emplace ({ layer, key }, undoStep.entries.size());
        if (inserted)
            undoStep.entries.push_back ({ key, layer, KeySequence {} });
        return undoStep.entries[it->second];
    };

    // The step lists each edit's stored keys before its cleared ones; the clips are applied cleared first.
    for (const auto& edit : edits)
    {
        if (! isLayer (edit.layer))
            continue;
        for (const auto& entry : edit.sequences)
            if (isKey (entry.key))
                entryFor (edit.layer, entry.key);
        for (const int key : edit.clearedKeys)
            if (isKey (key))
                entryFor (edit.layer, key).sequence = KeySequence {};
        for (const auto& entry : edit.sequences)
        {
            if (! isKey (entry.key))
                continue;
            auto& clip = entryFor (edit.layer, entry.key).sequence;
            clip = entry.sequence;
            clip.updateNoteStats();
        }
    }
    if (undoStep.entries.empty())
        return;

    {
        const MessageThreadLock lock (*this); // swaps clips, pushes the step, sets requests
        ++engine.clipDataGeneration;
        for (auto& entry : undoStep.entries)
        {
            std::swap (entry.sequence, getKeyMap (entry.layer)[(size_t) entry.key]);
            EditorCommands::requestKey (engine.commands.stopKeyMasks, entry.layer, entry.key);
            auto& stepIndices = engine.players[Engine::layerIndex (entry.layer)].stepIndex;
            stepIndices[(size_t) entry.key] = 0;
        }
        engine.pushUndoStep (std::move (undoStep));

        engine.clipsChanged.store (true);
        engine.commands.keysnapDirty.store (true);
        ++engine.clipChangeCounter;
    }
}

void PluginProcessor::setKeysnapRange (int low, int high)
{
    const int a = juce::jlimit (keysnap::fullRangeLow, keysnap::fullRangeHigh, low);
    const int b = juce::jlimit (keysnap::fullRangeLow, keysnap::fullRangeHigh, high);

    const MessageThreadLock lock (*this); // the range and scale, then their publication
    engine.keysnap.setRange (std::min (a, b), std::max (a, b));
    engine.ui.keysnapLow.store (engine.keysnap.rangeLow);
    engine.ui.keysnapHigh.store (engine.keysnap.rangeHigh);
    engine.ui.scaleMask.store (keysnap::scaleMaskOf (engine.keysnap.scale));
    engine.commands.keysnapDirty.store (true);
}

void PluginProcessor::queueAuditionMessage (juce::MidiMessage message)
{
    const std::lock_guard<std::mutex> lock (engineMutex); // appends one message for the next block
    engine.injectedMessages.push_back (std::move (message));
}

void PluginProcessor::stopRecordingFromEditor()
{
    juce::MidiBuffer scratch; // the note-offs of a stop requested here have nowhere to go
    scratch.ensureSize (4096);

    // Under the lock: the stop and commit of the take, nothing else.
    const MessageThreadLock lock (*this);
    if (! engine.recording.recording)
        return;

    engine.recording.editorStopping = true;
    engine.stopRecording (0, scratch);
    engine.recording.editorStopping = false;
}
