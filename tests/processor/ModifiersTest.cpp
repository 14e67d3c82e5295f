/*
 * Drives the processor through EngineHarness. Each modifier press is a note at
 * defaultModOctaveBase plus the modifier's index, and each screen click goes through
 * requestModifier. The tests then read engine state through probe and the atomics exposed by
 * published(). Every helper queues its event at the harness's current position and runs exactly
 * one block, so the effect can be checked straight after the call. Other tests move the modifier
 * octave with requestModifierOctave and check how takes, playing clips, held keys and the root key
 * are left.
 */
#include "plugin/PluginProcessor.h"
#include "support/EngineProbe.h"
#include "support/EngineHarness.h"
#include "support/ModifierKeys.h"

#include <gtest/gtest.h>

using vexillo::test::EngineHarness;

namespace
{
using vexillo::test::focusDownKey;
using vexillo::test::focusUpKey;
using vexillo::test::recordKey;

// Presses (or releases) a modifier key in the next block and runs that block.
void press (EngineHarness& h, int key)
{
    // Queuing at position() puts the event in the block that runBlocks processes next, so the
    // press counts before the helper returns.
    h.noteOn (h.position(), key);
    h.runBlocks (1);
}

// Counterpart of press for note-offs; it also runs exactly one block.
void release (EngineHarness& h, int key)
{
    h.noteOff (h.position(), key);
    h.runBlocks (1);
}

// The request comes from the screen rather than the keyboard and is only acted on inside the block
// run just after.
void click (EngineHarness& h, int modifier)
{
    h.processor().requestModifier (modifier);
    h.runBlocks (1);
}
} // namespace

TEST (Modifiers, TransposeAndSpeedPairsExcludeEachOther)
{
    struct Case
    {
        int first, second;
    };
    // Both orders of each pair are tried, so neither key of a pair wins only because it was
    // pressed first.
    const Case pairs[] = { { 8, 9 }, { 9, 8 }, { 10, 11 }, { 11, 10 } };

    for (const auto& c : pairs)
    {
        SCOPED_TRACE ("first " + std::to_string (c.first) + ", then " + std::to_string (c.second));
        EngineHarness h;
        auto& p = h.processor();

        press (h, defaultModOctaveBase + c.first);
        EXPECT_TRUE (probe (p).input().modifiers[(size_t) c.first]);

        press (h, defaultModOctaveBase + c.second);
        EXPECT_FALSE (probe (p).input().modifiers[(size_t) c.first]);
        EXPECT_TRUE (probe (p).input().modifiers[(size_t) c.second]);
        // The published flag must follow the engine's own array, or the screen would show the
        // displaced modifier as still held.
        EXPECT_FALSE (p.published().modifierHeld[(size_t) c.first].load());

        // The second key took over from the first, so releasing the first must not clear the
        // second's held state.
        release (h, defaultModOctaveBase + c.first); // its modifier is no longer held: nothing happens
        EXPECT_TRUE (probe (p).input().modifiers[(size_t) c.second]);

        release (h, defaultModOctaveBase + c.second);
        EXPECT_FALSE (probe (p).input().modifiers[(size_t) c.second]);
    }
}

TEST (Modifiers, HeldSpeedAndTransposeActOnTheFocusedLayerOnly)
{
    EngineHarness h;
    auto& p = h.processor();
    p.setVisibleLayerCount (2);

    // Index 11 halves the focused layer's speed (0.5), and unfocused layer 1 stays at 1.0.
    press (h, defaultModOctaveBase + 11);
    EXPECT_DOUBLE_EQ (probe (p).layerSpeed (0), 0.5);
    EXPECT_DOUBLE_EQ (probe (p).layerSpeed (1), 1.0);

    // Pressing 10 while 11 is still held replaces it, so the speed goes from 0.5 straight to 2.0.
    press (h, defaultModOctaveBase + 10);
    EXPECT_DOUBLE_EQ (probe (p).layerSpeed (0), 2.0);

    // The transpose pair works the same way: 9 gives -12, then 8 replaces it with +12.
    press (h, defaultModOctaveBase + 9);
    EXPECT_EQ (probe (p).heldTranspose(), -12);
    press (h, defaultModOctaveBase + 8);
    EXPECT_EQ (probe (p).heldTranspose(), 12);

    // With a launch grid the factor follows the grid-aligned speedFactor, not the keys.
    p.setLaunchQuantPower (true);
    // Key 10 is still held here, so a result of 1.0 shows that the grid value wins over the keys.
    probe (p).placeGridSpeed (1.0);
    EXPECT_DOUBLE_EQ (probe (p).layerSpeed (0), 1.0);
}

