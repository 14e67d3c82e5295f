/*
 * Tests the cache that compares each control snapshot with what the layout last showed and reports
 * which controls need repainting, plus the pure rules behind modifier lights, dimmed layers, the
 * loop length in beats and amount drags, and the modifier button table. The cache's shown record
 * starts from what the layout draws; update flags each differing control and records the new
 * value, and handlers may write the shown record themselves to suppress a repaint.
 */
#include "editor/ControlSync.h"
#include "editor/ControlWiring.h"

#include <gtest/gtest.h>

TEST (ControlSync, NothingChangedMeansNothingTouched)
{
    ControlSyncCache cache;
    ControlSnapshot now;
    now.modifierLights[0] = true;
    now.triggerMode = 2;
    now.powerToggles = { true, false, false, true };

    // layerMode is flagged without being set here, so the snapshot's default differs from what the
    // layout draws.
    const auto first = cache.update (now);
    EXPECT_TRUE (first.any());
    EXPECT_TRUE (first.modifierButtons[0]);
    EXPECT_FALSE (first.modifierButtons[1]);
    EXPECT_TRUE (first.triggerMode);
    EXPECT_TRUE (first.layerMode);
    EXPECT_TRUE (first.quantizeLabels && first.loopLengthLabel && first.velocitySourceLabel);
    EXPECT_TRUE (first.powerToggles[0]);
    EXPECT_FALSE (first.powerToggles[3]) << "the dynamics switch starts lit, as the layout draws it";
    EXPECT_FALSE (first.dynamicsAmount) << "50 % is what the layout shows";

    // An unchanged snapshot flags nothing on any later update.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE (cache.update (now).any());

    // One change touches only its own control.
    now.inputQuantAmount = -35;
    auto c = cache.update (now);
    EXPECT_TRUE (c.quantizeLabels);
    // Clearing the one expected flag and checking any() proves nothing else was flagged.
    c.quantizeLabels = false;
    EXPECT_FALSE (c.any());

    now.powerToggles[2] = true;
    c = cache.update (now);
    // A power toggle change also raises anyPowerToggle and leaves the other toggles unflagged.
    EXPECT_TRUE (c.powerToggles[2] && c.anyPowerToggle);
    EXPECT_FALSE (c.powerToggles[0]);
}

TEST (ControlSync, HandlersRecordWhatTheyShowed)
{
    ControlSyncCache cache;
    ControlSnapshot now;
    cache.update (now);
    now.loopEnabled = true;
    // Setting the shown value before update makes the cache see no difference, so nothing is
    // reported.
    cache.shown.loopEnabled = true; // the loop switch itself showed it
    EXPECT_FALSE (cache.update (now).any());
}

