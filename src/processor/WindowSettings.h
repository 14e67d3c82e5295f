#pragma once

#include <juce_core/juce_core.h>

// The window width kept in "settings.xml" (message thread).
struct WindowSettings
{
    juce::File file;
    int width = 0;
};
