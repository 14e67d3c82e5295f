#include "processor/Engine.h"

#include "processor/MidiBytes.h"

#include <algorithm>

// Layers 1 and 2: key presses and releases with the trigger modes and mono, clip starts, the render, layer
// muting, stopping hidden layers, and the cascade, in which every note a clip starts on one layer becomes a
// key press on the next layer up within the same block. Audio thread, engineMutex held.

namespace
{
bool isUpperLayer (int layer) noexcept { return layer >= 1 && layer < numLayers; }

// The layer that takes the input: the take's layer while recording, else the focus.
int activeLayer (const RecordingState& recording, const std::atomic<int>& recordLayer,
                 const std::atomic<int>& focusedLayer) noexcept
{
    return recording.recording ? recordLayer.load() : focusedLayer.load();
}

bool holdsPhrase (const KeySlot& slot, const LayerPlayer& state, int key) noexcept
{
    return slot.active && ! state.stopsOnRelease[(size_t) key];
}
} // namespace

void Engine::prepareUpperLayers()
{
    mainKeyRoutedUp.fill (0);
    for (int layer = 1; layer < numLayers; ++layer)
    {
        auto& state = players[(size_t) layer];
        state.monoPending.reserve (numKeys);
        for (auto& slot : state.slots)
            slot.reserve (slotEventCapacity);
    }
}

//==================================================================================================
// Key presses and releases

template <typename Releases>
bool Engine::keyOnLayer (int layer, int key, int velocity, int channel, int sampleOffset, double sampleRate,
                         juce::MidiBuffer& out, bool playThru, bool launchOptions, Releases&& releasesFirst)
{
    if (! isUpperLayer (layer) || ! isKey (key))
        return false;
    // As on the main layer (keyOnInput): the key's clip is read below, once a take closing into it has landed
    // or begun to land into it. So is it by a cascade's press during the take's closing blocks, which then
    // plays from the take's plan too, and by the releases before it, which leave the take landing into the key.
    bool hasClip = false;
    pressLandingTakeFirst (layer, key, [&]
    {
        hasClip = keyMapOf (layer)[(size_t) key].hasClip();
        releasesFirst();
        pressLayerKey (layer, key, velocity, channel, sampleOffset, sampleRate, out, playThru, launchOptions);
    });
    return hasClip;
}

