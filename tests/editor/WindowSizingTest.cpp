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

TEST (WindowSizing, ShortWorkAreaKeepsTheAspectBelowTheMinimum)
{
    // Three layers at 1200 wide need 1049 pixels; a 1000-pixel work area leaves 952.
    const auto s = windowSizeForLayers (designWidth, designHeight, pitch, 3, 1200, 1000);
    EXPECT_EQ (s.height, 952);
    EXPECT_EQ (s.width, (int) std::lround (952 * 1200.0 / 1049.0));

    const auto tiny = windowSizeForLayers (designWidth, designHeight, pitch, 3, 0, 600);
    EXPECT_EQ (tiny.height, 552);
    EXPECT_LT (tiny.width, tiny.minimumWidth);

    const auto noDisplay = windowSizeForLayers (designWidth, designHeight, pitch, 3, 0, std::nullopt);
    EXPECT_EQ (noDisplay.height, 1049);
}

TEST (WindowSizing, FallbackWindowKeepsItsRatio)
{
    EXPECT_NEAR (FallbackWindow::aspectRatio, 2.4539877300613497, 1e-12);
    EXPECT_NEAR ((double) FallbackWindow::minimumWidth / FallbackWindow::minimumHeight, FallbackWindow::aspectRatio, 0.01);
    EXPECT_NEAR ((double) FallbackWindow::maximumWidth / FallbackWindow::maximumHeight, FallbackWindow::aspectRatio, 0.01);
}
