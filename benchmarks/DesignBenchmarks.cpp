// Opening the editor window and drawing it, as the musician feels it: the embedded design's fonts, theme and
// layout loaded into a fresh renderer, the first paint of the whole tree, and every later frame: a full
// repaint of the 1200 x 1049 window at 1x and on a HiDPI screen at 2x, with the elements' paint caches and
// without them (every element drawn from scratch, as before the caches), and a tick that changes one
// element. Frames are drawn into one reused RGB image, as the window's backing store on X11 is. The
// baselines fill that image, so the ratios show what the design itself costs.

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

// The window's backing store at a display scale, and one frame drawn into it.
juce::Image makeBackingStore (const FigmaRenderer& renderer, float scale)
{
    return juce::Image (juce::Image::ARGB, juce::roundToInt ((float) renderer.designWidth * scale),
                        juce::roundToInt ((float) renderer.designHeight * scale), true);
}

// The editor window as far as painting goes: it holds the renderer's root, which draws through its cache.
struct Window : juce::Component
{
    explicit Window (FigmaRenderer& renderer)
    {
        setSize (renderer.designWidth, renderer.designHeight);
        addAndMakeVisible (renderer.rootComponent);
    }
    ~Window() override { removeAllChildren(); }
};

void paintFrame (Window& window, juce::Image& store, float scale, juce::Rectangle<int> area)
{
    juce::Graphics g (store);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.reduceClipRegion (area);
    window.paintEntireComponent (g, true);
}

float scaleOf (const benchmark::State& state) { return (float) state.range (0); }

// Restores the process-wide switch however a benchmark ends.
struct PaintCacheSetting
{
    explicit PaintCacheSetting (bool on) { FigmaElement::setPaintCacheEnabled (on); }
    ~PaintCacheSetting() { FigmaElement::setPaintCacheEnabled (true); }
};
} // namespace

static void designBaselineFill (benchmark::State& state)
{
    const auto scale = scaleOf (state);
    juce::Image store (juce::Image::ARGB, juce::roundToInt (1200 * scale), juce::roundToInt (1049 * scale), true);
    for (auto _ : state)
    {
        juce::Graphics g (store);
        g.fillAll (juce::Colours::black);
        benchmark::DoNotOptimize (store.getPixelData());
    }
}
BENCHMARK (designBaselineFill)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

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

// The first paint of a loaded tree: effect images, shadow masks and paint caches are built here.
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

// A full repaint of the window once the caches exist: what each later frame costs when all of it is
// redrawn. Arguments: display scale, paint caches on (1) or off (0).
static void designFullRepaint (benchmark::State& state)
{
    const auto scale = scaleOf (state);
    const PaintCacheSetting caching (state.range (1) != 0);
    state.SetLabel (juce::String (juce::roundToInt (scale)).toStdString() + "x, " + (state.range (1) != 0 ? "cached" : "uncached"));

    FigmaRenderer renderer;
    if (! renderer.load())
    {
        state.SkipWithError ("the embedded design did not load");
        return;
    }
    Window window (renderer);
    auto store = makeBackingStore (renderer, scale);
    const auto whole = window.getLocalBounds();
    paintFrame (window, store, scale, whole);

    for (auto _ : state)
    {
        paintFrame (window, store, scale, whole);
        benchmark::DoNotOptimize (store.getPixelData());
    }
}
BENCHMARK (designFullRepaint)->Args ({ 1, 0 })->Args ({ 1, 1 })->Args ({ 2, 0 })->Args ({ 2, 1 })->Unit (benchmark::kMillisecond);

// A tick that changes one element: the preset browser's frame flips between hovered and not, and only its
// area is repainted, as JUCE does after the element's own repaint. Argument: display scale.
static void designElementTick (benchmark::State& state)
{
    const auto scale = scaleOf (state);
    FigmaRenderer renderer;
    auto* element = renderer.load() ? renderer.findElement ("preset_browser") : nullptr;
    if (element == nullptr)
    {
        state.SkipWithError ("the embedded design did not load");
        return;
    }
    Window window (renderer);
    auto store = makeBackingStore (renderer, scale);
    paintFrame (window, store, scale, window.getLocalBounds());
    const auto area = window.getLocalArea (element, element->getLocalBounds());

    for (auto _ : state)
    {
        element->hovered = ! element->hovered;
        element->refreshFrame();
        paintFrame (window, store, scale, area);
        benchmark::DoNotOptimize (store.getPixelData());
    }
}
BENCHMARK (designElementTick)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
