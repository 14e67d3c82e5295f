/*
 * Turns clip document text from the clipboard into edits on the selected keys, and writes the
 * selection's clips back out as document text. planClipPaste places each clip, checks the
 * resulting sizes against the processor's counts before copying anything, then builds one edit per
 * layer, applying transpose and mix and recording the pasted keys and shifts. pasteClipsFromText
 * reads the text, takes a snapshot of the counts, plans, and hands every edit to the store in one
 * applyLayerEdits call; the store can still refuse, and then the whole plan is dropped.
 */
#include "exchange/ClipPaste.h"

#include "exchange/ClipTransforms.h"

#include <cstdint>

namespace vexillo::exchange
{
// A clip the reader accepts is never longer than a key may hold, so a size refusal comes only from
// the store's totals.
static_assert ((size_t) clipxml::maxEventsPerClip <= clipbounds::maxClipEvents, "a pasted clip is one a key may hold");

namespace
{
// Where one clip lands. sourceKey is the key it was copied from and gives the transpose distance;
// clip points into the document's entries, so the document must outlive every Placement.
struct Placement
{
    int layer = 0;
    int key = 0;
    int64_t sourceKey = 0;
    const KeySequence* clip = nullptr;
};

// Modifier-octave keys refuse a clip only on the focused layer; the same keys on other visible
// layers take one.
bool canTakeClip (int layer, int key, const PasteContext& context)
{
    if (key < 0 || key >= numKeys || layer < 0 || layer >= context.visibleLayers)
        return false;
    const bool modifierKey = key >= context.modifierBase && key < context.modifierBase + numModifiers;
    return ! (modifierKey && layer == context.focusedLayer);
}
} // namespace

PastePlan planClipPaste (const ClipXmlDocument& document, const KeySelection& targets, bool transpose, bool mix,
                         const PasteContext& context,
                         const std::function<KeySequence (int key, int layer)>& read,
                         const ClipEventCounts* counts)
{
    PastePlan plan;

    // Each key set's first key is taken as its lowest; topLayer and lowestKey anchor both the
    // single-target shape and the tiling.
    int topLayer = -1, lowestKey = numKeys, targetCount = 0;
    for (const auto& [layer, keys] : targets)
    {
        if (keys.empty())
            continue;
        topLayer = std::max (topLayer, layer);
        lowestKey = std::min (lowestKey, *keys.begin());
        targetCount += (int) keys.size();
    }
    if (targetCount == 0 || document.entries.empty())
        return plan;

    // Without a "base" the copy counts as made from the lowest target key.
    const int64_t base = document.base.value_or (lowestKey);
    std::vector<Placement> placements;

    if (targetCount == 1)
    {
        // A clip the copy held that cannot land whole (a key left out of the document, a key past the
        // keyboard or on a modifier key) drops the paste: one target promises all or nothing.
        if (document.skippedKeys)
            return plan;

        const int layer = topLayer;
        const int key = *targets.at (layer).begin();
        for (const auto& [offsets, clip] : document.entries)
        {
            const auto [layerOffset, keyOffset] = offsets;
            if (layerOffset > layer)
                continue; // would fall below layer 0
            // Example: target key 60 on layer 1, an entry at (1, 2) and base 40 land on layer 0,
            // key 62, with sourceKey 42, so transpose moves it 20 semitones.
            const Placement p { layer - layerOffset, key + keyOffset, base + keyOffset, &clip };
            if (! canTakeClip (p.layer, p.key, context))
                return plan;
            placements.push_back (p);
        }
    }
    else
    {
        const int keyPeriod = document.keyPeriod();
        const int layerPeriod = document.layerPeriod();
        for (const auto& [layer, keys] : targets)
        {
            for (const int key : keys)
            {
                // Both offsets are at least 0 because lowestKey and topLayer are extremes of the
                // targets, and each period is at least 1 because entries is not empty. Example:
                // keyPeriod 3 and lowestKey 60 make key 65 look up offset 2.
                const auto found = document.entries.find ({ (topLayer - layer) % layerPeriod,
                                                            (key - lowestKey) % keyPeriod });
                if (found == document.entries.end() || ! canTakeClip (layer, key, context))
                    continue;
                // The source key is the entry's own offset from base, not the repeated position,
                // so every repeat is measured from the same copied key.
                placements.push_back ({ layer, key, base + found->first.second, &found->second });
            }
        }
    }

    // A paste repeats a clip on every target: sized from the counts first, so that one the store would
    // refuse costs no copies. Each target is placed once; a mix holds both clips' events.
    if (counts != nullptr)
    {
        StoreTally tally (StoreTally::totalOf (*counts));
        for (const auto& p : placements)
        {
            const size_t held = (*counts)[(size_t) p.layer][(size_t) p.key];
            const size_t incoming = p.clip->events.size();
            // The tally swaps the key's current size for its size after the paste; with mix both
            // clips' events stay.
            tally.replace (held, mix ? held + incoming : incoming);
        }
        plan.refusal = tally.refusal();
        if (plan.refusal != StoreRefusal::none)
            return plan;
    }

    // Receivers of a mix are the clips as the processor holds them before the paste.
    std::map<int, LayerEdit> editsByLayer;
    for (const auto& p : placements)
    {
        // The shift is limited to the keyboard's width either way.
        const int shift = transpose ? (int) juce::jlimit ((int64_t) -numKeys, (int64_t) numKeys, p.key - p.sourceKey) : 0;
        auto clip = *p.clip;
        if (shift != 0)
            transposeClip (clip, shift);
        if (mix)
        {
            // The receiver is read from the processor and the clip is transposed before it is
            // merged in.
            auto receiver = read (p.key, p.layer);
            receiver.merge (clip);
            clip = std::move (receiver);
        }

        // std::map keeps the layers ascending, so plan.edits comes out in layer order.
        auto& edit = editsByLayer[p.layer];
        edit.layer = p.layer;
        edit.sequences.push_back ({ p.key, std::move (clip) });
        plan.pasted[p.layer].insert (p.key);
        if (shift != 0)
            plan.shifts[p.layer][p.key] = shift;
    }

    // With nothing placed, the plan lists no layer, not even the target layers that the loop below
    // would add.
    if (editsByLayer.empty())
    {
        plan.pasted.clear();
        plan.shifts.clear();
        return plan;
    }

    for (auto& [layer, edit] : editsByLayer)
        plan.edits.push_back (std::move (edit));
    for (const auto& [layer, keys] : targets)
        if (! keys.empty() && layer >= 0 && layer < context.visibleLayers)
            plan.pasted[layer]; // a target layer that received nothing ends deselected
    return plan;
}

PasteContext pasteContextOf (const SettingsAndRequests& settings)
{
    return { settings.getFocusedLayer(), settings.published().modOctave.load(), settings.getVisibleLayers() };
}

juce::String copyClipsText (ClipStore& clips, const KeySelection& selection)
{
    const auto document = createClipXml (selection, accessTo (clips).read);
    return document != nullptr ? clipXmlText (*document) : juce::String();
}

PastePlan pasteClipsFromText (ClipStore& clips, const SettingsAndRequests& settings, const juce::String& text,
                              const KeySelection& targets, bool transpose, bool mix, juce::String* refusal)
{
    const auto document = readClipXml (text);
    if (! document.has_value())
    {
        // Only text that names the root, in any case, gets a reason; other text is refused without
        // a word.
        if (refusal != nullptr && text.containsIgnoreCase ("<VexilloClip"))
            *refusal = "the clipboard holds a clip the reader refuses: more than " + juce::String (clipxml::maxEventsPerClip)
                       + " events in a clip, more than " + juce::String ((juce::int64) clipxml::maxNodes)
                       + " elements and attributes, more than " + juce::String ((juce::int64) clipxml::maxTextBytes)
                       + " bytes, or not a whole document";
        return {};
    }

    ClipEventCounts counts;
    clips.readClipEventCounts (counts);
    auto plan = planClipPaste (*document, targets, transpose, mix, pasteContextOf (settings),
                               accessTo (clips).read, &counts);
    // The store counts again: a take may have landed since the counts were read.
    if (! plan.isEmpty())
        if (const auto stored = clips.applyLayerEdits (plan.edits); stored != StoreRefusal::none)
            plan = PastePlan { {}, {}, {}, stored };
    if (refusal != nullptr && plan.refusal != StoreRefusal::none)
        *refusal = storeRefusalText (plan.refusal);
    return plan;
}
} // namespace vexillo::exchange
