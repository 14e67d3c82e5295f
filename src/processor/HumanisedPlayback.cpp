#include "processor/Engine.h"

#include <algorithm>

// A long phrase humanised in portions: its start and each loop restart seed a run of one of the engine's
// HumanisedOrders from the plan its slot holds, and the slot's events are made from it as playback walks
// them (Engine::advanceSlot), instead of the whole clip quantised and sorted in one block. The events are
// those of the whole-clip quantise and cut, bit for bit. Audio thread, engineMutex held.

bool Engine::humanisedOrderFree (size_t order, const KeySlot* except) const noexcept
{
    if (humanisedOrders[order].isDone())
        return true;
    // A run whose slot was stopped or reset is abandoned.
    const auto run = humanisedOrderRuns[order];
    return ! anySlot ([run, except] (const KeySlot& s) { return &s != except && s.humanisedRun == run; });
}

size_t Engine::humanisedRoom (size_t count) const noexcept
{
    size_t room = humanisedOrders.front().room();
    for (size_t i = 1; i < std::min (count, humanisedOrderCount); ++i)
        room = std::min (room, humanisedOrders[i].room());
    return room;
}

bool Engine::humanisePlanServes (const KeySlot& slot, double gridMs, int amount, double cutMs) noexcept
{
    const auto& plan = slot.humanisePlan;
    return slot.humanisePlanServes && plan.usable && plan.events == slot.sourceEvents.size() && plan.gridMs == gridMs
           && plan.amount == amount && plan.cutMs == cutMs;
}

bool Engine::beginHumanised (KeySlot& slot, uint64_t seed) noexcept
{
    for (size_t i = 0; i < humanisedOrderCount; ++i)
    {
        auto& order = humanisedOrders[i];
        if (order.room() < slot.humanisePlan.events || ! humanisedOrderFree (i, &slot))
            continue;
        order.begin (slot.humanisePlan, seed);
        if (order.isDone())
            return false; // the plan cannot be served in portions: no other order would either
        slot.humanisedRun = humanisedOrderRuns[i] = ++humanisedRun;
        slot.events.clear();
        return true;
    }
    return false;
}

void Engine::makeHumanised (KeySlot& slot, size_t wanted, size_t budget) noexcept
{
    const int i = humanisedOrderOf (slot);
    if (i < 0)
        return;
    auto& order = humanisedOrders[(size_t) i];
    const auto stepsBefore = order.steps();
    order.advance (slot.humanisePlan, slot.sourceEvents, slot.events, wanted, budget);
    // The block's clip work, which the copy ahead and the key-snap root's walk leave room for.
    noteBlockClipWork (order.steps() - stepsBefore);
    if (! order.isDone())
        return;

    slot.humanisedRun = 0;
    // As the whole-clip cut's tail: the loop length less the sum of the cut's waits.
    if (slot.loopFromSetting)
        slot.tailMs = std::max (0.0, slot.lengthMs - order.waitsMs());
}
