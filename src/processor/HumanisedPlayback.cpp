#include "processor/Engine.h"

#include <algorithm>

// A long phrase humanised in portions: its start and each loop restart seed a run of the engine's one
// HumanisedOrder from the plan its slot holds, and the slot's events are made from it as playback walks
// them (Engine::advanceSlot), instead of the whole clip quantised and sorted in one block. The events are
// those of the whole-clip quantise and cut, bit for bit. Audio thread, engineMutex held.

bool Engine::humanisedOrderFree() const noexcept
{
    if (humanisedOrder.isDone())
        return true;
    // A run whose slot was stopped or reset is abandoned.
    auto holds = [this] (const KeySlot& s) { return s.humanisedRun == humanisedRun; };
    for (const auto& player : players)
        if (std::any_of (player.slots.begin(), player.slots.end(), holds)
            || std::any_of (player.overflow.begin(), player.overflow.end(), holds))
            return false;
    return true;
}

bool Engine::humanisePlanServes (const KeySlot& slot, double gridMs, int amount, double cutMs) noexcept
{
    const auto& plan = slot.humanisePlan;
    return slot.humanisePlanServes && plan.usable && plan.events == slot.sourceEvents.size() && plan.gridMs == gridMs
           && plan.amount == amount && plan.cutMs == cutMs;
}

bool Engine::beginHumanised (KeySlot& slot, uint64_t seed) noexcept
{
    if (humanisedOrder.room() < slot.humanisePlan.events || ! humanisedOrderFree())
        return false;
    humanisedOrder.begin (slot.humanisePlan, seed);
    if (humanisedOrder.isDone())
        return false;
    slot.humanisedRun = ++humanisedRun;
    slot.events.clear();
    return true;
}

void Engine::makeHumanised (KeySlot& slot, size_t wanted, size_t budget) noexcept
{
    if (! isHumanising (slot))
        return;
    humanisedOrder.advance (slot.humanisePlan, slot.sourceEvents, slot.events, wanted, budget);
    if (! humanisedOrder.isDone())
        return;

    slot.humanisedRun = 0;
    // As the whole-clip cut's tail: the loop length less the sum of the cut's waits.
    if (slot.loopFromSetting)
        slot.tailMs = std::max (0.0, slot.lengthMs - humanisedOrder.waitsMs());
}
