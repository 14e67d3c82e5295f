#pragma once

#include "processor/ClipBounds.h"
#include "processor/ClipData.h"

// Reading limits of the key-map XML. Waits and tails are capped so that no file can make the engine's
// millisecond-to-sample arithmetic overflow; an hour between two events is beyond any musical use.
namespace KeyMapXml
{
constexpr double minBpm = 1.0;
constexpr double maxBpm = 999.0;
constexpr double defaultBpm = 120.0;
constexpr double maxWaitMs = KeySequence::maxWaitMs;
constexpr double maxTailMs = KeySequence::maxTailMs;

// Tags of the layer elements, layers 0, 1 and 2.
inline const char* const layerTags[numLayers] = { "Keys", "KeysUpper1", "KeysUpper2" };
} // namespace KeyMapXml

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <string>

namespace KeyMapXml
{
// Storage a reader keeps between loads whose clips must not take cold memory.
struct FreshClipStorage
{
    // One layer's events as read, before they go into their clips.
    std::vector<ClipEvent> events;
    // Empty buffers whose pages are already touched, in ascending order of capacity; a clip that one of
    // them holds takes it instead of new memory.
    std::vector<std::vector<ClipEvent>> spare;

    // Moves out the smallest of buffers (ascending by capacity) that holds at least minEvents, emptied;
    // an empty vector when none does.
    static std::vector<ClipEvent> takeFrom (std::vector<std::vector<ClipEvent>>& buffers, size_t minEvents);
};

// How a written document is laid out: the one-line form of the plug-in state, or the text form of a
// preset file (JUCE's default XmlElement::TextFormat: the header, CR LF line breaks, two spaces of
// indentation per level, attribute lists broken after 60 characters).
enum class Layout
{
    singleLine,
    indented
};

// Appends the layer element as the XML writer prints it in the given layout (what writeKeyMap builds,
// then XmlElement::writeTo), byte for byte, without building the tree. Indented, the element starts with
// its indentation and the caller has written the line break before it. Any thread.
void appendLayerText (std::string& out, const KeyMap& keys, const char* tag, Layout layout = Layout::singleLine,
                      int indentation = 0);

// Appends a child with the given tag holding one "Key" per key that has events, in ascending key order.
// Values are written as stored, without clamping. Any thread; touches nothing but its arguments.
void writeKeyMap (juce::XmlElement& parent, const KeyMap& keys, const juce::String& tag);

// Fills the keys that the layer element mentions, with the reading defaults and clamps; keys it does not
// mention are left as passed in, so callers pass a map of default clips. Any thread.
void readKeyMap (const juce::XmlElement& layerElement, KeyMap& keys);

// The first child of parent whose tag is tag, compared ignoring case; nullptr when there is none.
const juce::XmlElement* firstChildIgnoringCase (const juce::XmlElement& parent, const juce::String& tag);

// A document as a reader hands it over: the root, and the three key maps when they were read without the
// element tree (then the root holds its attributes only); maps is null when the root holds its layers.
struct ReadDocument
{
    std::unique_ptr<juce::XmlElement> root;
    std::unique_ptr<std::array<KeyMap, numLayers>> maps;
    // Why the document was refused unread: its clips pass a bound of ClipBounds.h (then root is null).
    StoreRefusal refusal = StoreRefusal::none;
};

// The bound the document's layers pass, in maps' clips as read: a clip longer than the clip bound, or all
// of them together past the store's total. Layers not present count as empty. Any thread.
StoreRefusal boundRefusalOf (const std::array<KeyMap, numLayers>& maps, const std::array<bool, numLayers>& present,
                             size_t eventsBeside = 0);

// Appends a double as an XML attribute value set from a double prints it.
void appendDouble (std::string& out, double value);

// The whole document as XmlElement::writeTo prints root (which has attributes and no children) with the
// three layers of maps as its children, tagged with layerTags, in the given layout. Any thread.
std::string printDocument (const juce::XmlElement& root, const std::array<KeyMap, numLayers>& maps, Layout layout);

// Reads a document of the form printDocument prints, in any layout and in any form the XML allows that the
// full parser reads the same way: an optional XML declaration, the root named rootTag with any attributes
// (read by the full parser itself), then the three layers, each once in any order, holding their keys and
// events with their own attributes in any order, either quote, any space and line breaks between tags and
// attributes, comments, and the predefined entities in values. Returns the root with its attributes only and fills
// maps as readKeyMap would; returns nullptr, with maps in any state, for every other text (text, other
// elements or attributes, a name twice, character references in the layers, a layer missing, more
// names than the parser's screen takes), which the caller then parses in full. The layout argument is the
// form the caller's writer prints; the reader takes either.
// A caller whose clips will take fresh memory (a preset load keeps the clips it replaces for undo) passes
// freshStorage, which it keeps between reads: each layer's events are read into its events first, then
// every clip takes the smallest of its spare buffers that holds the clip's events; the clips no spare
// fits are allocated together and their pages brought in by one request per run of them instead of a
// fault per page. Without it each clip is stored as soon as it is read. Any thread that owns the storage.
// The reader counts the events as it reads them and stops at the first one past a bound of ClipBounds.h
// (a clip longer than the clip bound, all clips together past the store's total): it then returns
// nullptr and, when boundRefusal is given, sets it to the bound passed, so the caller refuses the document
// without handing it to the full parser. boundRefusal is none for every other outcome.
std::unique_ptr<juce::XmlElement> parseWrittenDocument (const char* text, size_t size, const char* rootTag,
                                                        std::array<KeyMap, numLayers>& maps, Layout layout,
                                                        FreshClipStorage* freshStorage = nullptr,
                                                        StoreRefusal* boundRefusal = nullptr);

// The one-line form of parseWrittenDocument, as the plug-in state is written.
inline std::unique_ptr<juce::XmlElement> parseWrittenState (const char* text, size_t size, const char* rootTag,
                                                            std::array<KeyMap, numLayers>& maps,
                                                            StoreRefusal* boundRefusal = nullptr)
{
    return parseWrittenDocument (text, size, rootTag, maps, Layout::singleLine, nullptr, boundRefusal);
}
} // namespace KeyMapXml
