/*
 * Tests exporting key clips to standard MIDI files and importing them back. Small helpers assemble
 * expected bytes (header, track chunk, meta event), so writer output can be compared byte for byte
 * and then read back through juce::MidiFile or ex::readMidiClipData. Later tests cover tick
 * rounding, tempo encoding, note and file naming, restrikes, muted-note removal and notes shorter
 * than a tick. Export is then driven straight from a processor under an EngineHarness. The final
 * test checks that userTempFolderIn returns only a per-user folder with mode 0700.
 */
#include "exchange/ClipMidiFile.h"
#include "exchange/ClipImport.h"
#include "support/EngineProbe.h"
#include "platform/TempFolder.h"
#include "ClipTestSupport.h"
#include "MidiFileBytes.h"
#include "support/EngineHarness.h"

#include <sys/stat.h>
#include <unistd.h>

using vexillo::test::Bytes;
using vexillo::test::EngineHarness;
using vexillo::test::bytesOf;
using vexillo::test::concat;
using vexillo::test::describeClip;
using vexillo::test::noteOffEvent;
using vexillo::test::noteOnEvent;
using vexillo::test::text;
namespace ex = vexillo::exchange;

namespace
{
Bytes fileBytes (const std::vector<KeyedSequence>& clips) { return bytesOf (ex::buildClipMidiFile (clips)); }

// Format 1 with the track count in the low byte only; 0x03C0 is a division of 960 ticks per
// quarter note, the value getTimeFormat reports later.
Bytes header (int tracks) { return concat ({ text ("MThd"), { 0, 0, 0, 6, 0, 1, 0, (uint8_t) tracks, 0x03, 0xC0 } }); }

Bytes track (const Bytes& events)
{
    const auto n = events.size();
    // The chunk length is four big-endian bytes, as the MIDI file format requires.
    return concat ({ text ("MTrk"), { (uint8_t) (n >> 24), (uint8_t) (n >> 16), (uint8_t) (n >> 8), (uint8_t) n }, events });
}

Bytes meta (uint8_t type, const char* s)
{
    // Delta 0 and a one-byte length, which reads as a variable-length quantity only for strings
    // under 128 bytes.
    return concat ({ { 0x00, 0xFF, type, (uint8_t) std::strlen (s) }, text (s) });
}

KeySequence clipWithoutStats (std::vector<ClipEvent> events, double bpm, double tailMs)
{
    KeySequence s;
    s.events = std::move (events);
    s.bpm = bpm;
    s.tailMs = tailMs;
    return s; // statistics left alone: the writer must not depend on them
}

juce::MidiFile readBackBytes (const Bytes& bytes)
{
    juce::MidiFile file;
    juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
    EXPECT_TRUE (file.readFrom (in, true));
    return file;
}
} // namespace

TEST (ClipMidiFile, OneKeyFileByteForByte)
{
    const auto clip = clipWithoutStats ({ noteOnEvent (60, 0), noteOffEvent (60, 500) }, 120.0, 0.0);
    // A single clip names the file after its key's note, with 60 as C3.
    EXPECT_EQ (ex::clipExportFileName (1, 60), "Vexillo_C3.mid");

    // 0x07A120 is 500000 µs per quarter note, 120 BPM; the release delta 0x87 0x40 is 7 × 128 + 64
    // = 960 ticks, one quarter, 500 ms. A single clip gets a track name but no VX offset text.
    const auto expected = concat ({ header (1), track (concat ({ { 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20 },
                                                                  meta (0x03, "Vexillo C3"),
                                                                  { 0x00, 0x90, 60, 100 },
                                                                  { 0x87, 0x40, 0x80, 60, 0 },
                                                                  { 0x00, 0xFF, 0x2F, 0x00 } })) });
    const auto bytes = fileBytes ({ { 60, clip } });
    EXPECT_EQ (juce::String::toHexString (bytes.data(), (int) bytes.size()),
               juce::String::toHexString (expected.data(), (int) expected.size()));
}

