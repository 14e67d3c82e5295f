// The note editor's mouse gestures through its pointer handlers: presses by area, drags by mode, what the
// release commits, the wheel. Coordinates come from the editor's own conversions.

#include "NoteEditorFixture.h"

using vexillo::test::NoteEditorFixture;
using vexillo::test::clipOf;
using vexillo::test::note;
using Mods = juce::ModifierKeys;

namespace
{
// Button and modifier flags are kept as plain ints so each gesture can OR them into one flags
// value; at() turns that value back into a ModifierKeys.
constexpr int left = Mods::leftButtonModifier;
constexpr int right = Mods::rightButtonModifier;
constexpr int middle = Mods::middleButtonModifier;
constexpr int mouseCtrl = Mods::ctrlModifier;
constexpr int mouseAlt = Mods::altModifier;
constexpr int mouseShift = Mods::shiftModifier;

// Fixture for pointer gestures: it counts the editor's context-menu, close and snap-bypass
// callbacks so a test can check what a gesture fired, not only how the notes changed. Google Test
// builds a fresh fixture for each test, so the counters start at zero every time.
class NoteEditorMouse : public NoteEditorFixture
{
protected:
    // The base SetUp runs first, and then the three callbacks are replaced with counters that
    // record into this fixture's members.
    void SetUp() override
    {
        NoteEditorFixture::SetUp();
        editor.onContextMenu = [this] (juce::Point<int>) { ++menus; };
        editor.onSnapBypassChanged = [this] (bool b) { bypassReports.push_back (b); };
        editor.onClose = [this] { ++closes; };
    }

    // Builds one pointer event from a float position, the OR-ed flags and a click count. The last
    // field is the same position rounded to whole pixels.
    MidiNoteEditor::PointerInput at (juce::Point<float> p, int flags, int clicks = 1)
    {
        return { p, Mods (flags), clicks, p.roundToInt() };
    }
    void press (juce::Point<float> p, int flags = left, int clicks = 1) { editor.pointerDown (at (p, flags, clicks)); }
    void drag (juce::Point<float> p, int flags = left) { editor.pointerDrag (at (p, flags)); }
    // Release defaults to no flags because no button is held once the pointer comes up.
    void release (juce::Point<float> p, int flags = 0) { editor.pointerUp (at (p, flags)); }
    void click (juce::Point<float> p, int flags = left, int clicks = 1)
    {
        press (p, flags, clicks);
        // Only the button bits are cleared, so the modifiers stay on the release. A Ctrl-click
        // therefore still has Ctrl held when it ends, which matters to the tests that check what a
        // release commits.
        release (p, flags & ~(left | right | middle));
    }

    // The y value is pitchToY plus half a row height, so a press falls inside the pitch's row
    // rather than on its boundary with the next row.
    juce::Point<float> point (double ms, int pitch) const { return { editor.timeToX (ms), editor.pitchToY (pitch) + editor.getRowHeight() / 2 }; }

    // Three notes on one beat grid: 60 at 0, 64 at 500, 67 at 1000, each 400 ms.
    void loadThree()
    {
        editor.loadClip (60, 0, clipOf ({ note (60, 0, 400), note (64, 500, 400), note (67, 1000, 400) }));
    }

    // The tests compare these against expected counts; bypassReports keeps the order of the
    // true/false reports.
    int menus = 0, closes = 0;
    std::vector<bool> bypassReports;
};

// The details start value-initialised and only the two deltas are set, so every other wheel field
// stays false or zero.
juce::MouseWheelDetails wheel (float dx, float dy)
{
    juce::MouseWheelDetails w {};
    w.deltaX = dx;
    w.deltaY = dy;
    return w;
}
} // namespace

