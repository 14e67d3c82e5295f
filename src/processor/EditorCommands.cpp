#include "processor/Engine.h"
#include "processor/Quantiser.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double lengthEpsilonMs = 1e-6; // a take this close above a grid step counts as that step
} // namespace

// Audio thread, engineMutex held: the end of every engine block, and once when bypass begins.
void Engine::publishUiState()
{
    ui.recording.store (recording.recording);
    ui.takeTriggersClips.store (recording.takeTriggersClips);

    for (size_t i = 0; i < screenLatch.size(); ++i)
        ui.modifierLatched[i].store (screenLatch[i]);

    ui.modOctave.store (modOctaveBase.load());
    ui.rootKey.store (recording.rootKey);
    ui.keysnapLow.store (keysnap.rangeLow);
    ui.keysnapHigh.store (keysnap.rangeHigh);

    int mask = 0;
    for (size_t i = 0; i < keysnap.scale.size(); ++i)
        if (keysnap.scale[i])
            mask |= 1 << i;
    ui.scaleMask.store (mask);

    ui.tempo.store (hostTempo > 0.0 ? hostTempo : 120.0);

    publishTakeState (effectiveSampleRate());
}

void Engine::publishTakeState (double sampleRate)
{
    const bool started = recording.recording && recording.takeStarted;

    double elapsed = 0.0;
    if (started)
        elapsed = std::max (0.0, (double) samplePosition / sampleRate * 1000.0 - recording.takeStartMs);
    ui.recordElapsedMs.store (elapsed);

    double length = elapsed;
    if (started)
    {
        if (recording.loopRecording && recording.loopLengthMs > 0.0)
        {
            length = recording.loopLengthMs;
        }
        else if (settings.loopEnabled.load() && settings.loopLengthIdx.load() < 0)
        {
            // Looping at the recorded length: the editor draws the take as long as its loop will be, whole
            // launch-grid steps.
            const double g = vexillo::launchGridBeats (settings);
            if (g > 0.0)
            {
                const double gridMs = g * 60000.0 / std::max (hostTempo, 1.0);
                if (gridMs > 0.0)
                    length = std::ceil ((length - lengthEpsilonMs) / gridMs) * gridMs;
            }
        }
    }
    ui.recordLengthMs.store (length);

    ui.stepMode.store (recording.stepMode);
    if (recording.recording && recording.stepMode)
        publishStepEntryState();

    double phase = -1.0;
    if (started && recording.loopRecording && recording.loopLengthMs > 0.0)
    {
        const double h = ((double) samplePosition - recording.takeStartSample) / sampleRate * 1000.0;
        if (h >= 0.0)
            phase = std::fmod (h, recording.loopLengthMs);
    }
    ui.loopPhaseMs.store (phase);
}
