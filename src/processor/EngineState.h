#pragma once

#include "processor/ClipData.h"
#include "processor/ClipTiming.h"
#include "processor/EditorCommands.h"
#include "processor/KeySlot.h"
#include "processor/KeysnapState.h"
#include "processor/MonitorHistory.h"
#include "processor/MonitorRing.h"
#include "processor/MusicalSettings.h"
#include "processor/NoteOutput.h"
#include "processor/RecordingState.h"
#include "processor/StepState.h"
#include "processor/UndoHistory.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <limits>
#include <vector>

// The note engine's state: the member groups Engine works on, with the working storage and the
// capacities its audio-thread code relies on. EditorFace inherits it protected and Engine builds on that;
// nothing else sees it (the tests' door reaches it as Engine's friend). Every non-atomic member is guarded
// by the processor's engineMutex.
struct EngineState
{
    // Member groups, in their fixed order. Each group's behaviour lives in the file named after it. The
    // bypass (12), the lock (23), the window settings (25) and the preset files' scratch stay with the
    // processor, which owns the host's side of them.

    // 1. clip data (guarded by engineMutex)
    std::array<KeyMap, numLayers> keyMaps; // by layer: 0 the main layer, 1 and 2 the upper layers
    // Moves on with every change to a clip of any layer, so that a copy taken in portions can tell
    // whether the clips changed between them (engineMutex).
    uint64_t clipDataGeneration = 0;
    // The generation of the last change to each clip, by layer and key, and to all of them at once.
    std::array<std::array<uint64_t, numKeys>, numLayers> keyClipChangedAt {};
    uint64_t allClipsChangedAt = 0;

    // 2. playing state: one player per layer, by layer number
    std::array<LayerPlayer, numLayers> players;

    // 3. key tables
    std::array<bool, numKeys> heldMainKeys {};
    std::array<bool, numKeys> heldOutsideOctave {};
    std::array<bool, numKeys> swallowRelease {};

    // 4. recording
    RecordingState recording;

    // 5. history
    UndoHistory history;

    // 6. modifier state
    std::array<bool, numModifiers> modifierHeld {};
    std::array<bool, numModifiers> screenLatch {};
    bool sustainDown = false;

    // 7. editor requests, first block
    EditorCommands commands;

    // 8. step state
    StepState step;

    // 9. layer output
    std::array<bool, numLayers> layerMuted {};

    // 10. modifier octave
    std::atomic<int> modOctaveBase { defaultModOctaveBase };

    // 11. editor requests, second block
    std::atomic<int> modOctaveRequest { -1 };
    std::atomic<bool> panicRequest { false };

    // 13. audition: notes the editor queues (under engineMutex) for the next block
    std::vector<juce::MidiMessage> injectedMessages;

    // 14. settings
    MusicalSettings settings;
    std::array<std::atomic<int>, numLayers> velLaneH { { { 34 }, { 34 }, { 34 } } };
    std::array<std::atomic<int>, numLayers> cueKey {};
    std::array<std::atomic<double>, numLayers> cuePositionMs {};
    std::atomic<int> modValue { 127 };
    std::array<std::atomic<int>, numKeys> polyPressure {};
    std::array<int, numMidiChannels + 1> lastNoteByChannel {};
    TriggerMode lastSeenTriggerMode = TriggerMode::oneShot;

    // 15. start state (each layer's mono and resume state is in its player): the next clip start, on
    // whichever layer, places itself at its resume position without sounding the notes found there.
    bool suppressResumeNotes = false;

    // 16. layers
    std::atomic<int> focusedLayer { 0 };
    std::atomic<int> focusedLayerMirror { 0 };
    std::atomic<int> visibleLayers { 1 };
    int renderedLayerCount = 1;
    std::atomic<int> recordLayer { 0 }; // layer of the running take, read by the editor

