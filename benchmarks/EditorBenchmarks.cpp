// Opening the plug-in window as the musician feels it: the editor built from the embedded design for a
// processor that already exists, up to its first complete paint. The baseline builds the fall-back window
// (no design) and paints it, so the ratio shows what the designed window costs.

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
// A processor that reads and writes no settings file, so the runs neither depend on nor change the
// settings of whoever runs them.
std::unique_ptr<PluginProcessor> makeProcessor()
{
    auto processor = std::make_unique<PluginProcessor>();
    processor->windowSettings.file = juce::File();
    processor->windowSettings.width = 0;
    return processor;
}

juce::Image firstPaint (PluginEditor& editor)
{
    return editor.createComponentSnapshot (editor.getLocalBounds(), true);
}

void openAndPaint (benchmark::State& state, const FigmaRenderer::ResourceSource& source)
{
    auto processor = makeProcessor();
    for (auto _ : state)
    {
        auto editor = std::make_unique<PluginEditor> (*processor, source);
        benchmark::DoNotOptimize (firstPaint (*editor).getPixelData());

        state.PauseTiming();
        editor.reset();
        state.ResumeTiming();
    }
}
} // namespace

static void editorOpenFallbackBaseline (benchmark::State& state)
{
    openAndPaint (state, [] (const juce::String&) { return EmbeddedResource {}; });
}
BENCHMARK (editorOpenFallbackBaseline)->Unit (benchmark::kMillisecond);

// Design load, controls, mounting and sizing, then the first paint of the whole window.
static void editorOpenToFirstPaint (benchmark::State& state)
{
    openAndPaint (state, FigmaRenderer::resourceByFileName);
}
BENCHMARK (editorOpenToFirstPaint)->Unit (benchmark::kMillisecond);

//==================================================================================================
// The window at work: three layers shown, clips on many keys of every layer, and clips playing on every
// layer (started from the main input and the upper keyboards), as the refresh sees them.
namespace
{
KeySequence longPhrase (int root, int channel)
{
    KeySequence s;
    for (int i = 0; i < 16; ++i)
    {
        s.events.push_back ({ root + (i * 7) % 12, 100, channel, true, i == 0 ? 0.0 : 250.0, false });
        s.events.push_back ({ root + (i * 7) % 12, 0, channel, false, 200.0, false });
    }
    s.updateNoteStats();
    return s;
}

struct BusyWindow
{
    std::unique_ptr<PluginProcessor> processor = makeProcessor();
    std::unique_ptr<PluginEditor> editor;

    BusyWindow()
    {
        auto& p = *processor;
        p.prepareToPlay (48000.0, 512);
        p.setVisibleLayerCount (3);
        for (int layer = 0; layer < 3; ++layer)
            for (int key = 24; key < 108; key += 3)
                if (key < 48 || key > 59)
                    p.setKeySequences ({ { key, longPhrase (48 + layer * 12, 1 + layer) } }, {}, layer, false);

        strike();
        for (int block = 0; block < 20; ++block)
            play();

        editor = std::make_unique<PluginEditor> (p);
        editor->timerCallback();
        editor->timerCallback();
    }

    // Presses the playing keys again (a press restarts a one-shot clip): five on every layer.
    void strike()
    {
        for (const int key : { 60, 63, 66, 69, 72 })
        {
            midi.addEvent (juce::MidiMessage::noteOff (1, key), 0);
            midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 1);
            for (auto& state : processor->upperKeyboardStates)
            {
                state.noteOff (1, key + 3, 0.0f);
                state.noteOn (1, key + 3, 0.8f);
            }
        }
    }

    // One block of playback, restriking the keys every 2 seconds or so so that clips keep playing.
    void play()
    {
        if (++blocks % 180 == 0)
            strike();
        processor->processBlock (audio, midi);
        midi.clear();
    }

    juce::AudioBuffer<float> audio { 2, 512 };
    juce::MidiBuffer midi;
    int blocks = 0;
};
} // namespace

// Two ticks of the 16 ms timer, the light one and the one with the full refresh from the processor, with
// a block of playback before each pair (not timed) so that playheads and sounding notes move.
static void editorTwoTicksThreeLayersPlaying (benchmark::State& state)
{
    BusyWindow window;
    for (auto _ : state)
    {
        state.PauseTiming();
        window.play();
        state.ResumeTiming();

        window.editor->timerCallback();
        window.editor->timerCallback();
    }
    state.counters["playingKeysLayer0"] = (double) window.processor->getActiveKeys (0).size();
    state.counters["playingKeysLayer1"] = (double) window.processor->getActiveKeys (1).size();
    state.counters["playingKeysLayer2"] = (double) window.processor->getActiveKeys (2).size();
}
BENCHMARK (editorTwoTicksThreeLayersPlaying)->Unit (benchmark::kMicrosecond);

// A full repaint of the window at 1200 x 1049 once every cache exists.
static void editorRepaintThreeLayers (benchmark::State& state)
{
    BusyWindow window;
    auto& editor = *window.editor;
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
    }
    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelData());
    }
    state.counters["width"] = editor.getWidth();
    state.counters["height"] = editor.getHeight();
}
BENCHMARK (editorRepaintThreeLayers)->Unit (benchmark::kMillisecond);

// The same while clips play: before each timed repaint a block of playback and the refresh (not timed)
// move playheads and sounding notes, so the keyboards' parts of the design's caches are redrawn.
static void editorRepaintThreeLayersPlaying (benchmark::State& state)
{
    BusyWindow window;
    auto& editor = *window.editor;
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int block = 0; block < 3; ++block)
            window.play();
        editor.timerCallback();
        editor.timerCallback();
        state.ResumeTiming();

        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelData());
    }
}
BENCHMARK (editorRepaintThreeLayersPlaying)->Unit (benchmark::kMillisecond);
