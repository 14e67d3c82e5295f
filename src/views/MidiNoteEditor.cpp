/*
 * Implements the model, undo history, view range, targeted repaints, audition and file-drop parts
 * of the piano-roll note editor. Notes live in notes, and selection holds indices into that list.
 * Edits made in place are finished by commitEdit, which resolves overlaps, pushes the pre-edit
 * baseline onto the undo stack and publishes the exported sequence. loadClip opens an editable
 * clip, showLiveClip shows a read-only take that is refreshed repeatedly, and reloadSequence swaps
 * the notes while keeping the view. Playhead and sounding updates repaint only playhead boxes,
 * notes whose lit state flips and the pitch column. Previews are counted per pitch, and a 30 ms
 * timer ends timed previews and velocity flashes.
 */
#include "views/MidiNoteEditor.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int defaultVelocityLaneHeight = 34;
// Content-end changes of half a ms or less count as unchanged in showLiveClip, so floating-point
// drift does not repaint every tick.
constexpr double liveContentToleranceMs = 0.5;
// A playhead up to half a ms before a note's start or after its end still lights it.
constexpr double soundingSlackMs = 0.5;

// Process-wide note editor objects; message thread only.
std::vector<EditorNote> sharedNoteClipboard;
// The tempo the shared clipboard notes were copied at; like the clipboard, it is shared by every
// editor.
double sharedNoteClipboardTempo = 0.0;
// Holds every constructed editor; the constructor adds and the destructor removes, so
// toggleAudition can reach each one that is alive.
std::vector<MidiNoteEditor*> editors;
// One audition switch for all editors.
bool auditionOn = true;
} // namespace

std::vector<EditorNote>& MidiNoteEditor::noteClipboard() { return sharedNoteClipboard; }
double& MidiNoteEditor::noteClipboardTempo() { return sharedNoteClipboardTempo; }
const std::vector<MidiNoteEditor*>& MidiNoteEditor::liveInstances() { return editors; }
bool MidiNoteEditor::isAuditionEnabled() noexcept { return auditionOn; }

MidiNoteEditor::MidiNoteEditor()
{
    // Opaque, so paint must cover every pixel.
    setOpaque (true);
    setWantsKeyboardFocus (true);
    // baseline is the state the next commitEdit pushes onto the undo stack; lastPitch −1 means no
    // pitch yet.
    baseline = makeSnapshot();
    baseline.lastPitch = -1;
    stripKeyboard = std::make_unique<VexilloKeyboard>();
    addAndMakeVisible (*stripKeyboard);
    editors.push_back (this);
}

MidiNoteEditor::~MidiNoteEditor()
{
    // The timer is stopped and note-offs are sent for held previews before deregistering, so no
    // preview is left sounding.
    stopTimer();
    stopAllPreviews();
    editors.erase (std::remove (editors.begin(), editors.end(), this), editors.end());
}

// ---------------------------------------------------------------------------------------------------------
// Model

void MidiNoteEditor::loadNotesFromSequence (const KeySequence& sequence, double minimumEndMs)
{
    // The tempo comes first because notesFromSequence and updateStepLengths use it; contentEndMs
    // comes last because it adds the tail to the last note's end.
    tempoBpm = noteeditor::loadedTempoBpm (sequence.bpm);
    tailMs = noteeditor::loadedTailMs (sequence.tailMs);
    notes = noteeditor::notesFromSequence (sequence, minimumEndMs, tempoBpm);
    updateStepLengths();
    contentEndMs = tailMs + getLastNoteEnd();
}

double MidiNoteEditor::getClipLength() const noexcept
{
    return noteeditor::clipLength (loopMs, getLastNoteEnd(), contentEndMs, tempoBpm, beatsPerBar);
}

double MidiNoteEditor::getTimelineLength() const noexcept
{
    return getTimelineLength (getLastNoteEnd());
}

// This overload takes the last note end as a parameter, so callers can ask for a length other than
// the current notes give.
double MidiNoteEditor::getTimelineLength (double lastNoteEndMs) const noexcept
{
    return noteeditor::timelineLength (tailMs, lastNoteEndMs, tempoBpm, visibleEndMs, loopMs);
}

juce::Colour MidiNoteEditor::noteColour (int channel) const
{
    return noteeditor::selectedNoteColour (channel, colours.note, colours.noteSelected);
}

juce::Colour MidiNoteEditor::baseNoteColour (int channel) const
{
    return channel > 1 ? channelColour (channel) : colours.note;
}

void MidiNoteEditor::setNotesInPlace (std::vector<EditorNote> newNotes, std::set<int> newSelection)
{
    // setSelection runs after the assignment so the indices are filtered against the new list.
    notes = std::move (newNotes);
    setSelection (std::move (newSelection));
}

void MidiNoteEditor::setSelection (std::set<int> newSelection)
{
    // Out-of-range indices are dropped without notice.
    selection.clear();
    for (int i : newSelection)
        if (i >= 0 && i < (int) notes.size())
            selection.insert (i);
    repaint();
}

// ---------------------------------------------------------------------------------------------------------
// Edit history

EditorSnapshot MidiNoteEditor::makeSnapshot() const
{
    // The order follows EditorSnapshot's fields, so a reordering there must be mirrored here.
    return { notes, selection, cursorMs, lastPitch, tempoBpm, tailMs, contentEndMs };
}

