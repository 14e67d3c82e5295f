#pragma once

#include <cstddef>
#include <cstdint>

// The plain values the engine takes and gives at its edges: the host's sample rate and play head, the
// clip storage service's request, and a started clip's timing. No behaviour; Engine names each of them
// as its own (Engine::HostPosition, ...).

// Where the engine learns the host's sample rate (0 while the host has set none). Any thread.
struct SampleRateSource
{
    virtual ~SampleRateSource() = default;
    virtual double hostSampleRate() const noexcept = 0;
};

// What the host's play head said at the start of a block. A field without its has-flag was not given;
// without a play head at all, hasPlayHead is false and every transport member keeps its value.
struct HostPosition
{
    bool hasPlayHead = false;
    bool hasPosition = false;
    bool isPlaying = false;
    bool hasBpm = false;
    double bpm = 0.0;
    bool hasTimeSignature = false;
    int timeSigNumerator = 4;
    int timeSigDenominator = 4;
    bool hasPpq = false;
    double ppq = 0.0;
};

// What the history's buffer pool asks of the service, read in this order; the service request is
// cleared by the read.
struct ClipStorageRequest
{
    uint32_t takeSerial = 0;     // the take the pool serves now
    size_t takeRoomNeeded = 0;   // events the running take's large buffer must hold
    bool serviceRequested = false;
};

// Where a started clip's timing begins, for placeStartedClip.
struct ClipStart
{
    int64_t pressSample = 0;        // absolute sample of the key press
    double launchWaitSamples = 0.0; // from the press to the launch point it waits for
    double lateSamples = 0.0;       // how far the press came after the launch point it joins
    double samplesPerClipMs = 0.0;  // the slot's playing speed at the start
};
