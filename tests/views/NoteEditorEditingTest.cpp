// The note editor's operations on notes, file drops and velocity edits, through its public operations.

#include "NoteEditorFixture.h"

using vexillo::test::NoteEditorFixture;
using vexillo::test::cMajor;
using vexillo::test::clipOf;
using vexillo::test::note;

namespace
{
// Collects each note's start in the editor's own note order, so one comparison checks both the
// times and the order they are kept in.
std::vector<double> startsOf (const MidiNoteEditor& e)
{
    std::vector<double> starts;
    for (const auto& n : e.getNotes())
        starts.push_back (n.startMs);
    return starts;
}

// Like startsOf, but for pitches, in the same note order.
std::vector<int> pitchesOf (const MidiNoteEditor& e)
{
    std::vector<int> pitches;
    for (const auto& n : e.getNotes())
        pitches.push_back (n.pitch);
    return pitches;
}
} // namespace

// Covers the built-in rounding first, then a quantiser hooked in through quantizeOnsets, whose
// results the editor still holds within 0 and the timeline's end.
TEST_F (NoteEditorFixture, QuantiseRoundsToTheStepWithinTheTimeline)
{
    editor.loadClip (60, 0, clipOf ({ note (60, 190, 50), note (62, 187.5, 50), note (64, 1000, 100) }));
    // Loaded in event order: 62 (187.5), 60 (190), 64 (1000).
    editor.setGridSettings (0, 0.25, 0, false); // a quantise step of 125 ms with the grid off
    // At 120 BPM the quantise step is 125 ms. 187.5 / 125 = 1.5 and 190 / 125 = 1.52 both round to
    // step 2, which is 250 ms. 1000 ms is already step 8 and stays.
    editor.applyQuantization();
    EXPECT_EQ (startsOf (editor), (std::vector<double> { 250, 250, 1000 }));
    // The one quantise that moved notes publishes once through onSequenceEdited, which the fixture
    // records in published.
    EXPECT_EQ (published.size(), 1u);

    editor.applyQuantization(); // nothing left to move: no commit
    EXPECT_EQ (published.size(), 1u);

    // The processor's quantiser gets the targets by start and the earliest note's position.
    std::vector<QuantOnset> seen;
    int seenFirst = -2;
    // Replaces the quantiser: it gets the target onsets, the step in ms and the earliest note's
    // index, and edits each onset's time in place for the editor to apply.
    editor.quantizeOnsets = [&] (std::vector<QuantOnset>& onsets, double gridMs, int first) {
        seen = onsets;
        seenFirst = first;
        EXPECT_DOUBLE_EQ (gridMs, 125.0);
        for (auto& o : onsets)
            o.time = o.note == 64 ? 1e9 : -40; // past the timeline and before 0 are both held back
    };
    // The selection is given out of order, yet the quantiser sees the targets sorted by start: 60
    // (at 250 ms) before 64 (at 1000 ms).
    editor.setSelection ({ 2, 1 });
    // Read before quantising, so the clamped end of note 64 can be compared with the timeline
    // length.
    const double timeline = editor.getTimelineLength();
    editor.applyQuantization();
    ASSERT_EQ (seen.size(), 2u);
    EXPECT_EQ (seen[0].note, 60);
    EXPECT_EQ (seenFirst, -1); // the earliest note (index 0) is not a target
    // Note 60 was sent to -40 ms and stops at 0. It is still index 1 while index 0 sits at 250 ms,
    // so quantising keeps each note's index instead of re-sorting by start.
    EXPECT_DOUBLE_EQ (editor.getNotes()[1].startMs, 0.0);
    // Note 64 was sent far past the timeline and stops with its end on it.
    EXPECT_DOUBLE_EQ (editor.getNotes()[2].endMs(), timeline);
}

