// The window's keyboard layers: mounting, wiring and the refresh that keeps them in step with the audio
// thread. Message thread only. The keyboards hold copies; their notes reach the engine through the
// keyboard states and their taps through requests.

#include "editor/KeyboardsController.h"

#include "figma/FigmaRenderer.h"
#include "views/KeySkin.h"
#include "views/MidiNoteEditor.h"

#include <algorithm>
#include <unordered_map>

namespace
{
// Every note the on-screen keyboards send goes out on MIDI channel 1 of the keyboard states.
constexpr int keyboardChannel = 1;

// A cascade link keeps its id from one refresh to the next: target layer, target key, source key.
constexpr int linkId (int layer, int key, int sourceKey) noexcept { return layer * 16384 + key * 128 + sourceKey; }

// Layer 1 or 2 for itself, anything else for layer 0: the note-count cache row of a layer.
size_t cacheRow (int layer) noexcept { return (size_t) (layer == 1 || layer == 2 ? layer : 0); }
} // namespace

// Shows one layer snapshot on a keyboard. Only keys whose note count differs from the cached count
// get their sequence reloaded from the clip store. Sounding events, playing keys, playheads and
// loop length are replaced on every call. The cache row is updated in place, so the next refresh
// compares against what is shown.
void applyLayerToKeyboard (VexilloKeyboard& keyboard, const LayerSnapshot& snapshot, const LayerKeysShown& shown,
                           std::array<int, numKeys>& shownNoteCounts, ClipStore& clips)
{
    // For a layer number outside the valid layers, this changes neither the keyboard nor the
    // cache.
    if (! isLayer (snapshot.layer))
        return;

    keyboard.setRecordingKeys (shown.recordingKeys);

    // The shown range is clamped to 0..numKeys-1, so a range past either end walks only the keys
    // that exist.
    const int first = std::max (0, shown.firstKey), last = std::min (numKeys - 1, shown.lastKey);
    for (int key = first; key <= last; ++key)
    {
        // Recording keys are skipped and keep their cache entries; they show the recording
        // preview, and their clips come back through refreshKeyClip once recording leaves them.
        if (shown.skipRecordingKeys && shown.recordingKeys.count (key) != 0)
            continue;
        const int n = snapshot.noteCounts[(size_t) key];
        // -1 never equals a real count, so filling a cache row with -1 forces every key in that
        // row to reload.
        if (n == shownNoteCounts[(size_t) key])
            continue;
        shownNoteCounts[(size_t) key] = n;
        // A count of zero or less removes the key's sequence instead of loading an empty one.
        if (n < 1)
            keyboard.removeKeySequence (key);
        else
            keyboard.setKeySequence (key, clips.getKeySequence (key, snapshot.layer));
    }

    keyboard.setSoundingEvents (groupByKey<std::vector<int>> (snapshot.soundingEvents));

    // Keys arrive in ascending order, so inserting with the end hint appends each one cheaply.
    std::set<int> playing;
    for (int key = 0; key < numKeys; ++key)
        if (snapshot.playing[(size_t) key])
            playing.insert (playing.end(), key);
    keyboard.setPlayingKeys (playing);

    auto playheads = groupByKey<std::vector<double>> (snapshot.playheads);
    // A negative recordingPhaseMs leaves playheads alone. Otherwise each recording key that
    // already has playheads shows only the loop phase, so {120, 480} becomes {phase}; a recording
    // key with no playheads gets none.
    if (shown.recordingPhaseMs >= 0.0)
        for (const int key : shown.recordingKeys)
            if (auto found = playheads.find (key); found != playheads.end())
                found->second = { shown.recordingPhaseMs };
    keyboard.setKeyPlayheads (std::move (playheads));
    keyboard.setLoopLengthBeats (shown.loopLengthBeats);
}

KeyboardsController::KeyboardsController (ClipStore& c, PlaybackReader& p, SettingsAndRequests& s, FigmaRenderer& r,
                                          LayerViews& v, Callbacks cb)
    : clips (c), playback (p), settings (s), renderer (r), views (v), callbacks (std::move (cb))
{
    for (auto& snapshot : snapshots)
        snapshot.reserve();
}

