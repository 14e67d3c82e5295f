#include "processor/Engine.h"

#include <algorithm>

// A long phrase humanised in portions: its start and each loop restart seed a run of the plan its slot
// holds, in the room the plan was made with, cut as the start or restart cuts (the plan's loop cut, or
// none: a start without the launch options plays uncut from the plan the timer made with the loop's cut),
// and the slot's events are made from it as playback walks them (Engine::advanceSlot), instead of the
// whole clip quantised and sorted in one block. The events are those of the whole-clip quantise and cut,
// bit for bit. A slot moved to the overflow voices takes its plan
// and its run along; one stopped or reset leaves its run abandoned (humanisedRun 0), and the next start
// begins a new one. Audio thread, engineMutex held.

bool Engine::humanisePlanServes (const KeySlot& slot, double gridMs, int amount, double cutMs) noexcept
{
    const auto& plan = slot.humanisePlan;
    const auto n = slot.sourceEvents.size();
    // A plan made with a cut serves an uncut run too (HumanisedOrder::begin).
    return slot.humanisePlanServes && plan.usable && (plan.events == n || plan.catchUpTo == n + slot.sourceToCome) && plan.gridMs == gridMs
           && plan.amount == amount && (plan.cutMs == cutMs || cutMs == 0.0);
}

