#pragma once

#include "exchange/ClipOperations.h"

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <optional>
#include <utility>

// The clip document that travels on the system clipboard between keys, layers and plug-in instances:
// root "VexilloClip" with the copy's base key, key span and layer span, one "Key" per copied clip with its
// key offset, layer offset (0 = the copy's top layer), tempo and tail, and one "E" per event. Any thread;
// pure.
namespace vexillo::exchange
{
namespace clipxml
{
// What the reader accepts; more is refused whole, never read in part. A paste is read on the message
// thread and must be done within 200 ms whatever the text: JUCE's parser and the store take about half a
// microsecond per element and attribute on a loaded machine, so the document may hold as many as one
// clip at the event limit in the written form (an element and five attributes per event), 65536 events
// over all its keys: a copy of 72 keys of 900 events, or of every key of three layers with 170 events.
constexpr int maxEventsPerClip = 65536;
constexpr size_t maxNodes = 6 * (size_t) maxEventsPerClip;
constexpr size_t maxTextBytes = 4 * 1024 * 1024; // the written form takes about 9 bytes per node
constexpr int maxDepth = 16;
constexpr double maxWaitMs = 3600000.0; // an hour between two events, as the state reader caps it
constexpr double maxTailMs = 3600000.0;
constexpr double minBpm = 1.0;
constexpr double maxBpm = 999.0;
constexpr double defaultBpm = 120.0;
constexpr int maxLayerOffset = numLayers - 1;
} // namespace clipxml

// The document of the selected keys' clips, layers ascending, keys ascending; keys without events are left
// out but count for "base" and "span". Null when every key set is empty.
std::unique_ptr<juce::XmlElement> createClipXml (const KeySelection& selection,
                                                 const std::function<KeySequence (int key, int layer)>& read);

// The note editor's one-clip form: "base" the key it shows, "span" 1, at most one "Key" with "off" 0.
std::unique_ptr<juce::XmlElement> createSingleKeyClipXml (int key, const KeySequence& clip);

// The text as it goes on the clipboard: JUCE's default text format (declaration, wrapped at 60, CRLF).
juce::String clipXmlText (const juce::XmlElement& document);

// A read clip document: clips by (layer offset, key offset), a later "Key" for the same pair replacing
// an earlier one.
struct ClipXmlDocument
{
    std::optional<int> base;
    std::optional<int> span;
    std::optional<int> layerSpan;
    std::map<std::pair<int, int>, KeySequence> entries;
    // A "Key" whose "off" lies outside 0..127 or whose "lay" lies outside 0..2 was left out.
    bool skippedKeys = false;

    int keyPeriod() const;   // max(largest key offset + 1, "span")
    int layerPeriod() const; // max(largest layer offset + 1, "layerSpan")
};

// The document in text, or nothing when the text is refused: longer than the limit, nested too deep, not
// one complete XML document, another root, a wait, tail or tempo that is not a finite number, or a clip
// with more events than the limit. Values out of range are clamped as the format says; note-ons get a
// velocity of at least 1, so a pasted note never goes out as a release.
std::optional<ClipXmlDocument> readClipXml (const juce::String& text);
} // namespace vexillo::exchange