void Engine::pressLayerKey (int layer, int key, int velocity, int channel, int sampleOffset, double sampleRate,
                            juce::MidiBuffer& out, bool playThru, bool launchOptions)
{
    auto& state = players[(size_t) layer];
    auto& slot = state.slots[(size_t) key];
    const auto mode = settings.triggerMode.load();
    const bool mono = settings.monoMode.load();

    // While thru is active, the active layer's keys sound as plain notes.
    const bool thruOnThisLayer = thruActive()
                                 && layer == activeLayer (recording, recordLayer, focusedLayer);
    const bool hasClip = ! thruOnThisLayer && keyMapOf (layer)[(size_t) key].hasClip();

    if ((step.forwardHeld || step.backwardHeld) && hasClip)
    {
        landClosingTakeInto (layer, key); // a step reads the clip's events
        playStep (layer, key, velocity, stepDirection(), sampleOffset, sampleRate, out);
        return;
    }

    // Latch: a second press of a playing key stops it and its voices.
    if (launchOptions && mode == TriggerMode::latch && hasClip && (slot.isBusy() || hasOverflowVoice (layer, key)))
    {
        stopKey (layer, key, sampleOffset, out);
        stopOverflowVoices (layer, key, sampleOffset, out);
        if (state.monoKey == key)
            state.monoKey = -1;
        removePendingKey (state.monoPending, key);
        return;
    }

    state.resumePosMs = -1.0;
    state.resumeBpm = 0.0;

    // Legato: the new clip starts at the position of a running clip of the layer.
    if (settings.legato.load() && hasClip)
    {
        const KeySlot* source = nullptr;
        auto candidate = [&] (int k) { return k >= 0 && k != key && holdsPhrase (state.slots[(size_t) k], state, k); };

        if (holdsPhrase (slot, state, key))
            source = &slot;
        else if (mono)
            source = candidate (state.monoKey) ? &state.slots[(size_t) state.monoKey] : nullptr;
        else if (candidate (state.lastStartedKey))
            source = &state.slots[(size_t) state.lastStartedKey];
        else
            for (int k = 0; k < numKeys && source == nullptr; ++k)
                if (candidate (k))
                    source = &state.slots[(size_t) k];

        if (source != nullptr)
        {
            state.resumePosMs = slotPositionAt (*source, layer, sampleRate, sampleOffset);
            state.resumeBpm = source->bpm;
        }
    }

    if (mono && hasClip)
    {
        removePendingKey (state.monoPending, key);
        if (state.monoPending.size() < state.monoPending.capacity())
            state.monoPending.push_back ({ key, velocity, channel });
        if (state.monoKey >= 0 && state.monoKey != key)
            stopKey (layer, state.monoKey, sampleOffset, out);
        state.monoKey = key;
    }

    if (slot.isBusy())
    {
        // A retriggered phrase plays on as an overflow voice, except in gate and mono.
        if (hasClip && slot.active && slot.isPhrase && mode != TriggerMode::gate && ! mono)
        {
            moveToOverflow (layer, key, sampleOffset, out);
            startClip (layer, key, velocity, channel, sampleOffset, sampleRate, out, launchOptions);
            return;
        }
        stopKey (layer, key, sampleOffset, out);
    }

    if (hasClip)
    {
        startClip (layer, key, velocity, channel, sampleOffset, sampleRate, out, launchOptions);
        return;
    }

    if (playThru) // cascade requests never play plain notes
        playPlainNote (layer, key, velocity, channel, sampleOffset, out);
}

void Engine::keyOffOnLayer (int layer, int key, int sampleOffset, juce::MidiBuffer& out)
{
    if (! isUpperLayer (layer) || ! isKey (key))
        return;

    auto& state = players[(size_t) layer];
    auto& slot = state.slots[(size_t) key];

    if (state.stopsOnRelease[(size_t) key] || settings.triggerMode.load() == TriggerMode::gate)
        stopKey (layer, key, sampleOffset, out);
    else if (settings.loopEnabled.load() && slot.isPhrase)
        slot.stopAtCycleEnd = true; // one shot and latch: it ends after its current cycle
}

void Engine::applyLayerKeyOff (int layer, int key, int sampleOffset, double sampleRate, juce::MidiBuffer& out)
{
    if (! isUpperLayer (layer) || ! isKey (key))
        return;
    landClosingTakeBeforeRelease (layer, key);

    // A release never precedes a note-on the key's run sent earlier in this block.
    const int at = std::max (sampleOffset, keyLatestOnset[(size_t) key]);
    auto& state = players[(size_t) layer];
    auto& slot = state.slots[(size_t) key];
    removePendingKey (state.monoPending, key);

    if (settings.triggerMode.load() == TriggerMode::latch && slot.launchOptions && slot.isBusy()
        && keyMapOf (layer)[(size_t) key].hasClip())
        return; // latched: only a second press stops it

    // Without mono, and in mono for a key that is not the mono key but still plays (a plain note, which
    // mono leaves alone, or a run left from before mono was switched on): the release under the trigger
    // mode. Ignored, such a key would never end.
    if (! settings.monoMode.load() || (key != state.monoKey && slot.isBusy()))
    {
        keyOffOnLayer (layer, key, at, out);
        return;
    }

    if (key != state.monoKey)
        return;

    state.resumePosMs = -1.0;
    state.resumeBpm = 0.0;
    if (settings.legato.load() && holdsPhrase (slot, state, key))
    {
        state.resumePosMs = slotPositionAt (slot, layer, sampleRate, at);
        state.resumeBpm = slot.bpm;
    }
    stopKey (layer, key, at, out);
    state.monoKey = -1;

    // The newest key still held takes over, from the released clip's position under legato.
    if (! state.monoPending.empty())
    {
        const auto next = state.monoPending.back();
        state.monoKey = next.key;
        if (state.slots[(size_t) next.key].isBusy())
            stopKey (layer, next.key, at, out);
        startClip (layer, next.key, next.velocity, next.channel, at, sampleRate, out, false);

        // After the layer's render the new clip renders its share of this block itself, as a take-over
        // before the render would: from its offset, not a block late.
        if (upperRenderedSamples > 0)
            renderSlot (state.slots[(size_t) next.key], layer, upperRenderedSamples, sampleRate, out);
    }
}

