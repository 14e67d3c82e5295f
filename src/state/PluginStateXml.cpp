#include "state/PluginStateXml.h"

#include "state/AttributeReading.h"

#include <cstring>

namespace attr = vexillo::attributes;

namespace
{
constexpr int chunkHeaderBytes = 8;
constexpr uint32_t chunkMagic = 0x21324356; // "VC2!"

juce::String velLaneName (int layer)
{
    return "velLaneH" + juce::String (layer);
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

namespace vexillo::state
{
std::unique_ptr<juce::XmlElement> createStateRoot()
{
    auto root = std::make_unique<juce::XmlElement> (stateRootTag);
    root->setAttribute ("version", stateVersion);
    return root;
}

void writeStateExtras (juce::XmlElement& root, const StateExtras& extras)
{
    for (int layer = 0; layer < numLayers; ++layer)
        root.setAttribute (velLaneName (layer), extras.velLaneH[(size_t) layer]);
    root.setAttribute ("bypassed", extras.bypassed ? "1" : "0");
    root.setAttribute ("presetName", extras.presetName);
    root.setAttribute ("presetFile", extras.presetFile);
}

void writeStateChunk (const juce::XmlElement& root, const std::array<KeyMap, numLayers>& maps, juce::MemoryBlock& dest)
{
    // The host framing: magic, a 32-bit little-endian length, the one-line text and a zero byte.
    const auto text = KeyMapXml::printDocument (root, maps, KeyMapXml::Layout::singleLine);
    dest.setSize (chunkHeaderBytes + text.size() + 1);
    auto* bytes = static_cast<char*> (dest.getData());
    const uint32_t header[] = { juce::ByteOrder::swapIfBigEndian (chunkMagic),
                                juce::ByteOrder::swapIfBigEndian ((uint32_t) text.size()) };
    std::memcpy (bytes, header, sizeof (header));
    std::memcpy (bytes + chunkHeaderBytes, text.data(), text.size());
    bytes[chunkHeaderBytes + text.size()] = 0;
}

KeyMapXml::ReadDocument readStateChunk (const void* data, int sizeInBytes)
{
    // A length field beyond the data reads only the bytes present.
    if (data == nullptr || sizeInBytes <= chunkHeaderBytes || juce::ByteOrder::littleEndianInt (data) != chunkMagic)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return {};

    // Text that is not valid UTF-8 was never written by us; decoding it could also read past the chunk.
    const auto* bytes = static_cast<const char*> (data) + chunkHeaderBytes;
    const int numBytes = std::min (sizeInBytes - chunkHeaderBytes, length);
    if (! juce::CharPointer_UTF8::isValidString (bytes, numBytes))
        return {};

    // A chunk exactly as the writer prints it is read without building the element tree; any other
    // text goes through the full parser.
    KeyMapXml::ReadDocument document;
    document.maps = std::make_unique<std::array<KeyMap, numLayers>>();
    document.root = KeyMapXml::parseWrittenState (bytes, (size_t) numBytes, stateRootTag, *document.maps, &document.refusal);
    if (document.root != nullptr)
        return document;

    document.maps.reset();
    if (document.refusal != StoreRefusal::none)
        return document; // refused where its clips passed a bound: nothing more is read

    // Other text is screened before the full parser: a document with more elements and attributes than
    // clips within the bounds can hold is refused by the screen's count, which stops there.
    document.root = attr::parseCompleteDocument (juce::String::fromUTF8 (bytes, numBytes), attr::maxNestingDepth,
                                                 maxParsedStateNodes);
    return document;
}

bool isReadableState (const juce::XmlElement* root)
{
    return root != nullptr && root->getTagName().equalsIgnoreCase (stateRootTag) && root->hasAttribute ("version")
           && attr::readInt (*root, "version", 0) >= oldestReadableStateVersion;
}

StateExtras readStateExtras (const juce::XmlElement& root)
{
    StateExtras extras;
    for (int layer = 0; layer < numLayers; ++layer)
    {
        const auto name = velLaneName (layer);
        if (root.hasAttribute (name))
            extras.velLaneH[(size_t) layer] = juce::jlimit (0, maxVelLaneHeight, attr::readInt (root, name, 0));
    }
    extras.bypassed = attr::readBool (root, "bypassed", false);
    extras.presetName = root.getStringAttribute ("presetName");
    extras.presetFile = normalisedAbsolutePath (root.getStringAttribute ("presetFile"));
    return extras;
}

void readStateLayers (const juce::XmlElement& root, std::array<KeyMap, numLayers>& maps)
{
    if (const auto* keys = KeyMapXml::firstChildIgnoringCase (root, KeyMapXml::layerTags[0]))
        KeyMapXml::readKeyMap (*keys, maps[0]);

    // Older states named layer 1 without its digit.
    const auto* upper1 = KeyMapXml::firstChildIgnoringCase (root, KeyMapXml::layerTags[1]);
    if (upper1 == nullptr)
        upper1 = KeyMapXml::firstChildIgnoringCase (root, "KeysUpper");
    if (upper1 != nullptr)
        KeyMapXml::readKeyMap (*upper1, maps[1]);

    if (const auto* upper2 = KeyMapXml::firstChildIgnoringCase (root, KeyMapXml::layerTags[2]))
        KeyMapXml::readKeyMap (*upper2, maps[2]);
}
} // namespace vexillo::state
