#include "processor/PluginProcessor.h"

// The undo history's operations that a take and the undo and redo keys reach. The history defines them;
// until it lands they do nothing here, and its real definitions replace these.

void PluginProcessor::pushKeyUndo (int, int) {}
void PluginProcessor::undo (int, juce::MidiBuffer&) {}
void PluginProcessor::redo (int, juce::MidiBuffer&) {}
