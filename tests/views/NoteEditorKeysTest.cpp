// The note editor's key commands through keyPressed and keyStateChanged, with the held keys and modifiers
// answered by the test instead of the display.

#include "NoteEditorFixture.h"
#include "platform/KeyCodes.h"

using vexillo::test::NoteEditorFixture;
using vexillo::test::cMajor;
using vexillo::test::clipOf;
using vexillo::test::note;
using Mods = juce::ModifierKeys;

namespace
{
// A fixture that keeps its own set of held key codes, so the editor's key-state query answers from
// `down` and not from the display. press adds a code and forwards a KeyPress, and lift removes it
// and reports a release. A press with no lift leaves the key counted as held, which the repeat and
// chord-of-digits tests rely on.
class NoteEditorKeys : public NoteEditorFixture
{
protected:
    // The base SetUp runs first so the editor exists before its queries are replaced. The modifier
    // query always returns no modifiers, so modifiers reach the editor only inside each KeyPress.
    // closes counts how many times onClose fires.
    void SetUp() override
    {
        NoteEditorFixture::SetUp();
        editor.setKeyStateQuery ([this] (int code) { return down.count (code) > 0; });
        editor.setModifierQuery ([] { return Mods(); });
        editor.onClose = [this] { ++closes; };
    }

    // A press as X11 delivers it: the typed character, with the modifiers.
    bool press (int code, int mods = 0)
    {
        // The same normalisation is applied on insert and on erase, so a lift removes exactly the
        // entry its press added, even when the typed character is a shifted form.
        down.insert (vexillo::platform::normalisedKeyCode (code));
        // The return value is whether the editor consumed the key; false means the key is left to
        // the enclosing window.
        return editor.keyPressed (juce::KeyPress (code, Mods (mods), 0));
    }
    void lift (int code)
    {
        down.erase (vexillo::platform::normalisedKeyCode (code));
        // The release is reported only after `down` has shrunk, so when the editor asks which keys
        // are still held it sees the key as up.
        editor.keyStateChanged (false);
    }
    void type (int code, int mods = 0)
    {
        press (code, mods);
        lift (code);
    }

    // A set, so a repeated press of a key already held adds no second entry.
    std::set<int> down;
    int closes = 0;
};
} // namespace

// In the live view, Return, Ctrl+Z and plain letters all return false; Escape is consumed and
// fires onClose exactly once.
TEST_F (NoteEditorKeys, LiveViewLeavesEverythingButEscToTheWindow)
{
    editor.showLiveClip (60, 0, KeySequence(), 100, -1);
    EXPECT_FALSE (press (juce::KeyPress::returnKey));
    EXPECT_FALSE (press ('z', Mods::ctrlModifier));
    EXPECT_FALSE (press ('c'));
    EXPECT_TRUE (press (juce::KeyPress::escapeKey));
    EXPECT_EQ (closes, 1);
}

// Ctrl+A selects both notes and Ctrl+X removes them into the static clipboard, which
// MidiNoteEditor shares. Ctrl+Z restores them and Ctrl+Shift+Z removes them again.
TEST_F (NoteEditorKeys, UndoRedoAndTheCtrlTable)
{
    editor.loadClip (60, 0, clipOf ({ note (60, 0, 100), note (64, 500, 100) }));
    EXPECT_FALSE (press ('z', Mods::ctrlModifier)); // nothing to undo: left to the window
    EXPECT_TRUE (press ('a', Mods::ctrlModifier));
    EXPECT_EQ (editor.getSelection(), (std::set<int> { 0, 1 }));
    EXPECT_TRUE (press ('x', Mods::ctrlModifier)); // cut
    EXPECT_TRUE (editor.getNotes().empty());
    EXPECT_EQ (MidiNoteEditor::noteClipboard().size(), 2u);
    EXPECT_TRUE (press ('z', Mods::ctrlModifier));
    EXPECT_EQ (editor.getNotes().size(), 2u);
    EXPECT_TRUE (press ('Z', Mods::ctrlModifier | Mods::shiftModifier));
    EXPECT_TRUE (editor.getNotes().empty());
    EXPECT_TRUE (press ('y', Mods::ctrlModifier) == false); // nothing left to redo
    // The clipboard still holds the two cut notes, so the paste brings the count back to 2.
    EXPECT_TRUE (press ('v', Mods::ctrlModifier));
    EXPECT_EQ (editor.getNotes().size(), 2u);

    int saves = 0, saveAs = 0, toggles = 0;
    editor.onSave = [&] { ++saves; };
    editor.onSaveAs = [&] { ++saveAs; };
    editor.onToggleSnapping = [&] { ++toggles; };
    EXPECT_TRUE (press ('s', Mods::ctrlModifier));
    EXPECT_TRUE (press ('S', Mods::ctrlModifier | Mods::shiftModifier));
    // A plain `s` with no Ctrl toggles snapping and does not save, so each of the three counters
    // ends at 1.
    EXPECT_TRUE (press ('s'));
    EXPECT_EQ (saves, 1);
    EXPECT_EQ (saveAs, 1);
    EXPECT_EQ (toggles, 1);
    EXPECT_FALSE (press ('e', Mods::ctrlModifier)); // an unnamed Ctrl letter is not consumed
    // Ctrl+Return closes the editor through onClose.
    EXPECT_TRUE (press (juce::KeyPress::returnKey, Mods::ctrlModifier));
    EXPECT_EQ (closes, 1);
}