//==================================================================================================
// Mounting

void KeyboardsController::mountLayers()
{
    // Layer 0 is mounted first. Without its layout element, no upper layer is mounted and no
    // cascade overlay is made.
    mountLayer (0);
    if (layerKeyboards[0] == nullptr)
        return;

    for (int layer = 1; layer < numLayers; ++layer)
        mountLayer (layer);

    auto& root = renderer.rootComponent;
    // The overlay exists only when layer 1 or 2 is mounted. It covers the whole root, ignores
    // clicks so the keys below stay playable, and is added after the keyboards so it draws above
    // them.
    if (layerKeyboards[1] != nullptr || layerKeyboards[2] != nullptr)
    {
        cascadeOverlay = std::make_unique<CascadeOverlay>();
        cascadeOverlay->setInterceptsMouseClicks (false, false);
        cascadeOverlay->setBounds (0, 0, root.getWidth(), root.getHeight());
        root.addAndMakeVisible (*cascadeOverlay);
    }
}

void KeyboardsController::mountLayer (int layer)
{
    // A missing layout element leaves the layer's slot null, which the other methods treat as an
    // unmounted layer.
    auto* element = renderer.findElement (layerElementNames[layer]);
    if (element == nullptr)
        return;

    auto keyboard = std::make_unique<VexilloKeyboard>();

    std::vector<KeyRect> keys;
    std::vector<KeyColumn> keyColumns;
    for (auto* child : element->getChildren())
    {
        // Children that are not layout elements, have no name, or have a name that gives no note
        // are skipped.
        auto* key = dynamic_cast<FigmaElement*> (child);
        if (key == nullptr || key->name.isEmpty())
            continue;
        const auto note = noteForKeyElementName (key->name);
        if (! note.has_value())
            continue;
        const auto area = key->designArea;
        keys.push_back ({ *note, isBlackNote (*note), area });
        // Only layer 0 records columns. They are sorted left to right, stably so that equal x
        // values keep layout order, and handed to the window with the element's x position.
        if (layer == 0)
            keyColumns.push_back ({ *note, area.getCentreX(), area.getX(), area.getRight() });
    }

    if (layer == 0)
    {
        std::stable_sort (keyColumns.begin(), keyColumns.end(),
                          [] (const KeyColumn& a, const KeyColumn& b) { return a.leftX < b.leftX; });
        callbacks.setKeyColumns (std::move (keyColumns), element->getX());
    }

    keyboard->setKeys (std::move (keys));
    applyKeySkin (*keyboard, renderer);

    // The keyboard starts with the published modifier octave base; later changes arrive through
    // the refresh.
    keyboard->setModifierOctaveBase (settings.published().modOctave.load());
    callbacks.applyKeysnapTo (*keyboard, layer);

    wireKeyboardCallbacks (*keyboard, layer);

    // The live keyboard takes the element's bounds and the drawn element is hidden. layerKeyboards
    // owns the keyboard, while the root only shows it.
    keyboard->setBounds (element->getBounds());
    renderer.rootComponent.addAndMakeVisible (*keyboard);
    element->setVisible (false);
    layerKeyboards[(size_t) layer] = std::move (keyboard);
}

void KeyboardsController::showFocusAndDimming()
{
    const int focused = settings.getFocusedLayer();
    const int interaction = (int) settings.getSettings().keyboardInteraction.load();
    for (int layer = 0; layer < numLayers; ++layer)
        if (auto& keyboard = layerKeyboards[(size_t) layer])
        {
            // Only the focused layer's keyboard is marked focused; dimming depends on the
            // interaction setting and the focused layer.
            keyboard->setFocusedLayer (layer == focused);
            keyboard->setDimmed (isLayerDimmed (interaction, focused, layer));
        }
}

