#include "plugin/PluginProcessor.h"

// The spare clip storage that takes and the undo history use on the audio thread, kept ready by the
// processor's timer on the message thread: allocation and freeing happen here, outside engineMutex, and
// only the exchange of prepared storage happens under it.

void PluginProcessor::serviceTakeStorage()
{
    const size_t wanted = engine.recording.captureRoomWanted.load();
    if (wanted <= takeStorageRoomSupplied)
        return;
    takeStorageRoomSupplied = wanted;

    TakeStorage fresh;
    fresh.reserve (wanted);
    {
        const MessageThreadLock lock (*this); // exchanges the spare storage, nothing else
        if (engine.recording.spare.captured.capacity() < wanted)
            std::swap (fresh, engine.recording.spare);
    }
    // The storage replaced, if any, is freed here, outside the lock.
}

void PluginProcessor::serviceClipStorage()
{
    serviceTakeStorage();

    using Pool = EventBufferPool;
    auto& pool = engine.history.pool;

    // A new take needs its own large buffer: the last one went into the previous take's clip.
    if (const auto serial = pool.takeSerial.load(); serial != clipStorageTakeSerial)
    {
        clipStorageTakeSerial = serial;
        clipStorageRoomSupplied = 0;
    }
    const size_t roomNeeded = pool.takeRoomNeeded.load();
    const bool largeBufferNeeded = roomNeeded > clipStorageRoomSupplied;
    if (! pool.serviceRequested.exchange (false) && ! largeBufferNeeded)
    {
        std::vector<std::unique_ptr<StateSnapshot>> none;
        servicePresetStorage (none);
        return;
    }

    size_t ready = 0;
    {
        const MessageThreadLock lock (*this); // counts the ready spares, nothing else
        for (const auto& buffer : pool.buffers)
            if (buffer.capacity() >= Pool::readyEventCapacity)
                ++ready;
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
        // Under the lock: buffers and retired copies change hands by moves, within reserved room.
        const MessageThreadLock lock (*this);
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

        for (auto& state : engine.history.retiredStates)
            states.push_back (std::move (state));
        engine.history.retiredStates.clear();
    }
    // The retired steps' clips become the next preset load's warm storage, as far as it needs them;
    // fresh leftovers, surplus and the rest are freed here, after the lock.
    servicePresetStorage (states);
}
