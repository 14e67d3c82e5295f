#include "state/KeyMapXml.h"

#include "state/AttributeReading.h"
#include "state/DistinctNames.h"

#include "platform/MemoryPrefault.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <strings.h>
#include <cmath>
#include <string_view>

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

const juce::XmlElement* KeyMapXml::firstChildIgnoringCase (const juce::XmlElement& parent, const juce::String& tag)
{
    for (const auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (tag))
            return child;
    return nullptr;
}

void KeyMapXml::writeKeyMap (juce::XmlElement& parent, const KeyMap& keys, const juce::String& tag)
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

void KeyMapXml::readKeyMap (const juce::XmlElement& layerElement, KeyMap& keys)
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
            event.waitMs = juce::jlimit (0.0, maxWaitMs, attr::readDouble (*e, "w", 0.0));
            event.muted = attr::readInt (*e, "m", 0) != 0;
            sequence.events.push_back (event);
        }

        sequence.updateNoteStats();
    }
}

namespace
{
// A cursor over the bytes of a key-map document. It takes the document's markup in any form the XML
// allows that the full parser reads the same way (any order of attributes, either quote, space and line
// breaks and comments between tags and attributes, the predefined entities in values); anything else
// (text, other elements or attributes, character references, names twice, an end tag with more than space
// before its '>') makes the reader give up, and the caller hands the text to the full parser.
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

    // Literals known at compile time skip the length count: this runs for every tag of every event.
    template <size_t size>
    bool take (const char (&literal)[size])
    {
        return take (literal, size - 1);
    }

    static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isDigit (char c) { return c >= '0' && c <= '9'; }
    static bool isNameStart (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }

    // The name characters the parser and its screen agree on; other bytes leave the text to the full parser.
    static bool isNameChar (char c) { return isNameStart (c) || isDigit (c) || c == '-' || c == '.'; }

    void skipPlainSpace()
    {
        while (p < end && isSpace (*p))
            ++p;
    }

    // Space and comments, which the parser skips between a tag's parts and between elements. An unended
    // comment, or one holding a zero byte (where the parser's text ends), is left in place, where no
    // caller takes it.
    void skipSpace()
    {
        for (;;)
        {
            skipPlainSpace();
            if (! (end - p >= 4 && std::memcmp (p, "<!--", 4) == 0))
                return;
            const std::string_view rest (p + 4, (size_t) (end - p - 4));
            const auto close = rest.find ("-->");
            if (close == std::string_view::npos || rest.substr (0, close).find ('\0') != std::string_view::npos)
                return;
            p += 4 + close + 3;
        }
    }

    // A tag or attribute name; empty when none starts here.
    std::string_view name()
    {
        const auto* const start = p;
        if (p < end && isNameStart (*p))
            while (p < end && isNameChar (*p))
                ++p;
        return { start, (size_t) (p - start) };
    }

    // After a name: the equals sign and the quoted value, whose bytes between the quotes are returned. False
    // at a zero byte (where the parser's text ends) or without a closing quote. entity tells whether the
    // value holds an '&'.
    bool value (std::string_view& bytes, bool& entity)
    {
        skipSpace();
        if (! take ("="))
            return false;
        skipSpace();
        if (p >= end || (*p != '"' && *p != '\''))
            return false;
        const char quote = *p++;
        const auto* const start = p;
        entity = false;
        while (p < end && *p != quote)
        {
            if (*p == 0)
                return false;
            entity = entity || *p == '&';
            ++p;
        }
        if (p >= end)
            return false;
        bytes = { start, (size_t) (p - start) };
        ++p;
        return true;
    }

    // An optional minus, then 1 to maxDigits digits; p ends after the digits.
    bool signedDigits (std::ptrdiff_t maxDigits)
    {
        if (p < end && *p == '-')
            ++p;
        const auto* digits = p;
        while (p < end && isDigit (*p))
            ++p;
        return p != digits && p - digits <= maxDigits;
    }

