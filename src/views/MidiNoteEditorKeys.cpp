// The note editor's computer keyboard: editing commands with Ctrl, single-key commands, step entry of notes
// by letter, typed intervals that add transposed copies, cursor and chord navigation. Key codes are
// normalised once (letters upper case, the shifted digit row as digits) before the table reads them; held
// keys are asked of an injected key-state query, since X11 offers no asynchronous key state. Message thread.

#include "platform/KeyCodes.h"
#include "views/MidiNoteEditor.h"

#include <cmath>
#include <limits>

namespace
{
// parseTypedInterval answers 999 as soon as a fourth digit arrives, so "1234" gives 999, not 1234.
constexpr int longestIntervalDigits = 3; // intervals past 256 scale steps reach nothing more
// Caps the semitones one note may walk in addIntervalCopies; the 0 to 127 pitch check also ends
// the walk.
constexpr int intervalWalkLimit = 256;
// Sorted starts join the current chord while each is within this distance of the chord's latest
// start. Starts at 0, 40 and 80 ms therefore form one chord, although 0 and 80 are 80 ms apart.
constexpr double chordWindowMs = 50.0;
// An interval copy is skipped when a note with the same pitch and channel already starts less than
// this from the source's start.
constexpr double sameStartMs = 1.0;
// Tolerance for comparing starts with the cursor. A note or chord starting within 0.5 ms of the
// cursor counts as at it, neither before nor after.
constexpr double startSlackMs = 0.5;

// Maps a normalised letter to its pitch class counted from C = 0. Any other code gives -1, which
// handleKey reads as not a note letter.
int letterPitchClass (int keyCode)
{
    switch (keyCode)
    {
        case 'A': return 9;
        case 'B': return 11;
        case 'C': return 0;
        case 'D': return 2;
        case 'E': return 4;
        case 'F': return 5;
        case 'G': return 7;
        default: return -1;
    }
}

// Returns 0 to 9 for top-row digits and for the codes numberPad0 + d, and -1 for anything else.
int digitOf (int keyCode)
{
    if (keyCode >= '0' && keyCode <= '9')
        return keyCode - '0';
    for (int d = 0; d <= 9; ++d)
        if (keyCode == juce::KeyPress::numberPad0 + d)
            return d;
    return -1;
}
} // namespace

// Reads the leading run of digits and stops at the first non-digit, so "12" gives 12 and an empty
// string gives 0.
int MidiNoteEditor::parseTypedInterval (const juce::String& digits)
{
    // Bounded: a long run of digits must not overflow; anything beyond three digits walks as far as 999.
    int n = 0;
    int used = 0;
    for (auto c : digits)
    {
        if (c < '0' || c > '9')
            break;
        // The count rises before the digit is added, so the fourth digit returns 999 before n is
        // multiplied, and n stays below 1000.
        if (++used > longestIntervalDigits)
            return 999;
        n = n * 10 + (int) (c - '0');
    }
    return n;
}

// Normalising here means every comparison in handleKey sees one code per letter or digit, whatever
// the shift state.
bool MidiNoteEditor::keyPressed (const juce::KeyPress& key)
{
    return handleKey (vexillo::platform::normalisedKeyPress (key));
}

