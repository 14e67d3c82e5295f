// The note editor's gesture rules without a window: modifier order, snap bypass, the view gestures' travel,
// the pitch column and lane divider thresholds and the wheel, each driven with plain numbers.

#include "views/NoteEditorInteraction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using noteeditor::HeldModifiers;
using noteeditor::NoteEditorInteraction;

// Modifier sets in the field order Ctrl, Alt, Shift, as the names show.
constexpr HeldModifiers none {}, ctrl { true, false, false }, alt { false, true, false }, shift { false, false, true };

HeldModifiers held (bool c, bool a, bool s) { return { c, a, s }; }

// trackModifiers is fed each reported modifier change. getModifierMode then picks, among the
// modifiers down in the state it is given, the one pressed last.
TEST (NoteEditorInteraction, TheModifierPressedLastAmongThoseHeldGoverns)
{
    struct Case
    {
        const char* name;
        std::vector<HeldModifiers> events; // what each modifier change reported, in order
        HeldModifiers now;
        int expected;
    };
    // In "Shift then Ctrl, Ctrl no longer down" the last change showed Ctrl pressed. The current
    // state passed to getModifierMode decides what is still down, so Shift governs.
    const Case cases[] = {
        { "nothing held", {}, none, noteeditor::modNone },
        { "Ctrl then Alt", { ctrl, held (true, true, false) }, held (true, true, false), noteeditor::modAlt },
        { "Alt then Ctrl", { alt, held (true, true, false) }, held (true, true, false), noteeditor::modCtrl },
        { "Alt, Ctrl, Ctrl let go", { alt, held (true, true, false), alt }, alt, noteeditor::modAlt },
        { "Shift, Alt, Alt let go", { shift, held (false, true, true), shift }, shift, noteeditor::modShift },
        { "Shift then Ctrl, Ctrl no longer down", { shift, held (true, false, true) }, shift, noteeditor::modShift },
        // Modifiers never reported as changes fall back to Ctrl before Alt before Shift.
        { "untracked Alt and Shift", {}, held (false, true, true), noteeditor::modAlt },
        { "untracked all three", {}, held (true, true, true), noteeditor::modCtrl },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh object per case, so no press order carries over.
        NoteEditorInteraction interaction;
        for (const auto& e : c.events)
            interaction.trackModifiers (e);
        EXPECT_EQ (interaction.getModifierMode (c.now), c.expected);
    }
}

