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
    juce::MidiBuffer recordBuffer;   // the notes to capture in this block; room reserved at construction

    // ---- Take fields read by the audio callback and the publication ----------------------------------
    bool takeTriggersClips = false;  // false: a thru take
    bool takeStarted = false;        // the first note-on has been captured
    double takeStartMs = 0.0;        // snapped start on the running sample clock
    double takeStartSample = 0.0;
    bool loopRecording = false;
    double loopLengthMs = 0.0;       // at the host tempo
    bool stepMode = false;
    // -------------------------------------------------------------------------------------------------

    // Per-note flags that steer note output while the engine emits.
    bool emitExcludeFromRecord = false; // the notes emitted now are not captured
    bool emitSkipCounting = false;      // bypass per-layer counting and cascade (dry notes, re-sends)
    bool emitSoundWhenMuted = false;    // sound even on a muted layer
};
