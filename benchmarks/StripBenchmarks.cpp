// The window's timer with a note-editor strip open on every layer, each showing a playing key while four
// other clips play behind it: the strips' share of a tick (their playheads, sounding notes, faint notes of
// the other clips, their keyboards and the play-from point). The baseline is the same window with the
// strips closed, measured in the same run.

#include "BusyWindow.h"
#include "../tests/support/EngineProbe.h"

#include <benchmark/benchmark.h>

namespace
{
using vexillo::bench::BusyWindow;

constexpr int shownKey = 60;

// The busy window in the one-layer keyboard mode, the upper keyboards striking the main input's keys, and
// (when open) a strip on every layer showing one of the clips playing there.
BusyWindow stripWindow (bool stripsOpen)
{
    BusyWindow::Options options;
    options.phraseInterval = 5;
    options.upperKeyOffset = 0;
    options.configure = [] (PluginProcessor& p)
    {
        probe (p).settingsToPlace().keyboardInteraction.store (LayerMode::oneLayer);
        probe (p).settingsToPlace().cascadeEnabled.store (false);
    };
    if (stripsOpen)
        options.prepareEditor = [] (PluginEditor& editor)
        {
            for (int layer = 0; layer < 3; ++layer)
                editor.strips().openKeyInStrip (shownKey, layer);
        };
    return BusyWindow (std::move (options));
}

void twoTicks (benchmark::State& state, bool stripsOpen)
{
    auto window = stripWindow (stripsOpen);
    vexillo::bench::timeTwoTicks (state, window);
    int open = 0;
    for (int layer = 0; layer < 3; ++layer)
        open += window.editor->getNoteEditor (layer)->isVisible() ? 1 : 0;
    state.counters["stripsOpen"] = open;
    state.counters["playingKeysLayer1"] = (double) window.processor->getActiveKeys (1).size();
}
} // namespace

static void editorTwoTicksStripsClosedBaseline (benchmark::State& state) { twoTicks (state, false); }
BENCHMARK (editorTwoTicksStripsClosedBaseline)->Unit (benchmark::kMicrosecond);

static void editorTwoTicksThreeStripsPlaying (benchmark::State& state) { twoTicks (state, true); }
BENCHMARK (editorTwoTicksThreeStripsPlaying)->Unit (benchmark::kMicrosecond);
