/*
 * Checks the window sizing functions against tables of cases. windowSizeForLayers turns a visible
 * layer count, a saved width and an optional screen room into an editor size with the limits a
 * corner drag keeps. fitWindowToScreen does the same from a placement on a screen, and also gives
 * where the outer window's top-left ends up. Each loop checks the exact numbers of its case, then
 * rules that must hold for every case: the layers' aspect, the drag limits, and the room left on
 * the screen.
 */
#include "editor/WindowSizing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

// The embedded layout: 1200 x 1049 with its layer elements 286 apart.
namespace
{
constexpr int designWidth = 1200;
constexpr int designHeight = 1049;
// Each layer below three takes one pitch off the design height, so three, two and one layers are
// 1049, 763 and 477 high.
constexpr int pitch = 286;
// Larger than any size here, so in the first test the room never cuts the window.
constexpr ScreenRoom roomy { 5000, 5000 };
} // namespace

// With room to spare, the width is the saved width clamped to 900..1800, or 1200 when none is
// saved; the height follows at the layers' aspect. For example, saved 1500 with one layer gives
// 1500 * 477 / 1200 = 596.25, rounded to 596; saved 5000 with three gives 1800 * 1049 / 1200 =
// 1573.5, rounded to 1574.
TEST (WindowSizing, VisibleLayersAndSavedWidths)
{
    // One row: a label, the layer count, the saved width and the size expected.
    struct Case
    {
        const char* what;
        int layers;
        int saved;
        int width, height;
    };
    const Case cases[] = {
        { "one layer, none saved", 1, 0, 1200, 477 },
        { "two layers", 2, 0, 1200, 763 },
        { "three layers", 3, 0, 1200, 1049 },
        { "count 0 acts as 1", 0, 0, 1200, 477 },
        { "count 7 acts as 3", 7, 0, 1200, 1049 },
        { "negative saved width", 1, -5, 1200, 477 },
        { "saved 1500", 1, 1500, 1500, 596 },
        { "saved below the minimum", 2, 500, 900, 572 },
        { "saved above the maximum", 3, 5000, 1800, 1574 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto s = windowSizeForLayers (designWidth, designHeight, pitch, c.layers, c.saved, roomy);
        EXPECT_EQ (s.width, c.width);
        EXPECT_EQ (s.height, c.height);
        // The drag limits stay at 0.75 and 1.5 of the design width whatever the layers or the
        // saved width.
        EXPECT_EQ (s.minimumWidth, 900);
        EXPECT_EQ (s.maximumWidth, 1800);
        // The count is clamped to 1..3 as the sizing does, so count 0 expects the one-layer height
        // 1049 - 2 * 286 = 477.
        const int h0 = designHeight + (std::clamp (c.layers, 1, 3) - 3) * pitch;
        EXPECT_DOUBLE_EQ (s.aspectRatio, 1200.0 / h0);
        // Minimum and maximum heights follow the limit widths at the aspect, e.g. 900 * 477 / 1200
        // = 357.75, rounded to 358 for one layer.
        EXPECT_EQ (s.minimumHeight, (int) std::lround (900.0 * h0 / 1200.0));
        EXPECT_EQ (s.maximumHeight, (int) std::lround (1800.0 * h0 / 1200.0));
    }
}

// The room's height or width cuts the window. Three layers in 952 give 952 * 1200 / 1049 =
// 1089.04, so 1089 wide. A room 787 high gives 900.29, so 900 and the minimum holds. A room 786
// high gives 899.14, so 899, and the minimum falls to 899. One layer in 798 wide gives 798 * 477 /
// 1200, so 317 high.
TEST (WindowSizing, ShortRoomKeepsTheAspectAndWinsOverTheMinimumWidthOnlyWhenItMust)
{
    // Each room cuts the window at its aspect. Down to the minimum width the minimum stays; a room too
    // short or too narrow for it wins: the window is as large as the room holds, and the minimum (what a
    // corner drag snaps to) falls to that size.
    struct Case
    {
        const char* what;
        int layers;
        // The room the window may fill, width then height.
        ScreenRoom room;
        int width, height, minimumWidth;
    };
    const Case cases[] = {
        { "three layers in 952: the height cuts, the width follows", 3, { 1918, 952 }, 1089, 952, 900 },
        { "room for exactly the minimum", 3, { 1918, 787 }, 900, 787, 900 },
        { "one pixel short of the minimum: the height wins", 3, { 1918, 786 }, 899, 786, 899 },
        { "a short screen: all of the window on it", 3, { 1918, 552 }, 631, 552, 631 },
        { "2x on 1920 x 1080 with a title bar, two layers", 2, { 958, 512 }, 805, 512, 805 },
        { "narrower than the minimum: as wide as the screen", 1, { 798, 572 }, 798, 317, 798 },
        { "narrow and short: the tighter of the two", 3, { 798, 572 }, 654, 572, 654 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto s = windowSizeForLayers (designWidth, designHeight, pitch, c.layers, 0, c.room);
        EXPECT_EQ (s.width, c.width);
        EXPECT_EQ (s.height, c.height);
        EXPECT_EQ (s.minimumWidth, c.minimumWidth);
        EXPECT_LE (s.height, c.room.height) << "the whole window in the room";
        EXPECT_LE (s.minimumHeight, c.room.height) << "and a corner drag's minimum too";
        // The minimum height follows the minimum width, lowered or not, at the aspect.
        EXPECT_EQ (s.minimumHeight, (int) std::lround (c.minimumWidth / s.aspectRatio));
        EXPECT_LE (s.maximumHeight, c.room.height) << "a corner drag, which keeps the aspect, stays in the room";
        EXPECT_LE (s.maximumWidth, c.room.width);
        EXPECT_EQ (s.maximumWidth, s.width) << "the fitted window is as large as the room holds";
    }

    // Without a room the three-layer design size stands, with the usual minimum.
    const auto noDisplay = windowSizeForLayers (designWidth, designHeight, pitch, 3, 0, std::nullopt);
    EXPECT_EQ (noDisplay.height, 1049);
    EXPECT_EQ (noDisplay.minimumWidth, 900);
}

// The window on its screen: the room is the screen's whole usable height less a 48 px margin (or the
// window's frame, when taller) and its usable width less the frame, wherever the window's top stands; the
// app's own window moves up (or left) until all of it is on the screen, a host's stays. A corner drag grows
// the window no larger than the room. The standalone app's frame is JUCE's title bar (26 px) with a 1 px
// border: 2 x 28 px around the editor.
TEST (WindowSizing, WindowFitsItsScreenAndTheAppsWindowMovesOntoIt)
{
    struct Case
    {
        const char* what;
        WindowPlacement placement; // area x, y, w, h; window x, y; frame w, h; scale; movable
        int layers, saved;
        int width, height;   // the editor's
        int windowX, windowY; // the outer window's top-left after
    };
    // First case: the margin (48) exceeds the frame (28), so two layers fit (763 + 48 <= 1080);
    // the window is 763 + 28 high and its top moves to 1080 - 791 = 289. With three layers the
    // height is 1080 - 48 = 1032, the width 1032 * 1200 / 1049 = 1180.55, so 1181, and the top is
    // 1080 - 1060 = 20. A host at 2x gets 1032 / 2 = 516 editor pixels high and 590 wide.
    const Case cases[] = {
        { "1920 x 1080, the app's window top at 560: two layers, moved up", { 0, 0, 1920, 1080, 360, 560, 2, 28, 1.0, true },
          2, 0, 1200, 763, 360, 289 },
        { "the same, three layers: the height less the margin", { 0, 0, 1920, 1080, 360, 560, 2, 28, 1.0, true },
          3, 0, 1181, 1032, 360, 20 },
        { "1920 x 1200, centred for one layer, three layers", { 0, 0, 1920, 1200, 359, 347, 2, 28, 1.0, true },
          3, 0, 1200, 1049, 359, 123 },
        { "one layer that fits where it stands: not moved", { 0, 0, 1920, 1080, 360, 560, 2, 28, 1.0, true },
          1, 0, 1200, 477, 360, 560 },
        { "a window the musician put above the top stays there", { 0, 0, 1920, 1080, 360, -12, 2, 28, 1.0, true },
          3, 0, 1181, 1032, 360, -12 },
        { "in a host at y 560: the height less the margin, and the host's window stays", { 0, 0, 1920, 1080, 100, 560, 0, 0, 1.0, false },
          3, 0, 1181, 1032, 100, 560 },
        { "a 1680 x 1050 screen: the height less the margin", { 0, 0, 1680, 1050, 200, 400, 2, 28, 1.0, true },
          3, 0, 1146, 1002, 200, 20 },
        { "a saved wide window on 1920 x 1200: cut to the screen's height", { 0, 0, 1920, 1200, 0, 300, 2, 28, 1.0, true },
          3, 1800, 1318, 1152, 0, 20 },
        { "a second screen to the right, with a 27 px panel on top", { 1920, 27, 1920, 1053, 2100, 600, 2, 28, 1.0, true },
          3, 0, 1150, 1005, 2100, 47 },
        { "a window manager's frame (4 px borders, 30 px title): the margin holds it", { 0, 0, 1920, 1080, 50, 500, 8, 34, 1.0, true },
          3, 0, 1181, 1032, 50, 14 },
        { "a frame taller than the margin (64 px): the frame", { 0, 0, 1920, 1080, 50, 500, 8, 64, 1.0, true },
          3, 0, 1162, 1016, 50, 0 },
        { "a 36 px panel at the bottom of 1920 x 1080", { 0, 0, 1920, 1044, 360, 560, 2, 28, 1.0, true },
          3, 0, 1139, 996, 360, 20 },
        { "past the right edge: moved left", { 0, 0, 1280, 1100, 900, 10, 2, 28, 1.0, true },
          3, 0, 1200, 1049, 78, 10 },
        { "1920 x 1080 at 2x (960 x 540): one layer as wide as the screen", { 0, 0, 960, 540, 0, 130, 2, 28, 1.0, true },
          1, 0, 958, 381, 0, 130 },
        { "2x, two layers: below the minimum width, all of it on the screen", { 0, 0, 960, 540, 0, 130, 2, 28, 1.0, true },
          2, 0, 774, 492, 0, 20 },
        { "2x, three layers", { 0, 0, 960, 540, 0, 130, 2, 28, 1.0, true }, 3, 0, 563, 492, 0, 20 },
        { "2x, two layers, a saved wide window", { 0, 0, 960, 540, 0, 130, 2, 28, 1.0, true }, 2, 1800, 774, 492, 0, 20 },
        { "2x, three layers, on a second screen below whose usable area is 513 high", { 0, 540, 960, 513, 0, 700, 2, 28, 1.0, true },
          3, 0, 532, 465, 0, 560 },
        { "a host drawing the editor at 2x on 1920 x 1080: the screen's height less the margin", { 0, 0, 1920, 1080, 0, 100, 0, 0, 2.0, false },
          3, 0, 590, 516, 0, 100 },
        { "a host at 2x on 3840 x 2160: the design size", { 0, 0, 3840, 2160, 0, 100, 0, 0, 2.0, false },
          3, 0, 1200, 1049, 0, 100 },
        { "a screen narrower than the minimum (800 x 600): its height wins", { 0, 0, 800, 600, 0, 100, 2, 28, 1.0, true },
          3, 0, 631, 552, 0, 20 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto fit = fitWindowToScreen (designWidth, designHeight, pitch, c.layers, c.saved, c.placement);
        EXPECT_EQ (fit.size.width, c.width);
        EXPECT_EQ (fit.size.height, c.height);
        EXPECT_EQ (fit.windowX, c.windowX);
        EXPECT_EQ (fit.windowY, c.windowY);
        // The cases keep the count in 1..3, so no clamp is needed here.
        const int h0 = designHeight + (c.layers - 3) * pitch;
        EXPECT_NEAR ((double) fit.size.width / fit.size.height, (double) designWidth / h0, 0.003) << "the aspect is kept";
        EXPECT_GE (fit.size.width, fit.size.minimumWidth) << "within the limits a corner drag keeps";
        EXPECT_LE (fit.size.width, fit.size.maximumWidth);
        const auto& p = c.placement;
        // What the editor leaves free of the area's height: the larger of the margin and the
        // frame, e.g. 64 for the tall frame, which leaves 1016.
        const int aroundHeight = std::max (screenMarginHeight, p.frameHeight);
        // The scale turns editor pixels into screen pixels: a host at 2x uses 516 * 2 + 48 = 1080.
        EXPECT_LE ((int) std::lround (fit.size.height * p.scale) + aroundHeight, p.areaHeight)
            << "the margin (or the frame) left free of the usable height";
        EXPECT_LE ((int) std::lround (fit.size.maximumHeight * p.scale) + aroundHeight, p.areaHeight)
            << "and a corner drag grows the window no further";
        EXPECT_LE ((int) std::lround (fit.size.maximumWidth * p.scale) + p.frameWidth, p.areaWidth);
        // Only a movable window whose top starts inside the area must end with its bottom inside
        // it; one placed above the area's top keeps its place, so its bottom is not checked.
        if (p.movable && p.windowY >= p.areaY)
        {
            EXPECT_LE (fit.windowY + (int) std::lround (fit.size.height * p.scale) + p.frameHeight, p.areaY + p.areaHeight)
                << "all of the app's window, its bottom too, on the screen";
        }
    }
}

// The fallback size is fixed: its minimum and maximum must each keep its ratio to within 0.01, so
// a drag between them barely changes its shape.
TEST (WindowSizing, FallbackWindowKeepsItsRatio)
{
    EXPECT_NEAR (FallbackWindow::aspectRatio, 2.4539877300613497, 1e-12);
    EXPECT_NEAR ((double) FallbackWindow::minimumWidth / FallbackWindow::minimumHeight, FallbackWindow::aspectRatio, 0.01);
    EXPECT_NEAR ((double) FallbackWindow::maximumWidth / FallbackWindow::maximumHeight, FallbackWindow::aspectRatio, 0.01);
}
