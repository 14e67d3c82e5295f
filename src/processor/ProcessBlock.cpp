#include "processor/Engine.h"

#include "processor/MidiBytes.h"

#include <algorithm>
#include <cmath>
#include <utility>

// The audio callback: processBlock reads as the list of its stages. Everything here runs on the host's
// audio thread; the stages between taking and releasing engineMutex are the engine part of the block.

namespace
{
constexpr int sustainController = 64;
constexpr int sostenutoController = 66;
constexpr int softPedalController = 67;
constexpr int pedalDownValue = 64;
constexpr int bitsPerMaskWord = 64;

bool isControllerBytes (const uint8_t* d, int size) noexcept
{
    return size >= 3 && (d[0] & 0xf0) == 0xb0;
}

int channelOf (const uint8_t* d) noexcept { return (d[0] & 0x0f) + 1; }

bool isPedalFannedOut (int controller) noexcept
{
    return controller == sustainController || controller == sostenutoController || controller == softPedalController;
}

int countTrailingZeros (uint64_t bits) noexcept { return __builtin_ctzll (bits); }
} // namespace

void Engine::beginBlock (juce::MidiBuffer& hostMidi, int numSamples)
{
    gatherInput (hostMidi, numSamples);
}

void Engine::processLockedBlock (const juce::MidiBuffer& input, int numSamples, const HostPosition& position)
{
    const int n = numSamples;
    const double sampleRate = effectiveSampleRate();

    blockEventsLeft = noteoutput::maxEventsPerBlock;
    blockClipEventsLeft = noteoutput::maxClipEventsWalkedPerBlock;
    blockClipWork = 0;
    blockRetimeWork = 0;
    blockStartQuantised = 0;
    blockTookUpEvents = false;
    ++blockSerial;
    forgetBufferEnds();
    continueClosingTake (RecordingState::noteOffsClosedPerBlock); // a take stopped in an earlier block
    continueLoopTakeWrite (RecordingState::loopEventsWrittenPerBlock); // a loop cycle's end in an earlier block
    sendWaitingReleases (outputBuffer);
    applyPanicRequest();
    endOrphanedAuditionNotes (outputBuffer);
    sendAuditionMessages();
    refitKeysnapIfDirty();
    applyModifierOctaveRequest();
    applyTriggerModeChange();
    readTransport (position);
    applyStopKeyRequests();
    applyTriggerKeyRequests (sampleRate);
    applyModifierRequests (sampleRate);
    applyPitchClassToggles();
    applyHistoryCommand (sampleRate);
    applyRootKeyRequest();
    dispatchInput (input, sampleRate);
    updateSpeedFactor (samplePosition, n, sampleRate);
    updateLayerMuting();
    applyRetimeRequest (sampleRate);
    renderLayerSlots (0, n, sampleRate); // the main layer
    resnapSoundingNotes (outputBuffer);
    stopRemovedLayers();
    renderUpperLayers (n, sampleRate);
    dropUndeliveredCascadeRequests();
    feedRecorder (n, sampleRate);
    markPlayingBlock();
    walkKeysnapRoot();
    prepareIdleSlots();
    publishUiState();
}

void Engine::endBlock (juce::MidiBuffer& midi, int numSamples)
{
    samplePosition += numSamples;
    countOutputNotes (numSamples);
    feedMonitorRing (numSamples);
    ui.samplePosition.store (samplePosition);

    noteoutput::copyEvents (midi, finalOutput);
}

double Engine::effectiveSampleRate() const noexcept
{
    const double rate = rateSource.hostSampleRate();
    return rate > 0.0 ? rate : 44100.0;
}

//==================================================================================================
// Entry and bypass

