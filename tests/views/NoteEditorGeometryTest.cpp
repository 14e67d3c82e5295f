/*
 * Checks the pure geometry behind the note editor. computeLayout divides a strip of given width,
 * height and velocity-lane height into its areas; timeThumbArea and hitTestTimeThumbEdge place and
 * grab the time scrollbar's thumb. Viewport maps times and pitches to pixels and back, and
 * hitTestNote finds the note and edge under a point. Each test builds its inputs as plain values
 * and compares numbers, with no component involved.
 */
#include "views/NoteEditorGeometry.h"

#include <gtest/gtest.h>

using noteeditor::Viewport;
using noteeditor::auditionButtonArea;
using noteeditor::computeLayout;
using noteeditor::hitTestNote;
using noteeditor::hitTestTimeThumbEdge;
using noteeditor::largestVelocityLaneHeight;
using noteeditor::timeThumbArea;

namespace
{
// Checks all four values of a rectangle and names it in any failure.
void expectRect (juce::Rectangle<float> r, float x, float y, float w, float h, const char* what)
{
    SCOPED_TRACE (what);
    EXPECT_FLOAT_EQ (r.getX(), x);
    EXPECT_FLOAT_EQ (r.getY(), y);
    EXPECT_FLOAT_EQ (r.getWidth(), w);
    EXPECT_FLOAT_EQ (r.getHeight(), h);
}

// Velocity 100 on channel 1, unmuted; only pitch and times matter to the geometry.
EditorNote geometryNote (int pitch, double start, double length)
{
    return { pitch, 100, 1, start, length, false };
}

// 1 ms per pixel, pitches 48 up, 10-pixel rows.
Viewport plainView()
{
    return { { 0.0f, 0.0f, 1000.0f, 250.0f }, 0.0, 1000.0, 48.0, 25.0 };
}
} // namespace

TEST (NoteEditorGeometry, LayoutOfADesignSizedStrip)
{
    // At 857 x 300 with a 34 px lane, the grid spans 19..243, the lane 243..277 and the keyboard
    // strip 277..298. Across, the column takes 2..34, the grid 34..846 and the pitch scrollbar
    // 846..855. The 6 px divider straddles the grid-lane boundary.
    const auto l = computeLayout (857, 300, 34);
    EXPECT_FLOAT_EQ (l.widthLeftOfScrollbar, 844.0f);
    EXPECT_FLOAT_EQ (l.gridHeight, 224.0f);
    expectRect (l.grid, 34, 19, 812, 224, "grid");
    expectRect (l.pitchColumn, 2, 19, 32, 224, "pitch column");
    expectRect (l.velocityLane, 34, 243, 812, 34, "velocity lane");
    expectRect (l.pitchScrollbar, 846, 19, 9, 224, "pitch scrollbar");
    expectRect (l.laneDivider, 2, 240, 844, 6, "lane divider");
    expectRect (l.timeScrollbar, 34, 2, 799, 13, "time scrollbar");
    expectRect (l.keyboardStrip, 2, 277, 844, 21, "keyboard strip");
    expectRect (l.closeBox, 835, 0, 22, 17, "close box");
    expectRect (auditionButtonArea (l), 11, 2.5f, 12, 12, "audition button");
}

TEST (NoteEditorGeometry, LayoutEdgesTable)
{
    struct Case
    {
        int width, height, lane;
        float gridWidth, timeBarWidth, columnX, laneHeight, dividerY;
    };
    const Case cases[] = {
        { 58, 300, 34, 13, 0, 2, 34, 243 },    // the time scrollbar has no width at 58 pixels...
        { 59, 300, 34, 14, 1, 2, 34, 243 },    // ...and one pixel at 59
        { 45, 300, 34, 0, 0, 2, 34, 243 },     // no grid at 45 pixels or less
        { 13, 300, 34, 0, 0, -30, 34, 243 },   // U is 0: only the column's last 2 pixels are inside
        { 857, 300, 0, 812, 799, 2, 0, 275 },  // a hidden lane keeps its divider where a 2-pixel lane would be
        { 857, 60, 34, 812, 799, 2, 18, 3 },   // the lane never takes more than the body leaves
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.width << "x" << c.height << " lane " << c.lane);
        const auto l = computeLayout (c.width, c.height, c.lane);
        EXPECT_FLOAT_EQ (l.grid.getWidth(), c.gridWidth);
        EXPECT_FLOAT_EQ (l.timeScrollbar.getWidth(), c.timeBarWidth);
        EXPECT_FLOAT_EQ (l.pitchColumn.getX(), c.columnX);
        EXPECT_FLOAT_EQ (l.laneHeight, c.laneHeight);
        EXPECT_FLOAT_EQ (l.dividerY, c.dividerY);
        // No case, even a strip too small for its parts, gives the grid a negative height.
        EXPECT_GE (l.gridHeight, 0.0f);
    }
    // The largest lane a strip of that height allows; at 80 px there is no room for one.
    EXPECT_EQ (largestVelocityLaneHeight (300), 218);
    EXPECT_EQ (largestVelocityLaneHeight (80), 0);
}

