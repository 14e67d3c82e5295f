/*
 * Checks the keysnap handle geometry against a keyboard laid out in the tests themselves.
 * columns() builds key columns at 14 px per white key and 8 px per black key, and each test passes
 * them to the static functions of KeysnapHandles. Separate tests cover where the handles are
 * placed, where the modifier octave's handle is centred, the limits on dragging either handle, and
 * how a range grows to hold a moved modifier octave. The tests share no state.
 */
#include "editor/KeysnapHandles.h"

#include <gtest/gtest.h>

namespace
{
constexpr float whiteWidth = 14.0f;
constexpr float blackWidth = 8.0f;

// Pitch classes 1, 3, 6, 8 and 10 are the sharps, so C is white and C# is black; the callers here
// only pass non-negative notes.
bool isBlack (int note)
{
    const int pc = note % 12;
    return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

// The layer-0 key columns of a keyboard from note first to note last: white keys side by side, each black
// key centred on the edge between its neighbours; ordered by left edge as the editor keeps them.
std::vector<KeyColumn> columns (int first = 24, int last = 107)
{
    std::vector<KeyColumn> result;
    float whiteLeft = 0.0f;
    for (int n = first; n <= last; ++n)
    {
        if (isBlack (n))
        {
            // A black key is centred on the current white edge and does not move that edge
            // forward. For example, 25 after 24 gets centre 14 and spans 10..18.
            const float centre = whiteLeft;
            result.push_back ({ n, centre, centre - blackWidth / 2, centre + blackWidth / 2 });
        }
        else
        {
            result.push_back ({ n, whiteLeft + whiteWidth / 2, whiteLeft, whiteLeft + whiteWidth });
            whiteLeft += whiteWidth;
        }
    }
    // With this geometry the left edges already rise in note order; the stable sort keeps notes
    // with equal left edges in their original order.
    std::stable_sort (result.begin(), result.end(), [] (const KeyColumn& a, const KeyColumn& b) { return a.leftX < b.leftX; });
    return result;
}

// Searches by note in a linear scan, and throws on a note the layout lacks so the test fails
// instead of reading past the vector.
const KeyColumn& column (const std::vector<KeyColumn>& cs, int note)
{
    for (const auto& c : cs)
        if (c.note == note)
            return c;
    throw std::runtime_error ("no column");
}
} // namespace

TEST (KeysnapHandles, FullRangeSitsOnTheOuterEdgesOrTheKeysBeyond)
{
    const auto cs = columns();
    // Key 107 is white and last, so its right edge is the full track width. With no key outside
    // the range, the handles sit on the outer edges and both shaded areas are zero wide.
    const float trackWidth = column (cs, 107).rightX;
    const auto p = KeysnapHandles::place (cs, 24, 107, trackWidth, 24.0f);
    EXPECT_EQ (p.lowCentreX, 0.0f);
    EXPECT_EQ (p.highCentreX, trackWidth);
    EXPECT_EQ (p.below, juce::Rectangle<float> (0, 0, 0, 24));
    EXPECT_EQ (p.above, juce::Rectangle<float> (trackWidth, 0, 0, 24));

    // A layout with keys 23 and 108 too: the handles sit on their centres.
    const auto wide = columns (23, 108);
    const auto q = KeysnapHandles::place (wide, 24, 107, column (wide, 108).rightX, 24.0f);
    EXPECT_EQ (q.lowCentreX, column (wide, 23).centreX);
    EXPECT_EQ (q.highCentreX, column (wide, 108).centreX);
}

TEST (KeysnapHandles, PartialRangeShadesOnlyTheWhiteKeysOutsideIt)
{
    const auto cs = columns();
    // Both ends on black keys: C#3 (61) to A#4 (82). The shading stops at C3's right edge and resumes at
    // B4's left edge, so the black end keys are not covered.
    const auto p = KeysnapHandles::place (cs, 61, 82, 700.0f, 20.0f);
    // C3 is the 22nd white key from 24, so its column spans 294..308 and the low handle centres at
    // 301. B4 starts at 476, which leaves 224 px of shading above.
    EXPECT_EQ (p.lowCentreX, column (cs, 60).centreX);
    EXPECT_EQ (p.highCentreX, column (cs, 83).centreX);
    EXPECT_EQ (p.below, juce::Rectangle<float> (0, 0, column (cs, 60).rightX, 20));
    EXPECT_EQ (p.above, juce::Rectangle<float> (column (cs, 83).leftX, 0, 700.0f - column (cs, 83).leftX, 20));

    // No track: the handles are still placed.
    const auto none = KeysnapHandles::place (cs, 61, 82, 0.0f, 0.0f);
    EXPECT_EQ (none.lowCentreX, p.lowCentreX);
    EXPECT_TRUE (none.below.isEmpty() && none.above.isEmpty());
}

TEST (KeysnapHandles, ModifierOctaveHandleCentresOverItsTwelveKeys)
{
    const auto cs = columns();
    // Key 48 starts at 196 and key 59 ends at 294, so the handle centres at 245.
    EXPECT_EQ (KeysnapHandles::modifierOctaveCentreX (cs, 48), (column (cs, 48).leftX + column (cs, 59).rightX) * 0.5f);
    EXPECT_FALSE (KeysnapHandles::modifierOctaveCentreX (cs, 100)) << "111 has no column";
    EXPECT_FALSE (KeysnapHandles::modifierOctaveCentreX ({}, 48));
}

TEST (KeysnapHandles, DraggingTheLowHandleKeepsTheModifierOctaveInside)
{
    const auto cs = columns();
    const struct
    {
        const char* what;
        float x;
        int base, high, expected;
    } cases[] = {
        { "far left of the first key", -50.0f, 48, 107, 24 },
        { "on the first key's centre", column (cs, 24).centreX, 48, 107, 25 },
        { "on key 40", column (cs, 40).centreX, 48, 107, 41 },
        { "past the modifier octave", column (cs, 70).centreX, 48, 107, 48 },
        { "past a lower high end", column (cs, 70).centreX, 72, 66, 66 },
        { "far right", 5000.0f, 48, 107, 48 },
    };
    // In these cases the low end is one above the key under the pointer. It is held at the first
    // key from below, and from above at whichever is lower of the base and the high end.
    for (const auto& c : cases)
        EXPECT_EQ (KeysnapHandles::lowForDrag (cs, c.x, c.base, c.high), c.expected) << c.what;
}

TEST (KeysnapHandles, DraggingTheHighHandleKeepsTheModifierOctaveInside)
{
    const auto cs = columns();
    const struct
    {
        const char* what;
        float x;
        int base, low, expected;
    } cases[] = {
        { "far right of the last key", 5000.0f, 48, 24, 107 },
        { "on the last key's centre", column (cs, 107).centreX, 48, 24, 106 },
        { "on key 90", column (cs, 90).centreX, 48, 24, 89 },
        { "left of the octave's top", column (cs, 40).centreX, 48, 24, 59 },
        { "left of a higher low end", column (cs, 40).centreX, 48, 64, 64 },
        { "far left", -50.0f, 48, 24, 59 },
    };
    // Mirrors the low handle: the high end is one below the key under the pointer, at most the
    // last key, and at least the higher of the octave's top (base plus 11) and the low end.
    for (const auto& c : cases)
        EXPECT_EQ (KeysnapHandles::highForDrag (cs, c.x, c.base, c.low), c.expected) << c.what;
}

TEST (KeysnapHandles, RangeFollowsAMovedModifierOctave)
{
    using R = std::optional<std::pair<int, int>>;
    // The range grows only enough to take in the twelve keys from the base. An octave at 72 lifts
    // the high end to 83, one at 36 lowers the low end to 36, and nothing changes when the octave
    // already fits.
    EXPECT_EQ (KeysnapHandles::rangeHoldingOctave (24, 107, 96), R {}) << "a full range stays full";
    EXPECT_EQ (KeysnapHandles::rangeHoldingOctave (40, 70, 72), R ({ 40, 83 }));
    EXPECT_EQ (KeysnapHandles::rangeHoldingOctave (40, 70, 36), R ({ 36, 70 }));
    EXPECT_EQ (KeysnapHandles::rangeHoldingOctave (40, 70, 48), R {}) << "already inside";
    EXPECT_EQ (KeysnapHandles::rangeHoldingOctave (40, 70, 100), R ({ 40, 107 })) << "clamped to the keyboard";
}