void MidiNoteEditor::restoreSnapshot (const EditorSnapshot& snapshot)
{
    notes = snapshot.notes;
    selection = snapshot.selection;
    cursorMs = snapshot.cursorMs;
    lastPitch = snapshot.lastPitch;
    tailMs = snapshot.tailMs;
    contentEndMs = snapshot.contentEndMs;
    tempoBpm = snapshot.tempoBpm;
    updateStepLengths(); // the grid, quantise and loop steps in ms follow the tempo
    // Drops selected indices that no longer fit the restored notes; erase returns the next
    // iterator.
    for (auto it = selection.begin(); it != selection.end();)
        it = (*it < 0 || *it >= (int) notes.size()) ? selection.erase (it) : std::next (it);
}

void MidiNoteEditor::commitEdit()
{
    std::vector<double> starts, lengths;
    std::vector<bool> swallowed;
    // resolveOverlaps fills the per-note starts, lengths and swallowed flags; they are applied
    // only when it returns true.
    if (noteeditor::resolveOverlaps (notes, selection, starts, lengths, swallowed))
    {
        for (size_t i = 0; i < notes.size(); ++i)
        {
            // Swallowed notes keep their old times because they are removed below.
            if (swallowed[i])
                continue;
            notes[i].startMs = starts[i];
            notes[i].lengthMs = lengths[i];
        }

        // Example: notes A, B, C with B swallowed give newIndex 0, −1, 1; selection {1, 2} becomes
        // {1}, and an anchor of 1 becomes −1.
        if (std::find (swallowed.begin(), swallowed.end(), true) != swallowed.end())
        {
            std::vector<EditorNote> kept;
            std::vector<int> newIndex (notes.size(), -1);
            for (size_t i = 0; i < notes.size(); ++i)
            {
                if (swallowed[i])
                    continue;
                newIndex[i] = (int) kept.size();
                kept.push_back (notes[i]);
            }
            std::set<int> remapped;
            for (int s : selection)
                if (s >= 0 && s < (int) notes.size() && newIndex[(size_t) s] >= 0)
                    remapped.insert (newIndex[(size_t) s]);
            if (anchorIndex >= 0 && anchorIndex < (int) notes.size())
                anchorIndex = newIndex[(size_t) anchorIndex];
            notes = std::move (kept);
            selection = std::move (remapped);
        }
    }

    // The baseline, taken before the edit began, is pushed, not the current state; past
    // maxUndoSteps the oldest entry is dropped.
    undoStack.push_back (baseline);
    if (undoStack.size() > (size_t) noteeditor::maxUndoSteps)
        undoStack.erase (undoStack.begin());
    // Any new edit discards the redo stack.
    redoStack.clear();
    publishEdit();
    // The baseline is taken after publishEdit because publishEdit may change tailMs.
    baseline = makeSnapshot();
}

void MidiNoteEditor::publishEdit()
{
    // Without a loop length, the tail becomes the gap between the clip end and the last note; the
    // negated test also sends a NaN loopMs down this path.
    if (! (loopMs > 0.0))
        tailMs = std::max (getClipLength() - getLastNoteEnd(), 0.0);

    const auto sequence = exportSequence();
    // Stored so showLiveClip's change test compares against the latest exported clip.
    clipHash = hashKeySequence (sequence);
    // Read-only views never report edits.
    if (onSequenceEdited && ! readOnly)
        onSequenceEdited (editedKey, editedLayer, sequence);
    repaint();
}

bool MidiNoteEditor::undo()
{
    if (undoStack.empty())
        return false;
    // The current state goes onto redo before the older snapshot replaces it.
    redoStack.push_back (makeSnapshot());
    auto snapshot = std::move (undoStack.back());
    undoStack.pop_back();
    restoreSnapshot (snapshot);
    // The restored state becomes the baseline, so the next commit pushes it.
    baseline = makeSnapshot();
    publishEdit();
    // The timeline may have shrunk, so the time range is clamped again; setVisiblePitchRange
    // re-clamps the pitch range.
    clampVisibleTimeRange();
    setVisiblePitchRange (lowestPitch, pitchCount);
    repaint();
    return true;
}

bool MidiNoteEditor::redo()
{
    if (readOnly || redoStack.empty())
        return false;
    // Entries only move between the stacks here; the 200 limit holds again after the next commit.
    undoStack.push_back (makeSnapshot());
    auto snapshot = std::move (redoStack.back());
    redoStack.pop_back();
    restoreSnapshot (snapshot);
    baseline = makeSnapshot();
    publishEdit();
    clampVisibleTimeRange();
    setVisiblePitchRange (lowestPitch, pitchCount);
    repaint();
    return true;
}

void MidiNoteEditor::resetUndoHistory()
{
    undoStack.clear();
    redoStack.clear();
    baseline = makeSnapshot();
}

void MidiNoteEditor::updateOverlapPreview()
{
    // Only these modes move or size notes; any other mode clears the preview.
    const bool dragsNotes = dragMode == dragMove || dragMode == dragResizeEnd || dragMode == dragResizeStart
                         || dragMode == dragDraw;
    if (! dragsNotes || readOnly)
    {
        clearOverlapPreview();
        return;
    }
    // The preview arrays hold the overlap result during a drag without touching notes; commitEdit
    // applies the real result at the end.
    noteeditor::resolveOverlaps (notes, selection, previewStarts, previewLengths, previewSwallowed);
    overlapPreviewActive = true;
}

