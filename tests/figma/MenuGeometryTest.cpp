/*
 * Checks the menu geometry functions against worked numbers. scaleMetrics turns a MenuTheme and a
 * scale into rounded Metrics, and measure turns the widest row and the content height into a menu
 * size. The placement functions then fit that size into a container, beside a parent row or above
 * an owner. Further case tables cover centring and wheel scrolling, row hit testing, the submenu
 * aiming triangle, shadow layers and the scroll thumb. Most cases use the default metrics at scale
 * 1, whose expected numbers fit 24-pixel rows, a 16-pixel shadow margin and a 4-pixel padding.
 */
#include "figma/MenuGeometry.h"
#include "figma/MenuTheme.h"

#include <gtest/gtest.h>

using MenuGeometry::Metrics;
using MenuGeometry::Row;
using MenuGeometry::anchorGap;
using MenuGeometry::isInsideAimingTriangle;
using MenuGeometry::measure;
using MenuGeometry::placeInContainer;
using MenuGeometry::placeSubmenu;
using MenuGeometry::placeSubmenuBeside;
using MenuGeometry::rowIndexAt;
using MenuGeometry::rowWidth;
using MenuGeometry::scaleMetrics;
using MenuGeometry::scrollOffsetAfterWheel;
using MenuGeometry::scrollOffsetToCentre;
using MenuGeometry::scrollThumb;
using MenuGeometry::shadowLayers;

namespace
{
const Metrics unscaled {}; // the default theme at scale 1

// Rectangles are compared as strings, so a failure prints both sides readably.
std::string str (juce::Rectangle<int> r) { return r.toString().toStdString(); }

// The sizes the embedded design's theme gives the menus.
MenuTheme designMenuTheme()
{
    // Only these four sizes are set; the others keep MenuTheme's defaults.
    MenuTheme theme;
    theme.itemHeight = 26;
    theme.padding = 6;
    theme.leftPad = 26;
    theme.cornerRadius = 8;
    return theme;
}
} // namespace

TEST (MenuGeometry, RowWidthAddsTickColumnArrowAndShortcut)
{
    struct Case
    {
        float label, shortcut;
        bool sub;
        int leftPad;
        float scale;
        int expected;
    };
    // A negative shortcut width means none. In the 30.4 case the label is not rounded up the way
    // the shortcut is: 30.4 + 24 + 18 + 0 + 18 + 1 = 91.4 gives 91.
    const Case cases[] = {
        { 30.0f, -1.0f, false, 18, 1.0f, 72 },         // label + 24 + leftPad
        { 30.0f, -1.0f, true, 18, 1.0f, 84 },          // + 12 for the arrow
        { 30.0f, 40.3f, false, 18, 1.0f, 132 },        // + ceil(40.3) + 18 + 1
        { 30.4f, 0.0f, false, 18, 1.0f, 91 },          // a zero-width shortcut still reserves its gap
        { 30.0f, -1.0f, false, 36, 2.0f, 114 },        // 30 + 48 + 36
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        EXPECT_EQ (rowWidth (c.label, c.shortcut, c.sub, c.leftPad, c.scale), c.expected);
    }
}

