#pragma once

#include "processor/ClipData.h"
#include "processor/EditorFace.h"
#include "processor/EngineState.h"
#include "processor/ClipTiming.h"
#include "processor/EditorCommands.h"
#include "processor/EngineReads.h"
#include "processor/EngineTypes.h"
#include "processor/KeySlot.h"
#include "processor/KeysnapState.h"
#include "processor/MonitorHistory.h"
#include "processor/MonitorRing.h"
#include "processor/MusicalSettings.h"
#include "processor/NoteOutput.h"
#include "processor/Quantiser.h"
#include "processor/RecordingState.h"
#include "processor/StepState.h"
#include "processor/UndoHistory.h"

#include <limits>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <limits>
#include <array>
#include <atomic>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

struct LayerSnapshot;

// The note engine: every clip of the three layers, their playing state, recording, stepping, the history,
// the modifiers, key snapping and the notes it sends. It knows no host and no window: the processor hands
// it each block's MIDI with the play head's position as plain values, and forwards the window's requests,
// setters and readers to it.
//
// Threads: the block methods run on the audio thread, the requests and setters on the message thread.
// engineMutex belongs to the caller: whatever a comment says runs "under engineMutex" is called with the
// processor holding it; the engine itself never locks.
class Engine : public EditorFace
{
public:
    using KeySequence = ::KeySequence;

    using SampleRateSource = ::SampleRateSource;
    using HostPosition = ::HostPosition;
    using ClipStorageRequest = ::ClipStorageRequest;
    using ClipStart = ::ClipStart;

    explicit Engine (const SampleRateSource& rateSource);

    // The events a slot holds without growing (prepareToPlay reserves them).
    static constexpr size_t slotEventCapacity = 256;

    //==============================================================================================
    // The audio callback (ProcessBlock.cpp). Audio thread. One block is beginBlock (before engineMutex),
    // processLockedBlock (under it) and endBlock (after it); bypass has its own two steps.

