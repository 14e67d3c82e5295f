// The keyboard's gesture machine without a window: presses, drags and releases at key positions with
// modifiers, key commands and file drags, checked by the selection they leave and the callbacks they make.

#include "views/KeyboardInteraction.h"

#include <gtest/gtest.h>

#include "views/KeyboardTestKeys.h"

#include <string>

namespace
{
using vexillo::test::designKeys;
using vexillo::test::melody;

// Joins the keys in ascending set order with commas. An empty set gives an empty string, which is
// why a cleared selection logs as "sel  @-1" with two spaces.
juce::String keyList (const std::set<int>& keys)
{
    juce::StringArray parts;
    for (const auto key : keys)
        parts.add (juce::String (key));
    return parts.joinIntoString (",");
}

// Each callback turns its arguments into one text line in heard. A test then checks both which
// callbacks ran and their order by comparing takeCalls() with a list of strings.
class KeyboardInteraction : public testing::Test
{
protected:
    void SetUp() override
    {
        // Only 60, 62 and 64 get clips; keys such as 65 and 67 stay empty. Many cases below differ
        // just by whether the pressed key holds a clip.
        model.setKeys (designKeys());
        for (const auto key : { 60, 62, 64 })
            model.setKeySequence (key, melody ({ key }));

        callbacks.onKeyDown = [this] (int key, float velocity) { log ("down " + juce::String (key) + " " + juce::String (velocity)); };
        callbacks.onKeyUp = [this] (int key) { log ("up " + juce::String (key)); };
        callbacks.onModifierTap = [this] (int offset) { log ("tap " + juce::String (offset)); };
        callbacks.onSelectionChanged = [this] (const std::set<int>& keys, int key) { log ("sel " + keyList (keys) + " @" + juce::String (key)); };
        callbacks.onKeysnapKeyClick = [this] (int key) { log ("snap " + juce::String (key)); };
        callbacks.onDeleteKeys = [this] (const std::set<int>& keys) { log ("delete " + keyList (keys)); };
        callbacks.onCopyKeys = [this] (const std::set<int>& keys, bool cut) { log ((cut ? "cut " : "copy ") + keyList (keys)); };
        callbacks.onPasteKeys = [this] (const std::set<int>& keys, bool transpose, bool mix)
        { log ("paste " + keyList (keys) + (transpose ? " transpose" : "") + (mix ? " mix" : "")); };
        // The returned endDrag tells the keyboard whether the owner took the drag over; tests set
        // it to true to end a clip drag early.
        callbacks.onDragKeys = [this] (const std::set<int>& keys, int key, juce::Point<int> screen, bool copy, bool mix,
                                       bool transpose, bool released)
        {
            log ("drag " + keyList (keys) + " @" + juce::String (key) + (copy ? " copy" : "") + (mix ? " mix" : "")
                 + (transpose ? " transpose" : "") + (released ? " released" : "") + " " + screen.toString());
            return endDrag;
        };
        callbacks.onContextMenu = [this] (int key, juce::Point<int> screen) { log ("menu " + juce::String (key) + " " + screen.toString()); };
        callbacks.onDoubleClick = [this] (int key) { log ("double " + juce::String (key)); };
        callbacks.onOpenKey = [this] (int key) { log ("open " + juce::String (key)); };
        callbacks.onQuantizeKeys = [this] (const std::set<int>& keys) { log ("quantize " + keyList (keys)); };
        callbacks.onToggleSnapping = [this] { log ("snapping"); };
        callbacks.onFilesDropped = [this] (const juce::StringArray& files, int key)
        { log ("dropped " + files.joinIntoString ("|") + " on " + juce::String (key)); };
    }

    void log (const juce::String& line) { heard.push_back (line.toStdString()); }

    // Returns the calls logged so far and empties the log, so each check sees only what happened
    // since the previous one.
    std::vector<std::string> takeCalls()
    {
        auto result = heard;
        heard.clear();
        return result;
    }

