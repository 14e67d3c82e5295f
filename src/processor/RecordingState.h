#pragma once

#include "processor/ClipData.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The take in progress (audio thread, under the engine mutex).
struct RecordingState
{
    bool recording = false;
    int rootKey = 60;
    std::vector<int> targetKeys;     // capacity reserved at construction
    std::vector<ClipEvent> captured; // capacity reserved at construction
    juce::MidiBuffer recordBuffer;

    // Per-note flags that steer note output while the engine emits.
    bool excludeFromRecordBuffer = false;
    bool skipCountingAndCascade = false;
    bool soundOnMutedLayer = false;
};
