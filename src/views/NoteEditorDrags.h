#pragma once

#include "views/NoteEditorGeometry.h"
#include "views/NoteEditorModel.h"

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <set>
#include <vector>

// The note editor's note gestures as plain functions over numbers: which notes a press takes, how far a
// drag may move, copy or resize them, how a drawn note and the clip end follow the pointer, what a band
// selects and sounds, how the velocity gestures read the pointer, and what each release commits. The
// component hands in the notes as they were at the press, the selection, the pointer's time and pitch
// (already on the grid and in the key-snap scale where the gesture snaps) and applies what comes back,
// so every rule runs in tests without a window. All times are milliseconds at the clip's tempo. Message
// thread.

namespace noteeditor
{
// The shortest note a drag leaves: one grid step while a grid coarser than 1 ms is on and not bypassed.
double dragMinimumLengthMs (double gridMs, bool bypass) noexcept;

// ---- A press on a note (move, copy, resize) ----

// What the press does to the selection before the drag.
struct NotePress
{
    bool selectOnly = false;  // the note was not selected: it becomes the selection and lends its defaults
    int reselectOnRelease = -1; // a selected note pressed without Ctrl: selected alone if released unmoved
};
NotePress pressNote (int noteIndex, bool copy, const std::set<int>& selection);

// ---- Move and copy ----

struct NoteShift
{
    double ms = 0.0;
    int pitches = 0;
};

// The anchor asks to start at wantedStartMs on wantedPitch; the shift is limited so that every selected
// note stays within pitches 0..127 and within 0..timelineMs. pressNotes are the notes at the press.
NoteShift limitMove (const std::vector<EditorNote>& pressNotes, const std::set<int>& selection,
                     const EditorNote& anchorAtPress, double wantedStartMs, int wantedPitch, double timelineMs) noexcept;
// Every selected note at its press place plus the shift.
void applyMove (std::vector<EditorNote>& notes, const std::vector<EditorNote>& pressNotes, const std::set<int>& selection,
                NoteShift shift) noexcept;

// The first move step of a copying drag appends a copy of each pressed note; the copies become the
// selection and the anchor's copy the anchor.
struct MoveCopies
{
    std::set<int> copies;
    int anchor = -1;
};
MoveCopies appendMoveCopies (std::vector<EditorNote>& notes, const std::set<int>& pressed, int anchor);

// ---- Resize ----

// The change of length the anchor's end at wantedEndMs asks for, limited so that no selected note gets
// shorter than minimumLengthMs or ends past timelineMs.
double limitResizeEnd (const std::vector<EditorNote>& pressNotes, const std::set<int>& selection,
                       const EditorNote& anchorAtPress, double wantedEndMs, double minimumLengthMs, double timelineMs) noexcept;
void applyResizeEnd (std::vector<EditorNote>& notes, const std::vector<EditorNote>& pressNotes, const std::set<int>& selection,
                     double deltaMs) noexcept;
// The shift of the starts the anchor's start at wantedStartMs asks for (the ends stay), limited so that no
// selected note starts before 0 or gets shorter than minimumLengthMs.
double limitResizeStart (const std::vector<EditorNote>& pressNotes, const std::set<int>& selection,
                         const EditorNote& anchorAtPress, double wantedStartMs, double minimumLengthMs) noexcept;
void applyResizeStart (std::vector<EditorNote>& notes, const std::vector<EditorNote>& pressNotes,
                       const std::set<int>& selection, double deltaMs) noexcept;

// ---- Drawing a note ----

// The note a drawing press at pointerMs makes: started on the grid within the timeline, as long as a new
// note is (no longer than the timeline leaves, no shorter than a loaded note), channel 1.
EditorNote drawnNoteAt (double pointerMs, int pitch, int velocity, double gridMs, double timelineMs,
                        double newNoteLengthMs) noexcept;

// The drawn note as its press made it.
struct DrawPress
{
    juce::Point<float> position;
    double startMs = 0.0;   // exact: a whole-millisecond start would pull the note off a triplet grid
    double lengthMs = 0.0;
    int velocity = 100;
    bool moved = false;     // the pointer travelled further than drawMovePx since the press
};

struct DrawnNote
{
    double startMs = 0.0, lengthMs = 0.0;
    int velocity = 100;
    bool velocityStepped = false; // vertical travel changed the velocity: the owner flashes it
};

// Upward travel raises the velocity one step per 2 pixels; horizontal travel beyond drawMovePx drags the
// end by the time between the press (pressPointerMs) and the pointer (pointerMs), on the grid unless
// bypassed, and once moved the note stays moved.
DrawnNote dragDrawnNote (DrawPress& press, juce::Point<float> p, double pointerMs, double pressPointerMs, double gridMs,
                         bool bypass, double timelineMs) noexcept;

// ---- The clip end marker ----

// The clip end the pointer asks for: on the grid, never before the last note's end.
double dragClipEnd (double lastNoteEndMs, double pointerMs, double gridMs) noexcept;

// ---- Band (rubber-band selection) ----

struct BandState
{
    juce::Point<float> start, end;
    std::set<int> baseSelection; // kept by an additive band
    std::set<int> auditioned;    // already sounded during this band
    bool additive = false;
    int toggleIndex = -1;        // the Shift-pressed note an unmoved band toggles
    bool menuPending = false;    // a right press: the note menu opens at an unmoved release
    int menuNoteIndex = -1;