    // The middle of a white key low down, or of a black key; keyboard coordinates.
    juce::Point<float> at (int note) const
    {
        // findKey's result is used without a check, so note must be a key of the design layout.
        // White keys are hit at y 220, below the black keys, which end at y 158 in the model
        // test's hit cases, so the point never lands on a black neighbour.
        const auto* key = model.findKey (note);
        return key->isBlack ? key->bounds.getCentre() : juce::Point<float> (key->bounds.getCentreX(), 220.0f);
    }

    PointerEvent event (juce::Point<float> position, PointerModifiers mods = {}, int clicks = 1) const
    {
        // The screen position is the rounded keyboard position shifted by (1000, 500), so logged
        // screen points differ from keyboard coordinates. clicks carries the press count that the
        // double-press tests raise to 2.
        return { position, position.roundToInt() + juce::Point<int> (1000, 500), mods, clicks };
    }

    void press (int note, PointerModifiers mods = {}, int clicks = 1) { pressKeyboard (model, callbacks, event (at (note), mods, clicks)); }
    void dragTo (juce::Point<float> position, PointerModifiers mods = {}) { dragKeyboard (model, callbacks, event (position, mods)); }
    void dragTo (int note, PointerModifiers mods = {}) { dragTo (at (note), mods); }
    void release (int note, PointerModifiers mods = {}) { releaseKeyboard (model, callbacks, event (at (note), mods)); }
    void click (int note, PointerModifiers mods = {})
    {
        press (note, mods);
        release (note, mods);
    }
    // Sends a key press with no text character and returns only whether the keyboard used it; the
    // calls it caused are read separately with takeCalls.
    bool command (int code, juce::ModifierKeys mods = {})
    {
        return pressKeyCommand (model, callbacks, juce::KeyPress (code, mods, 0)).used;
    }

    // PointerModifiers is filled by position: the first flag gives Shift, the second Ctrl and the
    // fourth a right-button press. The third is the one that adds mix in the modifier-change test.
    static constexpr PointerModifiers shift { true, false, false, false };
    static constexpr PointerModifiers ctrl { false, true, false, false };
    static constexpr PointerModifiers right { false, false, false, true };

