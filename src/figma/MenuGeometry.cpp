/*
 * Computes a dropdown menu's geometry. scaleMetrics turns theme sizes into a Metrics; rowWidth and
 * measure turn those into a Size; then placeInContainer, placeSubmenu or placeSubmenuBeside fit
 * that Size into the space available. Placement may shrink the visible height and add scrollbar
 * width. Scrolling, hit-testing, the thumb and the shadow layers then work from the visible height
 * and the scroll offset. Every function is free and holds no state; each design-pixel constant
 * goes through `scaled`, which rounds to the nearest whole pixel.
 */
#include "figma/MenuGeometry.h"

#include "figma/MenuTheme.h"

#include <algorithm>
#include <cmath>

namespace MenuGeometry
{
namespace
{
// Unscaled design pixels.
constexpr float tickColumnMargin = 24.0f;
constexpr float submenuArrowRoom = 12.0f;
constexpr float maxListWidth = 280.0f;
constexpr float minListWidth = 100.0f;
constexpr float scrollbarRoom = 8.0f;
constexpr float gapToAnchor = 2.0f;
constexpr float minThumbHeight = 20.0f;

// Rows kept visible however tight the space: a shrunk menu shows at least three, and a submenu moves
// to the bottom rather than show fewer than six below its row.
constexpr int minRowsWhenShrunk = 3;
constexpr int minRowsBelowSubmenuAnchor = 6;

// Alpha of a layer at fade 1; with shadowMargin 16 the innermost layer gets 0.04 × (15/16)² ≈
// 0.035 and the outermost gets 0.
constexpr float shadowPeakAlpha = 0.04f;

// Rounds to the nearest pixel: 12 at scale 1.25 gives 15, and 18 at scale 1.5 gives 27.
int scaled (float unscaled, float scale) { return juce::roundToInt (unscaled * scale); }
} // namespace

// Each size is rounded on its own, so sums of scaled values can differ by a pixel from a scaled
// sum.
Metrics scaleMetrics (const MenuTheme& theme, float scale)
{
    Metrics m;
    m.itemHeight = scaled ((float) theme.itemHeight, scale);
    m.separatorHeight = scaled ((float) theme.separatorHeight, scale);
    m.padding = scaled ((float) theme.padding, scale);
    m.leftPad = scaled ((float) theme.leftPad, scale);
    m.cornerRadius = scaled ((float) theme.cornerRadius, scale);
    m.shadowMargin = scaled ((float) theme.shadowMargin, scale);
    return m;
}

int rowWidth (float labelWidth, float shortcutWidth, bool hasSubItems, int leftPad, float scale)
{
    // The label is rounded but the shortcut is rounded up. At scale 1, with leftPad 18, label 60.4
    // and shortcut 30.2 on a row with sub-items: 60+24+18 = 102, plus 12 = 114, plus 31+18+1 =
    // 164.
    int w = juce::roundToInt (labelWidth) + scaled (tickColumnMargin, scale) + leftPad;
    if (hasSubItems)
        w += scaled (submenuArrowRoom, scale);
    if (shortcutWidth >= 0.0f)
        w += (int) std::ceil (shortcutWidth) + scaled (shortcutGap, scale) + 1;
    return w;
}

int listWidth (int widestRow, int minWidthUnscaled, float scale)
{
    // The cap comes before both floors, so the owner's width beats it: widest 400 and owner 320 at
    // scale 1 give min(400,280)=280, then 280, then 320.
    int w = std::min (widestRow, scaled (maxListWidth, scale));
    w = std::max (w, scaled (minListWidth, scale));
    return std::max (w, scaled ((float) minWidthUnscaled, scale));
}

int scrollbarAllowance (float scale) { return scaled (scrollbarRoom, scale); }

int anchorGap (float scale) { return scaled (gapToAnchor, scale); }

Size measure (int widestRow, int minWidthUnscaled, int maxHeightUnscaled, int contentHeight, const Metrics& m, float scale)
{
    Size s;
    s.listWidth = listWidth (widestRow, minWidthUnscaled, scale);
    s.contentHeight = contentHeight;
    s.visibleHeight = contentHeight;

    // The limit is checked again after scaling, since a small limit can round to 0 at a low scale.
    if (maxHeightUnscaled >= 1)
    {
        const int limit = scaled ((float) maxHeightUnscaled, scale);
        if (limit >= 1 && contentHeight > limit)
        {
            s.scrolls = true;
            s.listWidth += scrollbarAllowance (scale);
            s.visibleHeight = limit;
        }
    }

    // The shadow margin lies on all four sides, but padding is added only above and below the
    // list.
    s.width = s.listWidth + 2 * m.shadowMargin;
    s.height = s.visibleHeight + 2 * (m.padding + m.shadowMargin);
    return s;
}

Placement placeInContainer (juce::Point<int> anchor, const Size& size, int cw, int ch, const Metrics& m, float scale)
{
    return placeInContainer (anchor, anchor.y, size, cw, ch, m, scale);
}

Placement placeInContainer (juce::Point<int> anchor, int openAboveY, const Size& size, int cw, int ch, const Metrics& m,
                            float scale)
{
    const int n = m.shadowMargin;
    const int gap = anchorGap (scale);
    int w = size.width, h = size.height, visible = size.visibleHeight;
    // The anchor is the visible panel's corner, so the component starts one shadow margin up and
    // to the left of it.
    int x = anchor.x - n;
    int y = anchor.y - n + gap;

    if (x + w > cw)
        x = cw - w;
    x = std::max (0, x);

    if (y + h > ch)
    {
        // Chosen so the visible bottom (y + h − n) sits exactly gap above openAboveY.
        const int above = openAboveY - h + n - gap;
        if (above >= 0)
        {
            y = above;
        }
        else if (ch < h)
        {
            const int margins = m.padding + n;
            const int v = std::max (minRowsWhenShrunk * m.itemHeight, ch - 2 * margins);
            if (v < visible)
            {
                visible = v;
                h = v + 2 * margins;
                if (! size.scrolls && v < size.contentHeight)
                {
                    w = size.listWidth + scrollbarAllowance (scale) + 2 * n;
                    if (x + w > cw)
                        x = std::max (0, cw - w);
                }
            }
            y = std::max (0, ch - h);
        }
        else
        {
            // The menu fits the container's height but neither below nor above the anchor, so it
            // is pinned to the bottom.
            y = ch - h;
        }
    }
    else
    {
        // Clamps only the top, which can go negative when the anchor lies near the container's
        // top.
        y = std::max (0, y);
    }

    return { { x, y, w, h }, visible };
}

Placement placeSubmenu (juce::Point<int> anchor, const Size& size, int rw, int rh, const Metrics& m, float scale)
{
    const int n = m.shadowMargin;
    int w = size.width, h = size.height, visible = size.visibleHeight;
    int x = anchor.x - n;
    int y = anchor.y - n + anchorGap (scale);

    if (x + w > rw)
        x = rw - w;
    x = std::max (0, x);
    y = std::max (0, y);

    // Example with rh 400: margins 20 and avail 360. At y 250, below is 110. Visible 200 fits when
    // raised, so y = 400−200−40 = 160. Visible 500 with content 500 does not fit, and 110 < 144,
    // so visible becomes 360 and y becomes 0. Had below been 200, visible would be 200 and the
    // bottom would meet rh.
    if (y + h > rh)
    {
        const int margins = m.padding + n;
        const int avail = rh - 2 * margins;
        const int below = avail - y;
        // Moved up, a list that fits the root's height shows whole; only one that fits nowhere is cut, and
        // then below its row while six rows fit there.
        const bool fitsWhenRaised = visible <= avail;
        if (fitsWhenRaised || below < std::min (minRowsBelowSubmenuAnchor * m.itemHeight, size.contentHeight))
        {
            visible = std::min (visible, std::max (minRowsWhenShrunk * m.itemHeight, avail));
            y = std::max (0, rh - visible - 2 * margins);
        }
        else
        {
            visible = below;
        }

        h = visible + 2 * margins;
        // Only a list that was not already scrolling gains the scrollbar room here, with x
        // re-clamped.
        if (! size.scrolls && visible < size.contentHeight)
        {
            w = size.listWidth + scrollbarAllowance (scale) + 2 * n;
            if (x + w > rw)
                x = std::max (0, rw - w);
        }
    }

    return { { x, y, w, h }, visible };
}

Placement placeSubmenuBeside (int parentLeft, int parentRight, int rowTop, const Size& size, int rw, int rh,
                              const Metrics& m, float scale)
{
    const int n = m.shadowMargin;
    // Only the vertical placement and the final width are kept from placeSubmenu; its x is
    // replaced below.
    auto placed = placeSubmenu ({ parentRight, rowTop }, size, rw, rh, m, scale);

    // The shadow may run past the root's edge (the window clips it anyway); the visible panel may not.
    const int visibleWidth = placed.bounds.getWidth() - 2 * n;
    const int roomRight = rw - parentRight, roomLeft = parentLeft;

    int left;
    // Example with rw 800, parent 500–700 and width 150: the right side has 100, too little, while
    // the left has 500, so left = 350.
    if (visibleWidth <= roomRight)
        left = parentRight;
    else if (visibleWidth <= roomLeft)
        left = parentLeft - visibleWidth;
    else
        left = roomRight >= roomLeft ? parentRight : parentLeft - visibleWidth;

    left = std::max (0, std::min (left, rw - visibleWidth));
    placed.bounds.setX (left - n);
    return placed;
}

int scrollOffsetToCentre (const std::vector<Row>& rows, int chosenIndex, int visibleHeight, int contentHeight, int itemHeight)
{
    // Any index outside the rows, including −1, gives offset 0.
    if (chosenIndex < 0 || chosenIndex >= (int) rows.size())
        return 0;

    int top = 0;
    for (int i = 0; i < chosenIndex; ++i)
        top += rows[(size_t) i].height;

    // Separators count at their own height. Ten rows of 24 above the chosen row with visible 120
    // give 240 − 48 = 192, before clamping.
    const int offset = top - (visibleHeight - itemHeight) / 2;
    return juce::jlimit (0, std::max (0, contentHeight - visibleHeight), offset);
}

int scrollOffsetAfterWheel (int scrollOffset, float deltaY, int itemHeight, int visibleHeight, int contentHeight)
{
    // A list with no need to scroll keeps its offset unclamped.
    if (visibleHeight >= contentHeight)
        return scrollOffset;

    constexpr float rowsPerWheelUnit = 6.0f;
    // A positive deltaY moves toward the top. With deltaY 0.1 and item 24, 24 × 6 × 0.1 = 14.4, so
    // the offset drops by 14.
    const int moved = scrollOffset - juce::roundToInt ((float) itemHeight * rowsPerWheelUnit * deltaY);
    return juce::jlimit (0, std::max (0, contentHeight - visibleHeight), moved);
}

int rowIndexAt (const std::vector<Row>& rows, juce::Point<int> p, int listTop, int scrollOffset, int visibleHeight,
                int hitLeft, int hitRight)
{
    // A row cut by the viewport's edge is hit only in its visible part: below or above the list lie the
    // panel's padding, its shadow and, for a menu opened above its owner, the owner itself.
    if (p.x < hitLeft || p.x >= hitRight || p.y < listTop || p.y >= listTop + visibleHeight)
        return -1;

    int y = listTop - scrollOffset;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const int top = y, bottom = y + rows[i].height;
        y = bottom;

        // Every row advances y, including separators and rows outside the viewport, so later rows
        // keep their true positions.
        if (rows[i].isSeparator || ! (listTop < bottom && top < listTop + visibleHeight))
            continue;
        if (p.y >= top && p.y < bottom)
            return (int) i;
    }
    return -1;
}

