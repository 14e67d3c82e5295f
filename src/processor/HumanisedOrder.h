#pragma once

#include "processor/ClipData.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A humanised clip (vexillo::quantiseSequenceEvents with a negative amount, then optionally
// vexillo::truncateEvents) made in portions: the events to the bit, in the same order, with the same waits,
// but only as many at a time as playback needs, so that a long clip's humanised start or loop restart does
// not quantise and sort the whole clip in one block.
//
// What does not depend on the press (each note-on's pushed time, the chord groups, each note-off's
// release link, and the earliest time each event can take whatever the seed) is the plan, made ahead on
// the message thread (makeHumanisePlan). The seed only adds a bounded jitter; HumanisedOrder walks the
// events in the order of their earliest times and keeps those it has taken but not yet given out in a
// heap by their final times: the heap's first event is next once no event still to take could come
// before it.

struct HumanisePlan;

// The humanised events of one press, made in portions from a plan and the clip it was made of. One run
// at a time; begin starts one (constant time). Audio thread, or any one thread; allocates nothing within
// the room reserved.
class HumanisedOrder
{
public:
    enum class Status { working, done };

    // Room for clips of eventCapacity events, with touch written once (message thread); without cuts, for
    // runs of plans that cut nothing only.
    void reserve (std::size_t eventCapacity, bool touch = false, bool cuts = true);
    std::size_t room() const noexcept;
    std::size_t roomUncut() const noexcept;
    // Room for the runs of plan alone, with touch written once (message thread): its events in the heap,
    // its chord groups, and for a cut its note-ons held and the open notes' counts.
    void reserveFor (const HumanisePlan& plan, bool touch);
    bool hasRoomFor (const HumanisePlan& plan) const noexcept;

    // A new run of plan with seed; the previous run, if any, is dropped. The plan and its clip must stay
    // as they are until the run is done.
    void begin (const HumanisePlan& plan, std::uint64_t seed) noexcept;
    // The same cut to cutMs: the plan's cut, or 0 for none. A plan made with a cut serves an uncut run as
    // well: of its parts only the note-offs' runs (HumanisePlan::offRunEnd) are made for the cut, and only a
    // cut reads them; its room holds an uncut run's. Any other cut leaves the run done at once.
    void begin (const HumanisePlan& plan, std::uint64_t seed, double cutMs) noexcept;
    // Appends the next events to out until it holds `wanted` events or the run is done, spending at most
    // budget steps (one step an event taken or given out; a chord's mean counts its members). out holds
    // exactly the run's events so far.
    Status advance (const HumanisePlan& plan, const std::vector<ClipEvent>& source, std::vector<ClipEvent>& out,
                    std::size_t wanted, std::size_t& budget) noexcept;
    bool isDone() const noexcept { return state == Status::done; }
    // Once done: the sum of out's waits, added in order (vexillo::sumOfWaits of it).
    double waitsMs() const noexcept { return outWaits; }
    // The steps spent by every run of this order so far (a block's work: the difference across it).
    std::size_t steps() const noexcept { return stepsSpent; }
    // The seed the run was begun with.
    std::uint64_t runSeed() const noexcept { return seed; }
    // The cut the run was begun with (ms; 0 for none).
    double cutMs() const noexcept { return cut; }

private:
    struct Entry
    {
        double timeMs;
        std::uint32_t index;
        std::uint32_t noteOn : 1;
        // A note-on taken with its run of the same final time (HumanisePlan::sameTimeRunEnd): the plan.order
        // position of the member that follows it, given out after it as the heap would order them (by
        // index); 0 for none. Packed, so that an entry stays 16 bytes.
        std::uint32_t runNext : 31;
    };
    static bool before (const Entry& a, const Entry& b) noexcept
    {
        if (a.timeMs != b.timeMs)
            return a.timeMs < b.timeMs;
        if (a.noteOn != b.noteOn)
            return b.noteOn;
        return a.index < b.index;
    }

    double finalTime (const HumanisePlan& plan, std::uint32_t index, std::size_t& budget) noexcept;
    double chordReference (const HumanisePlan& plan, std::uint32_t group, std::size_t& budget) noexcept;
    bool nextSorted (const HumanisePlan& plan, const std::vector<ClipEvent>& source, Entry& next, std::size_t& budget) noexcept;
    void skipDroppedOffs (const HumanisePlan& plan) noexcept;
    // False when the event is a note-on dropped past the cut (its run's other members are dropped with it).
    bool give (const HumanisePlan& plan, const std::vector<ClipEvent>& source, const Entry& e, std::vector<ClipEvent>& out) noexcept;
    void pushHeap (const Entry& e) noexcept;
    void write (const ClipEvent& e, double timeMs, std::vector<ClipEvent>& out) noexcept;
    void flushRun (const std::vector<ClipEvent>& source, std::vector<ClipEvent>& out) noexcept;

