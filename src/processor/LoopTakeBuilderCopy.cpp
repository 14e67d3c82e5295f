#include "processor/LoopTakeBuilder.h"

#include "processor/CopyAhead.h"

#include <limits>

// A growing take's builder copied into the larger storage it moves into (audio thread, under the engine
// mutex): ahead, a portion a block, and then what is left in the block that moves the take.

std::size_t LoopTakeBuilder::copyAheadFrom (LoopTakeBuilder& other, std::size_t most) noexcept
{
    const bool sameNotes = ahead.valid && ahead.forgets == other.forgets;
    if (! sameNotes)
    {
        notes.clear(); // firstOpen and lastOpen are what the last copy found; nothing held depends on them now
        ahead.unkeyedNote = false;
    }
    if (! sameNotes || ahead.begins != other.begins)
    {
        placed.clear();
        batch.clear();
        batchRunEnds.clear();
    }
    ahead.valid = true;
    ahead.forgets = other.forgets;
    ahead.begins = other.begins;
    // A run merged into the one before rewrote the end of that one: copied again from the first rewritten.
    if (other.batchRewrittenFrom < batch.size())
        batch.resize (other.batchRewrittenFrom);
    other.batchRewrittenFrom = notRewritten;

    // The last run's end moves on while absorbs carry its run straight on.
    std::size_t copied = 0;
    if (const auto runs = batchRunEnds.size(); runs > 0 && runs <= other.batchRunEnds.size())
    {
        batchRunEnds.back() = other.batchRunEnds[runs - 1];
        ++copied;
    }

    // The notes' ends and links first: what changed of those already copied is copied whatever the portion.
    const auto notesBefore = notes.size();
    const auto noteCopies = vexillo::copyChainedAhead (other.notes, other.firstOpen, other.lastOpen, notes, firstOpen, lastOpen, 0,
                                                       [] (const OpenNote& n) { return n.closed; },
                                                       [] (const OpenNote& n) { return n.nextOfKey; });
    copied += noteCopies;

    auto left = most;
    auto take = [&left, &copied] (std::size_t n)
    {
        left -= n;
        copied += n;
    };
    take (vexillo::appendMissing (latestPlaced (other), placed, left));
    take (vexillo::appendMissing (other.batch, batch, left));
    take (vexillo::appendMissing (other.batchRunEnds, batchRunEnds, left));
    take (vexillo::appendMissing (other.notes, notes, left));
    for (auto i = notesBefore; i < notes.size(); ++i)
        ahead.unkeyedNote = ahead.unkeyedNote || ! isKeyed (notes[i].note, notes[i].channel);
    return copied;
}

bool LoopTakeBuilder::holdsCopyOf (const LoopTakeBuilder& other) const noexcept
{
    return ahead.valid && ahead.forgets == other.forgets && ahead.begins == other.begins
           && other.batchRewrittenFrom >= batch.size()
           && placed.size() == latestPlaced (other).size() && batch.size() == other.batch.size()
           && batchRunEnds.size() == other.batchRunEnds.size() && notes.size() == other.notes.size();
}

std::size_t LoopTakeBuilder::copyFrom (LoopTakeBuilder& other) noexcept
{
    finish();
    if (other.building() || placed.capacity() < other.placed.size() || notes.capacity() < other.notes.size()
        || batch.capacity() < other.batch.size() || batchRunEnds.capacity() < other.batchRunEnds.size()
        || chunkLeastKey.capacity() < other.chunkLeastKey.size()
        || chunkOpen.capacity() < other.chunkOpen.size())
    {
        forget();
        ahead.valid = false;
        return 0;
    }
    auto copied = copyAheadFrom (other, std::numeric_limits<std::size_t>::max());
    if (ahead.unkeyedNote)
    {
        // Such a note is ended by a search, not along a chain: the notes are copied again whole.
        notes.assign (other.notes.begin(), other.notes.end());
        copied += notes.size();
    }
    ahead.valid = false; // the take's own builder from here on
    last.valid = false;  // its closings are not copied
    placedWith = other.placedWith;
    consumed = other.consumed;
    placedInAll = other.placedInAll;
    absoluteMs = other.absoluteMs;
    lastConsumed = other.lastConsumed;
    stats = other.stats;
    openCount = other.openCount;
    // A tally a chunk of 512 notes: some 260 of each at the clip bound.
    chunkLeastKey.assign (other.chunkLeastKey.begin(), other.chunkLeastKey.end());
    chunkOpen.assign (other.chunkOpen.begin(), other.chunkOpen.end());
    return copied + chunkLeastKey.size() + chunkOpen.size();
}
