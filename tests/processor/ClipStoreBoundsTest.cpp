// The bounds of what the clips may hold, as the processor's stores apply them: an edit that would pass one
// is refused whole and changes nothing, while takes keep their room and end where the store is full.

#include "plugin/PluginProcessor.h"
#include "support/ModifierKeys.h"
#include "support/ClipEvents.h"
#include "support/EngineHarness.h"
#include "support/EngineProbe.h"

#include <gtest/gtest.h>

#include <vector>

using vexillo::test::EngineHarness;

namespace
{
using clipbounds::maxClipEvents;
using clipbounds::maxEditedEvents;
using vexillo::test::clipOfEvents;
using vexillo::test::everyReleaseHasItsNote;

size_t totalEvents (PluginProcessor& p)
{
    ClipEventCounts counts;
    p.readClipEventCounts (counts);
    return StoreTally::totalOf (counts);
}

// Clips of the largest size on layer 2's lowest keys, filling the store up to what edits may bring it to.
struct FullStore
{
    static constexpr int filledKeys = (int) (maxEditedEvents / maxClipEvents);
    static_assert (filledKeys * maxClipEvents == maxEditedEvents);

    EngineHarness h { 48000.0, 48 };
    PluginProcessor& p = h.processor();

    FullStore()
    {
        const auto full = clipOfEvents (maxClipEvents);
        for (int key = 0; key < filledKeys; ++key)
            probe (p).placeClip (2, key, full);
    }
};
} // namespace

// Each edit is tried on the store as the earlier ones left it; a refused one leaves every clip, the undo
// history and the window's change counter as they were.
TEST (ClipBounds, AnEditPastABoundIsRefusedWholeAndChangesNothing)
{
    FullStore f;
    auto& p = f.p;
    ASSERT_EQ (totalEvents (p), maxEditedEvents);

    const struct
    {
        const char* name;
        std::vector<LayerEdit> edits;
        StoreRefusal expected;
    } cases[] = {
        { "one event more on an empty key", { { 0, { { 60, clipOfEvents (1) } }, {} } }, StoreRefusal::storeFull },
        { "a key emptied, a longer clip on another layer",
          { { 0, {}, { 0 } }, { 1, { { 60, clipOfEvents (maxClipEvents + 1) } }, {} } }, StoreRefusal::clipTooLong },
        { "a key emptied, one event too many elsewhere",
          { { 2, {}, { 0 } }, { 1, { { 60, clipOfEvents (maxClipEvents / 2 + 1) } }, {} },
            { 0, { { 70, clipOfEvents (maxClipEvents / 2) } }, {} } },
          StoreRefusal::storeFull },
        { "a key emptied, as many events elsewhere",
          { { 2, {}, { 0 } }, { 1, { { 60, clipOfEvents (maxClipEvents) } }, {} } }, StoreRefusal::none },
        { "a clip at the full store shortened", { { 1, { { 60, clipOfEvents (10) } }, {} } }, StoreRefusal::none },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = totalEvents (p);
        const auto depth = probe (p).historyDepth();
        const auto changes = p.getClipChangeCounter();
        const auto key0 = p.getKeySequence (0, 2).events.size();

        EXPECT_EQ (p.applyLayerEdits (c.edits), c.expected);

        if (c.expected != StoreRefusal::none)
        {
            EXPECT_EQ (totalEvents (p), before);
            EXPECT_EQ (probe (p).historyDepth(), depth);
            EXPECT_EQ (p.getClipChangeCounter(), changes);
            EXPECT_EQ (p.getKeySequence (0, 2).events.size(), key0) << "the key the edit empties keeps its clip";
        }
        else
        {
            EXPECT_EQ (probe (p).historyDepth(), depth + 1);
            EXPECT_LE (totalEvents (p), maxEditedEvents);
        }
    }

    // One layer's store keeps the same rule; the undo step before the refusal is still the one undo takes.
    EXPECT_EQ (p.setKeySequences ({ { 61, clipOfEvents (maxClipEvents) } }, {}, 1, false), StoreRefusal::storeFull);
    EXPECT_EQ (p.setKeySequences ({ { 60, clipOfEvents (maxClipEvents) } }, {}, 1, true), StoreRefusal::none);
    EXPECT_EQ (p.getKeySequence (60, 1).events.size(), maxClipEvents);
}

// A take is not refused where edits filled the store: it lands whole, in the room the edit bound leaves,
// and afterwards edits may shrink the store but not grow it.
TEST (ClipBounds, ATakeAtAFullStoreLandsWhole)
{
    constexpr int recordKey = 48, rootKey = 60;
    FullStore f;
    auto& h = f.h;
    auto& p = f.p;
    auto at = [&h] (double ms) { return h.samplesForMs (ms); };

    h.noteOn (at (10), recordKey);
    h.noteOn (at (100), 64);
    h.noteOn (at (200), 67);
    h.noteOff (at (300), 64);
    h.noteOff (at (400), 67);
    h.noteOff (at (500), recordKey);
    h.run (at (510) - h.position());

    ASSERT_FALSE (probe (p).take().running);
    EXPECT_EQ (p.getKeySequence (rootKey, 0).events.size(), 4u);
    EXPECT_EQ (totalEvents (p), maxEditedEvents + 4);

    EXPECT_EQ (p.setKeySequences ({ { 61, clipOfEvents (1) } }, {}, 0, false), StoreRefusal::storeFull);
    EXPECT_EQ (p.setKeySequences ({ { rootKey, clipOfEvents (2) } }, {}, 0, false), StoreRefusal::none) << "edited down";
    EXPECT_EQ (totalEvents (p), maxEditedEvents + 2);
}

