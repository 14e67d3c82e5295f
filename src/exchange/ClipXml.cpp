#include "exchange/ClipXml.h"

#include "exchange/BoundedXml.h"
#include "state/AttributeReading.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace attr = vexillo::attributes;

namespace vexillo::exchange
{
namespace
{
const char* const rootTag = "VexilloClip";
const char* const keyTag = "Key";

// The shortest text that reads back as exactly the same double (JUCE's double attributes keep about 16
// significant digits, so a copy and paste moved about half of all waits). A whole number keeps one decimal,
// "120.0", as JUCE writes it; older readers read every form this writes.
juce::String numberText (double value)
{
    char buffer[64];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
    std::string text (buffer, result.ptr);
    if (std::isfinite (value) && text.find_first_of (".e") == std::string::npos)
        text += ".0";
    return juce::String (text);
}

void setNumber (juce::XmlElement& element, const char* name, double value)
{
    element.setAttribute (name, numberText (value));
}

// JUCE appends a child by walking its parent's list of children to the end, so appending a clip's events
// one by one cost time in the square of their number (3 s for a clip of 47000 events). The events are made
// in order (so that writing the document walks memory forwards) and then put in front, last event first:
// the same children in the same order, one step each.
void appendClip (juce::XmlElement& key, const KeySequence& clip)
{
    setNumber (key, "bpm", clip.bpm);
    setNumber (key, "tail", clip.tailMs);
    std::vector<std::unique_ptr<juce::XmlElement>> events;
    events.reserve (clip.events.size());
    for (const auto& e : clip.events)
    {
        auto& event = *events.emplace_back (std::make_unique<juce::XmlElement> ("E"));
        event.setAttribute ("n", e.note);
        event.setAttribute ("v", e.velocity);
        event.setAttribute ("c", e.channel);
        event.setAttribute ("on", e.noteOn ? 1 : 0);
        setNumber (event, "w", e.waitMs);
        if (e.muted)
            event.setAttribute ("m", 1);
    }
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        key.prependChildElement (it->release());
}

// A number attribute: absent gives the default, a text that is not a finite number refuses the document
// (returns false). A number is read exactly, to the nearest double (JUCE's reader keeps 18 digits counting
// the zeros after the point and reads tiny numbers as 0, so it misreads some shortest texts); text it
// cannot read so (leading junk, an exponent past the range) reads as the state's attribute reader reads it.
bool readNumber (const juce::XmlElement& element, const char* name, double absent, double& value)
{
    if (! element.hasAttribute (name))
    {
        value = absent;
        return true;
    }
    const auto text = element.getStringAttribute (name);
    const auto* p = text.toRawUTF8();
    const auto* const end = p + std::strlen (p);
    while (p < end && juce::CharacterFunctions::isWhitespace (*p))
        ++p;
    if (p < end && *p == '+' && p + 1 < end && *(p + 1) != '-')
        ++p;
    double exact = 0.0;
    if (const auto read = std::from_chars (p, end, exact); read.ec == std::errc())
    {
        value = exact;
        return std::isfinite (exact);
    }
    if (! std::isfinite (std::strtod (text.toRawUTF8(), nullptr)))
        return false;
    value = attr::parseFiniteDouble (text);
    return true;
}

// Counted as the reader counts them (JUCE's own count decodes every character).
size_t utf8Bytes (const juce::String& text)
{
    return std::strlen (text.toRawUTF8());
}

// The copy's text when a paste takes it; the text's bytes are the one thing a written document can exceed.
ClipCopyText copyOf (const juce::XmlElement* document)
{
    if (document == nullptr)
        return {};
    auto text = clipXmlText (*document);
    if (const auto bytes = utf8Bytes (text); ! clipxml::pasteTakesTextBytes (bytes))
        return { {}, "the text is larger than " + juce::String ((juce::int64) clipxml::maxTextBytes) + " bytes ("
                         + juce::String ((juce::int64) bytes) + "); the clipboard keeps what it held" };
    return { std::move (text), {} };
}

// Every event takes more than shortestEventBytes of text, so clips of more than maxEventsPerClip events in
// all write more than a paste takes: such a copy is refused before its text is written (three recorded
// takes of 262144 events would take seconds and hundreds of megabytes to write, only to be thrown away).
bool tooManyForAnyText (size_t events)
{
    return events > (size_t) clipxml::maxEventsPerClip;
}

ClipCopyText refusedForEvents()
{
    return { {}, "the clips hold more than " + juce::String (clipxml::maxEventsPerClip) + " events, more than a text of "
                     + juce::String ((juce::int64) clipxml::maxTextBytes) + " bytes holds; the clipboard keeps what it held" };
}

std::optional<int> readOptionalInt (const juce::XmlElement& element, const char* name)
{
    if (! element.hasAttribute (name))
        return std::nullopt;
    return attr::parseLeadingInt (element.getStringAttribute (name));
}

bool readEvent (const juce::XmlElement& element, ClipEvent& event)
{
    double wait = 0.0;
    if (! readNumber (element, "w", 0.0, wait))
        return false;

    event.note = juce::jlimit (0, 127, attr::readInt (element, "n", 0));
    event.velocity = juce::jlimit (0, 127, attr::readInt (element, "v", 0));
    event.channel = juce::jlimit (1, numMidiChannels, attr::readInt (element, "c", 1));
    event.noteOn = attr::readInt (element, "on", 1) != 0;
    if (event.noteOn)
        event.velocity = std::max (1, event.velocity);
    event.waitMs = wait > 0.0 ? std::min (wait, clipxml::maxWaitMs) : 0.0;
    event.muted = attr::readInt (element, "m", 0) != 0;
    return true;
}

bool readClip (const juce::XmlElement& key, KeySequence& clip)
{
    double bpm = 0.0, tail = 0.0;
    if (! readNumber (key, "bpm", clipxml::defaultBpm, bpm) || ! readNumber (key, "tail", 0.0, tail))
        return false;
    if (key.getNumChildElements() > clipxml::maxEventsPerClip)
        return false;

    clip = KeySequence {};
    clip.bpm = juce::jlimit (clipxml::minBpm, clipxml::maxBpm, bpm);
    clip.tailMs = tail > 0.0 ? std::min (tail, clipxml::maxTailMs) : 0.0;
    clip.events.reserve ((size_t) key.getNumChildElements());
    for (const auto* e : key.getChildIterator())
    {
        ClipEvent event;
        if (! readEvent (*e, event))
            return false;
        clip.events.push_back (event);
    }
    clip.updateNoteStats();
    return true;
}
} // namespace

std::unique_ptr<juce::XmlElement> createClipXml (const KeySelection& selection,
                                                 const std::function<KeySequence (int key, int layer)>& read)
{
    int lowLayer = -1, highLayer = -1, lowKey = 0, highKey = 0;
    for (const auto& [layer, keys] : selection)
    {
        if (keys.empty())
            continue;
        if (lowLayer < 0)
        {
            lowLayer = layer;
            lowKey = *keys.begin();
            highKey = *keys.rbegin();
        }
        highLayer = layer;
        lowKey = std::min (lowKey, *keys.begin());
        highKey = std::max (highKey, *keys.rbegin());
    }
    if (lowLayer < 0)
        return {};

    auto root = std::make_unique<juce::XmlElement> (rootTag);
    root->setAttribute ("base", lowKey);
    root->setAttribute ("span", highKey - lowKey + 1);
    root->setAttribute ("layerSpan", highLayer - lowLayer + 1);

    for (const auto& [layer, keys] : selection)
    {
        for (const int key : keys)
        {
            const auto clip = read (key, layer);
            if (clip.events.empty())
                continue;
            auto* k = root->createNewChildElement (keyTag);
            k->setAttribute ("off", key - lowKey);
            k->setAttribute ("lay", highLayer - layer);
            appendClip (*k, clip);
        }
    }
    return root;
}

std::unique_ptr<juce::XmlElement> createSingleKeyClipXml (int key, const KeySequence& clip)
{
    auto root = std::make_unique<juce::XmlElement> (rootTag);
    root->setAttribute ("base", key);
    root->setAttribute ("span", 1);
    if (! clip.events.empty())
    {
        auto* k = root->createNewChildElement (keyTag);
        k->setAttribute ("off", 0);
        appendClip (*k, clip);
    }
    return root;
}

juce::String clipXmlText (const juce::XmlElement& document)
{
    return document.toString();
}

ClipCopyText clipCopyText (const KeySelection& selection, const std::function<KeySequence (int key, int layer)>& read)
{
    // Each clip is read once, and reading stops as soon as the clips read are too many to copy.
    std::map<std::pair<int, int>, KeySequence> clips;
    size_t events = 0;
    for (const auto& [layer, keys] : selection)
        for (const int key : keys)
        {
            auto clip = read (key, layer);
            events += clip.events.size();
            if (tooManyForAnyText (events))
                return refusedForEvents();
            clips.emplace (std::pair { layer, key }, std::move (clip));
        }
    const auto document = createClipXml (selection, [&clips] (int key, int layer)
                                         { return std::move (clips.at ({ layer, key })); });
    return copyOf (document.get());
}

ClipCopyText singleKeyClipCopyText (int key, const KeySequence& clip)
{
    if (tooManyForAnyText (clip.events.size()))
        return refusedForEvents();
    return copyOf (createSingleKeyClipXml (key, clip).get());
}

int ClipXmlDocument::keyPeriod() const
{
    int largest = -1;
    for (const auto& entry : entries)
        largest = std::max (largest, entry.first.second);
    return std::max (largest + 1, span.value_or (0));
}

int ClipXmlDocument::layerPeriod() const
{
    int largest = -1;
    for (const auto& entry : entries)
        largest = std::max (largest, entry.first.first);
    return std::max (largest + 1, layerSpan.value_or (0));
}

std::optional<ClipXmlDocument> readClipXml (const juce::String& text)
{
    if (! clipxml::pasteTakesTextBytes (utf8Bytes (text)))
        return std::nullopt;
    const auto root = parseBoundedXml (text, clipxml::maxTextBytes, clipxml::maxDepth, clipxml::maxNodes);
    if (root == nullptr || ! root->getTagName().equalsIgnoreCase (rootTag))
        return std::nullopt;

    ClipXmlDocument document;
    document.base = readOptionalInt (*root, "base");
    document.span = readOptionalInt (*root, "span");
    document.layerSpan = readOptionalInt (*root, "layerSpan");

    for (const auto* key : root->getChildIterator())
    {
        if (! key->getTagName().equalsIgnoreCase (keyTag))
            continue;

        KeySequence clip;
        if (! readClip (*key, clip))
            return std::nullopt;

        const int off = attr::readInt (*key, "off", 0);
        const int lay = attr::readInt (*key, "lay", 0);
        if (off < 0 || off >= numKeys || lay < 0 || lay > clipxml::maxLayerOffset)
        {
            document.skippedKeys = true;
            continue;
        }
        document.entries[{ lay, off }] = std::move (clip);
    }
    return document;
}
} // namespace vexillo::exchange
