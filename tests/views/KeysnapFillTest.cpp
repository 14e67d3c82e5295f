/*
 * Checks the shading drawn outside the keysnap range. Areas passed to setAreas are painted in
 * KeysnapFill::shadeArgb and every other pixel stays transparent. setAreas reports whether either
 * area changed, so a caller knows when to repaint. The tests probe component snapshots pixel by
 * pixel and check that the fill lets clicks through to what lies under it.
 */
#include "views/KeysnapFill.h"

#include <gtest/gtest.h>

namespace
{
// True if the component or any of its children would take mouse clicks; the fill is expected to do
// neither.
bool fillTakesClicks (const juce::Component& c)
{
    bool self = false, children = false;
    c.getInterceptsMouseClicks (self, children);
    return self || children;
}

constexpr int fillWidth = 200, fillHeight = 6;

juce::Image fillSnapshot (KeysnapFill& fill)
{
    return fill.createComponentSnapshot (fill.getLocalBounds(), false);
}

// An exact colour match, so any blending at the probed pixel fails the check.
bool isShaded (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y) == juce::Colour (KeysnapFill::shadeArgb);
}

// Any pixel with alpha above zero counts as drawn.
bool fillIsBlank (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;
    return true;
}
} // namespace

TEST (KeysnapFill, ShadesOnlyTheTrackOutsideTheRange)
{
    KeysnapFill fill;
    fill.setBounds (0, 0, fillWidth, fillHeight);
    EXPECT_FALSE (fillTakesClicks (fill)) << "clicks go through to the track and the handles";

    // Below covers columns 0..39 and above covers 150..199, so 39 and 150 are the last and first
    // shaded columns and 40..149 is the clear range between them.
    ASSERT_TRUE (fill.setAreas ({ 0.0f, 0.0f, 40.0f, 6.0f }, { 150.0f, 0.0f, 50.0f, 6.0f }));
    const auto image = fillSnapshot (fill);
    EXPECT_TRUE (isShaded (image, 0, 0));
    EXPECT_TRUE (isShaded (image, 39, 5));
    EXPECT_EQ (image.getPixelAt (40, 3).getAlpha(), 0) << "the range itself stays clear";
    EXPECT_EQ (image.getPixelAt (149, 3).getAlpha(), 0);
    EXPECT_TRUE (isShaded (image, 150, 3));
    EXPECT_TRUE (isShaded (image, 199, 3));
}

TEST (KeysnapFill, EmptyOrFlatAreasDrawNothing)
{
    struct Case
    {
        const char* what;
        juce::Rectangle<float> below, above;
    };
    const Case cases[] = {
        { "both empty", {}, {} },
        { "zero height with a width", { 0.0f, 0.0f, 120.0f, 0.0f }, { 130.0f, 0.0f, 70.0f, 0.0f } },
        { "zero width with a height", { 0.0f, 0.0f, 0.0f, 6.0f }, { 200.0f, 0.0f, 0.0f, 6.0f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        KeysnapFill fill;
        fill.setBounds (0, 0, fillWidth, fillHeight);
        fill.setAreas (c.below, c.above);
        // An area with zero width or zero height counts as not drawn, whatever its other side
        // measures.
        EXPECT_FALSE (isKeysnapAreaDrawn (c.below));
        EXPECT_FALSE (isKeysnapAreaDrawn (c.above));
        EXPECT_TRUE (fillIsBlank (fillSnapshot (fill)));
    }
}

TEST (KeysnapFill, RepaintsOnlyWhenAnAreaChanges)
{
    KeysnapFill fill;
    const juce::Rectangle<float> below { 0.0f, 0.0f, 40.0f, 6.0f }, above { 150.0f, 0.0f, 50.0f, 6.0f };

    // A new fill starts with both areas empty, so setting empty areas again is no change.
    EXPECT_FALSE (fill.setAreas ({}, {})) << "both start empty";
    EXPECT_TRUE (fill.setAreas (below, above));
    EXPECT_FALSE (fill.setAreas (below, above));
    // Moving one area by a single pixel is already a change.
    EXPECT_TRUE (fill.setAreas (below, above.withX (151.0f)));
    EXPECT_TRUE (fill.setAreas (below.withWidth (0.0f), above.withX (151.0f)));
    EXPECT_EQ (fill.getAreaBelow(), below.withWidth (0.0f));
    EXPECT_EQ (fill.getAreaAbove(), above.withX (151.0f));
}