void Engine::enterBypass (juce::MidiBuffer& hostMidi)
{
    // The take is discarded, every clip stopped and every note still counted at the output (the clips',
    // auditions', slots a state restore reset silently) released, so that what passes through the bypass
    // starts from silence. The releases go into the scratch buffer first (stale since the last block),
    // then ahead of the host's messages of this block, so that a host note-on at the first sample is not
    // cut off. Every release here is at offset 0 and one per channel and pitch, from the flush: the stops'
    // own note-offs are dropped (their notes are still counted, so the flush ends them), as are the
    // releases still waiting (no engine block follows in bypass). A note struck twice would otherwise
    // take a stop's note-off and the flush's, and the host's list of 2048 events could overflow.
    clearOutputBuffer();
    blockEventsLeft = noteoutput::maxEventsPerBlock;
    stepAuditionOff (0, outputBuffer); // the take's audition notes end before it is discarded
    resetRecording();
    stopAllPlayback (outputBuffer);
    clearOutputBuffer();
    dropWaitingReleases();
    flushAll (outputBuffer, false); // zeroes the counts: the releases pass the pass-through counting unchanged
    clearHeldKeys();
    publishUiState();

    noteoutput::copyEvents (finalOutput, outputBuffer);
    for (const auto metadata : hostMidi)
        noteoutput::appendInOrder (finalOutput, metadata.data, metadata.numBytes, metadata.samplePosition);
    noteoutput::copyEvents (hostMidi, finalOutput);
    clearOutputBuffer();
}

void Engine::clearHeldKeys()
{
    modifierHeld.fill (false);
    screenLatch.fill (false);
    for (auto& flag : ui.modifierHeld)
        flag.store (false);
    for (auto& flag : ui.modifierLatched)
        flag.store (false);

    heldMainKeys.fill (false);
    heldOutsideOctave.fill (false);
    swallowRelease.fill (false);
    step.forwardHeld = false;
    step.backwardHeld = false;
    sustainDown = false;
    keysnap.heldControlKeys.clear();
    mainKeyRoutedUp.fill (0);
}

void Engine::passThroughBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& hostMidi)
{
    noteoutput::countPassThrough (hostMidi, outputNoteCount);
    buffer.clear();
    samplePosition += buffer.getNumSamples();
    ui.samplePosition.store (samplePosition);
}

void Engine::gatherInput (juce::MidiBuffer& hostMidi, int numSamples)
{
    // The keyboard states carry their own lock: they are read before engineMutex is taken.
    // The main layer's keyboard joins the main input; an upper layer's goes to that layer's own input.
    keyboardStates[0].processNextMidiBuffer (hostMidi, 0, numSamples, true);
    for (size_t i = 0; i < thruBuffers.size(); ++i)
    {
        thruBuffers[i].clear();
        keyboardStates[i + 1].processNextMidiBuffer (thruBuffers[i], 0, numSamples, true);
    }

    clearOutputBuffer();
    recording.recordBuffer.clear();
    forgetBufferEnds();
}

//==================================================================================================
// Editor requests and transport (engineMutex held)

void Engine::applyPanicRequest()
{
    if (panicRequest.exchange (false))
    {
        flushAll (outputBuffer);
        step.orphanedAuditionNotes.clear(); // ended with every other counted note
    }
}

bool Engine::stepHolds (int key) const noexcept
{
    for (const auto& held : step.heldNotes)
        if (held.key == key)
            return true;
    return false;
}

void Engine::sendAuditionMessages()
{
    if (injectedMessages.empty())
        return;

    const bool capture = recording.recording && settings.liveResample.load();
    const bool stepCapture = capture && recording.stepMode;

    for (const auto& m : injectedMessages)
    {
        if (stepCapture && m.isNoteOn())
            stepNoteOn (m.getNoteNumber(), m.getVelocity(), m.getChannel(), 0, outputBuffer);
        else if (stepCapture && m.isNoteOff() && stepHolds (m.getNoteNumber()))
            stepNoteOff (m.getNoteNumber(), 0, outputBuffer);
        else if (stepCapture && m.isNoteOff())
            outputBuffer.addEvent (m, 0); // a note that sounded before the take: its release ends it
        else
        {
            outputBuffer.addEvent (m, 0);
            if (capture)
                recording.recordBuffer.addEvent (m, 0);
        }
    }
    injectedMessages.clear();
}

