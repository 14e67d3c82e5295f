#include "platform/WorkArea.h"

#include <gtest/gtest.h>

#include <optional>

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
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (vexillo::platform::usableAreaOfDisplay (c.display, c.workArea, c.fallback), c.expected);
    }
}
