#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

// The processor's window lives here, beside the rest of the window, so the engine's own files never
// include the editor. JUCE calls it on the message thread when the host opens the window.
juce::AudioProcessorEditor* PluginProcessor::createEditor()
{
    return new PluginEditor (*this);
}
