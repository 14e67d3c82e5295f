#include "editor/WindowSizing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

// The embedded layout: 1200 x 1049 with its layer elements 286 apart.
namespace
{
constexpr int designWidth = 1200;
constexpr int designHeight = 1049;
constexpr int pitch = 286;
} // namespace

TEST (WindowSizing, VisibleLayersAndSavedWidths)
{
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
        const auto s = windowSizeForLayers (designWidth, designHeight, pitch, c.layers, c.saved, 5000);
        EXPECT_EQ (s.width, c.width);
        EXPECT_EQ (s.height, c.height);
        EXPECT_EQ (s.minimumWidth, 900);
        EXPECT_EQ (s.maximumWidth, 1800);
        const int h0 = designHeight + (std::clamp (c.layers, 1, 3) - 3) * pitch;
        EXPECT_DOUBLE_EQ (s.aspectRatio, 1200.0 / h0);
        EXPECT_EQ (s.minimumHeight, (int) std::lround (900.0 * h0 / 1200.0));
        EXPECT_EQ (s.maximumHeight, (int) std::lround (1800.0 * h0 / 1200.0));
    }
}

TEST (WindowSizing, ShortRoomKeepsTheAspectBelowTheMinimum)
{
    // Three layers at 1200 wide need 1049 pixels; room for 952 cuts the height and the width follows.
    const auto s = windowSizeForLayers (designWidth, designHeight, pitch, 3, 1200, 952);
    EXPECT_EQ (s.height, 952);
    EXPECT_EQ (s.width, (int) std::lround (952 * 1200.0 / 1049.0));

    const auto tiny = windowSizeForLayers (designWidth, designHeight, pitch, 3, 0, 552);
    EXPECT_EQ (tiny.height, 552);
    EXPECT_LT (tiny.width, tiny.minimumWidth);

    const auto noDisplay = windowSizeForLayers (designWidth, designHeight, pitch, 3, 0, std::nullopt);
    EXPECT_EQ (noDisplay.height, 1049);
}

// The room a window leaves its editor on a 1080-pixel screen (work area 0..1080 unless a case says
// otherwise), and the three-layer window that room gives.
TEST (WindowSizing, RoomBelowTheWindowsTopOnItsScreen)
{
    struct Case
    {
        const char* what;
        WindowPlacement placement;
        int room;
        int threeLayerWidth, threeLayerHeight;
    };
    // workAreaTop, workAreaBottom, editorTop, frameAbove, frameBelow, editorHeight
    const Case cases[] = {
        { "the standalone's window centred with one layer: 26 px title bar, 1 px border", { 0, 1080, 302, 27, 1, 477 },
          1080 - 1 - 302, 889, 777 },
        { "the same window at the top: three layers fit whole", { 0, 1080, 27, 27, 1, 477 }, 1052, 1200, 1049 },
        { "a window manager's frame and a 27 px top panel", { 27, 1080, 120, 37, 4, 477 }, 956, 1094, 956 },
        { "a window reaching above the work area counts from its top", { 27, 1080, 10, 26, 0, 477 }, 1027, 1175, 1027 },
        { "a second screen below the first", { 1080, 2160, 1300, 0, 0, 477 }, 860, 984, 860 },
        { "in a host: its frame is above the editor's top already", { 0, 1080, 140, 0, 0, 763 }, 940, 1075, 940 },
        { "already past the bottom: never cut below its height", { 0, 1080, 900, 27, 1, 477 }, 477, 546, 477 },
        { "taller than the screen holds: the screen's height", { 0, 700, 650, 27, 1, 1049 }, 672, 769, 672 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int room = editorRoomHeight (c.placement);
        EXPECT_EQ (room, c.room);
        const auto s = windowSizeForLayers (designWidth, designHeight, pitch, 3, 0, room);
        EXPECT_EQ (s.height, c.threeLayerHeight);
        EXPECT_EQ (s.width, c.threeLayerWidth);
        EXPECT_NEAR ((double) s.width / s.height, 1200.0 / 1049.0, 0.002) << "the aspect is kept";
    }
}

TEST (WindowSizing, FallbackWindowKeepsItsRatio)
{
    EXPECT_NEAR (FallbackWindow::aspectRatio, 2.4539877300613497, 1e-12);
    EXPECT_NEAR ((double) FallbackWindow::minimumWidth / FallbackWindow::minimumHeight, FallbackWindow::aspectRatio, 0.01);
    EXPECT_NEAR ((double) FallbackWindow::maximumWidth / FallbackWindow::maximumHeight, FallbackWindow::aspectRatio, 0.01);
}
