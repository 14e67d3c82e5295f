// The note editor's operations on notes: quantise, key snap, copy and paste through the process-wide note
// clipboard, mute, delete, steps in time, pitch and length, the defaults new notes take, file drops and
// velocity edits. Each one that changes notes ends in one commit and does nothing in the live view.
// Message thread.

#include "views/MidiNoteEditor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// A stepped note sounds for its own length, held within these bounds. A 2000 ms note auditions for
// 500 ms and a 10 ms note for 30 ms.
constexpr double stepAuditionShortestMs = 30.0;
constexpr double stepAuditionLongestMs = 500.0;
// How long the pitch preview sounds when vertical arrows move the pitch in a clip that has no
// notes.
constexpr double emptyClipPitchPreviewMs = 350.0;
// How far a scale step searches for an in-scale pitch. If none lies within this many semitones, or
// the search reaches the 0–127 edge first, the pitch stays where it is.
constexpr int scaleSearchSemitones = 24;
constexpr double velocityFlashMs = 900.0;
constexpr double nextStartSlackMs = 0.5; // starts closer than this share a velocity column

// The time-shift rule shared by nudges, length and octave steps: the wanted change within [lower, upper],
// the lower bound winning when the two cross.
double clampShift (double wanted, double lower, double upper)
{
    // Clamps the wanted change into [lower, upper], and the lower bound wins when they cross. With
    // wanted -50 in [-20, 100] the result is -20. With wanted 50, lower 10 and upper 5, max(5, 10)
    // gives 10.
    if (wanted < lower)
        return lower;
    if (wanted > upper)
        return std::max (upper, lower);
    return wanted;
}
} // namespace

// Returns the selection when there is one, otherwise every note index. The selection may hold
// indices that are no longer valid, so callers still filter with isValidIndex.
std::set<int> MidiNoteEditor::getTargetIndices() const
{
    if (! selection.empty())
        return selection;
    std::set<int> all;
    for (int i = 0; i < (int) notes.size(); ++i)
        all.insert (i);
    return all;
}

bool MidiNoteEditor::isValidIndex (int index) const noexcept
{
    return index >= 0 && index < (int) notes.size();
}

// Returns the selected indices that still exist, in ascending order because the selection is a
// std::set.
std::vector<int> MidiNoteEditor::validSelection() const
{
    std::vector<int> chosen;
    for (int i : selection)
        if (isValidIndex (i))
            chosen.push_back (i);
    return chosen;
}

// A pitch that already has a deadline is not sent a second note-on. Stepping onto the same pitch
// again only pushes its deadline later for the pending timer.
void MidiNoteEditor::startTimedPreview (int pitch, int velocity, int channel, double durationMs)
{
    if (previewDeadlines.count (pitch) == 0)
        previewNoteOn (pitch, velocity, channel, false);
    previewDeadlines[pitch] = now() + durationMs;
    startPendingTimer();
}

// Auditions each valid index once, skipping stale ones.
void MidiNoteEditor::auditionSteppedNotes (const std::set<int>& indices)
{
    for (int i : indices)
        if (isValidIndex (i))
        {
            const auto& n = notes[(size_t) i];
            startTimedPreview (n.pitch, n.velocity, n.channel,
                               juce::jlimit (stepAuditionShortestMs, stepAuditionLongestMs, n.lengthMs));
        }
}

// ---------------------------------------------------------------------------------------------------------
// Quantise and key snap

