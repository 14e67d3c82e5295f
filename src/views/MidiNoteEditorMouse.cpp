// The note editor's mouse: what a press does in each area, the gestures a drag continues, what the release
// commits, hover, cursors and the wheel. The JUCE overrides only translate their events into the pointer
// handlers, which tests drive directly; the rules over numbers (modifiers, snap bypass, thresholds, view
// gestures, wheel steps) sit in noteeditor::NoteEditorInteraction. Edits change notes in place while the
// button is down and become one history entry on release. Message thread.

#include "views/MidiNoteEditor.h"

#include <cmath>
#include <limits>

using noteeditor::bandMovePx;
using noteeditor::drawMovePx;
using noteeditor::handleGrabPx;
using noteeditor::hitSlopPx;
using noteeditor::lineStartPx;
using noteeditor::modAlt;
using noteeditor::modCtrl;
using noteeditor::modShift;

// ---------------------------------------------------------------------------------------------------------
// Modifiers

noteeditor::HeldModifiers MidiNoteEditor::heldFrom (const juce::ModifierKeys& mods)
{
    return { mods.isCommandDown(), mods.isAltDown(), mods.isShiftDown() };
}

void MidiNoteEditor::trackModifiers (const juce::ModifierKeys& mods)
{
    interaction.trackModifiers (heldFrom (mods));
}

int MidiNoteEditor::getModifierMode (const juce::ModifierKeys& mods) const
{
    return interaction.getModifierMode (heldFrom (mods));
}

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
    return { e.position, e.mods, e.getNumberOfClicks(), e.getScreenPosition() };
}

void MidiNoteEditor::mouseDown (const juce::MouseEvent& e)
{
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
    const auto l = getLayout();
    const float top = l.grid.getY() + (127.0f - (float) highestVisiblePitch) / 127.0f * l.G;
    const float bottom = l.grid.getY() + (127.0f - (float) lowestVisiblePitch) / 127.0f * l.G;
    return { l.pitchScrollbar.getX() + 1.0f, top, 7.0f, std::max (bottom - top, 10.0f) };
}

void MidiNoteEditor::startPitchColumnPreview (juce::Point<float> p)
{
    const int pitch = juce::jlimit (lowestVisiblePitch, highestVisiblePitch, yToPitch (p.y));
    newNoteVelocity = velocityFromKeyX (p.x);
    previewNoteOn (pitch, newNoteVelocity, 1, true);
    heldPreviewPitches.insert (pitch);
    pointerPreviewPitch = pitch;
    dragMode = dragPitchColumn;
}

