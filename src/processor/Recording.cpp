#include "processor/Engine.h"

#include "processor/ClipTiming.h"
#include "processor/EventTiming.h"
#include "processor/MidiBytes.h"
#include "processor/Quantiser.h"

#include <algorithm>
#include <cmath>
#include <limits>

// A take: the record press, the capture of what the plug-in sends, undo during the take, and its end.
// Audio thread under engineMutex (the processor's stopRecordingFromEditor takes it and calls stopRecording).

namespace
{
constexpr double fallbackSampleRate = 44100.0;
constexpr double gridRoundingSlackMs = 1e-6; // a length this close above a grid step counts as that step

// Events one clip of a take may need: closing a take or looping it adds at most one note-off per note-on,
// and a burst of captures may arrive before the message thread has topped the pool up again.
constexpr size_t captureBurstEvents = 256;
size_t takeRoomFor (size_t capturedEvents) noexcept { return 2 * capturedEvents + captureBurstEvents; }
} // namespace

//==================================================================================================

bool Engine::isInsideModifierOctave (int key) const noexcept
{
    const int base = modOctaveBase.load();
    return key >= base && key < base + numModifiers;
}

bool Engine::isValidRecordTarget (int key) const noexcept
{
    return isKey (key) && ! isInsideModifierOctave (key)
           && ! isKeysnapControlKey (key, focusedLayer.load());
}

double Engine::processorSampleRate() const noexcept
{
    const double rate = rateSource.hostSampleRate();
    return rate > 0.0 ? rate : fallbackSampleRate;
}

double Engine::launchGridBeatsSetting() const noexcept
{
    return vexillo::launchGridBeats (settings);
}

double Engine::inputGridBeatsSetting() const noexcept
{
    return vexillo::inputGridBeats (settings);
}

double Engine::noteGridBeatsSetting() const noexcept
{
    return vexillo::noteGridBeats (settings);
}

void Engine::toggleSnapping() noexcept
{
    // Store first: a block between the two must not re-time with the old grid.
    settings.inputQuantPower.store (! settings.inputQuantPower.load());
    commands.retimeRequest.store (true);
}

//==================================================================================================
// The record press

