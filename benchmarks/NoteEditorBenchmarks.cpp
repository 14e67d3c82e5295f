// What a musician feels of the note editor: one full repaint of a strip at the design's size holding a
// busy 300-note clip with ghosts and a playhead, and the commit that follows an edit of it. The baseline
// fills an image of the same size.

#include "views/MidiNoteEditor.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
constexpr int stripWidth = 1176;
constexpr int stripHeight = 262;
constexpr int busyClipNotes = 300;

KeySequence busyClip()
{
    std::mt19937 random (300);
    std::vector<EditorNote> notes;
    for (int i = 0; i < busyClipNotes; ++i)
    {
        EditorNote n;
        n.pitch = 48 + (int) (random() % 30);
        n.velocity = 20 + (int) (random() % 108);
        n.channel = 1 + (int) (random() % 4);
        n.startMs = i * 40.0;
        n.lengthMs = 60.0 + (double) (random() % 400);
        n.muted = random() % 17 == 0;
        notes.push_back (n);
    }
    return noteeditor::exportNotes (notes, 120.0, 0.0);
}

void prepare (MidiNoteEditor& editor)
{
    editor.setSize (stripWidth, stripHeight);
    editor.loadClip (60, 0, busyClip());
    editor.setGridSettings (0.25, 0.25, 0, false);
    editor.setSelection ({ 3, 4, 5, 90, 91, 200 });
    std::vector<GhostNote> ghosts;
    for (int i = 0; i < 60; ++i)
        ghosts.push_back ({ 50 + i % 20, (float) i * 200.0f, 150.0f, 62 + i % 3 });
    editor.setGhostNotes (ghosts);
    editor.setGhostPlayheads ({ { 62, 3000.0 } });
    editor.setPlayheads ({ 5200.0 });
}
} // namespace

static void noteEditorBaselineFill (benchmark::State& state)
{
    juce::Image image (juce::Image::ARGB, stripWidth, stripHeight, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        benchmark::DoNotOptimize (image.getPixelData());
    }
}
BENCHMARK (noteEditorBaselineFill)->Unit (benchmark::kMillisecond);

static void noteEditorPaint300Notes (benchmark::State& state)
{
    MidiNoteEditor editor;
    prepare (editor);
    juce::Image image (juce::Image::ARGB, stripWidth, stripHeight, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelData());
    }
}
BENCHMARK (noteEditorPaint300Notes)->Unit (benchmark::kMillisecond);

static void noteEditorCommit300Notes (benchmark::State& state)
{
    MidiNoteEditor editor;
    prepare (editor);
    int published = 0;
    editor.onSequenceEdited = [&published] (int, int, const KeySequence&) { ++published; };
    for (auto _ : state)
        editor.commitEdit();
    benchmark::DoNotOptimize (published);
}
BENCHMARK (noteEditorCommit300Notes)->Unit (benchmark::kMicrosecond);
