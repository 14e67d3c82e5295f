// The preset controls of the top bar. The preset store's calls take the engine mutex themselves; the
// name and file set after a save-as are written through the store's setter, which takes it too.

#include "editor/PresetsController.h"

#include "editor/ControlMenus.h"
#include "editor/LayoutElements.h"
#include "editor/PresetBrowser.h"

namespace
{
constexpr int saveAsMaxCharacters = 64;
constexpr const char* saveAsDialogName = "save_preset_as_dialog";
constexpr const char* confirmDialogName = "confirm_change_preset";
constexpr const char* saveAsInputName = "save_preset_as_text_input";

// A button that never toggles itself and acts on its release.
void onRelease (FigmaRenderer& renderer, const char* name, std::function<void (const juce::MouseEvent&)> action)
{
    if (auto* button = renderer.findElement (name))
    {
        button->manualToggle = true;
        button->onMouseUp = [act = std::move (action)] (FigmaElement*, const juce::MouseEvent& e) { act (e); };
    }
}
} // namespace

//==================================================================================================
// Wiring

PresetsController::PresetsController (PresetStore& p, FigmaRenderer& r, juce::Component& w, WindowHooks h)
    : presets (p), renderer (r), window (w), hooks (std::move (h))
{
}

juce::String PresetsController::currentPresetName (PresetStore& p)
{
    return p.getPresetName();
}

bool PresetsController::isPresetModified (PresetStore& p)
{
    return p.isPresetModified();
}

void PresetsController::wire()
{
    if (auto* browser = renderer.findElement ("preset_browser"))
    {
        browser->manualToggle = true;
        browser->keptTextEnding = presetbrowser::modifiedMark;
        browser->setInterceptsMouseClicks (true, false);
        browser->onMouseDown = [this] (FigmaElement* e, const juce::MouseEvent&) { showPresetMenu (e); };
    }
    onRelease (renderer, "inc_preset", [this] (const juce::MouseEvent&) { stepPreset (1); });
    onRelease (renderer, "dec_preset", [this] (const juce::MouseEvent&) { stepPreset (-1); });

    onRelease (renderer, "save_preset", [this] (const juce::MouseEvent& e) { pressSavePreset (e.mods.isShiftDown()); });
    onRelease (renderer, "save_kit", [this] (const juce::MouseEvent&) { confirmSaveAs(); });
    onRelease (renderer, "cancel_kit", [this] (const juce::MouseEvent&) { cancelSaveAs(); });
    if (auto* input = renderer.findTextEditor (saveAsInputName))
    {
        input->setInputRestrictions (saveAsMaxCharacters);
        input->onReturnKey = [this] { confirmSaveAs(); };
        input->onEscapeKey = [this] { cancelSaveAs(); };
    }
    onRelease (renderer, "yes_save_changes", [this] (const juce::MouseEvent&) { answerYesSaveChanges(); });
    onRelease (renderer, "no_dont_save_changes", [this] (const juce::MouseEvent&) { answerNoDontSave(); });
    onRelease (renderer, "cancel_loading_new_preset", [this] (const juce::MouseEvent&) { answerCancelChange(); });

    // The dialogs wait hidden; while shown they take the clicks on themselves and everything in them.
    for (const auto* name : { saveAsDialogName, confirmDialogName })
    {
        if (auto* dialog = renderer.findElement (name))
        {
            dialog->setVisible (false);
            dialog->setInterceptsMouseClicks (true, true);
        }
    }

    refreshPresetLabel();
}

//==================================================================================================
// Browser and stepping

void PresetsController::refreshPresetLabel()
{
    // The name shown is remembered, so the periodic refresh tells a preset loaded elsewhere (the host
    // restoring its project) from the window's own loads and saves.
    shownPresetName = currentPresetName (presets);
    setElementText (renderer, "preset_browser", presetbrowser::labelText (shownPresetName, isPresetModified (presets)));
}

void PresetsController::showPresetMenu (FigmaElement* element)
{
    if (element == nullptr || ! mayOpenMenuFrom (element))
        return;

    const auto names = presets.listPresets();
    auto* menu = new DropdownMenu(); // deletes itself when closed
    menu->minWidth = element->getWidth();
    menu->maxHeight = presetbrowser::menuMaxHeight;
    if (! names.isEmpty())
        menu->onSelect = [this, names] (int id, bool)
        {
            if (id >= 1 && id <= names.size())
                selectPreset (names[id - 1]);
        };
    menu->showAt (element, presetbrowser::menuRows (names, currentPresetName (presets)), hooks.menuScale(), &window);
}

void PresetsController::stepPreset (int direction)
{
    const auto names = presets.listPresets();
    const int target = presetbrowser::stepTarget (names.size(), names.indexOf (currentPresetName (presets)), direction);
    if (target < 0)
        return;

    if (isPresetModified (presets))
    {
        pendingPresetFile.clear();
        pendingPresetName = names[target];
        showConfirmChangeDialog();
        return;
    }
    selectPreset (names[target]);
}

bool PresetsController::selectPreset (const juce::String& name)
{
    hooks.closeAllStrips();
    if (! presets.loadPresetByName (name))
        return false;
    presetLoaded();
    return true;
}

void PresetsController::presetLoaded()
{
    dropPresetDialogs();
    hooks.forgetLayerZeroNoteCounts();
    refreshPresetLabel();
}