TEST (ClipMidiFile, SeveralKeysCarryOffsetsTailMarkersAndRunningStatus)
{
    // Key 60: two note-ons in a row on channel 2 share a status byte; 250 ms of tail after 1000 ms.
    const auto first = clipWithoutStats ({ noteOnEvent (60, 0, 90, 2), noteOnEvent (64, 0, 200, 2), noteOffEvent (60, 1000, 2),
                                 noteOffEvent (64, 0, 2) },
                               120.0, 250.0);
    // Key 64: one quiet note at 60 BPM, its velocity written as stored.
    const auto second = clipWithoutStats ({ noteOnEvent (40, 250, 1), noteOffEvent (40, 250) }, 60.0, 0.0);

    // Channel 2 is written as status 0x91, so clip channels count from 1. The tail ends the track
    // at (1000 + 250) ms × 1.92 ticks per ms = 2400, with a controller event one tick before. VX:n
    // is each key's distance from the first exported key: 64 - 60 = 4.
    const auto expected = concat ({
        header (2),
        track (concat ({ { 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20 }, meta (0x03, "Vexillo C3"), meta (0x01, "VX:0"),
                         { 0x00, 0x91, 60, 90 },
                         { 0x00, 64, 127 },                 // running status, velocity above 127 written as 127
                         { 0x8F, 0x00, 0x81, 60, 0 },       // tick 1920
                         { 0x00, 64, 0 },
                         { 0x83, 0x5F, 0xB0, 102, 0 },      // tick 2399
                         { 0x01, 0xFF, 0x2F, 0x00 } })),    // tick 2400
        track (concat ({ { 0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40 }, meta (0x03, "Vexillo E3"), meta (0x01, "VX:4"),
                         { 0x81, 0x70, 0x90, 40, 1 },       // 250 ms at 60 BPM: tick 240
                         { 0x81, 0x70, 0x80, 40, 0 },
                         { 0x00, 0xFF, 0x2F, 0x00 } })),
    });
    // The second track's tempo 0x0F4240 is 1000000 µs, 60 BPM, so 960 ticks last a second.
    const auto bytes = fileBytes ({ { 60, first }, { 64, second } });
    EXPECT_EQ (juce::String::toHexString (bytes.data(), (int) bytes.size()),
               juce::String::toHexString (expected.data(), (int) expected.size()));
    // More than one clip names the file by its clip count instead of by note.
    EXPECT_EQ (ex::clipExportFileName (2, 60), "Vexillo_2_clips.mid");

    // Read back as any program reads it: the same notes, times and tempi.
    auto file = readBackBytes (bytes);
    ASSERT_EQ (file.getNumTracks(), 2);
    EXPECT_EQ (file.getTimeFormat(), 960);
    // After conversion timestamps are in seconds, so the second track's ticks 240 and 480 at 60
    // BPM read as 0.25 and 0.5.
    file.convertTimestampTicksToSeconds();
    const auto* t1 = file.getTrack (0);
    std::vector<std::pair<int, double>> onsets;
    for (const auto* holder : *t1)
        if (holder->message.isNoteOn())
            onsets.emplace_back (holder->message.getNoteNumber(), holder->message.getTimeStamp());
    EXPECT_EQ (onsets, (std::vector<std::pair<int, double>> { { 60, 0.0 }, { 64, 0.0 } }));
    const auto* t2 = file.getTrack (1);
    double on40 = -1.0, off40 = -1.0;
    for (const auto* holder : *t2)
    {
        if (holder->message.isNoteOn())
            on40 = holder->message.getTimeStamp();
        if (holder->message.isNoteOff())
            off40 = holder->message.getTimeStamp();
    }
    EXPECT_NEAR (on40, 0.25, 1e-9);
    EXPECT_NEAR (off40, 0.5, 1e-9);
}

