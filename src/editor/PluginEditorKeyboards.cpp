// The window's keyboard layers: built from the layout's layer elements, filled with the processor's clips,
// shown one to three at a time, and kept in step with the audio thread by the periodic refresh. Message
// thread only. The keyboards hold copies; their notes reach the engine through the processor's keyboard
// states and their taps through its EditorCommands.

#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "views/KeySkin.h"

namespace
{
const char* const layerElementNames[] = { "keyboard_1", "keyboard_2", "keyboard_3" };
// What moves up and down with the layers, besides the keyboards.
const char* const followerNames[] = { "modifers_track", "keysnap_handle_low", "keysnap_handle_high", "move_modifiers" };
const char* const hiddenUntilDragNames[] = { "drag_modifiers_legend", "paste_modifiers_hint" };

constexpr int keyboardChannel = 1;
constexpr int noteEditorFontWeight = 700;
constexpr int auditionIconFrames = 6;

// A cascade link keeps its id from one refresh to the next: target layer, target key, source key.
constexpr int linkId (int layer, int key, int sourceKey) noexcept { return layer * 16384 + key * 128 + sourceKey; }
} // namespace

//==================================================================================================
// Mounting

void PluginEditor::mountKeyboard()
{
    mountKeyboardLayer (layerElementNames[0], 0, layerKeyboards[0]);
    if (layerKeyboards[0] == nullptr)
        return;

    for (int layer = 1; layer < numLayers; ++layer)
        mountKeyboardLayer (layerElementNames[layer], layer, layerKeyboards[(size_t) layer]);

    auto& root = renderer->rootComponent;
    if (layerKeyboards[1] != nullptr || layerKeyboards[2] != nullptr)
    {
        cascadeOverlay = std::make_unique<CascadeOverlay>();
        cascadeOverlay->setInterceptsMouseClicks (false, false);
        cascadeOverlay->setBounds (0, 0, root.getWidth(), root.getHeight());
        root.addAndMakeVisible (*cascadeOverlay);
    }

    for (int layer = 0; layer < numLayers; ++layer)
        if (layerKeyboards[(size_t) layer] != nullptr)
            createNoteEditor (layer);

    // At mount the dimming follows the refresh's rule, so the first refresh changes nothing.
    const int focused = processor.getFocusedLayer();
    const int interaction = (int) processor.getSettings().keyboardInteraction.load();
    for (int layer = 0; layer < numLayers; ++layer)
        if (auto& keyboard = layerKeyboards[(size_t) layer])
        {
            keyboard->setFocusedLayer (layer == focused);
            keyboard->setDimmed (isLayerDimmed (interaction, focused, layer));
        }

    octaveKeysnapController->mountKeysnapHandles();

    loadLayerClips();

    for (const auto* name : hiddenUntilDragNames)
        if (auto* e = renderer->findElement (name))
        {
            root.addChildComponent (e, -1);
            e->setVisible (false);
        }

    layerPitch = 0;
    const auto* bottom = renderer->findElement (layerElementNames[0]);
    const auto* middle = renderer->findElement (layerElementNames[1]);
    if (bottom != nullptr && middle != nullptr)
        layerPitch = bottom->getY() - middle->getY();
    designHeight = renderer->designHeight;

    layerFollowers.clear();
    for (const auto* name : followerNames)
        if (auto* e = renderer->findElement (name))
            layerFollowers.emplace_back (e, e->getY());
}

void PluginEditor::mountKeyboardLayer (const juce::String& elementName, int layer, std::unique_ptr<VexilloKeyboard>& target)
{
    auto* element = renderer->findElement (elementName);
    if (element == nullptr)
        return;

    auto keyboard = std::make_unique<VexilloKeyboard>();

    std::vector<KeyRect> keys;
    std::vector<KeyColumn> keyColumns;
    for (auto* child : element->getChildren())
    {
        auto* key = dynamic_cast<FigmaElement*> (child);
        if (key == nullptr || key->name.isEmpty())
            continue;
        const auto note = noteForKeyElementName (key->name);
        if (! note.has_value())
            continue;
        const auto area = key->designArea;
        keys.push_back ({ *note, isBlackNote (*note), area });
        if (layer == 0)
            keyColumns.push_back ({ *note, area.getCentreX(), area.getX(), area.getRight() });
    }

    if (layer == 0)
    {
        std::stable_sort (keyColumns.begin(), keyColumns.end(),
                          [] (const KeyColumn& a, const KeyColumn& b) { return a.leftX < b.leftX; });
        octaveKeysnapController->setKeyColumns (std::move (keyColumns), element->getX());
    }

    keyboard->setKeys (std::move (keys));
    applyKeySkin (*keyboard, *renderer);

    keyboard->setModifierOctaveBase (processor.published().modOctave.load());
    octaveKeysnapController->applyKeysnapTo (*keyboard, layer);

    wireKeyboardCallbacks (*keyboard, layer);

    keyboard->setBounds (element->getBounds());
    renderer->rootComponent.addAndMakeVisible (*keyboard);
    element->setVisible (false);
    target = std::move (keyboard);
}