void Engine::startRecording (int sampleOffset, double sampleRate, juce::MidiBuffer& out)
{
    juce::ignoreUnused (sampleRate);
    auto& r = recording;
    if (r.recording)
        return;
    landClosingTake(); // the take before lands first: this one starts in its storage

    const bool thruHeld = modifierHeld[modifierIndex (Modifier::thru)];
    const bool stepKeyHeld = step.forwardHeld || step.backwardHeld;

    auto isHeldKey = [this] (int key) { return heldMainKeys[(size_t) key] || heldOutsideOctave[(size_t) key]; };

    bool keysHeld = false;
    if (! stepKeyHeld)
        for (int key = 0; key < numKeys && ! keysHeld; ++key)
            keysHeld = ! isInsideModifierOctave (key) && isHeldKey (key);

    const int root = r.rootKey;
    const bool targetValid = isValidRecordTarget (root);
    const int layer = juce::jlimit (0, numLayers - 1, focusedLayer.load());

    // The take's room: what the store's total leaves beside the other clips (the target's clip is emptied
    // below, so its events count as room), at most the clip bound. A store so full that not one note fits
    // refuses the take before anything changes: the target keeps its clip and nothing stops.
    size_t room = RecordingState::maxTakeEvents;
    if (targetValid)
    {
        size_t others = 0;
        for (int l = 0; l < numLayers; ++l)
            for (const auto& clip : keyMapOf (l))
                others += clip.events.size();
        others -= keyMapOf (layer)[(size_t) root].events.size();
        room = std::min (room, clipbounds::maxStoredEvents - std::min (others, clipbounds::maxStoredEvents));
        if (room < 2)
        {
            ui.takesRefusedFull.fetch_add (1);
            return;
        }
    }

    r.recording = true;
    r.takeTriggersClips = ! thruHeld;
    recordLayer.store (layer);

    r.stepMode = false;
    clearStepEntry();
    r.captured.clear();
    ++r.captureGeneration;
    for (auto& row : r.droppedNoteOns)
        row.fill (0);
    for (auto& row : r.openNotes)
        row.fill (0);
    r.openNoteCount = 0;
    r.clearCounts();
    r.takeRoom = room;
    r.fullAtOffset = -1;
    r.takeStarted = false;
    r.startSnapped = false;
    r.targetKeys.clear();
    history.pool.takeRoomNeeded.store (0);
    history.pool.takeSerial.fetch_add (1);

    const double loopBeats = vexillo::loopLengthBeats (settings.loopLengthIdx.load(), beatsPerBar);
    r.loopRecording = settings.loopEnabled.load() && settings.loopLengthIdx.load() >= 0
                      && settings.loopLengthIdx.load() < (int) LoopLengthTable.size() && loopBeats > 0.0
                      && ! stepKeyHeld;
    r.loopRoomWanted.store (r.loopRecording);
    landLoopTakeWrite();
    finishLoopTakeFills();
    finishLoopTakeBuild();
    r.loopTake.clear();
    r.loopScratch.builder.forget();
    r.loopScratch.waiting = {};
    r.loopCycles = 0;
    r.takeStartSample = 0.0;
    r.loopLengthMs = 0.0;
    r.loopLengthSamples = 0.0;

    if (r.loopRecording)
    {
        r.loopLengthMs = loopBeats * vexillo::msPerMinute / vexillo::tempoOrDefault (hostTempo);
        r.loopLengthSamples = r.loopLengthMs * 0.001 * processorSampleRate();
    }
    ui.loopTakeLengthMs.store (r.loopLengthMs);

    // Notes already sounding join the take as if struck now, unless they belong to what is being
    // replaced, to held keys about to stop, or to layers the take does not hear.
    const bool liveResample = settings.liveResample.load();
    const bool singleLayer = settings.keyboardInteraction.load() == LayerMode::oneLayer;

    auto takeOverSounding = [&] (KeySlot& slot, int slotLayer)
    {
        if (! slot.isBusy())
            return;

        const int key = slot.key;
        const bool excluded = (targetValid && key == root) || (keysHeld && isKey (key) && isHeldKey (key))
                              || ! liveResample || thruHeld || (singleLayer && slotLayer != layer);
        if (excluded)
        {
            slot.excludeFromRecording = true;
            return;
        }

        for (const auto& note : slot.sounding)
            r.recordBuffer.addEvent (juce::MidiMessage::noteOn (juce::jlimit (1, numMidiChannels, note.channel),
                                                                juce::jlimit (0, numKeys - 1, note.outputPitch),
                                                                (juce::uint8) juce::jlimit (1, 127, note.velocity)),
                                     sampleOffset);
    };

    for (int key = 0; key < numKeys; ++key)
        for (int l = 0; l < numLayers; ++l)
            takeOverSounding (slotOf (l, key), l);
    for (int l = 0; l < numLayers; ++l)
        for (auto& voice : overflowOf (l))
            takeOverSounding (voice, l);

    if (keysHeld)
    {
        // Keys held at the press stop; their releases must not reach the new take, and the record key
        // latches because the hand on the keyboard cannot also hold it.
        for (int key = 0; key < numKeys; ++key)
        {
            if (isInsideModifierOctave (key) || ! isHeldKey (key))
                continue;

            for (int l = 0; l < numLayers; ++l)
            {
                stopKeyIfBusy (l, key, sampleOffset, out);
                stopOverflowVoices (l, key, sampleOffset, out);
            }

            players[0].monoPending.erase (std::remove_if (players[0].monoPending.begin(), players[0].monoPending.end(),
                                               [key] (const MonoPendingKey& m) { return m.key == key; }),
                               players[0].monoPending.end());
            if (players[0].monoKey == key)
                players[0].monoKey = -1;
            swallowRelease[(size_t) key] = true;
        }
        screenLatch[modifierIndex (Modifier::record)] = true;
    }

    if (targetValid)
    {
        r.targetKeys.push_back (root);
        pushKeyUndoMovingClip (root, layer); // the clip is emptied below anyway: it moves, nothing is copied

        stopKeyIfBusy (layer, root, sampleOffset, out);
        stopOverflowVoices (layer, root, sampleOffset, out);

        auto& sequence = keyMapOf (layer)[(size_t) root];
        clipChanged (layer, root);
        sequence.events.clear();
        sequence.noteCount = 0;
        sequence.singleNote = false;
        sequence.chord = false;
        sequence.waitsMs = 0.0;
        sequence.leadingRun = 0;

        if (layer == 0)
        {
            players[0].stepIndex[(size_t) root] = 0;
            if (heldMainKeys[(size_t) root])
                swallowRelease[(size_t) root] = true;
        }
    }

    if (stepKeyHeld)
        enterStepMode (sampleOffset, out);
}

