#include "processor/KeyMapXml.h"

#include "processor/AttributeReading.h"
#include "processor/PluginProcessor.h"

#include "platform/MemoryPrefault.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>

namespace attr = vexillo::attributes;

namespace
{
void appendInt (std::string& out, int value)
{
    char buffer[16];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
    out.append (buffer, result.ptr);
}

void appendIntAttribute (std::string& out, const char* nameAndEquals, int value)
{
    out += nameAndEquals;
    appendInt (out, value);
    out += '"';
}
} // namespace

void KeyMapXml::appendDouble (std::string& out, double value)
{
    // The attribute writer prints a double in fixed notation with a number of decimals that depends on
    // the magnitude, or one decimal for whole numbers, then drops the trailing zeros but one after the
    // point. Zero, very small and very large values, and non-finite ones, take its scientific branch,
    // which is rare enough to leave to it.
    const auto magnitude = std::abs (value);
    if (! (magnitude < 1.0e6 && magnitude > 1.0e-5))
    {
        static const std::string zeroText = juce::var (0.0).toString().toStdString();
        if (value == 0.0 && ! std::signbit (value))
            out += zeroText;
        else
            out += juce::var (value).toString().toStdString();
        return;
    }

    int decimals = 1;
    if ((double) (int) value != value)
    {
        if (magnitude < 1.0)
        {
            if (magnitude >= 1.0e-3)
                decimals = magnitude >= 1.0e-1 ? 16 : (magnitude >= 1.0e-2 ? 17 : 18);
            else
                decimals = magnitude >= 1.0e-4 ? 19 : 20;
        }
        else if (magnitude < 1.0e3)
            decimals = magnitude < 1.0e1 ? 15 : (magnitude < 1.0e2 ? 14 : 13);
        else
            decimals = magnitude < 1.0e4 ? 12 : (magnitude < 1.0e5 ? 11 : 10);
    }

    char buffer[64];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, decimals);
    auto* end = result.ptr;
    while (end[-1] == '0' && end[-2] != '.')
        --end;
    out.append (buffer, end);
}

namespace
{
// The XML writer's indented layout: its line break, its indentation step, and the length of an
// element's attribute list after which the next attribute goes on a line of its own.
constexpr const char* lineBreak = "\r\n";
constexpr int indentStep = 2;
constexpr size_t lineWrapLength = 60;

std::string lineStart (int indentation)
{
    return lineBreak + std::string ((size_t) indentation, ' ');
}

// The bytes that open and close the layer's elements in one layout; empty in the one-line layout.
struct LayerLines
{
    std::string key, event, keyEnd, layerEnd;
    size_t keyAttributeIndent = 0, eventAttributeIndent = 0;

    LayerLines (KeyMapXml::Layout layout, int indentation)
    {
        if (layout == KeyMapXml::Layout::singleLine)
            return;
        key = lineStart (indentation + indentStep);
        event = lineStart (indentation + 2 * indentStep);
        keyEnd = key;
        layerEnd = lineStart (indentation);
        // The writer aligns a broken attribute list under the tag's first character after '<'.
        keyAttributeIndent = (size_t) (indentation + indentStep) + std::strlen ("Key") + 1;
        eventAttributeIndent = (size_t) (indentation + 2 * indentStep) + std::strlen ("E") + 1;
    }
};

// Breaks an element's attribute list as the indented writer does: before an attribute, when the ones
// written since the tag or the last break take more than lineWrapLength bytes.
template <bool indented>
struct AttributeWrap
{
    std::string& out;
    size_t indent;
    size_t start;

    AttributeWrap (std::string& text, size_t attributeIndent) : out (text), indent (attributeIndent), start (text.size()) {}

