#pragma once

#include "figma/FigmaRenderer.h"
#include "processor/WindowPorts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The preset controls of the top bar: the current preset's name with its folder menu, the step buttons,
// the save button with its save-as dialog, the confirm dialog that holds back a preset change while the
// current preset has unsaved changes, and ".sketch" files dropped on the window. Message thread only; the
// preset store's calls take the engine mutex themselves.
class PresetsController
{
public:
    // What the controller needs of the rest of the window.
    struct WindowHooks
    {
        std::function<void()> closeAllStrips;            // before any load: the strips show the old clips
        std::function<void()> forgetLayerZeroNoteCounts; // after a load: the next refresh re-reads layer 0
        std::function<float()> menuScale;                // the window's scale of the design, for the menu
    };

    // window: the component the folder menu opens in.
    PresetsController (PresetStore&, FigmaRenderer&, juce::Component& window, WindowHooks);

    // Wires the layout's preset elements and shows the current name; the dialogs wait hidden.
    void wire();

    // The current preset's name, copied under the engine mutex.
    static juce::String currentPresetName (PresetStore&);
    static bool isPresetModified (PresetStore&);

    void refreshPresetLabel();
    void showPresetMenu (FigmaElement* element);
    // +1 next, -1 previous, wrapping; asks first when the current preset is modified.
    void stepPreset (int direction);
    // Loads a preset by name with the strips closed; false when it does not load.
    bool selectPreset (const juce::String& name);
    // The save button's release: Shift saves in place, anything else (or a failed save) asks for a name.
    void pressSavePreset (bool shiftHeld);
    void showSaveAsDialog();
    void confirmSaveAs();
    void cancelSaveAs();
    // The confirm dialog's answers.
    void answerYesSaveChanges();
    void answerNoDontSave();
    void answerCancelChange();
    const juce::String& getPendingPresetName() const noexcept { return pendingPresetName; }
    const juce::String& getPendingPresetFile() const noexcept { return pendingPresetFile; }

    // Whether dropped files hold a preset the window loads.
    static bool holdsPresetFile (const juce::StringArray& files);
    // Loads the first preset file dropped on the window, asking first when the current preset is modified.
    void dropPresetFiles (const juce::StringArray& files);

    // The refresh's step (every second tick): the label follows the modified flag, and a name the window
    // did not show is a preset loaded elsewhere.
    void syncFromProcessor();

private:
    void hideSaveAsDialog();
    void showConfirmChangeDialog();
    void hideConfirmChangeDialog();
    void resumePendingPresetChange();
    void clearPendingPresetChange();
    // After any preset loaded: no change waits any more, both dialogs close, the label and layer 0 follow.
    void presetLoaded();
    void dropPresetDialogs();
    void setDialogShown (const char* name, bool shown);

    PresetStore& presets;
    FigmaRenderer& renderer;
    juce::Component& window;
    WindowHooks hooks;

    bool shownPresetModified = false;
    // A preset change waiting for the confirm dialog: a name to load or a dropped file, never both.
    juce::String pendingPresetName;
    juce::String pendingPresetFile;
    bool resumeAfterSaveAs = false; // "yes" had to ask for a name: the change goes on after the save-as
    juce::String shownPresetName = juce::String::charToString (1); // equals no preset name

    JUCE_DECLARE_NON_COPYABLE (PresetsController)
};
