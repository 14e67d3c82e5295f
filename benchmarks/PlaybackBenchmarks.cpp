#include "plugin/PluginProcessor.h"
#include "../tests/support/EngineProbe.h"

#include <benchmark/benchmark.h>

// What a host feels: one 256-sample block at 48 kHz with many looping clips on the main layer, against
// the same block with nothing playing. The real-time budget of such a block is 5.3 ms.
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

struct BusyProcessor
{
    PluginProcessor p;
    juce::AudioBuffer<float> audio { 2, blockSize };
    juce::MidiBuffer midi;

    explicit BusyProcessor (int playingKeys)
    {
        p.setRateAndBufferSizeDetails (rate, blockSize);
        p.prepareToPlay (rate, blockSize);
        midi.ensureSize (16384);
        p.setLoopEnabled (true);
        p.setTriggerMode ((int) TriggerMode::oneShot);

        // Each key a phrase of 16 notes over one second, looping.
        for (int i = 0; i < playingKeys; ++i)
        {
            const int key = 24 + i;
            auto& q = p.getKeyMap (0)[(size_t) key];
            for (int n = 0; n < 16; ++n)
            {
                q.events.push_back ({ 36 + (key + n) % 60, 100, 1 + n % 4, true, n == 0 ? 0.0 : 30.0, false });
                q.events.push_back ({ 36 + (key + n) % 60, 0, 1 + n % 4, false, 30.0, false });
            }
            q.tailMs = 40.0;
            q.updateNoteStats();
        }

        midi.clear();
        for (int i = 0; i < playingKeys; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, 24 + i, (juce::uint8) 100), i % blockSize);
        p.processBlock (audio, midi);
    }

    void block()
    {
        midi.clear();
        p.processBlock (audio, midi);
    }
};

void processBlockIdle (benchmark::State& state)
{
    BusyProcessor busy (0);
    for (auto _ : state)
        busy.block();
}
BENCHMARK (processBlockIdle);

void processBlockManyClipsLooping (benchmark::State& state)
{
    BusyProcessor busy ((int) state.range (0));
    for (auto _ : state)
        busy.block();
    state.counters["clips"] = (double) state.range (0);
}
BENCHMARK (processBlockManyClipsLooping)->Arg (16)->Arg (48)->Arg (80);
} // namespace
