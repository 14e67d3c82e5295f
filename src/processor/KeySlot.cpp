#include "processor/KeySlot.h"

#include <algorithm>

void KeySlot::reset() noexcept
{
    // Clearing rather than releasing: the audio thread reuses this storage for the next clip start.
    auto keptEvents = std::move (events);
    auto keptSource = std::move (sourceEvents);
    auto keptSounding = std::move (sounding);
    auto keptMap = std::move (eventIndexMap);

    *this = KeySlot {};

    keptEvents.clear();
    keptSource.clear();
    keptSounding.clear();
    keptMap.clear();
    events = std::move (keptEvents);
    sourceEvents = std::move (keptSource);
    sounding = std::move (keptSounding);
    eventIndexMap = std::move (keptMap);
}

void KeySlot::reserve (std::size_t eventCapacity)
{
    events.reserve (eventCapacity);
    sourceEvents.reserve (eventCapacity);
    sounding.reserve (eventCapacity);
    eventIndexMap.reserve (eventCapacity);
}

void removePendingKey (std::vector<MonoPendingKey>& pending, int key)
{
    pending.erase (std::remove_if (pending.begin(), pending.end(), [key] (const MonoPendingKey& p) { return p.key == key; }),
                   pending.end());
}