    // A band from p; an additive one keeps the selection and toggles toggleIndex if released unmoved.
    void begin (juce::Point<float> p, bool isAdditive, int toggle, const std::set<int>& selection);
    // A right press on the grid: a band that opens the note menu over noteIndex when released unmoved.
    void beginMenu (juce::Point<float> p, int noteIndex);
    // False while a right press has not travelled bandMovePx; once it has, it opens no menu.
    bool follow (juce::Point<float> p);
    void clear();
};

// The time selection a band between x1 and x2 makes: both ends on the grid, inside the timeline.
TimeRange bandTimeSelection (const Viewport& view, float x1, float x2, double gridMs, double timelineMs) noexcept;
// The base selection plus every note whose rectangle overlaps the band.
std::set<int> bandSelection (const Viewport& view, const std::vector<EditorNote>& notes, juce::Rectangle<float> band,
                             const std::set<int>& base);
// The selected notes the band has not sounded yet, one per pitch (the first in index order).
std::vector<int> notesToSound (const std::vector<EditorNote>& notes, const std::set<int>& selection,
                               const std::set<int>& auditioned);
// How long a band sounds a note: its length within 30..500 ms.
double bandPreviewMs (double lengthMs) noexcept;

// Where the text cursor goes when a band is released.
enum class CursorAfterBand
{
    keep,
    earliestSelected, // the start of the earliest selected note
    pressPoint        // the press place, on the grid
};

struct BandRelease
{
    std::set<int> selection;
    bool clearTimeSelection = false;
    bool openMenu = false;
    CursorAfterBand cursor = CursorAfterBand::keep;
};

// What the release of a band does, given the selection it left and the number of notes.
BandRelease releaseBand (const BandState& band, const std::set<int>& selection, int noteCount);

// ---- Velocity gestures ----

// The handle of a note's velocity in the lane: at its start, as high as its velocity.
juce::Point<float> velocityHandle (const Viewport& view, juce::Rectangle<float> lane, const EditorNote& n) noexcept;
// The note whose handle lies nearest within handleGrabPx (the first on a tie), -1 when none.
int velocityHandleNear (const Viewport& view, juce::Rectangle<float> lane, const std::vector<EditorNote>& notes,
                        juce::Point<float> p) noexcept;

// What a left or right press in the velocity lane starts.
enum class LanePress
{
    line,     // a modifier: a straight line of velocities from the press
    lineMenu, // the right button: a line once the pointer travelled lineStartPx, else the lane menu
    paint,    // nothing near a handle: velocities painted under the pointer
    handle    // on a handle: drags that note's velocity (with the selection it belongs to)
};
LanePress classifyLanePress (bool modified, bool rightButton, int handleIndex) noexcept;
// A lane line not yet drawn starts once the pointer travelled lineStartPx from its start.
bool startsLaneLine (juce::Point<float> start, juce::Point<float> p) noexcept;

// The notes a velocity drag on noteIndex changes: the selection it belongs to, else the note alone.
std::set<int> velocityTargets (int noteIndex, const std::set<int>& selection);
// The change of a velocity drag: a lane handle follows the lane height's velocity; Alt on a note steps
// one per 2 pixels of upward travel.
int velocityDragDelta (bool laneHandle, int pressVelocity, int laneVelocity, float pressY, float y) noexcept;
// Every target at its press velocity plus delta, within 1..127; returns the targets that name a note.
std::set<int> applyVelocityDrag (std::vector<EditorNote>& notes, const std::map<int, int>& pressVelocities, int delta);

// ---- Release of a gesture that changed notes in place ----

struct NoteRelease
{
    bool commit = false;
    bool adoptAnchorDefaults = false;       // a resize: the new length becomes the new-note length
    bool cursorToEarliestSelected = false;  // copies were made: the cursor goes to them
    int reselect = -1;                      // an unmoved press on a selected note selects it alone
};
NoteRelease releaseNoteEdit (bool edited, bool resized, bool copied, int reselectOnRelease) noexcept;
} // namespace noteeditor
