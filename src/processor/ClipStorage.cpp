#include "processor/Engine.h"
#include "processor/ReservedStorage.h"

#include <algorithm>

// The hand-over of spare clip storage: the processor's timer allocates on the message thread, outside
// engineMutex, and only the exchange of prepared storage happens under it, here.

size_t Engine::takeStorageRoomWanted() const noexcept
{
    return recording.captureRoomWanted.load();
}

bool Engine::takeStorageForLoop() const noexcept
{
    return recording.loopRoomWanted.load();
}

void Engine::offerTakeStorage (TakeStorage& fresh, size_t wanted) noexcept
{
    if (recording.spare.room() < wanted)
        std::swap (fresh, recording.spare);
}

Engine::ClipStorageRequest Engine::takeClipStorageRequest() noexcept
{
    auto& pool = history.pool;
    ClipStorageRequest request;
    request.takeSerial = pool.takeSerial.load();
    request.takeRoomNeeded = pool.takeRoomNeeded.load();
    request.serviceRequested = pool.serviceRequested.exchange (false);
    return request;
}

size_t Engine::readySpareClipBuffers() const noexcept
{
    using Pool = EventBufferPool;
    const auto& buffers = history.pool.buffers;
    return (size_t) std::count_if (buffers.begin(), buffers.end(),
                                   [] (const auto& buffer) { return buffer.capacity() >= Pool::readyEventCapacity; });
}

void Engine::exchangeClipStorage (std::vector<std::vector<ClipEvent>>& fresh,
                                  std::vector<std::vector<ClipEvent>>& surplus,
                                  std::vector<std::unique_ptr<StateSnapshot>>& retired)
{
    // Buffers and retired copies change hands by moves, within the room the caller reserved.
    using Pool = EventBufferPool;
    auto& pool = history.pool;
    for (auto& buffer : fresh)
        if (pool.buffers.size() < Pool::maxBuffers)
            pool.buffers.push_back (std::move (buffer));

    if (pool.buffers.size() > Pool::keptBuffers)
    {
        std::sort (pool.buffers.begin(), pool.buffers.end(),
                   [] (const auto& a, const auto& b) { return a.capacity() > b.capacity(); });
        while (pool.buffers.size() > Pool::keptBuffers)
        {
            surplus.push_back (std::move (pool.buffers.back()));
            pool.buffers.pop_back();
        }
    }

    for (auto& state : history.retiredStates)
        retired.push_back (std::move (state));
    history.retiredStates.clear();
}

void Engine::reclaimParkedRoom() noexcept
{
    for (auto& player : players)
    {
        for (auto& slot : player.slots)
        {
            // room() counts the slot's other storage too: a sounding list longer than room() + 1 is excess.
            const size_t needed = slot.room() + 1;
            const size_t has = slot.sounding.capacity();
            if (slot.isBusy() || has <= needed)
                continue;

            int best = -1; // the shortest free list that covers the slot's room
            for (size_t i = 0; i < ParkedNotes::lists; ++i)
            {
                const size_t c = parkedNotes.notes[i].capacity();
                if (! parkedNotes.inUse[i] && c >= needed && c < has
                    && (best < 0 || c < parkedNotes.notes[(size_t) best].capacity()))
                    best = (int) i;
            }
            if (best >= 0)
                std::swap (slot.sounding, parkedNotes.notes[(size_t) best]); // both empty: the slot is idle
        }
    }
}

