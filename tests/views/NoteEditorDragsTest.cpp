// The note editor's note gestures without a window: the limits of moves and resizes across a selection,
// copies, drawn notes, the clip end, bands and their release, the velocity gestures and what a release
// commits, each driven with plain numbers.

#include "views/NoteEditorDrags.h"
#include "views/NoteEditorInteraction.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using noteeditor::BandState;
using noteeditor::CursorAfterBand;
using noteeditor::DrawPress;
using noteeditor::LanePress;
using noteeditor::Viewport;
using noteeditor::appendMoveCopies;
using noteeditor::applyMove;
using noteeditor::applyResizeEnd;
using noteeditor::applyResizeStart;
using noteeditor::applyVelocityDrag;
using noteeditor::bandMovePx;
using noteeditor::bandPreviewMs;
using noteeditor::bandSelection;
using noteeditor::bandTimeSelection;
using noteeditor::classifyLanePress;
using noteeditor::dragClipEnd;
using noteeditor::dragDrawnNote;
using noteeditor::dragMinimumLengthMs;
using noteeditor::drawnNoteAt;
using noteeditor::limitMove;
using noteeditor::limitResizeEnd;
using noteeditor::limitResizeStart;
using noteeditor::minimumLoadedLengthMs;
using noteeditor::notesToSound;
using noteeditor::pressNote;
using noteeditor::releaseBand;
using noteeditor::releaseNoteEdit;
using noteeditor::startsLaneLine;
using noteeditor::velocityDragDelta;
using noteeditor::velocityHandle;
using noteeditor::velocityHandleNear;
using noteeditor::velocityTargets;

// Builds a note from the four values the drag helpers read; any other EditorNote field keeps its
// default.
EditorNote dragNote (int pitch, double startMs, double lengthMs, int velocity = 100)
{
    EditorNote n;
    n.pitch = pitch;
    n.startMs = startMs;
    n.lengthMs = lengthMs;
    n.velocity = velocity;
    return n;
}

// 60 at 0, 64 at 500, 67 at 1000, each 400 ms, in a 2000 ms timeline.
const std::vector<EditorNote> three { dragNote (60, 0, 400), dragNote (64, 500, 400), dragNote (67, 1000, 400) };
// Moves, resizes and drawn notes are clamped so that no note ends past this length.
constexpr double timeline = 2000.0;

// A 1000 x 250 pixel grid showing 0..2000 ms and pitches 50..74 (10 pixels a row).
Viewport view() { return { { 0.0f, 0.0f, 1000.0f, 250.0f }, 0.0, 2000.0, 50.0, 25.0 }; }

