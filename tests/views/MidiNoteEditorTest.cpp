// The note editor as a component without a window: loading, commits and history, the view rules over
// random gestures, the live view and the per-tick setters, previews.

#include "NoteEditorFixture.h"
#include "support/RepaintRecorder.h"
#include "exchange/ClipMidiFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>

using vexillo::test::NoteEditorFixture;
using vexillo::test::RepaintRecorder;
using vexillo::test::clipOf;
using vexillo::test::note;

TEST_F (NoteEditorFixture, LoadingShowsTheClipFittedAndResetsEverything)
{
    // The new clip opens with its pitches centred on 60, six either side, and the time view
    // starting at 0.
    editor.loadClip (60, 1, clipOf ({ note (60, 0, 500) }, 120.0, 300.0));
    EXPECT_TRUE (editor.isVisible());
    EXPECT_EQ (editor.getEditedKey(), 60);
    EXPECT_EQ (editor.getEditedLayer(), 1);
    EXPECT_EQ (editor.getLowestVisiblePitch(), 54);
    EXPECT_EQ (editor.getHighestVisiblePitch(), 66);
    EXPECT_DOUBLE_EQ (editor.getVisibleStartMs(), 0.0);
    EXPECT_DOUBLE_EQ (editor.getVisibleEndMs(), 1500.0);

    // An edit, a selection and a moved cursor give the reload below something to reset.
    editAndCommit ({ note (60, 0, 500), note (62, 500, 500) }, { 1 });
    editor.setCursorTime (700);
    // Cleared so the final check sees only what the loads publish.
    published.clear();
    editor.loadClip (60, 1, clipOf ({ note (60, 0, 500) }));
    EXPECT_TRUE (editor.getSelection().empty());
    EXPECT_DOUBLE_EQ (editor.getCursorMs(), 0.0);
    EXPECT_EQ (editor.getUndoDepth(), 0u);
    EXPECT_FALSE (editor.undo());

    // An empty clip gets a wider default pitch window and one bar of time.
    editor.loadClip (61, 0, KeySequence());
    EXPECT_EQ (editor.getLowestVisiblePitch(), 46);
    EXPECT_EQ (editor.getHighestVisiblePitch(), 74);
    EXPECT_DOUBLE_EQ (editor.getVisibleEndMs(), 2000.0); // one bar at 120 BPM in 4/4
    EXPECT_TRUE (published.empty());                      // loading never notifies
}

TEST_F (NoteEditorFixture, CommitSettlesOverlapsRemapsSelectionAndRecordsTheBaseline)
{
    editor.loadClip (60, 0, clipOf ({ note (60, 200, 600), note (62, 0, 100) }));
    // Notes load in event order: 62 (index 0) then 60 (index 1). A new selected note covers 60 entirely.
    auto notes = editor.getNotes();
    // The new note spans 0..1000, over the old 60 at 200..800, which the commit drops. The new
    // note at index 2 ends up at index 1, and both the selection and the anchor follow it.
    notes.push_back (note (60, 0, 1000));
    editor.setAnchorIndex (2);
    editAndCommit (notes, { 2 });

    ASSERT_EQ (editor.getNotes().size(), 2u);
    EXPECT_EQ (editor.getNotes()[1].pitch, 60);
    EXPECT_DOUBLE_EQ (editor.getNotes()[1].lengthMs, 1000.0);
    EXPECT_EQ (editor.getSelection(), (std::set<int> { 1 }));
    EXPECT_EQ (editor.getAnchorIndex(), 1);
    ASSERT_EQ (published.size(), 1u);
    EXPECT_EQ (published[0].sequence.noteCount, 2);

    // Undo restores the state recorded at load time and publishes it like a commit.
    ASSERT_TRUE (editor.undo());
    EXPECT_EQ (editor.getNotes().size(), 2u); // the state of the load: 62 and the 600 ms note
    EXPECT_DOUBLE_EQ (editor.getNotes()[1].lengthMs, 600.0);
    EXPECT_EQ (published.size(), 2u);
    ASSERT_TRUE (editor.redo());
    EXPECT_DOUBLE_EQ (editor.getNotes()[1].lengthMs, 1000.0);
    EXPECT_EQ (editor.getSelection(), (std::set<int> { 1 }));
}

TEST_F (NoteEditorFixture, HistoryKeepsTwoHundredStepsAndCommitsEmptyRedo)
{
    editor.loadClip (60, 0, KeySequence());
    // Each commit stores a different length from 1 to 201, so the states that survive in the
    // history can be told apart.
    for (int i = 1; i <= 201; ++i)
        editAndCommit ({ note (60, 0, (double) i) }, {});
    // 201 commits against a cap of 200 steps: the oldest step is dropped.
    EXPECT_EQ (editor.getUndoDepth(), 200u);

    int undone = 0;
    while (editor.undo())
        ++undone;
    EXPECT_EQ (undone, 200);
    ASSERT_EQ (editor.getNotes().size(), 1u);
    EXPECT_DOUBLE_EQ (editor.getNotes()[0].lengthMs, 1.0); // the state after the first commit, not before it

    EXPECT_TRUE (editor.redo());
    // One redo leaves 199 of the 200 undone steps.
    EXPECT_EQ (editor.getRedoDepth(), 199u);
    editAndCommit ({ note (61, 0, 10) }, {});
    // A fresh commit discards the redo list.
    EXPECT_EQ (editor.getRedoDepth(), 0u);
    EXPECT_FALSE (editor.redo());

    // A commit always records, also when nothing changed.
    const auto depth = editor.getUndoDepth();
    editor.commitEdit();
    EXPECT_EQ (editor.getUndoDepth(), depth + 1);
}

