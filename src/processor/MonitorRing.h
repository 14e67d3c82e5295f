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
// The reader may copy a slot while the writer, having lapped it, refills it. Each slot therefore carries
// the sequence number of the entry it holds, marked busy while it is being written: the reader checks it
// before and after copying and drops an entry that was not whole and current. All fields are atomics, so
// such a race is a stale value, never undefined behaviour.
class MonitorRing
{
public:
    static constexpr uint32_t size = 4096;
    static constexpr int readBatchSize = 256;

    // Audio thread. Writes the entry after the last one and counts it at once: a slot is never being
    // filled behind the published write counter.
    void write (const MonitorRingEntry& entry) noexcept;

    // Message thread. Applies the overrun rule (more than `size` unread entries: skip to the newest
    // `size`), then takes up to maxEntries entries in order, copies them into dest and returns how many it
    // wrote there; an entry the writer overwrote during the copy is left out. examined (may be null)
    // receives how many entries were taken, copied or left out: fewer than maxEntries means the ring is
    // drained.
    int read (MonitorRingEntry* dest, int maxEntries, int* examined = nullptr) noexcept;

    // Named after the design's monitorWriteCount and monitorReadCount.
    std::atomic<uint32_t> monitorWriteCount { 0 };
    std::atomic<uint32_t> monitorReadCount { 0 };

private:
    struct Slot
    {
        std::atomic<uint64_t> sequence { busyMark }; // index << 1 when whole; odd while being written
        std::atomic<uint64_t> position { 0 };
        std::atomic<uint64_t> fields { 0 };          // kind, note, velocity, value, channel, low to high
    };

    static constexpr uint64_t busyMark = 1;

    std::array<Slot, size> slots;
};
