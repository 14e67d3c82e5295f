/*
 * Checks how the plugin processor saves and restores its state. The saved block is four magic
 * bytes "VC2!", a little-endian 32-bit text length, the UTF-8 document and a closing zero byte.
 * Tests fill a processor with a set-up that differs from the defaults, write it with stateOf, and
 * compare bytes, restored settings and clips. KeyMapXml::parseWrittenState reads text in the
 * writer's schema without an element tree; here it is held to the full parser's result on written,
 * reformatted, damaged and oversized chunks, and the tests record which chunks it refuses. Other
 * cases cover rejected blocks that change nothing, accepted older or odd forms, and ending notes
 * still sounding at restore.
 */
#include "state/AttributeReading.h"
#include "support/EngineProbe.h"
#include "state/KeyMapXml.h"
#include "plugin/PluginProcessor.h"
#include "support/EngineHarness.h"
#include "support/TextDamage.h"
#include "support/HostState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace
{
using vexillo::test::stateOf;

// The host framing around a document text, with a length field that may lie.
juce::MemoryBlock frame (const juce::String& text, int64_t lengthField = -1)
{
    // Magic, length, text bytes and a zero byte, so a frame is always nine bytes longer than its
    // text. The tests take the text from offset 8 with a length of size minus 9.
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    const auto bytes = text.toUTF8();
    // A negative argument writes the true byte length; any other value is written as given, cut to
    // 32 bits. So 0x80000000 goes out through writeInt as a negative int.
    const auto length = (uint32_t) (lengthField >= 0 ? lengthField : (int64_t) strlen (bytes));
    out.writeInt ((int) length);
    out.write (bytes, strlen (bytes));
    out.writeByte (0);
    return out.getMemoryBlock();
}

// A clip of two notes, the second muted and starting waitMs after the first, then their offs after
// 200 ms and 10 ms. Tempo 133 and tail 75.5 make any lost or defaulted value show in comparisons.
KeySequence twoNotes (int note, double waitMs)
{
    KeySequence s;
    s.events = { { note, 100, 2, true, 0.0, false }, { note + 4, 90, 2, true, waitMs, true },
                 { note, 0, 2, false, 200.0, false }, { note + 4, 0, 2, false, 10.0, false } };
    s.bpm = 133.0;
    s.tailMs = 75.5;
    s.updateNoteStats();
    return s;
}

// The preset file of the distinct set-up, kept when a test names its preset otherwise.
const juce::File distinctPresetFile ("/tmp/somewhere/One.sketch");

// Moves many saved settings off their defaults: transpose, loop, trigger mode, a dry layer,
// octave, key-snap range and scale, layers, focus, two lane heights, bypass and preset. It also
// places clips on three layers, at keys 60, 10 and 127, covering both ends of the key range.
void fillDistinctSetUp (PluginProcessor& p)
{
    p.setTranspose (true, 5);
    p.setLoopEnabled (true);
    p.setTriggerMode ((int) TriggerMode::latch);
    probe (p).settingsToPlace().layerDry[1] = true;
    probe (p).publication().modOctave = 36;
    probe (p).placeModifierOctave (36);
    probe (p).publication().keysnapLow = 40;
    probe (p).publication().keysnapHigh = 90;
    // Bits 0, 4 and 7, read back in the round-trip test as C, E and G.
    probe (p).publication().scaleMask = 0b10010001;
    p.setVisibleLayerCount (3);
    probe (p).placeFocus (1);
    p.setVelLaneH (0, 10);
    p.setVelLaneH (2, 300);
    p.getBypassParameter()->setValueNotifyingHost (1.0f);
    p.setPresetNameAndFile ("User Presets/Grooves/One", distinctPresetFile);
    probe (p).placeClip (0, 60, twoNotes (60, 120.0));
    probe (p).placeClip (1, 10, twoNotes (40, 80.0));
    probe (p).placeClip (2, 127, twoNotes (100, 300.0));
}

// Compares every key of every layer: event count, tempo, tail, and each event's note, wait and
// mute flag. A failed ASSERT here returns from this helper only, not from the calling test.
void expectSameClips (PluginProcessor& a, PluginProcessor& b)
{
    for (int layer = 0; layer < numLayers; ++layer)
        for (int key = 0; key < numKeys; ++key)
        {
            const auto& x = a.getKeyMap (layer)[(size_t) key];
            const auto& y = b.getKeyMap (layer)[(size_t) key];
            ASSERT_EQ (x.events.size(), y.events.size()) << layer << "/" << key;
            EXPECT_EQ (x.bpm, y.bpm);
            EXPECT_EQ (x.tailMs, y.tailMs);
            for (size_t i = 0; i < x.events.size(); ++i)
            {
                EXPECT_EQ (x.events[i].note, y.events[i].note);
                EXPECT_EQ (x.events[i].waitMs, y.events[i].waitMs);
                EXPECT_EQ (x.events[i].muted, y.events[i].muted);
            }
        }
}
} // namespace

