/*
 * Checks the exchange clip operations against a live processor: moves and duplicates within a
 * layer, moves and copies between layers, deletes across layers, and modifier drops. Each test
 * seeds keys with phrase clips through the fixture, runs one operation, and then checks the
 * changed keys, the result's targets, its refresh list and its stored flag, and how many undo
 * steps were added. Undo and redo are a history request followed by one processed block. allClips
 * with differingKeys then confirms that a single undo brings every layer back.
 */
#include "exchange/ClipOperations.h"
#include "support/EngineProbe.h"
#include "ClipTestSupport.h"
#include "support/EngineHarness.h"

#include <random>

using vexillo::test::ClipProcessorTest;
using vexillo::test::allClips;
using vexillo::test::describeClip;
using vexillo::test::differingKeys;
using vexillo::test::phrase;
using vexillo::test::sameClip;
namespace ex = vexillo::exchange;

namespace
{
// Adds a lookup of which phrase a key holds. clipAt returns a reference, so assigning to it writes
// straight into the processor's key map.
class ClipOperations : public ClipProcessorTest
{
protected:
    // For a phrase, the first event's note is the note it was built from. An empty key gives -1,
    // which no MIDI note can match.
    int firstNote (int layer, int key)
    {
        const auto& c = clipAt (layer, key);
        return c.events.empty() ? -1 : c.events.front().note;
    }
};
} // namespace

// Shifting keys 60 and 61 by one makes the ranges overlap: 61 is both a source and a target. It
// must receive 60's old clip while its own clip moves on to 62.
TEST_F (ClipOperations, OverlappingMoveShiftsEveryClipAndOneUndoRestoresIt)
{
    clipAt (0, 60) = phrase (60);
    clipAt (0, 61) = phrase (61);
    const auto before = allClips (p);

    // The arguments, as in the random test below, are keys, key offset, transpose, mix and layer.
    const auto result = ex::moveClipsWithinLayer (p, { 60, 61 }, 1, false, false, 0);

    EXPECT_FALSE (clipAt (0, 60).hasClip());
    EXPECT_EQ (firstNote (0, 61), 60);
    EXPECT_EQ (firstNote (0, 62), 61);
    EXPECT_EQ (result.targets, (std::set<int> { 61, 62 }));
    // Key 61 appears twice, once as a source and once as a target, so the refresh list is not
    // deduplicated.
    const std::vector<std::pair<int, int>> refresh { { 0, 60 }, { 0, 61 }, { 0, 61 }, { 0, 62 } };
    EXPECT_EQ (result.refresh, refresh) << "sources, then targets";
    EXPECT_EQ (undoSteps(), 1u);

    undo();
    EXPECT_TRUE (differingKeys (before, allClips (p)).empty());
}

TEST_F (ClipOperations, TransposeAndMixUseTheClipsAsTheyWereBeforeTheMove)
{
    clipAt (0, 60) = phrase (60);
    clipAt (0, 62) = phrase (80, 120.0, 0.0);
    clipAt (0, 64) = phrase (90, 120.0, 0.0);

    // 60 -> 62 mixes with 62's old clip although 62 moves on to 64, where it mixes with 64's old clip.
    ex::moveClipsWithinLayer (p, { 60, 62 }, 2, true, true, 0);

    EXPECT_FALSE (clipAt (0, 60).hasClip());
    const auto& at62 = clipAt (0, 62);
    // Eight events are the receiver's four plus the four of 60's phrase.
    ASSERT_EQ (at62.events.size(), 8u) << describeClip (at62);
    EXPECT_EQ (at62.events[0].note, 80) << "the receiver's events first";
    EXPECT_EQ (at62.events[1].note, 62) << "60's clip, transposed by the offset";
    const auto& at64 = clipAt (0, 64);
    ASSERT_EQ (at64.events.size(), 8u);
    EXPECT_EQ (at64.events[0].note, 90);
    // 82 is 62's old note-on 80 plus the offset 2. So the mix into 64 used 62's clip from before
    // the move, not the clip that 62 has just received.
    EXPECT_EQ (at64.events[1].note, 82);
    EXPECT_EQ (undoSteps(), 1u);
}

// Duplicating keeps every source. An empty source reaches its target as an empty clip: without mix
// it replaces the target, with mix it leaves the target alone.
TEST_F (ClipOperations, DuplicateKeepsTheSourcesAndEmptyClipsEmptyOrKeepTheTarget)
{
    clipAt (0, 70) = phrase (70);
    clipAt (0, 72) = phrase (40);
    clipAt (0, 80) = phrase (50);

    // 70 goes to 80 and replaces phrase (50). 71 is empty, so 81 stays empty. Only the two targets
    // are refreshed, because the sources do not change.
    const auto result = ex::duplicateClipsWithinLayer (p, { 70, 71 }, 10, false, false, 0);
    EXPECT_EQ (firstNote (0, 70), 70);
    EXPECT_EQ (firstNote (0, 80), 70);
    EXPECT_FALSE (clipAt (0, 81).hasClip());
    EXPECT_EQ (result.refresh, (std::vector<std::pair<int, int>> { { 0, 80 }, { 0, 81 } }));

    // An empty clip moved with mix leaves the target alone; without mix it empties it.
    clipAt (0, 90) = phrase (30);
    clipAt (0, 91) = phrase (31);
    // Key 69 holds nothing. Offset 21 lands it on 90 with mix on, so 90 keeps phrase (30).
    ex::duplicateClipsWithinLayer (p, { 69 }, 21, false, true, 0);
    EXPECT_EQ (firstNote (0, 90), 30);
    // The same empty source at offset 22 replaces 91 without mix, which empties it.
    ex::duplicateClipsWithinLayer (p, { 69 }, 22, false, false, 0);
    EXPECT_FALSE (clipAt (0, 91).hasClip());
    EXPECT_EQ (firstNote (0, 72), 40);
}