//==================================================================================================
// Capture

void Engine::feedRecorder (int numSamples, double sampleRate)
{
    auto& r = recording;
    if (! r.recording)
        return;

    // A step take whose room is full ends at the start of the block after its last entry.
    if (r.stepMode)
    {
        if (r.fullAtOffset >= 0)
            endTakeAtFullStore (0);
        return;
    }

    for (const auto metadata : r.recordBuffer)
    {
        const auto* d = metadata.data;
        const int size = metadata.numBytes;
        const bool on = isNoteOnBytes (d, size);
        if (! on && ! isNoteOffBytes (d, size))
            continue;

        const int offset = metadata.samplePosition;
        const double t = (double) (samplePosition + offset) / sampleRate * vexillo::msPerSecond;

        if (! r.takeStarted)
        {
            if (! on)
                continue; // releases of notes struck before the take are not part of it

            bool snapped = false;
            const double start = vexillo::snapRecordStart (transportView (sampleRate), launchClock(),
                                                           (double) (samplePosition + offset), offset,
                                                           inputGridBeatsSetting(), launchGridBeatsSetting(), &snapped);
            r.takeStarted = true;
            r.startSnapped = snapped;
            r.takeStartSample = start;
            r.takeStartMs = start / sampleRate * vexillo::msPerSecond;
            r.lastCapturedMs = r.takeStartMs;
        }

        const int note = d[1] & 0x7f;
        const int channel = (d[0] & 0x0f) + 1;
        auto& dropped = r.droppedNoteOns[(size_t) channel - 1][(size_t) note];
        if (! on && dropped > 0)
        {
            --dropped; // the release of a note the take left out
            continue;
        }

        // A note-on takes its own place and its note-off's; the release of a captured note takes the place
        // its note-on kept for it; a release of a note struck before the take takes one place.
        auto& open = r.openNotes[(size_t) channel - 1][(size_t) note];
        const bool closes = ! on && open > 0;
        const size_t needed = r.captured.size() + r.openNoteCount + (on ? 2 : closes ? 0 : 1);

        // Past the take's room the take ends here, with what it holds: the store is full.
        if (needed > r.takeRoom)
        {
            r.fullAtOffset = offset;
            break;
        }

        // The capture grows only into the storage the message thread prepared.
        if (needed > r.room())
            r.growIntoSpare();
        if (needed > r.room())
        {
            if (on && dropped < std::numeric_limits<uint16_t>::max())
                ++dropped;
            continue;
        }

        ClipEvent e;
        e.note = note;
        e.velocity = on ? (d[2] & 0x7f) : 0;
        e.channel = channel;
        e.noteOn = on;
        e.waitMs = std::max (t - r.lastCapturedMs, 0.0);
        e.muted = false;
        r.captured.push_back (e);
        r.countCaptured (e, closes);
        r.lastCapturedMs = std::max (r.lastCapturedMs, t);
        if (on)
        {
            ++open;
            ++r.openNoteCount;
        }
        else if (closes)
        {
            --open;
            --r.openNoteCount;
        }
    }

    // What the target's clip may have to hold at the next write, and from half full on the capture's
    // next storage, for the message thread to prepare. Half full counts the place each open note keeps for
    // its note-off: with every note held, the note-ons alone reach half the room only as it fills.
    history.pool.takeRoomNeeded.store (takeRoomFor (r.captured.size()));
    if ((r.captured.size() + r.openNoteCount) * 2 >= r.room())
        r.captureRoomWanted.store (std::min (2 * r.room(), RecordingState::maxTakeEvents));

    if (r.fullAtOffset >= 0)
    {
        endTakeAtFullStore (r.fullAtOffset);
        return;
    }

    loopRecordTick (sampleRate, numSamples, outputBuffer);
    if (r.recording)
    {
        r.advanceOpenRecount (RecordingState::openNotesRecountedPerBlock); // after an undo
        r.copyAheadIntoSpare(); // a portion a block, so that the block that moves the take copies little
        growTakePlan (TakeHumanising::eventsPerBlock);
    }
}

