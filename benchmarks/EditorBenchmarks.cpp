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