TEST (NoteEditorGeometry, TimeThumbAndItsEdges)
{
    const auto l = computeLayout (857, 300, 34); // bar 34..833
    // 1000..2000 of a 4000 ms timeline is a quarter of the 799 px bar, starting a quarter of the
    // way along.
    const auto thumb = timeThumbArea (l, 1000, 2000, 4000);
    EXPECT_FLOAT_EQ (thumb.getX(), 34 + 799 * 0.25f);
    EXPECT_FLOAT_EQ (thumb.getWidth(), 799 * 0.25f);
    // A 1 ms view of 100000 ms would be a fraction of a pixel, so the thumb is held at 6 px.
    EXPECT_FLOAT_EQ (timeThumbArea (l, 0, 1, 100000).getWidth(), 6.0f);

    const float y = l.timeScrollbar.getCentreY();
    // Edge codes are 1 for the left edge, 2 for the right and 0 for neither. Points 5 px left of
    // the thumb and 6 px right of it still grab its edges.
    EXPECT_EQ (hitTestTimeThumbEdge (l, thumb, { thumb.getX() - 5, y }), 1);
    EXPECT_EQ (hitTestTimeThumbEdge (l, thumb, { thumb.getRight() + 6, y }), 2);
    EXPECT_EQ (hitTestTimeThumbEdge (l, thumb, { thumb.getCentreX(), y }), 0);
    EXPECT_EQ (hitTestTimeThumbEdge (l, thumb, { thumb.getX(), 40.0f }), 0); // below the scrollbar
}

TEST (NoteEditorGeometry, ConversionsAreInverse)
{
    // A lowest pitch of 47.5 leaves half a row below pitch 48.
    const auto v = Viewport { { 34.0f, 19.0f, 812.0f, 224.0f }, 250.0, 2250.0, 47.5, 25.0 };
    for (double t : { 250.0, 777.0, 2250.0 })
        EXPECT_NEAR (v.xToTime (v.timeToX (t)), t, 1e-3);
    for (int p : { 48, 60, 71 })
    {
        // A point 1 px under a row's top still maps back to that row's pitch.
        EXPECT_EQ (v.yToPitch (v.pitchToY (p) + 1.0f), p);
        EXPECT_NEAR (v.pitchToY (p) - v.pitchToY (p + 1), v.rowHeight(), 1e-4);
    }
    EXPECT_FLOAT_EQ (v.pitchToY (47), 19.0f + 224.0f - v.rowHeight() * 0.5f); // half a row shows at the bottom
    // A 0.1 ms note is widened to 3 px and inset 0.5 px from its row's top.
    const auto b = v.noteBounds (geometryNote (60, 1000, 0.1));
    EXPECT_FLOAT_EQ (b.getWidth(), 3.0f);
    EXPECT_FLOAT_EQ (b.getY(), v.pitchToY (60) + 0.5f);
}

TEST (NoteEditorGeometry, HitTestNoteTable)
{
    const std::vector<EditorNote> notes {
        geometryNote (60, 100, 200),  // 0: wide, end zones inside
        geometryNote (60, 500, 6),    // 1: narrow, ends grabbed outside only
        geometryNote (60, 600, 14),   // 2: 3-pixel zones inside, 3 outside
        geometryNote (64, 700, 100),  // 3 and 4: identical, the later wins
        geometryNote (64, 700, 100),
    };
    const float y = plainView().pitchToY (60) + 5.0f;
    const float y64 = plainView().pitchToY (64) + 5.0f;
    struct Case
    {
        float x, y;
        int index, edge;
    };
    // In plainView x equals time, so note 0 spans 100..300, note 1 500..506 and note 2 600..614.
    // The wide note's ends are grabbed only from inside, the narrow ones' also from outside.
    // Identical overlapping notes resolve to the later index.
    const Case cases[] = {
        { 200, y, 0, 0 },   { 296, y, 0, 2 },   { 103, y, 0, 1 },   { 303, y, -1, 0 }, { 97, y, -1, 0 },
        { 503, y, 1, 0 },   { 510, y, 1, 2 },   { 495, y, 1, 1 },   { 492, y, -1, 0 },
        { 612, y, 2, 2 },   { 602, y, 2, 1 },   { 607, y, 2, 0 },   { 616, y, 2, 2 },  { 618, y, -1, 0 },
        { 750, y64, 4, 0 }, { 200, y64, -1, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "at " << c.x << "," << c.y);
        const auto hit = hitTestNote (plainView(), notes, { c.x, c.y });
        EXPECT_EQ (hit.index, c.index);
        EXPECT_EQ (hit.edge, c.edge);
    }
}

TEST (NoteEditorGeometry, ShortRowsAreHitOverTenPixelsNearestCentreFirst)
{
    // 62.5 pitches over 250 px gives 4 px rows. A hit reaches a few pixels beyond a short row and
    // goes to the row whose centre is nearer.
    const Viewport v { { 0.0f, 0.0f, 1000.0f, 250.0f }, 0.0, 1000.0, 48.0, 62.5 }; // 4-pixel rows
    const std::vector<EditorNote> notes { geometryNote (60, 100, 200), geometryNote (61, 100, 200) };
    const float centre60 = v.noteBounds (notes[0]).getCentreY();
    EXPECT_EQ (hitTestNote (v, notes, { 150, centre60 + 3.5f }).index, 0);   // within the 3-pixel slack
    EXPECT_EQ (hitTestNote (v, notes, { 150, centre60 + 5.5f }).index, -1);
    // 2.5 px above note 60's centre is 1.5 px below note 61's centre, 4 px higher, so note 61
    // wins.
    EXPECT_EQ (hitTestNote (v, notes, { 150, centre60 - 2.5f }).index, 1);   // nearer the upper row's centre
    EXPECT_EQ (hitTestNote (v, notes, { 150, centre60 - 1.5f }).index, 0);
}