void PluginEditor::wireKeyboardCallbacks (VexilloKeyboard& keyboard, int layer)
{
    // The state a key of this layer goes into: the main one for layer 0, for the focused layer's modifier
    // keys and for key-snap control keys, otherwise the layer's own.
    auto stateFor = [this, layer] (int key) -> juce::MidiKeyboardState&
    {
        if (layer == 0)
            return processor.getKeyboardState (0);
        const bool focused = processor.getFocusedLayer() == layer;
        const bool controlKey = octaveKeysnapController->isKeysnapControlKey (key, layer);
        if (routesToMainState (key, focused, processor.published().modOctave.load(), controlKey))
            return processor.getKeyboardState (0);
        return processor.getKeyboardState (layer);
    };

    keyboard.onKeyDown = [stateFor] (int key, float velocity)
    { stateFor (key).noteOn (keyboardChannel, key, juce::jlimit (0.0f, 1.0f, velocity)); };
    keyboard.onKeyUp = [stateFor] (int key) { stateFor (key).noteOff (keyboardChannel, key, 0.0f); };

    keyboard.onModifierTap = [this] (int offset)
    {
        if (offset >= 0 && offset < numModifiers)
            processor.requestModifier (offset);
    };

    keyboard.onSelectionChanged = [this, layer] (const std::set<int>&, int anchorKey)
    {
        if (anchorKey >= 0 && layer == processor.getFocusedLayer())
            processor.requestRootKey (anchorKey);
    };

    keyboard.onKeysnapKeyClick = [this] (int key)
    {
        if (key >= 0)
            processor.togglePitchClass (key % 12);
    };

    keyboard.onToggleSnapping = [this] { processor.toggleSnapping(); };

    keyboard.onFileDragExit = [this] { clipExchangeController->fileDragExited(); };

    keyboard.onDoubleClick = [this, layer] (int key) { stripsController->openKeyInStrip (key, layer); };
    keyboard.onOpenKey = [this, layer] (int key)
    {
        if (auto* strip = getNoteEditor (layer); strip != nullptr && strip->isVisible())
            stripsController->closeStrip (layer);
        else
            stripsController->openKeyInStrip (key, layer);
    };

    contextMenusController->wireKeyboard (keyboard, layer);
    clipExchangeController->wireKeyboard (keyboard, layer);
}

void PluginEditor::createNoteEditor (int layer)
{
    auto editor = std::make_unique<MidiNoteEditor>();
    editor->setTypeface (renderer->getTypeface ("DM Sans", noteEditorFontWeight));
    editor->setColours (renderer->noteEditor);
    editor->repaint();
    editor->setAuditionIcon (renderer->loadSvgFrames ("headphones.svg", auditionIconFrames));
    editor->setVisible (false);
    stripsController->wireNoteEditor (*editor, layer);
    stripsController->wireStripKeyboard (*editor, layer);
    renderer->rootComponent.addChildComponent (*editor);
    noteEditors[(size_t) layer] = std::move (editor);
}

void PluginEditor::loadLayerClips()
{
    for (int key = 0; key < 128; ++key)
        for (int layer = 0; layer < numLayers; ++layer)
        {
            auto& keyboard = layerKeyboards[(size_t) layer];
            if (layer > 0 && keyboard == nullptr)
                continue;
            const int count = processor.getKeyNoteCount (key, layer);
            noteCountCache[(size_t) layer][(size_t) key] = count;
            if (count > 0 && keyboard != nullptr)
                keyboard->setKeySequence (key, processor.getKeySequence (key, layer));
        }
}

void PluginEditor::forgetLayerZeroNoteCounts()
{
    noteCountCache[0].fill (-1);
}

void PluginEditor::placeLayers()
{
    const int offset = layerPitch * (visibleKeyboardCount - numLayers);
    for (int layer = 0; layer < numLayers; ++layer)
    {
        auto& keyboard = layerKeyboards[(size_t) layer];
        if (keyboard == nullptr)
            continue;
        const bool visible = layer < visibleKeyboardCount;
        keyboard->setVisible (visible);
        if (visible)
            if (const auto* element = renderer->findElement (layerElementNames[layer]))
                keyboard->setBounds (element->getBounds().translated (0, offset));
    }

    for (auto& [element, y] : layerFollowers)
        element->setTopLeftPosition (element->getX(), y + offset);
    octaveKeysnapController->followLayers (offset);
}

//==================================================================================================
// Shared queries