//==================================================================================================
// Stopping

void Engine::stopLayer (int layer, juce::MidiBuffer& out)
{
    if (! isUpperLayer (layer))
        return;

    auto& state = players[(size_t) layer];
    for (int k = 0; k < numKeys; ++k)
        if (state.slots[(size_t) k].isBusy())
            stopKey (layer, k, 0, out);
    stopOverflowVoices (layer, -1, 0, out);

    state.monoPending.clear();
    state.monoKey = -1;
    state.resumePosMs = -1.0;
    layerNoteCounts[(size_t) layer].fill (0);
    cascadeDiverted[(size_t) layer].fill (false);
    cascadeTriggers.erase (std::remove_if (cascadeTriggers.begin(), cascadeTriggers.end(),
                                           [layer] (const CascadeTrigger& t) { return t.layer == layer; }),
                           cascadeTriggers.end());
}

//==================================================================================================
// Muting

void Engine::setLayerMuted (int layer, bool muted, juce::MidiBuffer& out)
{
    if (! isLayer (layer) || layerMuted[(size_t) layer] == muted)
        return;

    if (! muted)
        layerMuted[(size_t) layer] = false;

    // The layer's clip notes go silent or sound again where the running clips are; plain notes are left
    // alone. Neither is counted again: the clips' own note-offs balance the counts they started. A note the
    // cascade hands to the next layer was never sent to the host, so it is neither ended nor re-sent here:
    // re-sent, it would reach the host while its clip note-off stays with the cascade, and hang.
    auto resend = [&] (const KeySlot& slot)
    {
        if (slot.soundsWhenMuted)
            return;
        const NoteContext context { layer, slot.key, true, true, false }; // not captured, not counted again
        for (const auto& note : slot.sounding)
        {
            const auto pitch = (size_t) noteoutput::clampNote (note.outputPitch);
            if (! note.isDry && layer < numLayers - 1 && cascadeDiverted[(size_t) layer][pitch])
                continue;
            if (muted)
                emitNoteOff (context, out, note.channel, note.outputPitch, 0);
            else
                emitNoteOn (context, out, note.channel, note.outputPitch, std::max (1, note.velocity), 0);
        }
    };

    for (int k = 0; k < numKeys; ++k)
        resend (slotOf (layer, k));
    for (const auto& voice : overflowOf (layer))
        resend (voice);

    if (muted)
        layerMuted[(size_t) layer] = true;
}

//==================================================================================================
// The cascade pass

