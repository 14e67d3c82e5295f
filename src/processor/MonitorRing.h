#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

// One outgoing note event copied by the audio thread for the MIDI monitor.
struct MonitorRingEntry
{
    int64_t samplePosition = 0;
    int kind = 0; // 0 note-on, 1 note-off, 2 sustain pedal
    int number = 0;
    int velocity = 0;
    int value = 0;
    int channel = 1;
};

constexpr int monitorRingSize = 4096;
using MonitorRing = std::array<MonitorRingEntry, monitorRingSize>;

// The last ten minutes of outgoing notes, kept on the message thread.
class MonitorHistory
{
};
