#pragma once

#include "processor/MonitorHistory.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

// The numbers of the MIDI monitor strip: its scale unit, the time axis that ends at the history's latest
// time on the right, the pitch axis, the rectangles of notes and pedal spans, the note colours and the
// pitch range that follows the visible notes. Plain data in and out; the monitor and tests call them.
namespace MonitorGeometry
{
constexpr float unitPerPx = 0.029411765f;  // 1 / 34: the design's strip is 34 px tall, one unit per 34 px
constexpr double pxPerMsPerUnit = 0.03325; // about 7.3 s of history across the design's 250 px strip
constexpr float cornerUnits = 4.0f;
constexpr float insetUnits = 3.0f; // between the border and the roll
constexpr float noteMinHeightUnits = 1.5f;
constexpr juce::uint8 sustainAlpha = 15; // white at 6 %: the pedal is a light band behind the notes
constexpr float minPitchSpan = 24.0f;    // two octaves at least
constexpr float pitchMarginSemitones = 4.0f;
constexpr float pitchFollowRate = 0.15f; // per refresh tick, of the remaining distance

// The scale unit c of a strip h pixels tall: one unit per 34 px, at least 1.
float unit (float height) noexcept;

// The time the strip shows, in ms, ending at the history's latest time: the roll's width over its pixels
// per ms, never under 1 px. Used to pick what to copy and which notes steer the pitch range.
double visibleSpanMs (float width, float height) noexcept;

// The roll inside the strip for one paint: both axes.
struct Axes
{
    float unit = 1.0f;            // c
    juce::Rectangle<float> roll;  // the inner area: 3c from every edge
    double nowMs = 0.0;           // at the roll's right edge
    double startMs = 0.0;         // at its left edge
    float pxPerMs = 0.0f;
    float lowNote = 48.0f, highNote = 72.0f;
    float pitchScale = 1.0f / 24.0f; // of the roll's height per semitone
    float noteHeight = 1.5f;

    // Whether the roll is large enough to draw anything in (2 px each way).
    bool hasRoll() const noexcept { return roll.getWidth() >= 2.0f && roll.getHeight() >= 2.0f; }
};

Axes axes (float width, float height, double nowMs, float lowNote, float highNote) noexcept;

// The columns of a note or pedal span from startMs to endMs (negative: still open, so up to now), at least
// c wide; none when it lies wholly before the roll's start or begins after now.
std::optional<juce::Range<float>> timeColumns (const Axes&, double startMs, double endMs) noexcept;

// The bar of one note: its columns, and its pitch row kept inside the roll.
std::optional<juce::Rectangle<float>> noteArea (const Axes&, const MonitorNote&) noexcept;

// The band of one pedal span over the roll's full height.
std::optional<juce::Rectangle<float>> sustainArea (const Axes&, const MonitorSustainSpan&) noexcept;

// The colour a note is filled with: its channel's colour (channel 1 uses the theme's note colour) with the
// alpha scaled from 45 % at velocity 0 to 100 % at 127.
juce::Colour noteColour (juce::Colour base, int velocity) noexcept;

// The pitch range the strip aims for: two octaves at least, two semitones beyond the lowest and highest
// note that reaches into the time from startMs; none without such a note.
std::optional<juce::Range<float>> pitchTarget (const std::vector<MonitorNote>& notes, double startMs,
                                               double nowMs) noexcept;

// One refresh tick's move of the shown range 15 % of the way towards the target.
juce::Range<float> followPitch (juce::Range<float> shown, juce::Range<float> target) noexcept;
} // namespace MonitorGeometry
