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
    return engine.shownNoteCount (key, layer);
}

KeySequence PluginProcessor::getKeySequence (int key, int layer)
{
    if (! isKey (key))
        return {};

    const MessageThreadLock lock (*this); // copies one clip
    return engine.keyMapOf (layer)[(size_t) key];
}

std::vector<int> PluginProcessor::getRecordTargetKeys()
{
    std::vector<int> keys;
    keys.reserve (LayerSnapshot::targetCapacity);

    const MessageThreadLock lock (*this); // copies the take's target keys
    engine.copyRecordTargets (keys);
    return keys;
}

KeySequence PluginProcessor::getRecordingPreview() { return readRecordingPreview (previewPortionEvents, {}); }

KeySequence PluginProcessor::readRecordingPreview (size_t portionEvents, const std::function<void()>& betweenHolds)
{
    TakePreviewRead read;
    portionEvents = std::max (portionEvents, (size_t) 1);
    for (;;)
    {
        {
            const MessageThreadLock lock (*this); // notes the capture's size (and what a loop take's build reads)
            engine.readTakePreview (read);
        }
        if (read.complete)
            break;

        read.clip.events.resize (read.events); // allocated and written here, outside the lock
        bool unchanged = true;
        while (unchanged && read.copied < read.events)
        {
            if (betweenHolds)
                betweenHolds();
            const MessageThreadLock lock (*this); // copies one portion of the capture
            unchanged = engine.copyTakePreviewPortion (read, portionEvents);
        }
        if (unchanged)
            break;
        // The capture changed other than by growing (an undo, the take's end): read it again.
    }

    auto& preview = read.clip;
    if (read.complete)
        return std::move (preview);

    if (! preview.events.empty())
        preview.events.front().waitMs = 0.0;
    Engine::finishTakePreview (read, *previewBuilder); // a loop take built here, outside the lock

    if (read.loopLengthMs > 0.0)
        preview.tailMs = std::max (0.0, read.loopLengthMs - vexillo::sumOfWaits (preview.events));
    preview.updateNoteStats();
    return std::move (preview);
}


std::unordered_map<int, std::vector<int>> PluginProcessor::getSoundingEventIndices (int layer)
{
    layer = Engine::readableLayer (layer);
    if (layer < 0)
        return {};

    auto pairs = pairBuffer<int>();
    {
        const MessageThreadLock lock (*this, closingTakeWaits); // copies sounding event indices
        engine.collectSoundingEvents (layer, pairs);
    }
    return groupByKey<std::vector<int>> (pairs);
}

std::unordered_map<int, std::set<int>> PluginProcessor::getSoundingPitches (int layer)
{
    layer = Engine::readableLayer (layer);
    if (layer < 0)
        return {};

    auto pairs = pairBuffer<int>();
    {
        const MessageThreadLock lock (*this, closingTakeWaits); // copies sounding clip pitches
        engine.collectSoundingPitches (layer, pairs);
    }
    return groupByKey<std::set<int>> (pairs);
}

std::set<int> PluginProcessor::getActiveKeys (int layer)
{
    layer = Engine::readableLayer (layer);
    if (layer < 0)
        return {};

    std::array<bool, numKeys> busy {};
    {
        const MessageThreadLock lock (*this, closingTakeWaits); // copies busy flags
        engine.collectPlayingKeys (layer, busy);
    }

    std::set<int> keys;
    for (int k = 0; k < numKeys; ++k)
        if (busy[(size_t) k])
            keys.insert (k);
    return keys;
}

std::unordered_map<int, std::vector<double>> PluginProcessor::getPlayheadPositions (int layer)
{
    layer = Engine::readableLayer (layer);
    if (layer < 0)
        return {};

    auto pairs = pairBuffer<double>();
    {
        const MessageThreadLock lock (*this, closingTakeWaits); // copies playhead positions
        engine.collectPlayheads (layer, pairs);
    }
    return groupByKey<std::vector<double>> (pairs);
}

std::vector<CascadeTrigger> PluginProcessor::getCascadeTriggers()
{
    std::vector<CascadeTrigger> triggers;
    triggers.reserve (LayerSnapshot::cascadeCapacity);

    const MessageThreadLock lock (*this, closingTakeWaits); // copies the cascade links
    engine.copyCascadeTriggers (triggers);
    return triggers;
}

void PluginProcessor::readLayerSnapshot (int layer, LayerSnapshot& snapshot)
{
    const MessageThreadLock lock (*this, closingTakeWaits); // copies a layer's counts and playing state
    engine.readLayerSnapshot (layer, snapshot);
}

double PluginProcessor::getHeldPositionMs (int key, int layer)
{
    if (! isKey (key) || Engine::readableLayer (layer) < 0)
        return -1.0;

    const MessageThreadLock lock (*this, closingTakeWaits); // reads one slot's step position
    return engine.heldPositionMs (key, layer);
}

void PluginProcessor::readClipEventCounts (ClipEventCounts& counts)
{
    const MessageThreadLock lock (*this); // copies the clips' sizes
    engine.readClipSizes (counts);
}