// Each case asks for the anchor note to land at a start and pitch, and expects the shift that the
// whole selection can take. The limits come from whichever selected note reaches a bound first,
// not from the anchor.
TEST (NoteEditorDrags, AMoveKeepsEverySelectedNoteInsideThePitchesAndTheTimeline)
{
    struct Case
    {
        const char* name;
        std::set<int> selection;
        int anchor;
        double wantedStartMs;
        int wantedPitch;
        double expectedMs;
        int expectedPitches;
    };
    // Worked numbers: in "the earliest selected note stops at 0", the anchor at 500 asks for 100
    // (-400 ms), but note 0 already sits at 0, so the shift is 0. In "the latest selected note
    // stops at the end", note 2 ends at 1400, so +1000 is cut to 2000 - 1400 = 600. In "the
    // highest note stops at 127", +70 is cut to 127 - 67 = 60.
    const Case cases[] = {
        { "free move", { 1 }, 1, 700.0, 66, 200.0, 2 },
        { "before the clip start", { 1 }, 1, -300.0, 64, -500.0, 0 },
        { "the earliest selected note stops at 0", { 0, 1 }, 1, 100.0, 64, 0.0, 0 },
        { "past the timeline's end", { 1 }, 1, 1900.0, 64, 1100.0, 0 },
        { "the latest selected note stops at the end", { 1, 2 }, 1, 1500.0, 64, 600.0, 0 },
        { "the highest note stops at 127", { 0, 2 }, 0, 0.0, 130, 0.0, 60 },
        { "the lowest note stops at 0", { 0, 2 }, 2, 1000.0, 2, 0.0, -60 },
        { "indices past the press notes are ignored", { 1, 7 }, 1, 700.0, 65, 200.0, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The wanted position is given for the anchor only, so the shift is the anchor's wanted
        // start and pitch minus its own, before the limits are applied.
        const auto shift = limitMove (three, c.selection, three[(size_t) c.anchor], c.wantedStartMs, c.wantedPitch, timeline);
        EXPECT_DOUBLE_EQ (shift.ms, c.expectedMs);
        EXPECT_EQ (shift.pitches, c.expectedPitches);

        // applyMove reads from the press-time notes and writes the shifted ones, so calling it
        // again during a drag adds no shift on top of an earlier one.
        auto notes = three;
        applyMove (notes, three, c.selection, shift);
        // Unselected notes, and the out-of-range index 7, leave every note's start and pitch
        // alone, and no note's length changes.
        for (size_t i = 0; i < notes.size(); ++i)
        {
            const bool moved = c.selection.count ((int) i) > 0;
            EXPECT_DOUBLE_EQ (notes[i].startMs, three[i].startMs + (moved ? shift.ms : 0.0));
            EXPECT_EQ (notes[i].pitch, three[i].pitch + (moved ? shift.pitches : 0));
            EXPECT_DOUBLE_EQ (notes[i].lengthMs, three[i].lengthMs);
        }
    }
}

// The copies keep the pressed notes' order, 0 then 2. Index 9 lies past the notes, so it yields no
// copy and the count grows by two, not three.
TEST (NoteEditorDrags, ACopyingMoveAppendsOneCopyPerPressedNoteAndFollowsTheAnchorsCopy)
{
    auto notes = three;
    const auto made = appendMoveCopies (notes, { 0, 2, 9 }, 2);
    ASSERT_EQ (notes.size(), 5u);
    EXPECT_EQ (made.copies, (std::set<int> { 3, 4 }));
    // The anchor was note 2, whose copy landed at index 4, so the drag goes on from the copy while
    // the original stays put.
    EXPECT_EQ (made.anchor, 4);
    EXPECT_EQ (notes[3], three[0]);
    EXPECT_EQ (notes[4], three[2]);

    // An anchor outside the pressed notes stays where it is.
    notes = three;
    EXPECT_EQ (appendMoveCopies (notes, { 1 }, 0).anchor, 0);
}

// pressNote decides whether the press only selects the note, and which note to select alone if the
// release comes without movement.
TEST (NoteEditorDrags, APressOnANoteSelectsItOrReselectsItAloneOnAnUnmovedRelease)
{
    struct Case
    {
        const char* name;
        int index;
        bool copy;
        std::set<int> selection;
        bool selectOnly;
        int reselect;
    };
    // A press on an already selected note keeps the group for a drag and marks that note for
    // reselection on release. With copying, that reselection is dropped (-1).
    const Case cases[] = {
        { "unselected note", 1, false, { 0 }, true, -1 },
        { "selected note", 1, false, { 0, 1 }, false, 1 },
        { "unselected note, copying", 1, true, { 0 }, true, -1 },
        { "selected note, copying", 1, true, { 0, 1 }, false, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto press = pressNote (c.index, c.copy, c.selection);
        EXPECT_EQ (press.selectOnly, c.selectOnly);
        EXPECT_EQ (press.reselectOnRelease, c.reselect);
    }
}

// The notes here are 0..400, 500..700 and 1000..1400, so note 1 is the shortest at 200 ms.
TEST (NoteEditorDrags, ResizesKeepTheMinimumLengthAndTheTimelineAcrossTheSelection)
{
    const std::vector<EditorNote> notes { dragNote (60, 0, 400), dragNote (64, 500, 200), dragNote (67, 1000, 400) };
    struct Case
    {
        const char* name;
        bool end;
        std::set<int> selection;
        int anchor;
        double wantedMs;
        double minimumMs;
        double expected;
    };
    // Traces: "end: free" moves note 0's end from 400 to 550, giving +150. Shrinking to 10 stops
    // at the 125 ms minimum, giving 125 - 400 = -275, unless note 1 is selected, which gives 125 -
    // 200 = -75. "start: past the end less the minimum" lets note 2 start no later than 1400 - 125
    // = 1275, giving +275. With a 5 ms minimum and note 1 selected, its 200 ms allows only 195.
    const Case cases[] = {
        { "end: free", true, { 0 }, 0, 550.0, 125.0, 150.0 },
        { "end: shorter than the minimum", true, { 0 }, 0, 10.0, 125.0, -275.0 },
        { "end: the shortest selected note sets the minimum", true, { 0, 1 }, 0, 10.0, 125.0, -75.0 },
        { "end: past the timeline", true, { 2 }, 2, 2500.0, 125.0, 600.0 },
        { "end: the latest selected note stops at the end", true, { 0, 2 }, 0, 1900.0, 125.0, 600.0 },
        { "start: free", false, { 2 }, 2, 875.0, 125.0, -125.0 },
        { "start: before 0", false, { 0, 2 }, 2, 0.0, 125.0, 0.0 },
        { "start: past the end less the minimum", false, { 2 }, 2, 1390.0, 125.0, 275.0 },
        { "start: the shortest selected note sets the limit", false, { 1, 2 }, 2, 1390.0, 5.0, 195.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto edited = notes;
        // The anchor is read from the unedited notes, so the wanted position is measured against
        // where the gesture began.
        const auto& a = notes[(size_t) c.anchor];
        if (c.end)
        {
            // The end limit needs the timeline, because a growing end can run past it.
            const double dl = limitResizeEnd (notes, c.selection, a, c.wantedMs, c.minimumMs, timeline);
            EXPECT_DOUBLE_EQ (dl, c.expected);
            applyResizeEnd (edited, notes, c.selection, dl);
            for (int i : c.selection)
            {
                EXPECT_DOUBLE_EQ (edited[(size_t) i].startMs, notes[(size_t) i].startMs);
                EXPECT_DOUBLE_EQ (edited[(size_t) i].lengthMs, notes[(size_t) i].lengthMs + dl);
            }
        }
        else
        {
            // The start limit takes no timeline. A start is bounded by 0 and by each selected
            // note's end less the minimum.
            const double ds = limitResizeStart (notes, c.selection, a, c.wantedMs, c.minimumMs);
            EXPECT_DOUBLE_EQ (ds, c.expected);
            applyResizeStart (edited, notes, c.selection, ds);
            for (int i : c.selection)
            {
                EXPECT_DOUBLE_EQ (edited[(size_t) i].startMs, notes[(size_t) i].startMs + ds);
                EXPECT_DOUBLE_EQ (edited[(size_t) i].endMs(), notes[(size_t) i].endMs()) << "the end stays";
            }
        }
    }
    // The minimum is the value passed in unless the flag is set or the value is below
    // minimumLoadedLengthMs. In both of those cases minimumLoadedLengthMs is used, as the 1 ms
    // case shows.
    EXPECT_DOUBLE_EQ (dragMinimumLengthMs (125.0, false), 125.0);
    EXPECT_DOUBLE_EQ (dragMinimumLengthMs (125.0, true), minimumLoadedLengthMs);
    EXPECT_DOUBLE_EQ (dragMinimumLengthMs (1.0, false), minimumLoadedLengthMs);
}

// drawnNoteAt places a new note at the pointer, snapped down to the grid start, with pitch 62 and
// the given velocity and default length.
TEST (NoteEditorDrags, ADrawnNoteStartsOnTheGridInsideTheTimeline)
{
    struct Case
    {
        const char* name;
        double pointerMs, gridMs, newLengthMs;
        int velocity;
        double startMs, lengthMs;
        int expectedVelocity;
    };
    // On a 125 grid, 1630 floors to 13 * 125 = 1625. With no grid, 1900 keeps its start but only
    // 2000 - 1900 = 100 ms remain. Velocities are clamped into 1..127 (0 to 1, 200 to 127). A
    // pointer past the end starts the note at 2000 with the loaded minimum length.
    const Case cases[] = {
        { "on a beat grid", 1630.0, 125.0, 250.0, 90, 1625.0, 250.0, 90 },
        { "a triplet grid keeps the exact start", 170.0, 500.0 / 3.0, 250.0, 90, 500.0 / 3.0, 250.0, 90 },
        { "no longer than the timeline leaves", 1900.0, 0.0, 250.0, 90, 1900.0, 100.0, 90 },
        { "before the start", -40.0, 0.0, 250.0, 0, 0.0, 250.0, 1 },
        { "at the timeline's end", 2400.0, 0.0, 250.0, 200, 2000.0, minimumLoadedLengthMs, 127 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every case expects channel 1, whatever the other inputs are.
        const auto n = drawnNoteAt (c.pointerMs, 62, c.velocity, c.gridMs, timeline, c.newLengthMs);
        EXPECT_DOUBLE_EQ (n.startMs, c.startMs);
        EXPECT_DOUBLE_EQ (n.lengthMs, c.lengthMs);
        EXPECT_EQ (n.velocity, c.expectedVelocity);
        EXPECT_EQ (n.pitch, 62);
        EXPECT_EQ (n.channel, 1);
    }
}

// A DrawPress carries the press point and time and a moved flag that dragDrawnNote sets and never
// clears, so later calls depend on earlier ones.
TEST (NoteEditorDrags, ADrawnNoteFollowsThePointerOnceItTravelledAndStaysFollowing)
{
    constexpr double grid = 125.0;
    // Press at pixel (500, 100) and 1000 ms with velocity 100; moved starts false.
    DrawPress press { { 500.0f, 100.0f }, 1000.0, 60.0, 100, false };

    // Within drawMovePx: the note keeps its start and is at least one grid step long.
    auto n = dragDrawnNote (press, { 502.0f, 100.0f }, 1004.0, 1000.0, grid, false, timeline);
    EXPECT_FALSE (press.moved);
    EXPECT_DOUBLE_EQ (n.startMs, 1000.0);
    EXPECT_DOUBLE_EQ (n.lengthMs, 125.0);
    EXPECT_FALSE (n.velocityStepped);

    // Further: the end moves by the travel, on the grid.
    n = dragDrawnNote (press, { 560.0f, 100.0f }, 1120.0, 1000.0, grid, false, timeline);
    EXPECT_TRUE (press.moved);
    EXPECT_DOUBLE_EQ (n.startMs, 1000.0);
    EXPECT_DOUBLE_EQ (n.lengthMs, 125.0); // 1180 snaps to 1125

    // Bypassed: off the grid, down to a loaded note's minimum.
    n = dragDrawnNote (press, { 560.0f, 100.0f }, 1130.0, 1000.0, grid, true, timeline);
    // With bypass, the length is 60 ms more than the pointer's travel from 1000 ms: 130 gives 190.
    // Returning the pointer to 1000 in the next call gives 60.
    EXPECT_DOUBLE_EQ (n.lengthMs, 190.0);

    // Back within drawMovePx of the press: it stays moved, so the end follows the pointer.
    n = dragDrawnNote (press, { 500.0f, 100.0f }, 1000.0, 1000.0, grid, true, timeline);
    EXPECT_DOUBLE_EQ (n.lengthMs, 60.0);

    // Upward travel steps the velocity by one per 2 pixels, within 1..127.
    n = dragDrawnNote (press, { 500.0f, 80.0f }, 1000.0, 1000.0, grid, true, timeline);
    // The pointer is 20 pixels above the press, so 100 + 20 / 2 = 110.
    EXPECT_EQ (n.velocity, 110);
    EXPECT_TRUE (n.velocityStepped);
    // 300 pixels down would give 100 - 150, which is clamped to 1.
    n = dragDrawnNote (press, { 500.0f, 400.0f }, 1000.0, 1000.0, grid, true, timeline);
    EXPECT_EQ (n.velocity, 1);
}

// The first argument acts as a floor, the second is the pointer time, and the third is the grid.
TEST (NoteEditorDrags, TheClipEndSnapsAndNeverPrecedesTheLastNote)
{
    // 1830 lands on 1875 of the 125 grid. With a zero grid, the pointer time is kept exactly.
    EXPECT_DOUBLE_EQ (dragClipEnd (1400.0, 1830.0, 125.0), 1875.0);
    EXPECT_DOUBLE_EQ (dragClipEnd (1400.0, 1830.0, 0.0), 1830.0);
    // A pointer at 300 ms, before the floor, returns the floor of 1400.
    EXPECT_DOUBLE_EQ (dragClipEnd (1400.0, 300.0, 125.0), 1400.0);
}

// At 2 ms per pixel, the band from x 100 to 300 covers 200..600 ms, and y 95..145 touches the rows
// of pitches 64 and 60.
TEST (NoteEditorDrags, ABandSelectsWhatItOverlapsAndSoundsEachNewPitchOnce)
{
    const auto v = view();
    // Rows: pitch 74 at y 0, so pitch p spans y (74 - p) * 10 .. + 10; 2 ms a pixel.
    const std::vector<EditorNote> notes { dragNote (60, 0, 400), dragNote (60, 500, 400), dragNote (64, 500, 400), dragNote (67, 1000, 400) };
    // Notes 0, 1 and 2 overlap that time span on those rows. Note 3, at pitch 67 from 1000 ms,
    // does not.
    const juce::Rectangle<float> overBoth (juce::Point<float> (100.0f, 95.0f), juce::Point<float> (300.0f, 145.0f));
    EXPECT_EQ (bandSelection (v, notes, overBoth, {}), (std::set<int> { 0, 1, 2 }));
    EXPECT_EQ (bandSelection (v, notes, overBoth, { 3 }), (std::set<int> { 0, 1, 2, 3 }));
    // The band covers 420..480 ms, which falls in the gap between notes, so only the base
    // selection {3} comes back.
    const juce::Rectangle<float> empty (juce::Point<float> (210.0f, 0.0f), juce::Point<float> (240.0f, 60.0f));
    EXPECT_EQ (bandSelection (v, notes, empty, { 3 }), (std::set<int> { 3 }));

    // The notes it has not sounded yet, one per pitch.
    EXPECT_EQ (notesToSound (notes, { 0, 1, 2 }, {}), (std::vector<int> { 0, 2 }));
    EXPECT_EQ (notesToSound (notes, { 0, 1, 2, 3 }, { 0, 1, 2 }), (std::vector<int> { 3 }));
    // Index 8 is skipped. Note 1 still sounds although note 0, of the same pitch, is in the heard
    // set, so the one-per-pitch rule applies only among the newly reached notes.
    EXPECT_EQ (notesToSound (notes, { 1, 8 }, { 0 }), (std::vector<int> { 1 }));
    // The preview length follows the note length but is held between 30 and 500 ms.
    EXPECT_DOUBLE_EQ (bandPreviewMs (10.0), 30.0);
    EXPECT_DOUBLE_EQ (bandPreviewMs (250.0), 250.0);
    EXPECT_DOUBLE_EQ (bandPreviewMs (4000.0), 500.0);

    // The time selection snaps both ends and stays inside the timeline, whichever way the band runs.
    const auto t = bandTimeSelection (v, 330.0f, 70.0f, 125.0, timeline);
    EXPECT_DOUBLE_EQ (t.startMs, 125.0);
    EXPECT_DOUBLE_EQ (t.endMs, 625.0);
    // -50 pixels is -100 ms, clamped to 0, and 1200 pixels is 2400 ms, clamped to the 1500 ms
    // timeline passed here.
    const auto clamped = bandTimeSelection (v, -50.0f, 1200.0f, 0.0, 1500.0);
    EXPECT_DOUBLE_EQ (clamped.startMs, 0.0);
    EXPECT_DOUBLE_EQ (clamped.endMs, 1500.0);
}

// beginMenu starts a right-button band that stays pinned to its press point, with the menu
// pending, until the pointer travels far enough.
TEST (NoteEditorDrags, ARightPressBandOpensItsMenuOnlyIfReleasedUnmoved)
{
    BandState band;
    band.beginMenu ({ 100.0f, 100.0f }, 2);
    // While follow returns false, the end stays at the press point.
    EXPECT_FALSE (band.follow ({ 104.0f, 100.0f })) << "under bandMovePx";
    EXPECT_TRUE (band.menuPending);
    EXPECT_EQ (band.end, juce::Point<float> (100.0f, 100.0f));
    EXPECT_TRUE (band.follow ({ 107.0f, 100.0f }));
    EXPECT_FALSE (band.menuPending);
    EXPECT_EQ (band.end, juce::Point<float> (107.0f, 100.0f));

    // An additive band keeps the existing selection as its base and counts those notes as already
    // heard, so they make no preview sound.
    band.begin ({ 10.0f, 10.0f }, true, 4, { 1, 2 });
    EXPECT_EQ (band.baseSelection, (std::set<int> { 1, 2 }));
    EXPECT_EQ (band.auditioned, band.baseSelection) << "an additive band does not sound what was selected";
    // A band that is not additive starts from an empty base.
    band.begin ({ 10.0f, 10.0f }, false, -1, { 1, 2 });
    EXPECT_TRUE (band.baseSelection.empty());
    EXPECT_TRUE (band.follow ({ 11.0f, 10.0f })) << "a left band follows at once";
}

// Each case starts a band, sets its end to moved or unmoved, and checks the release's selection,
// whether the time selection is cleared, whether the menu opens, and where the cursor goes.
TEST (NoteEditorDrags, ABandsReleaseSetsTheSelectionTheCursorAndTheMenu)
{
    using C = CursorAfterBand;
    struct Case
    {
        const char* name;
        bool menu, additive, moved;
        int toggle, menuNote;
        std::set<int> base, selection; // selection: as the band left it
        std::set<int> expected;
        bool clearsTimeSelection, opensMenu;
        C cursor;
    };
    // An unmoved additive press on a note toggles that note in or out of the base. A right click
    // selects its own note unless that note is already part of the band's selection, and it leaves
    // an empty-grid selection as it was.
    const Case cases[] = {
        { "click on empty grid", false, false, false, -1, -1, {}, {}, {}, true, false, C::pressPoint },
        { "band over notes", false, false, true, -1, -1, {}, { 0, 1 }, { 0, 1 }, false, false, C::earliestSelected },
        { "band over nothing", false, false, true, -1, -1, {}, {}, {}, false, false, C::keep },
        { "Shift click toggles a note in", false, true, false, 2, -1, { 0 }, { 0, 2 }, { 0, 2 }, true, false, C::keep },
        { "Shift click toggles a note out", false, true, false, 0, -1, { 0, 1 }, { 0, 1 }, { 1 }, true, false, C::keep },
        { "Shift band adds", false, true, true, -1, -1, { 0 }, { 0, 2 }, { 0, 2 }, false, false, C::earliestSelected },
        { "Shift band from a note adds", false, true, true, 1, -1, { 0 }, { 0, 2 }, { 0, 2 }, false, false, C::earliestSelected },
        { "Shift click on empty grid keeps", false, true, false, -1, -1, { 1 }, { 1 }, { 1 }, true, false, C::earliestSelected },
        { "right click selects its note", true, false, false, -1, 2, {}, { 0 }, { 2 }, false, true, C::keep },
        { "right click keeps a wider selection", true, false, false, -1, 2, {}, { 0, 1 }, { 0, 1 }, false, true, C::keep },
        { "right click on empty grid", true, false, false, -1, -1, {}, { 0 }, { 0 }, false, true, C::keep },
        { "right click past the notes", true, false, false, -1, 9, {}, {}, {}, false, true, C::keep },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BandState band;
        if (c.menu)
            band.beginMenu ({ 100.0f, 100.0f }, c.menuNote);
        else
            band.begin ({ 100.0f, 100.0f }, c.additive, c.toggle, c.base);
        // Movement is exactly bandMovePx to the right. The unmoved end is one pixel off on both
        // axes.
        band.end = c.moved ? juce::Point<float> (100.0f + bandMovePx, 100.0f) : juce::Point<float> (101.0f, 101.0f);
        // The last argument, 3, is the note count, which puts menu note 9 past the notes so that
        // its release selects nothing.
        const auto r = releaseBand (band, c.selection, 3);
        EXPECT_EQ (r.selection, c.expected);
        EXPECT_EQ (r.clearTimeSelection, c.clearsTimeSelection);
        EXPECT_EQ (r.openMenu, c.opensMenu);
        EXPECT_EQ (r.cursor, c.cursor);
    }
}

// Checks where velocity handles are drawn and grabbed, how a lane press is classified, which notes
// a velocity drag edits, and how the edit is clamped.
TEST (NoteEditorDrags, VelocityGesturesReadHandlesTargetsAndTravel)
{
    const auto v = view();
    // The lane's top is y 300. A handle's y falls one pixel per velocity step from 302 at 127 to
    // 428 at 1.
    const juce::Rectangle<float> lane (0.0f, 300.0f, 1000.0f, 131.0f); // 127 pixels of travel
    const std::vector<EditorNote> notes { dragNote (60, 0, 400, 127), dragNote (64, 500, 400, 1), dragNote (67, 502, 400, 5) };
    // A handle's x is the note's start in grid pixels: 500 ms is pixel 250.
    const auto top = velocityHandle (v, lane, notes[0]), bottom = velocityHandle (v, lane, notes[1]);
    EXPECT_FLOAT_EQ (top.x, 0.0f);
    EXPECT_FLOAT_EQ (top.y, 302.0f); // velocity 127 at the lane's top less 2 pixels
    EXPECT_FLOAT_EQ (bottom.x, 250.0f);
    EXPECT_FLOAT_EQ (bottom.y, 428.0f); // velocity 1 just above its bottom
    // (3, 305) is about 4.2 pixels from note 0's handle at (0, 302), which is within reach. Eight
    // pixels straight down is not.
    EXPECT_EQ (velocityHandleNear (v, lane, notes, { 3.0f, 305.0f }), 0);
    EXPECT_EQ (velocityHandleNear (v, lane, notes, { 0.0f, 310.0f }), -1) << "beyond handleGrabPx";
    // Note 2 starts at 502 ms (x 251) with velocity 5 (y 424). It is one pixel away, against about
    // 3.2 pixels for note 1's handle at (250, 428).
    EXPECT_EQ (velocityHandleNear (v, lane, notes, { 251.0f, 425.0f }), 2) << "the nearer of two handles in reach";
    EXPECT_EQ (velocityHandleNear (v, lane, notes, { 249.0f, 428.0f }), 1);

    struct Case
    {
        const char* name;
        bool modified, right;
        int handle;
        LanePress expected;
    };
    // The right button always gives lineMenu. Otherwise, a modifier on a handle gives line, a
    // plain press on a handle grabs it, and a plain press elsewhere paints.
    const Case cases[] = {
        { "plain press away from handles", false, false, -1, LanePress::paint },
        { "plain press on a handle", false, false, 2, LanePress::handle },
        { "modifier on a handle", true, false, 2, LanePress::line },
        { "right button", false, true, -1, LanePress::lineMenu },
        { "right button with a modifier on a handle", true, true, 2, LanePress::lineMenu },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (classifyLanePress (c.modified, c.right, c.handle), c.expected);
    }
    // A line starts after 4 pixels of travel but not after 3.
    EXPECT_FALSE (startsLaneLine ({ 10.0f, 10.0f }, { 13.0f, 10.0f }));
    EXPECT_TRUE (startsLaneLine ({ 10.0f, 10.0f }, { 10.0f, 14.0f }));

    // A grabbed handle inside the selection edits the whole selection. One outside it edits only
    // itself.
    EXPECT_EQ (velocityTargets (1, { 0, 1 }), (std::set<int> { 0, 1 }));
    EXPECT_EQ (velocityTargets (2, { 0, 1 }), (std::set<int> { 2 }));
    // With a handle, the delta is the lane's velocity at the pointer, 90, minus the start
    // velocity, 100.
    EXPECT_EQ (velocityDragDelta (true, 100, 90, 0.0f, 500.0f), -10) << "a handle follows the lane";
    EXPECT_EQ (velocityDragDelta (false, 100, 90, 200.0f, 180.0f), 10) << "Alt: one per 2 pixels upwards";
    // Seven pixels down gives -4, not -3, so half steps round toward lower velocity.
    EXPECT_EQ (velocityDragDelta (false, 100, 90, 200.0f, 207.0f), -4);

    auto edited = notes;
    // Each pair is a note index and its velocity when the drag began. Index 5 is skipped, 127 + 10
    // stays at 127, and note 0 is still reported.
    EXPECT_EQ (applyVelocityDrag (edited, { { 0, 127 }, { 1, 1 }, { 5, 50 } }, 10), (std::set<int> { 0, 1 }));
    EXPECT_EQ (edited[0].velocity, 127);
    EXPECT_EQ (edited[1].velocity, 11);
    // The delta applies to the start velocity of 1, not the 11 just written, and 1 - 30 is clamped
    // to 1.
    EXPECT_EQ (applyVelocityDrag (edited, { { 1, 1 } }, -30), (std::set<int> { 1 }));
    EXPECT_EQ (edited[1].velocity, 1);
}

// releaseNoteEdit turns what the gesture did into the release's actions.
TEST (NoteEditorDrags, AReleaseCommitsEditsOrReselectsAnUnmovedPress)
{
    struct Case
    {
        const char* name;
        bool edited, resized, copied;
        int reselect;
        bool commit, adopt, cursor;
        int expectedReselect;
    };
    // Any edit commits. A resize also adopts the anchor's defaults, and a copy moves the cursor to
    // the earliest selected note. The reselect index survives only when nothing was edited.
    const Case cases[] = {
        { "moved", true, false, false, 1, true, false, false, -1 },
        { "resized", true, true, false, -1, true, true, false, -1 },
        { "copied", true, false, true, -1, true, false, true, -1 },
        { "unmoved press on a selected note", false, false, false, 1, false, false, false, 1 },
        { "unmoved press", false, false, false, -1, false, false, false, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = releaseNoteEdit (c.edited, c.resized, c.copied, c.reselect);
        EXPECT_EQ (r.commit, c.commit);
        EXPECT_EQ (r.adoptAnchorDefaults, c.adopt);
        EXPECT_EQ (r.cursorToEarliestSelected, c.cursor);
        EXPECT_EQ (r.reselect, c.expectedReselect);
    }
}
} // namespace