void Engine::refitKeysnapIfDirty()
{
    // A store of a few clips is walked in this block, as at once, before its notes; a large one at the
    // end of this block and the next ones (walkKeysnapRoot), its scale published now and its root when the
    // walk ends.
    if (commands.keysnapDirty.exchange (false))
    {
        beginRootEstimate();
        keysnap.publishScale();
        if (rootWalk.left <= rootEstimateEventsPerBlock)
        {
            size_t budget = rootEstimateEventsPerBlock;
            continueRootEstimate (budget);
        }
    }
}

void Engine::walkKeysnapRoot()
{
    // After the block's clip work: a start that read a dense clip's first run, or a slot that copied and
    // cut its portion, leaves the walk only its least portion (see rootEstimateSharedEvents), as does a
    // block that took up events made outside it (blockTookUpEvents). The events playback walked count too.
    const auto work = blockWorkToYieldTo();
    const auto left = blockTookUpEvents ? size_t { 0 } : rootEstimateSharedEvents - std::min (work, rootEstimateSharedEvents);
    size_t budget = std::clamp (left, rootEstimateLeastEvents, rootEstimateEventsPerBlock);
    continueRootEstimate (budget);
}

void Engine::applyModifierOctaveRequest()
{
    const int request = modOctaveRequest.exchange (-1);
    if (request < 0)
        return;
    const int m = std::min (request, SettingsRange::modOctaveBaseMax); // the twelve keys stay on the keyboard
    if (m == modOctaveBase.load())
        return;

    modOctaveBase.store (m);
    ui.modOctave.store (m);
    onModifierOctaveMoved (outputBuffer);
    moveRootKeyOutOfOctave();
}

void Engine::applyTriggerModeChange()
{
    const auto t = settings.triggerMode.load();
    if (t == lastSeenTriggerMode)
        return;

    // Leaving latch: every key that plays only because it was latched is released under the new mode;
    // keys still physically held stay with their fingers. Which keys hold a clip is read after a take
    // still closing has landed.
    if (lastSeenTriggerMode == TriggerMode::latch)
    {
        landClosingTake();
        for (int k = 0; k < numKeys; ++k)
        {
            if (heldMainKeys[(size_t) k] || ! keyHasClip (k) || ! players[0].slots[(size_t) k].isBusy())
                continue;
            releaseMainKey (k, 0, outputBuffer);
            if (players[0].monoKey == k)
                players[0].monoKey = -1;
        }

        for (int layer = 1; layer < numLayers; ++layer)
        {
            auto& state = players[(size_t) layer];
            for (int k = 0; k < numKeys; ++k)
            {
                const auto& slot = state.slots[(size_t) k];
                if (heldMainKeys[(size_t) k] || heldOutsideOctave[(size_t) k] || ! slot.launchOptions
                    || ! slot.isBusy() || ! keyMapOf (layer)[(size_t) k].hasClip())
                    continue;
                keyOffOnLayer (layer, k, 0, outputBuffer);
                if (state.monoKey == k)
                    state.monoKey = -1;
            }
        }
    }
    lastSeenTriggerMode = t;
}

void Engine::readTransport (const HostPosition& position)
{
    if (! position.hasPlayHead)
        return; // without a play head every transport member keeps its value

    transportPlaying = position.hasPosition && position.isPlaying;

    if (position.hasPosition)
    {
        // A tempo that is not a positive finite number, or a malformed time signature, is ignored.
        if (position.hasBpm && std::isfinite (position.bpm) && position.bpm > 0.0)
            hostTempo = position.bpm;

        if (position.hasTimeSignature && position.timeSigNumerator >= 1 && position.timeSigDenominator >= 1)
        {
            beatsPerBar = position.timeSigNumerator * 4.0 / position.timeSigDenominator;
            ui.beatsPerBar.store (beatsPerBar);
        }

        if (position.hasPpq && std::isfinite (position.ppq))
            ppqPosition = position.ppq;
    }

    if (transportPlaying && ! wasPlaying)
        stopAllPlayback (outputBuffer);
    else if (wasPlaying && ! transportPlaying && recording.recording)
        stopRecording (0, outputBuffer);

    wasPlaying = transportPlaying;
}