// The grid is bypassed only for a note drag on a grid step above 1 ms with Alt or Shift governing.
// updateSnapBypass reports true only when the state changes; endSnapBypass reports whether a
// bypass was on and clears it.
TEST (NoteEditorInteraction, AltOrShiftBypassesTheGridOnlyWhileNotesAreDraggedOnAGrid)
{
    struct Case
    {
        const char* name;
        bool dragsNotes;
        double gridMs;
        HeldModifiers mods;
        bool bypassed;
    };
    const Case cases[] = {
        { "Alt on a note drag", true, 125.0, alt, true },
        { "Shift on a note drag", true, 125.0, shift, true },
        { "Ctrl on a note drag", true, 125.0, ctrl, false },
        { "no modifier", true, 125.0, none, false },
        { "grid off", true, 0.0, alt, false },
        { "grid of 1 ms", true, 1.0, alt, false },
        { "not a note drag", false, 125.0, alt, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        NoteEditorInteraction interaction;
        // Tracked first, so this modifier counts as the one pressed last.
        interaction.trackModifiers (c.mods);
        EXPECT_EQ (interaction.updateSnapBypass (c.dragsNotes, c.gridMs, c.mods), c.bypassed); // changed from off
        EXPECT_EQ (interaction.isSnapBypassed(), c.bypassed);
        EXPECT_FALSE (interaction.updateSnapBypass (c.dragsNotes, c.gridMs, c.mods)) << "no change, no report";
        EXPECT_EQ (interaction.endSnapBypass(), c.bypassed);
        EXPECT_FALSE (interaction.isSnapBypassed());
        EXPECT_FALSE (interaction.endSnapBypass());
    }
}

// The view at every press below: 1000 to 3000 ms, 24 pitches from 48, pressed at (100, 100).
class NoteEditorInteractionView : public testing::Test
{
protected:
    // Every test here starts from this recorded press. Each drag computes from the travel since
    // the press, not from the previous drag.
    void SetUp() override { interaction.pressView ({ 100.0f, 100.0f }, 1000.0, 3000.0, 48.0, 24.0); }
    NoteEditorInteraction interaction;
};

// Each case calls one drag function against the press from SetUp. Time gestures give start and
// end; pitch gestures give the lowest pitch and the count.
TEST_F (NoteEditorInteractionView, ScrollbarThumbPanAndZoomDragsFollowTheTravelSinceThePress)
{
    enum Gesture { pitchScroll, timeScroll, thumbLeft, thumbRight, panTime, panPitch, zoom };
    struct Case
    {
        const char* name;
        Gesture gesture;
        juce::Point<float> pointer;
        double first, second; // start and end (ms), or lowest pitch and count
    };
    // Grid 240 px high and 500 px wide, time scrollbar 400 px wide from x 40, timeline 8000 ms.
    const Case cases[] = {
        { "pitch bar, no travel", pitchScroll, { 100, 100 }, 48.0, 24.0 },
        { "pitch bar, 60 px down scrolls 32 pitches", pitchScroll, { 100, 160 }, 16.0, 24.0 },
        { "pitch bar, far right zooms in to 4 pitches", pitchScroll, { 350, 100 }, 58.0, 4.0 },
        { "time bar, 100 px right", timeScroll, { 200, 100 }, 3000.0, 5000.0 },
        { "time bar, 125 px down halves the span", timeScroll, { 100, 225 }, 1500.0, 2500.0 },
        { "time bar, far down stops at 50 ms", timeScroll, { 100, 350 }, 1975.0, 2025.0 },
        { "left thumb edge", thumbLeft, { 140, 0 }, 2000.0, 3000.0 },
        { "left thumb edge past the right one", thumbLeft, { 240, 0 }, 2950.0, 3000.0 },
        { "right thumb edge", thumbRight, { 140, 0 }, 1000.0, 2000.0 },
        { "right thumb edge before the left one", thumbRight, { 0, 0 }, 1000.0, 1050.0 },
        { "middle-button pan in time", panTime, { 150, 100 }, 800.0, 2800.0 },
        { "middle-button pan in pitch", panPitch, { 100, 130 }, 51.0, 24.0 },
        { "zoom, no travel", zoom, { 100, 100 }, 1000.0, 3000.0 },
        { "zoom, far down stops at 50 ms", zoom, { 100, 2100 }, 1975.0, 2025.0 },
        { "zoom, far up stops at the timeline", zoom, { 100, -2000 }, -2000.0, 6000.0 },
    };
    // The anchor, 2000 ms, is the middle of the pressed 1000..3000 view, and zooms keep it there.
    // The 50 ms minimum gives 1975..2025, and the full 8000 ms span becomes -2000..6000.
    interaction.setZoomAnchor (2000.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Reset per case; each lambda fills them from a time or pitch span.
        double first = 0.0, second = 0.0;
        const auto time = [&] (noteeditor::TimeSpan t) { first = t.startMs; second = t.endMs; };
        const auto pitch = [&] (noteeditor::PitchSpan r) { first = r.lowest; second = r.count; };
        switch (c.gesture)
        {
            // 60 px down a 240 px bar moves 32 pitches, so the bar covers 128 pitches (48 - 32 =
            // 16). 250 px to the right narrows the view to 4 pitches around its centre, 60, giving
            // a lowest of 58.
            case pitchScroll: pitch (interaction.dragPitchScroll (c.pointer, 240.0f)); break;
            // 100 px of the 400 px bar over 8000 ms is 2000 ms. 125 px down halves the 2000 ms
            // span around its centre, 2000, and the far-down drag stops at the 50 ms minimum.
            case timeScroll: time (interaction.dragTimeScroll (c.pointer, 400.0f, 8000.0)); break;
            // (140 - 40) / 400 x 8000 puts the left edge at 2000 ms. At x 240 it would reach 4000,
            // so it stops 50 ms before the right edge, at 2950; the right edge likewise stops at
            // 1050.
            case thumbLeft: time (interaction.dragThumbEdge (true, c.pointer.x, 40.0f, 400.0f, 8000.0)); break;
            case thumbRight: time (interaction.dragThumbEdge (false, c.pointer.x, 40.0f, 400.0f, 8000.0)); break;
            // 50 px right over a 500 px grid showing 2000 ms moves the view 200 ms earlier, to
            // 800..2800.
            case panTime: time (interaction.panTime (c.pointer, 500.0f)); break;
            // 30 px down over 240 px showing 24 pitches raises the lowest pitch by 3, to 51.
            case panPitch: pitch (interaction.panPitch (c.pointer, 240.0f)); break;
            case zoom: time (interaction.dragZoom (c.pointer, 8000.0)); break;
        }
        // Pixel travel is float arithmetic, as the component's geometry is.
        EXPECT_NEAR (first, c.first, 1e-4);
        EXPECT_NEAR (second, c.second, 1e-4);
    }
}

// A column press arms a zoom that starts only once the pointer is more than 5 px from the press.
// The zoom then scales the pitch count by horizontal travel, keeping the pressed pitch under the
// pointer.
TEST_F (NoteEditorInteractionView, APitchColumnPressZoomsOnlyOnceThePointerTravelledMoreThanFivePixels)
{
    // Grid bottom at 260, rows of 10 px: the press at y 200 holds pitch 54 under the pointer.
    interaction.pressPitchColumn ({ 10.0f, 200.0f }, 260.0f, 10.0f, 48.0, 24.0);
    // 4 px across is not enough.
    EXPECT_FALSE (interaction.startsPitchColumnDrag ({ 14.0f, 200.0f }));
    EXPECT_FALSE (interaction.startsPitchColumnDrag ({ 10.0f, 205.0f })) << "exactly 5 px is still a press";
    EXPECT_FALSE (interaction.isPitchColumnDragged());
    EXPECT_TRUE (interaction.startsPitchColumnDrag ({ 16.0f, 200.0f }));
    EXPECT_TRUE (interaction.isPitchColumnDragged());
    EXPECT_FALSE (interaction.startsPitchColumnDrag ({ 30.0f, 200.0f })) << "a drag starts once";

    const auto still = interaction.dragPitchColumn ({ 10.0f, 200.0f }, 260.0f, 240.0f);
    EXPECT_DOUBLE_EQ (still.lowest, 48.0);
    EXPECT_DOUBLE_EQ (still.count, 24.0);
    // 125 px right halves the count to 12. Rows are then 240 / 12 = 20 px, and the 60 px above the
    // bottom are 3 rows, so the lowest is 54 - 3 = 51.
    const auto zoomed = interaction.dragPitchColumn ({ 135.0f, 200.0f }, 260.0f, 240.0f);
    EXPECT_DOUBLE_EQ (zoomed.count, 12.0);
    EXPECT_DOUBLE_EQ (zoomed.lowest, 51.0) << "pitch 54 stays under the pointer";

    interaction.pressPitchColumn ({ 10.0f, 200.0f }, 260.0f, 10.0f, 48.0, 24.0);
    EXPECT_FALSE (interaction.isPitchColumnDragged()) << "a new press starts undragged";
}

// Dragging the divider changes the lane by the travel since the press: 20 px up gives 34 + 20 =
// 54, and 20.4 px down gives 14. A double click folds a shown lane to 0 and remembers its height;
// unfolding restores that height, or defaultLaneHeight if none is remembered.
TEST (NoteEditorInteraction, TheLaneDividerFollowsThePointerAndADoubleClickFoldsOrRestoresTheLane)
{
    NoteEditorInteraction interaction;
    interaction.pressLaneDivider (300.0f, 34);
    EXPECT_EQ (interaction.dragLaneDivider (280.0f), 54);
    EXPECT_EQ (interaction.dragLaneDivider (320.4f), 14);

    EXPECT_EQ (interaction.toggleLaneHeight (0), noteeditor::defaultLaneHeight) << "nothing remembered yet";
    EXPECT_EQ (interaction.toggleLaneHeight (50), 0);
    EXPECT_EQ (interaction.toggleLaneHeight (0), 50);
}

// Each z counts four times over in velocity steps, so 0.375 gives 1.5. The whole part is returned
// and the fraction carried to the next event, until an inertial event returns nothing and drops
// the carry.
TEST (NoteEditorInteraction, WheelVelocityStepsCarryTheirFractionUntilAnInertialEvent)
{
    struct Step
    {
        double z;
        bool inertial;
        int expected;
    };
    const Step steps[] = {
        { 0.375, false, 1 },  // 1.5: one step, half carried
        { 0.125, false, 1 },  // 0.5 + 0.5
        { -0.25, false, -1 },
        { 0.375, false, 1 },  // half carried again
        { 0.375, true, 0 },   // inertial: no step, carry dropped
        { 0.125, false, 0 },  // 0.5 alone makes no step
    };
    // One object for every step, since the carry lives in it.
    NoteEditorInteraction interaction;
    for (size_t i = 0; i < std::size (steps); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (interaction.takeWheelVelocitySteps (steps[i].z, steps[i].inertial), steps[i].expected);
    }
}

TEST (NoteEditorInteraction, WheelMotionAndThresholds)
{
    // A notch of 0.15 gives 0.64 for both v and z. The factor is exp of a fixed negative rate
    // times z, so a positive turn zooms by less than 1.
    const auto notch = noteeditor::wheelMotion (0.15, false, false);
    EXPECT_NEAR (notch.v, 0.64, 1e-12);
    EXPECT_NEAR (notch.z, 0.64, 1e-12);
    EXPECT_NEAR (notch.factor, std::exp (-0.1640625 * 0.64), 1e-12);
    // The reversed flag flips z's sign.
    const auto reversed = noteeditor::wheelMotion (0.15, false, true);
    EXPECT_NEAR (reversed.z, -0.64, 1e-12);
    EXPECT_NEAR (noteeditor::wheelMotion (0.15, true, false).v, 3.0 * 0.64, 1e-12) << "smooth deltas count three times";
    // Large turns hold the factor within 0.5..2.
    EXPECT_EQ (noteeditor::wheelMotion (10.0, false, false).factor, 0.5);
    EXPECT_EQ (noteeditor::wheelMotion (-10.0, false, false).factor, 2.0);

    // A horizontal shift is the negated delta, capped, so -3 gives 0.5.
    EXPECT_EQ (noteeditor::horizontalWheelShift (0.2), -0.2);
    EXPECT_EQ (noteeditor::horizontalWheelShift (-3.0), 0.5);
    // Shift-wheel scrolling moves 0.15 of the view per unit, negated, so a 2000 ms view gives -300
    // ms.
    EXPECT_NEAR (noteeditor::shiftWheelScrollMs (1.0, 2000.0), -300.0, 1e-9);
    EXPECT_NEAR (noteeditor::shiftWheelScrollMs (1.0, 0.0), -0.15, 1e-12) << "at least 1 ms of view";

    // A band drag needs more than 5 px of travel: 6 px across is enough, but 3 by 4, exactly 5, is
    // not.
    EXPECT_TRUE (noteeditor::isBandDrag ({ 0.0f, 0.0f }, { 6.0f, 0.0f }));
    EXPECT_FALSE (noteeditor::isBandDrag ({ 0.0f, 0.0f }, { 3.0f, 4.0f }));
}
} // namespace

