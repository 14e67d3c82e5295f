/*
 * Tests the monitor's MIDI export. buildMonitorMidiFile turns a MonitorHistory of notes and pedal
 * spans into a one-track file at 960 ticks per quarter, timed from the first note at the host
 * tempo. writeMonitorExport saves that file into a folder, and monitorClip turns the history into
 * a clip of waits. The helpers build histories, round-trip a file through bytes and reduce its
 * first track to channel events, so each expectation stays a short table.
 */
#include "exchange/MonitorMidiFile.h"
#include "MidiFileBytes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

namespace ex = vexillo::exchange;

namespace
{
using vexillo::test::Bytes;
using vexillo::test::bytesOf;
using vexillo::test::concat;
using vexillo::test::text;

MonitorHistory historyOf (std::vector<MonitorNote> notes, std::vector<MonitorSustainSpan> spans, double latestMs)
{
    MonitorHistory h;
    for (const auto& n : notes)
        h.notes.push_back (n);
    for (const auto& s : spans)
        h.sustainSpans.push_back (s);
    h.latestMs = latestMs;
    return h;
}

// An endMs of -1 marks a note still held at the history's latest time.
MonitorNote note (double startMs, double endMs, int pitch, int velocity = 100, int channel = 1)
{
    return { startMs, endMs, pitch, velocity, channel };
}

// Writing and reading back checks that the built file survives a real parse, not just its
// in-memory form.
juce::MidiFile readBack (const juce::MidiFile& written)
{
    const auto bytes = bytesOf (written);
    juce::MidiFile file;
    juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
    EXPECT_TRUE (file.readFrom (in, true));
    return file;
}

// The channel events of a file's first track as (tick, status, data1, data2), meta events left out.
struct Event
{
    int tick;
    int status;
    int data1;
    int data2;
    bool operator== (const Event& o) const
    {
        return tick == o.tick && status == o.status && data1 == o.data1 && data2 == o.data2;
    }
};

std::ostream& operator<< (std::ostream& os, const Event& e)
{
    return os << "{" << e.tick << ", 0x" << std::hex << e.status << std::dec << ", " << e.data1 << ", " << e.data2 << "}";
}

std::vector<Event> channelEvents (const juce::MidiFile& file)
{
    std::vector<Event> events;
    const auto* track = file.getTrack (0);
    if (track == nullptr)
        return events;
    for (const auto* holder : *track)
    {
        const auto& m = holder->message;
        if (m.isMetaEvent())
            continue;
        const auto* raw = m.getRawData();
        // data2 reads 0 for two-byte messages so every event compares on four fields.
        events.push_back ({ juce::roundToInt (m.getTimeStamp()), raw[0], raw[1], m.getRawDataSize() > 2 ? raw[2] : 0 });
    }
    return events;
}


// A folder of the test's own under the system's temporary folder, removed afterwards.
struct ScratchFolder
{
    // A fresh Uuid keeps each run's folder apart from any other.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("vexillo-monitor-" + juce::Uuid().toString());
    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder()
    {
        // Write access is given back recursively before deleting, in case a test left the folder
        // read-only.
        folder.setReadOnly (false, true);
        folder.deleteRecursively();
    }
};
} // namespace

TEST (MonitorMidiFile, RepeatedNoteIsWrittenReleaseFirstByteForByte)
{
    // The same pitch ends and strikes again at 1500 ms: the release goes first, so the repeat sounds.
    const auto history = historyOf ({ note (1000, 1500, 60, 100), note (1500, 2000, 60, 90) }, {}, 2100);

    // 0x03C0 is 960 ticks per quarter, and the track holds 48 bytes. The tempo 0x07A120 is 500000
    // microseconds per quarter. The delta 0x87 0x40 is the variable-length 960, one 500 ms
    // quarter, counted from the first note's start at 1000 ms.
    const auto expected = concat ({ text ("MThd"), { 0, 0, 0, 6, 0, 1, 0, 1, 0x03, 0xC0 }, text ("MTrk"),
                                    { 0, 0, 0, 48 },
                                    { 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20 },     // 120 bpm
                                    { 0x00, 0xFF, 0x03, 15 }, text ("Vexillo Monitor"), // track name
                                    { 0x00, 0x90, 0x3C, 0x64 },                         // tick 0
                                    { 0x87, 0x40, 0x80, 0x3C, 0x00 },                   // tick 960: off first
                                    { 0x00, 0x90, 0x3C, 0x5A },
                                    { 0x87, 0x40, 0x80, 0x3C, 0x00 },                   // tick 1920
                                    { 0x00, 0xFF, 0x2F, 0x00 } });
    EXPECT_EQ (bytesOf (ex::buildMonitorMidiFile (history, 120.0)), expected);
}

