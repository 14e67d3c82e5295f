/*
 * Turns a MIDI note number into its sharp pitch-class name plus octave, so note 60 reads "C3".
 */
#include "processor/NoteNames.h"

juce::String noteName (int note)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    if (note < 0 || note > 127)
        return {};
    return juce::String (names[note % 12]) + juce::String (noteOctave (note));
}

int noteOctave (int note) noexcept
{
    // Negative notes round down, so note -1 gives (-1 - 11) / 12 - 2 = -3, not -2.
    return (note >= 0 ? note / 12 : (note - 11) / 12) + octaveOfNoteZero;
}
