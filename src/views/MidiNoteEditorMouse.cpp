// The note editor's mouse: what a press does in each area, the gestures a drag continues, what the release
// commits, hover, cursors and the wheel. The JUCE overrides only translate their events into the pointer
// handlers, which tests drive directly; the rules over numbers sit in plain code: modifiers, snap bypass,
// thresholds, view gestures and wheel steps in noteeditor::NoteEditorInteraction, what presses, note
// drags, bands, velocity gestures and releases do in NoteEditorDrags. The handlers here hand those rules
// the positions, the grid and the notes, and apply and repaint what comes back. Edits change notes in
// place while the button is down and become one history entry on release. Message thread.

#include "views/MidiNoteEditor.h"

#include <cmath>
#include <limits>

using noteeditor::hitSlopPx;
using noteeditor::modAlt;
using noteeditor::modCtrl;
using noteeditor::modShift;

// ---------------------------------------------------------------------------------------------------------
// Modifiers

noteeditor::HeldModifiers MidiNoteEditor::heldFrom (const juce::ModifierKeys& mods)
{
    // isCommandDown is Command on macOS and Ctrl elsewhere, so the first flag follows that key.
    return { mods.isCommandDown(), mods.isAltDown(), mods.isShiftDown() };
}

void MidiNoteEditor::trackModifiers (const juce::ModifierKeys& mods)
{
    // The modifier history lives in interaction. Each entry point calls this before asking for the
    // mode, so the mode reflects the latest keys.
    interaction.trackModifiers (heldFrom (mods));
}

int MidiNoteEditor::getModifierMode (const juce::ModifierKeys& mods) const
{
    return interaction.getModifierMode (heldFrom (mods));
}

// Only drags that move, resize or draw notes can bypass snapping. The callback fires only when
// interaction reports that the bypass state changed.
void MidiNoteEditor::updateSnapBypass (const juce::ModifierKeys& mods)
{
    const bool dragsNotes = dragMode == dragMove || dragMode == dragResizeEnd || dragMode == dragResizeStart || dragMode == dragDraw;
    if (interaction.updateSnapBypass (dragsNotes, gridMs, heldFrom (mods)) && onSnapBypassChanged)
        onSnapBypassChanged (interaction.isSnapBypassed());
}

// ---------------------------------------------------------------------------------------------------------
// JUCE events into the pointer handlers

MidiNoteEditor::PointerInput MidiNoteEditor::inputFrom (const juce::MouseEvent& e)
{
    // Gathers what the pointer handlers read, so those handlers can run without a JUCE MouseEvent.
    return { e.position, e.mods, e.getNumberOfClicks(), e.getScreenPosition() };
}

void MidiNoteEditor::mouseDown (const juce::MouseEvent& e)
{
    // Focus is taken on press so later keys reach handleKey, and only while showing, as JUCE's
    // grabKeyboardFocus needs.
    if (isShowing())
        grabKeyboardFocus();
    pointerDown (inputFrom (e));
}

void MidiNoteEditor::mouseDrag (const juce::MouseEvent& e) { pointerDrag (inputFrom (e)); }
void MidiNoteEditor::mouseUp (const juce::MouseEvent& e) { pointerUp (inputFrom (e)); }
void MidiNoteEditor::mouseMove (const juce::MouseEvent& e) { pointerMove (e.position); }
void MidiNoteEditor::mouseExit (const juce::MouseEvent&) { pointerExit(); }

void MidiNoteEditor::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    pointerWheel (e.position, e.mods, wheel);
}

void MidiNoteEditor::modifierKeysChanged (const juce::ModifierKeys& mods)
{
    // Flash mode 2 is the one an Alt velocity drag on a note sets, so it ends as soon as Alt is
    // released. The updates after it match those in keyStateChanged.
    if (velocityFlashMode == 2 && ! mods.isAltDown())
        clearVelocityFlash();
    trackModifiers (mods);
    updateSnapBypass (mods);
    updateMouseCursor();
}

// ---------------------------------------------------------------------------------------------------------
// Press

juce::Rectangle<float> MidiNoteEditor::getPitchThumbArea() const noexcept
{
    return noteeditor::pitchThumbArea (getLayout(), lowestVisiblePitch, highestVisiblePitch);
}

// Sounds the row under the pointer, clamped to the visible rows, at a velocity taken from the
// pointer's x on the key. That velocity also becomes the new-note velocity. The pitch is recorded
// as held so the release can silence it.
void MidiNoteEditor::startPitchColumnPreview (juce::Point<float> p)
{
    const int pitch = juce::jlimit (lowestVisiblePitch, highestVisiblePitch, yToPitch (p.y));
    newNoteVelocity = velocityFromKeyX (p.x);
    previewNoteOn (pitch, newNoteVelocity, 1, true);
    heldPreviewPitches.insert (pitch);
    pointerPreviewPitch = pitch;
    dragMode = dragPitchColumn;
}

