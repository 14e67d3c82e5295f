#pragma once

#include "processor/ClipData.h"

#include <algorithm>
#include <array>
#include <bitset>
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
    std::vector<std::size_t> releaseOf;                   // per event, its note-on's release (quantiser)
    std::array<std::size_t, 16 * 128> nextReleaseOf {};   // by channel and pitch: the nearest note-off after
    std::vector<std::pair<int, int>> openNotes; // notes open whose channel or pitch is out of range
    std::array<std::int32_t, 16 * 128> openCounts {}; // by channel (1..16) and pitch: notes open
};

// vexillo::truncateEvents done in portions, so that a long clip is cut over many blocks rather than in
// one: the same events, in the same order, with the same waits, bit for bit. It takes clips whose kept
// times come out in their own order, as sums of waits do; a clip that would need more reordering (a
// note-on within the rounding tolerance past the end, a NaN, a channel or pitch out of range) ends as
// failed, and its caller cuts it whole. Begin with the length, then advance with the same source, unchanged,
// until done. Audio thread or any one thread; its storage grows only past reserve().
class TruncationInPortions
{
public:
    enum class Status { working, done, failed };

    // Room for clips of eventCapacity events, with touch written once (see reserveStorage).
    void reserve (std::size_t eventCapacity, bool touch = false);
    std::size_t room() const noexcept { return std::min (kept.capacity(), keptTimes.capacity()); }

    // Starts a cut to lengthMs (above 0) from the source's first event.
    void begin (double lengthMs) noexcept;
    // Works through at most budget events, taking from budget what it spent. out is written from the
    // second half of the work on; it holds the cut once the status is done.
    Status advance (const std::vector<ClipEvent>& source, std::vector<ClipEvent>& out, std::size_t& budget) noexcept;

    Status status() const noexcept { return state; }
    double lengthMs() const noexcept { return length; }
    // Once done: the sum of out's waits, added in order (equal to sumOfWaits (out)), and whether out
    // holds a note-on of pitch.
    double waitsMs() const noexcept { return outWaits; }
    bool holdsNoteOn (int pitch) const noexcept { return pitch >= 0 && pitch < 128 && noteOnPitches[(std::size_t) pitch]; }

private:
    enum class Phase { keep, emitOffs, emitOns, finished };

    void write (std::size_t index, std::vector<ClipEvent>& out) noexcept;

    std::vector<ClipEvent> kept;
    std::vector<double> keptTimes;
    std::array<std::int32_t, 16 * 128> openCounts {};
    std::bitset<128> noteOnPitches;

    Status state = Status::failed;
    Phase phase = Phase::finished;
    double length = 0.0;
    std::size_t read = 0;  // the next source event (keep), or the run's next note-on (emitOns)
    double time = 0.0;     // the source's time at read
    std::size_t runStart = 0, runEnd = 0; // the run of equal kept times being written, its end as found
    double previous = 0.0; // the time of the last event written
    double outWaits = 0.0;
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

// The length (clip ms) a looped start cuts a phrase to: the loop length row's beats at the clip's tempo,
// or, for the recorded length (beats 0), its length as measured; 0 when it does not loop or the length is
// not above 0.
double loopCutMs (bool loops, double loopBeats, double bpm, double lengthMs) noexcept;

// Sum of the waits: the absolute time of the last event.
double sumOfWaits (const std::vector<ClipEvent>& events) noexcept;
} // namespace vexillo
