#pragma once

#include "processor/Quantiser.h"

#include <cstddef>
#include <cstdint>

// What a re-time of a playing phrase reads besides its unquantised copy (Engine::retimedEvents): the
// note-input quantisation, the loop switch and the slot's own timing. Plain values, any thread.
struct RetimeInputs
{
    InputQuantSettings quant;
    bool loopEnabled = false;
    int64_t startSample = 0; // the seed: read only when the amount humanises
    double bpm = 120.0, lengthMs = 0.0, tailMs = 0.0;
    bool loopFromSetting = false, isPhrase = false;
    size_t sourceEvents = 0;

    bool operator== (const RetimeInputs& o) const noexcept
    {
        return quant.power == o.quant.power && quant.note == o.quant.note && quant.feel == o.quant.feel
               && quant.amount == o.quant.amount && loopEnabled == o.loopEnabled && startSample == o.startSample
               && bpm == o.bpm && lengthMs == o.lengthMs && tailMs == o.tailMs && loopFromSetting == o.loopFromSetting
               && isPhrase == o.isPhrase && sourceEvents == o.sourceEvents;
    }
};