TEST (Modifiers, ScreenClickLatchesRecordUntilNextClickOrKeyPress)
{
    EngineHarness h;
    auto& p = h.processor();

    // Index 0 is record: one click starts a take and latches it, both in the engine and in the
    // published flag.
    click (h, 0);
    EXPECT_TRUE (probe (p).take().running);
    EXPECT_TRUE (probe (p).input().latched[0]);
    EXPECT_TRUE (p.published().modifierLatched[0].load());

    // A second click ends the take and clears both the latch and the held flag.
    click (h, 0);
    EXPECT_FALSE (probe (p).take().running);
    EXPECT_FALSE (probe (p).input().latched[0]);
    EXPECT_FALSE (probe (p).input().modifiers[0]);

    // Latched from the screen, ended by the record key: its press acts as the release, its own release
    // then finds nothing to do.
    click (h, 0);
    ASSERT_TRUE (probe (p).take().running);
    press (h, recordKey);
    EXPECT_FALSE (probe (p).take().running);
    release (h, recordKey);
    EXPECT_FALSE (probe (p).take().running);
    EXPECT_FALSE (probe (p).input().modifiers[0]);
}

TEST (Modifiers, FocusChangesAtTheEdgesDoNothing)
{
    EngineHarness h;
    auto& p = h.processor();
    p.setVisibleLayerCount (2);

    press (h, recordKey); // a take runs on layer 0
    ASSERT_TRUE (probe (p).take().running);

    // Layer 0 is the lowest, so this move is refused, and a refused move must leave the running
    // take alone.
    press (h, focusDownKey); // already at the bottom
    release (h, focusDownKey);
    EXPECT_EQ (p.getFocusedLayer(), 0);
    EXPECT_TRUE (probe (p).take().running) << "an impossible focus move must not end the take";

    // This is a real move to layer 1: the take is committed first and savedFocus follows the new
    // focus.
    press (h, focusUpKey);
    release (h, focusUpKey);
    EXPECT_EQ (p.getFocusedLayer(), 1);
    EXPECT_EQ (probe (p).input().savedFocus, 1);
    EXPECT_FALSE (probe (p).take().running) << "a real focus move commits the take first";
    EXPECT_FALSE (probe (p).input().modifiers[6]) << "focus keys are never marked held";

    press (h, focusUpKey); // two visible layers: layer 1 is the top
    EXPECT_EQ (p.getFocusedLayer(), 1);

    // Index 7 moves focus down from 1 to 0 on a click without latching, unlike record's click
    // above.
    click (h, 7);
    EXPECT_EQ (p.getFocusedLayer(), 0);
    EXPECT_FALSE (probe (p).input().latched[7]);
}

TEST (Modifiers, FocusMoveStopsAHeldKeyWithoutClipOnTheNewLayer)
{
    EngineHarness h (48000.0, 48);
    auto& p = h.processor();
    p.setVisibleLayerCount (2);
    // With oneLayer interaction, key 72 plays only the focused layer's clip.
    probe (p).settingsToPlace().keyboardInteraction = LayerMode::oneLayer;
    KeySequence clip;
    clip.events = { { 76, 100, 1, true, 0.0, false }, { 79, 100, 1, true, 100.0, false },
                    { 76, 0, 1, false, 2000.0, false }, { 79, 0, 1, false, 0.0, false } };
    clip.updateNoteStats();
    probe (p).placeClip (0, 72, clip);

    h.noteOn (h.position(), 72);
    h.runMs (300);
    // The clip's note-offs come later than 300 ms, so the key is still busy here.
    ASSERT_TRUE (probe (p).keyBusy (0, 72));

    // Layer 1 holds no clip for key 72, so the move must stop the playing clip rather than carry
    // it over.
    press (h, focusUpKey);
    EXPECT_EQ (p.getFocusedLayer(), 1);
    EXPECT_FALSE (probe (p).keyBusy (0, 72));
    // No notes may be left sounding and no note-on/note-off pairing rule may be broken.
    EXPECT_TRUE (h.soundingNotes().empty());
    EXPECT_TRUE (h.noteInvariantViolations().empty());
}

