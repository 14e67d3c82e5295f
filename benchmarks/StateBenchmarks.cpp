// What a host and a musician feel when a full set-up is saved or loaded: three layers of 128 clips of a
// few hundred events each, through the plug-in state and through a preset file. "vsMapCopy" is the time
// of one operation divided by the time of merely copying the three key maps, measured in the same run.

#include "plugin/PluginProcessor.h"
#include "../tests/support/EngineProbe.h"

#include <benchmark/benchmark.h>

#include <algorithm>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <sys/resource.h>
#include <time.h>

namespace
{
constexpr int fullSetEventsPerClip = 300;

void fillFullSet (PluginProcessor& p)
{
    const auto lock = probe (p).holdEngine(); // test set-up only
    for (int layer = 0; layer < numLayers; ++layer)
        for (int key = 0; key < numKeys; ++key)
        {
            auto& s = p.getKeyMap (layer)[(size_t) key];
            s.events.clear();
            for (int i = 0; i < fullSetEventsPerClip; ++i)
                s.events.push_back ({ (key + i) % 128, 1 + i % 127, 1 + i % 16, i % 2 == 0, 12.5 + i % 7, i % 11 == 0 });
            s.bpm = 90.0 + key % 40;
            s.tailMs = 250.0;
            s.updateNoteStats();
        }
}

// Microseconds to copy the three key maps of a full set, the trivial baseline of this file.
double mapCopyMicros()
{
    static const double micros = []
    {
        PluginProcessor p;
        fillFullSet (p);
        auto copy = std::make_unique<std::array<KeyMap, numLayers>>();
        constexpr int rounds = 20;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i)
        {
            (*copy)[0] = p.getKeyMap (0);
            (*copy)[1] = p.getKeyMap (1);
            (*copy)[2] = p.getKeyMap (2);
            benchmark::DoNotOptimize (copy->data());
        }
        const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
        return elapsed.count() / rounds;
    }();
    return micros;
}

// Page faults of the process so far (first touches of fresh pages, mostly): a full set's new clips in
// fresh memory cost several hundred of them.
long minorFaults()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// CPU time of this thread, as the benchmarks' own figures are CPU time.
double threadCpuMs()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec * 1.0e3 + (double) now.tv_nsec * 1.0e-6;
}

void reportFaults (benchmark::State& state, long faults)
{
    state.counters["faults"] = benchmark::Counter ((double) faults, benchmark::Counter::kAvgIterations);
}

void reportAgainstMapCopy (benchmark::State& state)
{
    state.counters["vsMapCopy"] =
        benchmark::Counter (mapCopyMicros() * 1.0e-6, benchmark::Counter::kIsIterationInvariantRate
                                                            | benchmark::Counter::kInvert);
}
} // namespace

static void keyMapCopyBaseline (benchmark::State& state)
{
    PluginProcessor p;
    fillFullSet (p);
    auto copy = std::make_unique<std::array<KeyMap, numLayers>>();
    for (auto _ : state)
    {
        (*copy)[0] = p.getKeyMap (0);
        (*copy)[1] = p.getKeyMap (1);
        (*copy)[2] = p.getKeyMap (2);
        benchmark::DoNotOptimize (copy->data());
    }
}
BENCHMARK (keyMapCopyBaseline)->Unit (benchmark::kMillisecond);

static void stateSaveFullSet (benchmark::State& state)
{
    PluginProcessor p;
    fillFullSet (p);
    juce::MemoryBlock block;
    for (auto _ : state)
    {
        p.getStateInformation (block);
        benchmark::DoNotOptimize (block.getData());
    }
    state.counters["bytes"] = (double) block.getSize();
    reportAgainstMapCopy (state);
}
BENCHMARK (stateSaveFullSet)->Unit (benchmark::kMillisecond);

static void stateRestoreFullSet (benchmark::State& state)
{
    PluginProcessor source;
    fillFullSet (source);
    juce::MemoryBlock block;
    source.getStateInformation (block);

    PluginProcessor p;
    const auto faultsBefore = minorFaults();
    for (auto _ : state)
        p.setStateInformation (block.getData(), (int) block.getSize());
    reportFaults (state, minorFaults() - faultsBefore);
    reportAgainstMapCopy (state);
}
BENCHMARK (stateRestoreFullSet)->Unit (benchmark::kMillisecond);