TEST (ClipMidiFile, TempoTimingAndNamingRules)
{
    // Times that fall halfway between ticks go to the even one: at 62.5 BPM one ms is one tick.
    const auto halves = clipWithoutStats ({ noteOnEvent (60, 0.5), noteOffEvent (60, 1.0), noteOnEvent (61, 1.0), noteOffEvent (61, 1.0) },
                                62.5, 0.0);
    // The waits 0.5, 1, 1, 1 put events at 0.5, 1.5, 2.5 and 3.5 ms; rounding each wait alone
    // would give ticks 0, 1, 2, 3, so the expected 0, 2, 2, 4 shows that absolute times are
    // rounded.
    auto seq = ex::buildClipMidiSequence (halves, -1, {});
    juce::MidiFile f;
    // The sequence is in ticks at 960 per quarter, so the file must declare the same division for
    // the written deltas to match.
    f.setTicksPerQuarterNote (960);
    f.addTrack (seq);
    juce::MemoryOutputStream out;
    ASSERT_TRUE (f.writeTo (out, 1));
    const auto back = readBackBytes (Bytes ((const uint8_t*) out.getData(), (const uint8_t*) out.getData() + out.getDataSize()));
    std::vector<double> ticks;
    for (const auto* holder : *back.getTrack (0))
        if (holder->message.isNoteOnOrOff())
            ticks.push_back (holder->message.getTimeStamp());
    EXPECT_EQ (ticks, (std::vector<double> { 0, 2, 2, 4 })) << "0.5 -> 0, 1.5 -> 2, 2.5 -> 2, 3.5 -> 4";

    // No name, no offset: only the tempo leads the notes.
    EXPECT_TRUE (seq.getEventPointer (0)->message.isTempoMetaEvent());
    EXPECT_TRUE (seq.getEventPointer (1)->message.isNoteOn());

    struct TempoCase
    {
        double bpm;
        int micros;
        double ticksPerSecondAtEnd; // the note-off 1000 ms in
    };
    // Zero, negative and NaN tempi fall back to 500000 µs, where 1000 ms is 1920 ticks. At 90 BPM,
    // 60000000 / 90 = 666666.67 is written truncated. At 2 BPM a quarter would need 30000000 µs,
    // more than three bytes hold, so 16777215 is written and ticks follow that tempo: bpm × 0.016
    // ticks per ms.
    const TempoCase tempi[] = {
        { 0.0, 500000, 1920.0 },
        { -30.0, 500000, 1920.0 },
        { std::numeric_limits<double>::quiet_NaN(), 500000, 1920.0 },
        { 90.0, 666666, 1440.0 },
        // Below the slowest tempo three bytes carry: written at it, ticks from the same tempo.
        { 2.0, 0xFFFFFF, 1000.0 * 60000000.0 / 16777215.0 * 0.016 },
    };
    for (const auto& c : tempi)
    {
        SCOPED_TRACE (c.bpm);
        const auto s = ex::buildClipMidiSequence (clipWithoutStats ({ noteOnEvent (60, 0), noteOffEvent (60, 1000) }, c.bpm, 0.0),
                                                  -1, "x");
        const auto& tempo = s.getEventPointer (0)->message;
        ASSERT_TRUE (tempo.isTempoMetaEvent());
        const auto* data = tempo.getMetaEventData();
        // The tempo payload is three big-endian bytes of microseconds per quarter note.
        EXPECT_EQ ((data[0] << 16) | (data[1] << 8) | data[2], c.micros);
        // The last event is the note-off, with its timestamp in ticks.
        EXPECT_NEAR (s.getEventPointer (s.getNumEvents() - 1)->message.getTimeStamp(), c.ticksPerSecondAtEnd, 1e-6);
    }

    // Waits no tick count can carry are written at the last tick a delta can reach, not wrapped.
    const auto endless = clipWithoutStats ({ noteOnEvent (60, 0), noteOffEvent (60, 3.6e6), noteOnEvent (61, 3.6e6),
                                   noteOffEvent (61, 3.6e6), noteOnEvent (62, 3.6e6), noteOffEvent (62, 3.6e6) },
                                 999.0, 3.6e6);
    // At 999 BPM one ms is 15.984 ticks, so the strike at 18e6 ms would fall at 287712000 ticks,
    // past 268435455, the largest four-byte variable-length quantity.
    juce::MidiFile big;
    big.setTicksPerQuarterNote (960);
    big.addTrack (ex::buildClipMidiSequence (endless, -1, "x"));
    juce::MemoryOutputStream bigOut;
    ASSERT_TRUE (big.writeTo (bigOut, 1));
    const auto bigBack = readBackBytes (Bytes ((const uint8_t*) bigOut.getData(),
                                          (const uint8_t*) bigOut.getData() + bigOut.getDataSize()));
    double previous = 0.0;
    for (const auto* holder : *bigBack.getTrack (0))
    {
        EXPECT_GE (holder->message.getTimeStamp(), previous);
        EXPECT_LE (holder->message.getTimeStamp(), ex::maxTrackTick);
        previous = holder->message.getTimeStamp();
    }

    struct NameCase
    {
        int note;
        const char* name;
    };
    // Octaves put 60 at C3, so note 0 is C-2 and 127 is G8; sharps are spelled with #.
    const NameCase names[] = { { 60, "C3" }, { 61, "C#3" }, { 0, "C-2" }, { 54, "F#2" }, { 127, "G8" } };
    for (const auto& c : names)
        EXPECT_EQ (ex::clipNoteName (c.note), juce::String (c.name));
    // The # stays in the file name as written.
    EXPECT_EQ (ex::clipExportFileName (1, 54), "Vexillo_F#2.mid");
}

