/*
 * Applies the clip bounds to one edit. A StoreTally starts from the stored total, and each
 * replaced clip adjusts that running total. A clip growing past the clip bound is flagged as it is
 * replaced. refusal then names the clip bound ahead of the total bound. The describe functions
 * turn a refusal into debug text.
 */
#include "processor/ClipBounds.h"

std::size_t StoreTally::totalOf (const ClipEventCounts& counts) noexcept
{
    std::size_t total = 0;
    for (const auto& layer : counts)
        for (const auto events : layer)
            total += events;
    return total;
}

void StoreTally::replace (std::size_t eventsBefore, std::size_t eventsAfter) noexcept
{
    after = after - eventsBefore + eventsAfter;
    // Only growth is refused: a clip restored at 300000 events and edited to 290000 passes.
    if (eventsAfter > clipbounds::maxClipEvents && eventsAfter > eventsBefore)
        clipTooLong = true;
}

StoreRefusal StoreTally::refusal() const noexcept
{
    if (clipTooLong)
        return StoreRefusal::clipTooLong;
    // A total already past 786432 may still shrink, since after must also exceed before.
    if (after > clipbounds::maxEditedEvents && after > before)
        return StoreRefusal::storeFull;
    return StoreRefusal::none;
}

juce::String describeStoreRefusal (StoreRefusal refusal)
{
    switch (refusal)
    {
        case StoreRefusal::clipTooLong:
            return "would make a clip longer than " + juce::String ((juce::int64) clipbounds::maxClipEvents) + " events";
        case StoreRefusal::storeFull:
            return "would make the clips of all keys hold more than "
                   + juce::String ((juce::int64) clipbounds::maxEditedEvents) + " events (the rest is kept for a take)";
        case StoreRefusal::none:
        default:
            return {};
    }
}

juce::String describeLoadRefusal (StoreRefusal refusal)
{
    // A load has no take to leave room for, so its text names the whole store's 1048576.
    if (refusal == StoreRefusal::storeFull)
        return "would make the clips of all keys hold more than " + juce::String ((juce::int64) clipbounds::maxStoredEvents)
               + " events";
    return describeStoreRefusal (refusal);
}
