#pragma once

#include "processor/ClipData.h"

// Step playback and step entry state (audio thread, under the engine mutex).
struct StepState
{
    bool forwardHeld = false;
    bool backwardHeld = false;
    bool lastStepForward = true;
    std::array<int, numKeys> stepIndex {};
    std::array<double, numKeys> stepTime {};
};
