#pragma once

#include "editor/ControlSync.h"
#include "editor/ControlWiring.h"
#include "figma/DropdownMenu.h"
#include "figma/FigmaRenderer.h"
#include "processor/WindowPorts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// The window's controls: every setting control of the layout wired to its setting, the labels and lit
// states that show the settings, the controls' dropdown menus, the amount fields, the modifier buttons,
// and the part of the periodic refresh that keeps them in step with the engine. Message thread only.
// Settings are read from the settings port and changed through its setters, which also raise the
// requests the audio thread acts on.
class ControlsController
{
public:
    // What the controller needs of the rest of the window.
    struct WindowHooks
    {
        std::function<float()> menuScale;                    // the window's scale of the design
        std::function<void (int count)> showKeyboardCount;   // the add and remove keyboard buttons
    };

    // window: the component the menus open in.
    ControlsController (SettingsAndRequests&, FigmaRenderer&, juce::Component& window, WindowHooks);

    // Wires the layout's modifier buttons and setting controls and shows the current settings.
    void wire();

    // The refresh's step (every second tick): lights and labels follow the settings and published state.
    void syncFromProcessor();

    // Set while a note editor drag bypasses its grid: the note-input quantise controls show as off.
    void setGridBypass (bool bypassed);

    // The lights of the modifier keys and buttons, from the engine's published state.
    ModifierFlags getModifierLights() const;

    // Modifier 0 (record) while a take runs.
    static bool isRecordIndicatorOn (const SettingsAndRequests&, int modifier);
    static bool isModifierHeld (const SettingsAndRequests&, int modifier);
    // During a take: whether it started as a resample (thru) take; otherwise whether thru is held now.
    static bool isResampleIndicatorOn (const SettingsAndRequests&);

private:
    void wireModifierButton (const ModButtonDef& row);
    void pressModifierButton (int modifier, bool down);
    void wireQuantizeMenus();
    void wireSettingControls();
    // An amount field: Ctrl-click and double click reset it, a vertical drag changes it.
    // quantiseAmount: the note-input quantise amount (storing it re-times), else the velocity control amount.
    void wireAmountField (const char* name, const AmountField& field, bool quantiseAmount, int& dragStart);
    int readAmount (bool quantiseAmount) const;
    void setAmount (bool quantiseAmount, int value);

    // Each brings one group of the controls up to the settings, touching an element only where its text
    // or lit state changes.
    void refreshLoopLabel();
    void refreshResamplingLabel();
    void refreshLayerModeRadio();
    void refreshTriggerMode();
    void refreshMonoPoly();
    void refreshLoopLengthLabel();
    void refreshVelocitySourceLabel();
    void refreshDynamicsAmountText();
    void refreshQuantizeLabels();
    void refreshQuantizeControls();
    // Note-input quantisation is on and no note editor drag bypasses the grid.
    bool isNoteQuantizeActive() const;

    // Dropdown menus of the controls, opened under the pressed element; a second press closes them.
    void showMenu (FigmaElement* element, std::vector<DropdownMenu::Item> rows, int minWidth, int maxHeight,
                   std::function<void (int)> onChoice);
    void showQuantizeValueMenu (bool clip, FigmaElement* element);
    void showQuantizeUnitMenu (bool clip, FigmaElement* element);
    void showVelocityControlDropdown (FigmaElement* element);
    void showLoopLengthDropdown (FigmaElement* element);
    void showModifierDropdown (const ModButtonDef& row, FigmaElement* element);

    // The steps of the refresh, in their order.
    ControlSnapshot readControlSnapshot() const;
    void applyModifierButtonLights (const ControlChanges&);
    void applyToggleAndLabelChanges (const ControlChanges&);
    void applyLabelChanges (const ControlChanges&);

    SettingsAndRequests& settings;
    FigmaRenderer& renderer;
    juce::Component& window;
    WindowHooks hooks;

    // What the controls last showed, and the amount fields' values when their drag began.
    ControlSyncCache controlCache;
    // Tells the musician of takes the full clips ended or refused since the last refresh.
    void reportFullTakes();
    uint32_t takesEndedFullSeen = 0, takesRefusedFullSeen = 0;
    int velocityAmountDragStart = velocityAmountField.resetValue;
    int quantizeAmountDragStart = 100;
    bool gridBypass = false; // a note editor's drag bypasses its grid: quantise shows as off

    JUCE_DECLARE_NON_COPYABLE (ControlsController)
};
