#include "exchange/ClipImport.h"
#include "exchange/ClipMidiFile.h"
#include "exchange/ClipXml.h"
#include "state/AttributeReading.h"
#include "proof/ProofScenes.h"
#include "ClipTestSupport.h"

#include <chrono>
#include <cmath>

// Deterministic mutation fuzzing of the clip readers that take outside bytes: dropped MIDI and ".alc"
// files and clipboard text. Seeded and bounded in iterations and wall time so it runs in CI;
// VEXILLO_LONG_PROOF=n multiplies the iterations (n = 400 runs about two million inputs per reader). Every
// input must be read without a crash or a hang, and whatever comes out must stay within the clip ranges.

using vexillo::proof::Rng;
namespace ex = vexillo::exchange;

namespace
{
constexpr auto wallLimit = std::chrono::seconds (20);

int iterations (int base)
{
    if (const char* env = std::getenv ("VEXILLO_LONG_PROOF"))
        if (const auto n = std::strtol (env, nullptr, 10); n > 0)
            return base * (int) std::min<long> (n, 1000);
    return base;
}

using FuzzBytes = std::string;

const char* const tokens[] = { "MThd", "MTrk", "\xff\x51\x03", "\xff\x51\x00", "\xff\x01\x7f", "VX:", "VX:-9",
                               "\xff\x2f\x00", "\x90\x3c\x00", "\x80", "\xff\xff\xff\xff", "\x7f\x7f\x7f\x7f",
                               "<KeyTrack>", "<MidiKey Value='-1'/>", "Time='nan'", "Duration='1e400'", "</Notes>",
                               "<E n='60' w='inf'/>", "lay='7'", "off='-2147483648'", "<!--", "<![CDATA[", "<?x?>" };

// A run of sysex (F0) and escape (F7) events inserted at pos, each with delta 0, a declared length that is
// true, zero, short, or far past the track, up to 4096 data bytes and most often a closing F7. The length of
// the track chunk holding pos grows by the run most of the time, so the file still adds up and the events
// after the run are read as JUCE's reader finds them.
void addSysexRun (FuzzBytes& s, size_t pos, Rng& rng)
{
    FuzzBytes run;
    for (int n = rng.between (1, 64); n > 0; --n)
    {
        const auto dataBytes = (uint32_t) rng.between (0, rng.chance (0.2) ? 4096 : 16);
        const bool closed = rng.chance (0.7);
        const uint32_t declared[] = { dataBytes + (closed ? 1u : 0u), 0, dataBytes / 2, 0x0fffffff, (uint32_t) rng.between (0, 1 << 20) };
        auto length = declared[rng.chance (0.5) ? 0 : rng.between (1, (int) std::size (declared) - 1)];
        FuzzBytes vlq { (char) (length & 0x7f) };
        while ((length >>= 7) != 0)
            vlq.insert (vlq.begin(), (char) ((length & 0x7f) | 0x80));
        run += '\0';
        run += rng.chance (0.7) ? '\xf0' : '\xf7';
        run += vlq;
        for (uint32_t i = 0; i < dataBytes; ++i)
            run += (char) rng.between (0, 0x7f);
        if (closed)
            run += '\xf7';
    }
    pos = std::min (pos, s.size());
    s.insert (pos, run);

    const auto track = pos >= 8 ? s.rfind ("MTrk", pos - 8) : FuzzBytes::npos;
    if (track == FuzzBytes::npos || rng.chance (0.25))
        return;
    uint32_t size = 0;
    for (size_t i = track + 4; i < track + 8; ++i)
        size = (size << 8) | (uint8_t) s[i];
    size += (uint32_t) run.size();
    for (int i = 0; i < 4; ++i)
        s[track + 4 + (size_t) i] = (char) (size >> (24 - 8 * i));
}

void mutate (FuzzBytes& s, Rng& rng)
{
    const auto pos = [&] { return s.empty() ? size_t { 0 } : (size_t) rng.between (0, (int) s.size() - 1); };
    switch (rng.between (0, 8))
    {
        case 0: if (! s.empty()) s[pos()] ^= (char) (1 << rng.between (0, 7)); break;
        case 1: if (! s.empty()) s[pos()] = (char) rng.between (0, 255); break;
        case 2: if (! s.empty()) s.erase (pos(), (size_t) rng.between (1, 16)); break;
        case 3: if (! s.empty() && s.size() < 1u << 18) s.insert (pos(), s.substr (pos(), (size_t) rng.between (1, 64))); break;
        case 4: s.resize (pos()); break;
        case 5: s.insert (pos(), tokens[rng.between (0, (int) std::size (tokens) - 1)]); break;
        case 6: addSysexRun (s, pos(), rng); break;
        case 7:
        {
            // A run of distinct names, elements after a '>' or attributes before one: JUCE's name pool costs
            // the square of them. Now and then the run reaches the readers' bound; the names come from a
            // fixed range, so the pool the runs leave behind stays small.
            const int count = rng.between (0, 15) == 0 ? vexillo::attributes::maxDistinctNames - 32 + rng.between (0, 64)
                                                       : rng.between (1, 64);
            const int first = rng.between (0, 4096);
            const bool tags = rng.between (0, 1) == 0;
            FuzzBytes run;
            for (int i = first; i < first + count; ++i)
                run += tags ? "<d" + std::to_string (i) + "/>" : " d" + std::to_string (i) + "='1'";
            auto at = std::min (s.find ('>', pos()), s.size());
            if (tags)
                at = std::min (at + 1, s.size());
            else if (at > 0 && s[at - 1] == '/')
                --at;
            s.insert (at, run);
            break;
        }
        default:
        {
            // A 32-bit field (chunk size, tempo, track count) set to an edge value.
            static const uint32_t edges[] = { 0, 1, 0x7f, 0x80, 0xffff, 0x7fffffff, 0xffffffff, 0x0fffffff };
            const auto v = edges[rng.between (0, (int) std::size (edges) - 1)];
            const auto p = pos();
            for (int i = 0; i < 4 && p + (size_t) i < s.size(); ++i)
                s[p + (size_t) i] = (char) (v >> (24 - 8 * i));
        }
    }
}

void expectWithinRanges (const KeySequence& s)
{
    ASSERT_LE ((int) s.events.size(), ex::clipimport::maxEventsPerClip);
    EXPECT_TRUE (s.bpm >= 1.0 && s.bpm <= 999.0);
    EXPECT_TRUE (s.tailMs >= 0.0 && s.tailMs <= ex::clipimport::maxTailMs);
    for (const auto& e : s.events)
    {
        EXPECT_TRUE (e.note >= 0 && e.note <= 127);
        EXPECT_TRUE (e.noteOn ? (e.velocity >= 1 && e.velocity <= 127) : e.velocity >= 0 && e.velocity <= 127);
        EXPECT_TRUE (e.channel >= 1 && e.channel <= 16);
        EXPECT_TRUE (e.waitMs >= 0.0 && e.waitMs <= ex::clipimport::maxWaitMs);
    }
}

FuzzBytes fuzzGzipped (const FuzzBytes& text)
{
    juce::MemoryOutputStream out;
    {
        juce::GZIPCompressorOutputStream gz (out, 6, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        gz.write (text.data(), text.size());
    }
    return FuzzBytes ((const char*) out.getData(), out.getDataSize());
}

// Runs count mutants of the seeds through read, each result checked; returns the number read.
template <typename Read>
int fuzz (const std::vector<FuzzBytes>& seeds, int count, uint64_t seed, Read read)
{
    Rng rng (seed);
    const auto start = std::chrono::steady_clock::now();
    int done = 0;
    for (; done < count && std::chrono::steady_clock::now() - start < wallLimit; ++done)
    {
        auto input = seeds[(size_t) rng.between (0, (int) seeds.size() - 1)];
        for (int n = rng.between (1, 4); n > 0; --n)
            mutate (input, rng);
        read (input);
        if (::testing::Test::HasFailure())
        {
            ADD_FAILURE() << "input " << done << " of seed " << seed << ": "
                          << juce::String::toHexString (input.data(), (int) std::min<size_t> (input.size(), 256));
            break;
        }
    }
    return done;
}
} // namespace

TEST (ExchangeFuzz, ClipFilesAreReadWithinLimitsOrRefused)
{
    Rng rng (99);
    std::vector<KeyedSequence> clips;
    for (int key = 60; key < 63; ++key)
        clips.push_back ({ key, vexillo::proof::randomClip (rng, 6) });
    clips[1].sequence.tailMs = 300.0;
    juce::MemoryOutputStream several, one;
    ex::buildClipMidiFile (clips).writeTo (several, 1);
    ex::buildClipMidiFile ({ clips[0] }).writeTo (one, 1);
    const std::vector<FuzzBytes> midiSeeds { FuzzBytes ((const char*) several.getData(), several.getDataSize()),
                                         FuzzBytes ((const char*) one.getData(), one.getDataSize()) };

    const FuzzBytes alcText = "<Clip><CurrentEnd Value='8'/><KeyTrack><MidiKey Value='60'/><Notes>"
                          "<MidiNoteEvent Time='0' Duration='1' Velocity='90'/><MidiNoteEvent Time='2' Duration='0.5'/>"
                          "</Notes></KeyTrack><KeyTrack><Notes><MidiNoteEvent Time='1'/></Notes><MidiKey Value='64'/>"
                          "</KeyTrack></Clip>";

    const int midiRead = fuzz (midiSeeds, iterations (5000), 1, [] (const FuzzBytes& input)
    {
        // The event limit is checked on a count of what JUCE's reader would build: the two must agree on
        // every input, sysex and escape runs with lying lengths included.
        {
            juce::MemoryInputStream in (input.data(), input.size(), false);
            juce::MidiFile built;
            built.readFrom (in, false);
            size_t events = 0;
            for (int t = 0; t < built.getNumTracks(); ++t)
                events += (size_t) built.getTrack (t)->getNumEvents();
            ASSERT_EQ (ex::countMidiFileEvents (input.data(), input.size(), SIZE_MAX), events);
        }
        for (const auto& entry : ex::readMidiClipData (input.data(), input.size()))
        {
            EXPECT_TRUE (entry.keyOffset >= -1 && entry.keyOffset <= 127);
            expectWithinRanges (entry.sequence);
        }
    });
    // The XML inside is mutated and packed again (mutated gzip rarely unpacks at all), and the packed bytes
    // are mutated too.
    const int alcRead = fuzz ({ alcText }, iterations (2500), 2, [] (const FuzzBytes& text)
    {
        for (const auto& bytes : { fuzzGzipped (text), text })
            for (const auto& entry : ex::readAlcClipData (bytes.data(), bytes.size()))
                expectWithinRanges (entry.sequence);
    });
    const int packedRead = fuzz ({ fuzzGzipped (alcText) }, iterations (2500), 3, [] (const FuzzBytes& bytes)
    {
        for (const auto& entry : ex::readAlcClipData (bytes.data(), bytes.size()))
            expectWithinRanges (entry.sequence);
    });
    EXPECT_GT (midiRead + alcRead + packedRead, 0);
}

TEST (ExchangeFuzz, ClipboardTextIsReadWithinLimitsOrRefused)
{
    Rng rng (5);
    std::map<std::pair<int, int>, KeySequence> clips;
    for (int layer = 0; layer < 2; ++layer)
        for (int key = 40; key < 43; ++key)
            clips[{ layer, key }] = vexillo::proof::randomClip (rng, 4);
    const auto document = ex::createClipXml ({ { 0, { 40, 41, 42 } }, { 1, { 40, 42 } } },
                                             [&clips] (int key, int layer) { return clips[{ layer, key }]; });
    const FuzzBytes seed = ex::clipXmlText (*document).toStdString();

    fuzz ({ seed }, iterations (4000), 4, [] (const FuzzBytes& text)
    {
        // The clipboard's text keeps whatever bytes another program put there, UTF-8 or not.
        const auto read = ex::readClipXml (juce::String (juce::CharPointer_UTF8 (text.data()),
                                                         juce::CharPointer_UTF8 (text.data() + text.size())));
        if (! read.has_value())
            return;
        for (const auto& [offsets, clip] : read->entries)
        {
            EXPECT_TRUE (offsets.first >= 0 && offsets.first <= 2 && offsets.second >= 0 && offsets.second <= 127);
            expectWithinRanges (clip);
        }
    });
}