void Engine::applyStopKeyRequests()
{
    for (int layer = 0; layer < numLayers; ++layer)
    {
        for (int word = 0; word < EditorCommands::maskWordsPerLayer; ++word)
        {
            uint64_t bits = commands.stopKeyMasks[(size_t) layer][(size_t) word].exchange (0);
            while (bits != 0)
            {
                const int bit = countTrailingZeros (bits);
                bits &= bits - 1;
                const int key = word * bitsPerMaskWord + bit;

                stopKeyIfBusy (layer, key, 0, outputBuffer);
                stopOverflowVoices (layer, key, 0, outputBuffer);

                // A stop wins over a refresh of the same key posted before this block.
                commands.triggerKeyMasks[(size_t) layer][(size_t) word].fetch_and (~(uint64_t { 1 } << bit));
            }
        }
    }
}

void Engine::applyTriggerKeyRequests (double sampleRate)
{
    for (int layer = 0; layer < numLayers; ++layer)
    {
        for (int word = 0; word < EditorCommands::maskWordsPerLayer; ++word)
        {
            uint64_t bits = commands.triggerKeyMasks[(size_t) layer][(size_t) word].exchange (0);
            while (bits != 0)
            {
                const int key = word * bitsPerMaskWord + countTrailingZeros (bits);
                bits &= bits - 1;
                if (key < numKeys)
                    refreshPlayingClip (key, layer, sampleRate, outputBuffer);
            }
        }
    }
    // What the window's store made ahead served these take-ups or never will.
    if (std::exchange (refreshedAheadOffered, false))
        for (auto& made : refreshedAhead)
            made.run = 0;
}

void Engine::applyModifierRequests (double sampleRate)
{
    const int bits = commands.modifierRequestMask.exchange (0);
    for (int i = 0; i < numModifiers; ++i)
        if ((bits & (1 << i)) != 0)
            modifierFromUi (i, sampleRate, outputBuffer);
}

void Engine::applyPitchClassToggles()
{
    if (const int bits = commands.pitchClassToggleMask.exchange (0); bits != 0)
        toggleKeysnapPitchClasses (bits);
}

void Engine::applyHistoryCommand (double sampleRate)
{
    // One tap of the undo or redo modifier, however many times the editor asked since the last block.
    const int c = commands.historyCommand.exchange (0);
    if (c == 0)
        return;

    const int index = modifierNumber (c < 0 ? Modifier::undo : Modifier::redo);
    modifierOn (index, -1, 0, sampleRate, outputBuffer);
    modifierOff (index, 0, outputBuffer);
}

void Engine::applyRootKeyRequest()
{
    if (recording.recording)
        return; // stays pending until the take ends

    const int r = commands.rootKeyRequest.exchange (-2);
    const int base = modOctaveBase.load();
    if (r < 0 || r >= numKeys || (r >= base && r < base + numModifiers))
        return;
    if (isKeysnapControlKey (r, focusedLayer.load()))
        return;

    recording.rootKey = r;
}

//==================================================================================================
// Input routing (engineMutex held)