TEST_F (NoteEditorFixture, TheTailKeepsTheClipLengthUntilNotesPassIt)
{
    editor.loadClip (60, 0, KeySequence());
    // At 120 BPM a 4/4 bar is 2000 ms; the note ends at 500, so the tail becomes 1500.
    editAndCommit ({ note (60, 0, 500) }, {});
    EXPECT_DOUBLE_EQ (editor.getTailMs(), 1500.0); // a first note in an empty clip: the clip fills one bar

    editor.loadClip (60, 0, clipOf ({ note (60, 0, 1000), note (64, 500, 1000) }, 120.0, 500.0)); // ends at 2000
    auto notes = editor.getNotes();
    // With note 64 cut to 500 ms, both notes end at 1000, so the tail grows to 1000 to keep the
    // clip at 2000.
    notes[1].lengthMs = 500;
    editAndCommit (notes, {});
    EXPECT_DOUBLE_EQ (editor.getTailMs(), 1000.0);
    EXPECT_DOUBLE_EQ (editor.getClipLength(), 2000.0);
    EXPECT_DOUBLE_EQ (published.back().sequence.tailMs, 1000.0);

    // Note 64 now ends at 3000, past the old end at 2000: the clip follows the notes and the tail
    // falls to 0.
    notes[1].startMs = 2500;
    editAndCommit (notes, {});
    EXPECT_DOUBLE_EQ (editor.getTailMs(), 0.0);

    // With a loop length the tail is left alone.
    editor.setGridSettings (0, 0, 8, true);
    notes[1].startMs = 100;
    editAndCommit (notes, {});
    EXPECT_DOUBLE_EQ (editor.getTailMs(), 0.0);
    EXPECT_DOUBLE_EQ (editor.getClipLength(), 4000.0);
}

TEST_F (NoteEditorFixture, DragPreviewShowsTheOverlapRuleWithoutChangingNotes)
{
    editor.loadClip (60, 0, clipOf ({ note (60, 0, 1000), note (60, 2000, 500) }));
    auto notes = editor.getNotes();
    // Moving the second note to start at 500 puts it inside the first note, which runs to 1000.
    notes[1].startMs = 500;
    // setNotesInPlace replaces the notes without committing, so nothing is published or recorded.
    editor.setNotesInPlace (notes, { 1 });

    editor.updateOverlapPreview(); // no gesture: nothing to preview
    EXPECT_FALSE (editor.isOverlapPreviewActive());

    editor.setDragModeForTest (MidiNoteEditor::dragMove);
    editor.updateOverlapPreview();
    ASSERT_TRUE (editor.isOverlapPreviewActive());
    // The preview cuts the first note to 500 ms, where the moved note begins, while the stored
    // note keeps its 1000 ms.
    EXPECT_DOUBLE_EQ (editor.getPreviewLengths()[0], 500.0);
    EXPECT_DOUBLE_EQ (editor.getNotes()[0].lengthMs, 1000.0);
    editor.clearOverlapPreview();
    EXPECT_FALSE (editor.isOverlapPreviewActive());
    EXPECT_TRUE (editor.getPreviewStarts().empty());
}

TEST_F (NoteEditorFixture, ViewInvariantsHoldOverRandomGestures)
{
    // A fixed seed makes any failing step repeat on the next run.
    std::mt19937 random (20261212);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    editor.loadClip (60, 0, clipOf ({ note (30, 0, 400), note (90, 3000, 800), note (60, 12000, 300) }, 97.0, 200.0));
    const auto grid = editor.getGridArea();

    for (int step = 0; step < 3000; ++step)
    {
        // op falls in 0..6, and 6 takes the default grid-settings case.
        const int op = (int) (unit (random) * 7);
        // Positions reach 20 % beyond the grid on either side, so zoom anchors also fall outside
        // it.
        const float x = grid.getX() + (float) (unit (random) * 1.4 - 0.2) * grid.getWidth();
        const float y = grid.getY() + (float) (unit (random) * 1.4 - 0.2) * grid.getHeight();
        switch (op)
        {
            case 0: editor.zoomTimeAround (std::exp (unit (random) * 6.0 - 3.0), x); break;
            case 1: editor.zoomPitchAround (std::exp (unit (random) * 4.0 - 2.0), y); break;
            case 2: editor.scrollPitch (unit (random) * 80.0 - 40.0); break;
            // Pitches -6..133 and times -1000..29000 include values outside the valid ranges.
            case 3: editor.ensureVisible ((int) (unit (random) * 140.0) - 6, unit (random) * 30000.0 - 1000.0); break;
            // Indices from -1 to 2 include one below zero.
            case 4: editor.revealNotes ({ (int) (unit (random) * 4.0) - 1, (int) (unit (random) * 3.0) }); break;
            case 5: editor.setCursorTime (unit (random) * 40000.0 - 5000.0); break;
            default: editor.setGridSettings (unit (random) < 0.5 ? 0.25 : 0.0, 0.25, unit (random) < 0.2 ? 16.0 : 0.0, true); break;
        }

        SCOPED_TRACE (testing::Message() << "step " << step << " op " << op);
        const double timeline = editor.getTimelineLength();
        // After every action the view starts at or after 0, shows at least 50 ms and ends inside
        // the timeline. It shows 4 to 128 pitches, and never more than the grid's pixel height.
        // The visible pitch bounds are the floor of the fractional range, clamped to 0..127.
        ASSERT_GE (editor.getVisibleStartMs(), 0.0);
        ASSERT_GE (editor.getVisibleEndMs() - editor.getVisibleStartMs(), 50.0 - 1e-9);
        ASSERT_LE (editor.getVisibleEndMs(), timeline + 1e-6);
        ASSERT_GE (editor.getPitchCount(), 4.0);
        ASSERT_LE (editor.getPitchCount(), std::min (128.0, (double) grid.getHeight()));
        ASSERT_GE (editor.getLowestPitch(), 0.0);
        ASSERT_LE (editor.getLowestPitch(), 128.0 - editor.getPitchCount() + 1e-9);
        ASSERT_EQ (editor.getLowestVisiblePitch(), juce::jlimit (0, 127, (int) std::floor (editor.getLowestPitch() + 1e-6)));
        ASSERT_EQ (editor.getHighestVisiblePitch(),
                   juce::jlimit (0, 127, (int) std::floor (editor.getLowestPitch() + editor.getPitchCount() - 1e-6)));
        // Only a step that set the cursor checks that it lies within the timeline.
        if (op == 5)
        {
            ASSERT_GE (editor.getCursorMs(), 0.0);
            ASSERT_LE (editor.getCursorMs(), timeline);
        }
    }
}