    KeyboardModel model;
    KeyboardCallbacks callbacks;
    std::vector<std::string> heard;
    // The value onDragKeys returns; false keeps a clip drag on the keyboard.
    bool endDrag = false;
};

TEST_F (KeyboardInteraction, SelectionGesturesFollowTheClickTable)
{
    struct Step
    {
        int note;
        PointerModifiers mods;
    };
    struct Case
    {
        const char* what;
        std::set<int> before;
        int anchorBefore;
        std::vector<Step> clicks;
        std::set<int> after;
        int anchorAfter;
    };
    // Rows run one after another on the same model, with selection and anchor set from each row.
    // Each step is a full click, so rules decided on release are covered too. Keys 48 to 59 are
    // the modifier octave: a Shift range skips them (45 to 61) and a plain click on 50 clears the
    // selection. Ctrl on a key without a clip (65, 67) toggles at once, while removing a clip key
    // (60) waits for the release.
    const Case cases[] = {
        { "plain click selects one key", {}, -1, { { 65, {} } }, { 65 }, 65 },
        { "plain click replaces the selection", { 60, 62 }, 60, { { 65, {} } }, { 65 }, 65 },
        { "click on the only selected key empties it", { 65 }, 65, { { 65, {} } }, {}, -1 },
        { "click on one of several selected keys keeps only it", { 60, 62, 64 }, 60, { { 62, {} } }, { 62 }, 62 },
        { "Shift-click without an anchor selects the key", {}, -1, { { 65, shift } }, { 65 }, 65 },
        { "Shift-click extends from the anchor on release", { 60 }, 60, { { 65, shift } }, { 60, 61, 62, 63, 64, 65 }, 60 },
        { "Shift-click extends without removing", { 70, 72 }, 72, { { 68, shift } }, { 68, 69, 70, 71, 72 }, 72 },
        { "Shift-click skips the modifier octave", { 45 }, 45, { { 61, shift } }, { 45, 46, 47, 60, 61 }, 45 },
        { "Ctrl-click toggles a key without a clip in", { 65 }, 65, { { 67, ctrl } }, { 65, 67 }, 67 },
        { "Ctrl-click toggles a key without a clip out", { 65, 67 }, 65, { { 67, ctrl } }, { 65 }, 67 },
        { "Ctrl-click adds a key with a clip", { 65 }, 65, { { 60, ctrl } }, { 60, 65 }, 60 },
        { "Ctrl-click on a selected clip deselects it on release", { 60, 65 }, 60, { { 60, ctrl } }, { 65 }, 60 },
        { "Ctrl-click on the last selected clip clears the anchor", { 60 }, 60, { { 60, ctrl } }, {}, -1 },
        { "right click selects an unselected key", { 65 }, 65, { { 62, right } }, { 62 }, 62 },
        { "right click keeps a selection holding the key", { 60, 62 }, 60, { { 62, right } }, { 60, 62 }, 60 },
        { "a modifier key clears the selection", { 60, 62 }, 60, { { 50, {} } }, {}, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        model.selection = c.before;
        model.anchorKey = c.anchorBefore;
        for (const auto& step : c.clicks)
            click (step.note, step.mods);
        EXPECT_EQ (model.selection, c.after);
        EXPECT_EQ (model.anchorKey, c.anchorAfter);
        // Each row's calls are dropped so they cannot leak into later rows.
        heard.clear();
    }
}

TEST_F (KeyboardInteraction, ReportsEverySelectionPressEvenWhenNothingChanged)
{
    model.selection = { 60, 62 };
    model.anchorKey = 60;
    press (62);
    // Pressing a key that is already selected only re-reports the unchanged selection. Narrowing
    // to the pressed key waits for the release, because a drag from there must carry the whole
    // selection.
    EXPECT_EQ (takeCalls(), (std::vector<std::string> { "sel 60,62 @60" })) << "a press on a selected key decides on release";
    release (62);
    EXPECT_EQ (takeCalls(), (std::vector<std::string> { "sel 62 @62" }));
    click (62);
    // A full click on the sole selected key reports it once more on the press, then empties the
    // selection and the anchor on the release.
    EXPECT_EQ (takeCalls(), (std::vector<std::string> { "sel 62 @62", "sel  @-1" }));
}

TEST_F (KeyboardInteraction, DragFromAnEmptyKeySelectsARangeAndNeverDragsClips)
{
    press (65);
    // A 4 px move stays under the 5 px drag threshold.
    dragTo (at (65) + juce::Point<float> (4.0f, 0.0f));
    EXPECT_FALSE (model.gesture.dragStarted) << "below 5 px";
    dragTo (67);
    dragTo (69);
    // The range runs from the pressed key to the key under the pointer, so 65 to 69 selects five
    // keys. The pressed key becomes the anchor on release.
    EXPECT_EQ (model.selection, (std::set<int> { 65, 66, 67, 68, 69 }));
    dragTo (67);
    EXPECT_EQ (model.selection, (std::set<int> { 65, 66, 67 })) << "dragging back shrinks the range";
    release (67);
    EXPECT_EQ (model.anchorKey, 65);
    // 65 holds no clip, so no call may start with "drag"; rfind from position 0 checks only the
    // prefix.
    for (const auto& call : takeCalls())
        EXPECT_EQ (call.rfind ("drag", 0), std::string::npos) << call;

    press (47);
    dragTo (52);
    EXPECT_EQ (model.selection, (std::set<int> { 47 })) << "the modifier octave is never part of a range";
    // x 2000 is past the last key, whose right edge is at 1176 in the model test, so no key is
    // hit.
    dragTo (juce::Point<float> (2000.0f, 10.0f));
    EXPECT_EQ (model.selection, (std::set<int> { 47 })) << "off the keys nothing changes";
    release (47);
}

TEST_F (KeyboardInteraction, DragFromAClipDragsTheSelection)
{
    model.selection = { 60, 62 };
    model.anchorKey = 60;
    press (62);
    takeCalls();
    dragTo (65);
    // The pressed key 62 is reported as the drag's key throughout. Transpose is on when Shift is
    // not held, and Ctrl adds copy.
    dragTo (67, ctrl);
    release (67);
    const auto calls = takeCalls();
    // Exactly three calls: two moves and the final released one, with no selection report after
    // the release.
    ASSERT_EQ (calls.size(), 3u);
    EXPECT_EQ (calls[0].rfind ("drag 60,62 @62 transpose ", 0), 0u) << calls[0];
    EXPECT_EQ (calls[1].rfind ("drag 60,62 @62 copy transpose ", 0), 0u) << calls[1];
    EXPECT_EQ (calls[2].rfind ("drag 60,62 @62 copy transpose released", 0), 0u)
        << "Ctrl up at release, but copy was set during the drag: " << calls[2];
    EXPECT_EQ (model.selection, (std::set<int> { 60, 62 })) << "a drag cancels the pending sole selection";
}

TEST_F (KeyboardInteraction, ShiftDragDragsClipsAndFirstSelectsThePressedKey)
{
    model.selection = { 70 };
    model.anchorKey = 70;
    press (64, shift);
    dragTo (67, shift);
    EXPECT_EQ (model.selection, (std::set<int> { 64 }));
    release (67, shift);
    const auto calls = takeCalls();
    ASSERT_GE (calls.size(), 3u);
    // The first call is not checked. The second shows that the Shift press on the clip key 64
    // first made it the sole selection and anchor, so the drag carries only 64. The third call is
    // a move during the drag, not the release.
    EXPECT_EQ (calls[1], "sel 64 @64");
    EXPECT_EQ (calls[2].rfind ("drag 64 @64 released", 0), std::string::npos);
    EXPECT_EQ (calls[2].rfind ("drag 64 @64 ", 0), 0u) << calls[2];
    EXPECT_EQ (calls.back().find ("transpose"), std::string::npos) << "Shift keeps the pitches";
}

TEST_F (KeyboardInteraction, CtrlDragOnASelectedClipCopiesAndKeepsItSelected)
{
    model.selection = { 60, 62 };
    model.anchorKey = 62;
    // By the click table, Ctrl on a selected clip would deselect it on release; the drag that
    // follows cancels that, so 60 stays selected.
    press (60, ctrl);
    dragTo (65, ctrl);
    EXPECT_TRUE (wantsCopyCursor (model.gesture));
    release (65, ctrl);
    EXPECT_EQ (model.selection, (std::set<int> { 60, 62 }));
    EXPECT_FALSE (wantsCopyCursor (model.gesture));
}

TEST_F (KeyboardInteraction, ModifierChangesReReportADragAtOnce)
{
    model.selection = { 60 };
    press (60);
    dragTo (65);
    takeCalls();
    // The given modifiers are compared with those of the running drag, so plain modifiers after a
    // plain drag change nothing. (7, 8) is the screen point used for any report.
    changeDragModifiers (model, callbacks, {}, { 7, 8 });
    EXPECT_TRUE (takeCalls().empty()) << "nothing changed";
    // Switching to Ctrl re-reports the drag at once, at the given point and with copy added, and
    // asks the owner to update the cursor.
    const auto reaction = changeDragModifiers (model, callbacks, ctrl, { 7, 8 });
    EXPECT_TRUE (reaction.updateCursor);
    EXPECT_EQ (takeCalls(), (std::vector<std::string> { "drag 60 @60 copy transpose 7, 8" }));
    EXPECT_TRUE (wantsCopyCursor (model.gesture));
    // The third flag adds mix while the second keeps copy.
    changeDragModifiers (model, callbacks, { false, true, true, false }, { 7, 8 });
    EXPECT_EQ (takeCalls(), (std::vector<std::string> { "drag 60 @60 copy mix transpose 7, 8" }));
    release (65);

    // 65 holds no clip, so this press starts a range drag, which has no clip drag to re-report.
    press (65);
    dragTo (67);
    takeCalls();
    changeDragModifiers (model, callbacks, ctrl, { 7, 8 });
    EXPECT_TRUE (takeCalls().empty()) << "range drags ignore modifiers";
    release (67);
}

TEST_F (KeyboardInteraction, ADragTheOwnerTakesOverEndsOnTheKeyboard)
{
    model.selection = { 60, 62 };
    model.anchorKey = 60;
    press (62);
    // With endDrag true, the first report ends the gesture. The later move and the release then
    // report nothing, and the pending narrowing of the selection to 62 never happens.
    endDrag = true;
    dragTo (67);
    EXPECT_FALSE (model.gesture.armed);
    endDrag = false;
    dragTo (69);
    takeCalls();
    release (69);
    EXPECT_EQ (takeCalls(), std::vector<std::string>()) << "no final drag call, no sole selection";
    EXPECT_EQ (model.selection, (std::set<int> { 60, 62 }));

    // By the click table, Ctrl on the selected clip 60 would remove it on release; once the owner
    // has taken the drag, the release leaves it selected.
    press (60, ctrl);
    endDrag = true;
    dragTo (67, ctrl);
    release (67);
    EXPECT_EQ (model.selection, (std::set<int> { 60, 62 })) << "a Ctrl drag that left keeps its key selected";
}

// The owner may hold a drag back (an earlier drag-out still ending) and ask for it again once it can take it:
// the drag is reported where the pointer last was, with its modifiers, and ends when the owner takes it over.
// Nothing is reported for a gesture already let go, nor for a range drag.
TEST_F (KeyboardInteraction, ADragReportedAgainIsWhereThePointerLastWasAndEndsWhenTaken)
{
    model.selection = { 60 };
    press (60);
    dragTo (67, ctrl);
    takeCalls();
    // repeatClipDrag resends the last report: the key, and the Ctrl modifiers from the move to 67,
    // at that move's screen position. lastPosition rebuilds that position with the same offset
    // that event() adds.
    repeatClipDrag (model, callbacks);
    const auto lastPosition = event (at (67)).screenPosition.toString().toStdString();
    EXPECT_EQ (takeCalls(), (std::vector<std::string> { "drag 60 @60 copy transpose " + lastPosition }));
    EXPECT_TRUE (model.gesture.armed) << "the owner held it back again";
    endDrag = true;
    // Now the callback returns true, so this resend hands the drag over and disarms the gesture;
    // the next resend and the release add nothing.
    repeatClipDrag (model, callbacks);
    EXPECT_EQ (takeCalls().size(), 1u);
    EXPECT_FALSE (model.gesture.armed) << "taken over";
    repeatClipDrag (model, callbacks);
    release (69);
    EXPECT_TRUE (takeCalls().empty()) << "nothing once taken over, no final drag call";

    // The last two parts cover the cases where no resend may happen: after a release, and during a
    // range drag from a key without a clip.
    endDrag = false;
    press (60);
    dragTo (65);
    release (65);
    takeCalls();
    repeatClipDrag (model, callbacks);
    EXPECT_TRUE (takeCalls().empty()) << "nothing after the release";

    press (65);
    dragTo (67);
    takeCalls();
    repeatClipDrag (model, callbacks);
    EXPECT_TRUE (takeCalls().empty()) << "a range drag reports no clip drag";
    release (67);
}

TEST_F (KeyboardInteraction, ModifierAndKeysnapKeysActOnAnyButton)
{
    model.selection = { 60 };
    for (const auto mods : { PointerModifiers {}, right })
    {
        // With the modifier octave based at 48, 49 and 51 act as held keys, while 48 is logged as
        // a tap with offset 0.
        press (49, mods); // undo: held
        press (51, mods); // redo: held too
        press (48, mods); // record: a tap
        EXPECT_EQ (model.heldKeys, (std::set<int> { 49, 51 }));
        release (48, mods);
        EXPECT_TRUE (model.heldKeys.empty());
        const auto calls = takeCalls();
        // The first press clears the selection, and the held keys report down with velocity 1.
        // Releasing the tapped key also releases both held keys, 49 before 51. The loop runs the
        // same sequence for the left and the right button.
        EXPECT_EQ (calls, (std::vector<std::string> { "sel  @-1", "down 49 1", "down 51 1", "tap 0", "up 49", "up 51" }));
        model.selection = { 60 };
        model.anchorKey = 60;
    }

    // Keysnap keys lie outside 40 to 80, so 30 is one. Like the modifier keys it answers a right
    // press: the selection is cleared on the press and the click is reported on release.
    model.setKeysnapRange (40, 80);
    press (30, right);
    release (30, right);
    EXPECT_EQ (takeCalls(), (std::vector<std::string> { "sel  @-1", "snap 30" }));

    // Without the focused layer, 49 is an ordinary key and is selected like any other.
    model.setFocusedLayer (false);
    click (49);
    EXPECT_EQ (takeCalls(), (std::vector<std::string> { "sel 49 @49" })) << "an unfocused layer's octave is playable";
}

TEST_F (KeyboardInteraction, DoubleClickAndContextMenu)
{
    // A press with two clicks first selects as a normal press would, then reports the double
    // click.
    press (62, {}, 2);
    EXPECT_EQ (takeCalls(), (std::vector<std::string> { "sel 62 @62", "double 62" }));
    release (62);
    model.selection = { 60, 62 };
    // Two right-button clicks count as a right press. Since 62 is already selected, the selection
    // stays and only the context menu is reported.
    press (62, right, 2);
    release (62, right);
    auto calls = takeCalls();
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0].rfind ("menu 62 ", 0), 0u) << "a right double press is a right press: " << calls[0];
    dragTo (70, right);
    EXPECT_FALSE (model.gesture.armed) << "right presses never drag";

