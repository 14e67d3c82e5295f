#include "plugin/PluginProcessor.h"
#include "state/AttributeReading.h"
#include "support/EngineProbe.h"
#include "proof/ProofScenes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

// Deterministic mutation fuzzing of the readers that take outside input: the host's state chunk and the
// key-map XML that states and presets share. Seeded and bounded in iterations and time, so it runs in CI;
// VEXILLO_LONG_PROOF multiplies the iterations. Every input must be read without a crash or a hang, its
// result must stay within the documented ranges and sizes, and an input that is refused changes nothing.

using vexillo::proof::Rng;

namespace
{
constexpr auto fuzzWallLimit = std::chrono::seconds (15);

int iterations (int base)
{
    if (const char* env = std::getenv ("VEXILLO_LONG_PROOF"))
        if (const auto n = std::strtol (env, nullptr, 10); n > 0)
            return base * (int) std::min<long> (n, 1000);
    return base;
}

// Texts that readers of numbers and tags are likely to get wrong.
const char* const interestingTokens[] = {
    "-1", "0", "128", "-2147483648", "2147483647", "4294967296", "99999999999999999999", "1e308", "-1e308",
    "nan", "inf", "-inf", "0x7f", "1.5", "-0", "", " ", "\"", "<", ">", "&amp;", "&#0;", "\xff\xfe", "<E/>",
    "<Key key=\"5\"/>", "KEYS", "keysupper", "VEXILLOSTATE", "<!--", "<![CDATA[", "]]>", "<?xml version=\"1.0\"?>"
};

// One random change to a byte string: flips, inserts, deletions, duplications, truncation and tokens.
void mutate (std::string& s, Rng& rng)
{
    const auto pos = [&] { return s.empty() ? size_t { 0 } : (size_t) rng.between (0, (int) s.size() - 1); };

    switch (rng.between (0, 7))
    {
        case 0:
            if (! s.empty())
                s[pos()] ^= (char) (1 << rng.between (0, 7));
            break;
        case 1:
            if (! s.empty())
                s[pos()] = "<>\"=/&0123456789-. \0\xff"[rng.between (0, 20)];
            break;
        case 2:
            if (! s.empty())
            {
                const auto p = pos();
                s.erase (p, (size_t) rng.between (1, 64));
            }
            break;
        case 3:
            if (! s.empty() && s.size() < 1u << 20)
            {
                const auto p = pos();
                const auto chunk = s.substr (p, (size_t) rng.between (1, 256));
                s.insert (pos(), chunk);
            }
            break;
        case 4:
            s.resize (pos());
            break;
        case 5:
        {
            // Replaces the digits of a number with an interesting token.
            auto p = pos();
            while (p < s.size() && ! std::isdigit ((unsigned char) s[p]))
                ++p;
            auto end = p;
            while (end < s.size() && (std::isdigit ((unsigned char) s[end]) || s[end] == '.'))
                ++end;
            s.replace (std::min (p, s.size()), end - std::min (p, s.size()),
                       interestingTokens[rng.between (0, (int) std::size (interestingTokens) - 1)]);
            break;
        }
        case 6:
            s.insert (pos(), interestingTokens[rng.between (0, (int) std::size (interestingTokens) - 1)]);
            break;
        default:
        {
            // Changes the case of a tag or attribute name.
            const auto p = pos();
            for (size_t i = p; i < std::min (s.size(), p + 8); ++i)
                s[i] = (char) (std::isupper ((unsigned char) s[i]) ? std::tolower ((unsigned char) s[i])
                                                                    : std::toupper ((unsigned char) s[i]));
            break;
        }
    }
}

std::string chunkOf (PluginProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return std::string ((const char*) block.getData(), block.getSize());
}

void expectClipWithinRanges (const KeySequence& s, int key)
{
    SCOPED_TRACE ("key " + std::to_string (key));
    EXPECT_TRUE (std::isfinite (s.bpm) && s.bpm > 0.0);
    EXPECT_TRUE (std::isfinite (s.tailMs) && s.tailMs >= 0.0);
    for (const auto& e : s.events)
    {
        EXPECT_TRUE (e.note >= 0 && e.note <= 127);
        EXPECT_TRUE (e.velocity >= 0 && e.velocity <= 127);
        EXPECT_TRUE (e.channel >= 1 && e.channel <= numMidiChannels);
        EXPECT_TRUE (std::isfinite (e.waitMs) && e.waitMs >= 0.0);
    }
}
} // namespace

