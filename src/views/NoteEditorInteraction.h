#pragma once

#include "views/NoteEditorGeometry.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

// The note editor's gesture rules as plain numbers: which modifier governs a gesture, when the grid is
// bypassed, the thresholds that turn a click into a drag, what the view gestures (scrollbars, thumb edges,
// middle-button pan and zoom, pitch column zoom, lane divider) make of the pointer's travel since the
// press, and how the wheel turns into zoom factors and velocity steps. The component hands in positions,
// held modifiers and the geometry it lays out, and applies what comes back, so every rule here runs in
// tests without a window. Message thread.

namespace noteeditor
{
// Thresholds in pixels.
constexpr float hitSlopPx = 3.0f;      // the close box and the audition button answer a little outside
constexpr float handleGrabPx = 6.0f;   // a velocity handle is grabbed within this distance
constexpr float bandMovePx = 6.0f;     // a band shorter than this is a click
constexpr float lineStartPx = 4.0f;    // a lane line starts once the pointer moved this far
constexpr float columnDragPx = 5.0f;   // a pitch column press becomes a zoom drag beyond this
constexpr float drawMovePx = 3.0f;     // a drawn note keeps its length until the pointer moved further
constexpr int defaultLaneHeight = 34;

// The modifier that governs a gesture; the numbers are those the gesture code compares against.
enum Modifier
{
    modNone = 0, modCtrl = 1, modAlt = 2, modShift = 3
};

// Modifier keys held at one event.
struct HeldModifiers
{
    bool ctrl = false; // the command modifier
    bool alt = false;
    bool shift = false;

    bool isHeld (int modifier) const noexcept;
    bool any() const noexcept { return ctrl || alt || shift; }
};

// A visible range of time (milliseconds) and of pitches, as the view gestures request it; the component
// clamps it as it clamps every view change.
struct TimeSpan
{
    double startMs = 0.0, endMs = 0.0;
};

struct PitchSpan
{
    double lowest = 0.0, count = 0.0;
};

// What a wheel event asks for: v the scroll in wheel steps, z the same as the view direction takes it,
// factor the zoom (0.5 to 2) one step of z makes.
struct WheelMotion
{
    double v = 0.0, z = 0.0, factor = 1.0;
};

// dy of a vertical wheel event: smooth (trackpad) deltas count three times.
WheelMotion wheelMotion (double deltaY, bool isSmooth, bool isReversed) noexcept;
// A horizontal wheel event shifts the view by this fraction of what is visible (0 when none).
double horizontalWheelShift (double deltaX) noexcept;
// The view moves this many milliseconds under Shift + wheel.
double shiftWheelScrollMs (double v, double visibleSpanMs) noexcept;

// What a wheel turn does.
enum class WheelAction
{
    none,               // no turn worth a step
    scrollPitchBar,     // mostly horizontal over the pitch bar: scrolls the pitches
    shiftTime,          // mostly horizontal elsewhere: shifts the visible time
    zoomTimeCentre,     // over the time bar: zooms the time around the grid's centre
    zoomPitchCentre,    // over the pitch bar: zooms the pitches around the grid's centre
    byModifier,         // over the rest: the governing modifier decides (classifyModifiedWheel)
    zoomTimeAtPointer,  // Ctrl
    nudgeLaneVelocity,  // Alt over the velocity lane: the velocity of the note there
    nudgeNoteVelocity,  // Alt over a note's body
    zoomPitchAtPointer, // Alt elsewhere
    scrollTime,         // Shift
    scrollPitch         // no modifier
};

// Where the wheel acts before the modifiers count.
WheelAction classifyWheel (const Layout& layout, juce::Point<float> p, double deltaX, double deltaY) noexcept;
// overLane: the pointer is over the velocity lane; onNoteBody: over a note's body in the grid.
WheelAction classifyModifiedWheel (int modifier, bool readOnly, bool overLane, bool onNoteBody) noexcept;

// What a press starts, by where it lands; the areas take precedence in this order.
enum class PressTarget
{
    closeBox,            // closes the editor
    auditionButton,      // flips the audition switch
    middleButton,        // pan, or zoom with Ctrl
    scrollbar,           // either scrollbar
    headerMenu,          // right button on the header: the menu, unless read-only
    laneDivider,         // left button: resize the lane, or fold it on a double click
    clipEnd,             // left button on the clip end marker
    readOnlyPitchColumn, // read-only: the pitch column still sounds its pitch
    readOnlyElsewhere,   // read-only: nothing else answers
    velocityLane,
    pitchColumn,         // the right button opens the menu there
    grid,
    menu,                // the right button anywhere else
    background           // the left button anywhere else: clears the selection
};

// onClipEnd: the point is on the clip end marker (the owner's hit test, which needs the notes).
PressTarget classifyPress (const Layout& layout, juce::Point<float> p, bool rightButton, bool middleButton, bool readOnly,
                           bool onClipEnd) noexcept;

// What a press on the note grid starts.
enum class GridPress
{
    menuBand,     // right button: a band that opens the note menu when released unmoved
    drawNote,     // empty place, double click or Ctrl: a new note, dragged to length
    additiveBand, // empty place with Shift: a band adding to the selection
    band,         // empty place: a band replacing the selection
    velocity,     // a note's body with Alt: drag its velocity
    toggleBand,   // a note with Shift: toggles it if released unmoved, else a band adding to the selection
    deleteNote,   // double click on a note: deletes it with the selection it belongs to
    copyMove,     // a note with Ctrl: moving copies
    move,         // a note's body
    resizeStart,  // a note's start edge
    resizeEnd     // a note's end edge
};

// noteIndex -1 when the press hits no note; edge 0 body, 1 start, 2 end; modifier the governing Modifier.
GridPress classifyGridPress (int noteIndex, int edge, int modifier, int clicks, bool rightButton) noexcept;

// What a press on either scrollbar does.
enum class ScrollbarPress
{
    menu,       // the right button: the note menu, unless read-only
    fitPitch,   // double click on the pitch bar: the pitches fit the clip, the time stays
    fitTime,    // double click on the time bar: the time fits the clip, the pitches stay
    pitchJump,  // pitch bar beyond 2 pixels of its thumb: the view centres there, then drags
    pitchDrag,  // on the pitch thumb
    thumbLeft,  // an edge of the time thumb
    thumbRight,
    timeJump,   // time bar outside its thumb: the view centres there, then drags
    timeDrag    // on the time thumb
};

// The thumb of the pitch scrollbar for the visible pitches, at least 10 pixels tall.
juce::Rectangle<float> pitchThumbArea (const Layout& layout, int lowestVisiblePitch, int highestVisiblePitch) noexcept;
ScrollbarPress classifyScrollbarPress (const Layout& layout, juce::Point<float> p, juce::Rectangle<float> pitchThumb,
                                       juce::Rectangle<float> timeThumb, bool rightButton, int clicks) noexcept;
// The lowest pitch that centres pitchCount pitches on a pitch bar press at y.
double pitchJumpLowest (const Layout& layout, float y, double pitchCount) noexcept;
// The visible start that centres spanMs on a time bar press at x.
double timeJumpStartMs (const Layout& layout, float x, double timelineMs, double spanMs) noexcept;

// A band (rubber-band selection) from start to end is a drag, not a click.
bool isBandDrag (juce::Point<float> start, juce::Point<float> end) noexcept;

class NoteEditorInteraction
{
public:
    // ---- Modifiers: the one pressed last among those still held governs ----
    void trackModifiers (HeldModifiers mods);
    int getModifierMode (HeldModifiers mods) const noexcept;

