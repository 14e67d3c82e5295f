#pragma once

#include "editor/ControlSync.h"
#include "editor/LayerViews.h"
#include "editor/StripSync.h"
#include "exchange/DragLog.h"
#include "processor/LayerSnapshot.h"
#include "processor/WindowPorts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <set>
#include <unordered_map>
#include <vector>

class FigmaRenderer;
class MidiNoteEditor;
class VexilloKeyboard;

// The note-editor strips: one per layer, shown over the layer's keyboard while it shows a key's clip. This
// wires their callbacks into the clip store and the settings, loads a key's clip into them, and runs the
// per-tick sync that makes an open strip follow playback, takes, the cascade and changes made elsewhere. A
// strip holds a copy of its clip; each commit goes to the clip store as one undo step with the running
// playback taking it up.
// Message thread only. The editor owns the strips and their keyboards; this finds them through LayerViews.
class StripsController
{
public:
    // What the strips ask of the window's other sections.
    struct Callbacks
    {
        // The layer keyboard's own callbacks, which a strip's small keyboard shares.
        std::function<void (VexilloKeyboard&, int layer)> wireLayerKeyboard;
        // The note menu of a strip, showing channel for its selected notes.
        std::function<void (MidiNoteEditor&, int channel, juce::Point<int> screenPosition)> openNoteMenu;
        // Set while a strip's drag bypasses its grid.
        std::function<void (bool bypassed)> setGridBypass;
        std::function<ModifierFlags()> getModifierLights;
        std::function<void()> refreshPresetLabel;
        std::function<void()> showSaveAsDialog;
    };

    // The presets port only saves in place (Ctrl+S in a strip).
    StripsController (ClipStore&, SettingsAndRequests&, PlaybackReader&, PresetStore&, FigmaRenderer&, LayerViews&,
                      juce::Component& window, ExternalMidiDrop::WindowDropLog&, Callbacks);

    // The strip's callbacks and its small keyboard's, set once at mount.
    void wireNoteEditor (MidiNoteEditor& editor, int layer);
    void wireStripKeyboard (MidiNoteEditor& editor, int layer);

    // Loads the key's clip into the layer's strip, shows it over the keyboard and gives it the focus.
    void openKeyInStrip (int key, int layer);
    // The same without the focus, only for a strip that is showing another key or layer.
    void showKeyInStrip (int key, int layer);
    // Hides the layer's strip, silencing its previews, and withdraws its play-from point.
    void closeStrip (int layer);
    void closeAllStrips();

    // The timer's strip step: every open strip follows the engine's published state and playback.
    void sync();
    // Per layer, the reading the last sync took for its open strip (null for a layer without one), for
    // the keyboards' refresh later in the same tick.
    std::array<const LayerSnapshot*, numLayers> readingsOfLastSync() const;

private:
    // Lays the layer's open strip over its keyboard; dialogOpen 1 or 0, or -1 to look the dialogs up.
    void placeStrip (int layer, int dialogOpen);
    // The note context menu's entry: the channel its items offer for the strip's selection.
    void showNoteContextMenu (int layer, juce::Point<int> screenPosition);
    // A key's stored clip into a strip.
    void loadClipIntoStrip (MidiNoteEditor& editor, int key, int layer);
    void presentKeyInStrip (MidiNoteEditor& editor, int key, int layer);
    bool isPresetDialogShown() const;

    // The per-tick steps of one open strip, in the order the sync runs them.
    // Each reads the layer's playing state from the snapshot the sync took of it this tick.
    void syncStripKeyboard (MidiNoteEditor& editor, const LayerSnapshot& snapshot, bool clipsChanged,
                            const std::set<int>& recordingKeys);
    void syncStripGhosts (MidiNoteEditor& editor, const LayerSnapshot& snapshot, bool clipsChanged,
                          const std::unordered_map<int, std::vector<double>>& playheads,
                          const std::unordered_map<int, std::set<int>>& sounding);
    void showLiveTake (MidiNoteEditor& editor, int layer, const std::vector<int>& targets, bool dialogOpen);
    void followMusician (MidiNoteEditor& editor, const LayerSnapshot& snapshot, int previousRootKey, bool clipsChanged,
                         bool dialogOpen, std::unordered_map<int, std::vector<double>>& playheads,
                         std::unordered_map<int, std::set<int>>& sounding);
    void postPlayFrom (int layer, int key, double positionMs);

    ClipStore& clipStore;
    SettingsAndRequests& settings;
    PlaybackReader& playback;
    PresetStore& presets;
    FigmaRenderer& renderer;
    LayerViews& views;
    juce::Component& window;
    ExternalMidiDrop::WindowDropLog& dropLog;
    Callbacks callbacks;

    // The sync's own memory, per layer, and the live view's clock origin.
    std::array<stripsync::LayerStripMemory, 3> stripMemory {};
    int stripClipChangeCounter = 0;
    double recordingClockOrigin = -1.0;
    int lastRootKey = -1; // the root key the strips last followed
    // Per shown strip, one reading of its layer each tick (its storage kept from tick to tick), and per
    // layer the note counts the strip keyboard's clips were read at (-1: read again).
    std::array<LayerSnapshot, numLayers> stripSnapshots;
    std::array<bool, numLayers> readInLastSync {};
    std::array<std::array<int, numKeys>, numLayers> stripNoteCounts {};

    JUCE_DECLARE_NON_COPYABLE (StripsController)
};
