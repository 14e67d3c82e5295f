/*
 * Runs one 16 ms timer tick: a debounced width save, steps run every tick or every second tick, a
 * backing-store repaint about once a second, and the arithmetic for the resize test and the trash
 * button's fade.
 */
#include "editor/EditorTimer.h"

#include <algorithm>
#include <cmath>

bool WidthSaveDebounce::tick (int width) noexcept
{
    // Any change restarts the count, so a width is saved only after it stays unchanged; a drag
    // ending at 900 is saved on the 30th tick after 900 first appears.
    if (width != lastWidthSeen)
    {
        lastWidthSeen = width;
        stableTicks = 0;
        return false;
    }

    if (width == lastWidthSaved)
        return false;

    if (++stableTicks < stableTicksBeforeSave)
        return false;

    lastWidthSaved = width;
    return true;
}

void EditorTimerSchedule::tick (EditorTickSteps& steps)
{
    windowShown = true;

    if (widthSave.tick (steps.currentWindowWidth()))
        steps.saveWindowWidth();

    steps.syncKeyboards();
    steps.updateMonitorRange();
    steps.updateTrashOpacity();

    // Only the tick that flips oddTick from true to false runs these steps, so the first tick
    // skips them and the second runs them.
    const bool wasOdd = oddTick;
    oddTick = ! oddTick;
    if (wasOdd)
    {
        steps.upkeepDropTarget();
        steps.syncFromProcessor();
    }

    if (++ticksSinceBackingStoreKept >= backingStoreTicks)
    {
        ticksSinceBackingStoreKept = 0;
        steps.keepBackingStore();
    }

    steps.prepareNextLayout();
}

bool isUserWidth (bool windowShown, bool resizingFromCode, int minimumWidth, int maximumWidth, int width) noexcept
{
    return windowShown && ! resizingFromCode && width >= minimumWidth && width <= maximumWidth;
}

//==================================================================================================
namespace
{
constexpr float trashOpacityOverNotes = 1.0f;
constexpr float trashOpacityOverEmpty = 0.5f;
constexpr float trashSettleDistance = 0.01f;
constexpr float trashFadeShare = 0.25f;
} // namespace

float trashOpacityTarget (bool pointerOverMonitor, bool historyHasNotes) noexcept
{
    if (! pointerOverMonitor)
        return trashOpacityIdle;
    return historyHasNotes ? trashOpacityOverNotes : trashOpacityOverEmpty;
}

float nextTrashOpacity (float current, float target) noexcept
{
    // Within 0.01 of the target it snaps, so the fade ends exactly; from 0.12 toward 1.0 the first
    // step gives 0.12 + 0.88 × 0.25 = 0.34.
    if (std::abs (target - current) < trashSettleDistance)
        return target;
    return current + (target - current) * trashFadeShare;
}
