#pragma once

#include "processor/EngineState.h"

// The engine's lock-free face for the window: requests in, the musical settings the window changes, the
// published state out, the monitor history and whether clips changed since the preset was saved. Every
// one of these stores or loads atomics (or objects only the message thread writes), so none needs
// engineMutex. Engine builds on it; the processor forwards the window's calls here.
class EditorFace : protected EngineState
{
public:
    // Layer 1 or 2 gives that layer's index, every other value the main layer's.
    static size_t layerIndex (int layer) noexcept { return isLayer (layer) ? (size_t) layer : 0; }

    //==============================================================================================
    // Requests in (EditorFace.cpp). Message thread, no lock: each stores atomics that the next audio block
    // takes (a later request of the same kind before that block replaces a single value; masks add up).

    // A screen tap on modifier 0..11: the block toggles its latch.
    void requestModifier (int modifier) noexcept;
    // The clicked key 0..127 becomes the root key.
    void requestRootKey (int key) noexcept;
    // Inverts the learned key-snap scale's flag of pitch class 0..11 (C = 0); other values are ignored.
    void togglePitchClass (int pitchClass) noexcept;
    // -1 undo, +1 redo: the block performs one history step.
    void requestHistoryCommand (int command) noexcept;
    // The running clips are re-timed with the current note-input quantisation.
    void requestRetime() noexcept;
    // Publishes the modifier octave's new base first, so the window shows it before the next block
    // confirms it, then asks the block to move the octave there. base is already clamped by the caller.
    void requestModifierOctave (int base) noexcept;
    // The play-from-cursor request of a layer 0..2: a clip started on key on that layer begins at
    // positionMs. cancelPlayFromCursor withdraws it (key -1, time 0).
    void requestPlayFromCursor (int layer, int key, double positionMs) noexcept;
    void cancelPlayFromCursor (int layer) noexcept;
    // The on-screen keyboards' note states (channel 1): layer 1 or 2 gives that layer's own, every other
    // value the main one, whose notes become the next block's input. juce::MidiKeyboardState locks itself.
    juce::MidiKeyboardState& getKeyboardState (int layer) noexcept;

    //==============================================================================================
    // Musical settings the window changes (EditorFace.cpp). Message thread, no lock: each stores its
    // atomic; the note-input ones then ask the next block to re-time the running clips when the value
    // changed (stored first, so a block in between never re-times with the old value).

    void setLoopEnabled (bool on) noexcept;
    void setLiveResample (bool on) noexcept;
    // 0 one layer, 1 mix, 2 cascade (clamped); cascadeEnabled follows.
    void setKeyboardInteraction (int mode) noexcept;
    // 0 gate, 1 one shot, 2 latch (clamped).
    void setTriggerMode (int mode) noexcept;
    void setLegato (bool on) noexcept;
    void setMonoMode (bool on) noexcept;
    void setVelModSource (int source) noexcept;
    void setLoopLengthIdx (int index) noexcept;
    void setVelControlPower (bool on) noexcept;
    void setVelControlAmount (int percent) noexcept;
    void setLaunchQuantPower (bool on) noexcept;
    void setLaunchQuantNote (int index) noexcept;
    void setLaunchQuantFeel (int index) noexcept;
    // Re-time when the value changed.
    void setInputQuantPower (bool on) noexcept;
    void setInputQuantNote (int index) noexcept;
    void setInputQuantFeel (int index) noexcept;
    void setInputQuantAmount (int percent) noexcept;
    // The modifier buttons' options; second: the option of the second button of the pair (transpose2,
    // speed2Idx, repeat2Rate, invert2Dir), else the first's.
    void setTranspose (bool second, int value) noexcept;
    void setSpeedIdx (bool second, int value) noexcept;
    void setRepeatRate (bool second, int value) noexcept;
    void setInvertDir (bool second, int value) noexcept;
    // A note editor's velocity lane height of layer 0..2 (other layers are ignored).
    void setVelLaneH (int layer, int height) noexcept;

    //==============================================================================================
    // Published state out (EditorFace.cpp). Any thread, no lock: atomics the engine stores and the window
    // only loads.

    // What the audio thread publishes at the end of every block.
    const UiPublication& published() const noexcept { return ui; }
    // The musical settings, for reading; the window changes them through the setters above.
    const MusicalSettings& getSettings() const noexcept { return settings; }
    int getFocusedLayer() const noexcept;
    int getVisibleLayers() const noexcept;
    // The layer of the running take; set when a take starts and kept after it ends.
    int getRecordLayer() const noexcept;
    int getVelLaneH (int layer) const noexcept;
    // Raised with every change of clips the window shows (takes, history, stores, state and presets).
    int getClipChangeCounter() const noexcept;

    //==============================================================================================
    // Monitor (EditorFace.cpp). Message thread, no lock: the processor's timer writes the monitor history
    // on the same thread.

    const MonitorHistory& getMonitorHistory() const noexcept { return monitorHistory; }
    void clearMonitorHistory();

    //==============================================================================================
    // Whether a clip changed since the preset was last saved, loaded or restored (EditorFace.cpp). Any
    // thread, no lock: the clip stores raise it, saving clears it.
    bool clipsChangedSinceSave() const noexcept { return clipsChanged.load(); }
    void markClipsSaved() noexcept { clipsChanged.store (false); }
};
