// The clip exchange's gestures on the window's keyboards. Message thread.

#include "editor/ClipExchangeController.h"

#include "editor/ClipboardCopy.h"

#include "exchange/ClipImport.h"
#include "exchange/ClipMidiFile.h"
#include "exchange/ClipPaste.h"
#include "exchange/ClipTransforms.h"
#include "figma/FigmaRenderer.h"
#include "platform/ClipboardText.h"
#include "platform/TempFolder.h"
#include "views/MidiNoteEditor.h"
#include "views/VexilloKeyboard.h"

namespace ex = vexillo::exchange;

namespace
{
// The renderer element that placeDragLegend moves; when the layout has no element of this name,
// the legend is never placed or shown.
const char* const dragLegendName = "drag_modifiers_legend";
} // namespace

// The store, settings, renderer, views, window and drop log are held by reference and must outlive
// the controller; only the callbacks are kept by value.
ClipExchangeController::ClipExchangeController (ClipStore& p, SettingsAndRequests& s, FigmaRenderer& r, LayerViews& v,
                                                juce::Component& w, ExternalMidiDrop::WindowDropLog& log,
                                                Callbacks c)
    : clips (p), settings (s), renderer (r), views (v), window (w), dropLog (log), callbacks (std::move (c))
{
}

//==================================================================================================
// Selections

VexilloKeyboard* ClipExchangeController::keyboardForLayer (int layer) const
{
    // The boards that exist for the layer are gathered as plain flags, ex::keyboardChoiceForLayer
    // picks one, and the switch below turns that choice back into a pointer.
    ex::LayerBoards boards;
    VexilloKeyboard* strip = nullptr;
    // A strip is offered only for a valid layer whose note editor is visible, so a hidden editor's
    // strip never stands for its layer.
    if (isLayer (layer))
        if (const auto* editor = views.getNoteEditor (layer); editor != nullptr && editor->isVisible())
            strip = editor->getStripKeyboard();
    boards.stripShowing = strip != nullptr;
    // Only layers 1 and 2 are asked for a main keyboard of their own; layer 0's main keyboard is
    // reported separately through layer0Exists.
    boards.ownMainExists = (layer == 1 || layer == 2) && views.getMainKeyboard (layer) != nullptr;
    boards.layer0Exists = views.getMainKeyboard (0) != nullptr;

    switch (ex::keyboardChoiceForLayer (layer, boards))
    {
        case ex::LayerBoard::strip:      return strip;
        case ex::LayerBoard::ownMain:    return views.getMainKeyboard (layer);
        case ex::LayerBoard::layer0Main: return views.getMainKeyboard (0);
        // Any other choice gives null, and every caller checks for null before using the keyboard.
        default:                         return nullptr;
    }
}

ex::KeySelection ClipExchangeController::collectKeySelection (int layer, const std::set<int>& keys) const
{
    // One selection set per layer, indexed by layer number; layers beyond the visible count stay
    // empty and add nothing.
    std::array<std::set<int>, numLayers> boards;
    const int visible = settings.getVisibleLayers();
    // std::min keeps the loop inside the array even when the visible count is larger than
    // numLayers.
    for (int l = 0; l < std::min (visible, numLayers); ++l)
        if (auto* board = keyboardForLayer (l))
            boards[(size_t) l] = board->getSelectedKeys();
    // The exchange's rule builds the selection from these per-layer sets, the visible count and
    // the extra keys given for layer.
    return ex::collectKeySelection (boards, visible, layer, keys);
}

void ClipExchangeController::onKeySelectionChanged (int layer, const std::set<int>& keys, int key)
{
    // takeSelectionAnchor updates selectionAnchor and returns the layers whose selections must go;
    // each layer's standing keyboard is cleared.
    for (const int other : ex::takeSelectionAnchor (selectionAnchor, layer, keys, key, settings.getVisibleLayers()))
        if (auto* board = keyboardForLayer (other))
            board->clearSelection();
}

