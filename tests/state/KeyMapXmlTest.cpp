/*
 * Tests KeyMapXml's writer and reader for per-key clips: a round trip through XML text, clamping
 * and defaulting of bad attributes, skipping of malformed keys, and keys absent from the text
 * keeping what the map held. Two seeded random tests require the hand-built printers appendDouble
 * and appendLayerText to produce exactly the text of juce::XmlElement's own attribute and tree
 * writers. readKeys parses into a fresh KeyMap and leaves it default when the text does not parse.
 */
#include "state/KeyMapXml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

namespace
{
KeySequence makeSequence (double bpm, double tailMs, std::vector<ClipEvent> events)
{
    KeySequence s;
    s.events = std::move (events);
    s.bpm = bpm;
    s.tailMs = tailMs;
    return s;
}

std::unique_ptr<KeyMap> readKeys (const juce::String& xml)
{
    auto map = std::make_unique<KeyMap>();
    const auto e = juce::parseXML (xml);
    if (e != nullptr)
        KeyMapXml::readKeyMap (*e, *map);
    return map;
}
} // namespace

TEST (KeyMapXml, RoundTripKeepsEventsTempiTailsAndMutes)
{
    auto map = std::make_unique<KeyMap>();
    (*map)[0] = makeSequence (97.5, 0.0, { { 60, 100, 1, true, 0.0, false }, { 60, 0, 1, false, 250.25, false } });
    (*map)[60] = makeSequence (140.0, 333.125,
                               { { 62, 90, 3, true, 10.0, true }, { 64, 80, 16, true, 120.0, false },
                                 { 62, 0, 3, false, 100.0, true }, { 64, 0, 16, false, 0.5, false } });
    (*map)[127] = makeSequence (1.0, 0.0, { { 0, 1, 10, true, 0.0, false } });
    (*map)[5].bpm = 80.0; // no events: not written, reads back as the default
    (*map)[5].tailMs = 40.0;
    // Computes noteCount, singleNote and chord from the events, so the comparison with the
    // read-back map checks that reading arrives at the same stats.
    for (auto& s : *map)
        s.updateNoteStats();

    juce::XmlElement root ("R");
    KeyMapXml::writeKeyMap (root, *map, "KeysUpper1");
    // The whole map becomes one layer element named by the tag, with a child only for each key
    // that has events: keys 0, 60 and 127, not key 5.
    ASSERT_EQ (root.getNumChildElements(), 1);
    const auto* layer = root.getChildElement (0);
    EXPECT_EQ (layer->getTagName(), "KeysUpper1");
    ASSERT_EQ (layer->getNumChildElements(), 3);
    // A bpm of 140 prints as 140.0, a zero tail is left out, and m appears only on muted events.
    EXPECT_EQ (layer->getChildElement (1)->getStringAttribute ("bpm"), "140.0");
    EXPECT_FALSE (layer->getChildElement (0)->hasAttribute ("tail"));
    EXPECT_EQ (layer->getChildElement (1)->getChildElement (0)->getStringAttribute ("m"), "1");
    EXPECT_FALSE (layer->getChildElement (1)->getChildElement (1)->hasAttribute ("m"));

    // Through text, as a file or state would carry it.
    const auto back = readKeys (layer->toString());
    // Every key is compared, written or not: key 5 held bpm 80 and tail 40 but no events, so it
    // must come back as 120 and 0.
    for (int key = 0; key < numKeys; ++key)
    {
        SCOPED_TRACE (key);
        const auto& a = (*map)[(size_t) key];
        const auto& b = (*back)[(size_t) key];
        if (a.events.empty())
        {
            EXPECT_TRUE (b.events.empty());
            EXPECT_EQ (b.bpm, 120.0);
            EXPECT_EQ (b.tailMs, 0.0);
            continue;
        }
        EXPECT_EQ (b.bpm, a.bpm);
        EXPECT_EQ (b.tailMs, a.tailMs);
        EXPECT_EQ (b.noteCount, a.noteCount);
        EXPECT_EQ (b.singleNote, a.singleNote);
        EXPECT_EQ (b.chord, a.chord);
        ASSERT_EQ (b.events.size(), a.events.size());
        for (size_t i = 0; i < a.events.size(); ++i)
        {
            EXPECT_EQ (b.events[i].note, a.events[i].note);
            EXPECT_EQ (b.events[i].velocity, a.events[i].velocity);
            EXPECT_EQ (b.events[i].channel, a.events[i].channel);
            EXPECT_EQ (b.events[i].noteOn, a.events[i].noteOn);
            EXPECT_EQ (b.events[i].waitMs, a.events[i].waitMs);
            EXPECT_EQ (b.events[i].muted, a.events[i].muted);
        }
    }
}

