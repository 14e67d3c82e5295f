#pragma once

#include "views/KeyboardModel.h"

#include <vector>

namespace vexillo::test
{
constexpr float designWhiteWidth = 24.0f, designWhiteHeight = 262.0f;
constexpr float designBlackWidth = 14.0f, designBlackHeight = 158.0f;
constexpr int firstKeyboardNote = 24, lastKeyboardNote = 107;

// The 84 keys (notes 24..107) of one layer as the embedded layout places them: white keys 24 x 262 side
// by side, black keys 14 x 158 over them; whites listed first, then blacks, each in ascending order.
inline std::vector<KeyRect> designKeys (float scale = 1.0f)
{
    // x of each black key within its octave, from the left edge of the octave's C.
    constexpr float blackOffsets[] = { 0, 15, 0, 43, 0, 0, 85, 0, 113, 0, 141, 0 };
    constexpr float octaveWidth = 7 * designWhiteWidth;
    std::vector<KeyRect> whites, blacks;
    int whiteIndex = 0;
    for (int note = firstKeyboardNote; note <= lastKeyboardNote; ++note)
    {
        const auto octave = (float) ((note - firstKeyboardNote) / 12);
        if (isBlackNote (note))
            blacks.push_back ({ note, true, juce::Rectangle<float> (octave * octaveWidth + blackOffsets[note % 12], 0,
                                                                    designBlackWidth, designBlackHeight) * scale });
        else
            whites.push_back ({ note, false, juce::Rectangle<float> ((float) whiteIndex++ * designWhiteWidth, 0,
                                                                     designWhiteWidth, designWhiteHeight) * scale });
    }
    whites.insert (whites.end(), blacks.begin(), blacks.end());
    return whites;
}

// A clip of notes played one after another, each lengthMs long, on channel 1.
inline KeySequence melody (std::initializer_list<int> notes, double lengthMs = 250.0)
{
    KeySequence sequence;
    for (const auto note : notes)
    {
        sequence.events.push_back ({ note, 100, 1, true, 0.0, false });
        sequence.events.push_back ({ note, 0, 1, false, lengthMs, false });
    }
    sequence.updateNoteStats();
    return sequence;
}
} // namespace vexillo::test