TEST (ControlSync, ModifierLightTable)
{
    ModifierFlags none {};
    ModifierFlags held {};
    held[7] = true;

    struct Case
    {
        const char* what;
        ModifierFlags held;
        bool recording, resampling, stepping;
        std::vector<int> lit;
    };
    // Held flags light their own index; recording lights 0, resampling lights 2, and stepping
    // during recording adds 5.
    const Case cases[] = {
        { "idle", none, false, false, false, {} },
        { "held focus key", held, false, false, false, { 7 } },
        { "recording lights record", none, true, false, false, { 0 } },
        { "resampling display", none, false, true, false, { 2 } },
        { "step take lights step forward", none, true, false, true, { 0, 5 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto lights = modifierLights (c.held, c.recording, c.resampling, c.stepping);
        std::vector<int> lit;
        for (int i = 0; i < numModifierLights; ++i)
            if (lights[(size_t) i])
                lit.push_back (i);
        EXPECT_EQ (lit, c.lit);
    }

    // With the second flag clear the first flag decides; with it set, (false, true, true) lights
    // while (true, true, true) and (false, true, false) do not.
    EXPECT_TRUE (resamplingDisplayState (true, false, false)) << "a thru take";
    EXPECT_FALSE (resamplingDisplayState (true, true, true)) << "during a take how it started counts";
    EXPECT_TRUE (resamplingDisplayState (false, true, true));
    EXPECT_FALSE (resamplingDisplayState (false, true, false));
}

TEST (ControlSync, DimmedLayerTable)
{
    // interaction, focused layer -> dimmed flags of layers 0, 1, 2
    struct Case
    {
        int interaction, focused;
        std::array<bool, 3> dimmed;
    };
    // Interaction 2 dims the layers before the focused one, 0 dims every layer but the focused
    // one, and 1 dims none.
    const Case cases[] = {
        { 2, 0, { false, false, false } }, { 2, 1, { true, false, false } }, { 2, 2, { true, true, false } },
        { 0, 0, { false, true, true } },   { 0, 1, { true, false, true } },  { 0, 2, { true, true, false } },
        { 1, 0, { false, false, false } }, { 1, 2, { false, false, false } },
    };
    for (const auto& c : cases)
        for (int layer = 0; layer < 3; ++layer)
        {
            SCOPED_TRACE (testing::Message() << "interaction " << c.interaction << " focus " << c.focused << " layer " << layer);
            EXPECT_EQ (isLayerDimmed (c.interaction, c.focused, layer), c.dimmed[(size_t) layer]);
        }
}

TEST (ControlSync, ActiveLoopLength)
{
    // Off, -1 and 8 give 0; index 0 is half a beat, index 3 one bar of the given beats, and index
    // 7 eight bars, 8 x 4 = 32.
    EXPECT_DOUBLE_EQ (activeLoopLengthBeats (false, 4, 4.0), 0.0);
    EXPECT_DOUBLE_EQ (activeLoopLengthBeats (true, -1, 4.0), 0.0);
    EXPECT_DOUBLE_EQ (activeLoopLengthBeats (true, 8, 4.0), 0.0);
    EXPECT_DOUBLE_EQ (activeLoopLengthBeats (true, 0, 4.0), 0.5);
    EXPECT_DOUBLE_EQ (activeLoopLengthBeats (true, 3, 3.0), 3.0) << "one bar of 3/4";
    EXPECT_DOUBLE_EQ (activeLoopLengthBeats (true, 7, 4.0), 32.0);
}

TEST (ControlWiring, AmountDragTable)
{
    struct Case
    {
        const char* what;
        int start;
        float dy;
        bool fine;
        int lo, hi, expected;
    };
    // A plain 30 px move changes 20 steps and a fine one 5; up raises, results clamp to lo..hi,
    // and a move under half a pixel or two fine pixels changes nothing.
    const Case cases[] = {
        { "30 px up from 50", 50, -30.0f, false, 0, 100, 70 },
        { "30 px up, fine", 50, -30.0f, true, 0, 100, 55 },
        { "down lowers", 50, 30.0f, false, 0, 100, 30 },
        { "stops at 100", 90, -300.0f, false, 0, 100, 100 },
        { "stops at 0", 10, 300.0f, false, 0, 100, 0 },
        { "quantise stops at -100", 0, 500.0f, false, -100, 100, -100 },
        { "one pixel rounds to one step", 50, -1.0f, false, 0, 100, 51 },
        { "fractions of a pixel round first", 50, -0.4f, false, 0, 100, 50 },
        { "two fine pixels are nothing yet", 50, -2.0f, true, 0, 100, 50 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (draggedAmount (c.start, c.dy, c.fine, c.lo, c.hi), c.expected);
    }
}

TEST (ControlWiring, ModifierButtonTableMatchesTheModifiers)
{
    // Counts the rows per modifier: each of the 12 modifiers must own exactly one row.
    std::array<int, 12> seen {};
    for (const auto& row : ModButtonTable)
        ++seen[(size_t) row.modifier];
    for (const int count : seen)
        EXPECT_EQ (count, 1);
    EXPECT_TRUE (isHeldModifier (1));
    EXPECT_TRUE (isHeldModifier (3));
    EXPECT_FALSE (isHeldModifier (0));
    EXPECT_STREQ (ModButtonTable[9].optionsId, "invert_up_options");
    EXPECT_EQ (ModButtonTable[7].optionsId, nullptr) << "transpose rows open no menu";
}