    // Feeds the on-screen keyboards' notes into the block's input (their states lock themselves) and
    // clears the block's working buffers.
    void beginBlock (juce::MidiBuffer& hostMidi, int numSamples);
    // The engine part of the block: every stage that reads or writes clips and engine state.
    void processLockedBlock (const juce::MidiBuffer& input, int numSamples, const HostPosition& position);
    // Moves the clock on, counts the output notes, feeds the monitor and replaces midi with the output.
    void endBlock (juce::MidiBuffer& midi, int numSamples);
    // Under engineMutex: bypass begins. The take is discarded and every note ends ahead of hostMidi.
    void enterBypass (juce::MidiBuffer& hostMidi);
    // A bypassed block: the host's notes pass through, counted, and the clock moves on.
    void passThroughBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& hostMidi);
    // The next engine block releases every note counted (bypass ended). Any thread, no lock.
    void requestPanic() noexcept { panicRequest.store (true); }
    // Under engineMutex, from prepareToPlay: storage for the block sizes to come and a fresh start of the
    // playing state; clips stay.
    void prepare();
    // The host's sample rate, or 44100 when it reports none. Any thread.
    double effectiveSampleRate() const noexcept;

    //==============================================================================================
    // Message thread, no lock. Clamps count to 1..3, stores it and pulls the focus down into the visible
    // layers; returns the focused layer as it was before the call.
    int setVisibleLayerCount (int count);

    // Layer 1 or 2 gives that layer's key map; every other value gives layer 0's. Caller holds engineMutex.
    KeyMap& keyMapOf (int layer) noexcept;
    // The same for a caller that changes its clips in place, under engineMutex: the clip generation moves
    // on, so that copies of the clips taken before (a portioned state copy, a slot's copy ahead) are not
    // taken for current.
    KeyMap& keyMapToChange (int layer) noexcept
    {
        allClipsChanged();
        return keyMapOf (layer);
    }
    // Every change to a clip goes through one of these (engineMutex held): the clip generation moves on,
    // and the change is dated for the copies ahead of the clips (prepareIdleSlots).
    // Each is called before the clip changes: a started slot still copying the clip finishes its copy
    // from the clip as it was (finishFills).
    void clipChanged (int layer, int key) noexcept
    {
        clipDated (layer, key);
        if (isKey (key))
            finishFills ((int) layerIndex (layer), key);
    }
    // The date alone, for a clip whose last events were appended as its slots expected them (a take landing
    // into its key over blocks): copies taken of it before without landing it are not taken for current,
    // and the slots that take its events as they come go on.
    void clipDated (int layer, int key) noexcept
    {
        ++clipDataGeneration;
        if (isKey (key))
            keyClipChangedAt[layerIndex (layer)][(size_t) key] = clipDataGeneration;
    }
    void allClipsChanged() noexcept
    {
        ++clipDataGeneration;
        allClipsChangedAt = clipDataGeneration;
        finishFills (-1, -1);
    }
    // The window's keyboards' reading of a layer (LayerSnapshot.h): layer 1 or 2 for that layer, 0 or below
    // for layer 0; above 2 reads only the take's keys and the cascade links. Caller holds engineMutex.
    void readLayerSnapshot (int layer, LayerSnapshot& out);

    //==============================================================================================
    // The window's locked reads and stores (LayerSnapshot.cpp, WindowAccess.cpp, the types in
    // EngineReads.h). Message thread; the caller holds engineMutex and has sized what it hands in.

    // The layer a playing-state read looks at: 1 or 2 that layer, 0 or below layer 0, -1 above 2.
    static int readableLayer (int layer) noexcept { return layer >= numLayers ? -1 : std::max (layer, 0); }
    // One rule for the window's playing state of a readable layer, shared by the snapshot and the single
    // readers: appends (key, value) per key in key order from the slot, then from the overflow voices.
    void collectSoundingEvents (int layer, std::vector<std::pair<int, int>>& out) const;
    void collectSoundingPitches (int layer, std::vector<std::pair<int, int>>& out) const;
    void collectPlayingKeys (int layer, std::array<bool, numKeys>& out) const;
    void collectPlayheads (int layer, std::vector<std::pair<int, double>>& out) const;
    // A key's clip note count as the keyboards show it (0 for the focused layer's modifier keys), and its
    // held step position in clip ms (-1 for none).
    int shownNoteCount (int key, int layer) const noexcept;
    double heldPositionMs (int key, int layer) const noexcept;
    // A take whose stop left its note-offs to be written over the next blocks lands now, whole, as the
    // block that writes its last note-off would land it; nothing without one. Any thread holding
    // engineMutex: the processor's message-thread holds call it before reading or changing clips or the
    // take, the audio thread before whatever would (Recording.cpp). Costs the note-offs left (0.6 ms for
    // 131072) once, on whichever thread comes first.
    void landClosingTake();
    // The running take: its target keys (none without a take) and its preview.
    void copyRecordTargets (std::vector<int>& keys) const;
    // The preview is read in short holds: readTakePreview notes what the capture holds and what a loop
    // take's build reads; the caller sizes out.clip.events to out.events outside the lock, then
    // copyTakePreviewPortion copies at most portion events a hold, false (and nothing copied) when the
    // capture changed other than by growing since the first hold: the read then starts over.
    void readTakePreview (TakePreviewRead& out) const;
    bool copyTakePreviewPortion (TakePreviewRead& out, size_t portion) const;
    // After the lock: builds a loop take's preview from what readTakePreview copied, with the builder
    // the window's previews share. Allocates.
    static void finishTakePreview (TakePreviewRead& read, TakePreviewBuilder& kept);
    void copyCascadeTriggers (std::vector<CascadeTrigger>& out) const;
    // A store of clips prepared by the window: each entry's clip trades places with its key's clip,
    // undoStep (then holding the old clips) joins the history, stops and takeUps are requested of the next
    // block, and the clip-change flags and counter move on. An edit that would pass a bound of
    // ClipBounds.h (counted against the clips as they are now, a take just landed included) is refused
    // whole: nothing changes and undoStep keeps the new clips.
    StoreRefusal exchangeWindowClips (Snapshot& undoStep, const std::vector<LayerKey>& stops,
                                      const std::vector<LayerKey>& takeUps);
    // The key-snap range set from the window, its scale refitted and both published.
    void setKeysnapRangeFromWindow (int low, int high);
    // A message the next block sends (the window's audition).
    void queueInjectedMessage (juce::MidiMessage message);
    // The window's stop of a running take: committed at offset 0, its target playing on; false without one.
    bool stopTakeFromWindow (juce::MidiBuffer& scratch);
    void setPresetIdentity (const juce::String& name, const juce::String& file);
    // A preset load's first hold: a running take is committed, its MIDI thrown away (the load's panic ends
    // what sounds); returns the clip generation after it.
    uint64_t commitTakeForLoad();
    // The load's switch-over: false, changing nothing, when a clip changed since generation or a take runs.
    // Else the old set-up goes into undoStep's state (its atomics captured before), maps and the clips trade
    // places, undoStep joins the history, everything playing or held is forgotten silently (the next block
    // sends the panic) and root's key-snap attributes are read.
    bool installPreset (std::array<KeyMap, numLayers>& maps, Snapshot& undoStep, uint64_t generation,
                        const juce::XmlElement& root);
    // The settings held in atomics, for a preset load's undo step (UndoHistory.cpp). Any thread, no lock.
    void captureStateAtomics (StateSnapshot& snapshot) const;
    // Empties the history (a new instance's first preset leaves nothing to undo).
    void clearHistory();

    //==============================================================================================
    // Musical settings as XML attributes (MusicalSettings.cpp). Message thread.

    // Adds every settings attribute in the fixed file order. Reads only atomics; takes no lock.
    void writeSettingsAttributes (juce::XmlElement& element) const;
    // Reads every settings attribute but the key-snap ones, with defaults, clamps and the legacy rules.
    // Stores atomics only, so it runs with or without engineMutex.
    void readSettingsAttributes (const juce::XmlElement& element);
    // Reads the key-snap range and scale into the engine's key-snapping state. Caller holds engineMutex.
    void readKeysnapAttributes (const juce::XmlElement& element);
    // The settings as one line of XML, without the focused layer: the baseline of "preset modified".
    juce::String settingsFingerprint() const;
    // The grids of the settings in beats (the rule is in MusicalSettings.h). Any thread, no lock.
    // The clip-launch grid and the note-input grid, 0 while their quantisation is off; the note-input grid
    // whether or not its power is on.
    double launchGridBeatsSetting() const noexcept;
    double inputGridBeatsSetting() const noexcept;
    double noteGridBeatsSetting() const noexcept;
    // Switches note-input quantisation ("Snapping") on or off, then asks the next block to re-time the
    // playing clips with the new grid. Message thread, no lock.
    void toggleSnapping() noexcept;

    //==============================================================================================
    // Message thread, no lock (MonitorTimer.cpp): moves what the audio thread wrote into the monitor ring
    // into the history, which the processor's timer and the window use on the same thread.
    void drainMonitor();

    //==============================================================================================
    // Key snapping and quantisation the window uses (Keysnapping.cpp, ClipSlots.cpp). Any thread, no lock.

    // True when the key teaches the layer's scale instead of playing.
    bool isKeysnapControlKey (int key, int layer) const noexcept;
    // The pitch moved onto the layer's scale. Any thread without a lock: the editor's snap reads the scale
    // and root published by the engine, never the engine's own members.
    int snapToKeysnap (int pitch, int layer) const noexcept;
    using QuantOnset = ::QuantOnset;
    // The quantiser and event helpers with the current note-input settings. Any thread, no lock: they
    // touch only their arguments and allocate their own working storage (the engine uses its scratch).
    void quantiseOnsets (std::vector<QuantOnset>& onsets, double gridMs, int anchorIndex, uint64_t seed,
                         bool noJitter) const;
    void quantiseSequenceEvents (std::vector<ClipEvent>& events, double gridMs, uint64_t seed, bool noJitter) const;
    void applyInputQuantise (std::vector<ClipEvent>& events, double bpm, uint64_t seed, bool noJitter) const;
    InputQuantSettings inputQuantSettings() const noexcept;
    // The chosen loop length in beats (bars at the host's meter), 0 for none. Any thread, no lock.
    double getLoopLengthBeats() const noexcept;

    //==============================================================================================
    // Spare clip storage (ClipStorage.cpp): the processor's timer allocates it on the message thread
    // without engineMutex; these hand it over.

    // The capture room the running take asks for. Any thread, no lock.
    size_t takeStorageRoomWanted() const noexcept;
    // Whether the running take is a loop take, whose loop storage the timer touches too. Any thread, no lock.
    bool takeStorageForLoop() const noexcept;
    // Caller holds engineMutex: fresh becomes the take's spare storage when the spare has less room than
    // wanted; fresh then holds the storage it replaced, for the caller to free after the lock.
    void offerTakeStorage (TakeStorage& fresh, size_t wanted) noexcept;
    // The room an ordinary take humanised at its key's settings wants for its plan (TakeHumanising), 0 for
    // none more; and its offer: fresh becomes the take's plan storage when it has more room (the plan starts
    // again in it), fresh then holds what it replaced. Caller holds engineMutex (HumanisePlanService.cpp).
    size_t takePlanRoomWanted() const noexcept;
    void offerTakePlanRoom (TakeHumanising& fresh) noexcept;
    // The room the spare a retrigger of the last long phrase started would take needs for its own run of
    // that phrase's plan (Engine::takePlanOfOverflowRun): the plan's events (0: none wanted) and whether
    // its runs cut; and its offer: fresh becomes that spare's run storage when it still lacks the room,
    // fresh then holds what it replaced. Caller holds engineMutex (HumanisePlanService.cpp).
    struct RunRoomWanted
    {
        int layer = -1;
        size_t events = 0;
        bool cuts = false;
    };
    RunRoomWanted understudyRunRoomWanted() const noexcept;
    void offerUnderstudyRunRoom (const RunRoomWanted& wanted, HumanisedOrder& fresh) noexcept;
    // What the history's buffer pool asks of the service (EngineTypes.h). Any thread, no lock.
    ClipStorageRequest takeClipStorageRequest() noexcept;
    // Caller holds engineMutex: the pool's spare buffers with the ready capacity.
    size_t readySpareClipBuffers() const noexcept;
    // Caller holds engineMutex: fresh buffers join the pool up to its room, the smallest spares beyond the
    // kept number move to surplus, and the history's retired state copies move to retired. Moves only,
    // within the room the caller reserved in surplus and retired.
    void exchangeClipStorage (std::vector<std::vector<ClipEvent>>& fresh, std::vector<std::vector<ClipEvent>>& surplus,
                              std::vector<std::unique_ptr<StateSnapshot>>& retired);

    // Storage for playback that a long clip's start would otherwise grow on the audio thread: the key's
    // slot (its events, their unquantised copy, the event map and the sounding notes) and the working
    // buffers every start, loop and re-timing shares. The processor's timer reads what is wanted, allocates
    // it outside engineMutex and hands it over; nothing is ever shrunk.
    // The quantisation ahead of a long clip copied into its idle slot, for input quantisation that does
    // not humanise (its result does not depend on the press): the processor's timer takes the slot's events
    // under engineMutex (lendForQuantising), quantises them and cuts them to the loop as a start would,
    // outside it (quantiseLent), and gives them back under it (returnQuantised). One slot a tick.
    struct QuantiseAhead
    {
        int layer = -1, key = -1;
        bool spare = false;             // the layer's next spare, filled for a retrigger of the key
        uint64_t generation = 0;        // of the slot's copy ahead
        size_t capacity = 0;            // of the slot's events: the storage it holds while they are lent
        double bpm = 120.0, tailMs = 0.0;
        InputQuantSettings quant;
        bool loop = false;              // a start with the launch options cuts it to the loop
        double loopBeats = 0.0;         // the loop length row's beats; 0: the recorded length
        std::vector<ClipEvent> events;  // the storage given to the slot, then its events
        TimingScratch scratch;          // message thread
        double gridMs = 0.0, lengthMs = 0.0, cutMs = 0.0, waitsMs = 0.0;
        bool holdsKey = false;
        // Humanising (a negative amount): the events come back as they were, beside the plan of their
        // humanising (KeySlot::humanisePlan), made here; after the exchange, the plan it replaced.
        bool humanise = false;
        HumanisePlan plan;
        // The settings to come play the clip unquantised: the events stay the clip whole (a window's
        // change readying the slot, readyAheadWanted).
        bool asIs = false;
    };
    // What a humanising plan is made for besides the clip: the note-input quantisation, and the loop a
    // start with the launch options cuts to. Any thread (atomics).
    struct PlanSettings
    {
        InputQuantSettings quant;
        bool loopEnabled = false;
        int loopLengthIdx = -1;
    };
    PlanSettings planSettings() const noexcept;
    bool quantiseAheadWanted (QuantiseAhead& job) const noexcept;
    // The slot a job names, holding the clip whole (held) or lent out; nullptr when it is no longer there.
    KeySlot* quantiseAheadSlot (const QuantiseAhead& job, KeySlot::Prepared::Held held) noexcept;
    // The key's slot, or for a spare whichever spare of the layer, that `names` (a predicate over a slot)
    // takes for the job's; nullptr for none.
    template <typename Names>
    KeySlot* jobSlot (const QuantiseAhead& job, Names&& names) noexcept
    {
        if (! isLayer (job.layer) || ! isKey (job.key))
            return nullptr;
        if (! job.spare)
        {
            auto& slot = players[(size_t) job.layer].slots[(size_t) job.key];
            return names (slot) ? &slot : nullptr;
        }
        // A spare may have moved deeper among the spares meanwhile (a voice's storage came back on top of
        // it), or into the key's slot (a retrigger: then it is busy and needs nothing).
        for (auto& spare : spareVoices[(size_t) job.layer])
            if (names (spare))
                return &spare;
        return nullptr;
    }
    bool lendForQuantising (QuantiseAhead& job) noexcept;
    static void quantiseLent (QuantiseAhead& job);
    void returnQuantised (QuantiseAhead& job) noexcept;
    // Caller holds engineMutex, the job's events (quantised or planned) just exchanged into the slot: what
    // the slot holds them as, and the plan of a humanising job (the one replaced goes back in the job).
    void holdQuantised (KeySlot& slot, QuantiseAhead& job) noexcept;

    // The humanising plans of long phrases about to be stored (the window's store, a state or preset
    // restored), or their copies quantised where the quantisation does not humanise, so that a press in the
    // block after the store finds its plan or its copy, as it would after the timer's next tick. Before the
    // store's lock the message thread notes which idle slots will hold such a clip (storedPlanWanted, in one
    // short hold), copies each clip and plans or quantises it outside the lock (planStoredClip, as the
    // timer's quantiseLent), and the hold that stores the clips gives each slot the copies and the plan as
    // its copy ahead, dated by the store (offerStoredPlans: swaps of storage).
    struct StoredPlan
    {
        QuantiseAhead job;             // the slot's part; its events: the clip, as the slot's events hold it
        std::vector<ClipEvent> source; // the clip again, as the slot's unquantised copy holds it
        size_t sourceCapacity = 0;     // of the slot's unquantised copy
        double waitsMs = 0.0;          // the sum of the clip's waits, added in order, as the copy ahead sums them
        bool holdsKey = false;         // a note-on of the key's own pitch in the clip
    };
    // Every long phrase of one store is planned, within the events the store holds at most: all of a
    // restore's, and all of a window's store within what the store may hold once it is made (one that would
    // pass it is refused, its plans freed).
    static constexpr size_t storedPlanEvents = clipbounds::maxStoredEvents;
    using StoredPlans = std::vector<StoredPlan>; // sized on the message thread before the store's lock
    // Caller holds engineMutex. Whether the slot of (layer, key) takes the plan of q once q is stored there:
    // a long phrase, the input quantisation on a grid, the slot idle (or reset by the store: slotsReset)
    // and with room for it; fills plan's slot part when it does.
    bool storedPlanWanted (StoredPlan& plan, int layer, int key, const KeySequence& q, bool slotsReset) const noexcept;
    // Caller holds engineMutex. The longest clip the slot of (layer, key) plays without growing (0 for none).
    size_t slotRoom (int layer, int key) const noexcept;
    // No lock: the copies of q, within the slot's room, and their plan. Allocates.
    static void planStoredClip (StoredPlan& plan, const KeySequence& q);
    // Caller holds engineMutex, in the hold that stored the clips, after them (and after the slots' reset
    // of a restore): each slot still idle, whose key holds a clip of the planned size, takes its copies and
    // plan; what it held goes back in the plan, for the caller to free after the lock. The replaced clip's
    // copy, with its plan or its quantised events, goes beside the history with its undo entry instead
    // (carryReplacedCopy), and what it replaces there comes back in the plan.
    void offerStoredPlans (StoredPlans& plans, size_t count) noexcept;

    // The re-timing of long playing clips ahead of a change of the note-input quantisation. The window's
    // setter (message thread) lists the playing slots whose unquantised copy is long (retimeAheadWanted),
    // copies each copy in portions under engineMutex (copyRetimeSource), quantises and cuts it outside the
    // lock as retimeSlot would with the new settings (retimeCopied), and hands the result over under it
    // (offerRetimed), all before it stores the setting and raises the request. The block that takes the
    // request up swaps each result in by exchanging storage, at the position that block finds: what a
    // whole re-time in that block gives. A slot that changed meanwhile is re-timed whole, as before.
    // The played part of a playing slot's events walked ahead, under short holds, for the swap that finds
    // its position: the sum of the waits of its first `walked` events, added in order as the block's walk
    // adds them. It holds for the slot's run and cycle only (a re-time, a take-up, a start or a loop
    // restart gives the slot other events, or walks them again).
    struct PlayedWalk
    {
        uint64_t run = 0; // 0: none
        int key = -1;     // the run's key, where its slot is sought first
        double cycleStart = 0.0;
        size_t walked = 0;
        double walkedMs = 0.0;
    };
    // Caller holds engineMutex. Walks up to portion more of the played part of the layer's slot of the walk's
    // run; false once it reaches the slot's next event, or the slot no longer plays that run (run 0).
    bool walkPlayedPart (PlayedWalk& walk, int layer, size_t portion) noexcept;
    // How far a re-timed copy made ahead equals the events its slot plays, compared under short holds for
    // the block's question whether the re-time changes anything: the first `events` are the same. It holds
    // for the slot's run and cycle only, as a walk does.
    struct SameLead
    {
        uint64_t run = 0; // 0: none
        double cycleStart = 0.0;
        size_t events = 0;
        bool differs = false; // the event after them differs (else the comparison goes on)
    };

    using RetimeInputs = ::RetimeInputs;
    struct RetimeJob
    {
        uint64_t run = 0;              // the slot's run (KeySlot::run); 0: no job
        int layer = 0;
        RetimeInputs inputs;
        size_t capacity = 0;           // of the slot's events: the result keeps the slot's room
        std::vector<ClipEvent> source; // the slot's sourceEvents, copied so far
        std::vector<ClipEvent> events; // the re-timed copy; after the hand-over, the storage it replaced
        vexillo::PositionIndex index;  // of the re-timed copy, so that the swap finds its position in a search
        double lengthMs = 0.0;         // the cycle's length a re-time without a set loop length measures
        double waitsMs = 0.0;          // the sum of the re-timed copy's waits
        // Message thread: made for a job that is used and freed after it (one for every job would make
        // the jobs of every slot that can play some 10 MB of fixed tables).
        std::unique_ptr<TimingScratch> scratch;
        // A slot whose start still copies its clip in portions (KeySlot::Filling, no cut): source is copied
        // from the key's clip, which stays as it is until that copy is whole, and ends the slot's copy in the
        // block. clipChangedAt dates the clip; the rest is what the slot's copy measures once whole. key is
        // the slot's key for every job (where its slot is sought first).
        bool fromClip = false;
        int key = 0;
        uint64_t clipChangedAt = 0;
        double fillTailMs = 0.0;
        bool holdsKey = false;  // a note-on of the key's own pitch in the clip
        bool unchanged = false; // the re-timed copy equals the clip (or its cut): the block only ends the slot's copy
        // A slot that cuts its clip to its loop as it plays (KeySlot::Filling::cuts): the length it cuts to
        // (clip ms; infinity for the clip's own).
        bool cuts = false;
        double cutMs = 0.0;
        // A slot that makes its humanised events in portions (KeySlot::humanisedRun): the settings its run
        // is of. The result ends that run in the block. runOfQuant: its run was found (under the lock) to be
        // made from the plan of runQuant, so that a re-time equal to runQuant's is the run's own events.
        bool humanised = false, runOfQuant = false;
        InputQuantSettings runQuant;
        // The slot's events once its cut or its humanised run is whole, which the re-time compares with.
        std::vector<ClipEvent> whole;
        PlayedWalk walk;
        SameLead same; // of a slot playing its events whole
    };
    // Playing long clips re-timed ahead at one change: as many as can play at once, every layer's keys and
    // overflow voices, so that no change leaves one to its block; each copy is made in portions under its
    // own holds, so the count only lengthens the window's work.
    static constexpr size_t retimesAhead = (size_t) numLayers * ((size_t) numKeys + EngineState::overflowVoiceCapacity);
    using RetimeJobs = std::array<RetimeJob, retimesAhead>;
    // Caller holds engineMutex. Lists the jobs for the settings about to be stored; returns their count.
    // With onlyUnoffered, only the slots whose run no result offered since the last take-up is of: a run
    // started, or a loop restarted, while the setter worked.
    size_t retimeAheadWanted (RetimeJobs& jobs, const InputQuantSettings& next, bool onlyUnoffered) const noexcept;
    // Caller holds engineMutex. Copies up to portion more events of the job's slot into job.source, within
    // its reserved room; false when the slot no longer plays what the job was made for.
    bool copyRetimeSource (RetimeJob& job, size_t portion) noexcept;
    // What a re-time makes of a playing phrase's unquantised copy: events quantised at its grid (seeded
    // by its press, read only when the amount humanises), then cut to the set loop, or to the length
    // measured anew when the phrase loops. Returns the cycle's length. Any thread; the storage given.
    static double retimedEvents (const std::vector<ClipEvent>& source, const RetimeInputs& in,
                                 std::vector<ClipEvent>& events, TimingScratch& scratch);
    // No lock: the job's copy quantised and cut as retimeSlot would.
    static void retimeCopied (RetimeJob& job);
    // Caller holds engineMutex. Compares up to portion more of the job's re-timed copy with the events its
    // slot plays; false once a difference or the end is reached, or the slot no longer plays that run.
    bool compareRetimedPart (RetimeJob& job, size_t portion) noexcept;
    // Caller holds engineMutex. The complete jobs' results change places with the engine's; what they
    // replaced goes back in the jobs, for the caller to free after the lock. Adding, they go after the
    // results already offered (those past the entries' room are dropped: their slots are re-timed whole).
    void offerRetimed (RetimeJobs& jobs, size_t count, bool adding) noexcept;
    // Caller holds engineMutex, as its hold ends: the clip events the hold copied, compared or summed in
    // the portions above and copyReadyPart's (EngineState::heldEvents); the next hold counts from 0.
    size_t takeHeldEvents() noexcept { return std::exchange (heldEvents, size_t { 0 }); }

    // The idle long clips' slots, and the spare a retrigger of each layer's last long phrase takes, readied
    // for a window's change of the note-input (or loop) settings to `next` before it is stored, so that a
    // press right after it quantises nothing whole. The slots keep their copies for the settings as they are
    // meanwhile, so that a press during the window's click plays from them: the window lists the slots whose
    // copy does not serve `next` (readyAheadWanted, one short hold), copies each one's clip into its own
    // storage in portions under short holds (copyReadyPart), quantises it or plans its humanising outside
    // the lock (readyCopied), and hands every copy over in the hold that stores the setting (offerReadied),
    // so that no block sees copies for one setting with the other stored.
    struct ReadyWanted
    {
        int layer = -1, key = -1;
        bool spare = false;      // the layer's retrigger spare, else the key's slot
        uint64_t generation = 0; // of the slot's copy ahead
        size_t capacity = 0;     // of the slot's events: the room its copy keeps
        size_t events = 0;       // the clip's
        double bpm = 120.0, tailMs = 0.0, loopBeats = 0.0;
    };
    static constexpr int readyOwners = numLayers + numLayers * numKeys;
    using ReadyList = std::array<ReadyWanted, readyOwners>;
    // Caller holds engineMutex, before the settings `next` are stored. Lists every slot and spare whose
    // complete copy ahead holds its key's long clip as `next` does not play it from: quantised at other
    // settings, whole without a plan for `next`'s humanising, cut or being copied back where `next`
    // quantises; quantised, or being copied back, where `next` plays the clip unquantised. Returns their count.
    size_t readyAheadWanted (ReadyList& list, const PlanSettings& next) const noexcept;
    // No lock: the job of a listed slot for the settings `next` (its storage reserved by the caller).
    static void readyJobOf (QuantiseAhead& job, const ReadyWanted& wanted, const PlanSettings& next) noexcept;
    // The idle slot or spare that holds the job's clip as the job was listed (not lent, its copy ahead of
    // the same date); nullptr when it no longer does.
    KeySlot* readiedSlot (const QuantiseAhead& job) noexcept;
    // Caller holds engineMutex. Copies up to portion more of the job's clip into job.events, within their
    // reserved room; false when the slot no longer holds the clip as listed, or nothing was left to copy.
    bool copyReadyPart (QuantiseAhead& job, size_t portion) noexcept;
    // No lock: the copied clip quantised and cut, or its humanising planned, as the timer's quantiseLent;
    // nothing for a job that keeps it as it is.
    static void readyCopied (QuantiseAhead& job);
    // Caller holds engineMutex, in the hold that stores the settings the jobs were made for. Each job whose
    // slot still holds its clip as listed gives it its events (and plan); what the slot held goes back in
    // the job, for the caller to free after the lock. A job with layer -1 (its copy dropped) is passed over.
    void offerReadied (std::vector<QuantiseAhead>& jobs) noexcept;

    // The same for an edit the playing key takes up (refreshPlayingClip): the window's store knows the new
    // clip before its lock, so it lists the playing keys it asks to take it up (refreshAheadWanted),
    // prepares what the take-up makes of the clip outside the lock (refreshCopied), and hands it over in
    // the hold that stores the clip (offerRefreshed), dated by the clip's change.
    struct RefreshJob
    {
        int layer = -1, key = -1;
        uint64_t run = 0;              // the slot's run; 0: no job
        RetimeInputs inputs;           // the slot's and the settings' part (sourceEvents unused)
        size_t capacity = 0;           // of the slot's events and its unquantised copy
        std::vector<ClipEvent> events; // the clip as the key takes it up: quantised, cut
        std::vector<ClipEvent> source; // its unquantised copy (a phrase's), empty otherwise
        vexillo::PositionIndex index;
        double sumMs = 0.0;            // the length the take-up measures
        double waitsMs = 0.0;          // the sum of the events' waits
        std::unique_ptr<TimingScratch> scratch; // as RetimeJob's
        PlayedWalk walk;
    };
    // Long clips taken up ahead at one store: every layer's keys (a take-up is a key's slot's).
    static constexpr size_t refreshesAhead = (size_t) numLayers * (size_t) numKeys;
    static constexpr size_t longClipEvents = preparedClipEvents; // "long": above this many events
    using RefreshJobs = std::array<RefreshJob, refreshesAhead>;
    // Caller holds engineMutex. The keys of takeUps that play a run, listed after the first `listed` jobs
    // (passing over a run one of those is of: a store lists again the runs begun during its work ahead);
    // returns the jobs' count, those included.
    size_t refreshAheadWanted (RefreshJobs& jobs, const std::vector<LayerKey>& takeUps, size_t listed) const noexcept;
    // What a playing key makes of its edited clip q when it takes it up: events quantised and cut, and
    // a phrase's unquantised copy in source (else empty). Returns the length it measures; events empty
    // when the clip has nothing to play. Any thread; the storage given.
    static double takenUpEvents (const KeySequence& q, const RetimeInputs& in, std::vector<ClipEvent>& events,
                                 std::vector<ClipEvent>& source, TimingScratch& scratch);
    // No lock: what refreshPlayingClip makes of the clip q for the job's slot.
    static void refreshCopied (RefreshJob& job, const KeySequence& q);
    // Caller holds engineMutex, in the hold that stored the clips: the results, dated by each key's change.
    void offerRefreshed (RefreshJobs& jobs, size_t count) noexcept;

    struct PlaybackRoom
    {
        struct Slot
        {
            int layer = 0;
            int key = 0;       // -1: the layer's next spare (spareVoices' last)
            size_t events = 0; // the key's clip
            KeySlot storage;   // filled by the timer; after the exchange, the storage it replaced
        };
        std::vector<Slot> slots; // idle slots shorter than their key's clip; room for every slot reserved
        // Idle slots whose sounding list is longer than their room needs (a parked list they took) and that
        // no free parked list could trade with: events is their room; storage.sounding, filled by the
        // timer, replaces the longer list. Room for every slot reserved.
        std::vector<Slot> trims;
        size_t scratchEvents = 0; // the longest clip, when the working buffers are shorter; else 0
        // The largest sounding room of any slot (after these offers), when a free parked list is shorter;
        // else 0. The lists, filled by the timer; after the exchange, those they replaced.
        size_t parkedSounding = 0;
        std::array<SoundingNotes, ParkedNotes::lists> parked;
        // The room the running take's clip may reach before the next tick, when no spare clip buffer of
        // the history's pool holds it; else 0. The buffer, filled by the timer, joins those spares.
        size_t takeClipEvents = 0;
        std::vector<ClipEvent> takeClip;
        // The storage an ordinary take's landing needs to carry its key's copy ahead, planned or quantised, of
        // the clip the take moved into its undo entry (carryCopyTakenAway), when no copy beside the history
        // holds storage that fits: the slot's unquantised copy's and, for quantised events, its events'
        // capacities; else 0. The storage, filled by the timer, waits beside the history
        // (UndoHistory::keepSpareStorage).
        size_t carriedSourceEvents = 0, carriedEvents = 0;
        std::vector<ClipEvent> carriedSource, carriedEventStorage;

        // Working buffers of scratchEvents, filled by the timer; after the exchange, those they replaced.
        TimingScratch timing;
        TruncationInPortions cut;
        std::vector<ClipEvent> events, source;
        std::vector<size_t> sounding;
        StepGroups steps;

        PlaybackRoom()
        {
            slots.reserve ((size_t) numLayers * (numKeys + 1));
            trims.reserve ((size_t) numLayers * numKeys);
        }
    };
    // Caller holds engineMutex: an idle slot that took a longer parked list than its room needs trades it
    // for a free one that still covers its room, so that parking does not spread the longest slot's room
    // to every slot that ever parked. Swaps of empty lists only.
    void reclaimParkedRoom() noexcept;
    // Caller holds engineMutex: fills wanted with the idle slots whose storage is shorter than their
    // key's clip, those whose sounding list is longer than their room, the room the working buffers lack,
    // the room the free parked lists lack and the room a running take's landing lacks (no allocation:
    // room is reserved). toCome: the events of long phrases a store is about to put on keys (0 for a key
    // it leaves), counted as if they were there, so that the store readies their room before its lock.
    void playbackRoomWanted (PlaybackRoom& wanted, const ClipEventCounts* toCome = nullptr) const noexcept;
    // Caller holds engineMutex: each prepared slot storage replaces the slot's if the slot is still idle
    // and still shorter (what it held is copied over: a finished clip's events stay readable), and the
    // working buffers and free parked lists are exchanged when still shorter; a trimmed slot's longer
    // list goes to a shorter free parked list, or out with the offer. Swaps and the copy of an idle slot's
    // old events.
    void offerPlaybackRoom (PlaybackRoom& prepared) noexcept;
    // For playbackRoomWanted: the storage a running ordinary take's landing on (layer, key) needs beside
    // the history to carry the slot's copy away (PlaybackRoom::carriedSourceEvents, carriedEvents).
    void carriedRoomWanted (PlaybackRoom& wanted, int layer, int key) const noexcept;

    //==============================================================================================
    // The host's state (StoredState.cpp). Message thread, caller holds engineMutex.

    // The current preset's name and file, copied.
    void copyPresetIdentity (juce::String& name, juce::String& file) const;
    // Moves on with every change to a clip of any layer, so that a copy taken in portions can tell
    // whether the clips changed between them.
    uint64_t clipGeneration() const noexcept { return clipDataGeneration; }
    // The event count of every clip, by layer and key.
    void readClipSizes (ClipEventCounts& sizes) const;
    // Copies clips into maps from layer and key on, until about portionEvents events (one more per clip)
    // are copied, and moves layer and key on past them (layer numLayers when all are copied). The target
    // clips must already hold room for the events, so that nothing allocates here.
    void copyClipPortion (std::array<KeyMap, numLayers>& maps, int& layer, int& key, size_t portionEvents) const;
    // Puts a read state in place: the clips, preset name and file change places with the arguments, every
    // key stops silently (the next block sends the panic), the history moves into oldUndo and oldRedo
    // for the caller to free after the lock, and root's key-snap attributes are read.
    void installState (std::array<KeyMap, numLayers>& maps, juce::String& name, juce::String& file,
                       SnapshotStack& oldUndo, SnapshotStack& oldRedo, const juce::XmlElement& root);
