#pragma once

#include "processor/Vocabulary.h"

#include <array>

// What the periodic refresh compares for the window's controls, and the shared display rules, as plain
// values: the editor reads a snapshot from the processor, the cache says which controls changed, and
// only those are touched. Message thread.

constexpr int numModifierLights = numModifiers; // one light per modifier
using ModifierFlags = std::array<bool, numModifierLights>;

// The processor's values the controls show, read once per refresh.
struct ControlSnapshot
{
    ModifierFlags modifierLights {};
    bool loopEnabled = false;
    bool liveResample = false;
    int keyboardInteraction = 0;
    std::array<bool, 4> powerToggles {}; // note input (off while a note drag bypasses the grid), clip
                                         // launch, loop length, dynamics
    int velControlAmount = 50;
    int triggerMode = 1;
    bool monoMode = false;
    bool legato = false;
    int inputQuantNote = 4, inputQuantFeel = 0, launchQuantNote = 4, launchQuantFeel = 0, inputQuantAmount = 100;
    int loopLengthIdx = -1;
    int velModSource = 1;
};

// The power toggles' elements, in the snapshot's order.
inline constexpr std::array<const char*, 4> powerToggleNames { "note_quantize_power", "clip_launch_power",
                                                               "loop_length_power", "dynamics_power" };

// Which controls a refresh has to bring up to date.
struct ControlChanges
{
    std::array<bool, numModifierLights> modifierButtons {}; // by modifier index
    bool loopToggle = false, resamplingToggle = false, layerMode = false;
    std::array<bool, 4> powerToggles {};
    bool anyPowerToggle = false;
    bool dynamicsAmount = false, triggerMode = false, monoPoly = false, legato = false;
    bool quantizeLabels = false, loopLengthLabel = false, velocitySourceLabel = false;

    bool any() const noexcept;
};

// The last values the controls were given. Starts in a state that means nothing was shown yet, except
// where the window's construction has already shown the value.
class ControlSyncCache
{
public:
    // Compares, remembers the new values, and says what changed.
    ControlChanges update (const ControlSnapshot& now) noexcept;

    // Handlers that change a setting themselves record what they showed.
    ControlSnapshot shown = initialShown();

private:
    static ControlSnapshot initialShown() noexcept;
};

// Modifier lights: a modifier is lit while held; record also while a take runs, resample while the
// resampling display is on, step forward while a step take runs.
ModifierFlags modifierLights (const ModifierFlags& held, bool recording, bool resamplingDisplay, bool stepRecording) noexcept;

// During a take: whether it was started as a resample (thru) take; otherwise whether thru is held now.
bool resamplingDisplayState (bool recording, bool takeTriggersClips, bool thruHeld) noexcept;

// Dimmed layers: in cascade those below the focused layer, with a single layer all but the focused one,
// with mix none.
bool isLayerDimmed (int keyboardInteraction, int focusedLayer, int layer) noexcept;

// The loop length while looping is on, in beats (bars at beatsPerBar), else 0.
double activeLoopLengthBeats (bool loopEnabled, int loopLengthIdx, double beatsPerBar) noexcept;