void MidiNoteEditor::clearOverlapPreview()
{
    if (overlapPreviewActive || ! previewStarts.empty() || ! previewLengths.empty() || ! previewSwallowed.empty())
    {
        overlapPreviewActive = false;
        previewStarts.clear();
        previewLengths.clear();
        previewSwallowed.clear();
    }
}

// ---------------------------------------------------------------------------------------------------------
// Visible range and grid

void MidiNoteEditor::updateStepLengths()
{
    // Example: 120 bpm gives a 500 ms beat, so gridBeats 0.25 gives 125 ms; zero or negative beats
    // give 0, which means off.
    const double beat = 60000.0 / tempoBpm;
    gridMs = gridBeats > 0.0 ? gridBeats * beat : 0.0;
    quantiseMs = quantiseBeats > 0.0 ? quantiseBeats * beat : 0.0;
    loopMs = loopBeats > 0.0 ? loopBeats * beat : 0.0;
}

void MidiNoteEditor::setGridSettings (double newGridBeats, double newQuantiseBeats, double newLoopBeats, bool newLoopEnabled)
{
    if (newGridBeats == gridBeats && newQuantiseBeats == quantiseBeats && newLoopBeats == loopBeats
        && newLoopEnabled == loopEnabled)
        return;
    gridBeats = newGridBeats;
    quantiseBeats = newQuantiseBeats;
    loopBeats = newLoopBeats;
    loopEnabled = newLoopEnabled;
    updateStepLengths();
    // During a drag or in a read-only view the visible range is left alone, so the view does not
    // jump under the pointer.
    if (dragMode == dragNone && ! readOnly)
        clampVisibleTimeRange();
    repaint();
}

void MidiNoteEditor::setBeatsPerBar (double newBeatsPerBar)
{
    // Zero, negative and NaN values all fall back to 4.
    if (! (newBeatsPerBar > 0.0))
        newBeatsPerBar = 4.0;
    if (newBeatsPerBar == beatsPerBar)
        return;
    beatsPerBar = newBeatsPerBar;
    repaint();
}

void MidiNoteEditor::fitViewToClip()
{
    const auto pitches = noteeditor::fitPitchRange (notes, getLayout().gridHeight);
    setVisiblePitchRange (pitches.lowest, pitches.count);

    double contentEnd = getContentEnd();
    // A live view always covers at least liveMinimumEndMs.
    if (readOnly)
        contentEnd = std::max (contentEnd, liveMinimumEndMs);
    visibleStartMs = 0.0;
    visibleEndMs = noteeditor::fitTimeEnd (contentEnd, loopMs, tempoBpm, beatsPerBar);
    clampVisibleTimeRange();
}

void MidiNoteEditor::clampVisibleTimeRange()
{
    const auto range = noteeditor::clampTimeRange ({ visibleStartMs, visibleEndMs }, getTimelineLength());
    visibleStartMs = range.startMs;
    visibleEndMs = range.endMs;
}

void MidiNoteEditor::setVisiblePitchRange (double lowest, double count)
{
    // Stores the requested range and the whole pitches visible within it.
    const auto r = noteeditor::clampPitchRange (lowest, count, getLayout().gridHeight);
    lowestPitch = r.lowest;
    pitchCount = r.count;
    lowestVisiblePitch = r.lowestVisible;
    highestVisiblePitch = r.highestVisible;
}

void MidiNoteEditor::zoomTimeAround (double factor, float x)
{
    // r is where the pointer lies in the span, so zooming keeps the time under it fixed. Example:
    // visible 0–4000, pointer at 1000 and factor 0.5 give r 0.25, a span of 2000 and 500–2500.
    const double span = std::max (visibleEndMs - visibleStartMs, 1.0);
    const double t = xToTime (x);
    const double r = juce::jlimit (0.0, 1.0, (t - visibleStartMs) / span);
    const double timeline = getTimelineLength();
    double newSpan = span * factor;
    // The new span is raised to the minimum or capped at the timeline length.
    newSpan = newSpan >= noteeditor::minimumVisibleSpanMs ? std::min (newSpan, timeline) : noteeditor::minimumVisibleSpanMs;
    visibleStartMs = t - r * newSpan;
    visibleEndMs = visibleStartMs + newSpan;
    clampVisibleTimeRange();
    repaint();
}

void MidiNoteEditor::zoomPitchAround (double factor, float y)
{
    const auto grid = getGridArea();
    const double g = grid.getHeight();
    const double d = grid.getBottom() - y;
    // p is the pitch at y. Example: a 240 px grid showing 24 pitches is 10 px per pitch, so y 100
    // px above the bottom gives lowest + 10; at factor 2 the new lowest is p − 100 / 240 × 48 = p
    // − 20, keeping p under the pointer.
    const double p = lowestPitch + d / std::max (g / std::max (pitchCount, 0.001), 0.001);
    const double newCount = pitchCount * factor;
    setVisiblePitchRange (p - d / std::max (g, 1.0) * newCount, newCount);
    repaint();
}

void MidiNoteEditor::scrollPitch (double delta)
{
    setVisiblePitchRange (lowestPitch + delta, pitchCount);
    repaint();
}