// Each call here has something that makes it a no-op: no keys, a zero offset, one layer as both
// source and target, empty selections, only empty dragged keys, or a modifier value outside the
// drop set. None of them may store or add to the history.
TEST_F (ClipOperations, NothingToDoAddsNoUndoStep)
{
    clipAt (1, 60) = phrase (60);
    EXPECT_FALSE (ex::moveClipsWithinLayer (p, {}, 3, true, false, 0).stored);
    EXPECT_FALSE (ex::moveClipsWithinLayer (p, { 60 }, 0, true, false, 1).stored);
    EXPECT_FALSE (ex::duplicateClipsWithinLayer (p, { 60 }, 0, true, false, 1).stored);
    // The source and target layer are both 1, so nothing is stored even with a key offset of 2.
    EXPECT_FALSE (ex::moveClipsToLayer (p, { 60 }, 1, 1, 2, true, false, false).stored);
    EXPECT_FALSE (ex::moveClipsToLayer (p, {}, 0, 1, 2, true, false, false).stored);
    EXPECT_FALSE (ex::deleteSelectedClips (p, { { 0, {} }, { 2, {} } }).stored);
    EXPECT_FALSE (ex::applyModifierDrop (p, { 61, 62 }, 1, 10).stored) << "no dragged key holds a clip";
    EXPECT_FALSE (ex::applyModifierDrop (p, { 60 }, 1, 7).stored) << "not a drop modifier";
    EXPECT_EQ (undoSteps(), 0u);
    EXPECT_EQ (firstNote (1, 60), 60);
}

// moveClipsToLayer takes keys, source layer, target layer, key offset, transpose, copy and mix, in
// that order.
TEST_F (ClipOperations, MovingAndCopyingToAnotherLayerIsOneUndoStepForBothLayers)
{
    clipAt (0, 60) = phrase (60);
    clipAt (0, 64) = phrase (64, 90.0);
    clipAt (2, 62) = phrase (20);
    const auto before = allClips (p);

    // A move one layer up (offset 0) empties the sources.
    auto result = ex::moveClipsToLayer (p, { 60, 64 }, 0, 1, 0, true, false, false);
    EXPECT_FALSE (clipAt (0, 60).hasClip());
    EXPECT_EQ (firstNote (1, 64), 64);
    // The tempo of phrase (64, 90.0) travels with the clip.
    EXPECT_DOUBLE_EQ (clipAt (1, 64).bpm, 90.0);
    EXPECT_EQ (result.refresh, (std::vector<std::pair<int, int>> { { 0, 60 }, { 0, 64 }, { 1, 60 }, { 1, 64 } }));
    EXPECT_EQ (undoSteps(), 1u);
    undo();
    EXPECT_TRUE (differingKeys (before, allClips (p)).empty());

    // A copy to layer 2, two keys along, transposed and mixed into 62's clip, keeps the sources.
    result = ex::moveClipsToLayer (p, { 60, 64 }, 0, 2, 2, true, true, true);
    EXPECT_EQ (firstNote (0, 60), 60);
    EXPECT_EQ (firstNote (2, 62), 20) << "the receiver's first event leads at time 0";
    // The second event is 60's note-on raised by the offset to 62, after the receiver's note 20.
    EXPECT_EQ (clipAt (2, 62).events[1].note, 62);
    EXPECT_EQ (firstNote (2, 66), 66);
    EXPECT_EQ (result.targets, (std::set<int> { 62, 66 }));
    undo();
    EXPECT_TRUE (differingKeys (before, allClips (p)).empty());
}

TEST_F (ClipOperations, DeleteEmptiesTheSelectionOfEveryLayerInOneUndoStep)
{
    clipAt (0, 60) = phrase (60);
    clipAt (0, 61) = phrase (61);
    clipAt (2, 70) = phrase (70);
    const auto before = allClips (p);

    const auto result = ex::deleteSelectedClips (p, { { 0, { 60, 62 } }, { 1, {} }, { 2, { 70 } } });
    EXPECT_TRUE (result.stored);
    EXPECT_FALSE (clipAt (0, 60).hasClip());
    EXPECT_EQ (firstNote (0, 61), 61);
    EXPECT_FALSE (clipAt (2, 70).hasClip());
    EXPECT_DOUBLE_EQ (clipAt (2, 70).bpm, 120.0);
    // Every selected key is refreshed, 62 included although it was empty. Layer 1's empty
    // selection adds nothing.
    EXPECT_EQ (result.refresh, (std::vector<std::pair<int, int>> { { 0, 60 }, { 0, 62 }, { 2, 70 } }));
    EXPECT_EQ (undoSteps(), 1u);
    undo();
    EXPECT_TRUE (differingKeys (before, allClips (p)).empty());
}