TEST (ClipMidiFile, RestrikesGetAReleaseAndMutedNotesLeaveTheirTimeBehind)
{
    // A note struck again before its release gets one just before the new strike.
    const auto restruck = clipWithoutStats ({ noteOnEvent (60, 0), noteOnEvent (60, 500), noteOffEvent (60, 500) }, 120.0, 0.0);
    // At 120 BPM, 500 ms is 960 ticks; a release is inserted at the restrike's tick, ahead of it,
    // and the clip's only release then closes the second strike at 1920.
    const auto seq = ex::buildClipMidiSequence (restruck, -1, {});
    std::vector<std::pair<bool, double>> notes;
    for (const auto* holder : seq)
        if (holder->message.isNoteOnOrOff())
            notes.emplace_back (holder->message.isNoteOn(), holder->message.getTimeStamp());
    EXPECT_EQ (notes, (std::vector<std::pair<bool, double>> { { true, 0 }, { false, 960 }, { true, 960 }, { false, 1920 } }));

    // A muted note followed by a sounding one: the sounding note keeps its absolute time; the clip its length.
    auto clip = clipWithoutStats ({ noteOnEvent (60, 100), noteOffEvent (60, 200), noteOnEvent (62, 50), noteOffEvent (62, 100) },
                        120.0, 30.0);
    clip.events[0].muted = true;
    // Removing the muted first note and its release carries their waits into the next event, so
    // note 62 still starts at 100 + 200 + 50 = 350 ms; the last event is untouched, so the tail
    // stays.
    ex::removeMutedNotes (clip);
    ASSERT_EQ (clip.events.size(), 2u);
    EXPECT_DOUBLE_EQ (clip.events[0].waitMs, 350.0);
    EXPECT_DOUBLE_EQ (clip.tailMs, 30.0);

    auto trailing = clipWithoutStats ({ noteOnEvent (60, 0), noteOffEvent (60, 100), noteOnEvent (62, 50), noteOffEvent (62, 100) },
                            120.0, 30.0);
    trailing.events[2].muted = true;
    // The clip ends at 250 + 30 = 280 ms; without the muted note the last event sits at 100, so
    // the tail becomes 280 - 100 = 180.
    ex::removeMutedNotes (trailing);
    ASSERT_EQ (trailing.events.size(), 2u);
    EXPECT_DOUBLE_EQ (trailing.tailMs, 180.0) << "a muted last note's time joins the tail";
}

namespace
{
struct SoundedNote
{
    int note = 0, channel = 0;
    double startMs = 0.0, endMs = -1.0; // -1: never released
};

// The notes of a clip as they sound: each strike with the next release of its note and channel.
std::vector<SoundedNote> soundedNotes (const KeySequence& clip)
{
    std::vector<SoundedNote> notes;
    double t = 0.0;
    for (const auto& e : clip.events)
    {
        t += e.waitMs;
        if (e.noteOn)
        {
            notes.push_back ({ e.note, e.channel, t, -1.0 });
            continue;
        }
        // A release closes the earliest still-open strike of its note and channel, so overlapping
        // strikes pair first in, first out.
        for (auto& n : notes)
            if (n.note == e.note && n.channel == e.channel && n.endMs < 0.0)
            {
                n.endMs = t;
                break;
            }
    }
    return notes;
}
} // namespace

