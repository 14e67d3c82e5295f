/*
 * Gives a window controller four fakes in place of the engine. The test fills their public fields,
 * runs the controller, then reads back state and each fake's CallLog. Log lines are built by
 * withArgs, so a test matches an exact string such as "clearKey 5 1" with saw. The clip store
 * keeps clips keyed by key and layer, and applyLayerEdits goes through setKeySequences. The
 * playback reader counts its reads, so a test can tell whether a caller used one readLayerSnapshot
 * per layer or the single-item getters.
 */
#pragma once

// Small stand-ins for the window's four ports onto the engine, so a controller of the window can be built
// in a test without a processor. Each records the calls that change something, in order, as short text
// ("setLoopEnabled 1"), and returns what the test set in its public fields. Setters store into the
// settings and published state the way the engine would show them to the next refresh, nothing more: no
// fake re-times, stops or plays anything. Message thread, like the ports.

#include "processor/WindowPorts.h"

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vexillo::test
{
// The calls a fake saw, oldest first.
struct CallLog
{
    std::vector<std::string> calls;

    void add (std::string call) { calls.push_back (std::move (call)); }
    // Compares whole strings, so "setLoopEnabled" does not match a logged "setLoopEnabled 1"; the
    // search is linear over every call logged.
    bool saw (const std::string& call) const
    {
        for (const auto& c : calls)
            if (c == call)
                return true;
        return false;
    }
    // Lets a test drop the calls made during setup before the step it checks.
    void clear() { calls.clear(); }
};

// Joins the name and each argument with single spaces: withArgs ("clearKey", { 5, 1 }) gives
// "clearKey 5 1". With no arguments the result is just the name, with no trailing space.
inline std::string withArgs (const char* name, std::initializer_list<int> args)
{
    std::string text (name);
    for (const int a : args)
        text += " " + std::to_string (a);
    return text;
}

struct FakeClipStore : ClipStore
{
    CallLog log;
    // Key and layer to clip; a key missing here holds none.
    std::map<std::pair<int, int>, KeySequence> clips;
    // Returned unchanged by the three setting getters below; nothing in this fake changes them.
    double inputGridBeats = 0.0;
    double noteGridBeats = 0.25;
    double loopLengthBeats = 4.0;
    // Reads counted: each clip by key and layer, and the note counts.
    std::map<std::pair<int, int>, int> sequenceReads;
    int noteCountReads = 0;

    // Runs updateNoteStats on the copy before storing it, which clips stored by setKeySequences do
    // not get; any clip already at that key and layer is replaced.
    void setClip (int key, int layer, KeySequence clip)
    {
        clip.updateNoteStats();
        clips[{ key, layer }] = std::move (clip);
    }

    // Counts the events whose noteOn is set on every call, rather than reading a stored stat; a
    // missing clip gives 0 but still counts as a read.
    int getKeyNoteCount (int key, int layer) override
    {
        ++noteCountReads;
        const auto found = clips.find ({ key, layer });
        if (found == clips.end())
            return 0;
        int count = 0;
        for (const auto& e : found->second.events)
            count += e.noteOn ? 1 : 0;
        return count;
    }
    // Returns a copy, or an empty KeySequence when the place holds nothing.
    KeySequence getKeySequence (int key, int layer) override
    {
        ++sequenceReads[{ key, layer }];
        const auto found = clips.find ({ key, layer });
        return found == clips.end() ? KeySequence {} : found->second;
    }
    // What every store answers; a refused store changes nothing and logs "refused".
    StoreRefusal storeAnswer = StoreRefusal::none;

    // Starts from zeroed counts and indexes them layer first, then key. Places that fail isKey or
    // isLayer are skipped, so a clip a test put out of range never indexes past the arrays. The
    // value is all events, not only note-ons.
    void readClipEventCounts (ClipEventCounts& counts) override
    {
        counts = {};
        for (const auto& [place, clip] : clips)
            if (isKey (place.first) && isLayer (place.second))
                counts[(size_t) place.second][(size_t) place.first] = clip.events.size();
    }
    // A refusal is checked before anything changes, so a refused call leaves every clip as it was.
    // Sequences are stored before cleared keys are erased, so a key in both lists ends up empty.
    // For example, key 5 on layer 1 with retrigger on logs "setKeySequence 5 1 1".
    StoreRefusal setKeySequences (const std::vector<KeyedSequence>& sequences, const std::vector<int>& clearedKeys,
                                  int layer, bool retrigger) override
    {
        if (storeAnswer != StoreRefusal::none)
        {
            log.add ("refused");
            return storeAnswer;
        }
        for (const auto& s : sequences)
        {
            clips[{ s.key, layer }] = s.sequence;
            log.add (withArgs ("setKeySequence", { s.key, layer, retrigger ? 1 : 0 }));
        }
        for (const int key : clearedKeys)
        {
            clips.erase ({ key, layer });
            log.add (withArgs ("clearKey", { key, layer }));
        }
        return StoreRefusal::none;
    }
    // Checks the refusal once and logs one "refused". Each edit then goes through setKeySequences
    // with retrigger off, so key 7 on layer 2 logs "setKeySequence 7 2 0". The inner results are
    // ignored, as they can only be none here.
    StoreRefusal applyLayerEdits (const std::vector<LayerEdit>& edits) override
    {
        if (storeAnswer != StoreRefusal::none)
        {
            log.add ("refused");
            return storeAnswer;
        }
        for (const auto& edit : edits)
            setKeySequences (edit.sequences, edit.clearedKeys, edit.layer, false);
        return StoreRefusal::none;
    }
    // Only note-ons log a velocity. Every other message, including controllers, is logged as
    // "auditionOff" with its note number and channel.
    void queueAuditionMessage (juce::MidiMessage message) override
    {
        if (message.isNoteOn())
            log.add (withArgs ("auditionOn", { message.getNoteNumber(), message.getVelocity(), message.getChannel() }));
        else
            log.add (withArgs ("auditionOff", { message.getNoteNumber(), message.getChannel() }));
    }

    double inputGridBeatsSetting() const noexcept override { return inputGridBeats; }
    double noteGridBeatsSetting() const noexcept override { return noteGridBeats; }
    double getLoopLengthBeats() const noexcept override { return loopLengthBeats; }
    // No key counts as a control key and pitches pass through unsnapped. The three quantisers
    // leave their events as given, so a test sees input timing unchanged.
    bool isKeysnapControlKey (int, int) const noexcept override { return false; }
    int snapToKeysnap (int pitch, int) const noexcept override { return pitch; }
    void quantiseOnsets (std::vector<QuantOnset>&, double, int, uint64_t, bool) const override {}
    void quantiseSequenceEvents (std::vector<ClipEvent>&, double, uint64_t, bool) const override {}
    void applyInputQuantise (std::vector<ClipEvent>&, double, uint64_t, bool) const override {}
};

// Preset names as the store lists them; loading one of them makes it current and unmodified.
struct FakePresetStore : PresetStore
{
    CallLog log;
    juce::File root;
    juce::StringArray names;
    juce::String current;
    bool modified = false;
    bool saveInPlaceWorks = true; // what saveCurrentPreset answers while a preset is current

    juce::File presetsRoot() const override { return root; }
    juce::StringArray listPresets() const override { return names; }
    // Logs the full path and reports success without writing anything or touching the current name
    // or modified flag.
    bool writePresetFile (const juce::File& file) override
    {
        log.add ("writePresetFile " + file.getFullPathName().toStdString());
        return true;
    }
    juce::String getPresetName() override { return current; }
    // The file is ignored; only the name is kept.
    void setPresetNameAndFile (const juce::String& name, const juce::File&) override { current = name; }
    // Logs before checking, so failed saves are logged too. It fails when no preset is current or
    // saveInPlaceWorks is off, and a failure leaves modified as it was.
    bool saveCurrentPreset() override
    {
        log.add ("saveCurrentPreset");
        if (current.isEmpty() || ! saveInPlaceWorks)
            return false;
        modified = false;
        return true;
    }
    // Logs even names not in the list. An unknown name leaves current and modified unchanged and
    // returns false.
    bool loadPresetByName (const juce::String& name) override
    {
        log.add ("loadPresetByName " + name.toStdString());
        if (! names.contains (name))
            return false;
        current = name;
        modified = false;
        return true;
    }
    // Takes the file name without its extension as current, without checking names or whether the
    // file exists.
    bool loadPresetFile (const juce::File& file) override
    {
        log.add ("loadPresetFile " + file.getFullPathName().toStdString());
        current = file.getFileNameWithoutExtension();
        modified = false;
        return true;
    }
    void markPresetSaved() override { modified = false; }
    bool isPresetModified() const override { return modified; }
};

// The settings and published state live here; setters store into them and log the call.
struct FakeSettingsAndRequests : SettingsAndRequests
{
    CallLog log;
    UiPublication ui;
    MusicalSettings settings;
    int focusedLayer = 0;
    int visibleLayers = 1;
    // One height per layer; getVelLaneH and setVelLaneH need a layer from 0 to 2.
    std::array<int, 3> velocityLaneHeights { 60, 60, 60 };
    std::array<juce::MidiKeyboardState, 3> keyboardStates;

    const UiPublication& published() const noexcept override { return ui; }
    const MusicalSettings& getSettings() const noexcept override { return settings; }
    int getFocusedLayer() const noexcept override { return focusedLayer; }
    int getVisibleLayers() const noexcept override { return visibleLayers; }
    // Logs the count asked for but stores it limited to 1 to 3: a request for 5 logs
    // "setVisibleLayerCount 5" and returns 3.
    int setVisibleLayerCount (int count) override
    {
        log.add (withArgs ("setVisibleLayerCount", { count }));
        visibleLayers = juce::jlimit (1, 3, count);
        return visibleLayers;
    }
    int getVelLaneH (int layer) const noexcept override { return velocityLaneHeights[(size_t) layer]; }
    juce::MidiKeyboardState& getKeyboardState (int layer) noexcept override { return keyboardStates[(size_t) layer]; }

    // These requests only log; no setting or published value changes.
    void requestModifier (int modifier) noexcept override { log.add (withArgs ("requestModifier", { modifier })); }
    void requestRootKey (int key) noexcept override { log.add (withArgs ("requestRootKey", { key })); }
    void togglePitchClass (int pitchClass) noexcept override
    {
        log.add (withArgs ("togglePitchClass", { pitchClass }));
    }
    void requestHistoryCommand (int command) noexcept override
    {
        log.add (withArgs ("requestHistoryCommand", { command }));
    }
    // Published at once, as the processor does, so the window's controls read the new base back.
    void requestModifierOctave (int base) noexcept override
    {
        log.add (withArgs ("requestModifierOctave", { base }));
        ui.modOctave.store (base);
    }
    // The position is cut to whole milliseconds in the log: layer 0, key 3 at 1234.9 ms logs
    // "requestPlayFromCursor 0 3 1234".
    void requestPlayFromCursor (int layer, int key, double positionMs) noexcept override
    {
        log.add (withArgs ("requestPlayFromCursor", { layer, key, (int) positionMs }));
    }
    void cancelPlayFromCursor (int layer) noexcept override { log.add (withArgs ("cancelPlayFromCursor", { layer })); }
    // Flips the same flag that setInputQuantPower stores, so either path shows in
    // settings.inputQuantPower.
    void toggleSnapping() noexcept override
    {
        log.add ("toggleSnapping");
        settings.inputQuantPower.store (! settings.inputQuantPower.load());
    }
    void stopRecordingFromEditor() override { log.add ("stopRecordingFromEditor"); }
    // The log keeps the raw arguments, but the stored range is ordered and limited to 24 to 107:
    // (110, 30) stores low 30 and high 107.
    void setKeysnapRange (int low, int high) override
    {
        log.add (withArgs ("setKeysnapRange", { low, high }));
        ui.keysnapLow.store (juce::jlimit (24, 107, std::min (low, high)));
        ui.keysnapHigh.store (juce::jlimit (24, 107, std::max (low, high)));
    }

    void setLoopEnabled (bool on) noexcept override { store ("setLoopEnabled", settings.loopEnabled, on); }
    void setLiveResample (bool on) noexcept override { store ("setLiveResample", settings.liveResample, on); }
    // The int is cast to LayerMode as given, with no range check.
    void setKeyboardInteraction (int mode) noexcept override
    {
        log.add (withArgs ("setKeyboardInteraction", { mode }));
        settings.keyboardInteraction.store ((LayerMode) mode);
    }
    void setTriggerMode (int mode) noexcept override
    {
        log.add (withArgs ("setTriggerMode", { mode }));
        settings.triggerMode.store ((TriggerMode) mode);
    }
    void setLegato (bool on) noexcept override { store ("setLegato", settings.legato, on); }
    void setMonoMode (bool on) noexcept override { store ("setMonoMode", settings.monoMode, on); }
    void setVelModSource (int source) noexcept override
    {
        log.add (withArgs ("setVelModSource", { source }));
        settings.velModSource.store ((DynamicsSource) source);
    }
    void setLoopLengthIdx (int index) noexcept override { store ("setLoopLengthIdx", settings.loopLengthIdx, index); }
    void setVelControlPower (bool on) noexcept override { store ("setVelControlPower", settings.velControlPower, on); }
    void setVelControlAmount (int percent) noexcept override
    {
        store ("setVelControlAmount", settings.velControlAmount, percent);
    }
    void setLaunchQuantPower (bool on) noexcept override
    {
        store ("setLaunchQuantPower", settings.launchQuantPower, on);
    }
    void setLaunchQuantNote (int index) noexcept override
    {
        store ("setLaunchQuantNote", settings.launchQuantNote, index);
    }
    void setLaunchQuantFeel (int index) noexcept override
    {
        store ("setLaunchQuantFeel", settings.launchQuantFeel, index);
    }
    void setInputQuantPower (bool on) noexcept override { store ("setInputQuantPower", settings.inputQuantPower, on); }
    void setInputQuantNote (int index) noexcept override
    {
        store ("setInputQuantNote", settings.inputQuantNote, index);
    }
    void setInputQuantFeel (int index) noexcept override
    {
        store ("setInputQuantFeel", settings.inputQuantFeel, index);
    }
    void setInputQuantAmount (int percent) noexcept override
    {
        store ("setInputQuantAmount", settings.inputQuantAmount, percent);
    }
    // The flag picks the second or first field, but the log line does not show which: both log
    // "setTranspose 3" for a value of 3.
    void setTranspose (bool second, int value) noexcept override
    {
        store ("setTranspose", second ? settings.transpose2 : settings.transpose1, value);
    }
    void setSpeedIdx (bool second, int value) noexcept override
    {
        store ("setSpeedIdx", second ? settings.speed2Idx : settings.speed1Idx, value);
    }
    void setRepeatRate (bool second, int value) noexcept override
    {
        store ("setRepeatRate", second ? settings.repeat2Rate : settings.repeat1Rate, value);
    }
    void setInvertDir (bool second, int value) noexcept override
    {
        store ("setInvertDir", second ? settings.invert2Dir : settings.invert1Dir, value);
    }
    // Stored as given, with no limit on the height.
    void setVelLaneH (int layer, int height) noexcept override
    {
        log.add (withArgs ("setVelLaneH", { layer, height }));
        velocityLaneHeights[(size_t) layer] = height;
    }

private:
    // Logs the value cast to int, so bools appear as 0 or 1, then stores it cast to the atomic's
    // type.
    template <typename T, typename V>
    void store (const char* name, std::atomic<T>& field, V value)
    {
        log.add (withArgs (name, { (int) value }));
        field.store ((T) value);
    }
};

// Nothing plays unless the test says so.
struct FakePlaybackReader : PlaybackReader
{
    std::vector<int> recordTargetKeys;
    KeySequence recordingPreview;
    // These maps are keyed by layer, and each getter reads a negative layer as layer 0. A layer
    // the test never set reads as empty.
    std::map<int, std::unordered_map<int, std::vector<int>>> soundingEventIndices;
    std::map<int, std::unordered_map<int, std::set<int>>> soundingPitches;
    std::map<int, std::set<int>> activeKeys;
    std::map<int, std::unordered_map<int, std::vector<double>>> playheads;
    std::vector<CascadeTrigger> cascadeTriggers;
    std::map<std::pair<int, int>, double> heldPositions;
    int recordLayer = 0;
    int clipChangeCounter = 0;
    // Calls of the readers of one thing at a time (targets, sounding events and pitches, busy keys,
    // playheads, cascade links): a caller that reads through readLayerSnapshot makes none.
    int singleReads = 0;

    std::vector<int> getRecordTargetKeys() override { ++singleReads; return recordTargetKeys; }
    // Not counted in singleReads, unlike the other readers.
    KeySequence getRecordingPreview() override { return recordingPreview; }
    std::unordered_map<int, std::vector<int>> getSoundingEventIndices (int layer) override
    {
        ++singleReads;
        return soundingEventIndices[std::max (layer, 0)];
    }
    std::unordered_map<int, std::set<int>> getSoundingPitches (int layer) override
    {
        ++singleReads;
        return soundingPitches[std::max (layer, 0)];
    }
    std::set<int> getActiveKeys (int layer) override { ++singleReads; return activeKeys[std::max (layer, 0)]; }
    std::unordered_map<int, std::vector<double>> getPlayheadPositions (int layer) override
    {
        ++singleReads;
        return playheads[std::max (layer, 0)];
    }
    std::vector<CascadeTrigger> getCascadeTriggers() override { ++singleReads; return cascadeTriggers; }
    // Gives -1.0 for a key and layer with no held position.
    double getHeldPositionMs (int key, int layer) override
    {
        ++singleReads;
        return heldPositionOf (key, layer);
    }
    // Counts nothing, so readLayerSnapshot can fill every key through it without touching
    // singleReads.
    double heldPositionOf (int key, int layer) const
    {
        const auto found = heldPositions.find ({ key, std::max (layer, 0) });
        return found == heldPositions.end() ? -1.0 : found->second;
    }
    int getRecordLayer() const noexcept override { return recordLayer; }
    int getClipChangeCounter() const noexcept override { return clipChangeCounter; }

    // The snapshot the readers above would give, with the note counts set per layer.
    std::map<int, std::array<int, numKeys>> noteCounts;
    // Clamps a negative layer to 0 and counts the read under slot min(layer, 2), so a read of
    // layer 5 counts in slot 2 but uses layer 5's data. Each list is cleared and rebuilt as flat
    // key and value pairs. Their order across keys follows the unordered maps, so it is
    // unspecified. Note counts left unset read as zeros.
    void readLayerSnapshot (int layer, LayerSnapshot& snapshot) override
    {
        ++snapshotReads;
        layer = std::max (layer, 0);
        ++layerSnapshotReads[(size_t) std::min (layer, 2)];
        snapshot.layer = layer;
        snapshot.noteCounts = noteCounts[layer];
        snapshot.playing.fill (false);
        // Keys in activeKeys must be below numKeys to index playing.
        for (const int key : activeKeys[layer])
            snapshot.playing[(size_t) key] = true;
        snapshot.soundingEvents.clear();
        for (const auto& [key, indices] : soundingEventIndices[layer])
            for (const int index : indices)
                snapshot.soundingEvents.emplace_back (key, index);
        snapshot.soundingPitches.clear();
        for (const auto& [key, pitches] : soundingPitches[layer])
            for (const int pitch : pitches)
                snapshot.soundingPitches.emplace_back (key, pitch);
        snapshot.playheads.clear();
        for (const auto& [key, positions] : playheads[layer])
            for (const double ms : positions)
                snapshot.playheads.emplace_back (key, ms);
        for (int key = 0; key < numKeys; ++key)
            snapshot.heldPositionMs[(size_t) key] = heldPositionOf (key, layer);
        snapshot.recordTargetKeys = recordTargetKeys;
        snapshot.cascadeTriggers = cascadeTriggers;
    }
    int snapshotReads = 0;
    // Reads per layer slot from readLayerSnapshot, with layers above 2 counted in the last slot.
    std::array<int, 3> layerSnapshotReads {};
};
} // namespace vexillo::test