    void beforeAttribute()
    {
        if constexpr (indented)
        {
            if (out.size() - start > lineWrapLength)
            {
                out += lineBreak;
                out.append (indent, ' ');
                start = out.size();
            }
        }
    }
};

template <bool indented>
void appendLayer (std::string& out, const KeyMap& keys, const char* tag, int indentation)
{
    const LayerLines lines (indented ? KeyMapXml::Layout::indented : KeyMapXml::Layout::singleLine, indentation);
    if constexpr (indented)
        out.append ((size_t) indentation, ' ');
    out += '<';
    out += tag;

    const auto eventOpen = lines.event + "<E";
    bool anyKey = false;
    for (int key = 0; key < numKeys; ++key)
    {
        const auto& sequence = keys[(size_t) key];
        if (sequence.events.empty())
            continue;

        if (! anyKey)
            out += '>';
        anyKey = true;

        out += lines.key;
        out += "<Key";
        AttributeWrap<indented> keyWrap (out, lines.keyAttributeIndent);
        keyWrap.beforeAttribute();
        appendIntAttribute (out, " key=\"", key);
        keyWrap.beforeAttribute();
        out += " bpm=\"";
        KeyMapXml::appendDouble (out, sequence.bpm);
        out += '"';
        if (sequence.tailMs > 0.0)
        {
            keyWrap.beforeAttribute();
            out += " tail=\"";
            KeyMapXml::appendDouble (out, sequence.tailMs);
            out += '"';
        }
        out += '>';

        for (const auto& event : sequence.events)
        {
            out += eventOpen;
            AttributeWrap<indented> wrap (out, lines.eventAttributeIndent);
            wrap.beforeAttribute();
            appendIntAttribute (out, " n=\"", event.note);
            wrap.beforeAttribute();
            appendIntAttribute (out, " v=\"", event.velocity);
            wrap.beforeAttribute();
            appendIntAttribute (out, " c=\"", event.channel);
            wrap.beforeAttribute();
            out += event.noteOn ? " on=\"1\"" : " on=\"0\"";
            wrap.beforeAttribute();
            out += " w=\"";
            KeyMapXml::appendDouble (out, event.waitMs);
            out += '"';
            if (event.muted)
            {
                wrap.beforeAttribute();
                out += " m=\"1\"";
            }
            out += "/>";
        }
        out += lines.keyEnd;
        out += "</Key>";
    }

    if (anyKey)
    {
        out += lines.layerEnd;
        out += "</";
        out += tag;
        out += '>';
    }
    else
    {
        out += "/>";
    }
}
} // namespace

void KeyMapXml::appendLayerText (std::string& out, const KeyMap& keys, const char* tag, Layout layout, int indentation)
{
    if (layout == Layout::indented)
        appendLayer<true> (out, keys, tag, indentation);
    else
        appendLayer<false> (out, keys, tag, -1);
}

std::string KeyMapXml::printDocument (const juce::XmlElement& root, const std::array<KeyMap, numLayers>& maps,
                                      Layout layout)
{
    // The header, the root and its attributes come from the XML writer itself, so their escaping and
    // line breaks are its own; the layers are printed straight into the text, which spares building and
    // freeing a tree of some hundred thousand elements.
    jassert (root.getNumChildElements() == 0);
    const bool indented = layout == Layout::indented;
    auto format = juce::XmlElement::TextFormat();
    if (! indented)
        format = format.singleLine();

    juce::MemoryOutputStream rootText;
    root.writeTo (rootText, format);
    std::string text (static_cast<const char*> (rootText.getData()), rootText.getDataSize());

    // Without children the root closes itself with "/>" (and a line break when indented); the text
    // reopens it for the layers.
    const std::string selfClosing = indented ? std::string ("/>") + lineBreak : std::string ("/>");
    jassert (text.size() > selfClosing.size()
             && text.compare (text.size() - selfClosing.size(), selfClosing.size(), selfClosing) == 0);
    text.resize (text.size() - selfClosing.size());

    // Room for the whole text at once: an event prints to some 50 bytes, 60 indented; growing a string
    // of megabytes step by step would copy it and fault in fresh pages each time.
    size_t events = 0;
    for (const auto& map : maps)
        for (const auto& sequence : map)
            events += sequence.events.size();
    text.reserve (text.size() + events * 72 + numLayers * numKeys * 80 + 256);

    text += '>';
    for (int layer = 0; layer < numLayers; ++layer)
    {
        if (indented)
            text += lineBreak;
        appendLayerText (text, maps[(size_t) layer], layerTags[layer], layout, indentStep);
    }
    if (indented)
        text += lineBreak;
    text += "</";
    text += root.getTagName().toStdString();
    text += '>';
    if (indented)
        text += lineBreak;
    return text;
}

void PluginProcessor::writeKeyMap (juce::XmlElement& parent, const KeyMap& keys, const juce::String& tag)
{
    auto* layer = parent.createNewChildElement (tag);

    for (int key = 0; key < numKeys; ++key)
    {
        const auto& sequence = keys[(size_t) key];
        if (sequence.events.empty())
            continue;

        auto* k = layer->createNewChildElement ("Key");
        k->setAttribute ("key", key);
        k->setAttribute ("bpm", sequence.bpm);
        if (sequence.tailMs > 0.0)
            k->setAttribute ("tail", sequence.tailMs);

        for (const auto& event : sequence.events)
        {
            auto* e = k->createNewChildElement ("E");
            e->setAttribute ("n", event.note);
            e->setAttribute ("v", event.velocity);
            e->setAttribute ("c", event.channel);
            e->setAttribute ("on", event.noteOn ? "1" : "0");
            e->setAttribute ("w", event.waitMs);
            if (event.muted)
                e->setAttribute ("m", "1");
        }
    }
}