// Nothing is selected, so every note is a target. cMajor moves each pitch down to the nearest
// scale pitch: 61 becomes 60 and 66 becomes 65.
TEST_F (NoteEditorFixture, KeysnapMovesTargetsIntoTheScale)
{
    editor.loadClip (60, 0, clipOf ({ note (61, 0, 100), note (66, 200, 100) }));
    editor.applyKeysnapping(); // no scale callback: nothing
    EXPECT_TRUE (published.empty());
    editor.snapPitch = cMajor;
    editor.applyKeysnapping();
    EXPECT_EQ (pitchesOf (editor), (std::vector<int> { 60, 65 }));
    EXPECT_EQ (published.size(), 1u);
}

// The clipboard is static and shared by every MidiNoteEditor, so one editor copies and another
// pastes. It keeps the source tempo with the notes so pasting can rescale them.
TEST_F (NoteEditorFixture, CopyAndPasteKeepTheMusicalPositionAcrossTempos)
{
    editor.loadClip (60, 0, clipOf ({ note (60, 1000, 500), note (64, 1500, 1), note (67, 3000, 200) }, 120.0));
    KeySequence copied;
    // Copying reports the clip's key along with the copied notes as a KeySequence.
    editor.onCopyClip = [&] (int key, const KeySequence& s) { EXPECT_EQ (key, 60); copied = s; };
    editor.copySelection(); // nothing selected: nothing copied
    EXPECT_TRUE (copied.events.empty());
    auto notes = editor.getNotes();
    notes[1].lengthMs = 1.0; // as a drag may leave it; loading would have made it 5 ms
    // Selects notes 0 and 1 while keeping the 1 ms length, as a gesture would leave them.
    editor.setNotesInPlace (notes, { 0, 1 });
    editor.copySelection();
    EXPECT_EQ (copied.noteCount, 2);
    EXPECT_DOUBLE_EQ (MidiNoteEditor::noteClipboardTempo(), 120.0);
    // 500 is the gap between the copied starts, 1500 - 1000, so positions are stored relative to
    // the first copied note.
    EXPECT_DOUBLE_EQ (MidiNoteEditor::noteClipboard()[1].startMs, 500.0);

    MidiNoteEditor other;
    other.setSize (857, 300);
    // The target runs at 90 BPM, so its beat lasts 120 / 90 times as long as the source's. Pasted
    // times are stretched by that ratio to keep their musical position.
    other.loadClip (61, 0, clipOf ({ note (50, 0, 4000) }, 90.0));
    other.setCursorMsDirect (300.0);
    // Pastes at the cursor; the pasted notes follow the existing note 50 as indices 1 and 2.
    other.pasteNotes();
    ASSERT_EQ (other.getNotes().size(), 3u);
    const double ratio = 120.0 / 90.0;
    EXPECT_DOUBLE_EQ (other.getNotes()[1].startMs, 300.0);
    // 500 ms at 120 BPM is one beat; at 90 BPM a beat is 500 x 4/3, about 666.7 ms.
    EXPECT_DOUBLE_EQ (other.getNotes()[1].lengthMs, 500.0 * ratio);
    EXPECT_DOUBLE_EQ (other.getNotes()[2].startMs, 300.0 + 500.0 * ratio);
    EXPECT_DOUBLE_EQ (other.getNotes()[2].lengthMs, 5.0); // a 1 ms note pastes as 5 ms
    // The pasted notes become the selection, and the paste is a single undo step.
    EXPECT_EQ (other.getSelection(), (std::set<int> { 1, 2 }));
    EXPECT_EQ (other.getUndoDepth(), 1u);

    // While a live clip is shown, pasting adds nothing to it.
    other.showLiveClip (61, 0, KeySequence(), 100, -1);
    other.pasteNotes();
    EXPECT_TRUE (other.getNotes().empty());
}