void MidiNoteEditor::applyQuantization()
{
    if (readOnly || notes.empty())
        return;
    // An explicit quantise step takes precedence over the grid. The negated test below also
    // rejects NaN, not only zero and negative steps.
    const double step = quantiseMs > 0.0 ? quantiseMs : gridMs;
    if (! (step > 0.0))
        return;

    std::vector<int> listed;
    for (int i : getTargetIndices())
        if (isValidIndex (i))
            listed.push_back (i);
    // Onsets are handed over in time order. stable_sort keeps equal starts in index order, so the
    // same input always maps back to the same notes.
    std::stable_sort (listed.begin(), listed.end(), [this] (int a, int b) { return notes[(size_t) a].startMs < notes[(size_t) b].startMs; });

    // Looks for the earliest note of the whole clip, not only of the targets. firstIndex is its
    // position in the sorted list, or -1 when it is not among the targets.
    int earliest = 0;
    for (int i = 1; i < (int) notes.size(); ++i)
        if (notes[(size_t) i].startMs < notes[(size_t) earliest].startMs)
            earliest = i;
    const auto found = std::find (listed.begin(), listed.end(), earliest);
    const int firstIndex = found != listed.end() ? (int) (found - listed.begin()) : -1;

    std::vector<QuantOnset> onsets;
    for (int i : listed)
        onsets.push_back ({ notes[(size_t) i].startMs, notes[(size_t) i].pitch, notes[(size_t) i].channel });

    // Without a quantizeOnsets callback, each time rounds to the nearest step multiple. With step
    // 100, 130 becomes 100 and 150 becomes 200, because std::round takes halves away from zero.
    if (quantizeOnsets)
        quantizeOnsets (onsets, step, firstIndex);
    else
        for (auto& o : onsets)
            o.time = std::round (o.time * (1.0 / step)) * step;

    bool changed = false;
    // Results are written back by position in the sorted list, stopping at whichever of the two
    // vectors is shorter.
    for (size_t k = 0; k < listed.size() && k < onsets.size(); ++k)
    {
        auto& n = notes[(size_t) listed[k]];
        double t = onsets[k].time;
        // Keeps each note inside the timeline: its start is held to [0, timeline − length], and
        // that upper bound never goes below 0. With timeline 4000 and length 500, a quantised
        // start of 3800 becomes 3500.
        t = t < 0.0 ? 0.0 : std::min (t, std::max (getTimelineLength() - n.lengthMs, 0.0));
        if (t != n.startMs)
        {
            n.startMs = t;
            changed = true;
        }
    }
    if (changed)
        commitEdit();
}

void MidiNoteEditor::applyKeysnapping()
{
    if (readOnly || notes.empty() || ! snapPitch)
        return;
    bool changed = false;
    for (int i : getTargetIndices())
    {
        if (! isValidIndex (i))
            continue;
        auto& n = notes[(size_t) i];
        // Whatever snapPitch returns is forced into the MIDI range 0–127 before it is compared.
        const int snapped = juce::jlimit (0, 127, snapPitch (n.pitch));
        if (snapped != n.pitch)
        {
            n.pitch = snapped;
            changed = true;
        }
    }
    if (changed)
        commitEdit();
}

// ---------------------------------------------------------------------------------------------------------
// Copy and paste

void MidiNoteEditor::copySelection()
{
    const auto chosen = validSelection();
    if (chosen.empty())
        return;

    // The earliest selected start becomes time zero for the clipboard. Notes at 1000 and 1500 ms
    // are stored at 0 and 500 ms.
    double reference = notes[(size_t) chosen.front()].startMs;
    for (int i : chosen)
        reference = std::min (reference, notes[(size_t) i].startMs);

    auto& clipboard = noteClipboard();
    clipboard.clear();
    // The tempo is stored alongside the notes so a paste at another tempo keeps their beat
    // positions.
    noteClipboardTempo() = tempoBpm;
    for (int i : chosen)
    {
        auto n = notes[(size_t) i];
        n.startMs -= reference;
        clipboard.push_back (n);
    }

    if (onCopyClip)
        onCopyClip (editedKey, noteeditor::exportNotes (clipboard, tempoBpm, tailMs));
}