// Classifies the press by area and starts the matching gesture. The timeline length taken here
// serves the whole drag, so note drags are limited by the press-time length even as notes move.
void MidiNoteEditor::pointerDown (const PointerInput& in)
{
    const auto p = in.position;
    const auto l = getLayout();
    const bool right = in.mods.isRightButtonDown();
    const bool doubleClick = in.clicks >= 2;
    pressTimelineMs = getTimelineLength();
    trackModifiers (in.mods);

    using noteeditor::PressTarget;
    // Branches that start a continuing gesture set dragMode, which pointerDrag and pointerUp
    // dispatch on.
    switch (noteeditor::classifyPress (l, p, right, in.mods.isMiddleButtonDown(), readOnly, hitClipEndMarker (p)))
    {
        case PressTarget::closeBox:
            stopAllPreviews();
            if (onClose)
                onClose();
            return;
        case PressTarget::auditionButton:
            auditionButtonPressed = true;
            toggleAudition();
            return;
        case PressTarget::middleButton:
            // Records the view at the press for a pan or zoom. Command/Ctrl turns the middle drag
            // into a zoom anchored at the time under the pointer.
            interaction.pressView (p, visibleStartMs, visibleEndMs, lowestPitch, pitchCount);
            if (in.mods.isCommandDown())
            {
                dragMode = dragZoom;
                interaction.setZoomAnchor (xToTime (p.x));
            }
            else
            {
                dragMode = dragPan;
            }
            return;
        case PressTarget::scrollbar:
            pressScrollbar (in);
            return;
        case PressTarget::headerMenu:
            // The header menu opens only in an editable editor, unlike the plain menu target
            // below.
            if (! readOnly && onContextMenu)
                onContextMenu (in.screenPosition);
            return;
        case PressTarget::laneDivider:
            // A double click toggles the lane height and reports it at once. A single press starts
            // a divider drag from the current height.
            if (doubleClick)
            {
                setVelocityLaneHeight (interaction.toggleLaneHeight (velocityLaneHeight));
                if (onVelocityLaneHeightChanged)
                    onVelocityLaneHeightChanged (velocityLaneHeight);
                return;
            }
            dragMode = dragLaneDivider;
            interaction.pressLaneDivider (p.y, velocityLaneHeight);
            return;
        case PressTarget::clipEnd:
            dragMode = dragClipEnd;
            // Cleared so the release commits only if a drag actually moved the clip end.
            velocityEdited = false;
            return;
        case PressTarget::readOnlyPitchColumn:
            startPitchColumnPreview (p);
            updateMouseCursor();
            return;
        case PressTarget::readOnlyElsewhere:
            return;
        case PressTarget::velocityLane:
            pressVelocityLane (in);
            updateMouseCursor();
            return;
        case PressTarget::pitchColumn:
            startPitchColumnPreview (p);
            interaction.pressPitchColumn (p, l.grid.getBottom(), getRowHeight(), lowestPitch, pitchCount);
            updateMouseCursor();
            return;
        case PressTarget::grid:
            pressGrid (in);
            updateMouseCursor();
            return;
        case PressTarget::menu:
            if (onContextMenu)
                onContextMenu (in.screenPosition);
            return;
        case PressTarget::background:
            selection.clear();
            repaint();
            return;
    }
}

// The menu and fit buttons finish at once. The other scrollbar presses set a drag mode and record
// the view that pointerDrag continues from.
void MidiNoteEditor::pressScrollbar (const PointerInput& in)
{
    const auto p = in.position;
    const auto l = getLayout();
    using noteeditor::ScrollbarPress;
    const auto press = noteeditor::classifyScrollbarPress (l, p, getPitchThumbArea(), getTimeThumbArea(),
                                                           in.mods.isRightButtonDown(), in.clicks);
    switch (press)
    {
        case ScrollbarPress::menu:
            if (! readOnly && onContextMenu)
                onContextMenu (in.screenPosition);
            return;
        case ScrollbarPress::fitPitch:
        case ScrollbarPress::fitTime:
        {
            // Fitting sets both axes, so the axis not asked for is restored from these saved
            // values.
            const double start = visibleStartMs, end = visibleEndMs, lowest = lowestPitch, count = pitchCount;
            fitViewToClip();
            if (press == ScrollbarPress::fitPitch)
            {
                visibleStartMs = start;
                visibleEndMs = end;
            }
            else
            {
                lowestPitch = lowest;
                pitchCount = count;
            }
            clampVisibleTimeRange();
            setVisiblePitchRange (lowestPitch, pitchCount);
            dragMode = dragNone;
            repaint();
            return;
        }
        case ScrollbarPress::pitchJump:
            dragMode = dragPitchScroll;
            // A press off the pitch thumb jumps the view there, and the drag continues from the
            // new position.
            setVisiblePitchRange (noteeditor::pitchJumpLowest (l, p.y, pitchCount), pitchCount);
            repaint();
            break;
        case ScrollbarPress::pitchDrag:
            dragMode = dragPitchScroll;
            break;
        case ScrollbarPress::thumbLeft:
        case ScrollbarPress::thumbRight:
            dragMode = press == ScrollbarPress::thumbLeft ? dragThumbLeft : dragThumbRight;
            break;
        case ScrollbarPress::timeJump:
        {
            dragMode = dragTimeScroll;
            // A time jump moves only the start and keeps the visible span, at least 1 ms.
            const double span = std::max (visibleEndMs - visibleStartMs, 1.0);
            visibleStartMs = noteeditor::timeJumpStartMs (l, p.x, getTimelineLength(), span);
            visibleEndMs = visibleStartMs + span;
            clampVisibleTimeRange();
            repaint();
            break;
        }
        case ScrollbarPress::timeDrag:
            dragMode = dragTimeScroll;
            break;
    }
    // Recorded after any jump, so the drag that follows starts from the view as it now is.
    interaction.pressView (p, visibleStartMs, visibleEndMs, lowestPitch, pitchCount);
}