// Each letter adds a note at the cursor and moves the cursor on 500 ms, so the starts are 0, 500,
// 1000 and 1500 and the cursor ends at 2000. Each note is one undo step, giving a depth of 4. Each
// pitch is the octave of the letter nearest the last pitch: e gives 64, which is 4 above 60 and
// not 8 below. g gives 67.
TEST_F (NoteEditorKeys, LetterEntryWalksTheNearestOctaves)
{
    editor.loadClip (60, 0, KeySequence()); // view 46..74: the first letter lands near 60
    type ('c');
    type ('e');
    type ('g');
    type ('C', Mods::shiftModifier); // C sharp: both octaves lie 6 away from G, the lower one stays
    std::vector<int> pitches;
    std::vector<double> starts;
    for (const auto& n : editor.getNotes())
    {
        pitches.push_back (n.pitch);
        starts.push_back (n.startMs);
    }
    EXPECT_EQ (pitches, (std::vector<int> { 60, 64, 67, 61 }));
    EXPECT_EQ (starts, (std::vector<double> { 0, 500, 1000, 1500 }));
    EXPECT_DOUBLE_EQ (editor.getCursorMs(), 2000.0);
    EXPECT_EQ (editor.getUndoDepth(), 4u);

    // The second press comes while `d` is still in `down`, so the editor treats it as key repeat
    // and adds no note. After the lift, a fresh type adds the sixth note.
    press ('d');
    press ('d'); // key repeat while held: one note
    EXPECT_EQ (editor.getNotes().size(), 5u);
    lift ('d');
    type ('d');
    EXPECT_EQ (editor.getNotes().size(), 6u);
}

// The cursor is put 100 ms past the timeline. The new note is expected to be pulled back so it is
// 5 ms long and ends exactly at the timeline length.
TEST_F (NoteEditorKeys, EnteredNotesStayInsideTheTimeline)
{
    editor.loadClip (60, 0, clipOf ({ note (60, 0, 500) }));
    const double timeline = editor.getTimelineLength();
    editor.setCursorMsDirect (timeline + 100.0);
    type ('a');
    const auto& n = editor.getNotes().back();
    EXPECT_DOUBLE_EQ (n.startMs, timeline - 5.0);
    EXPECT_DOUBLE_EQ (n.endMs(), timeline);
}

// With a note selected, a lone `0` toggles the note's mute. The next part holds `1`, then `0`: the
// digits build the interval string "10". Nothing is applied until every digit key is up. Then a
// copy is made at 60 + 10 = 70, unmuted, and the selection moves to the copy.
TEST_F (NoteEditorKeys, ZeroMutesFirstAndDigitsAccumulateWhileHeld)
{
    editor.loadClip (60, 0, clipOf ({ note (60, 0, 100) }));
    editor.setSelection ({ 0 });
    type ('0');
    EXPECT_TRUE (editor.getNotes()[0].muted);

    press ('1');
    press ('0'); // while 1 is held: the interval 10
    EXPECT_EQ (editor.getTypedInterval(), "10");
    lift ('1');
    EXPECT_EQ (editor.getNotes().size(), 1u); // 0 still held: nothing applied yet
    lift ('0');
    ASSERT_EQ (editor.getNotes().size(), 2u);
    EXPECT_EQ (editor.getNotes()[1].pitch, 70);
    EXPECT_FALSE (editor.getNotes()[1].muted);
    EXPECT_EQ (editor.getSelection(), (std::set<int> { 1 }));
}

