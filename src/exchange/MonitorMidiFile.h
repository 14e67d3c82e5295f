#pragma once

#include "processor/ClipData.h"
#include "processor/MonitorHistory.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The MIDI monitor's history leaves the window as a Standard MIDI File: one track, "Vexillo Monitor", at
// the host tempo, its time starting at the first note. Pure functions over a history; message thread
// (the history belongs to it), the results may go anywhere.
namespace vexillo::exchange
{
extern const juce::String monitorExportFileName; // "Vexillo_Monitor.mid"
extern const juce::String monitorTrackName;      // "Vexillo Monitor"

// One event of the export with its absolute time from the first note. At equal times a lower orderKey
// goes first (releases 0, strikes 1), so a note repeated at the instant it ends is not cut short.
struct TimedClipEvent
{
    double timeMs = 0.0;
    int orderKey = 0;
    ClipEvent event;
};

// The history's notes as a clip: notes still sounding end at the history's latest time (at least 1 ms
// after their start), values clamped to what a file carries, note-offs before note-ons at equal times,
// waits from one event to the next, the given tempo, no tail. Empty without notes. originMs receives the
// earliest start (0 without notes).
KeySequence monitorClip (const MonitorHistory& history, double bpm, double& originMs);

// The track: the clip's events, then for every pedal span that reaches past the first note a pedal-down
// and a pedal-up on every channel the notes use, at ticks of 960 per quarter note, sorted by time. Pedal
// spans alone give an empty sequence (nothing to export).
juce::MidiMessageSequence buildMonitorMidiSequence (const MonitorHistory& history, double bpm);

// The whole file, 960 ticks per quarter note; no track when the history holds no note.
juce::MidiFile buildMonitorMidiFile (const MonitorHistory& history, double bpm);

// Writes the file as "Vexillo_Monitor.mid" into folder, replacing an earlier export. The written file, or
// an empty File when the history holds no note, the folder is empty or the write failed.
juce::File writeMonitorExport (const MonitorHistory& history, double bpm, const juce::File& folder);
} // namespace vexillo::exchange
