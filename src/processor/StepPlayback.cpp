#include "processor/Engine.h"

#include <cmath>

// Step playback: the step keys walk through the held keys' clips one note or chord at a time instead of
// playing them in time. The first press freezes running phrases; releasing the last step key silences
// what stepping played. Audio thread, engineMutex held.

namespace
{
constexpr double stepTimeToleranceMs = 0.5; // a frozen position this close before a step counts as on it
} // namespace

//==================================================================================================
// Step groups (pure)

namespace vexillo
{
void buildStepGroups (const KeySequence& sequence, bool chordAware, StepGroups& groups)
{
    groups.eventIndices.clear();
    groups.groupStarts.clear();
    groups.timesMs.clear();

    double t = 0.0;
    const auto& events = sequence.events;
    for (size_t i = 0; i < events.size(); ++i)
    {
        t += events[i].waitMs;
        if (! events[i].noteOn)
            continue;

        const bool joins = chordAware && groups.count() > 0 && t - groups.timesMs.back() < StepGroups::chordWindowMs;
        if (! joins)
        {
            groups.groupStarts.push_back ((int) groups.eventIndices.size());
            groups.timesMs.push_back (t);
        }
        groups.eventIndices.push_back ((int) i);
    }
}

void buildStepEvents (const KeySequence& sequence, const StepGroups& groups, int group,
                      std::vector<ClipEvent>& events, std::vector<int32_t>& eventIndexMap)
{
    events.clear();
    eventIndexMap.clear();
    if (group < 0 || group >= groups.count())
        return;

    const auto& source = sequence.events;
    double previousMs = groups.timesMs[(size_t) group];
    size_t scanned = 0;
    double t = 0.0;

    for (int m = groups.begin (group); m < groups.end (group); ++m)
    {
        const auto index = (size_t) groups.eventIndices[(size_t) m];
        for (; scanned <= index; ++scanned)
            t += source[scanned].waitMs;

        ClipEvent e = source[index];
        e.waitMs = m == groups.begin (group) ? 0.0 : std::max (t - previousMs, 0.0);
        previousMs = t;
        events.push_back (e);
        eventIndexMap.push_back ((int32_t) index);
    }
}

int stepIndexAtTime (const StepGroups& groups, double t) noexcept
{
    int found = -1;
    for (int g = 0; g < groups.count(); ++g)
    {
        if (groups.timesMs[(size_t) g] > t + stepTimeToleranceMs)
            break;
        found = g;
    }
    return found;
}
} // namespace vexillo

//==================================================================================================
// Direction and the step positions

int Engine::stepDirection() const noexcept
{
    if (step.forwardHeld && step.backwardHeld)
        return step.lastStepForward ? 1 : -1;
    return step.backwardHeld ? -1 : 1;
}

std::array<int, numKeys>& Engine::stepIndexOf (int layer) noexcept
{
    return players[layerIndex (layer)].stepIndex;
}

std::array<double, numKeys>& Engine::stepTimeOf (int layer) noexcept
{
    return players[layerIndex (layer)].stepTimeMs;
}

void Engine::resetStepPositions() noexcept
{
    for (int layer = 0; layer < numLayers; ++layer)
    {
        stepIndexOf (layer).fill (-1);
        stepTimeOf (layer).fill (-1.0);
    }
}

//==================================================================================================
// One step of one key

