/*
 * Keeps the notes a key slot has sounding, and resets and sizes the slot's storage without freeing
 * it. SoundingNotes marks erased notes as ended rather than removing them, keeps live and dry
 * counts, and drops ended notes only in compact, which push_back calls when the storage is full.
 * Notes that isChained accepts are linked per chain from firstOfChain to lastOfChain through
 * nextOfPitch, so firstOf finds the oldest unended note of a channel and pitch without a scan.
 * Compact rebuilds every link, since removing notes shifts their indices.
 */
#include "processor/KeySlot.h"
#include "processor/ReservedStorage.h"

#include <algorithm>

SoundingNotes& SoundingNotes::operator= (std::vector<SoundingNote> started)
{
    notes = std::move (started);
    // The chain tables are sized on first use; compact then fills them, so a list assigned before
    // reserve still gets its links.
    if (firstOfChain.size() != chainCount)
    {
        firstOfChain.assign (chainCount, -1);
        lastOfChain.assign (chainCount, -1);
    }
    compact();
    return *this;
}

void SoundingNotes::reserve (std::size_t capacity, bool touch)
{
    vexillo::reserveStorage (notes, capacity, touch);
    if (firstOfChain.size() != chainCount)
    {
        firstOfChain.assign (chainCount, -1);
        lastOfChain.assign (chainCount, -1);
        chained = false;
    }
}

void SoundingNotes::clear() noexcept
{
    if (chained)
    {
        // A few notes empty their own chains; many, the whole table at once (16 KB).
        constexpr std::size_t fewNotes = 64;
        if (notes.size() <= fewNotes)
        {
            for (const auto& n : notes)
                if (isChained (n))
                    firstOfChain[(std::size_t) chainOf (n.channel, n.sourcePitch)]
                        = lastOfChain[(std::size_t) chainOf (n.channel, n.sourcePitch)] = -1;
        }
        else
        {
            std::fill (firstOfChain.begin(), firstOfChain.end(), -1);
            std::fill (lastOfChain.begin(), lastOfChain.end(), -1);
        }
        chained = false;
    }
    notes.clear();
    head = live = dry = 0;
}

void SoundingNotes::link (std::size_t index) noexcept
{
    auto& n = notes[index];
    // The new note becomes the chain's last: it follows the old last index, or starts the chain
    // when lastOfChain is -1.
    n.nextOfPitch = -1;
    // Before the tables exist, or for notes isChained rejects, the note stays unlinked and firstOf
    // falls back to a scan.
    if (firstOfChain.size() != chainCount || ! isChained (n))
        return;
    const auto c = (std::size_t) chainOf (n.channel, n.sourcePitch);
    if (lastOfChain[c] >= 0)
        notes[(std::size_t) lastOfChain[c]].nextOfPitch = (int32_t) index;
    else
        firstOfChain[c] = (int32_t) index;
    lastOfChain[c] = (int32_t) index;
    chained = true;
}

void SoundingNotes::compact() noexcept
{
    notes.erase (std::remove_if (notes.begin(), notes.end(), [] (const SoundingNote& n) { return n.ended; }), notes.end());
    head = 0;
    live = notes.size();
    dry = (std::size_t) std::count_if (notes.begin(), notes.end(), [] (const SoundingNote& n) { return n.isDry; });
    // Removing ended notes shifts indices, so every link is rebuilt from empty tables; with no
    // chain and no notes there is nothing to clear.
    if (chained || ! notes.empty())
    {
        std::fill (firstOfChain.begin(), firstOfChain.end(), -1);
        std::fill (lastOfChain.begin(), lastOfChain.end(), -1);
        chained = false;
    }
    for (std::size_t i = 0; i < notes.size(); ++i)
        link (i);
}

void SoundingNotes::push_back (const SoundingNote& note)
{
    // Ended notes make room before the storage would grow; that walk happens once per storage's worth
    // of notes started.
    if (notes.size() == notes.capacity() && live < notes.size())
        compact();
    notes.push_back (note);
    // The stored copy is live whatever the caller passed, which keeps the live and dry counts
    // true.
    notes.back().ended = false;
    ++live;
    dry += note.isDry ? 1 : 0;
    link (notes.size() - 1);
}