    // 17. note output bookkeeping
    std::array<std::array<int, numKeys>, numLayers> layerNoteCounts {};
    std::array<std::array<bool, numKeys>, numLayers> cascadeDiverted {};
    std::vector<CascadeRequest> cascadeRequests;
    std::vector<CascadeTrigger> cascadeTriggers;
    std::array<int, numKeys> keyLatestOnset {};

    // 18. key snapping
    KeysnapState keysnap;
    // The key-snap root's estimate over every clip, walked at most rootEstimateEventsPerBlock events a
    // block (a full store is over a million events: some 4 ms in one block). Past the block that asks for
    // it, the walk shares each block with the block's clip work (blockClipWork: a started slot's copy and
    // cut of a long clip, which must keep ahead of playback, and its start's first run): it takes what
    // that work left of rootEstimateSharedEvents, and at least rootEstimateLeastEvents, so that a store at
    // its bound still has its root within a bounded number of blocks. A slot that copies and cuts its full
    // portions (16384 events each) leaves it only that least portion. Each event walked costs some 6 ns
    // (the clips are read cold): 16384 of them a block are about 0.1 ms.
    struct RootEstimateWalk
    {
        bool running = false;
        uint64_t generation = 0; // clipDataGeneration when it began
        int clip = 0;            // layer * numKeys + key
        keysnap::ClipHistogramWalk clipWalk;
        keysnap::PitchClassHistogram histogram {};
        int noteOns = 0;
        size_t left = 0;         // events still to walk, over every clip
    };
    RootEstimateWalk rootWalk;
    static constexpr size_t rootEstimateEventsPerBlock = 16384;
    static constexpr size_t rootEstimateSharedEvents = 20480;
    static constexpr size_t rootEstimateLeastEvents = 4096;
    // Audio thread: offset of the block's last main-layer control key, 0 when none. Notes struck before it
    // were snapped to the old scale and move there, never ahead of their own onset.
    int keysnapChangeOffset = 0;
    // The main layer's snapping as the last re-snap of its sounding notes left them, and whether a control
    // key changed it within this block: the re-snap walks every sounding note only when it changed, so a
    // block's work does not grow with the notes a clip holds sounding. -1: no re-snap yet.
    int resnappedKeysnapWord = -1;
    bool resnappedWithKeysnap = false;
    bool keysnapChangedInBlock = false;

    // 19. publication
    UiPublication ui;

    // 20. monitor
    MonitorRing monitorRing;
    MonitorHistory monitorHistory;

    // 21. output reference counts, per channel (0..15) and note
    noteoutput::OutputCounts outputNoteCount {};
    noteoutput::OutputOnsets outputNoteOnPosition {};
    // The events this block may still put out (noteoutput::maxEventsPerBlock at its start), and the
    // releases that did not fit in earlier blocks. Audio thread, engineMutex held.
    int blockEventsLeft = noteoutput::maxEventsPerBlock;
    int blockClipEventsLeft = noteoutput::maxClipEventsWalkedPerBlock; // clip events still to walk
    uint64_t blockSerial = 0; // engine blocks run: a started slot still copying its clip copies one portion in each
    // The ends of the last two buffers addNoteMessage wrote; the clears of the engine's buffers forget them.
    std::array<noteoutput::BufferEnd, 2> bufferEnds {};
    ReleaseQueue releases;
    ParkedNotes parkedNotes; // the sounding lists some of those releases name

    // 22. transport and clock (audio thread)
    int64_t samplePosition = 0;
    double hostTempo = 120.0;
    double beatsPerBar = 4.0;
    double ppqPosition = 0.0;
    bool transportPlaying = false;
    int64_t freeRunOrigin = -1;
    int64_t lastLaunchRequest = 0;
    int64_t lastPlayingBlock = -1;
    double pendingLaunch = 0.0;
    bool launchPending = false;
    double speedFactor = 1.0;
    int64_t speedSwitchPosition = -1;
    bool speedPlayingSeen = false;
    bool wasPlaying = false;

