/*
 * Maps an amount field's vertical drag to a clamped value; upward drags raise it, e.g. 30 pixels
 * up, coarse, adds 20.
 */
#include "editor/ControlWiring.h"

#include <juce_core/juce_core.h>

namespace
{
constexpr float coarseUnitsPerPixel = 2.0f / 3.0f;
constexpr float fineUnitsPerPixel = 1.0f / 6.0f;
} // namespace

int draggedAmount (int startValue, float dyPixels, bool fine, int lo, int hi) noexcept
{
    const int steps = juce::roundToInt ((float) juce::roundToInt (dyPixels) * (fine ? fineUnitsPerPixel : coarseUnitsPerPixel));
    return juce::jlimit (lo, hi, startValue - steps);
}
