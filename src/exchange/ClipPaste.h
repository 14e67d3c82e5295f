#pragma once

#include "exchange/ClipXml.h"

// Where a pasted clip document lands. With one target key the copy keeps its shape: its base key lands on
// the target key and its top layer on the target's layer, and the paste is all or nothing. With several
// target keys the copied block repeats across the selection from the lowest selected key and the top
// selected layer, and keys that cannot take a clip are skipped. With transpose each clip moves by the
// distance between its new key and the key it was copied from; with mix it is merged into the clip there.
namespace vexillo::exchange
{
// What the paste needs to know of the engine: keys of the focused layer's modifier octave take no clip,
// and only the visible layers are written.
struct PasteContext
{
    int focusedLayer = 0;
    int modifierBase = 48; // the published modifier-octave base note
    int visibleLayers = 1;
};

struct PastePlan
{
    // One edit per visible layer that receives clips, layers ascending: one applyLayerEdits call.
    std::vector<LayerEdit> edits;
    // Per layer that was a target or received keys: the keys pasted there (the layer's new selection,
    // empty for a target layer that received nothing).
    KeySelection pasted;
    // Per layer: the pasted keys whose clip moved, with the shift in semitones (their labels).
    std::map<int, std::map<int, int>> shifts;
    // Why nothing is to be stored when the paste would pass a bound of the clips (ClipBounds.h).
    StoreRefusal refusal = StoreRefusal::none;

    bool isEmpty() const { return edits.empty(); }
};

// targets: layer to selected keys. read gives a key's clip as the processor holds it (the mix receiver).
// With counts (the processor's clip sizes) a paste that the store would refuse for its size is refused
// here, from the sizes alone, before a clip is copied or mixed: the plan is empty, with the refusal.
PastePlan planClipPaste (const ClipXmlDocument& document, const KeySelection& targets, bool transpose, bool mix,
                         const PasteContext& context,
                         const std::function<KeySequence (int key, int layer)>& read,
                         const ClipEventCounts* counts = nullptr);

// The document text of the selection, or an empty text when no layer has selected keys. Message thread.
juce::String copyClipsText (ClipStore& clips, const KeySelection& selection);

// Reads text and pastes it on the targets in one applyLayerEdits call (one undo step). An empty plan means
// nothing was stored: refused text, no "Key", a one-target paste that could not place every clip, or a
// paste the clips' bounds refuse. A text that names the clip document's root but that the reader refuses,
// and a paste refused for its size, set refusal to why, as the debug line says it after "Clip paste: "
// (text without the root is no clip, and pastes nothing without a word). Message thread.
PastePlan pasteClipsFromText (ClipStore& clips, const SettingsAndRequests& settings, const juce::String& text,
                              const KeySelection& targets, bool transpose, bool mix, juce::String* refusal = nullptr);

PasteContext pasteContextOf (const SettingsAndRequests& settings);
} // namespace vexillo::exchange
