/*
 * Checks the text each label helper produces for a setting value, out-of-range inputs included, as
 * one table of produced and expected strings compared in a loop.
 */
#include "editor/ControlLabels.h"

#include <gtest/gtest.h>

TEST (ControlLabels, TextsAsTheControlsShowThem)
{
    struct Case
    {
        juce::String shown, expected;
    };
    // Out-of-range inputs are pinned: any negative loop length reads RECORDED and 8 reads OFF,
    // source 5 reads OFF like 0, grid index 9 reads 1/32 like 5, and feel -3 reads STRAIGHT while
    // 7 reads TRIPLET.
    const Case cases[] = {
        { loopLabel (true), "LOOPING ENABLED" },
        { loopLabel (false), "LOOPING DISABLED" },
        { resamplingLabel (true), "RESAMPLE ALL" },
        { resamplingLabel (false), "RESAMPLE LIVE ONLY" },
        { loopLengthLabel (-1), "RECORDED" },
        { loopLengthLabel (-7), "RECORDED" },
        { loopLengthLabel (0), "1/8" },
        { loopLengthLabel (3), "1 BAR" },
        { loopLengthLabel (4), "2 BARS" },
        { loopLengthLabel (7), "8 BARS" },
        { loopLengthLabel (8), "OFF" },
        { velocitySourceLabel (0), "OFF" },
        { velocitySourceLabel (1), "VELOCITY" },
        { velocitySourceLabel (2), "MOD WHEEL" },
        { velocitySourceLabel (3), "MONO AFTERTOUCH" },
        { velocitySourceLabel (4), "POLY AFTERTOUCH" },
        { velocitySourceLabel (5), "OFF" },
        { percentText (-35), "-35%" },
        { percentText (100), "100%" },
        { percentText (0), "0%" },
        { quantizeValueLabel (-1), "FREE" },
        { quantizeValueLabel (0), "1/1" },
        { quantizeValueLabel (4), "1/16" },
        { quantizeValueLabel (5), "1/32" },
        { quantizeValueLabel (9), "1/32" },
        { quantizeUnitLabel (0), "STRAIGHT" },
        { quantizeUnitLabel (1), "DOTTED" },
        { quantizeUnitLabel (2), "TRIPLET" },
        { quantizeUnitLabel (-3), "STRAIGHT" },
        { quantizeUnitLabel (7), "TRIPLET" },
    };
    // Each case is checked on its own, so one wrong text does not hide the rest.
    for (const auto& c : cases)
        EXPECT_EQ (c.shown, c.expected);
}