bool ClipExchangeController::extendKeySelectionAcrossLayers (int layer, int key)
{
    // A key is selectable only when its layer has a standing keyboard that both has the key and
    // can play it, so an extended block never includes missing or unplayable keys.
    auto selectable = [this] (int l, int k)
    {
        auto* board = keyboardForLayer (l);
        return board != nullptr && board->findKey (k) != nullptr && board->isPlayableKey (k);
    };
    const auto block = ex::extendSelectionAcrossLayers (selectionAnchor, layer, key, settings.getVisibleLayers(),
                                                        selectable);
    // No block means the Shift-click is not extended across layers, and false goes back to the
    // keyboard's onShiftClick as its answer.
    if (! block.has_value())
        return false;

    // The block gives each layer its new keys; an empty set clears that layer, so a layer the
    // block no longer covers also loses its old selection.
    for (const auto& [l, keys] : *block)
        if (auto* board = keyboardForLayer (l))
        {
            if (keys.empty())
                board->clearSelection();
            else
                board->setSelectedKeys (keys);
        }
    // Only a Shift-click on the focused layer moves the root key; on any other layer the root
    // stays where it was.
    if (layer == settings.getFocusedLayer())
        settings.requestRootKey (key);
    callbacks.showKeyInStrip (key, layer);
    return true;
}

//==================================================================================================
// Drag feedback

void ClipExchangeController::clearKeyDragHighlights()
{
    // Main keyboards and strip keyboards are cleared in two passes, and the strips of hidden
    // editors are cleared too, so no preview survives on a board the pointer left.
    for (int layer = 0; layer < numLayers; ++layer)
        if (auto* keyboard = views.getMainKeyboard (layer))
            keyboard->clearDropPreview();
    for (int layer = 0; layer < numLayers; ++layer)
        if (auto* editor = views.getNoteEditor (layer))
            if (auto* strip = editor->getStripKeyboard())
                strip->clearDropPreview();
}

// Passing key -1 hides the legend, which is how the other methods take it away.
void ClipExchangeController::placeDragLegend (int key, int layer)
{
    auto* legend = renderer.findElement (dragLegendName);
    if (legend == nullptr)
        return;

    // A negative key skips the lookup altogether, so the legend ends up hidden.
    auto* keyboard = key >= 0 ? views.getLayerKeyboard (layer) : nullptr;
    const auto* keyRect = keyboard != nullptr ? keyboard->findKey (key) : nullptr;
    // A key with zero width or height, for example one not yet laid out, hides the legend instead
    // of placing it at a point.
    if (keyRect == nullptr || keyRect->bounds.getWidth() <= 0.0f || keyRect->bounds.getHeight() <= 0.0f)
    {
        // setVisible is called only when the state changes, as tracked by dragLegendShown, so the
        // many pointer moves of a drag do not toggle the component each time.
        if (dragLegendShown)
            legend->setVisible (false);
        dragLegendShown = false;
        return;
    }

    // Everything the placement rule needs is copied into plain values, and ex::dragLegendBounds
    // turns them into the legend's bounds.
    ex::LegendPlacement placement;
    placement.keyBounds = keyRect->bounds;
    placement.keyboardPosition = keyboard->getPosition();
    placement.legendWidth = legend->getWidth();
    placement.legendHeight = legend->getHeight();
    placement.rootWidth = renderer.rootComponent.getWidth();
    placement.designHeight = callbacks.designHeight();
    placement.layerPitch = callbacks.layerPitch();
    placement.visibleLayers = settings.getVisibleLayers();
    legend->setBounds (ex::dragLegendBounds (placement));
    if (! dragLegendShown)
    {
        legend->setVisible (true);
        // The legend is brought to the front once, when it first shows, so it sits above the
        // keyboards; later calls only move it.
        legend->toFront (false);
        dragLegendShown = true;
    }
}