void MidiNoteEditor::pointerDown (const PointerInput& in)
{
    const auto p = in.position;
    const auto l = getLayout();
    const bool right = in.mods.isRightButtonDown();
    const bool doubleClick = in.clicks >= 2;
    pressTimelineMs = getTimelineLength();
    trackModifiers (in.mods);

    using noteeditor::PressTarget;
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
            if (! readOnly && onContextMenu)
                onContextMenu (in.screenPosition);
            return;
        case PressTarget::laneDivider:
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

void MidiNoteEditor::pressScrollbar (const PointerInput& in)
{
    const auto p = in.position;
    const auto l = getLayout();
    const bool onPitchBar = l.pitchScrollbar.contains (p);
    if (in.mods.isRightButtonDown())
    {
        if (! readOnly && onContextMenu)
            onContextMenu (in.screenPosition);
        return;
    }
    if (in.clicks >= 2)
    {
        const double start = visibleStartMs, end = visibleEndMs, lowest = lowestPitch, count = pitchCount;
        fitViewToClip();
        if (onPitchBar)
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
    if (onPitchBar)
    {
        dragMode = dragPitchScroll;
        const auto thumb = getPitchThumbArea();
        if (p.y < thumb.getY() - 2.0f || p.y > thumb.getBottom() + 2.0f)
        {
            const double f = juce::jlimit (0.0, 1.0, (double) (p.y - l.grid.getY()) / std::max ((double) l.G, 1.0));
            setVisiblePitchRange (127.0 - 127.0 * f - pitchCount / 2.0, pitchCount);
            repaint();
        }
    }
    else
    {
        const int edge = hitTestTimeThumbEdge (p);
        if (edge != 0)
        {
            dragMode = edge == 1 ? dragThumbLeft : dragThumbRight;
            interaction.pressView (p, visibleStartMs, visibleEndMs, lowestPitch, pitchCount);
            return;
        }
        dragMode = dragTimeScroll;
        if (! getTimeThumbArea().contains (p))
        {
            const auto& bar = l.timeScrollbar;
            const double span = std::max (visibleEndMs - visibleStartMs, 1.0);
            visibleStartMs = getTimelineLength() * (p.x - bar.getX()) / std::max (bar.getWidth(), 1.0f) - span / 2.0;
            visibleEndMs = visibleStartMs + span;
            clampVisibleTimeRange();
            repaint();
        }
    }
    interaction.pressView (p, visibleStartMs, visibleEndMs, lowestPitch, pitchCount);
}

void MidiNoteEditor::pressVelocityLane (const PointerInput& in)
{
    const auto p = in.position;
    const bool right = in.mods.isRightButtonDown();
    const bool modified = in.mods.isCommandDown() || in.mods.isAltDown() || in.mods.isShiftDown();
    if (modified || right)
    {
        dragMode = dragVelocityPaint;
        lineMode = true;
        anchorIndex = -1;
        velocityEdited = false;
        setLineStart (p);
        lineActive = false;
        if (right)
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

    const int handle = velocityHandleNear (p);
    if (handle < 0)
    {
        dragMode = dragVelocityPaint;
        lineMode = false;
        anchorIndex = -1;
        velocityEdited = false;
        lastPaintX = p.x;
        setVelocityInRange (p.x, p.x, p.y);
        return;
    }

    dragMode = dragVelocity;
    laneHandleDrag = true;
    anchorIndex = handle;
    velocityDragPressY = p.y;
    std::set<int> targets { handle };
    if (selection.count (handle) > 0 && selection.size() >= 2)
        targets = selection;
    velocityDragStartValues.clear();
    for (int i : targets)
        if (isValidIndex (i))
            velocityDragStartValues[i] = notes[(size_t) i].velocity;
    velocityEdited = false;
    const auto& n = notes[(size_t) handle];
    previewNoteOn (n.pitch, n.velocity, n.channel, false);
    heldPreviewPitches.insert (n.pitch);
    flashVelocities (targets, 1);
}

juce::Point<float> MidiNoteEditor::velocityHandle (const EditorNote& n) const noexcept
{
    const auto lane = getVelocityLaneArea();
    const float v = (float) juce::jlimit (1, 127, n.velocity);
    return { timeToX (n.startMs), lane.getBottom() - v / 127.0f * (lane.getHeight() - 4.0f) - 2.0f };
}

int MidiNoteEditor::velocityHandleNear (juce::Point<float> p) const noexcept
{
    int best = -1;
    float bestDistance = handleGrabPx;
    for (int i = 0; i < (int) notes.size(); ++i)
    {
        const float d = velocityHandle (notes[(size_t) i]).getDistanceFrom (p);
        if (d <= handleGrabPx && (best < 0 || d < bestDistance))
        {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

void MidiNoteEditor::startBand (juce::Point<float> p, bool additive, int toggleIndex)
{
    bandAdditive = additive;
    bandToggleIndex = toggleIndex;
    bandBaseSelection = additive ? selection : std::set<int>();
    bandAuditioned = bandBaseSelection;
    bandStart = bandEnd = p;
    dragMode = dragBand;
    repaint();
}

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
        menuPending = true;
        menuNoteIndex = i;
        menuScreenPosition = in.screenPosition;
        bandAdditive = false;
        bandToggleIndex = -1;
        bandBaseSelection.clear();
        bandAuditioned.clear();
        bandStart = bandEnd = p;
        dragMode = dragBand;
        return;
    }

    if (i < 0)
    {
        if (action == GridPress::drawNote)
        {
            const int pitch = juce::jlimit (lowestVisiblePitch, highestVisiblePitch, snapPitchOrSelf (yToPitch (p.y)));
            double s = snapToGrid (xToTime (p.x));
            s = s < 0.0 ? 0.0 : std::min (s, timeline);
            EditorNote n;
            n.pitch = pitch;
            n.startMs = s;
            n.lengthMs = std::max (std::min (timeline - s, getNewNoteLength()), noteeditor::minimumLoadedLengthMs);
            n.velocity = juce::jlimit (1, 127, newNoteVelocity);
            n.channel = 1;
            // The start stays exact: a whole-millisecond start would pull the note off a triplet grid.
            newNoteStartMs = s;
            newNotePress = p;
            newNoteMoved = false;
            newNoteLengthMs = n.lengthMs;
            newNotePressVelocity = n.velocity;
            notes.push_back (n);
            anchorIndex = (int) notes.size() - 1;
            selection = { anchorIndex };
            cursorMs = s;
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
        const std::set<int> targets = selection.count (i) > 0 ? selection : std::set<int> { i };
        velocityDragStartValues.clear();
        for (int t : targets)
            if (isValidIndex (t))
                velocityDragStartValues[t] = notes[(size_t) t].velocity;
        velocityEdited = false;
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
        releaseHeldPreviews();
        if (selection.count (i) == 0)
            selection = { i };
        deleteSelectedNotes();
        dragMode = dragNone;
        return;
    }

    if (action == GridPress::copyMove)
    {
        if (selection.count (i) == 0)
        {
            selection = { i };
            adoptNoteDefaults (i);
        }
        pressSelection = selection;
        copyOnMove = true;
        copiesMade = false;
        dragMode = dragMove;
    }
    else
    {
        if (selection.count (i) == 0)
        {
            selection = { i };
            adoptNoteDefaults (i);
        }
        else
        {
            reselectOnRelease = i;
        }
        copyOnMove = false;
        dragMode = action == GridPress::resizeEnd ? dragResizeEnd : action == GridPress::resizeStart ? dragResizeStart : dragMove;
    }
    anchorIndex = i;
    dragStartNotes = notes;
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
            const auto r = interaction.dragPitchScroll (p, l.G);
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
            const auto r = interaction.panPitch (p, l.G);
            setVisiblePitchRange (r.lowest, r.count);
            break;
        }
        case dragClipEnd:
        {
            const double t = std::max (getLastNoteEnd(), snapToGrid (xToTime (p.x)));
            if (! juce::approximatelyEqual (t, contentEndMs))
            {
                contentEndMs = t;
                velocityEdited = true;
                clampVisibleTimeRange();
            }
            break;
        }
        case dragLaneDivider:
            setVelocityLaneHeight (interaction.dragLaneDivider (p.y));
            if (onVelocityLaneHeightChanged)
                onVelocityLaneHeightChanged (velocityLaneHeight);
            return;
        default:
            if (readOnly && dragMode != dragPitchColumn)
                return;
            dragNotesOrSelection (in, m, bypass);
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
    const double timeline = pressTimelineMs;

    switch (dragMode)
    {
        case dragVelocityPaint:
        {
            const auto& lane = l.velocityLane;
            const juce::Point<float> clamped (juce::jlimit (l.grid.getX(), l.grid.getRight(), p.x),
                                              juce::jlimit (lane.getY(), lane.getBottom(), p.y));
            if (lineMode)
            {
                if (! lineActive && lineStart.getDistanceFrom (p) >= lineStartPx)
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
            if (! interaction.isPitchColumnDragged())
            {
                if (readOnly || ! interaction.startsPitchColumnDrag (p))
                    return;
                releaseHeldPreviews();
                pointerPreviewPitch = -1;
            }
            const auto r = interaction.dragPitchColumn (p, l.grid.getBottom(), l.G);
            setVisiblePitchRange (r.lowest, r.count);
            return;
        }
        case dragBand:
        {
            if (menuPending)
            {
                if (bandStart.getDistanceFrom (p) < bandMovePx)
                    return;
                // A right drag that became a band opens no menu at its release.
                menuPending = false;
            }
            bandEnd = p;
            const double t1 = snapToGrid (xToTime (std::min (bandStart.x, p.x)));
            const double t2 = snapToGrid (xToTime (std::max (bandStart.x, p.x)));
            const auto clampTime = [timeline] (double t) { return t < 0.0 ? 0.0 : std::min (t, timeline); };
            timeSelectionStartMs = clampTime (std::min (t1, t2));
            timeSelectionEndMs = clampTime (std::max (t1, t2));

            const auto band = juce::Rectangle<float> (bandStart, bandEnd);
            selection = bandBaseSelection;
            for (int i = 0; i < (int) notes.size(); ++i)
            {
                const auto overlap = getNoteBounds (i).getIntersection (band);
                if (overlap.getWidth() > 0.0f && overlap.getHeight() > 0.0f)
                    selection.insert (i);
            }
            std::set<int> soundedPitches;
            for (int i : selection)
            {
                if (bandAuditioned.count (i) > 0 || ! isValidIndex (i))
                    continue;
                const auto& n = notes[(size_t) i];
                if (! soundedPitches.insert (n.pitch).second)
                    continue;
                if (previewDeadlines.erase (n.pitch) > 0)
                    previewNoteOff (n.pitch);
                previewNoteOn (n.pitch, n.velocity, n.channel, false);
                previewDeadlines[n.pitch] = now() + std::min (std::max (n.lengthMs, 30.0), 500.0);
                startPendingTimer();
            }
            bandAuditioned = selection;
            return;
        }
        case dragVelocity:
        {
            if (! isValidIndex (anchorIndex))
                return;
            int delta = 0;
            if (laneHandleDrag)
            {
                const auto it = velocityDragStartValues.find (anchorIndex);
                const int pressVelocity = it != velocityDragStartValues.end() ? it->second : notes[(size_t) anchorIndex].velocity;
                delta = velocityFromLaneY (p.y) - pressVelocity;
            }
            else
            {
                delta = (int) std::round ((velocityDragPressY - p.y) * 0.5);
            }
            std::set<int> targets;
            for (const auto& [i, v] : velocityDragStartValues)
                if (isValidIndex (i))
                {
                    notes[(size_t) i].velocity = juce::jlimit (1, 127, v + delta);
                    targets.insert (i);
                }
            velocityEdited = true;
            newNoteVelocity = notes[(size_t) anchorIndex].velocity;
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
            auto& n = notes[(size_t) anchorIndex];
            const int step = (int) std::round ((newNotePress.y - p.y) * 0.5);
            n.velocity = juce::jlimit (1, 127, newNotePressVelocity + step);
            if (! newNoteMoved && std::abs (p.x - newNotePress.x) <= drawMovePx)
            {
                n.startMs = newNoteStartMs;
                n.lengthMs = std::max (newNoteLengthMs, gridMs > 1.0 ? gridMs : noteeditor::minimumLoadedLengthMs);
            }
            else
            {
                newNoteMoved = true;
                const double end = snapToGridUnless (newNoteStartMs + newNoteLengthMs + xToTime (p.x) - xToTime (newNotePress.x), bypass);
                const double minimumLength = bypass || gridMs <= 1.0 ? noteeditor::minimumLoadedLengthMs : gridMs;
                n.startMs = newNoteStartMs;
                n.lengthMs = noteeditor::drawnNoteLength (n.startMs, end, timeline, minimumLength);
            }
            if (step != 0)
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
            const double minimumLength = bypass || gridMs <= 1.0 ? noteeditor::minimumLoadedLengthMs : gridMs;
            const double inf = std::numeric_limits<double>::infinity();
            if (dragMode == dragResizeEnd)
            {
                double lower = -inf, upper = inf;
                for (int i : selection)
                    if (i < (int) dragStartNotes.size())
                    {
                        const auto& s = dragStartNotes[(size_t) i];
                        lower = std::max (lower, minimumLength - s.lengthMs);
                        upper = std::min (upper, timeline - s.startMs - s.lengthMs);
                    }
                double dl = snapToGridUnless (xToTime (p.x), bypass) - a.startMs - a.lengthMs;
                dl = juce::jlimit (lower, std::max (upper, lower), dl);
                for (int i : selection)
                    if (i < (int) dragStartNotes.size() && isValidIndex (i))
                        notes[(size_t) i].lengthMs = dragStartNotes[(size_t) i].lengthMs + dl;
            }
            else
            {
                double lo = -inf, hi = inf;
                for (int i : selection)
                    if (i < (int) dragStartNotes.size())
                    {
                        const auto& s = dragStartNotes[(size_t) i];
                        lo = std::max (lo, -s.startMs);
                        hi = std::min (hi, s.lengthMs - minimumLength);
                    }
                double ds = snapToGridUnless (xToTime (p.x), bypass) - a.startMs;
                ds = ds < lo ? lo : std::min (std::max (hi, lo), ds);
                for (int i : selection)
                    if (i < (int) dragStartNotes.size() && isValidIndex (i))
                    {
                        notes[(size_t) i].startMs = dragStartNotes[(size_t) i].startMs + ds;
                        notes[(size_t) i].lengthMs = dragStartNotes[(size_t) i].lengthMs - ds;
                    }
            }
            velocityEdited = true;
            break;
        }
        default:
            return;
    }
    juce::ignoreUnused (m);
    updateOverlapPreview();
}

void MidiNoteEditor::dragMoveNotes (juce::Point<float> p, bool bypass, double timeline)
{
    reselectOnRelease = -1;
    if (copyOnMove && ! copiesMade)
    {
        copiesMade = true;
        std::set<int> copies;
        int anchorCopy = anchorIndex;
        for (int i : pressSelection)
        {
            if (! isValidIndex (i))
                continue;
            notes.push_back (notes[(size_t) i]);
            copies.insert ((int) notes.size() - 1);
            if (i == anchorIndex)
                anchorCopy = (int) notes.size() - 1;
        }
        selection = copies;
        anchorIndex = anchorCopy;
        dragStartNotes = notes;
    }
    if (! isValidIndex (anchorIndex) || anchorIndex >= (int) dragStartNotes.size())
        return;

    const auto& a = dragStartNotes[(size_t) anchorIndex];
    double dt = snapToGridUnless (xToTime (p.x) - grabOffsetMs, bypass) - a.startMs;
    int dp = snapPitchOrSelf (yToPitch (p.y) - grabOffsetPitch) - a.pitch;

    const double inf = std::numeric_limits<double>::infinity();
    int pitchLow = -128, pitchHigh = 128;
    double timeLow = -inf, timeHigh = inf;
    for (int i : selection)
        if (i < (int) dragStartNotes.size())
        {
            const auto& s = dragStartNotes[(size_t) i];
            pitchLow = std::max (pitchLow, -s.pitch);
            pitchHigh = std::min (pitchHigh, 127 - s.pitch);
            timeLow = std::max (timeLow, -s.startMs);
            timeHigh = std::min (timeHigh, timeline - s.startMs - s.lengthMs);
        }
    dp = juce::jlimit (pitchLow, std::max (pitchHigh, pitchLow), dp);
    dt = juce::jlimit (timeLow, std::max (timeHigh, timeLow), dt);

    for (int i : selection)
        if (i < (int) dragStartNotes.size() && isValidIndex (i))
        {
            notes[(size_t) i].startMs = dragStartNotes[(size_t) i].startMs + dt;
            notes[(size_t) i].pitch = dragStartNotes[(size_t) i].pitch + dp;
        }
    velocityEdited = true;

    const auto& anchor = notes[(size_t) anchorIndex];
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
    const int mode = dragMode;
    dragMode = dragNone;
    if (auditionButtonPressed)
    {
        auditionButtonPressed = false;
        repaintArea (getAuditionButtonArea().expanded (2.0f));
    }
    if (interaction.endSnapBypass() && onSnapBypassChanged)
        onSnapBypassChanged (false);

    if (mode == dragLaneDivider)
    {
        if (onVelocityLaneHeightChanged)
            onVelocityLaneHeightChanged (velocityLaneHeight);
        updateMouseCursor();
    }
    else if (readOnly)
    {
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
        if (velocityEdited)
            commitEdit();
        velocityEdited = false;
    }
    else if (mode == dragDraw)
    {
        if (isValidIndex (anchorIndex))
            adoptNoteDefaults (anchorIndex);
        newNoteMoved = false;
        commitEdit();
    }
    else if (mode == dragBand)
    {
        const bool moved = noteeditor::isBandDrag (bandStart, bandEnd);
        const auto base = bandBaseSelection;
        const int toggle = bandToggleIndex;
        const bool additive = bandAdditive;
        bandBaseSelection.clear();
        bandAuditioned.clear();
        bandAdditive = false;
        bandToggleIndex = -1;
        if (! moved && ! menuPending)
            timeSelectionStartMs = timeSelectionEndMs = 0.0;

        if (menuPending)
        {
            menuPending = false;
            if (! moved && isValidIndex (menuNoteIndex) && selection.size() < 2)
                selection = { menuNoteIndex };
            if (onContextMenu)
                onContextMenu (menuScreenPosition);
        }
        else if (additive)
        {
            if (! moved)
            {
                selection = base;
                if (toggle >= 0 && selection.erase (toggle) == 0)
                    selection.insert (toggle);
            }
            if (toggle < 0 || moved)
            {
                if (! selection.empty())
                    cursorMs = earliestSelectedStart();
            }
        }
        else
        {
            if (! selection.empty())
                cursorMs = earliestSelectedStart();
            else if (! moved)
                setCursorTime (xToTime (bandStart.x));
        }
        if (timeSelectionEndMs > timeSelectionStartMs + 0.000001)
            cursorMs = timeSelectionStartMs;
    }
    else if (velocityEdited)
    {
        const bool copied = mode == dragMove && copiesMade;
        commitEdit();
        if (mode == dragResizeEnd || mode == dragResizeStart)
            adoptNoteDefaults (anchorIndex);
        if (copied && ! selection.empty())
            cursorMs = earliestSelectedStart();
    }
    else if (reselectOnRelease >= 0)
    {
        selection = { reselectOnRelease };
        adoptNoteDefaults (reselectOnRelease);
        repaint();
    }

    if (laneMenuPending)
    {
        laneMenuPending = false;
        if (onContextMenu)
            onContextMenu (menuScreenPosition);
    }
    if (velocityFlashMode != 0)
        clearVelocityFlash();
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
    return juce::MouseCursor (cursorFor (getMouseXYRelative().toFloat(), juce::ModifierKeys::getCurrentModifiers()));
}

juce::MouseCursor::StandardCursorType MidiNoteEditor::cursorFor (juce::Point<float> p, const juce::ModifierKeys& mods) const
{
    using C = juce::MouseCursor;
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
    const double dx = wheel.deltaX, dy = wheel.deltaY;
    if (std::abs (dx) > 1.5 * std::abs (dy))
    {
        if (std::abs (dx) < 0.00001)
            return;
        const double s = noteeditor::horizontalWheelShift (dx);
        if (l.pitchScrollbar.contains (p))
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
    if (std::abs (dy) < 0.00001)
        return;

    const auto motion = noteeditor::wheelMotion (dy, wheel.isSmooth, wheel.isReversed);
    const double v = motion.v, z = motion.z, factor = motion.factor;
    const bool zooms = ! wheel.isInertial;

    if (l.timeScrollbar.contains (p))
    {
        if (zooms)
            zoomTimeAround (factor, l.grid.getCentreX());
        return;
    }
    if (l.pitchScrollbar.contains (p))
    {
        if (zooms)
            zoomPitchAround (factor, l.grid.getCentreY());
        return;
    }

    trackModifiers (mods);
    const int m = getModifierMode (mods);
    if (m == modCtrl)
    {
        if (zooms)
            zoomTimeAround (factor, p.x);
        return;
    }
    if (m == modAlt)
    {
        if (! readOnly && l.velocityLane.contains (p))
        {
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
            const std::set<int> targets = (selection.count (best) == 0 || selection.size() < 2) ? std::set<int> { best } : selection;
            nudgeVelocity (targets, interaction.takeWheelVelocitySteps (z, wheel.isInertial));
            return;
        }
        int edge = 0;
        const int i = readOnly || ! l.grid.contains (p) ? -1 : hitTestNote (p, edge);
        if (i >= 0 && edge == 0)
        {
            const std::set<int> targets = selection.count (i) == 0 ? std::set<int> { i } : selection;
            // The new-note velocity follows the highest target, as every velocity nudge does.
            nudgeVelocity (targets, interaction.takeWheelVelocitySteps (z, wheel.isInertial));
            return;
        }
        if (zooms)
            zoomPitchAround (factor, p.y);
        return;
    }
    if (m == modShift)
    {
        const double shift = noteeditor::shiftWheelScrollMs (v, visibleEndMs - visibleStartMs);
        visibleStartMs += shift;
        visibleEndMs += shift;
        clampVisibleTimeRange();
        repaint();
        return;
    }
    scrollPitch (2.0 * v);
}