// Checks run in a fixed order. Escape comes first, so even a read-only editor can close. Then come
// the Ctrl table, the plain one-key commands, Return, note letters, digits and navigation.
// Returning true marks the key as consumed; false passes it on.
bool MidiNoteEditor::handleKey (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    const auto mods = key.getModifiers();
    const bool ctrl = mods.isCommandDown();
    const bool shift = mods.isShiftDown();

    if (code == juce::KeyPress::escapeKey)
    {
        stopAllPreviews();
        if (onClose)
            onClose();
        return true;
    }
    // A read-only editor consumes nothing past Escape, so Return, letters and navigation go to the
    // next key handler.
    if (readOnly)
        return false;

    if (ctrl)
    {
        switch (code)
        {
            // Ctrl+Shift+Z redoes as Ctrl+Y does. The result of undo or redo becomes the consumed
            // flag.
            case 'Z': return shift ? redo() : undo();
            case 'Y': return redo();
            // Ctrl+S saves and Ctrl+Shift+S saves as. The key is consumed even when no callback is
            // set.
            case 'S':
                if (shift)
                {
                    if (onSaveAs)
                        onSaveAs();
                }
                else if (onSave)
                {
                    onSave();
                }
                return true;
            case 'C': copySelection(); return true;
            case 'V': pasteNotes(); return true;
            // Cut is a copy followed by deleting the selected notes, in that order, so the
            // clipboard holds the notes before they go.
            case 'X':
                copySelection();
                deleteSelectedNotes();
                return true;
            case 'B':
            case 'D': duplicateSelection(); return true;
            // Selects every index from 0 to size-1. An empty clip leaves the selection empty.
            case 'A':
                selection.clear();
                for (int i = 0; i < (int) notes.size(); ++i)
                    selection.insert (i);
                repaint();
                return true;
            default: break;
        }
    }
    else
    {
        switch (code)
        {
            case 'Q': applyQuantization(); return true;
            case 'N': applyKeysnapping(); return true;
            case 'S':
                if (onToggleSnapping)
                    onToggleSnapping();
                return true;
            default: break;
        }
    }

    // Return closes as Escape does, but only in an editable editor, because the read-only check
    // above returns first.
    if (code == juce::KeyPress::returnKey)
    {
        stopAllPreviews();
        if (onClose)
            onClose();
        return true;
    }

    if (! ctrl)
    {
        if (const int pc = letterPitchClass (code); pc >= 0)
        {
            // Shift raises the letter by a semitone and wraps: Shift+E gives 5 and Shift+B gives
            // 0.
            enterNote (code, shift ? (pc + 1) % 12 : pc);
            return true;
        }
        // 0 toggles mute only as the first key. Once digits are being typed it is a digit, so 1
        // then 0 reads as ten.
        if (code == 'M' || (code == '0' && typedInterval.isEmpty()))
        {
            toggleMute();
            return true;
        }
        if (const int digit = digitOf (code); digit >= 0)
        {
            // Each physical press appends its digit once, because key repeat finds the code
            // already in heldDigitKeys. Shift on the first digit sets the direction for the whole
            // interval.
            if (heldDigitKeys.count (code) == 0)
            {
                if (typedInterval.isEmpty())
                    intervalDown = shift;
                typedInterval << digit;
                heldDigitKeys[code] = digit;
            }
            return true;
        }
    }

    // The comma operator runs arrowStep and then returns true. Ctrl+H/J/K/L also arrive here,
    // since the Ctrl table does not take them.
    if (code == 'H' || code == juce::KeyPress::leftKey)
        return arrowStep (-1, 0, shift, ctrl), true;
    if (code == 'L' || code == juce::KeyPress::rightKey)
        return arrowStep (1, 0, shift, ctrl), true;
    if (code == 'K' || code == juce::KeyPress::upKey)
        return arrowStep (0, 1, shift, ctrl), true;
    if (code == 'J' || code == juce::KeyPress::downKey)
        return arrowStep (0, -1, shift, ctrl), true;
    if (code == juce::KeyPress::tabKey)
    {
        walkChords (shift);
        return true;
    }
    // Home puts the cursor at 0 and End at the content end; both drop the selection.
    if (code == juce::KeyPress::homeKey || code == juce::KeyPress::endKey)
    {
        cursorMs = code == juce::KeyPress::homeKey ? 0.0 : getContentEnd();
        selection.clear();
        ensureVisible (-1, cursorMs);
        return true;
    }
    // X alone deletes; Ctrl+X was already taken by the cut branch.
    if (code == juce::KeyPress::deleteKey || (code == 'X' && ! ctrl))
    {
        deleteNotes();
        return true;
    }
    if (code == juce::KeyPress::backspaceKey)
    {
        deleteBackwards();
        return true;
    }
    return false;
}