// Starts one of three lane gestures chosen by classifyLanePress: a straight velocity line, free
// painting, or dragging the handle of the note found near the press.
void MidiNoteEditor::pressVelocityLane (const PointerInput& in)
{
    const auto p = in.position;
    const bool modified = in.mods.isCommandDown() || in.mods.isAltDown() || in.mods.isShiftDown();
    const int handle = velocityHandleNear (p);
    using noteeditor::LanePress;
    const auto press = noteeditor::classifyLanePress (modified, in.mods.isRightButtonDown(), handle);
    if (press == LanePress::line || press == LanePress::lineMenu)
    {
        dragMode = dragVelocityPaint;
        lineMode = true;
        anchorIndex = -1;
        velocityEdited = false;
        setLineStart (p);
        lineActive = false;
        // With lineMenu the line waits until startsLaneLine sees enough movement. A release before
        // that opens the context menu instead, in releaseGesture.
        if (press == LanePress::lineMenu)
        {
            laneMenuPending = true;
            menuScreenPosition = in.screenPosition;
        }
        else
        {
            lineActive = true;
            drawVelocityLine (p);
        }
        return;
    }

    if (press == LanePress::paint)
    {
        dragMode = dragVelocityPaint;
        lineMode = false;
        anchorIndex = -1;
        velocityEdited = false;
        // lastPaintX lets each drag event paint the whole x range since the previous one, so a
        // fast move skips no notes.
        lastPaintX = p.x;
        setVelocityInRange (p.x, p.x, p.y);
        return;
    }

    // Handle drag. The targets keep their press velocities, so each step applies one delta to
    // those values and does not compound.
    dragMode = dragVelocity;
    laneHandleDrag = true;
    anchorIndex = handle;
    velocityDragPressY = p.y;
    const auto targets = noteeditor::velocityTargets (handle, selection);
    takeVelocityDragStart (targets);
    const auto& n = notes[(size_t) handle];
    previewNoteOn (n.pitch, n.velocity, n.channel, false);
    heldPreviewPitches.insert (n.pitch);
    flashVelocities (targets, 1);
}

// applyVelocityDrag later receives this map of press velocities; invalid indices are left out of
// it.
void MidiNoteEditor::takeVelocityDragStart (const std::set<int>& targets)
{
    velocityDragStartValues.clear();
    for (int i : targets)
        if (isValidIndex (i))
            velocityDragStartValues[i] = notes[(size_t) i].velocity;
    velocityEdited = false;
}

juce::Point<float> MidiNoteEditor::velocityHandle (const EditorNote& n) const noexcept
{
    return noteeditor::velocityHandle (getViewport(), getVelocityLaneArea(), n);
}

int MidiNoteEditor::velocityHandleNear (juce::Point<float> p) const noexcept
{
    return noteeditor::velocityHandleNear (getViewport(), getVelocityLaneArea(), notes, p);
}

void MidiNoteEditor::startBand (juce::Point<float> p, bool additive, int toggleIndex)
{
    // The current selection becomes the band's base, which bandSelection combines with the notes
    // under the band.
    bandDrag.begin (p, additive, toggleIndex, selection);
    dragMode = dragBand;
    repaint();
}

// On empty grid a press draws a note or starts a band. On a note it starts a velocity drag, a
// toggle band, a delete, a move, a copy or a resize, as classifyGridPress decides. menuBand is
// checked first, so it applies on notes and on empty space alike.
void MidiNoteEditor::pressGrid (const PointerInput& in)
{
    const auto p = in.position;
    int edge = 0;
    const int i = hitTestNote (p, edge);
    const int m = getModifierMode (in.mods);
    const double timeline = getTimelineLength();
    using noteeditor::GridPress;
    const auto action = noteeditor::classifyGridPress (i, edge, m, in.clicks, in.mods.isRightButtonDown());

    if (action == GridPress::menuBand)
    {
        bandDrag.beginMenu (p, i);
        menuScreenPosition = in.screenPosition;
        dragMode = dragBand;
        return;
    }

    if (i < 0)
    {
        if (action == GridPress::drawNote)
        {
            // The drawn pitch goes through snapPitchOrSelf and is clamped to the visible rows.
            const int pitch = juce::jlimit (lowestVisiblePitch, highestVisiblePitch, snapPitchOrSelf (yToPitch (p.y)));
            const auto n = noteeditor::drawnNoteAt (xToTime (p.x), pitch, newNoteVelocity, gridMs, timeline, getNewNoteLength());
            // drawPress keeps the press position and the note's first values for dragDrawnNote.
            drawPress = { p, n.startMs, n.lengthMs, n.velocity, false };
            // The note is appended at once and becomes the anchor and sole selection, so the drag
            // edits it in place.
            notes.push_back (n);
            anchorIndex = (int) notes.size() - 1;
            selection = { anchorIndex };
            cursorMs = n.startMs;
            dragMode = dragDraw;
            velocityEdited = true;
            previewNoteOn (pitch, n.velocity, 1, false);
            heldPreviewPitches.insert (pitch);
            repaint();
            return;
        }
        if (action == GridPress::additiveBand)
        {
            startBand (p, true, -1);
            return;
        }
        selection.clear();
        startBand (p, false, -1);
        return;
    }

    const auto& hit = notes[(size_t) i];
    if (action == GridPress::velocity)
    {
        dragMode = dragVelocity;
        laneHandleDrag = false;
        anchorIndex = i;
        velocityDragPressY = p.y;
        takeVelocityDragStart (noteeditor::velocityTargets (i, selection));
        previewNoteOn (hit.pitch, hit.velocity, hit.channel, false);
        heldPreviewPitches.insert (hit.pitch);
        repaint();
        return;
    }
    if (action == GridPress::toggleBand)
    {
        startBand (p, true, i);
        return;
    }
    if (action == GridPress::deleteNote)
    {
        // Previews stop first. A note outside the selection is deleted alone; one inside it takes
        // the whole selection with it.
        releaseHeldPreviews();
        if (selection.count (i) == 0)
            selection = { i };
        deleteSelectedNotes();
        dragMode = dragNone;
        return;
    }

    const bool copy = action == GridPress::copyMove;
    const auto press = noteeditor::pressNote (i, copy, selection);
    if (press.selectOnly)
    {
        selection = { i };
        adoptNoteDefaults (i);
    }
    if (press.reselectOnRelease >= 0)
        reselectOnRelease = press.reselectOnRelease;
    copyOnMove = copy;
    if (copy)
    {
        // No copies are made here. The selection is remembered, and copies are appended on the
        // first drag motion, so a click without motion adds no notes.
        pressSelection = selection;
        copiesMade = false;
    }
    dragMode = action == GridPress::resizeEnd ? dragResizeEnd : action == GridPress::resizeStart ? dragResizeStart : dragMove;
    anchorIndex = i;
    // Each drag step recomputes positions from this snapshot, so steps do not accumulate.
    dragStartNotes = notes;
    // The grab offset keeps the note where it was held: pressed 20 ms into a note, its start stays
    // 20 ms left of the pointer.
    grabOffsetMs = xToTime (p.x) - hit.startMs;
    grabOffsetPitch = yToPitch (p.y) - hit.pitch;
    velocityEdited = false;
    previewNoteOn (hit.pitch, hit.velocity, hit.channel, false);
    heldPreviewPitches.insert (hit.pitch);
    pointerPreviewPitch = hit.pitch;
    repaint();
}

