#pragma once

#include "processor/ClipData.h"
#include "processor/KeySlot.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

// The clock that turns clip milliseconds into samples, the launch grid that decides when a started clip
// really begins, loop-cycle fitting and position queries. Pure functions on plain data; the processor
// passes its transport members and launch clock in. Any thread, on the caller's own data.

// The host transport as the engine saw it at the start of the current block.
struct TransportView
{
    double sampleRate = 44100.0;
    double hostTempo = 120.0;   // BPM; 120 stands in for a tempo that is not positive
    double ppqPosition = 0.0;   // quarter notes at the block start
    bool playing = false;
    int64_t blockStart = 0;     // absolute sample position of the block's first sample
};

// Where launch-grid steps are counted from and the launch point that later presses may join.
struct LaunchClock
{
    int64_t freeRunOrigin = -1;  // grid origin while the transport is stopped; -1 none
    int64_t lastLaunchRequest = 0;
    int64_t lastPlayingBlock = -1;
    double pendingLaunch = 0.0;  // absolute sample of the last computed launch point
    bool launchPending = false;
};

namespace vexillo
{
constexpr double defaultTempoBpm = 120.0;
constexpr double msPerMinute = 60000.0;
constexpr double msPerSecond = 1000.0;

inline double tempoOrDefault (double bpm) noexcept { return bpm > 0.0 ? bpm : defaultTempoBpm; }

// Samples per clip millisecond: a clip recorded at clipBpm under a host at hostTempo, played at speed.
double samplesPerClipMs (double sampleRate, double clipBpm, double hostTempo, double speed) noexcept;

// The launch-grid step in samples; 0 without a grid.
double launchGridSamples (double gridBeats, double hostTempo, double sampleRate) noexcept;

// Samples from a key press at sampleOffset to its clip's launch point (>= 0). A press up to half a step,
// and at most 50 ms, after the pending launch point joins it; late then receives how many samples after
// it the press came. otherKeysActive: another key is held or anything plays (the stopped-transport
// grid restarts at a lone press).
double launchWait (const TransportView& transport, LaunchClock& clock, int sampleOffset, double gridBeats,
                   bool otherKeysActive, double* late) noexcept;

// A recording's start s snapped to the grid (the input grid when set, else the launch grid).
double snapRecordStart (const TransportView& transport, const LaunchClock& clock, double s, int sampleOffset,
                        double inputGridBeats, double launchGridBeats, bool* snapped) noexcept;

// The last loop boundary at or before s for a loop of loopSamples (loopBeats long while playing); -1 none.
double previousLoopBoundary (const TransportView& transport, const LaunchClock& clock, double s,
                             double loopSamples, double loopBeats, double launchStepSamples) noexcept;

// Where a clip stands at positionMs: the next event, the samples to it and the indices of the note-ons
// sounding there (soundingIndices must have room; it is cleared first). False when the position is not
// inside the events. An event exactly at the position counts as played.
bool eventsAtPosition (const std::vector<ClipEvent>& events, double positionMs, double samplesPerMs,
                       std::size_t* nextIndex, double* samplesToNext, std::vector<std::size_t>* soundingIndices);

// What eventsAtPosition walks, made once for a list that does not change (the message thread's re-timing
// ahead of a playing clip), so that a position is found in a search and one pass over the notes before it.
struct PositionIndex
{
    std::vector<double> endsMs;   // per event: the sum of the waits up to and including it, added in order
    std::vector<std::int32_t> endedBy; // per note-on that sounds: the note-off that ends it (the earliest
                                       // of its channel and pitch still sounding), or the event count;
                                       // -1 for note-offs and muted note-ons
    std::size_t keyedBefore = 0;  // events before the first with a channel or pitch out of range
    bool ordered = false;         // no wait below 0 (nor NaN): endsMs never falls; else the index serves nothing
    // The note-ons of endedBy (those before keyedBefore that sound) grouped per channel and pitch, key
    // (channel - 1) * 128 + pitch, each group in the order struck: keyNotes[keyFrom[key]] up to
    // keyNotes[keyFrom[key + 1]]. A note-off ends the earliest note of its key still sounding, so endedBy
    // rises along a group, and the first note of a key sounding at an event is found by a search of it.
    std::vector<std::int32_t> keyNotes;
    std::vector<std::int32_t> keyFrom;  // 16 * 128 + 1 offsets
    std::vector<std::int16_t> keysUsed; // the keys with a group, ascending
};
void makePositionIndex (const std::vector<ClipEvent>& events, PositionIndex& index);
// Of the notes eventsAtPositionIndexed lists as sounding before the event `next` (which it found for a
// position), the first of each channel and pitch, in event order, into firsts (cleared first; room for
// 16 * 128), and their channels and pitches set in marks. Reads a search of each key's group, not the
// events before next: reads (when given) counts the index entries read. False, with nothing written,
// when the index does not cover that far (the caller then takes eventsAtPositionIndexed's whole list).
bool firstSoundingPerKey (const PositionIndex& index, std::size_t next, std::vector<std::size_t>& firsts,
                          std::bitset<16 * 128>& marks, std::size_t* reads = nullptr) noexcept;
// eventsAtPosition's answer, to the bit, from the index of the same events.
bool eventsAtPositionIndexed (const std::vector<ClipEvent>& events, const PositionIndex& index, double positionMs,
                              double samplesPerMs, std::size_t* nextIndex, double* samplesToNext,
                              std::vector<std::size_t>* soundingIndices);

// What eventsAtPosition walks, kept alongside a list that grows at its end (the loop take, made a portion
// a block), so that a position is found by a search and a walk of at most checkpointEvery events: every
// checkpointEvery events, the sum of the waits before it and, per channel and pitch, the earliest note-on
// not yet ended there; the note-ons of each channel and pitch chained in the order struck. Extended and
// read by one thread at a time (the audio thread under the engine mutex for the loop take's); nothing
// grows within the room given to reserve().
class GrowingPositionIndex
{
public:
    static constexpr std::size_t checkpointEvery = 4096;

