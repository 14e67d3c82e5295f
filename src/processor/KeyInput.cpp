#include "processor/Engine.h"

#include <algorithm>

// What a played key does on the main layer: trigger modes (gate, one shot, latch) and clip polyphony
// (poly, mono, legato). Audio thread, engineMutex held.

namespace
{
bool playsPhrase (const KeySlot& slot) noexcept { return slot.active && slot.isPhrase; }
} // namespace

void Engine::keyOnInput (int key, int velocity, int channel, int sampleOffset, double sampleRate,
                                  juce::MidiBuffer& out)
{
    if (! isKey (key))
        return;
    // Whether the key holds a clip, and which, is read below, once a take closing into it has landed or
    // begun to land into it.
    pressLandingTakeFirst (0, key, [&] { pressMainKey (key, velocity, channel, sampleOffset, sampleRate, out); });
}

void Engine::pressMainKey (int key, int velocity, int channel, int sampleOffset, double sampleRate, juce::MidiBuffer& out)
{
    heldMainKeys[(size_t) key] = true;
    if (! recording.recording)
        recording.rootKey = key;

    const bool stepTake = recording.recording && recording.stepMode;
    const bool thru = thruActive();
    auto& slot = players[0].slots[(size_t) key];

    // With an upper layer focused under cascade, main-layer keys play themselves into the cascade.
    if (focusedLayer.load() > 0 && settings.keyboardInteraction.load() == LayerMode::cascade && ! stepTake)
    {
        if (slot.isBusy())
            stopKey (0, key, sampleOffset, out);
        playPlainNote (0, key, velocity, channel, sampleOffset, out);
        return;
    }

    if (stepTake)
    {
        stepKeyOn (key, velocity, channel, sampleOffset, sampleRate, out);
        return;
    }

    if ((step.forwardHeld || step.backwardHeld) && keyMaps[0][(size_t) key].noteCount > 0)
    {
        landClosingTakeInto (0, key); // a step reads the clip's events
        playStep (0, key, velocity, stepDirection(), sampleOffset, sampleRate, out);
        return;
    }

    if (thru)
    {
        if (slot.isBusy())
            stopKey (0, key, sampleOffset, out);
        playPlainNote (0, key, velocity, channel, sampleOffset, out);
        return;
    }

    const bool hasClip = keyHasClip (key);

    // Latch: a second press of a playing key stops it.
    if (settings.triggerMode.load() == TriggerMode::latch && hasClip && (slot.isBusy() || hasOverflowVoice (0, key)))
    {
        if (slot.isBusy())
            stopKey (0, key, sampleOffset, out);
        stopOverflowVoices (0, key, sampleOffset, out);
        if (players[0].monoKey == key)
            players[0].monoKey = -1;
        removePendingKey (players[0].monoPending, key);
        return;
    }

    const bool mono = settings.monoMode.load();

    // Legato: the new clip starts at the position of a running phrase.
    players[0].resumePosMs = -1.0;
    players[0].resumeBpm = 0.0;
    if (settings.legato.load())
    {
        const KeySlot* source = nullptr;
        if (playsPhrase (slot))
        {
            source = &slot;
        }
        else if (mono)
        {
            if (players[0].monoKey >= 0 && players[0].monoKey != key && playsPhrase (players[0].slots[(size_t) players[0].monoKey]))
                source = &players[0].slots[(size_t) players[0].monoKey];
        }
        else if (players[0].lastStartedKey >= 0 && players[0].lastStartedKey != key && playsPhrase (players[0].slots[(size_t) players[0].lastStartedKey]))
        {
            source = &players[0].slots[(size_t) players[0].lastStartedKey];
        }
        else
        {
            for (int k = 0; k < numKeys && source == nullptr; ++k)
                if (k != key && playsPhrase (players[0].slots[(size_t) k]))
                    source = &players[0].slots[(size_t) k];
        }

        if (source != nullptr)
        {
            players[0].resumePosMs = slotPositionAt (*source, 0, sampleRate, sampleOffset);
            players[0].resumeBpm = source->bpm;
        }
    }

    if (mono && hasClip)
    {
        removePendingKey (players[0].monoPending, key);
        if (players[0].monoPending.size() < players[0].monoPending.capacity())
            players[0].monoPending.push_back ({ key, velocity, channel });
        if (players[0].monoKey >= 0 && players[0].monoKey != key)
            stopMainKey (players[0].monoKey, sampleOffset, out);
        players[0].monoKey = key;
    }

    startMainKey (key, velocity, channel, sampleOffset, sampleRate, out);
}