// ---------------------------------------------------------------------------------------------------------
// Drag

void MidiNoteEditor::pointerDrag (const PointerInput& in)
{
    // View gestures are handled here; note and selection gestures go to dragNotesOrSelection. Alt
    // or Shift mode bypasses grid snapping for the drag.
    const auto p = in.position;
    trackModifiers (in.mods);
    const int m = getModifierMode (in.mods);
    updateSnapBypass (in.mods);
    const bool bypass = m == modAlt || m == modShift;
    const auto l = getLayout();
    const double timeline = getTimelineLength();

    switch (dragMode)
    {
        case dragNone:
            return;
        case dragPitchScroll:
        {
            const auto r = interaction.dragPitchScroll (p, l.gridHeight);
            setVisiblePitchRange (r.lowest, r.count);
            break;
        }
        case dragTimeScroll:
        case dragThumbLeft:
        case dragThumbRight:
        case dragZoom:
        {
            const auto& bar = l.timeScrollbar;
            const auto r = dragMode == dragTimeScroll ? interaction.dragTimeScroll (p, bar.getWidth(), timeline)
                         : dragMode == dragZoom       ? interaction.dragZoom (p, timeline)
                                                      : interaction.dragThumbEdge (dragMode == dragThumbLeft, p.x, bar.getX(),
                                                                                   bar.getWidth(), timeline);
            visibleStartMs = r.startMs;
            visibleEndMs = r.endMs;
            clampVisibleTimeRange();
            break;
        }
        case dragPan:
        {
            const auto t = interaction.panTime (p, l.grid.getWidth());
            visibleStartMs = t.startMs;
            visibleEndMs = t.endMs;
            clampVisibleTimeRange();
            const auto r = interaction.panPitch (p, l.gridHeight);
            setVisiblePitchRange (r.lowest, r.count);
            break;
        }
        case dragClipEnd:
        {
            // The clip end follows the pointer through dragClipEnd, from the last note end and the
            // grid. velocityEdited marks that the release must commit.
            const double t = noteeditor::dragClipEnd (getLastNoteEnd(), xToTime (p.x), gridMs);
            if (! juce::approximatelyEqual (t, contentEndMs))
            {
                contentEndMs = t;
                velocityEdited = true;
                clampVisibleTimeRange();
            }
            break;
        }
        case dragLaneDivider:
            // Reports each new height and returns before the repaint at the end.
            setVelocityLaneHeight (interaction.dragLaneDivider (p.y));
            if (onVelocityLaneHeightChanged)
                onVelocityLaneHeightChanged (velocityLaneHeight);
            return;
        default:
            // A read-only editor lets only the pitch column drag through.
            if (readOnly && dragMode != dragPitchColumn)
                return;
            dragNotesOrSelection (in, m, bypass);
            // Velocity gestures skip the final repaint; the velocity drag repaints itself.
            if (dragMode == dragVelocity || dragMode == dragVelocityPaint)
                return;
            break;
    }
    repaint();
}