// Mute and delete act on the selection. deleteNotes falls back to every note when nothing is
// selected; deleteSelectedNotes does not.
TEST_F (NoteEditorFixture, MuteAndDeleteTargets)
{
    auto clip = clipOf ({ note (60, 0, 100), note (62, 200, 100), note (64, 400, 100) });
    clip.events[0].muted = clip.events[1].muted = true;
    editor.loadClip (60, 0, clip);
    editor.setSelection ({ 0, 1 }); // one muted, one not: both become muted
    editor.toggleMute();
    EXPECT_TRUE (editor.getNotes()[0].muted && editor.getNotes()[1].muted);
    // Every selected note is muted now, so the same toggle unmutes them all.
    editor.toggleMute();
    EXPECT_FALSE (editor.getNotes()[0].muted || editor.getNotes()[1].muted);

    editor.setSelection ({});
    editor.deleteSelectedNotes(); // nothing selected: nothing
    EXPECT_EQ (editor.getNotes().size(), 3u);
    editor.setSelection ({ 0, 2 });
    editor.deleteNotes();
    ASSERT_EQ (editor.getNotes().size(), 1u);
    EXPECT_EQ (editor.getNotes()[0].pitch, 62);
    editor.deleteNotes(); // nothing selected: every note
    EXPECT_TRUE (editor.getNotes().empty());
    const auto depth = editor.getUndoDepth();
    editor.deleteNotes(); // no notes: no history entry
    EXPECT_EQ (editor.getUndoDepth(), depth);

    editor.loadClip (60, 0, clipOf ({ note (60, 0, 100), note (62, 200, 100) }));
    editor.setSelection ({ 1 });
    // Channel 20 is held at 16, and only the selected note changes.
    editor.setSelectedNotesChannel (20);
    EXPECT_EQ (editor.getNotes()[1].channel, 16);
    EXPECT_EQ (editor.getNotes()[0].channel, 1);
}

// With nothing selected all notes move, by one shared amount cut to what the most limited note
// allows, so the 500 ms gap between them stays.
TEST_F (NoteEditorFixture, NudgesStopTogetherAtTheLimits)
{
    editor.loadClip (60, 0, clipOf ({ note (60, 300, 100), note (64, 800, 200) }, 120.0, 0.0));
    // Asked for -1000 ms, the earliest start of 300 can only go back 300, so both move by -300:
    // 300 to 0 and 800 to 500.
    editor.nudgeSelection (-1000, 0);
    EXPECT_EQ (startsOf (editor), (std::vector<double> { 0, 500 }));
    const auto depth = editor.getUndoDepth();
    editor.nudgeSelection (-10, 0); // at the limit already: nothing, no entry
    EXPECT_EQ (editor.getUndoDepth(), depth);

    const double timeline = editor.getTimelineLength();
    // The later note ends 700 ms after the earlier note's start (500 + 200). Moving until that end
    // meets the timeline leaves the earlier note at timeline - 700.
    editor.nudgeSelection (1e6, 0);
    EXPECT_DOUBLE_EQ (editor.getNotes()[1].endMs(), timeline);
    EXPECT_DOUBLE_EQ (editor.getNotes()[0].startMs, timeline - 700);
}

