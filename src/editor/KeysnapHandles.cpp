/*
 * Turns the key-snap range and the modifier-octave base into handle positions over the layer-0 key
 * columns, and a handle's drag position back into a range end. Each function only reads the column
 * list passed in: nearest finds the column under the pointer, and isWhite decides where the
 * track's shading stops. The drag functions keep the range around the octave base..base + 11.
 */
#include "editor/KeysnapHandles.h"

#include <algorithm>
#include <cmath>

namespace KeysnapHandles
{
namespace
{
constexpr int lowestKey = 24;   // the full key-snap range, the on-screen keyboards' keys
constexpr int highestKey = 107;
constexpr int octaveTop = 11;   // the modifier octave's highest key above its base

bool isWhite (int note) noexcept
{
    // Wrapped twice so a negative note still lands on 0..11; pitch classes 1, 3, 6, 8 and 10 are
    // the black keys.
    switch (((note % 12) + 12) % 12)
    {
        case 1: case 3: case 6: case 8: case 10: return false;
        default: return true;
    }
}

const KeyColumn* nearest (const std::vector<KeyColumn>& columns, float x) noexcept
{
    const KeyColumn* best = nullptr;
    float bestDistance = 1.0e9f;
    for (const auto& c : columns)
    {
        // Strict < keeps the first of two equally near columns, the left one given the ascending
        // order; null only for an empty list.
        const float d = std::abs (c.centreX - x);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = &c;
        }
    }
    return best;
}
} // namespace

Placement place (const std::vector<KeyColumn>& columns, int low, int high, float fillWidth, float fillHeight) noexcept
{
    float lowCentre = -1.0f, highCentre = -1.0f, lowLeft = 0.0f, lastWhiteEnd = 0.0f;
    float highRight = fillWidth, firstWhiteStart = fillWidth;

    for (const auto& c : columns)
    {
        if (c.note == low - 1)
            lowCentre = c.centreX;
        if (c.note == high + 1)
            highCentre = c.centreX;
        if (c.note == low)
            lowLeft = c.leftX;
        if (c.note == high)
            highRight = c.rightX;
        if (! isWhite (c.note))
            continue;
        if (c.note < low)
            lastWhiteEnd = std::max (lastWhiteEnd, c.rightX);
        if (c.note > high)
            firstWhiteStart = std::min (firstWhiteStart, c.leftX);
    }

    Placement p;
    // Example: for 36..60 the low handle centres on key 35 and the high one on key 61; without a
    // column for 35 it sits on key 36's left edge.
    p.lowCentreX = lowCentre < 0.0f ? lowLeft : lowCentre;
    p.highCentreX = highCentre >= 0.0f ? highCentre : highRight;
    p.below = { 0.0f, 0.0f, std::max (lastWhiteEnd, 0.0f), fillHeight };
    p.above = { firstWhiteStart, 0.0f, std::max (fillWidth - firstWhiteStart, 0.0f), fillHeight };
    return p;
}

std::optional<float> modifierOctaveCentreX (const std::vector<KeyColumn>& columns, int base) noexcept
{
    const KeyColumn* first = nullptr;
    const KeyColumn* last = nullptr;
    for (const auto& c : columns)
    {
        if (c.note == base && first == nullptr)
            first = &c;
        if (c.note == base + octaveTop && last == nullptr)
            last = &c;
    }
    if (first == nullptr || last == nullptr)
        return std::nullopt;
    return (first->leftX + last->rightX) * 0.5f;
}

int lowForDrag (const std::vector<KeyColumn>& columns, float x, int modifierBase, int high) noexcept
{
    const auto* k = nearest (columns, x);
    if (k == nullptr)
        return lowestKey;
    if (k->note == columns.front().note && x < k->centreX)
        return lowestKey;
    if (k->note + 1 < lowestKey)
        return lowestKey;
    // Example: pointer nearest key 40, base 48, high 96 gives 41; nearest key 50 gives 48, so the
    // octave stays in the range.
    return std::min ({ k->note + 1, modifierBase, high });
}

int highForDrag (const std::vector<KeyColumn>& columns, float x, int modifierBase, int low) noexcept
{
    const auto* k = nearest (columns, x);
    if (k == nullptr)
        return highestKey;
    if (k->note == columns.back().note && x > k->centreX)
        return highestKey;
    // m is the lowest allowed high end; with base 48 and low 36, m = 59, so key 70 gives 69 and
    // key 55 gives 59.
    const int m = std::max (low, modifierBase + octaveTop);
    return k->note - 1 >= m ? std::min (k->note - 1, highestKey) : m;
}

std::optional<std::pair<int, int>> rangeHoldingOctave (int low, int high, int base) noexcept
{
    if (low <= lowestKey && high >= highestKey)
        return std::nullopt;
    // Example: 36..60 with base 60 becomes 36..71; with base 48 nothing changes and nothing is
    // returned.
    const int newLow = juce::jlimit (lowestKey, highestKey, std::min (base, low));
    const int newHigh = juce::jlimit (lowestKey, highestKey, std::max (high, base + octaveTop));
    if (newLow > newHigh || (newLow == low && newHigh == high))
        return std::nullopt;
    return std::make_pair (newLow, newHigh);
}
} // namespace KeysnapHandles
