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

// What the editor leaves free of its screen's usable height, in desktop pixels: room for the title bar and
// frame of the window that holds it. A frame taller than this is left free instead.
constexpr int screenMarginHeight = 48;

// The most the editor may take of its screen, in editor pixels: the screen's usable area less the margin
// (or the frame) above.
struct ScreenRoom
{
    int width = 0, height = 0;
};

// The layout (designWidth x designHeight, layer layers stacked layerPitch apart) showing visibleLayers of
// its three layers (clamped to 1..3): the height shrinks by one pitch per hidden layer; widths range from
// 3/4 to 3/2 of the design width. The width is the saved one (the design width when none, below 1),
// clamped to those limits. When the room (if known) is too short or too narrow, the window shrinks at its
// aspect until it fits, down to the minimum width; a room too short or too narrow even for that wins over
// the minimum: the window is as large as the room holds at its aspect (all of it on the screen), and the
// minimum width and height fall to that size, so a drag on the window's corner cannot snap past the room.
// The maximum width and height are what the room holds, too: a drag on the corner, which keeps the aspect,
// grows the window no larger than the fit would.
WindowSize windowSizeForLayers (int designWidth, int designHeight, int layerPitch, int visibleLayers, int savedWidth,
                                std::optional<ScreenRoom> room);

// Where the window holding the editor stands, in desktop pixels (JUCE's logical screen coordinates).
struct WindowPlacement
{
    // The usable area (work area: without task bars and panels) of the screen the window is on.
    int areaX = 0, areaY = 0, areaWidth = 0, areaHeight = 0;
    // The outer window's top-left corner, with any frame the window manager draws around it.
    int windowX = 0, windowY = 0;
    // What the window adds around the editor, in all: title bar, borders, the window manager's frame.
    int frameWidth = 0, frameHeight = 0;
    // Desktop pixels per editor pixel: 1, or a host's content scale drawn by the editor's transform.
    double scale = 1.0;
    // The window is the app's own, which may move it; a host's window stays where the host put it.
    bool movable = false;
};

// The window for visibleLayers layers on its screen, and where its outer top-left corner goes.
struct WindowFit
{
    WindowSize size;
    int windowX = 0, windowY = 0;
};

// The size of windowSizeForLayers with the room the placement's screen holds: all of the screen's usable
// height less the margin (or the window's frame, when taller) and its usable width less the frame (not the
// room below the window's top edge or right of its left edge). A movable window
// that would then reach past the usable area's bottom or right edge moves up or left just far enough to
// end inside it, but never above or left of the area; an immovable window keeps its place.
WindowFit fitWindowToScreen (int designWidth, int designHeight, int layerPitch, int visibleLayers, int savedWidth,
                             const WindowPlacement& placement);