namespace
{
// classifyPress checks areas in a fixed precedence, and the button, read-only and clip-end flags
// change the outcome at the same point. Read-only keeps the close box, audition button,
// scrollbars, divider and header menu, but turns column and grid presses into their read-only
// targets.
TEST (NoteEditorInteraction, APressStartsWhatTheAreaUnderItTakesInOrderOfPrecedence)
{
    using noteeditor::PressTarget;
    // A 600 x 400 strip with a 40 px lane, the same layout the scrollbar and wheel tests below
    // build.
    const auto l = noteeditor::computeLayout (600, 400, 40);
    const auto audition = noteeditor::auditionButtonArea (l).getCentre();
    // The close-box point sits 5 px in from the right edge at mid-header height; header is the
    // top-left corner.
    const juce::Point<float> closeBox { l.width - 5.0f, l.headerHeight / 2.0f }, header { 0.5f, 0.5f },
        pitchBar = l.pitchScrollbar.getCentre(), timeBar = l.timeScrollbar.getCentre(), divider = l.laneDivider.getCentre(),
        lane = l.velocityLane.getCentre(), column = l.pitchColumn.getCentre(), grid = l.grid.getCentre(),
        strip = l.keyboardStrip.getCentre();
    struct Case
    {
        const char* name;
        juce::Point<float> p;
        bool right, middle, readOnly, onClipEnd;
        PressTarget expected;
    };
    // A middle press on the grid beats the clip end. A right press on the divider goes to the
    // lane, and one on the clip end goes to the grid. A right press on the time scrollbar inside
    // the header still counts as a scrollbar press.
    const Case cases[] = {
        { "time scrollbar inside the header", { l.timeScrollbar.getCentreX(), l.headerHeight / 2.0f }, true, false, false, false, PressTarget::scrollbar },
        { "close box", closeBox, false, false, false, false, PressTarget::closeBox },
        { "close box, right button, read-only", closeBox, true, false, true, false, PressTarget::closeBox },
        { "close box answers 3 px above", { closeBox.x, -2.5f }, false, false, false, false, PressTarget::closeBox },
        { "audition button", audition, false, false, true, false, PressTarget::auditionButton },
        { "middle button on the grid", grid, false, true, false, true, PressTarget::middleButton },
        { "pitch scrollbar", pitchBar, true, false, false, false, PressTarget::scrollbar },
        { "time scrollbar", timeBar, false, false, true, false, PressTarget::scrollbar },
        { "right on the header", header, true, false, true, false, PressTarget::headerMenu },
        { "left on the header", header, false, false, false, false, PressTarget::background },
        { "divider", divider, false, false, true, false, PressTarget::laneDivider },
        { "right on the divider", divider, true, false, false, false, PressTarget::velocityLane },
        { "clip end over the grid", grid, false, false, false, true, PressTarget::clipEnd },
        { "right on the clip end", grid, true, false, false, true, PressTarget::grid },
        { "read-only pitch column", column, true, false, true, false, PressTarget::readOnlyPitchColumn },
        { "read-only grid", grid, false, false, true, false, PressTarget::readOnlyElsewhere },
        { "velocity lane", lane, true, false, false, false, PressTarget::velocityLane },
        { "pitch column", column, false, false, false, false, PressTarget::pitchColumn },
        { "right on the pitch column", column, true, false, false, false, PressTarget::menu },
        { "grid", grid, false, false, false, false, PressTarget::grid },
        { "right on the keyboard strip", strip, true, false, false, false, PressTarget::menu },
        { "left on the keyboard strip", strip, false, false, false, false, PressTarget::background },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ ((int) noteeditor::classifyPress (l, c.p, c.right, c.middle, c.readOnly, c.onClipEnd), (int) c.expected);
    }
}
} // namespace