void Engine::startMainKey (int key, int velocity, int channel, int sampleOffset, double sampleRate,
                                    juce::MidiBuffer& out)
{
    if (! isKey (key))
        return;
    landClosingTakeBeforeStart (0, key);

    auto& slot = players[0].slots[(size_t) key];

    if (! keyHasClip (key))
    {
        if (slot.isBusy())
            stopKey (0, key, sampleOffset, out);
        playPlainNote (0, key, velocity, channel, sampleOffset, out);
        return;
    }

    if (slot.active)
    {
        // A retriggered phrase plays on as an overflow voice, except in gate and mono.
        if (slot.isPhrase && settings.triggerMode.load() != TriggerMode::gate && ! settings.monoMode.load())
            moveToOverflow (0, key, sampleOffset, out);
        else
            stopKey (0, key, sampleOffset, out);
    }
    else if (slot.isBusy())
    {
        stopKey (0, key, sampleOffset, out);
    }

    startClip (0, key, velocity, channel, sampleOffset, sampleRate, out, true);
}

void Engine::stopMainKey (int key, int sampleOffset, juce::MidiBuffer& out)
{
    if (! isKey (key))
        return;
    stopKeyIfBusy (0, key, sampleOffset, out);
    stopOverflowVoices (0, key, sampleOffset, out);
}

void Engine::releaseMainKey (int key, int sampleOffset, juce::MidiBuffer& out)
{
    if (! isKey (key))
        return;

    auto& slot = players[0].slots[(size_t) key];
    if (! slot.isBusy())
        return;

    if (settings.triggerMode.load() == TriggerMode::gate || ! slot.isPhrase)
    {
        stopKey (0, key, sampleOffset, out);
        return;
    }

    // One shot and latch: a phrase plays on, to the end of its cycle when looping.
    if (settings.loopEnabled.load())
        slot.stopAtCycleEnd = true;
    releaseDryNotes (slot, 0, sampleOffset, out);
}

void Engine::keyOffInput (int key, int sampleOffset, double sampleRate, juce::MidiBuffer& out)
{
    if (! isKey (key))
        return;
    landClosingTakeBeforeRelease (0, key);

    heldMainKeys[(size_t) key] = false;
    removePendingKey (players[0].monoPending, key);

    if (swallowRelease[(size_t) key])
    {
        swallowRelease[(size_t) key] = false;
        if (players[0].monoKey == key)
            players[0].monoKey = -1;
        return;
    }

    if (recording.recording && recording.stepMode)
    {
        stepNoteOff (key, sampleOffset, out);
        return;
    }

    auto& slot = players[0].slots[(size_t) key];
    const auto mode = settings.triggerMode.load();
    const bool thru = thruActive();
    const bool cascadeFocus = ! recording.recording && focusedLayer.load() > 0
                              && settings.keyboardInteraction.load() == LayerMode::cascade;

    // What a release does to a plain note or to a phrase started through thru.
    auto releaseThru = [&]
    {
        if (! slot.isBusy())
            return;
        if (mode != TriggerMode::gate && slot.isPhrase)
        {
            if (settings.loopEnabled.load())
                slot.stopAtCycleEnd = true;
            releaseDryNotes (slot, 0, sampleOffset, out);
            return;
        }
        stopKey (0, key, sampleOffset, out);
    };

    if (thru || cascadeFocus)
    {
        releaseThru();
        return;
    }

    if (! slot.active && slot.events.empty() && ! slot.sounding.empty())
    {
        releaseThru();
        return;
    }

    const bool hasClip = keyHasClip (key);
    if (mode == TriggerMode::latch && hasClip)
        return;

    if (! settings.monoMode.load() || ! hasClip)
    {
        releaseMainKey (key, sampleOffset, out);
        return;
    }

    if (key != players[0].monoKey)
    {
        // A run left from before mono was switched on ends as it would have without mono.
        if (slot.isBusy())
            releaseMainKey (key, sampleOffset, out);
        return;
    }

    if (players[0].monoPending.empty())
    {
        releaseMainKey (key, sampleOffset, out);
        if (! slot.isBusy() && ! hasOverflowVoice (0, key))
            players[0].monoKey = -1;
        return;
    }

    // The newest held key takes over, from the released clip's position under legato.
    players[0].resumePosMs = -1.0;
    players[0].resumeBpm = 0.0;
    if (settings.legato.load() && playsPhrase (slot))
    {
        players[0].resumePosMs = slotPositionAt (slot, 0, sampleRate, sampleOffset);
        players[0].resumeBpm = slot.bpm;
    }
    stopMainKey (key, sampleOffset, out);

    const auto next = players[0].monoPending.back();
    players[0].monoKey = next.key;
    startMainKey (next.key, next.velocity, next.channel, sampleOffset, sampleRate, out);
}
