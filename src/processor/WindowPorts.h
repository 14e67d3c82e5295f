#pragma once

#include "processor/ClipBounds.h"
#include "processor/ClipData.h"
#include "processor/EditorCommands.h"
#include "processor/EventTiming.h"
#include "processor/LayerSnapshot.h"
#include "processor/MusicalSettings.h"
#include "processor/NoteOutput.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

// The window's narrow ports onto the engine. The plug-in's processor implements all four; each controller
// of the window and each clip exchange function takes only the ports it uses, so it can be built in a test
// with a fake. Every method is called on the message thread. Readers and stores take the engine's lock for
// their own run (never call them while holding it); setters, requests and published reads are lock-free.

// Reads and stores the clips of the keys, and the clip rules the stores apply (grids, quantising, key
// snapping). Readers take a key 0..127 and a layer 0..2.
struct ClipStore
{
    virtual ~ClipStore() = default;

    // The note-on count of the key's clip; 0 for keys outside 0..127 and for the modifier octave's keys of
    // the focused layer.
    virtual int getKeyNoteCount (int key, int layer) = 0;
    // A copy of the key's clip; a default clip for keys outside 0..127.
    virtual KeySequence getKeySequence (int key, int layer) = 0;
    // The event count of every clip, as a store would find them now (a take may still land before it).
    virtual void readClipEventCounts (ClipEventCounts& counts) = 0;
    // Stores and empties clips of one layer as one undo step. Layer 0 stops the keys (or, with retrigger,
    // lets their running playback take up the new clip); layers 1 and 2 only ask for the take-up.
    // An edit that would pass a bound of ClipBounds.h is refused whole and changes nothing.
    virtual StoreRefusal setKeySequences (const std::vector<KeyedSequence>& sequences,
                                          const std::vector<int>& clearedKeys, int layer, bool retrigger) = 0;
    // Stores and empties clips on several layers as one undo step; every touched key is stopped. Refused
    // whole as setKeySequences is.
    virtual StoreRefusal applyLayerEdits (const std::vector<LayerEdit>& edits) = 0;
    // Queues a note editor's audition message for the next block.
    virtual void queueAuditionMessage (juce::MidiMessage message) = 0;

    // Grids in beats: the input quantiser's and the note editor's (note length x feel, 0 when off).
    virtual double inputGridBeatsSetting() const noexcept = 0;
    virtual double noteGridBeatsSetting() const noexcept = 0;
    virtual double getLoopLengthBeats() const noexcept = 0;
    virtual bool isKeysnapControlKey (int key, int layer) const noexcept = 0;
    virtual int snapToKeysnap (int pitch, int layer) const noexcept = 0;
    virtual void quantiseOnsets (std::vector<QuantOnset>& onsets, double gridMs, int anchorIndex, uint64_t seed,
                                 bool noJitter) const = 0;
    virtual void quantiseSequenceEvents (std::vector<ClipEvent>& events, double gridMs, uint64_t seed,
                                         bool noJitter) const = 0;
    virtual void applyInputQuantise (std::vector<ClipEvent>& events, double bpm, uint64_t seed, bool noJitter) const = 0;
};

// The preset files: the list, the current preset's name and whether it changed since it was saved.
struct PresetStore
{
    virtual ~PresetStore() = default;

    virtual juce::File presetsRoot() const = 0;
    virtual juce::StringArray listPresets() const = 0;
    virtual bool writePresetFile (const juce::File& file) = 0;
    virtual juce::String getPresetName() = 0;
    virtual void setPresetNameAndFile (const juce::String& name, const juce::File& file) = 0;
    virtual bool saveCurrentPreset() = 0;
    virtual bool loadPresetByName (const juce::String& name) = 0;
    virtual bool loadPresetFile (const juce::File& file) = 0;
    virtual void markPresetSaved() = 0;
    virtual bool isPresetModified() const = 0;
};

// The musical settings and the window's requests to the audio thread: lock-free stores the next block
// acts on, and the published state the block leaves for the window.
struct SettingsAndRequests
{
    virtual ~SettingsAndRequests() = default;

    virtual const UiPublication& published() const noexcept = 0;
    virtual const MusicalSettings& getSettings() const noexcept = 0;
    virtual int getFocusedLayer() const noexcept = 0;
    virtual int getVisibleLayers() const noexcept = 0;
    virtual int setVisibleLayerCount (int count) = 0;
    virtual int getVelLaneH (int layer) const noexcept = 0;
    virtual juce::MidiKeyboardState& getKeyboardState (int layer) noexcept = 0;