TEST (PluginState, ExactByteLayout)
{
    PluginProcessor p;
    fillDistinctSetUp (p);
    const auto block = stateOf (p);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());

    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // The length field is read little-endian. It must equal the size minus the 4 magic bytes, the
    // 4 length bytes and the 1 closing byte.
    const uint32_t length = (uint32_t) bytes[4] | ((uint32_t) bytes[5] << 8) | ((uint32_t) bytes[6] << 16)
                            | ((uint32_t) bytes[7] << 24);
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // Decodes exactly length bytes from offset 8, which leaves out the closing zero.
    const juce::String text (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (bytes + 8)), (size_t) length);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VexilloState version=\"5\" modOctaveBase=\"36\""))
        << text.substring (0, 120);
    // No line breaks and no double spaces: the writer prints the document on one line.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    EXPECT_FALSE (text.contains ("  "));

    const auto root = juce::parseXML (text);
    ASSERT_NE (root, nullptr);
    const int n = root->getNumAttributes();
    // The last seven root attributes, in this order, counted back from the total number of
    // attributes.
    const char* tail[] = { "keySnapScale", "velLaneH0", "velLaneH1", "velLaneH2", "bypassed", "presetName", "presetFile" };
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (root->getAttributeName (n - 7 + i), juce::String (tail[i]));
    EXPECT_EQ (root->getStringAttribute ("bypassed"), "1");
    EXPECT_EQ (root->getStringAttribute ("velLaneH2"), "300");
    // Three layer elements, in this order.
    ASSERT_EQ (root->getNumChildElements(), 3);
    EXPECT_EQ (root->getChildElement (0)->getTagName(), "Keys");
    EXPECT_EQ (root->getChildElement (1)->getTagName(), "KeysUpper1");
    EXPECT_EQ (root->getChildElement (2)->getTagName(), "KeysUpper2");
}

// The state is printed without building the document tree; its bytes must stay those of the tree
// written by the host framing helper, for an empty set-up, a distinct one and one with awkward text.
TEST (PluginState, BytesEqualTheTreeWrittenThroughTheHostHelper)
{
    // The reference: JUCE's copyXmlToBinary applied to the probe's state tree.
    const auto viaTree = [] (PluginProcessor& p)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*probe (p).stateTree(), block);
        return block;
    };

    PluginProcessor empty;
    EXPECT_EQ (stateOf (empty), viaTree (empty));

    PluginProcessor p;
    fillDistinctSetUp (p);
    EXPECT_EQ (stateOf (p), viaTree (p));

    // Escaping cases: ampersand, angle brackets, both kinds of quote, a non-ASCII letter, tab,
    // newline and a CDATA end marker.
    p.setPresetNameAndFile (juce::String::fromUTF8 ("A & <b> \"c\" 'd' \xc3\xa9\t\n]]>"), distinctPresetFile);
    // Extremes for number printing: a wait of 1e-7 ms, a tempo with nine decimals, a wait of
    // 3600000 ms and a zero tail.
    probe (p).placeClip (0, 0, twoNotes (0, 1.0e-7));
    p.getKeyMap (0)[0].bpm = 97.123456789;
    probe (p).placeClip (2, 64, twoNotes (64, 3600000.0));
    p.getKeyMap (2)[64].tailMs = 0.0;
    EXPECT_EQ (stateOf (p), viaTree (p));
}

