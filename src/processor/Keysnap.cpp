#include "processor/Keysnap.h"

#include <algorithm>
#include <cmath>

namespace keysnap
{
namespace
{
constexpr int maxPitch = 127;
constexpr int numChannels = 16;

int pitchClassOf (int pitch) noexcept
{
    return ((pitch % pitchClasses) + pitchClasses) % pitchClasses;
}

bool inScale (int pitch, int scaleMask) noexcept
{
    return (scaleMask >> pitchClassOf (pitch)) & 1;
}
} // namespace

bool isFullRange (int low, int high) noexcept
{
    return low == fullRangeLow && high == fullRangeHigh;
}

int scaleMaskOf (const ScaleFlags& scale) noexcept
{
    int mask = 0;
    for (int c = 0; c < pitchClasses; ++c)
        if (scale[(size_t) c])
            mask |= 1 << c;
    return mask;
}

ScaleFlags scaleFlagsOf (int mask) noexcept
{
    ScaleFlags flags {};
    for (int c = 0; c < pitchClasses; ++c)
        flags[(size_t) c] = ((mask >> c) & 1) != 0;
    return flags;
}

bool isControlKey (int key, bool layerSnaps, int low, int high, int modOctaveBase) noexcept
{
    if (! layerSnaps)
        return false;

    if (key < fullRangeLow || key > fullRangeHigh)
        return ! isFullRange (low, high);

    if (key >= modOctaveBase && key < modOctaveBase + modifierOctaveSize)
        return false;

    return key < low || key > high;
}

int scaleDegree (int pitch, int root) noexcept
{
    const int semitones = (pitchClassOf (pitch) - root + pitchClasses) % pitchClasses;
    return (int) std::lround (semitones * 7.0 / 12.0);
}

int snapPitch (int pitch, int scaleMask, int root) noexcept
{
    if ((scaleMask & 0xfff) == 0)
        return pitch;

    const int n = std::clamp (pitch, 0, maxPitch);
    if (inScale (n, scaleMask))
        return n;

    for (int d = 1; d <= pitchClasses; ++d)
    {
        const int up = n + d;
        const int down = n - d;
        const bool upFits = up <= maxPitch && inScale (up, scaleMask);
        const bool downFits = down >= 0 && inScale (down, scaleMask);

        if (upFits && ! downFits)
            return up;
        if (downFits && ! upFits)
            return down;
        if (upFits && downFits)
        {
            // Equally near: keep the scale degree the pitch had, preferring the lower neighbour.
            const int degree = scaleDegree (n, root);
            if (scaleDegree (down, root) == degree)
                return down;
            if (scaleDegree (up, root) == degree)
                return up;
            return down;
        }
    }

    return n;
}

double keyProfileCorrelation (const PitchClassHistogram& histogram, double mean, const PitchClassHistogram& profile,
                              int tonic) noexcept
{
    double profileMean = 0.0;
    for (const double p : profile)
        profileMean += p;
    profileMean /= pitchClasses;

    double sumXY = 0.0, sumXX = 0.0, sumYY = 0.0;
    for (int k = 0; k < pitchClasses; ++k)
    {
        const double x = histogram[(size_t) pitchClassOf (tonic + k)] - mean;
        const double y = profile[(size_t) k] - profileMean;
        sumXY += x * y;
        sumXX += x * x;
        sumYY += y * y;
    }

    if (! (sumXX > 0.0) || ! (sumYY > 0.0))
        return noCorrelation;

    return sumXY / std::sqrt (sumXX * sumYY);
}

int addClipToHistogram (const std::vector<ClipEvent>& events, PitchClassHistogram& histogram) noexcept
{
    if (events.empty())
        return 0; // most of the 384 keys hold no clip: skip clearing the note-off table for them

    ClipHistogramWalk walk;
    int noteOns = 0;
    auto budget = events.size();
    addClipToHistogram (events, histogram, walk, noteOns, budget);
    return noteOns;
}

bool addClipToHistogram (const std::vector<ClipEvent>& events, PitchClassHistogram& histogram, ClipHistogramWalk& walk,
                         int& noteOns, std::size_t& budget) noexcept
{
    if (! walk.begun)
    {
        if (events.empty())
            return true;
        walk.begun = true;
        walk.remaining = events.size();
        walk.waitsAfter = 0.0;
        for (auto& row : walk.hasNoteOff)
            row.fill (false);
    }

    // Walked backwards so each note-on finds its note-off in constant time: for every note and channel the
    // table keeps the sum of the waits after the nearest later note-off. The waits between a note-on and
    // its note-off are then (waits after the note-on) - (waits after the note-off).
    // The running figures are kept in locals over the loop and stored once after it: written through the
    // references, every event would store and reload them (they may alias the tables), and the walk takes a
    // large share of the blocks that run it. The sums are made in the same order, so to the bit the same.
    const auto* const data = events.data();
    const size_t last = events.size() - 1;
    auto counts = histogram;
    size_t remaining = walk.remaining;
    double waitsAfter = walk.waitsAfter;
    int ons = noteOns;
    const size_t steps = std::min (remaining, budget);
    for (const size_t end = remaining - steps; remaining > end;)
    {
        const size_t i = --remaining;
        const auto& e = data[i];
        const auto note = (size_t) std::clamp (e.note, 0, maxPitch);
        const auto channel = (size_t) (std::clamp (e.channel, 1, numChannels) - 1);

        if (e.noteOn)
        {
            double weight = walk.hasNoteOff[note][channel] ? waitsAfter - walk.waitsAfterNoteOff[note][channel] : waitsAfter;
            if (! (weight > 0.0) || i == last)
                weight = 1.0;

            // A note in range is its clamped self: its class without the signed remainder's correction.
            counts[note == (size_t) e.note ? note % pitchClasses : (size_t) pitchClassOf (e.note)] += weight;
            ++ons;
        }
        else
        {
            walk.waitsAfterNoteOff[note][channel] = waitsAfter;
            walk.hasNoteOff[note][channel] = true;
        }

        waitsAfter += e.waitMs;
    }
    histogram = counts;
    walk.remaining = remaining;
    walk.waitsAfter = waitsAfter;
    noteOns = ons;
    budget -= steps;

    if (walk.remaining > 0)
        return false;
    walk.reset();
    return true;
}

int estimateRoot (const PitchClassHistogram& histogram, int currentRoot) noexcept
{
    double sum = 0.0;
    for (const double h : histogram)
        sum += h;
    const double mean = sum / pitchClasses;

    int best = currentRoot;
    double bestCorrelation = noCorrelation;

    for (int tonic = 0; tonic < pitchClasses; ++tonic)
    {
        const double r = std::max (keyProfileCorrelation (histogram, mean, majorProfile, tonic),
                                   keyProfileCorrelation (histogram, mean, minorProfile, tonic));
        if (r > bestCorrelation)
        {
            bestCorrelation = r;
            best = tonic;
        }
    }

    return best;
}
} // namespace keysnap