void Engine::playStep (int layer, int key, int velocity, int direction, int sampleOffset, double sampleRate,
                                juce::MidiBuffer& out)
{
    if (! isLayer (layer) || ! isKey (key))
        return;

    auto& slot = slotOf (layer, key);
    stopKeyIfBusy (layer, key, sampleOffset, out);

    const auto& sequence = keyMapOf (layer)[(size_t) key];
    auto& groups = step.groups;
    vexillo::buildStepGroups (sequence, settings.stepChordAware.load(), groups);
    const int n = groups.count();
    if (n == 0)
        return;

    auto& indices = stepIndexOf (layer);
    const int previous = indices[(size_t) key];
    const int i = previous < 0 ? 0 : ((previous + direction) % n + n) % n;

    const bool exclude = recording.recording && ! settings.liveResample.load();

    slot.reset();
    slot.key = key;
    slot.velocity = velocity;
    slot.bpm = sequence.bpm;
    slot.startOffset = sampleOffset;
    slot.startSample = samplePosition + sampleOffset;
    slot.active = true;
    slot.isPhrase = false;
    slot.excludeFromRecording = exclude;
    vexillo::buildStepEvents (sequence, groups, i, slot.events, slot.eventIndexMap);
    slot.stepStartMs = groups.timesMs[(size_t) i];
    slot.steppedHeld = steppingInProgress;

    const double tempoRatio = vexillo::tempoOrDefault (slot.bpm) / vexillo::tempoOrDefault (hostTempo);
    const double firstWaitMs = slot.events.empty() ? 0.0 : slot.events.front().waitMs;
    slot.samplesToNext = tempoRatio * 0.001 * sampleRate * firstWaitMs / layerSpeedFactor (layer);

    indices[(size_t) key] = i;
    stepTimeOf (layer)[(size_t) key] = groups.timesMs[(size_t) i];
    players[(size_t) layer].stopsOnRelease[(size_t) key] = true;
}

//==================================================================================================
// The step keys outside step entry

double Engine::unclampedSlotPositionMs (const KeySlot& slot, int layer, double sampleRate) const
{
    // Unlike the playing position, this goes below zero while the clip still waits for its launch point.
    if (! slot.active || slot.nextIndex >= slot.events.size())
        return 0.0;

    double t = 0.0;
    for (size_t i = 0; i <= slot.nextIndex; ++i)
        t += slot.events[i].waitMs;

    const double samplesPerMs = samplesPerClipMs (slot, layer, sampleRate);
    return samplesPerMs > 0.0 ? t - slot.samplesToNext / samplesPerMs : t;
}

bool Engine::freezeSlot (KeySlot& slot, int layer, bool isVoice, double sampleRate)
{
    if (! slot.active || ! slot.isPhrase || slot.soundsWhenMuted || slot.events.size() <= 1)
        return false;

    finishFillsFromRun (layer, slot, false); // its unquantised copy is dropped below
    finishFill (slot); // frozen at the end of the whole clip, as a start that copied it whole
    handPlanToGuests (slot); // the runs reading its plan take plan and copy over
    slot.planFrom = {};      // a guest's run is whole: it reads no plan any more
    const double pos = unclampedSlotPositionMs (slot, layer, sampleRate);
    const bool started = slot.nextIndex > 0 || pos > 0.0;

    slot.nextIndex = slot.events.size(); // nothing more plays; the notes it started keep sounding
    slot.samplesToNext = 0.0;
    slot.isPhrase = false;
    slot.sourceEvents.clear();
    slot.stepped = true;
    slot.stepStartMs = pos;

    const int key = slot.key;
    if (pos >= 0.0 && isKey (key))
    {
        auto& indices = stepIndexOf (layer);
        auto& times = stepTimeOf (layer);
        if (! isVoice || times[(size_t) key] < 0.0)
        {
            vexillo::buildStepGroups (keyMapOf (layer)[(size_t) key], settings.stepChordAware.load(), step.groups);
            indices[(size_t) key] = vexillo::stepIndexAtTime (step.groups, pos);
            times[(size_t) key] = pos;
        }
        if (! isVoice)
        {
            players[(size_t) layer].stopsOnRelease[(size_t) key] = true;
            if (heldMainKeys[(size_t) key] || heldOutsideOctave[(size_t) key])
                slot.steppedHeld = true;
        }
    }

    return started;
}