// A chunk as the writer prints it is read without the element tree. Whatever text arrives, written or
// damaged, the result must be the one the full parser gives: same clips, settings and refusals.
TEST (PluginState, ReadingWithoutTheTreeMatchesTheFullParser)
{
    // A fixed seed, so every run repeats the same 120 rounds.
    juce::Random r (0xab1e);
    // Four kinds of value: whole numbers, multiples of 1/44.1, a wide signed range and small
    // fractions. Together they exercise the number forms the writer prints.
    const auto randomValue = [&r]
    {
        switch (r.nextInt (4))
        {
            case 0: return (double) r.nextInt (5000);
            case 1: return r.nextInt (3600000) / 44.1;
            case 2: return r.nextDouble() * 9.0e5 - 1.0e3;
            default: return 1.0e-5 + r.nextDouble() * 1.0e-3;
        }
    };

    // The reference path skips the 8 header bytes and the closing zero. It applies the parsed
    // document only when the text is valid UTF-8, and otherwise leaves the processor as it was set
    // up.
    const auto fullParser = [] (PluginProcessor& p, const juce::MemoryBlock& block)
    {
        const auto* bytes = static_cast<const char*> (block.getData()) + 8;
        const int length = (int) block.getSize() - 9;
        if (juce::CharPointer_UTF8::isValidString (bytes, length))
            probe (p).applyStateDocument (vexillo::attributes::parseCompleteDocument (juce::String::fromUTF8 (bytes, length)).get());
    };

    int readWithoutTree = 0, damagedReadWithoutTree = 0;
    for (int round = 0; round < 120; ++round)
    {
        PluginProcessor source;
        fillDistinctSetUp (source);
        // Rounds 1, 5, 9 and so on use a preset name that needs escaping.
        source.setPresetNameAndFile (round % 4 != 1 ? juce::String ("Set ") + juce::String (round)
                                                    : juce::String::fromUTF8 ("Sets & <Grooves> \xc3\xa9"),
                                     distinctPresetFile);
        // Up to 19 random keys per layer get a new tempo, a tail and 1 to 30 random events.
        for (int layer = 0; layer < numLayers; ++layer)
            for (int i = r.nextInt (20); --i >= 0;)
            {
                auto& s = source.getKeyMap (layer)[(size_t) r.nextInt (numKeys)];
                s.bpm = randomValue();
                s.tailMs = r.nextBool() ? 0.0 : randomValue();
                s.events.clear();
                for (int e = 1 + r.nextInt (30); --e >= 0;)
                    s.events.push_back ({ r.nextInt (128), r.nextInt (128), 1 + r.nextInt (16), r.nextBool(),
                                          randomValue(), r.nextInt (4) == 0 });
                s.updateNoteStats();
            }

        // Some set-ups hold numbers the writer prints in scientific notation, which the full parser reads.
        if (round % 5 == 4)
            source.getKeyMap (0)[60].events[1].waitMs = round % 2 == 0 ? 2.0e6 : 1.0e-7;

        auto block = stateOf (source);
        std::string text (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
        // Two rounds in three are damaged, then reframed with the damaged text's true length.
        if (round % 3 != 0)
        {
            // Damage in a few places: a changed byte, a dropped one or an inserted one.
            damageInPlaces (text, r, "\"<>/=& -.0123456789eEKkx", 1 + r.nextInt (3));
            block = frame (juce::String::fromUTF8 (text.data(), (int) text.size()), (int64_t) text.size());
        }

        auto maps = std::make_unique<std::array<KeyMap, numLayers>>();
        // Counts the rounds the fast reader accepts, so the comparison is shown to cover it and
        // not only the parser fallback.
        if (KeyMapXml::parseWrittenState (text.data(), text.size(), "VexilloState", *maps) != nullptr)
        {
            ++readWithoutTree;
            damagedReadWithoutTree += round % 3 != 0 ? 1 : 0;
        }

        // Both processors start from the same set-up, so a chunk that either one refuses leaves
        // them equal.
        PluginProcessor viaReader, viaParser;
        fillDistinctSetUp (viaReader);
        fillDistinctSetUp (viaParser);
        // One processor goes through the normal restore, the other straight through the full
        // parser.
        viaReader.setStateInformation (block.getData(), (int) block.getSize());
        fullParser (viaParser, block);
        expectSameClips (viaReader, viaParser);
        EXPECT_EQ (stateOf (viaReader), stateOf (viaParser)) << "round " << round;
    }
    // At least 21 of the 120 rounds, and at least three damaged ones, must be read by the fast
    // reader.
    EXPECT_GT (readWithoutTree, 20);
    EXPECT_GT (damagedReadWithoutTree, 2); // damage inside a number still reads without the tree
}

// A written chunk may name a key twice (edited by hand in the writer's own form): the later "Key" wins
// whole, tempo, tail and events, as in the full parser, even when the earlier one is a single note, whose
// note statistics clear a tail.
TEST (PluginState, KeyNamedTwiceInAWrittenChunkReadsLikeTheFullParser)
{
    // source has two-note clips on keys 60 and 61. single holds a one-note key 60 with tempo 90
    // and tail 500, used only for its written text.
    PluginProcessor source, single;
    probe (source).placeClip (0, 60, twoNotes (60, 120.0));
    probe (source).placeClip (0, 61, twoNotes (61, 90.0));
    auto& one = single.getKeyMap (0)[60];
    one.events = { { 72, 100, 1, true, 0.0, false } };
    one.bpm = 90.0;
    one.tailMs = 500.0; // kept by a single note only as text: the reader's statistics clear it

    const auto textOf = [] (const juce::MemoryBlock& block)
    { return std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9); };
    auto text = textOf (stateOf (source));
    const auto singleText = textOf (stateOf (single));
    // Cuts the whole Key element for key 60 out of the single-note state and inserts it before
    // source's own key 60, so the two-note element comes second.
    const auto keyStart = singleText.find ("<Key key=\"60\"");
    const auto keyEnd = singleText.find ("</Key>", keyStart) + std::strlen ("</Key>");
    ASSERT_NE (keyStart, std::string::npos);
    text.insert (text.find ("<Key key=\"60\""), singleText.substr (keyStart, keyEnd - keyStart));

    auto maps = std::make_unique<std::array<KeyMap, numLayers>>();
    // The fast reader accepts a key that is named twice.
    ASSERT_NE (KeyMapXml::parseWrittenState (text.data(), text.size(), "VexilloState", *maps), nullptr);

    PluginProcessor viaChunk, viaParser;
    const auto framed = frame (juce::String::fromUTF8 (text.data(), (int) text.size()));
    viaChunk.setStateInformation (framed.getData(), (int) framed.getSize());
    probe (viaParser).applyStateDocument (vexillo::attributes::parseCompleteDocument (juce::String::fromUTF8 (text.data(), (int) text.size())).get());
    expectSameClips (viaChunk, viaParser);

    // The later element wins whole: four events with 60 + 4 = 64 second, tempo 133, tail 75.5 and
    // two notes. Nothing is kept from the one-note element.
    const auto& key60 = viaChunk.getKeySequence (60, 0);
    ASSERT_EQ (key60.events.size(), 4u);
    EXPECT_EQ (key60.events[1].note, 64);
    EXPECT_EQ (key60.bpm, 133.0);
    EXPECT_EQ (key60.tailMs, 75.5);
    EXPECT_EQ (key60.noteCount, 2);
    // The neighbouring key 61 is untouched by the doubled key 60.
    EXPECT_EQ (viaChunk.getKeySequence (61, 0).events.size(), 4u);
}