void Engine::playbackRoomWanted (PlaybackRoom& wanted, const ClipEventCounts* toCome) const noexcept
{
    auto eventsOf = [this, toCome] (int layer, int key)
    {
        const size_t now = keyMaps[(size_t) layer][(size_t) key].events.size();
        return toCome != nullptr ? std::max (now, (*toCome)[(size_t) layer][(size_t) key]) : now;
    };
    wanted.slots.clear();
    wanted.trims.clear();
    wanted.scratchEvents = 0;
    wanted.parkedSounding = 0;
    wanted.takeClipEvents = 0;
    wanted.carriedSourceEvents = 0;
    wanted.carriedEvents = 0;

    size_t longest = 0;
    size_t soundingRoom = 0; // the most notes any slot or voice can sound
    for (int layer = 0; layer < numLayers; ++layer)
    {
        const auto& player = players[(size_t) layer];
        for (int key = 0; key < numKeys; ++key)
        {
            const size_t events = eventsOf (layer, key);
            longest = std::max (longest, events);
            const auto& slot = player.slots[(size_t) key];
            soundingRoom = std::max (soundingRoom, slot.sounding.capacity());
            if (events > slot.room() && ! slot.isBusy() && wanted.slots.size() < wanted.slots.capacity())
            {
                wanted.slots.push_back ({ layer, key, events, {} });
                soundingRoom = std::max (soundingRoom, events + 1); // as the service will prepare it
            }
            else if (! slot.isBusy() && slot.sounding.capacity() > slot.room() + 1
                     && wanted.trims.size() < wanted.trims.capacity())
            {
                wanted.trims.push_back ({ layer, key, slot.room(), {} });
            }
        }
        for (const auto& voice : player.overflow)
            soundingRoom = std::max (soundingRoom, voice.sounding.capacity());

        // The spare a retrigger's slot takes next (key -1): room for the layer's longest phrase.
        size_t longestPhrase = 0;
        for (int key = 0; key < numKeys; ++key)
        {
            const auto& q = keyMaps[(size_t) layer][(size_t) key];
            if (! (q.singleNote || q.chord))
                longestPhrase = std::max (longestPhrase, q.events.size());
            if (toCome != nullptr)
                longestPhrase = std::max (longestPhrase, (*toCome)[(size_t) layer][(size_t) key]); // phrases only
        }
        const auto& spares = spareVoices[(size_t) layer];
        if (! spares.empty() && longestPhrase > spares.back().room() && wanted.slots.size() < wanted.slots.capacity())
        {
            wanted.slots.push_back ({ layer, -1, longestPhrase, {} });
            soundingRoom = std::max (soundingRoom, longestPhrase + 1);
        }
    }

    // The target of a running loop take plays each cycle's take from the first cycle's end on: while it
    // waits for it, its slot is readied for the take's room, as for a clip that long. An ordinary take's
    // targets are readied likewise, and the working buffers with them: its clip, closing note-offs
    // included, lands within that room on the audio thread, and a press right after the landing, before
    // the next tick, plays (and quantises) it whole in its block. A step take is stored otherwise.
    // The room is the one the take may grow into before the next tick: the spare storage handed to it,
    // when larger than its own, which it moves into on the audio thread whenever that is ready (within
    // the store's room for the take).
    const auto& r = recording;
    if (r.recording && ! r.stepMode && isLayer (recordLayer.load()))
    {
        const int layer = recordLayer.load();
        const size_t events = std::max (r.room(), std::min (r.spare.room(), r.takeRoom));
        const auto targets = r.loopRecording ? std::min<size_t> (r.targetKeys.size(), 1) : r.targetKeys.size();
        for (size_t t = 0; t < targets; ++t)
        {
            const int key = r.targetKeys[t];
            if (! isKey (key))
                continue;
            const auto& slot = players[(size_t) layer].slots[(size_t) key];
            if (events > slot.room() && ! slot.isBusy() && wanted.slots.size() < wanted.slots.capacity())
            {
                wanted.slots.push_back ({ layer, key, events, {} });
                soundingRoom = std::max (soundingRoom, events + 1);
            }
        }
        if (! r.loopRecording && targets > 0)
            longest = std::max (longest, events);
        // Its landing takes a spare clip buffer of that room (storeTakeInClip): one the pool holds, or
        // this one.
        if (targets > 0 && history.pool.largestCapacity() < events)
            wanted.takeClipEvents = events;
        if (! r.loopRecording && targets > 0)
            carriedRoomWanted (wanted, layer, r.targetKeys.front());
    }

    // A slot parks its list only in a free list with at least its room.
    for (size_t i = 0; i < ParkedNotes::lists; ++i)
        if (! parkedNotes.inUse[i] && parkedNotes.notes[i].capacity() < soundingRoom)
            wanted.parkedSounding = soundingRoom;

    const size_t scratchRoom = std::min ({ timingScratch.room(), playbackEvents.capacity(), playbackSource.capacity(),
                                           soundingScratch.capacity(), step.groups.room(), aheadCut.room() });
    if (longest > scratchRoom)
        wanted.scratchEvents = longest;
}

