/*
 * Pure helpers for selecting keys across layers and placing the drag legend. takeSelectionAnchor
 * records the anchor when a click leaves one key selected. extendSelectionAcrossLayers later uses
 * that anchor to build the block for a Shift-click on another layer. collectKeySelection merges
 * each board's selection with extra keys, keyboardChoiceForLayer picks which board stands for a
 * layer, and dragLegendBounds clamps the legend's rectangle to the layout.
 */
#include "exchange/KeySelection.h"

#include <cmath>

namespace vexillo::exchange
{
namespace
{
constexpr float legendTopOfKey = 0.84f; // the legend's top edge, as a fraction of the key's height
constexpr int designLayerCount = 3;      // the layout is drawn for three layers
} // namespace

std::vector<int> takeSelectionAnchor (SelectionAnchor& anchor, int layer, const std::set<int>& keys, int key,
                                      int visibleLayers)
{
    // A key of -1 means no click caused the change. Any count other than one leaves the anchor
    // unchanged.
    if (key < 0 || keys.size() != 1)
        return {};

    anchor = { layer, key };
    std::vector<int> others;
    for (int l = 0; l < visibleLayers; ++l)
        if (l != layer)
            others.push_back (l);
    return others;
}

std::optional<KeySelection> extendSelectionAcrossLayers (const SelectionAnchor& anchor, int layer, int key,
                                                         int visibleLayers,
                                                         const std::function<bool (int layer, int key)>& selectable)
{
    if (! anchor.isSet() || layer == anchor.layer)
        return std::nullopt;

    const int lowKey = std::min (key, anchor.key), highKey = std::max (key, anchor.key);
    const int lowLayer = std::min (layer, anchor.layer), highLayer = std::max (layer, anchor.layer);

    KeySelection result;
    for (int l = 0; l < visibleLayers; ++l)
    {
        // The entry is made before the range test, so layers outside the anchor-to-click span get
        // an empty selection.
        auto& keys = result[l];
        if (l < lowLayer || l > highLayer)
            continue;
        // Anchor (0, 60) and a click at (2, 64) fill layers 0 to 2 with those of keys 60 to 64
        // that selectable allows.
        for (int k = lowKey; k <= highKey; ++k)
            if (selectable (l, k))
                keys.insert (k);
    }
    return result;
}

KeySelection collectKeySelection (const std::array<std::set<int>, numLayers>& boardSelections, int visibleLayers,
                                  int layer, const std::set<int>& keys)
{
    KeySelection result;
    // visibleLayers is capped at numLayers so the index stays inside the array.
    for (int l = 0; l < std::min (visibleLayers, numLayers); ++l)
        if (! boardSelections[(size_t) l].empty())
            result[l] = boardSelections[(size_t) l];
    if (! keys.empty())
        result[layer].insert (keys.begin(), keys.end());
    return result;
}

LayerBoard keyboardChoiceForLayer (int layer, const LayerBoards& boards) noexcept
{
    // The strip keyboard wins whenever it shows. Layer 0 without one falls through to layer0Main.
    if (isLayer (layer) && boards.stripShowing)
        return LayerBoard::strip;
    if ((layer == 1 || layer == 2) && boards.ownMainExists)
        return LayerBoard::ownMain;
    return boards.layer0Exists ? LayerBoard::layer0Main : LayerBoard::none;
}

juce::Rectangle<int> dragLegendBounds (const LegendPlacement& p)
{
    const auto& key = p.keyBounds;
    const int w = p.legendWidth, h = p.legendHeight;
    const int centre = (int) std::lround (key.getX() + key.getWidth() * 0.5f);
    const int top = (int) std::lround (key.getY() + key.getHeight() * legendTopOfKey);

    // The layout height shrinks by one layerPitch per hidden layer: designHeight 600, pitch 150
    // and two visible layers give 450.
    const int visible = juce::jlimit (1, designLayerCount, p.visibleLayers);
    const int layoutHeight = p.designHeight + (visible - designLayerCount) * p.layerPitch;
    // The max with 0 keeps the clamp range valid when the legend is wider than the root, pinning x
    // to 0. A key centred at 20 with a 60-wide legend gives -10, clamped to 0.
    const int x = juce::jlimit (0, std::max (0, p.rootWidth - w), p.keyboardPosition.x + centre - w / 2);
    const int y = juce::jlimit (0, std::max (0, layoutHeight - h), p.keyboardPosition.y + top);
    return { x, y, w, h };
}
} // namespace vexillo::exchange