namespace
{
// classifyGridPress takes the hit note index (-1 for none), its edge (0 body, 1 start, 2 end, as
// hitTestNote reports), the governing modifier and the click count. A right press always gives the
// menu band.
TEST (NoteEditorInteraction, AGridPressStartsTheGestureItsNoteEdgeModifierAndClicksAskFor)
{
    using noteeditor::GridPress;
    struct Case
    {
        const char* name;
        int note, edge, modifier, clicks;
        bool right;
        GridPress expected;
    };
    // A double click draws on empty space even with Shift, and deletes on a plain body or an Alt
    // start edge. Alt on the body, Ctrl and Shift on a note keep their own gestures; Ctrl copies
    // and moves whatever edge is hit.
    const Case cases[] = {
        { "right on a note", 3, 0, noteeditor::modNone, 1, true, GridPress::menuBand },
        { "right double click on nothing", -1, 0, noteeditor::modCtrl, 2, true, GridPress::menuBand },
        { "nothing, double click", -1, 0, noteeditor::modNone, 2, false, GridPress::drawNote },
        { "nothing, Ctrl", -1, 0, noteeditor::modCtrl, 1, false, GridPress::drawNote },
        { "nothing, Shift", -1, 0, noteeditor::modShift, 1, false, GridPress::additiveBand },
        { "nothing, Shift double click draws", -1, 0, noteeditor::modShift, 2, false, GridPress::drawNote },
        { "nothing", -1, 0, noteeditor::modNone, 1, false, GridPress::band },
        { "nothing, Alt", -1, 0, noteeditor::modAlt, 1, false, GridPress::band },
        { "body, Alt", 3, 0, noteeditor::modAlt, 1, false, GridPress::velocity },
        { "body, Alt double click", 3, 0, noteeditor::modAlt, 2, false, GridPress::velocity },
        { "end edge, Alt", 3, 2, noteeditor::modAlt, 1, false, GridPress::resizeEnd },
        { "start edge, Alt double click deletes", 3, 1, noteeditor::modAlt, 2, false, GridPress::deleteNote },
        { "note, Shift", 3, 2, noteeditor::modShift, 2, false, GridPress::toggleBand },
        { "body double click", 3, 0, noteeditor::modNone, 2, false, GridPress::deleteNote },
        { "body, Ctrl double click copies", 3, 0, noteeditor::modCtrl, 2, false, GridPress::copyMove },
        { "end edge, Ctrl", 3, 2, noteeditor::modCtrl, 1, false, GridPress::copyMove },
        { "body", 0, 0, noteeditor::modNone, 1, false, GridPress::move },
        { "start edge", 0, 1, noteeditor::modNone, 1, false, GridPress::resizeStart },
        { "end edge", 0, 2, noteeditor::modNone, 1, false, GridPress::resizeEnd },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ ((int) noteeditor::classifyGridPress (c.note, c.edge, c.modifier, c.clicks, c.right), (int) c.expected);
    }
}
} // namespace