void MidiNoteEditor::pasteNotes()
{
    const auto& clipboard = noteClipboard();
    if (clipboard.empty() || readOnly)
        return;
    const double fromTempo = noteClipboardTempo();
    // Rescales times by copied tempo over current tempo. Copied at 120 bpm and pasted at 60 bpm,
    // the ratio is 2, so 500 ms (one beat) becomes 1000 ms. It falls back to 1 when either tempo
    // is not positive.
    const double ratio = fromTempo > 0.0 && tempoBpm > 0.0 ? fromTempo / tempoBpm : 1.0;
    // Pasted notes are appended, so indices from here up form the new selection.
    const int first = (int) notes.size();

    // Each pasted note is held within the timeline of the notes so far, carried along as they grow.
    noteeditor::LastNoteEnd lastEnd (notes);
    for (auto n : clipboard)
    {
        double start = ratio * n.startMs + cursorMs;
        // Each start is offset from the cursor and clamped to [0, timeline − minimum length]. The
        // timeline is measured against the clip's end so far, which grows as each pasted note is
        // added.
        start = start < 0.0 ? 0.0
                            : std::min (start, std::max (getTimelineLength (lastEnd.endMs) - noteeditor::minimumLoadedLengthMs, 0.0));
        n.startMs = start;
        n.pitch = juce::jlimit (0, 127, n.pitch);
        // Lengths scale with the tempo ratio but never fall below the loaded minimum.
        n.lengthMs = std::max (ratio * n.lengthMs, noteeditor::minimumLoadedLengthMs);
        notes.push_back (n);
        lastEnd.add (n);
    }

    selection.clear();
    // Indices arrive in ascending order, so hinting at the end inserts each one in constant time.
    for (int i = first; i < (int) notes.size(); ++i)
        selection.emplace_hint (selection.end(), i);
    clampVisibleTimeRange();
    revealNotes (selection);
    commitEdit();
}

// ---------------------------------------------------------------------------------------------------------
// Mute, delete, channel

void MidiNoteEditor::toggleMute()
{
    if (readOnly || notes.empty())
        return;
    // If every valid target is already muted, all of them are unmuted; otherwise all are muted.
    // Two muted targets and one unmuted target therefore all end up muted.
    bool allMuted = true;
    const auto targets = getTargetIndices();
    for (int i : targets)
        if (isValidIndex (i))
            allMuted = allMuted && notes[(size_t) i].muted;
    for (int i : targets)
        if (isValidIndex (i))
            notes[(size_t) i].muted = ! allMuted;
    // Held and timed previews are released before the commit.
    releaseHeldPreviews();
    releaseTimedPreviews();
    commitEdit();
}

void MidiNoteEditor::eraseNotes (const std::set<int>& indices)
{
    // Erases from the highest index down so that earlier erasures do not shift the indices still
    // to go. For {2, 5}, index 5 goes first, then 2.
    for (auto it = indices.rbegin(); it != indices.rend(); ++it)
        if (isValidIndex (*it))
            notes.erase (notes.begin() + *it);
}

void MidiNoteEditor::deleteSelectedNotes()
{
    if (readOnly || selection.empty())
        return;
    eraseNotes (selection);
    selection.clear();
    commitEdit();
}

// Deletes the selection if there is one; with nothing selected it clears the whole clip in one
// commit.
void MidiNoteEditor::deleteNotes()
{
    if (readOnly)
        return;
    if (! selection.empty())
    {
        deleteSelectedNotes();
        return;
    }
    if (notes.empty())
        return;
    notes.clear();
    commitEdit();
}

void MidiNoteEditor::setSelectedNotesChannel (int channel)
{
    if (readOnly || selection.empty())
        return;
    for (int i : selection)
        if (isValidIndex (i))
            notes[(size_t) i].channel = juce::jlimit (1, 16, channel);
    commitEdit();
}

// ---------------------------------------------------------------------------------------------------------
// Steps

