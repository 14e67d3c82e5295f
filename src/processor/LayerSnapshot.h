#pragma once

#include "processor/NoteOutput.h"
#include "processor/Vocabulary.h"

#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

// What the window's keyboards and strips show of one layer, copied under one short hold of the engine's
// lock: the note counts of its clips, its playing keys, their sounding events, pitches, playheads and held
// step positions, and with them the running take's target keys and the cascade links as the last block
// left them. The caller owns it and hands the same one in every tick, so its storage is reused: once
// reserve() has run, a read allocates only when a layer has more sounding notes, playheads or links than
// ever before.
struct LayerSnapshot
{
    // Room for the readings of a busy layer, taken once on the message thread before the first read.
    static constexpr size_t pairCapacity = 512;
    static constexpr size_t targetCapacity = 16;
    static constexpr size_t cascadeCapacity = 512;
    void reserve();

    int layer = -1; // 0..2 once read; -1 before, and after a read of a layer that does not exist

    // Per key, the note-on count of its clip; 0 for the focused layer's modifier-octave keys, which
    // always show as empty.
    std::array<int, numKeys> noteCounts {};
    // Per key, whether its slot or an overflow voice is busy.
    std::array<bool, numKeys> playing {};
    // (key, clip event index) of every sounding note: per key its slot's first, then its overflow voices'.
    std::vector<std::pair<int, int>> soundingEvents;
    // (key, clip pitch before transposition and snapping) of every sounding clip note, dry notes left out,
    // in the same order.
    std::vector<std::pair<int, int>> soundingPitches;
    // (key, clip ms): per key its slot's position first, then its voices', newest first.
    std::vector<std::pair<int, double>> playheads;
    // Per key, the step position its slot is held at in clip ms; -1 for none.
    std::array<double, numKeys> heldPositionMs {};

    // The keys the running take writes into (empty without a take), on whichever layer it runs.
    std::vector<int> recordTargetKeys;
    std::vector<CascadeTrigger> cascadeTriggers;
};

// A snapshot's (key, value) pairs grouped by key, each key's values in their order (a std::vector or a
// std::set per key): the shape the window's single readers return and the keyboards and strips look up.
template <typename Container, typename Value>
std::unordered_map<int, Container> groupByKey (const std::vector<std::pair<int, Value>>& pairs)
{
    std::unordered_map<int, Container> grouped;
    for (const auto& [key, value] : pairs)
    {
        auto& entry = grouped[key];
        entry.insert (entry.end(), value);
    }
    return grouped;
}