namespace
{
// A right press gives the menu and a double click fits the view. A press on or just beside a thumb
// drags it, one farther along the bar jumps, and the time thumb's ends resize it.
TEST (NoteEditorInteraction, AScrollbarPressFitsJumpsOrDragsByWhereItLands)
{
    using noteeditor::ScrollbarPress;
    const auto l = noteeditor::computeLayout (600, 400, 40);
    const auto pitchThumb = noteeditor::pitchThumbArea (l, 48, 72);
    const auto timeThumb = noteeditor::timeThumbArea (l, 1000.0, 3000.0, 8000.0);
    // The thumb must be wider than four times edgeGrabPx, so its edge zones and middle are
    // separate cases.
    ASSERT_GT (timeThumb.getWidth(), 4.0f * noteeditor::edgeGrabPx);
    const float pitchX = l.pitchScrollbar.getCentreX(), timeY = l.timeScrollbar.getCentreY();
    struct Case
    {
        const char* name;
        juce::Point<float> p;
        bool right;
        int clicks;
        ScrollbarPress expected;
    };
    const Case cases[] = {
        { "right on the pitch thumb", pitchThumb.getCentre(), true, 1, ScrollbarPress::menu },
        { "right double click on the time bar", timeThumb.getCentre(), true, 2, ScrollbarPress::menu },
        { "double click on the pitch bar", pitchThumb.getCentre(), false, 2, ScrollbarPress::fitPitch },
        { "double click on the time bar", { l.timeScrollbar.getRight() - 2.0f, timeY }, false, 2, ScrollbarPress::fitTime },
        { "on the pitch thumb", pitchThumb.getCentre(), false, 1, ScrollbarPress::pitchDrag },
        { "1 px above the pitch thumb", { pitchX, pitchThumb.getY() - 1.0f }, false, 1, ScrollbarPress::pitchDrag },
        { "3 px below the pitch thumb", { pitchX, pitchThumb.getBottom() + 3.0f }, false, 1, ScrollbarPress::pitchJump },
        { "top of the pitch bar", { pitchX, l.grid.getY() + 1.0f }, false, 1, ScrollbarPress::pitchJump },
        { "on the time thumb", timeThumb.getCentre(), false, 1, ScrollbarPress::timeDrag },
        { "the time thumb's left edge", { timeThumb.getX() + 1.0f, timeY }, false, 1, ScrollbarPress::thumbLeft },
        { "the time thumb's right edge", { timeThumb.getRight() - 1.0f, timeY }, false, 1, ScrollbarPress::thumbRight },
        { "the time bar's far end", { l.timeScrollbar.getRight() - 2.0f, timeY }, false, 1, ScrollbarPress::timeJump },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ ((int) noteeditor::classifyScrollbarPress (l, c.p, pitchThumb, timeThumb, c.right, c.clicks), (int) c.expected);
    }

    // A jump centres the view on the pressed place, on either bar.
    EXPECT_DOUBLE_EQ (noteeditor::pitchJumpLowest (l, l.grid.getY(), 24.0), 115.0);
    EXPECT_DOUBLE_EQ (noteeditor::pitchJumpLowest (l, l.grid.getY() + l.gridHeight / 2.0f, 24.0), 51.5);
    EXPECT_DOUBLE_EQ (noteeditor::pitchJumpLowest (l, l.grid.getBottom() + 50.0f, 24.0), -12.0);
    // The bar's middle is 4000 of 8000 ms, so a 2000 ms view centred there starts at 3000.
    EXPECT_DOUBLE_EQ (noteeditor::timeJumpStartMs (l, l.timeScrollbar.getCentreX(), 8000.0, 2000.0), 3000.0);

    // The pitch thumb spans the visible pitches over the grid's height, and is never under 10 pixels.
    const auto whole = noteeditor::pitchThumbArea (l, 0, 127);
    // All pitches 0..127 fill the grid's full height.
    EXPECT_FLOAT_EQ (whole.getY(), l.grid.getY());
    EXPECT_FLOAT_EQ (whole.getHeight(), l.gridHeight);
    EXPECT_FLOAT_EQ (noteeditor::pitchThumbArea (l, 60, 60).getHeight(), 10.0f);
}
} // namespace