void MidiNoteEditor::nudgeSelection (double deltaMs, int pitchDirection)
{
    if (readOnly)
        return;
    std::set<int> targets;
    for (int i : getTargetIndices())
        if (isValidIndex (i))
            targets.insert (i);
    if (targets.empty())
        return;

    // Pitch step: each target moves to the nearest pitch in the given direction that snapPitch
    // leaves unchanged. Without snapPitch it moves to the next semitone. Every target moves
    // independently, so chord notes may move by different amounts.
    if (pitchDirection != 0)
    {
        const int direction = pitchDirection < 1 ? -1 : 1;
        std::map<int, int> moved;
        for (int i : targets)
        {
            const int from = notes[(size_t) i].pitch;
            int to = from;
            for (int k = 1; k <= scaleSearchSemitones; ++k)
            {
                const int p = from + direction * k;
                if (p < 0 || p > 127)
                    break;
                if (! snapPitch || snapPitch (p) == p)
                {
                    to = p;
                    break;
                }
            }
            moved[i] = to;
        }
        // When no note would change pitch, it returns without previews or a commit.
        if (std::none_of (moved.begin(), moved.end(), [this] (const auto& m) { return notes[(size_t) m.first].pitch != m.second; }))
            return;
        for (const auto& [i, p] : moved)
            notes[(size_t) i].pitch = p;
        // Earlier timed previews stop before the moved notes are auditioned at their new pitches.
        releaseTimedPreviews();
        auditionSteppedNotes (targets);
        commitEdit();
        return;
    }

    // The whole group moves by one shared shift. lower keeps every start at or above 0, and upper
    // keeps every end within the timeline. Starts 100 and 300 with the last end at 900 in a 1000
    // ms timeline give [-100, 100], so a nudge of -250 moves by -100.
    const double timeline = getTimelineLength();
    double lower = -std::numeric_limits<double>::infinity(), upper = std::numeric_limits<double>::infinity();
    for (int i : targets)
    {
        const auto& n = notes[(size_t) i];
        lower = std::max (lower, -n.startMs);
        upper = std::min (upper, timeline - n.endMs());
    }
    const double shift = clampShift (deltaMs, lower, upper);
    if (shift == 0.0)
        return;
    for (int i : targets)
        notes[(size_t) i].startMs += shift;
    commitEdit();
}

