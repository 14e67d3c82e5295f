#include "plugin/PluginProcessor.h"
#include "processor/ReservedStorage.h"

// The spare clip storage that takes and the undo history use on the audio thread, and the room of the
// slots that play long clips, kept ready by the processor's timer on the message thread: allocation, first
// touches and freeing happen here, outside engineMutex, and only the exchange of prepared storage happens
// under it.

using vexillo::reserveStorage;

void PluginProcessor::serviceTakeStorage()
{
    const size_t wanted = engine.takeStorageRoomWanted();
    if (wanted <= takeStorageRoomSupplied)
        return;
    takeStorageRoomSupplied = wanted;

    TakeStorage fresh;
    fresh.reserve (wanted, true, engine.takeStorageForLoop());
    // The capture and its list of open notes are written on the audio thread as notes come, and a take's
    // commit appends a note-off for every note still open in one block: their pages are touched here, not
    // there.
    reserveStorage (fresh.captured, wanted, true);
    {
        const MessageThreadLock lock (*this, closingTakeWaits); // exchanges the spare storage, nothing else
        engine.offerTakeStorage (fresh, wanted);
    }
    // The storage replaced, if any, is freed here, outside the lock.
}

void PluginProcessor::servicePlaybackRoom (const ClipEventCounts* toCome)
{
    auto& room = playbackRoom;
    {
        // Gives the parked lists back the room idle slots took from them, then reads the clips' sizes and
        // the slots' room, nothing else.
        const MessageThreadLock lock (*this, closingTakeWaits);
        engine.reclaimParkedRoom();
        engine.playbackRoomWanted (room, toCome);
    }
    if (room.slots.empty() && room.trims.empty() && room.scratchEvents == 0 && room.parkedSounding == 0
        && room.takeClipEvents == 0 && room.carriedSourceEvents == 0 && room.carriedEvents == 0)
        return;

    for (auto& slot : room.slots)
        slot.storage.reserve (slot.events, true);
    if (const auto n = room.scratchEvents; n > 0)
    {
        room.timing.reserve (n, true);
        room.cut.reserve (n, true);
        reserveStorage (room.events, n, true);
        reserveStorage (room.source, n, true);
        reserveStorage (room.sounding, n, true);
        room.steps.reserve (n, true);
    }
    for (auto& trim : room.trims)
        trim.storage.sounding.reserve (trim.events + 1, true); // beside the clip's notes, the key's dry note
    if (const auto n = room.takeClipEvents; n > 0)
        reserveStorage (room.takeClip, n, true); // the clip or the next capture of a take that lands
    if (const auto n = room.carriedSourceEvents; n > 0)
        reserveStorage (room.carriedSource, n, true); // for the copy its landing carries away
    if (const auto n = room.carriedEvents; n > 0)
        reserveStorage (room.carriedEventStorage, n, true);
    if (const auto n = room.parkedSounding; n > 0)
    {
        // Every parked list at the largest slot's sounding room, so that any slot can park in any of them.
        for (auto& list : room.parked)
            list.reserve (n, true);
    }
    {
        const MessageThreadLock lock (*this, closingTakeWaits); // exchanges the prepared storage
        engine.offerPlaybackRoom (room);
    }

    // What the slots and buffers held before, and any offer that came too late, is freed here, outside
    // the lock.
    room.slots.clear();
    room.trims.clear();
    room.timing = TimingScratch {};
    room.cut = TruncationInPortions {};
    room.events = {};
    room.source = {};
    room.sounding = {};
    room.steps = StepGroups {};
    room.takeClip = {};
    room.carriedSource = {};
    room.carriedEventStorage = {};
    for (auto& list : room.parked)
        list = SoundingNotes {};
}

void PluginProcessor::serviceQuantiseAhead()
{
    quantiseOneAhead();
}

bool PluginProcessor::quantiseOneAhead()
{
    auto& job = quantiseAhead;
    {
        const MessageThreadLock lock (*this, closingTakeWaits); // finds a slot, reads its room and the settings
        if (! engine.quantiseAheadWanted (job))
            return false;
    }

    // Storage of the slot's room, which it holds while its events are quantised here.
    job.events = {};
    reserveStorage (job.events, job.capacity, true);
    bool lent = false;
    {
        const MessageThreadLock lock (*this, closingTakeWaits);
        lent = engine.lendForQuantising (job);
    }
    if (lent)
    {
        Engine::quantiseLent (job);
        const MessageThreadLock lock (*this, closingTakeWaits);
        engine.returnQuantised (job);
    }
    job.events = {}; // what the slot held meanwhile, or a result that came too late: freed outside the lock
    job.plan = {};
    return lent;
}

void PluginProcessor::serviceClipStorage()
{
    serviceTakeStorage();
    servicePlaybackRoom();
    serviceTakePlanRoom();
    serviceUnderstudyRunRoom();
    serviceQuantiseAhead();

    using Pool = EventBufferPool;
    const auto request = engine.takeClipStorageRequest();

    // A new take needs its own large buffer: the last one went into the previous take's clip.
    if (request.takeSerial != clipStorageTakeSerial)
    {
        clipStorageTakeSerial = request.takeSerial;
        clipStorageRoomSupplied = 0;
    }
    const size_t roomNeeded = request.takeRoomNeeded;
    const bool largeBufferNeeded = roomNeeded > clipStorageRoomSupplied;
    if (! request.serviceRequested && ! largeBufferNeeded)
    {
        std::vector<std::unique_ptr<StateSnapshot>> none;
        servicePresetStorage (none);
        return;
    }

    size_t ready = 0;
    {
        const MessageThreadLock lock (*this, closingTakeWaits); // counts the ready spares, nothing else
        ready = engine.readySpareClipBuffers();
    }

    std::vector<std::vector<ClipEvent>> fresh;
    for (; ready < Pool::readyBuffers; ++ready)
        fresh.emplace_back().reserve (Pool::readyEventCapacity);
    if (largeBufferNeeded)
    {
        // Twice what is needed now, so that a growing take is served every few doublings, not every tick.
        clipStorageRoomSupplied = 2 * roomNeeded;
        reserveStorage (fresh.emplace_back(), clipStorageRoomSupplied, true); // becomes the next take's capture
    }
    std::vector<std::vector<ClipEvent>> surplus;
    surplus.reserve (Pool::maxBuffers);
    std::vector<std::unique_ptr<StateSnapshot>> states;
    states.reserve (UndoHistory::maxRetiredStates);

    {
        const MessageThreadLock lock (*this, closingTakeWaits);
        engine.exchangeClipStorage (fresh, surplus, states);
    }
    // The retired steps' clips become the next preset load's warm storage, as far as it needs them;
    // fresh leftovers, surplus and the rest are freed here, after the lock.
    servicePresetStorage (states);
}