//==================================================================================================
// Key drags

bool ClipExchangeController::handleKeyDrag (int layer, const std::set<int>& keys, int anchorKey, juce::Point<int> screenPos,
                                  bool copy, bool mix, bool transpose, bool released, VexilloKeyboard* gestureBoard)
{
    // The gesture is described to decideKeyDrag as plain data: its keys and modifiers, the focused
    // layer, the modifier octave base, and whether a drag-out is already running.
    ex::KeyDragInput input;
    input.sourceLayer = layer;
    input.keys = keys;
    input.anchorKey = anchorKey;
    input.copy = copy;
    input.mix = mix;
    input.transpose = transpose;
    input.released = released;
    input.focusedLayer = settings.getFocusedLayer();
    input.modifierBase = settings.published().modOctave.load();
    input.dragOutActive = clipDragOut.isActive();

    // The keyboard under the pointer: a showing note editor's strip keyboard first (a point on the note
    // editor off its strip finds none), else the main keyboard of a visible layer.
    VexilloKeyboard* hovered = nullptr;
    int hoveredLayer = -1;
    bool onNoteEditor = false;
    // Note editors are searched first. Once the pointer is inside a showing editor, both loops
    // stop even if it missed that editor's strip, so a main keyboard underneath the editor is
    // never picked.
    for (int l = 0; l < numLayers && ! onNoteEditor; ++l)
    {
        const auto* editor = views.getNoteEditor (l);
        if (editor == nullptr || ! editor->isShowing() || ! editor->getScreenBounds().contains (screenPos))
            continue;
        onNoteEditor = true;
        if (auto* strip = editor->getStripKeyboard(); strip != nullptr && strip->getScreenBounds().contains (screenPos))
            hovered = strip, hoveredLayer = l;
    }
    // Main keyboards are searched only among the visible layers, and only when no editor contains
    // the pointer.
    for (int l = 0; l < settings.getVisibleLayers() && ! onNoteEditor && hovered == nullptr; ++l)
        if (auto* keyboard = views.getLayerKeyboard (l); keyboard != nullptr && keyboard->isShowing()
                                                  && keyboard->getScreenBounds().contains (screenPos))
            hovered = keyboard, hoveredLayer = l;

    // The screen point is converted into the hovered board's local space before the hit test; with
    // no board, or a point between keys, there is no key.
    const auto key = hovered != nullptr ? hovered->keyAt (hovered->getLocalPoint (nullptr, screenPos)) : std::nullopt;
    if (key.has_value())
    {
        input.pointer = ex::KeyDragInput::Pointer::overKey;
        input.hoverLayer = hoveredLayer;
        input.hoverKey = key->note;
    }
    else
    {
        // With no key under the pointer, the input says only whether the pointer is inside the
        // window or outside it, and that is how decideKeyDrag learns that the pointer has left.
        input.pointer = window.getScreenBounds().contains (screenPos) ? ex::KeyDragInput::Pointer::insideWindow
                                                               : ex::KeyDragInput::Pointer::outside;
    }

    // dragHover carries state from one call to the next for the whole gesture. The lambdas let the
    // rule ask whether a key is playable on a layer and how many notes a key's clip holds.
    const auto step = ex::decideKeyDrag (
        dragHover, input,
        [this] (int l, int k) { auto* board = keyboardForLayer (l); return board != nullptr && board->isPlayableKey (k); },
        [this] (int k, int l) { return clips.getKeyNoteCount (k, l); });

    using Action = ex::KeyDragAction;
    // Every step other than the two previews first wipes the old preview and hides the legend, so
    // a drop, an export or a clear leaves no highlight behind.
    if (step.action != Action::previewModifier && step.action != Action::previewTargets)
    {
        clearKeyDragHighlights();
        placeDragLegend (-1, -1);
    }

    switch (step.action)
    {
        case Action::exportDrag:
            // True tells the keyboard that the pointer has left the window; from here the export
            // owns the gesture.
            exportSelectionAsMidiDrag (keys, layer, anchorKey);
            return true;

        case Action::leaveWindow:
            return true;

        case Action::awaitDragOutEnd:
            // The earlier drag's end comes through the display (the program it was dropped on answers, or its
            // selection is taken away) and its release's report through the message queue, behind any pointer
            // events read with it: on a busy machine a quick hand can leave the window again first.
            dragWaitingForDragOutEnd = gestureBoard;
            // The gesture stays with its keyboard, and endClipDragOut asks the stored board to
            // repeat its drag once the earlier drag-out has ended.
            return false;

        case Action::previewModifier:
        {
            auto* target = keyboardForLayer (step.layer);
            auto* source = keyboardForLayer (layer);
            clearKeyDragHighlights();
            // The legends of every other visible board are cleared, so only the target's key
            // legend and the source's marked keys remain.
            for (int l = 0; l < settings.getVisibleLayers(); ++l)
                if (auto* board = keyboardForLayer (l); board != nullptr && board != target && board != source)
                    board->clearDragLegend();
            if (target != nullptr)
                target->setDragLegend (step.key, step.legendText);
            if (source != nullptr)
                source->setDragLegendKeys (step.withClips, step.legendText);
            // The floating legend stays hidden while the legend over the modifier key is showing.
            placeDragLegend (-1, -1);
            return false;
        }

        case Action::dropOnModifier:
        {
            // The refusal is logged and the changed keys are re-read whether or not the store
            // succeeded, because a result that stored nothing lists nothing to refresh.
            const auto result = ex::applyModifierDrop (clips, keys, layer, step.modifierIndex);
            ex::logStoreRefusal ("Clip drop", result.refusal);
            refreshStoredKeys (result);
            // Only a drop that was stored flashes the legend text on the labels of the keys it
            // changed, on the source layer's keyboard.
            if (result.stored)
                if (auto* main = views.getLayerKeyboard (layer))
                    main->flashKeyLabels (result.targets, step.legendText);
            return false;
        }

        case Action::previewTargets:
        {
            auto* board = keyboardForLayer (step.layer);
            if (board == nullptr)
                return false;
            clearKeyDragHighlights();
            // At the very start of a drag no target preview is drawn; the offset is shown only
            // when transposing and is 0 otherwise.
            if (! step.atStart)
                board->setDropPreview (step.targets, copy, step.valid, transpose, transpose ? step.offset : 0);
            // The floating legend goes next to the hovered key only when the previewed board is
            // the one views.getLayerKeyboard returns for that layer; otherwise key -1 hides it.
            if (step.showLegend && board == views.getLayerKeyboard (step.layer))
                placeDragLegend (step.key, step.layer);
            else
                placeDragLegend (-1, step.layer);
            return false;
        }

        case Action::moveWithinLayer:
        {
            // With Command held the clips are duplicated, otherwise they are moved; both shift by
            // step.offset and honour transpose and mix.
            const auto result = copy ? ex::duplicateClipsWithinLayer (clips, keys, step.offset, transpose, mix, layer)
                                     : ex::moveClipsWithinLayer (clips, keys, step.offset, transpose, mix, layer);
            // A refused store returns at once, so the old selection stays on the source keys.
            if (result.refusal != StoreRefusal::none)
                return reportRefusedDrop (result);
            refreshStoredKeys (result);
            // The selection follows the clips to the keys they now occupy.
            if (auto* board = keyboardForLayer (layer))
                board->setSelectedKeys (step.targets);
            return false;
        }

        case Action::moveToLayer:
        {
            const auto result = ex::moveClipsToLayer (clips, keys, layer, step.layer, step.offset, transpose, copy, mix);
            if (result.refusal != StoreRefusal::none)
                return reportRefusedDrop (result);
            refreshStoredKeys (result);
            // Across layers, the source board loses its selection and the target board selects the
            // keys the clips landed on.
            if (auto* source = keyboardForLayer (layer))
                source->clearSelection();
            if (auto* target = keyboardForLayer (step.layer))
                target->setSelectedKeys (step.targets);
            return false;
        }

        // A clear step, or any action not listed, does nothing more, because the highlights were
        // already wiped above.
        case Action::clear:
        default:
            return false;
    }
}