void MidiNoteEditor::arrowStep (int horizontal, int vertical, bool shift, bool ctrl)
{
    if (horizontal != 0)
    {
        const double direction = horizontal < 1 ? -1.0 : 1.0;
        if (notes.empty())
        {
            // With no notes, the horizontal arrows move the cursor one grid step, rounded onto the
            // grid. Without a usable grid it moves 15000 / tempo ms, which is 125 ms at 120 bpm.
            // The result is clamped to [0, timeline].
            double t = gridMs > 1.0 ? std::round ((direction * gridMs + cursorMs) / gridMs) * gridMs
                                    : cursorMs + direction * 15000.0 / tempoBpm;
            cursorMs = t < 0.0 ? 0.0 : std::min (t, getTimelineLength());
            ensureVisible (-1, cursorMs);
            return;
        }
        if (! shift)
        {
            // A plain horizontal arrow moves notes by one grid step, or by 312.5 / tempo ms
            // without a grid (2.5 ms at 125 bpm).
            nudgeSelection (direction * (gridMs > 1.0 ? gridMs : 312.5 / tempoBpm), 0);
            return;
        }
        if (readOnly)
            return;
        // Shift+horizontal changes length by one grid step, or 15000 / tempo ms without a grid. No
        // note may become shorter than the minimum length, and no note may run past the timeline.
        const double step = gridMs > 1.0 ? gridMs : 15000.0 / tempoBpm;
        const double minimumLength = gridMs > 1.0 ? gridMs : noteeditor::minimumLoadedLengthMs;
        const double timeline = getTimelineLength();
        double lower = -std::numeric_limits<double>::infinity(), upper = std::numeric_limits<double>::infinity();
        std::set<int> targets;
        for (int i : getTargetIndices())
            if (isValidIndex (i))
            {
                targets.insert (i);
                const auto& n = notes[(size_t) i];
                // The shortest note sets the lower bound. With a 250 ms grid and lengths 500 and
                // 300, lower is max(-250, -50) = -50, so a shortening step of -250 is cut to -50.
                lower = std::max (lower, minimumLength - n.lengthMs);
                upper = std::min (upper, timeline - n.startMs - n.lengthMs);
            }
        if (targets.empty())
            return;
        const double change = clampShift (direction * step, lower, upper);
        if (change == 0.0)
            return;
        for (int i : targets)
            notes[(size_t) i].lengthMs += change;
        commitEdit();
        return;
    }

    if (vertical == 0)
        return;
    const int direction = vertical < 1 ? -1 : 1;
    if (notes.empty())
    {
        // With no notes, the vertical arrows move only the preview pitch. Shift or ctrl jumps an
        // octave clamped to 0–127; otherwise it goes to the next in-scale pitch, using the same
        // search as nudgeSelection.
        int pitch = lastPitch >= 0 ? lastPitch : getNewNotePitch();
        if (shift || ctrl)
        {
            pitch = juce::jlimit (0, 127, pitch + direction * 12);
        }
        else
        {
            for (int k = 1; k <= scaleSearchSemitones; ++k)
            {
                const int p = pitch + direction * k;
                if (p < 0 || p > 127)
                    break;
                if (! snapPitch || snapPitch (p) == p)
                {
                    pitch = p;
                    break;
                }
            }
        }
        // The pitch is remembered so the next step starts from it and getNewNotePitch offers it.
        lastPitch = pitch;
        releaseTimedPreviews();
        startTimedPreview (pitch, juce::jlimit (1, 127, newNoteVelocity), 1, emptyClipPitchPreviewMs);
        ensureVisible (pitch, cursorMs);
        repaint();
        return;
    }
    if (! shift && ! ctrl)
    {
        nudgeSelection (0.0, direction);
        return;
    }
    if (readOnly)
        return;
    std::set<int> targets;
    // Octave moves share one step bounded by the lowest and highest target pitches. With pitches
    // 10 and 120 moving up, upper is 7, so clampShift(12, -10, 7) moves everything by 7 rather
    // than 12.
    int lower = -128, upper = 128;
    for (int i : getTargetIndices())
        if (isValidIndex (i))
        {
            targets.insert (i);
            lower = std::max (lower, -notes[(size_t) i].pitch);
            upper = std::min (upper, 127 - notes[(size_t) i].pitch);
        }
    if (targets.empty())
        return;
    const int step = (int) clampShift (direction * 12, lower, upper);
    if (step == 0)
        return;
    for (int i : targets)
        notes[(size_t) i].pitch += step;
    releaseTimedPreviews();
    auditionSteppedNotes (targets);
    commitEdit();
}

// ---------------------------------------------------------------------------------------------------------
// New-note defaults

double MidiNoteEditor::getNewNoteLength() const noexcept
{
    // A new note takes the last adopted length first, then one grid step, then one beat at the
    // current tempo.
    if (lastLengthMs > 0.0)
        return lastLengthMs;
    return gridMs > 1.0 ? gridMs : noteeditor::beatMs (tempoBpm);
}

// Copies the note's length, velocity and pitch so that new notes and steps follow it. An invalid
// index leaves the defaults unchanged.
void MidiNoteEditor::adoptNoteDefaults (int index)
{
    if (! isValidIndex (index))
        return;
    const auto& n = notes[(size_t) index];
    lastLengthMs = n.lengthMs;
    newNoteVelocity = n.velocity;
    lastPitch = n.pitch;
}