    // Without onDoubleClick, a two-click press falls back to the normal press rule.
    callbacks.onDoubleClick = nullptr;
    model.selection.clear();
    model.anchorKey = -1;
    press (65, {}, 2);
    EXPECT_EQ (model.selection, (std::set<int> { 65 })) << "without the callback a double press is a press";
}

TEST_F (KeyboardInteraction, ShiftClickTheOwnerHandlesChangesNothing)
{
    // The owner returning true claims the Shift click, so the keyboard neither extends the
    // selection nor reports anything.
    callbacks.onShiftClick = [] (int) { return true; };
    model.selection = { 60 };
    model.anchorKey = 60;
    click (65, shift);
    EXPECT_EQ (model.selection, (std::set<int> { 60 }));
    EXPECT_TRUE (takeCalls().empty());
}

TEST_F (KeyboardInteraction, PressingOffTheKeysClearsTheSelection)
{
    model.selection = { 60 };
    model.anchorKey = 60;
    // (5000, 5) hits no key. The first press clears the selection and reports it; the second finds
    // nothing to clear.
    pressKeyboard (model, callbacks, event ({ 5000.0f, 5.0f }));
    EXPECT_TRUE (model.selection.empty());
    EXPECT_EQ (takeCalls(), (std::vector<std::string> { "sel  @-1" }));
    pressKeyboard (model, callbacks, event ({ 5000.0f, 5.0f }));
    EXPECT_TRUE (takeCalls().empty()) << "nothing to clear, nothing reported";
}

