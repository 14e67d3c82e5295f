// The right-click menus shown over the window. Message thread.

#include "editor/ContextMenusController.h"

#include "editor/ClipExchangeController.h"
#include "exchange/ClipXml.h"
#include "platform/ClipboardText.h"
#include "plugin/PluginProcessor.h"
#include "views/MidiNoteEditor.h"
#include "views/VexilloKeyboard.h"

namespace ex = vexillo::exchange;
namespace menus = vexillo::menus;

ContextMenusController::ContextMenusController (PluginProcessor& p, LayerViews& v, ClipExchangeController& e,
                                                juce::Component& w, Callbacks c)
    : processor (p), views (v), exchange (e), window (w), callbacks (std::move (c))
{
}

std::vector<DropdownMenu::Item> ContextMenusController::buildClipMenuItems (int channel, bool enabled,
                                                                            bool noteVariant) const
{
    menus::ClipMenuState state;
    state.channel = channel;
    state.enabled = enabled;
    state.noteVariant = noteVariant;
    state.quantizeAvailable = processor.noteGridBeatsSetting() > 0.0;
    const auto& published = processor.published();
    state.keysnapLimited = ! menus::isFullKeysnapRange (published.keysnapLow.load(), published.keysnapHigh.load());
    state.snappingOn = processor.getSettings().inputQuantPower.load();
    // The clip menu pastes from the system clipboard, read once here; the note menu from the note clipboard.
    state.pasteAvailable = noteVariant
                               ? ! MidiNoteEditor::noteClipboard().empty()
                               : vexillo::platform::readClipboardText (vexillo::exchange::clipxml::maxTextBytes)
                                     .text.contains (menus::clipXmlMarker);
    return menus::buildClipMenuItems (state);
}

void ContextMenusController::wireKeyboard (VexilloKeyboard& keyboard, int layer)
{
    keyboard.onContextMenu = [this, layer] (int key, juce::Point<int> screenPosition)
    { showClipContextMenu (key, layer, screenPosition); };
    keyboard.onQuantizeKeys = [this, layer] (const std::set<int>& keys) { quantizeKeyClips (keys, layer); };
}

void ContextMenusController::showClipContextMenu (int key, int layer, juce::Point<int> screenPosition)
{
    auto* keyboard = views.getLayerKeyboard (layer);
    if (keyboard == nullptr)
        return;

    const auto& selected = keyboard->getSelectedKeys();
    const bool wasSelected = selected.count (key) != 0;
    menus::ClipMenuTarget target { wasSelected ? selected : std::set<int> { key }, layer, wasSelected };

    const int channel = menus::channelOfClips (target.keys, layer, [this] (int k, int l)
                                            { return processor.getKeySequence (k, l); });
    const bool enabled = channel != menus::noChannel;

    auto* menu = new DropdownMenu(); // deletes itself when closed
    menu->onSelect = [safeThis = juce::WeakReference<ContextMenusController> (this), target] (int id, bool)
    {
        if (safeThis != nullptr)
            safeThis->runClipMenuChoice (target, id);
    };
    menu->show (screenPosition, buildClipMenuItems (channel, enabled, false), callbacks.menuScale(), &window);
}

void ContextMenusController::runClipMenuChoice (const menus::ClipMenuTarget& target, int id)
{
    menus::ClipMenuServices services;
    services.collectSelection = [this] (int layer, const std::set<int>& keys)
    { return exchange.collectKeySelection (layer, keys); };
    services.copy = [this] (const ex::KeySelection& selection) { exchange.copyClipsAsXml (selection, false); };
    services.paste = [this] (const ex::KeySelection& targets, bool transpose, bool mix)
    { exchange.pasteClipsFromXml (targets, transpose, mix); };
    services.shiftHeld = [] { return juce::ModifierKeys::currentModifiers.isShiftDown(); };

    refreshStoredClips (menus::runClipMenuChoice (processor, target, id, services));
}

void ContextMenusController::refreshStoredClips (const ex::ClipStoreResult& result)
{
    for (const auto& [layer, key] : result.refresh)
        views.refreshKeyClip (key, layer);
}

void ContextMenusController::quantizeKeyClips (const std::set<int>& keys, int layer)
{
    refreshStoredClips (menus::quantizeKeyClips (processor, keys, layer));
}

void ContextMenusController::openNoteMenu (MidiNoteEditor& noteEditor, int channel, juce::Point<int> screenPosition)
{
    auto* menu = new DropdownMenu(); // deletes itself when closed
    menu->onSelect = [safeThis = juce::WeakReference<ContextMenusController> (this),
                      safeNoteEditor = juce::Component::SafePointer<MidiNoteEditor> (&noteEditor)] (int id, bool)
    {
        if (safeThis == nullptr || safeNoteEditor == nullptr)
            return;
        menus::runNoteMenuChoice (*safeNoteEditor, id, [safeThis] { menus::toggleSnapping (safeThis->processor); });
    };
    menu->show (screenPosition, buildClipMenuItems (channel, channel != menus::noChannel, true),
                callbacks.menuScale(), &window);
}