    virtual void requestModifier (int modifier) noexcept = 0;
    virtual void requestRootKey (int key) noexcept = 0;
    virtual void togglePitchClass (int pitchClass) noexcept = 0;
    virtual void requestHistoryCommand (int command) noexcept = 0;
    virtual void requestModifierOctave (int base) noexcept = 0;
    virtual void requestPlayFromCursor (int layer, int key, double positionMs) noexcept = 0;
    virtual void cancelPlayFromCursor (int layer) noexcept = 0;
    virtual void toggleSnapping() noexcept = 0;
    // Ends a running take, storing it while its target plays on. Takes the engine's lock.
    virtual void stopRecordingFromEditor() = 0;
    // The key-snap range, clamped to 24..107 and ordered. Takes the engine's lock.
    virtual void setKeysnapRange (int low, int high) = 0;

    virtual void setLoopEnabled (bool on) noexcept = 0;
    virtual void setLiveResample (bool on) noexcept = 0;
    virtual void setKeyboardInteraction (int mode) noexcept = 0;
    virtual void setTriggerMode (int mode) noexcept = 0;
    virtual void setLegato (bool on) noexcept = 0;
    virtual void setMonoMode (bool on) noexcept = 0;
    virtual void setVelModSource (int source) noexcept = 0;
    virtual void setLoopLengthIdx (int index) noexcept = 0;
    virtual void setVelControlPower (bool on) noexcept = 0;
    virtual void setVelControlAmount (int percent) noexcept = 0;
    virtual void setLaunchQuantPower (bool on) noexcept = 0;
    virtual void setLaunchQuantNote (int index) noexcept = 0;
    virtual void setLaunchQuantFeel (int index) noexcept = 0;
    virtual void setInputQuantPower (bool on) noexcept = 0;
    virtual void setInputQuantNote (int index) noexcept = 0;
    virtual void setInputQuantFeel (int index) noexcept = 0;
    virtual void setInputQuantAmount (int percent) noexcept = 0;
    virtual void setTranspose (bool second, int value) noexcept = 0;
    virtual void setSpeedIdx (bool second, int value) noexcept = 0;
    virtual void setRepeatRate (bool second, int value) noexcept = 0;
    virtual void setInvertDir (bool second, int value) noexcept = 0;
    virtual void setVelLaneH (int layer, int height) noexcept = 0;
};

// What plays: the playing state the window draws on keys and in note editors. Each reader takes the
// engine's lock for its own run. Layer 1 or 2 for that layer, 0 or below for layer 0.
struct PlaybackReader
{
    virtual ~PlaybackReader() = default;

    // The keys the running take writes into; empty without a take.
    virtual std::vector<int> getRecordTargetKeys() = 0;
    // The running take as a clip at the host tempo, as the note editor previews it.
    virtual KeySequence getRecordingPreview() = 0;
    // Per key, the clip event indices of the notes it has sounding (slot first, then overflow voices).
    virtual std::unordered_map<int, std::vector<int>> getSoundingEventIndices (int layer) = 0;
    // Per key, the clip pitches (before transposition and snapping) it has sounding; dry notes left out.
    virtual std::unordered_map<int, std::set<int>> getSoundingPitches (int layer) = 0;
    // The keys whose slot or an overflow voice is busy.
    virtual std::set<int> getActiveKeys (int layer) = 0;
    // Per key, its playhead positions in clip ms: the slot's first, then its voices', newest first.
    virtual std::unordered_map<int, std::vector<double>> getPlayheadPositions (int layer) = 0;
    // A copy of the cascade links as the last block left them.
    virtual std::vector<CascadeTrigger> getCascadeTriggers() = 0;
    // Everything the keyboards show of the layer, with the take's keys and the cascade links, under one
    // hold of the lock, into the caller's snapshot (its storage reused; LayerSnapshot.h).
    virtual void readLayerSnapshot (int layer, LayerSnapshot& snapshot) = 0;
    // Where stepping holds the key's clip on the layer (clip ms), or -1 when it holds none.
    virtual double getHeldPositionMs (int key, int layer) = 0;
    // Lock-free: the layer of the running take, and a counter that moves with every clip change.
    virtual int getRecordLayer() const noexcept = 0;
    virtual int getClipChangeCounter() const noexcept = 0;
};