    std::vector<Entry> heap;                  // taken, not yet given out: a min-heap by `before`
    std::vector<double> groupReference;       // per chord group, valid where its stamp is the run's
    std::vector<std::uint64_t> groupStamp;
    std::vector<Entry> heldNoteOns;           // cut: note-ons waiting for their run's note-offs (kept times)
    // Cut: notes open by channel and pitch (a vector, so that moving an order, with the slot that holds
    // its plan, moves no table).
    std::vector<std::int32_t> openCounts;
    static constexpr std::size_t openCountsSize = 16 * 128;
    std::size_t openNotes = 0;                        // cut: their sum

    Status state = Status::done;
    std::uint64_t runStamp = 0;
    std::uint64_t seed = 0;
    double strength = 0.0;
    double cut = 0.0;         // the run's cut: its plan's, or 0 for none
    std::size_t cursor = 0;   // the next plan.order item to take

    // The order by final time, as vexillo::sortEventsByTime writes it: its waits' running sum.
    double previousMs = 0.0;  // the final time of the event given out last
    double sortedMs = 0.0;    // the running sum of the sorted waits (what the cut reads)

    // The cut, as vexillo::truncateEvents makes it: times, then note-offs before note-ons at equal times.
    double streamRunMs = -1.0; // the running sum of the current run of equal sums
    bool streamRunExact = true; // that run began where its final time is: every event in it has that time
    double runMs = -1.0;      // the kept time of the current run of equal kept times
    bool inTail = false;      // at or past the cut: note-offs at the cut first, note-ons after
    double writtenMs = 0.0;   // the kept time of the event written last
    double outWaits = 0.0;
    bool pastCut = false;     // past the cut with no note open: nothing more is written

    std::size_t stepsSpent = 0; // every run's steps together
};

// The seed-free part of a clip's humanising at one grid, amount and loop cut. Any thread; allocates.
struct HumanisePlan
{
    // What the plan was made for; the engine compares it with the start that wants it.
    int layer = -1, key = -1;
    std::uint64_t generation = 0;
    double gridMs = 0.0;
    int amount = 0;
    double cutMs = 0.0;    // the loop cut after quantising; 0 for none
    double lengthMs = 0.0; // vexillo::quantisedLengthMs of the clip (no jitter, seed 0), set by the caller
    std::size_t events = 0;
    // false: a clip the portions do not take (non-finite times, a channel or pitch out of range, a cut that
    // could keep nothing); its start quantises it whole.
    bool usable = false;

    enum class Kind : std::uint8_t { fixed, single, chord, movedOff };
    struct Item
    {
        double earliestMs; // no seed gives the event an earlier time
        std::uint32_t index;
        bool noteOn;
    };
    struct Group
    {
        std::uint32_t first = 0, end = 0; // into chordMembers
        bool anchorFirst = false;         // jitter around 0.5, not the members' mean
    };

    std::vector<double> absoluteMs;       // per event: its time before quantising
    std::vector<double> pushedMs;         // per note-on: its time pushed from the grid, before jitter
    std::vector<std::uint64_t> jitterKey; // per note-on: its note key (single) or chord key (chord member)
    std::vector<std::uint32_t> link;      // chord: its group; moved note-off: the note-on it moves with
    std::vector<Kind> kind;
    std::vector<Item> order;              // by (earliestMs, note-off first, index)
    std::vector<Group> groups;
    std::vector<std::uint32_t> chordMembers; // each group's note-ons, in clip order
    // Per order position: the end of the run of note-offs that do not move, at one time, that begins there
    // (the position itself when it is no such note-off). With no note open, a cut drops a run whole. Made
    // for a cut only: 0 everywhere without one.
    std::vector<std::uint32_t> offRunEnd;
    // Per order position: the end of the run of humanised note-ons from there whose final times are the same
    // whatever the seed (one kind, pushed time and note key, and one chord: notes struck together on one
    // channel and pitch), the position's own end (position + 1) otherwise. A run is taken in one step.
    std::vector<std::uint32_t> sameTimeRunEnd;

    // What a plan of a clip's first events needs to become the plan of the clip grown by events appended in
    // time order (vexillo::extendHumanisePlan), as a take's capture grows: set once every part above is
    // made for `events` (usable or not).
    bool extendable = false;
    std::uint32_t firstOnset = 0;    // the anchor: the first note-on (none: the type's largest value)
    std::uint32_t lastUnitFirst = 0; // the first note-on of the last single note or chord (none: likewise)
    // Per channel and pitch: the last note-on with no note-off of its channel and pitch after it, whose
    // note-off, when one comes, moves with it (none: likewise). A vector, so that moving a plan moves no table.
    std::vector<std::uint32_t> openOnset;

