/*
 * Checks that MIDI files and gzipped XML clip documents become key sequences with the right key
 * offsets, tempo, timing and limits, and that dropping them stores clips on keys. Anonymous
 * helpers build inputs by hand: note tracks and MIDI files through JUCE, raw chunk bytes for the
 * malformed cases, and gzip for the XML text. Data flows from files on disk through
 * importClipFiles, or from bytes through readMidiClipData and readAlcClipData, into
 * ImportedKeySequence entries. Those entries then go through dropImportedClips into an
 * EngineHarness processor, whose clips and undo history are checked afterwards.
 */
#include "exchange/ClipImport.h"
#include "support/EngineProbe.h"
#include "exchange/ClipMidiFile.h"
#include "state/AttributeReading.h"
#include "ClipTestSupport.h"
#include "MidiFileBytes.h"
#include "proof/ProofScenes.h"
#include "support/EngineHarness.h"

#include <sys/stat.h>
#include <unistd.h>

using vexillo::test::Bytes;
using vexillo::test::EngineHarness;
using vexillo::test::allClips;
using vexillo::test::bytesOf;
using vexillo::test::concat;
using vexillo::test::describe;
using vexillo::test::describeClip;
using vexillo::test::differingKeys;
using vexillo::test::noteOffEvent;
using vexillo::test::noteOnEvent;
using vexillo::test::phrase;
using vexillo::test::sameClip;
namespace ex = vexillo::exchange;

