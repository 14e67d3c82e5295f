/*
 * Builds and reads the preset document. createPresetRoot starts a versioned root, and
 * printPresetText prints it with the layers in the indented layout. readPresetBytes turns a file's
 * bytes into a ReadDocument: it tries the key-map reader's fast path first, which fills the maps
 * directly. Only when that gives no root and refuses nothing does it fall back to the size-capped
 * full parser, whose tree readPresetLayers can then read maps from. isPresetDocument looks only at
 * the root's tag.
 */
#include "state/PresetXml.h"

#include "state/AttributeReading.h"

namespace attr = vexillo::attributes;

namespace vexillo::state
{
std::unique_ptr<juce::XmlElement> createPresetRoot()
{
    auto root = std::make_unique<juce::XmlElement> (presetRootTag);
    root->setAttribute ("version", presetVersion);
    return root;
}

std::string printPresetText (const juce::XmlElement& root, const std::array<KeyMap, numLayers>& maps)
{
    return KeyMapXml::printDocument (root, maps, KeyMapXml::Layout::indented);
}

KeyMapXml::ReadDocument readPresetBytes (const char* bytes, size_t size, KeyMapXml::FreshClipStorage& freshStorage)
{
    KeyMapXml::ReadDocument document;
    // An empty file gives a document with neither root nor maps.
    if (size == 0)
        return document;

    // Bytes that are not valid UTF-8 skip the fast reader. The fallback below hands them to the
    // full parser through textFromFileBytes.
    if (juce::CharPointer_UTF8::isValidString (bytes, (int) size))
    {
        // The text as the full parser would see it: after the byte order mark, if any.
        const size_t mark = size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes) ? 3 : 0;
        document.maps = std::make_unique<std::array<KeyMap, numLayers>>();
        document.root = KeyMapXml::parseWrittenDocument (bytes + mark, size - mark, presetRootTag, *document.maps,
                                                         KeyMapXml::Layout::indented, &freshStorage, &document.refusal);
        if (document.refusal != StoreRefusal::none)
        {
            document.maps.reset(); // refused where its clips passed a bound: nothing more is read
            return document;
        }
    }
    // Reached when the bytes were not valid UTF-8, or when the fast reader returned no root
    // without refusing. The maps it may have partly filled are dropped, and text over
    // maxParsedPresetBytes gets no root at all.
    if (document.root == nullptr)
    {
        document.maps.reset();
        if (size <= maxParsedPresetBytes)
            document.root = attr::parseCompleteDocument (attr::textFromFileBytes (bytes, size), attr::maxNestingDepth,
                                                         maxParsedPresetNodes);
    }
    return document;
}

bool isPresetDocument (const juce::XmlElement* root)
{
    return root != nullptr && root->getTagName().equalsIgnoreCase (presetRootTag);
}

std::array<bool, numLayers> readPresetLayers (const juce::XmlElement& root, std::array<KeyMap, numLayers>& maps)
{
    // Layer 0 counts as present even without its element, so the caller takes it from whatever
    // maps held as passed. Only the upper layers can be reported absent.
    std::array<bool, numLayers> present { true, true, true };
    if (const auto* keys = KeyMapXml::firstChildIgnoringCase (root, KeyMapXml::layerTags[0]))
        KeyMapXml::readKeyMap (*keys, maps[0]);

    // A preset knows no other names for the upper layers.
    for (int layer = 1; layer < numLayers; ++layer)
    {
        const auto* keys = KeyMapXml::firstChildIgnoringCase (root, KeyMapXml::layerTags[layer]);
        present[(size_t) layer] = keys != nullptr;
        if (keys != nullptr)
            KeyMapXml::readKeyMap (*keys, maps[(size_t) layer]);
    }
    return present;
}
} // namespace vexillo::state
