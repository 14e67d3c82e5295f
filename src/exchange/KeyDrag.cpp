#include "exchange/KeyDrag.h"

#include "exchange/ClipTransforms.h"

namespace vexillo::exchange
{
KeyDragStep decideKeyDrag (KeyDragHover& hover, const KeyDragInput& input,
                           const std::function<bool (int layer, int key)>& isPlayable,
                           const std::function<int (int key, int layer)>& noteCount)
{
    KeyDragStep step;
    if (input.keys.empty())
        return step;

    int layer = input.hoverLayer, key = input.hoverKey;
    if (input.pointer == KeyDragInput::Pointer::outside)
    {
        hover = {};
        step.pointerOutside = true;
        // A drag-out still active is never this gesture's own (its keyboard ends the gesture once the export
        // starts): it is an earlier gesture's, whose release has not been reported yet or whose system drag
        // has still to end. This one waits for that end and then exports.
        if (input.released)
            step.action = KeyDragAction::leaveWindow;
        else
            step.action = input.dragOutActive ? KeyDragAction::awaitDragOutEnd : KeyDragAction::exportDrag;
        return step;
    }
    if (input.pointer == KeyDragInput::Pointer::insideWindow)
    {
        layer = hover.layer;
        key = hover.key;
    }
    if (layer < 0 || key < 0)
        return step;

    hover = { layer, key };
    step.layer = layer;
    step.key = key;

    const int modifierIndex = key - input.modifierBase;
    if (layer == input.focusedLayer && isDropModifier (modifierIndex))
    {
        for (const int k : input.keys)
            if (noteCount (k, input.sourceLayer) > 0)
                step.withClips.insert (k);

        if (input.released)
            hover = {};
        if (step.withClips.empty())
            return step;

        step.modifierIndex = modifierIndex;
        step.legendText = dragModifierLegendText (modifierIndex);
        step.action = input.released ? KeyDragAction::dropOnModifier : KeyDragAction::previewModifier;
        return step;
    }

    step.offset = key - input.anchorKey;
    step.valid = true;
    for (const int k : input.keys)
    {
        step.targets.insert (k + step.offset);
        step.valid = step.valid && isPlayable (layer, k + step.offset);
    }
    step.atStart = layer == input.sourceLayer && step.offset == 0;

    if (! input.released)
    {
        step.action = KeyDragAction::previewTargets;
        step.showLegend = step.valid && ! step.atStart;
        return step;
    }

    hover = {};
    if (step.atStart || ! step.valid)
        return step;
    step.action = layer == input.sourceLayer ? KeyDragAction::moveWithinLayer : KeyDragAction::moveToLayer;
    return step;
}
} // namespace vexillo::exchange