TEST (InputFuzz, StateChunkIsRestoredWholeOrRefusedWithoutChange)
{
    // Two processors with different set-ups: an accepted chunk must leave both alike (nothing of the old
    // set-up survives), a refused one must leave both as they were.
    PluginProcessor a, b;
    vexillo::proof::fillSet (a, 11, numLayers, 6, 4);
    vexillo::proof::fillSet (b, 12, 2, 3, 2);
    b.setTriggerMode ((int) TriggerMode::latch);
    probe (b).placeModifierOctave (60);
    b.setVisibleLayerCount (3);

    PluginProcessor source;
    vexillo::proof::fillSet (source, 13, numLayers, 8, 5);
    source.setLoopEnabled (true);
    const auto seedChunk = chunkOf (source);

    Rng rng (2024);
    const auto start = std::chrono::steady_clock::now();
    const int count = iterations (1500);
    int accepted = 0, refused = 0;

    for (int i = 0; i < count && std::chrono::steady_clock::now() - start < fuzzWallLimit; ++i)
    {
        auto input = seedChunk;
        for (int m = rng.between (1, 4); m > 0; --m)
            mutate (input, rng);

        const auto beforeA = vexillo::proof::stateText (a);
        const auto beforeB = vexillo::proof::stateText (b);
        // An exact-size copy, so that reading one byte past the chunk is caught by the address sanitizer.
        const juce::MemoryBlock chunk (input.data(), input.size());
        a.setStateInformation (chunk.getData(), (int) chunk.getSize());
        b.setStateInformation (chunk.getData(), (int) chunk.getSize());
        const auto afterA = vexillo::proof::stateText (a);
        const auto afterB = vexillo::proof::stateText (b);

        const bool refusedByBoth = afterA == beforeA && afterB == beforeB;
        if (! refusedByBoth)
        {
            ++accepted;
            ASSERT_EQ (afterA, afterB) << "iteration " << i << ": an accepted chunk left part of the old set-up\n"
                                       << input;
            // What a chunk restores is bounded by what it holds.
            EXPECT_LE ((size_t) afterA.length(), 64 * input.size() + 8192) << "iteration " << i;
            for (int layer = 0; layer < numLayers; ++layer)
                for (int key = 0; key < numKeys; ++key)
                    expectClipWithinRanges (a.getKeyMap (layer)[(size_t) key], key);

            // Back to two different set-ups for the next round.
            vexillo::proof::fillSet (a, 11 + (uint64_t) i, numLayers, 6, 4);
            vexillo::proof::fillSet (b, 12 + (uint64_t) i, 2, 3, 2);
            probe (b).placeModifierOctave (60);
        }
        else
        {
            ++refused;
        }
    }

    // The mutations must reach both outcomes, or the loop proves little.
    EXPECT_GT (accepted, 10);
    EXPECT_GT (refused, 10);
}

TEST (InputFuzz, KeyMapReaderKeepsEveryValueInRange)
{
    PluginProcessor source;
    vexillo::proof::fillSet (source, 21, 1, 10, 6);
    juce::XmlElement parent ("P");
    {
        const auto lock = probe (source).holdEngine();
        KeyMapXml::writeKeyMap (parent, source.getKeyMap (0), "Keys");
    }
    const auto seedText = parent.getChildElement (0)->toString().toStdString();

    Rng rng (7);
    const auto start = std::chrono::steady_clock::now();
    const int count = iterations (3000);
    int parsed = 0;

    for (int i = 0; i < count && std::chrono::steady_clock::now() - start < fuzzWallLimit; ++i)
    {
        auto text = seedText;
        for (int m = rng.between (1, 6); m > 0; --m)
            mutate (text, rng);

        const auto element = vexillo::attributes::parseCompleteDocument (juce::String::fromUTF8 (text.data(), (int) text.size()));
        if (element == nullptr)
            continue;
        ++parsed;

        auto keys = std::make_unique<KeyMap>();
        KeyMapXml::readKeyMap (*element, *keys);
        size_t events = 0;
        for (int key = 0; key < numKeys; ++key)
        {
            const auto& s = (*keys)[(size_t) key];
            expectClipWithinRanges (s, key);
            events += s.events.size();
            if (HasFailure())
                FAIL() << "iteration " << i << ":\n" << text;
        }
        EXPECT_LE (events, text.size() / 4 + 1) << "more events than the text can describe";
    }
    EXPECT_GT (parsed, 100);
}