// With cMajor snapping, the interval counts scale steps. A third above C gives E (64), and with
// Shift a third below C gives A (57). Typing `3` again would put a copy onto the E already at that
// start, so nothing is added and the undo depth stays the same.
TEST_F (NoteEditorKeys, TypedIntervalsInCMajor)
{
    editor.loadClip (60, 0, clipOf ({ note (60, 0, 100) }));
    editor.snapPitch = cMajor;
    editor.setSelection ({ 0 });
    type ('3'); // a third above C
    ASSERT_EQ (editor.getNotes().size(), 2u);
    EXPECT_EQ (editor.getNotes()[1].pitch, 64);

    editor.setSelection ({ 0 });
    type ('3', Mods::shiftModifier); // Shift at the first digit: a third below; X11 types '#' for Shift+3
    ASSERT_EQ (editor.getNotes().size(), 3u);
    EXPECT_EQ (editor.getNotes()[2].pitch, 57);

    editor.setSelection ({ 0 });
    const auto depth = editor.getUndoDepth();
    type ('3'); // E is already there at the same start: no copy, no commit
    EXPECT_EQ (editor.getNotes().size(), 3u);
    EXPECT_EQ (editor.getUndoDepth(), depth);

    type ('1'); // a unison is no copy either
    EXPECT_EQ (editor.getNotes().size(), 3u);
}

// parseTypedInterval caps any longer digit string at 999 and reads an empty string as 0.
TEST_F (NoteEditorKeys, LongIntervalsAreBounded)
{
    EXPECT_EQ (MidiNoteEditor::parseTypedInterval ("12"), 12);
    EXPECT_EQ (MidiNoteEditor::parseTypedInterval ("999"), 999);
    EXPECT_EQ (MidiNoteEditor::parseTypedInterval ("99999999999999999999999"), 999);
    EXPECT_EQ (MidiNoteEditor::parseTypedInterval (""), 0);

    editor.loadClip (60, 0, clipOf ({ note (60, 0, 100) }));
    editor.setSelection ({ 0 });
    // The keys '1'..'9','0' and numberPad0..numberPad9 give twenty different codes. All of them
    // are held at once, so the typed string grows to 20 characters.
    for (int d = 0; d <= 9; ++d) // twenty different digit keys held together
    {
        press ('0' + (d + 1) % 10);
        press (juce::KeyPress::numberPad0 + d);
    }
    EXPECT_EQ (editor.getTypedInterval().length(), 20);
    // All keys are released in one step and one keyStateChanged call. The huge interval is then
    // applied once, and the copy's pitch is clamped to 127.
    down.clear();
    editor.keyStateChanged (false);
    ASSERT_EQ (editor.getNotes().size(), 2u);
    EXPECT_EQ (editor.getNotes()[1].pitch, 127); // the walk stops at the top
}

// Ctrl+D copies the selection after its own span. The notes cover 0..450, so the copies start at
// 450 and 700, and the selection moves to them.
TEST_F (NoteEditorKeys, DuplicateTilesByTheTimeSelection)
{
    editor.loadClip (60, 0, clipOf ({ note (60, 0, 200), note (64, 250, 200) }, 120.0, 3550.0)); // a 4 s clip
    editor.setSelection ({ 0, 1 });
    type ('d', Mods::ctrlModifier);
    ASSERT_EQ (editor.getNotes().size(), 4u);
    EXPECT_DOUBLE_EQ (editor.getNotes()[2].startMs, 450.0); // by the selection's own span
    EXPECT_EQ (editor.getSelection(), (std::set<int> { 2, 3 }));

    // The expectations fit each Ctrl+B moving the two selected notes' copies forward by the 1000
    // ms time selection. That gives 4 + 2 + 2 = 8 notes, with the first copy at 450 → 1450 → 2450.
    // The time selection start goes 0 → 1000 → 2000, and the cursor ends at the newest copy.
    editor.setTimeSelection (0.0, 1000.0);
    type ('b', Mods::ctrlModifier);
    type ('b', Mods::ctrlModifier);
    ASSERT_EQ (editor.getNotes().size(), 8u);
    EXPECT_DOUBLE_EQ (editor.getNotes()[6].startMs, 2450.0);
    EXPECT_DOUBLE_EQ (editor.getTimeSelectionStartMs(), 2000.0);
    EXPECT_DOUBLE_EQ (editor.getCursorMs(), 2450.0);
}