void MidiNoteEditor::ensureVisible (int pitch, double timeMs)
{
    // A negative pitch or time leaves that axis unchanged.
    if (pitch >= 0)
    {
        double lowest = lowestPitch, count = pitchCount;
        if (pitch < lowestVisiblePitch)
        {
            // Below the view, the bottom drops to one under the pitch and the top stays; above it,
            // the top rises to pitch + 2 (at most 128) and the bottom stays.
            const double newLowest = std::max (pitch - 1, 0);
            count += lowest - newLowest;
            lowest = newLowest;
        }
        else if (pitch > highestVisiblePitch)
        {
            count = std::min (pitch + 2, 128) - lowest;
        }
        setVisiblePitchRange (lowest, count);
    }
    if (timeMs >= 0.0)
    {
        const double span = std::max (visibleEndMs - visibleStartMs, 1.0);
        // The margin is one beat or 12 % of the span, whichever is larger; only the edge that was
        // passed moves, so the span grows.
        const double margin = std::max (noteeditor::beatMs (tempoBpm), span * 0.12);
        if (timeMs > visibleEndMs)
            visibleEndMs = timeMs + margin;
        else if (timeMs < visibleStartMs)
            visibleStartMs = std::max (timeMs - margin, 0.0);
        clampVisibleTimeRange();
    }
    repaint();
}

void MidiNoteEditor::revealNotes (const std::set<int>& indices)
{
    // The sentinels are replaced by the first valid note.
    int lowest = 128, highest = -1;
    double earliest = 0.0, latest = 0.0;
    bool any = false;
    for (int i : indices)
    {
        if (i < 0 || i >= (int) notes.size())
            continue;
        const auto& n = notes[(size_t) i];
        lowest = std::min (lowest, n.pitch);
        highest = std::max (highest, n.pitch);
        // The first valid index seeds earliest and latest.
        earliest = any ? std::min (earliest, n.startMs) : n.startMs;
        latest = any ? std::max (latest, n.endMs()) : n.endMs();
        any = true;
    }
    if (! any)
        return;

    if (lowest < lowestVisiblePitch || highest > highestVisiblePitch)
    {
        // The pitch view is centred on the notes, with a count of at least the notes' range + 2
        // and at least the current count.
        const double count = std::max ((double) (highest - lowest + 2), pitchCount);
        setVisiblePitchRange ((lowest + highest + 1) / 2.0 - count / 2.0, count);
    }

    if (earliest < visibleStartMs || latest > visibleEndMs)
    {
        const double span = std::max (visibleEndMs - visibleStartMs, 1.0);
        // The margin is half a beat (30000 / bpm) or 8 % of the span, whichever is larger.
        const double margin = std::max (30000.0 / tempoBpm, span * 0.08);
        double end = latest + margin;
        double start = std::max (earliest - margin, 0.0);
        // When the span fits the notes plus margins, it is kept and slid; otherwise the view
        // widens to the notes plus margins. Example: span 4000 at 120 bpm gives margin 320; notes
        // 5000–6000 past the right edge give 2320–6320.
        if (span >= 2.0 * margin + (latest - earliest))
        {
            if (latest > visibleEndMs)
                start = std::max (end - span, 0.0);
            end = start + span;
        }
        visibleStartMs = start;
        visibleEndMs = end;
        clampVisibleTimeRange();
    }
    repaint();
}

void MidiNoteEditor::setCursorTime (double ms)
{
    // Snapped first, then clamped to 0 through the timeline length.
    const double s = snapToGrid (ms);
    cursorMs = s < 0.0 ? 0.0 : std::min (s, getTimelineLength());
    repaint();
}

bool MidiNoteEditor::hitClipEndMarker (juce::Point<float> p) const
{
    const double length = getClipLength();
    // The marker can be grabbed only in an editable clip with a positive length and no loop
    // length.
    if (readOnly || ! (length > 0.0) || loopMs > 0.0)
        return false;
    const auto l = getLayout();
    const bool inGrid = l.grid.contains (p);
    // The velocity lane counts only within the grid's x range.
    const bool inLane = p.x >= l.grid.getX() && p.x <= l.grid.getRight() && p.y >= l.velocityLane.getY()
                     && p.y < l.velocityLane.getBottom();
    if (! inGrid && ! inLane)
        return false;
    if (std::abs (p.x - timeToX (length)) > noteeditor::edgeGrabPx)
        return false;
    int edge = 0;
    // In the grid, a note under the point takes precedence over the marker.
    return ! (inGrid && hitTestNote (p, edge) >= 0);
}

// ---------------------------------------------------------------------------------------------------------
// Geometry

noteeditor::Layout MidiNoteEditor::getLayout() const noexcept
{
    // The layout is recomputed from the size on each call; nothing is cached.
    return noteeditor::computeLayout (getWidth(), getHeight(), velocityLaneHeight);
}

noteeditor::Viewport MidiNoteEditor::getViewport() const noexcept
{
    return { getGridArea(), visibleStartMs, visibleEndMs, lowestPitch, pitchCount };
}

juce::Rectangle<float> MidiNoteEditor::getTimeThumbArea() const noexcept
{
    return noteeditor::timeThumbArea (getLayout(), visibleStartMs, visibleEndMs, getTimelineLength());
}

int MidiNoteEditor::hitTestTimeThumbEdge (juce::Point<float> p) const noexcept
{
    return noteeditor::hitTestTimeThumbEdge (getLayout(), getTimeThumbArea(), p);
}

