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
// What the reader accepts; more is refused whole, never read in part. Whatever one window copies within the
// text limit, another pastes whole, so the other limits follow from the text limit, not from a lower
// total. The writer's shortest event, <E n="0" v="0" c="1" on="0" w="0.0"/>, takes 37 bytes for its
// element and five attributes before indentation and line end (43 for seven nodes when muted), and a
// key's or the root's element and attributes take more than 6 bytes a node: a written text holds fewer
// nodes than a sixth of its bytes, and a clip in it fewer events than a 37th. The engine records clips of
// up to 262144 events, so a pasted clip is never longer than a recorded one may be. The node bound is also
// what keeps a hostile text in check: the costliest per node, text runs between empty elements, makes
// JUCE's parser build some 60 MB from 1.7 MB of text, in 0.3 to 0.65 s on a loaded machine; a written
// text at the limit makes about 40 MB and is read in about 0.1 s.
constexpr size_t maxTextBytes = 4 * 1024 * 1024;
constexpr size_t shortestEventBytes = 37;
constexpr size_t shortestNodeBytes = 6;
constexpr int maxEventsPerClip = (int) (maxTextBytes / shortestEventBytes); // 113359
constexpr size_t maxNodes = maxTextBytes / shortestNodeBytes;              // 699050
constexpr int maxDepth = 16;
constexpr double maxWaitMs = 3600000.0; // an hour between two events, as the state reader caps it
constexpr double maxTailMs = 3600000.0;
constexpr double minBpm = 1.0;
constexpr double maxBpm = 999.0;
constexpr double defaultBpm = 120.0;
constexpr int maxLayerOffset = numLayers - 1;

// Whether a paste reads a clip text of this many bytes of UTF-8: the one rule of what the paste takes, asked
// by the reader before it parses and by every copy before it replaces the clipboard's text. A text the
// writer makes within it also stays within the reader's other bounds (see above), so a copy need ask
// nothing else.
constexpr bool pasteTakesTextBytes (size_t bytes) noexcept { return bytes <= maxTextBytes; }
} // namespace clipxml

// The document of the selected keys' clips, layers ascending, keys ascending; keys without events are left
// out but count for "base" and "span". Null when every key set is empty.
std::unique_ptr<juce::XmlElement> createClipXml (const KeySelection& selection,
                                                 const std::function<KeySequence (int key, int layer)>& read);

// The note editor's one-clip form: "base" the key it shows, "span" 1, at most one "Key" with "off" 0.
std::unique_ptr<juce::XmlElement> createSingleKeyClipXml (int key, const KeySequence& clip);

// The text as it goes on the clipboard: JUCE's default text format (declaration, wrapped at 60, CRLF).
juce::String clipXmlText (const juce::XmlElement& document);

// What a copy may put on the clipboard: the document's text when a paste takes it, else no text and why
// not. A copy that is refused leaves the clipboard as it was (and a cut leaves its keys full).
struct ClipCopyText
{
    juce::String text;    // empty: nothing goes on the clipboard
    juce::String refusal; // why a paste would refuse the copy, a sentence after "Clip copy: "; empty when taken

    bool isRefused() const noexcept { return refusal.isNotEmpty(); }
};

// createClipXml's text of the selection, read key by key; empty, without a refusal, when every key set is
// empty. Reading stops once the clips read hold more events than a text within the limit can, so a
// selection of long recordings is refused without writing hundreds of megabytes first.
ClipCopyText clipCopyText (const KeySelection& selection, const std::function<KeySequence (int key, int layer)>& read);

// createSingleKeyClipXml's text, as the note editor copies its notes.
ClipCopyText singleKeyClipCopyText (int key, const KeySequence& clip);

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