// Notes 0 and 30 ms apart, and 500 and 520 ms apart, form two chords. Tab jumps to the next
// chord's start and selects it, and the last pitch becomes 72. Tab past the last chord goes to its
// end, 520 + 600 = 1120. Shift+Tab walks back in the same way and ends at 0 with nothing selected.
TEST_F (NoteEditorKeys, TabWalksChordsAndStopsAtTheEnds)
{
    editor.loadClip (60, 0, clipOf ({ note (60, 0, 300), note (64, 30, 300), note (67, 500, 400), note (72, 520, 600) }));
    type (juce::KeyPress::tabKey);
    EXPECT_DOUBLE_EQ (editor.getCursorMs(), 500.0);
    EXPECT_EQ (editor.getSelection(), (std::set<int> { 2, 3 }));
    EXPECT_EQ (editor.getLastPitch(), 72);
    type (juce::KeyPress::tabKey); // after the last chord: its end, nothing selected
    EXPECT_DOUBLE_EQ (editor.getCursorMs(), 1120.0);
    EXPECT_TRUE (editor.getSelection().empty());
    type (juce::KeyPress::tabKey, Mods::shiftModifier);
    EXPECT_DOUBLE_EQ (editor.getCursorMs(), 500.0);
    type (juce::KeyPress::tabKey, Mods::shiftModifier);
    EXPECT_DOUBLE_EQ (editor.getCursorMs(), 0.0);
    EXPECT_EQ (editor.getSelection(), (std::set<int> { 0, 1 }));
    type (juce::KeyPress::tabKey, Mods::shiftModifier); // before the first chord: 0
    EXPECT_DOUBLE_EQ (editor.getCursorMs(), 0.0);
    EXPECT_TRUE (editor.getSelection().empty());
}

// Backspace removes the note that starts last before or at the cursor, and moves the cursor to
// that note's start: 800, then 400. End moves the cursor to getContentEnd() and Home moves it to
// 0.
TEST_F (NoteEditorKeys, BackspaceDeletesBackwardsLikeText)
{
    editor.loadClip (60, 0, clipOf ({ note (60, 0, 100), note (62, 400, 100), note (64, 800, 100) }));
    type (juce::KeyPress::backspaceKey); // cursor at 0: the note starting last goes first
    ASSERT_EQ (editor.getNotes().size(), 2u);
    EXPECT_DOUBLE_EQ (editor.getCursorMs(), 800.0);
    type (juce::KeyPress::backspaceKey);
    ASSERT_EQ (editor.getNotes().size(), 1u);
    EXPECT_DOUBLE_EQ (editor.getCursorMs(), 400.0);
    EXPECT_EQ (editor.getNotes()[0].pitch, 60);

    type (juce::KeyPress::endKey);
    EXPECT_DOUBLE_EQ (editor.getCursorMs(), editor.getContentEnd());
    type (juce::KeyPress::homeKey);
    EXPECT_DOUBLE_EQ (editor.getCursorMs(), 0.0);
}

// With a quarter grid, `l` moves the selected note from 500 to 625, a step of 125 ms, and Left
// moves it back. `k` raises it a semitone and Ctrl+Up raises it an octave (65 → 77). Shift+`j`
// lowers it an octave back to 65. Delete removes the selected note.
TEST_F (NoteEditorKeys, ArrowsAndVimKeysStepTheSelection)
{
    editor.loadClip (60, 0, clipOf ({ note (60, 0, 100), note (64, 500, 100) }));
    editor.setGridSettings (0.25, 0.25, 0, false);
    editor.setSelection ({ 1 });
    type ('l');
    EXPECT_DOUBLE_EQ (editor.getNotes()[1].startMs, 625.0);
    type (juce::KeyPress::leftKey);
    EXPECT_DOUBLE_EQ (editor.getNotes()[1].startMs, 500.0);
    type ('k');
    EXPECT_EQ (editor.getNotes()[1].pitch, 65);
    type (juce::KeyPress::upKey, Mods::ctrlModifier); // an octave
    EXPECT_EQ (editor.getNotes()[1].pitch, 77);
    type ('j', Mods::shiftModifier);
    EXPECT_EQ (editor.getNotes()[1].pitch, 65);
    type (juce::KeyPress::deleteKey);
    EXPECT_EQ (editor.getNotes().size(), 1u);
}
