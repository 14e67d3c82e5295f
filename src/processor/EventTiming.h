#pragma once

#include "processor/ClipData.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// One note start handed to the quantiser: the time (ms) is rewritten in place; note and channel seed the
// humanising jitter.
struct QuantOnset
{
    double time = 0.0; // ms
    int note = 60;     // 0..127
    int channel = 1;   // 1..16
};

// Working storage for the event timing and quantiser operations, so that the audio thread can re-time
// and re-quantise clips without touching the heap. Nothing grows while clips stay within the capacity
// given to reserve(); a larger clip still works, it just allocates once. One instance per thread.
struct TimingScratch
{
    explicit TimingScratch (std::size_t eventCapacity = 0) { reserve (eventCapacity); }

    // Room for eventCapacity events in every buffer, with touch written once (see reserveStorage).
    void reserve (std::size_t eventCapacity, bool touch = false);
    // The most events every buffer holds without growing.
    std::size_t room() const noexcept;

    std::vector<std::uint32_t> order, mergeBuffer;
    std::vector<ClipEvent> sorted, kept, copy;
    std::vector<double> absoluteTimes, newTimes, keptTimes, onsetTimes, chordUnits;
    std::vector<QuantOnset> onsets;
    std::vector<std::size_t> onsetEvents;
    std::vector<std::pair<int, int>> openNotes; // notes open whose channel or pitch is out of range
    std::array<std::int32_t, 16 * 128> openCounts {}; // by channel (1..16) and pitch: notes open
};

namespace vexillo
{
// Rebuilds events in the order of their new absolute times (times[i] belongs to events[i], same length),
// stably, a note-off before a note-on at equal times, and recomputes the waits (never negative).
// Any thread, on the caller's own data.
void sortEventsByTime (std::vector<ClipEvent>& events, const std::vector<double>& times, TimingScratch& scratch);
void sortEventsByTime (std::vector<ClipEvent>& events, const std::vector<double>& times);

// Cuts a clip to lengthMs: later note-ons go (with their note-offs), notes still sounding end at lengthMs,
// note-offs without an open note-on go. Nothing happens for an empty clip or a length not above 0.
void truncateEvents (std::vector<ClipEvent>& events, double lengthMs, TimingScratch& scratch);
void truncateEvents (std::vector<ClipEvent>& events, double lengthMs);

// Same note, velocity, channel, note-on flag and wait at every position; the muted flag is not compared.
bool eventsEqual (const std::vector<ClipEvent>& a, const std::vector<ClipEvent>& b) noexcept;

// The loop length chosen by loopLengthIdx (0..7) in beats, bar rows scaled by beatsPerBar; 0 for any other
// index (-1 is the recorded length).
double loopLengthBeats (int loopLengthIdx, double beatsPerBar) noexcept;

// Sum of the waits: the absolute time of the last event.
double sumOfWaits (const std::vector<ClipEvent>& events) noexcept;
} // namespace vexillo