// Runs on every key press or release. It refreshes modifier state, forgets letter and digit keys
// no longer down, and completes a typed interval once the last digit key is up. It always returns
// false, so the event is not consumed.
bool MidiNoteEditor::keyStateChanged (bool)
{
    // An injected modifierQuery takes precedence over JUCE's realtime modifiers; the same holds
    // for keyStateQuery below.
    const auto mods = modifierQuery ? modifierQuery() : juce::ModifierKeys::getCurrentModifiersRealtime();
    trackModifiers (mods);
    updateSnapBypass (mods);
    updateMouseCursor();

    const auto isDown = [this] (int code) { return keyStateQuery ? keyStateQuery (code) : juce::KeyPress::isKeyCurrentlyDown (code); };
    // erase returns the following iterator, so the loop advances in both branches without skipping
    // entries.
    for (auto it = heldLetterKeys.begin(); it != heldLetterKeys.end();)
        it = isDown (*it) ? std::next (it) : heldLetterKeys.erase (it);
    for (auto it = heldDigitKeys.begin(); it != heldDigitKeys.end();)
        it = isDown (it->first) ? std::next (it) : heldDigitKeys.erase (it);

    // The interval is read only when no digit key is still held. A multi-digit interval therefore
    // needs overlapping presses: releasing 1 before pressing 2 commits 1 and then 2 separately.
    if (heldDigitKeys.empty() && typedInterval.isNotEmpty())
    {
        int n = parseTypedInterval (typedInterval);
        typedInterval.clear();
        const auto scale = getScaleMask();
        // With a key-snap scale the digits name a musical interval (3 a third: two scale steps); without
        // one they count semitones.
        if (std::find (scale.begin(), scale.end(), false) != scale.end())
            n -= 1;
        addIntervalCopies (n, scale);
    }
    return false;
}

// Walks each valid selected note one semitone at a time in the typed direction, counting only
// pitches whose class is set in the scale. Example: entries 0, 2, 4, 5, 7, 9 and 11 set, source
// 60, two steps up. 61 is skipped, 62 counts, 63 is skipped and 64 counts, so the copy lands on
// 64.
void MidiNoteEditor::addIntervalCopies (int steps, const std::array<bool, 12>& scale)
{
    if (readOnly || steps < 1 || selection.empty())
        return;
    const int direction = intervalDown ? -1 : 1;
    std::vector<EditorNote> copies;
    for (int i : selection)
    {
        if (! isValidIndex (i))
            continue;
        const auto& source = notes[(size_t) i];
        int pitch = source.pitch;
        int counted = 0;
        for (int walked = 0; counted < steps && walked < intervalWalkLimit; ++walked)
        {
            const int next = pitch + direction;
            // The walk stops at the MIDI range. A walk cut short after some steps leaves the copy
            // at the pitch reached; a note that cannot move at all is skipped just below.
            if (next < 0 || next > 127)
                break;
            pitch = next;
            if (scale[(size_t) (pitch % 12)])
                ++counted;
        }
        if (pitch == source.pitch)
            continue;
        // Only notes already in the clip are checked, not copies made earlier in this loop.
        const bool taken = std::any_of (notes.begin(), notes.end(), [&] (const EditorNote& n) {
            return n.pitch == pitch && n.channel == source.channel && std::abs (n.startMs - source.startMs) < sameStartMs;
        });
        if (taken)
            continue;
        auto copy = source;
        copy.pitch = pitch;
        // Copies are unmuted whatever the source.
        copy.muted = false;
        copies.push_back (copy);
    }
    if (copies.empty())
        return;

    // The copies become the selection, so another typed interval stacks on them rather than on the
    // originals.
    selection.clear();
    for (const auto& c : copies)
    {
        notes.push_back (c);
        selection.insert ((int) notes.size() - 1);
    }
    for (const auto& c : copies)
        ensureVisible (c.pitch, c.startMs);
    auditionNotes (selection);
    // Notes entered later take their pitch and velocity from the last copy made.
    lastPitch = copies.back().pitch;
    newNoteVelocity = copies.back().velocity;
    clampVisibleTimeRange();
    setVisiblePitchRange (lowestPitch, pitchCount);
    commitEdit();
}