void KeyboardsController::wireKeyboardCallbacks (VexilloKeyboard& keyboard, int layer)
{
    // The state a key of this layer goes into: the main one for layer 0, for the focused layer's modifier
    // keys and for key-snap control keys, otherwise the layer's own.
    auto stateFor = [this, layer] (int key) -> juce::MidiKeyboardState&
    {
        if (layer == 0)
            return settings.getKeyboardState (0);
        const bool focused = settings.getFocusedLayer() == layer;
        const bool controlKey = callbacks.isKeysnapControlKey (key, layer);
        // Focus and modifier base are read at each key event, so a change applies to the next key
        // without rewiring.
        if (routesToMainState (key, focused, settings.published().modOctave.load(), controlKey))
            return settings.getKeyboardState (0);
        return settings.getKeyboardState (layer);
    };

    // Velocity is clamped to 0..1 before the note-on is sent.
    keyboard.onKeyDown = [stateFor] (int key, float velocity)
    { stateFor (key).noteOn (keyboardChannel, key, juce::jlimit (0.0f, 1.0f, velocity)); };
    keyboard.onKeyUp = [stateFor] (int key) { stateFor (key).noteOff (keyboardChannel, key, 0.0f); };

    keyboard.onModifierTap = [this] (int offset)
    {
        // Taps outside 0..numModifiers-1 are ignored.
        if (offset >= 0 && offset < numModifiers)
            settings.requestModifier (offset);
    };

    keyboard.onSelectionChanged = [this, layer] (const std::set<int>&, int anchorKey)
    {
        // Only the focused layer's selection sets the root key, and a negative anchor sends
        // nothing.
        if (anchorKey >= 0 && layer == settings.getFocusedLayer())
            settings.requestRootKey (anchorKey);
    };

    keyboard.onKeysnapKeyClick = [this] (int key)
    {
        // The pitch class is key % 12, so key 62 toggles class 2.
        if (key >= 0)
            settings.togglePitchClass (key % 12);
    };

    keyboard.onToggleSnapping = [this] { settings.toggleSnapping(); };

    keyboard.onFileDragExit = [this] { callbacks.fileDragExited(); };

    keyboard.onDoubleClick = [this, layer] (int key) { callbacks.openKeyInStrip (key, layer); };
    keyboard.onOpenKey = [this, layer] (int key)
    {
        // Opening a key toggles the layer's note editor: a visible editor is closed, otherwise the
        // key opens in it.
        if (auto* strip = views.getNoteEditor (layer); strip != nullptr && strip->isVisible())
            callbacks.closeStrip (layer);
        else
            callbacks.openKeyInStrip (key, layer);
    };

    callbacks.wireMenusAndExchange (keyboard, layer);
}

void KeyboardsController::loadLayerClips()
{
    // Layer 0's counts are cached even when it has no keyboard; an unmounted upper layer keeps its
    // cache row unchanged.
    for (int key = 0; key < numKeys; ++key)
        for (int layer = 0; layer < numLayers; ++layer)
        {
            auto& keyboard = layerKeyboards[(size_t) layer];
            if (layer > 0 && keyboard == nullptr)
                continue;
            const int count = clips.getKeyNoteCount (key, layer);
            noteCountCache[(size_t) layer][(size_t) key] = count;
            if (count > 0 && keyboard != nullptr)
                keyboard->setKeySequence (key, clips.getKeySequence (key, layer));
        }
}

//==================================================================================================
// Shared queries

VexilloKeyboard* KeyboardsController::getMainKeyboard (int layer) const
{
    return isLayer (layer) ? layerKeyboards[(size_t) layer].get() : nullptr;
}

VexilloKeyboard* KeyboardsController::getLayerKeyboard (int layer) const
{
    // Any layer other than a mounted 1 or 2 falls back to layer 0's keyboard, so this is null only
    // when layer 0 is unmounted.
    if ((layer == 1 || layer == 2) && layerKeyboards[(size_t) layer] != nullptr)
        return layerKeyboards[(size_t) layer].get();
    return layerKeyboards[0].get();
}