void Engine::renderUpperLayers (int numSamples, double sampleRate)
{
    auto& out = outputBuffer;
    const int count = juce::jlimit (1, numLayers, visibleLayers.load());
    const auto interaction = settings.keyboardInteraction.load();

    for (int layer = 1; layer < count; ++layer)
    {
        const bool belowFocus = layer < focusedLayer.load();
        keyLatestOnset.fill (0);
        pendingKeyOffs.clear();

        auto applyPendingOf = [&] (int key)
        {
            for (size_t i = 0; i < pendingKeyOffs.size();)
            {
                if (pendingKeyOffs[i].key != key)
                {
                    ++i;
                    continue;
                }
                const auto pending = pendingKeyOffs[i];
                pendingKeyOffs.erase (pendingKeyOffs.begin() + (std::ptrdiff_t) i);
                applyLayerKeyOff (layer, pending.key, pending.sampleOffset, sampleRate, out);
            }
        };

        auto holdRelease = [&] (int key, int sampleOffset)
        {
            if (pendingKeyOffs.size() < pendingKeyOffs.capacity())
                pendingKeyOffs.push_back ({ key, sampleOffset });
            else
                applyLayerKeyOff (layer, key, sampleOffset, sampleRate, out); // never dropped: it would hang
        };

        // The requests addressed to this layer leave the queue in order; the others keep theirs.
        layerRequests.clear();
        auto kept = cascadeRequests.begin();
        for (auto& request : cascadeRequests)
        {
            if (request.targetLayer == layer && layerRequests.size() < layerRequests.capacity())
                layerRequests.push_back (request);
            else
                *kept++ = request;
        }
        cascadeRequests.erase (kept, cascadeRequests.end());

        for (const auto& request : layerRequests)
        {
            const auto note = (size_t) noteoutput::clampNote (request.note);
            auto& takenBy = cascadeTakenBy[(size_t) layer][note];

            // A release goes where its note-on went, wherever the focus is now.
            const bool passOn = request.noteOn ? belowFocus : (takenBy >= 0 ? takenBy > layer : belowFocus);
            if (request.noteOn)
                takenBy = passOn ? layer + 1 : layer;
            else
                takenBy = -1;

            if (passOn)
            {
                // The main layer's notes pass through layer 1 to the focused layer 2.
                if (cascadeRequests.size() < cascadeRequests.capacity())
                {
                    auto passed = request;
                    passed.sourceKey = request.note;
                    passed.targetLayer = layer + 1;
                    cascadeRequests.push_back (passed);
                }
                continue;
            }

            if (request.noteOn)
            {
                const bool hasClip = keyOnLayer (layer, request.note, request.velocity, request.channel, request.sampleOffset,
                                                 sampleRate, out, false, layer == focusedLayer.load(),
                                                 [&] { applyPendingOf (request.note); });
                if (cascadeTriggers.size() < cascadeTriggers.capacity())
                    cascadeTriggers.push_back ({ layer, request.note, request.sourceKey, hasClip });
            }
            else
            {
                holdRelease (request.note, request.sampleOffset);
                cascadeTriggers.erase (std::remove_if (cascadeTriggers.begin(), cascadeTriggers.end(),
                                                       [&] (const CascadeTrigger& t) { return t.layer == layer && t.key == request.note; }),
                                       cascadeTriggers.end());
            }
        }

        // The layer's own input: its keyboard and the main input routed to it.
        const bool thru = thruActive();
        const bool playThru = interaction != LayerMode::mix || thru;
        const bool launchOptions = layer == focusedLayer.load() || interaction != LayerMode::cascade;

        for (const auto metadata : thruBuffers[(size_t) layer - 1])
        {
            const auto* d = metadata.data;
            const int size = metadata.numBytes;
            const int o = metadata.samplePosition;
            if (size < 3)
                continue;
            const int key = d[1] & 0x7f;

            if (isNoteOnBytes (d, size))
            {
                if (isKeysnapControlKey (key, layer))
                {
                    addKeysnapPitchClass (key, layer);
                    continue;
                }
                keyOnLayer (layer, key, d[2] & 0x7f, (d[0] & 0x0f) + 1, o, sampleRate, out, playThru, launchOptions,
                            [&] { applyPendingOf (key); });
            }
            else if (isNoteOffBytes (d, size))
            {
                if (! releaseKeysnapControlKey (key, layer))
                    holdRelease (key, o);
            }
        }

        renderLayerSlots (layer, numSamples, sampleRate);

        upperRenderedSamples = numSamples;
        for (const auto& pending : pendingKeyOffs)
            applyLayerKeyOff (layer, pending.key, pending.sampleOffset, sampleRate, out);
        pendingKeyOffs.clear();
        upperRenderedSamples = 0;
    }
}
