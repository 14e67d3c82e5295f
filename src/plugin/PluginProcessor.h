#pragma once

#include "processor/Engine.h"
#include "processor/WindowPorts.h"
#include "state/KeyMapXml.h"
#include "state/WindowSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

// The object the host creates: the JUCE adapter around the note engine. It makes no sound: MIDI in, MIDI
// out, audio cleared in every block. It owns the Engine (every clip of the three layers and all engine
// state), the lock that guards it, the bypass parameter, state and preset files and the window settings;
// editors come and go beside it.
//
// Threads: processBlock runs on the host's audio thread and takes engineMutex for the engine part of the
// block. Everything else (timer, state, presets, the editor) runs on the message thread.
//
// The window and the clip exchange reach the engine only through the named methods below: requests in,
// musical settings, published state out, the editor's readers and clip stores, presets and state. Each says
// its thread and whether it takes the lock; the forwarders to the engine take none (their details are in
// Engine.h).
class PluginProcessor : public juce::AudioProcessor,
                        public ClipStore,
                        public PresetStore,
                        public SettingsAndRequests,
                        public PlaybackReader,
                        private juce::Timer,
                        private Engine::SampleRateSource
{
public:
    using KeySequence = ::KeySequence;

    PluginProcessor();
    ~PluginProcessor() override;

    //==============================================================================================
    const juce::String getName() const override { return "Vexillo"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return true; }
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypassParameter; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    // The one program needs a name: hosts list it, and VST3 validation refuses a program without one.
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================================
    // Layers and clips. Message thread, no lock, except getKeyMap, whose caller holds engineMutex and
    // may change the clips in place (the clip generation moves on with each call).
    int setVisibleLayerCount (int count) override { return engine.setVisibleLayerCount (count); }
    KeyMap& getKeyMap (int layer) noexcept { return engine.keyMapToChange (layer); }

    //==============================================================================================
    // Musical settings (MusicalSettings.cpp). Message thread, no lock.
    double inputGridBeatsSetting() const noexcept override { return engine.inputGridBeatsSetting(); }
    double noteGridBeatsSetting() const noexcept override { return engine.noteGridBeatsSetting(); }
    void toggleSnapping() noexcept override; // re-times the playing clips ahead first (RetimeAheadService.cpp)
    // Clears clipsChanged and remembers the current fingerprint as the preset's saved settings.
    void markPresetSaved() override;
    // True when clips changed or the settings differ from those of the last markPresetSaved.
    bool isPresetModified() const override;

    //==============================================================================================

    //==============================================================================================
    // Presets (Presets.cpp). Message thread; engineMutex is taken only for short copies and swaps.

    juce::File presetsRoot() const override;
    juce::StringArray listPresets() const override;
    bool writePresetFile (const juce::File& file) override;
    // The current preset's name as the window shows it. Takes engineMutex to copy the string.
    juce::String getPresetName() override;
    // Names the current preset after a save under a new name. Takes engineMutex to store the two strings.
    void setPresetNameAndFile (const juce::String& name, const juce::File& file) override;
    bool saveCurrentPreset() override;
    bool loadPresetByName (const juce::String& name) override;
    bool loadPresetFile (const juce::File& file) override;

    //==============================================================================================
    // PlaybackReader and ClipStore readers (WindowPorts.h says what each answers), in EditorAccess.cpp.
    // Message thread. Each call takes engineMutex for its own run (never call them while holding it) and
    // prepares or finishes its containers outside it.
    // Playing-state readers: layer 1 or 2 for that layer, 0 or below for layer 0, nothing above 2.

    int getKeyNoteCount (int key, int layer) override;
    KeySequence getKeySequence (int key, int layer) override;
    std::vector<int> getRecordTargetKeys() override;
    KeySequence getRecordingPreview() override;
    // The preview read in holds of at most portionEvents events of the capture each; betweenHolds (when
    // set) runs before each hold after the first, outside the lock (tests run blocks there). Message thread.
    KeySequence readRecordingPreview (size_t portionEvents, const std::function<void()>& betweenHolds);
    static constexpr size_t previewPortionEvents = 8192; // 192 KB: some 20 us of copying
    std::unordered_map<int, std::vector<int>> getSoundingEventIndices (int layer) override;
    std::unordered_map<int, std::set<int>> getSoundingPitches (int layer) override;
    std::set<int> getActiveKeys (int layer) override;
    std::unordered_map<int, std::vector<double>> getPlayheadPositions (int layer) override;
    std::vector<CascadeTrigger> getCascadeTriggers() override;
    void readLayerSnapshot (int layer, LayerSnapshot& snapshot) override;
    double getHeldPositionMs (int key, int layer) override;

    // ClipStore operations (EditorAccess.cpp). Message thread. Each builds its copies first, then takes
    // engineMutex once to swap them in and raise the stop or take-up requests (never call them while
    // holding it).

    void queueAuditionMessage (juce::MidiMessage message) override;
    void readClipEventCounts (ClipEventCounts& counts) override;
    StoreRefusal setKeySequences (const std::vector<KeyedSequence>& sequences, const std::vector<int>& clearedKeys,
                                  int layer, bool retrigger) override;
    StoreRefusal applyLayerEdits (const std::vector<LayerEdit>& edits) override;
    void setKeysnapRange (int low, int high) override;


    //==============================================================================================
    // Requests in and settings the window changes. Message thread, no lock: each stores atomics that the
    // next audio block takes.
    void requestModifier (int modifier) noexcept override { engine.requestModifier (modifier); }
    void requestRootKey (int key) noexcept override { engine.requestRootKey (key); }
    void togglePitchClass (int pitchClass) noexcept override { engine.togglePitchClass (pitchClass); }
    void requestHistoryCommand (int command) noexcept override { engine.requestHistoryCommand (command); }
    // The running clips are re-timed with the current note-input quantisation.
    void requestRetime() noexcept { engine.requestRetime(); }
    void requestModifierOctave (int base) noexcept override { engine.requestModifierOctave (base); }
    void requestPlayFromCursor (int layer, int key, double positionMs) noexcept override { engine.requestPlayFromCursor (layer, key, positionMs); }
    void cancelPlayFromCursor (int layer) noexcept override { engine.cancelPlayFromCursor (layer); }
    juce::MidiKeyboardState& getKeyboardState (int layer) noexcept override { return engine.getKeyboardState (layer); }

    // A change of the loop plans the humanising of idle long phrases for it before it is stored
    // (HumanisePlanService.cpp).
    void setLoopEnabled (bool on) noexcept override;
    void setLiveResample (bool on) noexcept override { engine.setLiveResample (on); }
    void setKeyboardInteraction (int mode) noexcept override { engine.setKeyboardInteraction (mode); }
    void setTriggerMode (int mode) noexcept override { engine.setTriggerMode (mode); }
    void setLegato (bool on) noexcept override { engine.setLegato (on); }
    void setMonoMode (bool on) noexcept override { engine.setMonoMode (on); }
    void setVelModSource (int source) noexcept override { engine.setVelModSource (source); }
    void setLoopLengthIdx (int index) noexcept override;
    void setVelControlPower (bool on) noexcept override { engine.setVelControlPower (on); }
    void setVelControlAmount (int percent) noexcept override { engine.setVelControlAmount (percent); }
    void setLaunchQuantPower (bool on) noexcept override { engine.setLaunchQuantPower (on); }
    void setLaunchQuantNote (int index) noexcept override { engine.setLaunchQuantNote (index); }
    void setLaunchQuantFeel (int index) noexcept override { engine.setLaunchQuantFeel (index); }
    // A change re-times every playing long clip ahead, outside the block, before it is stored
    // (RetimeAheadService.cpp).
    void setInputQuantPower (bool on) noexcept override;
    void setInputQuantNote (int index) noexcept override;
    void setInputQuantFeel (int index) noexcept override;
    void setInputQuantAmount (int percent) noexcept override;
    void setTranspose (bool second, int value) noexcept override { engine.setTranspose (second, value); }
    void setSpeedIdx (bool second, int value) noexcept override { engine.setSpeedIdx (second, value); }
    void setRepeatRate (bool second, int value) noexcept override { engine.setRepeatRate (second, value); }
    void setInvertDir (bool second, int value) noexcept override { engine.setInvertDir (second, value); }
    void setVelLaneH (int layer, int height) noexcept override { engine.setVelLaneH (layer, height); }

    //==============================================================================================
    // Published state out. Any thread, no lock: atomics the engine stores and the window only loads.
    const UiPublication& published() const noexcept override { return engine.published(); }
    const MusicalSettings& getSettings() const noexcept override { return engine.getSettings(); }
    int getFocusedLayer() const noexcept override { return engine.getFocusedLayer(); }
    int getVisibleLayers() const noexcept override { return engine.getVisibleLayers(); }
    int getRecordLayer() const noexcept override { return engine.getRecordLayer(); }
    int getVelLaneH (int layer) const noexcept override { return engine.getVelLaneH (layer); }
    int getClipChangeCounter() const noexcept override { return engine.getClipChangeCounter(); }

    //==============================================================================================
    // Key snapping and quantisation with the current settings. Any thread, no lock.
    bool isKeysnapControlKey (int key, int layer) const noexcept override { return engine.isKeysnapControlKey (key, layer); }
    int snapToKeysnap (int pitch, int layer) const noexcept override { return engine.snapToKeysnap (pitch, layer); }
    using QuantOnset = ::QuantOnset;
    void quantiseOnsets (std::vector<QuantOnset>& onsets, double gridMs, int anchorIndex, uint64_t seed,
                         bool noJitter) const override
    {
        engine.quantiseOnsets (onsets, gridMs, anchorIndex, seed, noJitter);
    }
    void quantiseSequenceEvents (std::vector<ClipEvent>& events, double gridMs, uint64_t seed, bool noJitter) const override
    {
        engine.quantiseSequenceEvents (events, gridMs, seed, noJitter);
    }
    void applyInputQuantise (std::vector<ClipEvent>& events, double bpm, uint64_t seed, bool noJitter) const override
    {
        engine.applyInputQuantise (events, bpm, seed, noJitter);
    }
    double getLoopLengthBeats() const noexcept override { return engine.getLoopLengthBeats(); }

    //==============================================================================================
    // Recording. Message thread: takes engineMutex and ends a running take, storing it while its target
    // plays on (Recording.cpp).
    void stopRecordingFromEditor() override;

    //==============================================================================================
    // Message thread (the timer; tests call it to stand in for the timer): keeps the history's spare clip
    // storage ready for the audio thread (a few spare buffers, one large enough for the running take), and
    // the slots of long clips with room for them, and frees what the audio thread let go of. Takes
    // engineMutex briefly: once to compare the clips with their slots, and otherwise only when something is
    // to be done; allocates and frees outside it.
    void serviceClipStorage();

    //==============================================================================================
    // Monitor and window settings (EditorFace.cpp). Message thread, no lock: the processor's timer writes
    // the monitor history on the same thread.
    const MonitorHistory& getMonitorHistory() const noexcept { return engine.getMonitorHistory(); }
    void clearMonitorHistory() { engine.clearMonitorHistory(); }
    // Reads the settings file (WindowSettings::load); the width stays as it was when there is none.
    void loadWindowSettings();
    void saveWindowSettings();
    // The window width, 0 when none was saved or chosen.
    int getWindowWidth() const noexcept;
    void setWindowWidth (int width) noexcept;

private:
    // Tests and benchmarks reach the engine's internals through this one door (tests/support).
    friend struct ProcessorTestAccess;

    Engine engine { *this };

    //==============================================================================================
    // The state and preset documents and the settings as XML, behind getStateInformation,
    // setStateInformation and the preset files (PluginState.cpp, Presets.cpp, MusicalSettings.cpp).
    // Message thread; tests reach them through their door.

    // The settings attributes in the fixed file order (atomics only, no lock); the reader clamps and
    // applies the legacy rules; readKeysnapAttributes' caller holds engineMutex. The fingerprint is the
    // settings as one line without the focused layer: the baseline of "preset modified".
    void writeSettingsAttributes (juce::XmlElement& element) const { engine.writeSettingsAttributes (element); }
    void readSettingsAttributes (const juce::XmlElement& element) { engine.readSettingsAttributes (element); }
    void readKeysnapAttributes (const juce::XmlElement& element) { engine.readKeysnapAttributes (element); }
    juce::String settingsFingerprint() const { return engine.settingsFingerprint(); }

    // Restores the set-up from a parsed "VexilloState" document. Returns false, changing nothing, when the
    // element is missing, has another root tag, or lacks a "version" of at least 4.
    bool applyStateXml (const juce::XmlElement* root);
    // The same with the key maps already read (root's layer elements are then ignored).
    bool applyStateXml (const juce::XmlElement* root, std::unique_ptr<std::array<KeyMap, numLayers>> maps);
    // Message thread: a copy of the three key maps, taken in portions of at most copyPortionEvents events,
    // each under its own short hold of engineMutex; the storage is allocated between the holds. A clip
    // changed by the audio thread while the copy runs (a take, an undo) starts the copy over.
    // Returns the clip generation the copy shows.
    uint64_t copyKeyMaps (std::array<KeyMap, numLayers>& maps);
    static constexpr size_t copyPortionEvents = 1024; // 32 KB: a few microseconds of copying
    // The state document as getStateInformation writes it.
    std::unique_ptr<juce::XmlElement> createStateXml();
    // The same document without its layer elements, and a copy of the three key maps (copyKeyMaps).
    std::unique_ptr<juce::XmlElement> createStateXmlWithoutKeyMaps (std::array<KeyMap, numLayers>& maps);

    bool applyPresetXml (const juce::XmlElement* root);
    // The same with all three key maps already read (root's layer elements are then ignored).
    bool applyPresetXml (const juce::XmlElement* root, std::unique_ptr<std::array<KeyMap, numLayers>> maps);

    // The bypass: the host's parameter, the host's own bypass call for this block, and the last block's.
    juce::AudioParameterBool* bypassParameter = nullptr;
    bool wasBypassed = false;
    bool hostBypassed = false;
    bool readBypass() noexcept;

    // Audio thread: the play head's position as the engine takes it.
    Engine::HostPosition readPlayHead() const;
    double hostSampleRate() const noexcept override { return getSampleRate(); }

    // Guards all clip data and every non-atomic engine structure. Not recursive.
    std::mutex engineMutex;

    // Message thread: engineMutex for one short copy or exchange. Every such hold is timed and counted; the
    // longest since the last reset is kept in longestMessageHoldNs and the number of holds in
    // messageHoldCount, where the benchmarks and tests read them.
    // A take still closing over the audio thread's blocks lands first (Engine::landClosingTake: up to 0.6 ms
    // for 131072 notes left open, once), so that every hold sees the store and the take as they are after
    // it; the timer's storage exchanges and the window's readings of what plays (ClosingTake::waits) touch
    // neither, and leave its note-offs to the audio thread.
    class MessageThreadLock
    {
    public:
        enum class ClosingTake { lands, waits };
        explicit MessageThreadLock (PluginProcessor& p, ClosingTake closing = ClosingTake::lands);
        ~MessageThreadLock();
        MessageThreadLock (const MessageThreadLock&) = delete;
        MessageThreadLock& operator= (const MessageThreadLock&) = delete;

    private:
        // The processor's mutex, after its beforeMessageHold has run.
        static std::mutex& mutexAfterHook (PluginProcessor& p);
        PluginProcessor& owner;
        std::lock_guard<std::mutex> lock;
        const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    };
    static constexpr auto closingTakeWaits = MessageThreadLock::ClosingTake::waits;
    // Tests only (message thread): run before each of those holds takes engineMutex, so that a test can run
    // blocks between the holds of a click, as a host's audio thread would. Empty in the product.
    std::function<void()> beforeMessageHold;
    std::atomic<int64_t> longestMessageHoldNs { 0 };
    std::atomic<uint64_t> messageHoldCount { 0 };
    // The most clip events one hold copied, compared or summed in a setter's portions since the last reset
    // (Engine::takeHeldEvents), where the tests read them: each portion's bound, counted rather than timed.
    std::atomic<size_t> mostHeldEvents { 0 };
    // Audio thread: the longest the audio callback waited for engineMutex since the last reset (tests).
    std::atomic<int64_t> longestAudioWaitNs { 0 };
    void noteAudioLockWait (std::chrono::steady_clock::duration waited) noexcept;

    WindowSettings windowSettings;

    // The settings fingerprint of the last markPresetSaved (message thread).
    juce::String savedSettingsFingerprint;
    // The bytes of the last preset file read (readPresetFile), kept so the next load reads into memory
    // already touched instead of faulting in megabytes of fresh pages. Message thread only; never touched
    // under engineMutex.
    juce::MemoryBlock presetReadBuffer;
    // The events of one layer as the strict key-map reader reads them from a preset file, before they go
    // into their clips, and the spare clip buffers the next load's clips take; kept, like presetReadBuffer,
    // so a load writes into memory already touched. Message thread only; never touched under engineMutex.
    KeyMapXml::FreshClipStorage keyMapReadScratch;
    void releaseLargeReadScratch();
    // The event counts of the clips the last preset load read, largest first: the spares the timer keeps
    // ready for the next load (at most maxKeptPresetBufferBytes of them). Message thread only.
    std::vector<size_t> presetStorageProfile;
    bool presetStorageDirty = false; // the spares no longer match the profile
    // Remembers the clip sizes of a load's fresh maps for the timer's preparation of the next load.
    void notePresetStorageProfile (const std::array<KeyMap, numLayers>& maps);
    // Message thread (the timer, through serviceClipStorage), without engineMutex: brings the spares in
    // line with the profile, freeing surplus and allocating and touching what is missing, at most
    // presetStorageBytesPerTick per call so that no tick stalls the window. Clips of whole-state steps the
    // history let go of join the spares first.
    void servicePresetStorage (std::vector<std::unique_ptr<StateSnapshot>>& retired);
    // The preset document of a file, read into presetReadBuffer; see Presets.cpp.
    // The line a preset or a state refused for its clips' bounds leaves in the log; the window shows no
    // more of a failed load than its result.
    static void logPresetRefusal (StoreRefusal refusal);
    static void logStateRefusal (StoreRefusal refusal);
    // refusal: the bound the file's clips pass, when it was refused for that.
    std::unique_ptr<juce::XmlElement> readPresetFile (const juce::File& file,
                                                      std::unique_ptr<std::array<KeyMap, numLayers>>& maps,
                                                      StoreRefusal& refusal);


    void timerCallback() override;

    // Message thread (the timer, through serviceClipStorage): prepares the larger storage a growing take
    // asked for and hands it over under engineMutex; allocates and frees outside it.
    void serviceTakeStorage();
    // Message thread (the timer, through serviceClipStorage): grows the slot of every key whose clip is
    // longer than its slot holds, while it is idle, and the working buffers of playback to the longest
    // clip, so that no start grows them on the audio thread. Reads under engineMutex, allocates outside
    // it, exchanges under it and frees after.
    // toCome: as Engine::playbackRoomWanted's (a store readying the room of the long phrases it stores).
    void servicePlaybackRoom (const ClipEventCounts* toCome = nullptr);
    Engine::PlaybackRoom playbackRoom; // the service's request and prepared storage, kept between ticks
    // Message thread (the timer, through serviceClipStorage): quantises one idle slot's long clip ahead of
    // its press, outside engineMutex (Engine::QuantiseAhead), when input quantisation is on.
    void serviceQuantiseAhead();
    Engine::QuantiseAhead quantiseAhead; // its working storage, kept between ticks
    // One slot quantised (or its humanising planned) ahead for the settings as they are; false when none
    // is wanted.
    bool quantiseOneAhead();
    // Message thread: the room of a running ordinary take's humanising plan (Engine::growTakePlan), reserved
    // and written outside engineMutex, exchanged under it.
    void serviceTakePlanRoom();
    // The run room of the spare a retrigger of the last long humanised phrase takes, so that the start
    // reads the playing run's plan rather than humanising the whole clip in its block.
    void serviceUnderstudyRunRoom();
    // Message thread: every idle long clip, and the spares a key struck again takes, quantised, their
    // humanising planned or their clip made whole again for the settings next (Engine::readyAheadWanted),
    // from copies of their clips made outside engineMutex, then handed over in the hold that calls store,
    // which stores next (the slots keep their copies for the settings as they are until then). With
    // retimesPlaying (a change of the note-input quantisation, its playing clips re-timed ahead), that
    // hold first re-times ahead the runs begun since they were listed (retimeListedAhead).
    void readyIdleClipsThenStore (const Engine::PlanSettings& next, const std::function<void()>& store,
                                  bool retimesPlaying);
    const std::unique_ptr<Engine::ReadyList> readyList = std::make_unique<Engine::ReadyList>(); // message thread
    // Message thread: a window's change of the loop to `next`, stored by store: with the idle clips readied
    // above when next quantises and the loop settings change, else store alone.
    void changeLoop (const Engine::PlanSettings& next, const std::function<void()>& store);
    // Message thread, before the lock of a store that puts these clips on their keys (the window's store,
    // a state or preset restored): the humanising plans of every long phrase among them, or their copies
    // quantised where the quantisation does not humanise (within Engine::storedPlanEvents,
    // longPhrasesToPlan), for the settings as they are, made outside the lock;
    // returns their count. The store's hold hands them over (Engine::offerStoredPlans), and
    // releaseStoredPlans frees what they replaced after it. slotsReset: the store resets every slot (a
    // restore), so that a playing one takes a plan too.
    struct ClipToStore
    {
        int layer = 0, key = 0;
        const KeySequence* clip = nullptr;
    };
    size_t planStoredClipsAhead (const std::vector<ClipToStore>& clips, bool slotsReset);
    // The long phrases among clips, in their order, as long as their events together stay within
    // Engine::storedPlanEvents.
    static std::vector<const ClipToStore*> longPhrasesToPlan (const std::vector<ClipToStore>& clips);
    // The clips of a window's store, as its undo step holds them before the swap.
    static std::vector<ClipToStore> clipsToStore (const Snapshot& undoStep);
    // The same for every clip of a whole set about to be installed (a state or a preset).
    size_t planStoredSetAhead (const std::array<KeyMap, numLayers>& maps);
    void releaseStoredPlans();
    const std::unique_ptr<Engine::StoredPlans> storedPlans = std::make_unique<Engine::StoredPlans>(); // message thread
    const std::unique_ptr<TakePreviewBuilder> previewBuilder = std::make_unique<TakePreviewBuilder>(); // message thread
    // Message thread: a window's change of the note-input settings to next, stored by store: the playing
    // long clips re-timed ahead (below) and the idle ones readied (above) first; store alone when next is
    // the settings as they are.
    void changeInputQuant (const InputQuantSettings& next, const std::function<void()>& store);
    // The portions of that work under engineMutex, in clip events, each read once in order from a slot's
    // storage the cache has mostly not seen. A hold may last 50 us; the machine's other work adds to a
    // hold at times as much again, so each portion is sized to some 5 to 10 us of its own (measured
    // beside the setter's benchmark), and no smaller: the holds' fixed cost (the lock, the slots' checks)
    // stays whatever the portion, and half the portion would make twice the holds.
    // A playing long clip's unquantised copy, copied out for its re-time (Engine::copyRetimeSource):
    // 96 KB read and written, some 2 ns an event.
    static constexpr size_t retimeCopyPortionEvents = 4096;
    // Its played part, summed as the swap's walk sums it (Engine::walkPlayedPart): one add an event, each
    // after the last, some 1.1 ns an event.
    static constexpr size_t playedWalkPortionEvents = 4096;
    // Its re-timed copy compared with what the slot plays (Engine::compareRetimedPart): two events read
    // an event, some 1.4 ns an event.
    static constexpr size_t retimeComparePortionEvents = 4096;
    // An idle long clip copied out to be readied for the settings to come (Engine::copyReadyPart): a copy
    // as the re-time's, with the checks of its slot beside it.
    static constexpr size_t idleCopyPortionEvents = 4096;
    // Message thread: each job's slot's played part walked ahead (Engine::PlayedWalk), in portions under
    // short holds, for a re-time's or a take-up's swap.
    template <typename Jobs>
    void walkPlayedPartsAhead (Jobs& jobs, size_t from, size_t to);
    // Message thread: the playing long clips re-timed for the note-input settings next, handed to the
    // engine before they are stored (Engine::RetimeJob).
    void retimePlayingClipsAhead (const InputQuantSettings& next);
    // Message thread: the first count of retimeJobs, listed under the lock, made and offered (adding: after
    // the results already offered for the same change).
    void retimeListedAhead (size_t count, bool adding);
    // The catch-ups of runs begun during a change's or a store's work ahead, before its store
    // (readyIdleClipsThenStore, the window's store of clips).
    static constexpr int retimeCatchUps = 3;
    // Their working storage, empty between changes; on the heap (some 800 KB, mostly the scratches' tables
    // by channel and pitch; the take-ups' half as much) so that a processor made on a stack stays small.
    const std::unique_ptr<Engine::RetimeJobs> retimeJobs = std::make_unique<Engine::RetimeJobs>();
    // The keys of takeUps whose new clip (in undoStep) is long: those a playing key takes up ahead.
    static std::vector<LayerKey> longTakeUps (const Snapshot& undoStep, const std::vector<LayerKey>& takeUps);
    // Message thread: what the playing keys among longOnes make of their new clips (in undoStep), made
    // before the store's lock; returns the jobs' count (refreshJobs).
    size_t refreshPlayingClipsAhead (const Snapshot& undoStep, const std::vector<LayerKey>& longOnes);
    // Message thread: the jobs [from, to) of refreshJobs, listed under the lock, made and walked.
    void refreshListedAhead (const Snapshot& undoStep, size_t from, size_t to);
    const std::unique_ptr<Engine::RefreshJobs> refreshJobs = std::make_unique<Engine::RefreshJobs>(); // as retimeJobs
    // Message-thread bookkeeping of serviceClipStorage: the take it last supplied and the room it gave.
    uint32_t clipStorageTakeSerial = 0;
    size_t clipStorageRoomSupplied = 0;
    size_t takeStorageRoomSupplied = 0;

    // The load behind loadPresetByName (name given: the preset keeps it) and loadPresetFile (name null:
    // named after its file): reads and applies the file, then names the preset and marks it saved.
    bool loadPreset (const juce::File& file, const juce::String* name);

    static constexpr int timerPeriodMs = 16;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
};
