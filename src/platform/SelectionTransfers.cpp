/*
 * Keeps the incremental transfers in one vector, searched linearly by (window, property). start
 * opens a transfer, and changed moves it on by one chunk for each deletion that follows all
 * pending writes. answeredWhole, windowGone and dropStale end transfers. An end through end() may
 * add its window to released, which takeReleased hands out and clears.
 */
#include "platform/SelectionTransfers.h"

#include <algorithm>

namespace vexillo::platform
{
SelectionTransfers::SelectionTransfers (size_t chunkBytes, long long staleAfterMs)
    : chunk (std::max<size_t> (chunkBytes, 1)), staleMs (staleAfterMs)
{
}

std::vector<SelectionTransfers::Transfer>::iterator SelectionTransfers::find (unsigned long window,
                                                                              unsigned long property)
{
    return std::find_if (transfers.begin(), transfers.end(),
                         [&] (const Transfer& t) { return t.window == window && t.property == property; });
}

void SelectionTransfers::end (std::vector<Transfer>::iterator which, bool windowExists)
{
    // Erasing invalidates which, so the window is copied first. The window joins released once,
    // and only when no other transfer of it remains.
    const auto window = which->window;
    transfers.erase (which);
    const bool more = std::any_of (transfers.begin(), transfers.end(),
                                   [window] (const Transfer& t) { return t.window == window; });
    if (! more && windowExists && std::find (released.begin(), released.end(), window) == released.end())
        released.push_back (window);
}

void SelectionTransfers::start (unsigned long window, unsigned long property, unsigned long type, Text text,
                                unsigned long serial, long long nowMs)
{
    int unseen = 0;
    std::vector<Replaced> replaced;
    if (const auto running = find (window, property); running != transfers.end())
    {
        // Its writes still on their way back are the pair's, whichever transfer made them.
        unseen = running->unseenWrites;
        replaced = std::move (running->replaced);
        replaced.push_back ({ running->serial, unseen });
        transfers.erase (running);
    }
    // A window that is watched again must not be handed out for unwatching.
    released.erase (std::remove (released.begin(), released.end(), window), released.end());
    transfers.push_back (
        { window, property, type, std::move (text), 0, serial, unseen + 1, std::move (replaced), nowMs });
}

void SelectionTransfers::answeredWhole (unsigned long window, unsigned long property)
{
    if (const auto running = find (window, property); running != transfers.end())
        end (running, true);
}

std::optional<SelectionTransfers::Chunk> SelectionTransfers::changed (unsigned long window, unsigned long property,
                                                                      bool deleted, long long nowMs)
{
    const auto found = find (window, property);
    if (found == transfers.end())
        return std::nullopt;

    auto& t = *found;
    if (! deleted)
    {
        // Clamped at 0, so a new value of a write that was never counted cannot make the count
        // negative.
        t.unseenWrites = std::max (0, t.unseenWrites - 1);
        return std::nullopt;
    }
    if (t.unseenWrites > 0)
        return std::nullopt; // an earlier value went, not the one we wrote last

    // For a chunk size of 4096 and a 10000-byte text, this yields 4096, 4096, 1808 and then 0
    // bytes. The empty chunk ends the transfer and is still returned to be written, and the shared
    // text keeps data alive.
    const size_t count = std::min (chunk, t.text->size() - t.offset);
    const Chunk next { window, property, t.type, t.text, t.text->data() + t.offset, count };
    t.offset += count;
    t.unseenWrites = 1;
    t.lastMoveMs = nowMs;
    if (count == 0)
        end (found, true);
    return next;
}

void SelectionTransfers::windowGone (unsigned long window, unsigned long serial)
{
    for (auto i = transfers.begin(); i != transfers.end();)
    {
        if (i->window != window)
        {
            ++i;
            continue;
        }
        // A transfer whose first write came at or before the failed request was on the window that
        // went, so it ends.
        if (i->serial <= serial)
        {
            i = transfers.erase (i);
            continue;
        }
        // Started after the failed request: the transfers it replaced that started before it were on the
        // window that was gone then, and none of their writes will come back. (Had any come back, the
        // window's destruction would have ended them before this one started.)
        const auto gone = std::find_if (i->replaced.rbegin(), i->replaced.rend(),
                                        [serial] (const Replaced& r) { return r.serial <= serial; });
        if (gone != i->replaced.rend())
        {
            // Each count includes the writes it took over, so the lost writes are taken from this
            // transfer and from every later replaced entry.
            const int lost = gone->unseenWrites;
            i->replaced.erase (i->replaced.begin(), gone.base());
            i->unseenWrites = std::max (0, i->unseenWrites - lost);
            for (auto& later : i->replaced)
                later.unseenWrites = std::max (0, later.unseenWrites - lost);
        }
        ++i;
    }
    // Nothing left to stop watching on a window that is gone.
    const bool more = std::any_of (transfers.begin(), transfers.end(),
                                   [window] (const Transfer& t) { return t.window == window; });
    if (! more)
        released.erase (std::remove (released.begin(), released.end(), window), released.end());
}

void SelectionTransfers::dropStale (long long nowMs)
{
    // Walks backwards so that erasing at i leaves the indexes still to visit valid.
    for (size_t i = transfers.size(); i-- > 0;)
        if (nowMs - transfers[i].lastMoveMs > staleMs)
            end (transfers.begin() + (std::ptrdiff_t) i, true);
}

std::vector<unsigned long> SelectionTransfers::takeReleased()
{
    std::vector<unsigned long> windows;
    windows.swap (released);
    return windows;
}
} // namespace vexillo::platform
