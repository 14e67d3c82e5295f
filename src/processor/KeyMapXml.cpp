#include "processor/KeyMapXml.h"

#include "processor/AttributeReading.h"
#include "processor/PluginProcessor.h"

#include <charconv>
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