// Ignores key repeat, then places the letter's pitch class in the octave nearest the reference
// pitch. Example: reference 62 and letter A (9) give k = 2 and t0 = 69; 57 is nearer to 62 than 69
// or 81, so 57 wins. On a tie, such as reference 60 and class 6, t0 = 66 stays, because a
// candidate must be strictly nearer.
void MidiNoteEditor::enterNote (int keyCode, int pitchClass)
{
    if (heldLetterKeys.count (keyCode) > 0)
        return; // key repeat: one note per press
    heldLetterKeys.insert (keyCode);

    const int reference = getNewNotePitch();
    // The double modulo keeps k in 0 to 11 even for a negative reference.
    const int k = ((reference % 12) + 12) % 12;
    const int t0 = reference + (pitchClass - k);
    int pitch = t0;
    for (int candidate : { t0 - 12, t0 + 12 })
        if (std::abs (candidate - reference) < std::abs (pitch - reference))
            pitch = candidate;
    pitch = juce::jlimit (0, 127, pitch);

    // Length falls back from the last used length, to one grid step when the grid exceeds 1 ms, to
    // one beat at the tempo. It is then raised to at least the minimum loaded length.
    double length = lastLengthMs > 0.0 ? lastLengthMs : gridMs > 1.0 ? gridMs : noteeditor::beatMs (tempoBpm);
    length = std::max (length, noteeditor::minimumLoadedLengthMs);
    const double timeline = getTimelineLength();
    // With a grid the start rounds to the nearest line: a cursor at 130 ms on a 100 ms grid gives
    // 100.
    double start = gridMs > 1.0 ? std::round (cursorMs / gridMs) * gridMs : cursorMs;
    // Keeps the start at 0 or later, and early enough that a minimum-length note still fits before
    // the timeline end.
    start = start < 0.0 ? 0.0 : std::min (start, std::max (timeline - noteeditor::minimumLoadedLengthMs, 0.0));
    // Cuts the length so the note ends at the timeline end, but never below the minimum length.
    length = std::min (std::max (timeline - start, noteeditor::minimumLoadedLengthMs), length);

    EditorNote n;
    n.pitch = pitch;
    n.velocity = juce::jlimit (1, 127, newNoteVelocity);
    n.channel = 1;
    n.startMs = start;
    n.lengthMs = length;
    notes.push_back (n);
    const int index = (int) notes.size() - 1;
    // The new note alone is selected and the cursor moves to its end, so successive letters enter
    // notes one after another.
    selection = { index };
    lastPitch = pitch;
    cursorMs = std::min (start + length, getTimelineLength());
    auditionNotes ({ index });
    ensureVisible (pitch, cursorMs);
    clampVisibleTimeRange();
    setVisiblePitchRange (lowestPitch, pitchCount);
    commitEdit();
}

// Duplicates the valid selected notes by an offset. With a non-empty time selection the offset is
// its width, and the time selection moves too, so the next duplicate follows on. Otherwise the
// offset is the notes' span, at least one grid step, or 15000 / tempo ms without a grid. Example:
// notes covering 1000 to 1500 ms on a 250 ms grid are copied 500 ms later.
void MidiNoteEditor::duplicateSelection()
{
    const auto chosen = validSelection();
    if (chosen.empty())
        return;

    double s0 = std::numeric_limits<double>::infinity(), e1 = -std::numeric_limits<double>::infinity();
    for (int i : chosen)
    {
        s0 = std::min (s0, notes[(size_t) i].startMs);
        e1 = std::max (e1, notes[(size_t) i].endMs());
    }
    double offset = 0.0;
    // The time selection counts only when its end exceeds its start by more than 0.000001 ms.
    if (timeSelectionEndMs > timeSelectionStartMs + 0.000001)
    {
        offset = timeSelectionEndMs - timeSelectionStartMs;
        timeSelectionStartMs += offset;
        timeSelectionEndMs += offset;
    }
    else
    {
        offset = std::max (e1 - s0, gridMs > 1.0 ? gridMs : 15000.0 / tempoBpm);
    }

    // Each copy is held within the timeline of the notes before it, copies included; the last note end
    // is carried along so that the copies cost no search of the whole clip each.
    selection.clear();
    noteeditor::LastNoteEnd lastEnd (notes);
    for (int i : chosen)
    {
        auto copy = notes[(size_t) i];
        const double start = copy.startMs + offset;
        copy.startMs = start < 0.0 ? 0.0 : std::min (start, std::max (getTimelineLength (lastEnd.endMs) - copy.lengthMs, 0.0));
        notes.push_back (copy);
        lastEnd.add (copy);
        // Copy indices rise with each push_back, so each one goes in at the end of the selection.
        selection.emplace_hint (selection.end(), (int) notes.size() - 1);
    }
    const double newCursor = s0 + offset;
    // The cursor moves to the copy of the earliest selected start, clamped to the timeline.
    cursorMs = newCursor < 0.0 ? 0.0 : std::min (newCursor, getTimelineLength (lastEnd.endMs));
    clampVisibleTimeRange();
    revealNotes (selection);
    commitEdit();
}

