#include "processor/KeyMapXml.h"

#include "processor/AttributeReading.h"
#include "processor/PluginProcessor.h"

namespace attr = vexillo::attributes;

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
