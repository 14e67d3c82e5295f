#pragma once

#include "views/VexilloKeyboard.h"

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

// A clip whose notes all start together on the given channels, one note per channel.
inline KeySequence chordOnChannels (std::initializer_list<int> notes, int firstChannel, double lengthMs = 800.0)
{
    KeySequence sequence;
    int channel = firstChannel;
    for (const auto note : notes)
        sequence.events.push_back ({ note, 100, channel++, true, 0.0, false });
    channel = firstChannel;
    bool first = true;
    for (const auto note : notes)
    {
        sequence.events.push_back ({ note, 0, channel++, false, first ? lengthMs : 0.0, false });
        first = false;
    }
    sequence.updateNoteStats();
    return sequence;
}

// The notes the scene shows in each state (design keys, modifier octave at 48).
namespace scene
{
constexpr int keysnapLow = 36, keysnapHigh = 95;       // 24..35 and 96..107 are keysnap keys
constexpr int heldModifier = 49, latchedModifier = 48; // undo held, record latched and active
constexpr int selectedWhite = 62, selectedBlack = 63, unselectedBlack = 61;
constexpr int playing = 67;
constexpr int recording = 72, root = 74;
constexpr int previewFirst = 76; // drop preview 76, 77, 79 moved up an octave: "+12"
constexpr int legendKey = 88;
} // namespace scene

// Every key state at once, as a running session would show them: clips, a playing key with its
// playhead and sounding note, a take being recorded, the root key, a selection, a drop preview with its
// "+12" bubbles, a file drop target, a drag legend, latched and held modifier keys and keysnap keys.
inline void showEveryState (VexilloKeyboard& keyboard)
{
    keyboard.setKeys (designKeys());
    keyboard.setKeysnapRange (scene::keysnapLow, scene::keysnapHigh);
    keyboard.setKeysnapMask ({ true, false, true, false, true, true, false, true, false, true, false, true });

    keyboard.setKeySequence (60, melody ({ 60, 64, 67, 72 }, 200.0));
    keyboard.setKeySequence (scene::selectedWhite, melody ({ 62, 65, 69, 65 }, 300.0));
    keyboard.setKeySequence (64, melody ({ 64, 66, 68, 70, 72, 74 }, 120.0));
    keyboard.setKeySequence (65, chordOnChannels ({ 65, 69, 72 }, 2));
    keyboard.setKeySequence (scene::playing, melody ({ 55, 59, 62, 67, 62, 59 }, 180.0));
    keyboard.setKeySequence (69, chordOnChannels ({ 57, 60, 64, 67 }, 5, 1200.0));
    keyboard.setKeySequence (70, melody ({ 70, 70, 70 }, 150.0));
    keyboard.setKeySequence (79, melody ({ 79, 83, 86 }, 250.0));
    keyboard.setKeySequence (81, melody ({ 81, 84 }, 400.0));
    keyboard.setKeySequence (43, melody ({ 31, 38, 43, 38 }, 220.0));

    keyboard.setPlayingKeys ({ scene::playing, scene::recording });
    keyboard.setKeyPlayheads ({ { scene::playing, { 400.0 } } });
    keyboard.setSoundingEvents ({ { scene::playing, { 4 } } });

    KeySequence take = melody ({ 72, 76, 79 }, 150.0);
    keyboard.setKeySequence (scene::recording, take);
    keyboard.setRecordingKeys ({ scene::recording });
    keyboard.setRecordingLength (1000.0);
    keyboard.setRecordingTarget (scene::recording, 700.0);
    keyboard.setRootKey (scene::root);

    keyboard.setSelectedKeys ({ scene::selectedWhite, scene::selectedBlack });
    keyboard.setDropPreview ({ scene::previewFirst, scene::previewFirst + 1, scene::previewFirst + 3 }, false, true, true, 12);
    keyboard.setDragLegend (scene::legendKey, "x2");

    std::array<bool, 12> active {}, latched {};
    active[0] = true;
    latched[0] = true;
    keyboard.setModifierActive (active);
    keyboard.setModifierLatched (latched);
}
} // namespace vexillo::test