// Each layer and key pair the store wrote is re-read by the views; an empty list changes nothing.
void ClipExchangeController::refreshStoredKeys (const ex::ClipStoreResult& result)
{
    for (const auto& [layer, key] : result.refresh)
        views.refreshKeyClip (key, layer);
}

bool ClipExchangeController::reportRefusedDrop (const ex::ClipStoreResult& result)
{
    // The keys and their selections stay as they were: the drag ends with nothing moved.
    ex::logStoreRefusal ("Clip drop", result.refusal);
    // The result is always false, so neither a refused drag nor a completed drop reports the
    // pointer as having left the window.
    return false;
}

//==================================================================================================
// Clipboard

void ClipExchangeController::copyClipsAsXml (const ex::KeySelection& selection, bool cut)
{
    // A copy no paste would take is not made: the clipboard keeps its text and a cut keeps its keys.
    const auto copy = ex::clipCopyText (selection, ex::accessTo (clips).read);
    // putClipCopyOnClipboard returns false for a refused or empty copy, so a cut deletes keys only
    // after its text is on the clipboard.
    if (! putClipCopyOnClipboard (copy))
        return;
    if (cut)
        refreshStoredKeys (ex::deleteSelectedClips (clips, selection));
}

void ClipExchangeController::pasteClipsFromXml (const ex::KeySelection& targets, bool transpose, bool mix)
{
    // A refused paste changes nothing and says why in one line of the debug output, as a refused file drop.
    const auto clipboard = vexillo::platform::readClipboardText (ex::clipxml::maxTextBytes);
    if (! clipboard.wasRead())
    {
        juce::Logger::writeToLog ("Clip paste: the clipboard "
                                  + vexillo::platform::describeClipboardRefusal (clipboard, ex::clipxml::maxTextBytes));
        return;
    }
    juce::String refusal;
    // The refusal text is logged separately from the plan, so a reason is written even when some
    // keys were pasted.
    const auto plan = ex::pasteClipsFromText (clips, settings, clipboard.text, targets, transpose, mix, &refusal);
    if (refusal.isNotEmpty())
        juce::Logger::writeToLog ("Clip paste: " + refusal);
    if (plan.isEmpty())
        return;

    // For each pasted layer the keys are re-read, selected on the layer's standing keyboard, and,
    // when transposing, labelled with their shifts.
    for (const auto& [layer, keys] : plan.pasted)
    {
        for (const int key : keys)
            views.refreshKeyClip (key, layer);
        // A layer with no standing keyboard still gets its keys re-read; only the selection and
        // the labels are skipped.
        auto* board = keyboardForLayer (layer);
        if (board == nullptr)
            continue;
        board->setSelectedKeys (keys);
        // Shift labels appear only when transposing and the plan recorded shifts for this layer.
        if (const auto shifts = plan.shifts.find (layer); transpose && shifts != plan.shifts.end())
        {
            std::map<int, juce::String> labels;
            for (const auto& [key, shift] : shifts->second)
                labels[key] = ex::shiftLabelText (shift);
            board->flashKeyLabels (labels);
        }
        board->repaint();
    }
}