TEST (MonitorMidiFile, HostTempoSetsTheTicksAndTheTempoEvent)
{
    // At 90 bpm a quarter note is 666.67 ms, so 1000 ms after the first note is tick 1440.
    const auto history = historyOf ({ note (5000, 5500, 60), note (6000, 6250, 64) }, {}, 7000);
    const auto file = readBack (ex::buildMonitorMidiFile (history, 90.0));

    ASSERT_EQ (file.getNumTracks(), 1);
    EXPECT_EQ (file.getTimeFormat(), 960);
    juce::MidiMessageSequence tempos;
    file.findAllTempoEvents (tempos);
    ASSERT_EQ (tempos.getNumEvents(), 1);
    EXPECT_NEAR (tempos.getEventPointer (0)->message.getTempoSecondsPerQuarterNote(), 0.666666, 1e-6);

    // The first note's 500 ms is 720 ticks; the second note's 250 ms ends 360 ticks after 1440.
    const std::vector<Event> expected { { 0, 0x90, 60, 100 }, { 720, 0x80, 60, 0 }, { 1440, 0x90, 64, 100 },
                                        { 1800, 0x80, 64, 0 } };
    EXPECT_EQ (channelEvents (file), expected);
}

TEST (MonitorMidiFile, HeldNotesEndAtTheLatestTimeAndAtLeastOneMillisecondLater)
{
    struct Case
    {
        const char* what;
        double latestMs;
        int expectedOffTick; // at 120 bpm: 1.92 ticks per ms
    };
    const Case cases[] = {
        { "still sounding, history 500 ms later", 1500.0, 960 },
        { "struck in the history's last instant", 1000.0, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Latest 1500 leaves 500 ms, or 960 ticks. Latest 1000 leaves zero length, so the 1 ms
        // floor gives 1.92 ticks, rounded to 2.
        const auto history = historyOf ({ note (1000, -1, 62) }, {}, c.latestMs);
        const auto events = channelEvents (readBack (ex::buildMonitorMidiFile (history, 120.0)));
        ASSERT_EQ (events.size(), 2u);
        EXPECT_EQ (events[1], (Event { c.expectedOffTick, 0x80, 62, 0 }));
    }
}

TEST (MonitorMidiFile, ValuesOutsideWhatAFileCarriesAreClamped)
{
    // Pitch 200 and velocity 300 clamp to 127, and channel 0 to 1 (0x90). Pitch -5 clamps to 0 and
    // channel 17 to 16 (0x9F). Velocity 0 becomes 1 because a note-on of 0 reads as a note-off.
    // Both notes end at 100 ms, tick 192.
    const auto history = historyOf ({ note (0, 100, 200, 300, 0), note (0, 100, -5, 0, 17) }, {}, 200);
    const auto events = channelEvents (readBack (ex::buildMonitorMidiFile (history, 120.0)));
    const std::vector<Event> expected { { 0, 0x90, 127, 127 }, { 0, 0x9F, 0, 1 }, { 192, 0x80, 127, 0 },
                                        { 192, 0x8F, 0, 0 } };
    EXPECT_EQ (events, expected);
}

TEST (MonitorMidiFile, SustainGoesOnEveryChannelTheNotesUse)
{
    // Notes on channels 10 and 1 from 2000 ms. Pedal spans: one released before the first note (left
    // out), one pressed before it (starts at tick 0), one still down (ends at the latest time), and one
    // with a pedal value of 0 (written as 1 so it still reads as pedal-down).
    const auto history = historyOf ({ note (2000, 2500, 60, 100, 10), note (2100, 2600, 64, 100, 1) },
                                    { { 500, 1900, 127 }, { 1500, 2250, 100 }, { 2300, 2400, 0 }, { 2700, -1, 127 } },
                                    3000);
    const auto events = channelEvents (readBack (ex::buildMonitorMidiFile (history, 120.0)));

    // Times count from 2000 ms at 1.92 ticks per ms. Span 2 ends at 250 ms, tick 480. The
    // zero-value span runs from 576 to 768. The held span starts at 700 ms (1344) and ends at the
    // latest 3000 ms (1920). Each pedal change goes out on channel 1, then on channel 10.
    const std::vector<Event> expected {
        { 0, 0x99, 60, 100 },    { 0, 0xB0, 64, 100 },    { 0, 0xB9, 64, 100 }, // span 2 down, channels 1 and 10
        { 192, 0x90, 64, 100 },  { 480, 0xB0, 64, 0 },    { 480, 0xB9, 64, 0 },
        { 576, 0xB0, 64, 1 },    { 576, 0xB9, 64, 1 },    { 768, 0xB0, 64, 0 }, { 768, 0xB9, 64, 0 },
        { 960, 0x89, 60, 0 },    { 1152, 0x80, 64, 0 },
        { 1344, 0xB0, 64, 127 }, { 1344, 0xB9, 64, 127 }, { 1920, 0xB0, 64, 0 }, { 1920, 0xB9, 64, 0 },
    };
    EXPECT_EQ (events, expected);
}

TEST (MonitorMidiFile, PedalWithoutNotesExportsNothing)
{
    ScratchFolder scratch;
    const auto history = historyOf ({}, { { 0, 500, 127 }, { 800, -1, 127 } }, 1000);

    // With no notes there is no track, so nothing is written and an empty File comes back.
    EXPECT_EQ (ex::buildMonitorMidiFile (history, 120.0).getNumTracks(), 0);
    EXPECT_EQ (ex::writeMonitorExport (history, 120.0, scratch.folder), juce::File());
    EXPECT_FALSE (scratch.folder.getChildFile ("Vexillo_Monitor.mid").exists());
}

TEST (MonitorMidiFile, ExportReplacesTheFileAndFailsQuietly)
{
    ScratchFolder scratch;
    const auto first = historyOf ({ note (0, 500, 60) }, {}, 600);
    const auto second = historyOf ({ note (0, 500, 60), note (500, 900, 67) }, {}, 1000);

    const auto written = ex::writeMonitorExport (first, 120.0, scratch.folder);
    EXPECT_EQ (written, scratch.folder.getChildFile ("Vexillo_Monitor.mid"));
    // A second export to the same folder overwrites the file and returns the same path.
    EXPECT_EQ (ex::writeMonitorExport (second, 120.0, scratch.folder), written);

    juce::FileInputStream in (written);
    juce::MidiFile file;
    ASSERT_TRUE (file.readFrom (in, true));
    EXPECT_EQ (channelEvents (file).size(), 4u); // the second export's notes

    // An empty folder argument yields an empty File rather than a write.
    EXPECT_EQ (ex::writeMonitorExport (second, 120.0, juce::File()), juce::File());

    // A folder nobody may write into (root ignores the bits, so the check only holds for a user).
    chmod (scratch.folder.getFullPathName().toRawUTF8(), 0500);
    written.deleteFile();
    if (! scratch.folder.hasWriteAccess())
    {
        EXPECT_EQ (ex::writeMonitorExport (second, 120.0, scratch.folder), juce::File());
    }
    // Owner write comes back so ScratchFolder can remove the folder.
    chmod (scratch.folder.getFullPathName().toRawUTF8(), 0700);
}

TEST (MonitorMidiFile, ClipCarriesWaitsNoteStatsAndTheTempo)
{
    double origin = -1.0;
    const auto history = historyOf ({ note (300, 400, 60), note (300, 450, 64), note (300, 500, 67) }, {}, 600);
    // origin goes in as -1 and comes back as the first note's start, 300 ms.
    const auto clip = ex::monitorClip (history, 0.0, origin);

    EXPECT_EQ (origin, 300.0);
    EXPECT_EQ (clip.bpm, 120.0); // a host without a tempo
    EXPECT_EQ (clip.tailMs, 0.0);
    EXPECT_EQ (clip.noteCount, 3);
    EXPECT_TRUE (clip.chord);
    ASSERT_EQ (clip.events.size(), 6u);
    // The three note-ons at 300 ms wait 0; the offs at 400, 450 and 500 wait 100, 50 and 50 after
    // the event before them.
    const double waits[] = { 0, 0, 0, 100, 50, 50 };
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ (clip.events[i].waitMs, waits[i]) << i;

    origin = -1.0;
    // An empty history gives no events and sets origin to 0.
    EXPECT_TRUE (ex::monitorClip (historyOf ({}, {}, 0), 120.0, origin).events.empty());
    EXPECT_EQ (origin, 0.0);
}