namespace
{
using clipbounds::maxStoredEvents;

// The store filled on layer 2 to `room` events short of the total, so that a take's room is the rest.
struct StoreShortOfTotal
{
    EngineHarness h { 48000.0, 48 };
    PluginProcessor& p = h.processor();

    explicit StoreShortOfTotal (size_t room)
    {
        const auto full = clipOfEvents (maxClipEvents);
        for (int key = 0; key < 3; ++key)
            probe (p).placeClip (2, key, full);
        probe (p).placeClip (2, 3, clipOfEvents (maxClipEvents - room));
    }
};

constexpr int fullStoreRootKey = 60; // the default root key

} // namespace

// A take holds the store's total with the note-offs its end adds for held notes: with room for 50 events
// and 40 notes struck and held, the take ends at the 26th, keeps the 25 before it, each closed where the
// take ended, and the musician is told; the clips already stored stay as they were.
TEST (ClipBounds, ATakeEndsWhereTheStoreIsFullKeepingWhatItCaptured)
{
    constexpr size_t room = 50;
    StoreShortOfTotal f (room);
    auto& h = f.h;
    auto& p = f.p;
    auto at = [&h] (double ms) { return h.samplesForMs (ms); };
    const auto endedBefore = p.published().takesEndedFull.load();

    h.noteOn (at (10), vexillo::test::recordKey);
    for (int i = 0; i < 40; ++i)
        h.noteOn (at (100 + 10 * i), 62 + i); // held to the end
    h.run (at (600) - h.position());

    EXPECT_FALSE (probe (p).take().running) << "the take ended where the store was full";
    h.noteOff (at (610), vexillo::test::recordKey);
    h.run (at (620) - h.position());

    const auto clip = p.getKeySequence (fullStoreRootKey, 0);
    EXPECT_EQ (clip.events.size(), room);
    EXPECT_EQ (clip.noteCount, 25);
    EXPECT_TRUE (everyReleaseHasItsNote (clip));
    EXPECT_EQ (totalEvents (p), maxStoredEvents);
    EXPECT_EQ (p.getKeySequence (3, 2).events.size(), maxClipEvents - room) << "what was stored is kept";
    EXPECT_EQ (p.published().takesEndedFull.load(), endedBefore + 1);

    // The notes close where the take ended: at the 26th note-on, 100 + 250 ms after the first.
    double sum = 0.0;
    for (const auto& e : clip.events)
        sum += e.waitMs;
    EXPECT_NEAR (sum, 250.0, 0.1);
}

// A record press when not one note fits does not start a take and changes nothing; with the target's
// own clip as room, a take starts, since the clip it replaces frees its events.
TEST (ClipBounds, ARecordPressAtAFullStoreStartsNoTake)
{
    StoreShortOfTotal f (1);
    auto& h = f.h;
    auto& p = f.p;
    auto at = [&h] (double ms) { return h.samplesForMs (ms); };
    const auto refusedBefore = p.published().takesRefusedFull.load();
    const auto depth = probe (p).historyDepth();

    h.noteOn (at (10), vexillo::test::recordKey);
    h.run (at (30) - h.position());

    EXPECT_FALSE (probe (p).take().running);
    EXPECT_EQ (p.published().takesRefusedFull.load(), refusedBefore + 1);
    EXPECT_EQ (probe (p).historyDepth(), depth);
    EXPECT_EQ (totalEvents (p), maxStoredEvents - 1);
    h.noteOff (at (50), vexillo::test::recordKey);
    h.run (at (60) - h.position());
    EXPECT_FALSE (p.getKeySequence (fullStoreRootKey, 0).hasClip());

    // The root key holding four of those events: a take of two notes fits in their place.
    probe (p).placeClip (2, 3, clipOfEvents (maxClipEvents - 1 - 4));
    probe (p).placeClip (0, fullStoreRootKey, clipOfEvents (4));
    h.noteOn (at (100), vexillo::test::recordKey);
    h.noteOn (at (110), 64);
    h.noteOff (at (120), 64);
    h.noteOn (at (130), 65);
    h.noteOff (at (140), 65);
    h.noteOff (at (150), vexillo::test::recordKey);
    h.run (at (160) - h.position());
    EXPECT_EQ (p.getKeySequence (fullStoreRootKey, 0).events.size(), 4u);
    EXPECT_EQ (p.published().takesRefusedFull.load(), refusedBefore + 1);
}
