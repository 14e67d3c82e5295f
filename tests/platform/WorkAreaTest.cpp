#include "platform/WorkArea.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <optional>
#include <vector>

// A display's usable area from the desktop's work area (physical pixels, one rectangle across all
// displays, as the desktop publishes it), the display's own area (desktop pixels) and its scale.
TEST (WorkArea, TheDesktopsWorkAreaWhereItOverlapsTheDisplay)
{
    using R = juce::Rectangle<int>;
    struct Case
    {
        const char* what;
        vexillo::platform::DisplayGeometry display; // area (desktop pixels), physical top-left, scale
        std::optional<R> workArea;                   // physical pixels
        R fallback;                                  // JUCE's user area
        R expected;
    };
    const R fullHd { 0, 0, 1920, 1080 };
    const Case cases[] = {
        { "no work area published: JUCE's user area", { fullHd, {}, 1.0 }, std::nullopt, fullHd, fullHd },
        { "a 27 px panel on top", { fullHd, {}, 1.0 }, R { 0, 27, 1920, 1053 }, fullHd, { 0, 27, 1920, 1053 } },
        { "a 40 px panel at the bottom", { fullHd, {}, 1.0 }, R { 0, 0, 1920, 1040 }, fullHd, { 0, 0, 1920, 1040 } },
        { "a dock on the left", { fullHd, {}, 1.0 }, R { 64, 0, 1856, 1080 }, fullHd, { 64, 0, 1856, 1080 } },
        { "at 2x: the panel's odd half pixel left out", { { 0, 0, 960, 540 }, {}, 2.0 }, R { 0, 27, 1920, 1053 },
          { 0, 0, 960, 540 }, { 0, 14, 960, 526 } },
        { "the second of two displays side by side, one work area over both", { { 1920, 0, 1920, 1080 }, { 1920, 0 }, 1.0 },
          R { 0, 27, 3840, 1053 }, { 1920, 0, 1920, 1080 }, { 1920, 27, 1920, 1053 } },
        { "the second display at 2x", { { 1920, 0, 960, 540 }, { 1920, 0 }, 2.0 }, R { 0, 27, 3840, 1053 },
          { 1920, 0, 960, 540 }, { 1920, 14, 960, 526 } },
        { "a work area larger than the display: the display", { fullHd, {}, 1.0 }, R { 0, 0, 3840, 2160 }, fullHd, fullHd },
        { "a work area that misses the display: JUCE's user area", { { 1920, 0, 1920, 1080 }, { 1920, 0 }, 1.0 },
          R { 0, 0, 1920, 1080 }, { 1920, 0, 1920, 1080 }, { 1920, 0, 1920, 1080 } },
        // As any program may set it: edges and sizes whose sums leave an int.
        { "from x 1, 2^31 - 1 wide: the display right of x 1", { fullHd, {}, 1.0 }, R { 1, 0, INT_MAX, 1080 }, fullHd,
          { 1, 0, 1919, 1080 } },
        { "from y 27, 2^31 - 1 high: the display below y 27", { fullHd, {}, 1.0 }, R { 0, 27, 1920, INT_MAX }, fullHd,
          { 0, 27, 1920, 1053 } },
        { "a left edge of 2^31 (read back as -2^31), 1 wide, beside the second display: it misses",
          { { 1920, 0, 1920, 1080 }, { 1920, 0 }, 1.0 }, R { INT_MIN, 0, 1, 1080 }, { 1920, 0, 1920, 1080 },
          { 1920, 0, 1920, 1080 } },
        { "from -2^31 to 2^31 - 1 across: the display", { fullHd, {}, 1.0 }, R { INT_MIN, INT_MIN, INT_MAX, INT_MAX },
          fullHd, { 0, 0, 1920, 1080 } },
        // Below a scale of 1 the display's physical size is rounded up past its edge: 5912 / 3 is 1970.67,
        // 1971 physical pixels, 5913 desktop pixels.
        { "at 1/3, a work area over all of the display: the display, not a pixel more",
          { { 0, 0, 5912, 3240 }, {}, 1.0 / 3.0 }, R { 0, 0, 1971, 1080 }, { 0, 0, 5912, 3240 }, { 0, 0, 5912, 3240 } },
        { "at 0.5, an odd-sized display (961 x 541 physical): the display", { { 0, 0, 1921, 1081 }, {}, 0.5 },
          R { 0, 0, 961, 541 }, { 0, 0, 1921, 1081 }, { 0, 0, 1921, 1081 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (vexillo::platform::usableAreaOfDisplay (c.display, c.workArea, c.fallback), c.expected);
    }
}

// Whatever work area a program sets (edges anywhere in an int, sizes up to 2^31 - 1, empty or negative
// ones), on displays at any place and scale: the usable area lies inside the display and is not empty.
TEST (WorkArea, AnyWorkAreaLeavesAnAreaInsideTheDisplay)
{
    using R = juce::Rectangle<int>;
    using vexillo::platform::DisplayGeometry;
    const DisplayGeometry displays[] = {
        { { 0, 0, 1920, 1080 }, {}, 1.0 },
        { { 1920, 0, 1920, 1080 }, { 1920, 0 }, 1.0 },
        { { -1280, -200, 1280, 1024 }, { -1280, -200 }, 1.0 },
        { { 0, 0, 960, 540 }, {}, 2.0 },
        { { 1536, 0, 1536, 864 }, { 1920, 0 }, 1.25 },
        { { 0, 0, 1921, 1081 }, {}, 0.5 },
        { { 0, 0, 5912, 3240 }, {}, 1.0 / 3.0 },
    };
    for (const auto& display : displays)
    {
        // The edges that matter: the int's ends, zero, and the display's own physical edges and their
        // neighbours (physical sizes as JUCE rounds them).
        const int physicalLeft = display.topLeftPhysical.x, physicalTop = display.topLeftPhysical.y;
        const int physicalWidth = (int) std::lround (display.area.getWidth() * display.scale);
        const int physicalHeight = (int) std::lround (display.area.getHeight() * display.scale);
        auto edges = [] (int start, int size) {
            return std::vector<int> { INT_MIN, INT_MIN + 1, -1, 0, 1, start - 1, start, start + 1, start + size - 1,
                                      start + size, start + size + 1, INT_MAX - 1, INT_MAX };
        };
        auto sizes = [] (int size) {
            return std::vector<int> { INT_MIN, -1, 0, 1, 2, size - 1, size, size + 1, INT_MAX - 1, INT_MAX };
        };
        const auto xs = edges (physicalLeft, physicalWidth), ys = edges (physicalTop, physicalHeight);
        const auto widths = sizes (physicalWidth), heights = sizes (physicalHeight);
        for (const int x : xs)
            for (const int w : widths)
                for (const int y : ys)
                    for (const int h : heights)
                    {
                        const R work { x, y, w, h };
                        const auto usable = vexillo::platform::usableAreaOfDisplay (display, work, display.area);
                        if (usable.isEmpty() || ! display.area.contains (usable))
                            FAIL() << "display " << display.area.toString() << " at scale " << display.scale
                                   << ", work area " << x << ", " << y << ", " << w << ", " << h << ": "
                                   << usable.toString();
                    }
    }
}