// A chunk of the writer's schema in another layout (as a host or a hand may reformat it) is read without
// the tree and restores what the full parser restores; one with a foreign element goes to the parser.
TEST (PluginState, ChunkInAnyLayoutReadsLikeTheFullParser)
{
    PluginProcessor source;
    fillDistinctSetUp (source);
    const auto block = stateOf (source);
    const std::string written (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
    // Replaces every occurrence, resuming the search after the inserted text so a replacement is
    // never matched again.
    const auto replaced = [] (std::string text, const std::string& from, const std::string& to)
    {
        for (auto at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
            text.replace (at, from.size(), to);
        return text;
    };

    struct Case
    {
        const char* what;
        std::string text;
        bool withoutTree;
    };
    // Single quotes, indentation with comments and a tab after the element name, or no XML
    // declaration, still fit the writer's schema and are read fast. An extra element is refused by
    // the fast reader.
    const Case cases[] = {
        { "single quotes", replaced (written, "\"", "'"), true },
        { "indented with comments", replaced (replaced (written, "><", ">\n  <"), "<Key ", "<!-- key --><Key\t"), true },
        { "without the declaration", written.substr (written.find ("<VexilloState")), true },
        { "a foreign element", replaced (written, "<Keys>", "<Other/><Keys>"), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each variant must differ from the written text, or the case would test nothing.
        ASSERT_NE (c.text, written);
        auto maps = std::make_unique<std::array<KeyMap, numLayers>>();
        EXPECT_EQ (KeyMapXml::parseWrittenState (c.text.data(), c.text.size(), "VexilloState", *maps) != nullptr,
                   c.withoutTree);

        PluginProcessor viaChunk, viaParser;
        const auto framed = frame (juce::String::fromUTF8 (c.text.data(), (int) c.text.size()));
        viaChunk.setStateInformation (framed.getData(), (int) framed.getSize());
        probe (viaParser).applyStateDocument (
            vexillo::attributes::parseCompleteDocument (juce::String::fromUTF8 (c.text.data(), (int) c.text.size())).get());
        expectSameClips (viaChunk, viaParser);
        EXPECT_EQ (stateOf (viaChunk), stateOf (viaParser));
        // Every layout restores exactly the source's state, and the foreign element leaves no
        // trace.
        EXPECT_EQ (stateOf (viaChunk), block);
    }
}

// End tags damaged so that something stands between the name and the '>': the parser closes the element at
// the first '>' after "</", comments included, so the reader leaves such a chunk to it; reading on past the
// end tag would restore other clips than the parser does.
TEST (PluginState, DamagedEndTagsReadLikeTheFullParser)
{
    PluginProcessor source;
    fillDistinctSetUp (source);
    const auto block = stateOf (source);
    const std::string written (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
    // Changes the first occurrence only. An empty result marks a pattern that was not found, which
    // the assertion below catches.
    const auto replaced = [&written] (const std::string& from, const std::string& to)
    {
        auto text = written;
        const auto at = text.find (from);
        return at == std::string::npos ? std::string() : text.replace (at, from.size(), to);
    };
    // A complete event element, used as the content slipped into end tags.
    const std::string event = "<E n=\"5\" v=\"6\" c=\"7\" on=\"1\" w=\"8.0\"/>";

    // Each case puts content between an end tag's name and its closing '>'.
    const std::pair<const char*, std::string> cases[] = {
        { "an event before the '>'", replaced ("</Key>", "</Key" + event + "</Key>") },
        { "a comment holding a '>'", replaced ("</Key>", "</Key <!-- ><Key key=\"3\" bpm=\"90.0\">" + event + "</Key> -->>") },
        { "a layer's end tag with space and a key before the '>'",
          replaced ("</Keys>", "</Keys\t<Key key=\"4\" bpm=\"90.0\">" + event + "</Key></Keys>") },
    };
    for (const auto& [what, text] : cases)
    {
        SCOPED_TRACE (what);
        ASSERT_FALSE (text.empty());
        auto maps = std::make_unique<std::array<KeyMap, numLayers>>();
        // The fast reader must refuse every one of these chunks.
        EXPECT_EQ (KeyMapXml::parseWrittenState (text.data(), text.size(), "VexilloState", *maps), nullptr);

        PluginProcessor viaChunk, viaParser;
        // Both first restore the undamaged state, so they start equal whatever the damaged chunk
        // does.
        for (auto* p : { &viaChunk, &viaParser })
            p->setStateInformation (block.getData(), (int) block.getSize());
        const auto framed = frame (juce::String::fromUTF8 (text.data(), (int) text.size()));
        viaChunk.setStateInformation (framed.getData(), (int) framed.getSize());
        probe (viaParser).applyStateDocument (
            vexillo::attributes::parseCompleteDocument (juce::String::fromUTF8 (text.data(), (int) text.size())).get());
        expectSameClips (viaChunk, viaParser);
        EXPECT_EQ (stateOf (viaChunk), stateOf (viaParser));
    }
}

TEST (PluginState, ChunkWithManyRootAttributesReadsLikeTheFullParser)
{
    // The writer's one-line form with tens of thousands of extra root attributes (4000 names, each used
    // 16 times): the strict reader hands it to the full parser (its own lookups would take quadratic time)
    // and the result is the same.
    PluginProcessor source;
    fillDistinctSetUp (source);
    probe (source).placeClip (0, 61, twoNotes (61, 30.0));
    const auto block = stateOf (source);
    const std::string written (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
    // Inserts 64000 attributes right after the root's name, named x0 up to x(names − 1) in turn,
    // with values 0 to 9. With 4000 names each is used 16 times.
    const auto withExtra = [&written] (int names)
    {
        std::string extra;
        for (int i = 0; i < 64000; ++i)
            extra += " x" + std::to_string (i % names) + "=\"" + std::to_string (i % 10) + "\"";
        auto t = written;
        t.insert (t.find ("<VexilloState") + std::strlen ("<VexilloState"), extra);
        return t;
    };
    const auto text = withExtra (4000);

    auto maps = std::make_unique<std::array<KeyMap, numLayers>>();
    // Refused by the fast reader.
    EXPECT_EQ (KeyMapXml::parseWrittenState (text.data(), text.size(), "VexilloState", *maps), nullptr);

    PluginProcessor viaChunk, viaParser;
    const auto framed = frame (juce::String::fromUTF8 (text.data(), (int) text.size()));
    viaChunk.setStateInformation (framed.getData(), (int) framed.getSize());
    probe (viaParser).applyStateDocument (vexillo::attributes::parseCompleteDocument (juce::String::fromUTF8 (text.data(), (int) text.size())).get());
    expectSameClips (viaChunk, viaParser);
    EXPECT_EQ (stateOf (viaChunk), stateOf (viaParser));
    // The extra attributes change nothing that is saved, so the result equals the original block.
    EXPECT_EQ (stateOf (viaChunk), block);

    // With a name of its own for each, more names than any reader needs: refused, nothing changes.
    const auto distinct = frame (juce::String (withExtra (64000)));
    // With 64000 distinct names the chunk is refused outright, so viaChunk keeps the state
    // restored above.
    viaChunk.setStateInformation (distinct.getData(), (int) distinct.getSize());
    EXPECT_EQ (stateOf (viaChunk), block);
    // A fresh processor given the refused chunk stays equal to one that was never touched.
    PluginProcessor fresh, untouched;
    fresh.setStateInformation (distinct.getData(), (int) distinct.getSize());
    EXPECT_EQ (stateOf (fresh), stateOf (untouched));
}

TEST (PluginState, RoundTripIntoFreshProcessorLeavesEmptyHistoryAndUnmodifiedPreset)
{
    PluginProcessor a;
    fillDistinctSetUp (a);
    const auto block = stateOf (a);

    PluginProcessor b;
    // Gives b an undo step, a redo step and changed clips, all of which a restore must clear.
    probe (b).keepHistoryStep ({});
    probe (b).keepHistoryStep ({}, EngineProbe::Stack::redo);
    probe (b).placeClipsChanged (true);
    const int counter = b.getClipChangeCounter();
    b.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ (probe (b).settingsFingerprint(), probe (a).settingsFingerprint());
    EXPECT_EQ (b.getFocusedLayer(), 1);
    EXPECT_EQ (probe (b).input().modifierOctave, 36);
    EXPECT_EQ (probe (b).keysnap().rangeLow, 40);
    EXPECT_EQ (probe (b).keysnap().rangeHigh, 90);
    EXPECT_EQ (probe (b).keysnap().scaleMask & 0b10010001, 0b10010001); // C, E and G
    EXPECT_EQ (b.getVelLaneH (0), 10);
    // Lane 1 was left at its default, 34.
    EXPECT_EQ (b.getVelLaneH (1), 34);
    EXPECT_EQ (b.getVelLaneH (2), 300);
    EXPECT_TRUE ((b.getBypassParameter()->getValue() >= 0.5f));
    EXPECT_EQ (b.getPresetName(), a.getPresetName());
    EXPECT_EQ (probe (b).presetPath(), probe (a).presetPath());
    expectSameClips (a, b);

    EXPECT_EQ (probe (b).historyDepth(), 0u);
    EXPECT_EQ (probe (b).redoDepth(), 0u);
    EXPECT_FALSE (b.isPresetModified());
    // A restore counts as exactly one clip change.
    EXPECT_EQ (b.getClipChangeCounter(), counter + 1);
    EXPECT_TRUE (probe (b).pending().panic); // slots were reset silently: the next block ends sounding notes

    // And the restored processor writes the same block again.
    EXPECT_EQ (stateOf (b), block);
}

TEST (PluginState, RejectedBlocksChangeNothingBypassIncluded)
{
    // A valid document that would set transpose, bypass, preset name and a clip. None of it may
    // take effect through any of the bad blocks below.
    const juce::String goodDoc = "<VexilloState version=\"5\" transpose1=\"9\" bypassed=\"1\" presetName=\"X\">"
                                 "<Keys><Key key=\"60\"><E n=\"1\"/></Key></Keys></VexilloState>";
    const auto good = frame (goodDoc);

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
    // The same frame with its first magic byte changed.
    auto badMagic = good;
    static_cast<char*> (badMagic.getData())[0] = 'X';
    auto cutDoc = frame (goodDoc.substring (0, 40));

    // The zero-length case writes 0 for a real document. Writing 0x80000000 into the length field
    // makes a negative int. The length of 100000 has only 60 characters present behind it. The
    // preset, version 3, missing and textual version cases have the wrong root or version.
    const Case cases[] = {
        { "empty", {} },
        { "eight bytes", juce::MemoryBlock (good.getData(), 8) },
        { "bad magic", badMagic },
        { "zero length", frame (goodDoc, 0) },
        { "negative length", frame (goodDoc, 0x80000000LL) },
        { "length beyond data, document cut", frame (goodDoc.substring (0, 60), 100000) },
        { "document cut short", cutDoc },
        { "not XML", frame ("this is not xml at all") },
        { "preset root", frame ("<VexilloSketch version=\"5\" transpose1=\"9\"/>") },
        { "version 3", frame ("<VexilloState version=\"3\" transpose1=\"9\" bypassed=\"1\"/>") },
        { "no version", frame ("<VexilloState transpose1=\"9\" bypassed=\"1\"/>") },
        { "version text", frame ("<VexilloState version=\"five\" transpose1=\"9\" bypassed=\"1\"/>") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts from a processor with a clip, a preset name and one history step, so
        // any partial restore would show.
        PluginProcessor p;
        probe (p).placeClip (0, 5, twoNotes (5, 10.0));
        p.setPresetNameAndFile ("Keep", juce::File());
        probe (p).keepHistoryStep ({});
        const auto before = stateOf (p);
        const int counter = p.getClipChangeCounter();

        p.setStateInformation (c.block.getData(), (int) c.block.getSize());

        EXPECT_EQ (stateOf (p), before);
        // Bypass stays off even though the refused document sets it.
        EXPECT_FALSE ((p.getBypassParameter()->getValue() >= 0.5f));
        EXPECT_EQ (probe (p).historyDepth(), 1u);
        EXPECT_EQ (p.getClipChangeCounter(), counter);
        EXPECT_FALSE (probe (p).pending().panic);
    }
}

TEST (PluginState, AcceptedVariants)
{
    struct Case
    {
        const char* what;
        juce::String doc;
        int lengthSlack; // added to the length field
        int layer1Events, velLane0;
        const char* presetFile;
    };
    // Cases: a lowercase root with version 4; the legacy KeysUpper element read into layer 1;
    // KeysUpper1 taking precedence over it; a length field 5000 past the data; and a relative
    // preset path. velLaneH0 of 500 is expected back as 300 and -1 as 0, while without the
    // attribute it stays 34. The path /a/b/../c/P.sketch comes back as /a/c/P.sketch.
    const Case cases[] = {
        { "root tag in other case, version 4",
          "<vexillostate version=\"4\" velLaneH0=\"500\"><KeysUpper1><Key key=\"1\"><E/></Key></KeysUpper1></vexillostate>",
          0, 1, 300, "" },
        { "legacy KeysUpper fills layer 1",
          "<VexilloState version=\"5\" velLaneH0=\"-1\"><KeysUpper><Key key=\"1\"><E/><E/></Key></KeysUpper></VexilloState>",
          0, 2, 0, "" },
        { "KeysUpper1 wins over KeysUpper",
          "<VexilloState version=\"5\"><KeysUpper><Key key=\"1\"><E/><E/></Key></KeysUpper>"
          "<KeysUpper1><Key key=\"1\"><E/></Key></KeysUpper1></VexilloState>",
          0, 1, 34, "" },
        { "length field beyond the data, whole document present",
          "<VexilloState version=\"5\" presetFile=\"/a/b/../c/P.sketch\"/>", 5000, 0, 34, "/a/c/P.sketch" },
        { "relative preset file dropped", "<VexilloState version=\"5\" presetFile=\"rel/P.sketch\" presetName=\"P\"/>", 0, 0,
          34, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PluginProcessor p;
        probe (p).placeClip (1, 50, twoNotes (50, 1.0)); // replaced by every accepted state
        // The length field is the text's byte length plus the case's slack.
        const auto block = frame (c.doc, (int64_t) strlen (c.doc.toRawUTF8()) + c.lengthSlack);
        p.setStateInformation (block.getData(), (int) block.getSize());

        // Layer 1 key 50 is emptied, and key 1 holds the number of events the case names.
        EXPECT_TRUE (p.getKeySequence (50, 1).events.empty());
        EXPECT_EQ ((int) p.getKeySequence (1, 1).events.size(), c.layer1Events);
        EXPECT_EQ (p.getVelLaneH (0), c.velLane0);
        EXPECT_EQ (probe (p).presetPath(), juce::String (c.presetFile));
    }
}

TEST (PluginState, RestoreEndsNotesStillSounding)
{
    vexillo::test::EngineHarness h;
    auto& p = h.processor();
    // A note sounded by audition before the restore.
    p.queueAuditionMessage (juce::MidiMessage::noteOn (3, 64, (juce::uint8) 100));
    h.runBlocks (1);
    ASSERT_EQ (h.noteOns().size(), 1u);
    ASSERT_EQ (h.soundingNotes().size(), 1u);

    PluginProcessor source;
    juce::MemoryBlock block;
    source.getStateInformation (block);
    // Restores a default state over a running processor. The next block must end the sounding note
    // while keeping note-ons and note-offs paired.
    p.setStateInformation (block.getData(), (int) block.getSize());
    h.runBlocks (1);

    EXPECT_TRUE (h.soundingNotes().empty());
    EXPECT_TRUE (h.noteInvariantViolations().empty());
}