void KeyboardsController::refreshKeyClip (int key, int layer)
{
    if (key < 0 || key >= numKeys)
        return;
    auto* keyboard = getLayerKeyboard (layer);
    if (keyboard == nullptr)
        return;

    const int count = clips.getKeyNoteCount (key, layer);
    // Caching the count here keeps the next refresh from reloading this key again.
    noteCountCache[cacheRow (layer)][(size_t) key] = count;
    if (count < 1)
        keyboard->removeKeySequence (key);
    else
        keyboard->setKeySequence (key, clips.getKeySequence (key, layer));
}

void KeyboardsController::forgetLayerZeroNoteCounts()
{
    // -1 matches no count, so the next refresh reloads every layer-0 key that is not recording.
    noteCountCache[0].fill (-1);
}

double KeyboardsController::loopLengthBeats() const
{
    const auto& s = settings.getSettings();
    // The length comes from the loop switch, the chosen length index and the published beats per
    // bar.
    return activeLoopLengthBeats (s.loopEnabled.load(), s.loopLengthIdx.load(), settings.published().beatsPerBar.load());
}

//==================================================================================================
// The refresh (every second tick)

void KeyboardsController::sync (const LayerReadings& readThisTick)
{
    // Layer 0 goes first because it reads the clip-change counter and may clear every cache row
    // that the upper layers then refill.
    syncLayerZeroKeyboard (readThisTick[0]);
    syncUpperKeyboards (readThisTick);
    // Cascade links run last and use the snapshot read last in this refresh.
    syncCascadeLinks();
}

const LayerSnapshot& KeyboardsController::readLayer (int layer, const LayerSnapshot* readThisTick)
{
    // A null reading means the caller did not read this layer this tick, so the controller reads
    // it into its own snapshot. latestSnapshot keeps only a pointer, so a snapshot passed in must
    // stay alive until syncCascadeLinks has run.
    if (readThisTick == nullptr)
    {
        auto& own = snapshots[(size_t) layer];
        playback.readLayerSnapshot (layer, own);
        readThisTick = &own;
    }
    latestSnapshot = readThisTick;
    return *readThisTick;
}

