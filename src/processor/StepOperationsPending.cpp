#include "processor/PluginProcessor.h"

// Step playback (the step keys outside a take) and step entry (a take in step mode) are reached from the
// modifier keys and the recorder, but their behaviour belongs to step playback and step recording. Until each lands, it does nothing here; its
// real definition replaces the one below.

void PluginProcessor::stepHeldClips (bool, bool, int, double, juce::MidiBuffer&) {}
void PluginProcessor::endStepping (int, juce::MidiBuffer&) {}
void PluginProcessor::enterStepMode (int, juce::MidiBuffer&) {}
void PluginProcessor::moveStepCursor (int, int, juce::MidiBuffer&) {}
void PluginProcessor::stepEntryUndo (int, juce::MidiBuffer&) {}
void PluginProcessor::stepEntryRedo (int, juce::MidiBuffer&) {}
void PluginProcessor::stepAuditionOff (int, juce::MidiBuffer&) {}
void PluginProcessor::clearStepEntry() {}
void PluginProcessor::commitStepTake (int, juce::MidiBuffer&) {}