int MidiNoteEditor::getNewNotePitch() const noexcept
{
    // A single selected note gives the pitch first. Next comes the remembered pitch, then the note
    // whose start lies nearest the cursor, and last the middle of the visible pitch range.
    if (selection.size() == 1 && isValidIndex (*selection.begin()))
        return notes[(size_t) *selection.begin()].pitch;
    if (lastPitch >= 0)
        return lastPitch;
    if (! notes.empty())
    {
        size_t nearest = 0;
        // A strict comparison means that, on equal distances, the lower index is kept.
        for (size_t i = 1; i < notes.size(); ++i)
            if (std::abs (notes[i].startMs - cursorMs) < std::abs (notes[nearest].startMs - cursorMs))
                nearest = i;
        return notes[nearest].pitch;
    }
    return (lowestVisiblePitch + highestVisiblePitch) / 2;
}

std::array<bool, 12> MidiNoteEditor::getScaleMask() const
{
    std::array<bool, 12> mask {};
    bool any = false;
    for (int k = 0; k < 12; ++k)
    {
        // Tests the twelve pitch classes from MIDI 60 upward; a class is in the scale when
        // snapPitch keeps it. If snapPitch keeps none of them, every class is marked in scale.
        mask[(size_t) k] = ! snapPitch || snapPitch (60 + k) == 60 + k;
        any = any || mask[(size_t) k];
    }
    if (! any)
        mask.fill (true);
    return mask;
}

// ---------------------------------------------------------------------------------------------------------
// File drops: the owner reads the files; the notes go in at the cursor as one edit.

void MidiNoteEditor::filesDropped (const juce::StringArray& files, int x, int y)
{
    fileDragHover = false;
    if (readOnly)
    {
        repaint();
        return;
    }
    const juce::Point<float> p ((float) x, (float) y);
    // The cursor follows the drop point only when the drop lands inside the grid; otherwise the
    // notes go in at the existing cursor.
    if (getGridArea().contains (p))
        setCursorTime (xToTime (p.x));
    if (! loadDroppedFiles)
    {
        repaint();
        return;
    }
    const auto sequence = loadDroppedFiles (files);
    if (sequence.events.empty() || readOnly)
    {
        repaint();
        return;
    }

    // An empty clip takes the file's timing; otherwise the dropped notes keep their musical position.
    const bool adoptTiming = notes.empty();
    const bool fileHasTempo = std::isfinite (sequence.bpm) && sequence.bpm > 0.0;
    const double droppedTempo = adoptTiming && fileHasTempo ? sequence.bpm : tempoBpm;
    // With a clip that already has notes, times scale by file tempo over clip tempo. A 60 bpm file
    // dropped into a 120 bpm clip gives a ratio of 0.5, so a time of 1000 ms becomes 500 ms.
    const double ratio = adoptTiming ? 1.0 : (fileHasTempo && tempoBpm > 0.0 ? sequence.bpm / tempoBpm : 1.0);
    const auto times = noteeditor::eventTimesMs (sequence.events);
    const auto release = noteeditor::releaseIndices (sequence.events);

    std::vector<EditorNote> dropped;
    const auto& events = sequence.events;
    for (size_t i = 0; i < events.size(); ++i)
    {
        if (! events[i].noteOn)
            continue;
        // release[i] indexes the matching release event. An index past the end means the note has
        // none, so it lasts one beat at the dropped tempo, with the tempo floored at 1 bpm.
        const auto j = release[i];
        EditorNote n;
        n.startMs = ratio * times[i];
        n.lengthMs = j < events.size() ? ratio * (times[j] - times[i]) : 60000.0 / std::max (droppedTempo, 1.0);
        n.lengthMs = std::max (n.lengthMs, noteeditor::minimumLoadedLengthMs);
        n.pitch = juce::jlimit (0, 127, events[i].note);
        n.velocity = juce::jlimit (1, 127, events[i].velocity);
        n.channel = juce::jlimit (1, 16, events[i].channel);
        n.muted = events[i].muted;
        dropped.push_back (n);
    }

    // Files without notes change nothing, not even the timing: the clip and the processor stay in step.
    if (dropped.empty())
    {
        repaint();
        return;
    }
    // The file's tempo and tail are adopted only when the clip was empty and the drop produced
    // notes.
    if (adoptTiming)
    {
        tempoBpm = droppedTempo;
        tailMs = noteeditor::loadedTailMs (sequence.tailMs);
        updateStepLengths();
    }

    const int first = (int) notes.size();
    for (auto n : dropped)
    {
        // Dropped times are relative to the cursor, and no start goes below 0.
        n.startMs = std::max (cursorMs + n.startMs, 0.0);
        notes.push_back (n);
    }
    // The content end is the last note's end plus the non-negative tail.
    contentEndMs = std::max (tailMs, 0.0) + getLastNoteEnd();

    selection.clear();
    for (int i = first; i < (int) notes.size(); ++i)
        selection.insert (i);
    clampVisibleTimeRange();
    revealNotes (selection);
    commitEdit();
    // Focus is taken only while the editor is on screen, so the arrow keys act on the new
    // selection.
    if (isShowing())
        grabKeyboardFocus();
    repaint();
}

