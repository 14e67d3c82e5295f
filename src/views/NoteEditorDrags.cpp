// The note editor's note gestures over plain numbers; the component applies what they return. Message thread.

#include "views/NoteEditorDrags.h"

#include "views/NoteEditorInteraction.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace noteeditor
{
namespace
{
// Starting bounds for the move and resize limits. With an empty selection no note narrows them, so
// the wanted change passes through unlimited.
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double pixelsPerVelocityStep = 2.0; // Alt drags and drawn notes: upward travel
// Bounds that bandPreviewMs keeps a band's preview length within.
constexpr double bandPreviewShortestMs = 30.0, bandPreviewLongestMs = 500.0;

// True only when index is a valid position in notes. Negative values and values at or past the
// size give false.
bool names (const std::vector<EditorNote>& notes, int index) noexcept
{
    return index >= 0 && index < (int) notes.size();
}

// Screen y grows downward, so upward travel gives a positive count. std::round rounds halves away
// from zero: a press at y 100 with the pointer at 95 gives 2.5, so 3; at 103 it gives -1.5, so -2.
int velocitySteps (float pressY, float y) noexcept
{
    return (int) std::round ((pressY - y) / pixelsPerVelocityStep);
}
} // namespace

double dragMinimumLengthMs (double gridMs, bool bypass) noexcept
{
    // With a 125 ms grid not bypassed the answer is 125. A bypassed drag, or a grid of 1 ms or
    // finer, falls back to minimumLoadedLengthMs.
    return bypass || gridMs <= 1.0 ? minimumLoadedLengthMs : gridMs;
}

NotePress pressNote (int noteIndex, bool copy, const std::set<int>& selection)
{
    NotePress press;
    // Pressing a note outside the selection makes it the selection. Pressing an already selected
    // note keeps the selection so that the whole group drags.
    press.selectOnly = selection.count (noteIndex) == 0;
    // A copying press never reselects at release; only a plain press on a selected note records
    // itself.
    if (! copy && ! press.selectOnly)
        press.reselectOnRelease = noteIndex;
    return press;
}

// ---------------------------------------------------------------------------------------------------------
// Move and copy

NoteShift limitMove (const std::vector<EditorNote>& pressNotes, const std::set<int>& selection, const EditorNote& a,
                     double wantedStartMs, int wantedPitch, double timelineMs) noexcept
{
    // Each selected note narrows the allowed shift. A note at pitch 60 limits it to -60..67.
    // Indices beyond pressNotes are skipped.
    int pitchLow = -128, pitchHigh = 128;
    double timeLow = -infinity, timeHigh = infinity;
    for (int i : selection)
        if (i < (int) pressNotes.size())
        {
            const auto& s = pressNotes[(size_t) i];
            pitchLow = std::max (pitchLow, -s.pitch);
            pitchHigh = std::min (pitchHigh, 127 - s.pitch);
            timeLow = std::max (timeLow, -s.startMs);
            // Each note's end must stay within timelineMs.
            timeHigh = std::min (timeHigh, timelineMs - s.startMs - s.lengthMs);
        }
    // Notes at 100 ms (50 long) and 400 ms (100 long) on a 600 ms timeline allow -100..100, so a
    // wanted shift of 300 becomes 100. std::max keeps the range valid when the bounds cross, as
    // when a note already ends past the timeline; the shift then sits at the lower bound.
    return { juce::jlimit (timeLow, std::max (timeHigh, timeLow), wantedStartMs - a.startMs),
             juce::jlimit (pitchLow, std::max (pitchHigh, pitchLow), wantedPitch - a.pitch) };
}

void applyMove (std::vector<EditorNote>& notes, const std::vector<EditorNote>& pressNotes, const std::set<int>& selection,
                NoteShift shift) noexcept
{
    for (int i : selection)
        if (i < (int) pressNotes.size() && names (notes, i))
        {
            // Each place is recomputed from the press snapshot rather than the current note, so
            // repeated drag steps never accumulate error.
            notes[(size_t) i].startMs = pressNotes[(size_t) i].startMs + shift.ms;
            notes[(size_t) i].pitch = pressNotes[(size_t) i].pitch + shift.pitches;
        }
}

// Copies go at the end of notes, so the originals keep their indices. Because a set iterates in
// ascending order, the copies follow the order of their originals. If the anchor is not pressed,
// or names no note, made.anchor stays the given value.
MoveCopies appendMoveCopies (std::vector<EditorNote>& notes, const std::set<int>& pressed, int anchor)
{
    MoveCopies made;
    made.anchor = anchor;
    for (int i : pressed)
    {
        if (! names (notes, i))
            continue;
        notes.push_back (notes[(size_t) i]);
        made.copies.insert ((int) notes.size() - 1);
        if (i == anchor)
            made.anchor = (int) notes.size() - 1;
    }
    return made;
}

// ---------------------------------------------------------------------------------------------------------
// Resize

double limitResizeEnd (const std::vector<EditorNote>& pressNotes, const std::set<int>& selection, const EditorNote& a,
                       double wantedEndMs, double minimumLengthMs, double timelineMs) noexcept
{
    // lower is the most negative length change any selected note tolerates. Lengths 200 and 100
    // with a 50 ms minimum give max(-150, -50) = -50.
    double lower = -infinity, upper = infinity;
    for (int i : selection)
        if (i < (int) pressNotes.size())
        {
            const auto& s = pressNotes[(size_t) i];
            lower = std::max (lower, minimumLengthMs - s.lengthMs);
            // upper stops the earliest-to-overflow note at the timeline end.
            upper = std::min (upper, timelineMs - s.startMs - s.lengthMs);
        }
    // The change is measured from the anchor's end at the press. It applies equally to every
    // selected note.
    return juce::jlimit (lower, std::max (upper, lower), wantedEndMs - a.startMs - a.lengthMs);
}

void applyResizeEnd (std::vector<EditorNote>& notes, const std::vector<EditorNote>& pressNotes,
                     const std::set<int>& selection, double deltaMs) noexcept
{
    for (int i : selection)
        if (i < (int) pressNotes.size() && names (notes, i))
            notes[(size_t) i].lengthMs = pressNotes[(size_t) i].lengthMs + deltaMs;
}

double limitResizeStart (const std::vector<EditorNote>& pressNotes, const std::set<int>& selection, const EditorNote& a,
                         double wantedStartMs, double minimumLengthMs) noexcept
{
    // lo keeps every start at or after 0, and hi keeps every note at least minimumLengthMs long.
    double lo = -infinity, hi = infinity;
    for (int i : selection)
        if (i < (int) pressNotes.size())
        {
            const auto& s = pressNotes[(size_t) i];
            lo = std::max (lo, -s.startMs);
            hi = std::min (hi, s.lengthMs - minimumLengthMs);
        }
    const double ds = wantedStartMs - a.startMs;
    // A start at 40 ms, 100 long, with a 50 ms minimum gives lo -40 and hi 50. A wanted shift of
    // 80 yields 50. A shift below lo yields lo even when lo exceeds hi.
    return ds < lo ? lo : std::min (std::max (hi, lo), ds);
}

void applyResizeStart (std::vector<EditorNote>& notes, const std::vector<EditorNote>& pressNotes,
                       const std::set<int>& selection, double deltaMs) noexcept
{
    for (int i : selection)
        if (i < (int) pressNotes.size() && names (notes, i))
        {
            // Start and length move by the same delta, so each note's end stays where it was at
            // the press.
            notes[(size_t) i].startMs = pressNotes[(size_t) i].startMs + deltaMs;
            notes[(size_t) i].lengthMs = pressNotes[(size_t) i].lengthMs - deltaMs;
        }
}

// ---------------------------------------------------------------------------------------------------------
// Drawing a note and the clip end

EditorNote drawnNoteAt (double pointerMs, int pitch, int velocity, double gridMs, double timelineMs,
                        double newNoteLengthMs) noexcept
{
    double s = snapToGrid (pointerMs, gridMs);
    // The snapped start is clamped into 0..timelineMs.
    s = s < 0.0 ? 0.0 : std::min (s, timelineMs);
    EditorNote n;
    n.pitch = pitch;
    n.startMs = s;
    // The length is cut to what the timeline leaves, but never below minimumLoadedLengthMs. A note
    // starting at timelineMs therefore still reaches past the end.
    n.lengthMs = std::max (std::min (timelineMs - s, newNoteLengthMs), minimumLoadedLengthMs);
    n.velocity = juce::jlimit (1, 127, velocity);
    // Drawn notes always take channel 1.
    n.channel = 1;
    return n;
}

DrawnNote dragDrawnNote (DrawPress& press, juce::Point<float> p, double pointerMs, double pressPointerMs, double gridMs,
                         bool bypass, double timelineMs) noexcept
{
    DrawnNote n;
    // Vertical travel sets the velocity on every call, whether or not the note has been dragged
    // sideways yet.
    const int step = velocitySteps (press.position.y, p.y);
    n.velocity = juce::jlimit (1, 127, press.velocity + step);
    n.velocityStepped = step != 0;
    n.startMs = press.startMs;
    // Until the pointer first leaves drawMovePx horizontally, the note keeps its press length,
    // raised to at least one grid step or minimumLoadedLengthMs.
    if (! press.moved && std::abs (p.x - press.position.x) <= drawMovePx)
    {
        n.lengthMs = std::max (press.lengthMs, gridMs > 1.0 ? gridMs : minimumLoadedLengthMs);
        return n;
    }
    // Latched in the caller's DrawPress, so returning within drawMovePx later keeps dragging the
    // end.
    press.moved = true;
    // The end moves by the pointer's time travel since the press. A 1000 ms start, 250 long, with
    // the pointer moved from 1100 to 1400 wants an end at 1550.
    const double wantedEnd = press.startMs + press.lengthMs + pointerMs - pressPointerMs;
    const double end = bypass ? wantedEnd : snapToGrid (wantedEnd, gridMs);
    n.lengthMs = drawnNoteLength (n.startMs, end, timelineMs, dragMinimumLengthMs (gridMs, bypass));
    return n;
}

double dragClipEnd (double lastNoteEndMs, double pointerMs, double gridMs) noexcept
{
    // Any pointer earlier than the last note's end is pushed back to that end.
    return std::max (lastNoteEndMs, snapToGrid (pointerMs, gridMs));
}

// ---------------------------------------------------------------------------------------------------------
// Band

void BandState::begin (juce::Point<float> p, bool isAdditive, int toggle, const std::set<int>& selection)
{
    additive = isAdditive;
    toggleIndex = toggle;
    // A plain band starts from nothing. An additive band keeps the current selection.
    baseSelection = additive ? selection : std::set<int>();
    // Seeding auditioned with the base keeps notes selected before the band from sounding again.
    auditioned = baseSelection;
    // start equal to end lets the release detect a band that never moved.
    start = end = p;
}

void BandState::beginMenu (juce::Point<float> p, int noteIndex)
{
    // This also resets the additive, toggle and base state a previous begin left.
    menuPending = true;
    menuNoteIndex = noteIndex;
    additive = false;
    toggleIndex = -1;
    baseSelection.clear();
    auditioned.clear();
    start = end = p;
}

bool BandState::follow (juce::Point<float> p)
{
    if (menuPending)
    {
        // While menuPending, end is not updated until the pointer has travelled bandMovePx.
        if (start.getDistanceFrom (p) < bandMovePx)
            return false;
        // A right drag that became a band opens no menu at its release.
        menuPending = false;
    }
    end = p;
    return true;
}

// start, end and menuNoteIndex are left as they were.
void BandState::clear()
{
    baseSelection.clear();
    auditioned.clear();
    additive = false;
    toggleIndex = -1;
    menuPending = false;
}

TimeRange bandTimeSelection (const Viewport& view, float x1, float x2, double gridMs, double timelineMs) noexcept
{
    // Ordering x1 and x2 first lets a band dragged leftward give the same range as one dragged
    // rightward.
    const double t1 = snapToGrid (view.xToTime (std::min (x1, x2)), gridMs);
    const double t2 = snapToGrid (view.xToTime (std::max (x1, x2)), gridMs);
    const auto clampTime = [timelineMs] (double t) { return t < 0.0 ? 0.0 : std::min (t, timelineMs); };
    return { clampTime (std::min (t1, t2)), clampTime (std::max (t1, t2)) };
}

std::set<int> bandSelection (const Viewport& view, const std::vector<EditorNote>& notes, juce::Rectangle<float> band,
                             const std::set<int>& base)
{
    auto selected = base;
    for (int i = 0; i < (int) notes.size(); ++i)
    {
        const auto overlap = view.noteBounds (notes[(size_t) i]).getIntersection (band);
        // Both overlap sides must be positive, so a note that only touches the band's edge is not
        // taken. Base notes stay selected even outside the band.
        if (overlap.getWidth() > 0.0f && overlap.getHeight() > 0.0f)
            selected.insert (i);
    }
    return selected;
}

std::vector<int> notesToSound (const std::vector<EditorNote>& notes, const std::set<int>& selection,
                               const std::set<int>& auditioned)
{
    std::vector<int> toSound;
    std::set<int> soundedPitches;
    for (int i : selection)
    {
        // Already auditioned indices, and indices naming no note, are skipped.
        if (auditioned.count (i) > 0 || ! names (notes, i))
            continue;
        // Duplicate pitches are dropped within this call only, in ascending index order, so the
        // lowest index per pitch sounds.
        if (soundedPitches.insert (notes[(size_t) i].pitch).second)
            toSound.push_back (i);
    }
    return toSound;
}

double bandPreviewMs (double lengthMs) noexcept
{
    // A 10 ms note previews for 30 ms and a 2000 ms note for 500 ms.
    return std::min (std::max (lengthMs, bandPreviewShortestMs), bandPreviewLongestMs);
}

BandRelease releaseBand (const BandState& band, const std::set<int>& selection, int noteCount)
{
    const bool moved = isBandDrag (band.start, band.end);
    BandRelease r;
    r.selection = selection;
    // Only a plain unmoved left press clears the time selection.
    r.clearTimeSelection = ! moved && ! band.menuPending;
    if (band.menuPending)
    {
        // An unmoved right press on a valid note selects that note only while the selection has
        // fewer than two notes. The menu opens either way.
        if (! moved && band.menuNoteIndex >= 0 && band.menuNoteIndex < noteCount && selection.size() < 2)
            r.selection = { band.menuNoteIndex };
        r.openMenu = true;
    }
    else if (band.additive)
    {
        if (! moved)
        {
            r.selection = band.baseSelection;
            // erase returns 0 when the note was absent, so the note is inserted instead. This
            // toggles it.
            if (band.toggleIndex >= 0 && r.selection.erase (band.toggleIndex) == 0)
                r.selection.insert (band.toggleIndex);
        }
        // An unmoved additive click that toggled a note leaves the cursor where it was.
        if ((band.toggleIndex < 0 || moved) && ! r.selection.empty())
            r.cursor = CursorAfterBand::earliestSelected;
    }
    else if (! r.selection.empty())
    {
        r.cursor = CursorAfterBand::earliestSelected;
    }
    else if (! moved)
    {
        // An unmoved plain click on empty space moves the cursor to the press place. A moved band
        // that selected nothing keeps it.
        r.cursor = CursorAfterBand::pressPoint;
    }
    return r;
}

// ---------------------------------------------------------------------------------------------------------
// Velocity gestures

juce::Point<float> velocityHandle (const Viewport& view, juce::Rectangle<float> lane, const EditorNote& n) noexcept
{
    const float v = (float) juce::jlimit (1, 127, n.velocity);
    // The lane keeps a 2 px margin at top and bottom. In a lane 104 high with its bottom at 300,
    // velocity 127 sits at y 198.
    return { view.timeToX (n.startMs), lane.getBottom() - v / 127.0f * (lane.getHeight() - 4.0f) - 2.0f };
}

int velocityHandleNear (const Viewport& view, juce::Rectangle<float> lane, const std::vector<EditorNote>& notes,
                        juce::Point<float> p) noexcept
{
    int best = -1;
    // Starting at handleGrabPx with the strict < keeps the first handle on a tie. best < 0 still
    // admits a first handle lying exactly at handleGrabPx.
    float bestDistance = handleGrabPx;
    for (int i = 0; i < (int) notes.size(); ++i)
    {
        const float d = velocityHandle (view, lane, notes[(size_t) i]).getDistanceFrom (p);
        if (d <= handleGrabPx && (best < 0 || d < bestDistance))
        {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

LanePress classifyLanePress (bool modified, bool rightButton, int handleIndex) noexcept
{
    // The right button wins over a modifier, and a modifier wins over a handle.
    if (rightButton)
        return LanePress::lineMenu;
    if (modified)
        return LanePress::line;
    return handleIndex < 0 ? LanePress::paint : LanePress::handle;
}

bool startsLaneLine (juce::Point<float> start, juce::Point<float> p) noexcept
{
    return start.getDistanceFrom (p) >= lineStartPx;
}

std::set<int> velocityTargets (int noteIndex, const std::set<int>& selection)
{
    return selection.count (noteIndex) > 0 ? selection : std::set<int> { noteIndex };
}

int velocityDragDelta (bool laneHandle, int pressVelocity, int laneVelocity, float pressY, float y) noexcept
{
    // A lane handle gives the difference between velocities. Otherwise the pixel steps of vertical
    // travel are used.
    return laneHandle ? laneVelocity - pressVelocity : velocitySteps (pressY, y);
}

std::set<int> applyVelocityDrag (std::vector<EditorNote>& notes, const std::map<int, int>& pressVelocities, int delta)
{
    std::set<int> targets;
    for (const auto& [i, v] : pressVelocities)
        if (names (notes, i))
        {
            // Each velocity is computed from its press value, so repeated calls with a growing
            // delta do not compound.
            notes[(size_t) i].velocity = juce::jlimit (1, 127, v + delta);
            targets.insert (i);
        }
    return targets;
}

// ---------------------------------------------------------------------------------------------------------
// Release

NoteRelease releaseNoteEdit (bool edited, bool resized, bool copied, int reselectOnRelease) noexcept
{
    NoteRelease r;
    // An edited release always commits. A resize passes on its length as the default, and a copy
    // moves the cursor. reselectOnRelease is ignored in that case.
    if (edited)
    {
        r.commit = true;
        r.adoptAnchorDefaults = resized;
        r.cursorToEarliestSelected = copied;
    }
    else
    {
        // An unedited release never commits and only passes on the pending reselect.
        r.reselect = reselectOnRelease;
    }
    return r;
}
} // namespace noteeditor
