// The window's one read of a layer per refresh. Message thread, engineMutex held by the caller: the read
// only copies into storage the caller reserved, so the hold stays a few microseconds.

#include "processor/Engine.h"
#include "processor/LayerSnapshot.h"

#include <algorithm>

void LayerSnapshot::reserve()
{
    soundingEvents.reserve (pairCapacity);
    playheads.reserve (pairCapacity);
    recordTargetKeys.reserve (targetCapacity);
    cascadeTriggers.reserve (cascadeCapacity);
}

void Engine::readLayerSnapshot (int layer, LayerSnapshot& out)
{
    out.soundingEvents.clear();
    out.playheads.clear();
    out.recordTargetKeys.clear();
    out.cascadeTriggers.assign (cascadeTriggers.begin(), cascadeTriggers.end());
    if (recording.recording)
        out.recordTargetKeys.assign (recording.targetKeys.begin(), recording.targetKeys.end());

    if (layer > 2)
    {
        out.layer = -1;
        out.noteCounts.fill (0);
        out.playing.fill (false);
        return;
    }
    layer = std::max (0, layer);
    out.layer = layer;

    const auto& clips = keyMapOf (layer);
    const int base = modOctaveBase.load();
    const bool focused = layer == focusedLayer.load();
    for (int key = 0; key < numKeys; ++key)
    {
        const bool modifierKey = focused && key >= base && key < base + numModifiers;
        out.noteCounts[(size_t) key] = modifierKey ? 0 : clips[(size_t) key].noteCount;
    }

    const auto& voices = overflowOf (layer);
    for (int key = 0; key < numKeys; ++key)
    {
        const auto& slot = slotOf (layer, key);
        out.playing[(size_t) key] = slot.isBusy();
        for (const auto& note : slot.sounding)
            if (note.eventIndex >= 0)
                out.soundingEvents.emplace_back (key, note.eventIndex);
    }
    for (const auto& voice : voices)
    {
        if (isKey (voice.key) && voice.isBusy())
            out.playing[(size_t) voice.key] = true;
        if (voice.key >= 0)
            for (const auto& note : voice.sounding)
                if (note.eventIndex >= 0)
                    out.soundingEvents.emplace_back (voice.key, note.eventIndex);
    }

    // Playheads as the window draws them: a stepped slot at its step, a slot of a held or recorded step at
    // its step time, any other at its clip position; -1 for a slot without one (idle, a single event, or
    // past its events).
    const double rate = effectiveSampleRate();
    // The audio thread advances samplePosition after it releases the mutex; its published copy is the same
    // count, stored atomically.
    const int64_t position = ui.samplePosition.load();
    const bool stepHeld = step.forwardHeld || step.backwardHeld;
    const bool stepTake = recording.recording && recording.stepMode;
    const auto& stepTimes = players[(size_t) layer].stepTimeMs;
    auto positionOf = [&] (const KeySlot& s)
    {
        if (! s.active || s.events.size() < 2 || s.nextIndex >= s.events.size())
            return -1.0;
        return vexillo::slotPositionMs (s, samplesPerClipMs (s, layer, rate), position);
    };

    for (int key = 0; key < numKeys; ++key)
    {
        const auto& s = slotOf (layer, key);
        if (s.stepStartMs >= 0.0)
        {
            if (! s.sounding.empty())
                out.playheads.emplace_back (key, s.stepStartMs);
        }
        else if ((stepHeld || stepTake) && stepTimes[(size_t) key] >= 0.0)
        {
            out.playheads.emplace_back (key, stepTimes[(size_t) key]);
        }
        else if (const double p = positionOf (s); p >= 0.0)
        {
            out.playheads.emplace_back (key, p);
        }
    }
    for (auto v = voices.rbegin(); v != voices.rend(); ++v)
        if (v->key >= 0)
            if (const double p = positionOf (*v); p >= 0.0)
                out.playheads.emplace_back (v->key, p);
}
