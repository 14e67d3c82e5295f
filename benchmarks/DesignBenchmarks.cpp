// Opening the editor window as the musician feels it: the embedded design's fonts, theme and layout
// loaded into a fresh renderer, and the first paint of the whole tree at design size. The baseline fills
// an image of the same size, so the ratios show what the design itself costs.

#include "figma/FigmaRenderer.h"

#include <benchmark/benchmark.h>

namespace
{
juce::Image paintRoot (FigmaRenderer& renderer)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, renderer.designWidth), juce::jmax (1, renderer.designHeight), true);
    juce::Graphics g (image);
    renderer.rootComponent.paintEntireComponent (g, true);
    return image;
}
} // namespace

static void designBaselineFill (benchmark::State& state)
{
    for (auto _ : state)
    {
        juce::Image image (juce::Image::ARGB, 1200, 1049, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        benchmark::DoNotOptimize (image.getPixelData());
    }
}
BENCHMARK (designBaselineFill)->Unit (benchmark::kMillisecond);

// Fonts, theme and layout with its images, filmstrips and SVG frames.
static void designLoad (benchmark::State& state)
{
    for (auto _ : state)
    {
        FigmaRenderer renderer;
        if (! renderer.load())
        {
            state.SkipWithError ("the embedded design did not load");
            return;
        }
        benchmark::DoNotOptimize (renderer.elements.data());
    }
}
BENCHMARK (designLoad)->Unit (benchmark::kMillisecond);

// The first paint of a loaded tree: effect images and shadow masks are built here.
static void designFirstPaint (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto renderer = std::make_unique<FigmaRenderer>();
        const auto loaded = renderer->load();
        state.ResumeTiming();

        if (! loaded)
        {
            state.SkipWithError ("the embedded design did not load");
            return;
        }
        benchmark::DoNotOptimize (paintRoot (*renderer).getPixelData());

        state.PauseTiming();
        renderer.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (designFirstPaint)->Unit (benchmark::kMillisecond);

// A repaint once the caches exist: what each later frame of the window costs.
static void designRepaint (benchmark::State& state)
{
    FigmaRenderer renderer;
    if (! renderer.load())
    {
        state.SkipWithError ("the embedded design did not load");
        return;
    }
    paintRoot (renderer);

    for (auto _ : state)
        benchmark::DoNotOptimize (paintRoot (renderer).getPixelData());
}
BENCHMARK (designRepaint)->Unit (benchmark::kMillisecond);
