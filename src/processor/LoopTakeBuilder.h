#pragma once

#include "processor/ClipData.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

// The loop take of a capture: each note-on quantised (fixed seed, so a humanised take comes out the same
// every cycle) and wrapped into the loop, each note-off placed its played length after its note's new
// start (at most at the loop's end), the notes still open closed "now", everything ordered by time
// (stable, a note-off before a note-on at equal times) and turned into waits.
//
// A captured event's place in the loop never changes once it is captured: only the closing of the notes
// still open moves with "now". So the builder keeps what it has placed, in order, and each build places
// only what was captured since the last one and merges it in; the open notes are chained per channel and
// pitch, so that a release finds its note in constant time. The result is the one a build from nothing
// gives, bit for bit (the same sums in the same order, the same order of events).
//
// One thread at a time (the audio thread under the engine mutex for the take's own builder); nothing
// grows while the capture stays within the room given to reserve().
class LoopTakeBuilder
{
public:
    LoopTakeBuilder() noexcept { forget(); }

    struct Settings
    {
        double loopMs = 0.0;  // the loop's length; nothing is built when it is not above 0
        double gridMs = 0.0;  // the input grid (0: none)
        int amountPercent = 0; // the quantiser's amount; below 0 humanises
    };

    // Room for captures of eventCapacity events, with touch written once (see reserveStorage). A take keeps
    // a place for each note-on's note-off, so at most half its events are note-ons.
    void reserve (std::size_t eventCapacity, bool touch = false);
    std::size_t room() const noexcept;

    // The capture changed other than by events appended at its end (a new take, an undo): the next
    // build places it all again. A build under way goes on to its end first.
    void forget() noexcept;

    // Places what was captured since the last call (a block's captures, as they come), to be merged in
    // order at the next build; settings other than the last call's, or a capture changed without forget(),
    // place the capture again from its start. What is left to place is spread over blocksLeft calls, this
    // one included (at least leastPlacedPerAbsorb a call), so that a capture placed again after a change
    // of settings is not placed whole in one block; the next build places what is still left. The build's
    // result does not depend on how the capture was fed in.
    // Never more than mostPerCall a call (what is left then waits for the next calls, or the next build).
    void absorb (const std::vector<ClipEvent>& captured, const Settings& settings, std::size_t blocksLeft = 1,
                 std::size_t mostPerCall = std::numeric_limits<std::size_t>::max()) noexcept;
    // The same for the capture's first `until` events only (a take that waits for them to be placed, while
    // later ones arrive), at most `most` of them this call.
    void absorbUpTo (const std::vector<ClipEvent>& captured, const Settings& settings, std::size_t until, std::size_t most) noexcept;
    // Of the capture's first `until` events, those a build with settings would still have to place.
    std::size_t leftToPlace (const std::vector<ClipEvent>& captured, const Settings& settings, std::size_t until) const noexcept;
    // The fewest captured events an absorb spread over blocks places when any are left: some 0.06 ms.
    static constexpr std::size_t leastPlacedPerAbsorb = 4096;
    // Captured events placed, each placing counted again; copyFrom carries the count on (read by tests).
    std::size_t eventsPlaced() const noexcept { return placedInAll; }
    // The sorted runs what was absorbed since the last build is kept in, which the next build merges
    // through a heap (read by tests).
    std::size_t runsToMerge() const noexcept { return batchRunEnds.size(); }
    // The times the runs' heap was sifted since the last begin (read by tests).
    std::size_t runSifts() const noexcept { return runSiftCount; }

    // result = the loop take of captured, its open notes closed at nowMs (ms from the take's start), whole.
    // Settings other than the last build's place the capture again from its start.
    void build (const std::vector<ClipEvent>& captured, const Settings& settings, double nowMs,
                std::vector<ClipEvent>& result) noexcept;

