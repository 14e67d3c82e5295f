#include "processor/PluginProcessor.h"
#include "support/ProcessorTestAccess.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

using vexillo::test::EngineHarness;

namespace
{
constexpr int base = 48; // the default modifier octave
constexpr int recordKey = base + 0;
constexpr int focusUpKey = base + 6;
constexpr int focusDownKey = base + 7;

// Presses (or releases) a modifier key in the next block and runs that block.
void press (EngineHarness& h, int key)
{
    h.noteOn (h.position(), key);
    h.runBlocks (1);
}

void release (EngineHarness& h, int key)
{
    h.noteOff (h.position(), key);
    h.runBlocks (1);
}

void click (EngineHarness& h, int modifier)
{
    internals (h.processor()).commands.modifierRequestMask.fetch_or (1 << modifier);
    h.runBlocks (1);
}
} // namespace

TEST (Modifiers, TransposeAndSpeedPairsExcludeEachOther)
{
    struct Case
    {
        int first, second;
    };
    const Case pairs[] = { { 8, 9 }, { 9, 8 }, { 10, 11 }, { 11, 10 } };

    for (const auto& c : pairs)
    {
        SCOPED_TRACE ("first " + std::to_string (c.first) + ", then " + std::to_string (c.second));
        EngineHarness h;
        auto& p = h.processor();

        press (h, base + c.first);
        EXPECT_TRUE (internals (p).modifierHeld[(size_t) c.first]);

        press (h, base + c.second);
        EXPECT_FALSE (internals (p).modifierHeld[(size_t) c.first]);
        EXPECT_TRUE (internals (p).modifierHeld[(size_t) c.second]);
        EXPECT_FALSE (internals (p).ui.modifierHeld[(size_t) c.first].load());

        release (h, base + c.first); // its modifier is no longer held: nothing happens
        EXPECT_TRUE (internals (p).modifierHeld[(size_t) c.second]);

        release (h, base + c.second);
        EXPECT_FALSE (internals (p).modifierHeld[(size_t) c.second]);
    }
}

TEST (Modifiers, HeldSpeedAndTransposeActOnTheFocusedLayerOnly)
{
    EngineHarness h;
    auto& p = h.processor();
    p.setVisibleLayerCount (2);

    press (h, base + 11);
    EXPECT_DOUBLE_EQ (internals (p).layerSpeedFactor (0), 0.5);
    EXPECT_DOUBLE_EQ (internals (p).layerSpeedFactor (1), 1.0);

    press (h, base + 10);
    EXPECT_DOUBLE_EQ (internals (p).layerSpeedFactor (0), 2.0);

    press (h, base + 9);
    EXPECT_EQ (internals (p).heldTransposeSemitones(), -12);
    press (h, base + 8);
    EXPECT_EQ (internals (p).heldTransposeSemitones(), 12);

    // With a launch grid the factor follows the grid-aligned speedFactor, not the keys.
    internals (p).settings.launchQuantPower = true;
    internals (p).speedFactor = 1.0;
    EXPECT_DOUBLE_EQ (internals (p).layerSpeedFactor (0), 1.0);
}

TEST (Modifiers, ScreenClickLatchesRecordUntilNextClickOrKeyPress)
{
    EngineHarness h;
    auto& p = h.processor();

    click (h, 0);
    EXPECT_TRUE (internals (p).recording.recording);
    EXPECT_TRUE (internals (p).screenLatch[0]);
    EXPECT_TRUE (internals (p).ui.modifierLatched[0].load());

    click (h, 0);
    EXPECT_FALSE (internals (p).recording.recording);
    EXPECT_FALSE (internals (p).screenLatch[0]);
    EXPECT_FALSE (internals (p).modifierHeld[0]);

    // Latched from the screen, ended by the record key: its press acts as the release, its own release
    // then finds nothing to do.
    click (h, 0);
    ASSERT_TRUE (internals (p).recording.recording);
    press (h, recordKey);
    EXPECT_FALSE (internals (p).recording.recording);
    release (h, recordKey);
    EXPECT_FALSE (internals (p).recording.recording);
    EXPECT_FALSE (internals (p).modifierHeld[0]);
}

TEST (Modifiers, FocusChangesAtTheEdgesDoNothing)
{
    EngineHarness h;
    auto& p = h.processor();
    p.setVisibleLayerCount (2);

    press (h, recordKey); // a take runs on layer 0
    ASSERT_TRUE (internals (p).recording.recording);

    press (h, focusDownKey); // already at the bottom
    release (h, focusDownKey);
    EXPECT_EQ (internals (p).focusedLayer.load(), 0);
    EXPECT_TRUE (internals (p).recording.recording) << "an impossible focus move must not end the take";

    press (h, focusUpKey);
    release (h, focusUpKey);
    EXPECT_EQ (internals (p).focusedLayer.load(), 1);
    EXPECT_EQ (internals (p).focusedLayerMirror.load(), 1);
    EXPECT_FALSE (internals (p).recording.recording) << "a real focus move commits the take first";
    EXPECT_FALSE (internals (p).modifierHeld[6]) << "focus keys are never marked held";

    press (h, focusUpKey); // two visible layers: layer 1 is the top
    EXPECT_EQ (internals (p).focusedLayer.load(), 1);

    click (h, 7);
    EXPECT_EQ (internals (p).focusedLayer.load(), 0);
    EXPECT_FALSE (internals (p).screenLatch[7]);
}