bool Engine::beginHumanised (KeySlot& slot, uint64_t seed, double cutMs) noexcept
{
    auto& plan = slot.humanisePlan;
    plan.run.begin (plan, seed, cutMs);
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
    // A guest's run reads the plan and copy its key's later start took (KeySlot::planFrom); a lent plan
    // never catches up.
    const KeySlot* holder = &slot;
    if (slot.planFrom.run != 0 && (holder = planHolderOf (slot)) == nullptr)
    {
        // Not expected: whatever ends or changes the holder hands them back first. The run ends where it
        // is; its events so far play, and its end closes every note they started.
        jassertfalse;
        slot.humanisedRun = 0;
        return;
    }
    const auto& plan = holder->humanisePlan;
    const auto& source = holder->sourceEvents;
    auto& order = slot.humanisePlan.run;
    const auto stepsBefore = order.steps();
    // A plan still catching up with its clip takes a portion a block; a call that must have its events (the
    // walk's, a finish) takes as many more portions as they need.
    const bool must = budget == std::numeric_limits<size_t>::max();
    if (plan.catchingUp() && ! must && ! catchUpHumanisePlan (slot, TakeHumanising::eventsPerBlock, false))
        return;
    order.advance (plan, source, slot.events, wanted, budget);
    while (must && plan.catchingUp() && ! order.isDone() && slot.events.size() < wanted)
    {
        if (! catchUpHumanisePlan (slot, TakeHumanising::eventsPerBlock, true))
            return;
        order.advance (plan, source, slot.events, wanted, budget);
    }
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
// A plan goes with its clip into the history and back (UndoHistory::carried), and so do events quantised
// ahead: an edit stored by the window, or a take landed with its plan, leaves the replaced clip's copy and
// plan or quantised events beside its undo entry, and each undo or redo exchanges the entry's with the
// slot's as it exchanges the clips, so that a press right after finds its plan or its quantised events.
// Under engineMutex: the store's carrying on the message thread (its hold), the take's and the exchanges
// on the audio thread.

namespace
{
bool planOfCopy (const HumanisePlan& plan, const KeySlot::Prepared& pr, int layer, int key) noexcept
{
    return plan.usable && plan.layer == layer && plan.key == key && plan.generation == pr.generation && plan.events == pr.events;
}

bool quantisedCopy (const KeySlot::Prepared& pr) noexcept
{
    return pr.held == KeySlot::Prepared::Held::quantised;
}
} // namespace

uint64_t Engine::readyCopyGeneration (int layer, int key) const noexcept
{
    if (! isLayer (layer) || ! isKey (key))
        return 0;
    const auto& slot = players[(size_t) layer].slots[(size_t) key];
    const bool ready = ! slot.isBusy() && holdsPreparedClip (slot, layer, key)
                       && (planOfCopy (slot.humanisePlan, slot.prepared, layer, key) || quantisedCopy (slot.prepared));
    return ready ? slot.prepared.generation : 0;
}

void Engine::exchangeCarriedCopy (SnapshotEntry& entry, bool slotReady) noexcept
{
    using Held = KeySlot::Prepared::Held;
    entry.slotCopyGeneration = 0; // the entry holds another clip now
    auto* copy = history.carriedCopyOf (entry);
    entry.carried = 0;
    if (copy == nullptr)
    {
        if (slotReady)
            carrySlotCopy (entry);
        return;
    }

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
    const bool planCarried = planOfCopy (copy->plan, copy->prepared, layer, entry.key);
    // The events change places too when the copy's storage keeps the slot's room: the carried ones when
    // quantised ahead, the slot's to go with its copy when they are.
    const bool eventsExchanged = copy->events.capacity() >= slot.events.capacity();
    std::swap (slot.sourceEvents, copy->source);
    std::swap (slot.humanisePlan, copy->plan);
    std::swap (slot.prepared, copy->prepared);
    if (eventsExchanged)
        std::swap (slot.events, copy->events);

    // Dated by the exchange, as a store dates the copy it offers. Quantised events carried serve a start as
    // the timer's would (the start still checks they were quantised with the settings it plays); otherwise
    // the copy ahead makes events the clip whole again from sourceEvents, in portions, and a humanised start
    // needs only the copy and its plan.
    auto& pr = slot.prepared;
    pr.generation = clipDataGeneration;
    if (! (eventsExchanged && quantisedCopy (pr)))
    {
        pr.held = Held::restoring;
        pr.restored = 0;
        slot.events.clear();
    }
    if (planCarried)
        slot.humanisePlan.generation = clipDataGeneration;

    // What the slot held goes with the clip now in the entry, when it was that clip's copy with its plan or
    // its quantised events.
    if (quantisedCopy (copy->prepared) && ! eventsExchanged)
        copy->prepared.held = Held::whole; // its events stayed with the slot
    const bool carried = slotReady && (quantisedCopy (copy->prepared) || planOfCopy (copy->plan, copy->prepared, layer, entry.key));
    copy->ticket = carried ? ++history.lastCarriedTicket : 0;
    entry.carried = copy->ticket;
}

void Engine::carrySlotCopy (SnapshotEntry& entry) noexcept
{
    using Held = KeySlot::Prepared::Held;
    const int layer = (int) layerIndex (entry.layer);
    auto& slot = players[(size_t) layer].slots[(size_t) entry.key];
    const auto n = entry.sequence.events.size(); // the clip that has just gone into the entry
    const auto& pr = slot.prepared;
    const bool planned = planOfCopy (slot.humanisePlan, pr, layer, entry.key);
    if (slot.isBusy() || slot.sourceToCome > 0 || pr.held == Held::lent || ! pr.complete || pr.events != n
        || slot.sourceEvents.size() != n || ! (planned || quantisedCopy (pr)))
        return;

    // The storage the slot takes instead keeps its room (KeySlot::room: every clip it had room for, the one
    // it now plays among them, starts without growing it, whatever the history gives the key back next),
    // and is no larger than the copy it gives away, so that the step back, which never shrinks a slot's
    // storage, can exchange them again: the storage the edit's slot gave up, kept beside the history
    // (UndoHistory::keepSpareStorage), a copy's, or a spare clip buffer of the pool. Events quantised ahead
    // go only with storage of the same kind for the slot's events.
    const auto need = std::max (keyMaps[(size_t) layer][(size_t) entry.key].events.size(), slot.room());
    const auto most = slot.sourceEvents.capacity();
    auto fits = [need, most] (const std::vector<ClipEvent>& storage)
    { return storage.capacity() >= need && storage.capacity() <= most; };
    CarriedCopy* copy = nullptr;
    bool sourceTaken = false;
    for (auto& c : history.carried)
        if (c.ticket == 0 && fits (c.source) && (copy == nullptr || c.source.capacity() < copy->source.capacity()))
            copy = &c;
    if (copy == nullptr)
    {
        copy = &history.nextToReplace();
        if (! fits (copy->source))
        {
            auto spare = history.pool.take (need);
            if (! fits (spare))
            {
                history.pool.give (std::move (spare));
                return; // the press after the step back works on the whole clip, as with nothing carried
            }
            copy->source.swap (spare);
            history.pool.give (std::move (spare));
            sourceTaken = true;
        }
    }
    bool eventsCarried = false;
    if (quantisedCopy (pr))
    {
        const auto mostEvents = slot.events.capacity();
        auto fitsEvents = [need, mostEvents] (const std::vector<ClipEvent>& storage)
        { return storage.capacity() >= need && storage.capacity() <= mostEvents; };
        if (! fitsEvents (copy->events))
        {
            for (auto& c : history.carried)
                if (c.ticket == 0 && &c != copy && fitsEvents (c.events))
                {
                    std::swap (copy->events, c.events);
                    break;
                }
        }
        if (! fitsEvents (copy->events))
        {
            auto spare = history.pool.take (need);
            if (fitsEvents (spare))
                copy->events.swap (spare);
            history.pool.give (std::move (spare));
        }
        eventsCarried = fitsEvents (copy->events);
    }
    if (! planned && ! eventsCarried)
    {
        // Nothing to carry. A copy whose source storage was exchanged above (the oldest) carries nothing
        // from now on; the searches for events storage change a copy only when they find it.
        if (sourceTaken)
            copy->ticket = 0;
        return;
    }

    // As a store carries the copy it replaces (carryReplacedCopy), from the slot; whatever the copy carried
    // before is dropped.
    const int owner = layer * numKeys + entry.key;
    if (aheadCutOwner == owner)
        aheadCutOwner = -1;
    copy->source.clear();
    std::swap (slot.sourceEvents, copy->source);
    std::swap (slot.humanisePlan, copy->plan);
    if (eventsCarried)
        std::swap (slot.events, copy->events);
    copy->prepared = pr;
    if (quantisedCopy (copy->prepared) && ! eventsCarried)
        copy->prepared.held = Held::whole; // its quantised events stay with the slot, which clears them below
    copy->layer = entry.layer;
    copy->key = entry.key;
    copy->ticket = ++history.lastCarriedTicket;
    entry.carried = copy->ticket;

    // The slot holds no copy ahead now: the copy ahead begins again for a long clip that has room.
    slot.prepared = {};
    slot.events.clear();
    slot.humanisePlanServes = false;
}

const SnapshotEntry* Engine::entryOfCopyTakenAway (int layer, int key) const noexcept
{
    if (history.undoStack.empty() || ! isLayer (layer) || ! isKey (key))
        return nullptr;
    const auto& slot = players[(size_t) layer].slots[(size_t) key];
    for (const auto& entry : history.undoStack.back().entries)
        if (entry.layer == layer && entry.key == key && entry.carried == 0 && entry.slotCopyGeneration != 0
            && entry.slotCopyGeneration == slot.prepared.generation && ! slot.isBusy())
            return &entry;
    return nullptr;
}

void Engine::carryCopyTakenAway (int layer, int key) noexcept
{
    // The entry is this engine's own history's; the search is shared with the timer's const reading.
    if (auto* entry = const_cast<SnapshotEntry*> (entryOfCopyTakenAway (layer, key)))
    {
        entry->slotCopyGeneration = 0;
        carrySlotCopy (*entry);
    }
}

SnapshotEntry* Engine::entryCarrying (int layer, int key, const KeySlot::Prepared& replaced, const HumanisePlan& plan,
                                      bool quantisedCarried) noexcept
{
    if (history.undoStack.empty() || replaced.generation == 0 || ! replaced.complete || replaced.layer != layer
        || replaced.key != key || ! (planOfCopy (plan, replaced, layer, key) || (quantisedCarried && quantisedCopy (replaced))))
        return nullptr;
    for (auto& entry : history.undoStack.back().entries)
        if (entry.layer == layer && entry.key == key && entry.slotCopyGeneration == replaced.generation
            && entry.sequence.events.size() == replaced.events)
            return &entry;
    return nullptr;
}

void Engine::carryReplacedCopy (SnapshotEntry& entry, const KeySlot::Prepared& replaced, std::vector<ClipEvent>& source,
                                HumanisePlan& plan, std::vector<ClipEvent>* events) noexcept
{
    auto& copy = history.copyToReplace();
    std::swap (copy.source, source);
    std::swap (copy.plan, plan);
    copy.prepared = replaced;
    if (quantisedCopy (replaced))
    {
        if (events != nullptr)
            std::swap (copy.events, *events);
        else
            copy.prepared.held = KeySlot::Prepared::Held::whole; // the plan alone goes with it
    }
    copy.layer = entry.layer;
    copy.key = entry.key;
    copy.ticket = ++history.lastCarriedTicket;
    entry.carried = copy.ticket;
    entry.slotCopyGeneration = 0;
}

//==================================================================================================
// An ordinary take's plan, grown while it runs and handed to its key with the landed clip: the press right
// after a take lands, before the timer's next tick could plan its clip, finds the copy and plan a copy
// ahead and the timer would have given it. Audio thread, engineMutex held (the room's offer: message
// thread, under it).

size_t Engine::takePlanRoomWanted() const noexcept
{
    const auto& r = recording;
    const auto quant = inputQuantSettings();
    const bool humanising = quant.amount < 0 && vexillo::inputGridMs (quant, vexillo::tempoOrDefault (hostTempo)) > 0.0;
    if (! r.recording || r.stepMode || r.loopRecording || r.targetKeys.empty() || ! humanising)
        return 0;
    const auto room = r.room();
    return takePlan.hasRoomFor (room) ? 0 : room;
}

void Engine::offerTakePlanRoom (TakeHumanising& fresh) noexcept
{
    const auto wanted = takePlanRoomWanted();
    if (wanted == 0 || ! fresh.hasRoomFor (wanted))
        return;
    std::swap (takePlan, fresh);
    takePlan.live = false; // begun again in the larger room, in portions
}

void Engine::growTakePlan (size_t most) noexcept
{
    auto& r = recording;
    auto& t = takePlan;
    const bool closing = r.closing.pending;
    const bool capturing = r.recording && ! r.stepMode && ! r.loopRecording;
    if ((! closing && ! capturing) || r.targetKeys.empty() || ! isKey (r.targetKeys.front()))
    {
        t.live = false;
        return;
    }

    // What the key's start would humanise with: the clip takes the tempo of the stop.
    const auto quant = inputQuantSettings();
    const double bpm = closing ? r.closing.tempo : vexillo::tempoOrDefault (hostTempo);
    const double gridMs = vexillo::inputGridMs (quant, bpm);
    const int layer = closing ? r.closing.layer : recordLayer.load();
    const int key = r.targetKeys.front();
    // The commit moves the capture's generation on; while it closes, the capture only grows.
    const bool same = t.live && t.plan.gridMs == gridMs && t.plan.amount == quant.amount && t.layer == layer && t.key == key
                      && (closing || t.captureGeneration == r.captureGeneration);
    if (! same)
    {
        // Begun with the take, or again when its capture or its settings changed while it runs; a change
        // while it closes drops it.
        t.live = false;
        if (closing || ! (quant.amount < 0 && gridMs > 0.0) || ! t.hasRoomFor (r.room())
            || ! vexillo::startHumanisePlan (gridMs, quant.amount, 0.0, t.plan))
            return;
        t.source.clear();
        t.length.begin (gridMs, quant.amount);
        t.live = true;
        t.failed = false;
        t.captureGeneration = r.captureGeneration;
        t.layer = layer;
        t.key = key;
        t.waitsMs = 0.0;
        t.holdsKey = false;
    }
    if (t.failed)
        return;

    const auto& captured = r.captured;
    const auto from = t.source.size();
    const auto until = std::min (captured.size(), from + std::min (most, TakeHumanising::eventsPerBlock));
    if (until <= from)
        return;
    if (until > t.source.capacity() || ! t.plan.hasRoomFor (until, until - from))
    {
        t.failed = true; // the capture outgrew the room: the timer's larger room begins it again
        return;
    }
    for (auto i = from; i < until; ++i)
    {
        auto e = captured[i];
        if (i == 0 && ! r.startSnapped)
            e.waitMs = 0.0; // as the commit leaves it
        t.source.push_back (e);
        t.waitsMs += e.waitMs;
        t.holdsKey = t.holdsKey || (e.noteOn && e.note == key);
        if (! t.length.add (e))
            t.failed = true;
    }
    // Each event appended, read again or moved in the order is a step: a few per event at most, but for a
    // chord's first member found again behind the note-offs since it.
    const size_t budget = 8 * (until - from) + 4 * TakeHumanising::eventsPerBlock;
    if (! t.failed && ! vexillo::extendHumanisePlanWithin (t.source, t.plan, t.scratch, budget))
        t.failed = true;
    noteBlockClipWork (until - from);
}

size_t Engine::takePlanClosingBudget (size_t budget) noexcept
{
    // The block's note-offs, with what the capture holds beyond the plan, are what the plan takes in a
    // block; the rest wait for the next blocks, so that the take lands with its plan whole.
    const auto& t = takePlan;
    if (! t.live || t.failed)
        return budget;
    const auto behind = recording.captured.size() - std::min (recording.captured.size(), t.source.size());
    return std::min (budget, TakeHumanising::eventsPerBlock - std::min (behind, TakeHumanising::eventsPerBlock));
}

bool Engine::handTakePlanToSlot (int layer, int key, const KeySequence& q, size_t n) noexcept
{
    using Held = KeySlot::Prepared::Held;
    auto& t = takePlan;
    const auto written = q.events.size();
    const auto from = t.source.size();
    const bool ofClip = t.live && ! t.failed && t.layer == layer && t.key == key && from <= written && written <= n
                        && t.plan.events == from && t.plan.usable && t.plan.extendable && t.length.events() == from;
    t.live = false;
    if (! ofClip || n <= longClipEvents)
        return false;
    auto& slot = players[(size_t) layer].slots[(size_t) key];
    if (slot.isBusy() || t.source.capacity() < n)
        return false;

    // Landed before the plan took them all (a press during the closing blocks): the rest of the clip is
    // copied and measured now, but for the closing note-offs not written yet, which the slot's copy takes as
    // they are (KeySlot::sourceToCome); the plan takes them all after the landing, a portion a block, from
    // the slot (catchUpHumanisePlan). The events the plan was behind are measured one by one (a block's
    // portion at most), the note-offs the landing closed at once (at one time, waits of 0 after the first,
    // no note-on among them) in a step a channel and pitch, written or not. Their waits never fall below 0,
    // so that none comes before the last event the plan took.
    const auto& c = recording.closing;
    const auto atOnce = std::clamp (c.closedAtOnceFrom, from, std::max (from, std::min (n, written)));
    bool onsets = false;
    for (auto i = from; i < atOnce; ++i)
    {
        const auto& e = q.events[i];
        if (! (e.waitMs >= 0.0) || ! t.length.add (e))
            return false;
        t.waitsMs += e.waitMs;
        t.holdsKey = t.holdsKey || (e.noteOn && e.note == key);
        onsets = onsets || e.noteOn;
    }
    double copiedWaitsMs = t.waitsMs; // the waits of what the slot's copy holds, added in order
    if (atOnce < n)
    {
        const double firstWaitMs = atOnce < written ? q.events[atOnce].waitMs : c.nextWaitMs;
        if (! (firstWaitMs >= 0.0) || ! t.length.addClosingNoteOffs (firstWaitMs, n - atOnce))
            return false;
        t.waitsMs += firstWaitMs;
        if (atOnce < written)
            copiedWaitsMs = t.waitsMs;
    }
    t.source.insert (t.source.end(), q.events.begin() + (std::ptrdiff_t) from, q.events.begin() + (std::ptrdiff_t) written);
    noteBlockClipWork (written - from);
    size_t budget = TakeHumanising::eventsPerBlock;
    if (! t.length.finish (budget))
        return false;
    t.plan.catchUpTo = n;
    t.plan.onsetsToCome = onsets;
    takePlanHandedInBlock = blockSerial;
    t.plan.markFinalBefore();

    // As a copy ahead leaves a long clip, and an undo its carried copy: the clip's copy and its plan,
    // dated now; the copy ahead makes the events whole again from the copy, in portions.
    const int owner = layer * numKeys + key;
    if (aheadCutOwner == owner)
        aheadCutOwner = -1;
    // The clip the take replaced, when the slot still holds its copy and plan from before the take: they
    // go beside the take's undo entry, as a window store's do, for an undo to give back.
    const auto replaced = slot.prepared;
    auto* carrier = entryCarrying (layer, key, replaced, slot.humanisePlan, false);
    t.plan.layer = layer;
    t.plan.key = key;
    t.plan.generation = clipDataGeneration;
    t.plan.lengthMs = t.length.waitsMs() + q.tailMs;
    std::swap (slot.sourceEvents, t.source);
    std::swap (slot.humanisePlan, t.plan);
    auto& pr = slot.prepared;
    pr = {};
    pr.layer = layer;
    pr.key = key;
    pr.generation = clipDataGeneration;
    pr.events = written;
    pr.complete = true;
    pr.waitsMs = copiedWaitsMs;
    pr.holdsKey = t.holdsKey;
    pr.held = Held::restoring;
    pr.restored = 0;
    slot.events.clear();
    slot.sourceToCome = n - written;
    // What the take's plan gets instead is the storage the carried copy leaves (empty, or a copy dropped):
    // the timer gives the next take's plan its room again when it lacks it. With nothing to carry, the
    // slot's storage waits beside the history for the take's undo, which carries the take's copy and plan
    // away and gives the slot storage in their place.
    if (carrier != nullptr)
        carryReplacedCopy (*carrier, replaced, t.source, t.plan, nullptr);
    else
        history.keepSpareStorage (t.source);
    return true;
}

bool Engine::catchUpHumanisePlan (KeySlot& slot, size_t most, bool must) noexcept
{
    auto& plan = slot.humanisePlan;
    if (! plan.catchingUp())
        return true;
    if (! must && takePlanHandedInBlock == blockSerial)
        return true; // one portion of the plan a block
    const auto from = plan.events;
    // A take landing into its key over blocks copies its last note-offs on into the slot a portion a block:
    // the plan takes what is there, and waits for the rest, unless its events are needed now (the rest of
    // the take then lands).
    if (from >= slot.sourceEvents.size() && slot.sourceToCome > 0)
    {
        if (! must)
            return true;
        landClosingTake();
    }
    const auto until = from + std::min ({ most, plan.catchUpTo - from, slot.sourceEvents.size() - std::min (from, slot.sourceEvents.size()) });
    jassert (until > from);
    if (until <= from)
        return true;
    // In the room the take reserved for its plan, with no step budget: a portion's merge moves only the
    // events its own reach (those within a grid step and a jitter of the clip's end).
    if (vexillo::extendHumanisePlanWithin (slot.sourceEvents, until, plan, takePlan.scratch, std::numeric_limits<size_t>::max()))
    {
        plan.markFinalBefore();
        noteBlockClipWork (until - from);
        return true;
    }

    // It cannot go on (never within the take's room): the run's events become the whole clip quantised with
    // its seed, as a start without a plan makes them; those it gave out are their first.
    if (slot.sourceToCome > 0)
        landClosingTake(); // the whole clip is quantised below
    plan.catchUpTo = 0;
    if (slot.humanisedRun != 0)
    {
        slot.humanisedRun = 0;
        slot.events.assign (slot.sourceEvents.begin(), slot.sourceEvents.end());
        vexillo::quantiseSequenceEvents (slot.events, plan.gridMs, plan.run.runSeed(), false, plan.amount, timingScratch);
        noteBlockClipWork (slot.events.size());
    }
    return false;
}

//==================================================================================================
// A long humanised phrase struck again before the spare its new start takes was planned: the run handed
// to an overflow voice lends the start its plan and copy, and reads them on from there. Both runs read
// them and neither changes them; whichever ends first leaves them to the other. Audio thread, engineMutex
// held (the run room's offer: message thread, under it).

namespace
{
// Plan and copy move from `from` to `to`, each slot keeping its own run (HumanisePlan::run), so that a run
// reading them on keeps its place. What `from` holds then is `to`'s storage: no one's plan or copy.
void movePlanAndCopy (KeySlot& to, KeySlot& from) noexcept
{
    std::swap (to.humanisePlan.run, from.humanisePlan.run);
    std::swap (to.humanisePlan, from.humanisePlan);
    std::swap (to.sourceEvents, from.sourceEvents);
    to.humanisePlanServes = true;
    auto& left = from.humanisePlan;
    left.usable = false;
    left.catchUpTo = 0;
    left.layer = -1;
    left.generation = 0;
    from.humanisePlanServes = false;
    from.spentCopy = {}; // its copy went with the plan
    from.sourceEvents.clear();
}
} // namespace

bool Engine::planLender (const KeySlot& voice, int layer, int key) const noexcept
{
    if (! isLayer (layer) || ! isKey (key))
        return false;
    const auto n = keyMaps[(size_t) layer][(size_t) key].events.size();
    const auto& plan = voice.humanisePlan;
    const auto& copy = voice.spentCopy.copy;
    // Its run started from the key's copy ahead and plan of the clip as it still is, and nothing gave it
    // other source events since (each numbers a new run or leaves the plan not serving them).
    return voice.key == key && voice.active && voice.isPhrase && ! voice.stepped && voice.run != 0
           && voice.planFrom.run == 0 && voice.humanisePlanServes && voice.spentCopy.run == voice.run
           && voice.sourceToCome == 0 && ! voice.isFilling() && plan.usable && ! plan.catchingUp()
           && plan.layer == layer && plan.key == key && plan.generation == copy.generation && plan.events == n
           && copy.complete && copy.layer == layer && copy.key == key && copy.events == n
           && voice.sourceEvents.size() == n && ! clipChangedSince (layer, key, copy.generation);
}

KeySlot* Engine::takePlanOfOverflowRun (KeySlot& s, int layer, int key, bool launchOptions) noexcept
{
    using Held = KeySlot::Prepared::Held;
    if (! isLayer (layer) || ! isKey (key))
        return nullptr;
    const auto& q = keyMaps[(size_t) layer][(size_t) key];
    const auto n = q.events.size();
    if (n <= preparedClipEvents || s.isBusy() || s.sourceToCome > 0 || s.planFrom.run != 0 || s.room() < n)
        return nullptr;
    const auto quant = inputQuantSettings();
    const double gridMs = vexillo::inputGridMs (quant, q.bpm);
    auto& voices = overflowOf (layer);
    for (auto v = voices.rbegin(); v != voices.rend(); ++v)
    {
        // The plan serves this start as the key's own would: its grid, amount and the start's cut.
        auto& lender = *v;
        const double cutMs = launchOptions ? startCutMs (q, lender.humanisePlan.lengthMs) : 0.0;
        if (! planLender (lender, layer, key) || ! humanisePlanServes (lender, gridMs, quant.amount, cutMs)
            || ! s.humanisePlan.run.hasRoomFor (lender.humanisePlan))
            continue;
        // The copy as the voice's start found it; the start's events are its run's. The voice's run goes on,
        // the room the timer gave the spare serves the start's.
        s.prepared = lender.spentCopy.copy;
        s.prepared.held = Held::whole;
        s.events.clear();
        movePlanAndCopy (s, lender);
        return &lender;
    }
    return nullptr;
}

const KeySlot* Engine::planHolderOf (const KeySlot& guest) const noexcept
{
    const auto& from = guest.planFrom;
    if (from.run == 0 || ! isLayer (from.layer))
        return nullptr;
    const auto* holder = slotOfRun (from.layer, from.run, guest.key);
    if (holder == nullptr || holder == &guest || holder->planFrom.run != 0 || ! holder->humanisePlanServes)
        return nullptr;
    const auto& plan = holder->humanisePlan;
    return plan.usable && ! plan.catchingUp() && plan.events == from.events && holder->sourceEvents.size() == from.events
               ? holder
               : nullptr;
}

void Engine::handPlanToGuests (KeySlot& holder) noexcept
{
    if (holder.run == 0 || holder.planFrom.run != 0)
        return;
    KeySlot* heir = nullptr;
    for (auto& player : players)
        for (auto& voice : player.overflow)
            if (heir == nullptr && &voice != &holder && voice.planFrom.run == holder.run)
                heir = &voice;
    if (heir == nullptr)
        return;
    if (planHolderOf (*heir) == &holder)
    {
        movePlanAndCopy (*heir, holder);
        heir->planFrom = {};
        repointPlanGuests (holder.run, heir->run); // the others read from the heir from now on
        return;
    }
    // Not expected: the holder no longer holds them as lent. Every guest's run ends where it is.
    jassertfalse;
    for (auto& player : players)
        for (auto& voice : player.overflow)
            if (voice.planFrom.run == holder.run)
            {
                voice.planFrom = {};
                voice.humanisedRun = 0;
            }
}

void Engine::repointPlanGuests (uint64_t from, uint64_t to) noexcept
{
    if (from == 0)
        return; // no run: no guests
    for (auto& player : players)
        for (auto& voice : player.overflow)
            if (voice.planFrom.run == from)
                voice.planFrom.run = to;
}

void Engine::releasePlanGuest (KeySlot& guest) noexcept
{
    if (guest.planFrom.run == 0)
        return;
    const auto* holder = planHolderOf (guest);
    if (holder == nullptr)
    {
        jassertfalse;
        guest.humanisedRun = 0;
        guest.sourceEvents.clear();
    }
    else
    {
        makeHumanised (guest, std::numeric_limits<size_t>::max(), std::numeric_limits<size_t>::max());
        const auto& source = holder->sourceEvents;
        if (guest.sourceEvents.capacity() >= source.size())
            guest.sourceEvents.assign (source.begin(), source.end());
        else
            guest.sourceEvents.clear(); // not expected: the start that took them gave it storage of their room
        noteBlockClipWork (source.size());
    }
    guest.planFrom = {};
}

Engine::RunRoomWanted Engine::understudyRunRoomWanted() const noexcept
{
    for (int layer = 0; layer < numLayers; ++layer)
    {
        const int key = understudyKey[(size_t) layer];
        const auto& spares = spareVoices[(size_t) layer];
        if (! isKey (key) || spares.empty())
            continue;
        const auto& slot = players[(size_t) layer].slots[(size_t) key];
        const auto& plan = slot.humanisePlan;
        if (planLender (slot, layer, key) && ! spares.back().humanisePlan.run.hasRoomFor (plan))
            return { layer, plan.events, plan.cutMs > 0.0 };
    }
    return {};
}

void Engine::offerUnderstudyRunRoom (const RunRoomWanted& wanted, HumanisedOrder& fresh) noexcept
{
    if (! isLayer (wanted.layer) || wanted.events == 0)
        return;
    const int key = understudyKey[(size_t) wanted.layer];
    auto& spares = spareVoices[(size_t) wanted.layer];
    if (! isKey (key) || spares.empty())
        return;
    const auto& slot = players[(size_t) wanted.layer].slots[(size_t) key];
    auto& run = spares.back().humanisePlan.run;
    if (planLender (slot, wanted.layer, key) && ! run.hasRoomFor (slot.humanisePlan) && fresh.hasRoomFor (slot.humanisePlan))
        std::swap (run, fresh);
}
