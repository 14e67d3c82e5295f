#pragma once

// Blocks of a processor with keys pressed or released at their start, each counting the heap allocations it
// made on this thread: for the engine's no-allocation proofs. The buffers are made ready once, so only the
// processor's own allocations count.

#include "plugin/PluginProcessor.h"
#include "support/AllocationCounter.h"

#include <cstddef>
#include <initializer_list>
#include <utility>

namespace vexillo::test
{
class CountedKeyBlocks
{
public:
    explicit CountedKeyBlocks (PluginProcessor& processorToUse, int blockSize = 48)
        : processor (processorToUse), audio (2, blockSize)
    {
        midi.ensureSize (4096);
    }

    // Presses (true) or releases (false) each key on channel 1 at velocity 100, runs one block and returns
    // the allocations it made.
    std::size_t operator() (std::initializer_list<std::pair<int, bool>> keys)
    {
        midi.clear();
        for (const auto& [key, down] : keys)
            midi.addEvent (down ? juce::MidiMessage::noteOn (1, key, (juce::uint8) 100) : juce::MidiMessage::noteOff (1, key), 0);
        ScopedAllocationCount count;
        processor.processBlock (audio, midi);
        return count.count();
    }

    // What the last block put out.
    const juce::MidiBuffer& output() const { return midi; }

private:
    PluginProcessor& processor;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
};
} // namespace vexillo::test