TEST (ClipMidiFile, NotesShorterThanATickKeepTheirRelease)
{
    // One tick at 120 BPM and 960 ticks per quarter note; the notes below are shorter, so strike and release
    // round to one tick, where a reader puts the release first and the note would sound to the clip's end.
    constexpr double tickMs = 60000.0 / (120.0 * ex::clipFileTicksPerQuarter);
    // tickMs is 60000 / 115200 ≈ 0.52 ms; a 3840-PPQ tick is a quarter of that.
    constexpr double drumHitMs = 60000.0 / (120.0 * 3840.0); // one tick of a 3840-PPQ file
    struct Case
    {
        const char* name;
        KeySequence clip;
    };
    // In each case a release rounds into its strike's tick: 0.6 + 0.3 = 0.9 of a tick rounds to
    // tick 1 like the strike at 0.6, and 0.2 of a tick rounds to 0.
    const Case cases[] = {
        { "a one-tick drum hit from a 3840-PPQ file",
          clipWithoutStats ({ noteOnEvent (36, 1000), noteOffEvent (36, drumHitMs), noteOnEvent (38, 500), noteOffEvent (38, 200) }, 120.0, 300.0) },
        { "a release at its strike's very time", clipWithoutStats ({ noteOnEvent (60, 250), noteOffEvent (60, 0) }, 120.0, 0.0) },
        { "a strike rounded up, its release still inside that tick",
          clipWithoutStats ({ noteOnEvent (60, 0.6 * tickMs), noteOffEvent (60, 0.3 * tickMs) }, 120.0, 0.0) },
        { "a short chord, every release at its strike", clipWithoutStats ({ noteOnEvent (60, 0), noteOnEvent (64, 0), noteOnEvent (67, 0),
                                                                  noteOffEvent (60, 0.2 * tickMs), noteOffEvent (64, 0), noteOffEvent (67, 0) },
                                                                120.0, 100.0) },
        { "a short note struck again in the next tick", clipWithoutStats ({ noteOnEvent (60, 0), noteOffEvent (60, 0.2 * tickMs),
                                                                  noteOnEvent (60, 0.6 * tickMs), noteOffEvent (60, 100) },
                                                                120.0, 0.0) },
        { "a short last note with a tail shorter than a tick",
          clipWithoutStats ({ noteOnEvent (60, 0), noteOffEvent (60, 100), noteOnEvent (62, 10), noteOffEvent (62, 0.1 * tickMs) }, 120.0,
                  0.2 * tickMs) },
        { "the same on another channel beside a long note", clipWithoutStats ({ noteOnEvent (60, 0, 100, 2), noteOnEvent (60, 0, 100, 3),
                                                                     noteOffEvent (60, 0.4 * tickMs, 2), noteOffEvent (60, 400, 3) },
                                                                   120.0, 0.0) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bytes = fileBytes ({ { 60, c.clip } });
        // The exported bytes go through the clip importer, so writer and reader are checked
        // together; one key gives one clip.
        const auto read = ex::readMidiClipData (bytes.data(), bytes.size());
        ASSERT_EQ (read.size(), 1u);
        const auto before = soundedNotes (c.clip);
        const auto after = soundedNotes (read[0].sequence);
        ASSERT_EQ (after.size(), before.size()) << describeClip (read[0].sequence);
        for (size_t i = 0; i < before.size(); ++i)
        {
            SCOPED_TRACE (i);
            EXPECT_EQ (after[i].note, before[i].note);
            EXPECT_EQ (after[i].channel, before[i].channel);
            EXPECT_NEAR (after[i].startMs, before[i].startMs, tickMs);
            if (after[i].endMs < 0.0)
            {
                ADD_FAILURE() << "never released: " << describeClip (read[0].sequence);
                continue;
            }
            EXPECT_GT (after[i].endMs, after[i].startMs) << "at least one tick long";
            // A release may move up to a tick later, and a note shorter than a tick may be widened
            // to one, hence the bound max(original length, tick) + tick.
            EXPECT_LE (after[i].endMs - after[i].startMs, std::max (before[i].endMs - before[i].startMs, tickMs) + tickMs);
        }
    }
}

TEST (ClipMidiFile, ExportReadsTheProcessorSkipsSilentKeysAndQuantisesAsPlayed)
{
    EngineHarness harness;
    auto& p = harness.processor();
    p.setVisibleLayerCount (2);
    probe (p).placeClip (1, 62, clipWithoutStats ({ noteOnEvent (62, 0), noteOffEvent (62, 300) }, 120.0, 0.0));
    probe (p).placeClip (1, 64, clipWithoutStats ({ noteOnEvent (64, 10), noteOffEvent (64, 290) }, 120.0, 0.0));
    auto mutedOnly = clipWithoutStats ({ noteOnEvent (66, 0), noteOffEvent (66, 100) }, 120.0, 0.0);
    mutedOnly.events[0].muted = true;
    probe (p).placeClip (1, 66, mutedOnly);

    // Key 60 has no clip, 66 holds only a muted note and 200 is out of range, leaving 62 and 64.
    auto clips = ex::clipsForExport (p, { 60, 62, 64, 66, 200 }, 1);
    ASSERT_EQ (clips.size(), 2u) << "empty, muted-only and out-of-range keys contribute nothing";
    EXPECT_EQ (clips[0].key, 62);
    EXPECT_DOUBLE_EQ (clips[1].sequence.events[0].waitMs, 10.0) << "as played while quantisation is off";

    const auto seq = ex::buildClipMidiFile (clips);
    juce::String offsets;
    for (int t = 0; t < seq.getNumTracks(); ++t)
        for (const auto* holder : *seq.getTrack (t))
            if (holder->message.isTextMetaEvent() && holder->message.getMetaEventType() == 1)
                offsets << holder->message.getTextFromTextMetaEvent() << " ";
    // Offsets count from the first exported key, 62, so 64 gives VX:2; they travel as text meta
    // type 1.
    EXPECT_EQ (offsets, "VX:0 VX:2 ");

    probe (p).settingsToPlace().inputQuantPower = true;
    probe (p).settingsToPlace().inputQuantNote = 4; // sixteenths: 125 ms at 120 BPM
    probe (p).settingsToPlace().inputQuantAmount = 100;
    // At full quantise amount the 10 ms strike snaps to the nearest 125 ms grid line, 0, in the
    // exported copy only.
    clips = ex::clipsForExport (p, { 64 }, 1);
    ASSERT_EQ (clips.size(), 1u);
    EXPECT_DOUBLE_EQ (clips[0].sequence.events[0].waitMs, 0.0) << "on the grid, as the engine starts it";
    EXPECT_DOUBLE_EQ (p.getKeySequence (64, 1).events[0].waitMs, 10.0) << "the stored clip stays as played";

    const auto folder = juce::File::createTempFile ("exports");
    ASSERT_TRUE (folder.createDirectory());
    const auto written = ex::writeClipExport (clips, folder);
    // One clip on key 64 names the file after its note, E3.
    EXPECT_EQ (written.getFileName(), "Vexillo_E3.mid");
    EXPECT_TRUE (written.existsAsFile());
    EXPECT_EQ (ex::writeClipExport ({}, folder), juce::File()) << "nothing to write";
    // Writing into a folder that does not exist fails, reported as an empty juce::File.
    EXPECT_EQ (ex::writeClipExport (clips, folder.getChildFile ("missing")), juce::File()) << "a failed write";
    folder.deleteRecursively();
}

TEST (TempFolder, PrivateToTheUserAndNeverAPlantedLinkOrSharedFolder)
{
    const auto parent = juce::File::createTempFile ("tmp");
    ASSERT_TRUE (parent.createDirectory());
    // The expected folder name embeds the user's numeric id.
    const auto name = "Vexillo-" + juce::String ((juce::int64) getuid());

    const auto folder = vexillo::platform::userTempFolderIn (parent);
    ASSERT_EQ (folder, parent.getChildFile (name));
    struct stat info {};
    ASSERT_EQ (stat (folder.getFullPathName().toRawUTF8(), &info), 0);
    // Mode 0700 lets only the owner read, write or enter.
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    EXPECT_EQ (vexillo::platform::userTempFolderIn (parent), folder) << "found again";

    // Someone else's link under our name, or a folder others may write into, is not used.
    folder.deleteRecursively();
    const auto elsewhere = parent.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    // A symbolic link at the expected name, pointing at another directory, must make the lookup
    // return an empty File.
    ASSERT_EQ (symlink (elsewhere.getFullPathName().toRawUTF8(), folder.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (vexillo::platform::userTempFolderIn (parent), juce::File());
    unlink (folder.getFullPathName().toRawUTF8());
    ASSERT_TRUE (folder.createDirectory());
    // An existing real directory writable by everyone is refused too.
    chmod (folder.getFullPathName().toRawUTF8(), 0777);
    EXPECT_EQ (vexillo::platform::userTempFolderIn (parent), juce::File());

    // A missing parent yields an empty File.
    EXPECT_EQ (vexillo::platform::userTempFolderIn (parent.getChildFile ("absent")), juce::File());
    parent.deleteRecursively();
}