namespace
{
// classifyWheel chooses by the turn's direction and the area under the pointer, returning
// byModifier for vertical turns over the grid or lane. classifyModifiedWheel then resolves those
// by the governing modifier, the read-only state and what lies under the pointer.
TEST (NoteEditorInteraction, AWheelTurnActsByItsDirectionTheAreaAndTheGoverningModifier)
{
    using noteeditor::WheelAction;
    const auto l = noteeditor::computeLayout (600, 400, 40);
    const auto grid = l.grid.getCentre(), pitchBar = l.pitchScrollbar.getCentre(), timeBar = l.timeScrollbar.getCentre();
    struct AreaCase
    {
        const char* name;
        juce::Point<float> p;
        double dx, dy;
        WheelAction expected;
    };
    // 0.15 across with 0.1 down still counts as vertical, while 0.2 across with 0.1 down counts as
    // horizontal.
    const AreaCase areas[] = {
        { "no turn", grid, 0.0, 0.0, WheelAction::none },
        { "a tiny horizontal turn", grid, 0.000001, 0.0, WheelAction::none },
        { "horizontal over the grid", grid, 0.2, 0.1, WheelAction::shiftTime },
        { "horizontal over the pitch bar", pitchBar, -0.2, 0.0, WheelAction::scrollPitchBar },
        { "horizontal over the time bar", timeBar, 0.2, 0.0, WheelAction::shiftTime },
        { "diagonal counts as vertical", grid, 0.15, 0.1, WheelAction::byModifier },
        { "vertical over the time bar", timeBar, 0.0, 0.1, WheelAction::zoomTimeCentre },
        { "vertical over the pitch bar", pitchBar, 0.0, -0.1, WheelAction::zoomPitchCentre },
        { "vertical over the lane", l.velocityLane.getCentre(), 0.0, 0.1, WheelAction::byModifier },
    };
    for (const auto& c : areas)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ ((int) noteeditor::classifyWheel (l, c.p, c.dx, c.dy), (int) c.expected);
    }

