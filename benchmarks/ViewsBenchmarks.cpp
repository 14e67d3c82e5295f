// What the window's views cost on each refresh tick: the monitor taking its copy of a full ten-minute
// history and following its pitch range, and full repaints of a busy monitor and of a cascade in motion.
// The baseline fills an image of the monitor's size; the tick's budget is the editor's 16 ms timer.

#include "views/CascadeOverlay.h"
#include "views/MidiMonitor.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double tickMs = 16.0;
constexpr int monitorWidth = 500, monitorHeight = 68; // the design's strip in a window twice its size

// Ten minutes of output at the history's limit of notes: dense four-voice chords and a fast line on
// four channels, the pedal changing every bar.
MonitorHistory fullHistory()
{
    MonitorHistory h;
    const double spanMs = MonitorHistory::keptMs;
    const auto count = MonitorHistory::maxNotes;
    const double stepMs = spanMs / (double) count;
    for (size_t i = 0; i < count; ++i)
    {
        MonitorNote n;
        n.startMs = (double) i * stepMs;
        n.endMs = n.startMs + 120.0 + (double) (i % 7) * 40.0;
        n.note = 36 + (int) ((i * 7) % 48);
        n.velocity = 40 + (int) (i % 88);
        n.channel = 1 + (int) (i % 4);
        h.notes.push_back (n);
    }
    for (double t = 0.0; t < spanMs; t += 2000.0)
    {
        MonitorSustainSpan s;
        s.startMs = t + 10.0;
        s.endMs = t + 1800.0;
        h.sustainSpans.push_back (s);
    }
    h.latestMs = spanMs;
    return h;
}

// tick_percent: CPU time of one iteration as a percentage of the editor's 16 ms refresh tick.
void reportShareOfTick (benchmark::State& state)
{
    state.counters["tick_percent"] = benchmark::Counter ((double) state.iterations() * (tickMs / 1000.0) / 100.0,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

static void viewsBaselineFill (benchmark::State& state)
{
    for (auto _ : state)
    {
        juce::Image image (juce::Image::ARGB, monitorWidth, monitorHeight, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        benchmark::DoNotOptimize (image.getPixelData());
    }
    reportShareOfTick (state);
}
BENCHMARK (viewsBaselineFill)->Unit (benchmark::kMicrosecond);

// One refresh tick's work for the monitor: the copy of what the strip shows out of 32768 notes, and a step
// of the pitch range.
static void monitorTickFullHistory (benchmark::State& state)
{
    const auto history = fullHistory();
    MidiMonitor monitor;
    monitor.setBounds (0, 0, monitorWidth, monitorHeight);
    for (auto _ : state)
    {
        monitor.showHistory (history);
        monitor.followVisiblePitches();
        benchmark::DoNotOptimize (monitor.getShownNotes().data());
    }
    state.counters["shown_notes"] = (double) monitor.getShownNotes().size();
    reportShareOfTick (state);
}
BENCHMARK (monitorTickFullHistory)->Unit (benchmark::kMicrosecond);

static void monitorRepaintFullHistory (benchmark::State& state)
{
    const auto history = fullHistory();
    MidiMonitor monitor;
    monitor.setBounds (0, 0, monitorWidth, monitorHeight);
    monitor.showHistory (history);
    for (auto _ : state)
    {
        juce::Image image (juce::Image::ARGB, monitorWidth, monitorHeight, true);
        juce::Graphics g (image);
        monitor.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelData());
    }
    reportShareOfTick (state);
}
BENCHMARK (monitorRepaintFullHistory)->Unit (benchmark::kMicrosecond);

// Twelve links between three layers (a chord reaching the next layer and on), painted over their bounds.
static void cascadeOverlayRepaint (benchmark::State& state)
{
    CascadeOverlay overlay ([] { return 0.0; });
    overlay.setBounds (0, 0, 1200, 1049);
    std::vector<CascadeLinkEnds> links;
    for (int i = 0; i < 12; ++i)
    {
        const float x = 300.0f + 40.0f * (float) i, y = i % 2 == 0 ? 726.5f : 440.5f;
        links.push_back ({ i, x, y, x + 24.0f * (float) (i % 3 - 1), y - 31.0f });
    }
    overlay.setLinks (links);
    const auto area = overlay.getLinksBounds();
    for (auto _ : state)
    {
        juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
        juce::Graphics g (image);
        g.setOrigin (-area.getPosition());
        overlay.paint (g);
        benchmark::DoNotOptimize (image.getPixelData());
    }
    reportShareOfTick (state);
}
BENCHMARK (cascadeOverlayRepaint)->Unit (benchmark::kMicrosecond);
