#pragma once

#include "processor/ClipData.h"
#include "processor/EventTiming.h"
#include "processor/MusicalSettings.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// The note-input quantisation settings as plain values, read once by the caller from the processor's
// atomics.
struct InputQuantSettings
{
    bool power = false;
    int note = 4;     // grid row 0..5 (1/1 .. 1/32); other values mean no grid
    int feel = 0;     // 0 straight, 1 dotted, 2 triplet
    int amount = 100; // -100..100 percent; negative humanises
};

namespace vexillo
{
// The rules of humanising that the whole-clip quantiser and the humanised order made in portions
// (HumanisedOrder.h) share, so that both give the same times to the bit.
namespace humanising
{
    constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ull;
    constexpr std::uint64_t secondStream = 0x5DEECE66Dull;

    // Onsets this close to a group's first one are played as a chord and humanised together.
    constexpr double chordWindowMs = 50.0;
    constexpr double singleJitterMs = 45.0;
    constexpr double chordJitterMs = 24.0;

    // The amount (-100..100 percent) as a strength -1..1.
    double strengthOf (int amountPercent) noexcept;
    // The seed's part that comes from a note: its time (rounded half to even), pitch and channel.
    std::uint64_t noteKey (double t, int note, int channel) noexcept;
    // A chord member's key: its unit is splitmix64Unit (chordKey ^ seed x golden).
    inline std::uint64_t chordKey (std::uint64_t key) noexcept { return key * 3u + 1u; }
    // t pushed away from its nearest grid point by the strength s (below 0): seed-free.
    double pushedTime (double t, double gridMs, double s) noexcept;
    // A single note's humanised time from its pushed time and note key.
    double singleTime (double pushed, std::uint64_t key, std::uint64_t seed, double s) noexcept;
    // A chord member's humanised time from its pushed time, unit and the chord's reference.
    inline double chordTime (double pushed, double unit, double reference, double s) noexcept
    {
        const double jitter = (unit - reference) * -s * chordJitterMs;
        return std::max (pushed + jitter, 0.0);
    }
} // namespace humanising

// The splitmix64 step and output mix of x, as a double in [0, 1): every humanising value comes from it,
// so the same seed always gives the same timing.
double splitmix64Unit (std::uint64_t x) noexcept;

// Moves t (ms) toward the grid by amountPercent (0..100) or, when negative, away from it with a seeded
// jitter of at most 45 ms x |amount| / 100. Never below 0; t unchanged without a grid.
double quantiseTime (double t, double gridMs, int note, int channel, std::uint64_t seed, bool noJitter,
                     int amountPercent) noexcept;

// Quantises note starts in place. When humanising, onsets within 50 ms of a group's first are a chord and
// are spread around their common centre; anchorIndex (-1 for none) is left where it is.
void quantiseOnsets (std::vector<QuantOnset>& onsets, double gridMs, int anchorIndex, std::uint64_t seed,
                     bool noJitter, int amountPercent, TimingScratch& scratch);

// Quantises a clip's note-ons (the first is the anchor) and moves each note-off with its note-on.
void quantiseSequenceEvents (std::vector<ClipEvent>& events, double gridMs, std::uint64_t seed, bool noJitter,
                             int amountPercent, TimingScratch& scratch);

// The note-input grid in ms at bpm, 0 when note-input quantisation is off.
double inputGridMs (const InputQuantSettings& settings, double bpm) noexcept;

// Applies the note-input setting to a clip of two or more events.
void applyInputQuantise (std::vector<ClipEvent>& events, double bpm, std::uint64_t seed, bool noJitter,
                         const InputQuantSettings& settings, TimingScratch& scratch);

// The length (ms) the clip will have after note-input quantisation without jitter, tail included.
double quantisedLengthMs (const std::vector<ClipEvent>& events, double tailMs, double bpm,
                          const InputQuantSettings& settings, TimingScratch& scratch);
} // namespace vexillo