    // While notes are dragged on a grid coarser than 1 ms, Alt or Shift bypasses the grid. True when the
    // state changed, so the owner reports it.
    bool updateSnapBypass (bool dragsNotes, double gridMs, HeldModifiers mods);
    // The release ends any bypass; true when one was on.
    bool endSnapBypass();
    bool isSnapBypassed() const noexcept { return snapBypassed; }

    // ---- View gestures: the press stores the view, each drag derives the view from the travel ----
    struct PressedView
    {
        juce::Point<float> position;
        double visibleStartMs = 0.0, visibleSpanMs = 1.0, lowestPitch = 0.0, pitchCount = 25.0;
    };
    void pressView (juce::Point<float> p, double visibleStartMs, double visibleEndMs, double lowestPitch, double pitchCount);

    // The pitch scrollbar: vertical travel scrolls over the grid height G, horizontal travel zooms.
    PitchSpan dragPitchScroll (juce::Point<float> p, float gridHeight) const noexcept;
    // The time scrollbar: horizontal travel scrolls over the bar's width, vertical travel zooms.
    TimeSpan dragTimeScroll (juce::Point<float> p, float barWidth, double timelineMs) const noexcept;
    // A thumb edge: the pointer's place on the bar sets that edge, the other stays.
    TimeSpan dragThumbEdge (bool leftEdge, float x, float barX, float barWidth, double timelineMs) const noexcept;
    // The middle button: the view follows the pointer.
    TimeSpan panTime (juce::Point<float> p, float gridWidth) const noexcept;
    PitchSpan panPitch (juce::Point<float> p, float gridHeight) const noexcept;
    // Ctrl + middle button: upward travel zooms in around the time under the press.
    void setZoomAnchor (double ms) noexcept { zoomAnchorMs = ms; }
    TimeSpan dragZoom (juce::Point<float> p, double timelineMs) const noexcept;

    // ---- The pitch column: a press sounds its pitch, travel beyond columnDragPx zooms around it ----
    void pressPitchColumn (juce::Point<float> p, float gridBottom, float rowHeight, double lowestPitch, double pitchCount);
    // True the first time the pointer travelled far enough to turn the press into a zoom drag.
    bool startsPitchColumnDrag (juce::Point<float> p);
    bool isPitchColumnDragged() const noexcept { return columnDragged; }
    PitchSpan dragPitchColumn (juce::Point<float> p, float gridBottom, float gridHeight) const noexcept;

    // ---- The lane divider: the lane grows by the upward travel ----
    void pressLaneDivider (float y, int laneHeight) noexcept;
    int dragLaneDivider (float y) const noexcept;
    // A double click on the divider folds the lane (0) or restores it: the lane height to set.
    int toggleLaneHeight (int laneHeight) noexcept;

    // ---- Wheel velocity: Alt + wheel steps velocities by whole steps, carrying the fraction ----
    int takeWheelVelocitySteps (double z, bool inertial) noexcept;

private:
    std::vector<int> modifierOrder;        // 1 Ctrl, 2 Alt, 3 Shift in the order they were pressed
    bool snapBypassed = false;
    PressedView pressed;
    double zoomAnchorMs = 0.0;
    juce::Point<float> columnPressPosition;
    double columnPressPitchCount = 25.0, columnAnchorPitch = 0.0;
    bool columnDragged = false;
    float dividerPressY = 0.0f;
    int dividerPressHeight = 0;
    int rememberedLaneHeight = defaultLaneHeight;
    double velocityWheelRemainder = 0.0;
};
} // namespace noteeditor
