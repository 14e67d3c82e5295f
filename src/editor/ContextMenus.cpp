/*
 * Builds the rows of the clip context menu and carries out a chosen row, either on keyboard keys'
 * clips or on the note editor's notes. buildClipMenuItems turns a ClipMenuState into DropdownMenu
 * items, and channelOfClips supplies the channel that state shows. Each clip edit is first planned
 * as a LayerEdit from clips read through a reader function, and only then written by store. store
 * makes one setKeySequences call and lists the written and cleared keys for the caller to re-read.
 * runClipMenuChoice maps a row id to an edit or to the copy and paste services, and
 * runNoteMenuChoice forwards the same ids to a MidiNoteEditor.
 */
#include "editor/ContextMenus.h"

#include "views/MidiNoteEditor.h"

#include <cmath>
#include <limits>

namespace vexillo::menus
{
bool isFullKeysnapRange (int low, int high) noexcept
{
    // The range counts as full when it reaches at least both outer bounds; keysnapKeyClips then
    // stores nothing.
    return low <= keysnapRangeLow && high >= keysnapRangeHigh;
}

namespace
{
// Builds one enabled or disabled row; the shortcut is only the text shown on the row.
DropdownMenu::Item row (const juce::String& text, int id, bool enabled, const juce::String& shortcut = {},
                        bool ticked = false)
{
    DropdownMenu::Item item;
    item.text = text;
    item.id = id;
    item.enabled = enabled;
    item.shortcut = shortcut;
    item.ticked = ticked;
    return item;
}

DropdownMenu::Item separator()
{
    DropdownMenu::Item item;
    item.isSeparator = true;
    return item;
}

juce::String channelRowText (const ClipMenuState& state)
{
    // A disabled row shows no channel. Mixed clips show "(mixed)", and only a channel within the
    // menu's range is shown by number.
    juce::String text ("MIDI Channel");
    if (! state.enabled)
        return text;
    if (state.channel == mixedChannel)
        return text + " (mixed)";
    if (state.channel >= menuid::firstChannel && state.channel <= menuid::lastChannel)
        return text + ": " + juce::String (state.channel);
    return text;
}
} // namespace

std::vector<DropdownMenu::Item> buildClipMenuItems (const ClipMenuState& state)
{
    std::vector<DropdownMenu::Item> rows;

    // The parent row has id none, so choosing it does nothing; each channel sub-row uses its
    // channel number as its id and is ticked when it matches state.channel.
    auto channels = row (channelRowText (state), menuid::none, state.enabled);
    for (int n = menuid::firstChannel; n <= menuid::lastChannel; ++n)
        channels.subItems.push_back (row ("Channel " + juce::String (n), n, state.enabled, {}, n == state.channel));
    rows.push_back (std::move (channels));
    rows.push_back (separator());
    rows.push_back (row ("Apply Quantization", menuid::applyQuantization, state.quantizeAvailable, "Q"));
    // Keysnapping is enabled only while state.keysnapLimited is set.
    rows.push_back (row ("Apply Keysnapping", menuid::applyKeysnapping, state.keysnapLimited, "K"));

    // The note variant returns early: it has Snapping and Mute, Delete is always enabled, and
    // there is no Paste Mix and no Shift hint.
    if (state.noteVariant)
    {
        rows.push_back (row ("Snapping", menuid::snapping, true, "S", state.snappingOn));
        rows.push_back (row ("Mute", menuid::mute, true, "M"));
        rows.push_back (row ("Copy", menuid::copy, state.enabled, "Ctrl+C"));
        rows.push_back (row ("Paste", menuid::paste, state.pasteAvailable, "Ctrl+V"));
        rows.push_back (row ("Delete", menuid::clear, true, "Del"));
        return rows;
    }

    rows.push_back (separator());
    rows.push_back (row ("Copy", menuid::copy, state.enabled, "Ctrl+C"));
    rows.push_back (row ("Paste", menuid::paste, state.pasteAvailable, "Ctrl+V"));
    rows.push_back (row ("Paste Mix", menuid::pasteMix, state.pasteAvailable, "Ctrl+Alt+V"));
    // A disabled hint row with id none, so it can never be chosen.
    rows.push_back (row ("Hold Shift to paste without transposing", menuid::none, false));
    rows.push_back (separator());
    rows.push_back (row ("Clear", menuid::clear, state.enabled, "Del"));
    return rows;
}

int channelOfClips (const std::set<int>& keys, int layer, const std::function<KeySequence (int key, int layer)>& read)
{
    // The first event sets the reference channel, and any later event on another channel returns
    // mixed at once; with no events at all the result stays noChannel. For example, channels 3, 3,
    // 5 give mixed.
    int channel = noChannel;
    for (const int key : keys)
        for (const auto& event : read (key, layer).events)
        {
            if (channel == noChannel)
                channel = event.channel;
            else if (event.channel != channel)
                return mixedChannel;
        }
    return channel;
}

bool waitsEqual (double a, double b) noexcept
{
    const double difference = std::abs (a - b);
    // Two waits are equal when their difference is at most the smallest normal double, which
    // covers two zeros, or at most one epsilon relative to the larger value; 1000.0 and 1000.0 +
    // 1e-13 count as equal, since 1e-13 is below about 2.2e-13.
    return difference <= std::numeric_limits<double>::min()
        || difference <= std::numeric_limits<double>::epsilon() * std::max (std::abs (a), std::abs (b));
}

namespace
{
bool sameTiming (const std::vector<ClipEvent>& before, const std::vector<ClipEvent>& after)
{
    // Events are compared pair by pair on note, on or off and wait; channels and other fields are
    // not compared.
    if (before.size() != after.size())
        return false;
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i].note != after[i].note || before[i].noteOn != after[i].noteOn
            || ! waitsEqual (before[i].waitMs, after[i].waitMs))
            return false;
    return true;
}