// The selection rules for a click depend on the modifier and on whether a note or empty grid is
// hit.
TEST_F (NoteEditorMouse, ClickingNotesSelectsTogglesAndReselects)
{
    loadThree();
    click (point (200, 60));
    EXPECT_EQ (editor.getSelection(), (std::set<int> { 0 }));

    click (point (700, 64), left | mouseShift); // Shift toggles a note into the selection...
    EXPECT_EQ (editor.getSelection(), (std::set<int> { 0, 1 }));
    click (point (700, 64), left | mouseShift); // ...and out again
    EXPECT_EQ (editor.getSelection(), (std::set<int> { 0 }));

    editor.setSelection ({ 0, 1, 2 });
    click (point (700, 64)); // a click on one note of a selection leaves that note alone
    EXPECT_EQ (editor.getSelection(), (std::set<int> { 1 }));

    // A quarter-beat grid on the three-note clip is 125 ms. A click at 1570 ms snaps to 1625,
    // because 1570 is 55 ms from 1625 and 70 ms from 1500.
    editor.setGridSettings (0.25, 0.25, 0, false);
    click (point (1570, 62)); // empty grid: nothing selected, the cursor at the snapped time
    EXPECT_TRUE (editor.getSelection().empty());
    EXPECT_NEAR (editor.getCursorMs(), 1625.0, 1e-9);
    // A click on empty grid only moves the cursor, so nothing is published.
    EXPECT_TRUE (published.empty());
}

// Pressing on note 1 of the selection {0, 1} drags both notes together.
TEST_F (NoteEditorMouse, DraggingMovesTheWholeSelectionWithinTheLimits)
{
    loadThree();
    editor.setSelection ({ 0, 1 });
    press (point (700, 64));
    // The pointer moves +200 ms and +2 rows, so note 0 goes to 200 ms and pitch 62. The 3 ms
    // tolerance covers pixel rounding in the time conversion.
    drag (point (900, 66));
    EXPECT_EQ (editor.getNotes()[0].pitch, 62);
    EXPECT_NEAR (editor.getNotes()[0].startMs, 200.0, 3.0);
    EXPECT_NEAR (editor.getNotes()[1].startMs, 700.0, 3.0);
    // Both notes are clamped as a group. Note 0's start stops at 0, note 1 (pitch 64) stops at
    // 127, and note 0 stays 4 semitones below it at 123.
    drag ({ editor.getGridArea().getX() - 300.0f, editor.pitchToY (200) }); // far left and far above
    EXPECT_DOUBLE_EQ (editor.getNotes()[0].startMs, 0.0);
    EXPECT_EQ (editor.getNotes()[1].pitch, 127); // the highest note stops at 127; the other keeps its distance
    EXPECT_EQ (editor.getNotes()[0].pitch, 123);
    // The whole drag commits once on release, as one publish and one undo step, however many drag
    // events came before it.
    release (point (0, 60));
    EXPECT_EQ (published.size(), 1u);
    EXPECT_EQ (editor.getUndoDepth(), 1u);
}

// Holding Alt bypasses the grid during a drag, and the editor reports when the bypass starts and
// ends.
TEST_F (NoteEditorMouse, SnapBypassIsReportedWhileAltOrShiftIsHeld)
{
    loadThree();
    editor.setGridSettings (0.25, 0.25, 0, false);
    press (point (200, 60));
    drag (point (333, 60));
    // On the 125 ms grid the dragged start is a whole multiple of 125 ms.
    EXPECT_DOUBLE_EQ (std::fmod (editor.getNotes()[0].startMs, 125.0), 0.0);
    drag (point (333, 60), left | mouseAlt);
    EXPECT_EQ (bypassReports, (std::vector<bool> { true }));
    EXPECT_NE (std::fmod (editor.getNotes()[0].startMs, 125.0), 0.0);
    // The release still carries Alt, but ending the gesture reports the bypass as off.
    release (point (333, 60), mouseAlt);
    EXPECT_EQ (bypassReports, (std::vector<bool> { true, false }));
}

// A Ctrl-click that does not move leaves the note count at three and publishes nothing.
TEST_F (NoteEditorMouse, CtrlDragMovesCopiesAndAClickMakesNone)
{
    loadThree();
    click (point (200, 60), left | mouseCtrl);
    EXPECT_EQ (editor.getNotes().size(), 3u);
    EXPECT_TRUE (published.empty());

    press (point (200, 60), left | mouseCtrl);
    // A Ctrl-drag of +1500 ms appends a copy at index 3 near 1500 ms. The selection and the cursor
    // move to the copy, and the original stays where it was.
    drag (point (1700, 60), left | mouseCtrl);
    release (point (1700, 60), mouseCtrl);
    ASSERT_EQ (editor.getNotes().size(), 4u);
    EXPECT_DOUBLE_EQ (editor.getNotes()[0].startMs, 0.0); // the original stays
    EXPECT_NEAR (editor.getNotes()[3].startMs, 1500.0, 3.0);
    EXPECT_EQ (editor.getSelection(), (std::set<int> { 3 }));
    EXPECT_NEAR (editor.getCursorMs(), 1500.0, 3.0);
}

