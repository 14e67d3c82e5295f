// The window's readings of a layer's playing state. Message thread, engineMutex held by the caller: the
// reads only copy into storage the caller reserved, so the hold stays a few microseconds. The snapshot
// and the single readers collect through the same functions, so both show one rule.

#include "processor/Engine.h"
#include "processor/LayerSnapshot.h"

#include <algorithm>

void LayerSnapshot::reserve()
{
    soundingEvents.reserve (pairCapacity);
    soundingPitches.reserve (pairCapacity);
    playheads.reserve (pairCapacity);
    recordTargetKeys.reserve (targetCapacity);
    cascadeTriggers.reserve (cascadeCapacity);
}

namespace
{
// Calls visit (key, note) for every sounding note of the player: per key its slot's, then the overflow
// voices' in their order.
template <typename Visit>
void forEachSoundingNote (const LayerPlayer& player, Visit&& visit)
{
    for (int key = 0; key < numKeys; ++key)
        for (const auto& note : player.slots[(size_t) key].sounding)
            visit (key, note);
    for (const auto& voice : player.overflow)
        if (voice.key >= 0)
            for (const auto& note : voice.sounding)
                visit (voice.key, note);
}

// A sounding note shows its clip event when it has one, and its clip pitch unless it is a dry note.
void addSoundingEvent (int key, const SoundingNote& note, std::vector<std::pair<int, int>>& out)
{
    if (note.eventIndex >= 0)
        out.emplace_back (key, note.eventIndex);
}

void addSoundingPitch (int key, const SoundingNote& note, std::vector<std::pair<int, int>>& out)
{
    if (! note.isDry)
        out.emplace_back (key, note.sourcePitch);
}

// A slot held at a step shows it; while a step key is held or a step take runs, a key with a step time
// of the layer shows that; -1 otherwise.
double heldPositionOf (const LayerPlayer& player, int key, bool stepping) noexcept
{
    const auto& s = player.slots[(size_t) key];
    if (s.stepStartMs >= 0.0)
        return s.stepStartMs;
    if (stepping && player.stepTimeMs[(size_t) key] >= 0.0)
        return player.stepTimeMs[(size_t) key];
    return -1.0;
}

// A key plays while its slot is busy or one of its overflow voices is.
bool voiceMarksPlaying (const KeySlot& voice) noexcept { return isKey (voice.key) && voice.isBusy(); }

// The focused keyboard's modifier keys always show as empty.
bool hidesNoteCount (int key, int base, bool focused) noexcept
{
    return focused && key >= base && key < base + numModifiers;
}
} // namespace

void Engine::collectSoundingEvents (int layer, std::vector<std::pair<int, int>>& out) const
{
    forEachSoundingNote (players[(size_t) layer], [&] (int key, const SoundingNote& note) { addSoundingEvent (key, note, out); });
}

void Engine::collectSoundingPitches (int layer, std::vector<std::pair<int, int>>& out) const
{
    forEachSoundingNote (players[(size_t) layer], [&] (int key, const SoundingNote& note) { addSoundingPitch (key, note, out); });
}

void Engine::collectPlayingKeys (int layer, std::array<bool, numKeys>& out) const
{
    const auto& player = players[(size_t) layer];
    for (int key = 0; key < numKeys; ++key)
        out[(size_t) key] = player.slots[(size_t) key].isBusy();
    for (const auto& voice : player.overflow)
        if (voiceMarksPlaying (voice))
            out[(size_t) voice.key] = true;
}