void PluginProcessor::readKeyMap (const juce::XmlElement& layerElement, KeyMap& keys)
{
    for (const auto* k : layerElement.getChildIterator())
    {
        if (! k->getTagName().equalsIgnoreCase ("Key") || ! k->hasAttribute ("key"))
            continue;

        const int key = attr::readInt (*k, "key", -1);
        if (key < 0 || key >= numKeys)
            continue;

        // A later "Key" for the same key replaces an earlier one completely.
        auto& sequence = keys[(size_t) key];
        sequence = KeySequence {};

        // Text that is not a number reads as 0, which the lower bound then lifts.
        sequence.bpm = k->hasAttribute ("bpm")
                           ? juce::jlimit (KeyMapXml::minBpm, KeyMapXml::maxBpm, attr::readDouble (*k, "bpm", 0.0))
                           : KeyMapXml::defaultBpm;
        sequence.tailMs = juce::jlimit (0.0, KeyMapXml::maxTailMs, attr::readDouble (*k, "tail", 0.0));

        for (const auto* e : k->getChildIterator())
        {
            if (! e->getTagName().equalsIgnoreCase ("E"))
                continue;

            ClipEvent event;
            event.note = juce::jlimit (0, 127, attr::readInt (*e, "n", 0));
            event.velocity = juce::jlimit (0, 127, attr::readInt (*e, "v", 0));
            event.channel = juce::jlimit (1, numMidiChannels, attr::readInt (*e, "c", 1));
            event.noteOn = attr::readInt (*e, "on", 1) != 0;
            event.waitMs = juce::jlimit (0.0, KeyMapXml::maxWaitMs, attr::readDouble (*e, "w", 0.0));
            event.muted = attr::readInt (*e, "m", 0) != 0;
            sequence.events.push_back (event);
        }

        sequence.updateNoteStats();
    }
}

namespace
{
// A cursor over the bytes of a state text that accepts only what the writer prints.
struct WrittenText
{
    const char* p;
    const char* end;

    bool take (const char* literal, size_t length)
    {
        if ((size_t) (end - p) < length || std::memcmp (p, literal, length) != 0)
            return false;
        p += length;
        return true;
    }

    bool take (const char* literal) { return take (literal, std::strlen (literal)); }

    // Literals known at compile time skip the length count: this runs for every attribute of every event.
    template <size_t size>
    bool take (const char (&literal)[size])
    {
        return take (literal, size - 1);
    }

    template <size_t size>
    bool peek (const char (&literal)[size]) const
    {
        return (size_t) (end - p) >= size - 1 && std::memcmp (p, literal, size - 1) == 0;
    }

    static bool isDigit (char c) { return c >= '0' && c <= '9'; }

    // An integer as printed, optional minus and at most nine digits, then the closing quote.
    bool intValue (int& value)
    {
        const auto* start = p;
        if (p < end && *p == '-')
            ++p;
        const auto* digits = p;
        while (p < end && isDigit (*p))
            ++p;
        if (p == digits || p - digits > 9 || p >= end || *p != '"')
            return false;
        std::from_chars (start, p, value);
        ++p;
        return true;
    }