// ---------------------------------------------------------------------------------------------------------
// Velocities

int MidiNoteEditor::velocityFromLaneY (float y) const noexcept
{
    const auto l = getLayout();
    // Maps height above the lane bottom to velocity over laneHeight − 4 pixels. A lane height of
    // 104 with y 50 px above the bottom gives 50 / 100 × 127 = 63.5, rounded to 64, and the result
    // is clamped to 1–127.
    const double v = std::round ((l.velocityLane.getBottom() - y) / std::max (l.laneHeight - 4.0f, 1.0f) * 127.0);
    return juce::jlimit (1, 127, (int) v);
}

int MidiNoteEditor::velocityFromKeyX (float x) const noexcept
{
    constexpr double velocityPerPixel = 127.0 / 32.0; // soft at the pitch column's left edge, loud at its right
    const auto l = getLayout();
    // Thirty-two pixels span the range: 16 px in gives 63.5, rounded to 64.
    return juce::jlimit (1, 127, (int) std::round ((x - l.pitchColumn.getX()) * velocityPerPixel));
}

float MidiNoteEditor::nextStartX (double ms) const noexcept
{
    bool found = false;
    double next = 0.0;
    for (const auto& n : notes)
        if (n.startMs > ms + nextStartSlackMs && (! found || n.startMs < next))
        {
            next = n.startMs;
            found = true;
        }
    return found ? timeToX (next) : getLayout().widthLeftOfScrollbar + 6.0f;
}

void MidiNoteEditor::nudgeVelocity (const std::set<int>& indices, int delta)
{
    if (readOnly || indices.empty() || delta == 0)
        return;
    // Sets are ascending, so the last valid index seen is the highest one, and its velocity
    // becomes the new-note default.
    int highest = -1;
    for (int i : indices)
        if (isValidIndex (i))
        {
            auto& n = notes[(size_t) i];
            n.velocity = juce::jlimit (1, 127, n.velocity + delta);
            highest = i;
        }
    if (highest < 0)
        return;
    newNoteVelocity = notes[(size_t) highest].velocity;
    flashVelocities (indices, 0);
    commitEdit();
}