void ClipExchangeController::deleteSelectedClips()
{
    // Layer 0 is passed with no extra keys, so only the selections the visible layers' boards hold
    // are deleted.
    refreshStoredKeys (ex::deleteSelectedClips (clips, collectKeySelection (0, {})));
}

//==================================================================================================
// Files

void ClipExchangeController::fileDragExited()
{
    clearFileDragPreview();
    // The own drag-out coming back previews as a key drag; off the keyboards that preview goes.
    if (clipDragOut.isActive())
    {
        // The preview is removed only while the own drag-out is running, since only that drag
        // draws key-drag highlights.
        clearKeyDragHighlights();
        placeDragLegend (-1, -1);
    }
}

void ClipExchangeController::clearFileDragPreview()
{
    // Clearing and then releasing the storage empties both caches completely, not just their
    // contents.
    draggedFiles.clearQuick();
    draggedFiles.minimiseStorageOverheads();
    draggedKeyOffsets.clear();
    draggedKeyOffsets.shrink_to_fit();
}

std::set<int> ClipExchangeController::fileDragTargets (const juce::StringArray& files, int key)
{
    // Every call reports the files to the drop log before the cache check, including calls that
    // reuse the cached offsets.
    dropLog.dragSeen (files);
    // The files are read once per dragged list, not on every move.
    if (files != draggedFiles)
    {
        draggedFiles = files;
        draggedKeyOffsets.clear();
        // Each imported entry adds its key offset, relative to the hovered key.
        for (const auto& entry : ex::importClipFiles (files))
            draggedKeyOffsets.push_back (entry.keyOffset);
    }
    std::set<int> targets;
    // Offsets that land outside 0 to numKeys-1 are dropped, and offsets landing on the same key
    // merge in the set; for example, offsets {0, 2} over key numKeys-1 give only that one key.
    for (const int offset : draggedKeyOffsets)
        if (key + offset >= 0 && key + offset < numKeys)
            targets.insert (key + offset);
    return targets;
}

