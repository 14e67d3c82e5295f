/*
 * Checks the pure functions of OctaveControl: naming notes, turning handle drags and text drags
 * into a new modifier octave base, and reading typed text back into a note. Each test is a table
 * of inputs and expected results, with no shared state.
 */
#include "editor/OctaveControl.h"
#include "views/KeyboardModel.h"

#include <gtest/gtest.h>

TEST (OctaveControl, NoteNamesWithSharpsAndOctaveNumbers)
{
    // Octave numbers count from -2, so note 0 is C-2 and 60 is C3; notes outside 0..127 give an
    // empty name.
    const std::pair<int, const char*> cases[] = { { 0, "C-2" },  { 24, "C0" },   { 48, "C2" }, { 60, "C3" },
                                                  { 61, "C#3" }, { 106, "A#6" }, { 127, "G8" }, { -1, "" },
                                                  { 128, "" } };
    for (const auto& [note, name] : cases)
        EXPECT_EQ (noteName (note), name) << note;
}

TEST (OctaveControl, HandleDragMovesByWholeOctavesWithinTheKeyboard)
{
    constexpr float width = 98.0f; // seven white keys of 14 px
    const struct
    {
        int start;
        float distance;
        int expected;
    } cases[] = {
        { 48, 98.0f, 60 },  { 48, 48.0f, 48 },  { 48, 50.0f, 60 },    { 48, -98.0f, 36 },
        { 48, 5000.0f, 96 }, { 48, -5000.0f, 24 }, { 96, 98.0f, 96 }, { 36, -49.0f, 24 },
    };
    // The drag distance is rounded to the nearest whole octave width, so 50 of 98 px moves one
    // octave and 48 px moves none. A drag of exactly half, as in 36 with -49, moves down a full
    // octave. Results stay between 24 and 96.
    for (const auto& c : cases)
        EXPECT_EQ (OctaveControl::baseForHandleDrag (c.start, c.distance, width), c.expected)
            << c.start << " + " << c.distance;
    EXPECT_EQ (OctaveControl::baseForHandleDrag (48, 500.0f, 0.0f), 48) << "no octave width: no move";
}

TEST (OctaveControl, TextDragMovesAnOctavePerSixteenPixels)
{
    const struct
    {
        int start, pressY, dragY, expected;
    } cases[] = {
        { 48, 100, 53, 72 },  // 47 px up: two octaves
        { 48, 100, 85, 48 },  // 15 px up: not yet
        { 48, 100, 84, 60 },  // 16 px up
        { 48, 100, 116, 36 }, // 16 px down
        { 48, 100, 115, 48 }, // 15 px down: truncated towards zero
        { 48, 100, 900, 0 },  // far down
        { 48, 100, -900, 108 }, // far up: 116 rounded down to a whole octave
    };
    // Only whole octaves count: 47 px up gives two, and the far drags stop at 0 and 108.
    for (const auto& c : cases)
        EXPECT_EQ (OctaveControl::baseForTextDrag (c.start, c.pressY, c.dragY), c.expected) << c.pressY - c.dragY;
}

TEST (OctaveControl, TypedTextIsReadAsANoteNameOrANumber)
{
    const std::pair<const char*, std::optional<int>> cases[] = {
        { "C3", 60 },   { "c3", 60 },     { " C2 ", 48 },  { "C#3", 61 }, { "C-2", 0 },  { "G8", 127 },
        { "A#6", 106 }, { "60", 60 },     { "72 st", 72 }, { "0", 0 },
        { "G#8", std::nullopt }, { "C-3", std::nullopt }, { "H3", std::nullopt }, { "C", std::nullopt },
        { "", std::nullopt },    { "mod", std::nullopt }, { "C3x", std::nullopt }, { "9999", std::nullopt },
    };
    // Names and numbers are trimmed and read without regard to case. A number may carry trailing
    // text but a name may not. Anything outside 0..127, a name without an octave, or H is
    // rejected.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (OctaveControl::noteForText (text), expected) << '"' << text << '"';
}
