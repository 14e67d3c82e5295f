/*
 * Converts the modifier-octave control's three kinds of input into a base note: a sideways handle
 * drag, a vertical text drag, or typed text. Each function is a plain calculation; the caller
 * requests the result.
 */
#include "editor/OctaveControl.h"
#include "views/KeyboardModel.h"

#include <cmath>

namespace OctaveControl
{
namespace
{
constexpr int semitonesPerOctave = 12;
constexpr int naturalSemitones[] = { 9, 11, 0, 2, 4, 5, 7 }; // A B C D E F G
} // namespace

int baseForHandleDrag (int startBase, float dragDistancePx, float octaveWidthPx) noexcept
{
    if (! (octaveWidthPx > 0.0f))
        return startBase;
    // Example: 130 px over an 84 px octave is 1.55, rounded to 2 steps, so +24 before clamping.
    const int steps = (int) std::lround (dragDistancePx / octaveWidthPx);
    return juce::jlimit (handleLowestBase, handleHighestBase, startBase + semitonesPerOctave * steps);
}

int baseForTextDrag (int startBase, int pressY, int dragY) noexcept
{
    const int a = startBase + ((pressY - dragY) / pixelsPerTextStep) * semitonesPerOctave;
    if (a < 0)
        return 0;
    // Example: start 48 dragged 40 px up gives 2 steps, 72; an unaligned start 50 falls to 48, and
    // 116 to 108.
    return (std::min (a, highestBase) / semitonesPerOctave) * semitonesPerOctave;
}

std::optional<int> noteForText (const juce::String& typed)
{
    const auto text = typed.trim();
    if (text.isEmpty())
        return std::nullopt;

    const auto first = juce::CharacterFunctions::toUpperCase (text[0]);
    if (first >= 'A' && first <= 'G')
    {
        int semitone = naturalSemitones[first - 'A'];
        int at = 1;
        if (text[at] == '#')
        {
            // A sharp raises the letter's semitone, so B# gives 12, the next octave's C.
            ++semitone;
            ++at;
        }
        const auto octaveText = text.substring (at);
        const bool negative = octaveText.startsWithChar ('-');
        const auto digits = octaveText.substring (negative ? 1 : 0);
        if (digits.isEmpty() || ! digits.containsOnly ("0123456789") || digits.length() > 2)
            return std::nullopt;
        const int octave = (negative ? -1 : 1) * digits.getIntValue();
        const int note = semitone + semitonesPerOctave * (octave - octaveOfNoteZero);
        if (note < 0 || note > 127)
            return std::nullopt;
        return note;
    }

    // Without a leading letter the leading digits are the note, so "60abc" gives 60.
    const auto digits = text.initialSectionContainingOnly ("0123456789");
    if (digits.isEmpty() || digits.length() > 3)
        return std::nullopt;
    return digits.getIntValue();
}
} // namespace OctaveControl