void ClipExchangeController::dropFilesOnKey (const juce::StringArray& files, int key, int layer)
{
    // JUCE delivers the drop just after it happened, with the pointer still where it was let go.
    dropLog.dropped (files, window.getMouseXYRelative(), true);
    // The drag preview is cleared before anything else, so every return below leaves no cached
    // offsets behind.
    clearFileDragPreview();
    if (clipDragOut.isRepeatOfReturnedFile (files))
        return; // the system drag's own delivery of a drop already taken from the pointer
    // A drop of this process's own drag acts on the modifiers its release was made with.
    const auto released = vexillo::platform::OwnWindowFileDrag::releaseModifiers();
    // When the own drag recorded no release modifiers, the modifiers held right now are used.
    const auto mods = released.has_value() ? *released : juce::ModifierKeys::getCurrentModifiersRealtime();
    // Command copies and Alt mixes; transposing is the default, and Shift turns it off.
    const bool copy = mods.isCommandDown(), mix = mods.isAltDown(), transpose = ! mods.isShiftDown();

    // The window's own drag-out file coming back is handled as a key drag of the keys it came
    // from, not as an import.
    if (const auto returned = clipDragOut.takeReturningFile (files))
    {
        clearKeyDragHighlights();
        placeDragLegend (-1, -1);
        auto* board = views.getLayerKeyboard (layer);
        // planReturnedDrop works out from the returned keys and the landing key whether to act at
        // all, whether the drop stays on the same layer, the offset and the targets; playability
        // is checked on the drop layer's board.
        const auto drop = ex::planReturnedDrop (*returned, key, layer, copy,
                                                [board] (int k) { return board != nullptr && board->isPlayableKey (k); });
        if (! drop.act)
            return;

        ex::ClipStoreResult result;
        // These are the same three choices handleKeyDrag makes: move to another layer, duplicate
        // within the layer, or move within the layer.
        if (! drop.sameLayer)
            result = ex::moveClipsToLayer (clips, returned->keys, returned->layer, layer, drop.offset, transpose, copy, mix);
        else if (copy)
            result = ex::duplicateClipsWithinLayer (clips, returned->keys, drop.offset, transpose, mix, layer);
        else
            result = ex::moveClipsWithinLayer (clips, returned->keys, drop.offset, transpose, mix, layer);
        // A refused store changes nothing and selects nothing.
        if (result.refusal != StoreRefusal::none)
        {
            reportRefusedDrop (result);
            return;
        }
        refreshStoredKeys (result);
        if (board != nullptr)
            selectDropTargets (*board, drop.targets);
        return;
    }

    // Foreign files are imported, and each line of the import's messages goes to the debug output.
    const auto entries = ex::importClipFiles (files, [] (const juce::String& line) { juce::Logger::outputDebugString (line); });
    // Only mix is taken from the modifiers here; copy and transpose apply only to the drag-out
    // coming back.
    const auto result = ex::dropImportedClips (clips, settings, entries, key, layer, mix);
    // A drop that stored nothing returns, and reportRefusedDrop logs only when the store was
    // actually refused.
    if (! result.stored)
    {
        reportRefusedDrop (result);
        return;
    }
    refreshStoredKeys (result);
    if (auto* board = views.getLayerKeyboard (layer))
    {
        selectDropTargets (*board, result.targets);
        board->repaint();
    }
}