void Engine::carriedRoomWanted (PlaybackRoom& wanted, int layer, int key) const noexcept
{
    // A humanising take hands its own plan on at the landing and carries the replaced copy with it
    // (handTakePlanToSlot), in storage of its own.
    const auto quant = inputQuantSettings();
    if ((quant.amount < 0 && vexillo::inputGridMs (quant, vexillo::tempoOrDefault (hostTempo)) > 0.0)
        || entryOfCopyTakenAway (layer, key) == nullptr)
        return;
    // As carrySlotCopy takes storage at the landing: no less than the slot's room, no more than what it
    // gives away (a slot grown for the take's room meanwhile asks again at the next tick). Storage of that
    // size is wanted when no copy that no entry holds has such storage already, and the smallest of those
    // copies would take it in place of its own (keepSpareStorage): never when every copy is carried.
    const auto& slot = players[(size_t) layer].slots[(size_t) key];
    const auto need = slot.room();
    auto wantedOf = [&] (std::vector<ClipEvent> CarriedCopy::*part, size_t most) -> size_t
    {
        const CarriedCopy* smallest = nullptr;
        for (const auto& c : history.carried)
        {
            if (c.ticket != 0)
                continue;
            const auto capacity = (c.*part).capacity();
            if (capacity >= need && capacity <= most)
                return 0;
            if (smallest == nullptr || capacity < (smallest->*part).capacity())
                smallest = &c;
        }
        return smallest != nullptr && (smallest->*part).capacity() < most ? most : 0;
    };
    wanted.carriedSourceEvents = wantedOf (&CarriedCopy::source, slot.sourceEvents.capacity());
    if (slot.prepared.held == KeySlot::Prepared::Held::quantised)
        wanted.carriedEvents = wantedOf (&CarriedCopy::events, slot.events.capacity());
}

void Engine::offerPlaybackRoom (PlaybackRoom& prepared) noexcept
{
    for (auto& offer : prepared.slots)
    {
        if (! isLayer (offer.layer) || ! (isKey (offer.key) || offer.key == -1))
            continue;
        auto& spares = spareVoices[(size_t) offer.layer];
        if (offer.key == -1 && spares.empty())
            continue;
        auto& slot = offer.key == -1 ? spares.back() : players[(size_t) offer.layer].slots[(size_t) offer.key];
        auto& fresh = offer.storage;
        if (slot.isBusy() || slot.room() >= fresh.room())
            continue;

        // An idle slot may still hold the events of the clip it finished; they move over as they are,
        // within the fresh room (it is larger than the storage they were in).
        fresh.events.assign (slot.events.begin(), slot.events.end());
        fresh.sourceEvents.assign (slot.sourceEvents.begin(), slot.sourceEvents.end());
        fresh.eventIndexMap.assign (slot.eventIndexMap.begin(), slot.eventIndexMap.end());
        std::swap (slot.events, fresh.events);
        std::swap (slot.sourceEvents, fresh.sourceEvents);
        std::swap (slot.eventIndexMap, fresh.eventIndexMap);
        std::swap (slot.sounding, fresh.sounding); // empty: the slot is idle
    }

    // Beside the history, in the copies no entry holds, for a take's landing to carry its key's copy with;
    // what they held goes out with the offer.
    history.keepSpareStorage (prepared.carriedSource, &prepared.carriedEventStorage);

    // Moved into the pool's reserved room; when that is full, it goes out with the offer.
    auto& pool = history.pool;
    if (prepared.takeClip.capacity() > pool.largestCapacity() && pool.buffers.size() < EventBufferPool::maxBuffers)
        pool.buffers.push_back (std::move (prepared.takeClip));

    for (auto& trim : prepared.trims)
    {
        if (! isLayer (trim.layer) || ! isKey (trim.key))
            continue;
        auto& slot = players[(size_t) trim.layer].slots[(size_t) trim.key];
        auto& fresh = trim.storage.sounding;
        if (slot.isBusy() || fresh.capacity() < slot.room() + 1 || fresh.capacity() >= slot.sounding.capacity())
            continue;
        std::swap (slot.sounding, fresh); // both empty: the slot is idle
        // The longer list serves the parked lists where one is shorter; else it goes out with the offer.
        for (size_t i = 0; i < ParkedNotes::lists; ++i)
        {
            if (! parkedNotes.inUse[i] && parkedNotes.notes[i].capacity() < fresh.capacity())
            {
                std::swap (parkedNotes.notes[i], fresh);
                break;
            }
        }
    }

    // A list still parked keeps its storage; it is readied at a later tick, once its notes have gone out.
    for (size_t i = 0; i < ParkedNotes::lists; ++i)
        if (! parkedNotes.inUse[i] && parkedNotes.notes[i].capacity() < prepared.parked[i].capacity())
            std::swap (parkedNotes.notes[i], prepared.parked[i]); // both empty

    if (prepared.scratchEvents > 0)
    {
        // Working buffers hold nothing between blocks.
        if (timingScratch.room() < prepared.timing.room())
            std::swap (timingScratch, prepared.timing);
        if (playbackEvents.capacity() < prepared.events.capacity())
            std::swap (playbackEvents, prepared.events);
        if (playbackSource.capacity() < prepared.source.capacity())
            std::swap (playbackSource, prepared.source);
        if (soundingScratch.capacity() < prepared.sounding.capacity())
            std::swap (soundingScratch, prepared.sounding);
        if (step.groups.room() < prepared.steps.room())
            std::swap (step.groups, prepared.steps);
        if (aheadCut.room() < prepared.cut.room())
        {
            std::swap (aheadCut, prepared.cut);
            aheadCutOwner = -1; // a cut under way begins again in the larger storage
        }
    }
}