// A press 2 px inside a note's right edge grabs its end. A press 2 px inside its left edge grabs
// its start.
TEST_F (NoteEditorMouse, ResizingEndsAndStartsKeepAMinimumLength)
{
    loadThree();
    editor.setGridSettings (0.25, 0.25, 0, false);
    const auto b = editor.getNoteBounds (1);
    press ({ b.getRight() - 2.0f, b.getCentreY() });
    // With a 125 ms grid, 1190 ms snaps to 1250 (60 ms away, against 65 to 1125).
    drag (point (1190, 64));
    EXPECT_DOUBLE_EQ (editor.getNotes()[1].endMs(), 1250.0);
    // Dragging the end past the start does not invert the note: its length stops at one grid step,
    // 125 ms.
    drag (point (0, 64));
    EXPECT_DOUBLE_EQ (editor.getNotes()[1].lengthMs, 125.0);
    release (point (0, 64));
    EXPECT_DOUBLE_EQ (editor.getNewNoteLength(), 125.0); // the resized note's length is the next default

    const auto s = editor.getNoteBounds (2);
    press ({ s.getX() + 2.0f, s.getCentreY() });
    // The start snaps from 880 to 875 while the end stays at 1400 ms, so only the grabbed edge
    // moves.
    drag (point (880, 67));
    EXPECT_DOUBLE_EQ (editor.getNotes()[2].startMs, 875.0);
    EXPECT_DOUBLE_EQ (editor.getNotes()[2].endMs(), 1400.0);
    release (point (880, 67));
}

TEST_F (NoteEditorMouse, DrawingANoteWithADoubleClickOrCtrl)
{
    loadThree();
    editor.setGridSettings (0.25, 0.25, 0, false);
    // A double-click on empty grid draws a note at once, on the press: 1630 ms snaps to 1625, and
    // the note goes in at pitch 62 as index 3.
    press (point (1630, 62), left, 2);
    ASSERT_EQ (editor.getNotes().size(), 4u);
    EXPECT_DOUBLE_EQ (editor.getNotes()[3].startMs, 1625.0);
    EXPECT_EQ (editor.getNotes()[3].pitch, 62);
    // The pointer travels 125 ms, and the end moves by that travel, snapped, to 1875 ms.
    drag (point (1755, 62)); // the press's end moves by the pointer's travel, on the grid
    EXPECT_DOUBLE_EQ (editor.getNotes()[3].endMs(), 1875.0);
    drag (point (100, 62)); // left of its start: one grid step
    EXPECT_DOUBLE_EQ (editor.getNotes()[3].lengthMs, 125.0);
    release (point (100, 62));
    EXPECT_EQ (published.size(), 1u);

    // A triplet grid: the drawn note starts exactly on it, not on a whole millisecond.
    editor.setGridSettings (1.0 / 3.0, 1.0 / 3.0, 0, false);
    press (point (170, 66), left | mouseCtrl);
    release (point (170, 66), mouseCtrl);
    EXPECT_DOUBLE_EQ (editor.getNotes().back().startMs, 500.0 / 3.0);
}

// A double-click on note 2, which is part of the selection {0, 2}, deletes the whole selection and
// leaves only pitch 64.
TEST_F (NoteEditorMouse, DoubleClickOnANoteDeletesTheSelection)
{
    loadThree();
    editor.setSelection ({ 0, 2 });
    press (point (1200, 67), left, 2);
    release (point (1200, 67));
    ASSERT_EQ (editor.getNotes().size(), 1u);
    EXPECT_EQ (editor.getNotes()[0].pitch, 64);
}

