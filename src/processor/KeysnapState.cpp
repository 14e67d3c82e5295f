#include "processor/KeysnapState.h"

#include <algorithm>

void KeysnapState::setRange (int low, int high) noexcept
{
    low = std::clamp (low, keysnap::fullRangeLow, keysnap::fullRangeHigh);
    high = std::clamp (high, keysnap::fullRangeLow, keysnap::fullRangeHigh);
    if (low > high)
        std::swap (low, high);

    const bool wasFull = keysnap::isFullRange (rangeLow, rangeHigh);
    const bool scaleEmpty = keysnap::scaleMaskOf (scale) == 0;

    if (keysnap::isFullRange (low, high))
    {
        // With the full range no key teaches, so the learned scale is parked until the range narrows.
        if (! wasFull && ! scaleEmpty)
        {
            savedScale = scale;
            savedScaleValid = true;
        }
        scale.fill (false);
        heldControlKeys.clear();
    }
    else if (wasFull && scaleEmpty && savedScaleValid)
    {
        scale = savedScale;
    }

    rangeLow = low;
    rangeHigh = high;
    publishScale();
}