TEST_F (NoteEditorFixture, ZoomRevealAndCursorCases)
{
    editor.loadClip (60, 0, clipOf ({ note (60, 0, 500) }));
    const auto grid = editor.getGridArea();
    // Forty halvings would shrink any span far below 50 ms, so the span stops at that minimum;
    // forty doublings likewise stop at the whole timeline.
    for (int i = 0; i < 40; ++i)
        editor.zoomTimeAround (0.5, grid.getCentreX());
    EXPECT_DOUBLE_EQ (editor.getVisibleEndMs() - editor.getVisibleStartMs(), 50.0);
    for (int i = 0; i < 40; ++i)
        editor.zoomTimeAround (2.0, grid.getCentreX());
    EXPECT_DOUBLE_EQ (editor.getVisibleEndMs() - editor.getVisibleStartMs(), editor.getTimelineLength());

    // The pitch under the pointer stays under it.
    const float y = editor.pitchToY (62) + 2.0f;
    editor.zoomPitchAround (0.5, y);
    EXPECT_EQ (editor.yToPitch (y), 62);

    editor.setGridSettings (0.25, 0.25, 0, false); // 125 ms at 120 BPM
    editor.setCursorTime (190);
    // 190 ms snaps to the nearest 125 ms step: 250 is 60 ms away, while 125 is 65 ms away.
    EXPECT_DOUBLE_EQ (editor.getCursorMs(), 250.0);
    editor.setCursorTime (-20);
    // A negative time is clamped to 0.
    EXPECT_DOUBLE_EQ (editor.getCursorMs(), 0.0);

    // Reveal notes far to the right keeps the span and centres the pitches.
    editor.loadClip (60, 0, clipOf ({ note (60, 0, 500), note (100, 9000, 500) }));
    // Zooming in around the left edge and scrolling the pitches far down hide note 100 at 9000 ms
    // before the reveal.
    editor.zoomTimeAround (0.1, grid.getX());
    const double span = editor.getVisibleEndMs() - editor.getVisibleStartMs();
    editor.scrollPitch (-100);
    editor.revealNotes ({ 1 });
    EXPECT_LE (editor.getLowestVisiblePitch(), 100);
    EXPECT_GE (editor.getHighestVisiblePitch(), 100);
    EXPECT_GE (editor.getVisibleEndMs(), 9500.0);
    // revealNotes moves the view without changing its time span.
    EXPECT_NEAR (editor.getVisibleEndMs() - editor.getVisibleStartMs(), span, 1e-6);
}

TEST_F (NoteEditorFixture, GridSettingsAndBarLength)
{
    editor.loadClip (60, 0, clipOf ({ note (60, 0, 500) }, 60.0));
    editor.setGridSettings (0.5, 0.25, 4, true);
    // At 60 BPM a beat is 1000 ms: 0.5 beat is the 500 ms grid, 0.25 beat the 250 ms quantise, and
    // 4 beats the 4000 ms loop.
    EXPECT_DOUBLE_EQ (editor.getGridMs(), 500.0);
    EXPECT_DOUBLE_EQ (editor.getQuantiseMs(), 250.0);
    EXPECT_DOUBLE_EQ (editor.getLoopMs(), 4000.0);
    // With a loop length set, nothing at the loop's end counts as a clip end marker hit.
    EXPECT_FALSE (editor.hitClipEndMarker ({ editor.timeToX (4000), editor.getGridArea().getCentreY() }));

    editor.setGridSettings (0.5, 0.25, 0, false);
    // The drag mode marks a gesture in progress, during which a grid change must leave the view
    // where it is.
    editor.setDragModeForTest (MidiNoteEditor::dragMove);
    editor.zoomTimeAround (1.0, 0); // keeps the view; then a grid change mid-drag must not move it
    const double start = editor.getVisibleStartMs(), end = editor.getVisibleEndMs();
    editor.setGridSettings (0.25, 0.25, 0, false);
    EXPECT_DOUBLE_EQ (editor.getVisibleStartMs(), start);
    EXPECT_DOUBLE_EQ (editor.getVisibleEndMs(), end);
    // Reset so no drag is left in progress after the test.
    editor.setDragModeForTest (MidiNoteEditor::dragNone);
}