juce::Rectangle<float> MidiNoteEditor::getNoteBounds (int index) const noexcept
{
    if (index < 0 || index >= (int) notes.size())
        return {};
    return getViewport().noteBounds (notes[(size_t) index]);
}

int MidiNoteEditor::hitTestNote (juce::Point<float> p, int& edge) const noexcept
{
    // edge receives the part of the note the shared hit test found.
    const auto hit = noteeditor::hitTestNote (getViewport(), notes, p);
    edge = hit.edge;
    return hit.index;
}

// ---------------------------------------------------------------------------------------------------------
// Loading and display inputs

void MidiNoteEditor::loadClip (int key, int layer, const KeySequence& sequence)
{
    // Previews are stopped before the edited key and layer change.
    stopAllPreviews();
    editedKey = key;
    editedLayer = layer;
    livePositionMs = -1.0;
    liveMinimumEndMs = 0.0;
    cursorMs = 0.0;
    timeSelectionStartMs = timeSelectionEndMs = 0.0;
    lastPitch = -1;
    // With readOnly cleared and liveMinimumEndMs at 0, fitViewToClip fits to the clip's own
    // content.
    readOnly = false;
    typedInterval.clear();
    heldDigitKeys.clear();

    loadNotesFromSequence (sequence, 0.0);
    fitViewToClip();
    // The hash is of the sequence as loaded.
    clipHash = hashKeySequence (sequence);

    selection.clear();
    anchorIndex = -1;
    dragMode = dragNone;
    velocityEdited = false;
    clearOverlapPreview();
    // The undo history is reset after loading, so the baseline holds the loaded clip.
    resetUndoHistory();
    playheads.clear();

    setVisible (true);
    // The editor is not brought above a dialog that is showing.
    if (! dialogShown)
        toFront (false);
    repaint();
}

void MidiNoteEditor::showLiveClip (int key, int layer, const KeySequence& sequence, double minimumEndMs,
                                   double newLivePositionMs)
{
    // A new view is one coming from an editable clip or a different key or layer; repeating the
    // same live clip is just a tick.
    const bool isNew = ! readOnly || key != editedKey || layer != editedLayer;
    if (isNew)
        stopAllPreviews();

    editedKey = key;
    editedLayer = layer;
    livePositionMs = newLivePositionMs;
    // The live minimum end is at least 1 ms.
    liveMinimumEndMs = std::max (minimumEndMs, 1.0);
    readOnly = true;
    dragMode = dragNone;
    velocityEdited = false;
    clearOverlapPreview();

    loadNotesFromSequence (sequence, liveMinimumEndMs);

    // The musician may zoom and scroll a live view: fit it when it opens and when the take outgrows it,
    // not on every tick.
    const double liveEnd = std::max (getContentEnd(), liveMinimumEndMs);
    // Outgrown when the content end passes the visible end or any note lies outside the visible
    // pitches.
    bool outgrown = liveEnd > visibleEndMs;
    for (const auto& n : notes)
        outgrown = outgrown || n.pitch < lowestVisiblePitch || n.pitch > highestVisiblePitch;
    if (isNew || outgrown)
        fitViewToClip();
    clipHash = hashKeySequence (sequence);

    if (isNew)
    {
        selection.clear();
        playheads.clear();
        resetUndoHistory();
        if (! isVisible())
        {
            setVisible (true);
            if (! dialogShown)
                toFront (false);
        }
    }

    // The painted values record what was last repainted; a tick that changes none of them returns
    // without repainting.
    const bool timeChanged = visibleStartMs != paintedVisibleStartMs || visibleEndMs != paintedVisibleEndMs;
    const bool pitchChanged = lowestVisiblePitch != paintedLowestPitch || highestVisiblePitch != paintedHighestPitch;
    const double content = getContentEnd();
    // Content counts as changed when the hash differs or the end moves by more than the tolerance.
    const bool contentChanged = clipHash != paintedHash || std::abs (content - paintedContentEndMs) > liveContentToleranceMs;
    if (! isNew && ! timeChanged && ! pitchChanged && ! contentChanged)
        return;

    paintedVisibleStartMs = visibleStartMs;
    paintedVisibleEndMs = visibleEndMs;
    paintedLowestPitch = lowestVisiblePitch;
    paintedHighestPitch = highestVisiblePitch;
    paintedHash = clipHash;
    paintedContentEndMs = content;

    // A pitch change moves the pitch column and keyboard too, so everything is repainted; time or
    // content changes repaint only the grid and velocity lane.
    if (isNew || pitchChanged)
    {
        repaint();
    }
    else
    {
        const auto l = getLayout();
        repaintArea (l.grid.getUnion (l.velocityLane));
    }
}

void MidiNoteEditor::reloadSequence (const KeySequence& sequence)
{
    // Unlike loadClip, the view is kept and only clamped to the new content; the selection and
    // undo history are dropped.
    loadNotesFromSequence (sequence, 0.0);
    clampVisibleTimeRange();
    setVisiblePitchRange (lowestPitch, pitchCount);
    clipHash = hashKeySequence (sequence);
    selection.clear();
    anchorIndex = -1;
    resetUndoHistory();
    repaint();
}