void MidiNoteEditor::setVelocityInRange (float x1, float x2, float y)
{
    const int v = velocityFromLaneY (y);
    // Two pixels of slack on each side let a click without a drag still hit a column.
    const float low = std::min (x1, x2) - 2.0f, high = std::max (x1, x2) + 2.0f;

    // A note's column reaches to the next later start (nextStartX); painting changes no start, so the
    // starts are sorted once and each column's end is a binary search rather than a pass over the clip.
    std::vector<double> sortedStarts;
    sortedStarts.reserve (notes.size());
    for (const auto& n : notes)
        sortedStarts.push_back (n.startMs);
    std::sort (sortedStarts.begin(), sortedStarts.end());
    const float pastTheGridX = getLayout().widthLeftOfScrollbar + 6.0f;
    const auto columnEndX = [&] (double startMs) {
        // upper_bound past start + slack gives the same strict "later by more than the slack" rule
        // as nextStartX.
        const auto next = std::upper_bound (sortedStarts.begin(), sortedStarts.end(), startMs + nextStartSlackMs);
        return next != sortedStarts.end() ? timeToX (*next) : pastTheGridX;
    };

    std::set<int> touched;
    for (int i = 0; i < (int) notes.size(); ++i)
    {
        if (! selection.empty() && selection.count (i) == 0)
            continue;
        auto& n = notes[(size_t) i];
        // A note is painted when its column span, from its start x to the column end, overlaps
        // [low, high]. With a selection, only selected notes count.
        if (low <= columnEndX (n.startMs) && high >= timeToX (n.startMs))
        {
            n.velocity = v;
            touched.emplace_hint (touched.end(), i);
        }
    }
    if (! touched.empty())
    {
        // Painting only marks the velocities as edited and repaints; it makes no commit.
        velocityEdited = true;
        newNoteVelocity = v;
        flashVelocities (touched, 1);
    }
    repaint();
}

void MidiNoteEditor::drawVelocityLine (juce::Point<float> pointer)
{
    const float xStart = lineStart.x, xEnd = pointer.x;
    const int vStart = velocityFromLaneY (lineStart.y), vEnd = velocityFromLaneY (pointer.y);
    const float low = std::min (xStart, xEnd) - 2.0f, high = std::max (xStart, xEnd) + 2.0f;
    std::set<int> touched;
    for (int i = 0; i < (int) notes.size(); ++i)
    {
        if (! selection.empty() && selection.count (i) == 0)
            continue;
        auto& n = notes[(size_t) i];
        const float x = timeToX (n.startMs);
        int v = 0;
        if (x >= low && x <= high)
        {
            // Interpolates along the line by x. From 20 at x 0 to 100 at x 200, a note at x 50
            // gets f 0.25 and velocity 40. A line under 1 px wide gives every hit note the end
            // velocity.
            const double f = std::abs (xEnd - xStart) < 1.0f ? 1.0 : juce::jlimit (0.0, 1.0, (double) (x - xStart) / (xEnd - xStart));
            v = (int) std::round ((vEnd - vStart) * f + vStart);
            touched.insert (i);
        }
        else
        {
            // Notes outside the line return to their velocity at the line's start, so narrowing
            // the drag restores them.
            const auto it = lineStartVelocities.find (i);
            v = it != lineStartVelocities.end() ? it->second : n.velocity;
        }
        n.velocity = juce::jlimit (1, 127, v);
    }
    velocityEdited = true;
    if (! touched.empty())
    {
        newNoteVelocity = juce::jlimit (1, 127, vEnd);
        flashVelocities (touched, 1);
    }
    repaint();
}

void MidiNoteEditor::setLineStart (juce::Point<float> p)
{
    // Snapshots every velocity, keyed by index, for drawVelocityLine to restore from.
    lineStart = lineEnd = p;
    lineStartVelocities.clear();
    for (int i = 0; i < (int) notes.size(); ++i)
        lineStartVelocities[i] = notes[(size_t) i].velocity;
}

void MidiNoteEditor::flashVelocities (const std::set<int>& indices, int mode)
{
    velocityFlash.clear();
    for (int i : indices)
        if (isValidIndex (i))
            velocityFlash[i] = notes[(size_t) i].velocity;
    velocityFlashMode = mode;
    velocityFlashUntilMs = now() + velocityFlashMs;
    // Only mode 0 starts the timer; mode 1 leaves the timer unstarted.
    if (mode == 0)
        startPendingTimer();
    repaint();
}

void MidiNoteEditor::clearVelocityFlash()
{
    velocityFlashMode = 0;
    if (velocityFlash.empty())
        return;
    velocityFlash.clear();
    // The timer is shared with the preview deadlines, so it stops only when no timed preview
    // remains.
    if (previewDeadlines.empty())
        stopTimer();
    repaint();
}
