#include "BusyWindow.h"
#include "plugin/PluginProcessor.h"
#include "views/MidiNoteEditor.h"
#include "../tests/support/EngineProbe.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <random>

// What the host's audio thread and a musician's set-up cost: processBlock in a heavy scene against a MIDI
// pass-through baseline of the same processor, at 48 kHz, and a full set saved and restored as the host
// does when it copies an instance (saving and restoring apart are in StateBenchmarks.cpp).
//
// rt_percent is the CPU time of one block as a percentage of the block's real-time duration (1 = 1 % of
// the audio thread's budget for that block).

namespace
{
constexpr double sampleRate = 48000.0;

class BenchPlayHead : public juce::AudioPlayHead
{
public:
    double bpm = 120.0;
    double ppq = 0.0;
    int64_t time = 0;
    bool playing = true;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setPpqPosition (ppq);
        info.setTimeInSamples (time);
        info.setIsPlaying (playing);
        return info;
    }
};

// A clip of numNotes notes over about two bars, on channel 1 mostly, every note released.
KeySequence benchClip (std::mt19937& rng, int numNotes)
{
    std::uniform_int_distribution<int> pitch (36, 96), velocity (40, 127), channel (1, 4);
    KeySequence s;
    const double stepMs = 4000.0 / (numNotes * 2);
    for (int i = 0; i < numNotes; ++i)
    {
        const int note = pitch (rng);
        const int ch = channel (rng) == 4 ? 2 : 1;
        s.events.push_back ({ note, velocity (rng), ch, true, i == 0 ? 0.0 : stepMs, false });
        s.events.push_back ({ note, 0, ch, false, stepMs * 0.9, false });
    }
    s.tailMs = stepMs;
    s.updateNoteStats();
    return s;
}

// Fills layers with keysPerLayer clips of notesPerClip notes, keys spread over the keyboard.
void fillLayers (PluginProcessor& p, int layers, int keysPerLayer, int notesPerClip, unsigned seed)
{
    std::mt19937 rng (seed);
    auto maps = std::make_unique<std::array<KeyMap, numLayers>>();
    for (int layer = 0; layer < layers; ++layer)
        for (int i = 0; i < keysPerLayer; ++i)
            (*maps)[(size_t) layer][(size_t) ((i * 37 + 5) % numKeys)] = benchClip (rng, notesPerClip);

    const auto lock = probe (p).holdEngine();
    for (int layer = 0; layer < layers; ++layer)
        std::swap (p.getKeyMap (layer), (*maps)[(size_t) layer]);
    probe (p).placeScaleRefitPending (true);
}

// The keys that fillLayers gives clips on layer 0, outside the modifier octave.
std::vector<int> clipKeys (int keysPerLayer)
{
    std::vector<int> keys;
    for (int i = 0; i < keysPerLayer; ++i)
        if (const int k = (i * 37 + 5) % numKeys; k < 48 || k >= 60)
            keys.push_back (k);
    return keys;
}

// Drives one processor block by block with a repeating pattern of input: clip keys struck again while
// they play (overflow voices), the sustain pedal going down and up, and the record key held throughout.
struct Scene
{
    PluginProcessor processor;
    BenchPlayHead head;
    juce::AudioBuffer<float> audio { 2, 2048 };
    juce::MidiBuffer midi;
    std::vector<int> keys;
    int blockSize = 256;
    int64_t block = 0;
    int64_t eventsOut = 0; // MIDI events the processor sent, to show how busy the scene is