void MidiNoteEditor::dragNotesOrSelection (const PointerInput& in, int m, bool bypass)
{
    const auto p = in.position;
    const auto l = getLayout();
    // Uses the press-time timeline length rather than the current one.
    const double timeline = pressTimelineMs;

    switch (dragMode)
    {
        case dragVelocityPaint:
        {
            const auto& lane = l.velocityLane;
            // Paint and line points are clamped to the lane vertically and the grid horizontally.
            const juce::Point<float> clamped (juce::jlimit (l.grid.getX(), l.grid.getRight(), p.x),
                                              juce::jlimit (lane.getY(), lane.getBottom(), p.y));
            if (lineMode)
            {
                // A pending line starts once startsLaneLine reports enough movement, which also
                // cancels the pending menu.
                if (! lineActive && noteeditor::startsLaneLine (lineStart, p))
                {
                    lineActive = true;
                    laneMenuPending = false;
                }
                if (lineActive)
                {
                    lineEnd = clamped;
                    drawVelocityLine (clamped);
                }
            }
            else
            {
                setVelocityInRange (lastPaintX, clamped.x, clamped.y);
                lastPaintX = clamped.x;
            }
            return;
        }
        case dragPitchColumn:
        {
            // Until interaction reports the drag threshold passed, the press only previews.
            // Passing it stops the previews and turns the gesture into scrolling the rows; a
            // read-only editor never passes.
            if (! interaction.isPitchColumnDragged())
            {
                if (readOnly || ! interaction.startsPitchColumnDrag (p))
                    return;
                releaseHeldPreviews();
                pointerPreviewPitch = -1;
            }
            const auto r = interaction.dragPitchColumn (p, l.grid.getBottom(), l.gridHeight);
            setVisiblePitchRange (r.lowest, r.count);
            return;
        }
        case dragBand:
        {
            // Nothing changes while follow reports false.
            if (! bandDrag.follow (p))
                return;
            const auto view = getViewport();
            const auto times = noteeditor::bandTimeSelection (view, bandDrag.start.x, p.x, gridMs, timeline);
            timeSelectionStartMs = times.startMs;
            timeSelectionEndMs = times.endMs;
            selection = noteeditor::bandSelection (view, notes, juce::Rectangle<float> (bandDrag.start, bandDrag.end), bandDrag.baseSelection);
            // Notes the band newly sounds play briefly. A pitch still sounding with a deadline is
            // turned off first, then restarted with a deadline from bandPreviewMs, and the pending
            // timer is started.
            for (int i : noteeditor::notesToSound (notes, selection, bandDrag.auditioned))
            {
                const auto& n = notes[(size_t) i];
                if (previewDeadlines.erase (n.pitch) > 0)
                    previewNoteOff (n.pitch);
                previewNoteOn (n.pitch, n.velocity, n.channel, false);
                previewDeadlines[n.pitch] = now() + noteeditor::bandPreviewMs (n.lengthMs);
                startPendingTimer();
            }
            // notesToSound reads this on the next step to tell which notes have already sounded.
            bandDrag.auditioned = selection;
            return;
        }
        case dragVelocity:
        {
            if (! isValidIndex (anchorIndex))
                return;
            const auto it = velocityDragStartValues.find (anchorIndex);
            // The anchor's press velocity falls back to its current velocity if it was not
            // recorded.
            const int pressVelocity = it != velocityDragStartValues.end() ? it->second : notes[(size_t) anchorIndex].velocity;
            const int delta = noteeditor::velocityDragDelta (laneHandleDrag, pressVelocity,
                                                             laneHandleDrag ? velocityFromLaneY (p.y) : 0, velocityDragPressY, p.y);
            const auto targets = noteeditor::applyVelocityDrag (notes, velocityDragStartValues, delta);
            velocityEdited = true;
            newNoteVelocity = notes[(size_t) anchorIndex].velocity;
            // A handle drag flashes in mode 1 and an Alt drag on a note in mode 2, which
            // modifierKeysChanged clears when Alt goes up.
            if (laneHandleDrag)
                flashVelocities (targets, 1);
            else if (in.mods.isAltDown())
                flashVelocities (targets, 2);
            else
                clearVelocityFlash();
            repaint();
            return;
        }
        case dragDraw:
        {
            if (! isValidIndex (anchorIndex))
                return;
            // Start, length and velocity of the drawn note are recomputed from drawPress and the
            // pointer on each step.
            const auto drawn = noteeditor::dragDrawnNote (drawPress, p, xToTime (p.x), xToTime (drawPress.position.x), gridMs,
                                                          bypass, timeline);
            auto& n = notes[(size_t) anchorIndex];
            n.velocity = drawn.velocity;
            n.startMs = drawn.startMs;
            n.lengthMs = drawn.lengthMs;
            if (drawn.velocityStepped)
                flashVelocities ({ anchorIndex }, 0);
            velocityEdited = true;
            break;
        }
        case dragMove:
            dragMoveNotes (p, bypass, timeline);
            break;
        case dragResizeEnd:
        case dragResizeStart:
        {
            if (! isValidIndex (anchorIndex) || anchorIndex >= (int) dragStartNotes.size())
                return;
            const auto& a = dragStartNotes[(size_t) anchorIndex];
            // Resize limits come from the press snapshot and apply to the whole selection, with a
            // minimum length that depends on the grid and the bypass.
            const double minimumLength = noteeditor::dragMinimumLengthMs (gridMs, bypass);
            const double wantedMs = snapToGridUnless (xToTime (p.x), bypass);
            if (dragMode == dragResizeEnd)
                noteeditor::applyResizeEnd (notes, dragStartNotes, selection,
                                            noteeditor::limitResizeEnd (dragStartNotes, selection, a, wantedMs, minimumLength, timeline));
            else
                noteeditor::applyResizeStart (notes, dragStartNotes, selection,
                                              noteeditor::limitResizeStart (dragStartNotes, selection, a, wantedMs, minimumLength));
            velocityEdited = true;
            break;
        }
        default:
            return;
    }
    // No branch here needs m.
    juce::ignoreUnused (m);
    // Each note edit that reaches here refreshes the overlap preview. Velocity, band and
    // pitch-column gestures have already returned.
    updateOverlapPreview();
}

