/*
 * Turns strip size, the history's latest time and a pitch range into pixel positions, with plain
 * values in and out. unit scales every design measure with the strip height, and visibleSpanMs and
 * axes derive the time window from it. timeColumns clips a time span to that window, and noteArea
 * and sustainArea build rectangles from those columns. pitchTarget and followPitch together give
 * the eased pitch range, one step per call.
 */
#include "views/MidiMonitorGeometry.h"

#include <algorithm>
#include <cmath>

namespace MonitorGeometry
{
namespace
{
// A floor on the pixels per ms, so the span divisions never divide by zero.
constexpr double minPxPerMs = 0.000001;
constexpr float velocityAlphaSlope = 0.0043307086f; // 0.55 / 127
constexpr float velocityAlphaFloor = 0.45f;

// A negative end marks an item that is still open, and it is treated as ending now.
double endOrNow (double endMs, double nowMs) noexcept { return endMs < 0.0 ? nowMs : endMs; }
} // namespace

float unit (float height) noexcept
{
    // Example: a height of 68 gives 2.0, while a height of 20 gives about 0.59, which is raised to
    // 1.
    return std::max (height * unitPerPx, 1.0f);
}

double visibleSpanMs (float width, float height) noexcept
{
    const float c = unit (height);
    // Example: width 250 and height 34 give unit 1 and an inset of 3 per side, so (250 − 6) /
    // 0.03325 ≈ 7338 ms; the width is floored at 1 px.
    return (double) std::max (width - 2.0f * insetUnits * c, 1.0f) / std::max (pxPerMsPerUnit * c, minPxPerMs);
}

Axes axes (float width, float height, double nowMs, float lowNote, float highNote) noexcept
{
    Axes a;
    a.unit = unit (height);
    const float inset = insetUnits * a.unit;
    // Both sizes are floored at 0, so a tiny strip gives an empty roll that hasRoll rejects.
    a.roll = { inset, inset, std::max (width - 2.0f * inset, 0.0f), std::max (height - 2.0f * inset, 0.0f) };
    a.nowMs = nowMs;
    a.pxPerMs = (float) (a.unit * pxPerMsPerUnit);
    // The left edge lies the roll's width back from now at pxPerMs.
    a.startMs = nowMs - a.roll.getWidth() / std::max ((double) a.pxPerMs, minPxPerMs);
    a.lowNote = lowNote;
    a.highNote = highNote;
    // The span is floored at 1 semitone, so equal low and high notes never divide by zero.
    a.pitchScale = 1.0f / std::max (highNote - lowNote, 1.0f);
    // Example: roll height 28 and 24 semitones give about 1.17 px, raised to 1.5 with unit 1, so
    // notes stay visible when many pitches share the height.
    a.noteHeight = std::max (a.roll.getHeight() * a.pitchScale, noteMinHeightUnits * a.unit);
    return a;
}

std::optional<juce::Range<float>> timeColumns (const Axes& a, double startMs, double endMs) noexcept
{
    const double end = endOrNow (endMs, a.nowMs);
    if (end < a.startMs || startMs > a.nowMs)
        return std::nullopt;

    // The left edge is clipped to the roll's start and the right edge to now.
    const auto x = (float) ((std::max (startMs, a.startMs) - a.startMs) * a.pxPerMs + a.roll.getX());
    const auto right = (float) ((std::min (a.nowMs, end) - a.startMs) * a.pxPerMs + a.roll.getX());
    // At least one unit wide, so a note whose start equals its end still shows as a sliver.
    return juce::Range<float>::withStartAndLength (x, std::max (right - x, a.unit));
}

std::optional<juce::Rectangle<float>> noteArea (const Axes& a, const MonitorNote& n) noexcept
{
    const auto columns = timeColumns (a, n.startMs, n.endMs);
    if (! columns)
        return std::nullopt;

    const float top = a.roll.getY(), lowest = a.roll.getBottom() - a.noteHeight;
    // The row centre sits note + 0.5 semitones above lowNote: note 60 in 48–72 on a 28 px roll is
    // 12.5 / 24 × 28 ≈ 14.6 px above the bottom, minus half the bar.
    const float y = a.roll.getBottom() - ((float) n.note + 0.5f - a.lowNote) * a.pitchScale * a.roll.getHeight()
                    - a.noteHeight * 0.5f;
    // y is clamped between the roll's top and bottom − noteHeight, so pitches outside the range
    // sit at the edge instead of vanishing.
    return juce::Rectangle<float> (columns->getStart(), std::max (top, std::min (y, lowest)), columns->getLength(),
                                   a.noteHeight);
}

std::optional<juce::Rectangle<float>> sustainArea (const Axes& a, const MonitorSustainSpan& s) noexcept
{
    const auto columns = timeColumns (a, s.startMs, s.endMs);
    if (! columns)
        return std::nullopt;
    return juce::Rectangle<float> (columns->getStart(), a.roll.getY(), columns->getLength(), a.roll.getHeight());
}

juce::Colour noteColour (juce::Colour base, int velocity) noexcept
{
    // Velocity 0 gives 0.45 and velocity 127 gives about 1.0 of the base alpha; jlimit keeps
    // velocities outside 0–127 within 0–255.
    const float scale = (float) velocity * velocityAlphaSlope + velocityAlphaFloor;
    const int alpha = juce::roundToInt (scale * (float) base.getAlpha());
    return base.withAlpha ((juce::uint8) juce::jlimit (0, 255, alpha));
}

std::optional<juce::Range<float>> pitchTarget (const std::vector<MonitorNote>& notes, double startMs,
                                               double nowMs) noexcept
{
    // Starting from the opposite extremes lets the first counted note set both bounds.
    int lo = 127, hi = 0;
    bool any = false;
    for (const auto& n : notes)
    {
        // Only the end is tested: notes that ended before startMs are skipped.
        if (endOrNow (n.endMs, nowMs) < startMs)
            continue;
        lo = std::min (lo, n.note);
        hi = std::max (hi, n.note);
        any = true;
    }
    if (! any)
        return std::nullopt;

    const float centre = (float) (lo + hi) * 0.5f;
    // Example: notes 60 and 64 give centre 62 and span max(4 + 4, 24) = 24, so 50–74; notes 40 and
    // 80 give a span of 44, so 38–82.
    const float half = std::max ((float) (hi - lo) + pitchMarginSemitones, minPitchSpan) * 0.5f;
    return juce::Range<float> (centre - half, centre + half);
}

juce::Range<float> followPitch (juce::Range<float> shown, juce::Range<float> target) noexcept
{
    // Each side moves 15 % of its remaining gap per call, so large jumps ease in over several
    // ticks.
    const float low = shown.getStart() + (target.getStart() - shown.getStart()) * pitchFollowRate;
    const float high = shown.getEnd() + (target.getEnd() - shown.getEnd()) * pitchFollowRate;
    return { low, high };
}
} // namespace MonitorGeometry