void KeyboardsController::syncLayerZeroKeyboard (const LayerSnapshot* readThisTick)
{
    auto* main = layerKeyboards[0].get();
    if (main == nullptr)
        return;

    const auto& ui = settings.published();

    const int base = ui.modOctave.load();
    // Only a change of modifier base updates layer 0 and asks the window to show the octave.
    if (base != appliedModifierBase)
    {
        appliedModifierBase = base;
        main->setModifierOctaveBase (base);
        callbacks.showModifierOctave();
    }

    const bool recording = ui.recording.load();
    // modifierHeld[2] is the thru modifier. The resampling flag is pushed to every keyboard only
    // when it changes.
    const bool resampling = resamplingDisplayState (recording, ui.takeTriggersClips.load(), ui.modifierHeld[2].load());
    if (resampling != appliedResamplingDisplay)
    {
        appliedResamplingDisplay = resampling;
        for (auto& keyboard : layerKeyboards)
            if (keyboard != nullptr)
                keyboard->setRecordingFlags (false, resampling);
    }

    callbacks.followVisibleLayers (settings.getVisibleLayers());
    showFocusAndDimming();
    const int focused = settings.getFocusedLayer();

    // A new counter value marks every cached count of every layer stale, so every key reloads
    // during this refresh.
    const int counter = playback.getClipChangeCounter();
    if (counter != seenClipChangeCounter)
    {
        seenClipChangeCounter = counter;
        for (auto& row : noteCountCache)
            row.fill (-1);
    }

    // The counter is read before the snapshot: a clip changed in between shows again next refresh.
    const auto& snapshot = readLayer (0, readThisTick);
    // Layer 0's record targets mark keys only on the record layer's keyboard; every other keyboard
    // gets an empty set.
    const std::set<int> recordingKeys (snapshot.recordTargetKeys.begin(), snapshot.recordTargetKeys.end());
    const int recordLayer = playback.getRecordLayer();
    for (int layer = 0; layer < numLayers; ++layer)
        if (auto& keyboard = layerKeyboards[(size_t) layer])
            keyboard->setRecordingKeys (layer == recordLayer ? recordingKeys : std::set<int> {});
    auto* recordKeyboard = getLayerKeyboard (recordLayer);

    LayerKeysShown shown;
    // When layer 0 is not the record layer, its set stays empty and the -1 phase leaves its
    // playheads alone.
    if (recordLayer == 0)
        shown.recordingKeys = recordingKeys;
    shown.skipRecordingKeys = true;
    const double loopPhase = ui.loopPhaseMs.load();
    shown.recordingPhaseMs = recordLayer == 0 ? loopPhase : -1.0;
    shown.loopLengthBeats = loopLengthBeats();
    applyLayerToKeyboard (*main, snapshot, shown, noteCountCache[0], clips);

    // While recording, no keyboard shows a root key; otherwise only the focused layer shows it.
    const int rootKey = recording ? -1 : ui.rootKey.load();
    for (int layer = 0; layer < numLayers; ++layer)
        if (auto& keyboard = layerKeyboards[(size_t) layer])
            keyboard->setRootKey (layer == focused ? rootKey : -1);

    const auto lights = callbacks.getModifierLights();
    // The latched flags are copied out of the published atomics, and every mounted keyboard gets
    // the same lights and latches.
    std::array<bool, keysPerOctave> latched {};
    for (size_t i = 0; i < latched.size(); ++i)
        latched[i] = ui.modifierLatched[i].load();
    for (auto& keyboard : layerKeyboards)
        if (keyboard != nullptr)
        {
            keyboard->setModifierActive (lights);
            keyboard->setModifierLatched (latched);
        }

    const bool stepping = ui.stepMode.load();
    // In step mode the target is the lowest recording key, so keys {62, 64} give 62. The target is
    // -1 when not stepping or when nothing records.
    const int stepTarget = stepping && ! recordingKeys.empty() ? *recordingKeys.begin() : -1;
    for (int layer = 0; layer < numLayers; ++layer)
        if (auto& keyboard = layerKeyboards[(size_t) layer])
            keyboard->setRecordingTarget (layer == recordLayer ? stepTarget : -1, ui.stepPositionMs.load());

    if (! recordingKeys.empty() && recordKeyboard != nullptr)
    {
        const auto preview = playback.getRecordingPreview();
        const int count = (int) preview.events.size();
        // The preview is copied onto each recording key when its event count changes, and on every
        // refresh while loopTakeLengthMs is above 0 or step mode is on.
        if (count != previewEventCount || ui.loopTakeLengthMs.load() > 0.0 || stepping)
        {
            previewEventCount = count;
            for (const int key : recordingKeys)
                recordKeyboard->setKeySequence (key, preview);
        }
        recordKeyboard->setRecordingLength (ui.recordLengthMs.load());
    }
    else
    {
        // -1 matches no event count, so the next recording's first preview is always drawn.
        previewEventCount = -1;
        for (auto& keyboard : layerKeyboards)
            if (keyboard != nullptr)
                keyboard->setRecordingLength (0.0);
    }

    // Keys that stopped recording since the last refresh get their stored clip back from the
    // current record layer.
    for (const int key : previousRecordingKeys)
        if (recordingKeys.count (key) == 0)
            refreshKeyClip (key, recordLayer);
    previousRecordingKeys = recordingKeys;

    callbacks.applyKeysnapTo (*main, 0);
    callbacks.syncKeysnapHandles();
}

