// What a musician feels when clips leave and enter the window: writing the drag-out file when keys leave the
// window, copying and pasting clip XML, and reading a dropped file while the pointer hovers (the worst case
// being the largest file the reader takes, which it must refuse quickly). "vsClipCopy" is the time of one
// operation divided by the time of merely copying the clips involved, measured in the same run.

#include "exchange/ClipImport.h"
#include "../tests/support/ProcessorTestAccess.h"
#include "exchange/ClipMidiFile.h"
#include "exchange/ClipPaste.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>

namespace ex = vexillo::exchange;

namespace
{
constexpr int eventsPerClip = 300;
constexpr int keysPerSelection = 24;
constexpr int firstKey = 60;

KeySequence busyClip (int key)
{
    KeySequence s;
    for (int i = 0; i < eventsPerClip; ++i)
        s.events.push_back ({ (key + i / 2) % 128, i % 2 == 0 ? 1 + i % 127 : 0, 1 + i % 16, i % 2 == 0, 12.5 + i % 7, false });
    s.bpm = 90.0 + key % 40;
    s.tailMs = 250.0;
    s.updateNoteStats();
    return s;
}

std::set<int> selectionKeys()
{
    std::set<int> keys;
    for (int k = 0; k < keysPerSelection; ++k)
        keys.insert (firstKey + k);
    return keys;
}

void fillLayers (PluginProcessor& p, int layers)
{
    const std::lock_guard<std::mutex> lock (internals (p).engineMutex); // set-up only
    for (int layer = 0; layer < layers; ++layer)
        for (const int key : selectionKeys())
            p.getKeyMap (layer)[(size_t) key] = busyClip (key);
}

// Microseconds to copy one selection's clips out of the processor: the baseline of this file.
double clipCopyMicros()
{
    static const double micros = []
    {
        PluginProcessor p;
        fillLayers (p, 1);
        constexpr int rounds = 2000;
        for (const int key : selectionKeys()) // warm the allocator as the benchmark loop does
            benchmark::DoNotOptimize (p.getKeySequence (key, 0));
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i)
            for (const int key : selectionKeys())
                benchmark::DoNotOptimize (p.getKeySequence (key, 0));
        const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
        return elapsed.count() / rounds;
    }();
    return micros;
}

void reportAgainstBaseline (benchmark::State& state, double copies = 1.0)
{
    state.counters["vsClipCopy"] = benchmark::Counter (clipCopyMicros() * copies * 1.0e-6,
                                                       benchmark::Counter::kIsIterationInvariantRate
                                                           | benchmark::Counter::kInvert);
}

void clipCopyBaseline (benchmark::State& state)
{
    PluginProcessor p;
    fillLayers (p, 1);
    for (auto _ : state)
        for (const int key : selectionKeys())
            benchmark::DoNotOptimize (p.getKeySequence (key, 0));
    reportAgainstBaseline (state);
}
BENCHMARK (clipCopyBaseline)->Unit (benchmark::kMicrosecond);

// The drag-out: 24 keys of 300 events read, quantised, built and written as one file.
void clipExportDrag (benchmark::State& state)
{
    PluginProcessor p;
    fillLayers (p, 1);
    internals (p).settings.inputQuantPower = true;
    const auto folder = juce::File::createTempFile ("bench");
    folder.createDirectory();
    for (auto _ : state)
        benchmark::DoNotOptimize (ex::writeClipExport (ex::clipsForExport (p, selectionKeys(), 0), folder));
    folder.deleteRecursively();
    reportAgainstBaseline (state);
}
BENCHMARK (clipExportDrag)->Unit (benchmark::kMillisecond);

// Ctrl+C of 24 keys on each of three layers, and Ctrl+V of that text on one key (one undo step).
void clipCopyXmlThreeLayers (benchmark::State& state)
{
    PluginProcessor p;
    p.setVisibleLayerCount (3);
    fillLayers (p, 3);
    const ex::KeySelection selection { { 0, selectionKeys() }, { 1, selectionKeys() }, { 2, selectionKeys() } };
    for (auto _ : state)
        benchmark::DoNotOptimize (ex::copyClipsText (p, selection));
    reportAgainstBaseline (state, 3.0);
}
BENCHMARK (clipCopyXmlThreeLayers)->Unit (benchmark::kMillisecond);

void clipPasteXmlThreeLayers (benchmark::State& state)
{
    PluginProcessor p;
    p.setVisibleLayerCount (3);
    fillLayers (p, 3);
    const auto text = ex::copyClipsText (p, { { 0, selectionKeys() }, { 1, selectionKeys() }, { 2, selectionKeys() } });
    for (auto _ : state)
        benchmark::DoNotOptimize (ex::pasteClipsFromText (p, text, { { 2, { 30 } } }, true, false));
    state.counters["textBytes"] = (double) text.getNumBytesAsUTF8();
    reportAgainstBaseline (state, 3.0);
}
BENCHMARK (clipPasteXmlThreeLayers)->Unit (benchmark::kMillisecond);

// A dropped 24-track file of the drag-out's kind, read as the hover preview reads it.
void clipImportMidiFile (benchmark::State& state)
{
    std::vector<KeyedSequence> clips;
    for (const int key : selectionKeys())
        clips.push_back ({ key, busyClip (key) });
    juce::MemoryOutputStream bytes;
    ex::buildClipMidiFile (clips).writeTo (bytes, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize (ex::readMidiClipData (bytes.getData(), bytes.getDataSize()));
    state.counters["fileBytes"] = (double) bytes.getDataSize();
    reportAgainstBaseline (state);
}
BENCHMARK (clipImportMidiFile)->Unit (benchmark::kMillisecond);

// The worst a hovered MIDI file can cost: the largest file the reader takes, one track of unreleased
// notes past the event limit, refused.
void clipImportRefusesLargestMidiFile (benchmark::State& state)
{
    std::vector<uint8_t> file { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k' };
    const auto events = (uint32_t) ((ex::clipimport::maxMidiFileBytes - 30) / 3);
    const uint32_t trackBytes = 1 + events * 3;
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back ((uint8_t) (trackBytes >> shift));
    file.insert (file.end(), { 0x00, 0x90, 0, 100 });
    for (uint32_t i = 1; i < events; ++i)
        file.insert (file.end(), { 0x00, (uint8_t) (i % 128), 100 });
    for (auto _ : state)
        benchmark::DoNotOptimize (ex::readMidiClipData (file.data(), file.size()));
    state.counters["fileBytes"] = (double) file.size();
}
BENCHMARK (clipImportRefusesLargestMidiFile)->Unit (benchmark::kMillisecond);

// The worst a hovered ".alc" file can cost: gzip that unpacks past the text limit, refused.
void clipImportRefusesGzipBomb (benchmark::State& state)
{
    juce::MemoryOutputStream out;
    {
        juce::GZIPCompressorOutputStream gz (out, 9, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        const std::vector<char> spaces (1 << 20, ' ');
        for (size_t written = 0; written <= ex::clipimport::maxAlcTextBytes; written += spaces.size())
            gz.write (spaces.data(), spaces.size());
    }
    for (auto _ : state)
        benchmark::DoNotOptimize (ex::readAlcClipData (out.getData(), out.getDataSize()));
    state.counters["fileBytes"] = (double) out.getDataSize();
}
BENCHMARK (clipImportRefusesGzipBomb)->Unit (benchmark::kMillisecond);
} // namespace
