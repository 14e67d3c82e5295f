#pragma once

#include <cstdint>

// A note that a clip on one layer started or ended, queued for the next layer within the same block.
struct CascadeRequest
{
    bool noteOn = false;
    int note = 0;
    int velocity = 0;
    int channel = 1;
    int sampleOffset = 0;
    int sourceKey = -1;
    int targetLayer = 0;
};

// A link from a key on one layer to the key it triggered on the next, for the editor to draw.
struct CascadeTrigger
{
    int layer = 0;
    int key = -1;
    int sourceKey = -1;
    bool targetHasClip = false;
};
