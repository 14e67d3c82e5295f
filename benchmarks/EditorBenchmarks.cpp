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

// The window painted as its peer paints it, into a backing store at the display scale (argument: the
// scale in percent; 150 puts the window between device pixels, where the caches place their pictures on
// the nearest pixel).

// A full repaint of the window at 1200 x 1049 once every cache exists.
static void editorRepaintThreeLayers (benchmark::State& state)
{
    const auto scale = vexillo::bench::scaleArgument (state);
    BusyWindow window;
    auto& editor = *window.editor;
    vexillo::bench::BackingStore store (editor, scale);
    store.paintAll();
    for (auto _ : state)
    {
        store.paintAll();
        benchmark::DoNotOptimize (store.image.getPixelData());
    }
    state.SetLabel (vexillo::bench::scaleLabel (scale));
    state.counters["width"] = editor.getWidth();
    state.counters["height"] = editor.getHeight();
}
BENCHMARK (editorRepaintThreeLayers)->Arg (100)->Arg (150)->Arg (200)->Unit (benchmark::kMillisecond);

// The same while clips play: before each timed repaint a block of playback and the refresh (not timed)
// move playheads and sounding notes, so the keyboards' parts of the design's caches are redrawn.
static void editorRepaintThreeLayersPlaying (benchmark::State& state)
{
    const auto scale = vexillo::bench::scaleArgument (state);
    BusyWindow window;
    auto& editor = *window.editor;
    vexillo::bench::BackingStore store (editor, scale);
    store.paintAll();
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int block = 0; block < 3; ++block)
            window.play();
        editor.timerCallback();
        editor.timerCallback();
        state.ResumeTiming();

        store.paintAll();
        benchmark::DoNotOptimize (store.image.getPixelData());
    }
    state.SetLabel (vexillo::bench::scaleLabel (scale));
}
BENCHMARK (editorRepaintThreeLayersPlaying)->Arg (100)->Arg (150)->Arg (200)->Unit (benchmark::kMillisecond);

// What one tick really costs the screen while three layers play with the main layer's strip open on a
// playing clip: the areas the tick asks to repaint (recorded on the window, as its peer collects them),
// painted through the window's own paint path at the display scale. Playback advances by a tick's worth
// of blocks before each tick. The light and the full tick alternate; the repaint after the full one (the
// strip and monitor of the light one, and the three keyboards and the cascade on top) is timed, the other
// is painted untimed so each timed repaint holds one tick's changes. The counter says how much of the
// window the timed tick repaints.
static void editorTickRepaintThreeLayersStrip (benchmark::State& state)
{
    const auto scale = vexillo::bench::scaleArgument (state);
    BusyWindow::Options options;
    options.prepareEditor = [] (PluginEditor& editor) { editor.strips().openKeyInStrip (60, 0); };
    BusyWindow window (std::move (options));
    auto& editor = *window.editor;
    vexillo::bench::BackingStore store (editor, scale);
    auto& recorder = vexillo::bench::recordRepaints (editor);
    store.paintAll();

    double repaintedPixels = 0.0;
    const auto tick = [&]
    {
        // A 16 ms tick is one and a half 512-sample blocks at 48 kHz: one block, then two.
        window.play();
        recorder.areas.clear();
        editor.timerCallback();
        auto areas = recorder.areas;
        recorder.areas.clear();
        return areas;
    };
    for (auto _ : state)
    {
        state.PauseTiming();
        store.paint (tick());
        window.play();
        const auto areas = tick();
        for (const auto& r : areas)
            repaintedPixels += (double) r.getWidth() * r.getHeight();
        state.ResumeTiming();

        store.paint (areas);
        benchmark::DoNotOptimize (store.image.getPixelData());
    }
    state.SetLabel (vexillo::bench::scaleLabel (scale));
    state.counters["stripOpen"] = editor.getNoteEditor (0)->isVisible() ? 1 : 0;
    state.counters["repaintedShare"] = repaintedPixels / (double) state.iterations() / (editor.getWidth() * editor.getHeight());
}
BENCHMARK (editorTickRepaintThreeLayersStrip)->Arg (100)->Arg (150)->Arg (200)->Unit (benchmark::kMillisecond);

//==================================================================================================
// A layer added by the "+" button, up to the window painted at its new size (argument: the display scale
// in percent). The editor is opened for a processor showing one layer and painted whole, as the peer does
// when it is shown (not timed), and its timer ticks until what the next layer needs is ready (not timed);
// then a press on "add_keyboard" and the full paint of the taller window into the peer's backing store
// are timed. After the first "+" the store is remade at the taller size from fresh memory; after a later
// one it is the store the window grew the first time.

namespace
{
void addLayer (PluginEditor& editor)
{
    auto* add = editor.getRenderer()->findElement ("add_keyboard");
    jassert (add != nullptr && add->onValueChange != nullptr);
    add->onValueChange (add, 1.0f);
}

void removeLayer (PluginEditor& editor)
{
    auto* remove = editor.getRenderer()->findElement ("remove_keyboard");
    jassert (remove != nullptr && remove->onValueChange != nullptr);
    remove->onValueChange (remove, 1.0f);
}

// laterPresses: how many times the window has shown a second layer and gone back to one before the timed
// press.
void timeAddedLayer (benchmark::State& state, int laterPresses)
{
    const auto scale = vexillo::bench::scaleArgument (state);
    auto processor = makeProcessor();
    for (auto _ : state)
    {
        state.PauseTiming();
        processor->setVisibleLayerCount (1);
        auto editor = std::make_unique<PluginEditor> (*processor);
        auto store = std::make_unique<vexillo::bench::PeerBackingStore> (scale);
        store->paintAll (*editor);
        editor->timerCallback();
        editor->timerCallback();
        for (int i = 0; i < laterPresses; ++i)
        {
            addLayer (*editor);
            store->paintAll (*editor);
            removeLayer (*editor);
            store->paintAll (*editor);
        }
        // The window idles before the click, as a musician's does: its timer readies what the next layer
        // needs (at most ten seconds of ticks).
        for (int tick = 0; tick < 600 && ! editor->isNextLayoutReady(); ++tick)
            editor->timerCallback();
        state.ResumeTiming();

        addLayer (*editor);
        store->paintAll (*editor);
        benchmark::DoNotOptimize (store->image.getPixelData());

        state.PauseTiming();
        store.reset();
        editor.reset();
        state.ResumeTiming();
    }
    state.SetLabel (vexillo::bench::scaleLabel (scale));
}
} // namespace

// The first "+" after the window opens.
static void editorFirstLayerAdded (benchmark::State& state)
{
    timeAddedLayer (state, 0);
}
BENCHMARK (editorFirstLayerAdded)->Arg (100)->Arg (200)->Unit (benchmark::kMillisecond);

// A later "+": the window has shown two layers once and gone back to one.
static void editorLaterLayerAdded (benchmark::State& state)
{
    timeAddedLayer (state, 1);
}
BENCHMARK (editorLaterLayerAdded)->Arg (100)->Arg (200)->Unit (benchmark::kMillisecond);