TEST (MenuGeometry, SizeFollowsWidthLimitsOwnerWidthAndScrolling)
{
    struct Case
    {
        const char* what;
        int widest, minWidth, maxHeight, rows;
        float scale;
        int listWidth, width, visible, height;
        bool scrolls;
    };
    // "twenty rows": 20 x 24 = 480 exceeds the 360 limit, so 360 shows and the list widens from
    // 100 to 108 for the scrollbar, with the margins adding 32 across and 40 down. A zero
    // maxHeight does not cap the list. At 1.5 every figure scales: 36-pixel rows, 150 + 12 = 162,
    // 200 x 1.5 = 300.
    const Case cases[] = {
        { "narrow label gets the minimum", 72, 0, 0, 5, 1.0f, 100, 132, 120, 160, false },
        { "owner width wins", 72, 150, 0, 5, 1.0f, 150, 182, 120, 160, false },
        { "wide label capped", 400, 0, 0, 5, 1.0f, 280, 312, 120, 160, false },
        { "owner wider than the cap", 400, 300, 0, 5, 1.0f, 300, 332, 120, 160, false },
        { "twenty rows over 360 scroll", 72, 0, 360, 20, 1.0f, 108, 140, 360, 400, true },
        { "limit not reached", 72, 0, 500, 20, 1.0f, 100, 132, 480, 520, false },
        { "scaled limit", 100, 0, 200, 20, 1.5f, 162, 210, 300, 360, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto m = unscaled;
        // Only scaled cases rebuild the metrics; the rest use the scale-1 defaults.
        if (c.scale != 1.0f)
            m = scaleMetrics (MenuTheme {}, c.scale);
        const auto s = measure (c.widest, c.minWidth, c.maxHeight, c.rows * m.itemHeight, m, c.scale);
        EXPECT_EQ (s.listWidth, c.listWidth);
        EXPECT_EQ (s.width, c.width);
        EXPECT_EQ (s.visibleHeight, c.visible);
        EXPECT_EQ (s.height, c.height);
        EXPECT_EQ (s.scrolls, c.scrolls);
    }
}

TEST (MenuGeometry, ScaledMetricsRoundEachThemeSize)
{
    // Each theme size is scaled and rounded on its own; none is derived from another.
    const auto m = scaleMetrics (MenuTheme {}, 1.25f);
    EXPECT_EQ (m.itemHeight, 30);
    EXPECT_EQ (m.separatorHeight, 11); // 11.25
    EXPECT_EQ (m.padding, 5);
    EXPECT_EQ (m.leftPad, 22);         // 22.5: juce::roundToInt takes halves to even
    EXPECT_EQ (m.cornerRadius, 8);     // 7.5, to even
    EXPECT_EQ (m.shadowMargin, 20);
}

TEST (MenuGeometry, PlacementInContainerFlipsPinsAndShrinks)
{
    struct Case
    {
        const char* what;
        juce::Point<int> anchor;
        int cw, ch;
        juce::Rectangle<int> bounds;
        int visible;
    };
    // Five rows, 100 wide: 132 x 160 with margins.
    const Case cases[] = {
        { "fits below", { 50, 40 }, 400, 300, { 34, 26, 132, 160 }, 120 },
        { "pulled left from the right edge", { 390, 40 }, 400, 300, { 268, 26, 132, 160 }, 120 },
        { "kept off the left edge", { 5, 40 }, 400, 300, { 0, 26, 132, 160 }, 120 },
        { "raised to the top", { 50, -20 }, 400, 300, { 34, 0, 132, 160 }, 120 },
        { "opens above when it fits there", { 50, 250 }, 400, 300, { 34, 104, 132, 160 }, 120 },
        { "pinned to the bottom", { 50, 100 }, 400, 200, { 34, 40, 132, 160 }, 120 },
        { "shrunk to three rows with a scrollbar", { 50, 50 }, 400, 100, { 34, 0, 140, 112 }, 72 },
        { "shrunk and pulled left for the scrollbar", { 390, 50 }, 400, 100, { 260, 0, 140, 112 }, 72 },
    };
    // "fits below": anchor (50, 40) gives x 50 - 16 = 34 and y 40 - 16 + 2 = 26, so the visible
    // panel starts at the anchor's x, two pixels below it. "opens above": 104 + 160 - 16 = 248,
    // two above 250. "shrunk": 100 - 40 leaves 60 for rows, so three rows (72) show, with the
    // scrollbar making the width 140.
    const auto size = measure (72, 0, 0, 5 * 24, unscaled, 1.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto p = placeInContainer (c.anchor, size, c.cw, c.ch, unscaled, 1.0f);
        EXPECT_EQ (str (p.bounds), str (c.bounds));
        EXPECT_EQ (p.visibleHeight, c.visible);
    }
}

TEST (MenuGeometry, ShrinkingNeverGoesBelowThreeRows)
{
    const auto size = measure (72, 0, 0, 10 * 24, unscaled, 1.0f);
    // A 60-pixel container leaves 20 for rows, yet three rows stay and the menu is pinned to the
    // top.
    const auto p = placeInContainer ({ 50, 30 }, size, 400, 60, unscaled, 1.0f);
    EXPECT_EQ (p.visibleHeight, 72);
    EXPECT_EQ (p.bounds.getY(), 0);
    EXPECT_EQ (p.bounds.getHeight(), 112); // runs past the container's bottom
}

TEST (MenuGeometry, SubmenuPlacementKeepsRowsBelowOrPinsToBottom)
{
    struct Case
    {
        const char* what;
        juce::Point<int> anchor;
        int rows;
        juce::Rectangle<int> bounds;
        int visible;
    };
    const Case cases[] = {
        { "fits", { 200, 50 }, 5, { 184, 36, 132, 160 }, 120 },
        { "pulled left inside the root", { 380, 50 }, 5, { 268, 36, 132, 160 }, 120 },
        { "too little room below: pinned to the bottom", { 200, 200 }, 5, { 184, 140, 132, 160 }, 120 },
        { "enough room below: shortened with a scrollbar", { 200, 50 }, 12, { 184, 36, 140, 264 }, 224 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // "pinned": 140 + 160 = 300, the root's bottom. Twelve rows (288) shrink to the 224
        // between 36 + 20 and 300 - 20.
        const auto size = measure (72, 0, 0, c.rows * 24, unscaled, 1.0f);
        const auto p = placeSubmenu (c.anchor, size, 400, 300, unscaled, 1.0f);
        EXPECT_EQ (str (p.bounds), str (c.bounds));
        EXPECT_EQ (p.visibleHeight, c.visible);
    }
}

TEST (MenuGeometry, ChannelSubmenuNearTheWindowsBottomMovesUpWhereThereIsRoom)
{
    // The clip menu's sixteen channels at the window's scale with three layers at twice the display scale:
    // the window is 686 x 600 (a scale of 686 / 1200) and the menu spans it; the channel row's parent
    // panel has its visible edges at 323 and 442.
    const auto theme = designMenuTheme();
    // Window width over the 1200-pixel design: 26 x 0.5717 rounds to 15-pixel rows, so sixteen
    // channels need 240.
    const float scale = 686.0f / 1200.0f;
    const auto m = scaleMetrics (theme, scale);
    ASSERT_EQ (m.itemHeight, 15);
    const auto size = measure (juce::roundToInt (60 * scale), 0, 0, 16 * m.itemHeight, m, scale);
    // Space above and below the list on each side: padding plus shadow.
    const int margins = m.padding + m.shadowMargin;
    // Component top when the list opens level with a row: one shadow margin up, moved down by the
    // anchor gap.
    const auto topAtRow = [&] (int rowTop) { return rowTop - m.shadowMargin + anchorGap (scale); };

    struct Case
    {
        const char* what;
        int rowTop, rootHeight;
        int visible, top; // the list's height and the component's top
    };
    // Moved-up cases end the component at y 600, keeping the visible panel a shadow margin inside
    // the window; shortened cases get all the height left below their top.
    const Case cases[] = {
        { "room below its row: opens there", 100, 600, 240, topAtRow (100) },
        // Twelve rows would fit below: it used to be cut at channel 12 and scroll.
        { "a key of the bottom layer: moved up whole, its bottom on the window's", 401, 600, 240, 600 - 240 - 2 * margins },
        { "the row at the very bottom: moved up whole", 580, 600, 240, 600 - 240 - 2 * margins },
        { "fits nowhere, six rows below: shortened below its row", 50, 250, 250 - 2 * margins - topAtRow (50), topAtRow (50) },
        { "fits nowhere, too few rows below: pinned and shortened", 200, 250, 250 - 2 * margins, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto p = placeSubmenuBeside (323, 442, c.rowTop, size, 686, c.rootHeight, m, scale);
        EXPECT_EQ (p.visibleHeight, c.visible);
        EXPECT_EQ (p.bounds.getY(), c.top);
        EXPECT_LE (p.bounds.getBottom() - m.shadowMargin, c.rootHeight) << "the visible panel stays inside the window";
        EXPECT_EQ (p.bounds.getX() + m.shadowMargin, 442) << "right of its parent";
    }
}

TEST (MenuGeometry, MenuOpenedAboveItsOwnerLeavesTheOwnerUncovered)
{
    // Five rows, 132 x 160 with margins, from an owner 28 pixels tall whose bottom-left is the anchor.
    struct Case
    {
        const char* what;
        juce::Point<int> anchor;
        int ownerTop;
        juce::Rectangle<int> bounds;
    };
    const Case cases[] = {
        { "fits below the owner", { 50, 40 }, 12, { 34, 26, 132, 160 } },
        { "above: its visible bottom two pixels over the owner's top", { 50, 250 }, 222, { 34, 76, 132, 160 } },
        { "no room above the owner either: pinned to the bottom", { 50, 170 }, 140, { 34, 140, 132, 160 } },
    };
    const auto size = measure (72, 0, 0, 5 * 24, unscaled, 1.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The ownerTop overload flips above the owner's top rather than above the anchor.
        const auto p = placeInContainer (c.anchor, c.ownerTop, size, 400, 300, unscaled, 1.0f);
        EXPECT_EQ (str (p.bounds), str (c.bounds));
    }

    // reduced strips the 16-pixel shadow on every side; the remaining panel must end anchorGap
    // above the owner and miss its 28-pixel band.
    const auto above = placeInContainer ({ 50, 250 }, 222, size, 400, 300, unscaled, 1.0f).bounds.reduced (unscaled.shadowMargin);
    EXPECT_EQ (above.getBottom(), 222 - anchorGap (1.0f));
    EXPECT_FALSE (above.intersects (juce::Rectangle<int> { 50, 222, 150, 28 }));
}

TEST (MenuGeometry, SubmenuSideIsChosenWithItsRealWidth)
{
    // The design's menu theme, at the window's scale: the side must be chosen with the width the submenu
    // will really have, scrollbar included, so it never lands on its parent while there is room elsewhere.
    const auto theme = designMenuTheme();

    struct Case
    {
        const char* what;
        float scale;
        int parentLeft, parentRight, rows, rootWidth;
        bool right, overlaps;
    };
    const Case cases[] = {
        { "1x, room on the right", 1.0f, 40, 200, 5, 800, true, false },
        { "1x, at the right edge", 1.0f, 620, 780, 5, 800, false, false },
        { "1x, scrolling at the right edge", 1.0f, 620, 780, 30, 800, false, false },
        { "2x, room on the right", 2.0f, 80, 400, 5, 1600, true, false },
        { "2x, at the right edge", 2.0f, 1240, 1560, 5, 1600, false, false },
        { "2x, just fits on the left", 2.0f, 300, 1560, 5, 1600, false, false },
        { "2x, no room either side: the wider side", 2.0f, 250, 1500, 5, 1600, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto m = scaleMetrics (theme, c.scale);
        // Widest row 150 and height limit 200, both scaled; 30 rows exceed the limit and add the
        // scrollbar width the side choice must include.
        const auto size = measure (juce::roundToInt (150 * c.scale), 0, 200, c.rows * m.itemHeight, m, c.scale);
        // Row top 60 in a 2000-pixel root leaves vertical room, so only the side varies;
        // reduced(shadowMargin, 0) trims the shadow sideways only.
        const auto p = placeSubmenuBeside (c.parentLeft, c.parentRight, 60, size, c.rootWidth, 2000, m, c.scale);
        const auto visible = p.bounds.reduced (m.shadowMargin, 0);

        EXPECT_EQ (visible.getWidth(), size.listWidth);
        EXPECT_GE (visible.getX(), 0);
        EXPECT_LE (visible.getRight(), c.rootWidth);
        if (c.overlaps)
        {
            EXPECT_EQ (visible.getX(), 0); // the left, with 250 pixels against 100 on the right
            EXPECT_GT (visible.getRight(), c.parentLeft);
            continue;
        }
        if (c.right)
            EXPECT_EQ (visible.getX(), c.parentRight);
        else
            EXPECT_EQ (visible.getRight(), c.parentLeft);
    }
}

TEST (MenuGeometry, ChosenRowIsScrolledToTheMiddle)
{
    // Twenty 24-pixel rows without separators, 480 pixels in all.
    const std::vector<Row> rows (20, Row { 24, false });
    struct Case
    {
        int chosen, expected;
    };
    // Row 10 starts at 240, so its centre 252 minus half of 360 gives 72. Row 17 would need 240
    // and is clamped to 480 - 360 = 120; rows near the top clamp to 0, and -1 gives 0.
    const Case cases[] = { { 10, 72 }, { 17, 120 }, { 0, 0 }, { 3, 0 }, { -1, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chosen);
        EXPECT_EQ (scrollOffsetToCentre (rows, c.chosen, 360, 480, 24), c.expected);
    }
}

TEST (MenuGeometry, WheelScrollsSixRowsPerUnitAndClamps)
{
    struct Case
    {
        const char* what;
        int offset;
        float deltaY;
        int visible, content, expected;
    };
    // One unit is six 24-pixel rows, so a quarter moves 36 (60 becomes 96); negative deltaY
    // scrolls down, and results are clamped between 0 and content - visible.
    const Case cases[] = {
        { "down a quarter", 60, -0.25f, 360, 480, 96 },
        { "up a quarter", 60, 0.25f, 360, 480, 24 },
        { "at the top", 0, 0.25f, 360, 480, 0 },
        { "at the bottom", 120, -0.25f, 360, 480, 120 },
        { "big flick", 10, -5.0f, 360, 480, 120 },
        { "list that fits", 0, -1.0f, 480, 480, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (scrollOffsetAfterWheel (c.offset, c.deltaY, 24, c.visible, c.content), c.expected);
    }
}

TEST (MenuGeometry, RowHitSkipsSeparatorsEdgesAndHiddenRows)
{
    // Rows start at y 20: row 0 covers 20-43, the 9-pixel separator 44-52, row 2 53-76 and row 3
    // 77-100; x hits from 20 to 119.
    const std::vector<Row> rows { { 24, false }, { 9, true }, { 24, false }, { 24, false } };
    struct Case
    {
        juce::Point<int> p;
        int scroll, visible, expected;
    };
    // With scroll 30 and a 40-pixel viewport the band is y 20-59, and y 30 maps to content 40,
    // inside row 2 (33-56).
    const Case cases[] = {
        { { 50, 20 }, 0, 81, 0 },  { { 50, 43 }, 0, 81, 0 },   { { 50, 44 }, 0, 81, -1 }, // separator
        { { 50, 53 }, 0, 81, 2 },  { { 50, 100 }, 0, 81, 3 },  { { 50, 101 }, 0, 81, -1 },
        { { 19, 25 }, 0, 81, -1 }, { { 119, 25 }, 0, 81, 0 },  { { 120, 25 }, 0, 81, -1 },
        { { 50, 10 }, 30, 40, -1 }, // row 0 scrolled out above
        { { 50, 30 }, 30, 40, 2 },  { { 50, 55 }, 30, 40, 3 },
        { { 50, 65 }, 30, 40, -1 }, // row 3 runs past the viewport's bottom: its hidden part is not hit
        { { 50, 17 }, 5, 40, -1 },  { { 50, 21 }, 5, 40, 0 }, // nor above its top
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.p.toString().toStdString() + " scroll " + std::to_string (c.scroll));
        EXPECT_EQ (rowIndexAt (rows, c.p, 20, c.scroll, c.visible, 20, 120), c.expected);
    }
}

TEST (MenuGeometry, AimingTriangleHoldsWhileThePointerHeadsForTheSubmenu)
{
    using P = juce::Point<float>;
    struct Case
    {
        const char* what;
        P a, b, c, p;
        bool expected;
    };
    // The lower edge runs from (100, 50) to (200, 180) and reaches y 115 at x 150, between the 110
    // and 120 cases.
    const P apex { 100, 50 };
    const Case cases[] = {
        { "resting pointer", apex, { 200, 20 }, { 200, 180 }, apex, true },
        { "diagonal toward it", apex, { 200, 20 }, { 200, 180 }, { 150, 60 }, true },
        { "just inside the lower edge", apex, { 200, 20 }, { 200, 180 }, { 150, 110 }, true },
        { "just outside the lower edge", apex, { 200, 20 }, { 200, 180 }, { 150, 120 }, false },
        { "straight down", apex, { 200, 20 }, { 200, 180 }, { 100, 80 }, false },
        { "away from it", apex, { 200, 20 }, { 200, 180 }, { 90, 50 }, false },
        { "on a corner", apex, { 200, 20 }, { 200, 180 }, { 200, 20 }, true },
        { "submenu on the left", apex, { 0, 20 }, { 0, 180 }, { 50, 60 }, true },
        { "submenu on the left, moving right", apex, { 0, 20 }, { 0, 180 }, { 150, 50 }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (isInsideAimingTriangle (c.a, c.b, c.c, c.p), c.expected);
    }
}

TEST (MenuGeometry, ShadowHasOneLayerPerMarginPixelFadingOutward)
{
    // Margin 16 and corner 6: the two ends fit layer i inset by i, shifted down 1, with radius 22
    // - i and alpha 0.04 (i / 16)^2, so the outermost layer is transparent.
    const auto layers = shadowLayers ({ 0, 0, 132, 160 }, 16, 6);
    ASSERT_EQ (layers.size(), 16u);

    EXPECT_EQ (layers.front().alpha, 0.0f);
    EXPECT_EQ (layers.front().area, (juce::Rectangle<float> { 0, 1, 132, 160 }));
    EXPECT_EQ (layers.front().cornerRadius, 22.0f);

    EXPECT_FLOAT_EQ (layers.back().alpha, 0.04f * (15.0f / 16.0f) * (15.0f / 16.0f));
    EXPECT_EQ (layers.back().area, (juce::Rectangle<float> { 15, 16, 102, 130 }));
    EXPECT_EQ (layers.back().cornerRadius, 7.0f);

    for (size_t i = 1; i < layers.size(); ++i)
        EXPECT_GT (layers[i].alpha, layers[i - 1].alpha);
}

TEST (MenuGeometry, ScrollThumbTracksOffsetWithMinimumHeight)
{
    // Thumb height is the visible share of the track: 360 x 360 / 480 = 270; at the full offset of
    // 120 it ends at 20 + 360 = 380.
    const auto top = scrollThumb (90, 20, 6, 0, 360, 480, 1.0f);
    EXPECT_EQ (top, (juce::Rectangle<float> { 90, 20, 6, 270 }));
    const auto bottom = scrollThumb (90, 20, 6, 120, 360, 480, 1.0f);
    EXPECT_FLOAT_EQ (bottom.getBottom(), 380.0f);

    // A proportional thumb here would be 0.1 pixel tall, so the 20-pixel minimum applies.
    const auto longList = scrollThumb (90, 20, 6, 0, 100, 100000, 1.0f);
    EXPECT_FLOAT_EQ (longList.getHeight(), 20.0f);
}
