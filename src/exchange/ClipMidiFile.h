#pragma once

#include "processor/ClipData.h"
#include "processor/WindowPorts.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <set>
#include <vector>


// The Standard MIDI File in which clips leave the window: format 1, 960 ticks per quarter note, one track
// per exported key with the clip's tempo, its name, a "VX:" key offset when several keys go together, and
// a marker that keeps the silence after the clip's last event. Any thread unless a line says otherwise.
namespace vexillo::exchange
{
// The text before a track's key offset; the importer reads the same prefix. Process-wide, constant.
extern const juce::String clipMetaPrefix;

constexpr int clipFileTicksPerQuarter = 960;
// A clip's tempo when it gives none above 0, as in a MIDI file without a tempo event; the importer reads
// the same.
constexpr double defaultBpm = 120.0;

// The tempo meta event holds 24 bits of microseconds per quarter note, so slower clips are written at the
// slowest tempo it can carry (about 3.58 BPM), their ticks derived from that same tempo.
constexpr int maxMicrosPerQuarter = 0xFFFFFF;
constexpr double microsPerMinute = 60000000.0;
// A delta time is at most four bytes of seven bits; later events are written at this tick.
constexpr double maxTrackTick = (double) 0x0FFFFFFF;
// Ticks per millisecond of a clip at 1 BPM (times its tempo for its own).
constexpr double ticksPerMsPerBpm = clipFileTicksPerQuarter / 60000.0; // 0.016
// The tick a time of ms falls on at ticksPerMs, within what a track can hold (0 for a time that is no number).
inline double tickAt (double ms, double ticksPerMs) noexcept
{
    const double tick = ms * ticksPerMs;
    return tick > 0.0 ? std::min (tick, maxTrackTick) : 0.0;
}

// The tempo a clip is written at: its bpm, 120 when that is not above 0 (or not a number), raised to the
// slowest tempo the file can carry.
double clipFileTempo (double bpm) noexcept;

// The window's name of the note (noteName), notes outside 0..127 clamped: "C3" for note 60, "C-2" for 0.
juce::String clipNoteName (int note);

// "Vexillo_C3.mid" for one key, "Vexillo_<count>_clips.mid" for several.
juce::String clipExportFileName (int keyCount, int firstKey);

// One key's track; times are ticks. A negative keyOffset leaves the "VX:" text out, an empty trackName
// the track name. Note-ons are matched with their note-offs; a note struck again before its release gets
// a release just before the new strike. Every release lies at least one whole tick after its strike, so a
// note shorter than a tick keeps its release when the file is read.
juce::MidiMessageSequence buildClipMidiSequence (const KeySequence& clip, int keyOffset, const juce::String& trackName);

// Writes file as format 1 into target, replacing it. False when nothing could be produced or written. The
// caller sets the file's ticks per quarter note.
bool writeMidiFile (const juce::MidiFile& file, const juce::File& target);

// Removes muted notes (a muted note-on and the next release of its note and channel), keeping every other
// event's absolute time and the clip's total length.
void removeMutedNotes (KeySequence& clip);

// The clips of keys on layer as they sound when started: copied (the engine lock only for each copy),
// note-input quantised, muted notes removed. Keys without a sounding note are left out. Message thread.
std::vector<KeyedSequence> clipsForExport (ClipStore& store, const std::set<int>& keys, int layer);

// The file of those clips: a track per clip, in order, with key offsets from the first clip's key when
// there are two or more.
juce::MidiFile buildClipMidiFile (const std::vector<KeyedSequence>& clips);

// Writes the clips' file into folder under its export name; the written file, or an empty File when there
// was nothing to write or the write failed. Message thread.
juce::File writeClipExport (const std::vector<KeyedSequence>& clips, const juce::File& folder);
} // namespace vexillo::exchange