namespace
{
// Compresses the text with gzip framing at the highest level, so the XML readers get a whole gzip
// stream.
Bytes gzipped (const juce::String& text)
{
    juce::MemoryOutputStream out;
    {
        // The inner scope destroys the compressor before out is read, which finishes the gzip
        // stream; reading out inside the scope would give a stream without its end.
        juce::GZIPCompressorOutputStream gz (out, 9, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        // Written as UTF-8 with no byte order mark and line endings left as they are, so the
        // stream holds exactly the text's bytes.
        gz.writeText (text, false, false, nullptr);
    }
    const auto* d = static_cast<const uint8_t*> (out.getData());
    return Bytes (d, d + out.getDataSize());
}

// A folder of dropped files, removed with the fixture.
class DropFolder
{
public:
    // The folder path comes from the member initialiser below, which runs before this body, so
    // createDirectory acts on that fresh temporary name.
    DropFolder() { folder.createDirectory(); }
    ~DropFolder() { folder.deleteRecursively(); }

    // Any file of the same name is replaced. The full path is returned because importClipFiles
    // takes absolute paths; a relative name is one of the cases it skips.
    juce::String write (const juce::String& name, const Bytes& bytes)
    {
        const auto f = folder.getChildFile (name);
        f.replaceWithData (bytes.data(), bytes.size());
        return f.getFullPathName();
    }

    // createTempFile only picks an unused name in the temporary folder; the constructor turns that
    // name into a directory.
    juce::File folder = juce::File::createTempFile ("drops");
};

// A track of notes: (tick, note, on) with velocity 100 on channel 1.
juce::MidiMessageSequence noteTrack (std::initializer_list<std::tuple<double, int, bool>> notes, double tempoBpm = 0.0,
                                     const char* text = nullptr)
{
    juce::MidiMessageSequence track;
    // A tempo meta event holds microseconds per quarter note, truncated to an int. For example, 90
    // BPM gives 666666, which reads back as 90.00009 BPM.
    if (tempoBpm > 0.0)
        track.addEvent (juce::MidiMessage::tempoMetaEvent ((int) (60000000.0 / tempoBpm)), 0.0);
    // Text meta event type 1, placed at tick 0; the importer reads key offsets such as "VX:2" from
    // it.
    if (text != nullptr)
        track.addEvent (juce::MidiMessage::textMetaEvent (1, text), 0.0);
    for (const auto& [tick, note, on] : notes)
        track.addEvent (on ? juce::MidiMessage::noteOn (1, note, (juce::uint8) 100) : juce::MidiMessage::noteOff (1, note), tick);
    return track;
}

// Tracks are added in list order, and the order matters: without offsets, each note track takes
// the next key.
juce::MidiFile fileOf (std::initializer_list<juce::MidiMessageSequence> tracks, int tpq = 960)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote (tpq);
    for (const auto& t : tracks)
        file.addTrack (t);
    return file;
}

// Adds up every event's wait, releases included, and records the running time at each note-on. For
// example, waits of 0 (on), 500 (off) and 0 (on) give onsets 0 and 500.
std::vector<double> onsetTimes (const KeySequence& s)
{
    std::vector<double> times;
    double t = 0.0;
    for (const auto& e : s.events)
    {
        t += e.waitMs;
        if (e.noteOn)
            times.push_back (t);
    }
    return times;
}

// A type-0 file of one track chunk holding exactly these event bytes.
Bytes oneTrackFile (const Bytes& events, uint32_t headerLength = 6)
{
    // Writes the header length as given, big-endian, but always follows it with six header bytes.
    // A length other than 6 therefore moves where a reader that trusts it looks for the first
    // chunk.
    Bytes file { 'M', 'T', 'h', 'd' };
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back ((uint8_t) (headerLength >> shift));
    // Format 0, one track, and a division of 0x01E0, which is 480 ticks per quarter note, followed
    // by the track chunk tag.
    file.insert (file.end(), { 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k' });
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back ((uint8_t) (events.size() >> shift));
    file.insert (file.end(), events.begin(), events.end());
    return file;
}

// A variable-length quantity of up to four bytes.
Bytes varLength (uint32_t value)
{
    // Builds the quantity from the low seven bits up, putting each higher group in front with the
    // continuation bit set. For example, 200 becomes 0x81 0x48, since 200 = 1 × 128 + 72.
    Bytes bytes { (uint8_t) (value & 0x7f) };
    while ((value >>= 7) != 0)
        bytes.insert (bytes.begin(), (uint8_t) ((value & 0x7f) | 0x80));
    return bytes;
}

// count controllers in running status, three bytes each: delta 0, controller 1, value 0.
Bytes runningControllers (size_t count)
{
    Bytes bytes;
    bytes.reserve (count * 3);
    // The bytes carry no status byte, so they only make sense after an event that sets a
    // controller status, which each following triple then reuses.
    for (size_t i = 0; i < count; ++i)
        bytes.insert (bytes.end(), { 0x00, 0x01, 0x00 });
    return bytes;
}

// The events JUCE's own reader builds from the bytes, whether or not it accepts the file.
size_t juceEventCount (const Bytes& bytes)
{
    juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
    juce::MidiFile file;
    // The result of readFrom is ignored so that files JUCE rejects are still counted. Passing
    // false adds no note-offs of JUCE's own, so only events present in the bytes are counted.
    file.readFrom (in, false);
    size_t count = 0;
    for (int t = 0; t < file.getNumTracks(); ++t)
        count += (size_t) file.getTrack (t)->getNumEvents();
    return count;
}

// Gives the key offset of each entry, in order, so tests can compare placements as one vector.
std::vector<int> keysOf (const std::vector<ex::ImportedKeySequence>& entries)
{
    std::vector<int> keys;
    for (const auto& e : entries)
        keys.push_back (e.keyOffset);
    return keys;
}
} // namespace

// An exported pair of clips on keys 60 and 64 must read back as offsets 0 and 4. The first clip
// keeps its channel, velocity and tempo, and the second clip is unchanged.
TEST (ClipImport, OwnExportComesBackAsTheSameClipsOnTheSameSpacing)
{
    KeySequence a;
    a.events = { noteOnEvent (60, 0, 90, 3), noteOffEvent (60, 400, 3), noteOnEvent (67, 100, 30), noteOffEvent (67, 500) };
    a.bpm = 96.0;
    a.tailMs = 250.0;
    a.updateNoteStats();
    KeySequence b = phrase (64, 120.0, 0.0);

    DropFolder drops;
    const auto written = ex::writeClipExport ({ { 60, a }, { 64, b } }, drops.folder);
    const auto entries = ex::importClipFiles ({ written.getFullPathName() });
    // Offsets are relative to the lowest exported key: 60 becomes 0 and 64 becomes 4.
    ASSERT_EQ (keysOf (entries), (std::vector<int> { 0, 4 }));

    const auto& back = entries[0].sequence;
    EXPECT_NEAR (back.bpm, 96.0, 1e-3);
    ASSERT_EQ (back.events.size(), a.events.size());
    for (size_t i = 0; i < a.events.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (back.events[i].note, a.events[i].note);
        EXPECT_EQ (back.events[i].velocity, a.events[i].velocity);
        EXPECT_EQ (back.events[i].channel, a.events[i].channel);
        EXPECT_EQ (back.events[i].noteOn, a.events[i].noteOn);
        // Export rounds times to whole ticks, so each wait may differ by up to a millisecond.
        EXPECT_NEAR (back.events[i].waitMs, a.events[i].waitMs, 1.0); // whole ticks
    }
    EXPECT_NEAR (back.tailMs, 250.0, 1.0) << "the end of track after the marker keeps the tail";
    EXPECT_TRUE (sameClip (entries[1].sequence, b));

    // Dropped on key 50 of layer 1: keys 50 and 54, one undo step.
    EngineHarness harness;
    auto& p = harness.processor();
    // Two layers are made visible before the drop targets layer index 1.
    p.setVisibleLayerCount (2);
    // Each entry's offset is added to the drop key, so offsets 0 and 4 land on keys 50 and 54.
    const auto result = ex::dropImportedClips (p, p, entries, 50, 1, false);
    ASSERT_EQ (result.targets, (std::set<int> { 50, 54 }));
    EXPECT_TRUE (sameClip (p.getKeySequence (54, 1), entries[1].sequence));
    // Both keys are stored in a single history entry, so one undo takes back the whole drop.
    EXPECT_EQ (probe (p).historyDepth(), 1u);
}

// Key placement across several files: entries without offsets take the next free key after the
// last one placed, and files that cannot be read take no key.
TEST (ClipImport, FilesStepOverNeighbouringKeys)
{
    DropFolder drops;
    // Each note track here is one beat long at the default 960 ticks per quarter note.
    const auto single = drops.write ("single.mid", bytesOf (fileOf ({ noteTrack ({ { 0, 60, true }, { 480, 60, false } }) })));
    const auto twoTracks = drops.write ("two.mid", bytesOf (fileOf ({ noteTrack ({ { 0, 60, true }, { 480, 60, false } }),
                                                                       noteTrack ({ { 0, 62, true }, { 480, 62, false } }) })));
    const auto withOffsets = drops.write ("offsets.mid",
                                          bytesOf (fileOf ({ noteTrack ({ { 0, 60, true }, { 480, 60, false } }, 0, "VX:0"),
                                                             noteTrack ({ { 0, 62, true }, { 480, 62, false } }, 0, "VX:2") })));
    const auto notMidi = drops.write ("notes.txt", Bytes { 'h', 'i' });

    struct Case
    {
        const char* name;
        juce::StringArray files;
        std::vector<int> keys;
    };
    // In the third case the single file goes to key 3, one past the highest offset, 2, used by the
    // file before it.
    const Case cases[] = {
        { "two tracks without offsets: the drop key and the next", { twoTracks }, { 0, 1 } },
        { "two single-clip files", { single, single }, { 0, 1 } },
        { "offsets 0 and 2, then a single clip", { withOffsets, single }, { 0, 2, 3 } },
        { "an unreadable file leaves no gap", { single, notMidi, drops.folder.getChildFile ("gone.mid").getFullPathName(),
                                                "relative.mid", single }, { 0, 1 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (keysOf (ex::importClipFiles (c.files)), c.keys);
    }
}

// Tempo handling: the default tempo when none is given, a tempo map in a separate track, and a
// second note track taking the file's first tempo. It also checks that our timing matches JUCE's
// on a random file.
TEST (ClipImport, TempoRulesAndOneMergedClip)
{
    struct Case
    {
        const char* name;
        juce::MidiFile file;
        size_t clips;
        double bpm;
        std::vector<double> onsets; // of the first clip, ms
    };

    juce::MidiMessageSequence conductor;
    // 1,000,000 microseconds per quarter note is 60 BPM; the change at tick 960 to 500,000 is 120
    // BPM.
    conductor.addEvent (juce::MidiMessage::tempoMetaEvent (1000000), 0.0); // 60 BPM
    conductor.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 960.0);

    const Case cases[] = {
        { "no tempo event: 120 BPM", fileOf ({ noteTrack ({ { 0, 60, true }, { 960, 60, false }, { 960, 62, true }, { 1920, 62, false } }) }),
          1, 120.0, { 0.0, 500.0 } },
        { "notes in one track with a tempo map in another", fileOf ({ conductor, noteTrack ({ { 0, 60, true }, { 1920, 62, true }, { 2880, 60, false }, { 2880, 62, false } }) }),
          1, 60.0, { 0.0, 1500.0 } },
        { "two note tracks, tempo only in the first: the second takes the file's first tempo",
          fileOf ({ noteTrack ({ { 0, 60, true }, { 960, 60, false } }, 90.0), noteTrack ({ { 960, 62, true }, { 1920, 62, false } }) }),
          2, 90.0, { 0.0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto clips = ex::midiFileToClips (c.file);
        ASSERT_EQ (clips.size(), c.clips);
        for (const auto& clip : clips)
            EXPECT_NEAR (clip.sequence.bpm, c.bpm, 1e-3); // whole microseconds per quarter note
        EXPECT_EQ (onsetTimes (clips[0].sequence), c.onsets);
    }

    // A note struck again while it sounds gets a release just before the new strike, as JUCE matches them.
    const auto restruck = ex::midiFileToClips (fileOf ({ noteTrack ({ { 0, 60, true }, { 480, 60, true }, { 960, 60, false } }) }));
    ASSERT_EQ (restruck.size(), 1u);
    ASSERT_EQ (restruck[0].sequence.events.size(), 4u);
    EXPECT_FALSE (restruck[0].sequence.events[1].noteOn);
    EXPECT_DOUBLE_EQ (restruck[0].sequence.events[1].waitMs, 250.0);
    EXPECT_DOUBLE_EQ (restruck[0].sequence.events[2].waitMs, 0.0);

    // Our tick clock and matching agree with JUCE's own on a file of many tempo changes and restrikes.
    vexillo::proof::Rng rng (7);
    juce::MidiMessageSequence tempi, notes;
    for (int i = 0; i < 40; ++i)
        tempi.addEvent (juce::MidiMessage::tempoMetaEvent (rng.between (200000, 2000000)), rng.between (0, 40) * 500); // some at one tick
    // About 60 percent note-ons, on channels 1 to 3 and pitches 60 to 64, so restrikes and
    // unmatched releases are common.
    for (int i = 0; i < 300; ++i)
        notes.addEvent (rng.chance (0.6) ? juce::MidiMessage::noteOn (rng.between (1, 3), rng.between (60, 64), (juce::uint8) 90)
                                         : juce::MidiMessage::noteOff (rng.between (1, 3), rng.between (60, 64)),
                        rng.between (0, 20000));
    auto reference = fileOf ({ tempi, notes }, 480);
    auto readBack = reference;
    {
        const auto bytes = bytesOf (reference);
        juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
        // Reading back with JUCE's matching of note-offs gives the reference that the importer's
        // own matching must reproduce.
        ASSERT_TRUE (readBack.readFrom (in, true));
    }
    readBack.convertTimestampTicksToSeconds();
    std::vector<std::pair<double, std::string>> juceNotes;
    // Track 1 holds the notes; track 0 holds only tempo events.
    for (const auto* holder : *readBack.getTrack (1))
        if (holder->message.isNoteOnOrOff())
            juceNotes.emplace_back (holder->message.getTimeStamp(), describe (holder->message));
    // A stable sort keeps JUCE's order of events that share a time, since the clip's events are
    // compared one by one.
    std::stable_sort (juceNotes.begin(), juceNotes.end(), [] (const auto& x, const auto& y) { return x.first < y.first; });

    const auto bytes = bytesOf (reference);
    // The importer makes one clip of the single note track. Its accumulated waits must match
    // JUCE's times, in seconds times 1000, to within 1e-6 ms.
    const auto ours = ex::readMidiClipData (bytes.data(), bytes.size());
    ASSERT_EQ (ours.size(), 1u);
    const auto& clip = ours[0].sequence;
    ASSERT_EQ (clip.events.size(), juceNotes.size());
    double t = 0.0;
    for (size_t i = 0; i < clip.events.size(); ++i)
    {
        t += clip.events[i].waitMs;
        EXPECT_NEAR (t, juceNotes[i].first * 1000.0, 1e-6) << i;
    }
}

// Builds tempo maps from a conductor track and from tempo events inside note tracks. It checks
// when a note track follows the shared map and when it keeps a start tempo of its own.
TEST (ClipImport, NoteTracksFollowTheConductorUnlessTheirOwnTempoDisagrees)
{
    // Tempo events at ticks (tick, BPM) as a track of their own or in front of a note track's notes.
    using Tempi = std::initializer_list<std::pair<double, double>>;
    auto withTempi = [] (juce::MidiMessageSequence track, Tempi tempi)
    {
        for (const auto& [tick, bpm] : tempi)
            track.addEvent (juce::MidiMessage::tempoMetaEvent ((int) std::lround (60000000.0 / bpm)), tick);
        // Pairs the note events again after the tempo events are added, so the track stays
        // matched.
        track.updateMatchedPairs();
        return track;
    };
    // Two notes of one beat each, at tick 0 and tick 1920 (960 ticks per quarter note).
    auto notes = [] (int note) { return noteTrack ({ { 0, note, true }, { 960, note, false }, { 1920, note, true }, { 2880, note, false } }); };
    // A conductor at 100 BPM from tick 0 that changes to 150 BPM at tick 960.
    const auto conductor = withTempi ({}, { { 0, 100.0 }, { 960, 150.0 } });

    struct Case
    {
        const char* name;
        juce::MidiFile file;
        std::vector<std::vector<double>> onsets; // per clip, ms
    };
    // At 100 BPM the change at tick 960 comes at 600 ms; the second beat at 150 BPM takes 400 ms more.
    const Case cases[] = {
        { "note tracks repeating the start tempo follow the conductor's change",
          fileOf ({ conductor, withTempi (notes (60), { { 0, 100.0 } }), withTempi (notes (62), { { 0, 100.0 } }) }),
          { { 0.0, 1000.0 }, { 0.0, 1000.0 } } },
        { "note tracks without tempo events follow the conductor",
          fileOf ({ conductor, notes (60), notes (62) }), { { 0.0, 1000.0 }, { 0.0, 1000.0 } } },
        { "a note track repeating the whole map follows it",
          fileOf ({ conductor, withTempi (notes (60), { { 0, 100.0 }, { 960, 150.0 } }), notes (62) }),
          { { 0.0, 1000.0 }, { 0.0, 1000.0 } } },
        { "tempo only in the note tracks, as a several-key export writes each clip's own",
          fileOf ({ withTempi (notes (60), { { 0, 96.0 } }), withTempi (notes (62), { { 0, 120.0 } }) }),
          { { 0.0, 1250.0 }, { 0.0, 1000.0 } } },
        { "a note track whose tempo a later track overrides at the same tick keeps its own; one without follows the map",
          fileOf ({ withTempi (notes (60), { { 0, 80.0 } }), conductor, notes (62) }),
          { { 0.0, 1500.0 }, { 0.0, 1000.0 } } },
        { "a note track's own later change, which no track contradicts, is part of every track's map",
          fileOf ({ withTempi ({}, { { 0, 100.0 } }), withTempi (notes (60), { { 0, 100.0 }, { 960, 60.0 } }), notes (62) }),
          { { 0.0, 1600.0 }, { 0.0, 1600.0 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bytes = bytesOf (c.file);
        const auto clips = ex::readMidiClipData (bytes.data(), bytes.size());
        ASSERT_EQ (clips.size(), c.onsets.size());
        for (size_t i = 0; i < clips.size(); ++i)
        {
            SCOPED_TRACE (i);
            const auto onsets = onsetTimes (clips[i].sequence);
            ASSERT_EQ (onsets.size(), c.onsets[i].size());
            for (size_t n = 0; n < onsets.size(); ++n)
                EXPECT_NEAR (onsets[n], c.onsets[i][n], 1e-6);
        }
    }
}

// The number after "VX:" is read past leading spaces and trailing text and clamped to 0 to 127.
// The prefix must match case exactly, and a missing or other text gives -1.
TEST (ClipImport, KeyOffsetTextIsClampedToTheKeyboard)
{
    struct Case
    {
        const char* text;
        int offset;
    };
    const Case cases[] = { { "VX:4", 4 }, { "VX: 12abc", 12 }, { "VX:-5", 0 }, { "VX:99999999999", 127 },
                           { "VX:", 0 }, { "vx:3", -1 }, { "Vexillo", -1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (ex::readClipKeyOffset (noteTrack ({ { 0, 60, true } }, 0.0, c.text)), c.offset);
    }
    EXPECT_EQ (ex::readClipKeyOffset (noteTrack ({ { 0, 60, true } })), -1);
}

// Reads one gzipped clip document: times and lengths in beats at 120 BPM, velocities clamped to 1
// to 127, disabled notes and keys above 127 dropped, and the clip end kept as the tail.
TEST (ClipImport, AlcNoteTable)
{
    const juce::String document = R"(<?xml version="1.0" encoding="UTF-8"?>
<ClipDocument><LiveSet><Tracks><MidiTrack><ClipSlot><MidiClip Time="0">
  <CurrentEnd Value="4" />
  <Notes><KeyTracks>
    <KeyTrack Id="0"><Notes>
      <MidiNoteEvent Time="0" Duration="0.5" Velocity="0" IsEnabled="true" />
      <MidiNoteEvent Time="2" Duration="0.5" Velocity="64" IsEnabled="false" />
    </Notes><MidiKey Value="60" /></KeyTrack>
    <KeyTrack Id="1"><Notes>
      <MidiNoteEvent Time="1" Duration="0.5" Velocity="300" />
    </Notes><MidiKey Value="64" /></KeyTrack>
    <KeyTrack Id="2"><Notes>
      <MidiNoteEvent Time="3" Duration="0.5" Velocity="64" />
    </Notes><MidiKey Value="128" /></KeyTrack>
  </KeyTracks></Notes>
</MidiClip></ClipSlot></MidiTrack></Tracks></LiveSet></ClipDocument>)";
    // The XML readers take only gzip, so the text is compressed the way a clip file holds it.
    const auto bytes = gzipped (document);
    const auto entries = ex::readAlcClipData (bytes.data(), bytes.size());
    ASSERT_EQ (entries.size(), 1u);
    // -1 marks an entry with no key offset of its own.
    EXPECT_EQ (entries[0].keyOffset, -1);
    const auto& clip = entries[0].sequence;
    EXPECT_EQ (describeClip (clip), describeClip ([] {
        KeySequence s;
        // Velocity 0 becomes 1 and 300 becomes 127. The disabled note at beat 2 and the note on
        // key 128 leave no events.
        s.events = { noteOnEvent (60, 0, 1), noteOffEvent (60, 250), noteOnEvent (64, 250, 127), noteOffEvent (64, 250) };
        // CurrentEnd is 4 beats, or 2000 ms, and the last release is at 750 ms, leaving 1250 ms.
        s.tailMs = 1250.0;
        return s;
    }()));

    DropFolder drops;
    EXPECT_EQ (ex::importClipFiles ({ drops.write ("clip.ALC", bytes) }).size(), 1u) << "the extension in any case";
}

TEST (ClipImport, AlcNotesWithoutLengthStillEnd)
{
    // Releases sort before strikes at one time: a note that ended where it starts would sound to the end
    // of the clip. Each gets the shortest length, one tick of our MIDI files (about 0.52 ms at 120 BPM).
    constexpr double shortestMs = 500.0 / 960.0;
    struct Case
    {
        const char* what;
        const char* note;
        double startMs;
        // An upper bound; the test only needs the release to come after the strike and within this
        // time.
        double releaseMs = shortestMs; // at most
    };
    const Case cases[] = {
        { "zero duration", "Time='1' Duration='0'", 500.0 },
        { "no duration", "Time='1'", 500.0 },
        { "a negative duration", "Time='1' Duration='-2'", 500.0 },
        // One step of a double at 1e15 beats is an eighth of a beat.
        { "a duration that does not move the time", "Time='1e15' Duration='0.01'", ex::clipimport::maxWaitMs, 62.5 },
        { "a duration shorter than the shortest", "Time='0' Duration='1e-9'", 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto bytes = gzipped (juce::String ("<MidiClip><KeyTrack><MidiKey Value='62'/><Notes><MidiNoteEvent ") + c.note
                                    + "/></Notes></KeyTrack></MidiClip>");
        const auto entries = ex::readAlcClipData (bytes.data(), bytes.size());
        ASSERT_EQ (entries.size(), 1u);
        const auto& events = entries[0].sequence.events;
        ASSERT_EQ (events.size(), 2u);
        EXPECT_TRUE (events[0].noteOn);
        EXPECT_FALSE (events[1].noteOn);
        EXPECT_EQ (events[1].note, 62);
        EXPECT_DOUBLE_EQ (events[0].waitMs, c.startMs);
        EXPECT_GT (events[1].waitMs, 0.0);
        EXPECT_LE (events[1].waitMs, c.releaseMs);
    }

    // Two strikes of one pitch, the first without length: each is released before the next strikes.
    const auto bytes = gzipped ("<KeyTrack><MidiKey Value='62'/><Notes><MidiNoteEvent Time='0'/>"
                                "<MidiNoteEvent Time='0.5' Duration='0.5'/></Notes></KeyTrack>");
    const auto entries = ex::readAlcClipData (bytes.data(), bytes.size());
    ASSERT_EQ (entries.size(), 1u);
    std::vector<bool> order;
    for (const auto& e : entries[0].sequence.events)
        order.push_back (e.noteOn);
    EXPECT_EQ (order, (std::vector<bool> { true, false, true, false }));
}

// Refuses unpacked text that is only a byte order mark or is not valid UTF-8, and requires a
// non-empty reason. A UTF-8 mark in front of a good clip is still read.
TEST (ClipImport, AlcTextOfOnlyAByteOrderMarkOrNotUtf8IsRefused)
{
    // JUCE's conversion reads one byte past unpacked text that holds only the UTF-8 mark.
    const auto packed = [] (const char* bytes)
    {
        juce::MemoryOutputStream out;
        {
            juce::GZIPCompressorOutputStream gz (out, 9, juce::GZIPCompressorOutputStream::windowBitsGZIP);
            // Writes the raw bytes rather than text, so invalid UTF-8 and bare marks reach the
            // reader unchanged.
            gz.write (bytes, std::strlen (bytes));
        }
        return Bytes ((const uint8_t*) out.getData(), (const uint8_t*) out.getData() + out.getDataSize());
    };
    struct Case
    {
        const char* what;
        const char* text;
    };
    const Case cases[] = {
        { "only a UTF-8 byte order mark", "\xef\xbb\xbf" },
        { "only a UTF-16 byte order mark", "\xff\xfe" },
        { "a byte order mark before text that is not UTF-8", "\xef\xbb\xbf<Clip>\xf0>" },
        { "text that is not UTF-8", "<KeyTrack><MidiKey Value='60'/><Notes><MidiNoteEvent/></Notes></KeyTrack>\xff>" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto bytes = packed (c.text);
        juce::String why;
        // The optional third argument receives the reason for refusing.
        EXPECT_TRUE (ex::readAlcClipData (bytes.data(), bytes.size(), &why).empty());
        EXPECT_FALSE (why.isEmpty());
    }

    // The mark before a clip is read past, as JUCE's conversion does.
    const auto marked = packed ("\xef\xbb\xbf<KeyTrack><MidiKey Value='60'/><Notes><MidiNoteEvent Duration='1'/></Notes></KeyTrack>");
    EXPECT_EQ (ex::readAlcClipData (marked.data(), marked.size()).size(), 1u);
}

// Each malformed, oversized or excessive input must yield no entries and one log line, and the
// drop that follows must leave the clips and the undo history untouched.
TEST (ClipImport, MalformedFilesStoreNothing)
{
    const auto good = bytesOf (fileOf ({ noteTrack ({ { 0, 60, true }, { 480, 60, false } }) }));
    auto withChunkSize = [&good] (uint32_t size)
    {
        auto b = good;
        // Bytes 18 to 21 are the first track chunk's length, big-endian, right after the 14-byte
        // header and the "MTrk" tag.
        b[18] = (uint8_t) (size >> 24), b[19] = (uint8_t) (size >> 16), b[20] = (uint8_t) (size >> 8), b[21] = (uint8_t) size;
        return b;
    };
    auto zeroTracks = good;
    // Byte 11 is the low byte of the track count, which is one here, so this makes it zero.
    zeroTracks[11] = 0;
    auto smpte = good;
    // A division byte with the top bit set selects SMPTE time; 0xE7 is -25 as a signed byte.
    smpte[12] = 0xE7, smpte[13] = 40; // 25 frames of 40 ticks
    auto noTicks = good;
    noTicks[12] = 0, noTicks[13] = 0;

    // One track of note-ons that are never released, one more than a clip may hold: refused after a single
    // pass, without the quadratic matching of releases.
    Bytes unreleased { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k' };
    const uint32_t events = ex::clipimport::maxEventsPerClip + 1;
    // The first event takes four bytes (delta, status, note, velocity) and each of the rest takes
    // three in running status. That gives 1 + 3 × events.
    const uint32_t trackBytes = 1 + events * 3;
    for (int shift = 24; shift >= 0; shift -= 8)
        unreleased.push_back ((uint8_t) (trackBytes >> shift));
    unreleased.insert (unreleased.end(), { 0x00, 0x90, 0, 100 });
    for (uint32_t i = 1; i < events; ++i)
        unreleased.insert (unreleased.end(), { 0x00, (uint8_t) (i % 128), 100 });

    // Controllers past the events a file may hold, bare and wrapped as RIFF: counted from the bytes and
    // refused before any event is built.
    Bytes controllers { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k' };
    const uint32_t controllerEvents = ex::clipimport::maxEventsPerFile + 1;
    // A four-byte first controller, then three zero bytes per event in running status: delta 0,
    // controller 0, value 0.
    const uint32_t controllerBytes = 4 + (controllerEvents - 1) * 3;
    for (int shift = 24; shift >= 0; shift -= 8)
        controllers.push_back ((uint8_t) (controllerBytes >> shift));
    controllers.insert (controllers.end(), { 0x00, 0xB0, 1, 0 });
    controllers.resize (controllers.size() + (controllerEvents - 1) * 3, 0);
    // A RIFF header with "RMID" and "data" tags in front of the same bytes; both size fields are
    // zero.
    Bytes riff { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D', 'd', 'a', 't', 'a', 0, 0, 0, 0 };
    riff.insert (riff.end(), controllers.begin(), controllers.end());

    // One note track more than there are keys: the file is refused whole, not placed in part.
    juce::MidiFile manyTracks;
    manyTracks.setTicksPerQuarterNote (960);
    // One more track than maxClipsPerFile, each with one note whose pitch wraps at 128.
    for (int t = 0; t <= ex::clipimport::maxClipsPerFile; ++t)
        manyTracks.addTrack (noteTrack ({ { 0, t % 128, true }, { 480, t % 128, false } }));
    const auto tooManyClips = bytesOf (manyTracks);

    // A file past the size limit is not even read.
    auto oversized = good;
    oversized.resize ((size_t) ex::clipimport::maxMidiFileBytes + 1);

    // More text than the limit, from a few kilobytes of gzip.
    Bytes bomb;
    {
        juce::MemoryOutputStream out;
        {
            juce::GZIPCompressorOutputStream gz (out, 9, juce::GZIPCompressorOutputStream::windowBitsGZIP);
            gz.writeText ("<a>", false, false, nullptr);
            const std::vector<char> spaces (1 << 20, ' ');
            // Keeps writing 1 MiB blocks of spaces until the total passes maxAlcTextBytes, while
            // the compressed size stays small.
            for (size_t written = 0; written <= ex::clipimport::maxAlcTextBytes; written += spaces.size())
                gz.write (spaces.data(), spaces.size());
        }
        bomb.assign ((const uint8_t*) out.getData(), (const uint8_t*) out.getData() + out.getDataSize());
    }
    // 100,000 unclosed KeyTrack elements nested inside each other.
    const auto deep = gzipped ("<a>" + juce::String::repeatedString ("<KeyTrack>", 100000));
    juce::String manyNotes = "<KeyTrack><MidiKey Value='60'/><Notes>";
    // Each note is a strike and a release, so maxEventsPerClip / 2 + 1 notes make more events than
    // a clip may hold.
    for (int i = 0; i <= ex::clipimport::maxEventsPerClip / 2; ++i)
        manyNotes << "<MidiNoteEvent Time='" << i << "'/>";
    manyNotes << "</Notes></KeyTrack>";
    // A million empty elements in 4 MB of text: inside the text limit, past what any clip file needs.
    const auto manyElements = gzipped ("<a>" + juce::String::repeatedString ("<a/>", 1000000) + "</a>");
    juce::String manyNames = "<Clip>";
    // maxDistinctNames + 1 distinct element names, followed by a clip that would be valid on its
    // own.
    for (int i = 0; i <= vexillo::attributes::maxDistinctNames; ++i)
        manyNames << "<N" << i << "/>";
    manyNames << "<KeyTrack><MidiKey Value='60'/><Notes><MidiNoteEvent Time='0' Duration='1'/></Notes></KeyTrack></Clip>";

    struct Case
    {
        const char* name;
        const char* extension;
        Bytes bytes;
    };
    const Case cases[] = {
        { "empty", "mid", {} },
        { "truncated", "mid", Bytes (good.begin(), good.begin() + (long) good.size() - 5) },
        { "a chunk size past the end", "mid", withChunkSize (0xFFFFFFF0u) },
        { "a chunk size short of the end", "mid", withChunkSize (4) },
        { "zero tracks", "mid", zeroTracks },
        { "SMPTE time", "mid", smpte },
        { "no ticks per quarter note", "mid", noTicks },
        { "a header only", "mid", Bytes (good.begin(), good.begin() + 14) },
        { "unreleased notes past the event limit", "mid", unreleased },
        { "larger than the limit", "mid", oversized },
        { "more events than a file may hold", "mid", controllers },
        { "the same wrapped as RIFF", "mid", riff },
        { "more tracks of notes than keys", "mid", tooManyClips },
        { "not gzip", "alc", good },
        { "gzip of a few bytes", "alc", gzipped ("<a") },
        { "a gzip bomb", "alc", bomb },
        { "deep nesting", "alc", deep },
        { "no notes", "alc", gzipped ("<KeyTrack><MidiKey Value='60'/></KeyTrack>") },
        { "more notes than a clip may hold", "alc", gzipped (manyNotes) },
        { "gzip cut short", "alc", Bytes (bomb.begin(), bomb.begin() + 40) },
        { "more elements than a clip file needs", "alc", manyElements },
        { "more distinct names than any reader needs", "alc", gzipped (manyNames) },
    };

    EngineHarness harness;
    auto& p = harness.processor();
    // A clip already on key 60 of layer 0 shows that a refused drop changes nothing.
    probe (p).placeClip (0, 60, phrase (60));
    const auto before = allClips (p);
    DropFolder drops;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::StringArray log;
        const auto path = drops.write (juce::String ("file.") + c.extension, c.bytes);
        // The second argument receives log lines; each refused file must produce exactly one.
        const auto entries = ex::importClipFiles ({ path }, [&log] (const juce::String& line) { log.add (line); });
        EXPECT_TRUE (entries.empty());
        EXPECT_EQ (log.size(), 1) << "one clear line for the file";
        EXPECT_FALSE (ex::dropImportedClips (p, p, entries, 60, 0, false).stored);
        EXPECT_TRUE (differingKeys (before, allClips (p)).empty());
        EXPECT_EQ (probe (p).historyDepth(), 0u);
    }

    // Both the bare and the RIFF-wrapped controller files are refused by the event count, with its
    // own reason.
    for (const auto* file : { &controllers, &riff })
    {
        juce::String why;
        ex::readMidiClipData (file->data(), file->size(), &why);
        EXPECT_TRUE (why.startsWith ("holds more than")) << why;
    }

    // A clip for every key is still taken.
    juce::MidiFile everyKey;
    everyKey.setTicksPerQuarterNote (960);
    for (int t = 0; t < ex::clipimport::maxClipsPerFile; ++t)
        everyKey.addTrack (manyTracks.getTrack (t) != nullptr ? *manyTracks.getTrack (t) : juce::MidiMessageSequence {});
    const auto everyKeyBytes = bytesOf (everyKey);
    EXPECT_EQ (ex::readMidiClipData (everyKeyBytes.data(), everyKeyBytes.size()).size(), (size_t) ex::clipimport::maxClipsPerFile);
}

// countMidiFileEvents must match the number of events JUCE's reader builds, including where
// declared lengths would hide bytes. A file over the limit by that count is refused with a reason
// starting "holds more than".
TEST (ClipImport, EventLimitCountsAsJucesReaderReads)
{
    // Past the limit, hidden behind a length JUCE's reader does not trust: the bytes after it are read as
    // events, each built before any clip could refuse it.
    const size_t hidden = (size_t) ex::clipimport::maxEventsPerFile + 1;
    const Bytes controller { 0x00, 0xB0, 0x01, 0x00 };
    // After a controller, an event of the given status declares a length that covers the following
    // 0x00 0xF7 and all the controllers. The case names say how JUCE's reader reads past it.
    auto declaringTheRest = [&] (uint8_t status)
    {
        const auto rest = runningControllers (hidden);
        return oneTrackFile (concat ({ controller, { 0x00, status }, varLength ((uint32_t) rest.size() + 2), { 0x00, 0xF7 }, rest }));
    };
    // The same controllers written with no hiding event, for the header-length case.
    const auto events = concat ({ controller, runningControllers (hidden) });

    struct Case
    {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        { "a sysex declaring the rest of the track as its length ends at its F7", declaringTheRest (0xF0) },
        { "an F7 escape is one byte and its declared length the next delta", declaringTheRest (0xF7) },
        { "a header length covering the tracks is never skipped", oneTrackFile (events, (uint32_t) events.size() + 8) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // With SIZE_MAX as the third argument, the count must still pass maxEventsPerFile.
        EXPECT_GT (ex::countMidiFileEvents (c.bytes.data(), c.bytes.size(), SIZE_MAX), (size_t) ex::clipimport::maxEventsPerFile);
        juce::String why;
        EXPECT_TRUE (ex::readMidiClipData (c.bytes.data(), c.bytes.size(), &why).empty());
        EXPECT_TRUE (why.startsWith ("holds more than")) << why;
    }

    // The count is the number of events JUCE's reader builds, on well-formed files and on mutations of
    // them that mix sysex, escapes, meta events, running status and broken lengths.
    const Bytes pieces[] = { { 0x00, 0xF0, 0x05, 0x01, 0x02, 0xF7 }, { 0x00, 0xF0, 0x7F, 0x01, 0x90, 0x3C, 0x40 },
                             { 0x00, 0xF7, 0x02, 0x01, 0x02 }, { 0x00, 0xFF, 0x01, 0x03, 'a', 'b', 'c' },
                             { 0x00, 0xFF, 0x01, 0x81, 0x81, 0x81, 0x81, 0x00 }, { 0x00, 0x90, 0x3C, 0x40 },
                             { 0x10, 0x3C, 0x00 }, { 0x00, 0xC0, 0x05 }, { 0x00, 0x05 }, { 0x00, 0xF2, 0x01, 0x02 },
                             { 0x00, 0xF1, 0x01 }, { 0x00, 0xFE }, { 0x81, 0x80, 0x80, 0x80 }, { 0x00, 0xFF, 0x2F, 0x00 },
                             { 0xFF } };
    // A fixed seed and 3000 rounds of up to 12 random pieces each, with mutations, all compared to
    // JUCE's count.
    vexillo::proof::Rng rng (34);
    for (int round = 0; round < 3000; ++round)
    {
        Bytes track;
        for (int n = rng.between (0, 12); n > 0; --n)
        {
            const auto& piece = pieces[rng.between (0, (int) std::size (pieces) - 1)];
            track.insert (track.end(), piece.begin(), piece.end());
        }
        // One round in ten gets a header length from 0 to 40 instead of 6.
        auto file = oneTrackFile (track, rng.chance (0.1) ? (uint32_t) rng.between (0, 40) : 6u);
        if (rng.chance (0.2))
            file = concat ({ file, oneTrackFile (track) }); // a second header read as a chunk of no interest
        if (rng.chance (0.2))
            file[11] = (uint8_t) rng.between (0, 3); // track count
        if (rng.chance (0.1))
            file[9] = (uint8_t) rng.between (0, 3); // file type
        if (rng.chance (0.2))
            file.resize ((size_t) rng.between (0, (int) file.size()));
        if (rng.chance (0.2) && ! file.empty())
            file[(size_t) rng.between (0, (int) file.size() - 1)] = (uint8_t) rng.between (0, 255);
        if (rng.chance (0.1))
            file = concat ({ { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D' }, file });

        // On a mismatch the round and a hex dump of the file are printed so the case can be
        // replayed.
        ASSERT_EQ (ex::countMidiFileEvents (file.data(), file.size(), SIZE_MAX), juceEventCount (file))
            << "round " << round << ": " << juce::String::toHexString (file.data(), (int) file.size());
    }
}

// A pipe, a device or a folder must be refused before any read, with a log line ending "is not a
// regular file", while a link to a regular file is followed.
TEST (ClipImport, PipesDevicesAndFoldersAreRefusedUnread)
{
    // Named as the keyboards and note editors take them; none can be read without blocking or without end
    // (a pipe nobody writes, an endless device), and each reports a size of 0.
    DropFolder drops;
    const auto clip = drops.write ("clip.mid", bytesOf (fileOf ({ noteTrack ({ { 0, 60, true }, { 480, 60, false } }) })));
    auto at = [&drops] (const char* name) { return drops.folder.getChildFile (name).getFullPathName(); };
    // mkfifo makes named pipes with no writer; a read of them would block.
    ASSERT_EQ (::mkfifo (at ("pipe.mid").toRawUTF8(), 0600), 0);
    ASSERT_EQ (::mkfifo (at ("pipe.alc").toRawUTF8(), 0600), 0);
    // Links to /dev/zero, which reads without end; the uppercase extension is still taken as MIDI.
    ASSERT_EQ (::symlink ("/dev/zero", at ("zero.MIDI").toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("/dev/zero", at ("zero.alc").toRawUTF8()), 0);
    ASSERT_EQ (::symlink (clip.toRawUTF8(), at ("link.mid").toRawUTF8()), 0);
    drops.folder.getChildFile ("folder.mid").createDirectory();

    EngineHarness harness;
    auto& p = harness.processor();
    probe (p).placeClip (0, 60, phrase (60));
    const auto before = allClips (p);
    for (const char* name : { "pipe.mid", "pipe.alc", "zero.MIDI", "zero.alc", "folder.mid" })
    {
        SCOPED_TRACE (name);
        juce::StringArray log;
        const auto entries = ex::importClipFiles ({ at (name) }, [&log] (const juce::String& line) { log.add (line); });
        EXPECT_TRUE (entries.empty());
        ASSERT_EQ (log.size(), 1);
        EXPECT_TRUE (log[0].endsWith ("is not a regular file")) << log[0];
        EXPECT_FALSE (ex::dropImportedClips (p, p, entries, 60, 0, false).stored);
    }
    EXPECT_TRUE (differingKeys (before, allClips (p)).empty());
    EXPECT_EQ (probe (p).historyDepth(), 0u);

    // A link to a regular file is read as that file; the pipe among good files costs only its own place.
    EXPECT_EQ (keysOf (ex::importClipFiles ({ at ("link.mid"), at ("pipe.mid"), clip })), (std::vector<int> { 0, 1 }));
}

// Entries that would land past key 127 are dropped. Alt mixes the imported clip into the key's
// existing clip at that key's tempo, and keys some layers reserve take nothing.
TEST (ClipImport, DropsSkipKeysThatCannotTakeAClipAndMixWithAlt)
{
    EngineHarness harness;
    auto& p = harness.processor();
    // Key 126 already holds a clip; the drop below replaces it, since 126 is among the targets.
    probe (p).placeClip (0, 126, phrase (40));

    std::vector<ex::ImportedKeySequence> entries;
    // Ten entries with offsets 0 to 9, each a 60 BPM phrase.
    for (int i = 0; i < 10; ++i)
        entries.push_back ({ i, phrase (70 + i, 60.0, 0.0) });

    // Dropped on key 120: only the keys up to 127 are stored.
    auto result = ex::dropImportedClips (p, p, entries, 120, 0, false);
    // Offsets 8 and 9 would reach keys 128 and 129, so only eight keys are stored.
    EXPECT_EQ (result.targets, (std::set<int> { 120, 121, 122, 123, 124, 125, 126, 127 }));
    EXPECT_EQ (probe (p).historyDepth(), 1u);

    // With Alt the imported clip is mixed into the key's clip, at the key's tempo: the 60 BPM clip's
    // second note, 250 ms in at its own tempo, comes 125 ms in.
    probe (p).placeClip (0, 100, phrase (30));
    ex::dropImportedClips (p, p, { { 0, phrase (90, 60.0, 0.0) } }, 100, 0, true);
    const auto mixed = p.getKeySequence (100, 0);
    EXPECT_EQ (mixed.noteCount, 4);
    EXPECT_DOUBLE_EQ (mixed.bpm, 120.0);
    // Both first notes come at 0 ms. The imported second note, at half its time when played at 120
    // BPM, comes at 125 ms, and the existing clip's second note at 250 ms.
    EXPECT_EQ (onsetTimes (mixed), (std::vector<double> { 0.0, 0.0, 125.0, 250.0 }));

    // The focused layer's modifier keys take nothing; another layer's do.
    EXPECT_FALSE (ex::dropImportedClips (p, p, { { 0, phrase (90) } }, 50, 0, false).stored);
    EXPECT_TRUE (ex::dropImportedClips (p, p, { { 0, phrase (90) } }, 50, 1, false).stored);
}
