#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

struct MenuTheme;

// The numbers of a dropdown menu: sizes, placement, scrolling, hit-testing, the submenu-aiming triangle
// and the shadow. Plain data in, plain data out; all sizes in physical (scaled) pixels unless a name says
// otherwise. The menu component calls these; tests call them directly.
namespace MenuGeometry
{
// Between a row's label and its shortcut, in design pixels (unscaled).
constexpr float shortcutGap = 18.0f;

// Theme sizes multiplied by the window's scale, each rounded to whole pixels.
struct Metrics
{
    int itemHeight = 24;
    int separatorHeight = 9;
    int padding = 4;
    int leftPad = 18;
    int cornerRadius = 6;
    int shadowMargin = 16;
};

Metrics scaleMetrics (const MenuTheme& theme, float scale);

// Width one row asks for: the label, room for the tick column (leftPad) and margins, the submenu arrow,
// and a right-aligned shortcut. shortcutWidth < 0 means the row has no shortcut.
int rowWidth (float labelWidth, float shortcutWidth, bool hasSubItems, int leftPad, float scale);

// The list width from the widest row: capped at 280, at least 100 and at least the owner's width
// (minWidthUnscaled, design pixels), so an owner wider than the cap still wins.
int listWidth (int widestRow, int minWidthUnscaled, float scale);

// Extra width a scrolling list takes for its scrollbar.
int scrollbarAllowance (float scale);

// Gap between the anchor and the panel's visible edge.
int anchorGap (float scale);

struct Size
{
    int listWidth = 0;      // width of the rows, scrollbar room included when the list scrolls
    int contentHeight = 0;  // all rows
    int visibleHeight = 0;  // the part of the list shown at once
    bool scrolls = false;
    int width = 0;          // the whole component: list plus shadow margins
    int height = 0;         // visible list plus padding and shadow margins
};

// A menu's size before placement; maxHeightUnscaled 0 means no limit.
Size measure (int widestRow, int minWidthUnscaled, int maxHeightUnscaled, int contentHeight, const Metrics&, float scale);

struct Placement
{
    juce::Rectangle<int> bounds; // the panel with its shadow margin, in the container's (or root menu's) space
    int visibleHeight = 0;       // may be shrunk to fit
};

// A root menu inside a container of size cw x ch, anchored at the panel's intended top-left corner.
// Flips above the anchor when it does not fit below, else pins to the container's bottom, shrinking to no
// fewer than three rows.
Placement placeInContainer (juce::Point<int> anchor, const Size&, int cw, int ch, const Metrics&, float scale);

// The same for a menu opened from an owner: below the owner it starts at anchor (the owner's bottom-left),
// above it its visible bottom edge keeps the gap to openAboveY (the owner's top), so the owner stays
// uncovered and a second press on it reaches it.
Placement placeInContainer (juce::Point<int> anchor, int openAboveY, const Size&, int cw, int ch, const Metrics&,
                            float scale);

// A submenu inside its root menu's area (rw x rh), anchored at its parent row's top at the parent panel's
// edge. One that does not fit below its row moves up, pinned to the bottom, when it fits the root's height
// there; one that fits nowhere is shortened below its row while at least six rows fit there, else pinned to
// the bottom.
Placement placeSubmenu (juce::Point<int> anchor, const Size&, int rw, int rh, const Metrics&, float scale);

// A submenu beside its parent's panel, whose visible edges are parentLeft and parentRight (root menu
// space), its row's top at rowTop. Vertically as placeSubmenu; the side is chosen with the submenu's final
// width, scrollbar included: right of the parent when its visible panel fits inside the root's width, else
// left of it when it fits there, else on the side with more room, its visible panel kept inside the root.
// Only that last case overlaps the parent.
Placement placeSubmenuBeside (int parentLeft, int parentRight, int rowTop, const Size&, int rw, int rh,
                              const Metrics&, float scale);

// One row of the list as geometry sees it.
struct Row
{
    int height = 0;
    bool isSeparator = false;
};

// Scroll offset that centres row chosenIndex (-1: none) in a scrolling list, clamped to the list.
int scrollOffsetToCentre (const std::vector<Row>&, int chosenIndex, int visibleHeight, int contentHeight, int itemHeight);

// A wheel movement: six rows per unit of deltaY, clamped to the list.
int scrollOffsetAfterWheel (int scrollOffset, float deltaY, int itemHeight, int visibleHeight, int contentHeight);

// The row under p, or -1. listTop is the viewport's top edge; rows start scrollOffset above it. Only rows
// that are not separators count, and only where they show: p must lie in the viewport and x in
// [hitLeft, hitRight).
int rowIndexAt (const std::vector<Row>&, juce::Point<int> p, int listTop, int scrollOffset, int visibleHeight,
                int hitLeft, int hitRight);

// Whether p lies inside or on the edge of triangle a, b, c where b and c form a vertical edge (the
// submenu's near edge): the pointer, starting at apex a, is heading for the submenu.
bool isInsideAimingTriangle (juce::Point<float> a, juce::Point<float> b, juce::Point<float> c, juce::Point<float> p);

struct ShadowLayer
{
    juce::Rectangle<float> area;
    float cornerRadius = 0.0f;
    float alpha = 0.0f;
};

// The layers of a panel's soft shadow, outermost first: one per pixel of the shadow margin, darkest at
// the panel's edge and one pixel lower than the panel.
std::vector<ShadowLayer> shadowLayers (juce::Rectangle<int> panelWithMargin, int shadowMargin, int cornerRadius);

// The scrollbar thumb within the viewport column (x, listTop, width).
juce::Rectangle<float> scrollThumb (float x, float listTop, float width, int scrollOffset, int visibleHeight,
                                    int contentHeight, float scale);
} // namespace MenuGeometry
