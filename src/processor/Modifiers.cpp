#include "processor/Engine.h"

// The twelve modifier keys of the modifier octave: press and release, screen clicks, the focus change, the
// speed each layer plays at and the reset when the octave moves. Audio thread, engineMutex held.

namespace
{
constexpr int transposeSemitones = 12;
constexpr double speedStep = 2.0;

// Transpose up and down, speed up and slow down: pressing one of a pair releases the other.
int pairPartner (int index) noexcept
{
    switch ((Modifier) index)
    {
        case Modifier::transposeUp:   return modifierNumber (Modifier::transposeDown);
        case Modifier::transposeDown: return modifierNumber (Modifier::transposeUp);
        case Modifier::speedUp:       return modifierNumber (Modifier::slowDown);
        case Modifier::slowDown:      return modifierNumber (Modifier::speedUp);
        default:                      return -1;
    }
}
} // namespace

void Engine::modifierFromUi (int index, double sampleRate, juce::MidiBuffer& out)
{
    if (! isModifier (index))
        return;

    // A click toggles: the first presses and latches, the second releases.
    if (screenLatch[(size_t) index])
    {
        screenLatch[(size_t) index] = false;
        modifierOff (index, 0, out);
        return;
    }

    modifierOn (index, -1, 0, sampleRate, out);
    if (modifierHeld[(size_t) index])
        screenLatch[(size_t) index] = true;
}

void Engine::modifierOn (int index, int velocity, int sampleOffset, double sampleRate, juce::MidiBuffer& out)
{
    if (! isModifier (index))
        return;

    // Modifiers start and undo takes, step through clips and carry held keys between layers: a take still
    // closing lands before any of them acts.
    landClosingTake();

    if (isFocusModifier (index))
    {
        moveFocus (index == modifierNumber (Modifier::focusUp) ? 1 : -1, sampleOffset, sampleRate, out);
        return;
    }

    if (modifierHeld[(size_t) index])
        return;

    const bool stepKeyWasHeld = step.forwardHeld || step.backwardHeld;

    if (const int partner = pairPartner (index); partner >= 0 && modifierHeld[(size_t) partner])
        modifierOff (partner, sampleOffset, out);

    modifierHeld[(size_t) index] = true;
    ui.modifierHeld[(size_t) index].store (true);

    const bool taking = recording.recording;

    switch ((Modifier) index)
    {
        case Modifier::record:
            if (! taking)
                startRecording (sampleOffset, sampleRate, out);
            break;

        case Modifier::undo:
            if (! taking)
                undo (sampleOffset, out);
            else if (recording.stepMode)
                stepEntryUndo (sampleOffset, out);
            else
                undoLastCapturedNote (sampleOffset, sampleRate, out);
            break;

        case Modifier::thru:
            if (taking)
                recording.takeTriggersClips = false;
            break;

        case Modifier::redo:
            if (taking && recording.stepMode)
                stepEntryRedo (sampleOffset, out);
            else
                redo (sampleOffset, out);
            break;

        case Modifier::stepBackward:
        case Modifier::stepForward:
            pressStepKey (index == modifierNumber (Modifier::stepForward), stepKeyWasHeld, velocity, sampleOffset, sampleRate, out);
            break;

        default:
            break; // transpose and speed act through the held flags
    }
}

void Engine::modifierOff (int index, int sampleOffset, juce::MidiBuffer& out)
{
    if (! isModifier (index) || ! modifierHeld[(size_t) index])
        return;

    landClosingTake();
    modifierHeld[(size_t) index] = false;
    ui.modifierHeld[(size_t) index].store (false);
    screenLatch[(size_t) index] = false;

    const bool stepTake = recording.recording && recording.stepMode;

    switch ((Modifier) index)
    {
        case Modifier::record:
            if (recording.recording)
                stopRecording (sampleOffset, out);
            break;

        case Modifier::redo:
            if (stepTake)
                stepAuditionOff (sampleOffset, out);
            break;

        case Modifier::stepBackward:
        case Modifier::stepForward:
        {
            const bool forward = index == modifierNumber (Modifier::stepForward);
            if (stepTake)
                stepAuditionOff (sampleOffset, out);
            (forward ? step.forwardHeld : step.backwardHeld) = false;
            if (! (forward ? step.backwardHeld : step.forwardHeld))
                endStepping (sampleOffset, out);
            break;
        }

        default:
            break;
    }
}

void Engine::pressStepKey (bool forward, bool stepKeyWasHeld, int velocity, int sampleOffset,
                                    double sampleRate, juce::MidiBuffer& out)
{
    (forward ? step.forwardHeld : step.backwardHeld) = true;
    step.lastStepForward = forward;

    // A step key latched from the screen gives way to the other one pressed now.
    const int other = modifierNumber (forward ? Modifier::stepBackward : Modifier::stepForward);
    if (screenLatch[(size_t) other] && modifierHeld[(size_t) other])
    {
        modifierHeld[(size_t) other] = false;
        ui.modifierHeld[(size_t) other].store (false);
        screenLatch[(size_t) other] = false;
        if (recording.recording && recording.stepMode)
            stepAuditionOff (sampleOffset, out);
        (forward ? step.backwardHeld : step.forwardHeld) = false;
    }

    if (recording.recording && recording.stepMode)
        moveStepCursor (forward ? 1 : -1, sampleOffset, out);
    else if (recording.recording && recording.captured.empty() && ! recording.takeStarted)
        enterStepMode (sampleOffset, out);
    else
        stepHeldKeys (stepKeyWasHeld, velocity, sampleOffset, sampleRate, out);
}