VexilloKeyboard* PluginEditor::getLayerKeyboard (int layer) const
{
    if ((layer == 1 || layer == 2) && layerKeyboards[(size_t) layer] != nullptr)
        return layerKeyboards[(size_t) layer].get();
    return layerKeyboards[0].get();
}

VexilloKeyboard* PluginEditor::getMainKeyboard (int layer) const
{
    return isLayer (layer) ? layerKeyboards[(size_t) layer].get() : nullptr;
}

MidiNoteEditor* PluginEditor::getNoteEditor (int layer) const
{
    return isLayer (layer) ? noteEditors[(size_t) layer].get() : nullptr;
}

void PluginEditor::refreshKeyClip (int key, int layer)
{
    if (key < 0 || key >= 128)
        return;
    auto* keyboard = getLayerKeyboard (layer);
    if (keyboard == nullptr)
        return;

    const int count = processor.getKeyNoteCount (key, layer);
    noteCountCache[(size_t) (layer == 1 || layer == 2 ? layer : 0)][(size_t) key] = count;
    if (count < 1)
        keyboard->removeKeySequence (key);
    else
        keyboard->setKeySequence (key, processor.getKeySequence (key, layer));
}

//==================================================================================================
// The refresh of the keyboards (every second tick)

void PluginEditor::syncLayerClips (VexilloKeyboard& keyboard, int layer, const std::set<int>& skippedKeys)
{
    auto& cache = noteCountCache[(size_t) layer];
    for (int key = 0; key < 128; ++key)
    {
        if (skippedKeys.count (key) != 0)
            continue;
        const int n = processor.getKeyNoteCount (key, layer);
        if (n == cache[(size_t) key])
            continue;
        cache[(size_t) key] = n;
        if (n < 1)
            keyboard.removeKeySequence (key);
        else
            keyboard.setKeySequence (key, processor.getKeySequence (key, layer));
    }
}

void PluginEditor::syncLayerPlayback (VexilloKeyboard& keyboard, int layer, const std::set<int>& recordingKeys)
{
    keyboard.setSoundingEvents (processor.getSoundingEventIndices (layer));
    keyboard.setPlayingKeys (processor.getActiveKeys (layer));

    auto playheads = processor.getPlayheadPositions (layer);
    const double loopPhase = processor.published().loopPhaseMs.load();
    if (loopPhase >= 0.0 && layer == processor.getRecordLayer())
        for (const int key : recordingKeys)
            if (auto found = playheads.find (key); found != playheads.end())
                found->second = { loopPhase };
    keyboard.setKeyPlayheads (std::move (playheads));
}

void PluginEditor::syncLayerZeroKeyboard()
{
    auto* main = layerKeyboards[0].get();
    if (main == nullptr)
        return;

    const auto& ui = processor.published();

    const int base = ui.modOctave.load();
    if (base != appliedModifierBase)
    {
        appliedModifierBase = base;
        main->setModifierOctaveBase (base);
        octaveKeysnapController->showModifierOctave();
    }

    const bool recording = ui.recording.load();
    const bool resampling = resamplingDisplayState (recording, ui.takeTriggersClips.load(), ui.modifierHeld[2].load());
    if (resampling != appliedResamplingDisplay)
    {
        appliedResamplingDisplay = resampling;
        for (auto& keyboard : layerKeyboards)
            if (keyboard != nullptr)
                keyboard->setRecordingFlags (false, resampling);
    }

    const int visible = processor.getVisibleLayers();
    if (visible != visibleKeyboardCount)
        setVisibleKeyboardCount (visible);

    const int focused = processor.getFocusedLayer();
    const int interaction = (int) processor.getSettings().keyboardInteraction.load();
    for (int layer = 0; layer < numLayers; ++layer)
        if (auto& keyboard = layerKeyboards[(size_t) layer])
        {
            keyboard->setFocusedLayer (layer == focused);
            keyboard->setDimmed (isLayerDimmed (interaction, focused, layer));
        }

    const int counter = processor.getClipChangeCounter();
    if (counter != seenClipChangeCounter)
    {
        seenClipChangeCounter = counter;
        for (auto& row : noteCountCache)
            row.fill (-1);
    }

    const auto targets = processor.getRecordTargetKeys();
    const std::set<int> recordingKeys (targets.begin(), targets.end());
    const int recordLayer = processor.getRecordLayer();
    for (int layer = 0; layer < numLayers; ++layer)
        if (auto& keyboard = layerKeyboards[(size_t) layer])
            keyboard->setRecordingKeys (layer == recordLayer ? recordingKeys : std::set<int> {});
    auto* recordKeyboard = getLayerKeyboard (recordLayer);

    syncLayerClips (*main, 0, recordLayer == 0 ? recordingKeys : std::set<int> {});

    const int rootKey = recording ? -1 : ui.rootKey.load();
    for (int layer = 0; layer < numLayers; ++layer)
        if (auto& keyboard = layerKeyboards[(size_t) layer])
            keyboard->setRootKey (layer == focused ? rootKey : -1);

    const auto lights = controlsController->getModifierLights();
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
    const int stepTarget = stepping && ! recordingKeys.empty() ? *recordingKeys.begin() : -1;
    for (int layer = 0; layer < numLayers; ++layer)
        if (auto& keyboard = layerKeyboards[(size_t) layer])
            keyboard->setRecordingTarget (layer == recordLayer ? stepTarget : -1, ui.stepPositionMs.load());

    if (! recordingKeys.empty() && recordKeyboard != nullptr)
    {
        const auto preview = processor.getRecordingPreview();
        const int count = (int) preview.events.size();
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
        previewEventCount = -1;
        for (auto& keyboard : layerKeyboards)
            if (keyboard != nullptr)
                keyboard->setRecordingLength (0.0);
    }

    for (const int key : previousRecordingKeys)
        if (recordingKeys.count (key) == 0)
            refreshKeyClip (key, recordLayer);
    previousRecordingKeys = recordingKeys;

    syncLayerPlayback (*main, 0, recordLayer == 0 ? recordingKeys : std::set<int> {});
    octaveKeysnapController->applyKeysnapTo (*main, 0);
    const auto& settings = processor.getSettings();
    main->setLoopLengthBeats (activeLoopLengthBeats (settings.loopEnabled.load(), settings.loopLengthIdx.load(),
                                                     ui.beatsPerBar.load()));

    octaveKeysnapController->syncKeysnapHandles();
}

