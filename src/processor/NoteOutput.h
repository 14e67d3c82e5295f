#pragma once

#include "processor/ClipData.h"
#include "processor/KeySlot.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

// A note that a clip on one layer started or ended, queued for the next layer within the same block.
struct CascadeRequest
{
    bool noteOn = false;
    int note = 0;
    int velocity = 0; // 0 for a note-off
    int channel = 1;
    int sampleOffset = 0;
    int sourceKey = -1;
    int targetLayer = 0;
};

// Who sends a note and how note output treats it: the layer and key whose playback emits it and three
// flags. Every emission takes one by value (audio thread).
struct NoteContext
{
    int emitLayer = 0;                  // 0..2
    int emitKey = -1;                   // the key (slot) of that layer whose notes these are; -1 for none
    bool emitExcludeFromRecord = false; // not copied into a running take's record buffer
    bool emitSkipCounting = false;      // bypasses per-layer counting and cascade (dry notes, re-sends)
    bool emitSoundWhenMuted = false;    // sounds even on a muted layer

    // A slot's notes on a layer: its key and its record and mute flags.
    static NoteContext ofSlot (int layer, const KeySlot& slot) noexcept
    {
        return { layer, slot.key, slot.excludeFromRecording, false, slot.soundsWhenMuted };
    }

    // The same context for one note: a dry note is not counted.
    NoteContext forNote (const SoundingNote& note) const noexcept
    {
        auto c = *this;
        c.emitSkipCounting = note.isDry;
        return c;
    }
};

// A link from a key on one layer to the key it triggered on the next, for the editor to draw.
struct CascadeTrigger
{
    int layer = 0;
    int key = -1;
    int sourceKey = -1;
    bool targetHasClip = false;
};

namespace noteoutput
{
constexpr int clampChannel (int channel) noexcept { return channel < 1 ? 1 : (channel > numMidiChannels ? numMidiChannels : channel); }
constexpr int clampNote (int note) noexcept { return note < 0 ? 0 : (note > 127 ? 127 : note); }
constexpr int clampVelocity (int velocity) noexcept { return velocity < 1 ? 1 : (velocity > 127 ? 127 : velocity); }

// Dynamics control: the clip's velocity v moved towards the live control value c by amountPercent.
// Off: v as it is (clamped). Halves round away from zero.
int mixVelocity (bool power, int amountPercent, int v, int c) noexcept;

// Per output channel (0..15) and pitch: note-ons passed minus note-offs absorbed, and the absolute
// position of the last note-on passed.
using OutputCounts = std::array<std::array<int, numKeys>, numMidiChannels>;
using OutputOnsets = std::array<std::array<int64_t, numKeys>, numMidiChannels>;

// Builds a block's final output so that overlapping sources never leave a note hanging at the host: a
// note already sounding is closed before it is struck again, and only the last of several note-offs
// passes. A second strike at the very same position is absorbed (but counted). blockStart is the absolute
// position of offset 0. Audio thread; allocation-free while `out` has room.
void countOutputNotes (const juce::MidiBuffer& in, juce::MidiBuffer& out, int64_t blockStart,
                       OutputCounts& counts, OutputOnsets& onsets) noexcept;

// Bypass: every message passes unchanged, but note-ons and note-offs keep the counts current so that
// leaving bypass can release them.
void countPassThrough (const juce::MidiBuffer& midi, OutputCounts& counts) noexcept;
} // namespace noteoutput
