#include "processor/Engine.h"

// The engine's side of the host's state and of the preset files: what the processor copies out under
// engineMutex, and a whole read state put in place. Message thread, caller holds engineMutex.

void Engine::copyPresetIdentity (juce::String& name, juce::String& file) const
{
    name = presetName;
    file = presetFile;
}

void Engine::readClipSizes (ClipEventCounts& sizes) const
{
    for (size_t layer = 0; layer < (size_t) numLayers; ++layer)
        for (size_t key = 0; key < (size_t) numKeys; ++key)
            sizes[layer][key] = keyMaps[layer][key].events.size();
}

void Engine::copyClipPortion (std::array<KeyMap, numLayers>& maps, int& layer, int& key, size_t portionEvents) const
{
    for (size_t copied = 0; layer < numLayers && copied < portionEvents;)
    {
        const auto& source = keyMaps[(size_t) layer][(size_t) key];
        auto& target = maps[(size_t) layer][(size_t) key];
        target.events.assign (source.events.begin(), source.events.end());
        target.noteCount = source.noteCount;
        target.singleNote = source.singleNote;
        target.chord = source.chord;
        target.bpm = source.bpm;
        target.tailMs = source.tailMs;
        target.waitsMs = source.waitsMs;
        target.leadingRun = source.leadingRun;

        copied += source.events.size() + 1;
        if (++key == numKeys)
        {
            key = 0;
            ++layer;
        }
    }
}

void Engine::installState (std::array<KeyMap, numLayers>& maps, juce::String& name, juce::String& file,
                           SnapshotStack& oldUndo, SnapshotStack& oldRedo, const juce::XmlElement& root)
{
    presetName.swapWith (name);
    presetFile.swapWith (file);

    allClipsChanged();
    std::swap (keyMaps, maps);

    resetPlayingSlots();

    // The slots were reset without note-offs: the next block ends whatever was still sounding.
    panicRequest.store (true);

    // The old steps are destroyed by the caller, after the lock is released.
    oldUndo.swap (history.undoStack);
    oldRedo.swap (history.redoStack);

    players[0].stepIndex.fill (0);
    readKeysnapAttributes (root);
    ++clipChangeCounter;
}
