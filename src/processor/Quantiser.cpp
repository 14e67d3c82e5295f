/*
 * Moves note times toward a grid by a strength, or pushes them away from it with seeded jitter
 * when the amount is negative. quantiseTime handles one time. quantiseOnsets walks onsets in their
 * order and, when humanising, groups those within chordWindowMs of a group's first into chords
 * that spread around a shared reference. quantiseSequenceEvents turns a clip's waits into absolute
 * times, quantises its note-ons, shifts each matched note-off by the same amount and re-sorts. All
 * working vectors live in the caller's TimingScratch, and results depend only on the inputs and
 * the seed.
 */
#include "processor/Quantiser.h"

#include "processor/MusicalSettings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vexillo
{
namespace
{
    // The time rounded half-to-even as an int32, sign-extended: the part of the seed that comes from time.
    std::uint64_t timeKey (double t) noexcept
    {
        // Clamping before the cast keeps the double-to-int32 conversion in range; nearbyint in the
        // default rounding mode rounds 2.5 to 2, and -3 becomes 0xFFFFFFFFFFFFFFFD after sign
        // extension.
        constexpr double lo = (double) std::numeric_limits<std::int32_t>::min();
        constexpr double hi = (double) std::numeric_limits<std::int32_t>::max();
        const double r = std::nearbyint (std::clamp (t, lo, hi));
        return (std::uint64_t) (std::int64_t) (std::int32_t) r;
    }

    // std::round takes halves away from zero: t = 150 with a 100 ms grid gives 200.
    double nearestGridPoint (double t, double gridMs) noexcept { return std::round (t / gridMs) * gridMs; }
} // namespace

namespace humanising
{
    // -150 clamps to -1.0; 50 gives 0.5.
    double strengthOf (int amountPercent) noexcept { return std::clamp (amountPercent, -100, 100) * 0.01; }

    std::uint64_t noteKey (double t, int note, int channel) noexcept
    {
        // Time, then pitch, then channel are packed by multiply-and-add; the arithmetic wraps
        // modulo 2^64.
        return (timeKey (t) * 128u + (std::uint64_t) (std::int64_t) note) * 16u + (std::uint64_t) (std::int64_t) channel;
    }

    double pushedTime (double t, double gridMs, double s) noexcept
    {
        const double g = nearestGridPoint (t, gridMs);
        // s is negative here, so the distance from the grid grows by |s|: t = 110, grid 100, s =
        // -0.5 gives 115.
        return t + (t - g) * -s;
    }

    double singleTime (double pushed, std::uint64_t key, std::uint64_t seed, double s) noexcept
    {
        // Two units from separate streams summed minus 1 give a triangular spread in (-1, 1), so
        // the jitter stays within |s| x singleJitterMs.
        const std::uint64_t base = key ^ (seed * golden);
        const double u1 = splitmix64Unit (base ^ secondStream);
        const double u2 = splitmix64Unit (base);
        return std::max (pushed + (u1 + u2 - 1.0) * -s * singleJitterMs, 0.0);
    }
} // namespace humanising

double splitmix64Unit (std::uint64_t x) noexcept
{
    std::uint64_t z = x + humanising::golden;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z = z ^ (z >> 31);
    // The top 53 bits scaled by 2^-53 give a double in [0, 1).
    return (double) (z >> 11) * 0x1.0p-53;
}

double quantiseTime (double t, double gridMs, int note, int channel, std::uint64_t seed, bool noJitter,
                     int amountPercent) noexcept
{
    // The negated comparison also returns t unchanged for a NaN grid.
    if (! (gridMs > 0.0))
        return t;

    const double s = humanising::strengthOf (amountPercent);
    const double g = nearestGridPoint (t, gridMs);

    // s = 0.25, t = 110, grid 100 gives 107.5; s = 0 leaves t as it is.
    if (s >= 0.0)
        return t + (g - t) * s;

    const double pushed = t + (t - g) * -s;
    if (noJitter)
        return std::max (pushed, 0.0);
    return humanising::singleTime (pushed, humanising::noteKey (t, note, channel), seed, s);
}

void quantiseOnsets (std::vector<QuantOnset>& onsets, double gridMs, int anchorIndex, std::uint64_t seed,
                     bool noJitter, int amountPercent, TimingScratch& scratch)
{
    if (onsets.empty() || ! (gridMs > 0.0))
        return;

    const double s = humanising::strengthOf (amountPercent);
    const std::size_t count = onsets.size();
    auto& o = scratch.onsetTimes;
    o.clear();
    for (const auto& onset : onsets)
        o.push_back (onset.time);

    // With s >= 0 no grouping happens, so every onset is handled alone.
    std::size_t j = 0;
    while (j < count)
    {
        std::size_t last = j;
        if (s < 0.0)
            while (last + 1 < count && o[last + 1] - o[j] <= humanising::chordWindowMs)
                ++last;

        if (last == j)
        {
            // The anchor is skipped only when humanising; a plain quantise still moves it.
            if (s >= 0.0 || (int) j != anchorIndex)
                onsets[j].time = quantiseTime (o[j], gridMs, onsets[j].note, onsets[j].channel, seed, noJitter,
                                               amountPercent);
            ++j;
            continue;
        }

        auto& u = scratch.chordUnits;
        u.clear();
        double sum = 0.0;
        for (std::size_t m = j; m <= last; ++m)
        {
            const auto key = humanising::chordKey (humanising::noteKey (o[m], onsets[m].note, onsets[m].channel));
            u.push_back (splitmix64Unit (key ^ (seed * humanising::golden)));
            sum += u.back();
        }

        const bool anchorFirst = (int) j == anchorIndex;
        // With the anchor first and unmoved, 0.5 (a unit's midpoint) is the reference. Otherwise
        // the mean centres the jitters: units 0.2 and 0.6 give 0.4, so jitters of -0.2 and +0.2
        // times |s| x chordJitterMs.
        const double reference = anchorFirst ? 0.5 : sum / (double) u.size();

        for (std::size_t m = j; m <= last; ++m)
        {
            if (anchorFirst && m == j)
                continue;
            const double pushed = humanising::pushedTime (o[m], gridMs, s);
            onsets[m].time = noJitter ? std::max (pushed + 0.0, 0.0) : humanising::chordTime (pushed, u[m - j], reference, s);
        }
        j = last + 1;
    }
}

void quantiseSequenceEvents (std::vector<ClipEvent>& events, double gridMs, std::uint64_t seed, bool noJitter,
                             int amountPercent, TimingScratch& scratch)
{
    if (events.empty() || ! (gridMs > 0.0))
        return;

    auto& a = scratch.absoluteTimes;
    auto& b = scratch.newTimes;
    a.clear();
    // a holds each event's absolute time as the running sum of waits; b starts as a copy and
    // receives the new times.
    double t = 0.0;
    for (const auto& e : events)
        a.push_back (t += e.waitMs);
    b.assign (a.begin(), a.end());

    scratch.onsets.clear();
    scratch.onsetEvents.clear();
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i].noteOn)
        {
            scratch.onsets.push_back ({ a[i], events[i].note, events[i].channel });
            scratch.onsetEvents.push_back (i);
        }

    // Each note-on's release: the first note-off of its channel and pitch after it, found for all of them
    // in one pass from the end (a search forward from every note-on costs the square of the notes held at
    // once: seconds for a clip at the bound). Out of range channels and pitches, which no reader stores,
    // are searched for as before.
    const auto none = events.size();
    auto& release = scratch.releaseOf;
    release.assign (events.size(), none);
    auto& nextOff = scratch.nextReleaseOf;
    // The index (channel - 1) x 128 + note reaches 2047, so nextOff must already hold at least 16
    // x 128 entries.
    std::fill (nextOff.begin(), nextOff.end(), none);
    // Walking backward, next holds the nearest later note-off of each channel and pitch when its
    // note-on is reached.
    for (std::size_t i = events.size(); i-- > 0;)
    {
        const auto& e = events[i];
        const bool counted = e.channel >= 1 && e.channel <= 16 && e.note >= 0 && e.note < 128;
        if (! counted)
        {
            if (e.noteOn)
                for (std::size_t k = i + 1; k < events.size(); ++k)
                    if (! events[k].noteOn && events[k].note == e.note && events[k].channel == e.channel)
                    {
                        release[i] = k;
                        break;
                    }
            continue;
        }
        auto& next = nextOff[(std::size_t) ((e.channel - 1) * 128 + e.note)];
        if (e.noteOn)
            release[i] = next;
        else
            next = i;
    }

    // The first note-on is the anchor, so humanising never moves a clip's first note.
    quantiseOnsets (scratch.onsets, gridMs, scratch.onsets.empty() ? -1 : 0, seed, noJitter, amountPercent, scratch);

    for (std::size_t n = 0; n < scratch.onsets.size(); ++n)
    {
        const auto l = scratch.onsetEvents[n];
        b[l] = scratch.onsets[n].time;

        // The note's release moves with it, so note lengths stay as played.
        if (const auto k = release[l]; k != none)
            b[k] = b[l] - a[l] + a[k];
    }

    // Moved note-ons can pass other events, so the events are reordered by their new times.
    sortEventsByTime (events, b, scratch);
}

