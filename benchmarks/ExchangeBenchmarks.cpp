// What a musician feels when clips leave and enter the window: writing the drag-out file when keys leave the
// window, copying and pasting clip XML, and reading a dropped file while the pointer hovers (the worst case
// being the largest file the reader takes, which it must refuse quickly). "vsClipCopy" is the time of one
// operation divided by the time of merely copying the clips involved, measured in the same run.

#include "exchange/ClipImport.h"
#include "../tests/support/NamesSharingABucket.h"
#include "../tests/support/EngineProbe.h"
#include "exchange/ClipMidiFile.h"
#include "exchange/ClipPaste.h"
#include "exchange/ClipXml.h"
#include "state/AttributeReading.h"
#include "state/KeyMapXml.h"
#include "editor/StripSync.h"
#include "plugin/PluginProcessor.h"
#include "views/MidiNoteEditor.h"

#include "BusyWindow.h"
#include "ClipboardReader.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <malloc.h>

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

void fillExchangeLayers (PluginProcessor& p, int layers)
{
    const auto lock = probe (p).holdEngine(); // set-up only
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
        fillExchangeLayers (p, 1);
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
    fillExchangeLayers (p, 1);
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
    fillExchangeLayers (p, 1);
    probe (p).settingsToPlace().inputQuantPower = true;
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
    fillExchangeLayers (p, 3);
    const ex::KeySelection selection { { 0, selectionKeys() }, { 1, selectionKeys() }, { 2, selectionKeys() } };
    for (auto _ : state)
        benchmark::DoNotOptimize (ex::copyClipsText (p, selection));
    reportAgainstBaseline (state, 3.0);
}
BENCHMARK (clipCopyXmlThreeLayers)->Unit (benchmark::kMillisecond);

// Ctrl+C of the largest clip a paste accepts: one key holding as many events as the clip text's limit holds,
// each written at its longest (three-digit notes and velocities, two-digit channels, waits of 17 significant
// digits), some 4 MB of text. The text is checked against the reader once, outside the timing.
KeySequence clipOfLongEvents (int events)
{
    KeySequence s;
    s.bpm = 97.25;
    s.tailMs = 250.0;
    s.events.reserve ((size_t) events);
    for (int i = 0; i < events; ++i)
    {
        const bool on = i % 2 == 0;
        const double fraction = std::fmod (i * 0.6180339887498949, 1.0);
        s.events.push_back ({ 100 + (i / 2) % 28, on ? 100 + i % 28 : 0, 10 + i % 7, on, 1000.0 + 8999.0 * fraction, false });
    }
    s.updateNoteStats();
    return s;
}

KeySequence largestCopyableClip()
{
    // The bytes an event takes, from a written sample; then the count that leaves a little room below the
    // limit for the waits that write shorter or longer than the sample's.
    constexpr int sample = 4096;
    PluginProcessor p;
    {
        const auto lock = probe (p).holdEngine(); // set-up only
        p.getKeyMap (0)[60] = clipOfLongEvents (sample);
    }
    const auto sampleBytes = (double) ex::copyClipsText (p, { { 0, { 60 } } }).getNumBytesAsUTF8();
    return clipOfLongEvents ((int) (0.995 * (double) ex::clipxml::maxTextBytes / (sampleBytes / sample)));
}

void clipCopyLargestXml (benchmark::State& state)
{
    PluginProcessor p;
    {
        const auto lock = probe (p).holdEngine(); // set-up only
        p.getKeyMap (0)[60] = largestCopyableClip();
    }
    const ex::KeySelection selection { { 0, { 60 } } };
    const auto text = ex::copyClipsText (p, selection);
    const auto read = ex::readClipXml (text);
    if (! read.has_value() || read->entries.size() != 1
        || read->entries.begin()->second.events.size() != p.getKeySequence (60, 0).events.size())
        state.SkipWithError ("the paste does not take the copied text whole");
    for (auto _ : state)
        benchmark::DoNotOptimize (ex::copyClipsText (p, selection));
    state.counters["textBytes"] = (double) text.getNumBytesAsUTF8();
    state.counters["events"] = (double) p.getKeySequence (60, 0).events.size();
}
BENCHMARK (clipCopyLargestXml)->Unit (benchmark::kMillisecond);

