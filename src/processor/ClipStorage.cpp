#include "processor/Engine.h"

#include <algorithm>

// The hand-over of spare clip storage: the processor's timer allocates on the message thread, outside
// engineMutex, and only the exchange of prepared storage happens under it, here.

size_t Engine::takeStorageRoomWanted() const noexcept
{
    return recording.captureRoomWanted.load();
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