double inputGridMs (const InputQuantSettings& settings, double bpm) noexcept
{
    const double beats = gridBeatsWhenOn (settings.power, settings.note, settings.feel);
    // The bpm floor of 1 avoids a division by zero: 0.25 beats at 120 bpm gives 125 ms.
    return beats > 0.0 ? beats * 60000.0 / std::max (bpm, 1.0) : 0.0;
}

void applyInputQuantise (std::vector<ClipEvent>& events, double bpm, std::uint64_t seed, bool noJitter,
                         const InputQuantSettings& settings, TimingScratch& scratch)
{
    const double grid = inputGridMs (settings, bpm);
    // A clip of fewer than two events is left as it is.
    if (grid > 0.0 && events.size() >= 2)
        quantiseSequenceEvents (events, grid, seed, noJitter, settings.amount, scratch);
}

double quantisedLengthMs (const std::vector<ClipEvent>& events, double tailMs, double bpm,
                          const InputQuantSettings& settings, TimingScratch& scratch)
{
    if (events.empty())
        return std::max (tailMs, 0.0);
    if (! (inputGridMs (settings, bpm) > 0.0) || events.size() < 2)
        return sumOfWaits (events) + tailMs; // nothing to quantise: no copy

    auto& copy = scratch.copy;
    copy.assign (events.begin(), events.end());
    // Seed 0 without jitter makes the length the same on every call, and the copy leaves the
    // caller's events untouched.
    applyInputQuantise (copy, bpm, 0, true, settings, scratch);
    return sumOfWaits (copy) + tailMs;
}
} // namespace vexillo
