#include "processor/Engine.h"

Engine::Engine (const SampleRateSource& source) : rateSource (source)
{
    recording.reserve (capturedEventCapacity);
    recording.targetKeys.reserve (targetKeyCapacity);

    // Room for the audio callback's buffers and queues, so that no block allocates. A block that would
    // queue more cascade requests than this drops the excess rather than allocate.
    recording.recordBuffer.ensureSize (midiBufferBytes);
    outputBuffer.ensureSize (midiBufferBytes);
    finalOutput.ensureSize (midiBufferBytes);
    for (auto& thru : thruBuffers)
        thru.ensureSize (midiBufferBytes);
    cascadeRequests.reserve (cascadeRequestCapacity);
    cascadeTriggers.reserve (cascadeTriggerCapacity);
    releases.reserve (noteoutput::releaseQueueCapacity);

    for (auto& pressure : polyPressure)
        pressure.store (127);
    lastNoteByChannel.fill (-1);

    // The main layer starts without step positions; the upper layers start from step 0 until the first
    // reset of the positions.
    players[0].stepIndex.fill (-1);
    players[0].stepTimeMs.fill (-1.0);
}

void Engine::prepare()
{
    for (auto& player : players)
        if (player.overflow.capacity() < overflowVoiceCapacity)
            player.overflow.reserve (overflowVoiceCapacity);

    forgetSoundingNotesForPrepare(); // before the slots and the main keys routed up are forgotten

    players[0].slots.fill (KeySlot {});
    recycleAllVoices();

    preparePlayback(); // playback storage, after the slots and voice lists above are reset
    prepareUpperLayers(); // storage only: the upper layers' slots keep playing

    heldMainKeys.fill (false);
    swallowRelease.fill (false);

    // The output counts stay: silent here, the next block's panic ends every note they hold and zeroes them.

    step.forwardHeld = false;
    step.backwardHeld = false;
    resetStepPositions();

    modifierHeld.fill (false);
    screenLatch.fill (false);
    sustainDown = false;

    commands.modifierRequestMask.store (0);
    commands.rootKeyRequest.store (-2);
    for (auto& flag : ui.modifierHeld)
        flag.store (false);
    for (auto& flag : ui.modifierLatched)
        flag.store (false);

    keysnap.heldControlKeys.clear();

    freeRunOrigin = -1;
    lastPlayingBlock = -1;
    launchPending = false;

    resetRecording();
}

int Engine::setVisibleLayerCount (int count)
{
    const int c = juce::jlimit (1, numLayers, count);
    visibleLayers.exchange (c);

    const int previousFocus = focusedLayer.load();
    if (c - 1 < previousFocus)
    {
        focusedLayer.exchange (c - 1);
        focusedLayerMirror.exchange (c - 1);
    }
    return previousFocus;
}

KeyMap& Engine::keyMapOf (int layer) noexcept
{
    return keyMaps[layerIndex (layer)];
}
