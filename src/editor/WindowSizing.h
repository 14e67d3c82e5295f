#pragma once

#include <optional>

// The window's size rules, as plain numbers. Message thread callers; no state.

// The window the editor opens when the layout does not load: empty, resizable, always 1200 : 489.
namespace FallbackWindow
{
constexpr int width = 1200;
constexpr int height = 489;
constexpr int minimumWidth = 900;
constexpr int minimumHeight = 366;
constexpr int maximumWidth = 1800;
constexpr int maximumHeight = 733;
constexpr double aspectRatio = (double) width / (double) height;
} // namespace FallbackWindow

// Limits and size of the window showing some of the layout's keyboard layers.
struct WindowSize
{
    double aspectRatio = 1.0; // width / height
    int minimumWidth = 0, maximumWidth = 0;
    int minimumHeight = 0, maximumHeight = 0;
    int width = 0, height = 0;
};

// Before the window is on a screen its surroundings are unknown: the primary screen's usable height is
// reduced by this much (title bar and task bar) before the window has to fit.
constexpr int workAreaMargin = 48;

// Where the editor stands on its screen, in screen pixels, for fitting its window into the screen's usable
// area (the work area: without task bars and panels).
struct WindowPlacement
{
    int workAreaTop = 0, workAreaBottom = 0;
    int editorTop = 0;    // the editor's top edge
    int frameAbove = 0;   // what its window shows above it: title bar, borders
    int frameBelow = 0;   // and below it
    int editorHeight = 0; // its height now
};

// The most height the editor may take so that its whole window, keeping its top, ends inside the work area
// (and so never more than the work area holds). A window that already reaches past the work area is not cut
// below the height it has.
int editorRoomHeight (const WindowPlacement& placement);

// The layout (designWidth x designHeight, layer layers stacked layerPitch apart) showing visibleLayers of
// its three layers (clamped to 1..3): the height shrinks by one pitch per hidden layer; widths range from
// 3/4 to 3/2 of the design width. The width is the saved one (the design width when none, below 1),
// clamped to those limits; when the room for the editor's height (if known) is too short, the height is
// cut to fit and the width follows it at the same aspect, even below the minimum.
WindowSize windowSizeForLayers (int designWidth, int designHeight, int layerPitch, int visibleLayers, int savedWidth,
                                std::optional<int> roomHeight);