private:
    // Tests and benchmarks reach the fields through their one door (tests/support).
    friend struct ProcessorTestAccess;

    const SampleRateSource& rateSource;

    //==============================================================================================
    // Upper layers and cascade (UpperLayers.cpp). Audio thread, engineMutex held. Layers 1 and 2 play
    // their own key maps from their keyboards, the routed main input and, under cascade, the notes the
    // layer below sends; startClip, stopKey, stopLayer and setLayerMuted, shared with the main layer or
    // called by the audio callback, are declared with its operations.

    // A key press on layer 1 or 2, from the cascade or the layer's input. playThru lets a key without a clip
    // sound as a plain note; launchOptions (launch quantisation, loop length, latch, the editor's cue) is kept
    // in the started slot. releasesFirst() applies the key's releases the cascade pass held back in this
    // block, once a take closing into the key has landed or begun to land into it, as the press itself.
    // Returns whether the key held a clip as pressed.
    template <typename Releases>
    bool keyOnLayer (int layer, int key, int velocity, int channel, int sampleOffset, double sampleRate,
                     juce::MidiBuffer& out, bool playThru, bool launchOptions, Releases&& releasesFirst);
    // keyOnLayer once a take closing into the key has landed, or has begun to land into it.
    void pressLayerKey (int layer, int key, int velocity, int channel, int sampleOffset, double sampleRate,
                        juce::MidiBuffer& out, bool playThru, bool launchOptions);
    // keyOffOnLayer (declared with the audio callback's operations): what a release does to the key's slot
    // under the trigger mode.
    // A release taken from the cascade pass, with latch and mono; never before the key's own note-ons of
    // this block.
    void applyLayerKeyOff (int layer, int key, int sampleOffset, double sampleRate, juce::MidiBuffer& out);
    // Storage for the upper layers' slots and pass lists, so the audio thread starts clips without
    // allocating; their playing state is left as it is.
    void prepareUpperLayers();

    //==============================================================================================
    // Undo and redo history (UndoHistory.cpp). The caller holds engineMutex for every one of these.

    void pushKeyUndo (int key, int layer);
    // Audio thread, a take's start: the same step as pushKeyUndo, but the clip moves into it instead of
    // being copied; the key is left without events or notes (tempo and tail kept) and with a spare buffer
    // from the pool to record into.
    void pushKeyUndoMovingClip (int key, int layer);
    void pushKeysUndo (const std::set<int>& keys, int layer);
    void pushStateUndo();
    // Audio thread: the history command or the undo and redo modifiers. Note-offs go into out at offset.
    void undo (int sampleOffset, juce::MidiBuffer& out);
    void redo (int sampleOffset, juce::MidiBuffer& out);
    StateSnapshot captureState() const;
    // captureState's settings, preset name and file, without the clips: copies no clip, allocates nothing.
    void captureStateSettings (StateSnapshot& snapshot) const;
    // Its two halves: the settings held in atomics (captureStateAtomics, public), and the key-snap state
    // and the preset's name and file (engineMutex).
    void captureStateEngineFields (StateSnapshot& snapshot) const;
    void applyStateSnapshot (StateSnapshot& snapshot, int sampleOffset, juce::MidiBuffer& out);
    SnapshotEntry swapSnapshotEntry (const SnapshotEntry& entry, int sampleOffset, juce::MidiBuffer& out);
    // swapSnapshotEntry without copies: the saved clip and the key's clip change places, so the entry
    // ends up holding the clip it replaced.
    void exchangeSnapshotEntry (SnapshotEntry& entry, int sampleOffset, juce::MidiBuffer& out);
    // Stores a committed take's events as a clip's, by a change of storage where it can (Recording.cpp).
    void storeTakeInClip (std::vector<ClipEvent>& clipEvents, std::vector<ClipEvent>& events, size_t keptRoom);
    // Its change of storage alone: false (nothing changed) when the pool holds no spare of the room.
    bool swapTakeIntoClip (std::vector<ClipEvent>& clipEvents, std::vector<ClipEvent>& events, size_t keptRoom);
    // Ends a take that reached its room, at the offset of the note that did not fit (Recording.cpp).
    void endTakeAtFullStore (int sampleOffset);
    // Audio thread: copies events into a clip's or a slot's buffer, first trading the buffer for a large enough spare
    // from the pool when it is too small. Only when the pool has none either (the service has not caught
    // up with a take growing faster than it tops the pool up, or no message thread runs) does the copy
    // grow the buffer here.
    // Swaps in storage of at least room events from the undo history's pool when the clip's own is
    // smaller and the pool holds such a spare; the old storage goes back to the pool. Audio thread.
    void takeRoomFromPool (std::vector<ClipEvent>& clipEvents, size_t room);
    void copyEventsIntoClip (std::vector<ClipEvent>& clipEvents, const std::vector<ClipEvent>& events);
    // Appends a step as the newest undo step, forgets the oldest beyond the limit and empties redo.
    void pushUndoStep (Snapshot newStep);

    //==============================================================================================
    // Key snapping (Keysnapping.cpp). Audio thread under engineMutex unless said otherwise.

    // Key-on of a control key: starts a new learning pass when no control key is held, then adds the key's
    // pitch class to the scale. layer: the layer whose input took the key as a control key.
    void addKeysnapPitchClass (int key, int layer = 0) noexcept;
    // Key-off on a layer: when that layer took the key-on as a control key, the key leaves the held control
    // keys (the scale stays) and this returns true; false means the release belongs to the layer's playing.
    // Decided by the key-on, not by the range now, which the editor may have moved in between.
    bool releaseKeysnapControlKey (int key, int layer = 0) noexcept;
    // Inverts the scale flag of every set bit (bit 0 = C) and requests a re-fit.
    void toggleKeysnapPitchClasses (int bits) noexcept;
    // Finds the scale's root from the notes of every clip of all three layers (or from the scale itself
    // when no clip has notes) and publishes scale and root for snapToKeysnap, at once.
    void estimateKeysnapRoot() noexcept;
    // The same in portions: begins the walk over every clip, then walks at most budget events of it a call
    // (taking from budget what it spent); true once the root is estimated and published. A clip changed
    // while the walk runs begins it again, so the root is always that of the clips as they are.
    void beginRootEstimate() noexcept;
    bool continueRootEstimate (size_t& budget) noexcept;

    //==============================================================================================
    // Modifier octave (Modifiers.cpp). Audio thread, engineMutex held.

    // The factor by which the layer plays faster: the held speed keys on the focused layer (on the launch
    // grid when clip-launch quantisation is on), 1 on every other layer.
    double layerSpeedFactor (int layer) const noexcept;
    // The factor the speed keys ask for now: 2 for speed up, 0.5 for slow down, 1 for neither or both.
    double heldSpeedFactor() const noexcept;
    // +12 while transpose up is held, -12 while transpose down is, 0 otherwise.
    int heldTransposeSemitones() const noexcept;
    // Input plays through as plain notes: a thru take while recording, else the thru modifier held.
    bool thruActive() const noexcept;
    // Focus up (+1) or down (-1) within the visible layers; a running take is committed first.
    void moveFocus (int direction, int sampleOffset, double sampleRate, juce::MidiBuffer& out);
    void pressStepKey (bool forward, bool stepKeyWasHeld, int velocity, int sampleOffset, double sampleRate,
                       juce::MidiBuffer& out);

    //==============================================================================================
    // Recording and loop recording (Recording.cpp, LoopRecording.cpp). Audio thread, engineMutex held,
    // unless said otherwise.

    // The record press: starts a take into the root key on the focused layer.
    void startRecording (int sampleOffset, double sampleRate, juce::MidiBuffer& out);
    // The undo key during a take: the last complete note leaves the take.
    void undoLastCapturedNote (int sampleOffset, double sampleRate, juce::MidiBuffer& out);
    // Below 128, outside the modifier octave and not a key-snap control key of the focused layer.
    bool isValidRecordTarget (int key) const noexcept;
    bool isInsideModifierOctave (int key) const noexcept;
    // The take quantised and wrapped into the loop; empty without a loop length. Allocates: for the
    // editor's preview (engineMutex held); the audio thread uses refreshLoopTake.
    std::vector<ClipEvent> computeLoopTake (const std::vector<ClipEvent>& captured) const;
    void computeLoopTakeInto (const std::vector<ClipEvent>& captured, std::vector<ClipEvent>& result,
                              LoopTakeScratch& scratch) const;
    void refreshLoopTake();
    // The loop take of the capture's first `captured` events at nowMs with placement's settings, begun (a
    // take that waited for its capture to be placed).
    void buildLoopTake (size_t captured, double nowMs, const LoopTakeBuilder::Settings& placement);
    // The same once the take before has landed in its key and its slots: the build begun.
    void beginLoopTakeBuild (size_t captured, double nowMs, const LoopTakeBuilder::Settings& placement);
    // A cycle's take of the capture's first `captured` events: the key's write and the slots' fills of the
    // take before landed, the next take told against the last one and built unless it is the same. False
    // when the slot plays the last take and the next is the same (the take stays); playsLast says whether
    // the slot plays the last take.
    bool beginCycleLoopTake (const KeySlot& slot, size_t captured, double nowMs, const LoopTakeBuilder::Settings& placement,
                             bool& playsLast);
    // The build of a take that waited for its capture, now placed (RecordingState's loopScratch.waiting);
    // false when it needs none and the slot plays the last take, which stays.
    bool beginWaitingLoopTake (const KeySlot& slot);
    // The loop take is built in portions from a cycle's end (LoopTakeBuilder::begin): loopTakeSize is the
    // whole take's size meanwhile, loopTakeUpTo makes its events up to count now, advanceLoopTakeBuild
    // carries the build on by one bounded portion a block, finishLoopTakeBuild makes the rest.
    size_t loopTakeSize() const noexcept;
    void loopTakeUpTo (size_t count) noexcept;
    void advanceLoopTakeBuild() noexcept;
    void finishLoopTakeBuild() noexcept { loopTakeUpTo (std::numeric_limits<size_t>::max()); }
    // Indexes at most `most` more of the loop take's events made so far (anew after a build's begin), so
    // that the swap into the target's slot finds its position in a bounded search.
    void indexLoopTake (size_t most) noexcept;
    // While a take waits to be swapped into the target's running slot, copies at most `most` more of the
    // events its build made into the storage the slot takes at the swap (LoopTakeScratch::slotCopy).
    void copyLoopTakeForSlot (size_t most) noexcept;
    // Whether events are the whole loop take: told by the size when that differs, else compared whole.
    bool loopTakeEquals (const std::vector<ClipEvent>& events) noexcept;
    // Whether the slot plays the loop take: still copying it, found playing it whole and nothing changed
    // since (its events' storage, size and run, the take's), or compared whole (and then noted).
    bool slotPlaysLoopTake (const KeySlot& slot) noexcept;
    void notePlaysLoopTake (const KeySlot& slot) noexcept;
    // The tail of a loop of loopMs after the whole take's events.
    double loopTakeTailMs (double loopMs) const noexcept;
    // The take's "now": the block's start, in ms from the take's start.
    double loopTakeNowMs() const noexcept;
    // What the loop take is built with: the take's loop, the grid at the host tempo, the amount.
    LoopTakeBuilder::Settings loopTakeSettings() const noexcept;
    // Once per block after the captures: writes the loop take when a cycle has passed.
    void loopRecordTick (double sampleRate, int numSamples, juce::MidiBuffer& out);
    // Swaps the loop take into the target's running slot at the loop position of atSample (the block
    // start when negative); notes go to out at sampleOffset.
    void syncLoopTargetToTake (int key, int sampleOffset, double sampleRate, juce::MidiBuffer& out, double atSample);

    double processorSampleRate() const noexcept;
    // The plain take's commit: from the stop, its note-offs written at most noteOffsClosedPerBlock a block
    // (RecordingState::Closing), the rest by continueClosingTake at the start of the next blocks; the take
    // lands (storeClosedTake) with its last note-off.
    void commitPlainTake (int sampleOffset, juce::MidiBuffer& out);
    // Writes at most budget of the closing take's note-offs; when none is left, lands the take: its clip
    // stored into its target keys, the clip-change flags raised, the take's storage cleared.
    void continueClosingTake (size_t budget);
    void storeClosedTake();
    // A press of the take's key on its record layer during its closing blocks, with many note-offs still to
    // close: the take goes into the key's clip as it is (its statistics, tempo and tail those of the whole
    // take) and its plan into the key's slot, the note-offs left to the next blocks (continueClosingIntoKey).
    // False when it cannot: the caller lands the take whole. A plan that cannot be handed on lands the rest
    // at once (the start humanises the whole clip).
    bool beginClosingIntoKey (int layer, int key);
    // Writes at most budget of those note-offs into the key's clip and copies them on into the slot that
    // takes them (slotTakingClosing); with the last, the take has landed.
    void continueClosingIntoKey (size_t budget);
    KeySlot* slotTakingClosing() noexcept;
    // Every take's end, stored or not: the clip-change flag, the key-snap refresh and the change counter.
    void announceTakeEnd();
    // A take closing into (layer, key)'s clip lands before that clip is read or changed. Cheap when none
    // closes: one flag.
    void landClosingTakeInto (int layer, int key)
    {
        if (recording.closing.pending || recording.loopWrite.pending)
            landClosingTakeIfTarget (layer, key);
    }
    void landClosingTakeIfTarget (int layer, int key);
    // The same for a start of the key's clip, but for the press that began the take's landing into that key
    // (beginClosingIntoKey): its idle slot holds the plan and the copy the start takes, the rest coming.
    void landClosingTakeBeforeStart (int layer, int key)
    {
        const auto& c = recording.closing;
        const auto& slot = players[layerIndex (layer)].slots[(size_t) juce::jlimit (0, numKeys - 1, key)];
        if (! (c.inKey && layer == c.layer && key == c.key && slot.sourceToCome > 0 && ! slot.isBusy()))
            landClosingTakeInto (layer, key);
    }
    // A press of (layer, key), `press` doing the rest of it: a take still closing into the key lands first,
    // with many note-offs still to close into the key as it is (beginClosingIntoKey), the note-offs written
    // over the next blocks while the start plays from the take's plan; a press that does not start the key
    // so lands the rest.
    template <typename Press>
    void pressLandingTakeFirst (int layer, int key, Press&& press)
    {
        if (! beginClosingIntoKey (layer, key))
        {
            landClosingTakeInto (layer, key);
            press();
            return;
        }
        press();
        const auto& slot = slotOf (layer, key);
        if (! (slot.sourceToCome > 0 && slot.isBusy()))
            landClosingTakeInto (layer, key);
    }
    // The same for a release of a layer's key: what a release reads of the clip (whether the key holds one,
    // its statistics) is whole while the take lands into that key.
    void landClosingTakeBeforeRelease (int layer, int key)
    {
        const auto& c = recording.closing;
        if (! (c.inKey && c.layer == layer && key == c.key))
            landClosingTakeInto (layer, key);
    }
    // Whether (layer, key) holds a clip, as it will once a take closing into it has landed, read without
    // landing that take: a cascade's note-on asks it of the key it is to press, so that the press later in
    // the block can still begin the take's landing into the key (beginClosingIntoKey). Any other write
    // under way into the key lands first, as for every read.
    bool keyHoldsClipAsLanded (int layer, int key);
    void commitLoopTake (int sampleOffset, juce::MidiBuffer& out);
    // The loop take into the key's clip: whole (writeLoopTakeToKey), or begun at a cycle's end and copied on
    // at most budget events a call (continueLoopTakeWrite, at each block's start), the clip's tempo, tail
    // and statistics set with its last event. landLoopTakeWrite finishes a write under way.
    void writeLoopTakeToKey (int key);
    // placing: the take is still placed (RecordingState::LoopWrite::placing), its clip emptied as its build begins.
    void beginLoopTakeWrite (int key, bool placing = false);
    void continueLoopTakeWrite (size_t budget);
    void landLoopTakeWrite() { continueLoopTakeWrite (std::numeric_limits<size_t>::max()); }
    // The key's clip of the write under way emptied, with the room of the whole take.
    void emptyLoopTakeClip();
    // A take's end whose capture is still placed (RecordingState::LoopWrite::placing): one step a call (a
    // build under way carried on, or a portion placed); the call after the last portion, or a landing
    // (unlimited budget, which does the rest whole), begins the take's build and empties the key's clip.
    // True once the write can go on.
    bool placeStoppedLoopTake (size_t budget);
    // The target's slot takes the loop take's events: those copied ahead for it (copyLoopTakeForSlot) and
    // `first` more now, the rest copied on before the slot's advances (KeySlot::Filling::fromLoopTake,
    // fillFromLoopTake). Whatever changes the loop take finishes those copies first (finishLoopTakeFills).
    // Returns the events it took copied ahead.
    size_t beginLoopTakeFill (KeySlot& slot, size_t first) noexcept;
    // forWalk: the events up to one past the slot's next are made and copied whatever most says.
    void fillFromLoopTake (KeySlot& slot, size_t most, bool forWalk = true) noexcept;
    void finishLoopTakeFills() noexcept;

    // With interaction "layer": the held keys playing on fromLayer continue on toLayer (focus change).
    void carryHeldKeysToLayer (int fromLayer, int toLayer, int sampleOffset, double sampleRate, juce::MidiBuffer& out);

    //==============================================================================================
    // Step playback (StepPlayback.cpp). Audio thread, engineMutex held.

    // +1 or -1: the last step key pressed when both are held, else -1 while step backward is held.
    int stepDirection() const noexcept;
    // The next (direction +1) or previous (-1) step of the key's clip on the layer, wrapping; the first
    // step when the key has no step position yet.
    void playStep (int layer, int key, int velocity, int direction, int sampleOffset, double sampleRate,
                   juce::MidiBuffer& out);
    // A step key press outside step entry: the first freezes running phrases, later ones play the held
    // keys' next steps. velocity -1 (a click) plays each step at the velocity stored in the key's slot.
    void stepHeldKeys (bool stepKeyWasHeld, int velocity, int sampleOffset, double sampleRate, juce::MidiBuffer& out);
    // The release of the last held step key: silences what stepping played, then stops frozen clips whose
    // keys are no longer held (stopSteppedVoices).
    void endStepping (int sampleOffset, juce::MidiBuffer& out);
    void stopSteppedVoices (int sampleOffset, juce::MidiBuffer& out);
    void releaseSteppedSlot (KeySlot& slot, int layer, int key, int sampleOffset, juce::MidiBuffer& out);
    // Every layer's step positions back to none.
    void resetStepPositions() noexcept;
    std::array<int, numKeys>& stepIndexOf (int layer) noexcept;
    std::array<double, numKeys>& stepTimeOf (int layer) noexcept;
    double unclampedSlotPositionMs (const KeySlot& slot, int layer, double sampleRate) const;
    // Stops a running phrase where it is; true when it had started playing.
    bool freezeSlot (KeySlot& slot, int layer, bool isVoice, double sampleRate);

    //==============================================================================================
    // Step entry: a take in step mode (StepRecording.cpp). Audio thread, engineMutex held, unless said
    // otherwise.

    void enterStepMode (int sampleOffset, juce::MidiBuffer& out);
    // Step units per entered chord (2 = one grid unit) at the held speed, and the steps of one loop (0 for
    // none).
    int stepAdvance() const noexcept;
    int loopStepCount() const noexcept;
    static int wrapStep (int step, int loopSteps) noexcept;
    static int clippedEndStep (int startStep, int advance, int loopSteps) noexcept;
    // A played key during a step take: enters a note, or with live resampling the key's next clip step.
    void stepKeyOn (int key, int velocity, int channel, int sampleOffset, double sampleRate, juce::MidiBuffer& out);
    void moveStepCursor (int direction, int sampleOffset, juce::MidiBuffer& out);
    void stepEntryUndo (int sampleOffset, juce::MidiBuffer& out);
    void stepEntryRedo (int sampleOffset, juce::MidiBuffer& out);
    // Sounds the entries starting at the step (those with index below limit; all when limit < 0).
    void auditionStep (int stepIndex, int sampleOffset, juce::MidiBuffer& out, int limit);
    void stepAuditionOff (int sampleOffset, juce::MidiBuffer& out);
    // Forgets the entries; audition notes still sounding are ended by endOrphanedAuditionNotes.
    void clearStepEntry();
    void endOrphanedAuditionNotes (juce::MidiBuffer& out);
    bool openChordHas (int pitch, int channel) const noexcept;
    void appendStepEntry (int pitch, int velocity, int channel, int startStep, int key);
    void commitStepTake (int sampleOffset, juce::MidiBuffer& out);
    // The clip of the entries. The first allocates (the editor's preview, engineMutex held); the commit
    // builds into the target's clip with the engine's scratch.
    KeySequence buildStepSequence() const;
    void buildStepSequenceInto (KeySequence& sequence, std::vector<double>& times, TimingScratch& scratch) const;

    //==============================================================================================
    // Note output and controllers (audio thread, engineMutex held). Every note the engine produces leaves
    // through emitNoteOn/emitNoteOff, with the context (layer, key, flags) of its sender.
    void emitNoteOn (NoteContext context, juce::MidiBuffer& out, int channel, int note, int velocity, int sampleOffset);
    void emitNoteOff (NoteContext context, juce::MidiBuffer& out, int channel, int note, int sampleOffset);
    // Panic: a note-off for every counted output note. With mayWait, those past the block's number of
    // events wait for the next blocks (a bypass, which has no next engine block, sends them all).
    void flushAll (juce::MidiBuffer& out, bool mayWait = true);
    void sendFlushRelease (juce::MidiBuffer& out, int channelIndex, int note);
    // Empties outputBuffer and what it recorded of the note-offs in it (audio thread).
    // Adds a note message to an engine buffer as MidiBuffer::addEvent does, in constant time when it falls
    // at or after the buffer's last event (as a block's messages mostly do): addEvent walks the buffer from
    // its start, so a block of n messages would cost n^2.
    void addNoteMessage (juce::MidiBuffer& buffer, const juce::MidiMessage& message, int sampleOffset) noexcept;
    void forgetBufferEnds() noexcept { bufferEnds = {}; }
    void clearOutputBuffer() noexcept
    {
        outputBuffer.clear();
        forgetBufferEnds();
        for (auto& row : releasedInOutput)
            row.reset();
    }
    // A note-off of a stop, a clip's end or a loop restart: sent now, or, past the block's number of events
    // or behind releases already waiting, queued for the start of the next blocks.
    void releaseNote (NoteContext context, juce::MidiBuffer& out, int channel, int note, int sampleOffset);
    // Every note of a stopped or ended slot's list, in its order, each with context.forNote: as releaseNote
    // would, one by one, while the block can send them all; else the list is parked whole behind one queue
    // entry in constant time (a free parked list with the slot's room takes its place). Leaves it empty.
    void releaseSoundingNotes (SoundingNotes& sounding, NoteContext context, int sampleOffset, juce::MidiBuffer& out);
    // The waiting releases at the block's first sample, in order, as many as the block's number allows.
    void sendWaitingReleases (juce::MidiBuffer& out);
    // Forgets every waiting release (a bypass, prepareToPlay): the parked lists go back to the pool. Their
    // notes are still counted at the output, so the flush that follows ends them.
    void dropWaitingReleases() noexcept;
    bool hasBlockRoom() const noexcept { return blockEventsLeft > 0; }
    void stopAllPlayback (juce::MidiBuffer& out); // ends every slot and voice of every layer; not the take
    int mixVelocity (int velocity, int control) const noexcept;
    // The velocity to send for a clip event: as it is when the slot sends raw velocities, else mixed with
    // the control value of the velModSource setting (pressVelocity: the key press that started the slot).
    int dynamicsVelocity (int velocity, bool sendsEventVelocity, int pressVelocity, int key) const noexcept;
    int dynamicsVelocity (int velocity, const KeySlot& slot) const noexcept;
    void handleController (const juce::MidiMessage& message) noexcept;
    void updateSpeedFactor (int64_t position, int numSamples, double sampleRate) noexcept;
    // Forgets every held key and modifier (with their published copies), the pedal and held control keys,
    // without sending MIDI: bypass entry, state snapshots and preset loading.
    void clearHeldKeys();

    // Audio thread, engineMutex held: refreshes UiPublication at the end of every engine block.
    void publishUiState();

    //==============================================================================================
    // Engine operations of key input, playback, modifiers, key snapping and recording that the audio
    // callback calls, in the order it calls them (audio thread, engineMutex held).
    // Ends a take without storing it (a take still closing lands first): endTake, then clearTake.
    void resetRecording();
    // The take's end for everything but its storage (the flags, step entry, loop and exclude flags, the
    // record and thru modifiers), and the storage it closed from (capture, open notes, target keys).
    void endTake();
    void clearTake();
    void stopRecording (int sampleOffset, juce::MidiBuffer& out);
    void onModifierOctaveMoved (juce::MidiBuffer& out);
    void moveRootKeyOutOfOctave();
    // Ends every note of the key's slot on the layer and leaves it idle; stopKeyIfBusy only when the slot
    // is busy. Overflow voices of the key play on (stopOverflowVoices).
    void stopKey (int layer, int key, int sampleOffset, juce::MidiBuffer& out);
    void stopKeyIfBusy (int layer, int key, int sampleOffset, juce::MidiBuffer& out);
    // Starts the key's clip on the layer from the key press at sampleOffset. launchOptions (launch
    // quantisation, loop length, the editor's cue) is kept in the slot; every start on the main layer uses
    // them, an upper layer's only when its input or the focus asks for them.
    void startClip (int layer, int key, int velocity, int channel, int sampleOffset, double sampleRate,
                    juce::MidiBuffer& out, bool launchOptions);
    void stopOverflowVoices (int layer, int key, int sampleOffset, juce::MidiBuffer& out);
    // After every voice was stopped: the layers' note counts, cascade flags and requests and each layer's
    // mono state start fresh; the output counts stay as they are. Sends no MIDI.
    void resetNoteBookkeeping() noexcept;
    // prepareToPlay's share: stops the upper keys whose releases it forgets, drops the notes every layer
    // counts and every open cascade link, and asks the next block to end whatever still sounds. Sends no
    // MIDI.
    void forgetSoundingNotesForPrepare() noexcept;
    void stopVoice (KeySlot& voice, int layer, int sampleOffset, juce::MidiBuffer& out);
    void refreshPlayingClip (int key, int layer, double sampleRate, juce::MidiBuffer& out);
    void modifierFromUi (int index, double sampleRate, juce::MidiBuffer& out);
    void modifierOn (int index, int velocity, int sampleOffset, double sampleRate, juce::MidiBuffer& out);
    void modifierOff (int index, int sampleOffset, juce::MidiBuffer& out);
    void keyOnInput (int key, int velocity, int channel, int sampleOffset, double sampleRate, juce::MidiBuffer& out);
    // keyOnInput once a take closing into the key has landed, or has begun to land into it.
    void pressMainKey (int key, int velocity, int channel, int sampleOffset, double sampleRate, juce::MidiBuffer& out);
    void keyOffInput (int key, int sampleOffset, double sampleRate, juce::MidiBuffer& out);
    void setLayerMuted (int layer, bool muted, juce::MidiBuffer& out);
    void resnapSoundingNotes (juce::MidiBuffer& out);
    void stopLayer (int layer, juce::MidiBuffer& out);
    bool isAnythingPlaying() const;
    void keyOffOnLayer (int layer, int key, int sampleOffset, juce::MidiBuffer& out); // a release upstairs
    void stepNoteOn (int key, int velocity, int channel, int sampleOffset, juce::MidiBuffer& out);
    void stepNoteOff (int key, int sampleOffset, juce::MidiBuffer& out);
    bool stepHolds (int key) const noexcept; // a note of the step take is held on this key
    void publishStepEntryState(); // elapsed, length and cursor of a step take

    //==============================================================================================
    // Clip timing, main-layer playback and key input (ClipSlots.cpp, MainLayerPlayback.cpp, KeyInput.cpp).
    // Audio thread with engineMutex held unless a line says otherwise.

    bool keyHasClip (int key) const noexcept;
    bool hasOverflowVoice (int layer, int key) const noexcept;
    double launchGridSamples (double sampleRate) const noexcept;
    double launchWait (int sampleOffset, double sampleRate, int key, double* late);
    double snapRecordStart (double samplePos, int sampleOffset, double sampleRate, bool* snapped) const;
    double previousLoopBoundary (double samplePos, double loopSamples, double sampleRate) const;
    static bool eventsAtPosition (const std::vector<ClipEvent>& events, double posMs, double samplesPerMs,
                                  size_t* nextIndex, double* samplesToNext, std::vector<size_t>* soundingIndices);
    // Restarts a finished phrase for its next cycle when looping applies; its notes leave with context.
    bool tryLoopSlot (KeySlot& slot, NoteContext context, int sampleOffset, double sampleRate, juce::MidiBuffer& out);
    // Where a slot of the layer plays now, in clip ms.
    double slotPositionMs (const KeySlot& slot, int layer, double sampleRate) const;
    // The same at sampleOffset into the current block: where a press or release that hands a running
    // phrase on (legato, mono legato, the focus carry) finds it, to the sample.
    double slotPositionAt (const KeySlot& slot, int layer, double sampleRate, int sampleOffset) const;
    // Samples per clip millisecond of a slot on a layer at the current tempo and speed.
    double samplesPerClipMs (const KeySlot& slot, int layer, double sampleRate) const;

    // The block advance of a slot playing on the layer: plays its due events of this block, restarts its
    // loop where slotLoops allows, finishes the slot at the end of its events.
    void advanceSlot (KeySlot& slot, int layer, int numSamples, double sampleRate, juce::MidiBuffer& out);
    // Whether the slot's clip restarts at the end of a cycle when looping is on: always on the main layer,
    // on an upper layer only for a clip started with the launch options.
    static bool slotLoops (const KeySlot& slot, int layer) noexcept { return layer == 0 || slot.launchOptions; }
    void finishSlot (KeySlot& slot, NoteContext context, int sampleOffset, juce::MidiBuffer& out);
    // Re-quantises a running slot after the note-input setting changed, at the same clip position.
    void retimeSlot (double sampleRate, juce::MidiBuffer& out, KeySlot& slot, int layer);

    // The key's own pitch as a plain note on the layer: no clip, captured by a running take, sounding on a
    // muted layer, until the key is stopped.
    void playPlainNote (int layer, int key, int velocity, int channel, int sampleOffset, juce::MidiBuffer& out);
    void releaseDryNotes (KeySlot& slot, int layer, int sampleOffset, juce::MidiBuffer& out);
    void moveToOverflow (int layer, int key, int sampleOffset, juce::MidiBuffer& out);
    // The slot's due events of this block on the layer.
    void renderSlot (KeySlot& slot, int layer, int numSamples, double sampleRate, juce::MidiBuffer& out);
    // Held transposition of a layer in semitones (only the focused layer is shifted).
    int transposition (int layer) const noexcept;
    // The transposition a note of the layer keeps while it sounds, for resnapSoundingNotes: the main
    // layer's notes are re-snapped at the transposition they started with; the upper layers' keep 0.
    int keptTransposition (int layer) const noexcept;
    // The pitch a clip note of the layer sounds at: transposed, then key-snapped.
    int outputPitch (int layer, int pitch) const;

    void startMainKey (int key, int velocity, int channel, int sampleOffset, double sampleRate, juce::MidiBuffer& out);
    void stopMainKey (int key, int sampleOffset, juce::MidiBuffer& out);
    void releaseMainKey (int key, int sampleOffset, juce::MidiBuffer& out);

    void preparePlayback();
    KeySlot& slotOf (int layer, int key) noexcept { return players[layerIndex (layer)].slots[(size_t) key]; }
    std::vector<KeySlot>& overflowOf (int layer) noexcept { return players[layerIndex (layer)].overflow; }
    // Whether pred holds for some key slot or overflow voice of some layer.
    template <typename Pred>
    bool anySlot (Pred&& pred) const
    {
        for (const auto& player : players)
            if (std::any_of (player.slots.begin(), player.slots.end(), pred)
                || std::any_of (player.overflow.begin(), player.overflow.end(), pred))
                return true;
        return false;
    }
    // Calls fn on every key slot, then every overflow voice, of each layer in turn.
    template <typename Fn>
    void forEachSlot (Fn&& fn)
    {
        for (auto& player : players)
        {
            for (auto& slot : player.slots)
                fn (slot);
            for (auto& voice : player.overflow)
                fn (voice);
        }
    }
    void recycleVoice (int layer, size_t index);
    // Every overflow voice of every layer ends silently, its storage kept among the spares.
    void recycleAllVoices() noexcept;
    void stopSlotNotes (KeySlot& slot, int layer, int sampleOffset, juce::MidiBuffer& out);
    void soundNotesAtPosition (KeySlot& slot, int layer, int sampleOffset, juce::MidiBuffer& out);
    // Copies long clips ahead into their keys' idle slots, a bounded portion a block, so that their
    // starts need not copy them (ClipSlots.cpp). Audio thread, engineMutex held; allocates nothing: a
    // slot is filled only within the room the timer gave it.
    void prepareIdleSlots() noexcept;
    // One slot's share of that work within budget (events); true once the slot holds what its start wants.
    // owner names the slot for the cut ahead: layer * numKeys + key for a key's slot, past those for a spare.
    bool prepareSlotAhead (KeySlot& slot, const KeySequence& q, int layer, int key, int owner, size_t& budget) noexcept;
    // A slot whose prepared events are being restored (Held::restoring): up to budget more of its clip's n
    // events copied back from its unquantised copy; whole (Held::whole) once all are.
    static void restorePreparedPortion (KeySlot& slot, size_t n, size_t& budget) noexcept;
    // A started slot's copy of the rest of its clip (KeySlot::Filling): at most `most` events, or all of
    // them, and for a slot that cuts its clip as it plays, at most `most` steps of that cut. Four times the
    // clip events a block walks at most, so that the copy stays ahead of playback: a slot copies one
    // portion in its start's block and one before its advance in each block after. Audio
    // thread, or the message thread before a clip changes; engineMutex held; allocates nothing (a start
    // copies so only within the slot's room).
    static constexpr size_t filledEventsPerBlock = 4 * (size_t) noteoutput::maxClipEventsWalkedPerBlock;
    void fillSlot (KeySlot& slot, size_t most) noexcept;
    // A key struck again before the spare its new start takes was quantised ahead: the run it hands to an
    // overflow voice, when that run holds the events and length this start would make of the clip as it is
    // (a plain quantised start from the copy the timer quantised ahead, with the same settings, its events
    // as its start left them); else nullptr. The start then copies them from that run in portions
    // (KeySlot::Filling::fromRun) instead of quantising the clip whole in its block.
    const KeySlot* quantisedRunToCopy (const KeySlot& slot, const KeySequence& q, int layer, int key,
                                       bool launchOptions) const noexcept;
    void fillFromRun (KeySlot& slot, size_t most) noexcept;
    // Before the run `source` plays changes its events (a re-time, a freeze) or gives its storage back (a
    // stop, the voice's end): the starts still copying from it finish their copies. With handOver, the
    // first of them takes the source's storage, whole, in place of its copy so far (the beginning of it),
    // rather than copying the rest. Audio thread, engineMutex held.
    void finishFillsFromRun (int layer, KeySlot& source, bool handOver) noexcept;
    void finishFill (KeySlot& slot) noexcept
    {
        if (slot.isFilling())
            fillSlot (slot, std::numeric_limits<size_t>::max());
        if (isHumanising (slot))
            makeHumanised (slot, std::numeric_limits<size_t>::max(), std::numeric_limits<size_t>::max());
    }
    // A cutting slot's cut, at most `most` steps on (KeySlot::Filling::cut); a cut that cannot be made as
    // it plays is made whole here.
    void advanceCut (KeySlot& slot, size_t most) noexcept;
    // Before and during a walk: the slot's events final up to one past its next, its copy or cut carried on
    // as far as that needs (a run of events at one time is read whole before its first plays), and the copy
    // finished at the clip's end.
    void keepFillAhead (KeySlot& slot) noexcept;
    // A cut of playingCuts that no slot is making; -1 when all are taken.
    int freePlayingCut() const noexcept;
    // A long phrase's humanised start or loop restart makes its events in portions (HumanisedPlayback.cpp):
    // from the plan the timer made ahead of the press (KeySlot::humanisePlan), the seed's jitter and order
    // only as far as playback needs them, a bounded portion ahead in each block. Each plan holds the room
    // of its own run (HumanisePlan::run), so that every slot holding one can start whatever others run.
    // Audio thread, engineMutex held; allocates nothing.
    static bool isHumanising (const KeySlot& slot) noexcept
    {
        return slot.humanisedRun != 0 && ! slot.humanisePlan.run.isDone();
    }
    // Whether the slot's plan is of its sourceEvents, at the grid and amount given, and serves a run with
    // that loop cut (the plan's own, or 0: uncut).
    static bool humanisePlanServes (const KeySlot& slot, double gridMs, int amount, double cutMs) noexcept;
    // Starts the slot's run of its plan with seed, cut to cutMs (as humanisePlanServes was asked): events
    // empty, to be made. False: the caller humanises the clip whole.
    bool beginHumanised (KeySlot& slot, uint64_t seed, double cutMs) noexcept;
    // Makes the slot's events until it holds `wanted` or the run is done, in at most budget steps; once
    // done, the cycle's tail as the whole-clip cut gives it.
    void makeHumanised (KeySlot& slot, size_t wanted, size_t budget) noexcept;
    // A key struck again before the spare its new start takes was planned: the run it hands to an overflow
    // voice started from the key's plan and copy ahead of the clip as it still is. Whether that voice can
    // lend them (planLender); the start `s` takes them, with the copy's record, while the voice's run reads
    // them on from the start's slot (KeySlot::planFrom), so that the start humanises in portions rather than
    // the whole clip in its block. The voice whose plan was taken, or nullptr; `s` keeps its own run's room.
    bool planLender (const KeySlot& voice, int layer, int key) const noexcept;
    KeySlot* takePlanOfOverflowRun (KeySlot& s, int layer, int key, bool launchOptions) noexcept;
    // The slot whose plan and copy a guest's run reads, when it still holds them as lent; else nullptr.
    const KeySlot* planHolderOf (const KeySlot& guest) const noexcept;
    // Before the slot's run ends or drops its copy (a stop, its end, a freeze, its voice recycled): the
    // guests reading its plan take plan and copy over (the first of them; the others read from it).
    void handPlanToGuests (KeySlot& holder) noexcept;
    // The guests reading the plan of run `from` read it from run `to`'s slot from now on.
    void repointPlanGuests (uint64_t from, uint64_t to) noexcept;
    // Before a guest's own copy is read (a re-time): its run made whole from the lent plan, and the copy
    // taken back into its own storage. Its run is abandoned instead when the holder is gone.
    void releasePlanGuest (KeySlot& guest) noexcept;
    // Each block makes up to this many events ahead of the slot's next one (what a block walks at most), in
    // at most half as many steps: the lead grows over the first blocks rather than all in the start's, and a
    // walk that reaches the end of what is made makes the events it plays (at most what a block walks).
    static constexpr size_t humanisedEventsAhead = (size_t) noteoutput::maxClipEventsWalkedPerBlock;
    static constexpr size_t humanisedStepsPerBlock = humanisedEventsAhead / 2;
    // While the run's plan still catches up with its clip (a take pressed during its closing blocks), each
    // block also writes the note-offs still to close, copies them and grows the plan by a portion: the run
    // makes half as many steps ahead then, still more than its walk plays.
    static constexpr size_t humanisedStepsPerBlockCatchingUp = humanisedStepsPerBlock / 2;
    // A plan, or events quantised ahead, stay with the clip they were made of (UndoHistory::carried): the
    // generation of the idle key slot's copy ahead when that copy is of the key's clip as it is now, whole,
    // with a plan of it or its events quantised; else 0.
    uint64_t readyCopyGeneration (int layer, int key) const noexcept;
    // An undo or redo has just swapped the entry's clip with the key's: the copy, plan and quantised events
    // the entry carries change places with the slot's (which stay carried when slotReady said they were of
    // the clip now in the entry), so that the slot holds the copy and plan or quantised events of the clip
    // it plays, dated now. Constant time; audio thread.
    void exchangeCarriedCopy (SnapshotEntry& entry, bool slotReady) noexcept;
    // The entry carries nothing (its edit replaced an empty or short clip, or one without a plan) while the
    // slot holds the copy, with its plan or quantised events, of the clip that has just gone into it: they
    // go beside the history with the entry, by exchange, so that the step back gives them back with the
    // clip. Nothing is carried when no storage that keeps the slot's room for its clip is at hand; quantised
    // events go only with such storage for the slot's events too (else the plan alone, if any). Audio
    // thread.
    void carrySlotCopy (SnapshotEntry& entry) noexcept;
    // A store's offer (offerStoredPlans) or a take's landing (handTakePlanToSlot) has given the key's slot
    // the new clip's copy and plan: the entry of the newest step whose slotCopyGeneration names the replaced
    // copy, when that copy had its plan (or, with quantisedCarried, its events quantised ahead), or nullptr.
    // Then the copy and plan it replaced (source, plan) and its quantised events (*events; a take carries
    // none) go beside the history with that entry, and what they replace there comes back in their place:
    // the store frees it after the lock, the take's plan keeps it as its storage. The store's on the message
    // thread, the take's on the audio thread; exchanges only.
    SnapshotEntry* entryCarrying (int layer, int key, const KeySlot::Prepared& replaced, const HumanisePlan& plan,
                                  bool quantisedCarried) noexcept;
    void carryReplacedCopy (SnapshotEntry& entry, const KeySlot::Prepared& replaced, std::vector<ClipEvent>& source,
                            HumanisePlan& plan, std::vector<ClipEvent>* events) noexcept;
    // An ordinary take whose key's start would humanise grows a plan of its capture, its commit's closing
    // note-offs included, at most `most` events a block (HumanisedPlayback.cpp); the take lands with it in
    // its key's slot, as a copy ahead and its plan, so that a press right after the landing humanises in
    // portions. A setting that changes mid-take drops it (a press quantises the clip whole). Audio thread.
    void growTakePlan (size_t most) noexcept;
    // The closing note-offs a block writes while the plan takes them at its own pace (at most budget).
    size_t takePlanClosingBudget (size_t budget) noexcept;
    // A take landed before its plan took every event (a press during its closing blocks) hands the plan on
    // as it is, the rest of its clip copied and measured: the slot's run plays what the plan has made final
    // while the plan takes the rest, at most `most` events a call (catchUpHumanisePlan). False when the
    // plan cannot go on: the run's events are then the whole clip quantised.
    // n: the clip's events once whole; the clip may still lack the closing note-offs past its own events
    // (a take landing into its key over blocks), which the slot then takes as they come
    // (KeySlot::sourceToCome). False when the slot was given nothing.
    bool handTakePlanToSlot (int layer, int key, const KeySequence& q, size_t n) noexcept;
    // An ordinary take landed without a plan to hand on (not humanising, or too short to plan) while the
    // key's idle slot still holds the copy, planned or quantised ahead, of the clip the take moved into its
    // undo entry: that copy goes beside the entry (carrySlotCopy, in storage the timer readied while the
    // take ran: PlaybackRoom::carriedSource), so that a press right after the take's undo finds it. Audio
    // thread.
    void carryCopyTakenAway (int layer, int key) noexcept;
    // The take's undo entry whose clip the key's slot still holds ready (its copy planned or quantised
    // ahead), for carryCopyTakenAway, or nullptr. Caller holds engineMutex.
    const SnapshotEntry* entryOfCopyTakenAway (int layer, int key) const noexcept;
    // must: the caller needs the events (else the plan waits for a copy still to come, a portion a block).
    bool catchUpHumanisePlan (KeySlot& slot, size_t most, bool must) noexcept;
    TakeHumanising takePlan;
    // The block that handed the take's plan on last (blockSerial): it grew the plan by its own portion at
    // its start, so the plan catches up from the next block on.
    uint64_t takePlanHandedInBlock = 0;
    // Finishes every copy of the layer's key's clip still running in a slot or an overflow voice (layer -1:
    // of every layer; key -1: of every key), before the clip changes.
    void finishFills (int layer, int key) noexcept;
    // Whether the slot's sourceEvents hold the whole current clip of its key, copied ahead.
    bool holdsPreparedClip (const KeySlot& slot, int layer, int key) const noexcept;
    // At the end of a key slot's humanised start (played to its end, or stopped): the copy ahead the start
    // spent, when sourceEvents still hold it for the clip as it is, becomes the slot's copy ahead again,
    // its events to be made whole from it in portions, so that a press in the next blocks finds it with its
    // plan rather than a copy begun anew. Returns whether it did.
    bool keepSpentCopy (KeySlot& slot) noexcept;
    // The length (clip ms) a start with the launch options would cut a long phrase of this clip to, with
    // the settings as they are, when that start would cut it without re-timing it first; 0 when it would
    // not cut it so. waitsMs: the sum of the clip's waits.
    double loopCutAheadMs (const KeySequence& q, double waitsMs) const noexcept;
    // The loop cut (clip ms) a start with the launch options makes of a phrase of this clip measured at
    // lengthMs, with the settings as they are; 0 for none.
    double startCutMs (const KeySequence& q, double lengthMs) const noexcept;
    // Whether events quantised ahead (pr) are what a start, with or without the launch options, would make
    // of its clip with the settings as they are.
    bool quantisedAheadServes (const KeySlot::Prepared& pr, const KeySequence& q, bool launchOptions) const noexcept;
    // The same with the note-input quantisation `quant` (the loop settings as they are).
    bool quantisedAheadServes (const KeySlot::Prepared& pr, const KeySequence& q, bool launchOptions,
                               const InputQuantSettings& quant) const noexcept;
    // Whether the key's clip changed after the generation given.
    bool clipChangedSince (int layer, int key, uint64_t generation) const noexcept
    {
        return std::max (keyClipChangedAt[layerIndex (layer)][(size_t) key], allClipsChangedAt) > generation;
    }
    // Readies a slot for its key's start; cutAhead.held is cut when the slot's events are the loop cut this
    // start wants, made ahead (the start then cuts nothing); cutsAsItPlays when the slot cuts its clip
    // to the loop as it plays instead (KeySlot::Filling::cuts: the loop length is set, nothing more to cut).
    bool loadStartedSlot (KeySlot& s, const KeySequence& q, int layer, int key, int velocity, int channel, int sampleOffset,
                          bool exclude, bool launchOptions, KeySlot::Prepared& cutAhead, bool& cutsAsItPlays);
    // Cuts a started phrase to its loop; a cut made ahead (cutAhead) is taken as it is.
    void applyLoopLength (KeySlot& s, const KeySlot::Prepared* cutAhead = nullptr);
    void placeStartedClip (KeySlot& s, int layer, double& resumeMs, const ClipStart& start, bool notesOnly,
                           bool fromCue, int sampleOffset, double sampleRate, juce::MidiBuffer& out);
    void playSlotEvent (KeySlot& slot, const ClipEvent& event, NoteContext context, int sampleOffset,
                        juce::MidiBuffer& out);
    // With an index of newEvents (made ahead), the position is found through it, and slot.events and
    // newEvents change places (newEvents then holds the old events) instead of a copy.
    void swapInEvents (KeySlot& slot, int layer, std::vector<ClipEvent>& newEvents, double positionMs,
                       double samplesPerMs, double sampleRate, juce::MidiBuffer& out,
                       const vexillo::PositionIndex* index = nullptr);
    // Where a slot takes over new events at a position: ends each of its sounding notes, but a dry one,
    // whose channel and pitch no event events[sounding] sounds (their note-offs wait, past the block's
    // number of events, as releases do). The channels and pitches are marked once, so each note is looked
    // up rather than searched for among them: linear in both. With marked, soundingMarks holds those
    // channels and pitches already (every one in range) and sounding is not read. Returns the marks or
    // sounding entries it looked up to tell whether the slot keeps any note. Audio thread.
    size_t endNotesNotSounding (KeySlot& slot, const std::vector<ClipEvent>& events, const std::vector<size_t>& sounding,
                                NoteContext context, int sampleOffset, juce::MidiBuffer& out, bool marked = false) noexcept;
    TransportView transportView (double sampleRate) const noexcept;
    LaunchClock launchClock() const noexcept;
    void storeLaunchClock (const LaunchClock& clock) noexcept;

    //==============================================================================================
    // The audio callback's stages, in the order processBlock runs them (ProcessBlock.cpp). Audio thread.
    void gatherInput (juce::MidiBuffer& hostMidi, int numSamples);
    // Under engineMutex:
    void applyPanicRequest();
    void sendAuditionMessages();
    void refitKeysnapIfDirty();
    // The root's walk over the clips, at the block's end: what the block's clip work left of their share.
    void walkKeysnapRoot();
    void applyModifierOctaveRequest();
    void applyTriggerModeChange();
    void readTransport (const HostPosition& position);
    void applyStopKeyRequests();
    void applyTriggerKeyRequests (double sampleRate);
    void applyModifierRequests (double sampleRate);
    void applyPitchClassToggles();
    void applyHistoryCommand (double sampleRate);
    void applyRootKeyRequest();
    void dispatchInput (const juce::MidiBuffer& input, double sampleRate);
    void updateLayerMuting();
    void applyRetimeRequest (double sampleRate);
    // One layer's slots in key order, then its overflow voices, into outputBuffer; finished voices are
    // recycled. The main layer renders before the upper layers' pass, which renders each upper layer
    // after its cascade requests and input.
    void renderLayerSlots (int layer, int numSamples, double sampleRate);
    void stopRemovedLayers();
    void renderUpperLayers (int numSamples, double sampleRate);
    void dropUndeliveredCascadeRequests();
    void feedRecorder (int numSamples, double sampleRate);
    void markPlayingBlock();
    // After engineMutex:
    void countOutputNotes (int numSamples);
    void feedMonitorRing (int numSamples);

    // Published state for the take in progress, called by publishUiState.
    void publishTakeState (double sampleRate);

    // State, presets and history helpers (engineMutex held).
    void stopKeyForHistory (int layer, int key, int sampleOffset, juce::MidiBuffer& out);
    void stepHistory (SnapshotStack& from, SnapshotStack& to, int sampleOffset, juce::MidiBuffer& out);
    void resetPlayingSlots(); // layer 0's slots idle, the upper layers' states fresh; no MIDI (Presets.cpp)

    // The results of the re-timing ahead (RetimeJob), each for the slot of its run, taken up by the next
    // re-time request's block and then forgotten (run 0); their storage is the slot's old events after it.
    struct RetimedAhead
    {
        uint64_t run = 0;
        RetimeInputs inputs;
        std::vector<ClipEvent> events;
        vexillo::PositionIndex index;
        double lengthMs = 0.0, waitsMs = 0.0;
        // Made from the key's clip while the slot copied it (RetimeJob::fromClip): the whole copy, taken by
        // the slot in place of the rest of its copy.
        bool fromClip = false, holdsKey = false, unchanged = false;
        bool humanised = false; // made for a slot humanising in portions: ends its run
        double fillTailMs = 0.0;
        std::vector<ClipEvent> source;
        PlayedWalk walk;
        SameLead same;
    };
    // On the heap, sized once at construction (message thread): one entry for every slot that can play at
    // once would make the engine too large for a stack.
    std::vector<RetimedAhead> retimedAhead = std::vector<RetimedAhead> (retimesAhead);
    size_t retimedAheadCount = 0; // the first entries an offer may have filled; the lookups search no further
    struct OfferedRetimes
    {
        RetimedAhead* from;
        RetimedAhead* to;
        RetimedAhead* begin() const noexcept { return from; }
        RetimedAhead* end() const noexcept { return to; }
    };
    OfferedRetimes offeredRetimes() noexcept { return { retimedAhead.data(), retimedAhead.data() + retimedAheadCount }; }
    uint64_t slotRuns = 0; // numbers each run a slot starts or takes up (KeySlot::run)
    struct RefreshedAhead
    {
        int layer = -1, key = -1;
        uint64_t run = 0, generation = 0; // generation: the key's clip change it was made for
        RetimeInputs inputs;
        std::vector<ClipEvent> events, source;
        vexillo::PositionIndex index;
        double sumMs = 0.0, waitsMs = 0.0;
        PlayedWalk walk;
    };
    std::vector<RefreshedAhead> refreshedAhead = std::vector<RefreshedAhead> (refreshesAhead); // as retimedAhead
    bool refreshedAheadOffered = false; // any entry filled since the block last cleared them (the block skips the scan)
    RefreshedAhead* refreshedAheadFor (const KeySlot& slot, int layer, int key) noexcept;
    RetimeInputs retimeInputsOf (const KeySlot& slot, const InputQuantSettings& quant) const noexcept;
    // Marks a slot just started (startClip) whose events and length are what retimeSlot makes of its
    // unquantised copy with the settings as they are: a long phrase played whole, not humanised, and cut to
    // its loop by the start exactly when a re-time cuts it.
    void markRetimedAtStart (KeySlot& slot, bool launchOptions) const noexcept;
    // Whether a re-time with these settings leaves the slot as its start made it (its mark holds for its run
    // and first cycle, and the re-time's inputs are the mark's): nothing to re-time.
    bool retimeLeavesAsStarted (const KeySlot& slot, const InputQuantSettings& quant) const noexcept;
    // Whether the re-timed copy equals the slot's events: eventsEqual's answer, reading only past what the
    // comparison made ahead for the slot's run and cycle found the same (the reads go to blockRetimeWork).
    bool retimedEqualsPlaying (const std::vector<ClipEvent>& copy, const KeySlot& slot, const RetimedAhead* ahead) noexcept;
    // The result made ahead for the slot as it is now, with the current settings; nullptr when none.
    RetimedAhead* retimedAheadFor (const KeySlot& slot, const InputQuantSettings& quant) noexcept;
    // The result made ahead from the key's clip for a slot that still copies it, for these settings, as the
    // slot's inputs will be once its copy is whole; nullptr when none.
    RetimedAhead* retimedFromClipFor (const KeySlot& slot, const InputQuantSettings& quant) noexcept;
    // The result made ahead for a slot still making its humanised events in portions, for these settings, as
    // the slot's inputs will be once its run is whole; nullptr when none. endHumanisedWith ends the run
    // there, as its last portion would, without making the rest of its events (a result that leaves them
    // as they are gives the slot the run's events whole).
    RetimedAhead* retimedHumanisedFor (const KeySlot& slot, const InputQuantSettings& quant) noexcept;
    static void endHumanisedWith (KeySlot& slot, RetimedAhead& made) noexcept;
    // Whether the slot's humanised run is made from the plan of these settings, cut as a re-time with them
    // cuts: such a re-time makes the run's events.
    bool humanisedRunIsOf (const KeySlot& slot, const InputQuantSettings& quant) const noexcept;
    // Ends the slot's copy with the result's whole copy, as its last portion would (fillSlot): no copy in
    // the block.
    static void endFillWith (KeySlot& slot, RetimedAhead& made) noexcept;
    // The slot's playing run among the layer's slots and overflow voices; nullptr when none plays it. The
    // key's own slot is asked first (key -1: none), so that a hold of the setters' portions reads one slot,
    // not the layer's every slot, while the run stays there.
    const KeySlot* slotOfRun (int layer, uint64_t run, int key = -1) const noexcept;
    // The clip time (ms) of the slot's next event: the sum of its events' waits up to it, from the walk made
    // ahead where that is of these events. Audio thread; notes the events it walked (positionWalk).
    double nextEventMs (const KeySlot& slot, const PlayedWalk* ahead) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Engine)
};

