/*
 * Passes note and pedal events from one writer thread to one reader without a lock. write fills
 * the slot at the write counter, marking it busy while it does so, then publishes the counter.
 * read first skips past an overrun, then copies a slot only when its sequence shows the same
 * expected value before and after the copy.
 */
#include "processor/MonitorRing.h"

namespace
{
uint64_t packFields (const MonitorRingEntry& e) noexcept
{
    // Kind occupies bits 0-7, note 8-15, velocity 16-23, value 24-31 and channel 32-39; unpack
    // reverses this.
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
    // size is 4096, which divides 2^32, so w % size stays continuous when the counter wraps.
    auto& slot = slots[w % size];

    // Release stores: a reader that sees any of the new contents also sees the busy mark (or later) when
    // it re-checks the sequence.
    slot.sequence.store (((uint64_t) w << 1) | busyMark, std::memory_order_relaxed);
    slot.position.store ((uint64_t) entry.samplePosition, std::memory_order_release);
    slot.fields.store (packFields (entry), std::memory_order_release);
    slot.sequence.store ((uint64_t) w << 1, std::memory_order_release);

    monitorWriteCount.store (w + 1, std::memory_order_release);
}

int MonitorRing::read (MonitorRingEntry* dest, int maxEntries, int* examined) noexcept
{
    const uint32_t w = monitorWriteCount.load (std::memory_order_acquire);
    uint32_t r = monitorReadCount.load (std::memory_order_relaxed);

    // With w = 5000 and r = 100, 4900 unread entries exceed 4096, so r jumps to 904 and the oldest
    // 804 are lost.
    if (w - r > size)
    {
        r = w - size;
        monitorReadCount.store (r, std::memory_order_relaxed);
    }

    int copied = 0;
    int taken = 0;
    while (r != w && taken < maxEntries)
    {
        const auto& slot = slots[r % size];
        const uint64_t expected = (uint64_t) r << 1;

        const uint64_t before = slot.sequence.load (std::memory_order_acquire);
        const uint64_t position = slot.position.load (std::memory_order_acquire);
        const uint64_t fields = slot.fields.load (std::memory_order_acquire);
        // If the writer started refilling this slot during the copy, one of the two reads shows
        // the busy mark or a newer index.
        const uint64_t after = slot.sequence.load (std::memory_order_relaxed);

        // Anything else means the writer lapped the reader here: the entry is gone or half-written.
        if (before == expected && after == expected)
            dest[copied++] = unpack (position, fields);

        // Entries that were dropped still count as taken, so examined reports how far the reader
        // advanced, not how many entries it copied.
        ++taken;
        ++r;
    }
    monitorReadCount.store (r, std::memory_order_relaxed);
    if (examined != nullptr)
        *examined = taken;
    return copied;
}
