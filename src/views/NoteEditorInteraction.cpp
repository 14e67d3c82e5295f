// The note editor's gesture rules over plain numbers; the component applies what they return. Message thread.

#include "views/NoteEditorInteraction.h"

#include "views/NoteEditorModel.h"

#include <algorithm>
#include <cmath>

namespace noteeditor
{
namespace
{
constexpr double zoomPerPixel = 0.004;      // scrollbar and pitch column drags: 0.4 % per pixel
constexpr double zoomDragBase = 1.006;      // the zoom drag: per pixel upwards
// Scales a wheel delta into the steps v that the zoom, scroll and velocity rules take.
constexpr double wheelStep = 64.0 / 15.0;
constexpr double wheelZoom = 0.1640625;
// The fraction of the visible span one step of v scrolls under Shift.
constexpr double shiftWheelScroll = 0.15;
} // namespace

bool HeldModifiers::isHeld (int modifier) const noexcept
{
    // modNone and any other number count as not held, so a governing mode can be passed straight
    // in.
    switch (modifier)
    {
        case modCtrl: return ctrl;
        case modAlt: return alt;
        case modShift: return shift;
        default: return false;
    }
}

WheelMotion wheelMotion (double deltaY, bool isSmooth, bool isReversed) noexcept
{
    WheelMotion w;
    // E.g. deltaY 0.1 from a notched wheel gives v ≈ 0.427 and, unreversed, a factor of exp(-0.07)
    // ≈ 0.932; the clamp holds the factor at 0.5 or 2 once |z| passes about 4.2.
    w.v = deltaY * (isSmooth ? 3.0 : 1.0) * wheelStep;
    w.z = isReversed ? -w.v : w.v;
    w.factor = juce::jlimit (0.5, 2.0, std::exp (-wheelZoom * w.z));
    return w;
}

double horizontalWheelShift (double deltaX) noexcept
{
    // The sign is flipped and the shift is capped at half the visible span per event.
    return juce::jlimit (-0.5, 0.5, -deltaX);
}

double shiftWheelScrollMs (double v, double visibleSpanMs) noexcept
{
    // Span floored at 1 ms; v 1 over a 2000 ms view moves it 300 ms earlier.
    return -shiftWheelScroll * v * std::max (visibleSpanMs, 1.0);
}

WheelAction classifyWheel (const Layout& l, juce::Point<float> p, double dx, double dy) noexcept
{
    constexpr double noTurn = 0.00001;
    // Horizontal only when dx outweighs dy by half again, e.g. dx 0.3 against dy 0.1; when both
    // are 0 it falls to the vertical test and returns none.
    if (std::abs (dx) > 1.5 * std::abs (dy))
    {
        if (std::abs (dx) < noTurn)
            return WheelAction::none;
        return l.pitchScrollbar.contains (p) ? WheelAction::scrollPitchBar : WheelAction::shiftTime;
    }
    if (std::abs (dy) < noTurn)
        return WheelAction::none;
    // The bars are tested before the modifiers, so no modifier changes what the wheel does over a
    // scrollbar.
    if (l.timeScrollbar.contains (p))
        return WheelAction::zoomTimeCentre;
    if (l.pitchScrollbar.contains (p))
        return WheelAction::zoomPitchCentre;
    return WheelAction::byModifier;
}

WheelAction classifyModifiedWheel (int modifier, bool readOnly, bool overLane, bool onNoteBody) noexcept
{
    switch (modifier)
    {
        case modCtrl: return WheelAction::zoomTimeAtPointer;
        // Alt picks by what is under the pointer, lane before note body; read-only editors and
        // empty places fall back to zooming the pitches.
        case modAlt:
            if (! readOnly && overLane)
                return WheelAction::nudgeLaneVelocity;
            if (! readOnly && onNoteBody)
                return WheelAction::nudgeNoteVelocity;
            return WheelAction::zoomPitchAtPointer;
        case modShift: return WheelAction::scrollTime;
        default: return WheelAction::scrollPitch;
    }
}

PressTarget classifyPress (const Layout& l, juce::Point<float> p, bool right, bool middle, bool readOnly, bool onClipEnd) noexcept
{
    // Tested first and answering 3 pixels beyond its area, the close box takes 1 pixel of the time
    // bar's end, which stops 2 pixels before it.
    const float q = std::min (l.width, closeBoxWidth);
    if (p.x >= l.width - q - hitSlopPx && p.x < l.width + hitSlopPx && p.y >= -hitSlopPx && p.y < l.headerHeight + hitSlopPx)
        return PressTarget::closeBox;
    if (auditionButtonArea (l).expanded (hitSlopPx).contains (p))
        return PressTarget::auditionButton;
    // A middle press starts a view gesture anywhere but the two buttons, even over a scrollbar.
    if (middle)
        return PressTarget::middleButton;
    if (l.pitchScrollbar.contains (p) || l.timeScrollbar.contains (p))
        return PressTarget::scrollbar;
    // After the scrollbars and buttons, so the right button gets the menu over the rest of the
    // header, read-only or not.
    if (right && juce::Rectangle<float> (0.0f, 0.0f, l.width, l.headerHeight).contains (p))
        return PressTarget::headerMenu;
    // The divider band overlaps the grid's last and the lane's first 3 pixels; tested here, it
    // takes them for the left button, while a right press there goes on to the lane or grid.
    if (! right && l.laneDivider.contains (p))
        return PressTarget::laneDivider;
    if (! right && onClipEnd)
        return PressTarget::clipEnd;
    // Read-only stops here, so the lane and grid never answer a press.
    if (readOnly)
        return l.pitchColumn.contains (p) ? PressTarget::readOnlyPitchColumn : PressTarget::readOnlyElsewhere;
    if (l.velocityLane.contains (p))
        return PressTarget::velocityLane;
    if (l.pitchColumn.contains (p))
        return right ? PressTarget::menu : PressTarget::pitchColumn;
    if (l.grid.contains (p))
        return PressTarget::grid;
    return right ? PressTarget::menu : PressTarget::background;
}

GridPress classifyGridPress (int noteIndex, int edge, int modifier, int clicks, bool rightButton) noexcept
{
    // Order settles combinations on a note: Shift beats a double click, a double click deletes
    // unless Ctrl governs, and Alt only changes a body press, so Alt on an edge still resizes or
    // deletes.
    if (rightButton)
        return GridPress::menuBand;
    if (noteIndex < 0)
    {
        if (clicks >= 2 || modifier == modCtrl)
            return GridPress::drawNote;
        return modifier == modShift ? GridPress::additiveBand : GridPress::band;
    }
    if (modifier == modAlt && edge == 0)
        return GridPress::velocity;
    if (modifier == modShift)
        return GridPress::toggleBand;
    if (modifier != modCtrl && clicks >= 2)
        return GridPress::deleteNote;
    if (modifier == modCtrl)
        return GridPress::copyMove;
    return edge == 2 ? GridPress::resizeEnd : edge == 1 ? GridPress::resizeStart : GridPress::move;
}

juce::Rectangle<float> pitchThumbArea (const Layout& l, int lowestVisiblePitch, int highestVisiblePitch) noexcept
{
    // Pitch 127 maps to the grid's top and 0 to its bottom; pitches 48–72 on a 224-pixel grid at y
    // 19 give a thumb from 116 to about 158.3.
    const float top = l.grid.getY() + (127.0f - (float) highestVisiblePitch) / 127.0f * l.gridHeight;
    const float bottom = l.grid.getY() + (127.0f - (float) lowestVisiblePitch) / 127.0f * l.gridHeight;
    // One pixel in from the 9-pixel bar and 7 wide leaves a pixel each side; the 10-pixel floor
    // keeps a small range grabbable.
    return { l.pitchScrollbar.getX() + 1.0f, top, 7.0f, std::max (bottom - top, 10.0f) };
}

ScrollbarPress classifyScrollbarPress (const Layout& l, juce::Point<float> p, juce::Rectangle<float> pitchThumb,
                                       juce::Rectangle<float> timeThumb, bool rightButton, int clicks) noexcept
{
    constexpr float pitchThumbSlopPx = 2.0f;
    if (rightButton)
        return ScrollbarPress::menu;
    const bool onPitchBar = l.pitchScrollbar.contains (p);
    // Assumes p is on one of the bars, as classifyPress found; anything off the pitch bar is taken
    // as the time bar.
    if (clicks >= 2)
        return onPitchBar ? ScrollbarPress::fitPitch : ScrollbarPress::fitTime;
    if (onPitchBar)
        return p.y < pitchThumb.getY() - pitchThumbSlopPx || p.y > pitchThumb.getBottom() + pitchThumbSlopPx
                   ? ScrollbarPress::pitchJump
                   : ScrollbarPress::pitchDrag;
    // Edges come before the body and reach 6 pixels each way, so a thumb 12 pixels wide or
    // narrower is only resized, and a press just outside an edge grabs it instead of jumping.
    const int edge = hitTestTimeThumbEdge (l, timeThumb, p);
    if (edge != 0)
        return edge == 1 ? ScrollbarPress::thumbLeft : ScrollbarPress::thumbRight;
    return timeThumb.contains (p) ? ScrollbarPress::timeDrag : ScrollbarPress::timeJump;
}

double pitchJumpLowest (const Layout& l, float y, double pitchCount) noexcept
{
    // The same mapping as pitchThumbArea, clamped to the grid: halfway down with 25 pitches gives
    // 63.5 - 12.5 = 51.
    const double f = juce::jlimit (0.0, 1.0, (double) (y - l.grid.getY()) / std::max ((double) l.gridHeight, 1.0));
    return 127.0 - 127.0 * f - pitchCount / 2.0;
}

double timeJumpStartMs (const Layout& l, float x, double timelineMs, double spanMs) noexcept
{
    const auto& bar = l.timeScrollbar;
    // Not clamped; x 205 on a 342-pixel bar at 34 with a 10000 ms timeline and 2000 ms span gives
    // 4000.
    return timelineMs * (x - bar.getX()) / std::max (bar.getWidth(), 1.0f) - spanMs / 2.0;
}

bool isBandDrag (juce::Point<float> start, juce::Point<float> end) noexcept
{
    return start.getDistanceFrom (end) >= bandMovePx;
}

// ---------------------------------------------------------------------------------------------------------
// Modifiers

void NoteEditorInteraction::trackModifiers (HeldModifiers mods)
{
    // After each call the list holds exactly the held keys in the order pressed, so every modifier
    // change must pass through here for that order to hold.
    for (int m : { (int) modCtrl, (int) modAlt, (int) modShift })
    {
        const auto it = std::find (modifierOrder.begin(), modifierOrder.end(), m);
        if (mods.isHeld (m) && it == modifierOrder.end())
            modifierOrder.push_back (m);
        else if (! mods.isHeld (m) && it != modifierOrder.end())
            modifierOrder.erase (it);
    }
}

int NoteEditorInteraction::getModifierMode (HeldModifiers mods) const noexcept
{
    // Latest pressed first: Shift then Ctrl gives Ctrl, releasing Ctrl gives Shift. The fixed
    // Ctrl, Alt, Shift order serves only when the list holds none of the keys now held.
    for (auto it = modifierOrder.rbegin(); it != modifierOrder.rend(); ++it)
        if (mods.isHeld (*it))
            return *it;
    if (mods.ctrl)
        return modCtrl;
    if (mods.alt)
        return modAlt;
    return mods.shift ? modShift : modNone;
}

bool NoteEditorInteraction::updateSnapBypass (bool dragsNotes, double gridMs, HeldModifiers mods)
{
    const int m = getModifierMode (mods);
    // Only the governing modifier counts, so Shift pressed before Ctrl does not bypass while Ctrl
    // is held.
    const bool bypassed = dragsNotes && gridMs > 1.0 && (m == modAlt || m == modShift);
    if (bypassed == snapBypassed)
        return false;
    snapBypassed = bypassed;
    return true;
}

bool NoteEditorInteraction::endSnapBypass()
{
    if (! snapBypassed)
        return false;
    snapBypassed = false;
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// View gestures

void NoteEditorInteraction::pressView (juce::Point<float> p, double visibleStartMs, double visibleEndMs,
                                       double lowestPitch, double pitchCount)
{
    pressed.position = p;
    pressed.visibleStartMs = visibleStartMs;
    // Floored at 1 ms so the drags can divide by it; every drag below measures travel from this
    // stored press.
    pressed.visibleSpanMs = std::max (visibleEndMs - visibleStartMs, 1.0);
    pressed.lowestPitch = lowestPitch;
    pressed.pitchCount = pitchCount;
}

PitchSpan NoteEditorInteraction::dragPitchScroll (juce::Point<float> p, float gridHeight) const noexcept
{
    // Rightward travel shrinks the count by 0.4 % per pixel; the count stays at least 4 and at
    // most 128 or the grid height in pixels when that is less.
    const double wanted = (1.0 - (p.x - pressed.position.x) * zoomPerPixel) * pressed.pitchCount;
    const double c = wanted < 4.0 ? 4.0 : std::min (juce::jlimit (4.0, 128.0, (double) gridHeight), wanted);
    // The pressed range's centre stays, less the vertical travel scaled to 128 pitches over the
    // grid height: 25 pitches from 48, dragged 50 pixels right, give 20 from 50.5, and 28 pixels
    // down on a 224-pixel grid lower that by 16.
    return { pressed.pitchCount / 2.0 + pressed.lowestPitch
                 - (p.y - pressed.position.y) / std::max ((double) gridHeight, 1.0) * 128.0 - c / 2.0,
             c };
}

TimeSpan NoteEditorInteraction::dragTimeScroll (juce::Point<float> p, float barWidth, double timelineMs) const noexcept
{
    // Downward travel shrinks the span by 0.4 % per pixel and upward travel grows it, within
    // minimumVisibleSpanMs and the timeline.
    const double wanted = (1.0 - (p.y - pressed.position.y) * zoomPerPixel) * pressed.visibleSpanMs;
    const double s = wanted < minimumVisibleSpanMs ? minimumVisibleSpanMs : std::min (wanted, timelineMs);
    // The centre moves by the same fraction of the timeline as the pointer moved along the bar; 50
    // pixels up from 2000 ms at 2000 gives 2400 ms from 1800.
    const double start = (p.x - pressed.position.x) / std::max (barWidth, 1.0f) * timelineMs + pressed.visibleStartMs
                       + pressed.visibleSpanMs / 2.0 - s / 2.0;
    return { start, start + s };
}

TimeSpan NoteEditorInteraction::dragThumbEdge (bool leftEdge, float x, float barX, float barWidth,
                                               double timelineMs) const noexcept
{
    // The pointer's time on the bar, clamped to the timeline; the moved edge keeps at least
    // minimumVisibleSpanMs from the fixed one.
    const double t = juce::jlimit (0.0, timelineMs, (x - barX) / std::max (barWidth, 1.0f) * timelineMs);
    if (leftEdge)
    {
        const double end = pressed.visibleStartMs + pressed.visibleSpanMs;
        return { std::min (end - minimumVisibleSpanMs, t), end };
    }
    const double start = pressed.visibleStartMs;
    return { start, std::max (start + minimumVisibleSpanMs, t) };
}

TimeSpan NoteEditorInteraction::panTime (juce::Point<float> p, float gridWidth) const noexcept
{
    // The content follows the pointer: 71 of 355 pixels right over a 2000 ms span shows 400 ms
    // earlier.
    const double start = pressed.visibleStartMs - (p.x - pressed.position.x) / std::max (gridWidth, 1.0f) * pressed.visibleSpanMs;
    return { start, start + pressed.visibleSpanMs };
}

PitchSpan NoteEditorInteraction::panPitch (juce::Point<float> p, float gridHeight) const noexcept
{
    // Vertical travel counted in rows of the pressed view: 17.92 pixels down at 8.96 pixels a row
    // raises the lowest pitch by 2.
    return { (p.y - pressed.position.y) / std::max (gridHeight / std::max (pressed.pitchCount, 0.001), 0.001) + pressed.lowestPitch,
             pressed.pitchCount };
}

TimeSpan NoteEditorInteraction::dragZoom (juce::Point<float> p, double timelineMs) const noexcept
{
    // The span grows by 1.006 per pixel of upward travel and shrinks on downward travel: 100
    // pixels up turn 2000 ms into about 3638.
    const double wanted = std::pow (zoomDragBase, (double) (pressed.position.y - p.y)) * pressed.visibleSpanMs;
    const double s = wanted < minimumVisibleSpanMs ? minimumVisibleSpanMs : std::min (timelineMs, wanted);
    // The anchor keeps its fraction of the span, clamped to the view: at 3000 in 2000–4000 it is
    // 0.5, so 3638 ms start at 1181.
    const double a = juce::jlimit (0.0, 1.0, (zoomAnchorMs - pressed.visibleStartMs) / std::max (pressed.visibleSpanMs, 1.0));
    const double start = zoomAnchorMs - a * s;
    return { start, start + s };
}

// ---------------------------------------------------------------------------------------------------------
// Pitch column

void NoteEditorInteraction::pressPitchColumn (juce::Point<float> p, float gridBottom, float rowHeight, double lowestPitch,
                                              double pitchCount)
{
    columnPressPosition = p;
    columnPressPitchCount = pitchCount;
    // The fractional pitch under the press, which dragPitchColumn keeps under the pointer.
    columnAnchorPitch = (gridBottom - p.y) / std::max ((double) rowHeight, 0.001) + lowestPitch;
    columnDragged = false;
}

bool NoteEditorInteraction::startsPitchColumnDrag (juce::Point<float> p)
{
    // Travel of exactly 5 pixels is still a press; once dragged, this answers false until the next
    // press.
    if (columnDragged || columnPressPosition.getDistanceFrom (p) <= columnDragPx)
        return false;
    columnDragged = true;
    return true;
}

PitchSpan NoteEditorInteraction::dragPitchColumn (juce::Point<float> p, float gridBottom, float gridHeight) const noexcept
{
    const double wanted = (1.0 - (p.x - columnPressPosition.x) * zoomPerPixel) * columnPressPitchCount;
    const double c = wanted < 4.0 ? 4.0 : std::min (juce::jlimit (4.0, 128.0, (double) std::max (gridHeight, 1.0f)), wanted);
    // Anchor 60.5 with the pointer 112 pixels up a 224-pixel grid and 20 pitches gives a lowest
    // pitch of 50.5.
    return { columnAnchorPitch - (gridBottom - p.y) / std::max ((double) gridHeight, 1.0) * c, c };
}

// ---------------------------------------------------------------------------------------------------------
// Lane divider

void NoteEditorInteraction::pressLaneDivider (float y, int laneHeight) noexcept
{
    dividerPressY = y;
    dividerPressHeight = laneHeight;
}

int NoteEditorInteraction::dragLaneDivider (float y) const noexcept
{
    // Upward travel adds to the pressed height, rounded to whole pixels and not clamped here:
    // pressed at 240 with 34, y 230 gives 44.
    return (int) std::round (dividerPressY - y) + dividerPressHeight;
}

int NoteEditorInteraction::toggleLaneHeight (int laneHeight) noexcept
{
    // Folding remembers the open height for restoring; defaultLaneHeight serves only when nothing
    // positive was remembered.
    if (laneHeight > 0)
    {
        rememberedLaneHeight = laneHeight;
        return 0;
    }
    return rememberedLaneHeight > 0 ? rememberedLaneHeight : defaultLaneHeight;
}

// ---------------------------------------------------------------------------------------------------------
// Wheel velocity

int NoteEditorInteraction::takeWheelVelocitySteps (double z, bool inertial) noexcept
{
    if (inertial)
    {
        // Inertial events step nothing and drop the carried fraction, so momentum adds no late
        // step.
        velocityWheelRemainder = 0.0;
        return 0;
    }
    // Four steps per unit of z, truncated toward zero with the sign kept in the remainder: z
    // 0.4267 twice gives 1 then 2 steps, leaving 0.413.
    const double total = 4.0 * z + velocityWheelRemainder;
    const int k = (int) total;
    velocityWheelRemainder = total - k;
    return k;
}
} // namespace noteeditor