void Engine::dispatchInput (const juce::MidiBuffer& input, double sampleRate)
{
    keysnapChangeOffset = 0;

    for (const auto metadata : input)
    {
        const auto* d = metadata.data;
        const int size = metadata.numBytes;
        const int o = metadata.samplePosition;

        // Re-evaluated per message: a modifier pressed earlier in this block changes routing at once.
        const int visible = juce::jlimit (1, numLayers, visibleLayers.load());
        const bool thru = thruActive();
        const int target = recording.recording ? recordLayer.load() : focusedLayer.load();
        const auto interaction = settings.keyboardInteraction.load();
        const bool mix = ! thru && interaction == LayerMode::mix;
        const bool toUpper = (thru || interaction == LayerMode::oneLayer) && target >= 1;

        const int base = modOctaveBase.load();
        auto insideOctave = [base] (int p) { return p >= base && p < base + numModifiers; };

        if (isNoteOnBytes (d, size))
        {
            const int p = d[1] & 0x7f;
            const int v = d[2] & 0x7f;
            const int c = channelOf (d);
            lastNoteByChannel[(size_t) c] = p;

            if (insideOctave (p))
            {
                const int k = p - base;
                if (screenLatch[(size_t) k])
                {
                    screenLatch[(size_t) k] = false;
                    modifierOff (k, o, outputBuffer);
                }
                else
                {
                    if (isFocusModifier (k))
                        ui.modifierHeld[(size_t) k].store (true);
                    modifierOn (k, v, o, sampleRate, outputBuffer);
                }
                continue;
            }

            heldOutsideOctave[(size_t) p] = true;

            if (recording.recording && recording.stepMode)
            {
                keyOnInput (p, v, c, o, sampleRate, outputBuffer);
            }
            else if (mix)
            {
                if (isKeysnapControlKey (p, 0))
                {
                    addKeysnapPitchClass (p);
                    keysnapChangeOffset = o;
                    keysnapChangedInBlock = true;
                }
                else
                    keyOnInput (p, v, c, o, sampleRate, outputBuffer);

                for (int layer = 1; layer < visible; ++layer)
                {
                    thruBuffers[(size_t) layer - 1].addEvent (d, size, o);
                    mainKeyRoutedUp[(size_t) p] |= (uint8_t) (1 << layer);
                }
            }
            else if (toUpper)
            {
                if (! recording.recording && ! isKeysnapControlKey (p, target))
                    recording.rootKey = p;
                thruBuffers[(size_t) target - 1].addEvent (d, size, o);
                mainKeyRoutedUp[(size_t) p] |= (uint8_t) (1 << target);
            }
            else if (isKeysnapControlKey (p, 0))
            {
                addKeysnapPitchClass (p);
                keysnapChangeOffset = o;
                keysnapChangedInBlock = true;
            }
            else
            {
                keyOnInput (p, v, c, o, sampleRate, outputBuffer);
            }
        }
        else if (isNoteOffBytes (d, size))
        {
            const int p = d[1] & 0x7f;

            // A key pressed outside the modifier octave is released as a played key even when the octave
            // has moved over it since: the move leaves the upper layers' keys playing.
            if (! heldOutsideOctave[(size_t) p] && insideOctave (p))
            {
                const int k = p - base;
                if (! screenLatch[(size_t) k])
                {
                    if (isFocusModifier (k))
                        ui.modifierHeld[(size_t) k].store (false);
                    modifierOff (k, o, outputBuffer);
                }
                continue;
            }

            heldOutsideOctave[(size_t) p] = false;

            // A key whose note-on went to an upper layer is released there too, whatever thru, the
            // interaction or the focus have become since: otherwise what it plays there would hang.
            const int routedUp = std::exchange (mainKeyRoutedUp[(size_t) p], (uint8_t) 0);
            auto releaseUpstairs = [&] (int layers)
            {
                for (int layer = 1; layer < visible; ++layer)
                    if ((layers & (1 << layer)) != 0)
                        thruBuffers[(size_t) layer - 1].addEvent (d, size, o);
            };

            if (recording.recording && recording.stepMode)
            {
                keyOffInput (p, o, sampleRate, outputBuffer);
                releaseUpstairs (routedUp);
                continue;
            }

            if (! releaseKeysnapControlKey (p, 0))
                keyOffInput (p, o, sampleRate, outputBuffer);

            // Releases reach every visible upper layer, whichever layer took the note-on.
            constexpr int allUpperLayers = (1 << 1) | (1 << 2);
            releaseUpstairs ((mix || interaction == LayerMode::oneLayer || thru) ? allUpperLayers : routedUp);
        }
        else
        {
            if (isControllerBytes (d, size) && d[1] == sustainController)
                sustainDown = d[2] >= pedalDownValue;

            // Channel messages fit a MidiMessage's inline storage; building one never allocates.
            if (size <= 3)
                handleController (juce::MidiMessage (d, size));

            if (isControllerBytes (d, size) && isPedalFannedOut (d[1]))
            {
                // Pedals hold every channel's notes, whichever channel the clips play on.
                for (int ch = 1; ch <= numMidiChannels; ++ch)
                    outputBuffer.addEvent (juce::MidiMessage::controllerEvent (ch, d[1] & 0x7f, d[2] & 0x7f), o);
            }
            else
            {
                outputBuffer.addEvent (d, size, o);
            }
        }
    }
}

