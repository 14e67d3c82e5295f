#include "processor/Engine.h"

// The window's requests, setting changes and published reads. Message thread unless a declaration says
// otherwise; nothing here takes engineMutex: every field touched is an atomic the audio block takes or
// loads on its own, or an object (keyboard state, monitor history) only the message thread writes.

//==================================================================================================
// Requests in

void Engine::requestModifier (int modifier) noexcept
{
    if (isModifier (modifier))
        commands.modifierRequestMask.fetch_or (1 << modifier);
}

void Engine::requestRootKey (int key) noexcept { commands.rootKeyRequest.store (key); }

void Engine::togglePitchClass (int pitchClass) noexcept
{
    if (pitchClass >= 0 && pitchClass < 12)
        commands.pitchClassToggleMask.fetch_or (1 << pitchClass);
}

void Engine::requestHistoryCommand (int command) noexcept { commands.historyCommand.store (command); }

void Engine::requestRetime() noexcept { commands.retimeRequest.store (true); }

void Engine::requestModifierOctave (int base) noexcept
{
    ui.modOctave.store (base);
    modOctaveRequest.store (base);
}

void Engine::requestPlayFromCursor (int layer, int key, double positionMs) noexcept
{
    if (! isLayer (layer))
        return;
    cueKey[(size_t) layer].exchange (key);
    cuePositionMs[(size_t) layer].exchange (positionMs);
}

void Engine::cancelPlayFromCursor (int layer) noexcept { requestPlayFromCursor (layer, -1, 0.0); }

juce::MidiKeyboardState& Engine::getKeyboardState (int layer) noexcept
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
    return setting.exchange (value) != value;
}
} // namespace

void Engine::setLoopEnabled (bool on) noexcept { settings.loopEnabled.exchange (on); }
void Engine::setLiveResample (bool on) noexcept { settings.liveResample.exchange (on); }

void Engine::setKeyboardInteraction (int mode) noexcept
{
    const auto m = (LayerMode) juce::jlimit (0, SettingsRange::interactionMax, mode);
    settings.keyboardInteraction.exchange (m);
    settings.cascadeEnabled.exchange (m == LayerMode::cascade);
}

void Engine::setTriggerMode (int mode) noexcept
{
    settings.triggerMode.exchange ((TriggerMode) juce::jlimit (0, SettingsRange::triggerModeMax, mode));
}

void Engine::setLegato (bool on) noexcept { settings.legato.exchange (on); }
void Engine::setMonoMode (bool on) noexcept { settings.monoMode.exchange (on); }
void Engine::setVelModSource (int source) noexcept { settings.velModSource.exchange ((DynamicsSource) source); }
void Engine::setLoopLengthIdx (int index) noexcept { settings.loopLengthIdx.exchange (index); }
void Engine::setVelControlPower (bool on) noexcept { settings.velControlPower.exchange (on); }
void Engine::setVelControlAmount (int percent) noexcept { settings.velControlAmount.exchange (percent); }
void Engine::setLaunchQuantPower (bool on) noexcept { settings.launchQuantPower.exchange (on); }
void Engine::setLaunchQuantNote (int index) noexcept { settings.launchQuantNote.exchange (index); }
void Engine::setLaunchQuantFeel (int index) noexcept { settings.launchQuantFeel.exchange (index); }

void Engine::setInputQuantPower (bool on) noexcept
{
    vexillo::storeThenRequestRetime (settings.inputQuantPower, on, commands.retimeRequest);
}

void Engine::setInputQuantNote (int index) noexcept
{
    vexillo::storeThenRequestRetime (settings.inputQuantNote, index, commands.retimeRequest);
}

void Engine::setInputQuantFeel (int index) noexcept
{
    vexillo::storeThenRequestRetime (settings.inputQuantFeel, index, commands.retimeRequest);
}

void Engine::setInputQuantAmount (int percent) noexcept
{
    vexillo::storeThenRequestRetime (settings.inputQuantAmount, percent, commands.retimeRequest);
}

void Engine::setTranspose (bool second, int value) noexcept
{
    (second ? settings.transpose2 : settings.transpose1).exchange (value);
}

void Engine::setSpeedIdx (bool second, int value) noexcept
{
    (second ? settings.speed2Idx : settings.speed1Idx).exchange (value);
}

void Engine::setRepeatRate (bool second, int value) noexcept
{
    (second ? settings.repeat2Rate : settings.repeat1Rate).exchange (value);
}

void Engine::setInvertDir (bool second, int value) noexcept
{
    (second ? settings.invert2Dir : settings.invert1Dir).exchange (value);
}

void Engine::setVelLaneH (int layer, int height) noexcept
{
    if (isLayer (layer))
        velLaneH[(size_t) layer].store (height);
}

//==================================================================================================
// Published state out

int Engine::getFocusedLayer() const noexcept { return focusedLayer.load(); }
int Engine::getVisibleLayers() const noexcept { return visibleLayers.load(); }
int Engine::getRecordLayer() const noexcept { return recordLayer.load(); }

int Engine::getVelLaneH (int layer) const noexcept
{
    return isLayer (layer) ? velLaneH[(size_t) layer].load() : 0;
}

int Engine::getClipChangeCounter() const noexcept { return clipChangeCounter.load(); }

//==================================================================================================
// Monitor

void Engine::clearMonitorHistory() { monitorHistory.clear(); }
