#include "plugin/PluginProcessor.h"
#include "../tests/support/EngineProbe.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <mutex>

static void processorConstruction (benchmark::State& state)
{
    for (auto _ : state)
    {
        PluginProcessor p;
        benchmark::DoNotOptimize (&p);
    }
}
BENCHMARK (processorConstruction)->Unit (benchmark::kMillisecond);

namespace
{
constexpr double benchRate = 48000.0;
constexpr int benchBlock = 256;

// One block as a host runs it, with or without MIDI traffic: input notes, pedals fanned out to all
// channels, audition notes and editor requests. "timesRealtime" is how many such blocks fit in the time
// the block's audio lasts.
void runBlocks (benchmark::State& state, bool traffic)
{
    PluginProcessor p;
    p.setRateAndBufferSizeDetails (benchRate, benchBlock);
    p.prepareToPlay (benchRate, benchBlock);
    juce::AudioBuffer<float> audio (2, benchBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (8192);
    auto engine = probe (p);
    engine.reserveAuditionRoom (64);

    int i = 0;
    for (auto _ : state)
    {
        midi.clear();
        if (traffic)
        {
            for (int n = 0; n < 8; ++n)
            {
                midi.addEvent (juce::MidiMessage::noteOn (1, 60 + n, (juce::uint8) 100), n * 8);
                midi.addEvent (juce::MidiMessage::noteOff (1, 60 + n), n * 8 + 4);
            }
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, (i & 1) ? 127 : 0), 100);
            engine.queueAuditions ({ juce::MidiMessage::noteOn (2, 40 + i % 12, (juce::uint8) 90),
                                     juce::MidiMessage::noteOff (2, 40 + (i + 6) % 12) });
            p.togglePitchClass (i % 12);
            engine.requestStop (i % 3, i % 128);
        }
        p.processBlock (audio, midi);
        benchmark::DoNotOptimize (midi.getNumEvents());
        ++i;
    }
    state.counters["timesRealtime"] = benchmark::Counter (benchBlock / benchRate, benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace

// Reported as processBlockIdle, the name its rows have always had.
static void processorBlockIdle (benchmark::State& state) { runBlocks (state, false); }
BENCHMARK (processorBlockIdle)->Name ("processBlockIdle");

static void processBlockWithTraffic (benchmark::State& state) { runBlocks (state, true); }
BENCHMARK (processBlockWithTraffic);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
