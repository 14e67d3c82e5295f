#pragma once

#include "editor/EditorTimer.h"
#include "figma/FigmaRenderer.h"
#include "platform/ExternalMidiDrop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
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

    // Empties the list of files dragged over a keyboard and the key offsets read from them.
    void clearFileDragPreview();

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

    FigmaRenderer* getRenderer() const noexcept { return renderer.get(); }
    const EditorTimerSchedule& getTimerSchedule() const noexcept { return schedule; }
    const ExternalMidiDrop::Registration& getDropRegistration() const noexcept { return dropTarget; }
    juce::ComponentBoundsConstrainer& getBoundsConstrainer() noexcept { return constrainer; }
    int getVisibleKeyboardCount() const noexcept { return visibleKeyboardCount; }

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
    void readLayerGeometry();

    // Construction steps filled by the window's later parts: control wiring, the version label, the
    // keyboard layers with their strips, the monitor and the modifier-octave control.
    void wireControls();
    void wirePresetControls();
    void buildVersionLabel();
    void mountKeyboard();
    void mountMidiMonitor();
    void buildOctaveControl();

    // A key the focused layer's note editor (or else the first one shown) takes; false while none does.
    bool passKeyToNoteEditors (const juce::KeyPress&);
    // A plain click outside a keyboard clears that keyboard's key selection.
    void clearSelectionsOutside (juce::Component* clicked);

    PluginProcessor& processor;
    std::unique_ptr<FigmaRenderer> renderer;

    // Sync state: what the periodic refresh last applied.
    int lastRootKey = -1;
    bool gridBypass = false; // a note editor's drag bypasses its grid: quantise shows as off

    juce::ComponentBoundsConstrainer constrainer;

    // Keyboard geometry (layer-0 element origin, distance between layer elements, design height).
    int layerPitch = 0;
    int designHeight = 0;
    int visibleKeyboardCount = 0;

    juce::StringArray draggedFiles;
    std::vector<int> draggedKeyOffsets;

    std::array<std::array<int, 128>, 3> noteCountCache {};

    bool resizingFromCode = false;
    EditorTimerSchedule schedule; // window shown, width debounce, tick parity

    float trashAlpha = trashOpacityIdle;
    ExternalMidiDrop::Registration dropTarget;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};