void ClipExchangeController::selectDropTargets (VexilloKeyboard& board, const std::set<int>& targets)
{
    // A drop is delivered as a message: on a busy machine the window may have read the next press on this
    // keyboard before it, with the release that made the drop. That press's selection stays, as the key
    // drag it may start carries it.
    if (! board.isMouseButtonDown())
        board.setSelectedKeys (targets);
}

void ClipExchangeController::exportSelectionAsMidiDrag (const std::set<int>& keys, int layer, int anchorKey)
{
    // A starter set from outside is used when present; otherwise one is built around JUCE's
    // external file drag.
    auto start = startExternalFileDrag;
    if (! start)
        start = [safe = juce::WeakReference<ClipExchangeController> (this)] (const juce::String& path)
        {
            // JUCE's X11 drag runs inside the pointer's own gesture; it calls back on the message thread when
            // the drop is done. A drag that cannot start ends the export at once, so the next one may begin.
            const bool started = juce::DragAndDropContainer::performExternalDragDropOfFiles (
                juce::StringArray (path), false, safe != nullptr ? &safe->window : nullptr, [safe]
                {
                    // The weak reference is checked because JUCE may run the callback after the
                    // controller has been destroyed.
                    if (safe != nullptr)
                        safe->endClipDragOut (false, false);
                });
            if (safe == nullptr)
                return;
            if (! started)
            {
                // When no system drag started, the export is finished at once, so clipDragOut
                // stops being active and the next drag-out can begin.
                safe->clipDragOut.finish();
                return;
            }
            // Over this process's own windows the pointer stays with the keyboard that was pressed: the file
            // is carried to them from there.
            safe->ownWindowDrag.begin (juce::StringArray (path), [safe] (bool overOwnWindow)
            {
                // The own-window drag reports the pointer's release and whether it happened over
                // this process's windows.
                if (safe != nullptr)
                    safe->endClipDragOut (true, overOwnWindow);
            });
        };
    // clipDragOut.begin receives the store, the keys, the layer, the anchor key, the user temp
    // folder and the starter, which later gets a file path to drag.
    clipDragOut.begin (clips, keys, layer, anchorKey, vexillo::platform::userTempFolder(), start);
}

