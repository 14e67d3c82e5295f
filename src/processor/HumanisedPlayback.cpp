#include "processor/Engine.h"

#include <algorithm>

// A long phrase humanised in portions: its start and each loop restart seed a run of the plan its slot
// holds, in the room the plan was made with, and the slot's events are made from it as playback walks
// them (Engine::advanceSlot), instead of the whole clip quantised and sorted in one block. The events are
// those of the whole-clip quantise and cut, bit for bit. A slot moved to the overflow voices takes its plan
// and its run along; one stopped or reset leaves its run abandoned (humanisedRun 0), and the next start
// begins a new one. Audio thread, engineMutex held.

bool Engine::humanisePlanServes (const KeySlot& slot, double gridMs, int amount, double cutMs) noexcept
{
    const auto& plan = slot.humanisePlan;
    return slot.humanisePlanServes && plan.usable && plan.events == slot.sourceEvents.size() && plan.gridMs == gridMs
           && plan.amount == amount && plan.cutMs == cutMs;
}

bool Engine::beginHumanised (KeySlot& slot, uint64_t seed) noexcept
{
    auto& plan = slot.humanisePlan;
    plan.run.begin (plan, seed);
    if (plan.run.isDone())
    {
        slot.humanisedRun = 0;
        return false; // the plan cannot be served in portions, or was made without room for its run
    }
    slot.humanisedRun = ++humanisedRun;
    slot.events.clear();
    return true;
}

void Engine::makeHumanised (KeySlot& slot, size_t wanted, size_t budget) noexcept
{
    if (! isHumanising (slot))
        return;
    auto& order = slot.humanisePlan.run;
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
