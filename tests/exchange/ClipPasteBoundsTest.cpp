// A paste repeats its clips on every target and a mix adds both clips' events: the paste is sized against
// the bounds of the clips (ClipBounds.h) before it builds anything, and a paste past them is refused whole.

#include "exchange/ClipPaste.h"
#include "exchange/ClipTestSupport.h"
#include "support/ClipEvents.h"
#include "support/FakePorts.h"

#include <gtest/gtest.h>

#include <string>

namespace ex = vexillo::exchange;

namespace
{
using clipbounds::maxClipEvents;
using clipbounds::maxEditedEvents;
using vexillo::test::clipOfEvents;

// The note editor's one-clip text of a clip of that many events.
juce::String oneClipText (size_t events) { return ex::clipXmlText (*ex::createSingleKeyClipXml (60, clipOfEvents (events))); }

// The largest selection: every key of three layers; the paste skips the focused layer's modifier octave.
ex::KeySelection everyKey()
{
    ex::KeySelection targets;
    for (int layer = 0; layer < numLayers; ++layer)
        for (int key = 0; key < numKeys; ++key)
            targets[layer].insert (key);
    return targets;
}

constexpr size_t keysTaken = numLayers * numKeys - numModifiers; // 372
constexpr size_t mostEventsPerKey = maxEditedEvents / keysTaken;  // 2114

size_t storedEvents (ClipStore& clips)
{
    ClipEventCounts counts;
    clips.readClipEventCounts (counts);
    return StoreTally::totalOf (counts);
}
} // namespace

// Whether each paste goes through, and, when the bounds refuse it, that it is refused from the sizes alone:
// no receiver read, no store called.
TEST (ClipPaste, APastePastTheBoundsIsRefusedBeforeAClipIsBuilt)
{
    const struct
    {
        const char* name;
        size_t textEvents;
        ex::KeySelection targets;
        bool mix;
        size_t heldOnTarget; // events already on key 60 of layer 0
        StoreRefusal storeAnswer;
        StoreRefusal expected;
    } cases[] = {
        { "the most a repeat may store", mostEventsPerKey, everyKey(), false, 0, StoreRefusal::none, StoreRefusal::none },
        { "one event more on every key", mostEventsPerKey + 1, everyKey(), false, 0, StoreRefusal::none,
          StoreRefusal::storeFull },
        { "the same mixed into the keys", mostEventsPerKey + 1, everyKey(), true, 0, StoreRefusal::none,
          StoreRefusal::storeFull },
        { "a mix within the clip bound", 60000, { { 0, { 60 } } }, true, maxClipEvents - 60000, StoreRefusal::none,
          StoreRefusal::none },
        { "a mix one event past it", 60001, { { 0, { 60 } } }, true, maxClipEvents - 60000, StoreRefusal::none,
          StoreRefusal::clipTooLong },
        { "the same clip replacing the key's", 60001, { { 0, { 60 } } }, false, maxClipEvents - 60000,
          StoreRefusal::none, StoreRefusal::none },
        { "within the bounds, but a take landed first", 4, { { 0, { 60 } } }, false, 0, StoreRefusal::storeFull,
          StoreRefusal::storeFull },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        vexillo::test::FakeClipStore clips;
        vexillo::test::FakeSettingsAndRequests settings;
        settings.visibleLayers = 3;
        if (c.heldOnTarget > 0)
            clips.setClip (60, 0, clipOfEvents (c.heldOnTarget));
        clips.storeAnswer = c.storeAnswer;
        const auto heldBefore = storedEvents (clips);
        clips.sequenceReads.clear();

        juce::String refusal;
        const auto plan = ex::pasteClipsFromText (clips, settings, oneClipText (c.textEvents), c.targets, false, c.mix,
                                                  &refusal);
        EXPECT_EQ (plan.refusal, c.expected);
        if (c.expected == StoreRefusal::none)
        {
            EXPECT_FALSE (plan.isEmpty());
            EXPECT_TRUE (refusal.isEmpty()) << refusal;
            continue;
        }
        EXPECT_TRUE (plan.isEmpty());
        EXPECT_TRUE (plan.pasted.empty());
        EXPECT_EQ (refusal, "refused, it " + describeStoreRefusal (c.expected));
        EXPECT_EQ (storedEvents (clips), heldBefore);
        if (c.storeAnswer == StoreRefusal::none)
        {
            EXPECT_TRUE (clips.sequenceReads.empty()) << "no clip read to mix into";
            EXPECT_TRUE (clips.log.calls.empty()) << "no store called";
        }
    }
}

// On the processor: a refused paste leaves every clip and the undo history alone, and the costliest paste
// within the bound stores every key in one undo step.
TEST (ClipPaste, TheLargestSelectionTakesAsMuchAsTheBoundAndNoMore)
{
    vexillo::test::EngineHarness harness;
    auto& p = harness.processor();
    p.setVisibleLayerCount (3);
    const auto before = vexillo::test::allClips (p);

    juce::String refusal;
    EXPECT_TRUE (ex::pasteClipsFromText (p, p, oneClipText (mostEventsPerKey + 1), everyKey(), true, false, &refusal)
                     .isEmpty());
    EXPECT_EQ (refusal, "refused, it " + describeStoreRefusal (StoreRefusal::storeFull));
    EXPECT_TRUE (vexillo::test::differingKeys (before, vexillo::test::allClips (p)).empty());
    EXPECT_EQ (probe (p).historyDepth(), 0u);

    const auto plan = ex::pasteClipsFromText (p, p, oneClipText (mostEventsPerKey), everyKey(), true, false);
    EXPECT_EQ (plan.refusal, StoreRefusal::none);
    EXPECT_EQ (storedEvents (p), keysTaken * mostEventsPerKey);
    EXPECT_EQ (probe (p).historyDepth(), 1u);
}
