#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class PluginProcessor;

// The plug-in window. Message thread only; destroying it touches no clip and no engine state.
class PluginEditor : public juce::AudioProcessorEditor
{
public:
    explicit PluginEditor (PluginProcessor&);
    ~PluginEditor() override;

    void paint (juce::Graphics&) override;

private:
    PluginProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};