    GrowingPositionIndex() noexcept { clear(); }

    // Room for lists of eventCapacity events; with touch, written once (see reserveStorage). Message thread.
    void reserve (std::size_t eventCapacity, bool touch = false);
    std::size_t room() const noexcept { return nextOfKey.capacity(); }
    // Forgets every event indexed: the list changed other than by appends.
    void clear() noexcept;
    // The list's first events indexed.
    std::size_t size() const noexcept { return indexed; }
    // Indexes events from size() on, at most `most` of them, within the room; returns how many.
    std::size_t extend (const std::vector<ClipEvent>& events, std::size_t most) noexcept;

    enum class Found
    {
        inside,  // the position lies inside the events
        outside, // it does not: eventsAtPosition's false
        unknown  // the index cannot tell (it does not cover the list, a wait below 0, or a channel or pitch
                 // out of range before the position): the caller walks with eventsAtPosition
    };
    // eventsAtPosition's answer for events (of which this index covers all), to the bit, but for its list
    // of sounding notes: only the first of each channel and pitch, in event order, into firsts (cleared
    // first; room for 16 * 128). walked (when given) counts the events read past the checkpoint.
    Found find (const std::vector<ClipEvent>& events, double positionMs, double samplesPerMs, std::size_t* nextIndex,
                double* samplesToNext, std::vector<std::size_t>& firsts, std::size_t* walked = nullptr) const noexcept;

private:
    static constexpr std::size_t keys = 16 * 128;
    static constexpr std::int32_t none = -1;
    std::vector<std::int32_t> nextOfKey; // per event: the next note-on of its channel and pitch struck, or none
    std::vector<double> sumsBefore;      // per checkpoint: the sum of the waits before it, added in order
    std::vector<std::int32_t> headsAt;   // per checkpoint: keys entries of earliestOpen as it was there
    std::array<std::int32_t, keys> earliestOpen {}, lastStruck {};
    std::size_t indexed = 0;
    std::size_t keyedBefore = 0; // events before the first with a channel or pitch out of range
    bool ordered = true;         // no wait below 0 (nor NaN)
    double sumMs = 0.0;          // the sum of the waits indexed, added in order
};

// Length in samples of the next loop cycle: the clip's length, fitted to whole launch-grid steps (never
// shorter than the events' span) unless the length comes from the loop-length setting.
double loopCycleSamples (double lengthMs, double tailMs, double samplesPerMs, double launchStepSamples,
                         bool loopFromSetting) noexcept;

// The slot's playhead in clip ms from its event countdown; 0 when it has none.
double slotPositionFromEvents (const KeySlot& slot, double samplesPerMs) noexcept;

// The slot's playhead in clip ms from its cycle start, never negative; falls back to the countdown.
double slotPositionMs (const KeySlot& slot, double samplesPerMs, int64_t samplePosition) noexcept;
} // namespace vexillo