double sumOfWaits (const std::vector<ClipEvent>& events)
{
    double sum = 0.0;
    for (const auto& event : events)
        sum += event.waitMs;
    return sum;
}

bool isEmpty (const LayerEdit& edit) { return edit.sequences.empty() && edit.clearedKeys.empty(); }

// One store call for the edit, and the keys it wrote to re-read.
ClipStoreResult store (ClipStore& clips, const LayerEdit& edit)
{
    ClipStoreResult result;
    // An empty edit makes no store call and returns the default result.
    if (isEmpty (edit))
        return result;
    // When the store is refused, the result lists no keys to refresh.
    if (! result.storedWith (clips.setKeySequences (edit.sequences, edit.clearedKeys, edit.layer, false)))
        return result;
    // Written keys and cleared keys are both queued for a re-read.
    for (const auto& keyed : edit.sequences)
        result.refresh.emplace_back (edit.layer, keyed.key);
    for (const int key : edit.clearedKeys)
        result.refresh.emplace_back (edit.layer, key);
    return result;
}

std::function<KeySequence (int, int)> reader (ClipStore& clips)
{
    // The reader holds the store by reference, so it must not outlive the store.
    return [&clips] (int key, int layer) { return clips.getKeySequence (key, layer); };
}

// Applies change to every event of each key's clip; only clips it changed go into the edit, so an unchanged
// clip writes nothing (and makes no undo step).
LayerEdit planEventChanges (const std::set<int>& keys, int layer,
                            const std::function<KeySequence (int key, int layer)>& read,
                            const std::function<bool (ClipEvent&)>& change)
{
    LayerEdit edit;
    edit.layer = layer;
    for (const int key : keys)
    {
        auto clip = read (key, layer);
        bool changed = false;
        for (auto& event : clip.events)
            changed = change (event) || changed;
        if (! changed)
            continue;
        // Note statistics are recomputed only for clips that changed.
        clip.updateNoteStats();
        edit.sequences.push_back ({ key, std::move (clip) });
    }
    return edit;
}
} // namespace

LayerEdit planChannelChange (const std::set<int>& keys, int layer, int channel,
                             const std::function<KeySequence (int key, int layer)>& read)
{
    LayerEdit edit;
    edit.layer = layer;
    // An out-of-range channel gives an empty edit, and store then makes no call.
    if (channel < menuid::firstChannel || channel > menuid::lastChannel)
        return edit;
    return planEventChanges (keys, layer, read, [channel] (ClipEvent& event) {
        // Events already on the channel count as unchanged, so a clip whose events are all on it
        // stays out of the edit.
        if (event.channel == channel)
            return false;
        event.channel = channel;
        return true;
    });
}

LayerEdit planQuantize (const std::set<int>& keys, int layer, double gridBeats,
                        const std::function<void (std::vector<ClipEvent>&, double gridMs)>& quantise,
                        const std::function<KeySequence (int key, int layer)>& read)
{
    LayerEdit edit;
    edit.layer = layer;
    // Written as a negation so that a NaN grid is rejected along with zero and negative values.
    if (! (gridBeats > 0.0))
        return edit;
    for (const int key : keys)
    {
        auto clip = read (key, layer);
        if (clip.events.empty())
            continue;
        const double tempo = clip.bpm > 0.0 ? clip.bpm : 120.0;
        // A missing tempo falls back to 120 bpm; for example, 0.25 beats at 120 bpm gives 0.25 ×
        // 60000 / 120 = 125 ms.
        const double gridMs = gridBeats * 60000.0 / tempo;

        // The events are copied before quantising, both to detect a change and to measure the
        // change in total wait.
        const auto before = clip.events;
        quantise (clip.events, gridMs);
        if (sameTiming (before, clip.events))
            continue;

        // The clip keeps its overall length: what the events gained or lost moves into the tail.
        clip.tailMs = std::max (0.0, clip.tailMs + sumOfWaits (before) - sumOfWaits (clip.events));
        clip.updateNoteStats();
        edit.sequences.push_back ({ key, std::move (clip) });
    }
    return edit;
}

