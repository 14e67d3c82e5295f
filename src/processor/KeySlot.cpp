#include "processor/KeySlot.h"

#include <algorithm>

void SoundingNotes::push_back (const SoundingNote& note)
{
    // The ended notes before head make room before the vector would grow.
    if (head > 0 && notes.size() == notes.capacity())
    {
        notes.erase (notes.begin(), notes.begin() + (std::ptrdiff_t) head);
        head = 0;
    }
    notes.push_back (note);
}

SoundingNotes::iterator SoundingNotes::erase (const_iterator first, const_iterator last) noexcept
{
    const auto from = (std::size_t) (first - notes.data());
    const auto to = (std::size_t) (last - notes.data());
    if (from == to)
        return notes.data() + from;

    if (from - head < notes.size() - to)
    {
        // Fewer notes before the range than after it: those before move up, and head follows.
        std::move_backward (notes.begin() + (std::ptrdiff_t) head, notes.begin() + (std::ptrdiff_t) from,
                            notes.begin() + (std::ptrdiff_t) to);
        head += to - from;
        if (head == notes.size())
            clear();
        return notes.data() + std::min (to, notes.size());
    }

    notes.erase (notes.begin() + (std::ptrdiff_t) from, notes.begin() + (std::ptrdiff_t) to);
    return notes.data() + from;
}

SoundingNotes::iterator SoundingNotes::erase (const_iterator position) noexcept
{
    return erase (position, position + 1);
}

void KeySlot::reset() noexcept
{
    // Clearing rather than releasing: the audio thread reuses this storage for the next clip start.
    auto keptEvents = std::move (events);
    auto keptSource = std::move (sourceEvents);
    auto keptSounding = std::move (sounding);
    auto keptMap = std::move (eventIndexMap);

    *this = KeySlot {};

    keptEvents.clear();
    keptSource.clear();
    keptSounding.clear();
    keptMap.clear();
    events = std::move (keptEvents);
    sourceEvents = std::move (keptSource);
    sounding = std::move (keptSounding);
    eventIndexMap = std::move (keptMap);
}

void KeySlot::reserve (std::size_t eventCapacity)
{
    events.reserve (eventCapacity);
    sourceEvents.reserve (eventCapacity);
    sounding.reserve (eventCapacity + 1);
    eventIndexMap.reserve (eventCapacity);
}

std::size_t KeySlot::room() const noexcept
{
    const auto soundingRoom = sounding.capacity() > 0 ? sounding.capacity() - 1 : 0;
    return std::min ({ events.capacity(), sourceEvents.capacity(), eventIndexMap.capacity(), soundingRoom });
}

void removePendingKey (std::vector<MonoPendingKey>& pending, int key)
{
    pending.erase (std::remove_if (pending.begin(), pending.end(), [key] (const MonoPendingKey& p) { return p.key == key; }),
                   pending.end());
}