void ClipExchangeController::endClipDragOut (bool released, bool overOwnWindow)
{
    // The two ends arrive separately, and clipDragOut may stay active after the first; nothing
    // past the check below runs until it is no longer active.
    if (! released)
        clipDragOut.systemDragEnded();
    else if (clipDragOut.pointerReleased (overOwnWindow))
        vexillo::platform::OwnWindowFileDrag::endSystemDrag (window);

    if (clipDragOut.isActive())
        return;
    // A gesture that left the window meanwhile starts its own drag-out now, from a message of its own: this may
    // run inside the ended system drag's completion callback, which a new system drag would replace.
    if (auto* waiting = dragWaitingForDragOutEnd.getComponent())
    {
        // The waiting board is cleared before the message is posted, so a later end cannot repeat
        // the same drag twice.
        dragWaitingForDragOutEnd = nullptr;
        juce::MessageManager::callAsync ([board = juce::Component::SafePointer<VexilloKeyboard> (waiting)]
        {
            // The SafePointer skips a keyboard that was deleted before the message ran.
            if (board != nullptr)
                board->repeatClipDrag();
        });
    }
    // Any second delivery of a drop that came back (the system drag's own) was queued before the drag's end
    // reached us; it passes before the file is forgotten.
    juce::MessageManager::callAsync ([safe = juce::WeakReference<ClipExchangeController> (this)]
    {
        // Active is checked again because a new drag-out may have begun before this message ran;
        // its returned file must not be forgotten.
        if (safe != nullptr && ! safe->clipDragOut.isActive())
            safe->clipDragOut.forgetReturnedFile();
    });
}

//==================================================================================================
// Wiring

void ClipExchangeController::wireKeyboard (VexilloKeyboard& keyboard, int layer)
{
    // The keyboard's existing selection callback is kept and called first, so its root-key request
    // still runs before the exchange reacts.
    auto rootKeyRequest = keyboard.onSelectionChanged;
    keyboard.onSelectionChanged = [this, layer, rootKeyRequest] (const std::set<int>& keys, int key)
    {
        if (rootKeyRequest)
            rootKeyRequest (keys, key);
        onKeySelectionChanged (layer, keys, key);
    };
    keyboard.onShiftClick = [this, layer] (int key) { return extendKeySelectionAcrossLayers (layer, key); };

    // The board pointer is captured so that a drag which had to wait can be repeated by the same
    // keyboard.
    keyboard.onDragKeys = [this, layer, board = &keyboard] (const std::set<int>& keys, int anchorKey, juce::Point<int> screenPos,
                                                          bool copy, bool mix, bool transpose, bool released)
    { return handleKeyDrag (layer, keys, anchorKey, screenPos, copy, mix, transpose, released, board); };

    // Copy and paste act on every visible layer's selection plus the keys given for this layer.
    keyboard.onCopyKeys = [this, layer] (const std::set<int>& keys, bool cut) { copyClipsAsXml (collectKeySelection (layer, keys), cut); };
    keyboard.onPasteKeys = [this, layer] (const std::set<int>& keys, bool transpose, bool mix)
    { pasteClipsFromXml (collectKeySelection (layer, keys), transpose, mix); };
    // The keys passed are ignored: delete works on the visible layers' selections as their boards
    // hold them.
    keyboard.onDeleteKeys = [this] (const std::set<int>&) { deleteSelectedClips(); };

    keyboard.onFileDragTargets = [this] (const juce::StringArray& files, int key) { return fileDragTargets (files, key); };
    keyboard.onFilesDropped = [this, layer] (const juce::StringArray& files, int key) { dropFilesOnKey (files, key, layer); };
    // The window's own drag-out file coming back previews as the key drag it came from.
    keyboard.onFileDragOver = [this] (juce::Point<int> screenPos)
    {
        // Returns false when no drag-out is running, and true once a returning drag-out has been
        // previewed.
        if (! clipDragOut.isActive())
            return false;
        // The modifiers are mapped the same way as in dropFilesOnKey: Command copies, Alt mixes,
        // and Shift stops transposing.
        const auto mods = vexillo::platform::OwnWindowFileDrag::heldModifiers();
        // No gestureBoard is passed, so an awaitDragOutEnd step here leaves nothing to repeat, and
        // the handler's return value is not used.
        handleKeyDrag (clipDragOut.draggedLayer(), clipDragOut.draggedKeys(), clipDragOut.dragAnchorKey(), screenPos,
                       mods.isCommandDown(), mods.isAltDown(), ! mods.isShiftDown(), false);
        return true;
    };
}