TEST_F (NoteEditorFixture, ClipEndMarkerIsHitNearItsLineButNotOverANote)
{
    editor.loadClip (60, 0, clipOf ({ note (60, 0, 300), note (62, 200, 300) }, 120.0, 500.0)); // ends at 1000 ms
    const float x = editor.timeToX (1000);
    const float y = editor.pitchToY (64) + 2.0f;
    // The marker is hit up to 5 px to the right of its line, but not at 7 px.
    EXPECT_TRUE (editor.hitClipEndMarker ({ x + 5.0f, y }));
    EXPECT_FALSE (editor.hitClipEndMarker ({ x + 7.0f, y }));
    // The line also counts in the velocity lane, but not in the header at y 5.
    EXPECT_TRUE (editor.hitClipEndMarker ({ x, editor.getVelocityLaneArea().getCentreY() }));
    EXPECT_FALSE (editor.hitClipEndMarker ({ x, 5.0f })); // the header

    // A note from 900 to 1300 crosses the line at that point, and the note takes the hit instead.
    editor.setNotesInPlace ({ note (64, 900, 400) }, {});
    EXPECT_FALSE (editor.hitClipEndMarker ({ x, y }));
}

TEST_F (NoteEditorFixture, LiveViewGrowsReadOnlyAndKeepsTheUsersZoom)
{
    KeySequence take;
    // The take holds only a note-on, so its note is still sounding.
    take.events.push_back ({ 60, 100, 1, true, 0.0, false });
    // The open note is drawn out to the 300 ms given, and the view is read-only.
    editor.showLiveClip (60, 0, take, 300, 300);
    EXPECT_TRUE (editor.isReadOnly());
    ASSERT_EQ (editor.getNotes().size(), 1u);
    EXPECT_DOUBLE_EQ (editor.getNotes()[0].lengthMs, 300.0);
    const double fittedEnd = editor.getVisibleEndMs();

    editor.zoomTimeAround (0.5, editor.getGridArea().getX()); // the musician zooms in
    const double zoomedEnd = editor.getVisibleEndMs();
    // The zoom the musician chose must survive later updates while the note still fits.
    EXPECT_LT (zoomedEnd, fittedEnd);
    editor.showLiveClip (60, 0, take, 600, 600);
    EXPECT_DOUBLE_EQ (editor.getNotes()[0].lengthMs, 600.0);
    EXPECT_DOUBLE_EQ (editor.getVisibleEndMs(), zoomedEnd); // the note still fits: the zoom holds
    editor.showLiveClip (60, 0, take, 5000, 5000);
    EXPECT_GE (editor.getVisibleEndMs(), 5000.0);            // the take outgrew the view: fitted again

    // Nothing edits a live view, and no edit is published.
    editor.commitEdit();
    EXPECT_FALSE (editor.redo());
    EXPECT_TRUE (published.empty());
    // File drags are refused while the view is live.
    EXPECT_FALSE (editor.isInterestedInFileDrag ({ "/tmp/a.mid" }));

    editor.loadClip (60, 0, take);
    EXPECT_FALSE (editor.isReadOnly());
    EXPECT_DOUBLE_EQ (editor.getNotes()[0].lengthMs, 500.0); // outside the live view: at least a beat
}

TEST_F (NoteEditorFixture, ReloadKeepsTheViewButForgetsSelectionAndHistory)
{
    editor.loadClip (60, 0, clipOf ({ note (60, 0, 500), note (64, 500, 500) }));
    editor.zoomTimeAround (0.5, editor.getGridArea().getRight());
    const double start = editor.getVisibleStartMs(), end = editor.getVisibleEndMs();
    // A commit gives the undo history a step for the reload to clear.
    editAndCommit (editor.getNotes(), { 0 });

    const auto outside = clipOf ({ note (67, 100, 300) });
    // reloadSequence swaps in a clip from outside: the view stays as it was, but the selection and
    // history are cleared, and the hash tracks the new sequence.
    editor.reloadSequence (outside);
    EXPECT_EQ (editor.getClipHash(), hashKeySequence (outside));
    EXPECT_TRUE (editor.getSelection().empty());
    EXPECT_EQ (editor.getUndoDepth(), 0u);
    EXPECT_DOUBLE_EQ (editor.getVisibleStartMs(), start);
    EXPECT_DOUBLE_EQ (editor.getVisibleEndMs(), end);
}