    // The same build made in portions: begin() fixes its inputs (what is captured, "now") and clears result;
    // produce() appends its events in order. Captures absorbed meanwhile wait for the next build. Between
    // the two, result is the whole take's beginning, and resultSize() the whole take's size. A build under
    // way is finished before the next begin and copyFrom; a forget meanwhile waits for its end, and
    // absorbs wait with it. result must stay where it was given, and be left alone but for reading.
    // Of the capture, its first `until` events are built (the later ones wait for the next build).
    void begin (const std::vector<ClipEvent>& captured, const Settings& settings, double nowMs,
                std::vector<ClipEvent>& result, std::size_t until = std::numeric_limits<std::size_t>::max()) noexcept;
    // Appends events until result holds at least `until` of them or the take is whole.
    void produce (std::size_t until) noexcept;
    // Does about `work` of the build, counted in what writing as many of its placed events costs (a held
    // note's end and the closing of a chunk of held notes weighed by what they do), at least one event or
    // one chunk when any is left.
    void advance (std::size_t work) noexcept;
    // The work done since the last begin, counted as advance counts it (produce's included).
    std::size_t workDone() const noexcept { return (workQuarters + quartersPerEvent - 1) / quartersPerEvent; }
    void finish() noexcept { produce (std::numeric_limits<std::size_t>::max()); }
    bool building() const noexcept { return target != nullptr; }
    std::size_t resultSize() const noexcept { return expectedSize; }
    // The take's sum of waits so far: the result's, once whole.
    double producedMs() const noexcept { return stats.endMs; }

    // What the next build, of captured at nowMs, gives against the last build's result, told without
    // making it where that can be (it places what was captured since, as absorb does): the same events,
    // bit for bit; other events; or not told (a build under way, a forget, other settings, captures
    // that ended notes, notes still open whose ends may have moved without moving the take's end).
    enum class NextBuild
    {
        same,
        differs,
        unknown
    };
    NextBuild nextBuildAgainstLast (const std::vector<ClipEvent>& captured, const Settings& settings, double nowMs,
                                    std::size_t until = std::numeric_limits<std::size_t>::max()) noexcept;

    // The statistics of the last build's result, gathered as it was written, in order (what
    // KeySequence::updateNoteStats would gather over it; endMs is its sum of waits). Whole once the
    // build is.
    const NoteStats& resultStats() const noexcept { return stats; }

    // Becomes a copy of other's placed events, within this builder's room (a growing take moved into
    // larger storage); forgets when they do not fit, or when other's build is under way (finish it first).
    // Of what copyAheadFrom copied, copies only what changed since. Returns the items copied (events, run
    // ends, notes, chunk tallies).
    std::size_t copyFrom (LoopTakeBuilder& other) noexcept;

    // Audio thread, into a builder that stands by for other's take (the spare storage) and builds nothing:
    // copies, within its room, at most `most` items in all of what it lacks of other's stores that grow with
    // the capture (the placed events, or those of the build under way; the events absorbed since; their
    // runs' ends; the notes), and again those of its notes and absorbed events that other changed since the
    // last call, so that copyFrom then copies little. Returns the items copied. Takes note in other that
    // its rewritten absorbed events are copied again from here (one copy ahead of a builder at a time).
    std::size_t copyAheadFrom (LoopTakeBuilder& other, std::size_t most) noexcept;
    // This builder, copied into by copyAheadFrom, holds all of those stores of other's as they are.
    bool holdsCopyOf (const LoopTakeBuilder& other) const noexcept;

private:
    struct OpenNote
    {
        double capturedMs = 0.0; // its note-on's time in the take
        double newStartMs = 0.0; // quantised and wrapped into the loop
        int note = 0;
        int channel = 1;
        std::int32_t nextOfKey = none; // the next note-on of the same channel and pitch
        bool closed = false;
        std::size_t closedAt = 0; // the capture's index of its note-off, when closed
    };