Engine::PlanSettings Engine::planSettings() const noexcept
{
    return { inputQuantSettings(), settings.loopEnabled.load(), settings.loopLengthIdx.load() };
}

bool Engine::quantiseAheadWanted (QuantiseAhead& job) const noexcept
{
    using Held = KeySlot::Prepared::Held;
    // Humanising: every start quantises anew, seeded by its press, from the plan made here of what does not
    // depend on the press; a slot is wanted while its plan is not of its clip, grid, amount and loop cut.
    const auto next = planSettings();
    const auto quant = next.quant;
    const bool humanise = quant.amount < 0;
    const bool loop = next.loopEnabled;
    const double loopBeats = vexillo::loopLengthBeats (next.loopLengthIdx, beatsPerBar);
    auto planned = [&] (const KeySlot& slot, int layer, int key, double gridMs)
    {
        const auto& plan = slot.humanisePlan;
        return plan.layer == layer && plan.key == key && plan.generation == slot.prepared.generation && plan.gridMs == gridMs
               && plan.amount == quant.amount && plan.cutMs == vexillo::loopCutMs (loop, loopBeats, keyMaps[(size_t) layer][(size_t) key].bpm, plan.lengthMs);
    };

    auto wants = [&] (const KeySlot& slot, int layer, int key)
    {
        const auto& q = keyMaps[(size_t) layer][(size_t) key];
        const auto n = q.events.size();
        const double gridMs = vexillo::inputGridMs (quant, q.bpm);
        return n > preparedClipEvents && ! q.singleNote && ! q.chord && ! slot.isBusy() && slot.prepared.held == Held::whole
               && holdsPreparedClip (slot, layer, key) && slot.events.size() == n && gridMs > 0.0
               && ! (humanise && planned (slot, layer, key, gridMs));
    };
    auto take = [&] (const KeySlot& slot, int layer, int key, bool spare)
    {
        const auto& q = keyMaps[(size_t) layer][(size_t) key];
        job.layer = layer;
        job.key = key;
        job.spare = spare;
        job.generation = slot.prepared.generation;
        job.capacity = slot.events.capacity();
        job.bpm = q.bpm;
        job.tailMs = q.tailMs;
        job.quant = quant;
        job.loop = loop;
        job.loopBeats = loopBeats;
        job.humanise = humanise;
        return true;
    };

    for (int layer = 0; layer < numLayers; ++layer)
        for (int key = 0; key < numKeys; ++key)
            if (const auto& slot = players[(size_t) layer].slots[(size_t) key]; wants (slot, layer, key))
                return take (slot, layer, key, false);

    // The spare a retrigger of the last long phrase started would take, while it plays.
    for (int layer = 0; layer < numLayers; ++layer)
    {
        const int key = understudyKey[(size_t) layer];
        const auto& spares = spareVoices[(size_t) layer];
        if (isKey (key) && ! spares.empty() && players[(size_t) layer].slots[(size_t) key].active
            && wants (spares.back(), layer, key))
            return take (spares.back(), layer, key, true);
    }
    return false;
}

KeySlot* Engine::quantiseAheadSlot (const QuantiseAhead& job, KeySlot::Prepared::Held held) noexcept
{
    return jobSlot (job, [&] (const KeySlot& slot)
    {
        const auto& pr = slot.prepared;
        return ! slot.isBusy() && pr.held == held && pr.layer == job.layer && pr.key == job.key
               && pr.generation == job.generation;
    });
}