TEST_F (KeyboardInteraction, KeyCommandsActOnTheSelection)
{
    const auto ctrlMod = juce::ModifierKeys::commandModifier, shiftMod = juce::ModifierKeys::shiftModifier,
               altMod = juce::ModifierKeys::altModifier;
    // With an empty selection the command is not used, so the key press can pass on.
    EXPECT_FALSE (command ('C', ctrlMod)) << "nothing selected: the key goes to the window";

    model.selection = { 62, 60 };
    model.anchorKey = 62;
    struct Case
    {
        int code;
        int mods;
        bool used;
        const char* call; // "" for none
    };
    // Rows run in order against the same selection, {60, 62} with anchor 62. A paste transposes
    // unless Shift is held, and Alt-V is a transposing mix. Ctrl-Z, plain V, Shift-Delete and
    // Shift-Left are not used. X deletes without Ctrl and also with Alt, and Return and E open the
    // anchor.
    const Case cases[] = {
        { 'V', ctrlMod, true, "paste 60,62 transpose" },
        { 'V', ctrlMod | shiftMod, true, "paste 60,62" },
        { 'V', altMod, true, "paste 60,62 transpose mix" },
        { 'C', ctrlMod, true, "copy 60,62" },
        { 'X', ctrlMod, true, "cut 60,62" },
        { 'Z', ctrlMod, false, "" },
        { juce::KeyPress::deleteKey, 0, true, "delete 60,62" },
        { juce::KeyPress::backspaceKey, 0, true, "delete 60,62" },
        { juce::KeyPress::deleteKey, shiftMod, false, "" },
        { 'X', 0, true, "delete 60,62" },
        { 'X', altMod, true, "delete 60,62" },
        { juce::KeyPress::returnKey, 0, true, "open 62" },
        { 'E', 0, true, "open 62" },
        { 'Q', 0, true, "quantize 60,62" },
        { 'S', shiftMod, true, "snapping" },
        { 'V', 0, false, "" },
        { juce::KeyPress::leftKey, shiftMod, false, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::charToString ((juce::juce_wchar) c.code) + " mods " + juce::String (c.mods));
        EXPECT_EQ (command (c.code, juce::ModifierKeys (c.mods)), c.used);
        const auto calls = takeCalls();
        // An empty call text means the row expects no callback at all.
        if (*c.call == 0)
            EXPECT_TRUE (calls.empty());
        else
            EXPECT_EQ (calls, std::vector<std::string> { c.call });
    }

    model.anchorKey = 70;
    EXPECT_TRUE (command ('E'));
    EXPECT_EQ (takeCalls(), std::vector<std::string> { "open 60" }) << "an anchor outside the selection: the lowest key";

    // With every callback cleared, Q is still reported as used; only keyCommandsSuspended makes
    // the keyboard refuse it.
    callbacks = {};
    EXPECT_TRUE (command ('Q')) << "used also without a callback";
    model.keyCommandsSuspended = true;
    EXPECT_FALSE (command ('Q'));
}