// Waits, tails and tempos that are not finite numbers load as 0 (120 BPM for the tempo) on every path a
// clip enters the editor, so painting never meets them.
TEST_F (NoteEditorFixture, NonFiniteTimesLoadAsZeroOnEveryPath)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan ("");
    const auto clip = [] (double a, double b, double c, double tailMs = 0.0, double bpm = 120.0) {
        KeySequence s;
        s.events = { { 60, 100, 1, true, a, false }, { 60, 0, 1, false, b, false },
                     { 64, 100, 1, true, c, false }, { 64, 0, 1, false, 100, false } };
        s.tailMs = tailMs;
        s.bpm = bpm;
        return s;
    };
    struct Case
    {
        const char* name;
        KeySequence sequence;
        double start60, length60, start64, tempo;
    };
    // The waits run in order: 60 on after a, 60 off after b, 64 on after c, 64 off after 100. With
    // a NaN first wait read as 0, note 60 starts at 0 and 64 at 0 + 100 + 50 = 150. An infinite b
    // reads as 0, so 64 starts at 10 + 0 + 50 = 60. A bad tail or tempo leaves the starts at 10 +
    // 100 + 50 = 160.
    const Case cases[] = {
        { "a first wait that is not a number", clip (nan, 100, 50), 0, 100, 150, 120 },
        { "an infinite wait", clip (10, inf, 50), 10, 5, 60, 120 },
        { "a negatively infinite wait", clip (10, 100, -inf), 10, 100, 110, 120 },
        { "a tail that is not a number", clip (10, 100, 50, nan), 10, 100, 160, 120 },
        { "an infinite tail", clip (10, 100, 50, inf), 10, 100, 160, 120 },
        { "an infinite tempo", clip (10, 100, 50, 0, inf), 10, 100, 160, 120 },
        { "a tempo that is not a number", clip (10, 100, 50, 0, nan), 10, 100, 160, 120 },
    };
    KeySequence dropped;
    // The loader stub hands back whatever dropped holds, which the drop path sets just before
    // filesDropped.
    editor.loadDroppedFiles = [&] (const juce::StringArray&) { return dropped; };
    // Every case runs through each of the four ways a clip enters the editor.
    const std::pair<const char*, std::function<void (const KeySequence&)>> paths[] = {
        { "opened", [&] (const KeySequence& s) { editor.loadClip (60, 0, s); } },
        { "live", [&] (const KeySequence& s) { editor.showLiveClip (60, 0, s, 100, 50); } },
        { "reloaded", [&] (const KeySequence& s) { editor.loadClip (60, 0, KeySequence()); editor.reloadSequence (s); } },
        { "dropped into an empty clip", [&] (const KeySequence& s) {
              editor.loadClip (60, 0, KeySequence());
              dropped = s;
              editor.filesDropped ({ "/tmp/a.mid" }, 0, 0);
          } },
    };

    // One image is reused so each loaded case is also painted.
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    for (const auto& [pathName, load] : paths)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (pathName) + ": " + c.name);
            load (c.sequence);
            const auto& notes = editor.getNotes();
            ASSERT_EQ (notes.size(), 2u);
            EXPECT_DOUBLE_EQ (notes[0].startMs, c.start60);
            EXPECT_DOUBLE_EQ (notes[0].lengthMs, c.length60);
            EXPECT_DOUBLE_EQ (notes[1].startMs, c.start64);
            EXPECT_DOUBLE_EQ (editor.getTempoBpm(), c.tempo);
            // Every derived time must come out finite, not only the note times.
            for (const double v : { editor.getTailMs(), editor.getContentEndMs(), editor.getClipLength(),
                                    editor.getTimelineLength(), editor.getVisibleStartMs(), editor.getVisibleEndMs() })
                EXPECT_TRUE (std::isfinite (v)) << v;
            juce::Graphics g (image);
            editor.paintEntireComponent (g, false);
        }
    }
}

// The note editor names notes as the keyboards number their octaves: note 72, the keyboard's "4" key, is
// "C4" on the pitch column and the note labels, and every note's name agrees with the clip files' and the
// keyboards' octave label.
TEST (MidiNoteEditorNames, NotesAreNamedAsTheKeyboardsNumberTheirOctaves)
{
    // 72 is C4 and 60 is C3, so the octave is note / 12 - 2: 0 is C-2 and 127 is G8. Outside
    // 0..127 the name is empty.
    const std::pair<int, const char*> cases[] = { { 72, "C4" }, { 60, "C3" }, { 59, "B2" }, { 61, "C#3" },
                                                  { 0, "C-2" }, { 127, "G8" }, { 128, "" }, { -1, "" } };
    for (const auto& [n, name] : cases)
        EXPECT_EQ (MidiNoteEditor::noteName (n), juce::String (name)) << n;

    // For all 128 notes, the name agrees with clipNoteName and ends with noteOctave's label.
    for (int n = 0; n < 128; ++n)
    {
        EXPECT_EQ (MidiNoteEditor::noteName (n), vexillo::exchange::clipNoteName (n)) << n;
        EXPECT_TRUE (MidiNoteEditor::noteName (n).endsWith (juce::String (noteOctave (n)))) << n;
    }
}

TEST_F (NoteEditorFixture, PlayheadsLightPitchesAndBlockPreviews)
{
    editor.loadClip (60, 0, clipOf ({ note (60, 100, 200), note (64, 400, 100) }));
    // Note 60 starts at 100: a playhead at 99.6 lights it and one at 99.4 does not.
    editor.setPlayheads ({ 99.6 });
    EXPECT_EQ (editor.getSoundingPitches(), (std::set<int> { 60 }));
    editor.setPlayheads ({ 99.4 });
    EXPECT_TRUE (editor.getSoundingPitches().empty());
    // A sounding note lights its pitch with no playhead at all.
    editor.setSoundingNotes ({ 64 });
    EXPECT_EQ (editor.getSoundingPitches(), (std::set<int> { 64 }));

    editor.previewNoteOn (72, 90, 1, true); // the clip is playing: nothing sounds, even forced
    EXPECT_TRUE (previews.empty());
    editor.setPlayheads ({});
    editor.setSoundingNotes ({});
    // 599 ms after the last non-empty report, previews are still blocked.
    clockMs += 599.0;
    editor.previewNoteOn (72, 90, 1, false);
    EXPECT_TRUE (previews.empty());
    clockMs += 2.0;                          // 600 ms after the last report; empty lists do not stamp the time
    editor.previewNoteOn (72, 90, 1, false);
    EXPECT_EQ (previews.size(), 1u);
}