    Scene (int n, bool heavy) : blockSize (n)
    {
        midi.ensureSize (65536);
        processor.setRateAndBufferSizeDetails (sampleRate, n);
        processor.setPlayHead (&head);
        processor.prepareToPlay (sampleRate, n);

        if (heavy)
        {
            fillLayers (processor, numLayers, 40, 40, 1);
            auto& s = probe (processor).settingsToPlace();
            s.keyboardInteraction = LayerMode::cascade;
            s.cascadeEnabled = true;
            s.loopEnabled = true;
            s.triggerMode = TriggerMode::oneShot;
            s.liveResample = true;
            processor.setVisibleLayerCount (3);
        }
        keys = clipKeys (40);

        // Every clip key struck once, the record key pressed and held.
        midi.addEvent (juce::MidiMessage::noteOn (1, probe (processor).input().modifierOctave, (juce::uint8) 100), 0);
        for (size_t i = 0; i < keys.size(); ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, keys[i], (juce::uint8) 100), (int) (i % (size_t) n));
        run();
        for (int i = 0; i < 20; ++i)
            run();
    }

    void run()
    {
        // Every fourth block strikes one clip key again (a new voice while the old one plays on) and
        // releases it two blocks later; the pedal changes every 64 blocks.
        if (block % 4 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, keys[(size_t) (block / 4) % keys.size()], (juce::uint8) 90), 0);
        if (block % 4 == 2)
            midi.addEvent (juce::MidiMessage::noteOff (1, keys[(size_t) (block / 4) % keys.size()]), blockSize - 1);
        if (block % 64 == 0)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, (block / 64) % 2 == 0 ? 127 : 0), 0);

        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, blockSize);
        processor.processBlock (view, midi);
        eventsOut += midi.getNumEvents();
        midi.clear();

        head.time += blockSize;
        head.ppq += blockSize / sampleRate * head.bpm / 60.0;
        ++block;
    }
};

