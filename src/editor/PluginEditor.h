#pragma once

#include "editor/ControlSync.h"
#include "editor/ControlWiring.h"
#include "editor/EditorTimer.h"
#include "editor/KeyboardMounting.h"
#include "editor/OctaveKeysnapController.h"
#include "editor/PresetsController.h"
#include "editor/StripSync.h"
#include "editor/ContextMenus.h"
#include "editor/ControlsController.h"
#include "exchange/DragLog.h"
#include "exchange/ClipDragOut.h"
#include "exchange/ClipOperations.h"
#include "exchange/KeyDrag.h"
#include "exchange/KeySelection.h"
#include "figma/DropdownMenu.h"
#include "figma/FigmaRenderer.h"
#include "platform/ExternalMidiDrop.h"
#include "platform/OwnWindowFileDrag.h"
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
#include <unordered_map>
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
                     private EditorTickSteps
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
    VexilloKeyboard* getLayerKeyboard (int layer) const;
    MidiNoteEditor* getNoteEditor (int layer) const;
    // Re-reads one key's clip from the processor into the note-count cache and the layer's keyboard.
    void refreshKeyClip (int key, int layer);

    // Empties the list of files dragged over a keyboard and the key offsets read from them.
    void clearFileDragPreview();

    // Helpers shared by the editor's parts; they only read the processor.
    // The note-input quantise grid in beats while quantisation is on, else 0.
    static double quantizeGridBeats (PluginProcessor&);
    // The same grid whether quantisation is on or not: the note editors' editing grid; 0 without a value.
    static double noteGridBeats (PluginProcessor&);

    //==============================================================================================
    // Note-editor strips (PluginEditorStrips.cpp): one per layer, shown over the layer's keyboard while it
    // shows a key's clip. Every edit there is stored in the processor as one undo step.

    // Loads the key's clip into the layer's strip, shows it over the keyboard and gives it the focus.
    void openKeyInStrip (int key, int layer);
    // The same without the focus, only for a strip that is showing another key or layer.
    void showKeyInStrip (int key, int layer);
    // Lays the layer's open strip over its keyboard; dialogOpen 1 or 0, or -1 to look the dialogs up.
    void placeStrip (int layer, int dialogOpen);
    // Hides the layer's strip, silencing its previews, and withdraws its play-from point.
    void closeStrip (int layer);
    void closeAllStrips();
    // The note context menu's entry: the channel its items offer for the strip's selection.
    void showNoteContextMenu (int layer, juce::Point<int> screenPosition);

    // The right-click menus (PluginEditorContextMenus.cpp). The rows of both menus, from the channel they
    // show (1..16, -1 none, -2 mixed), whether there is something to act on, and which menu.
    std::vector<DropdownMenu::Item> buildClipMenuItems (int channel, bool enabled, bool noteVariant) const;
    // A right click on a key: the menu acts on the keyboard's selection when it holds the key, else on it.
    void showClipContextMenu (int key, int layer, juce::Point<int> screenPosition);
    // Runs a clip menu's chosen row on the keys captured when it opened.
    void runClipMenuChoice (const vexillo::menus::ClipMenuTarget& target, int id);
    // The note menu of a strip, showing channel for its selected notes; rows go to the note editor.
    void openNoteMenu (MidiNoteEditor& noteEditor, int channel, juce::Point<int> screenPosition);
    // Quantises the keys' whole clips to the note-input grid, in one undo step.
    void quantizeKeyClips (const std::set<int>& keys, int layer);
    // Flips note-input quantisation.
    void toggleSnapping();

    //==============================================================================================
    // The section controllers, built with the window.
    PresetsController& presets() noexcept { return *presetsController; }
    OctaveKeysnapController& octaveKeysnap() noexcept { return *octaveKeysnapController; }
    ControlsController& controls() noexcept { return *controlsController; }

    // Routing for the other sections: Ctrl+S in a strip saves in place or asks for a name; a strip's drag
    // that bypasses its grid shows note-input quantisation as off; the strips' keyboards light the
    // modifier keys as the main ones do.
    void refreshPresetLabel();
    void showSaveAsDialog();
    void setGridBypass (bool bypassed);
    ModifierFlags getModifierLights() const;

    //==============================================================================================
    // Clip exchange (PluginEditorClipExchange.cpp): selections across layers, key drags, the clipboard,
    // dropped files and the drag-out. Every clip change is one processor store (one undo step).
    // The keyboard standing for a layer: its note editor's strip keyboard while that shows, else the main.
    VexilloKeyboard* keyboardForLayer (int layer) const;
    // Every visible layer's selection (as keyboardForLayer holds it), plus keys under layer.
    vexillo::exchange::KeySelection collectKeySelection (int layer, const std::set<int>& keys) const;
    void onKeySelectionChanged (int layer, const std::set<int>& keys, int key);
    bool extendKeySelectionAcrossLayers (int layer, int key);
    void clearKeyDragHighlights();
    void placeDragLegend (int key, int layer);
    // A clip drag of a keyboard's selection; true once the pointer has left the window.
    bool handleKeyDrag (int layer, const std::set<int>& keys, int anchorKey, juce::Point<int> screenPos, bool copy,
                        bool mix, bool transpose, bool released);
    void copyClipsAsXml (const vexillo::exchange::KeySelection& selection, bool cut);
    void pasteClipsFromXml (const vexillo::exchange::KeySelection& targets, bool transpose, bool mix);
    // Empties the selected keys of every visible layer, as the keyboards standing for them hold them.
    void deleteSelectedClips();
    void dropFilesOnKey (const juce::StringArray& files, int key, int layer);
    const vexillo::exchange::ClipDragOut& getClipDragOut() const noexcept { return clipDragOut; }
    // Starts the system's file drag of a written clip file; JUCE's external drag unless a test replaces it.
    std::function<void (const juce::String& path)> startExternalFileDrag;

    FigmaRenderer* getRenderer() const noexcept { return renderer.get(); }
    const EditorTimerSchedule& getTimerSchedule() const noexcept { return schedule; }
    const ExternalMidiDrop::Registration& getDropRegistration() const noexcept { return dropTarget; }
    // The drag log's record of the files dragged onto and dropped on this window.
    ExternalMidiDrop::WindowDropLog& getDropLog() noexcept { return dropLog; }
    juce::ComponentBoundsConstrainer& getBoundsConstrainer() noexcept { return constrainer; }
    int getVisibleKeyboardCount() const noexcept { return visibleKeyboardCount; }
    MidiMonitor* getMidiMonitor() const noexcept { return midiMonitor.get(); }
    juce::Label* getVersionLabel() const noexcept { return versionLabel.get(); }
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

    void buildFromLayout();
    void openFallbackWindow();

    // The window's scale of the design: the menus open at it.
    float menuScale() const;

    // The steps of the refresh from the processor that are the window's own, in their order.
    void syncLayerZeroKeyboard();
    void syncUpperKeyboards();
    void syncCascadeLinks();

    // Construction steps of the window's later parts: the version label, the keyboard layers with their
    // strips and the monitor.
    void buildVersionLabel();
    void mountKeyboard();
    void mountKeyboardLayer (const juce::String& elementName, int layer, std::unique_ptr<VexilloKeyboard>& target);
    void wireKeyboardCallbacks (VexilloKeyboard& keyboard, int layer);
    void wireContextMenus (VexilloKeyboard& keyboard, int layer);
    void refreshStoredClips (const vexillo::exchange::ClipStoreResult& result);
    void createNoteEditor (int layer);
    // The strip's fourteen callbacks and its small keyboard's, set once at mount.
    void wireNoteEditor (MidiNoteEditor& editor, int layer);
    void wireStripKeyboard (MidiNoteEditor& editor, int layer);
    // A key's stored clip into a strip.
    void loadClipIntoStrip (MidiNoteEditor& editor, int key, int layer);
    void presentKeyInStrip (MidiNoteEditor& editor, int key, int layer);
    bool isPresetDialogShown() const;
    // The per-tick steps of one open strip, in the order the sync runs them.
    void syncStripKeyboard (MidiNoteEditor& editor, int layer, bool clipsChanged, const std::set<int>& recordingKeys,
                            const std::unordered_map<int, std::vector<double>>& playheads);
    void syncStripGhosts (MidiNoteEditor& editor, int layer, bool clipsChanged,
                          const std::unordered_map<int, std::vector<double>>& playheads,
                          const std::unordered_map<int, std::set<int>>& sounding);
    void showLiveTake (MidiNoteEditor& editor, int layer, bool dialogOpen);
    void followMusician (MidiNoteEditor& editor, int layer, int previousRootKey, bool clipsChanged, bool dialogOpen,
                         const std::vector<CascadeTrigger>& triggers,
                         std::unordered_map<int, std::vector<double>>& playheads,
                         std::unordered_map<int, std::set<int>>& sounding);
    void postPlayFrom (int layer, int key, double positionMs);
    void loadLayerClips();
    void placeLayers();
    void syncLayerPlayback (VexilloKeyboard& keyboard, int layer, const std::set<int>& recordingKeys);
    void syncLayerClips (VexilloKeyboard& keyboard, int layer, const std::set<int>& skippedKeys);
    void mountMidiMonitor();
    // The trash button's release: clears the monitor history when the pointer is still over the button.
    void clearMonitorOnRelease (FigmaElement& trash, const juce::MouseEvent&);
    // The monitor's drag-out: writes the history as a MIDI file and hands it to an external drag.
    void exportMonitorAsDrag();

    // A key the focused layer's note editor (or else the first one shown) takes; false while none does.
    bool passKeyToNoteEditors (const juce::KeyPress&);
    // After a load every layer-0 key is re-read by the next refresh.
    void forgetLayerZeroNoteCounts();

    // A plain click outside a keyboard clears that keyboard's key selection.
    void clearSelectionsOutside (juce::Component* clicked);

    PluginProcessor& processor;
    std::unique_ptr<FigmaRenderer> renderer;
    bool layoutLoaded = false;

    // The section controllers; they wire elements of the renderer's tree and go before it.
    std::unique_ptr<PresetsController> presetsController;
    std::unique_ptr<OctaveKeysnapController> octaveKeysnapController;
    std::unique_ptr<ControlsController> controlsController;

    // The views mounted into the layout; destroyed before the renderer whose tree holds them.
    std::array<std::unique_ptr<VexilloKeyboard>, 3> layerKeyboards;
    std::unique_ptr<CascadeOverlay> cascadeOverlay;
    std::array<std::unique_ptr<MidiNoteEditor>, 3> noteEditors;

    // Sync state: what the periodic refresh last applied to the keyboards.
    int lastRootKey = -1;
    int appliedModifierBase = -1;
    bool appliedResamplingDisplay = false;
    int seenClipChangeCounter = 0;
    std::set<int> previousRecordingKeys;
    int previewEventCount = -1;

    juce::ComponentBoundsConstrainer constrainer;

    // Keyboard geometry: the distance between layer elements, the design height, and what moves with the
    // layers.
    int layerPitch = 0;
    int designHeight = 0;
    int visibleKeyboardCount = 0;
    std::vector<std::pair<FigmaElement*, int>> layerFollowers;
    bool dragLegendShown = false;

    // Clip exchange state: the anchor of Shift-clicks across layers, the key a drag last hovered, the file
    // being dragged out.
    vexillo::exchange::SelectionAnchor selectionAnchor;
    vexillo::exchange::KeyDragHover dragHover;
    vexillo::exchange::ClipDragOut clipDragOut;
    vexillo::platform::OwnWindowFileDrag ownWindowDrag;
    // One end of the drag-out: the system drag's (released false) or the pointer's release.
    void endClipDragOut (bool released, bool overOwnWindow);
    void wireClipExchange (VexilloKeyboard& keyboard, int layer);
    void exportSelectionAsMidiDrag (const std::set<int>& keys, int layer, int anchorKey);
    void refreshStoredKeys (const vexillo::exchange::ClipStoreResult& result);
    std::set<int> fileDragTargets (const juce::StringArray& files, int key);

    juce::StringArray draggedFiles;
    std::vector<int> draggedKeyOffsets;

    std::array<std::array<int, 128>, 3> noteCountCache {};

    // The note-editor sync's own memory, per layer, and the live view's clock origin.
    std::array<stripsync::LayerStripMemory, 3> stripMemory {};
    int stripClipChangeCounter = 0;
    double recordingClockOrigin = -1.0;

    bool resizingFromCode = false;
    EditorTimerSchedule schedule; // window shown, width debounce, tick parity

    float trashAlpha = trashOpacityIdle;
    // Mounted over the layout's "monitor" element; destroyed before the renderer whose tree holds it.
    std::unique_ptr<MidiMonitor> midiMonitor;

    // The version label, in the renderer's tree.
    std::unique_ptr<juce::Label> versionLabel;
    ExternalMidiDrop::Registration dropTarget;
    ExternalMidiDrop::WindowDropLog dropLog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};