void MidiNoteEditor::setPlayheads (std::vector<double> positionsMs)
{
    // Any non-empty report stamps the time, so previewNoteOn stays quiet just after playback, even
    // when the list itself is unchanged.
    if (! positionsMs.empty())
    {
        lastPlayheadUpdateMs = now();
        playheadsEverReported = true;
    }
    if (positionsMs == playheads)
        return;
    auto old = std::move (playheads);
    playheads = std::move (positionsMs);
    // The old list is moved out first so the repaint helpers can compare the old and new states.
    repaintPlayheads (old, playheads);
    // Old playheads are paired with the current sounding set, since only the playheads changed.
    repaintLitNotes (old, soundingPitches);
    repaintSoundingPitches();
}

void MidiNoteEditor::setSoundingNotes (std::set<int> pitches)
{
    if (! pitches.empty())
    {
        lastPlayheadUpdateMs = now();
        playheadsEverReported = true;
    }
    if (pitches == soundingPitches)
        return;
    auto old = std::move (soundingPitches);
    soundingPitches = std::move (pitches);
    repaintLitNotes (playheads, old);
    repaintSoundingPitches();
}

std::set<int> MidiNoteEditor::getSoundingPitches() const
{
    // The reported sounding pitches, plus the pitch of every note under any playhead.
    auto result = soundingPitches;
    for (const auto& n : notes)
        if (underAPlayhead (n.startMs, n.lengthMs, playheads))
            result.insert (n.pitch);
    return result;
}

void MidiNoteEditor::repaintArea (juce::Rectangle<float> area)
{
    if (! area.isEmpty())
        repaint (area.getSmallestIntegerContainer());
}

void MidiNoteEditor::repaintSoundingPitches()
{
    const auto sounding = getSoundingPitches();
    // Compared with the last painted set, so the pitch column repaints only when the set changes.
    if (sounding == paintedSoundingPitches)
        return;

    // The pitch column shows them; in the roll only the notes they light change (repaintLitNotes).
    repaintArea (getLayout().pitchColumn);
    paintedSoundingPitches = sounding;
}

bool MidiNoteEditor::noteLit (double startMs, double lengthMs, int pitch, const std::vector<double>& heads,
                              const std::set<int>& sounding)
{
    // Without playheads a note is lit by its pitch sounding; with playheads only its position
    // counts.
    return heads.empty() ? sounding.count (pitch) > 0 : underAPlayhead (startMs, lengthMs, heads);
}

bool MidiNoteEditor::underAPlayhead (double startMs, double lengthMs, const std::vector<double>& heads)
{
    // Example: a note at 1000 lasting 500 is lit by a playhead at 999.6 or 1500.4, but not by one
    // at 1500.6.
    return std::any_of (heads.begin(), heads.end(), [&] (double p)
                        { return p >= startMs - soundingSlackMs && p <= startMs + lengthMs + soundingSlackMs; });
}

void MidiNoteEditor::repaintLitNotes (const std::vector<double>& oldPlayheads, const std::set<int>& oldSounding)
{
    // A sounding note is drawn brighter over its whole length, which reaches past its playhead's area.
    // The outline's stroke reaches a pixel beyond the note's bounds.
    const auto view = getViewport();
    for (size_t i = 0; i < notes.size(); ++i)
    {
        double start = 0.0, length = 0.0;
        const auto& n = notes[i];
        // Muted and undisplayed notes are skipped; noteDisplayed supplies the start and length as
        // shown.
        if (n.muted || ! noteDisplayed (i, start, length))
            continue;
        if (noteLit (start, length, n.pitch, oldPlayheads, oldSounding) != noteLit (start, length, n.pitch, playheads, soundingPitches))
            repaintArea (view.noteBounds (start, length, n.pitch).expanded (1.0f).getIntersection (view.grid.expanded (1.0f)));
    }
}

void MidiNoteEditor::repaintPlayheads (const std::vector<double>& oldPositions, const std::vector<double>& newPositions)
{
    constexpr float trailLeft = 22.0f, boxWidth = 25.0f;
    const auto l = getLayout();
    // The accepted x range reaches slightly past the grid, so boxes of playheads near either edge
    // are still repainted.
    const float lowX = l.pitchColumn.getRight() - 21.0f;
    const float highX = l.grid.getRight() + 3.0f;
    std::vector<float> lefts;
    const auto add = [&] (double ms) {
        const float x = timeToX (ms);
        // Playheads outside that range are skipped.
        if (x >= lowX && x <= highX)
            lefts.push_back (x - trailLeft);
    };
    for (double p : oldPositions)
        add (p);
    for (double p : newPositions)
        add (p);

    // Each playhead's box apart, joined only with boxes it meets or nearly meets: a clip restarted while
    // it plays has playheads far apart, and the box around both would redraw the whole roll between them.
    std::sort (lefts.begin(), lefts.end());
    juce::Rectangle<float> area;
    for (const float left : lefts)
    {
        // Each box starts 22 px left of its playhead, is 25 px wide and spans the grid height plus
        // one.
        const juce::Rectangle<float> box { left, l.grid.getY(), boxWidth, l.grid.getHeight() + 1.0f };
        // Example: lefts 100, 110 and 400; the first two join as 100–135, and 400 > 135 + 25, so
        // 100–135 is repainted before a new area starts.
        if (! area.isEmpty() && left > area.getRight() + boxWidth)
        {
            repaintArea (area);
            area = {};
        }
        area = area.isEmpty() ? box : area.getUnion (box);
    }
    repaintArea (area);
}

juce::Rectangle<float> MidiNoteEditor::ghostNoteBounds (const GhostNote& g) const noexcept
{
    return getViewport().noteBounds (g.startMs, g.lengthMs, g.pitch);
}