// rt_percent: CPU time of one block as a percentage of the block's real-time duration.
void reportRealTimeFraction (benchmark::State& state, int blockSize)
{
    state.counters["rt_percent"] = benchmark::Counter ((double) state.iterations() * blockSize / sampleRate / 100.0,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void heavySceneBlock (benchmark::State& state)
{
    const int n = (int) state.range (0);
    Scene scene (n, true);
    const auto eventsBefore = scene.eventsOut;
    for (auto _ : state)
        scene.run();
    reportRealTimeFraction (state, n);
    state.counters["events_per_block"] = (double) (scene.eventsOut - eventsBefore) / (double) state.iterations();
}

void passThroughBlock (benchmark::State& state)
{
    // The same input through the same processor with its bypass on: MIDI passes unchanged and is counted.
    const int n = (int) state.range (0);
    Scene scene (n, false);
    scene.processor.getBypassParameter()->setValueNotifyingHost (1.0f);
    scene.run();
    for (auto _ : state)
        scene.run();
    reportRealTimeFraction (state, n);
}

// A full set: three layers of 128 clips of 150 notes (300 events) each, as in StateBenchmarks.cpp.
std::unique_ptr<PluginProcessor> fullSet()
{
    auto p = std::make_unique<PluginProcessor>();
    fillLayers (*p, numLayers, numKeys, 150, 2);
    return p;
}

void stateRoundTripFullSet (benchmark::State& state)
{
    const auto set = fullSet();
    auto& p = *set;
    PluginProcessor target;
    juce::MemoryBlock block;
    for (auto _ : state)
    {
        p.getStateInformation (block);
        target.setStateInformation (block.getData(), (int) block.getSize());
    }
}
//==================================================================================================
// The longest time the message thread holds engineMutex in one operation on a full set: the audio
// callback may wait that long. longestHoldUs is the longest single hold over all iterations.

void reportLongestHold (benchmark::State& state, int64_t longestNs)
{
    state.counters["longestHoldUs"] = (double) longestNs / 1000.0;
}

// Runs op once per iteration and reports the longest single hold of the runs: longestHoldUs over all of
// them, medianLongestHoldUs the median run's (on a machine shared with builds, a hold the scheduler
// interrupts shows in the first figure only).
template <typename Prepare, typename Op>
void measureHolds (benchmark::State& state, PluginProcessor& p, Prepare prepare, Op op)
{
    std::vector<int64_t> longest;
    auto& longestHold = internals (p).longestMessageHoldNs; // door: the engine's own timing of its lock holds
    for (auto _ : state)
    {
        state.PauseTiming();
        prepare();
        longestHold.store (0);
        state.ResumeTiming();
        op();
        longest.push_back (longestHold.load());
    }
    std::sort (longest.begin(), longest.end());
    reportLongestHold (state, longest.empty() ? 0 : longest.back());
    state.counters["medianLongestHoldUs"] = longest.empty() ? 0.0 : (double) longest[longest.size() / 2] / 1000.0;
}

void holdStateSave (benchmark::State& state)
{
    const auto set = fullSet();
    juce::MemoryBlock block;
    measureHolds (state, *set, [] {}, [&] { set->getStateInformation (block); });
}

void holdStateRestore (benchmark::State& state)
{
    const auto set = fullSet();
    juce::MemoryBlock block;
    set->getStateInformation (block);
    PluginProcessor p;
    measureHolds (state, p, [] {}, [&] { p.setStateInformation (block.getData(), (int) block.getSize()); });
}

void holdPresetSave (benchmark::State& state)
{
    const juce::TemporaryFile temp (".sketch");
    const auto set = fullSet();
    measureHolds (state, *set, [] {}, [&] { set->writePresetFile (temp.getFile()); });
}

void holdPresetLoad (benchmark::State& state)
{
    const juce::TemporaryFile temp (".sketch");
    fullSet()->writePresetFile (temp.getFile());
    const auto set = fullSet();
    // Each load pushes a whole-state step; the storage service frees what the history lets go of.
    measureHolds (state, *set, [&] { set->serviceClipStorage(); }, [&] { set->loadPresetFile (temp.getFile()); });
}

void holdHistoryUpkeep (benchmark::State& state)
{
    // The timer's storage service after a preset load pushed the 65th whole-state step out of the history.
    const juce::TemporaryFile temp (".sketch");
    fullSet()->writePresetFile (temp.getFile());
    const auto set = fullSet();
    for (size_t i = 0; i < UndoHistory::maxSteps; ++i)
        set->loadPresetFile (temp.getFile());
    measureHolds (state, *set, [&] { set->loadPresetFile (temp.getFile()); }, [&] { set->serviceClipStorage(); });
}

void holdEditorStoreLayer (benchmark::State& state)
{
    // The editor stores a whole layer of 128 clips of 300 events as one undo step.
    const auto set = fullSet();
    std::mt19937 rng (3);
    std::vector<KeyedSequence> clips;
    for (int key = 0; key < numKeys; ++key)
        clips.push_back ({ key, benchClip (rng, 150) });
    measureHolds (state, *set, [&] { set->serviceClipStorage(); }, [&] { set->setKeySequences (clips, {}, 1, false); });
}

void holdEditorLayerEdits (benchmark::State& state)
{
    // A multi-layer edit of every key of the three layers.
    const auto set = fullSet();
    std::mt19937 rng (4);
    std::vector<LayerEdit> edits;
    for (int layer = 0; layer < numLayers; ++layer)
    {
        LayerEdit edit;
        edit.layer = layer;
        for (int key = 0; key < numKeys; ++key)
            edit.sequences.push_back ({ key, benchClip (rng, 150) });
        edits.push_back (std::move (edit));
    }
    measureHolds (state, *set, [&] { set->serviceClipStorage(); }, [&] { set->applyLayerEdits (edits); });
}

void holdEditorReads (benchmark::State& state)
{
    // The editor's readers while 40 clips of 150 notes play on the main layer and a take runs.
    Scene scene (256, true);
    auto& p = scene.processor;
    fillLayers (p, 1, numKeys, 150, 5);
    for (int i = 0; i < 8; ++i)
        scene.run();

    const std::function<void()> readers[] = {
        [&] { benchmark::DoNotOptimize (p.getKeySequence (60, 0)); },
        [&] { benchmark::DoNotOptimize (p.getKeyNoteCount (60, 0)); },
        [&] { benchmark::DoNotOptimize (p.getSoundingEventIndices (0)); },
        [&] { benchmark::DoNotOptimize (p.getSoundingPitches (0)); },
        [&] { benchmark::DoNotOptimize (p.getActiveKeys (0)); },
        [&] { benchmark::DoNotOptimize (p.getPlayheadPositions (0)); },
        [&] { benchmark::DoNotOptimize (p.getCascadeTriggers()); },
        [&] { benchmark::DoNotOptimize (p.getRecordTargetKeys()); },
        [&] { benchmark::DoNotOptimize (p.getRecordingPreview()); },
        [&] { benchmark::DoNotOptimize (p.getHeldPositionMs (60, 0)); },
    };
    const auto which = (size_t) state.range (0);
    measureHolds (state, p, [&] { scene.run(); }, readers[which]);
}

void holdKeyboardsRefresh (benchmark::State& state)
{
    // The keyboards' refresh of a window showing three layers, every key of every layer holding a clip of
    // 40 notes, clips playing on every layer. holdsPerRefresh: the most engine-lock holds of one refresh
    // (one snapshot per layer); holdsPerTwoTicks: those of the window's two timer ticks around it, and
    // holdsPerTwoTicksStripsOpen with a strip open over every layer.
    vexillo::bench::BusyWindow window;
    auto& p = *window.processor;
    fillLayers (p, numLayers, numKeys, 40, 6);
    window.strike();
    for (int block = 0; block < 4; ++block)
        window.play();
    auto& editor = *window.editor;
    editor.timerCallback();
    editor.timerCallback();

    auto& holds = internals (p).messageHoldCount; // door: the engine lock's acquisition count
    uint64_t mostHolds = 0;
    std::vector<int64_t> longest;
    auto& longestHold = internals (p).longestMessageHoldNs; // door: the lock's longest hold
    for (auto _ : state)
    {
        state.PauseTiming();
        window.play();
        longestHold.store (0);
        const auto before = holds.load();
        state.ResumeTiming();
        editor.keyboards().sync();
        mostHolds = std::max (mostHolds, holds.load() - before);
        longest.push_back (longestHold.load());
    }
    std::sort (longest.begin(), longest.end());
    reportLongestHold (state, longest.empty() ? 0 : longest.back());
    state.counters["medianLongestHoldUs"] = longest.empty() ? 0.0 : (double) longest[longest.size() / 2] / 1000.0;
    state.counters["holdsPerRefresh"] = (double) mostHolds;

    const auto beforeTicks = holds.load();
    editor.timerCallback();
    editor.timerCallback();
    state.counters["holdsPerTwoTicks"] = (double) (holds.load() - beforeTicks);

    // The same two ticks with a strip open over every layer: the strips read each layer once a tick and
    // the keyboards' refresh takes their readings over.
    for (int layer = 0; layer < numLayers; ++layer)
        editor.strips().openKeyInStrip (27, layer);
    editor.timerCallback();
    editor.timerCallback();
    const auto beforeStripTicks = holds.load();
    editor.timerCallback();
    editor.timerCallback();
    state.counters["holdsPerTwoTicksStripsOpen"] = (double) (holds.load() - beforeStripTicks);
    int stripsOpen = 0;
    for (int layer = 0; layer < numLayers; ++layer)
        if (auto* strip = editor.getNoteEditor (layer); strip != nullptr && strip->isVisible())
            ++stripsOpen;
    state.counters["stripsOpen"] = stripsOpen;
    editor.strips().closeAllStrips();
    state.counters["playingKeys"] = (double) (p.getActiveKeys (0).size() + p.getActiveKeys (1).size() + p.getActiveKeys (2).size());
}
} // namespace

BENCHMARK (holdStateSave)->Unit (benchmark::kMillisecond);
BENCHMARK (holdStateRestore)->Unit (benchmark::kMillisecond);
BENCHMARK (holdPresetSave)->Iterations (20)->Unit (benchmark::kMillisecond);
BENCHMARK (holdPresetLoad)->Iterations (20)->Unit (benchmark::kMillisecond);
BENCHMARK (holdHistoryUpkeep)->Iterations (40)->Unit (benchmark::kMillisecond);
BENCHMARK (holdEditorStoreLayer)->Unit (benchmark::kMillisecond);
BENCHMARK (holdEditorLayerEdits)->Unit (benchmark::kMillisecond);
BENCHMARK (holdEditorReads)->DenseRange (0, 9)->Unit (benchmark::kMicrosecond);
BENCHMARK (holdKeyboardsRefresh)->Unit (benchmark::kMicrosecond);

BENCHMARK (heavySceneBlock)->Arg (32)->Arg (256)->Arg (1024)->Unit (benchmark::kMicrosecond);
BENCHMARK (passThroughBlock)->Arg (32)->Arg (256)->Arg (1024)->Unit (benchmark::kMicrosecond);
BENCHMARK (stateRoundTripFullSet)->Unit (benchmark::kMillisecond);