// The writer's own chunk of an empty set, and the same chunk with 64000 extra root attributes (about
// 700 KB, of 4000 names: more different names are refused before the parser): the reader's time must grow
// with the text, not with its square.
static void stateRestoreManyRootAttributes (benchmark::State& state)
{
    PluginProcessor source;
    juce::MemoryBlock written;
    source.getStateInformation (written);
    std::string text (static_cast<const char*> (written.getData()) + 8, written.getSize() - 9);
    const auto extraAttributes = (int) state.range (0);
    std::string extra;
    for (int i = 0; i < extraAttributes; ++i)
        extra += " x" + std::to_string (i % 4000) + "=\"" + std::to_string (i % 10) + "\"";
    text.insert (text.find ("<VexilloState") + std::strlen ("<VexilloState"), extra);

    juce::MemoryOutputStream block;
    block.write ("VC2!", 4);
    block.writeInt ((int) text.size());
    block.write (text.data(), text.size());
    block.writeByte (0);

    PluginProcessor p;
    for (auto _ : state)
        p.setStateInformation (block.getData(), (int) block.getDataSize());
    state.counters["bytes"] = (double) block.getDataSize();
}
BENCHMARK (stateRestoreManyRootAttributes)->Arg (0)->Arg (16000)->Arg (64000)->Unit (benchmark::kMillisecond);

static void presetSaveFullSet (benchmark::State& state)
{
    const juce::TemporaryFile temp (".sketch");
    PluginProcessor p;
    fillFullSet (p);
    for (auto _ : state)
        benchmark::DoNotOptimize (p.writePresetFile (temp.getFile()));
    state.counters["bytes"] = (double) temp.getFile().getSize();
    reportAgainstMapCopy (state);
}
BENCHMARK (presetSaveFullSet)->Unit (benchmark::kMillisecond);

namespace
{
void writeFullSetPreset (const juce::File& file)
{
    PluginProcessor source;
    fillFullSet (source);
    source.writePresetFile (file);
}

// The processor's timer ticks (16 ms) between two loads a quarter of a second apart, a musician stepping
// through presets quickly; they are the host's message loop, not part of the load.
constexpr int ticksBetweenLoads = 16;
} // namespace

static void presetLoadFullSet (benchmark::State& state)
{
    const juce::TemporaryFile temp (".sketch");
    writeFullSetPreset (temp.getFile());

    PluginProcessor p;
    long faults = 0;
    for (auto _ : state)
    {
        const auto faultsBefore = minorFaults();
        benchmark::DoNotOptimize (p.loadPresetFile (temp.getFile()));
        faults += minorFaults() - faultsBefore;
        state.PauseTiming();
        for (int tick = 0; tick < ticksBetweenLoads; ++tick)
            p.serviceClipStorage();
        state.ResumeTiming();
    }
    reportFaults (state, faults);
    reportAgainstMapCopy (state);
}
BENCHMARK (presetLoadFullSet)->Unit (benchmark::kMillisecond);

// Loads with no timer tick between them (a script, or a host restoring presets in a loop): the clips
// take memory nobody prepared.
static void presetLoadFullSetBackToBack (benchmark::State& state)
{
    const juce::TemporaryFile temp (".sketch");
    writeFullSetPreset (temp.getFile());

    PluginProcessor p;
    const auto faultsBefore = minorFaults();
    for (auto _ : state)
        benchmark::DoNotOptimize (p.loadPresetFile (temp.getFile()));
    reportFaults (state, minorFaults() - faultsBefore);
    reportAgainstMapCopy (state);
}
BENCHMARK (presetLoadFullSetBackToBack)->Unit (benchmark::kMillisecond);

// The timer's ticks that ready the next load's clip storage after a load, all of them per load; the
// longest one (CPU time, page faults included) is what the window may feel, in "maxTickMs".
static void presetLoadStorageTicks (benchmark::State& state)
{
    const juce::TemporaryFile temp (".sketch");
    writeFullSetPreset (temp.getFile());

    PluginProcessor p;
    double longestMs = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        p.loadPresetFile (temp.getFile());
        state.ResumeTiming();
        for (int tick = 0; tick < ticksBetweenLoads; ++tick)
        {
            const auto start = threadCpuMs();
            p.serviceClipStorage();
            longestMs = std::max (longestMs, threadCpuMs() - start);
        }
    }
    state.counters["maxTickMs"] = longestMs;
}
BENCHMARK (presetLoadStorageTicks)->Unit (benchmark::kMillisecond);
