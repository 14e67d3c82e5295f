#pragma once

#include "editor/ClipExchangeController.h"
#include "editor/ControlSync.h"
#include "editor/ContextMenusController.h"
#include "editor/ControlWiring.h"
#include "editor/EditorTimer.h"
#include "editor/KeyboardsController.h"
#include "editor/WindowSizing.h"
#include "editor/LayerViews.h"
#include "editor/OctaveKeysnapController.h"
#include "editor/PresetsController.h"
#include "editor/ControlsController.h"
#include "editor/StripsController.h"
#include "exchange/DragLog.h"
#include "figma/DropdownMenu.h"
#include "figma/FigmaRenderer.h"
#include "platform/ExternalMidiDrop.h"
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

    // Shows the first count layers (clamped to 1..3) and sizes the window for them and its screen.
    void setVisibleKeyboardCount (int count);
    void parentHierarchyChanged() override;

    // The keyboard of layer 1 or 2 when that layer has one, else the layer-0 keyboard (null without).
    VexilloKeyboard* getLayerKeyboard (int layer) const override;
    MidiNoteEditor* getNoteEditor (int layer) const override;
    // Re-reads one key's clip from the processor into the note-count cache and the layer's keyboard.
    void refreshKeyClip (int key, int layer) override;
    // The keyboard layers, their mounting and their refresh.
    KeyboardsController& keyboards() noexcept { return *keyboardsController; }

    // Helpers shared by the editor's parts; they only read the clip store.
    // The note-input quantise grid in beats while quantisation is on, else 0.
    static double quantizeGridBeats (const ClipStore&);
    // The same grid whether quantisation is on or not: the note editors' editing grid; 0 without a value.
    static double noteGridBeats (const ClipStore&);

    //==============================================================================================
    // The note-editor strips, one per layer over its keyboard.
    StripsController& strips() noexcept { return *stripsController; }

    // The right-click menus of the keys and of the strips.
    ContextMenusController& contextMenus() noexcept { return *contextMenusController; }

    //==============================================================================================
    // The section controllers, built with the window.
    PresetsController& presets() noexcept { return *presetsController; }
    OctaveKeysnapController& octaveKeysnap() noexcept { return *octaveKeysnapController; }
    ControlsController& controls() noexcept { return *controlsController; }

    //==============================================================================================
    // Clip exchange: selections across layers, key drags, the clipboard, dropped files and the drag-out.
    ClipExchangeController& clipExchange() noexcept { return *clipExchangeController; }

    FigmaRenderer* getRenderer() const noexcept { return renderer.get(); }
    const ExternalMidiDrop::Registration& getDropRegistration() const noexcept { return dropTarget; }
    // The drag log's record of the files dragged onto and dropped on this window.
    ExternalMidiDrop::WindowDropLog& getDropLog() noexcept { return dropLog; }
    juce::ComponentBoundsConstrainer& getBoundsConstrainer() noexcept { return constrainer; }
    int getVisibleKeyboardCount() const noexcept { return visibleKeyboardCount; }
    MidiMonitor* getMidiMonitor() const noexcept { return midiMonitor.get(); }
    juce::Label* getVersionLabel() const noexcept { return versionLabel.get(); }
    float getTrashOpacity() const noexcept { return trashAlpha; }
    // Whether the pictures the next layer's first paint needs (design elements, key faces) are drawn.
    bool isNextLayoutReady() const noexcept { return nextLayoutReady; }

private:
    // EditorTickSteps: the timer's steps, in the order the schedule runs them.
    int currentWindowWidth() override;
    void saveWindowWidth() override;
    void syncKeyboards() override;
    void updateMonitorRange() override;
    void updateTrashOpacity() override;
    void upkeepDropTarget() override;
    void syncFromProcessor() override;
    void keepBackingStore() override;
    void prepareNextLayout() override;

    // The section controllers and their links to each other and to the editor's own parts.
    void makeControllers();
    void buildFromLayout();
    void openFallbackWindow();

    // The window's scale of the design: the menus open at it.
    float menuScale() const;

    // Construction steps of the window's later parts: the version label, the keyboard layers with their
    // strips and the monitor.
    void buildVersionLabel();
    void mountKeyboard();
    void createNoteEditor (int layer);
    void placeLayers();
    // Draws ahead the key faces of the keyboards a window of `layers` layers and `width` shows, at their
    // places there and its display scale; at most maxPictures. True once all are ready.
    bool prepareKeyFaces (int layers, int width, float scale, int maxPictures);
    // Sizes the window for the visible layers on its screen; the standalone app's window moves onto it.
    void fitWindowToItsScreen();
    WindowFit fitFor (int layers) const;
    void mountMidiMonitor();
    // The trash button's release: clears the monitor history when the pointer is still over the button.
    void clearMonitorOnRelease (FigmaElement& trash, const juce::MouseEvent&);
    // The monitor's drag-out: writes the history as a MIDI file and hands it to an external drag.
    void exportMonitorAsDrag();

    // A key the focused layer's note editor (or else the first one shown) takes; false while none does.
    bool passKeyToNoteEditors (const juce::KeyPress&);
    // A plain click outside a keyboard clears that keyboard's key selection.
    void clearSelectionsOutside (juce::Component* clicked);

    // LayerViews: the layer's own keyboard.
    VexilloKeyboard* getMainKeyboard (int layer) const override;

    PluginProcessor& processor;
    std::unique_ptr<FigmaRenderer> renderer;
    bool layoutLoaded = false;

    // The section controllers, made once the renderer is; they wire elements of the renderer's tree and
    // outlive the views that call them back.
    std::unique_ptr<PresetsController> presetsController;
    std::unique_ptr<OctaveKeysnapController> octaveKeysnapController;
    std::unique_ptr<ControlsController> controlsController;
    std::unique_ptr<StripsController> stripsController;
    std::unique_ptr<ClipExchangeController> clipExchangeController;
    std::unique_ptr<ContextMenusController> contextMenusController;
    // Owns the keyboard layers (in the renderer's tree) and destroys them before the renderer.
    std::unique_ptr<KeyboardsController> keyboardsController;

    // The strips mounted into the layout; destroyed before the renderer whose tree holds them.
    std::array<std::unique_ptr<MidiNoteEditor>, 3> noteEditors;

    juce::ComponentBoundsConstrainer constrainer;

    // Keyboard geometry: the distance between layer elements, the design height, and what moves with the
    // layers.
    int layerPitch = 0;
    int designHeight = 0;
    int visibleKeyboardCount = 0;
    std::vector<std::pair<FigmaElement*, int>> layerFollowers;

    bool resizingFromCode = false;
    juce::ComponentPeer* fittedPeer = nullptr; // the window the editor last fitted itself to, once there
    // The desktop's work area (physical pixels) as read at the last fit; none when it publishes none. The
    // tick's look at the next layer's size uses it rather than asking the X server every 16 ms.
    std::optional<juce::Rectangle<int>> desktopWorkArea;
    EditorTimerSchedule schedule; // window shown, width debounce, tick parity
    bool nextLayoutReady = false;

    float trashAlpha = trashOpacityIdle;
    // Mounted over the layout's "monitor" element; destroyed before the renderer whose tree holds it.
    std::unique_ptr<MidiMonitor> midiMonitor;

    // The version label, in the renderer's tree.
    std::unique_ptr<juce::Label> versionLabel;
    ExternalMidiDrop::Registration dropTarget;
    ExternalMidiDrop::WindowDropLog dropLog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};
