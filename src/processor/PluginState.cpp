#include "processor/AttributeReading.h"
#include "processor/KeyMapXml.h"
#include "processor/PluginProcessor.h"

#include <cstring>
#include <string>

namespace attr = vexillo::attributes;

namespace
{
constexpr int stateVersion = 5;
constexpr int oldestReadableStateVersion = 4;
constexpr int defaultVelLaneHeight = 34;
constexpr int maxVelLaneHeight = 300;

const juce::XmlElement* firstChildIgnoringCase (const juce::XmlElement& parent, const juce::String& tag)
{
    for (const auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (tag))
            return child;
    return nullptr;
}

// A stored preset file is kept only as an absolute path; anything else would resolve against whatever
// the working directory happens to be.
juce::String normalisedAbsolutePath (const juce::String& text)
{
    if (! text.startsWithChar ('/'))
        return {};
    return juce::File (text).getFullPathName();
}
} // namespace

std::unique_ptr<juce::XmlElement> PluginProcessor::createStateXmlWithoutKeyMaps (std::array<KeyMap, numLayers>& maps)
{
    auto root = std::make_unique<juce::XmlElement> ("VexilloState");
    root->setAttribute ("version", stateVersion);
    writeSettingsAttributes (*root);

    for (int layer = 0; layer < numLayers; ++layer)
        root->setAttribute ("velLaneH" + juce::String (layer), engine.velLaneH[(size_t) layer].load());
    root->setAttribute ("bypassed", bypassParameter->get() ? "1" : "0");

    {
        const MessageThreadLock lock (*this); // copies the preset's name and file only
        root->setAttribute ("presetName", engine.presetName);
        root->setAttribute ("presetFile", engine.presetFile);
    }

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
            generation = engine.clipDataGeneration;
            for (int layer = 0; layer < numLayers; ++layer)
                for (int key = 0; key < numKeys; ++key)
                    sizes[(size_t) layer][(size_t) key] = getKeyMap (layer)[(size_t) key].events.size();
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
            if (engine.clipDataGeneration != generation)
            {
                changed = true;
                break;
            }

            for (size_t copied = 0; layer < numLayers && copied < copyPortionEvents;)
            {
                const auto& source = getKeyMap (layer)[(size_t) key];
                auto& target = maps[(size_t) layer][(size_t) key];
                target.events.assign (source.events.begin(), source.events.end());
                target.noteCount = source.noteCount;
                target.singleNote = source.singleNote;
                target.chord = source.chord;
                target.bpm = source.bpm;
                target.tailMs = source.tailMs;

                copied += source.events.size() + 1;
                if (++key == numKeys)
                {
                    key = 0;
                    ++layer;
                }
            }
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
        writeKeyMap (*root, (*maps)[(size_t) layer], KeyMapXml::layerTags[layer]);
    return root;
}

void PluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The bytes are those of copyXmlToBinary on createStateXml(), printed without building the tree.
    auto maps = std::make_unique<std::array<KeyMap, numLayers>>();
    const auto root = createStateXmlWithoutKeyMaps (*maps);
    const auto text = KeyMapXml::printDocument (*root, *maps, KeyMapXml::Layout::singleLine);

    constexpr uint32_t magic = 0x21324356; // "VC2!"
    destData.setSize (8 + text.size() + 1);
    auto* bytes = static_cast<char*> (destData.getData());
    const uint32_t header[] = { juce::ByteOrder::swapIfBigEndian (magic),
                                juce::ByteOrder::swapIfBigEndian ((uint32_t) text.size()) };
    std::memcpy (bytes, header, sizeof (header));
    std::memcpy (bytes + 8, text.data(), text.size());
    bytes[8 + text.size()] = 0;
}

