/*
 * Exercises the clip exchange text from both sides. It writes a selection or a single key as an
 * XML document, reads it back with clamped and defaulted values, plans where a read document lands
 * on target keys, and pastes or cuts on a processor. The writer's output is pinned byte for byte
 * and by size and digest, and numbers must round-trip exactly. The reader must reject hostile or
 * oversized text without changing a clip or adding an undo step. Planning tests pass a ClipTable
 * as the reader of current clips, while processor tests run undo as a history request followed by
 * one processed block.
 */
#include "exchange/ClipPaste.h"
#include "state/AttributeReading.h"
#include "support/EngineProbe.h"
#include "ClipTestSupport.h"
#include "proof/ProofScenes.h"
#include "support/EngineHarness.h"

#include <cmath>
#include <cstring>

using vexillo::test::EngineHarness;
using vexillo::test::allClips;
using vexillo::test::differingKeys;
using vexillo::test::noteOffEvent;
using vexillo::test::noteOnEvent;
using vexillo::test::phrase;
namespace ex = vexillo::exchange;

namespace
{
// A note-on at time 0 and its note-off 250.5 ms later. The half millisecond makes the written wait
// a decimal that is not whole.
KeySequence twoEventClip (int note, double bpm, double tailMs)
{
    KeySequence s;
    s.events = { noteOnEvent (note, 0, 100), noteOffEvent (note, 250.5) };
    s.bpm = bpm;
    s.tailMs = tailMs;
    return s;
}

// Clips by (layer, key) standing in for the processor's.
struct ClipTable
{
    // Keyed by (layer, key).
    std::map<std::pair<int, int>, KeySequence> clips;

    // Called with (key, layer), the reverse of the map's order. A pair without an entry gives a
    // default KeySequence, which the writer treats as holding no clip.
    KeySequence operator() (int key, int layer) const
    {
        const auto found = clips.find ({ layer, key });
        return found != clips.end() ? found->second : KeySequence {};
    }
};

// Wraps Key elements in a VexilloClip root under the writer's header, with optional root
// attributes, to build hand-written reader input.
juce::String documentText (const char* keys, const char* rootAttributes = "")
{
    return juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VexilloClip ") + rootAttributes + ">" + keys
           + "</VexilloClip>";
}
} // namespace

// base and span cover keys 60 to 64, and layerSpan 2 counts layers 0 and 1. lay counts down from
// the top layer, so layer 0 writes lay 1 and layer 1 writes lay 0.
TEST (ClipXml, CopiedDocumentByteForByte)
{
    ClipTable table;
    table.clips[{ 0, 60 }] = twoEventClip (60, 120.0, 0.0);
    auto muted = twoEventClip (64, 90.0, 12.25);
    muted.events[0].muted = true;
    table.clips[{ 0, 64 }] = muted;
    table.clips[{ 1, 62 }] = twoEventClip (62, 120.0, 0.0);

    // Key 61 has no clip and layer 2 selects nothing, so neither writes a Key element.
    const auto document = ex::createClipXml ({ { 0, { 60, 61, 64 } }, { 1, { 62 } }, { 2, {} } }, std::cref (table));
    ASSERT_NE (document, nullptr);
    // Layer 0's keys come first in key order, then layer 1's. Whole numbers keep one decimal, and
    // m appears only on the muted event.
    const juce::String expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<VexilloClip base=\"60\" span=\"5\" layerSpan=\"2\">\r\n"
        "  <Key off=\"0\" lay=\"1\" bpm=\"120.0\" tail=\"0.0\">\r\n"
        "    <E n=\"60\" v=\"100\" c=\"1\" on=\"1\" w=\"0.0\"/>\r\n"
        "    <E n=\"60\" v=\"0\" c=\"1\" on=\"0\" w=\"250.5\"/>\r\n"
        "  </Key>\r\n"
        "  <Key off=\"4\" lay=\"1\" bpm=\"90.0\" tail=\"12.25\">\r\n"
        "    <E n=\"64\" v=\"100\" c=\"1\" on=\"1\" w=\"0.0\" m=\"1\"/>\r\n"
        "    <E n=\"64\" v=\"0\" c=\"1\" on=\"0\" w=\"250.5\"/>\r\n"
        "  </Key>\r\n"
        "  <Key off=\"2\" lay=\"0\" bpm=\"120.0\" tail=\"0.0\">\r\n"
        "    <E n=\"62\" v=\"100\" c=\"1\" on=\"1\" w=\"0.0\"/>\r\n"
        "    <E n=\"62\" v=\"0\" c=\"1\" on=\"0\" w=\"250.5\"/>\r\n"
        "  </Key>\r\n"
        "</VexilloClip>\r\n";
    EXPECT_EQ (ex::clipXmlText (*document), expected);

    // An empty selection gives no document at all, while a selection of clipless keys gives a root
    // with no children.
    EXPECT_EQ (ex::createClipXml ({ { 0, {} } }, std::cref (table)), nullptr) << "nothing selected";
    const auto empty = ex::createClipXml ({ { 1, { 40 } } }, std::cref (table));
    ASSERT_NE (empty, nullptr);
    EXPECT_EQ (empty->getNumChildElements(), 0) << "keys without clips write only the root";

    const auto single = ex::createSingleKeyClipXml (67, twoEventClip (67, 100.0, 5.0));
    // The one-key form sets base to the given key and span to 1, and writes no lay attribute.
    EXPECT_EQ (single->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
               "<VexilloClip base=\"67\" span=\"1\"><Key off=\"0\" bpm=\"100.0\" tail=\"5.0\">"
               "<E n=\"67\" v=\"100\" c=\"1\" on=\"1\" w=\"0.0\"/><E n=\"67\" v=\"0\" c=\"1\" on=\"0\" w=\"250.5\"/>"
               "</Key></VexilloClip>");
    EXPECT_EQ (ex::createSingleKeyClipXml (67, {})->getNumChildElements(), 0);
}