void Engine::endTakeAtFullStore (int sampleOffset)
{
    // Stored as if the record key were released at the note that did not fit: notes still held close
    // there. The window tells the musician why the take ended.
    ui.takesEndedFull.fetch_add (1);
    stopRecording (sampleOffset, outputBuffer);
}

//==================================================================================================
// Undo during a take

void Engine::undoLastCapturedNote (int sampleOffset, double sampleRate, juce::MidiBuffer& out)
{
    auto& events = recording.captured;
    const auto n = events.size();

    // The last complete note: the last note-on that a later note-off of its channel and pitch follows, and
    // A cycle's write still copying the loop take into its key finishes before the take changes.
    landLoopTakeWrite();

    // the first such note-off. Notes still held are passed over. One pass from the end, keeping per
    // channel and pitch the earliest note-off seen so far.
    auto& laterRelease = recording.releaseScratch;
    for (auto& row : laterRelease)
        row.fill (-1);
    size_t onIndex = n, offIndex = n;
    for (size_t i = n; i-- > 0;)
    {
        auto& release = laterRelease[(size_t) events[i].channel - 1][(size_t) events[i].note];
        if (! events[i].noteOn)
        {
            release = (int32_t) i;
            continue;
        }
        if (release >= 0)
        {
            onIndex = i;
            offIndex = (size_t) release;
            break;
        }
    }
    recording.eventsReadByUndo = n - std::min (onIndex, n);
    if (onIndex == n)
        return;

    // An event's wait passes to the one after it, so every later event keeps its time: the note-off's
    // first, then the note-on's to what follows it once the note-off is out. Both leave in one pass: the
    // events between them move one place, those after the note-off two.
    if (offIndex + 1 < n)
        events[offIndex + 1].waitMs += events[offIndex].waitMs;
    const auto afterOn = offIndex == onIndex + 1 ? offIndex + 1 : onIndex + 1;
    if (afterOn < n)
        events[afterOn].waitMs += events[onIndex].waitMs;
    const auto removed = events[onIndex];
    const auto first = events.begin();
    std::move (first + (std::ptrdiff_t) onIndex + 1, first + (std::ptrdiff_t) offIndex, first + (std::ptrdiff_t) onIndex);
    std::move (first + (std::ptrdiff_t) offIndex + 1, events.end(), first + (std::ptrdiff_t) offIndex - 1);
    events.resize (n - 2);
    ++recording.captureGeneration;
    recording.eventsReadByUndo += (n - onIndex) + recording.recountAfterUndo (onIndex, removed.channel, removed.note);
    recording.loopScratch.builder.forget(); // the loop take is placed again from the shortened capture

    if (events.empty())
    {
        recording.takeStarted = false; // the next note-on starts the take again, snapped again
        recording.loopScratch.waiting = {};
        finishLoopTakeFills();
        finishLoopTakeBuild();
        recording.loopTake.clear();

        // A loop take that wrote cycles starts counting them afresh with its new start; the key takes the
        // empty take and its slot stops, so the removed note no longer loops.
        if (recording.loopRecording && recording.loopCycles >= 1)
        {
            recording.loopCycles = 0;
            const int key = recording.targetKeys.empty() ? -1 : recording.targetKeys.front();
            if (isKey (key) && ! isInsideModifierOctave (key))
            {
                writeLoopTakeToKey (key);
                stopKeyIfBusy (recordLayer.load(), key, sampleOffset, out);
            }
        }
        return;
    }

    recording.lastCapturedMs = recording.takeStartMs + recording.capturedWaitsMs;

    if (recording.loopRecording && recording.loopCycles >= 1 && ! recording.targetKeys.empty())
    {
        const int key = recording.targetKeys.front();
        if (isKey (key) && ! isInsideModifierOctave (key))
        {
            // A long capture is placed again over the next blocks, and its take built and written then
            // (loopRecordTick); a short one's now.
            if (events.size() > LoopTakeBuilder::leastPlacedPerAbsorb)
            {
                recording.loopScratch.waiting = { true, true, false, false, events.size(), loopTakeNowMs(), loopTakeSettings(), 0.0 };
                return;
            }
            refreshLoopTake();
            writeLoopTakeToKey (key);
            syncLoopTargetToTake (key, sampleOffset, sampleRate, out, -1.0);
        }
    }
}