TEST_F (NoteEditorMouse, BandsSelectAndRightClicksOpenMenus)
{
    loadThree();
    // The band spans 100 to 1100 ms and pitches 59 to 68. Each of the three notes overlaps it, so
    // all are selected. The band also sets a time selection, and the cursor goes to its start.
    press (point (100, 68));
    drag (point (1100, 59));
    release (point (1100, 59));
    EXPECT_EQ (editor.getSelection(), (std::set<int> { 0, 1, 2 }));
    EXPECT_GT (editor.getTimeSelectionEndMs(), editor.getTimeSelectionStartMs());
    EXPECT_DOUBLE_EQ (editor.getCursorMs(), editor.getTimeSelectionStartMs());

    // Right click on a note with two or more selected: the selection stays, the menu opens on release.
    click (point (200, 60), right);
    EXPECT_EQ (editor.getSelection(), (std::set<int> { 0, 1, 2 }));
    EXPECT_EQ (menus, 1);
    // With one selected, the clicked note becomes the selection first.
    editor.setSelection ({ 1 });
    click (point (200, 60), right);
    EXPECT_EQ (editor.getSelection(), (std::set<int> { 0 }));
    EXPECT_EQ (menus, 2);
    // A right drag of 6 pixels or more is a band and opens no menu.
    press (point (100, 68), right);
    drag (point (1100, 63), right);
    release (point (1100, 63));
    EXPECT_EQ (menus, 2);
    EXPECT_EQ (editor.getSelection(), (std::set<int> { 1, 2 }));
}

TEST_F (NoteEditorMouse, LaneGesturesPaintDrawLinesAndOpenTheMenu)
{
    loadThree();
    // Lane gestures map the pointer's height in the velocity lane to velocity. The top of the lane
    // gives 127.
    const auto lane = editor.getVelocityLaneArea();
    const float top = lane.getY() + 4.0f; // below the divider's grab band
    // The click lands inside note 1's span (500 to 900 ms), so only that note's velocity is set.
    click ({ editor.timeToX (700), top });
    EXPECT_EQ (editor.getNotes()[1].velocity, 127);
    EXPECT_EQ (published.size(), 1u); // the lane gesture commits once at its end
    EXPECT_TRUE (editor.getVelocityFlash().empty());

    // A right click opens the menu on release...
    click ({ editor.timeToX (200), top }, right);
    EXPECT_EQ (menus, 1);
    // ...unless the pointer moved 4 pixels: then it draws a line.
    press ({ editor.timeToX (0), lane.getBottom() - 3.0f }, right);
    drag ({ editor.timeToX (1000) + 2.0f, top }, right);
    release ({ editor.timeToX (1000) + 2.0f, top });
    EXPECT_EQ (menus, 1);
    EXPECT_LT (editor.getNotes()[0].velocity, editor.getNotes()[1].velocity);
    EXPECT_LT (editor.getNotes()[1].velocity, editor.getNotes()[2].velocity);

    // A handle drag with two selected changes both by the anchor's change.
    editor.setSelection ({ 0, 1 });
    const int before0 = editor.getNotes()[0].velocity, before1 = editor.getNotes()[1].velocity;
    // A velocity v is mapped to the lane bottom minus v/127 of (lane height − 4), minus 2. So 127
    // sits 2 px below the top and 0 sits 2 px above the bottom. The press lands on note 1's
    // handle.
    const float handleY = lane.getBottom() - (float) before1 / 127.0f * (lane.getHeight() - 4.0f) - 2.0f;
    press ({ editor.timeToX (500), handleY });
    drag ({ editor.timeToX (500), handleY - 10.0f });
    const int change = editor.getNotes()[1].velocity - before1;
    EXPECT_GT (change, 0);
    // Every selected note moves by the anchor's change, each clamped to 1..127 on its own.
    EXPECT_EQ (editor.getNotes()[0].velocity, juce::jlimit (1, 127, before0 + change));
    EXPECT_EQ (editor.getVelocityFlashMode(), 1);
    release ({ editor.timeToX (500), handleY - 10.0f });
    // The flash is cleared once the gesture is released.
    EXPECT_TRUE (editor.getVelocityFlash().empty());
}

TEST_F (NoteEditorMouse, AltDragOnANoteChangesItsVelocity)
{
    loadThree();
    // An Alt-drag on a note body edits velocity instead of moving the note. 20 px upward raises it
    // to 110, and the flash mode is 2 during this gesture, against 1 for a lane handle drag.
    press (point (200, 60), left | mouseAlt);
    drag (point (200, 60) - juce::Point<float> (0.0f, 20.0f), left | mouseAlt);
    EXPECT_EQ (editor.getNotes()[0].velocity, 110);
    EXPECT_EQ (editor.getVelocityFlashMode(), 2);
    // Sending modifiers with only the left button, without Alt, clears the flash before the
    // release.
    editor.modifierKeysChanged (Mods (left)); // Alt let go during the drag ends the flash
    EXPECT_TRUE (editor.getVelocityFlash().empty());
    release (point (200, 60));
    EXPECT_EQ (published.size(), 1u);
}