// The copy's text is what other instances and saved clipboards read: a copy of many long clips keeps every
// byte the writer has always produced (sizes and FNV-1a digests of that writer's texts for the same clips),
// whatever way the document is built.
TEST (ClipXml, LargeCopyKeepsItsBytes)
{
    // The expected sizes and digests below hold only for this seed and this order of draws,
    // because every rng call shifts the clips that follow.
    vexillo::proof::Rng rng (52);
    auto randomClip = [&rng] (int events)
    {
        KeySequence clip;
        // Tempi are whole about a quarter of the time and reals otherwise, and tails are zero half
        // the time, so both short and long number texts get written.
        clip.bpm = rng.between (0, 3) == 0 ? (double) rng.between (40, 200) : rng.real (1.0, 999.0);
        clip.tailMs = rng.between (0, 1) == 0 ? 0.0 : rng.real (0.0, 5000.0);
        // Each event draws a note, a velocity, a channel from 1 to 16, an on flag, a whole or real
        // wait of up to 3600000 ms, and is muted about one time in ten.
        for (int i = 0; i < events; ++i)
            clip.events.push_back ({ rng.between (0, 127), rng.between (0, 127), rng.between (1, 16), rng.between (0, 1) == 1,
                                     rng.between (0, 2) == 0 ? (double) rng.between (0, 999) : rng.real (0.0, 3600000.0),
                                     rng.between (0, 9) == 0 });
        return clip;
    };
    ClipTable table;
    table.clips[{ 0, 60 }] = randomClip (6000);
    table.clips[{ 0, 61 }] = randomClip (300);
    table.clips[{ 1, 30 }] = randomClip (2000);
    table.clips[{ 2, 127 }] = randomClip (1);
    const auto single = randomClip (4000);

    // FNV-1a over the text's UTF-8 bytes: each byte is xored into the hash, which is then
    // multiplied by the prime.
    auto fnv1a = [] (const juce::String& text)
    {
        uint64_t hash = 14695981039346656037ull;
        for (const auto* p = text.toRawUTF8(); *p != 0; ++p)
            hash = (hash ^ (uint8_t) *p) * 1099511628211ull;
        return hash;
    };
    // Key 59 is selected but empty, so it adds nothing to the text.
    const auto copy = ex::clipXmlText (*ex::createClipXml ({ { 0, { 59, 60, 61 } }, { 1, { 30 } }, { 2, { 127 } } }, std::cref (table)));
    const auto one = ex::clipXmlText (*ex::createSingleKeyClipXml (72, single));
    // Any change to the writer's number formatting, attribute order or whitespace alters these
    // sizes and digests.
    EXPECT_EQ (copy.getNumBytesAsUTF8(), 469828u);
    EXPECT_EQ (fnv1a (copy), 626979062679237236ull);
    EXPECT_EQ (one.getNumBytesAsUTF8(), 226827u);
    EXPECT_EQ (fnv1a (one), 15175621618936401909ull);
}