//==================================================================================================
// The end of a take

void Engine::stopRecording (int sampleOffset, juce::MidiBuffer& out)
{
    auto& r = recording;
    if (! r.recording)
        return;
    r.finishOpenRecount(); // the commit reads the open notes

    if (r.stepMode)
        commitStepTake (sampleOffset, out);
    else if (r.loopRecording && r.loopCycles >= 1)
        commitLoopTake (sampleOffset, out);
    else
        commitPlainTake (sampleOffset, out);

    if (r.closing.pending)
    {
        // Its note-offs go on in the next blocks; the take has ended for everything else now, and lands,
        // flags raised, with its last note-off.
        endTake();
        return;
    }

    announceTakeEnd();
    if (r.loopWrite.pending)
    {
        // A long loop take goes on into its key over the next blocks, from the take it built: the take has
        // ended for everything else, and whatever reads that key's clip lands it first. A take still placing
        // its capture keeps it until its build begins (Engine::placeStoppedLoopTake).
        endTake();
        if (! r.loopWrite.placing)
            clearTake();
        return;
    }
    resetRecording();
}

void Engine::announceTakeEnd()
{
    // Raised even when the take had no valid target: the editor reloads and the root is re-estimated.
    clipsChanged.store (true);
    commands.keysnapDirty.store (true);
    clipChangeCounter.fetch_add (1);
}

void Engine::commitPlainTake (int sampleOffset, juce::MidiBuffer& out)
{
    auto& r = recording;
    auto& events = r.captured;
    auto& c = r.closing;

    // A start that no grid moved begins with the first note itself.
    if (! events.empty() && ! r.startSnapped)
        events.front().waitMs = 0.0;
    // The clip's note statistics, gathered as the capture came (with that first wait zeroed).
    c.stats = r.capturedStats;
    c.nextEntry = 0;
    c.notesLeft = 0;
    c.nextWaitMs = 0.0;
    c.closedAtOnceFrom = std::numeric_limits<size_t>::max();
    c.tailMs = 0.0;

    const double rate = rateSource.hostSampleRate();
    if (r.takeStarted && rate > 0.0)
    {
        const double stopMs = (double) (samplePosition + sampleOffset) / rate * vexillo::msPerSecond;

        // Notes still held are closed at the stop, in the order they were struck; the capture kept them in
        // that order. The first note-off waits from the last capture to the stop, the others follow it at
        // once: the clip's statistics take the first, and the others (wait 0, no note-on) change none of
        // them, so the clip's sum of waits and its tail are known here, before any note-off is written.
        c.notesLeft = r.openInStrikeOrder.size();
        c.nextWaitMs = std::max (stopMs - r.lastCapturedMs, 0.0);
        if (c.notesLeft > 0)
            c.stats.add ({ 0, 0, 1, false, c.nextWaitMs, false });

        const double sum = c.stats.endMs; // the sum of the clip's waits, added in their order
        c.tailMs = std::max (stopMs - r.takeStartMs - sum, 0.0);

        // Looping on the recorded length: the clip becomes whole launch-grid steps long.
        const double gridBeats = launchGridBeatsSetting();
        if (settings.loopEnabled.load() && settings.loopLengthIdx.load() == -1 && gridBeats > 0.0)
        {
            const double stepMs = vexillo::msPerMinute / vexillo::tempoOrDefault (hostTempo) * gridBeats;
            const double steps = std::ceil ((c.tailMs + sum - gridRoundingSlackMs) / stepMs);
            c.tailMs = std::max (steps * stepMs - sum, 0.0);
        }
    }

    c.tempo = vexillo::tempoOrDefault (hostTempo);
    c.layer = recordLayer.load();
    c.pending = true;

    // The window's stop and a preset load (editor stopping) close the whole take in their own hold of the
    // lock; the audio thread closes a block's share now and the rest at the start of the next blocks.
    continueClosingTake (r.editorStopping ? c.notesLeft : RecordingState::noteOffsClosedPerBlock);

    // The targets stop at the stop, whenever the take lands; whatever would start one lands it first.
    if (! r.editorStopping)
        for (const int key : r.targetKeys)
            if (isKey (key))
                stopKeyIfBusy (c.layer, key, sampleOffset, out);

    if (c.notesLeft == 0)
        storeClosedTake();
}