TEST_F (KeyboardInteraction, ArrowKeysMoveTheSelectionUnlessItWouldLeaveThePlayableKeys)
{
    model.selection = { 60, 61 };
    model.anchorKey = 60;
    // Right moves each key and the anchor up by one; up moves them by 12, so {61, 62} becomes {73,
    // 74}.
    EXPECT_TRUE (command (juce::KeyPress::rightKey));
    EXPECT_EQ (model.selection, (std::set<int> { 61, 62 }));
    EXPECT_EQ (model.anchorKey, 61);
    EXPECT_EQ (takeCalls(), std::vector<std::string> { "sel 61,62 @61" });
    EXPECT_TRUE (command (juce::KeyPress::upKey));
    EXPECT_EQ (model.selection, (std::set<int> { 73, 74 }));

    model.selection = { 60, 61 };
    takeCalls();
    // Left would move 60 onto 59, a modifier key, so nothing moves and nothing is reported, yet
    // the key is still used.
    EXPECT_TRUE (command (juce::KeyPress::leftKey)) << "59 is a modifier key: still used";
    EXPECT_EQ (model.selection, (std::set<int> { 60, 61 }));
    EXPECT_TRUE (takeCalls().empty());

    model.selection = { 100, 107 };
    model.anchorKey = -1;
    // Up would put 107 on 119, which has no key, so the whole selection stays. Down then moves
    // both keys by 12, to 88 and 95.
    EXPECT_TRUE (command (juce::KeyPress::upKey));
    EXPECT_EQ (model.selection, (std::set<int> { 100, 107 })) << "119 has no key";
    EXPECT_TRUE (command (juce::KeyPress::downKey));
    EXPECT_EQ (model.selection, (std::set<int> { 88, 95 }));
    EXPECT_EQ (model.anchorKey, -1) << "no anchor stays no anchor";
}

