#pragma once

#include "support/ProcessorTestAccess.h"

// Domain questions a test asks of the engine (what a key holds and plays, which keys are held, how deep
// the history is, which requests wait for the next block) and the few set-ups no host or window could make
// (a clip placed straight onto a key). Tests ask these instead of reading the engine's fields, so that the
// engine can rearrange its state without the tests following it; only this file knows where an answer is
// kept.
//
// Threads: a probe reads and writes as the message thread would. Answers about clips and playing state take
// engineMutex for their own run (never ask while holding it); atomics are read without it.
class EngineProbe
{
public:
    explicit EngineProbe (PluginProcessor& p) noexcept : processor (p) {}

    //==============================================================================================
    // Clips, presets, state and window settings

    //==============================================================================================
    // Playing, recording, history and requests

private:
    PluginProcessor& processor;
    ProcessorTestAccess door() const noexcept { return ProcessorTestAccess (processor); }
};

inline EngineProbe probe (PluginProcessor& p) noexcept { return EngineProbe (p); }