namespace
{
// The note-off that closes a note still held at a take's stop.
ClipEvent closingNoteOff (int channel, int pitch, double waitMs) noexcept
{
    ClipEvent off;
    off.note = pitch;
    off.velocity = 0;
    off.channel = channel;
    off.noteOn = false;
    off.waitMs = waitMs;
    off.muted = false;
    return off;
}
} // namespace

void Engine::continueClosingTake (size_t budget)
{
    auto& r = recording;
    auto& c = r.closing;
    if (! c.pending)
        return;
    if (c.inKey)
    {
        continueClosingIntoKey (budget == c.notesLeft ? budget : std::min (budget, RecordingState::noteOffsLandedPerBlock));
        return;
    }

    // A block's share waits for the take's plan, when one grows; a landing closes them all, and its plan
    // takes them after it, from the key's slot (handTakePlanToSlot).
    const bool landing = budget == c.notesLeft;
    if (! landing)
        budget = takePlanClosingBudget (budget);

    // Their note-offs fit: every captured note-on kept a place for one.
    auto& events = r.captured;
    if (landing)
        c.closedAtOnceFrom = events.size();
    c.notesLeft -= r.openInStrikeOrder.forEachOpenFrom (c.nextEntry, std::min (budget, c.notesLeft), [&] (int channel, int pitch)
    {
        jassert (events.size() < events.capacity());
        events.push_back (closingNoteOff (channel, pitch, c.nextWaitMs));
        c.nextWaitMs = 0.0;
    });
    if (! landing)
        growTakePlan (TakeHumanising::eventsPerBlock);

    // Called from the stop, the stop lands the take itself; from a later block, the take lands here.
    if (c.notesLeft == 0 && ! r.recording)
    {
        storeClosedTake();
        announceTakeEnd();
        clearTake();
    }
}

void Engine::storeClosedTake()
{
    auto& r = recording;
    auto& c = r.closing;
    auto& events = r.captured;
    c.pending = false;

    for (const int key : r.targetKeys)
    {
        if (! isKey (key))
            continue;

        auto& sequence = keyMapOf (c.layer)[(size_t) key];
        clipChanged (c.layer, key);
        const size_t committed = events.size();
        storeTakeInClip (sequence.events, events, r.room());
        sequence.bpm = c.tempo;
        sequence.tailMs = c.tailMs;
        // A second target after the take changed places with the first one's clip gets an empty capture.
        if (sequence.events.size() == committed)
            sequence.takeNoteStats (c.stats);
        else
            sequence.updateNoteStats();
        // The plan grown with the take, when it is of this clip; else the replaced clip's copy, if any, goes
        // beside the take's undo entry.
        if (key == r.targetKeys.front() && ! handTakePlanToSlot (c.layer, key, sequence, sequence.events.size()))
            carryCopyTakenAway (c.layer, key);

        if (c.layer == 0)
            players[0].stepIndex[(size_t) key] = 0;
    }
}

bool Engine::beginClosingIntoKey (int layer, int key)
{
    auto& r = recording;
    auto& c = r.closing;
    // A few note-offs left land with the take in the press's block, as before; so does a take with more than
    // one target, or whose key's slot still plays.
    if (! c.pending || c.inKey || r.recording || ! isLayer (layer) || ! isKey (key) || c.layer != layer
        || r.targetKeys.size() != 1 || r.targetKeys.front() != key || c.notesLeft <= RecordingState::noteOffsClosedPerBlock
        || slotOf (layer, key).isBusy())
        return false;
    landLoopTakeWrite(); // as a landing does

    // The capture's storage becomes the clip's, with its room for every note-off still to close; without a
    // spare for the next capture the take lands whole.
    auto& events = r.captured;
    const auto written = events.size();
    const auto n = written + c.notesLeft;
    auto& sequence = keyMapOf (layer)[(size_t) key];
    clipChanged (layer, key);
    if (! swapTakeIntoClip (sequence.events, events, r.room()))
        return false;
    jassert (sequence.events.capacity() >= n);
    c.inKey = true;
    c.key = key;
    c.closedAtOnceFrom = written; // measured at once by the plan, in a step a channel and pitch
    sequence.bpm = c.tempo;
    sequence.tailMs = c.tailMs;
    sequence.takeNoteStats (c.stats); // the whole take's, its closing note-offs included
    if (layer == 0)
        players[0].stepIndex[(size_t) key] = 0;

    // Without a plan to hand on the start humanises the clip whole, and needs it now.
    if (! handTakePlanToSlot (layer, key, sequence, n))
        continueClosingIntoKey (c.notesLeft);
    return true;
}