    // Per pitch (any channel): the least earliest and the least latest time any seed gives a note-on of that
    // pitch, +infinity for none; a vector each, so that moving a plan moves no table. The anchor keeps its
    // time; every other note-on is bounded by a single note's jitter around its pushed time (a chord
    // member's is narrower, so the bound holds when a later note-on makes a single note a chord).
    // vexillo::humanisedHoldsNoteOn reads them.
    std::vector<double> pitchEarliestMs, pitchLatestMs;

    // A plan handed on before it took every event of its clip (a take landed by a press during its closing
    // blocks): the clip's number of events, which it grows to a portion a block as its run plays
    // (Engine::makeHumanised), 0 once it holds them all; whether note-ons are among those still to take; and
    // the time before which its order is final (markFinalBefore): no event still to take has an earlier
    // earliest time, so a run takes and gives out only what comes before it until the plan is whole.
    std::size_t catchUpTo = 0;
    bool onsetsToCome = false;
    double finalBeforeMs = 0.0;
    bool catchingUp() const noexcept { return catchUpTo > events; }
    // Sets finalBeforeMs for the events taken so far (and catchUpTo to 0 once none is left): no event moves
    // by more than half a grid step and a jitter, and the events to come are not earlier than the last taken
    // (nor, while note-ons are to come, than the last single note or chord, which they may join).
    void markFinalBefore() noexcept;

    // Room for a clip of eventCapacity events, grown from one that has `added` events fewer (message thread).
    void reserve (std::size_t eventCapacity, std::size_t added);
    bool hasRoomFor (std::size_t eventCapacity, std::size_t added) const noexcept;

    // The room of the plan's own runs, reserved and touched with it (a usable plan only): whoever holds the
    // plan can start a run of it whatever other plans run at the time, and the memory is that of the
    // clips planned (about 32 bytes an event looped, 16 not), not of the longest clip once for every
    // phrase that might run at once. The run is not part of what the plan says: a start begins it anew.
    HumanisedOrder run;
};

// What an extension of a plan works in: the events appended and those whose place in the order changes.
struct HumanisePlanScratch
{
    std::vector<HumanisePlan::Item> items, rest, leaving;
    std::vector<std::uint32_t> onsets;

    // Room for extensions of at most `added` events at once (message thread).
    void reserve (std::size_t added);
    bool hasRoomFor (std::size_t added) const noexcept;
};

namespace vexillo
{
// Makes the plan of source (two or more events) humanised at gridMs (above 0) and amountPercent (below 0),
// cut to cutMs when above 0, with the room of its runs. Message thread (or a test); allocates.
void makeHumanisePlan (const std::vector<ClipEvent>& source, double gridMs, int amountPercent, double cutMs,
                       HumanisePlan& plan);

// Makes plan the plan of source from the plan of its first plan.events events (made by makeHumanisePlan or
// by this function, at the same grid, amount and cut, of those same events): the events source appends
// after them come later in time. The result is the plan makeHumanisePlan makes of source, part for part;
// the work is that of the events appended and of those already planned whose order they reach (about the
// events within the largest shift of the end), not of the whole clip. A plan that cannot be extended is
// made whole. Message thread (or a test); allocates.
void extendHumanisePlan (const std::vector<ClipEvent>& source, HumanisePlan& plan);

// Whether the clip humanised from plan, whatever the seed, holds a note-on of pitch (0..127): 1 surely, 0
// surely not, -1 when the plan cannot tell (only the seed decides: a note-on of the pitch that the jitter may
// put on either side of the cut; a plan not usable or still catching up with its clip). Humanising moves
// times only, so without a cut the answer is the clip's; with one, a note-on is kept when its time is not
// past the cut (vexillo::truncateEvents). Any thread; constant time.
int humanisedHoldsNoteOn (const HumanisePlan& plan, int pitch) noexcept;
// The same for a run of the plan cut to cutMs (HumanisedOrder::cutMs: the plan's cut, or 0 for none).
int humanisedHoldsNoteOn (const HumanisePlan& plan, int pitch, double cutMs) noexcept;

// Makes plan the plan of no events yet at these settings, to be extended as a take's capture grows (its
// room reserved with HumanisePlan::reserve): false when such settings do not humanise. Allocates nothing.
bool startHumanisePlan (double gridMs, int amountPercent, double cutMs, HumanisePlan& plan) noexcept;

// The same within the room reserved (HumanisePlan::reserve for source's size, scratch for the events
// appended), spending at most budget steps (one an event appended, read again, or moved in the order):
// false when the room is short, the budget would run out, or the plan cannot be extended, and the plan is
// then neither usable nor extendable until it is made again. It does not reserve the room of the plan's
// runs (HumanisedOrder::reserveFor). Any one thread; allocates nothing.
bool extendHumanisePlanWithin (const std::vector<ClipEvent>& source, HumanisePlan& plan, HumanisePlanScratch& scratch,
                               std::size_t budget) noexcept;
// The same for source's first `until` events only (a plan catching up with a clip it was handed on with).
bool extendHumanisePlanWithin (const std::vector<ClipEvent>& source, std::size_t until, HumanisePlan& plan,
                               HumanisePlanScratch& scratch, std::size_t budget) noexcept;
} // namespace vexillo

