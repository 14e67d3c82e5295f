#pragma once

#include "processor/ClipData.h"

#include <vector>

// What the engine hands the window's face under one hold of engineMutex, beyond the layer snapshot
// (LayerSnapshot.h): the running take's preview and the keys a clip store stops or takes up. Plain data,
// built or finished by the processor outside the lock.

// The preview of the running take as the engine copies it: the captured events with the first wait zeroed
// (a loop take already quantised and wrapped into its loop), the host's tempo, and the loop's length in
// ms (0 for none), from which the processor works out the tail. complete: a step take's entries, built
// as the commit would store them, with nothing left to finish.
struct TakePreviewRead
{
    KeySequence clip;
    double loopLengthMs = 0.0;
    bool complete = false;
};

// A key on a layer: one the window's store asks the next block to stop (its step position back to the
// first) or to take up the new clip in its running slot.
struct LayerKey
{
    int layer = 0; // 0..2
    int key = 0;   // 0..127
};