    // 24. keyboards: the on-screen keyboards press notes here on channel 1 (message thread)
    bool steppingInProgress = false;
    std::array<juce::MidiKeyboardState, numLayers> keyboardStates; // by layer

    // 26. preset
    juce::String presetName;
    juce::String presetFile;
    std::atomic<bool> clipsChanged { false };
    std::atomic<int> clipChangeCounter { 0 };

    //==============================================================================================
    // Upper layers' pass lists (UpperLayers.cpp)

    template <typename T>
    static std::vector<T> reservedVector (size_t capacity)
    {
        std::vector<T> v;
        v.reserve (capacity);
        return v;
    }
    // A release the cascade pass holds back until the layer's slots have rendered.
    struct PendingKeyOff
    {
        int key = 0;
        int sampleOffset = 0;
    };
    static constexpr size_t pendingKeyOffCapacity = 1024;
    static constexpr size_t layerRequestCapacity = 4096; // as many as the cascade queue holds
    std::vector<PendingKeyOff> pendingKeyOffs = reservedVector<PendingKeyOff> (pendingKeyOffCapacity);
    // The block length while the cascade pass applies the releases it held back, after the layer's slots
    // have rendered; 0 otherwise.
    int upperRenderedSamples = 0;
    std::vector<CascadeRequest> layerRequests = reservedVector<CascadeRequest> (layerRequestCapacity);
    // Per layer and pitch: the note-on of the sounding note queued a cascade request, so its release is
    // queued too even if cascade has been switched off since (NoteOutput.cpp).
    std::array<std::array<bool, numKeys>, numLayers> cascadeRequestOpen {};
    // Per main-input key, bit L set while its note-on went to upper layer L's input, so that its release
    // follows it there (ProcessBlock.cpp's input routing).
    std::array<uint8_t, numKeys> mainKeyRoutedUp {};
    // Per layer a note-on request was addressed to, and its pitch: the layer that took it (the addressed
    // layer, or the next one when it passed through), so that the release reaches the same layer even when
    // the focus moved in between; -1 when none is open.
    std::array<std::array<int, numKeys>, numLayers> cascadeTakenBy = [] {
        std::array<std::array<int, numKeys>, numLayers> rows {};
        for (auto& row : rows)
            row.fill (-1);
        return rows;
    }();

