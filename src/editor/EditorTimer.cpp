#include "editor/EditorTimer.h"

#include "processor/MonitorHistory.h"

#include <algorithm>
#include <cmath>

bool WidthSaveDebounce::tick (int width) noexcept
{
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

    const bool wasOdd = oddTick;
    oddTick = ! oddTick;
    if (! wasOdd)
        return;

    steps.upkeepDropTarget();
    steps.syncFromProcessor();
}

bool isUserWidth (bool windowShown, bool resizingFromCode, int minimumWidth, int maximumWidth, int width) noexcept
{
    return windowShown && ! resizingFromCode && width >= minimumWidth && width <= maximumWidth;
}

//==================================================================================================
namespace
{
// The monitor draws one note row per 1/34 of its height and moves 0.03325 pixels per ms at that row
// size; 6 rows' worth of width are kept free on the right.
constexpr double rowDivisor = 34.0;
constexpr double pixelsPerMsPerRow = 0.03325;
constexpr double freeRowsAtRight = 6.0;
constexpr double smallestScale = 0.000001;
constexpr int rangeMargin = 4;
constexpr int smallestRange = 24;
constexpr float glideShare = 0.15f;

constexpr float trashOpacityOverNotes = 1.0f;
constexpr float trashOpacityOverEmpty = 0.5f;
constexpr float trashSettleDistance = 0.01f;
constexpr float trashFadeShare = 0.25f;
} // namespace

MonitorPitchTarget monitorPitchTarget (const std::deque<MonitorNote>& notes, double latestMs, int monitorWidth,
                                       int monitorHeight)
{
    const double c = std::max ((double) monitorHeight / rowDivisor, 1.0);
    const double spanMs = std::max ((double) monitorWidth - freeRowsAtRight * c, 1.0)
                          / std::max (pixelsPerMsPerRow * c, smallestScale);
    const double startMs = latestMs - spanMs;

    int lo = 127, hi = 0;
    bool any = false;
    for (const auto& n : notes)
    {
        const double end = n.endMs < 0.0 ? latestMs : n.endMs;
        if (end < startMs)
            continue;
        any = true;
        lo = std::min (lo, n.note);
        hi = std::max (hi, n.note);
    }

    MonitorPitchTarget target;
    if (! any)
        return target;

    const float centre = (float) (lo + hi) / 2.0f;
    const float half = (float) std::max (hi - lo + rangeMargin, smallestRange) / 2.0f;
    target.anyVisible = true;
    target.low = centre - half;
    target.high = centre + half;
    return target;
}

float glideTowards (float current, float target) noexcept
{
    return current + (target - current) * glideShare;
}

float trashOpacityTarget (bool pointerOverMonitor, bool historyHasNotes) noexcept
{
    if (! pointerOverMonitor)
        return trashOpacityIdle;
    return historyHasNotes ? trashOpacityOverNotes : trashOpacityOverEmpty;
}

float nextTrashOpacity (float current, float target) noexcept
{
    if (std::abs (target - current) < trashSettleDistance)
        return target;
    return current + (target - current) * trashFadeShare;
}