void Engine::stepHeldKeys (bool stepKeyWasHeld, int velocity, int sampleOffset, double sampleRate,
                                    juce::MidiBuffer& out)
{
    auto isHeldPlayingKey = [this] (int key)
    {
        return (heldMainKeys[(size_t) key] || heldOutsideOctave[(size_t) key]) && ! isInsideModifierOctave (key);
    };

    // A fresh stepping pass starts every clip from its first step, unless a held key still has a position.
    if (! stepKeyWasHeld)
    {
        bool positioned = false;
        for (int key = 0; key < numKeys && ! positioned; ++key)
            if (isHeldPlayingKey (key))
                for (int layer = 0; layer < numLayers && ! positioned; ++layer)
                    positioned = slotOf (layer, key).stepStartMs >= 0.0;
        if (! positioned)
            resetStepPositions();
    }

    bool frozen = false;
    for (int layer = 0; layer < numLayers; ++layer)
    {
        for (int key = 0; key < numKeys; ++key)
            frozen = freezeSlot (slotOf (layer, key), layer, false, sampleRate) || frozen;
        for (auto& voice : overflowOf (layer))
            frozen = freezeSlot (voice, layer, true, sampleRate) || frozen;
    }
    if (frozen)
        return; // this press only stops the running phrases where they are

    const int direction = stepDirection();
    const int focused = juce::jlimit (0, numLayers - 1, focusedLayer.load());
    steppingInProgress = true;

    for (int key = 0; key < numKeys; ++key)
    {
        if (! isHeldPlayingKey (key) || isKeysnapControlKey (key, focused))
            continue;

        auto velocityOn = [&] (int layer) { return velocity > 0 ? velocity : slotOf (layer, key).velocity; };

        bool played = false;
        for (int layer = 0; layer < numLayers; ++layer)
        {
            if (slotOf (layer, key).stepStartMs < 0.0)
                continue;
            playStep (layer, key, velocityOn (layer), direction, sampleOffset, sampleRate, out);
            played = true;
        }

        if (! played)
        {
            const auto& sequence = keyMapOf (focused)[(size_t) key];
            const bool playable = focused == 0 ? sequence.noteCount > 0 : sequence.hasClip();
            if (playable)
                playStep (focused, key, velocityOn (focused), direction, sampleOffset, sampleRate, out);
        }
    }

    steppingInProgress = false;
}

//==================================================================================================
// The release of the last step key

void Engine::releaseSteppedSlot (KeySlot& slot, int layer, int key, int sampleOffset, juce::MidiBuffer& out)
{
    auto context = NoteContext::ofSlot (layer, slot);
    context.emitKey = key;
    releaseSoundingNotes (slot.sounding, context, sampleOffset, out);

    // The step position stays, so the key continues from its step at the next stepping.
    slot.events.clear();
    slot.sourceEvents.clear();
    slot.active = false;
    slot.isPhrase = false;
    slot.stepped = false;
    slot.steppedHeld = false;
}

void Engine::endStepping (int sampleOffset, juce::MidiBuffer& out)
{
    for (int layer = 0; layer < numLayers; ++layer)
    {
        auto& player = players[(size_t) layer];
        for (int key = 0; key < numKeys; ++key)
        {
            if (! player.slots[(size_t) key].steppedHeld)
                continue;
            releaseSteppedSlot (player.slots[(size_t) key], layer, key, sampleOffset, out);
            player.stopsOnRelease[(size_t) key] = false;
        }
    }

    stopSteppedVoices (sampleOffset, out);
}

void Engine::stopSteppedVoices (int sampleOffset, juce::MidiBuffer& out)
{
    for (int layer = 0; layer < numLayers; ++layer)
    {
        // The main layer's keys are held on the main input; the upper layers' outside the modifier octave.
        const auto& held = layer == 0 ? heldMainKeys : heldOutsideOctave;
        for (int key = 0; key < numKeys; ++key)
            if (slotOf (layer, key).stepped && ! held[(size_t) key])
                stopKey (layer, key, sampleOffset, out);

        auto& voices = overflowOf (layer);
        for (size_t i = 0; i < voices.size();)
        {
            if (! voices[i].stepped)
            {
                ++i;
                continue;
            }
            stopVoice (voices[i], layer, sampleOffset, out);
            recycleVoice (layer, i);
        }
    }
}