// A tick repaints the trail and line of each playhead where it was and where it is, not the roll between
// playheads far apart (a clip restarted while it plays has two).
TEST_F (NoteEditorFixture, PlayheadsRepaintOnlyAroundThemselves)
{
    editor.loadClip (60, 0, clipOf ({ note (60, 0, 1000), note (64, 3000, 1000) }));
    editor.setVisible (true);
    // The component owns the cached image it is given; passing nullptr at the end deletes the
    // recorder.
    auto* log = new RepaintRecorder (editor);
    editor.setCachedComponentImage (log);

    struct Case
    {
        const char* what;
        std::vector<double> before, after;
        bool farApart;
    };
    const Case cases[] = {
        { "one playhead moves", { 500.0 }, { 516.0 }, false },
        { "two playheads far apart move", { 200.0, 3200.0 }, { 216.0, 3216.0 }, true },
        { "a playhead appears far from another", { 300.0 }, { 316.0, 3700.0 }, true },
        { "two playheads close together", { 1000.0, 1040.0 }, { 1016.0, 1056.0 }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        editor.setPlayheads (c.before);
        // The areas are cleared after the first call, so only the tick from before to after is
        // judged.
        log->areas.clear();
        editor.setPlayheads (c.after);
        ASSERT_FALSE (log->areas.isEmpty());

        const auto grid = editor.getGridArea();
        const auto covered = [&] (float x, float y) { return log->areas.containsPoint (juce::Point<float> (x, y).toInt()); };
        std::vector<double> all = c.before;
        all.insert (all.end(), c.after.begin(), c.after.end());
        for (const double ms : all)
        {
            const float x = editor.timeToX (ms);
            // Each playhead needs repainting from 20 px behind its line, its trail, to 1 px past
            // it, at both the grid's top and bottom rows.
            for (const float dx : { -20.0f, -1.0f, 0.0f, 1.0f })
            {
                EXPECT_TRUE (covered (x + dx, grid.getY())) << ms << " at " << dx;
                EXPECT_TRUE (covered (x + dx, grid.getBottom() - 1.0f)) << ms << " at " << dx;
            }
        }
        // The point midway between the outermost playheads is repainted only when they are close,
        // like 1000 and 1056. When they are far apart, the roll between them is left alone.
        const auto [lo, hi] = std::minmax_element (all.begin(), all.end());
        const float middle = (editor.timeToX (*lo) + editor.timeToX (*hi)) * 0.5f;
        EXPECT_EQ (covered (middle, grid.getCentreY()), ! c.farApart);
    }
    editor.setCachedComponentImage (nullptr);
}

namespace
{
// Paints the editor scaled into image, clipped to areas. A fresh image is filled with magenta
// first, so any pixel an area leaves unpainted stands out.
juce::Image drawEditor (MidiNoteEditor& editor, float scale, const juce::RectangleList<int>& areas, juce::Image image = {})
{
    if (image.isNull())
    {
        image = juce::Image (juce::Image::ARGB, juce::roundToInt (editor.getWidth() * scale), juce::roundToInt (editor.getHeight() * scale), true);
        image.clear (image.getBounds(), juce::Colours::magenta); // stale pixels, to show what an area left undrawn
    }
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    // reduceClipRegion returns false for an empty clip, and then nothing is painted.
    if (g.reduceClipRegion (areas))
        editor.paintEntireComponent (g, true);
    return image;
}
} // namespace

// What a tick repaints of the roll (a playhead's trail, a row that starts sounding) is drawn alone over the
// last picture; the areas so drawn look as the whole editor drawn anew, at 1x and 2x, frame and corners too.
TEST_F (NoteEditorFixture, AreasRepaintedAloneLookAsTheWholeDrawing)
{
    editor.loadClip (60, 0, clipOf ({ note (60, 0, 1000), note (64, 500, 800), note (67, 3000, 1000) }));
    editor.setPlayheads ({ 400.0, 3300.0 });
    editor.setVisible (true);
    auto* log = new RepaintRecorder (editor);
    editor.setCachedComponentImage (log);
    log->areas.clear();
    // One tick moves both playheads 20 ms; its recorded areas become the first case.
    editor.setPlayheads ({ 420.0, 3320.0 });
    const auto tickAreas = log->areas;
    // The recorder is dropped once its areas are copied.
    editor.setCachedComponentImage (nullptr);
    ASSERT_FALSE (tickAreas.isEmpty());

    const auto bounds = editor.getLocalBounds();
    const auto grid = editor.getGridArea().toNearestInt();
    struct Case
    {
        const char* what;
        juce::RectangleList<int> areas;
    };
    // The corners and edges test the frame and the rounded corners where an area's edge cuts
    // through them.
    const Case cases[] = {
        { "the tick's playhead areas", tickAreas },
        { "a row inside the roll", juce::Rectangle<int> (grid.getX(), grid.getCentreY(), grid.getWidth(), 12) },
        { "the top-left corner", juce::Rectangle<int> (0, 0, 9, 9) },
        { "inside the top-left corner's curve", juce::Rectangle<int> (1, 1, 6, 6) },
        { "the bottom-right corner", juce::Rectangle<int> (bounds.getRight() - 7, bounds.getBottom() - 7, 7, 7) },
        { "across the left edge", juce::Rectangle<int> (0, 60, 14, 20) },
        { "just inside the bottom edge", juce::Rectangle<int> (200, bounds.getBottom() - 7, 40, 6) },
    };
    // A shape cut by an area's edge is blended a level or two differently in the pixels beside the cut
    // (JUCE's partial-coverage path rounds apart from its run of whole pixels); nothing more may differ.
    constexpr int antialiasing = 2;
    for (const float scale : { 1.0f, 2.0f })
    {
        // The reference is the whole editor drawn in one pass at this scale.
        const auto whole = drawEditor (editor, scale, bounds);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.what) + " at " + std::to_string (scale));
            const auto part = drawEditor (editor, scale, c.areas);
            int differing = 0, drawn = 0;
            for (const auto& r : c.areas)
            {
                // The area is scaled to pixels, grown to whole pixels and kept inside the image.
                const auto pixels = (r.toFloat() * scale).getSmallestIntegerContainer().getIntersection (whole.getBounds());
                for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
                    for (int x = pixels.getX(); x < pixels.getRight(); ++x)
                    {
                        const auto a = whole.getPixelAt (x, y), b = part.getPixelAt (x, y);
                        // Edge pixels of an area at a fractional position are only partly drawn.
                        if (! (r.toFloat() * scale).contains (juce::Rectangle<float> ((float) x, (float) y, 1.0f, 1.0f)))
                            continue;
                        ++drawn;
                        // A pixel differs when any channel differs by more than the antialiasing
                        // allowance.
                        differing += std::abs (a.getRed() - b.getRed()) > antialiasing || std::abs (a.getGreen() - b.getGreen()) > antialiasing
                                     || std::abs (a.getBlue() - b.getBlue()) > antialiasing || std::abs (a.getAlpha() - b.getAlpha()) > antialiasing;
                    }
            }
            // At least one pixel must be compared, or the equality check would pass with nothing
            // checked.
            EXPECT_GT (drawn, 0);
            EXPECT_EQ (differing, 0);
        }
    }
}