TEST (ClipXml, NumbersRoundTripExactly)
{
    // Waits, tails and tempi of every magnitude a clip holds: plain decimals, products of tempo arithmetic,
    // numbers close to 0 (some below the normal range) and random bit patterns in range.
    vexillo::proof::Rng rng (4);
    // Draws a millisecond value no larger than limit from one of four families.
    auto randomMs = [&rng] (double limit)
    {
        switch (rng.between (0, 3))
        {
            case 0: return rng.real (0.0, limit);
            // Powers of ten from 1e-320 up to the limit, so some values fall below the smallest
            // normal double.
            case 1: return std::pow (10.0, rng.real (-320.0, std::log10 (limit)));
            case 2: return std::min (limit, rng.between (1, 3600) * 1000.0 / rng.real (1.0, 999.0)); // beats at a tempo
            default:
            {
                double d = 0.0;
                do
                {
                    // The sign bit is cleared and the loop repeats until the value is at most
                    // limit. The negated test also rejects NaN and infinity, because both make the
                    // comparison false.
                    const uint64_t bits = rng.next() & 0x7fffffffffffffffull; // positive
                    std::memcpy (&d, &bits, sizeof (d));
                } while (! (d <= limit));
                return d;
            }
        }
    };

    // Counts every number that came back different. Only the first three differing waits are
    // reported in detail.
    int changed = 0;
    for (int clipIndex = 0; clipIndex < 20; ++clipIndex)
    {
        KeySequence clip;
        // Clip 0 pins the lowest tempo, 1.0.
        clip.bpm = clipIndex == 0 ? 1.0 : rng.real (1.0, 999.0);
        clip.tailMs = randomMs (ex::clipxml::maxTailMs);
        for (int i = 0; i < 100; ++i)
            clip.events.push_back ({ 60, i % 2 == 0 ? 100 : 0, 1, i % 2 == 0, randomMs (ex::clipxml::maxWaitMs), false });
        clip.updateNoteStats();
        clip.tailMs = randomMs (ex::clipxml::maxTailMs); // kept whatever the statistics made of it

        const auto text = ex::clipXmlText (*ex::createSingleKeyClipXml (60, clip));
        const auto document = ex::readClipXml (text);
        ASSERT_TRUE (document.has_value());
        ASSERT_EQ (document->entries.size(), 1u);
        const auto& back = document->entries.begin()->second;
        changed += back.bpm != clip.bpm;
        changed += back.tailMs != clip.tailMs;
        for (size_t i = 0; i < clip.events.size(); ++i)
            if (back.events[i].waitMs != clip.events[i].waitMs && ++changed <= 3)
                ADD_FAILURE() << juce::String (clip.events[i].waitMs, 20) << " came back as "
                              << juce::String (back.events[i].waitMs, 20);
    }
    // 20 clips, each with a tempo, a tail and 100 waits, make 20 × 102 = 2040 numbers.
    EXPECT_EQ (changed, 0) << "of 2040 numbers";

    // Whole numbers keep one decimal, as the format has always written them.
    const auto single = ex::createSingleKeyClipXml (60, twoEventClip (60, 120.0, 3600000.0));
    // A tempo of 120 and a tail of 3600000 are whole, so they are written with a trailing .0.
    const auto* key = single->getChildByName ("Key");
    ASSERT_NE (key, nullptr);
    EXPECT_EQ (key->getStringAttribute ("bpm"), "120.0");
    EXPECT_EQ (key->getChildElement (0)->getStringAttribute ("w"), "0.0");
    EXPECT_EQ (key->getChildElement (1)->getStringAttribute ("w"), "250.5");

    // Why the reader does not use JUCE's: it keeps 18 digits counting the zeros after the point, and reads
    // numbers below the normal range as 0, so these shortest texts would come back changed.
    for (const double value : { 0.0012345678901234567, 1.0e-310 })
    {
        const auto text = ex::clipXmlText (*ex::createSingleKeyClipXml (60, [value] {
            auto clip = twoEventClip (60, 120.0, 0.0);
            clip.events[1].waitMs = value;
            return clip;
        }()));
        // Takes the text of the last w attribute, which is the note-off's wait.
        const auto w = text.fromLastOccurrenceOf ("w=\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
        SCOPED_TRACE (w);
        // JUCE's own parse of the written text gives a different double, while readClipXml returns
        // the value exactly.
        EXPECT_NE (w.getDoubleValue(), value);
        EXPECT_EQ (ex::readClipXml (text)->entries.begin()->second.events[1].waitMs, value);
    }
}

// Feeds the reader malformed and out-of-range attributes, then checks the defaults and clamps it
// applies. A later key at the same position must replace an earlier one.
TEST (ClipXml, ReaderDefaultsClampsAndMends)
{
    // A lower-case key is still read as a Key, but an element named Other is not. Inside a key,
    // every child element counts as an event, the x included.
    const auto document = ex::readClipXml (documentText (
        "<key off='1' bpm='5000' tail='-4'><E n='300' v='0' c='0' w='-1'/><x n='-5' v='500' c='40' on='0' w='2e9' m='7'/>"
        "<E n='61' v='0' on='abc'/></key>"
        "<Key bpm='0.5' tail='7e9'/><Other off='9'/><Key off='1'><E n='70'/></Key>",
        "span='x'"));
    ASSERT_TRUE (document.has_value());
    // The root has no base, so none is reported. span='x' is present and reads as 0.
    EXPECT_FALSE (document->base.has_value());
    EXPECT_EQ (document->span.value_or (-1), 0) << "text without digits reads as 0";
    ASSERT_EQ (document->entries.size(), 2u) << "the later (0, 1) replaces the earlier";
    // The surviving (0, 1) entry is the later Key off='1', whose single event is note 70.
    EXPECT_EQ (document->entries.at ({ 0, 1 }).events.front().note, 70);

    // The same keys without the replacing one, so the clamped values of the first key can be
    // inspected.
    const auto reread = ex::readClipXml (documentText (
        "<key off='1' bpm='5000' tail='-4'><E n='300' v='0' c='0' w='-1'/><x n='-5' v='500' c='40' on='0' w='2e9' m='7'/>"
        "<E n='61' v='0' on='abc'/></key><Key bpm='0.5' tail='7e9'/>"));
    ASSERT_TRUE (reread.has_value());
    const auto& clip = reread->entries.at ({ 0, 1 });
    // bpm 5000 is capped at 999 and tail -4 is raised to 0.
    EXPECT_DOUBLE_EQ (clip.bpm, 999.0);
    EXPECT_DOUBLE_EQ (clip.tailMs, 0.0);
    ASSERT_EQ (clip.events.size(), 3u);
    // n 300 clamps to 127, v 0 on a note-on becomes 1, c 0 becomes 1, and w -1 becomes 0.
    EXPECT_EQ (clip.events[0].note, 127);
    EXPECT_EQ (clip.events[0].velocity, 1) << "a note-on never carries velocity 0";
    EXPECT_EQ (clip.events[0].channel, 1);
    EXPECT_TRUE (clip.events[0].noteOn) << "an E without \"on\" is a note-on";
    EXPECT_DOUBLE_EQ (clip.events[0].waitMs, 0.0);
    // In the x element, n -5 clamps to 0, v 500 to 127 and c 40 to 16, and m 7 counts as muted.
    EXPECT_EQ (clip.events[1].note, 0);
    EXPECT_EQ (clip.events[1].velocity, 127);
    EXPECT_EQ (clip.events[1].channel, 16);
    EXPECT_FALSE (clip.events[1].noteOn);
    EXPECT_TRUE (clip.events[1].muted);
    EXPECT_DOUBLE_EQ (clip.events[1].waitMs, ex::clipxml::maxWaitMs) << "huge waits are capped";
    EXPECT_FALSE (clip.events[2].noteOn) << "\"on\" without digits reads 0";
    EXPECT_EQ (clip.events[2].velocity, 0);
    // The Key without off sits at offset 0. Its bpm 0.5 is raised to 1 and its tail 7e9 is capped
    // at maxTailMs.
    const auto& second = reread->entries.at ({ 0, 0 });
    EXPECT_DOUBLE_EQ (second.bpm, 1.0);
    EXPECT_DOUBLE_EQ (second.tailMs, ex::clipxml::maxTailMs);
    // With no span or layerSpan on the root, offsets 0 and 1 on one layer give a key period of 2
    // and a layer period of 1.
    EXPECT_EQ (reread->keyPeriod(), 2);
    EXPECT_EQ (reread->layerPeriod(), 1);
}

//==================================================================================================
// Placement and tiling

namespace
{
// One row of the placement table: the target selection and transpose flag, the expected first note
// per layer and key, and the expected transposition shift per target key.
struct PasteCase
{
    const char* name;
    ex::KeySelection targets;
    bool transpose;
    // Expected: per layer the keys and the first note of the clip stored there.
    std::map<int, std::map<int, int>> stored;
    // Left empty when transposing is off.
    std::map<int, std::map<int, int>> shifts;
};

// Flattens a plan's edits into layer, key and first note, with -1 for a stored clip without
// events.
std::map<int, std::map<int, int>> storedFirstNotes (const ex::PastePlan& plan)
{
    std::map<int, std::map<int, int>> result;
    for (const auto& edit : plan.edits)
        for (const auto& entry : edit.sequences)
            result[edit.layer][entry.key] = entry.sequence.events.empty() ? -1 : entry.sequence.events.front().note;
    return result;
}
} // namespace

TEST (ClipXml, PlacementAndTilingTable)
{
    ClipTable copied;
    copied.clips[{ 0, 60 }] = twoEventClip (60, 120.0, 0.0);
    copied.clips[{ 0, 64 }] = twoEventClip (64, 120.0, 0.0);
    copied.clips[{ 1, 62 }] = twoEventClip (62, 120.0, 0.0);
    copied.clips[{ 0, 36 }] = twoEventClip (36, 120.0, 0.0);
    copied.clips[{ 0, 37 }] = twoEventClip (37, 120.0, 0.0);
    // Written and read back so the plan sees what a paste sees: base 60, span 5, entries 60 and 64
    // at lay 1, and 62 at lay 0.
    const auto threeKeys = *ex::readClipXml (ex::clipXmlText (*ex::createClipXml ({ { 0, { 60, 64 } }, { 1, { 62 } } },
                                                                                   std::cref (copied))));
    // A copy of keys 36 and 37, so its key period is 2.
    const auto twoKeys = *ex::readClipXml (ex::clipXmlText (*ex::createClipXml ({ { 0, { 36, 37 } } }, std::cref (copied))));

    // Focused layer 0, with that layer's modifier keys starting at 48.
    const ex::PasteContext context { 0, 48, 3 };
    const ClipTable nothing;

    // With one target, the document's lay-0 row lands on the target's layer and lay 1 one layer
    // below. Key offsets add to the target key, and transposing shifts notes by target minus base,
    // here 72 - 60 = 12.
    const PasteCase cases[] = {
        { "one target on layer 1: lay-1 clips land on layer 0", { { 1, { 72 } } }, true,
          { { 0, { { 72, 72 }, { 76, 76 } } }, { 1, { { 74, 74 } } } },
          { { 0, { { 72, 12 }, { 76, 12 } } }, { 1, { { 74, 12 } } } } },
        { "one target on layer 0: entries below layer 0 are skipped", { { 0, { 72 } } }, true,
          { { 0, { { 74, 74 } } } }, { { 0, { { 74, 12 } } } } },
        { "Shift keeps the pitches", { { 1, { 72 } } }, false,
          { { 0, { { 72, 60 }, { 76, 64 } } }, { 1, { { 74, 62 } } } }, {} },
        { "several targets tile the copy from the lowest key and top layer", { { 0, { 61, 62 } }, { 1, { 61, 63, 68 } } },
          false, { { 0, { { 61, 60 } } }, { 1, { { 63, 62 }, { 68, 62 } } } }, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Several targets repeat the copy every span keys from the lowest target, and every
        // layerSpan layers from the top target layer. On layer 0 (lay 1), 61 is offset 0 and takes
        // 60's clip, while 62 is offset 1 and gets nothing. On layer 1 (lay 0), 63 and 68 are both
        // offset 2 modulo 5 and take 62's clip.
        const auto plan = ex::planClipPaste (threeKeys, c.targets, c.transpose, false, context, std::cref (nothing));
        EXPECT_EQ (storedFirstNotes (plan), c.stored);
        EXPECT_EQ (plan.shifts, c.shifts);
    }

    // The two-key copy on six keys: 36's clip on 60, 62, 64 and 37's on 61, 63, 65, each moved from its key.
    const auto tiled = ex::planClipPaste (twoKeys, { { 0, { 60, 61, 62, 63, 64, 65 } } }, true, false, context,
                                          std::cref (nothing));
    // The period of 2 from key 60 gives 36's clip to the even keys and 37's clip to the odd ones,
    // each transposed by its own distance. So 62 shifts by 62 - 36 = 26 and 65 by 65 - 37 = 28.
    EXPECT_EQ (storedFirstNotes (tiled), (std::map<int, std::map<int, int>> {
                                             { 0, { { 60, 60 }, { 61, 61 }, { 62, 62 }, { 63, 63 }, { 64, 64 }, { 65, 65 } } } }));
    EXPECT_EQ (tiled.shifts.at (0).at (62), 26);
    EXPECT_EQ (tiled.shifts.at (0).at (65), 28);

    // Several targets skip the keys that cannot take a clip: modifier keys of the focused layer.
    const auto aroundModifiers = ex::planClipPaste (twoKeys, { { 0, { 58, 59, 60, 61 } } }, false, false, context,
                                                    std::cref (nothing));
    // 58 and 59 fall in the focused layer's modifier range, which starts at 48, so they are left
    // out of the pasted keys.
    EXPECT_EQ (aroundModifiers.pasted, (ex::KeySelection { { 0, { 60, 61 } } }));

    // Selections: the pasted keys, a target layer that received nothing deselected.
    const auto selection = ex::planClipPaste (threeKeys, { { 0, { 60 } }, { 2, { 61, 62 } } }, false, false, context,
                                              std::cref (nothing));
    // Tiling starts from key 60 on top layer 2, and only 62 on layer 2 matches an entry (offset 2,
    // lay 0). Layer 0 gets nothing and stays in the result with an empty set, while untargeted
    // layer 1 is absent.
    EXPECT_EQ (selection.pasted, (ex::KeySelection { { 0, {} }, { 2, { 62 } } }));
}

// A single target places the whole copy or nothing. One key that would land off the keyboard, or
// on a modifier key of the focused layer, empties the plan.
TEST (ClipXml, OneTargetIsAllOrNothing)
{
    ClipTable copied;
    for (int key = 40; key <= 51; ++key)
        copied.clips[{ 0, key }] = twoEventClip (key, 120.0, 0.0);
    // Keys 40 and 51 give base 40 and span 12.
    const auto span12 = *ex::readClipXml (ex::clipXmlText (*ex::createClipXml ({ { 0, { 40, 51 } } }, std::cref (copied))));
    const auto oneKey = *ex::readClipXml (ex::clipXmlText (*ex::createSingleKeyClipXml (40, copied (40, 0))));
    const ClipTable nothing;
    // This time the focused layer is 1, again with modifier keys from 48.
    const ex::PasteContext context { 1, 48, 3 };

    EXPECT_TRUE (ex::planClipPaste (span12, { { 0, { 120 } } }, true, false, context, std::cref (nothing)).isEmpty())
        << "key 131 does not exist, so nothing is pasted";
    // At 116, the entry for 51 lands on 127, the last key, so the paste fits.
    EXPECT_FALSE (ex::planClipPaste (span12, { { 0, { 116 } } }, true, false, context, std::cref (nothing)).isEmpty());
    EXPECT_TRUE (ex::planClipPaste (oneKey, { { 1, { 50 } } }, true, false, context, std::cref (nothing)).isEmpty())
        << "a modifier key of the focused layer";
    EXPECT_FALSE (ex::planClipPaste (oneKey, { { 0, { 50 } } }, true, false, context, std::cref (nothing)).isEmpty())
        << "the same key on an unfocused layer";

    // A key the document could not place (an offset past the keyboard) refuses a one-target paste; tiling
    // pastes what the document holds, its one entry on every key.
    const auto withBadKey = *ex::readClipXml (documentText ("<Key off='0'><E n='60'/></Key><Key off='400'><E n='61'/></Key>"
                                                            "<Key off='1' lay='9'><E n='62'/></Key>"));
    // off 400 lies past the keyboard and lay 9 past the layers. Both are dropped and flagged,
    // which leaves the one entry at offset 0.
    EXPECT_TRUE (withBadKey.skippedKeys);
    EXPECT_EQ (withBadKey.entries.size(), 1u);
    // One target refuses because the document lost keys, while two targets tile the remaining
    // entry onto both.
    EXPECT_TRUE (ex::planClipPaste (withBadKey, { { 0, { 70 } } }, true, false, context, std::cref (nothing)).isEmpty());
    EXPECT_EQ (ex::planClipPaste (withBadKey, { { 0, { 70, 71 } } }, true, false, context, std::cref (nothing)).pasted,
               (ex::KeySelection { { 0, { 70, 71 } } }));
}

// Mixing keeps the receiver's tempo and rescales the copy's waits by the copy's tempo over the
// receiver's.
TEST (ClipXml, PasteMixScalesTheCopyToTheReceiversTempo)
{
    ClipTable here;
    here.clips[{ 0, 70 }] = phrase (40, 120.0, 0.0);
    const auto copy90 = *ex::readClipXml (ex::clipXmlText (*ex::createSingleKeyClipXml (70, phrase (80, 90.0, 0.0))));

    // Pasting key 70 onto key 70 with transpose gives a shift of 0. So the copy's notes stay at 80
    // and 82 and the receiver's at 40 and 42, which the loop below tells apart with note >= 80.
    const auto plan = ex::planClipPaste (copy90, { { 0, { 70 } } }, true, true, { 0, 48, 1 }, std::cref (here));
    ASSERT_EQ (plan.edits.size(), 1u);
    const auto& mixed = plan.edits[0].sequences[0].sequence;
    EXPECT_DOUBLE_EQ (mixed.bpm, 120.0);
    ASSERT_EQ (mixed.events.size(), 8u);
    double t = 0.0, lastOfCopy = 0.0;
    for (const auto& e : mixed.events)
    {
        t += e.waitMs;
        if (e.note >= 80)
            lastOfCopy = t;
    }
    // The copy's last note-off sits at 250 + 0 + 250 = 500 ms at 90 BPM. At the receiver's 120
    // that becomes 500 × 90 / 120 = 375 ms.
    EXPECT_DOUBLE_EQ (lastOfCopy, 500.0 * 90.0 / 120.0);

    // A copied key without events, pasted with mix, leaves the receiver; without mix it empties it.
    const auto emptyKey = *ex::readClipXml (documentText ("<Key off='0'/>"));
    // The copied Key at offset 0 has no events.
    const auto kept = ex::planClipPaste (emptyKey, { { 0, { 70 } } }, true, true, { 0, 48, 1 }, std::cref (here));
    EXPECT_EQ (kept.edits[0].sequences[0].sequence.events.size(), 4u);
    const auto emptied = ex::planClipPaste (emptyKey, { { 0, { 70 } } }, true, false, { 0, 48, 1 }, std::cref (here));
    EXPECT_TRUE (emptied.edits[0].sequences[0].sequence.events.empty());
}

//==================================================================================================
// Against a processor

namespace
{
// A processor with three layers holding the same clips as the placement table: 60 and 64 on layer
// 0, 62 on layer 1.
class ClipXmlProcessor : public ::testing::Test
{
protected:
    EngineHarness harness;
    PluginProcessor& p = harness.processor();

    void SetUp() override
    {
        p.setVisibleLayerCount (3);
        probe (p).placeClip (0, 60, phrase (60));
        probe (p).placeClip (0, 64, phrase (64, 90.0));
        probe (p).placeClip (1, 62, phrase (62));
    }

    void undo()
    {
        p.requestHistoryCommand (-1);
        harness.runBlocks (1);
    }
};
} // namespace

// The same layout as the first placement case, run through the processor: one target at key 72 of
// layer 1 puts the lay-1 row on layer 0.
TEST_F (ClipXmlProcessor, PasteAcrossLayersAndCutAreOneUndoStepEach)
{
    const auto text = ex::copyClipsText (p, { { 0, { 60, 64 } }, { 1, { 62 } } });
    const auto before = allClips (p);

    const auto plan = ex::pasteClipsFromText (p, p, text, { { 1, { 72 } } }, true, false);
    EXPECT_EQ (plan.pasted, (ex::KeySelection { { 0, { 72, 76 } }, { 1, { 74 } } }));
    EXPECT_EQ (p.getKeySequence (72, 0).events.front().note, 72);
    EXPECT_DOUBLE_EQ (p.getKeySequence (76, 0).bpm, 90.0);
    EXPECT_EQ (p.getKeySequence (74, 1).events.front().note, 74);
    ASSERT_EQ (probe (p).historyDepth(), 1u);
    undo();
    EXPECT_TRUE (differingKeys (before, allClips (p)).empty());

    // Cut: the text first, then the keys emptied in one step that undo takes back; the text stays.
    const auto cutText = ex::copyClipsText (p, { { 0, { 60, 61 } } });
    // A cut is two separate calls: the text is taken first, then the keys are deleted.
    ex::deleteSelectedClips (p, { { 0, { 60, 61 } } });
    EXPECT_FALSE (p.getKeySequence (60, 0).hasClip());
    undo();
    EXPECT_TRUE (differingKeys (before, allClips (p)).empty());
    // The restored clips write the same text as they did before the cut.
    EXPECT_EQ (cutText, ex::copyClipsText (p, { { 0, { 60, 61 } } }));
}

// Every malformed, hostile or oversized text must give an empty plan, leave all clips as they were
// and add no undo step.
TEST_F (ClipXmlProcessor, HostileTextStoresNothingAndAddsNoUndoStep)
{
    const auto good = ex::copyClipsText (p, { { 0, { 60 } } });
    // 5000 unclosed E elements, each nested inside the one before.
    const auto deep = "<VexilloClip><Key>" + juce::String::repeatedString ("<E>", 5000) + "</Key></VexilloClip>";
    // One event more than maxEventsPerClip.
    const auto manyEvents = "<VexilloClip><Key>" + juce::String::repeatedString ("<E/>", ex::clipxml::maxEventsPerClip + 1)
                            + "</Key></VexilloClip>";
    juce::String manyNames = "<VexilloClip><Key><E n='60'/></Key>";
    // i runs up to maxDistinctNames inclusive, which gives one more distinct attribute name than
    // that bound.
    for (int i = 0; i <= vexillo::attributes::maxDistinctNames; ++i)
        manyNames << "<X a" << i << "='1'/>";
    manyNames << "</VexilloClip>";
    // 300000 filler comments, checked further down to exceed maxTextBytes.
    const auto megabytes = "<VexilloClip><Key><E n='60'/>"
                           + juce::String::repeatedString ("<!-- filler filler filler filler -->", 300000)
                           + "</Key></VexilloClip>";

    struct Case
    {
        const char* name;
        juce::String text;
    };
    std::vector<Case> cases = {
        { "empty", {} },
        { "not XML", "hello" },
        { "another root", good.replace ("VexilloClip", "VexilloState") },
        { "cut off", good.dropLastCharacters (30) },
        { "no keys", documentText ("") },
        { "only keys without clips", documentText ("<Other/>") },
        { "an infinite wait", documentText ("<Key><E n='60' w='inf'/></Key>") },
        { "a wait that is not a number", documentText ("<Key><E n='60' w='nan'/></Key>") },
        { "an overflowing tail", documentText ("<Key tail='1e400'><E n='60'/></Key>") },
        { "an infinite tempo", documentText ("<Key bpm='-Infinity'><E n='60'/></Key>") },
        { "a key offset past the keyboard", documentText ("<Key off='2147483647'><E n='60'/></Key>") },
        { "a negative key offset", documentText ("<Key off='-3'><E n='60'/></Key>") },
        { "a layer offset past the layers", documentText ("<Key lay='3'><E n='60'/></Key>") },
        { "deep nesting", deep },
        { "nesting past what a clip document needs", "<VexilloClip><Key off='0'><E n='60'>"
                                                         + juce::String::repeatedString ("<x>", 20)
                                                         + juce::String::repeatedString ("</x>", 20) + "</E></Key></VexilloClip>" },
        { "more events than a clip may hold", manyEvents },
        { "megabytes of text", megabytes },
        { "a document type", "<!DOCTYPE x [<!ENTITY a 'b'>]>" + documentText ("<Key><E n='60'/></Key>") },
        { "more distinct names than any reader needs", manyNames },
    };
    // Three texts whose bytes are not valid UTF-8, each built with an explicit end pointer.
    for (const auto* bytes : { "<VexilloClip><Key><E n='60'/></Key>\xf0>", "<VexilloClip><Key><E n='6\xff'/></Key></VexilloClip>",
                               "<VexilloClip><Key><E n='60'/></Key></VexilloClip\xe2>" })
        cases.push_back ({ "text that is not UTF-8", juce::String (juce::CharPointer_UTF8 (bytes),
                                                                   juce::CharPointer_UTF8 (bytes + std::strlen (bytes))) });

    const auto before = allClips (p);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_TRUE (ex::pasteClipsFromText (p, p, c.text, { { 0, { 70 } } }, true, false).isEmpty());
        EXPECT_TRUE (differingKeys (before, allClips (p)).empty());
        EXPECT_EQ (probe (p).historyDepth(), 0u);
    }
    // Confirms that the megabytes case really exceeds the text limit.
    EXPECT_GT (megabytes.getNumBytesAsUTF8(), ex::clipxml::maxTextBytes);

    // The same paste with the good text stores.
    EXPECT_FALSE (ex::pasteClipsFromText (p, p, good, { { 0, { 70 } } }, true, false).isEmpty());
}

//==================================================================================================
// Copies at the limits

namespace
{
// How a limit case's events are written: as a dropped file's notes are (two- and three-digit values,
// waits of an eighth note at 120 BPM), or as short as the writer writes any event (one-digit values, no
// wait), which packs the most events and nodes into the text.
enum class Writing
{
    typical,
    shortest
};

// Builds alternating note-on and note-off events. The typical writing uses notes 36 to 99, on
// velocities 64 to 127 and off waits of 125 ms. The shortest writing uses single-digit values and
// zero waits. seed varies the values from key to key.
KeySequence limitClip (int events, bool muted, Writing writing, int seed)
{
    KeySequence clip;
    clip.bpm = 120.0;
    clip.tailMs = 250.0;
    clip.events.resize ((size_t) events);
    for (int i = 0; i < events; ++i)
    {
        const bool on = i % 2 == 0;
        auto& e = clip.events[(size_t) i];
        if (writing == Writing::typical)
            e = { 36 + (i / 2 + seed) % 64, on ? 64 + (i + seed) % 64 : 0, 1 + seed % 16, on, on ? 0.0 : 125.0, muted };
        else
            e = { (i / 2 + seed) % 10, on ? 1 + (i + seed) % 9 : 0, 1 + seed % 9, on, 0.0, muted };
    }
    clip.updateNoteStats();
    return clip;
}

// The first difference between two clips as the paste must keep them, or an empty text.
std::string clipDifference (const KeySequence& expected, const KeySequence& actual)
{
    // Compares tempo, tail and every field of every event exactly, and returns a short name for
    // the first mismatch.
    if (expected.bpm != actual.bpm || expected.tailMs != actual.tailMs)
        return "tempo or tail";
    if (expected.events.size() != actual.events.size())
        return std::to_string (actual.events.size()) + " events instead of " + std::to_string (expected.events.size());
    for (size_t i = 0; i < expected.events.size(); ++i)
    {
        const auto& a = expected.events[i];
        const auto& b = actual.events[i];
        if (a.note != b.note || a.velocity != b.velocity || a.channel != b.channel || a.noteOn != b.noteOn
            || a.waitMs != b.waitMs || a.muted != b.muted)
            return "event " + std::to_string (i);
    }
    return {};
}

struct LimitCase
{
    const char* name;
    std::vector<int> keysPerLayer; // how many keys from key 0 up hold a clip, layers 0 up
    int eventsPerKey;              // 0: as many shortest events as the text limit takes in one key
    bool muted;
    Writing writing;
    bool beyondTheLimit = false; // past the text limit (auto-sized: by one note): refused
};
} // namespace

// What one window copies within the clip text's limit, another window pastes whole: each copy is written
// by the copy from one processor and pasted by the paste into a second one, whose every key must then
// hold the clip copied from it. One target key takes the copy's shape; the copy of every key of three
// layers is pasted on every key, which leaves the focused layer's modifier octave out as a paste does.
// The copy and the paste agree on either side of the limit: a copy the paste would refuse gives no text
// and says why, in the keyboards' form and in the note editor's one-key form.
TEST (ClipXml, CopiesWithinTheTextLimitPasteWhole)
{
    // 65536 events make 32768 notes, and the third case puts 170 events on each of 3 × 128 keys.
    // Two keys of 44000 events fit, while two of 48000 do not.
    const LimitCase cases[] = {
        { "a clip at the import's limit (a dropped MIDI file of 32768 notes)", { 1 }, 65536, false, Writing::typical },
        { "every key of three layers with 170 events", { 128, 128, 128 }, 170, false, Writing::typical },
        { "two keys of 22000 notes each", { 2 }, 44000, false, Writing::typical },
        { "two keys of 24000 notes each: refused", { 2 }, 48000, false, Writing::typical, true },
        { "as many events as the text limit takes in one clip", { 1 }, 0, false, Writing::shortest },
        { "as many nodes as the text limit takes: muted events", { 1 }, 0, true, Writing::shortest },
        { "one event beyond the text limit: refused", { 1 }, 0, false, Writing::shortest, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Separate processors for the copy and the paste, so the paste starts from the text alone.
        EngineHarness copyHarness, pasteHarness;
        auto& from = copyHarness.processor();
        auto& to = pasteHarness.processor();
        from.setVisibleLayerCount (3);
        to.setVisibleLayerCount (3);
        const auto untouched = allClips (to);

        ex::KeySelection selection;
        // Places a clip of the given size on keys 0 upward of each layer and selects them, with a
        // different seed for each key. Calling it again overwrites the same keys.
        auto fill = [&] (int eventsPerKey)
        {
            for (int layer = 0; layer < (int) c.keysPerLayer.size(); ++layer)
                for (int key = 0; key < c.keysPerLayer[(size_t) layer]; ++key)
                {
                    probe (from).placeClip (layer, key, limitClip (eventsPerKey, c.muted, c.writing, layer * numKeys + key));
                    selection[layer].insert (key);
                }
        };

        int eventsPerKey = c.eventsPerKey;
        // Measures the text at 4 and 6 events and takes the difference as the bytes per note, then
        // fills whole notes into what is left under the limit. For example, 1000 bytes left at 25
        // bytes per note gives 4 + 2 × 40 = 84 events, and a beyond case adds one note more.
        if (eventsPerKey == 0)
        {
            // Past one note (whose clip keeps no tail) the text grows by the same bytes with every note:
            // measured on two and three notes, then filled up to the limit.
            fill (4);
            const auto twoNotes = ex::copyClipsText (from, selection).getNumBytesAsUTF8();
            fill (6);
            const auto perNote = ex::copyClipsText (from, selection).getNumBytesAsUTF8() - twoNotes;
            eventsPerKey = 4 + 2 * (int) ((ex::clipxml::maxTextBytes - twoNotes) / perNote) + (c.beyondTheLimit ? 2 : 0);
        }
        fill (eventsPerKey);
        const auto text = ex::copyClipsText (from, selection);
        const auto bytes = text.getNumBytesAsUTF8();
        // The copy path that applies the limit and gives either the text or a refusal.
        const auto copy = ex::clipCopyText (selection, ex::accessTo (from).read);
        // For a one-key selection, the note editor's single-key copy must refuse exactly when the
        // reader would reject its text.
        if (selection.size() == 1 && selection.begin()->second.size() == 1)
        {
            // Key 0 of the single selected layer, in getKeySequence's (key, layer) order.
            const auto clip = from.getKeySequence (0, selection.begin()->first);
            const auto oneKey = ex::singleKeyClipCopyText (0, clip);
            const auto oneKeyText = ex::clipXmlText (*ex::createSingleKeyClipXml (0, clip));
            EXPECT_EQ (oneKey.isRefused(), ! ex::readClipXml (oneKeyText).has_value()) << "the note editor's copy";
            EXPECT_TRUE (oneKey.text == (oneKey.isRefused() ? juce::String() : oneKeyText));
        }
        // Beyond the limit, the copy gives no text and its refusal names the limit and the actual
        // size. Pasting the writer's text anyway is refused with the limit in the message and
        // changes nothing.
        if (c.beyondTheLimit)
        {
            EXPECT_GT (bytes, ex::clipxml::maxTextBytes);
            EXPECT_TRUE (copy.text.isEmpty());
            EXPECT_TRUE (copy.refusal.startsWith ("the text is larger than " + juce::String ((juce::int64) ex::clipxml::maxTextBytes)
                                                  + " bytes (" + juce::String ((juce::int64) bytes) + ")"))
                << copy.refusal;
            juce::String refusal;
            EXPECT_TRUE (ex::pasteClipsFromText (to, to, text, { { 0, { 0 } } }, true, false, &refusal).isEmpty());
            EXPECT_TRUE (refusal.contains (juce::String ((juce::int64) ex::clipxml::maxTextBytes) + " bytes")) << refusal;
            EXPECT_TRUE (differingKeys (untouched, allClips (to)).empty());
            EXPECT_EQ (probe (to).historyDepth(), 0u);
            continue;
        }
        // A case meant to fit must really fit for the paste checks below to apply.
        if (bytes > ex::clipxml::maxTextBytes)
        {
            ADD_FAILURE() << "the case must be a copy within the limit";
            continue;
        }
        EXPECT_FALSE (copy.isRefused()) << copy.refusal;
        EXPECT_TRUE (copy.text == text) << "the copy puts the writer's text on the clipboard";

        // One target (the copy's lowest key on its top layer), or every key of every copied layer.
        const int topLayer = (int) c.keysPerLayer.size() - 1;
        // A single copied layer pastes on one target, key 0 of that layer. Several layers paste on
        // every copied key.
        const bool everyKey = c.keysPerLayer.size() > 1;
        ex::KeySelection targets { { topLayer, { 0 } } };
        if (everyKey)
            targets = selection;
        juce::String refusal;
        const auto plan = ex::pasteClipsFromText (to, to, text, targets, true, false, &refusal);
        if (plan.isEmpty())
        {
            ADD_FAILURE() << "nothing pasted: " << refusal << " (" << bytes << " bytes)";
            continue;
        }
        EXPECT_EQ (probe (to).historyDepth(), 1u) << "one undo step";

        // The paste processor's focused layer and modifier range decide which keys the
        // full-keyboard paste skips.
        const auto context = ex::pasteContextOf (to);
        for (const auto& [layer, keys] : selection)
            for (const int key : keys)
            {
                SCOPED_TRACE ("layer " + std::to_string (layer) + " key " + std::to_string (key));
                const bool modifierKey = layer == context.focusedLayer && key >= context.modifierBase
                                         && key < context.modifierBase + numModifiers;
                // Pasting on every key leaves the focused layer's modifier keys empty. Every other
                // key must hold exactly the clip copied from it.
                if (everyKey && modifierKey)
                    EXPECT_FALSE (to.getKeySequence (key, layer).hasClip());
                else
                    EXPECT_EQ (clipDifference (from.getKeySequence (key, layer), to.getKeySequence (key, layer)), "");
            }
    }
}
