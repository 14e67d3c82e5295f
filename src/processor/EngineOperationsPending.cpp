#include "processor/PluginProcessor.h"

// Engine operations that the audio callback already calls but whose behaviour belongs to key input,
// playback, modifiers, key snapping, step entry and recording. Until each lands, it does nothing here;
// its real definition replaces the one below.

void PluginProcessor::resetRecording() {}
void PluginProcessor::stopRecording (int, juce::MidiBuffer&) {}
void PluginProcessor::onModifierOctaveMoved (juce::MidiBuffer&) {}
void PluginProcessor::moveRootKeyOutOfOctave() {}
void PluginProcessor::stopKeyOnLayer (int, int, int, juce::MidiBuffer&) {}
void PluginProcessor::modifierFromUi (int, double, juce::MidiBuffer&) {}
void PluginProcessor::modifierOn (int, int, int, double, juce::MidiBuffer&) {}
void PluginProcessor::modifierOff (int, int, juce::MidiBuffer&) {}
void PluginProcessor::setLayerMuted (int, bool, juce::MidiBuffer&) {}
void PluginProcessor::stopLayer (int, juce::MidiBuffer&) {}
void PluginProcessor::stepNoteOn (int, int, int, int, juce::MidiBuffer&) {}
void PluginProcessor::stepNoteOff (int, int, juce::MidiBuffer&) {}
void PluginProcessor::publishStepEntryState() {}
double PluginProcessor::layerSpeedFactor (int layer) const noexcept { return layer == focusedLayer.load() && speedFactor > 0.0 ? speedFactor : 1.0; }
int PluginProcessor::stepDirection() const noexcept { return 1; }
void PluginProcessor::playStepOnMainLayer (int, int, int, int, double, juce::MidiBuffer&) {}