// A real move cancels the click's pending reselect. On the first motion of a copy move, the copies
// are appended, selected and made the notes that move. The snapshot is then retaken, so the
// originals stay where they were.
void MidiNoteEditor::dragMoveNotes (juce::Point<float> p, bool bypass, double timeline)
{
    reselectOnRelease = -1;
    if (copyOnMove && ! copiesMade)
    {
        copiesMade = true;
        auto made = noteeditor::appendMoveCopies (notes, pressSelection, anchorIndex);
        selection = std::move (made.copies);
        anchorIndex = made.anchor;
        dragStartNotes = notes;
    }
    if (! isValidIndex (anchorIndex) || anchorIndex >= (int) dragStartNotes.size())
        return;

    const auto& a = dragStartNotes[(size_t) anchorIndex];
    // The wanted start is snapped unless bypassed. limitMove then bounds the move of the whole
    // selection against the press snapshot and timeline.
    const double wantedStartMs = snapToGridUnless (xToTime (p.x) - grabOffsetMs, bypass);
    const int wantedPitch = snapPitchOrSelf (yToPitch (p.y) - grabOffsetPitch);
    noteeditor::applyMove (notes, dragStartNotes, selection,
                           noteeditor::limitMove (dragStartNotes, selection, a, wantedStartMs, wantedPitch, timeline));
    velocityEdited = true;

    const auto& anchor = notes[(size_t) anchorIndex];
    // The preview follows the anchor only when its pitch changes, and turns off the previous pitch
    // first.
    if (anchor.pitch != pointerPreviewPitch)
    {
        if (pointerPreviewPitch >= 0 && heldPreviewPitches.erase (pointerPreviewPitch) > 0)
            previewNoteOff (pointerPreviewPitch);
        previewNoteOn (anchor.pitch, anchor.velocity, anchor.channel, false);
        heldPreviewPitches.insert (anchor.pitch);
        pointerPreviewPitch = anchor.pitch;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Release

void MidiNoteEditor::pointerUp (const PointerInput&)
{
    // dragMode is cleared first, so cursor and paint code already see the idle state, while mode
    // keeps the gesture for releaseGesture.
    const int mode = dragMode;
    dragMode = dragNone;
    if (auditionButtonPressed)
    {
        auditionButtonPressed = false;
        repaintArea (getAuditionButtonArea().expanded (2.0f));
    }
    // Snap bypass ends with the button. Listeners hear of it only when endSnapBypass reports a
    // change.
    if (interaction.endSnapBypass() && onSnapBypassChanged)
        onSnapBypassChanged (false);

    if (mode == dragLaneDivider)
    {
        // The lane height is reported once more on release.
        if (onVelocityLaneHeightChanged)
            onVelocityLaneHeightChanged (velocityLaneHeight);
        updateMouseCursor();
    }
    else if (readOnly)
    {
        // In a read-only editor the release only stops previews; nothing is committed.
        releaseHeldPreviews();
        updateMouseCursor();
        return;
    }
    else
    {
        clearOverlapPreview();
        releaseHeldPreviews();
        releaseGesture (mode);
    }
    repaint();
}

// Finishes the ended gesture (commit, selection and cursor), then resets the per-gesture fields
// for the next press.
void MidiNoteEditor::releaseGesture (int mode)
{
    const auto earliestSelectedStart = [this] {
        double s = std::numeric_limits<double>::infinity();
        for (int i : selection)
            if (isValidIndex (i))
                s = std::min (s, notes[(size_t) i].startMs);
        return s;
    };

    if (mode == dragClipEnd)
    {
        // Commits only if the clip end moved.
        if (velocityEdited)
            commitEdit();
        velocityEdited = false;
    }
    else if (mode == dragDraw)
    {
        // A drawn note is always committed, and its values pass to adoptNoteDefaults.
        if (isValidIndex (anchorIndex))
            adoptNoteDefaults (anchorIndex);
        drawPress.moved = false;
        commitEdit();
    }
    else if (mode == dragBand)
    {
        // releaseBand decides the final selection, whether the time selection is dropped, where
        // the cursor goes and whether the menu opens.
        auto released = noteeditor::releaseBand (bandDrag, selection, (int) notes.size());
        bandDrag.clear();
        selection = std::move (released.selection);
        if (released.clearTimeSelection)
            timeSelectionStartMs = timeSelectionEndMs = 0.0;
        if (released.cursor == noteeditor::CursorAfterBand::earliestSelected)
            cursorMs = earliestSelectedStart();
        else if (released.cursor == noteeditor::CursorAfterBand::pressPoint)
            setCursorTime (xToTime (bandDrag.start.x));
        if (released.openMenu && onContextMenu)
            onContextMenu (menuScreenPosition);
        // A non-empty time selection puts the cursor at its start, overriding the cursor set
        // above.
        if (timeSelectionEndMs > timeSelectionStartMs + 0.000001)
            cursorMs = timeSelectionStartMs;
    }
    else
    {
        // Only an edit commits. A click that changed nothing can instead restore the single
        // selection that pressNote asked for.
        const auto released = noteeditor::releaseNoteEdit (velocityEdited, mode == dragResizeEnd || mode == dragResizeStart,
                                                           mode == dragMove && copiesMade, reselectOnRelease);
        if (released.commit)
        {
            commitEdit();
            if (released.adoptAnchorDefaults)
                adoptNoteDefaults (anchorIndex);
            if (released.cursorToEarliestSelected && ! selection.empty())
                cursorMs = earliestSelectedStart();
        }
        else if (released.reselect >= 0)
        {
            selection = { released.reselect };
            adoptNoteDefaults (released.reselect);
            repaint();
        }
    }

    // A line-menu press that never became a line opens the menu now.
    if (laneMenuPending)
    {
        laneMenuPending = false;
        if (onContextMenu)
            onContextMenu (menuScreenPosition);
    }
    if (velocityFlashMode != 0)
        clearVelocityFlash();
    // Cleared last, after the branches above have read them.
    lineMode = lineActive = laneHandleDrag = false;
    lineStartVelocities.clear();
    anchorIndex = reselectOnRelease = -1;
    copyOnMove = copiesMade = velocityEdited = false;
    updateMouseCursor();
}

// ---------------------------------------------------------------------------------------------------------
// Hover, cursor, visibility

void MidiNoteEditor::pointerMove (juce::Point<float> p)
{
    // Each hover flag repaints only its own area, and only when it changed.
    updateMouseCursor();
    const auto l = getLayout();
    const bool overAudition = getAuditionButtonArea().expanded (hitSlopPx).contains (p);
    if (overAudition != auditionButtonHover)
    {
        auditionButtonHover = overAudition;
        repaintArea (getAuditionButtonArea().expanded (2.0f));
    }
    const bool overDivider = l.laneDivider.contains (p);
    if (overDivider != dividerHover)
    {
        dividerHover = overDivider;
        repaintArea (l.laneDivider);
    }
    const bool overClipEnd = hitClipEndMarker (p);
    if (overClipEnd != clipEndHover)
    {
        clipEndHover = overClipEnd;
        repaintArea (l.grid);
    }
    // Rows count over the grid and over the pitch column strip to its left, so the hovered row
    // shows in both.
    const bool overRows = l.grid.contains (p) || (p.x >= l.grid.getX() - noteeditor::pitchColumnWidth && p.x < l.grid.getX()
                                                  && p.y >= l.grid.getY() && p.y < l.grid.getBottom());
    const int pitch = overRows ? juce::jlimit (lowestVisiblePitch, highestVisiblePitch, yToPitch (p.y)) : -1;
    if (pitch != hoverPitch)
    {
        hoverPitch = pitch;
        repaintArea (l.grid.getUnion (l.pitchColumn));
    }
}

void MidiNoteEditor::pointerExit()
{
    const auto l = getLayout();
    if (auditionButtonHover)
        repaintArea (getAuditionButtonArea().expanded (2.0f));
    if (dividerHover)
        repaintArea (l.laneDivider);
    if (clipEndHover || hoverPitch >= 0)
        repaintArea (l.grid.getUnion (l.pitchColumn));
    auditionButtonHover = dividerHover = clipEndHover = false;
    hoverPitch = -1;
}

juce::MouseCursor MidiNoteEditor::getMouseCursor()
{
    // Uses the pointer position and modifiers at the moment of asking, not those of any event.
    return juce::MouseCursor (cursorFor (getMouseXYRelative().toFloat(), juce::ModifierKeys::getCurrentModifiers()));
}

juce::MouseCursor::StandardCursorType MidiNoteEditor::cursorFor (juce::Point<float> p, const juce::ModifierKeys& mods) const
{
    using C = juce::MouseCursor;
    // During a drag the cursor depends only on the gesture. Otherwise areas are tried in order:
    // divider, clip end or time thumb edge, scrollbars, and, when editable, velocity handles and
    // notes.
    switch (dragMode)
    {
        case dragMove: return C::UpDownLeftRightResizeCursor;
        case dragBand: case dragPitchScroll: case dragTimeScroll: return C::NormalCursor;
        case dragVelocity: case dragVelocityPaint: case dragLaneDivider: return C::UpDownResizeCursor;
        case dragPan: case dragPitchColumn: case dragZoom: return C::DraggingHandCursor;
        case dragResizeEnd: case dragResizeStart: case dragDraw: case dragThumbLeft: case dragThumbRight: case dragClipEnd:
            return C::LeftRightResizeCursor;
        default: break;
    }
    const auto l = getLayout();
    if (l.laneDivider.contains (p))
        return C::UpDownResizeCursor;
    if (hitClipEndMarker (p) || hitTestTimeThumbEdge (p) != 0)
        return C::LeftRightResizeCursor;
    if (l.timeScrollbar.contains (p) || l.pitchScrollbar.contains (p))
        return C::DraggingHandCursor;
    if (readOnly)
        return C::NormalCursor;
    if (l.velocityLane.contains (p))
    {
        for (const auto& n : notes)
        {
            const auto h = velocityHandle (n);
            // A handle counts when the pointer is within 5.5 px of its stem and at most 4 px above
            // its top, or within 4 px of the bar running from the handle to the note end.
            const bool nearStem = std::abs (p.x - h.x) <= 5.5f && p.y >= h.y - 4.0f;
            const bool nearBar = p.x >= h.x - 4.0f && p.x <= timeToX (n.endMs()) + 4.0f && std::abs (p.y - h.y) <= 4.0f;
            if (nearStem || nearBar)
                return C::UpDownResizeCursor;
        }
        return C::NormalCursor;
    }
    if (l.grid.contains (p))
    {
        int edge = 0;
        if (hitTestNote (p, edge) >= 0)
        {
            const int m = getModifierMode (mods);
            // Over a note, Ctrl mode shows the copy cursor, an edge the resize cursor, and Alt the
            // vertical cursor.
            if (m == modCtrl)
                return C::CopyingCursor;
            if (edge != 0)
                return C::LeftRightResizeCursor;
            return m == modAlt ? C::UpDownResizeCursor : C::UpDownLeftRightResizeCursor;
        }
    }
    return C::NormalCursor;
}

// ---------------------------------------------------------------------------------------------------------
// Wheel

void MidiNoteEditor::pointerWheel (juce::Point<float> p, const juce::ModifierKeys& mods, const juce::MouseWheelDetails& wheel)
{
    const auto l = getLayout();
    using noteeditor::WheelAction;
    // classifyWheel picks an action from the area and deltas. Horizontal actions are handled
    // first; byModifier is then resolved with the current modifiers.
    auto action = noteeditor::classifyWheel (l, p, wheel.deltaX, wheel.deltaY);
    if (action == WheelAction::none)
        return;
    if (action == WheelAction::scrollPitchBar || action == WheelAction::shiftTime)
    {
        // A horizontal step moves the pitch bar by s times the visible rows, or the time view by s
        // times the visible span.
        const double s = noteeditor::horizontalWheelShift (wheel.deltaX);
        if (action == WheelAction::scrollPitchBar)
        {
            scrollPitch (s * pitchCount);
            return;
        }
        const double shift = s * std::max (visibleEndMs - visibleStartMs, 1.0);
        visibleStartMs += shift;
        visibleEndMs += shift;
        clampVisibleTimeRange();
        repaint();
        return;
    }

    const auto motion = noteeditor::wheelMotion (wheel.deltaY, wheel.isSmooth, wheel.isReversed);
    // Inertial events still scroll and nudge but never zoom.
    const bool zooms = ! wheel.isInertial;
    if (action == WheelAction::byModifier)
    {
        trackModifiers (mods);
        const int m = getModifierMode (mods);
        int edge = 0;
        // Alt counts as over a note only on its body (edge 0), not on a resize edge.
        const bool onNoteBody = m == modAlt && ! readOnly && l.grid.contains (p) && hitTestNote (p, edge) >= 0 && edge == 0;
        action = noteeditor::classifyModifiedWheel (m, readOnly, l.velocityLane.contains (p), onNoteBody);
    }

    switch (action)
    {
        case WheelAction::zoomTimeCentre:
            if (zooms)
                zoomTimeAround (motion.factor, l.grid.getCentreX());
            return;
        case WheelAction::zoomPitchCentre:
            if (zooms)
                zoomPitchAround (motion.factor, l.grid.getCentreY());
            return;
        case WheelAction::zoomTimeAtPointer:
            if (zooms)
                zoomTimeAround (motion.factor, p.x);
            return;
        case WheelAction::nudgeLaneVelocity:
        {
            // Among notes whose column spans x, from 3 px left of the start to the next start's x,
            // picks the one whose handle is vertically nearest the pointer.
            int best = -1;
            float bestDistance = 0.0f;
            for (int i = 0; i < (int) notes.size(); ++i)
            {
                const auto& n = notes[(size_t) i];
                if (p.x < timeToX (n.startMs) - 3.0f || p.x >= nextStartX (n.startMs))
                    continue;
                const float d = std::abs (velocityHandle (n).y - p.y);
                if (best < 0 || d < bestDistance)
                {
                    best = i;
                    bestDistance = d;
                }
            }
            if (best < 0)
                return;
            // The targets change by the steps interaction.takeWheelVelocitySteps yields for this
            // motion.
            nudgeVelocity (noteeditor::velocityTargets (best, selection), interaction.takeWheelVelocitySteps (motion.z, wheel.isInertial));
            return;
        }
        case WheelAction::nudgeNoteVelocity:
        {
            int edge = 0;
            const int i = hitTestNote (p, edge);
            // The new-note velocity follows the highest target, as every velocity nudge does.
            nudgeVelocity (noteeditor::velocityTargets (i, selection), interaction.takeWheelVelocitySteps (motion.z, wheel.isInertial));
            return;
        }
        case WheelAction::zoomPitchAtPointer:
            if (zooms)
                zoomPitchAround (motion.factor, p.y);
            return;
        case WheelAction::scrollTime:
        {
            const double shift = noteeditor::shiftWheelScrollMs (motion.v, visibleEndMs - visibleStartMs);
            visibleStartMs += shift;
            visibleEndMs += shift;
            clampVisibleTimeRange();
            repaint();
            return;
        }
        case WheelAction::scrollPitch:
            // Scrolls the rows by twice the motion value.
            scrollPitch (2.0 * motion.v);
            return;
        // These actions are handled above; they are listed here so the switch covers every action.
        case WheelAction::none:
        case WheelAction::scrollPitchBar:
        case WheelAction::shiftTime:
        case WheelAction::byModifier:
            return;
    }
}