//==================================================================================================
// Writers

StoreRefusal PluginProcessor::setKeySequences (const std::vector<KeyedSequence>& sequences,
                                               const std::vector<int>& clearedKeys, int layer, bool retrigger)
{
    if (! isLayer (layer))
        return StoreRefusal::none;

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
        return StoreRefusal::none;

    // The undo step, holding the new clips until they are swapped with the old ones under the lock.
    Snapshot undoStep;
    undoStep.entries.reserve (finalClips.size());
    for (auto& [key, clip] : finalClips)
        undoStep.entries.push_back ({ key, layer, std::move (clip) });

    // The keys the next block stops (layer 0's, their step positions back to the first) or restarts
    // with their new clips, listed before the lock.
    std::vector<LayerKey> stops, takeUps;
    if (layer == 0)
        for (const int key : clearedKeys)
            if (isKey (key))
                stops.push_back ({ layer, key });
    for (const auto& entry : sequences)
    {
        if (! isKey (entry.key))
            continue;
        if (retrigger)
            takeUps.push_back ({ layer, entry.key });
        else if (layer == 0)
            stops.push_back ({ layer, entry.key });
    }

    // The playing keys that take a long clip up get it made ahead, here (RetimeAheadService.cpp).
    const auto longOnes = longTakeUps (undoStep, takeUps);
    size_t refreshes = refreshPlayingClipsAhead (undoStep, longOnes);
    // So do the humanising plans of idle keys' long phrases (HumanisePlanService.cpp).
    const size_t plans = planStoredClipsAhead (clipsToStore (undoStep), false);

    // A refused store leaves the new clips in undoStep, freed after the lock.
    StoreRefusal refusal = StoreRefusal::none;
    for (int catchUps = 0;; ++catchUps)
    {
        // A key pressed, or struck again, after the playing keys were listed would take its new clip up
        // whole in the next block: the hold that would store lists those runs instead, and they are made
        // ahead as the others were before the store is tried again (a few times at most, as a setter's).
        size_t listed = refreshes;
        {
            const MessageThreadLock lock (*this); // counts the clips, swaps them, pushes the step, sets requests
            if (! longOnes.empty() && catchUps < retimeCatchUps)
                listed = engine.refreshAheadWanted (*refreshJobs, longOnes, refreshes);
            if (listed == refreshes)
            {
                refusal = engine.exchangeWindowClips (undoStep, stops, takeUps);
                if (refusal == StoreRefusal::none && refreshes > 0)
                    engine.offerRefreshed (*refreshJobs, refreshes); // exchanges storage, nothing else
                if (refusal == StoreRefusal::none && plans > 0)
                    engine.offerStoredPlans (*storedPlans, plans); // exchanges storage, nothing else
                break;
            }
        }
        refreshListedAhead (undoStep, refreshes, listed);
        refreshes = listed;
    }
    releaseStoredPlans();
    for (auto& job : *refreshJobs)
    {
        // What the engine held before, and the working storage, freed outside the lock.
        job.run = 0;
        job.events = {};
        job.source = {};
        job.index = {};
        job.scratch.reset();
    }
    return refusal;
}

StoreRefusal PluginProcessor::applyLayerEdits (const std::vector<LayerEdit>& edits)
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
        return StoreRefusal::none;

    // Every edited key stops in the next block, its step position back to the first.
    std::vector<LayerKey> stops;
    stops.reserve (undoStep.entries.size());
    for (const auto& entry : undoStep.entries)
        stops.push_back ({ entry.layer, entry.key });

    const size_t plans = planStoredClipsAhead (clipsToStore (undoStep), false);
    StoreRefusal refusal = StoreRefusal::none;
    {
        const MessageThreadLock lock (*this); // counts the clips, swaps them, pushes the step, sets requests
        refusal = engine.exchangeWindowClips (undoStep, stops, {});
        if (refusal == StoreRefusal::none && plans > 0)
            engine.offerStoredPlans (*storedPlans, plans); // exchanges storage, nothing else
    }
    releaseStoredPlans();
    return refusal;
}

void PluginProcessor::setKeysnapRange (int low, int high)
{
    const int a = juce::jlimit (keysnap::fullRangeLow, keysnap::fullRangeHigh, low);
    const int b = juce::jlimit (keysnap::fullRangeLow, keysnap::fullRangeHigh, high);

    const MessageThreadLock lock (*this); // the range and scale, then their publication
    engine.setKeysnapRangeFromWindow (std::min (a, b), std::max (a, b));
}

void PluginProcessor::queueAuditionMessage (juce::MidiMessage message)
{
    const std::lock_guard<std::mutex> lock (engineMutex); // appends one message for the next block
    engine.queueInjectedMessage (std::move (message));
}

void PluginProcessor::stopRecordingFromEditor()
{
    juce::MidiBuffer scratch; // the note-offs of a stop requested here have nowhere to go
    scratch.ensureSize (4096);

    // Under the lock: the stop and commit of the take, nothing else.
    const MessageThreadLock lock (*this);
    engine.stopTakeFromWindow (scratch);
}
