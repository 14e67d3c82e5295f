/*
 * Tests EditorTimerSchedule, which runs the steps of an EditorTickSteps object on each tick, and
 * the free helpers isUserWidth, trashOpacityTarget and nextTrashOpacity. A StepRecorder stands in
 * for the editor: it logs each step's name and counts width saves, so the tests read the
 * schedule's order and cadence from that log. Each schedule is built with the width already saved,
 * and tick is called directly, with no real timer behind it.
 */
#include "editor/EditorTimer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Records the steps a tick runs; the width it reports is set by the test.
class StepRecorder final : public EditorTickSteps
{
public:
    // This is the width currentWindowWidth reports. Tests change it between ticks to act as a
    // resize.
    int width = 1200;
    // Holds step names in call order across all ticks until a test clears it.
    std::vector<std::string> calls;
    // Saves are counted apart from the log, so a test can check them without scanning calls.
    int saves = 0;

    int currentWindowWidth() override { return width; }
    void saveWindowWidth() override { ++saves; calls.push_back ("save"); }
    void syncKeyboards() override { calls.push_back ("keyboards"); }
    void updateMonitorRange() override { calls.push_back ("monitor"); }
    void updateTrashOpacity() override { calls.push_back ("trash"); }
    void upkeepDropTarget() override { calls.push_back ("drop"); }
    void syncFromProcessor() override { calls.push_back ("processor"); }
    void keepBackingStore() override { calls.push_back ("backing store"); }
};

void runTicks (EditorTimerSchedule& schedule, StepRecorder& steps, int ticks)
{
    for (int i = 0; i < ticks; ++i)
        schedule.tick (steps);
}
} // namespace

// Tick 1 runs only the three per-tick steps. Tick 2 adds drop and processor. Over ticks 3 to 12
// those two run on ticks 4, 6, 8, 10 and 12, which gives five each.
TEST (EditorTimer, EverySecondTickAddsDropTargetThenProcessorSync)
{
    EditorTimerSchedule schedule (1200);
    StepRecorder steps;

    // windowShown starts false and is set by the first tick.
    EXPECT_FALSE (schedule.windowShown);
    schedule.tick (steps);
    EXPECT_TRUE (schedule.windowShown);
    EXPECT_EQ (steps.calls, (std::vector<std::string> { "keyboards", "monitor", "trash" }));

    steps.calls.clear();
    schedule.tick (steps);
    EXPECT_EQ (steps.calls, (std::vector<std::string> { "keyboards", "monitor", "trash", "drop", "processor" }));

    steps.calls.clear();
    runTicks (schedule, steps, 10);
    int drops = 0, syncs = 0;
    for (const auto& c : steps.calls)
    {
        drops += c == "drop" ? 1 : 0;
        syncs += c == "processor" ? 1 : 0;
    }
    EXPECT_EQ (drops, 5);
    EXPECT_EQ (syncs, 5);
}

TEST (EditorTimer, WidthIsSavedOnceAfterThirtyUnchangedTicks)
{
    EditorTimerSchedule schedule (1200);
    StepRecorder steps;
    steps.width = 1500;

    // The first tick only notices the width; 30 unchanged ticks follow before it is written.
    runTicks (schedule, steps, 30);
    EXPECT_EQ (steps.saves, 0);
    schedule.tick (steps);
    EXPECT_EQ (steps.saves, 1);
    // lastWidthSaved is what later ticks compare against, so 200 more ticks at 1500 write nothing
    // again.
    EXPECT_EQ (schedule.widthSave.lastWidthSaved, 1500);

    runTicks (schedule, steps, 200);
    EXPECT_EQ (steps.saves, 1) << "an unchanged width is written once";
}

TEST (EditorTimer, ADragIsSavedOnceAfterItEnds)
{
    EditorTimerSchedule schedule (1200);
    StepRecorder steps;

    // Two seconds of dragging: the width changes every other tick.
    for (int i = 0; i < 125; ++i)
    {
        // The width steps by 3 every second tick: i = 0 and 1 give 1200, i = 2 and 3 give 1203,
        // and i = 124 gives 1386. It never stays still for thirty ticks, so nothing is saved
        // during the drag.
        steps.width = 1200 + (i / 2) * 3;
        schedule.tick (steps);
    }
    EXPECT_EQ (steps.saves, 0);

    // Forty still ticks outlast the thirty-tick wait after the last change, so exactly one save of
    // the final width follows.
    runTicks (schedule, steps, 40);
    EXPECT_EQ (steps.saves, 1);
    EXPECT_EQ (schedule.widthSave.lastWidthSaved, steps.width);
}

TEST (EditorTimer, WidthAlreadySavedIsNotWrittenAgain)
{
    struct Case
    {
        const char* what;
        int saved;
        int width;
        int expectedSaves;
    };
    // A saved width of 0 stands for none saved, so even the design width 1200 gets written. A
    // width equal to the saved one is never written.
    const Case cases[] = {
        { "same as the file", 1300, 1300, 0 },
        { "none saved, design width shown", 0, 1200, 1 },
        { "differs", 1300, 1301, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The constructor takes the width the file already holds.
        EditorTimerSchedule schedule (c.saved);
        StepRecorder steps;
        steps.width = c.width;
        runTicks (schedule, steps, 100);
        EXPECT_EQ (steps.saves, c.expectedSaves);
    }
}

TEST (EditorTimer, UserWidthRule)
{
    struct Case
    {
        bool shown, fromCode;
        int width;
        bool expected;
    };
    // The arguments are shown, fromCode, the bounds 900 and 1800, and the width. Both bounds are
    // inclusive: 900 and 1800 pass, while 899 and 1801 fail. Before the first tick, or while the
    // editor sizes itself, no width counts as the user's.
    const Case cases[] = {
        { false, false, 1300, false }, // before the first tick
        { true, true, 1300, false },   // the editor sizing itself
        { true, false, 1300, true },
        { true, false, 900, true },
        { true, false, 1800, true },
        { true, false, 899, false },
        { true, false, 1801, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        EXPECT_EQ (isUserWidth (c.shown, c.fromCode, 900, 1800, c.width), c.expected);
    }
}

TEST (EditorTimer, TrashFadesByQuartersAndSettlesExactly)
{
    // The target depends on both flags: 0.12 when the first is false and the second true, 1.0 when
    // both are true, and 0.5 when only the first is.
    EXPECT_FLOAT_EQ (trashOpacityTarget (false, true), 0.12f);
    EXPECT_FLOAT_EQ (trashOpacityTarget (true, true), 1.0f);
    EXPECT_FLOAT_EQ (trashOpacityTarget (true, false), 0.5f);

    for (const float target : { 1.0f, 0.5f, 0.12f })
    {
        SCOPED_TRACE (target);
        // Each run starts from the far end: from 1.0 toward 0.12, otherwise from 0.12 toward the
        // target.
        float alpha = target == 0.12f ? 1.0f : 0.12f;
        const float first = nextTrashOpacity (alpha, target);
        // One step closes a quarter of the remaining gap. From 0.12 toward 1.0, the first value is
        // 0.12 + 0.88 × 0.25 = 0.34.
        EXPECT_FLOAT_EQ (first, alpha + (target - alpha) * 0.25f);
        int ticks = 0;
        // Quarter steps alone only approach the target. The test expects nextTrashOpacity to land
        // exactly on it within 20 steps, and the cap of 100 ends the loop if it never does.
        for (; alpha != target && ticks < 100; ++ticks)
            alpha = nextTrashOpacity (alpha, target);
        EXPECT_EQ (alpha, target);
        EXPECT_LT (ticks, 20);
    }
}