void Engine::collectPlayheads (int layer, std::vector<std::pair<int, double>>& out) const
{
    // Playheads as the window draws them: a stepped slot at its step, a slot of a held or recorded step at
    // its step time, any other at its clip position; none for a slot without one (idle, a single event, or
    // past its events). Per key its slot's first, then its voices', newest first.
    const auto& player = players[(size_t) layer];
    const double rate = effectiveSampleRate();
    // The audio thread advances samplePosition after it releases the mutex; its published copy is the same
    // count, stored atomically.
    const int64_t position = ui.samplePosition.load();
    const bool stepping = step.forwardHeld || step.backwardHeld || (recording.recording && recording.stepMode);
    auto positionOf = [&] (const KeySlot& s)
    {
        if (! s.active || s.events.size() < 2 || s.nextIndex >= s.events.size())
            return -1.0;
        return vexillo::slotPositionMs (s, samplesPerClipMs (s, layer, rate), position);
    };

    for (int key = 0; key < numKeys; ++key)
    {
        const auto& s = player.slots[(size_t) key];
        if (s.stepStartMs >= 0.0)
        {
            if (! s.sounding.empty())
                out.emplace_back (key, s.stepStartMs);
        }
        else if (stepping && player.stepTimeMs[(size_t) key] >= 0.0)
        {
            out.emplace_back (key, player.stepTimeMs[(size_t) key]);
        }
        else if (const double p = positionOf (s); p >= 0.0)
        {
            out.emplace_back (key, p);
        }
    }
    for (auto v = player.overflow.rbegin(); v != player.overflow.rend(); ++v)
        if (v->key >= 0)
            if (const double p = positionOf (*v); p >= 0.0)
                out.emplace_back (v->key, p);
}

int Engine::shownNoteCount (int key, int layer) const noexcept
{
    if (hidesNoteCount (key, modOctaveBase.load(), layer == focusedLayer.load()))
        return 0;
    return keyMaps[layerIndex (layer)][(size_t) key].noteCount;
}

double Engine::heldPositionMs (int key, int layer) const noexcept
{
    layer = readableLayer (layer);
    if (layer < 0 || ! isKey (key))
        return -1.0;
    const bool stepping = step.forwardHeld || step.backwardHeld || (recording.recording && recording.stepMode);
    return heldPositionOf (players[(size_t) layer], key, stepping);
}

void Engine::readLayerSnapshot (int layer, LayerSnapshot& out)
{
    out.soundingEvents.clear();
    out.soundingPitches.clear();
    out.playheads.clear();
    out.recordTargetKeys.clear();
    copyCascadeTriggers (out.cascadeTriggers);
    copyRecordTargets (out.recordTargetKeys);

    layer = readableLayer (layer);
    out.layer = layer;
    if (layer < 0)
    {
        out.noteCounts.fill (0);
        out.playing.fill (false);
        out.heldPositionMs.fill (-1.0);
        return;
    }

    const auto& clips = keyMaps[(size_t) layer];
    const int base = modOctaveBase.load();
    const bool focused = layer == focusedLayer.load();
    for (int key = 0; key < numKeys; ++key)
        out.noteCounts[(size_t) key] = hidesNoteCount (key, base, focused) ? 0 : clips[(size_t) key].noteCount;

    // One walk over the slots, then the voices, with the rules the single readers use: the order of
    // collectPlayingKeys and collectSounding* (per key its slot's, then the voices'), in fewer passes over
    // the slots, so the hold stays short.
    const auto& player = players[(size_t) layer];
    const bool stepping = step.forwardHeld || step.backwardHeld || (recording.recording && recording.stepMode);
    for (int key = 0; key < numKeys; ++key)
    {
        const auto& slot = player.slots[(size_t) key];
        out.playing[(size_t) key] = slot.isBusy();
        for (const auto& note : slot.sounding)
        {
            addSoundingEvent (key, note, out.soundingEvents);
            addSoundingPitch (key, note, out.soundingPitches);
        }
        out.heldPositionMs[(size_t) key] = heldPositionOf (player, key, stepping);
    }
    for (const auto& voice : player.overflow)
    {
        if (voiceMarksPlaying (voice))
            out.playing[(size_t) voice.key] = true;
        if (voice.key >= 0)
            for (const auto& note : voice.sounding)
            {
                addSoundingEvent (voice.key, note, out.soundingEvents);
                addSoundingPitch (voice.key, note, out.soundingPitches);
            }
    }
    collectPlayheads (layer, out.playheads);
}
