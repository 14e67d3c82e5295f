#include "editor/PluginEditor.h"

#include "processor/PluginProcessor.h"

namespace
{
// The window size of an editor with one visible layer.
constexpr int placeholderWidth = 1200;
constexpr int placeholderHeight = 477;
} // namespace

PluginEditor::PluginEditor (PluginProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    setSize (placeholderWidth, placeholderHeight);
}

PluginEditor::~PluginEditor()
{
    for (int layer = 0; layer < numLayers; ++layer)
    {
        processor.cueKey[(size_t) layer].exchange (-1);
        processor.cuePositionMs[(size_t) layer].exchange (0.0);
    }
}

void PluginEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff13202b));
    g.setColour (juce::Colours::white);
    g.setFont (28.0f);
    g.drawText ("Vexillo", getLocalBounds(), juce::Justification::centred);
}
