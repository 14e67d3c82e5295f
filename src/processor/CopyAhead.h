#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Copies of a growing take's storage made into larger storage a portion a block, while the take goes on
// changing it, so that the block that moves the take copies little (RecordingState::copyAheadIntoSpare).
// Audio thread; nothing allocates: what does not fit `to`'s room is left out.
namespace vexillo
{
// Appends to `to` at most `most` of from's items past to's size, within to's room; the number appended.
template <typename T>
std::size_t appendMissing (const std::vector<T>& from, std::vector<T>& to, std::size_t most) noexcept
{
    const auto have = to.size();
    if (from.size() <= have)
        return 0;
    const auto n = std::min ({ most, from.size() - have, to.capacity() - have });
    to.insert (to.end(), from.begin() + (std::ptrdiff_t) have, from.begin() + (std::ptrdiff_t) (have + n));
    return n;
}

// A list of notes in the order they were struck, each key's open notes chained from the key's first to its
// last (an entry's link: the index of its key's next, -1 for none), where a release ends its key's earliest
// open note. Between two calls the list only has notes appended, its keys' last open notes linked to the
// notes struck after them, and its keys' earliest open notes ended (rewritten otherwise, `to` must be
// cleared first). So of the notes `to` holds, the ones that can differ are a key's last open note at the
// last call (its link) and a run along its chain of those that ended since, from the key's first open note
// at the last call: a key whose first and last are what they were then changed nothing `to` holds (its
// notes struck and ended since are past it). toFirst and toLast hold from's first and last as they were at
// the last call (16 KB compared). Copies those notes again, then at most `most` of the notes `to` lacks;
// returns the notes copied. Once `to` holds all of from's, it and toFirst and toLast are from's.
template <typename Entry, std::size_t keys, typename IsEnded, typename NextOf>
std::size_t copyChainedAhead (const std::vector<Entry>& from, const std::array<std::int32_t, keys>& fromFirst,
                              const std::array<std::int32_t, keys>& fromLast, std::vector<Entry>& to,
                              std::array<std::int32_t, keys>& toFirst, std::array<std::int32_t, keys>& toLast,
                              std::size_t most, IsEnded isEnded, NextOf nextOf) noexcept
{
    constexpr std::int32_t none = -1;
    if (to.size() > from.size())
        to.clear();
    const auto held = (std::int32_t) to.size();
    std::size_t copied = 0;
    for (std::size_t k = 0; k < keys; ++k)
    {
        if (toFirst[k] == fromFirst[k] && toLast[k] == fromLast[k])
            continue;
        if (const auto p = toLast[k]; p != none && p < held)
        {
            to[(std::size_t) p] = from[(std::size_t) p];
            ++copied;
        }
        for (auto x = toFirst[k]; x != none && x < held && isEnded (from[(std::size_t) x]); x = nextOf (from[(std::size_t) x]))
        {
            to[(std::size_t) x] = from[(std::size_t) x];
            ++copied;
        }
        toFirst[k] = fromFirst[k];
        toLast[k] = fromLast[k];
    }
    return copied + appendMissing (from, to, most);
}
} // namespace vexillo