void PluginEditor::syncUpperKeyboards()
{
    if (layerKeyboards[0] == nullptr)
        return;

    const int recordLayer = processor.getRecordLayer();
    const auto& settings = processor.getSettings();
    const auto loopBeats = activeLoopLengthBeats (settings.loopEnabled.load(), settings.loopLengthIdx.load(),
                                                  processor.published().beatsPerBar.load());
    for (int layer = 1; layer < numLayers; ++layer)
    {
        auto* keyboard = layerKeyboards[(size_t) layer].get();
        if (keyboard == nullptr)
            continue;

        keyboard->setModifierOctaveBase (processor.published().modOctave.load());
        octaveKeysnapController->applyKeysnapTo (*keyboard, layer);

        std::set<int> recordingKeys;
        if (layer == recordLayer)
        {
            const auto targets = processor.getRecordTargetKeys();
            recordingKeys.insert (targets.begin(), targets.end());
        }
        keyboard->setRecordingKeys (recordingKeys);
        syncLayerClips (*keyboard, layer, recordingKeys);
        syncLayerPlayback (*keyboard, layer, recordingKeys);
        keyboard->setLoopLengthBeats (loopBeats);
    }
}

void PluginEditor::syncCascadeLinks()
{
    if (cascadeOverlay == nullptr || layerKeyboards[0] == nullptr)
        return;

    const auto triggers = processor.getCascadeTriggers();
    const int focused = processor.getFocusedLayer();
    std::array<std::set<int>, 2> cascadeKeys;
    std::vector<CascadeLinkEnds> links;
    links.reserve (triggers.size());

    auto noteEditorShown = [this] (int layer)
    {
        auto* e = getNoteEditor (layer);
        return e != nullptr && e->isVisible();
    };

    for (const auto& trigger : triggers)
    {
        const int layer = trigger.layer;
        if (layer < 1 || layer >= numLayers)
            continue;
        auto* target = getLayerKeyboard (layer);
        auto* source = getLayerKeyboard (layer - 1);
        if (target == nullptr || source == nullptr)
            continue;

        cascadeKeys[(size_t) layer - 1].insert (trigger.key);
        if (layer - 1 < focused || noteEditorShown (layer - 1) || noteEditorShown (layer))
            continue;

        const auto from = source->getKeyAnchor (trigger.sourceKey, true);
        if (from.x < 0.0f)
            continue;
        const auto to = target->getKeyAnchor (trigger.key, false);
        if (to.x < 0.0f)
            continue;

        const auto sourceOrigin = source->getPosition().toFloat();
        const auto targetOrigin = target->getPosition().toFloat();
        links.push_back ({ linkId (layer, trigger.key, trigger.sourceKey), sourceOrigin.x + from.x,
                           sourceOrigin.y + from.y, targetOrigin.x + to.x, targetOrigin.y + to.y });
    }

    cascadeOverlay->setLinks (std::move (links));
    if (layerKeyboards[1] != nullptr)
        layerKeyboards[1]->setCascadeKeys (cascadeKeys[0]);
    if (layerKeyboards[2] != nullptr)
        layerKeyboards[2]->setCascadeKeys (cascadeKeys[1]);
}
