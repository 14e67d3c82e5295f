#pragma once

#include "processor/MonitorRing.h"

#include <cstdint>
#include <deque>
#include <vector>

// One note of the monitor history. Times are milliseconds of the processor's running sample count.
struct MonitorNote
{
    double startMs = 0.0;
    double endMs = -1.0; // -1 while the note sounds
    int note = 0;
    int velocity = 1;
    int channel = 1;
};

// One sustain-pedal interval of the monitor history.
struct MonitorSustainSpan
{
    double startMs = 0.0;
    double endMs = -1.0; // -1 while the pedal is down
    int value = 127;     // the pedal value, or 127 for a span the timer opened itself
};

// The last ten minutes of outgoing notes and pedal intervals, filled from the monitor ring by the
// processor's timer. Message thread only (timer, monitor view, trash button, export): no lock.
class MonitorHistory
{
public:
    static constexpr double keptMs = 600000.0; // ten minutes
    static constexpr size_t maxNotes = 32768;

    MonitorHistory();

    static constexpr int batchesPerTick = 8; // at most 8 x 256 entries per 16 ms tick

    // One timer tick: clears the history when the sample rate changed, moves the ring's unread entries
    // in (the newest MonitorRing::size at most), then finishes the tick at blockEndSample, the running
    // sample position after the last processed block.
    void drain (MonitorRing& ring, double newSampleRate, int64_t blockEndSample);

    // Empties both queues and the open-note table and restarts the numbering; keeps pedalDown and
    // sampleRate.
    void clear();

    // Adds one ring entry at time t (ms): a note-on opens a note (closing one still open on the same
    // channel and pitch), a note-off closes it, a pedal change opens or closes a span.
    void add (const MonitorRingEntry& entry, double t);

    // End of a timer tick: advance latestMs to the end of the last processed block and reopen the pedal
    // span if the pedal is down with no span open (after a clear).
    void finishTick (double blockEndMs);

    // Drops notes that ended before the ten-minute cutoff (stopping at the first one that still sounds),
    // notes beyond the count limit, and pedal spans that ended before the cutoff.
    void prune();

    std::deque<MonitorNote> notes;
    std::vector<int64_t> openNote;           // (channel - 1) x 128 + pitch -> sequence number, -1 none
    int64_t firstSequence = 0;
    int64_t nextSequence = 0;
    std::deque<MonitorSustainSpan> sustainSpans;
    bool pedalDown = false;
    double latestMs = 0.0;
    double sampleRate = 0.0;

private:
    void addPedal (const MonitorRingEntry& entry, double t);
    void addNote (const MonitorRingEntry& entry, double t);
    bool hasOpenSpan() const noexcept;
};