    // An integer as printed, optional minus and at most nine digits, then the closing quote.
    bool intValue (int& value)
    {
        const auto* start = p;
        if (! signedDigits (9) || p >= end || *p != '"')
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
        if (! signedDigits (7) || p >= end || *p != '.')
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

    // The end of an element: "</", its name, optional space, '>'. The parser closes an element at the first
    // '>' after "</", whatever stands before it (a comment's '>' included), so anything else there is left
    // to it: p stays where it was, and as no other markup the reader takes starts with "</", the read
    // gives up. Reading on past such an end tag would fill other clips than the parser does.
    bool endTag (std::string_view tag)
    {
        const auto* const start = p;
        if (take ("</") && name() == tag)
        {
            skipPlainSpace();
            if (take (">"))
                return true;
        }
        p = start;
        return false;
    }
};

// A value's text as the parser gives it: the predefined entities (named in any case, as it reads them)
// replaced. False for a character reference or any other '&', which only the parser reads, and for bytes
// beyond ASCII, which no number holds.
bool decodeValue (std::string_view bytes, std::string& out)
{
    static constexpr std::pair<const char*, char> entities[] = {
        { "amp;", '&' }, { "quot;", '"' }, { "apos;", '\'' }, { "lt;", '<' }, { "gt;", '>' }
    };
    out.clear();
    for (size_t i = 0; i < bytes.size();)
    {
        const char c = bytes[i];
        if ((unsigned char) c >= 0x80)
            return false;
        if (c != '&')
        {
            out += c;
            ++i;
            continue;
        }
        bool known = false;
        for (const auto& [entity, replacement] : entities)
        {
            const auto length = std::strlen (entity);
            if (bytes.size() - i - 1 >= length && strncasecmp (bytes.data() + i + 1, entity, length) == 0)
            {
                out += replacement;
                i += 1 + length;
                known = true;
                break;
            }
        }
        if (! known)
            return false;
    }
    return true;
}

// An integer attribute as readKeyMap reads it. The form the writer prints (an optional minus and at most
// nine digits) is read in place; any other text goes through the attribute reader.
bool readIntValue (std::string_view bytes, bool entity, int& value, std::string& decoded)
{
    if (! entity)
    {
        size_t i = ! bytes.empty() && bytes[0] == '-' ? 1 : 0;
        const auto digits = i;
        while (i < bytes.size() && WrittenText::isDigit (bytes[i]))
            ++i;
        if (i == bytes.size() && i > digits && i - digits <= 9)
        {
            std::from_chars (bytes.data(), bytes.data() + bytes.size(), value);
            return true;
        }
    }
    if (! decodeValue (bytes, decoded))
        return false;
    value = attr::parseLeadingInt (juce::String (decoded.data(), decoded.size()));
    return true;
}

// A double attribute as readKeyMap reads it. The form the double printer writes outside its scientific
// branch is read in place by the same routine as the attribute reader, so the value is the same to the
// last bit; any other text goes through the attribute reader.
bool readDoubleValue (std::string_view bytes, bool entity, double& value, std::string& decoded)
{
    if (! entity)
    {
        size_t i = ! bytes.empty() && bytes[0] == '-' ? 1 : 0;
        const auto digits = i;
        while (i < bytes.size() && WrittenText::isDigit (bytes[i]))
            ++i;
        const auto point = i;
        if (point > digits && point - digits <= 7 && point < bytes.size() && bytes[point] == '.')
        {
            for (++i; i < bytes.size() && WrittenText::isDigit (bytes[i]);)
                ++i;
            if (i == bytes.size() && i > point + 1 && i - point - 1 <= 20)
            {
                // The quote after the digits ends the reading.
                auto reader = juce::CharPointer_UTF8 (bytes.data());
                value = juce::CharacterFunctions::readDoubleValue (reader);
                if (! std::isfinite (value))
                    value = 0.0;
                return true;
            }
        }
    }
    if (! decodeValue (bytes, decoded))
        return false;
    value = attr::parseFiniteDouble (juce::String (decoded.data(), decoded.size()));
    return true;
}

// Which of the layers' tag and attribute names a document used, so its different names can be counted as
// the full parser's screen counts them.
struct LayerNames
{
    enum Name
    {
        keys, keysUpper1, keysUpper2, keyTag, eventTag, key, bpm, tail, note, velocity, channel, on, wait, muted,
        count
    };
    static constexpr std::array<const char*, count> all { "Keys", "KeysUpper1", "KeysUpper2", "Key", "E", "key", "bpm",
                                                          "tail", "n", "v", "c", "on", "w", "m" };
    std::array<bool, count> used {};
};

// Where a parsed "Key" puts its events: scratch[begin, end) go into the sequence of key once the layer is
// read, or nowhere for a key out of range.
struct ParsedKey
{
    KeySequence* sequence;
    int key;
    size_t begin, end;
};

// Gives every parsed clip its storage, then writes the events into it. A clip takes a spare buffer when
// one holds it (memory the processor touched ahead of the load); the others are allocated first and their
// pages brought in by one request per run of neighbouring clips: a preset load's clips are fresh memory
// (the undo step keeps the clips they replace), and page by page a full layer's first write would take a
// fault every 4 KB. Keys are filled in document order, so a later "Key" for the same key replaces an
// earlier one, as in the tree reader.
void fillParsedKeys (std::vector<ParsedKey>& parsed, const std::vector<ClipEvent>& scratch,
                     std::vector<std::vector<ClipEvent>>* spare)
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
        if (spare != nullptr)
        {
            if (auto warm = KeyMapXml::FreshClipStorage::takeFrom (*spare, k.end - k.begin); warm.capacity() > 0)
            {
                events.swap (warm);
                continue;
            }
        }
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

// The events the layers read so far hold, clip by clip and together: reading stops at the first event
// past a bound, so a document far beyond one is refused after reading no more than the bound. A key read
// twice counts with its latest clip only, as it is stored.
struct EventCount
{
    std::array<std::array<size_t, numKeys>, numLayers> clips {};
    size_t total = 0;
    StoreRefusal refusal = StoreRefusal::none;