bool isInsideAimingTriangle (juce::Point<float> a, juce::Point<float> b, juce::Point<float> c, juce::Point<float> p)
{
    // Signs of p against the three edges; b and c share x, which simplifies the third.
    const float d1 = (a.y - b.y) * (p.x - b.x) - (p.y - b.y) * (a.x - b.x);
    const float d2 = (p.x - a.x) * (c.y - a.y) - (p.y - a.y) * (b.x - a.x);
    const float d3 = (b.y - c.y) * (p.x - b.x);

    // Matching signs on all three edges mean p is inside for either winding, and a zero sign
    // accepts points on an edge.
    const bool allNonNegative = d1 >= 0.0f && d2 >= 0.0f && d3 >= 0.0f;
    const bool noneAboveZero = d1 <= 0.0f && d2 <= 0.0f && d3 <= 0.0f;
    return allNonNegative || noneAboveZero;
}

std::vector<ShadowLayer> shadowLayers (juce::Rectangle<int> panel, int shadowMargin, int cornerRadius)
{
    std::vector<ShadowLayer> layers;
    const int n = shadowMargin;
    // A margin of 0 or less leaves the loop unrun and returns no layers.
    layers.reserve ((size_t) std::max (0, n));

    for (int i = n; i >= 1; --i)
    {
        const float fade = 1.0f - (float) i / (float) n;
        ShadowLayer layer;
        // Layer i sits i pixels outside the visible panel and is shifted one pixel down. For n =
        // 16, layer 1 spans x from 15 with width w − 30.
        layer.area = { (float) (panel.getX() + n - i),
                       (float) (panel.getY() + n - i + 1),
                       (float) std::max (0, panel.getWidth() - 2 * n + 2 * i),
                       (float) std::max (0, panel.getHeight() - 2 * n + 2 * i) };
        layer.cornerRadius = (float) (cornerRadius + i);
        layer.alpha = shadowPeakAlpha * fade * fade;
        layers.push_back (layer);
    }
    return layers;
}

juce::Rectangle<float> scrollThumb (float x, float listTop, float width, int scrollOffset, int visibleHeight,
                                    int contentHeight, float scale)
{
    const float visible = (float) visibleHeight;
    // The thumb's height is proportional to the visible share, at least 20 × scale. Visible 200 of
    // content 800 gives 50, and offset 300 of range 600 puts the thumb 75 below listTop.
    const float thumbHeight = std::max (visible / (float) contentHeight * visible, minThumbHeight * scale);
    const int range = contentHeight - visibleHeight;
    const float y = range < 1 ? listTop
                              : listTop + (float) scrollOffset / (float) range * (visible - thumbHeight);
    return { x, y, width, thumbHeight };
}
} // namespace MenuGeometry
