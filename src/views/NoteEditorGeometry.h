#pragma once

#include "views/NoteEditorModel.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

// How the note editor divides its bounds, and the conversions between pixels, milliseconds and pitches.
// Computed on demand from the component size and the view state; nothing is cached. Coordinates are float
// pixels in the editor's own space. Message thread (plain values only).

namespace noteeditor
{
constexpr float pitchColumnWidth = 32.0f;
constexpr float pitchScrollbarWidth = 9.0f;
constexpr float headerHeight = 17.0f;
constexpr float keyboardStripHeight = 21.0f;
constexpr float closeBoxWidth = 22.0f;
constexpr float edgeGrabPx = 6.0f;

struct Layout
{
    float width = 0, height = 0;
    // Heights and widths in pixels of the component.
    float headerHeight = 0;
    float widthLeftOfScrollbar = 0;   // the frame's inside less the pitch scrollbar
    float fittedPitchColumnWidth = 0; // the pitch column's width as far as it fits
    float bodyHeight = 0;             // below the header, inside the frame
    float stripHeight = 0;            // the keyboard strip at the bottom
    float laneHeight = 0;             // the velocity lane
    float gridHeight = 0;             // the note grid
    float dividerY = 0; // grid/lane boundary as a lane of at least 2 pixels puts it

    juce::Rectangle<float> grid, pitchColumn, velocityLane, pitchScrollbar, laneDivider, timeScrollbar, keyboardStrip,
        closeBox;
};

Layout computeLayout (int width, int height, int velocityLaneHeight) noexcept;

// The tallest lane that leaves the strip keyboard and 40 pixels of grid (0 when none fits).
int largestVelocityLaneHeight (int componentHeight) noexcept;

// The 12-pixel audition button centred in the corner above the pitch column.
juce::Rectangle<float> auditionButtonArea (const Layout& layout) noexcept;

// The thumb of the time scrollbar for a visible range within the timeline.
juce::Rectangle<float> timeThumbArea (const Layout& layout, double visibleStartMs, double visibleEndMs,
                                      double timelineMs) noexcept;

// 0 none, 1 the thumb's left edge, 2 its right edge (within 6 pixels, inside the scrollbar).
int hitTestTimeThumbEdge (const Layout& layout, juce::Rectangle<float> thumb, juce::Point<float> p) noexcept;

// The visible window of time and pitch mapped onto the grid.
struct Viewport
{
    juce::Rectangle<float> grid;
    double visibleStartMs = 0.0, visibleEndMs = 2000.0;
    double lowestPitch = 48.0, pitchCount = 25.0;

    double span() const noexcept { return std::max (visibleEndMs - visibleStartMs, 1.0); }
    float rowHeight() const noexcept;
    float timeToX (double ms) const noexcept;
    double xToTime (float x) const noexcept;
    float pitchToY (int pitch) const noexcept;         // top edge of the pitch's row
    int yToPitch (float y) const noexcept;             // not clamped to the MIDI range
    juce::Rectangle<float> noteBounds (double startMs, double lengthMs, int pitch) const noexcept;
    juce::Rectangle<float> noteBounds (const EditorNote& n) const noexcept { return noteBounds (n.startMs, n.lengthMs, n.pitch); }
};

struct NoteHit
{
    int index = -1;
    int edge = 0; // 0 body, 1 start edge, 2 end edge
};

// The note under a point: the nearest vertical centre wins among overlapping notes (the later note on a
// tie); rows lower than 10 pixels are hit over 10 pixels. Note ends are grabbed over 6 pixels: inside a
// wide note, partly outside a narrow one (only when no note body is under the point).
NoteHit hitTestNote (const Viewport& view, const std::vector<EditorNote>& notes, juce::Point<float> p) noexcept;
} // namespace noteeditor
