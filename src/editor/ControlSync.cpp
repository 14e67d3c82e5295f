/*
 * Tracks the values last given to the window's controls and reports which ones a new snapshot
 * changes, so the periodic refresh touches only those controls. update compares each snapshot
 * field with the cached one through differs, which also stores the new value, so passing the same
 * snapshot twice reports nothing the second time. initialShown starts the cache at out-of-range
 * markers for the values the first refresh must apply. The free functions hold the shared display
 * rules for modifier lights, the resampling display, dimmed layers and the loop length.
 */
#include "editor/ControlSync.h"

#include "processor/MusicalSettings.h"

#include <algorithm>

namespace
{
// Sets changed when the value differs from the cached one, and remembers it.
template <typename T>
bool differs (T& cached, T now) noexcept
{
    if (cached == now)
        return false;
    cached = now;
    return true;
}
} // namespace

bool ControlChanges::any() const noexcept
{
    // Tells whether a refresh has anything to do; the power toggles count through anyPowerToggle,
    // which update sets whenever any single power flag changed.
    return std::find (modifierButtons.begin(), modifierButtons.end(), true) != modifierButtons.end()
           || loopToggle || resamplingToggle || layerMode || anyPowerToggle || dynamicsAmount || triggerMode
           || monoPoly || legato || quantizeLabels || loopLengthLabel || velocitySourceLabel;
}

ControlSnapshot ControlSyncCache::initialShown() noexcept
{
    // "Nothing shown" for the values the first refresh must apply; the power toggles and the dynamics
    // amount start at what the layout draws.
    ControlSnapshot s;
    s.modifierLights = {};
    s.loopEnabled = false;
    s.liveResample = false;
    s.keyboardInteraction = -1;
    s.powerToggles = { false, false, false, true };
    s.velControlAmount = 50;
    s.triggerMode = -1;
    s.monoMode = false;
    s.legato = false;
    s.inputQuantNote = s.inputQuantFeel = s.launchQuantNote = s.launchQuantFeel = -2;
    // -1000 lies below the quantise amount field's -100..100 range, so any stored amount differs
    // from it on the first update.
    s.inputQuantAmount = -1000;
    s.loopLengthIdx = -2;
    s.velModSource = -2;
    return s;
}

ControlChanges ControlSyncCache::update (const ControlSnapshot& now) noexcept
{
    ControlChanges c;
    for (size_t i = 0; i < (size_t) numModifierLights; ++i)
        c.modifierButtons[i] = differs (shown.modifierLights[i], now.modifierLights[i]);

    c.loopToggle = differs (shown.loopEnabled, now.loopEnabled);
    c.resamplingToggle = differs (shown.liveResample, now.liveResample);
    c.layerMode = differs (shown.keyboardInteraction, now.keyboardInteraction);
    for (size_t i = 0; i < c.powerToggles.size(); ++i)
    {
        c.powerToggles[i] = differs (shown.powerToggles[i], now.powerToggles[i]);
        c.anyPowerToggle = c.anyPowerToggle || c.powerToggles[i];
    }
    c.dynamicsAmount = differs (shown.velControlAmount, now.velControlAmount);
    c.triggerMode = differs (shown.triggerMode, now.triggerMode);
    c.monoPoly = differs (shown.monoMode, now.monoMode);
    c.legato = differs (shown.legato, now.legato);

    // The five quantise texts are refreshed together: one change redraws them all once.
    const bool q1 = differs (shown.inputQuantNote, now.inputQuantNote);
    const bool q2 = differs (shown.inputQuantFeel, now.inputQuantFeel);
    const bool q3 = differs (shown.launchQuantNote, now.launchQuantNote);
    const bool q4 = differs (shown.launchQuantFeel, now.launchQuantFeel);
    const bool q5 = differs (shown.inputQuantAmount, now.inputQuantAmount);
    // The five comparisons go into separate variables before being combined, because a
    // short-circuit || over the differs calls would skip storing the later fields once an earlier
    // one differed.
    c.quantizeLabels = q1 || q2 || q3 || q4 || q5;

    c.loopLengthLabel = differs (shown.loopLengthIdx, now.loopLengthIdx);
    c.velocitySourceLabel = differs (shown.velModSource, now.velModSource);
    return c;
}

ModifierFlags modifierLights (const ModifierFlags& held, bool recording, bool resamplingDisplay, bool stepRecording) noexcept
{
    auto lights = held;
    // Held flags are kept and only ORed with activity, so record stays lit while a take runs even
    // after its key is released.
    lights[modifierIndex (Modifier::record)] = lights[modifierIndex (Modifier::record)] || recording;
    lights[modifierIndex (Modifier::thru)] = lights[modifierIndex (Modifier::thru)] || resamplingDisplay;
    lights[modifierIndex (Modifier::stepForward)] = lights[modifierIndex (Modifier::stepForward)] || stepRecording;
    return lights;
}

bool resamplingDisplayState (bool recording, bool takeTriggersClips, bool thruHeld) noexcept
{
    return recording ? ! takeTriggersClips : thruHeld;
}

bool isLayerDimmed (int keyboardInteraction, int focusedLayer, int layer) noexcept
{
    // Example: cascade with focused layer 2 dims layers 0 and 1; any mode other than cascade or
    // oneLayer dims nothing.
    if (keyboardInteraction == (int) LayerMode::cascade)
        return layer < focusedLayer;
    if (keyboardInteraction == (int) LayerMode::oneLayer)
        return layer != focusedLayer;
    return false;
}

double activeLoopLengthBeats (bool loopEnabled, int loopLengthIdx, double beatsPerBar) noexcept
{
    if (! loopEnabled || loopLengthIdx < 0 || loopLengthIdx >= (int) LoopLengthTable.size())
        return 0.0;
    const auto& row = LoopLengthTable[(size_t) loopLengthIdx];
    // Rows in bars scale by beatsPerBar, so a 2-bar row at 4 beats per bar gives 8; max keeps a
    // negative product at 0.
    return std::max (0.0, row.inBars ? row.amount * beatsPerBar : row.amount);
}
