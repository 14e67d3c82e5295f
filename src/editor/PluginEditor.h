#pragma once

#include "editor/ClipExchangeController.h"
#include "editor/ControlSync.h"
#include "editor/ContextMenusController.h"
#include "editor/ControlWiring.h"
#include "editor/EditorTimer.h"
#include "editor/KeyboardMounting.h"
#include "editor/LayerViews.h"
#include "editor/StripsController.h"
#include "exchange/DragLog.h"
#include "figma/DropdownMenu.h"
#include "figma/FigmaRenderer.h"
#include "platform/ExternalMidiDrop.h"
#include "views/CascadeOverlay.h"
#include "views/KeysnapFill.h"
#include "views/MidiNoteEditor.h"
#include "views/VexilloKeyboard.h"
#include "views/MidiMonitor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class PluginProcessor;

// The plug-in window: the embedded layout scaled to the window, the views mounted into it and the 16 ms
// refresh from the processor. It holds copies of what it shows and reaches the engine only through the
// processor's editor calls, its atomics and its keyboard states. Message thread only; destroying it
// touches no clip: the processor and its clips live on.
class PluginEditor : public juce::AudioProcessorEditor,
                     public juce::Timer,
                     public juce::FileDragAndDropTarget,
                     private EditorTickSteps,
                     private LayerViews
{
public:
    // Builds the window from the embedded layout.
    explicit PluginEditor (PluginProcessor&);
    // The same from another design source (tests: an empty one gives the fall-back window).
    PluginEditor (PluginProcessor&, FigmaRenderer::ResourceSource);
    ~PluginEditor() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    void timerCallback() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // Shows the first count layers (clamped to 1..3) and sizes the window for them.
    void setVisibleKeyboardCount (int count);

    // The keyboard of layer 1 or 2 when that layer has one, else the layer-0 keyboard (null without).
    VexilloKeyboard* getLayerKeyboard (int layer) const override;
    MidiNoteEditor* getNoteEditor (int layer) const override;
    // A key of the layer that teaches its scale: key snapping on, outside the modifier octave and the range.
    bool isKeysnapControlKey (int key, int layer) const;
    // Re-reads one key's clip from the processor into the note-count cache and the layer's keyboard.
    void refreshKeyClip (int key, int layer) override;

    // Helpers shared by the editor's parts; they only read the processor.
    // The note-input quantise grid in beats while quantisation is on, else 0.
    static double quantizeGridBeats (PluginProcessor&);
    // The same grid whether quantisation is on or not: the note editors' editing grid; 0 without a value.
    static double noteGridBeats (PluginProcessor&);
    // The current preset's name, copied under the engine mutex.
    static juce::String currentPresetName (PluginProcessor&);
    static bool isPresetModified (PluginProcessor&);
    // Modifier 0 (record) while a take runs.
    static bool isRecordIndicatorOn (PluginProcessor&, int modifier);
    static bool isModifierHeld (PluginProcessor&, int modifier);
    // During a take: whether it started as a resample (thru) take; otherwise whether thru is held now.
    static bool isResampleIndicatorOn (PluginProcessor&);

    //==============================================================================================
    // Control labels and refreshers: each brings one group of the layout's controls up to the
    // processor's settings, touching an element only where its text or lit state changes.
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
    void showQuantizeValueMenu (bool clip, FigmaElement* element);
    void showQuantizeUnitMenu (bool clip, FigmaElement* element);
    void showVelocityControlDropdown (FigmaElement* element);
    void showLoopLengthDropdown (FigmaElement* element);
    void showModifierDropdown (const ModButtonDef& row, FigmaElement* element);

    // The lights of the modifier keys and buttons, from the processor's published state.
    ModifierFlags getModifierLights() const;

    // Set while a note editor drag bypasses its grid: the note-input quantise controls show as off.
    void setGridBypass (bool bypassed);

    //==============================================================================================
    // The note-editor strips, one per layer over its keyboard.
    StripsController& strips() noexcept { return *stripsController; }
    // The strips' own closing, for the preset section: a preset load closes every strip first.
    void closeAllStrips();

    // The right-click menus of the keys and of the strips.
    ContextMenusController& contextMenus() noexcept { return *contextMenusController; }

    //==============================================================================================
    // Preset controls (PluginEditorPresets.cpp): the name in the top bar, the folder menu, the step
    // buttons, the save and save-as dialogs and the confirm dialog that holds back a preset change
    // while the current preset has unsaved changes.
    void refreshPresetLabel();
    void showPresetMenu (FigmaElement* element);
    // +1 next, -1 previous, wrapping; asks first when the current preset is modified.
    void stepPreset (int direction);
    // Loads a preset by name with the strips closed; false when it does not load.
    bool selectPreset (const juce::String& name);
    // The save button's release: Shift saves in place, anything else (or a failed save) asks for a name.
    void pressSavePreset (bool shiftHeld);
    void showSaveAsDialog();
    void hideSaveAsDialog();
    void confirmSaveAs();
    void cancelSaveAs();
    void showConfirmChangeDialog();
    void hideConfirmChangeDialog();
    // The confirm dialog's answers.
    void answerYesSaveChanges();
    void answerNoDontSave();
    void answerCancelChange();
    void resumePendingPresetChange();
    void clearPendingPresetChange();
    // After any preset loaded: no change waits any more, both dialogs close, the label and layer 0 follow.
    void presetLoaded();
    void dropPresetDialogs();
    const juce::String& getPendingPresetName() const noexcept { return pendingPresetName; }
    const juce::String& getPendingPresetFile() const noexcept { return pendingPresetFile; }

    //==============================================================================================
    // Clip exchange: selections across layers, key drags, the clipboard, dropped files and the drag-out.
    ClipExchangeController& clipExchange() noexcept { return *clipExchangeController; }

    FigmaRenderer* getRenderer() const noexcept { return renderer.get(); }
    const EditorTimerSchedule& getTimerSchedule() const noexcept { return schedule; }
    const ExternalMidiDrop::Registration& getDropRegistration() const noexcept { return dropTarget; }
    // The drag log's record of the files dragged onto and dropped on this window.
    ExternalMidiDrop::WindowDropLog& getDropLog() noexcept { return dropLog; }
    juce::ComponentBoundsConstrainer& getBoundsConstrainer() noexcept { return constrainer; }
    int getVisibleKeyboardCount() const noexcept { return visibleKeyboardCount; }
    MidiMonitor* getMidiMonitor() const noexcept { return midiMonitor.get(); }
    juce::Label* getVersionLabel() const noexcept { return versionLabel.get(); }
    // The octave control: the layout's text element, or the fall-back slider with its caption.
    FigmaElement* getOctaveTextElement() const noexcept { return octaveTextElement; }
    juce::Slider* getOctaveSlider() const noexcept { return octaveSlider.get(); }
    juce::Label* getOctaveSliderLabel() const noexcept { return octaveSliderLabel.get(); }
    KeysnapFill* getKeysnapFill() const noexcept { return keysnapFill.get(); }
    float getTrashOpacity() const noexcept { return trashAlpha; }

private:
    // EditorTickSteps: the timer's steps, in the order the schedule runs them.
    int currentWindowWidth() override;
    void saveWindowWidth() override;
    void syncKeyboards() override;
    void updateMonitorRange() override;
    void updateTrashOpacity() override;
    void upkeepDropTarget() override;
    void syncFromProcessor() override;

    // The section controllers and their links to each other and to the editor's own parts.
    void makeControllers();
    void buildFromLayout();
    void openFallbackWindow();

    // Construction steps filled by the window's later parts: control wiring, the version label, the
    // keyboard layers with their strips, the monitor and the modifier-octave control.
    void wireControls();
    void wirePresetControls();
    void wireModifierButton (const ModButtonDef& row);
    void wireQuantizeMenus();
    void wireSettingControls();
    // An amount field: Ctrl-click and double click reset it, a vertical drag changes it.
    // quantiseAmount: the note-input quantise amount (storing it re-times), else the velocity control amount.
    void wireAmountField (const char* name, const AmountField& field, bool quantiseAmount, int& dragStart);
    int readAmount (bool quantiseAmount) const;
    void setAmount (bool quantiseAmount, int value);
    void pressModifierButton (int modifier, bool down);
    // Whether a menu may open from the element now (the shared opening rule); closes the open one when
    // the element owns it.
    bool mayOpenMenuFrom (FigmaElement* element);
    void showMenu (FigmaElement* element, std::vector<DropdownMenu::Item> rows, int minWidth, int maxHeight,
                   std::function<void (int)> onChoice);
    float menuScale() const;

    // Element helpers: skipped silently when the layout does not hold the element.
    void setElementText (const char* name, const juce::String& text);
    void setElementOn (const char* name, bool on, bool onlyOnChange);

    // The steps of the refresh from the processor, in their order.
    ControlSnapshot readControlSnapshot() const;
    void applyModifierButtonLights (const ControlChanges&);
    void applyToggleAndLabelChanges (const ControlChanges&);
    void syncLayerZeroKeyboard();
    void applyLabelChanges (const ControlChanges&);
    void syncUpperKeyboards();
    void syncCascadeLinks();
    void syncPresetLabel();
    void buildVersionLabel();
    void mountKeyboard();
    void mountKeyboardLayer (const juce::String& elementName, int layer, std::unique_ptr<VexilloKeyboard>& target);
    void wireKeyboardCallbacks (VexilloKeyboard& keyboard, int layer);
    void createNoteEditor (int layer);
    void loadLayerClips();
    void placeLayers();
    void syncLayerPlayback (VexilloKeyboard& keyboard, int layer, const std::set<int>& recordingKeys);
    void syncLayerClips (VexilloKeyboard& keyboard, int layer, const std::set<int>& skippedKeys);
    void syncKeysnap (VexilloKeyboard& keyboard, int layer);
    // The later parts' steps that follow the modifier octave and the key-snap range.
    void placeKeysnapHandles();
    void placeModifierOctaveHandle();
    void refreshOctaveControl();
    void mountMidiMonitor();
    // The modifier octave and the key-snap range as the octave control and the handles change them.
    void moveModifierOctave (int base);
    void applyModifierOctaveToKeyboards();
    void applyKeysnapRangeToKeyboards();
    void fitKeysnapRangeToModifierOctave (int newBase);
    void wireKeysnapHandles();
    void dragKeysnapHandle (bool lowHandle, const juce::MouseEvent&);
    void buildOctaveHandle (FigmaElement& handle);
    void buildOctaveText (FigmaElement& text);
    void buildOctaveSlider();
    void placeOctaveSlider();
    // The trash button's release: clears the monitor history when the pointer is still over the button.
    void clearMonitorOnRelease (FigmaElement& trash, const juce::MouseEvent&);
    // The monitor's drag-out: writes the history as a MIDI file and hands it to an external drag.
    void exportMonitorAsDrag();
    void buildOctaveControl();

    // A key the focused layer's note editor (or else the first one shown) takes; false while none does.
    bool passKeyToNoteEditors (const juce::KeyPress&);
    // After a load every layer-0 key is re-read by the next refresh.
    void forgetLayerZeroNoteCounts();
    void setDialogShown (const char* name, bool shown);

    // A plain click outside a keyboard clears that keyboard's key selection.
    void clearSelectionsOutside (juce::Component* clicked);

    // LayerViews: the layer's own keyboard.
    VexilloKeyboard* getMainKeyboard (int layer) const override;

    PluginProcessor& processor;
    std::unique_ptr<FigmaRenderer> renderer;
    bool layoutLoaded = false;

    // The controllers, made once the renderer is; they outlive the views that call them back.
    std::unique_ptr<StripsController> stripsController;
    std::unique_ptr<ClipExchangeController> clipExchangeController;
    std::unique_ptr<ContextMenusController> contextMenusController;

    // The views mounted into the layout; destroyed before the renderer whose tree holds them.
    std::array<std::unique_ptr<VexilloKeyboard>, 3> layerKeyboards;
    std::unique_ptr<CascadeOverlay> cascadeOverlay;
    std::array<std::unique_ptr<MidiNoteEditor>, 3> noteEditors;

    // Sync state: what the periodic refresh last applied to the keyboards.
    int appliedModifierBase = -1;
    bool appliedResamplingDisplay = false;
    int seenClipChangeCounter = 0;
    std::set<int> previousRecordingKeys;
    int previewEventCount = -1;
    std::pair<int, int> keysnapHandlesRange { -1, -1 }; // the key-snap range the handles were placed for
    bool gridBypass = false; // a note editor's drag bypasses its grid: quantise shows as off

    juce::ComponentBoundsConstrainer constrainer;

    // Keyboard geometry: the layer-0 key columns (layer-element coordinates) and element origin, the
    // distance between layer elements, the design height, and what moves with the layers.
    std::vector<KeyColumn> keyColumns;
    int layerZeroOrigin = 0;
    float octaveWidth = 0.0f;
    int layerPitch = 0;
    int designHeight = 0;
    int visibleKeyboardCount = 0;
    std::vector<std::pair<FigmaElement*, int>> layerFollowers;
    std::unique_ptr<KeysnapFill> keysnapFill;
    int keysnapFillY = 0;

    std::array<std::array<int, 128>, 3> noteCountCache {};

    // What the controls last showed, and the amount fields' values when their drag began.
    ControlSyncCache controlCache;
    int velocityAmountDragStart = velocityAmountField.resetValue;
    int quantizeAmountDragStart = 100;
    bool shownPresetModified = false;
    // A preset change waiting for the confirm dialog: a name to load or a dropped file, never both.
    juce::String pendingPresetName;
    juce::String pendingPresetFile;
    bool resumeAfterSaveAs = false; // "yes" had to ask for a name: the change goes on after the save-as
    juce::String shownPresetName = juce::String::charToString (1); // equals no preset name

    bool resizingFromCode = false;
    EditorTimerSchedule schedule; // window shown, width debounce, tick parity

    float trashAlpha = trashOpacityIdle;
    // Mounted over the layout's "monitor" element; destroyed before the renderer whose tree holds it.
    std::unique_ptr<MidiMonitor> midiMonitor;

    // The version label (in the renderer's tree) and the octave control in one of its three forms: the
    // layout's handle or text element, or a slider with its caption on the editor itself.
    std::unique_ptr<juce::Label> versionLabel;
    FigmaElement* octaveTextElement = nullptr;
    std::unique_ptr<juce::Slider> octaveSlider;
    std::unique_ptr<juce::Label> octaveSliderLabel;
    bool octaveTextDragActive = false;
    int octaveTextPressY = 0;
    int octaveTextStartBase = 0;
    float handlePressX = 0.0f; // layer-0 keyboard coordinates
    int handleStartBase = 0;
    ExternalMidiDrop::Registration dropTarget;
    ExternalMidiDrop::WindowDropLog dropLog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};