void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The host framing: magic, a 32-bit little-endian length, the text and a zero byte. A length field
    // beyond the data reads only the bytes present.
    constexpr int headerBytes = 8;
    constexpr uint32_t magic = 0x21324356; // "VC2!"
    if (data == nullptr || sizeInBytes <= headerBytes || juce::ByteOrder::littleEndianInt (data) != magic)
        return;

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return;

    // Text that is not valid UTF-8 was never written by us; decoding it could also read past the chunk.
    const auto* bytes = static_cast<const char*> (data) + headerBytes;
    const int numBytes = std::min (sizeInBytes - headerBytes, length);
    if (! juce::CharPointer_UTF8::isValidString (bytes, numBytes))
        return;

    // A chunk exactly as this writer prints it is read without building the element tree; any other
    // text goes through the full parser.
    auto maps = std::make_unique<std::array<KeyMap, numLayers>>();
    if (const auto written = KeyMapXml::parseWrittenState (bytes, (size_t) numBytes, "VexilloState", *maps))
    {
        applyStateXml (written.get(), std::move (maps));
        return;
    }

    const auto text = juce::String::fromUTF8 (bytes, numBytes);
    const auto root = attr::parseCompleteDocument (text);
    applyStateXml (root.get());
}

bool PluginProcessor::applyStateXml (const juce::XmlElement* root)
{
    return applyStateXml (root, nullptr);
}

bool PluginProcessor::applyStateXml (const juce::XmlElement* root, std::unique_ptr<std::array<KeyMap, numLayers>> maps)
{
    if (root == nullptr || ! root->getTagName().equalsIgnoreCase ("VexilloState") || ! root->hasAttribute ("version")
        || attr::readInt (*root, "version", 0) < oldestReadableStateVersion)
        return false;

    // Everything is parsed before the lock; the settings are atomics and change a little earlier.
    readSettingsAttributes (*root);

    for (int layer = 0; layer < numLayers; ++layer)
    {
        const auto name = "velLaneH" + juce::String (layer);
        const int height = root->hasAttribute (name) ? juce::jlimit (0, maxVelLaneHeight, attr::readInt (*root, name, 0))
                                                     : defaultVelLaneHeight;
        engine.velLaneH[(size_t) layer].store (height);
    }

    bypassParameter->setValueNotifyingHost (attr::readBool (*root, "bypassed", false) ? 1.0f : 0.0f);

    if (maps == nullptr)
    {
        maps = std::make_unique<std::array<KeyMap, numLayers>>();
        if (const auto* keys = firstChildIgnoringCase (*root, KeyMapXml::layerTags[0]))
            readKeyMap (*keys, (*maps)[0]);

        // Older states named layer 1 without its digit.
        const auto* upper1 = firstChildIgnoringCase (*root, KeyMapXml::layerTags[1]);
        if (upper1 == nullptr)
            upper1 = firstChildIgnoringCase (*root, "KeysUpper");
        if (upper1 != nullptr)
            readKeyMap (*upper1, (*maps)[1]);

        if (const auto* upper2 = firstChildIgnoringCase (*root, KeyMapXml::layerTags[2]))
            readKeyMap (*upper2, (*maps)[2]);
    }

    auto newPresetName = root->getStringAttribute ("presetName");
    auto newPresetFile = normalisedAbsolutePath (root->getStringAttribute ("presetFile"));
    SnapshotStack oldUndo { UndoHistory::maxSteps }, oldRedo { UndoHistory::maxSteps };

    {
        // Swaps the clips, resets the playing state, empties the history and reads the key-snap state, so
        // an audio block sees either the old set-up or the new one.
        const MessageThreadLock lock (*this);

        engine.presetName.swapWith (newPresetName);
        engine.presetFile.swapWith (newPresetFile);

        ++engine.clipDataGeneration;
        std::swap (engine.keyMap0, (*maps)[0]);
        std::swap (engine.upperKeyMaps[0], (*maps)[1]);
        std::swap (engine.upperKeyMaps[1], (*maps)[2]);

        engine.resetPlayingSlots();

        // The slots were reset without note-offs: the next block ends whatever was still sounding.
        engine.panicRequest.store (true);

        // The old steps are destroyed after the lock is released.
        oldUndo.swap (engine.history.undoStack);
        oldRedo.swap (engine.history.redoStack);

        engine.step.stepIndex.fill (0);
        readKeysnapAttributes (*root);
        ++engine.clipChangeCounter;
    }
    markPresetSaved(); // builds the settings' text: outside the lock
    return true;
}