    // A number as the double printer writes it outside its scientific branch, then the closing quote;
    // read by the same routine as the attribute reader, so the value is the same to the last bit.
    bool doubleValue (double& value)
    {
        const auto* start = p;
        if (p < end && *p == '-')
            ++p;
        const auto* digits = p;
        while (p < end && isDigit (*p))
            ++p;
        if (p == digits || p - digits > 7 || p >= end || *p != '.')
            return false;
        const auto* decimals = ++p;
        while (p < end && isDigit (*p))
            ++p;
        if (p == decimals || p - decimals > 20 || p >= end || *p != '"')
            return false;
        auto reader = juce::CharPointer_UTF8 (start);
        value = juce::CharacterFunctions::readDoubleValue (reader);
        if (! std::isfinite (value))
            value = 0.0;
        ++p;
        return true;
    }
};

// Where a parsed "Key" puts its events: scratch[begin, end) go into the sequence of key once the layer is
// read, or nowhere for a key out of range.
struct ParsedKey
{
    KeySequence* sequence;
    int key;
    size_t begin, end;
};

// Gives every parsed clip its storage, then writes the events into it. All the layer's clips are allocated
// first and their pages brought in by one request per run of neighbouring clips: a preset load's clips are
// fresh memory (the undo step keeps the clips they replace), and page by page a full layer's first write
// would take a fault every 4 KB. Keys are filled in document order, so a later "Key" for the same key
// replaces an earlier one, as in the tree reader.
void fillParsedKeys (std::vector<ParsedKey>& parsed, const std::vector<ClipEvent>& scratch)
{
    // Only the last "Key" of a key counts: an earlier one's note statistics could clear the later one's tail.
    std::array<bool, numKeys> seen {};
    for (auto k = parsed.rbegin(); k != parsed.rend(); ++k)
    {
        if (k->sequence == nullptr)
            continue;
        if (seen[(size_t) k->key])
            k->sequence = nullptr;
        seen[(size_t) k->key] = true;
    }

    std::vector<std::pair<uintptr_t, uintptr_t>> spans;
    spans.reserve (parsed.size());
    for (const auto& k : parsed)
    {
        if (k.sequence == nullptr || k.end == k.begin)
            continue;
        auto& events = k.sequence->events;
        events.reserve (k.end - k.begin);
        const auto first = (uintptr_t) events.data();
        spans.emplace_back (first, first + events.capacity() * sizeof (ClipEvent));
    }

    std::sort (spans.begin(), spans.end());
    constexpr uintptr_t joinGap = 4096; // allocations this close lie in one stretch of the heap
    for (size_t i = 0; i < spans.size();)
    {
        auto [first, last] = spans[i];
        for (++i; i < spans.size() && spans[i].first <= last + joinGap; ++i)
            last = std::max (last, spans[i].second);
        vexillo::platform::prefaultForWriting (reinterpret_cast<const void*> (first), last - first);
    }

    for (const auto& k : parsed)
    {
        if (k.sequence == nullptr)
            continue;
        k.sequence->events.assign (scratch.begin() + (std::ptrdiff_t) k.begin, scratch.begin() + (std::ptrdiff_t) k.end);
        k.sequence->updateNoteStats();
    }
}

// With batched, the layer's events are collected in scratch and stored by fillParsedKeys once the layer
// is read; otherwise each key's events are stored as soon as they are read, while they are warm.
bool readWrittenLayer (WrittenText& t, const char* tag, KeyMap& keys, const LayerLines& lines,
                       std::vector<ClipEvent>& scratch, bool batched)
{
    if (! t.take ("<") || ! t.take (tag))
        return false;
    if (t.take ("/>"))
        return true;
    if (! t.take (">"))
        return false;

    const auto keyOpen = lines.key + "<Key key=\"";
    const auto eventOpen = lines.event + "<E n=\"";
    const auto eventPeek = lines.event + "<E ";
    const auto keyClose = lines.keyEnd + "</Key>";
    auto take = [&t] (const std::string& literal) { return t.take (literal.data(), literal.size()); };

    scratch.clear();
    std::vector<ParsedKey> parsed;
    parsed.reserve (numKeys);
    while (take (keyOpen))
    {
        int key = 0;
        double bpm = 0.0, tail = 0.0;
        if (! t.intValue (key) || ! t.take (" bpm=\"") || ! t.doubleValue (bpm))
            return false;
        if (t.take (" tail=\"") && ! t.doubleValue (tail))
            return false;
        if (! t.take (">") || (size_t) (t.end - t.p) < eventPeek.size()
            || std::memcmp (t.p, eventPeek.data(), eventPeek.size()) != 0)
            return false;

        // Keys out of range are skipped, as the tree reader skips them; their events are still checked.
        const bool inRange = key >= 0 && key < numKeys;
        auto* sequence = inRange ? &keys[(size_t) key] : nullptr;
        if (sequence != nullptr)
        {
            *sequence = KeySequence {};
            sequence->bpm = juce::jlimit (KeyMapXml::minBpm, KeyMapXml::maxBpm, bpm);
            sequence->tailMs = juce::jlimit (0.0, KeyMapXml::maxTailMs, tail);
        }

        const auto begin = scratch.size();
        while (take (eventOpen))
        {
            int note = 0, velocity = 0, channel = 0, on = 0, muted = 0;
            double wait = 0.0;
            if (! t.intValue (note) || ! t.take (" v=\"") || ! t.intValue (velocity) || ! t.take (" c=\"")
                || ! t.intValue (channel) || ! t.take (" on=\"") || ! t.intValue (on) || ! t.take (" w=\"")
                || ! t.doubleValue (wait))
                return false;
            if (t.take (" m=\"") && ! t.intValue (muted))
                return false;
            if (! t.take ("/>"))
                return false;

            scratch.emplace_back (juce::jlimit (0, 127, note), juce::jlimit (0, 127, velocity),
                                  juce::jlimit (1, numMidiChannels, channel), on != 0,
                                  juce::jlimit (0.0, KeyMapXml::maxWaitMs, wait), muted != 0);
        }
        if (batched)
        {
            parsed.push_back ({ sequence, key, begin, scratch.size() });
        }
        else
        {
            if (sequence != nullptr)
            {
                sequence->events.assign (scratch.begin(), scratch.end());
                sequence->updateNoteStats();
            }
            scratch.clear();
        }

        if (! take (keyClose))
            return false;
    }

    if (! (take (lines.layerEnd) && t.take ("</") && t.take (tag) && t.take (">")))
        return false;
    fillParsedKeys (parsed, scratch);
    return true;
}
} // namespace

