#include "state/KeyMapXml.h"
#include "plugin/PluginProcessor.h"
#include "support/EngineProbe.h"
#include "support/ProcessorTestAccess.h"
#include "support/TempDocuments.h"
#include "support/HostState.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <vector>

// The warm clip storage a preset load takes: the timer readies it after a load for the next one, from the
// clips of history steps that are let go of and from new memory, within a bound.

using vexillo::test::TempDocuments;

namespace
{
using vexillo::test::stateOf;

// Fills every keyStride-th key of the three layers with a clip of `events` events (plus the key, so
// clips differ in size) and writes the set as a preset file.
juce::File writeSet (const TempDocuments& docs, const juce::String& name, int events, int keyStride, int firstNote)
{
    PluginProcessor source;
    for (int layer = 0; layer < numLayers; ++layer)
        for (int key = 0; key < numKeys; key += keyStride)
        {
            auto& clip = source.getKeyMap (layer)[(size_t) key];
            for (int i = 0; i < events + key % 5; ++i)
                clip.events.push_back ({ (firstNote + key + i) % 128, 1 + i % 127, 1 + layer, i % 2 == 0, 10.0 + i % 7, i % 9 == 0 });
            clip.bpm = 100.0 + layer;
            clip.updateNoteStats();
        }
    source.setTranspose (false, firstNote % 12);
    const auto file = docs.presetsFolder().getChildFile (name + ".sketch");
    file.getParentDirectory().createDirectory();
    EXPECT_TRUE (source.writePresetFile (file));
    return file;
}

// The state reader's spare clip buffers, ready for the next load.
const std::vector<std::vector<ClipEvent>>& spares (PluginProcessor& p)
{
    return internals (p).keyMapReadScratch.spare; // door: the reader's spare storage is what is checked
}

std::set<const ClipEvent*> spareBuffers (PluginProcessor& p)
{
    std::set<const ClipEvent*> buffers;
    for (const auto& buffer : spares (p))
        buffers.insert (buffer.data());
    return buffers;
}

size_t spareBytes (PluginProcessor& p)
{
    size_t bytes = 0;
    for (const auto& buffer : spares (p))
        bytes += buffer.capacity() * sizeof (ClipEvent);
    return bytes;
}

size_t clipCount (PluginProcessor& p)
{
    size_t clips = 0;
    for (int layer = 0; layer < numLayers; ++layer)
        for (const auto& clip : p.getKeyMap (layer))
            clips += clip.events.empty() ? 0 : 1;
    return clips;
}
} // namespace

TEST (PresetStorage, TakeFromGivesTheSmallestSpareThatHoldsTheEvents)
{
    struct Case
    {
        size_t wanted;
        size_t capacity; // 0: none fits
    };
    const Case cases[] = { { 0, 4 }, { 1, 4 }, { 4, 4 }, { 5, 16 }, { 16, 16 }, { 17, 64 }, { 64, 64 }, { 65, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "wanted " << c.wanted);
        std::vector<std::vector<ClipEvent>> spare (3);
        spare[0].reserve (4);
        spare[1].reserve (16);
        spare[2].reserve (64);
        spare[1].resize (3); // a spare handed back with events in it comes out empty
        const auto taken = KeyMapXml::FreshClipStorage::takeFrom (spare, c.wanted);
        EXPECT_EQ (taken.capacity(), c.capacity);
        EXPECT_TRUE (taken.empty());
        EXPECT_EQ (spare.size(), c.capacity == 0 ? 3u : 2u);
        for (size_t i = 1; i < spare.size(); ++i)
            EXPECT_LT (spare[i - 1].capacity(), spare[i].capacity()); // still ascending
    }
}