bool Engine::lendForQuantising (QuantiseAhead& job) noexcept
{
    using Held = KeySlot::Prepared::Held;
    auto* slot = quantiseAheadSlot (job, Held::whole);
    if (slot == nullptr || (job.spare && slot != &spareVoices[(size_t) job.layer].back()))
        return false;
    const auto n = keyMaps[(size_t) job.layer][(size_t) job.key].events.size();
    if (! holdsPreparedClip (*slot, job.layer, job.key) || slot->events.size() != n
        || job.events.capacity() < slot->events.capacity())
        return false;

    // The slot keeps storage of its room meanwhile: a start then copies the clip into it as it would.
    job.events.clear();
    std::swap (slot->events, job.events);
    slot->prepared.held = Held::lent;
    return true;
}

void Engine::quantiseLent (QuantiseAhead& job)
{
    // As loadStartedSlot and startClip make a start of them: the length measured unquantised-and-then-
    // quantised, the events quantised (the seed is never read for an amount that does not humanise), then
    // the loop cut.
    auto& events = job.events;
    job.gridMs = vexillo::inputGridMs (job.quant, job.bpm);
    job.lengthMs = vexillo::quantisedLengthMs (events, job.tailMs, job.bpm, job.quant, job.scratch);
    if (job.humanise)
    {
        // The events stay as they are; the plan of their humanising at the cut a start with the launch
        // options makes.
        job.cutMs = vexillo::loopCutMs (job.loop, job.loopBeats, job.bpm, job.lengthMs);
        vexillo::makeHumanisePlan (events, job.gridMs, job.quant.amount, job.cutMs, job.plan);
        job.plan.layer = job.layer;
        job.plan.key = job.key;
        job.plan.generation = job.generation;
        job.plan.lengthMs = job.lengthMs;
        return;
    }
    vexillo::quantiseSequenceEvents (events, job.gridMs, 0, false, job.quant.amount, job.scratch);
    job.cutMs = vexillo::loopCutMs (job.loop, job.loopBeats, job.bpm, job.lengthMs);
    if (job.cutMs > 0.0)
        vexillo::truncateEvents (events, job.cutMs, job.scratch);
    job.waitsMs = vexillo::sumOfWaits (events);
    const int key = job.key;
    job.holdsKey = std::any_of (events.begin(), events.end(), [key] (const ClipEvent& e) { return e.noteOn && e.note == key; });
}

void Engine::returnQuantised (QuantiseAhead& job) noexcept
{
    using Held = KeySlot::Prepared::Held;
    auto* slot = quantiseAheadSlot (job, Held::lent);
    if (slot == nullptr)
        return; // started, or begun again for a changed clip: the slot has what it needs
    auto& pr = slot->prepared;

    if (! holdsPreparedClip (*slot, job.layer, job.key) || job.events.capacity() < slot->events.capacity())
    {
        // Changed meanwhile (or given more room): the clip whole again, from the copy, in portions.
        slot->events.clear();
        pr.held = Held::restoring;
        pr.restored = 0;
        return;
    }

    std::swap (slot->events, job.events);
    holdQuantised (*slot, job);
}

void Engine::holdQuantised (KeySlot& slot, QuantiseAhead& job) noexcept
{
    using Held = KeySlot::Prepared::Held;
    auto& pr = slot.prepared;
    if (job.humanise)
    {
        pr.held = Held::whole;
        std::swap (slot.humanisePlan, job.plan);
        return;
    }
    pr.held = Held::quantised;
    pr.quantGridMs = job.gridMs;
    pr.quantAmount = job.quant.amount;
    pr.quantLengthMs = job.lengthMs;
    pr.quantCutMs = job.cutMs;
    pr.cutWaitsMs = job.waitsMs;
    pr.cutHoldsKey = job.holdsKey;
}

//==================================================================================================
// The humanising plans of long phrases about to be stored, or their copies quantised