    //==============================================================================================
    // Working storage of playback, sized in prepareToPlay so that clip starts, loops, re-timing and
    // hand-overs do not allocate on the audio thread (clips longer than Engine::slotEventCapacity still
    // play; their first start grows that slot once).
    static constexpr size_t playbackScratchCapacity = 4096;
    TimingScratch timingScratch;
    std::vector<ClipEvent> playbackEvents, playbackSource;
    std::vector<size_t> soundingScratch;
    // By channel and pitch: some event that a swap of a slot's events finds sounding sounds it
    // (Engine::endNotesNotSounding).
    std::bitset<16 * 128> soundingMarks;
    // What the last swap of a slot's events (Engine::swapInEvents) read of the new events, or of their
    // index, to find the notes sounding at its position: what the block does in proportion to the clip.
    size_t swapPositionReads = 0;
    // Clip events this block's re-times and take-ups quantised, copied or walked to find their position:
    // what they did in proportion to a clip, uncapped (blockClipWork stops at its budget).
    size_t blockRetimeWork = 0;
    // Clip events this block's starts quantised whole, their events not quantised ahead (read by tests).
    size_t blockStartQuantised = 0;
    // Clip events the message thread's current hold copied, compared or summed one by one for a setter's
    // work ahead (a re-time's copy, walk and comparison, the idle clips' copy-back): what that hold did in
    // proportion to a clip. Engine::takeHeldEvents reads it and counts anew as each hold ends.
    size_t heldEvents = 0;
    // The events the last walk to a swapped slot's position read (Engine::nextEventMs).
    size_t positionWalk = 0;
    // The copy ahead of long clips into their idle slots (ClipSlots.cpp): clips longer than
    // preparedClipEvents, at most preparedEventsPerBlock events a block, one slot after another from
    // prepareCursor (layer * numKeys + key).
    static constexpr size_t preparedClipEvents = 4096;
    static constexpr size_t preparedEventsPerBlock = 16384;
    // Clip events this block's playback copied, cut or read in proportion to a clip (a started slot's
    // copy and cut, a swap's position): the copy ahead takes what is left of its portion
    // (preparedEventsPerBlock), and the key-snap root's walk what is left of its share, so that neither
    // adds its own to theirs.
    size_t blockClipWork = 0;
    void noteBlockClipWork (size_t events) noexcept
    {
        blockClipWork += std::min (events, std::numeric_limits<size_t>::max() - blockClipWork);
    }
    // What the work that can wait a block (the copy ahead, the key-snap root's walk) yields to: the block's
    // clip work and the clip events its playback walked (noteoutput::maxClipEventsWalkedPerBlock less
    // blockClipEventsLeft). A dense phrase walks its whole number of events a block beside its humanised
    // run's steps, and each event walked costs about what one copied ahead does. Audio thread.
    size_t blockWorkToYieldTo() const noexcept
    {
        return blockClipWork + std::min (blockClipEventsWalked(), std::numeric_limits<size_t>::max() - blockClipWork);
    }
    // The clip events this block's playback has walked so far, on every layer. Audio thread.
    size_t blockClipEventsWalked() const noexcept
    {
        return (size_t) std::max (0, noteoutput::maxClipEventsWalkedPerBlock - blockClipEventsLeft);
    }
    // Whether this block took up events made or written outside it: a swap of a playing slot's events (an
    // edit taken up, a re-time) or a long phrase's start. Their first reads are of storage the audio thread
    // has not touched yet, whatever their count: the work that can wait a block yields to them, the key-snap
    // root's walk taking only its least portion and the copy ahead into idle slots none. Audio thread.
    bool blockTookUpEvents = false;
    int prepareCursor = 0;
    // Per layer, the key of the last long phrase started: while it plays, the spare storage its slot would
    // take at a retrigger (spareVoices' last) holds its clip copied ahead too; -1 none.
    std::array<int, numLayers> understudyKey = { -1, -1, -1 };
    // The loop cut ahead of one slot at a time, and that slot (layer * numKeys + key; -1 none).
    TruncationInPortions aheadCut;
    int aheadCutOwner = -1;
    // The cuts of looped starts that came before their clip's cut ahead, made as they play
    // (KeySlot::Filling::cut names one); a start that finds none free cuts its clip whole.
    static constexpr size_t cutsWhilePlaying = 4;
    std::array<TruncationAsRead, cutsWhilePlaying> playingCuts;
    // The last run of a humanised start or loop restart begun (KeySlot::humanisedRun), made in portions
    // ahead of its playback in the room its slot's plan holds (Engine::makeHumanised).
    uint64_t humanisedRun = 0;
    std::array<std::vector<KeySlot>, numLayers> spareVoices; // storage recycled between slots and voices

    // Block working buffers, sized at construction so the audio thread never grows them.
    juce::MidiBuffer outputBuffer;                // the engine's output before reference counting
    // Per output channel (0..15) and pitch: a note-off is in outputBuffer already, so that a flush in the
    // same block does not send a second one (the output counts move only at the block's end).
    std::array<std::bitset<numKeys>, numMidiChannels> releasedInOutput {};
    std::array<juce::MidiBuffer, 2> thruBuffers;  // input routed to layers 1 and 2
    juce::MidiBuffer finalOutput;                 // after reference counting
    static constexpr int midiBufferBytes = 32768;
    static constexpr size_t cascadeRequestCapacity = 4096;
    static constexpr size_t cascadeTriggerCapacity = 512;

    // The capacities the audio thread relies on: nothing grows after these reservations.
    static constexpr size_t overflowVoiceCapacity = 16;
    static constexpr size_t capturedEventCapacity = 4096;
    static constexpr size_t targetKeyCapacity = 16;
};
