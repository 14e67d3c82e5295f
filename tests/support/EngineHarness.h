#pragma once

#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexillo::test
{
// A host's transport as the processor sees it through getPlayHead(). Setting present to false makes
// getPosition() return nothing, as a host without a play head does.
class FakePlayHead : public juce::AudioPlayHead
{
public:
    bool present = true;
    bool playing = false;
    double bpm = 120.0;
    int numerator = 4;
    int denominator = 4;
    double ppq = 0.0;
    int64_t timeInSamples = 0;

    juce::Optional<PositionInfo> getPosition() const override;
};

// One MIDI message at an absolute sample position (counted from the harness's start).
struct TimedMessage
{
    int64_t sample = 0;
    juce::MidiMessage message;
};

// The sample rate a harness runs at unless it is given another.
constexpr double harnessSampleRate = 48000.0;

// Drives a processor as a host does: fixed sample rate, chosen block size, a fake play head whose ppq
// advances while playing, timed MIDI in, and every output message collected with its absolute position.
class EngineHarness
{
public:
    explicit EngineHarness (double sampleRate = harnessSampleRate, int blockSize = 256,
                            std::unique_ptr<PluginProcessor> processor = {});

    PluginProcessor& processor() noexcept { return *proc; }
    FakePlayHead& playHead() noexcept { return head; }

    double sampleRate() const noexcept { return rate; }
    int blockSize() const noexcept { return block; }
    void setBlockSize (int newBlockSize);
    // The host's prepareToPlay again, as on a buffer-size change, then blocks of the new size.
    void prepareAgain (int newBlockSize);

    // Absolute position of the next block's first sample.
    int64_t position() const noexcept { return now; }

    int64_t samplesForMs (double ms) const noexcept;

    void noteOn (int64_t sample, int note, int velocity = 100, int channel = 1);
    void noteOff (int64_t sample, int note, int channel = 1);
    void controller (int64_t sample, int number, int value, int channel = 1);
    void send (int64_t sample, const juce::MidiMessage& message);

    // Runs blocks until at least numSamples more have been processed (whole blocks only).
    void run (int64_t numSamples);
    void runMs (double ms) { run (samplesForMs (ms)); }
    void runBlocks (int numBlocks);

    // One block of exactly n samples (n may differ from the block size).
    void processOneBlock (int n);

    // While on, counts the heap allocations made inside processBlock on this thread (harness work around
    // the call is not counted).
    void countBlockAllocations (bool on) noexcept { countingAllocations = on; }
    std::size_t blockAllocations() const noexcept { return allocationsInBlocks; }

    const std::vector<TimedMessage>& output() const noexcept { return out; }
    std::vector<TimedMessage> noteOns() const;
    std::vector<TimedMessage> noteOffs() const;
    void clearOutput() { out.clear(); }

    // Describes every broken note invariant in the output so far: a note struck again while sounding on
    // its channel, a release before its onset or without one. Empty when all hold.
    std::vector<std::string> noteInvariantViolations() const;

    // Notes (channel, note) still sounding at the end of the output so far.
    std::vector<std::pair<int, int>> soundingNotes() const;

    // Some key of some layer still has its clip running or notes sounding, as the window reads the busy
    // keys of each layer (getActiveKeys; takes engineMutex, so between blocks).
    bool anyKeyBusy()
    {
        for (int layer = 0; layer < numLayers; ++layer)
            if (! proc->getActiveKeys (layer).empty())
                return true;
        return false;
    }

private:
    double rate;
    int block;
    FakePlayHead head;
    std::unique_ptr<PluginProcessor> proc;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    std::vector<TimedMessage> pending;
    std::vector<TimedMessage> out;
    int64_t now = 0;
    bool countingAllocations = false;
    std::size_t allocationsInBlocks = 0;
};

std::string describe (const juce::MidiMessage& m);
} // namespace vexillo::test