    // A note still open at a build's begin, closed at that build's "now": its note-off's time in the loop.
    struct Closing
    {
        double timeMs = 0.0;
        std::int32_t note = 0; // index into notes: at equal times, the earlier struck first
    };
    // The notes are closed a chunk at a time, as the build reaches the earliest time any note of the chunk
    // could close at; each chunk's closings sorted, and read in order through a small heap of chunk heads.
    static constexpr std::size_t notesPerChunk = 512;
    // The build's work, in quarters of what writing a placed event costs (its read, its two writes, its
    // statistics): a held note's end written costs eight (it reads its note and its chunk's next end too)
    // and one more for each level that chunk's next end goes down the heads' heap; a chunk closed, one
    // for each note it looks at and four for each end it works out and sorts among the chunk's. Measured
    // on builds of 100000 held notes: a placed event some 7 ns, an end written 18 ns with its chunk on
    // top, a level 2 ns more, an end worked out and sorted 7.5 ns.
    // An event taken from what was absorbed since the last build costs one more for each level its run
    // goes down the runs' heap.
    static constexpr std::size_t quartersPerEvent = 4, closingCost = 8, closingLevelCost = 1, chunkNoteCost = 1,
                                 closingSortCost = 4, runLevelCost = 1;
    struct ChunkBound
    {
        double fromMs = 0.0; // no closing of the chunk comes before this time
        std::int32_t chunk = 0;
    };
    // A closed chunk's next closing, its time and note kept here so that ordering the heads reads
    // nothing else.
    struct ChunkHead
    {
        double timeMs = 0.0;
        std::int32_t note = 0;
        std::uint32_t next = 0, end = 0; // into closings
    };

    // Each absorb's events are sorted as they are placed, a run of the batch; a build merges the runs of
    // what it froze through a heap of their heads, so that no sort of the whole batch waits for its begin.
    struct RunHead
    {
        std::uint32_t next = 0, end = 0; // into frozen
    };

    static constexpr std::int32_t none = -1;
    static std::size_t noteRoomFor (std::size_t eventCapacity) noexcept { return eventCapacity / 2 + 1; }
    static constexpr std::size_t keyCount = 16 * 128;
    static bool isKeyed (int note, int channel) noexcept { return channel >= 1 && channel <= 16 && note >= 0 && note < 128; }
    static std::size_t keyOf (int note, int channel) noexcept { return (std::size_t) ((channel - 1) * 128 + note); }

    // Whether the capture is placed again from its start with settings: other settings than those it was
    // placed with, or a capture changed without forget().
    bool placesAgain (const std::vector<ClipEvent>& captured, const Settings& settings) const noexcept;
    // Places captured events from consumed up to `until`.
    void place (const std::vector<ClipEvent>& captured, std::size_t until) noexcept;
    // Sorts what place() added to batch from `from` on, and keeps it as a run of batch (batchRunEnds).
    void sortNewRun (std::size_t from) noexcept;
    // frozen's runs in order: is the next of run a before that of run b (at equal times and kinds, the one
    // captured first)?
    bool runBefore (const RunHead& a, const RunHead& b) const noexcept;
    // Moves the run head at `at` down the heap to its place; the levels it went down.
    std::size_t siftRunDown (std::size_t at) noexcept;
    // Takes frozen's next event off its run; the levels its run's head went down.
    std::size_t popFrozen() noexcept;
    // The next event of placed and frozen merged (false when both are through).
    bool peekPlaced (ClipEvent& e, bool& fromFrozen) const noexcept;
    std::size_t closeChunk (std::int32_t chunk) noexcept;
    // Moves the head at `at` down the heap to its place; the levels it went down.
    std::size_t siftDown (std::size_t at) noexcept;
    void pushHead (const ChunkHead& head) noexcept;
    ClipEvent closingEvent (const Closing& c) const noexcept;
    void endBuild() noexcept;
    // Makes events until result holds `until` of them, `work` is done, or the take is whole.
    void run (std::size_t until, std::size_t work) noexcept;
    // Writes placed events in order, at most `most` and about `work`, while they come before the next
    // closing and the next chunk to close; the work done.
    std::size_t emitPlaced (std::size_t most, std::size_t work) noexcept;
    // Writes closings in order, at most `most` and about `work`, while they come before nextPlacedEvent
    // (when there is one); the work done.
    std::size_t emitClosings (const ClipEvent* nextPlacedEvent, std::size_t most, std::size_t work) noexcept;
    // Ends the earliest open note of the note-off's channel and pitch; none when it has no note open.
    std::int32_t closeEarliest (const ClipEvent& off) noexcept;