TEST_F (KeyboardInteraction, FileDragsHighlightAndDropOnlyMidiAndClipFilesOnPlayableKeys)
{
    const juce::StringArray mixed { "/tmp/notes.txt", "/tmp/Phrase.MID", "/tmp/b.alc" };
    // A file counts if its extension is .mid, .midi or .alc in any letter case; .midx and .txt do
    // not. One usable file is enough to make the whole list interesting.
    EXPECT_TRUE (isInterestingFileDrag (mixed));
    EXPECT_FALSE (isInterestingFileDrag ({ "/tmp/notes.txt", "/tmp/a.midx" }));
    EXPECT_TRUE (isInterestingFileDrag ({ "/tmp/a.Midi" }));

    // repaint is true only when the highlighted targets change. By default the target is the
    // single key under the pointer.
    EXPECT_TRUE (moveFileDrag (model, callbacks, mixed, at (62), {}).repaint);
    EXPECT_EQ (model.fileDropTargets, (std::set<int> { 62 }));
    EXPECT_FALSE (moveFileDrag (model, callbacks, mixed, at (62), {}).repaint) << "same targets";
    // onFileDragTargets replaces the default with its own set for the hovered key, here that key
    // and the one two above it.
    callbacks.onFileDragTargets = [] (const juce::StringArray&, int key) { return std::set<int> { key, key + 2 }; };
    moveFileDrag (model, callbacks, mixed, at (64), {});
    EXPECT_EQ (model.fileDropTargets, (std::set<int> { 64, 66 }));
    moveFileDrag (model, callbacks, mixed, at (50), {});
    EXPECT_TRUE (model.fileDropTargets.empty()) << "modifier keys take no files";

    moveFileDrag (model, callbacks, mixed, at (64), {});
    // onFileDragOver returning true means the owner takes this position, so the keyboard drops its
    // highlight.
    callbacks.onFileDragOver = [] (juce::Point<int>) { return true; };
    EXPECT_TRUE (moveFileDrag (model, callbacks, mixed, at (64), {}).repaint);
    EXPECT_TRUE (model.fileDropTargets.empty()) << "the owner handles this position";
    callbacks.onFileDragOver = nullptr;

    moveFileDrag (model, callbacks, mixed, at (64), {});
    int exits = 0;
    callbacks.onFileDragExit = [&exits] { ++exits; };
    EXPECT_TRUE (exitFileDrag (model, callbacks).repaint);
    EXPECT_TRUE (model.fileDropTargets.empty());
    EXPECT_EQ (exits, 1);

    // Only the usable files are passed on, in their given order, together with the key that was
    // hit. A drop on a modifier key, or a list with no usable file, passes nothing on.
    dropFiles (model, callbacks, mixed, at (62));
    EXPECT_EQ (takeCalls(), std::vector<std::string> { "dropped /tmp/Phrase.MID|/tmp/b.alc on 62" });
    dropFiles (model, callbacks, mixed, at (50));
    dropFiles (model, callbacks, { "/tmp/notes.txt" }, at (62));
    EXPECT_TRUE (takeCalls().empty()) << "a modifier key or no usable file: nothing";
}
} // namespace
