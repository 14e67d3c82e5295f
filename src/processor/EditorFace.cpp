#include "processor/PluginProcessor.h"

// The window's requests, setting changes and published reads. Message thread unless a declaration says
// otherwise; nothing here takes engineMutex: every field touched is an atomic the audio block takes or
// loads on its own, or an object (keyboard state, monitor history, window settings) only the message
// thread writes.

//==================================================================================================
// Requests in

void PluginProcessor::requestModifier (int modifier) noexcept
{
    if (isModifier (modifier))
        commands.modifierRequestMask.fetch_or (1 << modifier);
}

void PluginProcessor::requestRootKey (int key) noexcept { commands.rootKeyRequest.store (key); }

void PluginProcessor::togglePitchClass (int pitchClass) noexcept
{
    if (pitchClass >= 0 && pitchClass < 12)
        commands.pitchClassToggleMask.fetch_or (1 << pitchClass);
}

void PluginProcessor::requestHistoryCommand (int command) noexcept { commands.historyCommand.store (command); }

void PluginProcessor::requestRetime() noexcept { commands.retimeRequest.store (true); }

void PluginProcessor::requestModifierOctave (int base) noexcept
{
    ui.modOctave.store (base);
    modOctaveRequest.store (base);
}

void PluginProcessor::requestPlayFromCursor (int layer, int key, double positionMs) noexcept
{
    if (! isLayer (layer))
        return;
    cueKey[(size_t) layer].exchange (key);
    cuePositionMs[(size_t) layer].exchange (positionMs);
}

void PluginProcessor::cancelPlayFromCursor (int layer) noexcept { requestPlayFromCursor (layer, -1, 0.0); }

juce::MidiKeyboardState& PluginProcessor::getKeyboardState (int layer) noexcept
{
    if (layer == 1 || layer == 2)
        return upperKeyboardStates[(size_t) layer - 1];
    return keyboardState;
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

void PluginProcessor::setLoopEnabled (bool on) noexcept { settings.loopEnabled.exchange (on); }
void PluginProcessor::setLiveResample (bool on) noexcept { settings.liveResample.exchange (on); }

void PluginProcessor::setKeyboardInteraction (int mode) noexcept
{
    const auto m = (LayerMode) juce::jlimit (0, SettingsRange::interactionMax, mode);
    settings.keyboardInteraction.exchange (m);
    settings.cascadeEnabled.exchange (m == LayerMode::cascade);
}

void PluginProcessor::setTriggerMode (int mode) noexcept
{
    settings.triggerMode.exchange ((TriggerMode) juce::jlimit (0, SettingsRange::triggerModeMax, mode));
}

void PluginProcessor::setLegato (bool on) noexcept { settings.legato.exchange (on); }
void PluginProcessor::setMonoMode (bool on) noexcept { settings.monoMode.exchange (on); }
void PluginProcessor::setVelModSource (int source) noexcept { settings.velModSource.exchange ((DynamicsSource) source); }
void PluginProcessor::setLoopLengthIdx (int index) noexcept { settings.loopLengthIdx.exchange (index); }
void PluginProcessor::setVelControlPower (bool on) noexcept { settings.velControlPower.exchange (on); }
void PluginProcessor::setVelControlAmount (int percent) noexcept { settings.velControlAmount.exchange (percent); }
void PluginProcessor::setLaunchQuantPower (bool on) noexcept { settings.launchQuantPower.exchange (on); }
void PluginProcessor::setLaunchQuantNote (int index) noexcept { settings.launchQuantNote.exchange (index); }
void PluginProcessor::setLaunchQuantFeel (int index) noexcept { settings.launchQuantFeel.exchange (index); }

void PluginProcessor::setInputQuantPower (bool on) noexcept
{
    vexillo::storeThenRequestRetime (settings.inputQuantPower, on, commands.retimeRequest);
}

void PluginProcessor::setInputQuantNote (int index) noexcept
{
    vexillo::storeThenRequestRetime (settings.inputQuantNote, index, commands.retimeRequest);
}

void PluginProcessor::setInputQuantFeel (int index) noexcept
{
    vexillo::storeThenRequestRetime (settings.inputQuantFeel, index, commands.retimeRequest);
}

void PluginProcessor::setInputQuantAmount (int percent) noexcept
{
    vexillo::storeThenRequestRetime (settings.inputQuantAmount, percent, commands.retimeRequest);
}

void PluginProcessor::setTranspose (bool second, int value) noexcept
{
    (second ? settings.transpose2 : settings.transpose1).exchange (value);
}

void PluginProcessor::setSpeedIdx (bool second, int value) noexcept
{
    (second ? settings.speed2Idx : settings.speed1Idx).exchange (value);
}

void PluginProcessor::setRepeatRate (bool second, int value) noexcept
{
    (second ? settings.repeat2Rate : settings.repeat1Rate).exchange (value);
}

void PluginProcessor::setInvertDir (bool second, int value) noexcept
{
    (second ? settings.invert2Dir : settings.invert1Dir).exchange (value);
}

void PluginProcessor::setVelLaneH (int layer, int height) noexcept
{
    if (isLayer (layer))
        velLaneH[(size_t) layer].store (height);
}

//==================================================================================================
// Published state out

int PluginProcessor::getFocusedLayer() const noexcept { return focusedLayer.load(); }
int PluginProcessor::getVisibleLayers() const noexcept { return visibleLayers.load(); }
int PluginProcessor::getRecordLayer() const noexcept { return recordLayer.load(); }

int PluginProcessor::getVelLaneH (int layer) const noexcept
{
    return isLayer (layer) ? velLaneH[(size_t) layer].load() : 0;
}

int PluginProcessor::getClipChangeCounter() const noexcept { return clipChangeCounter.load(); }

//==================================================================================================
// Monitor and window settings

void PluginProcessor::clearMonitorHistory() { monitorHistory.clear(); }
void PluginProcessor::loadWindowSettings() { windowSettings.load(); }
void PluginProcessor::saveWindowSettings() { windowSettings.save(); }
int PluginProcessor::getWindowWidth() const noexcept { return windowSettings.width; }
void PluginProcessor::setWindowWidth (int width) noexcept { windowSettings.width = width; }