std::unique_ptr<juce::XmlElement> KeyMapXml::parseWrittenDocument (const char* text, size_t size, const char* rootTag,
                                                                   std::array<KeyMap, numLayers>& maps, Layout layout,
                                                                   std::vector<ClipEvent>* freshStorageScratch)
{
    std::vector<ClipEvent> keyScratch;
    const bool batched = freshStorageScratch != nullptr;
    auto& scratch = batched ? *freshStorageScratch : keyScratch;
    const bool indented = layout == Layout::indented;
    const std::string headerEnd = indented ? std::string (lineBreak) + lineBreak : std::string (" ");
    // Where the indented writer continues a broken attribute list of the root: under its tag.
    const auto rootWrap = lineStart ((int) std::strlen (rootTag) + 1);

    WrittenText t { text, text + size };
    if (! t.take ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") || ! t.take (headerEnd.data(), headerEnd.size())
        || ! t.take ("<") || ! t.take (rootTag))
        return {};

    // The writer prints some fifty root attributes. Each one is looked up among those read before, so
    // a text with many more goes to the full parser, which reads them in one linear pass.
    constexpr int maxRootAttributes = 256;
    int attributes = 0;

    auto root = std::make_unique<juce::XmlElement> (rootTag);
    for (;;)
    {
        if (indented && attributes > 0)
            t.take (rootWrap.data(), rootWrap.size());
        if (! t.take (" "))
            break;
        if (++attributes > maxRootAttributes)
            return {};
        // Names of letters, digits and underscores, values without quotes, entities, tags or control
        // characters: anything else is left to the full parser.
        const auto* name = t.p;
        const auto isLetter = [] (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
        if (t.p >= t.end || ! isLetter (*t.p))
            return {};
        while (t.p < t.end && (isLetter (*t.p) || WrittenText::isDigit (*t.p) || *t.p == '_'))
            ++t.p;
        const juce::String attributeName (name, (size_t) (t.p - name));
        if (! t.take ("=\"") || root->hasAttribute (attributeName))
            return {};

        const auto* value = t.p;
        while (t.p < t.end && *t.p != '"' && *t.p != '&' && *t.p != '<' && *t.p != '>' && (unsigned char) *t.p >= 0x20)
            ++t.p;
        if (! t.take ("\""))
            return {};
        root->setAttribute (attributeName, juce::String::fromUTF8 (value, (int) (t.p - 1 - value)));
    }

    if (! t.take (">"))
        return {};
    const LayerLines lines (layout, indentStep);
    const auto layerStart = indented ? lineStart (indentStep) : std::string();
    for (int layer = 0; layer < numLayers; ++layer)
        if (! t.take (layerStart.data(), layerStart.size())
            || ! readWrittenLayer (t, layerTags[layer], maps[(size_t) layer], lines, scratch, batched))
            return {};

    const std::string rootEnd = indented ? std::string (lineBreak) : std::string();
    if (! t.take (rootEnd.data(), rootEnd.size()) || ! t.take ("</") || ! t.take (rootTag) || ! t.take (">")
        || ! t.take (rootEnd.data(), rootEnd.size()) || t.p != t.end)
        return {};
    return root;
}
