#include "editor/WindowSizing.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int allLayers = 3;
int roundToInt (double v) { return (int) std::lround (v); }
} // namespace

WindowSize windowSizeForLayers (int designWidth, int designHeight, int layerPitch, int visibleLayers, int savedWidth,
                                std::optional<int> roomHeight)
{
    const int count = std::clamp (visibleLayers, 1, allLayers);
    const int w0 = designWidth;
    const int h0 = designHeight + (count - allLayers) * layerPitch;

    WindowSize s;
    s.aspectRatio = std::max ((double) w0 / (double) h0, 0.0);
    s.minimumWidth = (3 * w0) / 4;
    s.maximumWidth = (3 * w0) / 2;
    s.minimumHeight = roundToInt (s.minimumWidth * (1.0 / s.aspectRatio));
    s.maximumHeight = roundToInt (s.maximumWidth * (1.0 / s.aspectRatio));
    s.maximumWidth = std::max (s.maximumWidth, s.minimumWidth);
    s.maximumHeight = std::max (s.maximumHeight, s.minimumHeight);

    int width = savedWidth < 1 ? w0 : savedWidth;
    width = width < s.minimumWidth ? s.minimumWidth : std::min (width, s.maximumWidth);
    int height = roundToInt (width * (1.0 / s.aspectRatio));

    if (roomHeight.has_value() && *roomHeight < height)
    {
        height = std::max (*roomHeight, 1);
        width = roundToInt (height * s.aspectRatio);
    }

    s.width = width;
    s.height = height;
    return s;
}

int editorRoomHeight (const WindowPlacement& p)
{
    const int top = std::max (p.editorTop, p.workAreaTop + p.frameAbove);
    const int room = p.workAreaBottom - p.frameBelow - top;
    return std::max (room, std::min (p.editorHeight, p.workAreaBottom - p.workAreaTop - p.frameAbove - p.frameBelow));
}
