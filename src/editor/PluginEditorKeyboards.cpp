// The window's part in its keyboard layers: the mounting order (the keyboards, the strips over them, the
// key-snap handles, the clips), the layers' placement as one to three are shown, and the views the
// controllers look up. The keyboards and their refresh are KeyboardsController's. Message thread only.

#include "editor/PluginEditor.h"

namespace
{
// What moves up and down with the layers, besides the keyboards.
const char* const followerNames[] = { "modifers_track", "keysnap_handle_low", "keysnap_handle_high", "move_modifiers" };
const char* const hiddenUntilDragNames[] = { "drag_modifiers_legend", "paste_modifiers_hint" };

constexpr int noteEditorFontWeight = 700;
constexpr int auditionIconFrames = 6;
} // namespace

//==================================================================================================
// Mounting

void PluginEditor::mountKeyboard()
{
    keyboardsController->mountLayers();
    if (getMainKeyboard (0) == nullptr)
        return;

    for (int layer = 0; layer < numLayers; ++layer)
        if (getMainKeyboard (layer) != nullptr)
            createNoteEditor (layer);

    keyboardsController->showFocusAndDimming();
    octaveKeysnapController->mountKeysnapHandles();
    keyboardsController->loadLayerClips();

    auto& root = renderer->rootComponent;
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

void PluginEditor::placeLayers()
{
    const int offset = layerPitch * (visibleKeyboardCount - numLayers);
    for (int layer = 0; layer < numLayers; ++layer)
    {
        auto* keyboard = getMainKeyboard (layer);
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

bool PluginEditor::prepareKeyFaces (int layers, int width, float scale, int maxPictures)
{
    // Each keyboard's place as placeLayers and resized will give it: its layer element's place moved by
    // the hidden layers' pitch, under the root's scale for that width. The origin is computed as the
    // keyboard's paint computes it (whole pixels of the top-level component), so the pictures match.
    auto& root = renderer->rootComponent;
    auto* top = getTopLevelComponent();
    const auto rootTransform = juce::AffineTransform::scale ((float) width / (float) renderer->designWidth);
    const int offset = layerPitch * (layers - numLayers);
    for (int layer = 0; layer < layers; ++layer)
    {
        auto* keyboard = getMainKeyboard (layer);
        const auto* element = renderer->findElement (layerElementNames[layer]);
        if (keyboard == nullptr || element == nullptr || keyboard->getParentComponent() != &root)
            continue;
        const auto inRoot = element->getPosition().translated (0, offset) + root.getPosition();
        const auto origin = top->getLocalPoint (root.getParentComponent(), inRoot.transformedBy (rootTransform));
        const auto before = DrawablePictureCache::getPicturesDrawn().ahead;
        const bool ready = keyboard->prepareFacePictures (origin, scale, maxPictures);
        maxPictures -= DrawablePictureCache::getPicturesDrawn().ahead - before;
        if (! ready || maxPictures < 1)
            return false;
    }
    return true;
}

//==================================================================================================
// LayerViews

VexilloKeyboard* PluginEditor::getLayerKeyboard (int layer) const
{
    return keyboardsController->getLayerKeyboard (layer);
}

VexilloKeyboard* PluginEditor::getMainKeyboard (int layer) const
{
    return keyboardsController->getMainKeyboard (layer);
}

MidiNoteEditor* PluginEditor::getNoteEditor (int layer) const
{
    return isLayer (layer) ? noteEditors[(size_t) layer].get() : nullptr;
}

void PluginEditor::refreshKeyClip (int key, int layer)
{
    keyboardsController->refreshKeyClip (key, layer);
}