void PresetsController::dropPresetDialogs()
{
    // Both dialogs and the change they hold back speak of the preset that was current when they opened:
    // after another one loaded, "Don't save" would drop its changes unasked and a save-as would store it
    // under the old preset's name.
    resumeAfterSaveAs = false;
    clearPendingPresetChange();
    hideConfirmChangeDialog();
    hideSaveAsDialog();
}

//==================================================================================================
// Saving

void PresetsController::pressSavePreset (bool shiftHeld)
{
    if (shiftHeld && presets.saveCurrentPreset())
        refreshPresetLabel();
    else
        showSaveAsDialog();
}

void PresetsController::setDialogShown (const char* name, bool shown)
{
    auto* dialog = renderer.findElement (name);
    if (dialog == nullptr)
        return;

    dialog->setVisible (shown);
    if (shown)
        dialog->toFront (false);
}

void PresetsController::showSaveAsDialog()
{
    setDialogShown (saveAsDialogName, true);
    if (auto* input = renderer.findTextEditor (saveAsInputName))
    {
        input->setText (presetbrowser::displayName (currentPresetName (presets)), false);
        if (input->isShowing()) // a window not on screen yet cannot take the focus
            input->grabKeyboardFocus();
        input->selectAll();
    }
}

void PresetsController::hideSaveAsDialog() { setDialogShown (saveAsDialogName, false); }

void PresetsController::confirmSaveAs()
{
    bool saved = false;
    auto* input = renderer.findTextEditor (saveAsInputName);
    const auto path = input != nullptr ? presetbrowser::cleanSaveName (input->getText()) : juce::String();
    const auto userFolder = presets.presetsRoot().getChildFile (presetbrowser::userFolderName);

    if (path.isNotEmpty() && presets.presetsRoot() != juce::File())
    {
        const auto file = userFolder.getChildFile (path + presetbrowser::presetExtension);
        // The cleaned path holds no "..", but the file is checked against the folder all the same.
        if (file.isAChildOf (userFolder) && presets.writePresetFile (file))
        {
            presets.setPresetNameAndFile (presetbrowser::userPrefix + path, file);
            presets.markPresetSaved();
            saved = true;
        }
    }

    refreshPresetLabel();
    hideSaveAsDialog();

    if (resumeAfterSaveAs)
    {
        resumeAfterSaveAs = false;
        if (saved)
            resumePendingPresetChange();
        else
            clearPendingPresetChange();
    }
}

void PresetsController::cancelSaveAs()
{
    resumeAfterSaveAs = false;
    clearPendingPresetChange();
    hideSaveAsDialog();
}

//==================================================================================================
// The confirm dialog and the pending change

void PresetsController::showConfirmChangeDialog() { setDialogShown (confirmDialogName, true); }

void PresetsController::hideConfirmChangeDialog() { setDialogShown (confirmDialogName, false); }

void PresetsController::answerYesSaveChanges()
{
    hideConfirmChangeDialog();
    if (presetbrowser::yesSavesInPlace (currentPresetName (presets)) && presets.saveCurrentPreset())
    {
        refreshPresetLabel();
        resumePendingPresetChange();
        return;
    }
    resumeAfterSaveAs = true;
    showSaveAsDialog();
}

void PresetsController::answerNoDontSave()
{
    hideConfirmChangeDialog();
    resumePendingPresetChange();
}

void PresetsController::answerCancelChange()
{
    clearPendingPresetChange();
    hideConfirmChangeDialog();
}

void PresetsController::resumePendingPresetChange()
{
    const auto file = pendingPresetFile;
    const auto name = pendingPresetName;
    clearPendingPresetChange();

    bool loaded = false;
    if (file.isNotEmpty())
    {
        hooks.closeAllStrips();
        loaded = presets.loadPresetFile (juce::File (file));
    }
    else if (name.isNotEmpty())
    {
        hooks.closeAllStrips();
        loaded = presets.loadPresetByName (name);
    }

    if (loaded)
        presetLoaded();
}

void PresetsController::clearPendingPresetChange()
{
    pendingPresetName.clear();
    pendingPresetFile.clear();
}

//==================================================================================================
// Preset files dropped on the window (keys and note editors take their own files first)

bool PresetsController::holdsPresetFile (const juce::StringArray& files)
{
    return presetbrowser::firstPresetFile (files).isNotEmpty();
}

void PresetsController::dropPresetFiles (const juce::StringArray& files)
{
    const auto path = presetbrowser::firstPresetFile (files);
    // Only an absolute path names a file; anything else is no file to load.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return;

    if (isPresetModified (presets))
    {
        pendingPresetName.clear();
        pendingPresetFile = path;
        showConfirmChangeDialog();
        return;
    }
    if (presets.loadPresetFile (juce::File (path)))
        presetLoaded();
}

//==================================================================================================
// The refresh from the processor

void PresetsController::syncFromProcessor()
{
    const bool modified = isPresetModified (presets);
    if (modified != shownPresetModified)
    {
        shownPresetModified = modified;
        refreshPresetLabel();
    }

    // The window's own loads and saves show their name at once; a name it did not show is a preset
    // loaded elsewhere (the host restoring its project), which settles the dialogs like any load.
    if (currentPresetName (presets) != shownPresetName)
    {
        dropPresetDialogs();
        refreshPresetLabel();
    }
}
