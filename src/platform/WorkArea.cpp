#include "platform/WorkArea.h"

#include "platform/X11WorkArea.h"

#include <algorithm>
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
    if (! desktopWorkArea.has_value() || display.area.isEmpty() || ! (display.scale > 0.0))
        return fallback;

    // The work area is whatever an X client put on the root window: edges and sizes up to 2^31 - 1, so an
    // edge plus a size may not fit in an int. It is bounded to the display's physical rectangle first, in
    // 64 bits; from there on every value is an offset within the display.
    using Wide = long long;
    const Wide displayLeft = display.topLeftPhysical.x;
    const Wide displayTop = display.topLeftPhysical.y;
    const Wide displayRight = displayLeft + std::llround (display.area.getWidth() * display.scale);
    const Wide displayBottom = displayTop + std::llround (display.area.getHeight() * display.scale);
    const auto& work = *desktopWorkArea;
    const Wide left = std::max (displayLeft, (Wide) work.getX());
    const Wide top = std::max (displayTop, (Wide) work.getY());
    const Wide right = std::min (displayRight, (Wide) work.getX() + work.getWidth());
    const Wide bottom = std::min (displayBottom, (Wide) work.getY() + work.getHeight());
    if (right <= left || bottom <= top)
        return fallback;

    // Inwards: a window on the usable area never reaches under a panel by a part of a desktop pixel. And
    // never past the display's own edge: below a scale of 1 its physical size is rounded, so its physical
    // edge may lie a part of a desktop pixel outside it.
    auto toDesktop = [&] (Wide physicalOffset, int logicalOrigin, int logicalSize, bool roundUp) {
        const double v = (double) physicalOffset / display.scale;
        const double rounded = roundUp ? std::ceil (v - 1e-9) : std::floor (v + 1e-9);
        return logicalOrigin + (int) std::clamp (rounded, 0.0, (double) logicalSize);
    };
    const int usableLeft = toDesktop (left - displayLeft, display.area.getX(), display.area.getWidth(), true);
    const int usableTop = toDesktop (top - displayTop, display.area.getY(), display.area.getHeight(), true);
    const int usableRight = toDesktop (right - displayLeft, display.area.getX(), display.area.getWidth(), false);
    const int usableBottom = toDesktop (bottom - displayTop, display.area.getY(), display.area.getHeight(), false);
    if (usableRight <= usableLeft || usableBottom <= usableTop)
        return fallback;
    return juce::Rectangle<int>::leftTopRightBottom (usableLeft, usableTop, usableRight, usableBottom);
}

juce::Rectangle<int> usableAreaOf (const juce::Displays::Display& display,
                                   std::optional<juce::Rectangle<int>> desktopWorkArea)
{
    return usableAreaOfDisplay ({ display.totalArea, display.topLeftPhysical, display.scale }, desktopWorkArea,
                                display.userArea);
}
} // namespace vexillo::platform
