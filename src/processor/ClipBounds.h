#pragma once

#include "processor/Vocabulary.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>

// How many events the clips may hold: one clip, and every key of every layer together. The host keeps the
// saved state's size in 32 bits and refuses a block of 2 GiB or more when it loads it back, so everything
// the plug-in holds must print to far less than that; and whatever one paste, mix, import or drop stores
// must be built and stored within a fraction of a second on the message thread.
namespace clipbounds
{
// One clip: a take's own bound (131072 notes, hours of the densest playing). Every reader's bound for one
// clip lies within it, and a mix of two clips may not pass it.
constexpr std::size_t maxClipEvents = std::size_t { 1 } << 18;

// The longest text the state writer prints for one event: <E n="127" v="127" c="16" on="1" w="..." m="1"/>
// with a wait of 22 characters, the most a double attribute takes (4.940656458412465e-324, or
// 0.00001234567890123457 between 1e-5 and 1e-4).
constexpr std::size_t longestStateEventBytes = 67;
// A key's element around its events at its longest: <Key key="127" bpm="..." tail="..."> and </Key>,
// both numbers at 22 characters.
constexpr std::size_t longestStateKeyBytes = 92;
// The block a host takes back: its size below 2 GiB.
constexpr std::size_t hostStateBytes = std::size_t { 1 } << 31;

// Every key of every layer: four clips of the largest size, some nine times a full set of 384 clips of 300
// events. At its longest that prints to about 70 MB, under a thirtieth of what a host takes, which leaves
// room for what the count leaves out: the root's settings and names, and a host that copies the block or
// wraps it in its own session file. Takes hold the total too (they end where the store is full), and a
// preset or a state past it is refused, so no store passes it. It also bounds the costliest edit: a paste that fills the store touches some 46 bytes
// of fresh memory an event (its plan and the store's step), about 36 MB at the edit bound, which keeps it
// to a fraction of a second even where fresh pages are slow (twelve clips' worth took over a second).
constexpr std::size_t maxStoredEvents = 4 * maxClipEvents; // 1048576
static_assert (maxStoredEvents * longestStateEventBytes + numLayers * numKeys * longestStateKeyBytes
               < hostStateBytes / 30);

// What an edit (a paste, a mix, a move, an import or drop, a note editor's commit) may bring the total to.
// The rest is a take's room: a take at a store filled by edits still lands whole; later takes have what
// earlier ones left of the total.
constexpr std::size_t takeRoomEvents = maxClipEvents;
constexpr std::size_t maxEditedEvents = maxStoredEvents - takeRoomEvents; // 786432
} // namespace clipbounds

// The event count of every clip, by layer and key.
using ClipEventCounts = std::array<std::array<std::size_t, numKeys>, numLayers>;

// Why a store of clips was refused; none when it was made.
enum class StoreRefusal
{
    none,
    clipTooLong, // a clip would grow past clipbounds::maxClipEvents
    storeFull    // all clips together would grow past clipbounds::maxEditedEvents
};

// The rule every store of the window applies, once, to the whole of an edit: refused when a clip would
// grow past the clip bound, or the total would grow past the edit bound. What does not grow is never
// refused, so a state or preset that was restored beyond a bound can still be edited down. Any thread;
// allocates nothing (the processor runs it under engineMutex).
class StoreTally
{
public:
    explicit StoreTally (std::size_t storedEvents) noexcept : before (storedEvents), after (storedEvents) {}

    // The total of counts.
    static std::size_t totalOf (const ClipEventCounts& counts) noexcept;

    // One key's clip goes from eventsBefore to eventsAfter events. Each key at most once per edit.
    void replace (std::size_t eventsBefore, std::size_t eventsAfter) noexcept;

    std::size_t totalAfter() const noexcept { return after; }
    StoreRefusal refusal() const noexcept;

private:
    std::size_t before, after;
    bool clipTooLong = false;
};

// What a refused store would have done, for the line the window writes to the debug output: "would make
// a clip longer than 262144 events", or the same of all clips together. Empty for none.
juce::String describeStoreRefusal (StoreRefusal refusal);

// The same for a preset or a state whose clips pass a bound: every clip together is held to the store's
// total (a loaded set-up has no take to keep room for).
juce::String describeLoadRefusal (StoreRefusal refusal);