void KeyboardsController::syncUpperKeyboards (const LayerReadings& readThisTick)
{
    if (layerKeyboards[0] == nullptr)
        return;

    const int recordLayer = playback.getRecordLayer();
    const double loopBeats = loopLengthBeats();
    const double loopPhase = settings.published().loopPhaseMs.load();
    for (int layer = 1; layer < numLayers; ++layer)
    {
        auto* keyboard = layerKeyboards[(size_t) layer].get();
        if (keyboard == nullptr)
            continue;

        // Upper keyboards get the modifier base on every refresh, not only when it changes.
        keyboard->setModifierOctaveBase (settings.published().modOctave.load());
        callbacks.applyKeysnapTo (*keyboard, layer);

        const auto& snapshot = readLayer (layer, readThisTick[(size_t) layer]);

        LayerKeysShown shown;
        // Only the record layer shows its own record targets with the loop phase; every other
        // layer keeps an empty set and the -1 phase.
        if (layer == recordLayer)
        {
            shown.recordingKeys.insert (snapshot.recordTargetKeys.begin(), snapshot.recordTargetKeys.end());
            shown.recordingPhaseMs = loopPhase;
        }
        shown.skipRecordingKeys = true;
        shown.loopLengthBeats = loopBeats;
        applyLayerToKeyboard (*keyboard, snapshot, shown, noteCountCache[(size_t) layer], clips);
    }
}

void KeyboardsController::syncCascadeLinks()
{
    // Nothing is drawn or marked without an overlay, a layer-0 keyboard, or a snapshot read this
    // session.
    if (cascadeOverlay == nullptr || layerKeyboards[0] == nullptr || latestSnapshot == nullptr)
        return;

    const auto& triggers = latestSnapshot->cascadeTriggers;
    const int focused = settings.getFocusedLayer();
    // cascadeKeys[0] gathers the target keys on layer 1, and cascadeKeys[1] those on layer 2.
    std::array<std::set<int>, 2> cascadeKeys;
    std::vector<CascadeLinkEnds> links;
    links.reserve (triggers.size());

    auto noteEditorShown = [this] (int layer)
    {
        auto* e = views.getNoteEditor (layer);
        return e != nullptr && e->isVisible();
    };

    for (const auto& trigger : triggers)
    {
        const int layer = trigger.layer;
        // Only triggers aimed at layers 1 and above have a source layer below them.
        // getLayerKeyboard substitutes layer 0's keyboard for an unmounted layer.
        if (layer < 1 || layer >= numLayers)
            continue;
        auto* target = getLayerKeyboard (layer);
        auto* source = getLayerKeyboard (layer - 1);
        if (target == nullptr || source == nullptr)
            continue;

        // The target key is marked as cascading even when no line is drawn for it.
        cascadeKeys[(size_t) layer - 1].insert (trigger.key);
        // No line is drawn when the source layer is below the focused layer or either layer's note
        // editor is open. With layer 1 focused, a trigger from layer 0 into layer 1 is marked but
        // not drawn.
        if (layer - 1 < focused || noteEditorShown (layer - 1) || noteEditorShown (layer))
            continue;

        const auto from = source->getKeyAnchor (trigger.sourceKey, true);
        // A negative x means the keyboard gives no anchor for the key, so the link is dropped.
        if (from.x < 0.0f)
            continue;
        const auto to = target->getKeyAnchor (trigger.key, false);
        if (to.x < 0.0f)
            continue;

        // Anchors are relative to each keyboard; adding the keyboard's position puts both ends in
        // the overlay's coordinates, since the overlay sits at 0,0 with the root's size.
        const auto sourceOrigin = source->getPosition().toFloat();
        const auto targetOrigin = target->getPosition().toFloat();
        // The id is layer × 16384 + key × 128 + source, so layer 2, key 60 and source 48 give
        // 32768 + 7680 + 48 = 40496.
        links.push_back ({ linkId (layer, trigger.key, trigger.sourceKey), sourceOrigin.x + from.x,
                           sourceOrigin.y + from.y, targetOrigin.x + to.x, targetOrigin.y + to.y });
    }

    // The overlay gets the full list every refresh, empty when nothing is drawn, and both upper
    // keyboards have their cascade keys replaced.
    cascadeOverlay->setLinks (std::move (links));
    if (layerKeyboards[1] != nullptr)
        layerKeyboards[1]->setCascadeKeys (cascadeKeys[0]);
    if (layerKeyboards[2] != nullptr)
        layerKeyboards[2]->setCascadeKeys (cascadeKeys[1]);
}
