#pragma once

#include "editor/ContextMenus.h"
#include "editor/LayerViews.h"
#include "figma/DropdownMenu.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <set>
#include <vector>

class MidiNoteEditor;
class VexilloKeyboard;

// The right-click menus: the clip menu of the layer keyboards' keys and the note menu of the strips. The
// rows and the actions are vexillo::menus'; this reads what they depend on, shows them and brings the
// keyboards up to date afterwards. The clip menu's clipboard rows go through the clip exchange's callbacks,
// so a menu choice and its shortcut select, transpose and label alike. Message thread only.
class ContextMenusController
{
public:
    // What the menus ask of the window's other sections.
    struct Callbacks
    {
        // The scale the window's menus are drawn at.
        std::function<float()> menuScale;
        // The clip exchange's selection across the visible layers plus keys under layer, its copy and its
        // paste: the clip menu's clipboard rows.
        std::function<vexillo::exchange::KeySelection (int layer, const std::set<int>& keys)> collectSelection;
        std::function<void (const vexillo::exchange::KeySelection&)> copyClips;
        std::function<void (const vexillo::exchange::KeySelection& targets, bool transpose, bool mix)> pasteClips;
    };

    ContextMenusController (ClipStore&, SettingsAndRequests&, LayerViews&, juce::Component& window, Callbacks);

    // A layer keyboard's clip menu and quantise shortcut, set once at mount.
    void wireKeyboard (VexilloKeyboard& keyboard, int layer);
    // Runs a clip menu's chosen row on the keys captured when it opened.
    void runClipMenuChoice (const vexillo::menus::ClipMenuTarget& target, int id);
    // The note menu of a strip, showing channel for its selected notes; rows go to the note editor.
    void openNoteMenu (MidiNoteEditor& noteEditor, int channel, juce::Point<int> screenPosition);

private:
    // The rows of both menus, from the channel they show (1..16, -1 none, -2 mixed), whether there is
    // something to act on, and which menu.
    std::vector<DropdownMenu::Item> buildClipMenuItems (int channel, bool enabled, bool noteVariant) const;
    // A right click on a key: the menu acts on the keyboard's selection when it holds the key, else on it.
    void showClipContextMenu (int key, int layer, juce::Point<int> screenPosition);
    // Quantises the keys' whole clips to the note-input grid, in one undo step.
    void quantizeKeyClips (const std::set<int>& keys, int layer);
    void refreshStoredClips (const vexillo::exchange::ClipStoreResult& result);

    ClipStore& clips;
    SettingsAndRequests& settings;
    LayerViews& views;
    juce::Component& window;
    Callbacks callbacks;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ContextMenusController)
    JUCE_DECLARE_NON_COPYABLE (ContextMenusController)
};