TEST (InputFuzz, DocumentsTheParserCannotReadSafelyAreRefused)
{
    // Each of these hung JUCE's parser or made it expand entities; none is anything our writers produce.
    const char* const refused[] = {
        "<Keys><?x?>text</Keys>",
        "<Keys><Key key=\"1\"/<?xml version=\"1.0\"?>></Keys>",
        "<?xml version=\"1.0\"?>\n<Keys><?pi?> <E/></Keys>",
        "<!DOCTYPE Keys [<!ENTITY a \"&a;&a;\">]><Keys>&a;</Keys>",
        "<!doctype Keys SYSTEM \"/etc/passwd\"><Keys/>",
    };
    for (const auto* text : refused)
    {
        SCOPED_TRACE (text);
        EXPECT_EQ (vexillo::attributes::parseCompleteDocument (text), nullptr);
    }

    const char* const accepted[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Keys><Key key=\"1\"/></Keys>\r\n",
        "<Keys note=\"a &lt;? b\"/>",
        "  <Keys/>",
    };
    for (const auto* text : accepted)
    {
        SCOPED_TRACE (text);
        EXPECT_NE (vexillo::attributes::parseCompleteDocument (text), nullptr);
    }
}

TEST (InputFuzz, StateChunkWithInvalidUtf8IsRefusedWithoutChange)
{
    PluginProcessor source, target;
    vexillo::proof::fillSet (source, 31, 1, 4, 3);
    vexillo::proof::fillSet (target, 32, 2, 5, 2);
    auto input = chunkOf (source);
    const auto before = vexillo::proof::stateText (target);

    // A byte that never starts a character, inside an attribute value of an otherwise sound document.
    auto stray = input;
    stray.insert (stray.find ("presetName=\"") + 12, "\xff");
    stray[4] = (char) (stray[4] + 1); // the length field covers the added byte
    target.setStateInformation (stray.data(), (int) stray.size());
    EXPECT_EQ (vexillo::proof::stateText (target), before);

    // A lead byte that promises three more bytes, at the very end of the text the length field covers.
    input.resize (input.size() - 1); // drops the trailing zero byte
    input.back() = '\xf0';
    const juce::MemoryBlock chunk (input.data(), input.size());
    target.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (vexillo::proof::stateText (target), before);
}

TEST (InputFuzz, SettingsFileTheParserCannotReadIsIgnored)
{
    const auto file = juce::File::createTempFile (".xml");
    file.replaceWithText ("<VexilloSettings><?x?>text<WindowSize width=\"900\"/></VexilloSettings>");
    WindowSettings settings;
    settings.file = file;
    settings.load();
    EXPECT_EQ (settings.width, 0);
    file.deleteFile();
}

TEST (InputFuzz, NumbersWithHugeExponentsReadWithoutOverflow)
{
    // JUCE's reader overflowed a signed int on these (the undefined-behaviour sanitizer stops on it).
    struct Case
    {
        const char* text;
        double expected;
    };
    const Case cases[] = { { "1e99999999999", 0.0 },         { "1e-99999999999", 0.0 },
                           { "-7E+123456789012345", 0.0 },   { "2.5e-3", 0.0025 },
                           { "-1e0000000000000000003", -1000.0 }, { "4e12345678", 0.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_DOUBLE_EQ (vexillo::attributes::parseFiniteDouble (c.text), c.expected);
    }
}
