#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

static void processorConstruction (benchmark::State& state)
{
    for (auto _ : state)
    {
        PluginProcessor p;
        benchmark::DoNotOptimize (&p);
    }
}
BENCHMARK (processorConstruction)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
