/*
 * Turns a monitor history into a one-track Standard MIDI File. monitorClip rebases the notes on
 * the earliest start, closes notes still sounding, puts note-offs before note-ons at equal times
 * and converts absolute times into waits. buildMonitorMidiSequence renders that clip through
 * buildClipMidiSequence and adds a sustain down/up pair per span on every channel the notes use.
 * buildMonitorMidiFile wraps the track, and writeMonitorExport writes it under a fixed name.
 */
#include "exchange/MonitorMidiFile.h"

#include "exchange/ClipMidiFile.h"

#include <algorithm>
#include <set>

namespace vexillo::exchange
{
const juce::String monitorExportFileName ("Vexillo_Monitor.mid");
const juce::String monitorTrackName ("Vexillo Monitor");

namespace
{
constexpr int releaseFirst = 0;
constexpr int strikeSecond = 1;
constexpr int sustainController = 64;
// A note or pedal span still open when the export starts lasts at least this long.
constexpr double minOpenLengthMs = 1.0;

// The end of a note or span; open ones (negative end) end now, never before they began.
double closedEnd (double startMs, double endMs, double latestMs) noexcept
{
    // Start 100 and latest 100.5 give 101; start 100 and latest 500 give 500.
    return endMs < 0.0 ? std::max (startMs + minOpenLengthMs, latestMs) : endMs;
}

double originOf (const MonitorHistory& history) noexcept
{
    // front() needs at least one note; monitorClip returns before calling this when there are
    // none.
    double origin = history.notes.front().startMs;
    for (const auto& n : history.notes)
        origin = std::min (origin, n.startMs);
    return origin;
}
} // namespace

KeySequence monitorClip (const MonitorHistory& history, double bpm, double& originMs)
{
    KeySequence clip;
    clip.bpm = clipFileTempo (bpm);
    clip.tailMs = 0.0;
    originMs = 0.0;
    if (history.notes.empty())
        return clip;

    originMs = originOf (history);

    std::vector<TimedClipEvent> timed;
    timed.reserve (history.notes.size() * 2);
    for (const auto& n : history.notes)
    {
        // The outer max keeps a closed end recorded before its start from giving a negative
        // length.
        const double end = std::max (closedEnd (n.startMs, n.endMs, history.latestMs), n.startMs);
        ClipEvent on;
        on.note = juce::jlimit (0, 127, n.note);
        on.velocity = juce::jlimit (1, 127, n.velocity);
        on.channel = juce::jlimit (1, 16, n.channel);
        on.noteOn = true;
        auto off = on;
        off.noteOn = false;
        off.velocity = 0;
        timed.push_back ({ n.startMs - originMs, strikeSecond, on });
        timed.push_back ({ end - originMs, releaseFirst, off });
    }

    // An off at 500 ms sorts before an on at 500 ms. stable_sort keeps history order among events
    // equal in both time and key.
    std::stable_sort (timed.begin(), timed.end(), [] (const TimedClipEvent& a, const TimedClipEvent& b) {
        return a.timeMs != b.timeMs ? a.timeMs < b.timeMs : a.orderKey < b.orderKey;
    });

    clip.events.reserve (timed.size());
    double previousMs = 0.0;
    for (const auto& t : timed)
    {
        auto e = t.event;
        // The first wait is the first event's time from the origin, which is 0 for the earliest
        // note.
        e.waitMs = t.timeMs - previousMs;
        previousMs = t.timeMs;
        clip.events.push_back (e);
    }
    clip.updateNoteStats();
    return clip;
}

juce::MidiMessageSequence buildMonitorMidiSequence (const MonitorHistory& history, double bpm)
{
    double originMs = 0.0;
    const auto clip = monitorClip (history, bpm, originMs);
    if (clip.events.empty())
        return {};

    auto track = buildClipMidiSequence (clip, -1, monitorTrackName);
    if (history.sustainSpans.empty())
        return track;

    // The pedal is a channel message: repeat it on every channel that carries notes, so each part that
    // receives the file holds its notes as they were heard.
    std::set<int> channels;
    for (const auto& n : history.notes)
        channels.insert (juce::jlimit (1, 16, n.channel));

    // Pedal ticks use the clip's tempo after clipFileTempo rather than the raw bpm.
    const double ticksPerMs = clip.bpm * ticksPerMsPerBpm;
    for (const auto& span : history.sustainSpans)
    {
        // Times are relative to the first note; a span ending at or before it adds nothing.
        const double endMs = std::max (closedEnd (span.startMs, span.endMs, history.latestMs), span.startMs) - originMs;
        if (endMs <= 0.0)
            continue; // released before the first note
        // A pedal pressed before the first note goes down at tick 0.
        const double startMs = std::max (span.startMs - originMs, 0.0);
        // The down value is kept at 1 or more so it never reads as a release (0).
        const auto down = (juce::uint8) juce::jlimit (1, 127, span.value);
        for (const int channel : channels)
        {
            track.addEvent (juce::MidiMessage::controllerEvent (channel, sustainController, down),
                            tickAt (startMs, ticksPerMs));
            track.addEvent (juce::MidiMessage::controllerEvent (channel, sustainController, 0),
                            tickAt (endMs, ticksPerMs));
        }
    }
    // Sorting merges the controller events with the note events by tick.
    track.sort();
    return track;
}

juce::MidiFile buildMonitorMidiFile (const MonitorHistory& history, double bpm)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote (clipFileTicksPerQuarter);
    const auto track = buildMonitorMidiSequence (history, bpm);
    // An empty sequence is not added, so the file then has no track.
    if (track.getNumEvents() > 0)
        file.addTrack (track);
    return file;
}

juce::File writeMonitorExport (const MonitorHistory& history, double bpm, const juce::File& folder)
{
    // An empty history or an empty folder gives an empty File without writing anything.
    if (history.notes.empty() || folder == juce::File())
        return {};

    const auto target = folder.getChildFile (monitorExportFileName);
    if (! writeMidiFile (buildMonitorMidiFile (history, bpm), target))
        return {};
    return target;
}
} // namespace vexillo::exchange