    NoteStats stats;
    Settings placedWith;

    std::size_t consumed = 0;   // captured events placed
    std::size_t placedInAll = 0;
    double absoluteMs = 0.0;    // the sum of their waits, added in order
    ClipEvent lastConsumed;     // the last of them, to notice a capture changed without forget()

    // Events placed, in their order in the loop; waitMs holds the time in the loop. At equal times a
    // note-off comes first, then the order they were captured in. batch: those absorbed since the last
    // build, in capture order, merged into placed at the next build.
    std::vector<ClipEvent> placed, batch, sortBuffer;
    // The lowest index of batch that a run merged into the one before it rewrote since copyAheadFrom last
    // read this builder: a copy ahead copies batch again from there.
    static constexpr std::size_t notRewritten = std::numeric_limits<std::size_t>::max();
    std::size_t batchRewrittenFrom = notRewritten;
    std::vector<std::uint32_t> batchRunEnds; // the batch's runs, each sorted: where each ends
    std::vector<OpenNote> notes; // every note-on placed, in capture order
    std::array<std::int32_t, keyCount> firstOpen {}, lastOpen {};
    std::size_t openCount = 0;              // notes not closed
    std::vector<double> chunkLeastKey;      // per chunk of notes: the least newStartMs - capturedMs
    std::vector<std::int32_t> chunkOpen;    // per chunk of notes: those not closed

    // The build under way (target set): placed and frozen (the batch at its begin, in sorted runs) merged into
    // placedNext as the result is written, which becomes placed at its end; the notes open at its begin
    // closed a chunk at a time into closings.
    std::vector<ClipEvent>* target = nullptr;
    bool forgetWhenBuilt = false;

    // The last build, once whole: what nextBuildAgainstLast compares with. closings keeps its notes'
    // ends until the next begin.
    struct LastBuild
    {
        bool valid = false; // whole, and nothing forgotten since
        Settings settings;
        double nowMs = 0.0;
        double sumMs = 0.0;          // its sum of waits
        std::size_t notHeld = 0;     // notes it closed before the loop's end
    };
    LastBuild last;
    Settings buildingWith;
    std::vector<ClipEvent> frozen, placedNext; // frozen: the batch at the begin, in its sorted runs
    std::vector<std::uint32_t> frozenRunEnds;
    std::vector<RunHead> runHeads; // a heap: frozen's runs by their next event, earliest on top
    std::vector<Closing> closings;
    std::vector<ChunkBound> chunkOrder;  // the chunks with open notes, by fromMs
    std::vector<ChunkHead> heads;        // a heap: the closed chunks' next closings, earliest on top

    // Move on when notes, placed and absorbed events are rewritten (forget), and when the absorbed events
    // go to a build and its placed events start again (begin): what copyAheadFrom copied of them is stale.
    std::uint64_t forgets = 0, begins = 0;
    // Of a builder copied into ahead: the copied builder's forgets and begins at the last copy (valid: a
    // copy under way), and whether a note it copied has no key (no chain finds its end: copied again whole).
    struct Ahead
    {
        bool valid = false;
        std::uint64_t forgets = 0, begins = 0;
        bool unkeyedNote = false;
    };
    Ahead ahead;
    // The placed events of other's latest build: those of its build under way, which become its placed ones.
    static const std::vector<ClipEvent>& latestPlaced (const LoopTakeBuilder& other) noexcept
    {
        return other.building() ? other.placedNext : other.placed;
    }

    std::size_t nextPlaced = 0, nextChunk = 0, workQuarters = 0, runSiftCount = 0;
    std::size_t notesAtBegin = 0, consumedAtBegin = 0, expectedSize = 0;
    double nowAtBeginMs = 0.0, loopAtBeginMs = 0.0, previousMs = 0.0;
};
