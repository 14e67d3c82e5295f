/*
 * Plays one clip struck while it is still being copied in, makes one change chosen by then after
 * the first block, and records, block by block, how far the copy and the play have got. Each call
 * builds its own harness, so runs share no state. expectSameOutput then compares two runs message
 * by message.
 */
#include "support/StartWhileCopying.h"

#include "support/EngineProbe.h"

#include <gtest/gtest.h>

namespace vexillo::test
{
CopyingRun playWhileCopying (const CopyingStart& start, int idleBlocks, bool room, WhileCopying then)
{
    EngineHarness h;
    auto& p = h.processor();
    p.setVisibleLayerCount (3);
    start.apply (p);
    // The focus is placed and two blocks run before the clip is placed, so the clip lands in an
    // engine that is already running.
    probe (p).placeFocus (start.layer);
    h.runBlocks (2);
    probe (p).placeClip (start.layer, start.key, start.clip);
    if (then == WhileCopying::undone)
        probe (p).keepUndoStepOfKeys (start.layer, { start.key });
    // With room, storage is serviced before the press, and allocations are counted in each block.
    if (room)
        p.serviceClipStorage();
    h.runBlocks (idleBlocks);

    CopyingRun run;
    run.copiedAhead = probe (p).slot (start.layer, start.key).prepared.events;
    // 17 samples past the position lands the press inside a block rather than on its start.
    const auto pressAt = h.position() + 17;
    h.noteOn (pressAt, start.key);
    h.noteOff (pressAt + 40, start.key); // one shot: the phrase plays on
    auto block = [&]
    {
        // Counting is switched off after the block, so the probe reads that follow are not
        // counted.
        h.countBlockAllocations (room);
        h.runBlocks (1);
        h.countBlockAllocations (false);
        const auto& slot = probe (p).slot (start.layer, start.key);
        run.events.push_back (slot.events.size());
        run.copied.push_back (slot.sourceEvents.size());
        run.clipWork.push_back (probe (p).blockClipWork());
        run.playheads.push_back (probe (p).playPositionMs (start.layer, start.key));
    };
    block();

    // Made after one block, while the copy is still under way.
    switch (then)
    {
        case WhileCopying::nothing:
            break;
        case WhileCopying::editedTakenUp:
        case WhileCopying::editedStopped:
            EXPECT_EQ (p.setKeySequences ({ { start.key, start.edited } }, {}, start.layer, then == WhileCopying::editedTakenUp),
                       StoreRefusal::none);
            break;
        case WhileCopying::deleted:
            EXPECT_EQ (p.setKeySequences ({}, { start.key }, start.layer, false), StoreRefusal::none);
            break;
        case WhileCopying::placed:
            probe (p).placeClip (start.layer, start.key, start.edited);
            break;
        case WhileCopying::undone:
        {
            juce::MidiBuffer scratch;
            probe (p).undo (scratch);
            break;
        }
        case WhileCopying::struckAgain:
            h.noteOn (h.position() + 9, start.key);
            h.noteOff (h.position() + 30, start.key);
            break;
        case WhileCopying::preparedAgain:
            h.prepareAgain (h.blockSize());
            break;
        case WhileCopying::retimed:
            p.setInputQuantPower (true);
            break;
    }

    // Runs until 2500 ms past the press, however long the phrase is.
    while (h.position() < pressAt + h.samplesForMs (2500.0))
        block();
    run.allocations = h.blockAllocations();
    // Rebased to the press: a message at pressAt + 40 is stored at 40, and anything earlier is
    // dropped.
    for (const auto& t : h.output())
        if (t.sample >= pressAt)
            run.output.push_back ({ t.sample - pressAt, t.message });
    return run;
}

void expectSameOutput (const CopyingRun& expected, const CopyingRun& actual)
{
    // Sizes are checked first, so the loop never indexes past the shorter run; each ASSERT returns
    // at the first mismatch.
    ASSERT_EQ (expected.output.size(), actual.output.size());
    for (std::size_t i = 0; i < expected.output.size(); ++i)
    {
        ASSERT_EQ (expected.output[i].sample, actual.output[i].sample) << "message " << i;
        ASSERT_EQ (describe (expected.output[i].message), describe (actual.output[i].message)) << "message " << i;
    }
}
} // namespace vexillo::test