// The whole Ctrl+C of that clip in the window, up to another program holding its first chunk: the key
// press on the selected key, the text built, put on the clipboard (our own X connection taking the
// selection from the program that held it) and served to a reader until it has read the first chunk of
// the incremental transfer. Wall time: the path waits on the X server and the reader between its steps.
// Needs an X display (Xvfb will do).
void clipCopyLargestToClipboard (benchmark::State& state)
{
    vexillo::bench::ClipboardReader reader;
    if (! reader.isOpen())
    {
        state.SkipWithError ("no X display");
        return;
    }
    auto processor = vexillo::bench::makeProcessor();
    {
        const auto lock = probe (*processor).holdEngine(); // set-up only
        processor->getKeyMap (0)[60] = largestCopyableClip();
    }
    PluginEditor editor (*processor);
    auto* keyboard = editor.getLayerKeyboard (0);
    keyboard->setSelectedKeys ({ 60 });
    const juce::KeyPress copyPress ('C', juce::ModifierKeys::commandModifier, 0);
    const auto textBytes = ex::copyClipsText (*processor, { { 0, { 60 } } }).getNumBytesAsUTF8();

    auto* messages = juce::MessageManager::getInstance();
    const auto copyAndServe = [&]
    {
        keyboard->keyPressed (copyPress);
        reader.ask();
        while (! reader.step())
            messages->runDispatchLoopUntil (0); // one turn: what has arrived, or a 1 ms sleep
    };

    reader.takeClipboardWithANewWindow();
    copyAndServe(); // opens the window's clipboard connection
    if (reader.firstChunkBytes() == 0)
        state.SkipWithError ("the reader got no chunk of the copy");
    for (auto _ : state)
    {
        state.PauseTiming();
        reader.takeClipboardWithANewWindow();
        messages->runDispatchLoopUntil (5); // the window learns the clipboard was taken
        state.ResumeTiming();

        copyAndServe();
    }
    state.counters["textBytes"] = (double) textBytes;
    state.counters["firstChunkBytes"] = (double) reader.firstChunkBytes();
}
BENCHMARK (clipCopyLargestToClipboard)->Unit (benchmark::kMillisecond)->UseRealTime();

// A Ctrl+C that a paste would refuse, up to the copy's refusal (nothing goes on the clipboard): keys of
// notes struck and released in turn, as a recording holds them, all selected. Two keys of 24000 notes write
// some 4.4 MB, just past the 4 MiB a paste reads, and are written before they are refused; three keys of
// the longest take the engine records (262144 events each) would write about 35 MB, and are refused
// before anything is written.
void clipCopyRefused (benchmark::State& state)
{
    const auto keys = (int) state.range (0);
    const auto events = (int) state.range (1);
    KeySequence clip;
    clip.events.reserve ((size_t) events);
    for (int i = 0; i < events; ++i)
    {
        const bool on = i % 2 == 0;
        clip.events.push_back ({ 36 + (i / 2) % 48, on ? 64 + (i / 2) % 60 : 0, 1 + (i / 2) % 16, on, on ? 125.0 : 60.0, false });
    }
    clip.updateNoteStats();

    PluginProcessor p;
    ex::KeySelection selection;
    {
        const auto lock = probe (p).holdEngine(); // set-up only
        for (int k = 0; k < keys; ++k)
        {
            p.getKeyMap (0)[(size_t) (firstKey + k)] = clip;
            selection[0].insert (firstKey + k);
        }
    }
    if (! ex::clipCopyText (selection, ex::accessTo (p).read).isRefused())
        state.SkipWithError ("the copy was taken");
    for (auto _ : state)
        benchmark::DoNotOptimize (ex::clipCopyText (selection, ex::accessTo (p).read));
    state.counters["events"] = (double) keys * events;
}
BENCHMARK (clipCopyRefused)->Args ({ 2, 48000 })->Args ({ 3, 262144 })->Unit (benchmark::kMillisecond);