TEST_F (NoteEditorMouse, DividerAndClipEnd)
{
    loadThree();
    std::vector<int> heights;
    editor.onVelocityLaneHeightChanged = [&] (int h) { heights.push_back (h); };
    const auto divider = editor.getLaneDividerArea().getCentre();
    // A double-click on the divider collapses the lane to 0. The second double-click reads the
    // divider's centre again, because the divider has moved.
    click (divider, left, 2);
    EXPECT_EQ (editor.getVelocityLaneHeight(), 0);
    click (editor.getLaneDividerArea().getCentre(), left, 2);
    EXPECT_EQ (editor.getVelocityLaneHeight(), 34);
    press (divider);
    // Dragging the divider up 20 px from its 34 px position gives 54, and the callback reports the
    // same value.
    drag (divider - juce::Point<float> (0.0f, 20.0f));
    release (divider - juce::Point<float> (0.0f, 20.0f));
    EXPECT_EQ (editor.getVelocityLaneHeight(), 54);
    EXPECT_EQ (heights.back(), 54);

    // The clip end is dragged with the grid and never before the last note's end.
    editor.setGridSettings (0.25, 0.25, 0, false);
    const float endX = editor.timeToX (editor.getClipLength());
    // The row for pitch 62 holds no note, so the press at the clip's end grabs the clip end and
    // not a note.
    const float y = editor.pitchToY (62) + 2.0f;
    press ({ endX, y });
    // 2060 ms snaps to 2000 on the 125 ms grid. The tail of 600 ms is 2000 minus the last note's
    // end at 1400.
    drag ({ editor.timeToX (2060), y });
    release ({ editor.timeToX (2060), y });
    EXPECT_DOUBLE_EQ (editor.getClipLength(), 2000.0);
    EXPECT_DOUBLE_EQ (editor.getTailMs(), 600.0);
    EXPECT_EQ (published.size(), 1u);
}

TEST_F (NoteEditorMouse, LiveViewAnswersOnlyToViewGesturesAndThePitchColumn)
{
    // A live take of one event is shown, and the note-editing gestures on it change nothing and
    // open no menus.
    KeySequence take;
    take.events = { { 60, 100, 1, true, 0.0, false } };
    editor.showLiveClip (60, 0, take, 800, 800);
    press (point (200, 60));
    drag (point (600, 60));
    release (point (600, 60));
    EXPECT_DOUBLE_EQ (editor.getNotes()[0].startMs, 0.0);
    EXPECT_TRUE (editor.getSelection().empty());
    click (point (200, 60), right);
    click (editor.getTimeScrollbarArea().getCentre(), right);
    EXPECT_EQ (menus, 0);

    const auto column = editor.getPitchColumnArea();
    // A press at the pitch column's right edge previews pitch 60, and the release sends its
    // note-off.
    press ({ column.getRight() - 1.0f, editor.pitchToY (60) + 2.0f });
    EXPECT_EQ (previews.size(), 1u); // forced: it sounds even with the audition switch off
    release ({ column.getRight() - 1.0f, editor.pitchToY (60) + 2.0f });
    EXPECT_EQ (releases.size(), 1u);

    const double span = editor.getVisibleEndMs() - editor.getVisibleStartMs();
    // A Ctrl + middle drag downward by 40 px narrows the visible time span.
    press (editor.getGridArea().getCentre(), middle | mouseCtrl);
    drag (editor.getGridArea().getCentre() + juce::Point<float> (0.0f, 40.0f), middle | mouseCtrl);
    release (editor.getGridArea().getCentre());
    EXPECT_LT (editor.getVisibleEndMs() - editor.getVisibleStartMs(), span);

    // A right click 5 px in from the top-right corner fires onClose.
    click ({ (float) editor.getWidth() - 5.0f, 5.0f }, right);
    EXPECT_EQ (closes, 1);
}