//==================================================================================================
// Layers (engineMutex held)

void Engine::updateLayerMuting()
{
    const bool thru = thruActive();
    const int target = recording.recording ? recordLayer.load() : focusedLayer.load();
    const bool singleLayer = settings.keyboardInteraction.load() == LayerMode::oneLayer;

    for (int layer = 0; layer < numLayers; ++layer)
        setLayerMuted (layer, thru || (singleLayer && layer != target), outputBuffer);
}

void Engine::applyRetimeRequest (double sampleRate)
{
    if (! commands.retimeRequest.exchange (false) || sampleRate <= 0.0)
        return;

    // Re-timing: every slot of layers 0, 1 and 2, then each layer's overflow voices, moves to the
    // current note-input grid.
    for (int layer = 0; layer < numLayers; ++layer)
    {
        for (int key = 0; key < numKeys; ++key)
            retimeSlot (sampleRate, outputBuffer, slotOf (layer, key), layer);
        for (auto& voice : overflowOf (layer))
            retimeSlot (sampleRate, outputBuffer, voice, layer);
    }
    // What was made ahead served this request or never will (its run or settings moved on).
    for (auto& made : offeredRetimes())
        made.run = 0;
    retimedAheadCount = 0;
}

void Engine::renderLayerSlots (int layer, int numSamples, double sampleRate)
{
    auto& player = players[(size_t) layer];
    for (auto& slot : player.slots)
        renderSlot (slot, layer, numSamples, sampleRate, outputBuffer);
    for (auto& voice : player.overflow)
        renderSlot (voice, layer, numSamples, sampleRate, outputBuffer);

    for (size_t i = 0; i < player.overflow.size();)
    {
        if (player.overflow[i].isBusy())
            ++i;
        else
            recycleVoice (layer, i);
    }
}

void Engine::stopRemovedLayers()
{
    const int v = juce::jlimit (1, numLayers, visibleLayers.load());
    if (v < renderedLayerCount)
        for (int layer = v; layer < numLayers; ++layer)
            stopLayer (layer, outputBuffer);
    renderedLayerCount = v;
}

void Engine::dropUndeliveredCascadeRequests()
{
    // Requests addressed to a layer that is not visible are never played.
    cascadeRequests.clear();
}

void Engine::markPlayingBlock()
{
    if (isAnythingPlaying())
        lastPlayingBlock = samplePosition;
}

//==================================================================================================
// After the engine part: no lock, audio thread only

void Engine::countOutputNotes (int numSamples)
{
    // samplePosition already points past this block; onsets are compared from the block's own start so
    // that only a note struck at the very same instant counts as a double strike, whatever the block sizes.
    finalOutput.clear();
    noteoutput::countOutputNotes (outputBuffer, finalOutput, samplePosition - numSamples, outputNoteCount,
                                  outputNoteOnPosition);
}

void Engine::feedMonitorRing (int numSamples)
{
    const int64_t blockStart = samplePosition - numSamples;

    for (const auto metadata : finalOutput)
    {
        const auto* d = metadata.data;
        const int size = metadata.numBytes;

        MonitorRingEntry entry;
        entry.samplePosition = blockStart + metadata.samplePosition;

        if (isNoteOnBytes (d, size))
        {
            entry.kind = MonitorRingEntry::noteOnKind;
            entry.note = d[1] & 0x7f;
            entry.velocity = (uint8_t) noteoutput::clampVelocity (d[2]);
        }
        else if (isNoteOffBytes (d, size))
        {
            entry.kind = MonitorRingEntry::noteOffKind;
            entry.note = d[1] & 0x7f;
        }
        else if (isControllerBytes (d, size) && d[1] == sustainController && channelOf (d) == 1)
        {
            // Pedals go out on all 16 channels; channel 1 carries each change once.
            entry.kind = MonitorRingEntry::sustainKind;
            entry.note = sustainController;
            entry.value = d[2] & 0x7f;
        }
        else
        {
            continue;
        }
        entry.channel = (uint8_t) channelOf (d);
        monitorRing.write (entry);
    }
}