// Groups all note starts into chords. Tab then moves the cursor to the first chord starting after
// it, Shift+Tab to the last one starting before it, and that chord's notes are selected and
// sounded.
void MidiNoteEditor::walkChords (bool backwards)
{
    if (notes.empty())
        return;

    std::vector<double> starts;
    for (const auto& n : notes)
        starts.push_back (n.startMs);
    std::sort (starts.begin(), starts.end());
    struct Chord
    {
        double first, last;
    };
    std::vector<Chord> chords;
    for (double s : starts)
    {
        // A chord chains by distance from its latest start, not from its first.
        if (! chords.empty() && s - chords.back().last <= chordWindowMs)
            chords.back().last = s;
        else
            chords.push_back ({ s, s });
    }

    const Chord* found = nullptr;
    if (backwards)
    {
        // Walking from the end finds the nearest chord before the cursor first.
        for (auto it = chords.rbegin(); it != chords.rend() && found == nullptr; ++it)
            if (it->first < cursorMs - startSlackMs)
                found = &*it;
    }
    else
    {
        for (const auto& c : chords)
            if (c.first > cursorMs + startSlackMs)
            {
                found = &c;
                break;
            }
    }

    if (found != nullptr)
    {
        cursorMs = found->first;
        selection.clear();
        int highest = -1;
        // The chord's notes are those starting between its first and last start, widened by the
        // slack. lastPitch becomes the highest of them.
        for (int i = 0; i < (int) notes.size(); ++i)
            if (notes[(size_t) i].startMs >= found->first - startSlackMs && notes[(size_t) i].startMs <= found->last + startSlackMs)
            {
                selection.insert (i);
                highest = std::max (highest, notes[(size_t) i].pitch);
            }
        lastPitch = highest;
        auditionNotes (selection);
        ensureVisible (highest, cursorMs);
        repaint();
        return;
    }

    // With no chord in that direction, Shift+Tab goes to 0 and Tab to the end of the last chord's
    // notes; the selection is cleared in both cases.
    if (backwards)
    {
        cursorMs = 0.0;
    }
    else
    {
        // Takes the latest end among notes starting from the last chord on, so a long note there
        // carries the cursor past the others.
        const double lastChord = chords.back().first - startSlackMs;
        double end = 0.0;
        int highest = -1;
        for (const auto& n : notes)
            if (n.startMs >= lastChord)
            {
                end = std::max (end, n.endMs());
                highest = std::max (highest, n.pitch);
            }
        cursorMs = juce::jlimit (0.0, getTimelineLength(), end);
        lastPitch = highest;
    }
    selection.clear();
    // When the cursor has left the view, the view widens by the larger of one beat and 12% of the
    // visible span. At 120 bpm with 10000 ms shown, max(500, 1200) = 1200 ms.
    const double margin = std::max (60000.0 / tempoBpm, std::max (visibleEndMs - visibleStartMs, 1.0) * 0.12);
    if (cursorMs > visibleEndMs)
        visibleEndMs = cursorMs + margin;
    if (cursorMs < visibleStartMs)
        visibleStartMs = std::max (cursorMs - margin, 0.0);
    clampVisibleTimeRange();
    repaint();
}

// With a selection, deletes it and puts the cursor at its earliest start. Without one, deletes the
// note starting last before the cursor, or the latest-starting note when none starts before. Among
// equal starts the lowest index is chosen.
void MidiNoteEditor::deleteBackwards()
{
    if (notes.empty())
        return;
    if (! selection.empty())
    {
        double s = std::numeric_limits<double>::infinity();
        for (int i : selection)
            if (isValidIndex (i))
                s = std::min (s, notes[(size_t) i].startMs);
        eraseNotes (selection);
        selection.clear();
        // If no selected index was valid, s stays infinite and the cursor stays where it was.
        cursorMs = std::isfinite (s) ? std::max (s, 0.0) : cursorMs;
    }
    else
    {
        // Like deleting text: the note starting last before the cursor, or the clip's last note.
        int chosen = -1;
        for (int i = 0; i < (int) notes.size(); ++i)
            if (notes[(size_t) i].startMs < cursorMs - startSlackMs
                && (chosen < 0 || notes[(size_t) i].startMs > notes[(size_t) chosen].startMs))
                chosen = i;
        if (chosen < 0)
            for (int i = 0; i < (int) notes.size(); ++i)
                if (chosen < 0 || notes[(size_t) i].startMs > notes[(size_t) chosen].startMs)
                    chosen = i;
        // The cursor goes to the deleted note's start, so repeated Backspace walks back through
        // the clip.
        cursorMs = notes[(size_t) chosen].startMs;
        eraseNotes ({ chosen });
    }
    commitEdit();
    ensureVisible (-1, cursorMs);
}
