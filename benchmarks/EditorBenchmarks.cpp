// Opening the plug-in window as the musician feels it: the editor built from the embedded design for a
// processor that already exists, up to its first complete paint. The baseline builds the fall-back window
// (no design) and paints it, so the ratio shows what the designed window costs.

#include "BusyWindow.h"

#include <benchmark/benchmark.h>

namespace
{
using vexillo::bench::BusyWindow;
using vexillo::bench::makeProcessor;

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
// The window at work (BusyWindow.h), as the refresh sees it.

// Two ticks of the 16 ms timer with playback between them (BusyWindow.h).
static void editorTwoTicksThreeLayersPlaying (benchmark::State& state)
{
    BusyWindow window;
    vexillo::bench::timeTwoTicks (state, window);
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
