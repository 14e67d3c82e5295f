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

//==================================================================================================
// A plan goes with its clip into the history and back (UndoHistory::carried): an edit stored by the window
// leaves the replaced clip's copy and plan beside its undo entry, and each undo or redo exchanges the
// entry's with the slot's as it exchanges the clips, so that a press right after finds its plan. Under
// engineMutex: the carrying on the message thread (the store's hold), the exchanges on the audio thread.

namespace
{
bool planOfCopy (const HumanisePlan& plan, const KeySlot::Prepared& pr, int layer, int key) noexcept
{
    return plan.usable && plan.layer == layer && plan.key == key && plan.generation == pr.generation && plan.events == pr.events;
}
} // namespace

uint64_t Engine::plannedCopyGeneration (int layer, int key) const noexcept
{
    if (! isLayer (layer) || ! isKey (key))
        return 0;
    const auto& slot = players[(size_t) layer].slots[(size_t) key];
    const bool planned = ! slot.isBusy() && holdsPreparedClip (slot, layer, key)
                         && planOfCopy (slot.humanisePlan, slot.prepared, layer, key);
    return planned ? slot.prepared.generation : 0;
}

void Engine::exchangeCarriedCopy (SnapshotEntry& entry, bool slotPlanned) noexcept
{
    using Held = KeySlot::Prepared::Held;
    entry.slotCopyGeneration = 0; // the entry holds another clip now
    auto* copy = history.carriedCopyOf (entry);
    entry.carried = 0;
    if (copy == nullptr)
        return;

    const int layer = (int) layerIndex (entry.layer);
    auto& slot = players[(size_t) layer].slots[(size_t) entry.key];
    const auto n = keyMaps[(size_t) layer][(size_t) entry.key].events.size();
    // The slot's storage is exchanged, never shrunk; a slot still sounding keeps what it has.
    if (slot.isBusy() || copy->source.size() != n || copy->prepared.events != n
        || copy->source.capacity() < slot.sourceEvents.capacity())
    {
        copy->ticket = 0; // its storage waits for a store to replace it
        return;
    }

    const int owner = layer * numKeys + entry.key;
    if (aheadCutOwner == owner)
        aheadCutOwner = -1;
    std::swap (slot.sourceEvents, copy->source);
    std::swap (slot.humanisePlan, copy->plan);
    std::swap (slot.prepared, copy->prepared);

    // Dated by the exchange, as a store dates the copy it offers. The copy ahead makes events the clip
    // whole again from sourceEvents, in portions; a humanised start needs only the copy and its plan.
    auto& pr = slot.prepared;
    pr.generation = clipDataGeneration;
    pr.held = Held::restoring;
    pr.restored = 0;
    slot.events.clear();
    slot.humanisePlan.generation = clipDataGeneration;

    // What the slot held goes with the clip now in the entry, when it was that clip's copy and plan.
    copy->ticket = slotPlanned ? ++history.lastCarriedTicket : 0;
    entry.carried = copy->ticket;
}

SnapshotEntry* Engine::entryCarrying (int layer, int key, const KeySlot::Prepared& replaced, const HumanisePlan& plan) noexcept
{
    if (history.undoStack.empty() || replaced.generation == 0 || ! replaced.complete || replaced.layer != layer
        || replaced.key != key || ! planOfCopy (plan, replaced, layer, key))
        return nullptr;
    for (auto& entry : history.undoStack.back().entries)
        if (entry.layer == layer && entry.key == key && entry.slotCopyGeneration == replaced.generation
            && entry.sequence.events.size() == replaced.events)
            return &entry;
    return nullptr;
}

void Engine::carryReplacedCopy (SnapshotEntry& entry, const KeySlot::Prepared& replaced, std::vector<ClipEvent>& source,
                                HumanisePlan& plan) noexcept
{
    auto& copy = history.copyToReplace();
    std::swap (copy.source, source);
    std::swap (copy.plan, plan);
    copy.prepared = replaced;
    copy.layer = entry.layer;
    copy.key = entry.key;
    copy.ticket = ++history.lastCarriedTicket;
    entry.carried = copy.ticket;
    entry.slotCopyGeneration = 0;
}