TEST_F (NoteEditorMouse, AuditionButtonSilencesEveryEditor)
{
    // Audition is read through a static, so turning it off in one editor also releases the
    // previews sounding in another.
    MidiNoteEditor other;
    std::vector<int> otherReleases;
    other.onPreviewNoteOn = [] (int, int, int) {};
    other.onPreviewNoteOff = [&] (int p, int) { otherReleases.push_back (p); };
    other.previewNoteOn (70, 100, 1, false);
    ASSERT_TRUE (MidiNoteEditor::isAuditionEnabled());
    click (editor.getAuditionButtonArea().getCentre());
    EXPECT_FALSE (MidiNoteEditor::isAuditionEnabled());
    EXPECT_EQ (otherReleases, (std::vector<int> { 70 }));
    editor.previewNoteOn (72, 100, 1, false);
    EXPECT_TRUE (previews.empty());
    // With the last argument true the preview sounds even while audition is off.
    editor.previewNoteOn (72, 100, 1, true);
    EXPECT_EQ (previews.size(), 1u);
    // Audition is switched back on and previews stopped so that the shared static state does not
    // carry into later tests.
    click (editor.getAuditionButtonArea().getCentre());
    EXPECT_TRUE (MidiNoteEditor::isAuditionEnabled());
    editor.stopAllPreviews();
}

TEST_F (NoteEditorMouse, WheelModesTable)
{
    loadThree();
    // The editor zooms in first so the wheel has room to scroll and zoom both ways.
    editor.zoomTimeAround (0.5, editor.getGridArea().getX());
    const auto grid = editor.getGridArea();
    const auto p = grid.getCentre();

    const double span = editor.getVisibleEndMs() - editor.getVisibleStartMs();
    const double under = editor.xToTime (p.x);
    editor.pointerWheel (p, Mods (mouseCtrl), wheel (0.0f, 0.3f));
    EXPECT_LT (editor.getVisibleEndMs() - editor.getVisibleStartMs(), span);
    // Ctrl zoom keeps the time under the pointer within 1 ms.
    EXPECT_NEAR (editor.xToTime (p.x), under, 1.0); // zoomed around the pointer

    const double start = editor.getVisibleStartMs();
    // Shift with a negative delta scrolls time forward, so the visible start grows.
    editor.pointerWheel (p, Mods (mouseShift), wheel (0.0f, -0.2f));
    EXPECT_GT (editor.getVisibleStartMs(), start);

    const double lowest = editor.getLowestPitch();
    editor.pointerWheel (p, Mods(), wheel (0.0f, 0.3f));
    // A plain wheel scrolls the pitch range: 0.3 × 64/15 × 2 moves the lowest pitch by 2.56.
    EXPECT_NEAR (editor.getLowestPitch(), lowest + 2.0 * 0.3 * 64.0 / 15.0, 1e-6);

    // Alt over a note body nudges its velocity: 4 steps per wheel unit, the rest carried over.
    editor.fitViewToClip();
    const auto body = point (200, 60);
    // A delta of 0.1 scales to 0.1 × 64/15 = 0.4267, and at 4 steps per unit that is 1.707. One
    // step is applied (100 → 101) and 0.707 carried. The next event gives 2.41, so two steps (→
    // 103).
    editor.pointerWheel (body, Mods (mouseAlt), wheel (0.0f, 0.1f));
    EXPECT_EQ (editor.getNotes()[0].velocity, 101); // 4 x 0.4267 = 1.7: one step, 0.7 kept
    editor.pointerWheel (body, Mods (mouseAlt), wheel (0.0f, 0.1f));
    EXPECT_EQ (editor.getNotes()[0].velocity, 103);
}

