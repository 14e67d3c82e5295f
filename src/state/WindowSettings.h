#pragma once

#include <juce_core/juce_core.h>

// The editor width remembered across plug-in instances in "settings.xml" beside the presets.
// Message thread only: the processor calls load at construction, the editor loads, stores and saves.
struct WindowSettings
{
    juce::File file; // full path of settings.xml; empty when there is no documents folder
    int width = 0;   // editor width in pixels; 0 or less means none saved

    // Reads width from the file when it is a "VexilloSettings" document; anything else leaves it alone.
    void load();

    // Writes width to the file, creating missing folders. Failures leave the old file; nothing is reported.
    void save() const;
};
