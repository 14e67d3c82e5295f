#pragma once

#include "editor/ControlSync.h"
#include "editor/KeyboardMounting.h"
#include "editor/LayerViews.h"
#include "processor/LayerSnapshot.h"
#include "processor/WindowPorts.h"
#include "views/CascadeOverlay.h"
#include "views/VexilloKeyboard.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <vector>

class FigmaRenderer;

// The layout's element of each layer's keyboard, the main layer's first.
inline constexpr const char* layerElementNames[numLayers] = { "keyboard_1", "keyboard_2", "keyboard_3" };

// What a keyboard of a layer shows besides the layer's snapshot: the take's keys when the take runs on
// the layer, and the keys whose clips the keyboard keeps up to date.
struct LayerKeysShown
{
    std::set<int> recordingKeys;
    // The recording keys show the take's preview, so their stored clips are not read.
    bool skipRecordingKeys = false;
    // A loop take's phase in clip ms, shown as the recording keys' playhead; negative for none.
    double recordingPhaseMs = -1.0;
    double loopLengthBeats = 0.0;
    int firstKey = 0, lastKey = numKeys - 1;
};

// Applies a layer's state to one of its keyboards: the take's keys, the clip of every key (in the range)
// whose note count differs from shownNoteCounts (read again from the store; the counts then follow),
// the playing keys, their sounding events and playheads, and the loop length. The layer keyboards and
// the strips' small keyboards both show their layer through it. Message thread; takes the engine's lock
// once for each clip read again.
void applyLayerToKeyboard (VexilloKeyboard& keyboard, const LayerSnapshot& snapshot, const LayerKeysShown& shown,
                           std::array<int, numKeys>& shownNoteCounts, ClipStore& clips);

// The window's keyboard layers: built from the layout's layer elements, filled with the layers' clips and
// kept in step with the audio thread by the refresh, one snapshot of each layer per refresh. It owns the
// keyboards and the cascade links drawn over them; the editor places them and owns the strips. A key's
// notes go into the keyboard states, its taps become requests. Message thread only.
class KeyboardsController
{
public:
    using LayerKeyboards = std::array<std::unique_ptr<VexilloKeyboard>, numLayers>;

    // What the keyboards ask of the window's other sections.
    struct Callbacks
    {
        // The octave and key-snap section: the layer-0 key columns at mount, a keyboard's key-snap state,
        // which keys teach the scale, and the refresh's steps after the octave moved and for the handles.
        std::function<void (std::vector<KeyColumn> columns, int layerZeroOrigin)> setKeyColumns;
        std::function<void (VexilloKeyboard&, int layer)> applyKeysnapTo;
        std::function<bool (int key, int layer)> isKeysnapControlKey;
        std::function<void()> showModifierOctave;
        std::function<void()> syncKeysnapHandles;
        // The strips: a double click opens a key, the open-key command toggles the layer's strip.
        std::function<void (int key, int layer)> openKeyInStrip;
        std::function<void (int layer)> closeStrip;
        // The menus' and the clip exchange's own callbacks of a key, and a file drag leaving a keyboard.
        std::function<void (VexilloKeyboard&, int layer)> wireMenusAndExchange;
        std::function<void()> fileDragExited;
        std::function<ModifierFlags()> getModifierLights;
        // The number of layers the processor shows, every refresh: the window follows it when it moved.
        std::function<void (int count)> followVisibleLayers;
    };

    KeyboardsController (ClipStore&, PlaybackReader&, SettingsAndRequests&, FigmaRenderer&, LayerViews&, Callbacks);

    //==============================================================================================
    // Mounting, in the editor's order: the layers' keyboards with the cascade links over them, then (the
    // strips made) focus and dimming, then the clips.

    // Keyboards for the layout's layer elements ("keyboard_1" to "keyboard_3"); none without layer 0's.
    void mountLayers();
    // Focus and dimming by the refresh's rule, so the first refresh changes nothing.
    void showFocusAndDimming();
    void loadLayerClips();
    // A keyboard's callbacks as a layer keyboard's; a strip's small keyboard shares them.
    void wireKeyboardCallbacks (VexilloKeyboard& keyboard, int layer);

    //==============================================================================================
    // The layer's own keyboard (null when the layout has none for it).
    VexilloKeyboard* getMainKeyboard (int layer) const;
    // The keyboard of layer 1 or 2 when that layer has one, else the layer-0 keyboard (null without).
    VexilloKeyboard* getLayerKeyboard (int layer) const;
    const LayerKeyboards& keyboards() const noexcept { return layerKeyboards; }
    CascadeOverlay* getCascadeOverlay() const noexcept { return cascadeOverlay.get(); }

    // Re-reads one key's clip into the note-count cache and the layer's keyboard.
    void refreshKeyClip (int key, int layer);
    // After a load every layer-0 key is re-read by the next refresh.
    void forgetLayerZeroNoteCounts();

    // The refresh (every second tick): layer 0's keyboard with what all keyboards share, then the upper
    // keyboards, then the cascade links. readThisTick: per layer, a reading of it that the open strips took
    // earlier in the same timer tick, used in place of reading the layer again (null: read it here).
    using LayerReadings = std::array<const LayerSnapshot*, numLayers>;
    void sync (const LayerReadings& readThisTick = {});

private:
    void mountLayer (int layer);
    void syncLayerZeroKeyboard (const LayerSnapshot* readThisTick);
    void syncUpperKeyboards (const LayerReadings& readThisTick);
    // The layer's reading for this refresh: readThisTick when given, else one read into its own storage.
    const LayerSnapshot& readLayer (int layer, const LayerSnapshot* readThisTick);
    void syncCascadeLinks();
    // The loop length the keyboards show, in beats (0 without a loop).
    double loopLengthBeats() const;

    ClipStore& clips;
    PlaybackReader& playback;
    SettingsAndRequests& settings;
    FigmaRenderer& renderer;
    LayerViews& views;
    Callbacks callbacks;

    // In the renderer's tree; the editor destroys this controller before the renderer.
    LayerKeyboards layerKeyboards;
    std::unique_ptr<CascadeOverlay> cascadeOverlay;

    // One snapshot per layer, its storage kept from refresh to refresh; the last one read holds the
    // cascade links the refresh draws.
    std::array<LayerSnapshot, numLayers> snapshots;
    const LayerSnapshot* latestSnapshot = nullptr;
    // Per layer, the note counts the keyboard's clips were read at (-1: read again).
    std::array<std::array<int, numKeys>, numLayers> noteCountCache {};

    // What the refresh last applied.
    int appliedModifierBase = -1;
    bool appliedResamplingDisplay = false;
    int seenClipChangeCounter = 0;
    std::set<int> previousRecordingKeys;
    int previewEventCount = -1;

    JUCE_DECLARE_NON_COPYABLE (KeyboardsController)
};
