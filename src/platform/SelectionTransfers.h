#pragma once

// The incremental transfers (INCR) of our selection text to other programs, as plain bookkeeping apart from
// the X calls that carry them (X11Selection makes those): which chunk goes to which window's property, and
// when. A transfer is kept by the pair of the requestor's window and the property it named. Window ids and
// property names are reused: a program that ends frees its window id, and the next program to connect
// often gets the same id and names the same property. So a transfer ends as soon as its window is gone,
// and a request from a pair ends whatever transfer of that pair was running, so that every reader starts
// at the first byte. Numbers only (X ids, request serials, milliseconds of the steady clock). Message
// thread.
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vexillo::platform
{
class SelectionTransfers
{
public:
    // The text's bytes, where their maker keeps them (see X11Selection::own).
    using Text = std::shared_ptr<const std::string_view>;

    // What to write on the requestor's window next: bytes of the text from data, or, with bytes 0, the
    // empty chunk that ends the transfer.
    struct Chunk
    {
        unsigned long window = 0;
        unsigned long property = 0;
        unsigned long type = 0;
        Text text; // holds data alive while it is written
        const char* data = nullptr;
        size_t bytes = 0;
    };

    // A transfer that has not moved for staleMs (its reader stopped reading without going away) ends.
    explicit SelectionTransfers (size_t chunkBytes, long long staleMs = 10000);

    // A request from (window, property) answered with INCR, written on the window by requests from serial
    // on (the serial of the first of them). Any transfer of the pair ends first: its reader asked again, or
    // a new reader has the window id and property of one that went away. Our INCR write counts as a write
    // not yet seen (see changed), and so do the writes of the transfer it ends that have not come back:
    // they come back before ours, or never, when a request of ours on the window failed (see windowGone).
    void start (unsigned long window, unsigned long property, unsigned long type, Text text, unsigned long serial,
                long long nowMs);

    // A request from (window, property) answered whole at once: any transfer of the pair ends.
    void answeredWhole (unsigned long window, unsigned long property);

    // A property of a window we watch changed (PropertyNotify, in the order the server sent them). Our own
    // writes come back as new values; a deletion is the reader's word to go on only when every write of
    // ours to the pair has come back before it: a deletion before that removed an earlier value (a chunk of
    // the transfer this one replaced, or the reader cleaning up out of order). Returns the chunk to write
    // now, counted as a write not yet seen; the empty chunk ends the transfer.
    std::optional<Chunk> changed (unsigned long window, unsigned long property, bool deleted, long long nowMs);

    // The window is gone: destroyed (DestroyNotify; every transfer of it ends, serial left at its most), or
    // a request of ours with this serial on it failed (BadWindow; the transfers started up to that request
    // end, not a later one on a new window of the same id). The failure may be learnt after a new reader
    // with the same window id asked on the same property: its transfer then no longer waits for the writes
    // of those that ended, which will not come back.
    void windowGone (unsigned long window, unsigned long serial = std::numeric_limits<unsigned long>::max());

    // Ends the transfers that have not moved for the stale time.
    void dropStale (long long nowMs);

    // The windows whose last transfer ended since the last call and that still exist: the caller stops
    // watching them.
    std::vector<unsigned long> takeReleased();

    size_t size() const noexcept { return transfers.size(); }

private:
    struct Replaced
    {
        unsigned long serial = 0;
        int unseenWrites = 0;
    };

    struct Transfer
    {
        unsigned long window = 0;
        unsigned long property = 0;
        unsigned long type = 0;
        Text text;
        size_t offset = 0;
        unsigned long serial = 0;
        int unseenWrites = 0; // our writes to the pair whose new value has not come back yet
        // The transfers of the pair this one replaced, oldest first: each's first serial and the count of
        // writes not yet back when it was replaced (its own and those it had taken over).
        std::vector<Replaced> replaced;
        long long lastMoveMs = 0;
    };

    std::vector<Transfer>::iterator find (unsigned long window, unsigned long property);
    void end (std::vector<Transfer>::iterator which, bool windowExists);

    size_t chunk;
    long long staleMs;
    std::vector<Transfer> transfers;
    std::vector<unsigned long> released;
};
} // namespace vexillo::platform