// The length a start measures of a clip humanised (vexillo::quantisedLengthMs: the sum of the waits of the
// clip quantised with no jitter, seed 0, then sorted), kept as the clip grows by events appended in time
// order, as a take's capture grows: to the bit, with no sort of the whole clip. No event moves by more than
// half a grid step, so every time a grid step below the latest event's is final in its order; those are
// taken from a heap as they settle, and their waits summed as the sort would sum them. Any one thread;
// allocates nothing within the room reserved.
class QuantisedLengthAhead
{
public:
    // Room for clips of eventCapacity events (message thread).
    void reserve (std::size_t eventCapacity, bool touch = false);
    std::size_t room() const noexcept { return pending.capacity(); }

    // A clip of no events yet, at gridMs (above 0) and amountPercent (below 0).
    void begin (double gridMs, int amountPercent) noexcept;
    // The next event of the clip; false when the room is short (the length is then unknown).
    bool add (const ClipEvent& e) noexcept;
    // The next `count` events: note-offs at one time, the first waitMs after the last event added, the others
    // at once, that close every note open so far (a take's commit closing the notes still held): as add with
    // each of them, to the bit, in one step a channel and pitch rather than one a note-off. A channel and
    // pitch whose last event added is a note-on must have one of them; false when it cannot (count too small).
    bool addClosingNoteOffs (double waitMs, std::size_t count) noexcept;
    // Once every event is added: settles the rest, at most budget of them (one an event), or in one step when
    // what is left cannot change the running sum's rounding. True once the sum is known.
    bool finish (std::size_t& budget) noexcept;
    bool isFinished() const noexcept { return finished; }
    // Once finished: the sum of the sorted waits, added in order (add the clip's tail for its length).
    double waitsMs() const noexcept { return sumMs; }
    std::size_t events() const noexcept { return added; }
    // The steps spent so far: one an event added, one a channel and pitch read for closing note-offs.
    std::size_t steps() const noexcept { return stepsSpent; }

private:
    void settleBelow (double limit) noexcept;
    bool keep (double final) noexcept;

    std::vector<double> pending;    // final times not yet summed: a min-heap
    std::vector<double> openShift;  // per channel and pitch: the open note-on's move, NaN for none
    double gridMs = 0.0, strength = 0.0;
    double absoluteMs = 0.0;        // the running sum of the waits added
    double sumMs = 0.0, previousMs = 0.0;
    double latestFinalMs = 0.0;     // the largest final time added
    double lastKeptMs = 0.0;        // the final time last put in pending (NaN for none)
    std::size_t added = 0;
    std::size_t stepsSpent = 0;
    bool anchorSeen = false, finished = false, valid = false;
};

// A take's humanising plan grown as its capture grows (the engine's, on the audio thread), in room the
// message thread reserved for the take's room: the capture as its clip will hold it, the plan of it, its
// run's room and its quantised length, handed to the take's key with the landed clip.
struct TakeHumanising
{
    HumanisePlan plan;
    HumanisePlanScratch scratch;
    std::vector<ClipEvent> source; // the capture as its commit leaves it (an unsnapped start's first wait 0)
    QuantisedLengthAhead length;

    // What the plan is of: the take (its capture's generation while it runs), its key, its settings.
    bool live = false;
    bool failed = false; // the room or a block's budget ran short: nothing more until the take or its settings change
    std::uint64_t captureGeneration = 0;
    int layer = -1, key = -1;
    double waitsMs = 0.0; // source's waits, added in order
    bool holdsKey = false; // a note-on of the key's own pitch in source

    // The capture's events planned a block at most: about 0.1 ms (a block's captures take a few hundred).
    static constexpr std::size_t eventsPerBlock = 4096;

    // Room for a take of eventCapacity events, with touch written once (message thread).
    void reserve (std::size_t eventCapacity, bool touch);
    bool hasRoomFor (std::size_t eventCapacity) const noexcept;
};