bool MidiNoteEditor::ghostHighlighted (const GhostNote& g, const std::vector<GhostPlayhead>& heads) const noexcept
{
    for (const auto& h : heads)
        if (h.sourceKey == g.sourceKey && h.positionMs >= g.startMs && h.positionMs <= (double) g.startMs + g.lengthMs)
            return true;
    return false;
}

void MidiNoteEditor::setGhostNotes (std::vector<GhostNote> newNotes)
{
    if (newNotes == ghostNotes)
        return;
    ghostNotes = std::move (newNotes);
    // Ghost notes may lie anywhere, so the whole grid is repainted.
    repaintArea (getGridArea());
}

void MidiNoteEditor::setGhostPlayheads (std::vector<GhostPlayhead> heads)
{
    if (heads == ghostPlayheads)
        return;
    juce::Rectangle<float> area;
    // Compared against the old heads before they are replaced.
    for (const auto& g : ghostNotes)
        if (ghostHighlighted (g, ghostPlayheads) != ghostHighlighted (g, heads))
            area = area.isEmpty() ? ghostNoteBounds (g) : area.getUnion (ghostNoteBounds (g));

    std::vector<double> oldPositions, newPositions;
    for (const auto& h : ghostPlayheads)
        oldPositions.push_back (h.positionMs);
    for (const auto& h : heads)
        newPositions.push_back (h.positionMs);
    ghostPlayheads = std::move (heads);
    repaintArea (area);
    repaintPlayheads (oldPositions, newPositions);
}

void MidiNoteEditor::setSoundingGhostNotes (std::set<std::pair<int, int>> sounding)
{
    if (sounding == soundingGhostNotes)
        return;
    juce::Rectangle<float> area;
    for (const auto& g : ghostNotes)
    {
        // A ghost is identified by its source key and pitch, so every ghost of that pitch from
        // that key changes together.
        const std::pair<int, int> id { g.sourceKey, g.pitch };
        if ((soundingGhostNotes.count (id) > 0) != (sounding.count (id) > 0))
            area = area.isEmpty() ? ghostNoteBounds (g) : area.getUnion (ghostNoteBounds (g));
    }
    soundingGhostNotes = std::move (sounding);
    repaintArea (area);
}

void MidiNoteEditor::setVelocityLaneHeight (int height)
{
    // Clamped to between 0 and the largest lane the current height allows; resized applies it to
    // the keyboard strip.
    const int clamped = juce::jlimit (0, noteeditor::largestVelocityLaneHeight (getHeight()), height);
    if (clamped == velocityLaneHeight)
        return;
    velocityLaneHeight = clamped;
    resized();
    repaint();
}

void MidiNoteEditor::setAuditionIcon (std::vector<std::unique_ptr<juce::Drawable>> frames)
{
    constexpr juce::uint32 iconInk = 0xff13202b; // the design draws the icon in its dark ink
    auditionIconFrames = std::move (frames);
    for (auto& f : auditionIconFrames)
        if (f != nullptr)
            f->replaceColour (juce::Colour (iconInk), colours.text);
    repaintArea (getAuditionButtonArea().expanded (2.0f));
}

void MidiNoteEditor::setColours (const NoteEditorColours& newColours)
{
    colours = newColours;
    repaint();
}

void MidiNoteEditor::setDimmed (bool shouldBeDimmed)
{
    if (shouldBeDimmed == dimmed)
        return;
    dimmed = shouldBeDimmed;
    repaint();
}

void MidiNoteEditor::setNotesFaded (bool shouldBeFaded)
{
    if (shouldBeFaded == notesFaded)
        return;
    notesFaded = shouldBeFaded;
    repaint();
}

void MidiNoteEditor::resized()
{
    // A guard for a resize that arrives before the strip keyboard exists.
    if (stripKeyboard == nullptr)
        return;
    const auto strip = getLayout().keyboardStrip;
    stripKeyboard->setBounds (strip.getSmallestIntegerContainer());
    stripKeyboard->setKeys (noteeditor::stripKeyboardKeys (strip.getWidth(), strip.getHeight()));
}

void MidiNoteEditor::visibilityChanged()
{
    // Hiding drops a pending velocity flash so it does not reappear; the timer stops only if no
    // preview deadlines remain.
    if (! isVisible() && ! velocityFlash.empty())
    {
        velocityFlashMode = 0;
        velocityFlash.clear();
        if (! hasPendingTimedWork())
            stopTimer();
        repaint();
    }
}

// ---------------------------------------------------------------------------------------------------------
// Audition

void MidiNoteEditor::toggleAudition()
{
    // The switch is shared, so turning it off silences previews in every editor, and each one
    // repaints its audition button.
    auditionOn = ! auditionOn;
    if (! auditionOn)
        for (auto* e : liveInstances())
            e->stopAllPreviews();
    for (auto* e : liveInstances())
        e->repaintArea (e->getAuditionButtonArea().expanded (2.0f));
}

