// The bounds of what the clips may hold, on their own: the state's bytes per event that the total is chosen
// from, and the rule every store applies. The stores themselves are proven in ClipStoreBoundsTest.

#include "processor/ClipBounds.h"
#include "state/KeyMapXml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
std::string layerText (const KeyMap& keys)
{
    std::string text;
    KeyMapXml::appendLayerText (text, keys, KeyMapXml::layerTags[2]);
    return text;
}

// The longest doubles a wait, tempo or tail prints: fifteen digits with a three-digit exponent, and
// twenty decimals just above 1e-5; the rest are long in other ways.
const double longDoubles[] = { std::numeric_limits<double>::denorm_min(), 2.2250738585072014e-308,
                               1.2345678901234567e-5, 9.876543210987654e-5, 1.2345678901234567e-4,
                               0.1234567890123456789, 3599999.9999999995, 123456.78901234567, 999.99999999999989 };
} // namespace

// The total is chosen from the longest text the state writer prints for one event and one key: both are
// measured here on the writer itself, so a change of the format that lengthens them fails this test.
TEST (ClipBounds, StateTextPerEventAndKeyIsNoLongerThanTheTotalWasChosenFor)
{
    size_t longestEvent = 0, longestKey = 0;
    for (const double value : longDoubles)
    {
        SCOPED_TRACE (value);
        auto keys = std::make_unique<KeyMap>();
        const auto empty = layerText (*keys);

        auto& clip = (*keys)[127];
        clip.bpm = value;
        clip.tailMs = value;
        clip.events.assign (1, ClipEvent { 127, 127, 16, true, value, true });
        const auto oneEvent = layerText (*keys);
        clip.events.assign (2, ClipEvent { 127, 127, 16, true, value, true });
        const auto twoEvents = layerText (*keys);

        const size_t eventBytes = twoEvents.size() - oneEvent.size();
        longestEvent = std::max (longestEvent, eventBytes);
        longestKey = std::max (longestKey, oneEvent.size() - empty.size() - eventBytes);
    }
    EXPECT_EQ (longestEvent, clipbounds::longestStateEventBytes) << "the bound's figure is the writer's longest";
    EXPECT_EQ (longestKey, clipbounds::longestStateKeyBytes);
}

// An edit is refused when it grows a clip past the clip bound or the total past the edit bound; whatever
// does not grow passes, so a store restored beyond a bound can be edited down.
TEST (ClipBounds, AnEditIsRefusedOnlyWhenItGrowsPastABound)
{
    using clipbounds::maxClipEvents;
    using clipbounds::maxEditedEvents;
    struct Change
    {
        size_t before, after;
    };
    const struct
    {
        const char* name;
        size_t total;
        std::vector<Change> changes;
        StoreRefusal expected;
    } cases[] = {
        { "up to the edit bound", maxEditedEvents - 10, { { 0, 10 } }, StoreRefusal::none },
        { "one event past it", maxEditedEvents - 10, { { 0, 11 } }, StoreRefusal::storeFull },
        { "past it on one key, back under on another", maxEditedEvents, { { 0, 50 }, { 60, 0 } }, StoreRefusal::none },
        { "beyond it (a take landed), shrinking", maxEditedEvents + 5000, { { 4000, 100 } }, StoreRefusal::none },
        { "beyond it, the same size again", maxEditedEvents + 5000, { { 4000, 4000 } }, StoreRefusal::none },
        { "beyond it, growing by one", maxEditedEvents + 5000, { { 4000, 3999 }, { 0, 2 } }, StoreRefusal::storeFull },
        { "a clip at the clip bound", 0, { { 0, maxClipEvents } }, StoreRefusal::none },
        { "a mix one event past it", maxClipEvents, { { maxClipEvents, maxClipEvents + 1 } }, StoreRefusal::clipTooLong },
        { "a longer clip (from a file) edited down", maxClipEvents + 9, { { maxClipEvents + 9, maxClipEvents + 8 } },
          StoreRefusal::none },
        { "that clip moved to another key", maxClipEvents + 9, { { maxClipEvents + 9, 0 }, { 0, maxClipEvents + 9 } },
          StoreRefusal::clipTooLong },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StoreTally tally (c.total);
        for (const auto& change : c.changes)
            tally.replace (change.before, change.after);
        EXPECT_EQ (tally.refusal(), c.expected);
    }
    EXPECT_TRUE (describeStoreRefusal (StoreRefusal::clipTooLong).contains ("262144"));
    EXPECT_TRUE (describeStoreRefusal (StoreRefusal::storeFull).contains (juce::String (clipbounds::maxEditedEvents)));
    EXPECT_TRUE (describeStoreRefusal (StoreRefusal::none).isEmpty());
}