KeySlot* Engine::slotTakingClosing() noexcept
{
    const auto& c = recording.closing;
    if (! c.inKey)
        return nullptr;
    // The key's slot, or the overflow voice it became; at most one takes the take's events.
    auto& player = players[layerIndex (c.layer)];
    if (auto& slot = player.slots[(size_t) c.key]; slot.sourceToCome > 0)
        return &slot;
    for (auto& voice : player.overflow)
        if (voice.key == c.key && voice.sourceToCome > 0)
            return &voice;
    return nullptr;
}

void Engine::continueClosingIntoKey (size_t budget)
{
    auto& r = recording;
    auto& c = r.closing;
    auto& clip = keyMapOf (c.layer)[(size_t) c.key].events;
    const auto from = clip.size();
    double waitsMs = 0.0; // the waits written, added in order (the first note-off's, then waits of 0)
    c.notesLeft -= r.openInStrikeOrder.forEachOpenFrom (c.nextEntry, std::min (budget, c.notesLeft), [&] (int channel, int pitch)
    {
        jassert (clip.size() < clip.capacity());
        clip.push_back (closingNoteOff (channel, pitch, c.nextWaitMs));
        waitsMs += c.nextWaitMs;
        c.nextWaitMs = 0.0;
    });
    noteBlockClipWork (clip.size() - from);

    // The slot's copy takes them as they are written: it holds the clip's first events, so what it lacks
    // is what this call wrote. An idle slot's copy ahead counts them (the press that began this has not
    // started it yet, or lands the rest now).
    auto* slot = slotTakingClosing();
    const bool idleCopyOfKey = slot != nullptr && ! slot->isBusy() && slot->prepared.layer == c.layer
                               && slot->prepared.key == c.key;
    if (slot != nullptr)
    {
        const auto copied = slot->sourceEvents.size();
        jassert (copied >= from && clip.size() - copied <= slot->sourceToCome);
        const auto until = std::min (clip.size(), copied + slot->sourceToCome);
        jassert (until <= slot->sourceEvents.capacity());
        slot->sourceEvents.insert (slot->sourceEvents.end(), clip.begin() + (std::ptrdiff_t) copied, clip.begin() + (std::ptrdiff_t) until);
        slot->sourceToCome -= until - copied;
        noteBlockClipWork (until - copied);
        if (idleCopyOfKey)
        {
            slot->prepared.events = slot->sourceEvents.size();
            slot->prepared.waitsMs += waitsMs;
        }
    }
    if (c.notesLeft > 0)
        return;

    // Landed: the clip is whole, as the slot took it. What read it meanwhile without landing it (a copy
    // ahead, the timer's plans) reads it again; an idle slot's copy and plan are of the clip as it is.
    c.pending = false;
    c.inKey = false;
    clipDated (c.layer, c.key);
    if (idleCopyOfKey)
    {
        slot->prepared.generation = clipDataGeneration;
        slot->humanisePlan.generation = clipDataGeneration;
    }
    announceTakeEnd();
    clearTake();
}

void Engine::landClosingTake()
{
    landLoopTakeWrite();
    continueClosingTake (recording.closing.notesLeft);
}

void Engine::landClosingTakeIfTarget (int layer, int key)
{
    const auto& r = recording;
    if (r.loopWrite.pending && layer == r.loopWrite.layer && key == r.loopWrite.key)
        landLoopTakeWrite();
    if (r.closing.pending && layer == r.closing.layer
        && std::find (r.targetKeys.begin(), r.targetKeys.end(), key) != r.targetKeys.end())
        landClosingTake();
}

