#include "processor/KeyMapXml.h"

#include "processor/AttributeReading.h"
#include "processor/PluginProcessor.h"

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

void KeyMapXml::appendLayerText (std::string& out, const KeyMap& keys, const char* tag)
{
    out += '<';
    out += tag;

    bool anyKey = false;
    for (int key = 0; key < numKeys; ++key)
    {
        const auto& sequence = keys[(size_t) key];
        if (sequence.events.empty())
            continue;

        if (! anyKey)
            out += '>';
        anyKey = true;

        appendIntAttribute (out, "<Key key=\"", key);
        out += " bpm=\"";
        appendDouble (out, sequence.bpm);
        out += '"';
        if (sequence.tailMs > 0.0)
        {
            out += " tail=\"";
            appendDouble (out, sequence.tailMs);
            out += '"';
        }
        out += '>';

        for (const auto& event : sequence.events)
        {
            appendIntAttribute (out, "<E n=\"", event.note);
            appendIntAttribute (out, " v=\"", event.velocity);
            appendIntAttribute (out, " c=\"", event.channel);
            out += event.noteOn ? " on=\"1\" w=\"" : " on=\"0\" w=\"";
            appendDouble (out, event.waitMs);
            out += event.muted ? "\" m=\"1\"/>" : "\"/>";
        }
        out += "</Key>";
    }

    if (anyKey)
    {
        out += "</";
        out += tag;
        out += '>';
    }
    else
    {
        out += "/>";
    }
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

bool readWrittenLayer (WrittenText& t, const char* tag, KeyMap& keys)
{
    if (! t.take ("<") || ! t.take (tag))
        return false;
    if (t.take ("/>"))
        return true;
    if (! t.take (">"))
        return false;

    while (t.take ("<Key key=\""))
    {
        int key = 0;
        double bpm = 0.0, tail = 0.0;
        if (! t.intValue (key) || ! t.take (" bpm=\"") || ! t.doubleValue (bpm))
            return false;
        if (t.take (" tail=\"") && ! t.doubleValue (tail))
            return false;
        if (! t.take (">") || ! t.peek ("<E "))
            return false;

        // Keys out of range are skipped, as the tree reader skips them; their events are still checked.
        KeySequence discarded;
        const bool inRange = key >= 0 && key < numKeys;
        auto& sequence = inRange ? keys[(size_t) key] : discarded;
        sequence = KeySequence {};
        sequence.bpm = juce::jlimit (KeyMapXml::minBpm, KeyMapXml::maxBpm, bpm);
        sequence.tailMs = juce::jlimit (0.0, KeyMapXml::maxTailMs, tail);

        while (t.take ("<E n=\""))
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

            ClipEvent event;
            event.note = juce::jlimit (0, 127, note);
            event.velocity = juce::jlimit (0, 127, velocity);
            event.channel = juce::jlimit (1, numMidiChannels, channel);
            event.noteOn = on != 0;
            event.waitMs = juce::jlimit (0.0, KeyMapXml::maxWaitMs, wait);
            event.muted = muted != 0;
            sequence.events.push_back (event);
        }

        if (! t.take ("</Key>"))
            return false;
        if (inRange)
            sequence.updateNoteStats();
    }

    return t.take ("</") && t.take (tag) && t.take (">");
}
} // namespace

std::unique_ptr<juce::XmlElement> KeyMapXml::parseWrittenState (const char* text, size_t size, const char* rootTag,
                                                                std::array<KeyMap, numLayers>& maps)
{
    WrittenText t { text, text + size };
    if (! t.take ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <") || ! t.take (rootTag))
        return {};

    // The writer prints some fifty root attributes. Each one is looked up among those read before, so
    // a text with many more goes to the full parser, which reads them in one linear pass.
    constexpr int maxRootAttributes = 256;
    int attributes = 0;

    auto root = std::make_unique<juce::XmlElement> (rootTag);
    while (t.take (" "))
    {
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
    for (int layer = 0; layer < numLayers; ++layer)
        if (! readWrittenLayer (t, layerTags[layer], maps[(size_t) layer]))
            return {};
    if (! t.take ("</") || ! t.take (rootTag) || ! t.take (">") || t.p != t.end)
        return {};
    return root;
}
