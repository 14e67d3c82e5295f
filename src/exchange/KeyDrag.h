#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <set>

// The decisions of a clip drag of selected keys, as plain data: what the pointer is over, what a release
// there does, what the keyboards preview meanwhile. The editor finds the hovered key on its keyboards,
// asks decideKeyDrag, and carries the step out with the clip operations and the keyboards' previews.
// Message thread; pure.
namespace vexillo::exchange
{
struct KeyDragInput
{
    int sourceLayer = 0;
    std::set<int> keys; // the dragged selection
    int anchorKey = -1; // the key the drag started on
    bool copy = false, mix = false, transpose = true, released = false;

    enum class Pointer
    {
        overKey,      // hoverLayer and hoverKey name the key under the pointer
        insideWindow, // over the editor but not over a key: the last hovered key counts
        outside       // beyond the editor's bounds
    };
    Pointer pointer = Pointer::overKey;
    int hoverLayer = -1, hoverKey = -1;

    int focusedLayer = 0;
    int modifierBase = 48; // the published modifier-octave base
    // A drag-out runs: always an earlier gesture's, whose release may not have been reported yet (on a busy
    // machine the window can read a release, the next press and its way out in one go) or whose system
    // drag has still to end (the program it was dropped on, or this window, has still to answer).
    bool dragOutActive = false;
};

// The last key the drag hovered, carried across gaps between keyboards; -1 when none.
struct KeyDragHover
{
    int layer = -1;
    int key = -1;
};

enum class KeyDragAction
{
    clear,            // clear every drop preview and hide the legend
    leaveWindow,      // clear, hide, forget the hover; the keyboard ends its gesture
    exportDrag,       // leaveWindow, then write the clips and start the system drag
    awaitDragOutEnd,  // clear and hide; the keyboard keeps its gesture and reports it again once the earlier
                      // drag-out has ended, which then exports this one
    previewModifier,  // show legendText on the hovered modifier key and on withClips
    dropOnModifier,   // clear, hide, then transform withClips by modifierIndex
    previewTargets,   // show targets (valid or not) on the hovered layer's keyboard; legend when showLegend
    moveWithinLayer,  // clear, hide, then move (or, with copy, duplicate) on the source layer; select targets
    moveToLayer       // clear, hide, then move or copy to layer
};

struct KeyDragStep
{
    KeyDragAction action = KeyDragAction::clear;
    bool pointerOutside = false; // handleKeyDrag's result: the system drag takes over
    int layer = -1, key = -1;    // the key the step acts over
    int offset = 0;
    std::set<int> targets;
    bool valid = false;
    bool atStart = false;
    bool showLegend = false;
    int modifierIndex = -1;
    std::set<int> withClips;
    juce::String legendText;
};

// isPlayable (layer, key): the key exists on the layer's keyboard and is not one of its modifier keys while
// it is the focused layer's. noteCount (key, layer): the clip's note count on the layer.
KeyDragStep decideKeyDrag (KeyDragHover& hover, const KeyDragInput& input,
                           const std::function<bool (int layer, int key)>& isPlayable,
                           const std::function<int (int key, int layer)>& noteCount);
} // namespace vexillo::exchange
