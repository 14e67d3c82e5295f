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

// vexillo::truncateEvents done as its source is read, in order, so that the first events of the cut are
// final long before the source has been read whole: a playing slot walks them while the rest is cut. A
// clip's times are sums of its waits, so the events of one kept time come together in the source; each
// such run is written once read: its kept note-offs as they are found, its note-ons (read again from the
// source) once the run's end is found. The output is truncateEvents' own, bit for bit, and its first events
// are the same at every moment. A clip that would need more reordering (a note-on within the rounding
// tolerance past the end, a time out of order or not finite, a channel or pitch out of range) ends as
// failed with what was written so far still a beginning of truncateEvents' result; its caller cuts it
// whole. Begin with the length (infinity: only the note-offs first and the unmatched ones gone, as a cut
// to the clip's own length makes it), then advance over the same source, unchanged, until done. Holds no
// storage of its own; audio thread or any one thread.
class TruncationAsRead
{
public:
    enum class Status { working, done, failed };

    void begin (double lengthMs) noexcept;
    // Just after begin: the source's first `events` events are note-ons of one channel and pitch (in range),
    // all but the first of no wait (the clip's statistics tell it, KeySequence::leadingRun), so that once
    // the first is read the rest are counted in one step rather than read.
    void takeLeadingRun (std::size_t events) noexcept { leadingRunEnd = events; }
    // Works through at most budget steps (a source event read, or a run's note-on read again), taking from
    // budget what it spent; appends the events it makes final to out.
    Status advance (const ClipEvent* source, std::size_t sourceSize, std::vector<ClipEvent>& out, std::size_t& budget) noexcept;

    Status status() const noexcept { return state; }
    double lengthMs() const noexcept { return length; }
    // The source events read so far (each once; a run's note-ons read again are not counted).
    std::size_t sourceRead() const noexcept { return read; }
    // Once done: the sum of out's waits, added in order (equal to sumOfWaits (out)), and whether out holds
    // a note-on of pitch (so far, while working).
    double waitsMs() const noexcept { return outWaits; }
    bool holdsNoteOn (int pitch) const noexcept { return pitch >= 0 && pitch < 128 && noteOnPitches[(std::size_t) pitch]; }

private:
    enum class Phase { read, writeOns, finished };

    void write (const ClipEvent& e, double at, std::vector<ClipEvent>& out) noexcept;
    // Counts the note-ons of no wait from source[from] up to stop or the first other event; returns its index.
    std::size_t countNoteOnsInRun (const ClipEvent* source, std::size_t from, std::size_t stop) noexcept;
    // Likewise for note-offs of no wait, writing those kept; the run's end moves past each.
    std::size_t writeNoteOffsInRun (const ClipEvent* source, std::size_t from, std::size_t stop,
                                    std::vector<ClipEvent>& out) noexcept;

    std::array<std::int32_t, 16 * 128> openCounts {};
    std::bitset<128> noteOnPitches;

    Status state = Status::failed;
    Phase phase = Phase::finished;
    double length = 0.0;
    std::size_t read = 0;      // the next source event
    std::size_t leadingRunEnd = 0; // past the leading run known, while it is not yet taken
    double time = 0.0;         // the source's time after event read - 1
    bool inRun = false;        // a run of equal kept times is open
    double runAt = 0.0;        // its kept time
    std::size_t runFrom = 0;   // its first kept event's source index, and that event's time
    double runFromTime = 0.0;
    std::size_t runTo = 0;     // past its last kept event
    std::size_t again = 0;     // writeOns: the next source event read again, and its time
    double againTime = 0.0;
    bool pending = false;      // the kept event that ended the run, waiting for the run's note-ons
    std::size_t pendingIndex = 0;
    double pendingAt = 0.0, pendingTime = 0.0;
    double previous = 0.0;     // the time of the last event written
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
