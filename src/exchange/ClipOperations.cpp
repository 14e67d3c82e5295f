/*
 * Turns the key operations into plans and stores them: each plan reads copies of the clips through
 * a ClipAccess, transposes or merges those copies, and collects them in LayerEdits, with nothing
 * written along the way. Each operation then hands its plan to the ClipStore in a single
 * setKeySequences or applyLayerEdits call. On success the ClipStoreResult gets the (layer, key)
 * pairs to re-read and the filled keys. On refusal it keeps only the refusal, so callers can log
 * it with logStoreRefusal.
 */
#include "exchange/ClipOperations.h"

#include "exchange/ClipTransforms.h"

namespace vexillo::exchange
{
// Both lambdas capture clips by reference, so the returned access must not outlive the store it
// reads.
ClipAccess accessTo (ClipStore& clips)
{
    return { [&clips] (int key, int layer) { return clips.getKeySequence (key, layer); },
             [&clips] (int key, int layer) { return clips.getKeyNoteCount (key, layer); } };
}

namespace
{
// The incoming clip as it lands on target: transposed by shift, mixed into the target's current clip.
KeySequence incomingClip (KeySequence clip, int shift, bool mix, int targetKey, int targetLayer,
                          const ClipAccess& access)
{
    // Only the incoming clip is transposed, before the merge; the receiver's own notes keep their
    // pitch.
    if (shift != 0)
        transposeClip (clip, shift);
    if (! mix)
        return clip;

    // The receiver comes from the layer as it stands before the store. In an overlapping move, a
    // target that is also a moving source still yields its old clip here.
    auto receiver = access.read (targetKey, targetLayer);
    receiver.merge (clip);
    return receiver;
}

LayerEdit planWithinLayer (const std::set<int>& keys, int offset, bool transpose, bool mix, int layer,
                           bool clearSources, const ClipAccess& access)
{
    LayerEdit edit;
    edit.layer = layer;
    // An offset of 0 would write every clip back onto its own key, so it plans nothing.
    if (keys.empty() || offset == 0)
        return edit;

    // Every clip, and every mix receiver, is read before anything is stored.
    for (const int key : keys)
        edit.sequences.push_back ({ key + offset, incomingClip (access.read (key, layer), transpose ? offset : 0,
                                                                mix, key + offset, layer, access) });

    // A source is emptied only when no other moved key lands on it. For keys {60, 61} with offset
    // 1, key 61 receives 60's clip, so only 60 is cleared while 61 and 62 are written.
    if (clearSources)
        for (const int key : keys)
            if (keys.count (key - offset) == 0)
                edit.clearedKeys.push_back (key);
    return edit;
}

// A plan with no clips to write and no keys to clear; the operations skip the store call for it.
bool isEmpty (const LayerEdit& edit) { return edit.sequences.empty() && edit.clearedKeys.empty(); }

// The keys each operation reports as filled and refreshes on the target side.
std::set<int> shifted (const std::set<int>& keys, int offset)
{
    std::set<int> result;
    for (const int key : keys)
        result.insert (key + offset);
    return result;
}

void appendRefresh (ClipStoreResult& result, int layer, const std::set<int>& keys)
{
    for (const int key : keys)
        result.refresh.emplace_back (layer, key);
}
} // namespace

LayerEdit planMoveWithinLayer (const std::set<int>& keys, int offset, bool transpose, bool mix, int layer,
                               const ClipAccess& access)
{
    return planWithinLayer (keys, offset, transpose, mix, layer, true, access);
}

LayerEdit planDuplicateWithinLayer (const std::set<int>& keys, int offset, bool transpose, bool mix, int layer,
                                    const ClipAccess& access)
{
    return planWithinLayer (keys, offset, transpose, mix, layer, false, access);
}

std::vector<LayerEdit> planMoveToLayer (const std::set<int>& keys, int sourceLayer, int targetLayer, int offset,
                                        bool transpose, bool copy, bool mix, const ClipAccess& access)
{
    // Moves within one layer go through planMoveWithinLayer; here the same layer yields no edits
    // at all.
    if (keys.empty() || sourceLayer == targetLayer)
        return {};

    LayerEdit target;
    target.layer = targetLayer;
    for (const int key : keys)
        target.sequences.push_back ({ key + offset, incomingClip (access.read (key, sourceLayer),
                                                                  transpose ? offset : 0, mix, key + offset,
                                                                  targetLayer, access) });

    std::vector<LayerEdit> edits { std::move (target) };
    // The source layer's clearing comes after the target's writes in the same call; with copy the
    // sources stay untouched.
    if (! copy)
        edits.push_back ({ sourceLayer, {}, std::vector<int> (keys.begin(), keys.end()) });
    return edits;
}

std::vector<LayerEdit> planDeleteSelection (const KeySelection& selection)
{
    std::vector<LayerEdit> edits;
    // Layers with empty key sets are skipped, so a selection of only empty sets stores nothing.
    for (const auto& [layer, keys] : selection)
        if (! keys.empty())
            edits.push_back ({ layer, {}, std::vector<int> (keys.begin(), keys.end()) });
    return edits;
}

LayerEdit planModifierDrop (const std::set<int>& keys, int layer, int modifierIndex, const ClipAccess& access)
{
    LayerEdit edit;
    edit.layer = layer;
    // Modifier indices outside the drop range give an empty edit, which storeFilledKeys turns into
    // a result with nothing stored.
    if (! isDropModifier (modifierIndex))
        return edit;

    for (const int key : keys)
    {
        // Keys without notes are passed over before a copy is read, and a clip the transform
        // reports unchanged is left out of the edit.
        if (access.noteCount (key, layer) <= 0)
            continue;
        auto clip = access.read (key, layer);
        if (applyModifierTransform (clip, modifierIndex))
            edit.sequences.push_back ({ key, std::move (clip) });
    }
    return edit;
}

//==================================================================================================

ClipStoreResult moveClipsWithinLayer (ClipStore& clips, const std::set<int>& keys, int offset,
                                      bool transpose, bool mix, int layer)
{
    const auto edit = planMoveWithinLayer (keys, offset, transpose, mix, layer, accessTo (clips));
    ClipStoreResult result;
    if (isEmpty (edit))
        return result;

    // On refusal the result holds only the refusal: no targets and no refresh pairs.
    if (! result.storedWith (clips.setKeySequences (edit.sequences, edit.clearedKeys, layer, false)))
        return result;
    // Sources are refreshed before targets, so a key that is both appears twice in refresh.
    result.targets = shifted (keys, offset);
    appendRefresh (result, layer, keys);
    appendRefresh (result, layer, result.targets);
    return result;
}

ClipStoreResult duplicateClipsWithinLayer (ClipStore& clips, const std::set<int>& keys, int offset,
                                           bool transpose, bool mix, int layer)
{
    const auto edit = planDuplicateWithinLayer (keys, offset, transpose, mix, layer, accessTo (clips));
    ClipStoreResult result;
    if (isEmpty (edit))
        return result;

    // Sources keep their clips, so nothing is cleared and only the targets are refreshed.
    if (! result.storedWith (clips.setKeySequences (edit.sequences, {}, layer, false)))
        return result;
    result.targets = shifted (keys, offset);
    appendRefresh (result, layer, result.targets);
    return result;
}

ClipStoreResult moveClipsToLayer (ClipStore& clips, const std::set<int>& keys, int sourceLayer,
                                  int targetLayer, int offset, bool transpose, bool copy, bool mix)
{
    const auto edits = planMoveToLayer (keys, sourceLayer, targetLayer, offset, transpose, copy, mix,
                                        accessTo (clips));
    ClipStoreResult result;
    if (edits.empty())
        return result;

    if (! result.storedWith (clips.applyLayerEdits (edits)))
        return result;
    result.targets = shifted (keys, offset);
    // Source keys are refreshed even with copy, where their clips have not changed.
    appendRefresh (result, sourceLayer, keys);
    appendRefresh (result, targetLayer, result.targets);
    return result;
}

ClipStoreResult deleteSelectedClips (ClipStore& clips, const KeySelection& selection)
{
    const auto edits = planDeleteSelection (selection);
    ClipStoreResult result;
    if (edits.empty())
        return result;

    if (! result.storedWith (clips.applyLayerEdits (edits)))
        return result;
    // Only cleared keys changed, so they alone are re-read, layer by layer in the selection's
    // ascending order.
    for (const auto& edit : edits)
        for (const int key : edit.clearedKeys)
            result.refresh.emplace_back (edit.layer, key);
    return result;
}

ClipStoreResult applyModifierDrop (ClipStore& clips, const std::set<int>& keys, int layer,
                                   int modifierIndex)
{
    // Targets are therefore only the keys whose clip the modifier changed, which is where the
    // editor flashes its legend.
    return storeFilledKeys (clips, planModifierDrop (keys, layer, modifierIndex, accessTo (clips)), layer);
}

ClipStoreResult storeFilledKeys (ClipStore& clips, const LayerEdit& edit, int layer)
{
    ClipStoreResult result;
    // An empty edit returns stored false with refusal none, so a caller tells "nothing to do" from
    // a refusal by the refusal field.
    if (edit.sequences.empty())
        return result;

    // Only clips are written here; no keys are cleared.
    if (! result.storedWith (clips.setKeySequences (edit.sequences, {}, layer, false)))
        return result;
    for (const auto& entry : edit.sequences)
        result.targets.insert (entry.key);
    appendRefresh (result, layer, result.targets);
    return result;
}

juce::String storeRefusalText (StoreRefusal refusal)
{
    // The text follows "refused, it " with describeStoreRefusal's wording, so that wording must
    // continue the sentence.
    return refusal == StoreRefusal::none ? juce::String() : "refused, it " + describeStoreRefusal (refusal);
}

void logStoreRefusal (const juce::String& operation, StoreRefusal refusal)
{
    // Successful stores write nothing to the log.
    if (refusal != StoreRefusal::none)
        juce::Logger::writeToLog (operation + ": " + storeRefusalText (refusal));
}
} // namespace vexillo::exchange
