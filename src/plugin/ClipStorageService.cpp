#include "plugin/PluginProcessor.h"

// The spare clip storage that takes and the undo history use on the audio thread, kept ready by the
// processor's timer on the message thread: allocation and freeing happen here, outside engineMutex, and
// only the exchange of prepared storage happens under it.

void PluginProcessor::serviceTakeStorage()
{
    const size_t wanted = engine.takeStorageRoomWanted();
    if (wanted <= takeStorageRoomSupplied)
        return;
    takeStorageRoomSupplied = wanted;

    TakeStorage fresh;
    fresh.reserve (wanted);
    {
        const MessageThreadLock lock (*this); // exchanges the spare storage, nothing else
        engine.offerTakeStorage (fresh, wanted);
    }
    // The storage replaced, if any, is freed here, outside the lock.
}

void PluginProcessor::serviceClipStorage()
{
    serviceTakeStorage();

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
        const MessageThreadLock lock (*this); // counts the ready spares, nothing else
        ready = engine.readySpareClipBuffers();
    }

    std::vector<std::vector<ClipEvent>> fresh;
    for (; ready < Pool::readyBuffers; ++ready)
        fresh.emplace_back().reserve (Pool::readyEventCapacity);
    if (largeBufferNeeded)
    {
        // Twice what is needed now, so that a growing take is served every few doublings, not every tick.
        clipStorageRoomSupplied = 2 * roomNeeded;
        fresh.emplace_back().reserve (clipStorageRoomSupplied);
    }
    std::vector<std::vector<ClipEvent>> surplus;
    surplus.reserve (Pool::maxBuffers);
    std::vector<std::unique_ptr<StateSnapshot>> states;
    states.reserve (UndoHistory::maxRetiredStates);

    {
        const MessageThreadLock lock (*this);
        engine.exchangeClipStorage (fresh, surplus, states);
    }
    // The retired steps' clips become the next preset load's warm storage, as far as it needs them;
    // fresh leftovers, surplus and the rest are freed here, after the lock.
    servicePresetStorage (states);
}