void MidiNoteEditor::previewNoteOn (int pitch, int velocity, int channel, bool force)
{
    constexpr double quietAfterPlaybackMs = 600.0;
    // force bypasses only the switch, not the playback checks below.
    if (! onPreviewNoteOn || (! auditionOn && ! force))
        return;
    // Previews would blur what the clip itself is playing.
    if (! playheads.empty() || ! soundingPitches.empty())
        return;
    // Stays quiet for 600 ms after the last playhead or sounding report.
    if (playheadsEverReported && now() - lastPlayheadUpdateMs < quietAfterPlaybackMs)
        return;

    // Counted per pitch: two holds on 60 send one note-on and reach count 2; the first off only
    // decrements, and the second sends the note-off.
    auto& count = previewHoldCounts[pitch];
    if (count == 0)
    {
        previewChannels[pitch] = channel;
        onPreviewNoteOn (pitch, velocity, channel);
    }
    ++count;
}

void MidiNoteEditor::previewNoteOff (int pitch)
{
    auto it = previewHoldCounts.find (pitch);
    if (it == previewHoldCounts.end())
        return;
    if (--it->second > 0)
        return;
    const auto channelIt = previewChannels.find (pitch);
    // Channel 1 is used when none was recorded.
    const int channel = channelIt != previewChannels.end() ? channelIt->second : 1;
    previewHoldCounts.erase (it);
    previewChannels.erase (pitch);
    if (onPreviewNoteOff)
        onPreviewNoteOff (pitch, channel);
}

void MidiNoteEditor::releaseTimedPreviews()
{
    // The deadlines are moved out and the member emptied before the note-offs run.
    const auto deadlines = std::move (previewDeadlines);
    previewDeadlines.clear();
    for (const auto& [pitch, until] : deadlines)
        previewNoteOff (pitch);
}

void MidiNoteEditor::auditionNotes (const std::set<int>& indices)
{
    constexpr double shortestMs = 30.0, longestMs = 450.0;
    // Earlier timed previews are released first, so a new audition replaces them.
    releaseTimedPreviews();
    const double t = now();
    for (int i : indices)
    {
        if (i < 0 || i >= (int) notes.size())
            continue;
        const auto& n = notes[(size_t) i];
        // A pitch repeated within one call gets no second note-on, and the later note's deadline
        // wins; lengths are clamped, so 10 ms plays 30 and 2000 plays 450.
        if (previewDeadlines.count (n.pitch) == 0)
            previewNoteOn (n.pitch, n.velocity, n.channel, false);
        previewDeadlines[n.pitch] = t + juce::jlimit (shortestMs, longestMs, n.lengthMs);
    }
    startPendingTimer();
}

void MidiNoteEditor::releaseHeldPreviews()
{
    const auto held = std::move (heldPreviewPitches);
    heldPreviewPitches.clear();
    for (int pitch : held)
        previewNoteOff (pitch);
    pointerPreviewPitch = -1;
}

void MidiNoteEditor::stopAllPreviews()
{
    // Sends a note-off for every held pitch whatever its count, then clears all preview state.
    if (onPreviewNoteOff)
        for (const auto& [pitch, count] : previewHoldCounts)
        {
            const auto it = previewChannels.find (pitch);
            onPreviewNoteOff (pitch, it != previewChannels.end() ? it->second : 1);
        }
    previewHoldCounts.clear();
    previewChannels.clear();
    heldPreviewPitches.clear();
    previewDeadlines.clear();
    pointerPreviewPitch = -1;
    stopTimer();
}

void MidiNoteEditor::startPendingTimer()
{
    constexpr int periodMs = 30;
    // Started only when work is pending and the timer is not already running.
    if (! isTimerRunning() && hasPendingTimedWork())
        startTimer (periodMs);
}

bool MidiNoteEditor::hasPendingTimedWork() const
{
    // Only flashes in mode 0 expire on time, so other modes do not keep the timer running.
    return ! previewDeadlines.empty() || (! velocityFlash.empty() && velocityFlashMode == 0);
}

void MidiNoteEditor::timerCallback()
{
    const double t = now();
    for (auto it = previewDeadlines.begin(); it != previewDeadlines.end();)
    {
        if (it->second <= t)
        {
            const int pitch = it->first;
            // The entry is erased before previewNoteOff, and the loop continues from the iterator
            // erase returns.
            it = previewDeadlines.erase (it);
            previewNoteOff (pitch);
        }
        else
        {
            ++it;
        }
    }
    if (! velocityFlash.empty() && velocityFlashMode == 0 && t >= velocityFlashUntilMs)
    {
        velocityFlash.clear();
        repaint();
    }
    if (! hasPendingTimedWork())
        stopTimer();
}

// ---------------------------------------------------------------------------------------------------------
// File drops (the reading is the owner's; see the drop handling)

bool MidiNoteEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    // A read-only view refuses drops; otherwise one clip file name among the files is enough.
    if (readOnly)
        return false;
    for (const auto& f : files)
        if (noteeditor::isClipFileName (f))
            return true;
    return false;
}

void MidiNoteEditor::fileDragEnter (const juce::StringArray& files, int x, int y)
{
    fileDragMove (files, x, y);
}

void MidiNoteEditor::fileDragMove (const juce::StringArray&, int x, int y)
{
    if (readOnly)
        return;
    fileDragHover = true;
    const juce::Point<float> p ((float) x, (float) y);
    // Over the grid the cursor moves, snapped, to the drop time; elsewhere a repaint shows the
    // hover.
    if (getGridArea().contains (p))
        setCursorTime (xToTime (p.x));
    else
        repaint();
}

void MidiNoteEditor::fileDragExit (const juce::StringArray&)
{
    if (! fileDragHover)
        return;
    fileDragHover = false;
    repaint();
}