TEST (Modifiers, MovingTheOctaveDiscardsTheTakeAndClearsHeldState)
{
    EngineHarness h;
    auto& p = h.processor();
    // The counter is recorded first, so the test can prove the move stored no clip.
    const int counterBefore = p.getClipChangeCounter();

    press (h, recordKey);
    press (h, defaultModOctaveBase + 8); // transpose up held
    h.noteOn (h.position(), 72);
    h.runMs (50);
    ASSERT_TRUE (probe (p).take().running);

    // The move is only a request; it takes effect in the block run next.
    p.requestModifierOctave (36);
    h.runBlocks (1);

    EXPECT_EQ (probe (p).input().modifierOctave, 36);
    EXPECT_FALSE (probe (p).take().running);
    EXPECT_FALSE (probe (p).input().modifiers[0]);
    EXPECT_FALSE (probe (p).input().modifiers[8]);
    EXPECT_FALSE (p.getKeySequence (60, 0).hasClip()) << "a discarded take stores nothing";
    EXPECT_EQ (p.getClipChangeCounter(), counterBefore);
    EXPECT_EQ (probe (p).outputCount (1, 72), 0);
}

TEST (Modifiers, MovingTheOctaveStopsTheMainLayersClips)
{
    EngineHarness h (48000.0, 48);
    auto& p = h.processor();
    KeySequence clip;
    clip.events = { { 76, 100, 1, true, 0.0, false }, { 79, 100, 1, true, 100.0, false },
                    { 76, 0, 1, false, 2000.0, false }, { 79, 0, 1, false, 0.0, false } };
    clip.updateNoteStats();
    probe (p).placeClip (0, 72, clip);

    h.noteOn (h.position(), 72);
    h.runMs (300);
    ASSERT_EQ (h.soundingNotes().size(), 2u);
    ASSERT_TRUE (probe (p).keyBusy (0, 72));

    p.requestModifierOctave (36);
    h.runBlocks (1);

    EXPECT_FALSE (probe (p).keyBusy (0, 72));
    EXPECT_TRUE (h.soundingNotes().empty());
    EXPECT_TRUE (h.noteInvariantViolations().empty());
    // The key is dropped from the main-key state, which is why its later release at 217 has
    // nothing to end.
    EXPECT_FALSE (probe (p).input().mainKeys[72]);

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
    p.setTriggerMode ((int) TriggerMode::gate);
    p.setKeyboardInteraction ((int) LayerMode::oneLayer);
    p.setVisibleLayerCount (2);
    probe (p).placeFocus (1);
    KeySequence clip;
    clip.events = { { 70, 100, 1, true, 0.0, false }, { 70, 0, 1, false, 5000.0, false } };
    clip.updateNoteStats();
    probe (p).placeClip (1, 62, clip);

    h.noteOn (h.position(), 62);
    h.runMs (100);
    ASSERT_TRUE (probe (p).keyBusy (1, 62));

    // A base of 60 puts key 62 inside the modifier octave, at index 2.
    p.requestModifierOctave (60);
    h.runMs (50);
    ASSERT_TRUE (probe (p).keyBusy (1, 62)) << "the move leaves the upper layers alone";

    h.noteOff (h.position(), 62);
    h.runMs (50);
    EXPECT_FALSE (probe (p).keyBusy (1, 62));
    // Although 62 now lies at modifier index 2, its release goes to layer 1 and does not mark that
    // modifier.
    EXPECT_FALSE (probe (p).input().modifiers[2]) << "the release is no modifier's";
    EXPECT_TRUE (h.soundingNotes().empty());
    EXPECT_TRUE (h.noteInvariantViolations().empty());
}

TEST (Modifiers, MovingTheOctaveOverTheRootKeyMovesTheRootKey)
{
    struct Case
    {
        int root, newBase, expectedRoot;
    };
    // Traced with twelve modifier keys from the base: a root of 60 under base 55 (55..66) moves up
    // to 67, just past the octave; base 60 moves it to 72, and 40 under 36 moves to 48. Roots
    // outside the octave (60 with base 61, 50 with base 36) stay put. With base 116 (116..127)
    // there is no room above, so 120 moves down to 115. A request of 125 is clamped to 116 first
    // and gives the same result.
    const Case cases[] = { { 60, 55, 67 }, { 60, 60, 72 }, { 60, 61, 60 }, { 120, 116, 115 }, { 40, 36, 48 }, { 50, 36, 50 },
                           { 120, 125, 115 } }; // a request past 116 would put modifiers beyond the keyboard

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("root " + std::to_string (c.root) + ", base " + std::to_string (c.newBase));
        EngineHarness h;
        auto& p = h.processor();
        probe (p).placeRootKey (c.root);
        p.requestModifierOctave (c.newBase);
        h.runBlocks (1);
        // The stored octave is the request clamped to at most 116.
        EXPECT_EQ (probe (p).input().modifierOctave, std::min (c.newBase, 116));
        EXPECT_EQ (probe (p).take().rootKey, c.expectedRoot);
    }
}