void clipPasteXmlThreeLayers (benchmark::State& state)
{
    PluginProcessor p;
    p.setVisibleLayerCount (3);
    fillExchangeLayers (p, 3);
    const auto text = ex::copyClipsText (p, { { 0, selectionKeys() }, { 1, selectionKeys() }, { 2, selectionKeys() } });
    for (auto _ : state)
        benchmark::DoNotOptimize (ex::pasteClipsFromText (p, p, text, { { 2, { 30 } } }, true, false));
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

// Hostile MIDI files inside the reader's limits, as bytes: each is read whole by the hover preview and again
// by the drop, on the message thread.
using FileBytes = std::vector<uint8_t>;

void appendBigEndian (FileBytes& bytes, uint32_t value, int count)
{
    for (int shift = 8 * (count - 1); shift >= 0; shift -= 8)
        bytes.push_back ((uint8_t) (value >> shift));
}

FileBytes midiFileOf (const std::vector<FileBytes>& tracks)
{
    FileBytes file { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1 };
    appendBigEndian (file, (uint32_t) tracks.size(), 2);
    appendBigEndian (file, 960, 2);
    for (const auto& track : tracks)
    {
        file.insert (file.end(), { 'M', 'T', 'r', 'k' });
        appendBigEndian (file, (uint32_t) track.size(), 4);
        file.insert (file.end(), track.begin(), track.end());
    }
    return file;
}

// count notes of one tick each, struck and released in turn on changing pitches, in running status.
FileBytes noteRun (int count)
{
    FileBytes track { 0x00, 0x90, 60, 100, 0x01, 60, 0 };
    for (int i = 1; i < count; ++i)
        track.insert (track.end(), { 0x00, (uint8_t) (i % 128), 100, 0x01, (uint8_t) (i % 128), 0 });
    return track;
}

// The event limit's worth of events in the costliest forms that still make a clip.
FileBytes hostileMidiFile (int kind)
{
    constexpr int fileEvents = ex::clipimport::maxEventsPerFile;
    constexpr int clipEvents = ex::clipimport::maxEventsPerClip;
    switch (kind)
    {
        case 0: // tracks of notes up to the file's limit, each a clip at the clip's limit
        {
            std::vector<FileBytes> tracks;
            for (int left = fileEvents; left >= 4; left -= clipEvents)
                tracks.push_back (noteRun (std::min (left, clipEvents) / 2 - 1));
            return midiFileOf (tracks);
        }
        case 1: // one note and the rest sysex of 10 data bytes, each kept on the heap, twice
        case 7: // the same without its note: read whole, then refused
        {
            auto track = kind == 1 ? noteRun (1) : FileBytes { 0x00, 0xF0, 0x01, 0xF7, 0x00, 0xF0, 0x01, 0xF7 };
            for (int i = 2; i < fileEvents - 1; ++i)
            {
                track.insert (track.end(), { 0x00, 0xF0, 11 });
                track.insert (track.end(), 10, (uint8_t) 0x11);
                track.push_back (0xF7);
            }
            return midiFileOf ({ track });
        }
        case 2: // as many note tracks as a file can declare, each with a tempo of its own (refused)
        {
            std::vector<FileBytes> tracks;
            for (int t = 0; t < 32767; ++t)
                tracks.push_back ({ 0x00, 0xFF, 0x51, 0x03, (uint8_t) (t >> 8), (uint8_t) t, 0x20, 0x00, 0x90, 60, 100, 0x01, 0x80, 60, 0 });
            return midiFileOf (tracks);
        }
        case 3: // a tempo change before every note of a clip at the limit, the tempo map in the note track
        {
            FileBytes track;
            for (int i = 0; i < clipEvents / 2 - 1; ++i)
            {
                for (int k = 0; k < 1; ++k)
                    track.insert (track.end(), { 0x00, 0xFF, 0x51, 0x03, 0x07, (uint8_t) (0xA1 + (i + k) % 8), 0x20 });
                track.insert (track.end(), { 0x00, 0x90, (uint8_t) (i % 128), 100, 0x01, 0x80, (uint8_t) (i % 128), 0 });
            }
            return midiFileOf ({ track });
        }
        case 4: // notes never released, each pitch and channel struck again and again
        {
            FileBytes track;
            for (int i = 0; i < clipEvents / 2 - 1; ++i)
                track.insert (track.end(), { 0x00, (uint8_t) (0x90 | (i % 16)), (uint8_t) (i / 16 % 128), 100 });
            return midiFileOf ({ track });
        }
        case 5: // a clip per key: one at the clip's limit, the rest of the file's events in 127 small ones, all
                // of which a note editor mixes into one
        {
            std::vector<FileBytes> tracks { noteRun (clipEvents / 2 - 1) };
            const int small = (fileEvents - clipEvents) / (ex::clipimport::maxClipsPerFile - 1) / 2;
            for (int t = 1; t < ex::clipimport::maxClipsPerFile; ++t)
                tracks.push_back (noteRun (small));
            return midiFileOf (tracks);
        }
        default: // the limit's controllers and no note: read whole, then refused
        {
            FileBytes track { 0x00, 0xB0, 1, 0 };
            for (int i = 1; i < fileEvents - 1; ++i)
                track.insert (track.end(), { 0x00, 1, (uint8_t) (i % 128) });
            return midiFileOf ({ track });
        }
    }
}

void clipImportHostileMidiFile (benchmark::State& state)
{
    const auto file = hostileMidiFile ((int) state.range (0));
    size_t clips = 0;
    for (auto _ : state)
        clips = ex::readMidiClipData (file.data(), file.size()).size();
    state.counters["fileBytes"] = (double) file.size();
    state.counters["clips"] = (double) clips;
}
BENCHMARK (clipImportHostileMidiFile)->DenseRange (0, 7)->Unit (benchmark::kMillisecond);

// The same files dropped on a key with Alt (read, planned, each landing clip mixed into an empty key) and on
// a note editor (read, every clip mixed into one).
void clipDropHostileMidiFileOnKey (benchmark::State& state)
{
    const auto file = hostileMidiFile ((int) state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (ex::planImportedDrop (ex::readMidiClipData (file.data(), file.size()), 0, 0, true, 1, 48,
                                                        [] (int, int) { return KeySequence {}; }));
}
BENCHMARK (clipDropHostileMidiFileOnKey)->DenseRange (0, 7)->Unit (benchmark::kMillisecond);

void clipDropHostileMidiFileOnStrip (benchmark::State& state)
{
    const auto file = hostileMidiFile ((int) state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (stripsync::mergeDroppedClips (ex::readMidiClipData (file.data(), file.size())));
}
BENCHMARK (clipDropHostileMidiFileOnStrip)->DenseRange (0, 7)->Unit (benchmark::kMillisecond);

// A clip at the clip limit dropped on an empty note editor: 65536 events whose first 2000 note-ons are
// never released, then strikes and releases of the three highest notes on every channel. Each unreleased
// note looked for its release through the whole clip (about 10^8 steps).
void clipDropUnreleasedNotesOnNoteEditor (benchmark::State& state)
{
    KeySequence file;
    file.bpm = 120.0;
    constexpr int unreleased = 2000, clipEvents = 65536;
    for (int i = 0; i < unreleased; ++i)
        file.events.push_back ({ i / 16, 100, 1 + i % 16, true, 1.0, false });
    for (int i = unreleased; i < clipEvents; ++i)
    {
        const int pair = (i - unreleased) / 2;
        file.events.push_back ({ 125 + pair % 3, i % 2 == 0 ? 100 : 0, 1 + pair / 3 % 16, i % 2 == 0, 1.0, false });
    }
    file.updateNoteStats();

    MidiNoteEditor editor;
    editor.setSize (1176, 262);
    editor.loadDroppedFiles = [&file] (const juce::StringArray&) { return file; };
    size_t notes = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        editor.loadClip (60, 0, KeySequence());
        state.ResumeTiming();
        editor.filesDropped ({ "/tmp/dropped.mid" }, 0, 0);
        notes = editor.getNotes().size();
    }
    state.counters["notes"] = (double) notes;
}
BENCHMARK (clipDropUnreleasedNotesOnNoteEditor)->Unit (benchmark::kMillisecond);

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
// Attributes "a0", "a1", ... on one element, up to the readers' bound of distinct names less the names
// the document uses itself: the costliest names a document may bring (JUCE pools each new one).
std::string namesUpToTheBound (const char* tag, int namesInUse)
{
    std::string text = std::string ("<") + tag;
    for (int i = 0; i < vexillo::attributes::maxDistinctNames - namesInUse - 1; ++i)
        text += " a" + std::to_string (i) + "=\"1\"";
    return text + "/>";
}

// The costliest clip XML the paste takes: the text limit filled with the writer's shortest events (the most
// elements and attributes a copy can bring), names up to the bound, over three layers of every key that can
// take a clip on one target (key 0 of the top layer, the modifier octave left out). With refuse the last
// wait is "inf", so the whole text is read before the paste refuses it.
juce::String largestClipXml (bool refuse)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VexilloClip base=\"0\" span=\"128\" layerSpan=\"3\">\r\n";
    constexpr int namesInUse = 16;
    text += namesUpToTheBound ("Names", namesInUse) + "\r\n";
    std::vector<int> keys;
    for (int key = 0; key < numKeys; ++key)
        if (key < 48 || key >= 60)
            keys.push_back (key);
    const size_t keyCount = keys.size() * 3;
    const std::string event = "<E n=\"0\" v=\"0\" c=\"1\" on=\"0\" w=\"0.0\"/>\r\n";
    const size_t keyText = 64;
    const size_t room = ex::clipxml::maxTextBytes - text.size() - 32 - keyCount * keyText;
    const size_t eventsPerKey = room / keyCount / event.size();
    for (int lay = 0; lay < 3; ++lay)
        for (const int key : keys)
        {
            text += "<Key off=\"" + std::to_string (key) + "\" lay=\"" + std::to_string (lay)
                    + "\" bpm=\"97.25\" tail=\"250.0\">\r\n";
            for (size_t i = 0; i < eventsPerKey; ++i)
                text += event;
            text += "</Key>\r\n";
        }
    text += "</VexilloClip>\r\n";
    if (refuse)
        text.replace (text.rfind ("w=\"") + 3, 3, "inf");
    return juce::String (text);
}

void clipPasteLargestXml (benchmark::State& state)
{
    const bool refuse = state.range (0) != 0;
    const auto text = largestClipXml (refuse);
    PluginProcessor p;
    p.setVisibleLayerCount (3);
    for (auto _ : state)
    {
        const auto stored = ex::pasteClipsFromText (p, p, text, { { 2, { 0 } } }, true, false);
        if (stored.isEmpty() != refuse)
            state.SkipWithError ("the paste did not go as planned");
    }
    state.counters["textBytes"] = (double) text.getNumBytesAsUTF8();
}
BENCHMARK (clipPasteLargestXml)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

// The resident set of this process as Linux counts it, in kilobytes: now, or at its peak since the last
// resetPeakResident.
double residentKb (const char* field)
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind (field, 0) == 0)
            return std::atof (line.c_str() + std::strlen (field));
    return 0.0;
}

