/*
 * Divides the note editor's bounds into header, grid, pitch column, velocity lane, keyboard strip,
 * scrollbars and close box, then maps between pixels, milliseconds and pitches and resolves what a
 * point hits. computeLayout produces the Layout that the button, thumb and edge tests read. A
 * Viewport pairs that layout's grid rectangle with the visible time and pitch range. hitTestNote
 * measures notes through Viewport::noteBounds, so hit areas follow the same rectangles. Nothing is
 * stored between calls.
 */
#include "views/NoteEditorGeometry.h"

#include <cmath>

namespace noteeditor
{
namespace
{
constexpr float frame = 2.0f;             // inset of the body inside the outer frame
// The pitch column's rectangle starts this far left of the fitted width, so a full 32-pixel column
// starts at x = 2, on the frame.
constexpr float pitchColumnOverhang = 30.0f;
constexpr float dividerBand = 6.0f;
constexpr float minimumGridPx = 40.0f;
constexpr float auditionButtonSize = 12.0f;
constexpr float minimumThumbWidth = 6.0f;
constexpr float shortRowPx = 10.0f;
constexpr float narrowNoteInsetPx = 8.0f;
} // namespace

// Height goes first to the header, then within the body to the strip, the lane and the grid; width
// goes to the scrollbar, then the pitch column. E.g. 400 × 300 with lane 34 gives body 279, strip
// 21, and a grid 224 high from y 19 and 355 wide from x 34.
Layout computeLayout (int width, int height, int velocityLaneHeight) noexcept
{
    Layout l;
    l.width = (float) width;
    l.height = (float) height;
    const float W = l.width, H = l.height;
    l.headerHeight = std::min (H, headerHeight);
    const float inner = std::max (W - 2 * frame, 0.0f);
    l.widthLeftOfScrollbar = inner - std::min (inner, pitchScrollbarWidth);
    l.fittedPitchColumnWidth = std::min (l.widthLeftOfScrollbar, pitchColumnWidth);
    l.bodyHeight = std::max (H - l.headerHeight - 2 * frame, 0.0f);
    l.stripHeight = std::min (l.bodyHeight, keyboardStripHeight);
    l.laneHeight = std::min ((float) velocityLaneHeight, l.bodyHeight - l.stripHeight);
    l.gridHeight = l.bodyHeight - l.stripHeight - l.laneHeight;
    // Uses the full strip height and a lane of at least 2 pixels: 243 in the example, which is the
    // grid's bottom, and 2 pixels above the strip when the lane is folded to 0.
    l.dividerY = l.headerHeight + frame + l.bodyHeight - keyboardStripHeight - std::max ((float) velocityLaneHeight, 2.0f);

    const float top = l.headerHeight + frame;
    l.grid = { frame + l.fittedPitchColumnWidth, top, l.widthLeftOfScrollbar - l.fittedPitchColumnWidth, l.gridHeight };
    l.pitchColumn = { l.fittedPitchColumnWidth - pitchColumnOverhang, top, pitchColumnWidth, l.gridHeight };
    l.velocityLane = { frame + l.fittedPitchColumnWidth, top + l.gridHeight, l.widthLeftOfScrollbar - l.fittedPitchColumnWidth, l.laneHeight };
    l.pitchScrollbar = { frame + l.widthLeftOfScrollbar, top, pitchScrollbarWidth, l.gridHeight };
    l.laneDivider = { l.fittedPitchColumnWidth - pitchColumnOverhang, l.dividerY - dividerBand / 2, l.widthLeftOfScrollbar - l.fittedPitchColumnWidth + pitchColumnWidth, dividerBand };
    const float closeW = std::min (W, closeBoxWidth);
    // The bar stops 2 pixels before the close box: 34 to 376 in the example.
    if (l.fittedPitchColumnWidth > 0.0f)
        l.timeScrollbar = { frame + l.fittedPitchColumnWidth, frame, std::max (W - closeW - 2 * frame - l.fittedPitchColumnWidth, 0.0f), std::max (l.headerHeight - 2 * frame, 0.0f) };
    else
        l.timeScrollbar = { frame, frame, std::max (W - closeW - 2 * frame, 0.0f), std::max (l.headerHeight - 2 * frame, 0.0f) };
    l.keyboardStrip = { frame, top + l.bodyHeight - l.stripHeight, l.widthLeftOfScrollbar, l.stripHeight };
    l.closeBox = { W - closeW, 0.0f, closeW, l.headerHeight };
    return l;
}

int largestVelocityLaneHeight (int componentHeight) noexcept
{
    constexpr int stripAndGrid = (int) keyboardStripHeight + (int) minimumGridPx;
    const int h = componentHeight;
    // The body height as computeLayout derives it, less strip and 40 pixels of grid: a 300-pixel
    // component allows 279 - 61 = 218.
    const int largest = std::max (h - std::min (h, (int) headerHeight) - 2 * (int) frame, 0) - stripAndGrid;
    return largest < 1 ? 0 : largest;
}

juce::Rectangle<float> auditionButtonArea (const Layout& l) noexcept
{
    const float r = std::max (l.timeScrollbar.getX(), 0.0f);
    // At most 12 pixels and no larger than the header or the space left of the time bar, centred
    // in both: x 11, y 2.5 in the example.
    const float d = std::min ({ r, l.headerHeight, auditionButtonSize });
    return { r / 2 - d / 2, l.headerHeight / 2 - d / 2, d, d };
}

juce::Rectangle<float> timeThumbArea (const Layout& l, double visibleStartMs, double visibleEndMs, double timelineMs) noexcept
{
    const auto& r = l.timeScrollbar;
    const double length = std::max (timelineMs, 1.0);
    const float x = r.getX() + (float) (r.getWidth() * visibleStartMs / length);
    // At least 6 pixels wide; 2000–4000 of 10000 ms on a 342-pixel bar at x 34 gives x 102.4,
    // width 68.4.
    const float w = std::max (r.getX() + (float) (r.getWidth() * visibleEndMs / length) - x, minimumThumbWidth);
    return { x, r.getY(), w, r.getHeight() };
}

int hitTestTimeThumbEdge (const Layout& l, juce::Rectangle<float> thumb, juce::Point<float> p) noexcept
{
    if (! l.timeScrollbar.contains (p))
        return 0;
    const float a = std::abs (p.x - thumb.getX());
    const float b = std::abs (p.x - thumb.getRight());
    if (a > edgeGrabPx && b > edgeGrabPx)
        return 0;
    return a <= b ? 1 : 2;
}

float Viewport::rowHeight() const noexcept
{
    return grid.getHeight() / (float) std::max (pitchCount, 0.001);
}

float Viewport::timeToX (double ms) const noexcept
{
    return grid.getX() + (float) ((ms - visibleStartMs) / span() * grid.getWidth());
}

double Viewport::xToTime (float x) const noexcept
{
    return visibleStartMs + (x - grid.getX()) / std::max (grid.getWidth(), 1.0f) * span();
}

float Viewport::pitchToY (int pitch) const noexcept
{
    // Pitches rise from the grid's bottom and lowestPitch may be fractional, which cuts the outer
    // rows; yToPitch rounds down to invert this row for row.
    return grid.getY() + grid.getHeight() - rowHeight() * (float) (pitch + 1 - lowestPitch);
}

int Viewport::yToPitch (float y) const noexcept
{
    return (int) std::floor ((grid.getY() + grid.getHeight() - y) / std::max (rowHeight(), 0.001f) + lowestPitch);
}

juce::Rectangle<float> Viewport::noteBounds (double startMs, double lengthMs, int pitch) const noexcept
{
    constexpr float minimumWidth = 3.0f, minimumHeight = 2.0f;
    const float x = timeToX (startMs);
    const float w = std::max (timeToX (startMs + lengthMs) - x, minimumWidth);
    // The 0.5 offset and one-pixel shorter height leave a gap between rows; tiny notes stay 3 × 2
    // pixels.
    return { x, pitchToY (pitch) + 0.5f, w, std::max (rowHeight() - 1.0f, minimumHeight) };
}

NoteHit hitTestNote (const Viewport& view, const std::vector<EditorNote>& notes, juce::Point<float> p) noexcept
{
    // Rows shorter than shortRowPx get half the shortfall added above and below: slack 2 for
    // 6-pixel rows.
    const float slack = std::max ((shortRowPx - view.rowHeight()) * 0.5f, 0.0f);
    const auto inBand = [&] (const juce::Rectangle<float>& b) {
        return p.y >= b.getY() - slack && p.y <= b.getBottom() + slack;
    };

    NoteHit hit;
    float bestDistance = 0.0f;
    juce::Rectangle<float> bestBounds;
    // Walks backwards and replaces only on a strictly smaller distance, so the later note keeps a
    // tie.
    for (int i = (int) notes.size() - 1; i >= 0; --i)
    {
        const auto b = view.noteBounds (notes[(size_t) i]);
        if (! inBand (b) || p.x < b.getX() || p.x > b.getRight())
            continue;
        const float distance = std::abs (p.y - b.getCentreY());
        if (hit.index < 0 || distance < bestDistance)
        {
            hit.index = i;
            bestDistance = distance;
            bestBounds = b;
        }
    }

    if (hit.index >= 0)
    {
        // Edge zones are at most 6 pixels and leave at least 8 in the middle as body: a 12-pixel
        // note gets 2-pixel zones, a note of 8 pixels or less gets none.
        const float r = (bestBounds.getWidth() - narrowNoteInsetPx) * 0.5f;
        const float zone = std::min (r, edgeGrabPx);
        if (r < 0.0f || ! (zone > 0.0f))
            hit.edge = 0;
        else if (p.x >= bestBounds.getRight() - zone)
            hit.edge = 2;
        else if (p.x <= bestBounds.getX() + zone)
            hit.edge = 1;
        return hit;
    }

    // Reached only with no body under the point: the ends reach outside by what their zones lack
    // inside, 6 pixels in all, so 4 pixels for a 12-pixel note and none from 20 pixels up.
    for (int i = (int) notes.size() - 1; i >= 0; --i)
    {
        const auto b = view.noteBounds (notes[(size_t) i]);
        if (! inBand (b))
            continue;
        const float inside = (b.getWidth() - narrowNoteInsetPx) * 0.5f;
        const float outside = inside < 0.0f ? edgeGrabPx : edgeGrabPx - std::min (std::max (inside, 0.0f), edgeGrabPx);
        if (outside <= 0.0f)
            continue;
        float distance = -1.0f;
        int edge = 0;
        if (p.x > b.getRight() && p.x <= b.getRight() + outside)
        {
            distance = p.x - b.getRight();
            edge = 2;
        }
        else if (p.x >= b.getX() - outside && p.x < b.getX())
        {
            distance = b.getX() - p.x;
            edge = 1;
        }
        // The nearest end horizontally wins, the later note on a tie; hit.index is still -1 here,
        // so the first loop's bestDistance does not count.
        if (distance >= 0.0f && (hit.index < 0 || distance < bestDistance))
        {
            hit = { i, edge };
            bestDistance = distance;
        }
    }
    return hit;
}
} // namespace noteeditor
