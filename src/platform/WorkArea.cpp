#include "platform/WorkArea.h"

#include "platform/X11WorkArea.h"

#include <cmath>

namespace vexillo::platform
{
std::optional<juce::Rectangle<int>> readDesktopWorkArea()
{
    const auto read = readX11WorkArea();
    if (! read.has_value())
        return std::nullopt;
    return juce::Rectangle<int> (read->x, read->y, read->width, read->height);
}

juce::Rectangle<int> usableAreaOfDisplay (const DisplayGeometry& display,
                                          std::optional<juce::Rectangle<int>> desktopWorkArea,
                                          juce::Rectangle<int> fallback)
{
    if (! desktopWorkArea.has_value() || display.scale <= 0.0)
        return fallback;

    const juce::Rectangle<int> physical (display.topLeftPhysical.x, display.topLeftPhysical.y,
                                         (int) std::lround (display.area.getWidth() * display.scale),
                                         (int) std::lround (display.area.getHeight() * display.scale));
    const auto overlap = physical.getIntersection (*desktopWorkArea);
    if (overlap.isEmpty())
        return fallback;

    // Inwards: a window on the usable area never reaches under a panel by a part of a desktop pixel.
    auto toDesktop = [&] (int physicalOffset, int logicalOrigin, bool roundUp) {
        const double v = physicalOffset / display.scale;
        return logicalOrigin + (int) (roundUp ? std::ceil (v - 1e-9) : std::floor (v + 1e-9));
    };
    const int left = toDesktop (overlap.getX() - physical.getX(), display.area.getX(), true);
    const int top = toDesktop (overlap.getY() - physical.getY(), display.area.getY(), true);
    const int right = toDesktop (overlap.getRight() - physical.getX(), display.area.getX(), false);
    const int bottom = toDesktop (overlap.getBottom() - physical.getY(), display.area.getY(), false);
    if (right <= left || bottom <= top)
        return fallback;
    return juce::Rectangle<int>::leftTopRightBottom (left, top, right, bottom);
}

juce::Rectangle<int> usableAreaOf (const juce::Displays::Display& display,
                                   std::optional<juce::Rectangle<int>> desktopWorkArea)
{
    return usableAreaOfDisplay ({ display.totalArea, display.topLeftPhysical, display.scale }, desktopWorkArea,
                                display.userArea);
}
} // namespace vexillo::platform