SoundingNotes::iterator SoundingNotes::erase (const_iterator position) noexcept
{
    auto* const at = const_cast<SoundingNote*> (position.at);
    // Erasing end or an already ended note changes nothing and returns the same position.
    if (at == notes.data() + notes.size() || at->ended)
        return { at, notes.data() + notes.size() };

    at->ended = true;
    dry -= at->isDry ? 1 : 0;
    // When the last live note ends, clear empties the list; the returned iterator is clamped to
    // the now empty storage.
    if (--live == 0)
    {
        const auto next = (std::size_t) (at - notes.data()) + 1;
        clear();
        return { notes.data() + std::min (next, notes.size()), notes.data() + notes.size() };
    }

    // A chain's ended notes leave it when they reach its front (firstOf), so nothing here walks it.
    iterator next { at + 1, notes.data() + notes.size() };
    // head moves only when its own note ends.
    if ((std::size_t) (at - notes.data()) == head)
        head = (std::size_t) (next.at - notes.data());
    return next;
}

SoundingNotes::iterator SoundingNotes::firstOf (int channel, int pitch) noexcept
{
    const SoundingNote probe { pitch, pitch, channel };
    if (firstOfChain.size() != chainCount || ! isChained (probe))
    {
        for (auto it = begin(); it != end(); ++it)
            if (! it->isDry && it->sourcePitch == pitch && it->channel == channel)
                return it;
        return end();
    }

    auto& first = firstOfChain[(std::size_t) chainOf (channel, pitch)];
    // Ended notes at the front are dropped by moving firstOfChain past them; an emptied chain also
    // resets lastOfChain so link starts it anew.
    while (first >= 0 && notes[(std::size_t) first].ended)
        first = notes[(std::size_t) first].nextOfPitch;
    if (first < 0)
    {
        lastOfChain[(std::size_t) chainOf (channel, pitch)] = -1;
        return end();
    }
    return { notes.data() + first, notes.data() + notes.size() };
}

void KeySlot::reset() noexcept
{
    // Clearing rather than releasing: the audio thread reuses this storage for the next clip start.
    auto keptEvents = std::move (events);
    auto keptSource = std::move (sourceEvents);
    auto keptSounding = std::move (sounding);
    auto keptMap = std::move (eventIndexMap);
    auto keptPlan = std::move (humanisePlan);

    *this = KeySlot {};
    humanisePlan = std::move (keptPlan);

    keptEvents.clear();
    keptSource.clear();
    keptSounding.clear();
    keptMap.clear();
    events = std::move (keptEvents);
    sourceEvents = std::move (keptSource);
    sounding = std::move (keptSounding);
    eventIndexMap = std::move (keptMap);
}

void KeySlot::reserve (std::size_t eventCapacity, bool touch)
{
    vexillo::reserveStorage (events, eventCapacity, touch);
    vexillo::reserveStorage (sourceEvents, eventCapacity, touch);
    sounding.reserve (eventCapacity + 1, touch);
    vexillo::reserveStorage (eventIndexMap, eventCapacity, touch);
}

std::size_t KeySlot::room() const noexcept
{
    const auto soundingRoom = sounding.capacity() > 0 ? sounding.capacity() - 1 : 0;
    // The slot takes as many events as its smallest container holds; sounding counts one less,
    // matching the extra place reserve gives it.
    return std::min ({ events.capacity(), sourceEvents.capacity(), eventIndexMap.capacity(), soundingRoom });
}

void removePendingKey (std::vector<MonoPendingKey>& pending, int key)
{
    // Removes every pending entry for the key, keeping the others in order.
    pending.erase (std::remove_if (pending.begin(), pending.end(), [key] (const MonoPendingKey& p) { return p.key == key; }),
                   pending.end());
}
