#pragma once

#include "processor/ClipData.h"
#include "processor/LoopTakeBuilder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// What the engine hands the window's face under one hold of engineMutex, beyond the layer snapshot
// (LayerSnapshot.h): the running take's preview and the keys a clip store stops or takes up. Plain data,
// built or finished by the processor outside the lock.

// The preview of the running take as the engine copies it: the captured events with the first wait zeroed
// (a loop take already quantised and wrapped into its loop), the host's tempo, and the loop's length in
// ms (0 for none), from which the processor works out the tail. complete: a step take's entries, built
// as the commit would store them, with nothing left to finish.
// A loop take's preview is copied as the captured events with what its build needs (loop, the grid at
// the host tempo, the amount, "now"), and built after the lock is released (Engine::finishTakePreview).
struct TakePreviewRead
{
    KeySequence clip;
    double loopLengthMs = 0.0;
    bool complete = false;
    bool loopToBuild = false;
    LoopTakeBuilder::Settings loop;
    double nowMs = 0.0; // ms from the take's start: where its open notes close
    // The capture as the first hold found it: its events (the read copies that many from its start) and
    // its generation (RecordingState::captureGeneration); the events copied so far.
    std::size_t events = 0;
    std::uint64_t generation = 0;
    std::size_t copied = 0;
};

// The loop take builder the window's previews share, on the message thread: the window reads the preview
// at every refresh while a loop take runs, and a builder kept from the last read places only what was
// captured since, in storage it has already touched. generation: the capture it was fed
// (RecordingState::captureGeneration); another one is placed again from its start.
struct TakePreviewBuilder
{
    LoopTakeBuilder builder;
    std::uint64_t generation = 0;
};

// A key on a layer: one the window's store asks the next block to stop (its step position back to the
// first) or to take up the new clip in its running slot.
struct LayerKey
{
    int layer = 0; // 0..2
    int key = 0;   // 0..127
};