// Undo and redo take the clip's timing along with its notes: a dragged clip end and the tempo and tail a
// drop into an empty clip adopted go back and come again, in the editor and in what it publishes.
TEST_F (NoteEditorMouse, UndoAndRedoTakeTheClipEndTempoAndTailAlong)
{
    KeySequence file;
    file.bpm = 60.0;
    file.tailMs = 250.0;
    file.events = { { 60, 100, 1, true, 0, false }, { 60, 0, 1, false, 1000, false } };
    // The drop loader ignores the file names and always returns this one-note take at 60 BPM.
    editor.loadDroppedFiles = [&] (const juce::StringArray&) { return file; };

    struct Case
    {
        const char* name;
        KeySequence loaded;
        std::function<void()> edit;
    };
    // Each case loads its own clip, then runs one edit that changes the clip length, the tempo or
    // both.
    const Case cases[] = {
        { "clip end dragged from 1400 to about 1587 ms", clipOf ({ note (60, 0, 1400), note (64, 200, 600) }),
          [&] {
              const float y = editor.pitchToY (62) + 2.0f;
              press ({ editor.timeToX (1400), y });
              ASSERT_EQ (editor.getDragMode(), MidiNoteEditor::dragClipEnd);
              drag ({ editor.timeToX (1587), y });
              release ({ editor.timeToX (1587), y });
          } },
        { "file at 60 BPM dropped into an empty clip", KeySequence(),
          [&] { editor.filesDropped ({ "/tmp/a.mid" }, (int) editor.timeToX (0), (int) editor.getGridArea().getCentreY()); } },
    };

    struct Timing
    {
        double clipLength, tempo;
        size_t notes;
    };
    // Takes a snapshot of the clip length, tempo and note count so the states before and after the
    // edit can be compared once it is undone and redone.
    const auto timing = [&] { return Timing { editor.getClipLength(), editor.getTempoBpm(), editor.getNotes().size() }; };
    const auto expectTiming = [&] (const Timing& t, const char* when) {
        SCOPED_TRACE (when);
        EXPECT_DOUBLE_EQ (editor.getClipLength(), t.clipLength);
        EXPECT_DOUBLE_EQ (editor.getTempoBpm(), t.tempo);
        EXPECT_EQ (editor.getNotes().size(), t.notes);
        // Undo and redo must publish as well, and the tempo they publish must match the editor's
        // own.
        ASSERT_FALSE (published.empty());
        EXPECT_DOUBLE_EQ (published.back().sequence.bpm, t.tempo);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        editor.loadClip (60, 0, c.loaded);
        published.clear();
        const auto before = timing();
        const double tailBefore = editor.getTailMs();
        c.edit();
        const auto after = timing();
        const double tailAfter = editor.getTailMs();
        ASSERT_EQ (published.size(), 1u);
        // The edit has to change the length or the tempo. Otherwise the undo and redo checks would
        // pass on a clip that never changed.
        ASSERT_FALSE (juce::approximatelyEqual (after.clipLength, before.clipLength) && after.tempo == before.tempo);

        ASSERT_TRUE (editor.undo());
        expectTiming (before, "undone");
        // On undo, the tail is compared only when the clip had notes before the edit. On redo it
        // is always compared.
        if (before.notes > 0)
        {
            EXPECT_DOUBLE_EQ (editor.getTailMs(), tailBefore);
            EXPECT_DOUBLE_EQ (published.back().sequence.tailMs, tailBefore);
        }

        ASSERT_TRUE (editor.redo());
        expectTiming (after, "redone");
        EXPECT_DOUBLE_EQ (editor.getTailMs(), tailAfter);
    }
}

// A note drawn at the timeline's very end and dragged longer keeps at least its minimum length (5 ms
// without a grid, one step with one) however far right the pointer goes.
TEST_F (NoteEditorMouse, ANoteDrawnAtTheTimelinesEndDraggedLongerKeepsItsMinimum)
{
    struct Case
    {
        const char* name;
        double gridBeats, minimumMs;
    };
    // The minimum length is 5 ms without a grid and one grid step with one: 500 ms for a beat, 125
    // ms for a sixteenth.
    const Case cases[] = { { "no grid", 0.0, 5.0 }, { "beat grid", 1.0, 500.0 }, { "sixteenth grid", 0.25, 125.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        loadThree();
        editor.setGridSettings (c.gridBeats, c.gridBeats, 0, false);
        const double timeline = editor.getTimelineLength();
        const float y = editor.pitchToY (62) + editor.getRowHeight() / 2;
        // A double-click 1 px left of the timeline's end draws note 3 at its very end.
        const juce::Point<float> at { editor.timeToX (timeline) - 1.0f, y };
        press (at, left, 2);
        ASSERT_EQ (editor.getNotes().size(), 4u);
        const double pressLength = editor.getNotes()[3].lengthMs;
        for (const double beyondMs : { 10.0, 300.0, 700.0, 2000.0 })
        {
            drag ({ editor.timeToX (timeline + beyondMs), y });
            EXPECT_GE (editor.getNotes()[3].lengthMs, c.minimumMs) << beyondMs;
            // The length may not drop below the length it had on the press, capped at the minimum,
            // so dragging further right can never shorten the note below either.
            EXPECT_GE (editor.getNotes()[3].lengthMs, std::min (pressLength, c.minimumMs)) << beyondMs;
        }
        release ({ editor.timeToX (timeline + 2000.0), y });
        ASSERT_EQ (editor.getNotes().size(), 4u);
        EXPECT_GE (editor.getNotes()[3].lengthMs, c.minimumMs);
    }
}