TEST (Modifiers, FocusMoveStopsAHeldKeyWithoutClipOnTheNewLayer)
{
    EngineHarness h (48000.0, 48);
    auto& p = h.processor();
    p.setVisibleLayerCount (2);
    internals (p).settings.keyboardInteraction = LayerMode::oneLayer;
    auto& clip = internals (p).keyMap0[72];
    clip.events = { { 76, 100, 1, true, 0.0, false }, { 79, 100, 1, true, 100.0, false },
                    { 76, 0, 1, false, 2000.0, false }, { 79, 0, 1, false, 0.0, false } };
    clip.updateNoteStats();

    h.noteOn (h.position(), 72);
    h.runMs (300);
    ASSERT_TRUE (internals (p).slots0[72].isBusy());

    press (h, focusUpKey);
    EXPECT_EQ (internals (p).focusedLayer.load(), 1);
    EXPECT_FALSE (internals (p).slots0[72].isBusy());
    EXPECT_TRUE (h.soundingNotes().empty());
    EXPECT_TRUE (h.noteInvariantViolations().empty());
}

TEST (Modifiers, MovingTheOctaveDiscardsTheTakeAndClearsHeldState)
{
    EngineHarness h;
    auto& p = h.processor();
    const int counterBefore = internals (p).clipChangeCounter.load();

    press (h, recordKey);
    press (h, base + 8); // transpose up held
    h.noteOn (h.position(), 72);
    h.runMs (50);
    ASSERT_TRUE (internals (p).recording.recording);

    internals (p).modOctaveRequest = 36;
    h.runBlocks (1);

    EXPECT_EQ (internals (p).modOctaveBase.load(), 36);
    EXPECT_FALSE (internals (p).recording.recording);
    EXPECT_FALSE (internals (p).modifierHeld[0]);
    EXPECT_FALSE (internals (p).modifierHeld[8]);
    EXPECT_FALSE (internals (p).keyMap0[60].hasClip()) << "a discarded take stores nothing";
    EXPECT_EQ (internals (p).clipChangeCounter.load(), counterBefore);
    EXPECT_EQ (internals (p).outputNoteCount[0][72], 0);
}

TEST (Modifiers, MovingTheOctaveStopsTheMainLayersClips)
{
    EngineHarness h (48000.0, 48);
    auto& p = h.processor();
    auto& clip = internals (p).keyMap0[72];
    clip.events = { { 76, 100, 1, true, 0.0, false }, { 79, 100, 1, true, 100.0, false },
                    { 76, 0, 1, false, 2000.0, false }, { 79, 0, 1, false, 0.0, false } };
    clip.updateNoteStats();

    h.noteOn (h.position(), 72);
    h.runMs (300);
    ASSERT_EQ (h.soundingNotes().size(), 2u);
    ASSERT_TRUE (internals (p).slots0[72].isBusy());

    internals (p).modOctaveRequest = 36;
    h.runBlocks (1);

    EXPECT_FALSE (internals (p).slots0[72].isBusy());
    EXPECT_TRUE (h.soundingNotes().empty());
    EXPECT_TRUE (h.noteInvariantViolations().empty());
    EXPECT_FALSE (internals (p).heldMainKeys[72]);

    // The key's release after the move finds nothing to end.
    h.noteOff (h.position(), 72);
    h.runMs (10);
    EXPECT_TRUE (h.noteInvariantViolations().empty());
}

TEST (Modifiers, KeyHeldOnAnUpperLayerIsReleasedThereAfterTheOctaveMovesOverIt)
{
    // Gate, interaction layer, layer 1 focused: key 62 plays its layer-1 clip; the octave then moves over
    // key 62. Its release must still reach layer 1, which the move does not touch.
    EngineHarness h (48000.0, 48);
    auto& p = h.processor();
    internals (p).settings.triggerMode = TriggerMode::gate;
    internals (p).settings.keyboardInteraction = LayerMode::oneLayer;
    internals (p).settings.cascadeEnabled = false;
    p.setVisibleLayerCount (2);
    internals (p).focusedLayer = 1;
    internals (p).focusedLayerMirror = 1;
    auto& clip = internals (p).upperKeyMaps[0][62];
    clip.events = { { 70, 100, 1, true, 0.0, false }, { 70, 0, 1, false, 5000.0, false } };
    clip.updateNoteStats();

    h.noteOn (h.position(), 62);
    h.runMs (100);
    ASSERT_TRUE (internals (p).upperLayers[0].slots[62].isBusy());

    internals (p).modOctaveRequest = 60;
    h.runMs (50);
    ASSERT_TRUE (internals (p).upperLayers[0].slots[62].isBusy()) << "the move leaves the upper layers alone";

    h.noteOff (h.position(), 62);
    h.runMs (50);
    EXPECT_FALSE (internals (p).upperLayers[0].slots[62].isBusy());
    EXPECT_FALSE (internals (p).modifierHeld[2]) << "the release is no modifier's";
    EXPECT_TRUE (h.soundingNotes().empty());
    EXPECT_TRUE (h.noteInvariantViolations().empty());
}

TEST (Modifiers, MovingTheOctaveOverTheRootKeyMovesTheRootKey)
{
    struct Case
    {
        int root, newBase, expectedRoot;
    };
    const Case cases[] = { { 60, 55, 67 }, { 60, 60, 72 }, { 60, 61, 60 }, { 120, 116, 115 }, { 40, 36, 48 }, { 50, 36, 50 },
                           { 120, 125, 115 } }; // a request past 116 would put modifiers beyond the keyboard

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("root " + std::to_string (c.root) + ", base " + std::to_string (c.newBase));
        EngineHarness h;
        auto& p = h.processor();
        internals (p).recording.rootKey = c.root;
        internals (p).modOctaveRequest = c.newBase;
        h.runBlocks (1);
        EXPECT_EQ (internals (p).modOctaveBase.load(), std::min (c.newBase, 116));
        EXPECT_EQ (internals (p).recording.rootKey, c.expectedRoot);
    }
}