    struct ModifierCase
    {
        const char* name;
        int modifier;
        bool readOnly, overLane, onNoteBody;
        WheelAction expected;
    };
    // Ctrl zooms time even when read-only. Alt nudges velocity over the lane or a note only while
    // editable, and otherwise zooms pitch. With no modifier the wheel scrolls pitch whatever lies
    // under the pointer.
    const ModifierCase modifiers[] = {
        { "Ctrl", noteeditor::modCtrl, true, true, true, WheelAction::zoomTimeAtPointer },
        { "Alt over the lane", noteeditor::modAlt, false, true, false, WheelAction::nudgeLaneVelocity },
        { "Alt over a note", noteeditor::modAlt, false, false, true, WheelAction::nudgeNoteVelocity },
        { "Alt elsewhere", noteeditor::modAlt, false, false, false, WheelAction::zoomPitchAtPointer },
        { "Alt over the lane, read-only", noteeditor::modAlt, true, true, false, WheelAction::zoomPitchAtPointer },
        { "Alt over a note, read-only", noteeditor::modAlt, true, false, true, WheelAction::zoomPitchAtPointer },
        { "Shift", noteeditor::modShift, false, false, true, WheelAction::scrollTime },
        { "nothing held", noteeditor::modNone, false, true, true, WheelAction::scrollPitch },
    };
    for (const auto& c : modifiers)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ ((int) noteeditor::classifyModifiedWheel (c.modifier, c.readOnly, c.overLane, c.onNoteBody), (int) c.expected);
    }
}
} // namespace
