// The right-click menus shown over the window. Message thread.

#include "editor/ContextMenusController.h"

#include "exchange/ClipXml.h"
#include "platform/ClipboardText.h"
#include "views/MidiNoteEditor.h"
#include "views/VexilloKeyboard.h"

namespace ex = vexillo::exchange;
namespace menus = vexillo::menus;

// Only stores references to the clip store, settings, layer views and window, so all of them must
// outlive the controller; the menus it opens guard against the controller itself going away
// through a weak reference.
ContextMenusController::ContextMenusController (ClipStore& c, SettingsAndRequests& s, LayerViews& v,
                                                juce::Component& w, Callbacks cb)
    : clips (c), settings (s), views (v), window (w), callbacks (std::move (cb))
{
}

std::vector<DropdownMenu::Item> ContextMenusController::buildClipMenuItems (int channel, bool enabled,
                                                                            bool noteVariant) const
{
    menus::ClipMenuState state;
    state.channel = channel;
    state.enabled = enabled;
    state.noteVariant = noteVariant;
    // Any grid of zero or less leaves the quantise row unavailable, which matches planQuantize
    // doing nothing without a grid.
    state.quantizeAvailable = clips.noteGridBeatsSetting() > 0.0;
    const auto& published = settings.published();
    // Marks the key-snap row available only when the published range is narrower than the full
    // 24..107, because only then is there a learned scale to snap to.
    state.keysnapLimited = ! menus::isFullKeysnapRange (published.keysnapLow.load(), published.keysnapHigh.load());
    state.snappingOn = settings.getSettings().inputQuantPower.load();
    // The clip menu pastes from the system clipboard, read once here; the note menu from the note clipboard.
    state.pasteAvailable = noteVariant
                               ? ! MidiNoteEditor::noteClipboard().empty()
                               : vexillo::platform::readClipboardText (vexillo::exchange::clipxml::maxTextBytes)
                                     .text.contains (menus::clipXmlMarker);
    return menus::buildClipMenuItems (state);
}

void ContextMenusController::wireKeyboard (VexilloKeyboard& keyboard, int layer)
{
    // Each lambda captures the layer fixed at mount, so a keyboard always acts on the layer it was
    // wired with.
    keyboard.onContextMenu = [this, layer] (int key, juce::Point<int> screenPosition)
    { showClipContextMenu (key, layer, screenPosition); };
    keyboard.onQuantizeKeys = [this, layer] (const std::set<int>& keys) { quantizeKeyClips (keys, layer); };
}

void ContextMenusController::showClipContextMenu (int key, int layer, juce::Point<int> screenPosition)
{
    auto* keyboard = views.getLayerKeyboard (layer);
    if (keyboard == nullptr)
        return;

    // A right click on a key inside the selection targets the whole selection; otherwise it
    // targets only the clicked key and leaves the selection alone, e.g. selected {60, 62} and a
    // click on 64 gives keys {64} with clickedKeyWasSelected false.
    const auto& selected = keyboard->getSelectedKeys();
    const bool wasSelected = selected.count (key) != 0;
    menus::ClipMenuTarget target { wasSelected ? selected : std::set<int> { key }, layer, wasSelected };

    const int channel = menus::channelOfClips (target.keys, layer, [this] (int k, int l)
                                            { return clips.getKeySequence (k, l); });
    // A mixed selection still counts as enabled; only clips without any events disable the rows.
    const bool enabled = channel != menus::noChannel;

    auto* menu = new DropdownMenu(); // deletes itself when closed
    // The target is captured by value, so later selection changes cannot alter what a chosen row
    // acts on, and the weak reference drops the choice if the controller has been destroyed while
    // the menu was open.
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
    services.collectSelection = callbacks.collectSelection;
    services.copy = callbacks.copyClips;
    services.paste = callbacks.pasteClips;
    // Reads the modifiers when the row is chosen rather than when the menu opened, so Shift held
    // at the click decides the paste mode.
    services.shiftHeld = [] { return juce::ModifierKeys::currentModifiers.isShiftDown(); };

    refreshStoredClips (menus::runClipMenuChoice (clips, settings, target, id, services));
}

void ContextMenusController::refreshStoredClips (const ex::ClipStoreResult& result)
{
    // The refusal is logged first, and the refresh list is still walked so that any keys the
    // result lists get re-read into their keyboards.
    ex::logStoreRefusal ("Clip menu", result.refusal);
    for (const auto& [layer, key] : result.refresh)
        views.refreshKeyClip (key, layer);
}

void ContextMenusController::quantizeKeyClips (const std::set<int>& keys, int layer)
{
    refreshStoredClips (menus::quantizeKeyClips (clips, keys, layer));
}

void ContextMenusController::openNoteMenu (MidiNoteEditor& noteEditor, int channel, juce::Point<int> screenPosition)
{
    auto* menu = new DropdownMenu(); // deletes itself when closed
    menu->onSelect = [safeThis = juce::WeakReference<ContextMenusController> (this),
                      safeNoteEditor = juce::Component::SafePointer<MidiNoteEditor> (&noteEditor)] (int id, bool)
    {
        // If either the controller or the strip's editor is gone by the time a row is chosen, the
        // choice is dropped.
        if (safeThis == nullptr || safeNoteEditor == nullptr)
            return;
        menus::runNoteMenuChoice (*safeNoteEditor, id, [safeThis] { menus::toggleSnapping (safeThis->settings); });
    };
    // The note menu counts mixed channels as something to act on, just like the clip menu.
    menu->show (screenPosition, buildClipMenuItems (channel, channel != menus::noChannel, true),
                callbacks.menuScale(), &window);
}
