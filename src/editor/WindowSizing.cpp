#include "editor/WindowSizing.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int allLayers = 3;
int roundToInt (double v) { return (int) std::lround (v); }
int floorToInt (double v) { return (int) std::floor (v); }
} // namespace

WindowSize windowSizeForLayers (int designWidth, int designHeight, int layerPitch, int visibleLayers, int savedWidth,
                                std::optional<ScreenRoom> room)
{
    const int count = std::clamp (visibleLayers, 1, allLayers);
    const int w0 = designWidth;
    const int h0 = designHeight + (count - allLayers) * layerPitch;

    WindowSize s;
    s.aspectRatio = std::max ((double) w0 / (double) h0, 0.0);
    s.minimumWidth = (3 * w0) / 4;
    s.maximumWidth = (3 * w0) / 2;

    if (room.has_value())
    {
        // The nearest width to the room's height at the aspect, one less when that width's height (rounded
        // as the window's is) would not fit.
        const int roomHeight = std::max (room->height, 1);
        int widthForHeight = roundToInt (roomHeight * s.aspectRatio);
        if (roundToInt (widthForHeight * (1.0 / s.aspectRatio)) > roomHeight)
            --widthForHeight;
        widthForHeight = std::max (widthForHeight, 1);
        // The widest window the room holds at this aspect.
        const int roomForWidth = std::min (std::max (room->width, 1), widthForHeight);
        // A room too narrow or too short for the minimum wins over it: all of the window stays on the
        // screen with every control in reach, and a drag on its corner cannot snap past the screen's edge.
        s.minimumWidth = std::min (s.minimumWidth, roomForWidth);
        // Nor can a corner drag grow the window past the room: the widest the room holds is the most.
        s.maximumWidth = std::min (s.maximumWidth, roomForWidth);
    }
    s.minimumHeight = roundToInt (s.minimumWidth * (1.0 / s.aspectRatio));
    s.maximumHeight = roundToInt (s.maximumWidth * (1.0 / s.aspectRatio));
    s.maximumWidth = std::max (s.maximumWidth, s.minimumWidth);
    s.maximumHeight = std::max (s.maximumHeight, s.minimumHeight);

    int width = savedWidth < 1 ? w0 : savedWidth;
    // Within the limits, which keep it inside the room too.
    width = std::clamp (width, s.minimumWidth, s.maximumWidth);

    s.width = width;
    s.height = std::max (roundToInt (width * (1.0 / s.aspectRatio)), 1);
    return s;
}

WindowFit fitWindowToScreen (int designWidth, int designHeight, int layerPitch, int visibleLayers, int savedWidth,
                             const WindowPlacement& p)
{
    const double scale = p.scale > 0.0 ? p.scale : 1.0;
    const ScreenRoom room { floorToInt ((p.areaWidth - p.frameWidth) / scale),
                            floorToInt ((p.areaHeight - std::max (screenMarginHeight, p.frameHeight)) / scale) };

    WindowFit fit;
    fit.size = windowSizeForLayers (designWidth, designHeight, layerPitch, visibleLayers, savedWidth, room);
    fit.windowX = p.windowX;
    fit.windowY = p.windowY;
    if (! p.movable)
        return fit;

    // Up or left only as far as the new size needs: a window the musician put part off the screen's top or
    // left stays, and one that already fits is not moved.
    const int outerWidth = roundToInt (fit.size.width * scale) + p.frameWidth;
    const int outerHeight = roundToInt (fit.size.height * scale) + p.frameHeight;
    fit.windowX = std::min (p.windowX, std::max (p.areaX, p.areaX + p.areaWidth - outerWidth));
    fit.windowY = std::min (p.windowY, std::max (p.areaY, p.areaY + p.areaHeight - outerHeight));
    return fit;
}