// After a load the timer's ticks ready one set's worth of warm buffers, a bounded amount per tick; the
// next load's clips, a little longer than the last load's, take them, the set comes out exactly as in a processor that had none, and undo and
// redo of that load still exchange the two sets exactly.
TEST (PresetStorage, TicksAfterALoadReadyTheStorageTheNextLoadTakes)
{
    const TempDocuments docs;
    const auto first = writeSet (docs, "First", 280, 1, 0);
    const auto second = writeSet (docs, "Second", 300, 1, 7);

    PluginProcessor p;
    ASSERT_TRUE (p.loadPresetFile (first));
    const auto afterFirst = stateOf (p);
    EXPECT_TRUE (spares (p).empty()); // nothing is readied by the load itself

    constexpr size_t perTick = 512 * 1024;
    constexpr size_t largestClip = 284 * 5 / 4 * sizeof (ClipEvent);
    size_t ticks = 0;
    for (size_t before = 0; ticks < 32; ++ticks)
    {
        p.serviceClipStorage();
        const auto now = spareBytes (p);
        EXPECT_LE (now, before + perTick + largestClip) << "tick " << ticks;
        if (now == before)
            break;
        before = now;
    }
    EXPECT_GT (ticks, 1u); // a full set takes more than one tick
    ASSERT_EQ (spares (p).size(), clipCount (p));
    const auto warm = spareBuffers (p);

    ASSERT_TRUE (p.loadPresetFile (second));
    for (int layer = 0; layer < numLayers; ++layer)
        for (const auto& clip : p.getKeyMap (layer))
        {
            ASSERT_FALSE (clip.events.empty());
            EXPECT_EQ (warm.count (clip.events.data()), 1u);
        }
    EXPECT_TRUE (spares (p).empty());

    PluginProcessor fresh;
    ASSERT_TRUE (fresh.loadPresetFile (second));
    const auto afterSecond = stateOf (p);
    EXPECT_EQ (afterSecond, stateOf (fresh));

    juce::MidiBuffer out;
    probe (p).undo (out);
    EXPECT_EQ (stateOf (p), afterFirst);
    probe (p).redo (out);
    EXPECT_EQ (stateOf (p), afterSecond);
}

// Whole-state steps the history forgets give their clips to the next load instead of being freed; the
// spares never outgrow the last load's set, and a smaller set gives the surplus back.
TEST (PresetStorage, ForgottenHistoryStepsBecomeSparesWithinTheLastLoadsSize)
{
    const TempDocuments docs;
    const auto small = writeSet (docs, "Small", 12, 9, 3);
    const auto smaller = writeSet (docs, "Smaller", 12, 27, 5);

    PluginProcessor p;
    for (size_t load = 0; load < UndoHistory::maxSteps; ++load)
        ASSERT_TRUE (p.loadPresetFile (small));
    const size_t clips = clipCount (p);

    // The oldest step holds the set from before the first load (empty); the next one the small set.
    std::set<const ClipEvent*> forgotten;
    ASSERT_TRUE (p.loadPresetFile (small)); // the 65th step: the empty one goes
    ASSERT_TRUE (p.loadPresetFile (small)); // and the first small set
    {
        const auto lock = probe (p).holdEngine(); // test inspection only
        for (const auto& state : probe (p).retiredStates()) // the states the history let go
            for (const auto* map : { &state->keyMaps[0], &state->keyMaps[1], &state->keyMaps[2] })
                for (const auto& clip : *map)
                    if (clip.events.capacity() > 0)
                        forgotten.insert (clip.events.data());
    }
    ASSERT_EQ (forgotten.size(), clips);

    p.serviceClipStorage();
    EXPECT_EQ (spareBuffers (p), forgotten); // reused whole: nothing new allocated
    EXPECT_TRUE (probe (p).retiredStates().empty()); // all reused or freed

    // Steps forgotten while the spares are ready are freed, not kept.
    ASSERT_TRUE (p.loadPresetFile (small));
    ASSERT_TRUE (p.loadPresetFile (small));
    for (int tick = 0; tick < 4; ++tick)
        p.serviceClipStorage();
    EXPECT_EQ (spares (p).size(), clips);

    ASSERT_TRUE (p.loadPresetFile (smaller));
    for (int tick = 0; tick < 4; ++tick)
        p.serviceClipStorage();
    EXPECT_EQ (spares (p).size(), clipCount (p));
    EXPECT_LT (clipCount (p), clips);
}