TEST (KeyMapXml, ReadingClampsAndDefaults)
{
    struct Case
    {
        const char* what;
        const char* keyAttributes;
        const char* eventAttributes;
        double bpm, tail;
        int note, velocity, channel;
        bool on;
        double wait;
        bool muted;
    };
    // One bad attribute per row. By these rows bpm is clamped to 1..999 and reads as 1 when it is
    // text or not finite. A tail or wait that is negative, NaN, infinite or overflows (1e400)
    // reads as 0, while a huge finite one is capped. Channel is clamped to 1..16, note and
    // velocity to 0..127, and on and m read as integers, so 'true' gives false.
    const Case cases[] = {
        { "all absent", "key='1'", "", 120.0, 0.0, 0, 0, 1, true, 0.0, false },
        { "bpm 0", "key='1' bpm='0'", "", 1.0, 0.0, 0, 0, 1, true, 0.0, false },
        { "bpm 5000", "key='1' bpm='5000'", "", 999.0, 0.0, 0, 0, 1, true, 0.0, false },
        { "bpm text", "key='1' bpm='fast'", "", 1.0, 0.0, 0, 0, 1, true, 0.0, false },
        { "bpm nan", "key='1' bpm='nan'", "", 1.0, 0.0, 0, 0, 1, true, 0.0, false },
        { "bpm inf", "key='1' bpm='inf'", "", 1.0, 0.0, 0, 0, 1, true, 0.0, false },
        { "negative tail", "key='1' tail='-5'", "", 120.0, 0.0, 0, 0, 1, true, 0.0, false },
        { "tail 1e400", "key='1' tail='1e400'", "", 120.0, 0.0, 0, 0, 1, true, 0.0, false },
        { "huge tail capped", "key='1' tail='1e300'", "", 120.0, KeyMapXml::maxTailMs, 0, 0, 1, true, 0.0, false },
        { "channel 0", "key='1'", "c='0'", 120.0, 0.0, 0, 0, 1, true, 0.0, false },
        { "channel 17", "key='1'", "c='17'", 120.0, 0.0, 0, 0, 16, true, 0.0, false },
        { "note 200, velocity -5", "key='1'", "n='200' v='-5'", 120.0, 0.0, 127, 0, 1, true, 0.0, false },
        { "on 'true' is an integer 0", "key='1'", "on='true'", 120.0, 0.0, 0, 0, 1, false, 0.0, false },
        { "on 0", "key='1'", "on='0'", 120.0, 0.0, 0, 0, 1, false, 0.0, false },
        { "on 2, m 3", "key='1'", "on='2' m='3'", 120.0, 0.0, 0, 0, 1, true, 0.0, true },
        { "negative wait", "key='1'", "w='-10'", 120.0, 0.0, 0, 0, 1, true, 0.0, false },
        { "wait nan", "key='1'", "w='NaN'", 120.0, 0.0, 0, 0, 1, true, 0.0, false },
        { "wait -inf", "key='1'", "w='-inf'", 120.0, 0.0, 0, 0, 1, true, 0.0, false },
        { "huge wait capped", "key='1'", "w='1e200'", 120.0, 0.0, 0, 0, 1, true, KeyMapXml::maxWaitMs, false },
        { "wait kept", "key='1'", "w='12.75'", 120.0, 0.0, 0, 0, 1, true, 12.75, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Two note-ons far apart so no chord or single-note rule clears the tail.
        const auto map = readKeys (juce::String ("<Keys><Key ") + c.keyAttributes + "><E " + c.eventAttributes
                                   + "/><E n='1' v='1' w='100'/></Key></Keys>");
        const auto& s = (*map)[1];
        EXPECT_EQ (s.bpm, c.bpm);
        EXPECT_EQ (s.tailMs, c.tail);
        ASSERT_EQ (s.events.size(), 2u);
        const auto& e = s.events[0];
        EXPECT_EQ (e.note, c.note);
        EXPECT_EQ (e.velocity, c.velocity);
        EXPECT_EQ (e.channel, c.channel);
        EXPECT_EQ (e.noteOn, c.on);
        EXPECT_EQ (e.waitMs, c.wait);
        EXPECT_EQ (e.muted, c.muted);
    }
}

TEST (KeyMapXml, SkipsBadKeysAndForeignElementsAndLaterKeyWins)
{
    const auto map = readKeys ("<Keys>"
                               "<Key bpm='90'><E n='1'/></Key>"          // no key: skipped
                               "<Key key='128'><E n='2'/></Key>"         // out of range
                               "<Key key='-1'><E n='3'/></Key>"
                               "<Other key='4'><E n='4'/></Other>"       // not a Key
                               "<KEY key='7' bpm='100'><e n='5'/><X n='9'/><E n='6' on='0'/></KEY>"
                               "<Key key='10' bpm='80'><E n='7'/><E n='8'/></Key>"
                               "<Key key='10' bpm='70'><E n='9'/></Key>"
                               "</Keys>");
    for (int key : { 0, 1, 4, 127 })
        EXPECT_TRUE ((*map)[(size_t) key].events.empty()) << key;

    // KEY and e are accepted, so tag names match without regard to case; X is skipped. The
    // one-note-on, one-note-off clip is expected to count as a single note.
    const auto& k7 = (*map)[7];
    ASSERT_EQ (k7.events.size(), 2u);
    EXPECT_EQ (k7.events[0].note, 5);
    EXPECT_EQ (k7.events[1].note, 6);
    EXPECT_TRUE (k7.singleNote);

    // The later Key 10 replaces the earlier one whole, bpm included, instead of merging notes 7, 8
    // and 9.
    const auto& k10 = (*map)[10];
    ASSERT_EQ (k10.events.size(), 1u);
    EXPECT_EQ (k10.events[0].note, 9);
    EXPECT_EQ (k10.bpm, 70.0);
}

TEST (KeyMapXml, KeysNotMentionedKeepWhatTheCallerPassed)
{
    KeyMap map;
    map[3].events.push_back ({ 60, 100, 1, true, 0.0, false });
    const auto e = juce::parseXML ("<Keys><Key key='4'><E n='61'/></Key></Keys>");
    // Only keys found in the text are written; key 3's event, set beforehand, survives.
    KeyMapXml::readKeyMap (*e, map);
    EXPECT_EQ (map[3].events.size(), 1u);
    EXPECT_EQ (map[4].events.size(), 1u);
}

namespace
{
// Waits and tempi of every kind the printer distinguishes: whole, fractional in each decade, the
// boundaries of its scientific branch, signed zeros, negatives and non-finite values.
double oddDouble (juce::Random& r)
{
    static const double specials[] = { 0.0, -0.0, 1.0e-5, 1.0e6, 999999.99999999999, 1.0e-5 * 1.0000001,
                                       0.1, 0.01, 1.0e-3, 1.0e-4, 10.0, 100.0, 1000.0, 1.0e4, 1.0e5, 12.5,
                                       3600000.0, 1.0e300, 1.0e-300, std::numeric_limits<double>::infinity(),
                                       std::numeric_limits<double>::quiet_NaN(), 2147483647.5, -7.0, -0.3 };
    // Four equally likely kinds: a special; a signed whole number below 100000; a sample count up
    // to 3600000 turned into ms at 44.1 kHz, giving long fractions; or a value from -0.2 to 0.8
    // times 10 to a power from -12 to 13.
    switch (r.nextInt (4))
    {
        case 0: return specials[r.nextInt ((int) std::size (specials))];
        case 1: return (double) r.nextInt (100000) * (r.nextBool() ? 1.0 : -1.0);
        case 2: return r.nextInt (3600000) / 44.1;
        default: return (r.nextDouble() - 0.2) * std::pow (10.0, r.nextInt (26) - 12);
    }
}
} // namespace

TEST (KeyMapXml, NumberTextMatchesTheAttributeWriter)
{
    // The fixed seed makes the 200000 draws repeatable, so a failing value reproduces.
    juce::Random r (0x5eed);
    for (int i = 0; i < 200000; ++i)
    {
        const double value = oddDouble (r);
        std::string text;
        KeyMapXml::appendDouble (text, value);
        juce::XmlElement e ("E");
        e.setAttribute ("w", value);
        ASSERT_EQ (text, e.getStringAttribute ("w").toStdString()) << "value " << value;
    }
}

TEST (KeyMapXml, LayerTextMatchesTheTreeWriterByteForByte)
{
    juce::Random r (0xfeed);
    const auto format = juce::XmlElement::TextFormat().singleLine().withoutHeader();
    for (int round = 0; round < 60; ++round)
    {
        auto map = std::make_unique<KeyMap>();
        // Every tenth round leaves the map empty, covering a layer with no keys. Other rounds fill
        // 1 to numKeys randomly chosen keys; a key drawn twice keeps its last contents.
        const int keysUsed = round % 10 == 0 ? 0 : 1 + r.nextInt (numKeys);
        for (int i = 0; i < keysUsed; ++i)
        {
            auto& s = (*map)[(size_t) r.nextInt (numKeys)];
            s.bpm = oddDouble (r);
            s.tailMs = r.nextBool() ? 0.0 : oddDouble (r);
            s.events.clear();
            const int count = r.nextInt (40);
            // Note (-50..249), velocity (-20..179) and channel (-2..17) go beyond valid ranges,
            // and waits may be negative or non-finite, so both writers must agree on values a
            // reader would clamp.
            for (int e = 0; e < count; ++e)
                s.events.push_back ({ r.nextInt (300) - 50, r.nextInt (200) - 20, r.nextInt (20) - 2, r.nextBool(),
                                      oddDouble (r), r.nextInt (5) == 0 });
        }

        for (int layer = 0; layer < numLayers; ++layer)
        {
            juce::XmlElement root ("R");
            KeyMapXml::writeKeyMap (root, *map, KeyMapXml::layerTags[layer]);
            std::string text;
            KeyMapXml::appendLayerText (text, *map, KeyMapXml::layerTags[layer]);
            ASSERT_EQ (text, root.getChildElement (0)->toString (format).toStdString()) << "round " << round;
        }
    }
}
