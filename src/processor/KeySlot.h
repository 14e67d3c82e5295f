#pragma once

#include "processor/ClipData.h"

#include <vector>

// The playing state of one key on one layer, the notes it has sounding, and the per-layer playing state
// of the upper layers. Audio thread only, under the engine mutex.

struct SoundingNote
{
};

struct KeySlot
{
};

struct MonoPendingKey
{
    int key = -1;
    int velocity = 0;
    int channel = 1;
};

struct LayerState
{
    std::array<KeySlot, numKeys> slots {};
    std::vector<KeySlot> overflow;
};
