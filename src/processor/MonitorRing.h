#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// One outgoing note or sustain-pedal change, copied by the audio thread for the MIDI monitor.
struct MonitorRingEntry
{
    enum Kind : uint8_t { noteOnKind = 0, noteOffKind = 1, sustainKind = 2 };

    int64_t samplePosition = 0; // absolute: the block's start plus the message's offset
    uint8_t kind = noteOnKind;
    uint8_t note = 0;           // pitch 0..127, or 64 for the pedal
    uint8_t velocity = 0;       // note-on: 1..127; note-off and pedal: 0
    uint8_t value = 0;          // pedal: 0..127; notes: 0
    uint8_t channel = 1;        // 1..16
};

// Fixed ring of outgoing note events: one writer (the audio callback) and one reader (the processor's
// timer on the message thread). Counters are unsigned 32-bit and only grow; they wrap by design, and
// their difference is always taken unsigned, so a wrap never produces a negative index.
//
// Each slot is held as two atomic words so that a reader racing the writer copies a stale or a new value,
// never undefined bytes; the reader then re-checks the write counter and drops any entry the writer may
// have been refilling while it copied (see read()).
class MonitorRing
{
public:
    static constexpr uint32_t size = 4096;
    static constexpr int readBatchSize = 256;

    // Audio thread. Writes the entry after the last one and publishes it at once, so that the write
    // counter never runs ahead of a slot that is still being filled.
    void write (const MonitorRingEntry& entry) noexcept;

    // Message thread. Applies the overrun rule (more than `size` unread entries: skip to the newest
    // `size`), copies up to maxEntries entries in order into dest and returns how many are valid there.
    // Entries that the writer may have overwritten during the copy are dropped from the front.
    int read (MonitorRingEntry* dest, int maxEntries) noexcept;

    // Both counters are named after the design's monitorWriteCount and monitorReadCount.
    std::atomic<uint32_t> monitorWriteCount { 0 };
    std::atomic<uint32_t> monitorReadCount { 0 };

private:
    struct Slot
    {
        std::atomic<uint64_t> position { 0 };
        std::atomic<uint64_t> fields { 0 }; // kind, note, velocity, value, channel packed low to high
    };

    std::array<Slot, size> slots;
};