TEST_F (ClipOperations, ModifierDropChangesOnlyKeysWithNotesAndNamesThem)
{
    clipAt (0, 60) = phrase (60, 100.0, 80.0);
    clipAt (0, 62) = phrase (62);
    clipAt (0, 50) = phrase (50); // a modifier key of the focused layer: its count reads 0
    const auto before = allClips (p);

    // Key 61 holds nothing and 50 is a modifier key whose count reads 0, so only 60 and 62 become
    // targets.
    const auto result = ex::applyModifierDrop (p, { 50, 60, 61, 62 }, 0, 10);
    EXPECT_EQ (result.targets, (std::set<int> { 60, 62 }));
    // Here modifier 10 halves the timing of phrase (60, 100.0, 80.0). The note-off wait goes from
    // 250 to 125 and the tail from 80 to 40, while the tempo stays at 100.
    EXPECT_DOUBLE_EQ (clipAt (0, 60).events[1].waitMs, 125.0);
    EXPECT_DOUBLE_EQ (clipAt (0, 60).tailMs, 40.0);
    EXPECT_DOUBLE_EQ (clipAt (0, 60).bpm, 100.0);
    EXPECT_TRUE (sameClip (clipAt (0, 50), before[0][50]));
    EXPECT_EQ (undoSteps(), 1u);
    undo();
    EXPECT_TRUE (differingKeys (before, allClips (p)).empty());

    // After the undo, 60 holds phrase (60) again. Modifier 9 moves its first note from 60 to 48,
    // twelve lower.
    ex::applyModifierDrop (p, { 60 }, 0, 9);
    EXPECT_EQ (firstNote (0, 60), 48);
}

// Random operations on random clips of three layers: each stores in one step, and one undo after it
// brings every clip of every layer back exactly.
TEST_F (ClipOperations, RandomOperationsAreEachUndoneByOneStep)
{
    std::mt19937 random (20261212);
    auto pick = [&random] (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); };

    // About two thirds of keys 60 to 83 on each layer get a phrase with a random note and tempo,
    // and a tail of 0, 100, 200 or 300 ms.
    for (int layer = 0; layer < numLayers; ++layer)
        for (int key = 60; key < 84; ++key)
            if (pick (0, 2) != 0)
                clipAt (layer, key) = phrase (pick (30, 90), pick (40, 200), pick (0, 3) * 100.0);

    for (int round = 0; round < 60; ++round)
    {
        std::set<int> keys;
        for (int n = pick (1, 4); n > 0; --n)
            keys.insert (pick (60, 75));
        const int layer = pick (0, 2);
        // Adding 1 or 2 modulo the layer count gives a layer different from layer when there are
        // three layers.
        const int other = (layer + pick (1, 2)) % numLayers;
        const int offset = pick (-5, 8);
        const bool transpose = pick (0, 1) == 1, mix = pick (0, 1) == 1, copy = pick (0, 1) == 1;
        const int kind = pick (0, 4);

        std::string scenario = "round " + std::to_string (round) + " kind " + std::to_string (kind) + " layer "
                               + std::to_string (layer) + " -> " + std::to_string (other) + " offset "
                               + std::to_string (offset) + " t" + std::to_string (transpose) + " m"
                               + std::to_string (mix) + " c" + std::to_string (copy) + " keys";
        for (const int k : keys)
            scenario += " " + std::to_string (k);
        SCOPED_TRACE (scenario);

        const auto before = allClips (p);
        const auto stepsBefore = undoSteps();
        ex::ClipStoreResult result;
        switch (kind)
        {
            case 0: result = ex::moveClipsWithinLayer (p, keys, offset, transpose, mix, layer); break;
            case 1: result = ex::duplicateClipsWithinLayer (p, keys, offset, transpose, mix, layer); break;
            case 2: result = ex::moveClipsToLayer (p, keys, layer, other, offset, transpose, copy, mix); break;
            case 3: result = ex::deleteSelectedClips (p, { { layer, keys }, { other, { pick (60, 80) } } }); break;
            default: result = ex::applyModifierDrop (p, keys, layer, pick (8, 11)); break;
        }

        // An operation adds exactly one history step when it reports stored, and none otherwise.
        ASSERT_EQ (undoSteps(), stepsBefore + (result.stored ? 1u : 0u));
        if (! result.stored)
        {
            ASSERT_TRUE (differingKeys (before, allClips (p)).empty());
            continue;
        }
        const auto after = allClips (p);
        undo();
        ASSERT_TRUE (differingKeys (before, allClips (p)).empty());
        // Redo the step so the next round starts from the operation's result.
        p.requestHistoryCommand (1);
        // Like undo, the redo request is served by running one block.
        harness.runBlocks (1);
        ASSERT_TRUE (differingKeys (after, allClips (p)).empty());
    }
}
