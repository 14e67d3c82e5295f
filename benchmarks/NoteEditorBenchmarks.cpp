// What a musician feels of the note editor: one full repaint of a strip at the design's size holding a
// busy 300-note clip with ghosts and a playhead, and the commit that follows an edit of it. The baseline
// fills an image of the same size.

#include "views/MidiNoteEditor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>

namespace
{
constexpr int stripWidth = 1176;
constexpr int stripHeight = 262;
constexpr int busyClipNotes = 300;

KeySequence busyEditorClip()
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
    editor.loadClip (60, 0, busyEditorClip());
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

// ---------------------------------------------------------------------------------------------------------
// Operations whose cost grows with the clip: a drag step, a velocity paint step, duplicate and paste, on
// clips of one pitch (the worst case of the overlap rule: every note in one group) of 1000, 4000 and
// 32768 notes. The baseline copies the clip's notes once, as an undo snapshot does; `vsNotesCopy` divides
// each operation by it at the same size, so a rule that grows with the square shows as a ratio growing
// with the clip, and one that grows as n log n as a nearly flat one.

namespace
{
constexpr double notePitchSpacingMs = 125.0;
constexpr double onePitchNoteMs = 100.0;

std::vector<EditorNote> onePitchNotes (int count)
{
    std::vector<EditorNote> notes;
    notes.reserve ((size_t) count);
    for (int i = 0; i < count; ++i)
        notes.push_back ({ 60, 20 + i % 100, 1, i * notePitchSpacingMs, onePitchNoteMs, false });
    return notes;
}

// A strip showing the first two seconds of the clip, every note of it in the one pitch's group.
void prepareOnePitch (MidiNoteEditor& editor, const std::vector<EditorNote>& notes, std::set<int> selection)
{
    constexpr size_t shownNotes = 16;
    editor.setSize (stripWidth, stripHeight);
    editor.loadClip (60, 0, noteeditor::exportNotes ({ notes.begin(), notes.begin() + (long) std::min (shownNotes, notes.size()) }, 120.0, 0.0));
    editor.setNotesInPlace (notes, std::move (selection));
    editor.resetUndoHistory();
}

std::set<int> allIndices (size_t count)
{
    std::set<int> all;
    for (int i = 0; i < (int) count; ++i)
        all.emplace_hint (all.end(), i);
    return all;
}

double notesCopyMicros (int count)
{
    static std::map<int, double> measured;
    if (const auto it = measured.find (count); it != measured.end())
        return it->second;
    const auto notes = onePitchNotes (count);
    constexpr int rounds = 200;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
    {
        auto copy = notes;
        benchmark::DoNotOptimize (copy.data());
    }
    const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    return measured[count] = elapsed.count() / rounds;
}

void reportAgainstNotesCopy (benchmark::State& state)
{
    state.counters["vsNotesCopy"] = benchmark::Counter (notesCopyMicros ((int) state.range (0)) * 1.0e-6,
                                                        benchmark::Counter::kIsIterationInvariantRate
                                                            | benchmark::Counter::kInvert);
}

MidiNoteEditor::PointerInput leftButtonAt (juce::Point<float> p)
{
    return { p, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1, {} };
}
} // namespace

static void noteEditorNotesCopyBaseline (benchmark::State& state)
{
    const auto notes = onePitchNotes ((int) state.range (0));
    for (auto _ : state)
    {
        auto copy = notes;
        benchmark::DoNotOptimize (copy.data());
    }
}
BENCHMARK (noteEditorNotesCopyBaseline)->Arg (1000)->Arg (4000)->Arg (32768)->Unit (benchmark::kMicrosecond);

// One drag step of a grabbed note back and forth across its neighbours: the move and the overlap preview
// of the whole clip that the step draws.
static void noteEditorDragStep (benchmark::State& state)
{
    MidiNoteEditor editor;
    prepareOnePitch (editor, onePitchNotes ((int) state.range (0)), {});
    constexpr int grabbed = 8;
    const auto grab = editor.getNoteBounds (grabbed).getCentre();
    editor.pointerDown (leftButtonAt (grab));
    constexpr float stepPx = 40.0f;
    bool right = false;
    for (auto _ : state)
    {
        right = ! right;
        editor.pointerDrag (leftButtonAt (grab.translated (right ? stepPx : -stepPx, 0.0f)));
    }
    state.counters["swallowed"] = (double) std::count (editor.getPreviewSwallowed().begin(), editor.getPreviewSwallowed().end(), true);
    editor.pointerUp (leftButtonAt (grab));
    reportAgainstNotesCopy (state);
}
BENCHMARK (noteEditorDragStep)->Arg (1000)->Arg (4000)->Arg (32768)->Unit (benchmark::kMillisecond);

// One step of painting velocities in the lane: the pointer moves 8 pixels across the shown notes.
static void noteEditorVelocityPaintStep (benchmark::State& state)
{
    MidiNoteEditor editor;
    prepareOnePitch (editor, onePitchNotes ((int) state.range (0)), {});
    const auto lane = editor.getVelocityLaneArea();
    const float y = lane.getCentreY();
    float x = lane.getX() + 100.0f;
    for (auto _ : state)
    {
        editor.setVelocityInRange (x, x + 8.0f, y);
        x = x + 8.0f > lane.getRight() - 100.0f ? lane.getX() + 100.0f : x + 8.0f;
    }
    reportAgainstNotesCopy (state);
}
BENCHMARK (noteEditorVelocityPaintStep)->Arg (1000)->Arg (4000)->Arg (32768)->Unit (benchmark::kMillisecond);

// Ctrl+D with every note selected: the copies follow the clip, then the commit.
static void noteEditorDuplicateAll (benchmark::State& state)
{
    const auto notes = onePitchNotes ((int) state.range (0));
    MidiNoteEditor editor;
    for (auto _ : state)
    {
        state.PauseTiming();
        prepareOnePitch (editor, notes, allIndices (notes.size()));
        state.ResumeTiming();
        editor.handleKey (juce::KeyPress ('D', juce::ModifierKeys::commandModifier, 0));
    }
    state.counters["notes"] = (double) editor.getNotes().size();
    reportAgainstNotesCopy (state);
}
BENCHMARK (noteEditorDuplicateAll)->Arg (1000)->Arg (4000)->Arg (32768)->Unit (benchmark::kMillisecond);

// Ctrl+V of the whole clip at the clip's start: the pasted notes land on the old ones, which yield to
// them in the commit.
static void noteEditorPasteOverAll (benchmark::State& state)
{
    const auto notes = onePitchNotes ((int) state.range (0));
    MidiNoteEditor editor;
    prepareOnePitch (editor, notes, allIndices (notes.size()));
    editor.copySelection();
    for (auto _ : state)
    {
        state.PauseTiming();
        prepareOnePitch (editor, notes, {});
        state.ResumeTiming();
        editor.pasteNotes();
    }
    state.counters["notes"] = (double) editor.getNotes().size();
    reportAgainstNotesCopy (state);
}
BENCHMARK (noteEditorPasteOverAll)->Arg (1000)->Arg (4000)->Arg (32768)->Unit (benchmark::kMillisecond);
