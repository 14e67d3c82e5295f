#pragma once

#include "exchange/ClipOperations.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <optional>

// Key selection across the layers and the placement of the drag legend, as plain data: the editor reads
// its keyboards into these, and writes the results back. Message thread; pure.
namespace vexillo::exchange
{
// The single selected key that Shift-clicks on other layers extend from; both -1 until a key is picked.
struct SelectionAnchor
{
    int layer = -1;
    int key = -1;

    bool isSet() const noexcept { return layer >= 0 && key >= 0; }
};

// A keyboard's selection changed to keys after a click on key (-1 when no click caused it). When that
// leaves exactly one key selected, it becomes the anchor and the result lists the other visible layers,
// whose selections are to be cleared; otherwise nothing changes and the list is empty.
std::vector<int> takeSelectionAnchor (SelectionAnchor& anchor, int layer, const std::set<int>& keys, int key,
                                      int visibleLayers);

// A Shift-click on key of layer when the anchor lies on another layer: the block of keys from the anchor
// to key on every layer from the anchor's to the clicked one, and an empty selection for the other visible
// layers. selectable tells whether the keyboard of a layer has the key and it is no modifier key there.
// Nothing when there is no anchor or the click is on the anchor's own layer (the keyboard extends its own
// selection then).
std::optional<KeySelection> extendSelectionAcrossLayers (const SelectionAnchor& anchor, int layer, int key,
                                                         int visibleLayers,
                                                         const std::function<bool (int layer, int key)>& selectable);

// What copy, paste and the menus act on: every visible layer's selection as the keyboard standing for it
// holds it, plus keys under layer (a union with that layer's selection).
KeySelection collectKeySelection (const std::array<std::set<int>, numLayers>& boardSelections, int visibleLayers,
                                  int layer, const std::set<int>& keys);

// Which keyboard stands for a layer when selections are read or written.
enum class LayerBoard
{
    strip,      // the strip keyboard of the layer's visible note editor
    ownMain,    // the layer's own main keyboard (layers 1 and 2)
    layer0Main, // the layer-0 keyboard
    none
};

struct LayerBoards
{
    bool stripShowing = false; // the layer's note editor exists, shows, and has a strip keyboard
    bool ownMainExists = false;
    bool layer0Exists = false;
};

LayerBoard keyboardChoiceForLayer (int layer, const LayerBoards& boards) noexcept;

// Where the drag legend goes over a key: centred over it, its top at 84 % of the key's height, kept
// inside the root element's width and the height of the layout for the visible layers.
struct LegendPlacement
{
    juce::Rectangle<float> keyBounds;      // in the keyboard's coordinates
    juce::Point<int> keyboardPosition;     // the keyboard's top left in its parent
    int legendWidth = 0, legendHeight = 0;
    int rootWidth = 0;
    int designHeight = 0;
    int layerPitch = 0;
    int visibleLayers = 3;
};

juce::Rectangle<int> dragLegendBounds (const LegendPlacement& placement);
} // namespace vexillo::exchange