LayerEdit planKeysnap (const std::set<int>& keys, int layer, const std::function<int (int note)>& snap,
                       const std::function<KeySequence (int key, int layer)>& read)
{
    return planEventChanges (keys, layer, read, [&snap] (ClipEvent& event) {
        // The snapped note is clamped to the MIDI range 0 to 127.
        const int snapped = juce::jlimit (0, 127, snap (event.note));
        if (snapped == event.note)
            return false;
        event.note = snapped;
        return true;
    });
}

ClipStoreResult setClipsChannel (ClipStore& clips, const std::set<int>& keys, int layer, int channel)
{
    return store (clips, planChannelChange (keys, layer, channel, reader (clips)));
}

ClipStoreResult quantizeKeyClips (ClipStore& clips, const std::set<int>& keys, int layer)
{
    const auto quantise = [&clips] (std::vector<ClipEvent>& events, double gridMs)
    { clips.quantiseSequenceEvents (events, gridMs, 0, false); };
    return store (clips, planQuantize (keys, layer, clips.noteGridBeatsSetting(), quantise, reader (clips)));
}

ClipStoreResult keysnapKeyClips (ClipStore& clips, const SettingsAndRequests& settings, const std::set<int>& keys,
                                 int layer)
{
    // A full range snaps nothing, so no store call is made.
    if (isFullKeysnapRange (settings.published().keysnapLow.load(), settings.published().keysnapHigh.load()))
        return {};
    const auto snap = [&clips, layer] (int note) { return clips.snapToKeysnap (note, layer); };
    return store (clips, planKeysnap (keys, layer, snap, reader (clips)));
}

ClipStoreResult clearKeyClips (ClipStore& clips, const std::set<int>& keys, int layer)
{
    LayerEdit edit;
    edit.layer = layer;
    // Every key is cleared, including keys that are already empty; an empty key set gives an empty
    // edit and no store call.
    edit.clearedKeys.assign (keys.begin(), keys.end());
    return store (clips, edit);
}

void toggleSnapping (SettingsAndRequests& settings)
{
    settings.toggleSnapping();
}

ClipStoreResult runClipMenuChoice (ClipStore& clips, SettingsAndRequests& settings, const ClipMenuTarget& target,
                                   int id, const ClipMenuServices& services)
{
    // The clipboard rows act on every visible layer's selection when the clicked key was part of its
    // keyboard's selection, otherwise on the clicked keys alone.
    const auto menuSelection = [&]
    {
        // The multi-layer selection is used only when the clicked key was selected and a collector
        // is provided.
        if (target.clickedKeyWasSelected && services.collectSelection)
            return services.collectSelection (target.layer, target.keys);
        KeySelection selection;
        if (! target.keys.empty())
            selection[target.layer] = target.keys;
        return selection;
    };

    // Channel ids form a range, so they are checked before the switch.
    if (id >= menuid::firstChannel && id <= menuid::lastChannel)
        return setClipsChannel (clips, target.keys, target.layer, id);

    switch (id)
    {
        case menuid::applyQuantization: return quantizeKeyClips (clips, target.keys, target.layer);
        case menuid::snapping: toggleSnapping (settings); return {};
        case menuid::copy:
            if (services.copy)
                services.copy (menuSelection());
            return {};
        case menuid::paste:
        case menuid::pasteMix:
            if (services.paste)
            {
                // Shift is read now, at the choice, not when the menu opened.
                const bool shift = services.shiftHeld && services.shiftHeld();
                // Transposing is on unless Shift is held, and only the Paste Mix row mixes.
                services.paste (menuSelection(), ! shift, id == menuid::pasteMix);
            }
            return {};
        // Clear acts only on the clicked keys, not on the multi-layer selection that copy and
        // paste use.
        case menuid::clear: return clearKeyClips (clips, target.keys, target.layer);
        case menuid::applyKeysnapping: return keysnapKeyClips (clips, settings, target.keys, target.layer);
        default: return {};
    }
}

void runNoteMenuChoice (MidiNoteEditor& editor, int id, const std::function<void()>& toggleSnapping)
{
    if (id >= menuid::firstChannel && id <= menuid::lastChannel)
    {
        editor.setSelectedNotesChannel (id); // nothing in the live view or without a selection
        return;
    }

    switch (id)
    {
        // Each id goes straight to the editor; ids the note menu has no row for, such as Paste
        // Mix, do nothing.
        case menuid::applyQuantization: editor.applyQuantization(); break;
        case menuid::snapping:
            // Snapping goes through the given function rather than the editor, and an empty
            // function does nothing.
            if (toggleSnapping)
                toggleSnapping();
            break;
        case menuid::copy: editor.copySelection(); break;
        case menuid::paste: editor.pasteNotes(); break;
        case menuid::mute: editor.toggleMute(); break;
        case menuid::clear: editor.deleteNotes(); break;
        case menuid::applyKeysnapping: editor.applyKeysnapping(); break;
        default: break;
    }
}
} // namespace vexillo::menus