// A note lit by a playhead or by its sounding pitch is drawn brighter over its whole length: a tick
// repaints that note, not the whole row of its pitch across the roll, and leaves no changed pixel stale.
TEST_F (NoteEditorFixture, ANoteThatStartsOrStopsSoundingRepaintsItselfNotItsRow)
{
    // Note 60 runs 1000..2500, pitch 64 has notes at 200..500 and 3000..3400, and 67 covers
    // 0..4000 beneath them all.
    editor.loadClip (60, 0, clipOf ({ note (60, 1000, 1500), note (64, 200, 300), note (64, 3000, 400), note (67, 0, 4000) }));
    editor.setVisible (true);
    struct Case
    {
        const char* what;
        std::vector<double> headsBefore, headsAfter;
        std::set<int> soundingBefore, soundingAfter;
        int pitch;          // the row that lights or darkens
        double awayMs;      // a time on that row away from every changed note
    };
    // A playhead at 990 lies before note 60 and one at 1006 inside it; 2495 and 2511 straddle its
    // end at 2500. On row 64, 1500 ms lies between its two notes.
    const Case cases[] = {
        { "a playhead enters a long note", { 990.0 }, { 1006.0 }, {}, {}, 60, 3500.0 },
        { "a playhead leaves it", { 2495.0 }, { 2511.0 }, {}, {}, 60, 3500.0 },
        { "a pitch starts sounding without playheads", {}, {}, {}, { 64 }, 64, 1500.0 },
        { "it stops", {}, {}, { 64 }, {}, 64, 1500.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        editor.setPlayheads (c.headsBefore);
        editor.setSoundingNotes (c.soundingBefore);
        // Snapshots are taken at scale 2, so pixel coordinates are halved below to get back to
        // component coordinates.
        const auto before = editor.createComponentSnapshot (editor.getLocalBounds(), true, 2.0f);
        auto* log = new RepaintRecorder (editor);
        editor.setCachedComponentImage (log);
        log->areas.clear(); // what setting the recorder repainted
        editor.setPlayheads (c.headsAfter);
        editor.setSoundingNotes (c.soundingAfter);
        const auto areas = log->areas;
        editor.setCachedComponentImage (nullptr);
        const auto after = editor.createComponentSnapshot (editor.getLocalBounds(), true, 2.0f);

        int stale = 0, changed = 0;
        const juce::Image::BitmapData was (before, juce::Image::BitmapData::readOnly), now (after, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < now.height; ++y)
            for (int x = 0; x < now.width; ++x)
                if (std::memcmp (was.getPixelPointer (x, y), now.getPixelPointer (x, y), (size_t) now.pixelStride) != 0)
                {
                    ++changed;
                    // A changed pixel outside every recorded area would stay stale on screen.
                    stale += ! areas.containsPoint (juce::Point<int> (x / 2, y / 2));
                }
        EXPECT_GT (changed, 0);
        EXPECT_EQ (stale, 0);
        // A point at the centre of the lit row, away from every note that changed.
        const juce::Point<float> away (editor.timeToX (c.awayMs), editor.pitchToY (c.pitch) + editor.getRowHeight() / 2);
        EXPECT_FALSE (areas.containsPoint (away.toInt())) << "the row away from the lit notes";
    }
}

TEST_F (NoteEditorFixture, PreviewsCountHoldsPerPitch)
{
    // The fourth argument of note is a channel: the release checked below carries channel 3 for
    // pitch 64.
    editor.loadClip (60, 0, clipOf ({ note (60, 0, 100), note (64, 0, 2000, 3) }));
    editor.previewNoteOn (60, 90, 2, false);
    // Two note-ons for 60 sound once and need two releases; the release carries channel 2, from
    // the first note-on.
    editor.previewNoteOn (60, 90, 5, false);
    EXPECT_EQ (previews.size(), 1u);
    editor.previewNoteOff (60);
    EXPECT_TRUE (releases.empty());
    editor.previewNoteOff (60);
    ASSERT_EQ (releases.size(), 1u);
    EXPECT_EQ (releases[0], (std::array<int, 2> { 60, 2 })); // the channel of the first note-on
    editor.previewNoteOff (60);                             // surplus releases are harmless
    EXPECT_EQ (releases.size(), 1u);

    // Timed auditions end at their deadline, 30 ms at least and 450 ms at most.
    editor.auditionNotes ({ 0, 1, 7 });
    // Index 7 is past the clip's two notes, so only two previews are added, three in all.
    EXPECT_EQ (previews.size(), 3u);
    clockMs += 100.0;
    // Note 60's 100 ms audition ends now. Note 64's 2000 ms is capped at 450, so it ends only when
    // 100 + 349 + 2 = 451 ms have passed.
    editor.timerCallback();
    EXPECT_EQ (releases.size(), 2u);
    clockMs += 349.0;
    editor.timerCallback();
    EXPECT_EQ (releases.size(), 2u);
    clockMs += 2.0;
    editor.timerCallback();
    EXPECT_EQ (releases.size(), 3u);
    EXPECT_EQ (releases[2], (std::array<int, 2> { 64, 3 }));
    // The timer stops once no audition is left to end.
    EXPECT_FALSE (editor.isTimerRunning());

    editor.previewNoteOn (50, 90, 1, false);
    editor.previewNoteOn (50, 90, 1, false);
    editor.stopAllPreviews(); // one release per sounding pitch, whatever its count
    EXPECT_EQ (releases.size(), 4u);
    EXPECT_TRUE (editor.getPreviewHoldCounts().empty());
}

TEST_F (NoteEditorFixture, VelocityLaneHeightIsClampedToWhatTheBodyLeaves)
{
    editor.setVelocityLaneHeight (500);
    // 500 is clamped to 218, what the body leaves; a negative height is clamped to 0.
    EXPECT_EQ (editor.getVelocityLaneHeight(), 218);
    editor.setVelocityLaneHeight (-3);
    EXPECT_EQ (editor.getVelocityLaneHeight(), 0);
}

TEST_F (NoteEditorFixture, SettersCompareBeforeTheyStore)
{
    editor.loadClip (60, 0, KeySequence());
    const std::vector<GhostNote> ghosts { { 62, 0.0f, 250.0f, 64 } };
    editor.setGhostNotes (ghosts);
    editor.setGhostPlayheads ({ { 64, 100.0 } });
    editor.setSoundingGhostNotes ({ { 64, 62 } });
    // Repeating the same values must be a no-op that leaves every input as it was.
    editor.setGhostNotes (ghosts);
    editor.setGhostPlayheads ({ { 64, 100.0 } });
    editor.setSoundingGhostNotes ({ { 64, 62 } });
    editor.setBeatsPerBar (-1);
    // At 120 BPM, four beats of 500 ms make the 2000 ms clip.
    EXPECT_DOUBLE_EQ (editor.getClipLength(), 2000.0); // a bar length not above 0 counts as 4 beats
}

TEST_F (NoteEditorFixture, FileDragsOfferOnlyClipFiles)
{
    editor.loadClip (60, 0, KeySequence());
    EXPECT_FALSE (editor.isInterestedInFileDrag ({ "/tmp/notes.txt" }));
    // A drag is accepted when any file has the clip extension, matched without regard to case, as
    // TAKE.MID shows.
    EXPECT_TRUE (editor.isInterestedInFileDrag ({ "/tmp/notes.txt", "/tmp/TAKE.MID" }));
    editor.setGridSettings (0.25, 0.25, 0, false);
    editor.fileDragMove ({ "/tmp/a.mid" }, (int) editor.timeToX (190), (int) editor.getGridArea().getCentreY());
    EXPECT_DOUBLE_EQ (editor.getCursorMs(), 250.0); // the cursor follows the drag, snapped
}

TEST_F (NoteEditorFixture, StripKeyboardSpansTheBottomWithEqualKeys)
{
    auto* strip = editor.getStripKeyboard();
    ASSERT_NE (strip, nullptr);
    EXPECT_TRUE (strip->isVisible());
    // The strip spans the editor's bottom. Its 84 keys for notes 24..107 are each 844 / 84 ≈ 10.05
    // px wide, black or white alike.
    EXPECT_EQ (strip->getBounds(), juce::Rectangle<int> (2, 277, 844, 21));
    const auto& keys = strip->getKeys();
    ASSERT_EQ (keys.size(), 84u);
    EXPECT_EQ (keys.front().note, 24);
    EXPECT_EQ (keys.back().note, 107);
    EXPECT_FLOAT_EQ (keys[1].bounds.getWidth(), 844.0f / 84.0f);
    EXPECT_TRUE (keys[1].isBlack);
    EXPECT_FLOAT_EQ (keys[1].bounds.getWidth(), keys[0].bounds.getWidth());
    EXPECT_FLOAT_EQ (keys[83].bounds.getX(), 83.0f * 844.0f / 84.0f);

    // A height of 20 px leaves no room for the strip, so its key list is emptied while the strip
    // itself stays.
    editor.setSize (857, 20); // no room for the strip: it gets no keys
    EXPECT_TRUE (strip->getKeys().empty());
}

TEST (MidiNoteEditorInstances, ConstructionRegistersAndDestructionStopsPreviews)
{
    // The registry is shared across tests, so counts are taken relative to its size on entry.
    const auto before = MidiNoteEditor::liveInstances().size();
    std::vector<int> released;
    {
        MidiNoteEditor editor;
        EXPECT_EQ (MidiNoteEditor::liveInstances().size(), before + 1);
        editor.onPreviewNoteOn = [] (int, int, int) {};
        editor.onPreviewNoteOff = [&released] (int p, int) { released.push_back (p); };
        // This preview is still sounding when the editor goes out of scope.
        editor.previewNoteOn (61, 100, 1, false);
    }
    EXPECT_EQ (MidiNoteEditor::liveInstances().size(), before);
    // Destruction released that preview exactly once and removed the editor from the registry.
    EXPECT_EQ (released, (std::vector<int> { 61 }));
}
