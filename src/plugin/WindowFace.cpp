#include "plugin/PluginProcessor.h"

// The processor's own parts of the window's face: whether the preset was modified since it was saved,
// and the window settings file. Message thread, no lock.

void PluginProcessor::markPresetSaved()
{
    engine.markClipsSaved();
    savedSettingsFingerprint = settingsFingerprint();
}

bool PluginProcessor::isPresetModified() const
{
    return engine.clipsChangedSinceSave() || settingsFingerprint() != savedSettingsFingerprint;
}

void PluginProcessor::loadWindowSettings() { windowSettings.load(); }

void PluginProcessor::saveWindowSettings() { windowSettings.save(); }

int PluginProcessor::getWindowWidth() const noexcept { return windowSettings.width; }

void PluginProcessor::setWindowWidth (int width) noexcept { windowSettings.width = width; }
