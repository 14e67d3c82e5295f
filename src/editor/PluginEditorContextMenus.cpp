// The right-click menus: the clip menu of the layer keyboards' keys and the note menu of the strips. The
// rows and the actions are the clip exchange's; this file reads what they depend on, shows them and brings
// the keyboards up to date afterwards. Message thread.

#include "editor/PluginEditor.h"

#include "editor/ContextMenus.h"
#include "processor/PluginProcessor.h"

namespace ex = vexillo::exchange;
namespace menus = vexillo::menus;

std::vector<DropdownMenu::Item> PluginEditor::buildClipMenuItems (int channel, bool enabled, bool noteVariant) const
{
    menus::ClipMenuState state;
    state.channel = channel;
    state.enabled = enabled;
    state.noteVariant = noteVariant;
    state.quantizeAvailable = noteGridBeats (processor) > 0.0;
    const auto& published = processor.published();
    state.keysnapLimited = ! menus::isFullKeysnapRange (published.keysnapLow.load(), published.keysnapHigh.load());
    state.snappingOn = processor.getSettings().inputQuantPower.load();
    // The clip menu pastes from the system clipboard, read once here; the note menu from the note clipboard.
    state.pasteAvailable = noteVariant
                               ? ! MidiNoteEditor::noteClipboard().empty()
                               : juce::SystemClipboard::getTextFromClipboard().contains (menus::clipXmlMarker);
    return menus::buildClipMenuItems (state);
}

void PluginEditor::wireContextMenus (VexilloKeyboard& keyboard, int layer)
{
    keyboard.onContextMenu = [this, layer] (int key, juce::Point<int> screenPosition)
    { showClipContextMenu (key, layer, screenPosition); };
    keyboard.onQuantizeKeys = [this, layer] (const std::set<int>& keys) { quantizeKeyClips (keys, layer); };
}

void PluginEditor::showClipContextMenu (int key, int layer, juce::Point<int> screenPosition)
{
    auto* keyboard = getLayerKeyboard (layer);
    if (keyboard == nullptr)
        return;

    const auto& selected = keyboard->getSelectedKeys();
    const bool wasSelected = selected.count (key) != 0;
    menus::ClipMenuTarget target { wasSelected ? selected : std::set<int> { key }, layer, wasSelected };

    const int channel = menus::channelOfClips (target.keys, layer, [this] (int k, int l)
                                            { return processor.getKeySequence (k, l); });
    const bool enabled = channel != menus::noChannel;

    auto* menu = new DropdownMenu(); // deletes itself when closed
    menu->onSelect = [safeThis = juce::Component::SafePointer<PluginEditor> (this), target] (int id, bool)
    {
        if (safeThis != nullptr)
            safeThis->runClipMenuChoice (target, id);
    };
    menu->show (screenPosition, buildClipMenuItems (channel, enabled, false), menuScale(), this);
}

void PluginEditor::runClipMenuChoice (const menus::ClipMenuTarget& target, int id)
{
    // The clipboard rows take the keyboards' own copy and paste path, so a menu choice and its shortcut
    // select, transpose and label alike.
    menus::ClipMenuServices services;
    services.collectSelection = [this] (int layer, const std::set<int>& keys) { return clipExchangeController->collectKeySelection (layer, keys); };
    services.copy = [this] (const ex::KeySelection& selection) { clipExchangeController->copyClipsAsXml (selection, false); };
    services.paste = [this] (const ex::KeySelection& targets, bool transpose, bool mix)
    { clipExchangeController->pasteClipsFromXml (targets, transpose, mix); };
    services.shiftHeld = [] { return juce::ModifierKeys::currentModifiers.isShiftDown(); };

    refreshStoredClips (menus::runClipMenuChoice (processor, target, id, services));
}

void PluginEditor::refreshStoredClips (const ex::ClipStoreResult& result)
{
    for (const auto& [layer, key] : result.refresh)
        refreshKeyClip (key, layer);
}

void PluginEditor::quantizeKeyClips (const std::set<int>& keys, int layer)
{
    refreshStoredClips (menus::quantizeKeyClips (processor, keys, layer));
}

void PluginEditor::toggleSnapping()
{
    menus::toggleSnapping (processor);
}

void PluginEditor::openNoteMenu (MidiNoteEditor& noteEditor, int channel, juce::Point<int> screenPosition)
{
    auto* menu = new DropdownMenu(); // deletes itself when closed
    menu->onSelect = [safeThis = juce::Component::SafePointer<PluginEditor> (this),
                      safeNoteEditor = juce::Component::SafePointer<MidiNoteEditor> (&noteEditor)] (int id, bool)
    {
        if (safeThis == nullptr || safeNoteEditor == nullptr)
            return;
        menus::runNoteMenuChoice (*safeNoteEditor, id, [safeThis] { safeThis->toggleSnapping(); });
    };
    menu->show (screenPosition, buildClipMenuItems (channel, channel != menus::noChannel, true), menuScale(), this);
}