void resetPeakResident() { std::ofstream ("/proc/self/clear_refs") << "5"; }

// The costliest paste within the bounds of the clips: a small text (one clip of as many events as a repeat
// on every key may store) pasted on the largest selection, every key of three layers (372 take it, the
// focused layer's modifier octave left out), into a new processor each time. /0: the freed heap goes back to
// the system before each paste, so the paste's memory is fresh (as after a session's first large paste);
// /1: the clip holds one event more, and the paste is refused from its size; /2: as /0, the heap of the
// previous paste kept and reused. peakMB: the most the resident set grew during one paste (Linux's peak,
// reset before it); storedEvents: the events the paste left in the keys.
void clipPasteLargestSelection (benchmark::State& state)
{
    const bool refuse = state.range (0) == 1;
    const bool warmHeap = state.range (0) == 2;
    constexpr size_t keysTaken = numLayers * numKeys - numModifiers;
    const size_t events = clipbounds::maxEditedEvents / keysTaken + (refuse ? 1 : 0);
    KeySequence clip;
    for (size_t i = 0; i < events; ++i)
        clip.events.push_back ({ 60 + (int) (i / 2) % 12, i % 2 == 0 ? 100 : 0, 1, i % 2 == 0, 31.25, false });
    clip.updateNoteStats();
    const auto text = ex::clipXmlText (*ex::createSingleKeyClipXml (60, clip));
    ex::KeySelection everyKey;
    for (int layer = 0; layer < numLayers; ++layer)
        for (int key = 0; key < numKeys; ++key)
            everyKey[layer].insert (key);

    double peakKb = 0.0, stored = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto p = std::make_unique<PluginProcessor>();
        p->setVisibleLayerCount (3);
        if (! warmHeap)
            malloc_trim (0);
        resetPeakResident();
        const double residentBefore = residentKb ("VmRSS:");
        state.ResumeTiming();

        const auto plan = ex::pasteClipsFromText (*p, *p, text, everyKey, true, false);

        state.PauseTiming();
        peakKb = std::max (peakKb, residentKb ("VmHWM:") - residentBefore);
        ClipEventCounts counts;
        p->readClipEventCounts (counts);
        stored = (double) StoreTally::totalOf (counts);
        p.reset();
        if ((plan.refusal != StoreRefusal::none) != refuse)
        {
            state.SkipWithError ("the paste did not go as planned");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["peakMB"] = peakKb / 1024.0;
    state.counters["storedEvents"] = stored;
    // The paste against the machine's cost of bringing in as much fresh memory as it grew by.
    malloc_trim (0);
    const auto touchStart = std::chrono::steady_clock::now();
    {
        std::vector<char> fresh ((size_t) (peakKb * 1024.0), 1);
        benchmark::DoNotOptimize (fresh.data());
    }
    const std::chrono::duration<double> touch = std::chrono::steady_clock::now() - touchStart;
    state.counters["vsFirstTouch"] = benchmark::Counter (touch.count(), benchmark::Counter::kIsIterationInvariantRate
                                                                            | benchmark::Counter::kInvert);
    state.counters["textBytes"] = (double) text.getNumBytesAsUTF8();
    reportAgainstBaseline (state);
}
BENCHMARK (clipPasteLargestSelection)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

// The costliest ".alc" the reader takes: 16384 notes with the eight attributes of a clip file's notes on
// 128 key tracks, the rest of the node bound in elements of names up to the bound, padded to the text
// limit. With refuse it holds 32769 notes with a time each instead, one more than a clip may hold, so the
// whole file is unpacked, parsed and walked before it is refused.
std::vector<char> largestAlc (bool refuse)
{
    namespace ci = ex::clipimport;
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ClipDocument><LiveSet><Tracks><MidiTrack><DeviceChain>\n";
    const int notes = refuse ? ci::maxEventsPerClip / 2 + 1 : 16384;
    const size_t noteNodes = refuse ? 2 : 9, trackNodes = 5, spareNodes = 64;
    const size_t nodesLeft = ci::maxAlcNodes - (size_t) notes * noteNodes - 128 * trackNodes - spareNodes;
    const size_t noteText = (size_t) notes * (refuse ? 48 : 190) + 128 * 100 + 1024;
    const size_t elements = nodesLeft / 2;
    const size_t pad = (ci::maxAlcTextBytes - noteText - text.size()) / elements - 24;
    const std::string padding (pad, '7');
    constexpr int namesInUse = 24;
    for (size_t i = 0; i < elements; ++i)
        text += "<D" + std::to_string (i % (size_t) (vexillo::attributes::maxDistinctNames - namesInUse)) + " Value=\"" + padding + "\"/>\n";
    text += "</DeviceChain><ClipSlot><MidiClip Time=\"0\"><CurrentEnd Value=\"4\" /><Notes><KeyTracks>\n";
    char note[256];
    for (int key = 0; key < 128; ++key)
    {
        text += "<KeyTrack Id=\"" + std::to_string (key) + "\"><Notes>\n";
        const int first = notes * key / 128, last = notes * (key + 1) / 128;
        for (int i = first; i < last; ++i)
        {
            if (refuse)
                std::snprintf (note, sizeof (note), "\t\t\t\t\t\t\t\t<MidiNoteEvent Time=\"%.17g\" />\n", i * 0.26);
            else
                std::snprintf (note, sizeof (note),
                               "\t\t\t\t\t\t\t\t<MidiNoteEvent Time=\"%.17g\" Duration=\"0.25\" Velocity=\"%d\" VelocityDeviation=\"0\" "
                               "OffVelocity=\"64\" Probability=\"1\" IsEnabled=\"true\" NoteId=\"%d\" />\n",
                               (i - first) * 0.26 + key / 1000.0, 1 + (i + key) % 127, i);
            text += note;
        }
        text += "</Notes><MidiKey Value=\"" + std::to_string (key) + "\" /></KeyTrack>\n";
    }
    text += "</KeyTracks></Notes></MidiClip></ClipSlot></MidiTrack></Tracks></LiveSet></ClipDocument>\n";

    juce::MemoryOutputStream out;
    {
        juce::GZIPCompressorOutputStream gz (out, 6, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        gz.write (text.data(), text.size());
    }
    return std::vector<char> ((const char*) out.getData(), (const char*) out.getData() + out.getDataSize());
}

void clipImportLargestAlc (benchmark::State& state)
{
    const bool refuse = state.range (0) != 0;
    const auto file = largestAlc (refuse);
    juce::String why;
    if (ex::readAlcClipData (file.data(), file.size(), &why).empty() != refuse)
        state.SkipWithError (("the file did not read as planned: " + why).toRawUTF8());
    for (auto _ : state)
        benchmark::DoNotOptimize (ex::readAlcClipData (file.data(), file.size()));
    state.counters["fileBytes"] = (double) file.size();
}
BENCHMARK (clipImportLargestAlc)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

// The text of a preset holding clips of 300 events on the first keys of each layer, as the writer prints it.
std::string presetText (int keysPerLayer)
{
    const juce::TemporaryFile temp (".sketch");
    PluginProcessor source;
    {
        const auto lock = probe (source).holdEngine(); // set-up only
        for (int layer = 0; layer < numLayers; ++layer)
            for (int key = 0; key < keysPerLayer; ++key)
                source.getKeyMap (layer)[(size_t) key] = busyClip (key);
    }
    source.writePresetFile (temp.getFile());
    return temp.getFile().loadFileAsString().toStdString();
}

// Loads the text as a dropped preset file, as often as the benchmark asks.
void loadPresetText (benchmark::State& state, const std::string& text, bool refuse)
{
    const juce::TemporaryFile temp (".sketch");
    temp.getFile().replaceWithData (text.data(), text.size());
    PluginProcessor p;
    for (auto _ : state)
        if (p.loadPresetFile (temp.getFile()) == refuse)
            state.SkipWithError ("the preset did not load as planned");
    state.counters["fileBytes"] = (double) text.size();
}

// A dropped preset: a full set of 3 x 128 clips of 300 events as the writer prints it, with extra root
// attributes: names up to the bound (taken; the full parser took 288 ms for it), or 100000 names (refused
// by the screen; the parser took 1.45 s before).
void presetDropFullSetWithNames (benchmark::State& state)
{
    auto text = presetText (numKeys);
    const auto names = (int) state.range (0);
    std::string extra;
    for (int i = 0; i < names; ++i)
        extra += " a" + std::to_string (i) + "=\"1\"";
    const auto root = text.find ('<', text.find ("?>"));
    text.insert (text.find_first_of (" >", root), extra);
    loadPresetText (state, text, names > vexillo::attributes::maxDistinctNames);
}
BENCHMARK (presetDropFullSetWithNames)->Arg (vexillo::attributes::maxDistinctNames - 64)->Arg (100000)->Unit (benchmark::kMillisecond);

// The same full set laid out otherwise (line feeds, tabs, single quotes, a comment), as an editor may
// save it: still read without the tree.
void presetDropFullSetReformatted (benchmark::State& state)
{
    std::string text;
    for (const char c : presetText (numKeys))
    {
        if (c == '\r')
            continue;
        text += c == '"' ? '\'' : c;
        if (c == '\n')
            text += '\t';
    }
    text.insert (text.find ("<Key "), "<!-- edited by hand -->");
    loadPresetText (state, text, false);
}
BENCHMARK (presetDropFullSetReformatted)->Unit (benchmark::kMillisecond);

// A preset the reader leaves to the full parser (an element of its own after the layers, so the reader
// reads them all first), with clips on the first keys of each layer: how the parser's time grows with the
// file. The full set (5.6 MB) is beyond what the parser is given, and refused.
void presetDropForeignSet (benchmark::State& state)
{
    auto text = presetText ((int) state.range (0));
    text.insert (text.rfind ("</VexilloSketch"), "<Foreign/>");
    loadPresetText (state, text, text.size() > 1024 * 1024);
}
BENCHMARK (presetDropForeignSet)->Arg (8)->Arg (32)->Arg (128)->Unit (benchmark::kMillisecond);

// Extra root names up to the bound: a0, a1 and so on, or names found to share one bucket of the standard
// library's unseeded string hash (kept between calls: finding them takes a second or two).
std::vector<std::string> extraRootNames (int count, bool sharingABucket)
{
    static std::map<int, std::vector<std::string>> shared;
    if (sharingABucket)
    {
        auto& names = shared[count];
        if (names.empty())
            names = namesSharingABucket ((size_t) count);
        return names;
    }
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back ("a" + std::to_string (i));
    return names;
}

// The costliest preset the full parser is given: 1 MiB holding 131072 elements and attributes, names up
// to the bound, clips on every key of the three layers, and an element of its own after the layers, so the
// key-map reader reads them all before it leaves the file to the parser. With refuse the root is left open
// at the end, so the parser reads the whole text before it refuses it.
std::string largestParsedPreset (bool refuse, bool namesSharingABucket = false)
{
    constexpr size_t maxBytes = 1024 * 1024, maxNodes = 131072;
    constexpr int namesInUse = 16;
    const int extraNames = vexillo::attributes::maxDistinctNames - namesInUse;
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<VexilloSketch version=\"3\"";
    for (const auto& name : extraRootNames (extraNames, namesSharingABucket))
        text += " " + name + "=\"1\"";
    text += ">\r\n";
    const size_t keys = (size_t) numLayers * numKeys;
    constexpr size_t spareNodes = 16;
    const size_t nodesUsed = 2 + (size_t) extraNames + 1 + numLayers + 3 * keys + spareNodes;
    const size_t eventsPerKey = (maxNodes - nodesUsed) / 6 / keys;
    const std::string head = "<E n=\"60\" v=\"100\" c=\"16\" on=\"1\" w=\"", tail = "12.5\"/>";
    const size_t keyText = 48, layerText = 32;
    const size_t room = maxBytes - text.size() - 64 - keys * keyText - numLayers * layerText;
    const size_t zeros = room / (keys * eventsPerKey) - head.size() - tail.size();
    const std::string event = head + std::string (zeros, '0') + tail;
    for (int layer = 0; layer < numLayers; ++layer)
    {
        text += std::string ("<") + KeyMapXml::layerTags[layer] + ">";
        for (int key = 0; key < numKeys; ++key)
        {
            text += "<Key key=\"" + std::to_string (key) + "\" bpm=\"97.25\">";
            for (size_t i = 0; i < eventsPerKey; ++i)
                text += event;
            text += "</Key>";
        }
        text += std::string ("</") + KeyMapXml::layerTags[layer] + ">\r\n";
    }
    text += "<Foreign/>\r\n";
    if (! refuse)
        text += "</VexilloSketch>\r\n";
    if (text.size() > maxBytes)
        text.clear();
    return text;
}

void presetDropLargestParsed (benchmark::State& state)
{
    const bool refuse = state.range (0) != 0;
    const auto text = largestParsedPreset (refuse);
    if (text.empty())
        state.SkipWithError ("the text is beyond the bound");
    loadPresetText (state, text, refuse);
}
BENCHMARK (presetDropLargestParsed)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

// The worst presets as the first drop of them in a session meets them: each timed load in a new
// processor, after JUCE's name pool has let go of the names nobody holds and the freed heap has gone back
// to the system, so the load pays for new names and fresh pages. By argument: the writer's form of an
// empty set with extra root names up to the bound (0) or as many names sharing a bucket of the standard
// hash (1), read by the key-map reader; the costliest preset the full parser is given (2) and the same
// refused (3); both with their names sharing a bucket (4, 5).
void presetDropFirstLoad (benchmark::State& state)
{
    const auto which = (int) state.range (0);
    std::string text;
    if (which < 2)
    {
        text = presetText (0);
        std::string extra;
        for (const auto& name : extraRootNames (vexillo::attributes::maxDistinctNames - 64, which == 1))
            extra += " " + name + "=\"1\"";
        const auto root = text.find ('<', text.find ("?>"));
        text.insert (text.find_first_of (" >", root), extra);
    }
    else
    {
        text = largestParsedPreset (which % 2 == 1, which >= 4);
    }
    const bool refuse = which >= 2 && which % 2 == 1;
    if (text.empty())
        state.SkipWithError ("the text is beyond the bound");

    const juce::TemporaryFile temp (".sketch");
    temp.getFile().replaceWithData (text.data(), text.size());
    for (auto _ : state)
    {
        state.PauseTiming();
        auto p = std::make_unique<PluginProcessor>();
        juce::StringPool::getGlobalPool().garbageCollect();
        malloc_trim (0);
        state.ResumeTiming();
        if (p->loadPresetFile (temp.getFile()) == refuse)
            state.SkipWithError ("the preset did not load as planned");
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }
    state.counters["fileBytes"] = (double) text.size();
}
BENCHMARK (presetDropFirstLoad)->DenseRange (0, 5)->Unit (benchmark::kMillisecond);
} // namespace
