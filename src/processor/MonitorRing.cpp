#include "processor/MonitorRing.h"

namespace
{
uint64_t packFields (const MonitorRingEntry& e) noexcept
{
    return (uint64_t) e.kind | ((uint64_t) e.note << 8) | ((uint64_t) e.velocity << 16)
         | ((uint64_t) e.value << 24) | ((uint64_t) e.channel << 32);
}

MonitorRingEntry unpack (uint64_t position, uint64_t fields) noexcept
{
    MonitorRingEntry e;
    e.samplePosition = (int64_t) position;
    e.kind = (uint8_t) (fields & 0xff);
    e.note = (uint8_t) ((fields >> 8) & 0xff);
    e.velocity = (uint8_t) ((fields >> 16) & 0xff);
    e.value = (uint8_t) ((fields >> 24) & 0xff);
    e.channel = (uint8_t) ((fields >> 32) & 0xff);
    return e;
}
} // namespace

void MonitorRing::write (const MonitorRingEntry& entry) noexcept
{
    const uint32_t w = monitorWriteCount.load (std::memory_order_relaxed);
    auto& slot = slots[w % size];

    // Orders the publication of w (the previous entry's counter store) before the slot's new contents:
    // a reader that sees any byte of this entry then sees a write counter of at least w when it re-checks.
    std::atomic_thread_fence (std::memory_order_release);
    slot.position.store ((uint64_t) entry.samplePosition, std::memory_order_relaxed);
    slot.fields.store (packFields (entry), std::memory_order_relaxed);

    monitorWriteCount.store (w + 1, std::memory_order_release);
}

int MonitorRing::read (MonitorRingEntry* dest, int maxEntries) noexcept
{
    const uint32_t w = monitorWriteCount.load (std::memory_order_acquire);
    uint32_t r = monitorReadCount.load (std::memory_order_relaxed);

    if (w - r > size)
    {
        r = w - size;
        monitorReadCount.store (r, std::memory_order_relaxed);
    }

    const uint32_t first = r;
    int copied = 0;
    while (r != w && copied < maxEntries)
    {
        const auto& slot = slots[r % size];
        dest[copied++] = unpack (slot.position.load (std::memory_order_relaxed),
                                 slot.fields.load (std::memory_order_relaxed));
        ++r;
    }
    monitorReadCount.store (r, std::memory_order_relaxed);

    // The writer refills entry k's slot when it writes entry k + size, which it starts only after
    // publishing a count of k + size. Any copied entry at or beyond that distance may be torn.
    std::atomic_thread_fence (std::memory_order_acquire);
    const uint32_t wAfter = monitorWriteCount.load (std::memory_order_relaxed);

    int firstValid = 0;
    while (firstValid < copied && wAfter - (first + (uint32_t) firstValid) >= size)
        ++firstValid;

    if (firstValid > 0)
        for (int i = firstValid; i < copied; ++i)
            dest[i - firstValid] = dest[i];

    return copied - firstValid;
}