bool Engine::keyHoldsClipAsLanded (int layer, int key)
{
    const auto& r = recording;
    const auto& c = r.closing;
    const bool loopWriteInto = r.loopWrite.pending && layer == r.loopWrite.layer && key == r.loopWrite.key;
    if (c.pending && ! r.recording && ! loopWriteInto && layer == c.layer && r.targetKeys.size() == 1
        && r.targetKeys.front() == key)
    {
        // Landing into the key already, its clip holds the take; otherwise the landing makes the clip the
        // captured events and a note-off for each note still open.
        if (c.inKey)
            return keyMapOf (layer)[(size_t) key].hasClip();
        return ! r.captured.empty() || c.notesLeft > 0;
    }
    landClosingTakeInto (layer, key);
    return keyMapOf (layer)[(size_t) key].hasClip();
}

void Engine::storeTakeInClip (std::vector<ClipEvent>& clipEvents, std::vector<ClipEvent>& events, size_t keptRoom)
{
    // A large take changes places with the clip instead of being copied: the clip takes the capture's
    // storage, the capture takes the spare the message thread prepared for this take when that holds the
    // room the take had (so the next take starts with as much), and the clip's old storage goes back to
    // the spares. Small takes, or no such spare yet, are copied.
    constexpr size_t copiedEvents = 4096;
    if (events.size() > copiedEvents && swapTakeIntoClip (clipEvents, events, keptRoom))
        return;
    copyEventsIntoClip (clipEvents, events);
}

bool Engine::swapTakeIntoClip (std::vector<ClipEvent>& clipEvents, std::vector<ClipEvent>& events, size_t keptRoom)
{
    auto next = history.pool.take (keptRoom);
    if (next.capacity() >= keptRoom && next.capacity() > 0)
    {
        clipEvents.swap (events); // the clip holds the take
        events.swap (next);       // the capture its new storage
        next.clear();
        history.pool.give (std::move (next));
        return true;
    }
    if (next.capacity() > 0)
        history.pool.give (std::move (next));
    return false;
}

void Engine::resetRecording()
{
    landClosingTake(); // a take still closing has ended already: it lands, nothing it recorded is lost
    endTake();
    clearTake();
}

void Engine::endTake()
{
    auto& r = recording;
    r.recording = false;
    ++r.captureGeneration; // the commit zeroes the first wait and closes the open notes
    ui.recording.store (false);
    r.takeTriggersClips = false;

    r.stepMode = false;
    clearStepEntry();

    r.loopRecording = false;
    r.loopRoomWanted.store (false);
    finishLoopTakeFills(); // the slots taking the loop take keep it whole
    if (! r.loopWrite.pending) // else kept, and built on, until its write into the key lands (the next take's start lands it)
    {
        finishLoopTakeBuild();
        r.loopTake.clear();
    }
    if (! r.loopWrite.placing) // else what it placed is placed on for the stored take
        r.loopScratch.builder.forget();
    r.loopScratch.waiting = {};
    r.loopCycles = 0;
    r.loopLengthMs = 0.0;
    r.loopLengthSamples = 0.0;
    ui.loopTakeLengthMs.store (0.0);

    forEachSlot ([] (KeySlot& s) { s.excludeFromRecording = false; });

    for (const auto m : { Modifier::record, Modifier::thru })
    {
        modifierHeld[modifierIndex (m)] = false;
        ui.modifierHeld[modifierIndex (m)].store (false);
        screenLatch[modifierIndex (m)] = false;
    }
}

void Engine::clearTake()
{
    auto& r = recording;
    r.targetKeys.clear();
    r.captured.clear();
    ++r.captureGeneration;
    for (auto& row : r.openNotes)
        row.fill (0);
    r.openNoteCount = 0;
    r.clearCounts();
    r.fullAtOffset = -1;
    r.takeRoom = RecordingState::maxTakeEvents;
    r.takeStarted = false;
    r.startSnapped = false;
    r.takeStartMs = 0.0;
    r.lastCapturedMs = 0.0;
    r.takeStartSample = 0.0;
}
