/*
 * The window's side of the engine: each request, setter and reader here is a single atomic
 * operation on a field the audio block reads on its own. Bit requests are joined with fetch_or, so
 * requests made between two blocks add up. Single-value requests are plain stores, so the last one
 * before a block wins. The note-input quantisation setters also raise the shared retimeRequest
 * flag. The published-state getters only load values the engine stores.
 */
#include "processor/EditorFace.h"

// The window's requests, setting changes and published reads. Message thread unless a declaration says
// otherwise; nothing here takes engineMutex: every field touched is an atomic the audio block takes or
// loads on its own, or an object (keyboard state, monitor history) only the message thread writes.

//==================================================================================================
// Requests in

void EditorFace::requestModifier (int modifier) noexcept
{
    // Out-of-range modifiers are dropped. Two taps on the same modifier before the next block set
    // the same bit, so that block toggles the latch once, not twice.
    if (isModifier (modifier))
        commands.modifierRequestMask.fetch_or (1 << modifier);
}

// Stored as given, with no range check here; a second click before the next block replaces the
// first.
void EditorFace::requestRootKey (int key) noexcept { commands.rootKeyRequest.store (key); }

void EditorFace::togglePitchClass (int pitchClass) noexcept
{
    // Pitch class 9 sets bit 9 (value 512); any value outside 0..11 is dropped rather than
    // wrapped.
    if (pitchClass >= 0 && pitchClass < 12)
        commands.pitchClassToggleMask.fetch_or (1 << pitchClass);
}

void EditorFace::requestHistoryCommand (int command) noexcept { commands.historyCommand.store (command); }

void EditorFace::requestRetime() noexcept { commands.retimeRequest.store (true); }

void EditorFace::requestModifierOctave (int base) noexcept
{
    ui.modOctave.store (base);
    modOctaveRequest.store (base);
}

void EditorFace::requestPlayFromCursor (int layer, int key, double positionMs) noexcept
{
    if (! isLayer (layer))
        return;
    cueKey[(size_t) layer].exchange (key);
    cuePositionMs[(size_t) layer].exchange (positionMs);
}

void EditorFace::cancelPlayFromCursor (int layer) noexcept { requestPlayFromCursor (layer, -1, 0.0); }

juce::MidiKeyboardState& EditorFace::getKeyboardState (int layer) noexcept
{
    return keyboardStates[layerIndex (layer)];
}

//==================================================================================================
// Musical settings the window changes

namespace
{
// Stores the value; true when it differs from the one it replaced.
template <typename T>
bool storeSetting (std::atomic<T>& setting, T value) noexcept
{
    // exchange hands back the value it replaced, so one atomic step both stores and compares:
    // storing 4 over 4 returns false, storing 4 over 3 returns true.
    return setting.exchange (value) != value;
}
} // namespace

void EditorFace::setLoopEnabled (bool on) noexcept { settings.loopEnabled.exchange (on); }
void EditorFace::setLiveResample (bool on) noexcept { settings.liveResample.exchange (on); }

void EditorFace::setKeyboardInteraction (int mode) noexcept
{
    // The clamp keeps the cast inside the enum's range (mode 7 becomes interactionMax).
    // cascadeEnabled is then worked out from the clamped value, so an input of 2 turns cascade on.
    const auto m = (LayerMode) juce::jlimit (0, SettingsRange::interactionMax, mode);
    settings.keyboardInteraction.exchange (m);
    settings.cascadeEnabled.exchange (m == LayerMode::cascade);
}

void EditorFace::setTriggerMode (int mode) noexcept
{
    settings.triggerMode.exchange ((TriggerMode) juce::jlimit (0, SettingsRange::triggerModeMax, mode));
}

void EditorFace::setLegato (bool on) noexcept { settings.legato.exchange (on); }
void EditorFace::setMonoMode (bool on) noexcept { settings.monoMode.exchange (on); }
void EditorFace::setVelModSource (int source) noexcept { settings.velModSource.exchange ((DynamicsSource) source); }
void EditorFace::setLoopLengthIdx (int index) noexcept { settings.loopLengthIdx.exchange (index); }
void EditorFace::setVelControlPower (bool on) noexcept { settings.velControlPower.exchange (on); }
void EditorFace::setVelControlAmount (int percent) noexcept { settings.velControlAmount.exchange (percent); }
void EditorFace::setLaunchQuantPower (bool on) noexcept { settings.launchQuantPower.exchange (on); }
void EditorFace::setLaunchQuantNote (int index) noexcept { settings.launchQuantNote.exchange (index); }
void EditorFace::setLaunchQuantFeel (int index) noexcept { settings.launchQuantFeel.exchange (index); }

void EditorFace::setInputQuantPower (bool on) noexcept
{
    // retimeRequest is a single flag, so several note-input changes before one block lead to one
    // re-time, using the values stored last.
    vexillo::storeThenRequestRetime (settings.inputQuantPower, on, commands.retimeRequest);
}

void EditorFace::setInputQuantNote (int index) noexcept
{
    vexillo::storeThenRequestRetime (settings.inputQuantNote, index, commands.retimeRequest);
}

void EditorFace::setInputQuantFeel (int index) noexcept
{
    vexillo::storeThenRequestRetime (settings.inputQuantFeel, index, commands.retimeRequest);
}

void EditorFace::setInputQuantAmount (int percent) noexcept
{
    vexillo::storeThenRequestRetime (settings.inputQuantAmount, percent, commands.retimeRequest);
}

void EditorFace::setTranspose (bool second, int value) noexcept
{
    (second ? settings.transpose2 : settings.transpose1).exchange (value);
}

void EditorFace::setSpeedIdx (bool second, int value) noexcept
{
    (second ? settings.speed2Idx : settings.speed1Idx).exchange (value);
}

void EditorFace::setRepeatRate (bool second, int value) noexcept
{
    (second ? settings.repeat2Rate : settings.repeat1Rate).exchange (value);
}

void EditorFace::setInvertDir (bool second, int value) noexcept
{
    (second ? settings.invert2Dir : settings.invert1Dir).exchange (value);
}

void EditorFace::setVelLaneH (int layer, int height) noexcept
{
    // Layers outside 0..2 are dropped, and getVelLaneH reports 0 for them, so a bad layer never
    // indexes the array.
    if (isLayer (layer))
        velLaneH[(size_t) layer].store (height);
}

//==================================================================================================
// Published state out

int EditorFace::getFocusedLayer() const noexcept { return focusedLayer.load(); }
int EditorFace::getVisibleLayers() const noexcept { return visibleLayers.load(); }
int EditorFace::getRecordLayer() const noexcept { return recordLayer.load(); }

int EditorFace::getVelLaneH (int layer) const noexcept
{
    return isLayer (layer) ? velLaneH[(size_t) layer].load() : 0;
}

int EditorFace::getClipChangeCounter() const noexcept { return clipChangeCounter.load(); }

//==================================================================================================
// Monitor

void EditorFace::clearMonitorHistory() { monitorHistory.clear(); }
