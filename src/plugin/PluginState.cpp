#include "plugin/PluginProcessor.h"

#include "state/KeyMapXml.h"
#include "state/PluginStateXml.h"

namespace state = vexillo::state;

std::unique_ptr<juce::XmlElement> PluginProcessor::createStateXmlWithoutKeyMaps (std::array<KeyMap, numLayers>& maps)
{
    auto root = state::createStateRoot();
    writeSettingsAttributes (*root);

    state::StateExtras extras;
    for (int layer = 0; layer < numLayers; ++layer)
        extras.velLaneH[(size_t) layer] = engine.getVelLaneH (layer);
    extras.bypassed = bypassParameter->get();
    {
        const MessageThreadLock lock (*this); // copies the preset's name and file only
        engine.copyPresetIdentity (extras.presetName, extras.presetFile);
    }
    state::writeStateExtras (*root, extras);

    copyKeyMaps (maps);
    return root;
}

uint64_t PluginProcessor::copyKeyMaps (std::array<KeyMap, numLayers>& maps)
{
    for (;;)
    {
        uint64_t generation = 0;
        std::array<std::array<size_t, numKeys>, numLayers> sizes {};
        {
            const MessageThreadLock lock (*this); // reads the clips' sizes only
            generation = engine.clipGeneration();
            engine.readClipSizes (sizes);
        }

        for (int layer = 0; layer < numLayers; ++layer)
            for (int key = 0; key < numKeys; ++key)
            {
                // Written once here, so that fresh pages are faulted in outside the lock, not during the copy.
                auto& events = maps[(size_t) layer][(size_t) key].events;
                events.clear();
                events.resize (sizes[(size_t) layer][(size_t) key]);
            }

        bool changed = false;
        int layer = 0, key = 0;
        while (layer < numLayers && ! changed)
        {
            // Copies one portion of clips into the storage reserved above: no allocation under the lock.
            const MessageThreadLock lock (*this);
            if (engine.clipGeneration() != generation)
            {
                changed = true;
                break;
            }
            engine.copyClipPortion (maps, layer, key, copyPortionEvents);
        }

        if (! changed)
            return generation;
    }
}

std::unique_ptr<juce::XmlElement> PluginProcessor::createStateXml()
{
    auto maps = std::make_unique<std::array<KeyMap, numLayers>>();
    auto root = createStateXmlWithoutKeyMaps (*maps);
    for (int layer = 0; layer < numLayers; ++layer)
        KeyMapXml::writeKeyMap (*root, (*maps)[(size_t) layer], KeyMapXml::layerTags[layer]);
    return root;
}

void PluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto maps = std::make_unique<std::array<KeyMap, numLayers>>();
    const auto root = createStateXmlWithoutKeyMaps (*maps);
    state::writeStateChunk (*root, *maps, destData);
}

void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto document = state::readStateChunk (data, sizeInBytes);
    if (document.refusal != StoreRefusal::none)
    {
        logStateRefusal (document.refusal);
        return;
    }
    applyStateXml (document.root.get(), std::move (document.maps));
}

void PluginProcessor::logStateRefusal (StoreRefusal refusal)
{
    juce::Logger::writeToLog ("Plug-in state: refused, it " + describeLoadRefusal (refusal));
}

bool PluginProcessor::applyStateXml (const juce::XmlElement* root)
{
    return applyStateXml (root, nullptr);
}

bool PluginProcessor::applyStateXml (const juce::XmlElement* root, std::unique_ptr<std::array<KeyMap, numLayers>> maps)
{
    if (! state::isReadableState (root))
        return false;

    if (maps == nullptr)
    {
        maps = std::make_unique<std::array<KeyMap, numLayers>>();
        state::readStateLayers (*root, *maps);
    }
    // A state replaces every layer: its own clips are all that count. Refused whole, changing nothing.
    if (const auto refusal = KeyMapXml::boundRefusalOf (*maps, { true, true, true }); refusal != StoreRefusal::none)
    {
        logStateRefusal (refusal);
        return false;
    }

    // Everything is parsed before the lock; the settings are atomics and change a little earlier.
    readSettingsAttributes (*root);
    auto extras = state::readStateExtras (*root);
    for (int layer = 0; layer < numLayers; ++layer)
        engine.setVelLaneH (layer, extras.velLaneH[(size_t) layer]);
    bypassParameter->setValueNotifyingHost (extras.bypassed ? 1.0f : 0.0f);

    auto newPresetName = std::move (extras.presetName);
    auto newPresetFile = std::move (extras.presetFile);
    SnapshotStack oldUndo { UndoHistory::maxSteps }, oldRedo { UndoHistory::maxSteps };

    const size_t plans = planStoredSetAhead (*maps); // for the settings just read (HumanisePlanService.cpp)
    {
        // Swaps the clips, resets the playing state, empties the history and reads the key-snap state, so
        // an audio block sees either the old set-up or the new one.
        const MessageThreadLock lock (*this);
        engine.installState (*maps, newPresetName, newPresetFile, oldUndo, oldRedo, *root);
        engine.offerStoredPlans (*storedPlans, plans); // exchanges storage, nothing else
    }
    releaseStoredPlans();
    markPresetSaved(); // builds the settings' text: outside the lock
    return true;
}