    void startClip (int layer, int key) noexcept
    {
        auto& clip = clips[(size_t) layer][(size_t) key];
        total -= clip;
        clip = 0;
    }

    bool add (int layer, int key) noexcept
    {
        if (++clips[(size_t) layer][(size_t) key] > clipbounds::maxClipEvents)
            refusal = StoreRefusal::clipTooLong;
        else if (++total > clipbounds::maxStoredEvents)
            refusal = StoreRefusal::storeFull;
        return refusal == StoreRefusal::none;
    }
};

// With batched, the layer's events are collected in scratch and stored by fillParsedKeys once the layer
// is read, taking spare buffers from spare when given; otherwise each key's events are stored as soon as
// they are read, while they are warm. t stands just after the layer's tag name.
bool readWrittenLayer (WrittenText& t, int layer, KeyMap& keys, std::vector<ClipEvent>& scratch, bool batched,
                       LayerNames& names, std::vector<std::vector<ClipEvent>>* spare, EventCount& count)
{
    const std::string_view tag = KeyMapXml::layerTags[layer];
    names.used[(size_t) (LayerNames::keys + layer)] = true;
    t.skipSpace();
    if (t.take ("/>"))
        return true;
    if (! t.take (">"))
        return false;

    std::string decoded;
    std::string_view bytes;
    bool entity = false;
    unsigned eventNames = 0; // bit i for the names of LayerNames used by the layer's events
    scratch.clear();
    std::vector<ParsedKey> parsed;
    parsed.reserve (numKeys);
    for (;;)
    {
        t.skipSpace();
        if (t.endTag (tag))
            break;
        if (! t.take ("<Key") || (t.p < t.end && WrittenText::isNameChar (*t.p)))
            return false;

        // The key's attributes in any order, each at most once; the key is required (the tree reader
        // skips a "Key" without one, which is left to it).
        int key = 0;
        double bpm = KeyMapXml::defaultBpm, tail = 0.0;
        unsigned seen = 0;
        bool empty = false;
        for (;;)
        {
            t.skipSpace();
            if (t.take (">"))
                break;
            if (t.take ("/>"))
            {
                empty = true;
                break;
            }
            const auto attribute = t.name();
            unsigned bit = 0;
            if (attribute == "key")
                bit = 1;
            else if (attribute == "bpm")
                bit = 2;
            else if (attribute == "tail")
                bit = 4;
            if (bit == 0 || (seen & bit) != 0 || ! t.value (bytes, entity))
                return false;
            seen |= bit;
            const bool read = bit == 1 ? readIntValue (bytes, entity, key, decoded)
                                       : readDoubleValue (bytes, entity, bit == 2 ? bpm : tail, decoded);
            if (! read)
                return false;
        }
        if ((seen & 1) == 0)
            return false;
        names.used[LayerNames::keyTag] = names.used[LayerNames::key] = true;
        names.used[LayerNames::bpm] = names.used[LayerNames::bpm] || (seen & 2) != 0;
        names.used[LayerNames::tail] = names.used[LayerNames::tail] || (seen & 4) != 0;

        // Keys out of range are skipped, as the tree reader skips them; their events are still checked.
        const bool inRange = key >= 0 && key < numKeys;
        auto* sequence = inRange ? &keys[(size_t) key] : nullptr;
        if (sequence != nullptr)
        {
            *sequence = KeySequence {};
            sequence->bpm = juce::jlimit (KeyMapXml::minBpm, KeyMapXml::maxBpm, bpm);
            sequence->tailMs = juce::jlimit (0.0, KeyMapXml::maxTailMs, tail);
            count.startClip (layer, key);
        }

        const auto begin = scratch.size();
        while (! empty)
        {
            t.skipSpace();
            if (t.endTag ("Key"))
                break;

            // The tree reader's defaults stand for an attribute left out.
            int note = 0, velocity = 0, channel = 1, on = 1, muted = 0;
            double wait = 0.0;
            seen = 0;

            // An event exactly as the writer prints it on one line is taken literal by literal, which is
            // most of the reading of a large set; any other form is read again attribute by attribute.
            const auto* const eventStart = t.p;
            bool literal = t.take ("<E n=\"") && t.intValue (note) && t.take (" v=\"") && t.intValue (velocity)
                           && t.take (" c=\"") && t.intValue (channel) && t.take (" on=\"") && t.intValue (on)
                           && t.take (" w=\"") && t.doubleValue (wait);
            if (literal && t.take (" m=\""))
            {
                literal = t.intValue (muted);
                seen = 1u << LayerNames::muted;
            }
            if (literal && t.take ("/>"))
            {
                seen |= (1u << LayerNames::note) | (1u << LayerNames::velocity) | (1u << LayerNames::channel)
                        | (1u << LayerNames::on) | (1u << LayerNames::wait);
            }
            else
            {
                t.p = eventStart;
                note = velocity = 0;
                channel = on = 1;
                muted = 0;
                wait = 0.0;
                seen = 0;
                if (! t.take ("<E") || (t.p < t.end && WrittenText::isNameChar (*t.p)))
                    return false;
            }
            for (bool generic = seen == 0; generic;)
            {
                t.skipSpace();
                if (t.take ("/>"))
                    break;
                if (t.take (">"))
                {
                    t.skipSpace();
                    if (! t.endTag ("E"))
                        return false;
                    break;
                }
                const auto attribute = t.name();
                int* target = nullptr;
                unsigned bit = 0;
                if (attribute.size() == 1)
                {
                    switch (attribute[0])
                    {
                        case 'n': target = &note; bit = 1u << LayerNames::note; break;
                        case 'v': target = &velocity; bit = 1u << LayerNames::velocity; break;
                        case 'c': target = &channel; bit = 1u << LayerNames::channel; break;
                        case 'w': bit = 1u << LayerNames::wait; break;
                        case 'm': target = &muted; bit = 1u << LayerNames::muted; break;
                        default: break;
                    }
                }
                else if (attribute == "on")
                {
                    target = &on;
                    bit = 1u << LayerNames::on;
                }
                if (bit == 0 || (seen & bit) != 0 || ! t.value (bytes, entity))
                    return false;
                seen |= bit;
                const bool read = target != nullptr ? readIntValue (bytes, entity, *target, decoded)
                                                    : readDoubleValue (bytes, entity, wait, decoded);
                if (! read)
                    return false;
            }
            eventNames |= (1u << LayerNames::eventTag) | seen;
            if (sequence != nullptr && ! count.add (layer, key))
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
    }

    for (size_t name = 0; name < names.used.size(); ++name)
        names.used[name] = names.used[name] || (eventNames & (1u << name)) != 0;
    fillParsedKeys (parsed, scratch, spare);
    return true;
}
} // namespace

std::unique_ptr<juce::XmlElement> KeyMapXml::parseWrittenDocument (const char* text, size_t size, const char* rootTag,
                                                                   std::array<KeyMap, numLayers>& maps, Layout,
                                                                   FreshClipStorage* freshStorage, StoreRefusal* boundRefusal)
{
    EventCount count;
    if (boundRefusal != nullptr)
        *boundRefusal = StoreRefusal::none;
    std::vector<ClipEvent> keyScratch;
    const bool batched = freshStorage != nullptr;
    auto& scratch = batched ? freshStorage->events : keyScratch;
    auto* spare = batched ? &freshStorage->spare : nullptr;

    // The XML declaration, if any, is skipped as the parser skips it; comments may stand after it only,
    // as a declaration after them is refused.
    WrittenText t { text, text + size };
    t.skipPlainSpace();
    if (t.take ("<?xml"))
    {
        const std::string_view rest (t.p, (size_t) (t.end - t.p));
        const auto close = rest.find ("?>");
        if (close == std::string_view::npos || rest.substr (0, close).find ('\0') != std::string_view::npos)
            return {};
        t.p += close + 2;
    }
    t.skipSpace();
    const auto* const rootStart = t.p;
    if (! t.take ("<") || t.name() != rootTag)
        return {};

    // The root's start tag: only its end is found here and its names collected (each once: a name
    // repeated goes to the full parser); the tag itself, closed on its own, goes through the full parser,
    // so values, entities and refusals are exactly its own, and it appends attributes in one pass where
    // setting them one by one would search the list each time. The names go into the screen's own table,
    // whose seeded hash no choice of names can crowd into one chain.
    attr::DistinctNames names;
    if (! names.allocate() || ! names.add (rootTag, std::strlen (rootTag)))
        return {};
    for (;;)
    {
        t.skipSpace();
        if (t.p < t.end && *t.p == '>')
            break;
        const auto name = t.name();
        const auto namesBefore = names.size();
        std::string_view bytes;
        bool entity = false;
        if (name.empty() || ! names.add (name.data(), name.size()) || names.size() == namesBefore
            || ! t.value (bytes, entity))
            return {};
    }

    std::string startTag (rootStart, t.p);
    startTag += "/>";
    auto root = attr::parseCompleteDocument (juce::String::fromUTF8 (startTag.data(), (int) startTag.size()));
    if (root == nullptr || root->getNumChildElements() != 0 || root->getTagName() != rootTag)
        return {};
    ++t.p;

    // The three layers, each once, in any order; nothing else.
    LayerNames layerNames;
    std::array<bool, numLayers> read {};
    for (;;)
    {
        t.skipSpace();
        if (t.endTag (rootTag))
            break;
        if (! t.take ("<"))
            return {};
        const auto tag = t.name();
        int layer = 0;
        while (layer < numLayers && tag != layerTags[layer])
            ++layer;
        if (layer == numLayers || read[(size_t) layer]
            || ! readWrittenLayer (t, layer, maps[(size_t) layer], scratch, batched, layerNames, spare, count))
        {
            if (boundRefusal != nullptr)
                *boundRefusal = count.refusal;
            return {};
        }
        read[(size_t) layer] = true;
    }
    t.skipSpace();
    if (t.p != t.end || read != std::array<bool, numLayers> { true, true, true })
        return {};

    // The document's names as the full parser's screen counts them: the root's and those of the layers.
    for (size_t i = 0; i < layerNames.used.size(); ++i)
        if (layerNames.used[i] && ! names.add (LayerNames::all[i], std::strlen (LayerNames::all[i])))
            return {};
    return root;
}

StoreRefusal KeyMapXml::boundRefusalOf (const std::array<KeyMap, numLayers>& maps, const std::array<bool, numLayers>& present,
                                        size_t eventsBeside)
{
    size_t total = eventsBeside;
    for (int layer = 0; layer < numLayers; ++layer)
    {
        if (! present[(size_t) layer])
            continue;
        for (const auto& clip : maps[(size_t) layer])
        {
            if (clip.events.size() > clipbounds::maxClipEvents)
                return StoreRefusal::clipTooLong;
            total += clip.events.size();
        }
    }
    return total > clipbounds::maxStoredEvents ? StoreRefusal::storeFull : StoreRefusal::none;
}

std::vector<ClipEvent> KeyMapXml::FreshClipStorage::takeFrom (std::vector<std::vector<ClipEvent>>& buffers, size_t minEvents)
{
    const auto fits = std::lower_bound (buffers.begin(), buffers.end(), minEvents,
                                        [] (const auto& buffer, size_t events) { return buffer.capacity() < events; });
    if (fits == buffers.end())
        return {};
    auto taken = std::move (*fits);
    buffers.erase (fits);
    taken.clear();
    return taken;
}
