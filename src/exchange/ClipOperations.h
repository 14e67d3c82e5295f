#pragma once

#include "processor/ClipData.h"
#include "processor/WindowPorts.h"

#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>


// The clip operations that put clips into keys: move, duplicate, move between layers, delete and the
// modifier drop. Each reads every clip it needs first, changes copies and hands all results to the
// processor in one store call, so one undo takes the whole operation back, across layers too. Nothing here
// starts playback. Message thread.
namespace vexillo::exchange
{
// Layer to selected keys, walked in ascending layer order, keys ascending.
using KeySelection = std::map<int, std::set<int>>;

// How an operation reads clips: a copy of a key's clip and its note count, as the processor's
// getKeySequence and getKeyNoteCount give them.
struct ClipAccess
{
    std::function<KeySequence (int key, int layer)> read;
    std::function<int (int key, int layer)> noteCount;
};

ClipAccess accessTo (ClipStore& clips);

// The plans: what one store call will write. A LayerEdit with nothing in it means nothing to do.

// Moves the keys' clips offset keys along the layer. With transpose each clip moves by the offset; with
// mix it is merged into the target's clip as the layer holds it before the move. Sources that are not
// also targets are emptied. Overlapping moves work because everything is read first.
LayerEdit planMoveWithinLayer (const std::set<int>& keys, int offset, bool transpose, bool mix, int layer,
                               const ClipAccess& access);
// The same, leaving the sources as they are.
LayerEdit planDuplicateWithinLayer (const std::set<int>& keys, int offset, bool transpose, bool mix, int layer,
                                    const ClipAccess& access);
// The target layer's edit first, then (unless copy) the source layer's with every source key emptied.
std::vector<LayerEdit> planMoveToLayer (const std::set<int>& keys, int sourceLayer, int targetLayer, int offset,
                                        bool transpose, bool copy, bool mix, const ClipAccess& access);
// One edit per layer with selected keys, emptying them.
std::vector<LayerEdit> planDeleteSelection (const KeySelection& selection);
// The changed clips of the keys that hold notes, transformed by the drop modifier (8 to 11).
LayerEdit planModifierDrop (const std::set<int>& keys, int layer, int modifierIndex, const ClipAccess& access);

// What the editor brings up to date after an operation: the (layer, key) pairs to re-read into the
// keyboards, in order, and the keys the operation filled (the new selection).
struct ClipStoreResult
{
    bool stored = false;
    // Why the processor refused the store (nothing stored); none otherwise.
    StoreRefusal refusal = StoreRefusal::none;
    std::vector<std::pair<int, int>> refresh;
    std::set<int> targets;

    // Records the outcome of the operation's one store call: stored, or refused with nothing to bring up
    // to date. True when stored.
    bool storedWith (StoreRefusal outcome) noexcept
    {
        refusal = outcome;
        stored = outcome == StoreRefusal::none;
        return stored;
    }
};

// Why a store was refused, as the debug output says it after the operation's name: "refused, it would
// make ...". Empty for none.
juce::String storeRefusalText (StoreRefusal refusal);
// One line of the debug output for a store the processor refused, as a refused paste says why:
// "<operation>: refused, it would make ...". Nothing for none. Message thread.
void logStoreRefusal (const juce::String& operation, StoreRefusal refusal);

// The operations: plan, then one processor store call.
ClipStoreResult moveClipsWithinLayer (ClipStore& clips, const std::set<int>& keys, int offset,
                                      bool transpose, bool mix, int layer);
ClipStoreResult duplicateClipsWithinLayer (ClipStore& clips, const std::set<int>& keys, int offset,
                                           bool transpose, bool mix, int layer);
ClipStoreResult moveClipsToLayer (ClipStore& clips, const std::set<int>& keys, int sourceLayer,
                                  int targetLayer, int offset, bool transpose, bool copy, bool mix);
// selection: each visible layer's selection as the keyboard that stands for it holds it (the strip
// keyboard while its note editor shows), so Delete acts on the keys the musician sees selected.
ClipStoreResult deleteSelectedClips (ClipStore& clips, const KeySelection& selection);
// result.targets holds the changed keys, on which the editor flashes the modifier's legend.
ClipStoreResult applyModifierDrop (ClipStore& clips, const std::set<int>& keys, int layer,
                                   int modifierIndex);
// Stores an edit's clips on the layer (nothing when it has none) and names their keys as the targets to
// re-read and select; a planned drop ends here.
ClipStoreResult storeFilledKeys (ClipStore& clips, const LayerEdit& edit, int layer);
} // namespace vexillo::exchange