bool Engine::storedPlanWanted (StoredPlan& plan, int layer, int key, const KeySequence& q, bool slotsReset) const noexcept
{
    using Held = KeySlot::Prepared::Held;
    if (! isLayer (layer) || ! isKey (key))
        return false;
    const auto& slot = players[(size_t) layer].slots[(size_t) key];
    const auto n = q.events.size();
    const auto next = planSettings();
    // As the timer's quantiseAheadWanted wants a slot (a long phrase copied whole into its idle slot),
    // for the clip to come; only while quantising, where a start without the copy quantised, or without a
    // plan when humanising, works on the whole clip.
    if (n <= preparedClipEvents || q.singleNote || q.chord || ! (vexillo::inputGridMs (next.quant, q.bpm) > 0.0)
        || slot.room() < n
        || (! slotsReset && (slot.isBusy() || slot.prepared.held == Held::lent)))
        return false;

    auto& job = plan.job;
    job.layer = layer;
    job.key = key;
    job.spare = false;
    job.generation = 0; // dated by the store
    job.capacity = slot.events.capacity();
    job.bpm = q.bpm;
    job.tailMs = q.tailMs;
    job.quant = next.quant;
    job.loop = next.loopEnabled;
    job.loopBeats = vexillo::loopLengthBeats (next.loopLengthIdx, beatsPerBar);
    job.humanise = next.quant.amount < 0;
    plan.sourceCapacity = slot.sourceEvents.capacity();
    return true;
}

size_t Engine::slotRoom (int layer, int key) const noexcept
{
    return isLayer (layer) && isKey (key) ? players[(size_t) layer].slots[(size_t) key].room() : 0;
}

void Engine::planStoredClip (StoredPlan& plan, const KeySequence& q)
{
    auto& job = plan.job;
    job.events = {};
    plan.source = {};
    vexillo::reserveStorage (job.events, job.capacity, true);
    vexillo::reserveStorage (plan.source, plan.sourceCapacity, true);
    job.events.assign (q.events.begin(), q.events.end());
    plan.source.assign (q.events.begin(), q.events.end());

    // As prepareSlotAhead sums the copied waits and looks for the key's pitch.
    plan.waitsMs = 0.0;
    plan.holdsKey = false;
    for (const auto& e : q.events)
    {
        plan.waitsMs += e.waitMs;
        plan.holdsKey = plan.holdsKey || (e.noteOn && e.note == job.key);
    }
    quantiseLent (job);
}

void Engine::offerStoredPlans (StoredPlans& plans, size_t count) noexcept
{
    using Held = KeySlot::Prepared::Held;
    for (size_t i = 0; i < std::min (count, plans.size()); ++i)
    {
        auto& plan = plans[i];
        auto& job = plan.job;
        if (! isLayer (job.layer) || ! isKey (job.key) || (job.humanise && ! job.plan.usable))
            continue;
        auto& slot = players[(size_t) job.layer].slots[(size_t) job.key];
        const auto& q = keyMaps[(size_t) job.layer][(size_t) job.key];
        // The slot's storage is exchanged, never shrunk; a clip other than the one planned is left to the
        // copy ahead and the timer, as before.
        if (slot.isBusy() || slot.prepared.held == Held::lent || q.events.size() != plan.source.size()
            || q.singleNote || q.chord || job.events.capacity() < slot.events.capacity()
            || plan.source.capacity() < slot.sourceEvents.capacity())
            continue;

        const int owner = job.layer * numKeys + job.key;
        if (aheadCutOwner == owner)
            aheadCutOwner = -1;
        const auto replaced = slot.prepared;
        auto* carrier = entryCarrying (job.layer, job.key, replaced, slot.humanisePlan, true);
        std::swap (slot.events, job.events); // job.events: the replaced copy's events from here on
        std::swap (slot.sourceEvents, plan.source);
        auto& pr = slot.prepared;
        pr = {};
        pr.layer = job.layer;
        pr.key = job.key;
        pr.generation = clipDataGeneration;
        pr.events = slot.sourceEvents.size(); // the events may be quantised and cut
        pr.complete = true;
        pr.waitsMs = plan.waitsMs;
        pr.holdsKey = plan.holdsKey;
        pr.held = Held::whole;
        if (job.humanise)
        {
            job.plan.generation = clipDataGeneration;
            std::swap (slot.humanisePlan, job.plan);
        }
        else
        {
            // Quantised (and cut) as the timer quantises a copy ahead. The slot keeps its plan, if any: a
            // replaced copy is carried only with its quantised events then, with the job's unused plan.
            holdQuantised (slot, job);
            if (replaced.held != Held::quantised)
                carrier = nullptr;
        }
        // The replaced clip's copy with its plan or quantised events go beside its undo entry, for an undo
        // to give back; with nothing to carry, the slot's storage waits beside the history for the store's
        // undo (keepSpareStorage).
        if (carrier != nullptr)
            carryReplacedCopy (*carrier, replaced, plan.source, job.plan, &job.events);
        else
            history.keepSpareStorage (plan.source, job.humanise ? nullptr : &job.events);
    }
}
