#include "processor/PluginProcessor.h"

// Engine operations that the audio callback already calls but whose behaviour belongs to key input,
// playback, modifiers, key snapping, step entry and recording. Until each lands, it does nothing here;
// its real definition replaces the one below.

void PluginProcessor::stopKeyOnLayer (int, int, int, juce::MidiBuffer&) {}
void PluginProcessor::startClipOnLayer (int, int, int, int, int, double, juce::MidiBuffer&, bool) {}
void PluginProcessor::setLayerMuted (int, bool, juce::MidiBuffer&) {}
void PluginProcessor::stopLayer (int, juce::MidiBuffer&) {}
void PluginProcessor::keyOffOnLayer (int, int, int, juce::MidiBuffer&) {}