// Each case reloads the clip, so cases share no notes. With none selected, a step moves every note
// by one shared amount.
TEST_F (NoteEditorFixture, ScaleAndOctaveStepsTable)
{
    struct Case
    {
        const char* name;
        std::vector<int> pitches;
        int vertical;
        bool octave;
        std::vector<int> expected;
    };
    // In the octave-up case the highest note, 120, has only 7 semitones of room below 127, so both
    // notes rise 7 and 60 becomes 67. At pitch 0 an octave down has no room, so nothing moves.
    const Case cases[] = {
        { "scale step up in C major", { 64, 71 }, 1, false, { 65, 72 } },
        { "scale step down in C major", { 65, 60 }, -1, false, { 64, 59 } },
        { "octave up stopped by the highest note", { 60, 120 }, 1, true, { 67, 127 } },
        { "octave down", { 60, 20 }, -1, true, { 48, 8 } },
        { "octave down at 0 does nothing", { 0, 20 }, -1, true, { 0, 20 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<EditorNote> notes;
        for (size_t i = 0; i < c.pitches.size(); ++i)
            notes.push_back (note (c.pitches[i], 500.0 * (double) i, 100));
        editor.loadClip (60, 0, clipOf (notes));
        editor.snapPitch = cMajor;
        // The clip loads in event order, which follows the starts here.
        editor.arrowStep (0, c.vertical, c.octave, false);
        EXPECT_EQ (pitchesOf (editor), c.expected);
        // Ends this case's sounding previews before the next case.
        editor.stopAllPreviews();
    }
}

// Each moved note sounds once and is released at the first timer tick after its length, with that
// length held between 30 and 500 ms.
TEST_F (NoteEditorFixture, ScaleStepSoundsEachMovedNoteOnceForItsLength)
{
    editor.loadClip (60, 0, clipOf ({ note (60, 0, 10), note (64, 100, 300), note (67, 200, 2000) }));
    // One step up on every note starts three previews.
    editor.nudgeSelection (0, 1);
    EXPECT_EQ (previews.size(), 3u);
    clockMs += 31;
    editor.timerCallback();
    EXPECT_EQ (releases.size(), 1u); // 10 ms counts as 30
    clockMs += 270;
    editor.timerCallback();
    // At 301 ms elapsed the 300 ms note ends.
    EXPECT_EQ (releases.size(), 2u);
    clockMs += 200;
    editor.timerCallback();
    EXPECT_EQ (releases.size(), 3u); // 2000 ms counts as 500
}

// In an empty clip, horizontal steps move the cursor by a grid step, and vertical steps move the
// pitch for new notes and sound it as a timed preview.
TEST_F (NoteEditorFixture, ArrowStepsInAnEmptyClipMoveCursorAndPitch)
{
    editor.loadClip (60, 0, KeySequence());
    // The first setting turns the grid on at a quarter beat, 125 ms at 120 BPM.
    editor.setGridSettings (0.25, 0.25, 0, false);
    editor.arrowStep (1, 0, false, false);
    EXPECT_DOUBLE_EQ (editor.getCursorMs(), 125.0);
    editor.arrowStep (-1, 0, false, false);
    editor.arrowStep (-1, 0, false, false);
    // Two steps back from 125 stop at 0 instead of reaching -125.
    EXPECT_DOUBLE_EQ (editor.getCursorMs(), 0.0);

    editor.snapPitch = cMajor;
    editor.arrowStep (0, 1, false, false); // from the middle of the view (60) to the next scale pitch
    EXPECT_EQ (editor.getLastPitch(), 62);
    EXPECT_EQ (editor.getNewNotePitch(), 62);
    ASSERT_EQ (previews.size(), 1u);
    EXPECT_EQ (previews[0][0], 62);
    // An octave step moves 12, from 62 to 74.
    editor.arrowStep (0, 1, true, false);
    EXPECT_EQ (editor.getLastPitch(), 74);
    EXPECT_EQ (releases.size(), 1u); // the earlier timed preview ended first
}

// With the third argument set, a horizontal step changes lengths. All targets change by the same
// amount, limited by the note nearest the one-grid-step minimum.
TEST_F (NoteEditorFixture, LengthStepsKeepAMinimumAndTheTimeline)
{
    editor.loadClip (60, 0, clipOf ({ note (60, 0, 200), note (64, 1000, 1000) }));
    editor.setGridSettings (0.25, 0.25, 0, false); // 125 ms
    // Note 0 can only shrink 200 - 125 = 75 ms, so note 1 shrinks 75 as well, from 1000 to 925.
    editor.arrowStep (-1, 0, true, false);
    EXPECT_DOUBLE_EQ (editor.getNotes()[0].lengthMs, 125.0); // held at one grid step
    EXPECT_DOUBLE_EQ (editor.getNotes()[1].lengthMs, 925.0); // and the others change by as much
    editor.arrowStep (-1, 0, true, false);
    // Note 0 is already at the minimum, so the step is refused for all notes and note 1 keeps 925.
    EXPECT_DOUBLE_EQ (editor.getNotes()[1].lengthMs, 925.0);
}

TEST_F (NoteEditorFixture, NewNoteDefaultsTable)
{
    editor.loadClip (60, 0, clipOf ({ note (64, 0, 300), note (67, 900, 300) }));
    EXPECT_DOUBLE_EQ (editor.getNewNoteLength(), 500.0); // a beat
    editor.setGridSettings (0.25, 0.25, 0, false);
    EXPECT_DOUBLE_EQ (editor.getNewNoteLength(), 125.0);
    // The starts are 0 and 900, so 800 is nearer note 67's start.
    editor.setCursorMsDirect (800);
    EXPECT_EQ (editor.getNewNotePitch(), 67); // nearest start to the cursor
    editor.setSelection ({ 0 });
    // A selected note's pitch takes precedence over the nearest start.
    EXPECT_EQ (editor.getNewNotePitch(), 64);
    editor.setSelection ({});
    // Takes note 0's length and pitch as the defaults for new notes.
    editor.adoptNoteDefaults (0);
    EXPECT_DOUBLE_EQ (editor.getNewNoteLength(), 300.0);
    EXPECT_EQ (editor.getNewNotePitch(), 64);

    // Without a snapPitch callback every pitch class counts as in the scale.
    EXPECT_EQ (editor.getScaleMask(), (std::array<bool, 12> { true, true, true, true, true, true, true, true, true, true, true, true }));
    editor.snapPitch = cMajor;
    // With cMajor the mask marks 0, 2, 4, 5, 7, 9 and 11, the classes cMajor leaves in place.
    EXPECT_EQ (editor.getScaleMask(), (std::array<bool, 12> { true, false, true, false, true, true, false, true, false, true, false, true }));
}

// A dropped file merges into a clip with notes at that clip's tempo, rescaling the file's times.
// An empty clip adopts the file's tempo and tail instead.
TEST_F (NoteEditorFixture, DropsMergeAtTheCursorWithTheirTempo)
{
    KeySequence file;
    file.bpm = 60.0;
    file.tailMs = 250.0;
    file.events = { { 60, 100, 1, true, 0, false }, { 60, 0, 1, false, 1000, false }, { 64, 90, 2, true, 0, false } };

    // Replaces file loading: the dropped paths produce the prepared sequence.
    editor.loadDroppedFiles = [&] (const juce::StringArray& paths) { EXPECT_EQ (paths.size(), 1); return file; };
    editor.loadClip (60, 0, clipOf ({ note (50, 0, 4000) }, 120.0));
    editor.setCursorMsDirect (400);
    editor.filesDropped ({ "/tmp/a.mid" }, 0, 0); // outside the grid: at the cursor
    ASSERT_EQ (editor.getNotes().size(), 3u);
    EXPECT_DOUBLE_EQ (editor.getTempoBpm(), 120.0);
    // The first dropped note lands on the cursor, and its 1000 ms length at 60 BPM becomes 500 at
    // 120 BPM.
    EXPECT_DOUBLE_EQ (editor.getNotes()[1].startMs, 400.0);
    EXPECT_DOUBLE_EQ (editor.getNotes()[1].lengthMs, 500.0); // 60 BPM into 120 BPM halves the times
    // 900 = 400 + 500, the second note's offset halved like every other time.
    EXPECT_DOUBLE_EQ (editor.getNotes()[2].startMs, 900.0);
    EXPECT_DOUBLE_EQ (editor.getNotes()[2].lengthMs, 500.0); // unpaired: one beat of the editor's tempo
    // The dropped notes become the selection, and the merge publishes once.
    EXPECT_EQ (editor.getSelection(), (std::set<int> { 1, 2 }));
    EXPECT_EQ (published.size(), 1u);

    // An empty clip takes the file's tempo and keeps its times; the drop point on the grid sets the start.
    editor.loadClip (61, 0, KeySequence());
    // x at time 0 and y at the grid's middle put the drop on the grid, so time 0 becomes its
    // start.
    editor.filesDropped ({ "/tmp/a.mid" }, (int) editor.timeToX (0), (int) editor.getGridArea().getCentreY());
    ASSERT_EQ (editor.getNotes().size(), 2u);
    EXPECT_DOUBLE_EQ (editor.getTempoBpm(), 60.0);
    EXPECT_DOUBLE_EQ (editor.getNotes()[0].lengthMs, 1000.0);
    // The unpaired note gets one beat at the adopted 60 BPM, 1000 ms.
    EXPECT_DOUBLE_EQ (editor.getNotes()[1].lengthMs, 1000.0);
}

TEST_F (NoteEditorFixture, DropsWithoutNotesChangeNothingButTheCursor)
{
    KeySequence onlyReleases;
    onlyReleases.bpm = 60.0;
    onlyReleases.tailMs = 900.0;
    onlyReleases.events = { { 60, 0, 1, false, 100, false } };
    editor.loadDroppedFiles = [&] (const juce::StringArray&) { return onlyReleases; };
    editor.loadClip (60, 0, KeySequence());
    editor.filesDropped ({ "/tmp/a.mid" }, 0, 0);
    EXPECT_DOUBLE_EQ (editor.getTempoBpm(), 120.0); // the timing is adopted only with notes
    EXPECT_DOUBLE_EQ (editor.getTailMs(), 0.0);
    // Nothing changed, so nothing is published.
    EXPECT_TRUE (published.empty());

    // With a live clip shown, even a file holding a note adds nothing.
    editor.showLiveClip (60, 0, KeySequence(), 100, -1);
    onlyReleases.events.push_back ({ 60, 100, 1, true, 0, false });
    editor.filesDropped ({ "/tmp/a.mid" }, 0, 0);
    EXPECT_TRUE (editor.getNotes().empty());
}

// Velocity comes from height in the lane (top 127) or from position across the pitch column (left
// 1, right 127). Both are held within 1..127.
TEST_F (NoteEditorFixture, VelocityMappingsTable)
{
    editor.setSize (857, 200);
    editor.setVelocityLaneHeight (40);
    const auto lane = editor.getVelocityLaneArea();
    ASSERT_FLOAT_EQ (lane.getHeight(), 40.0f);
    EXPECT_EQ (editor.velocityFromLaneY (lane.getBottom() - 2.0f), 7);
    EXPECT_EQ (editor.velocityFromLaneY (lane.getY()), 127);
    EXPECT_EQ (editor.velocityFromLaneY (lane.getY() + 3.0f), 127);
    // Below the lane the value stays at 1.
    EXPECT_EQ (editor.velocityFromLaneY (lane.getBottom() + 10.0f), 1);
    const auto column = editor.getPitchColumnArea();
    EXPECT_EQ (editor.velocityFromKeyX (column.getX()), 1);
    EXPECT_EQ (editor.velocityFromKeyX (column.getRight()), 127);
    // 16 px into the column lands mid-range.
    EXPECT_EQ (editor.velocityFromKeyX (column.getX() + 16.0f), 64);
}

// Each nudge adds to the current velocity, clamps to 1..127, flashes the changed notes and
// publishes at once.
TEST_F (NoteEditorFixture, VelocityNudgeClampsFlashesAndCommits)
{
    editor.loadClip (60, 0, clipOf ({ note (60, 0, 100), note (62, 200, 100) }));
    auto notes = editor.getNotes();
    notes[0].velocity = 125;
    // Note 0 starts at 125, so +5 is cut at 127, while note 1 goes from 100 to 105.
    editor.setNotesInPlace (notes, {});
    editor.nudgeVelocity ({ 0, 1 }, 5);
    EXPECT_EQ (editor.getNotes()[0].velocity, 127);
    EXPECT_EQ (editor.getNotes()[1].velocity, 105);
    EXPECT_EQ (editor.getNewNoteVelocity(), 105); // the highest index
    EXPECT_EQ (editor.getVelocityFlash().size(), 2u);
    EXPECT_EQ (published.size(), 1u);
    // -200 from 127 stops at 1.
    editor.nudgeVelocity ({ 0 }, -200);
    EXPECT_EQ (editor.getNotes()[0].velocity, 1);

    // The timed flash ends by itself about 900 ms later.
    clockMs += 899;
    editor.timerCallback();
    EXPECT_FALSE (editor.getVelocityFlash().empty());
    clockMs += 2;
    editor.timerCallback();
    EXPECT_TRUE (editor.getVelocityFlash().empty());
    // Once the flash is over, the timer stops too.
    EXPECT_FALSE (editor.isTimerRunning());
}

// Drag-painting sets velocity by the pointer's height over a time range. With a selection, only
// selected notes change.
TEST_F (NoteEditorFixture, PaintingTheLaneTouchesColumnsOfSelectedNotesOnly)
{
    editor.loadClip (60, 0, clipOf ({ note (60, 0, 100), note (62, 500, 100), note (64, 1000, 100) }));
    const float y = editor.getVelocityLaneArea().getY(); // velocity 127
    editor.setSelection ({ 0, 2 });
    // 0 to 1200 ms covers all three notes, but note 1 is unselected and keeps 100.
    editor.setVelocityInRange (editor.timeToX (0), editor.timeToX (1200), y);
    EXPECT_EQ (editor.getNotes()[0].velocity, 127);
    EXPECT_EQ (editor.getNotes()[1].velocity, 100);
    EXPECT_EQ (editor.getNotes()[2].velocity, 127);
    EXPECT_EQ (editor.getVelocityFlashMode(), 1);
    EXPECT_TRUE (published.empty()); // the gesture's end commits

    // A column reaches from a note's start to the next start.
    editor.setSelection ({});
    // A zero-width stroke at 800 ms falls between note 1's start (500) and note 2's (1000), so it
    // is inside note 1's column.
    editor.setVelocityInRange (editor.timeToX (800), editor.timeToX (800), editor.getVelocityLaneArea().getBottom() - 2.0f);
    EXPECT_EQ (editor.getNotes()[1].velocity, editor.velocityFromLaneY (editor.getVelocityLaneArea().getBottom() - 2.0f));
    EXPECT_EQ (editor.getNotes()[0].velocity, 127);
}

// A line drawn across the lane sets velocities along it. Notes it leaves when pulled back return
// to their velocities from before the line.
TEST_F (NoteEditorFixture, VelocityLineRampsAndRestoresWhatItLeaves)
{
    editor.setSize (1200, 300);
    editor.setVelocityLaneHeight (131); // 127 velocity steps over 127 pixels
    editor.loadClip (60, 0, KeySequence());
    // Notes at x = 100, 150, 200, 300 (pixels); the view spans 0..2000 ms across the grid.
    std::vector<EditorNote> notes;
    for (float x : { 100.0f, 150.0f, 200.0f, 300.0f })
        notes.push_back (note (60 + (int) notes.size(), editor.xToTime (x), 10));
    for (auto& n : notes)
        n.velocity = 50;
    editor.setNotesInPlace (notes, {});

    const float bottom = editor.getVelocityLaneArea().getBottom();
    // One pixel per velocity step, counted up from the lane's bottom.
    const auto yFor = [bottom] (int velocity) { return bottom - (float) velocity; };
    editor.setLineStart ({ 100.0f, yFor (20) });
    // The line runs from velocity 20 at x 100 to 100 at x 300. x 200 is halfway, so 60; x 300
    // takes 100, which also becomes the new note velocity.
    editor.drawVelocityLine ({ 300.0f, yFor (100) });
    EXPECT_EQ (editor.getNotes()[0].velocity, 20);
    EXPECT_EQ (editor.getNotes()[2].velocity, 60);
    EXPECT_EQ (editor.getNotes()[3].velocity, 100);
    EXPECT_EQ (editor.getNewNoteVelocity(), 100);

    editor.drawVelocityLine ({ 150.0f, yFor (100) }); // back: notes beyond 152 return to their velocities
    // Note 1 at x 150 is now the line's end, so it takes 100.
    EXPECT_EQ (editor.getNotes()[1].velocity, 100);
    EXPECT_EQ (editor.getNotes()[2].velocity, 50);
    EXPECT_EQ (editor.getNotes()[3].velocity, 50);
}