void Engine::moveFocus (int direction, int sampleOffset, double sampleRate, juce::MidiBuffer& out)
{
    const int current = focusedLayerMirror.load();
    const int top = std::max (0, juce::jlimit (1, numLayers, visibleLayers.load()) - 1);
    const int target = juce::jlimit (0, top, current + direction);
    if (target == current)
        return; // at the edge: the take, if any, runs on

    if (recording.recording)
        stopRecording (sampleOffset, out);

    focusedLayer.store (target);
    focusedLayerMirror.store (target);

    if (settings.keyboardInteraction.load() == LayerMode::oneLayer)
    {
        if (layerMuted[(size_t) target])
            setLayerMuted (target, false, out);
        carryHeldKeysToLayer (current, target, sampleOffset, sampleRate, out);
    }
}

void Engine::carryHeldKeysToLayer (int fromLayer, int toLayer, int sampleOffset, double sampleRate,
                                            juce::MidiBuffer& out)
{
    // With one layer sounding at a time, the keys the hand still holds follow the focus: each continues
    // its clip on the new layer from the same position, or just stops when that layer has no clip there.
    constexpr int fallbackVelocity = 100;

    for (int key = 0; key < numKeys; ++key)
    {
        if (! heldOutsideOctave[(size_t) key] || isInsideModifierOctave (key))
            continue;

        const auto& old = slotOf (fromLayer, key);
        if (! old.isBusy())
            continue;

        const int velocity = old.velocity > 0 ? old.velocity : fallbackVelocity;
        const int channel = juce::jlimit (1, numMidiChannels, old.channel);
        double positionMs = -1.0, bpm = 0.0, anchor = 0.0;
        bool anchored = false;
        if (old.active && old.events.size() > 1)
        {
            positionMs = slotPositionAt (old, fromLayer, sampleRate, sampleOffset);
            bpm = old.bpm;
            anchored = old.isPhrase;
            anchor = old.cycleAnchor;
        }

        stopKeyIfBusy (fromLayer, key, sampleOffset, out);
        mainKeyRoutedUp[(size_t) key] &= (uint8_t) ~(1 << fromLayer);

        if (! keyMapOf (toLayer)[(size_t) key].hasClip())
            continue;

        stopKeyIfBusy (toLayer, key, sampleOffset, out);
        auto& player = players[layerIndex (toLayer)];
        player.resumePosMs = positionMs;
        player.resumeBpm = bpm;
        startClip (toLayer, key, velocity, channel, sampleOffset, sampleRate, out, true);
        if (toLayer > 0)
            mainKeyRoutedUp[(size_t) key] |= (uint8_t) (1 << toLayer); // the key's release follows it there

        auto& started = slotOf (toLayer, key);
        if (started.active && started.isPhrase && anchored)
            started.cycleAnchor = anchor;
    }
}

bool Engine::thruActive() const noexcept
{
    return recording.recording ? ! recording.takeTriggersClips : modifierHeld[modifierIndex (Modifier::thru)];
}

double Engine::heldSpeedFactor() const noexcept
{
    double x = modifierHeld[modifierIndex (Modifier::slowDown)] ? 1.0 / speedStep : 1.0;
    if (modifierHeld[modifierIndex (Modifier::speedUp)])
        x *= speedStep;
    return x > 0.0 ? x : 1.0;
}

int Engine::heldTransposeSemitones() const noexcept
{
    const bool up = modifierHeld[modifierIndex (Modifier::transposeUp)];
    const bool down = modifierHeld[modifierIndex (Modifier::transposeDown)];
    return up == down ? 0 : (up ? transposeSemitones : -transposeSemitones);
}

double Engine::layerSpeedFactor (int layer) const noexcept
{
    if (layer != focusedLayer.load())
        return 1.0;

    // With a launch grid the speed changes on the grid: updateSpeedFactor moves speedFactor there.
    if (vexillo::launchGridBeats (settings) > 0.0)
        return speedFactor > 0.0 ? speedFactor : 1.0;

    return heldSpeedFactor();
}

void Engine::onModifierOctaveMoved (juce::MidiBuffer& out)
{
    // The main layer's keys may now be modifier keys and the other way round: everything held or playing
    // on it is let go. Upper layers keep playing.
    for (int key = 0; key < numKeys; ++key)
        stopKeyIfBusy (0, key, 0, out);
    for (auto& voice : players[0].overflow)
        stopVoice (voice, 0, 0, out);
    while (! players[0].overflow.empty())
        recycleVoice (0, players[0].overflow.size() - 1); // their storage serves the next hand-overs

    heldMainKeys.fill (false);
    swallowRelease.fill (false);

    // The output counts stay: the note-offs above bring them down, and the upper layers' notes, which
    // keep sounding, stay counted.
    modifierHeld.fill (false);
    screenLatch.fill (false);
    sustainDown = false;
    commands.modifierRequestMask.store (0);
    commands.rootKeyRequest.store (-2);
    for (int i = 0; i < numModifiers; ++i)
    {
        ui.modifierHeld[(size_t) i].store (false);
        ui.modifierLatched[(size_t) i].store (false);
    }

    step.forwardHeld = false;
    step.backwardHeld = false;
    players[0].stepIndex.fill (0);

    keysnap.heldControlKeys.clear();

    stepAuditionOff (0, out); // the take's audition notes end before it is discarded
    resetRecording();
}

void Engine::moveRootKeyOutOfOctave()
{
    const int base = modOctaveBase.load();
    const int root = recording.rootKey;
    if (root < base || root >= base + numModifiers)
        return;

    if (base + numModifiers < numKeys)
        recording.rootKey = base + numModifiers;
    else if (base - 1 >= 0)
        recording.rootKey = base - 1;
    else
        recording.rootKey = 60;
}
