#pragma once

#include "processor/ClipBounds.h"
#include "processor/ClipData.h"
#include "processor/ClipTiming.h"
#include "processor/CopyAhead.h"
#include "processor/EventTiming.h"
#include "processor/LoopTakeBuilder.h"
#include "processor/ReservedStorage.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

// Working storage of the loop take, so that each cycle is computed without touching the heap: the
// builder that keeps what it placed from cycle to cycle, and the events and pitches sounding where the
// target's slot takes the new take over.
struct LoopTakeScratch
{
    LoopTakeBuilder builder;
    std::vector<std::size_t> soundingIndices;
    // Where the take's events stand in time, indexed as its build makes them (Engine::indexLoopTake), for
    // the build of `positionsOfBuild`.
    vexillo::GrowingPositionIndex positions;
    std::uint64_t positionsOfBuild = 0;
    // The first events of the build `slotCopyOfBuild`'s take, copied as it is made while that take waits to
    // be swapped into the target's running slot (Engine::copyLoopTakeForSlot). The swap gives the slot this
    // storage and takes the slot's old one in its place, so that its block copies only what this lacks. Left
    // out of room(): its capacity is then that of the slot's old storage.
    std::vector<ClipEvent> slotCopy;
    std::uint64_t slotCopyOfBuild = 0;
    std::uint64_t advancedInBlock = 0; // the block whose portion of the build was made (Engine::advanceLoopTakeBuild)
    std::uint64_t builds = 0;          // builds begun: the take's events change with each

    // The target's slot found playing the whole take (copied from it, or compared whole), and what it
    // and the take were then: while none of it changed, it still plays the take (Engine::slotPlaysLoopTake).
    struct SlotPlaysTake
    {
        const void* slot = nullptr;
        const void* events = nullptr;
        std::size_t size = 0;
        std::uint64_t run = 0;
        const void* take = nullptr;
        std::size_t takeSize = 0;
        std::uint64_t builds = 0;
    };
    SlotPlaysTake found;

    // A cycle's end or an undo whose take waits for the capture to be placed (again, after a change of
    // settings or an undo just before): its take is that of the capture's first `captured` events with the
    // settings and "now" of its block, placed and then built a portion a block, and swapped in once whole
    // (Engine::loopRecordTick). The take before it plays meanwhile.
    struct Waiting
    {
        bool pending = false;
        bool undo = false;        // an undo's take; else a cycle's
        bool building = false;    // placed: its build begun (or none needed)
        bool playsLast = false;   // a cycle's: the slot played the last take, and the new one is another
        std::size_t captured = 0;
        double nowMs = 0.0;
        LoopTakeBuilder::Settings settings;
        double cycleStart = 0.0;  // a cycle's: its first sample, counted from the host's start
    };
    Waiting waiting;

    // With touch, written once (see reserveStorage).
    void reserve (std::size_t eventCapacity, bool touch = false)
    {
        builder.reserve (eventCapacity, touch);
        vexillo::reserveStorage (soundingIndices, eventCapacity, touch);
        positions.reserve (eventCapacity, touch);
        vexillo::reserveStorage (slotCopy, eventCapacity, touch);
    }
    std::size_t room() const noexcept { return std::min (builder.room(), soundingIndices.capacity()); }
};

// The captured note-ons not yet released, in the order they were struck: the note-offs that close a take
// at its end. A release ends the earliest open note of its channel (1..16) and pitch (0..127) in constant
// time; the commit walks the open ones in order. Eight bytes a note, so that the commit of a take with a
// hundred thousand notes open reads little beside the note-offs it writes. Audio thread; nothing grows
// past the reserved room (a push into a full list first drops the released notes).
class StruckNotes
{
public:
    void reserve (std::size_t capacity, bool touch = false)
    {
        vexillo::reserveStorage (entries, capacity, touch);
    }
    std::size_t capacity() const noexcept { return entries.capacity(); }
    std::size_t size() const noexcept { return open; }

    void clear() noexcept
    {
        entries.clear();
        first.fill (none);
        last.fill (none);
        open = 0;
        ++rewrites;
    }

    void strike (int channel, int pitch) noexcept
    {
        if (entries.size() == entries.capacity())
            dropReleased();
        const auto key = keyOf (channel, pitch);
        const auto index = (std::int32_t) entries.size();
        entries.push_back ({ none, (std::uint16_t) key, false });
        if (last[key] != none)
            entries[(std::size_t) last[key]].nextOfKey = index;
        else
            first[key] = index;
        last[key] = index;
        ++open;
    }

    // Ends the earliest open note of the channel and pitch; false when none is open.
    bool release (int channel, int pitch) noexcept
    {
        const auto key = keyOf (channel, pitch);
        const auto index = first[key];
        if (index == none)
            return false;
        auto& e = entries[(std::size_t) index];
        e.released = true;
        first[key] = e.nextOfKey;
        if (first[key] == none)
            last[key] = none;
        --open;
        return true;
    }

    // f (channel, pitch) for every open note, in the order they were struck.
    template <typename F>
    void forEachOpen (F&& f) const
    {
        for (const auto& e : entries)
            if (! e.released)
                f (e.key / 128 + 1, e.key % 128);
    }

    // The same for at most count open notes from the list's entry `from` on, in strike order; from moves past
    // the last one visited, so that the next call goes on from there while the list is not changed between.
    // Returns the number visited.
    template <typename F>
    std::size_t forEachOpenFrom (std::size_t& from, std::size_t count, F&& f) const
    {
        std::size_t visited = 0;
        for (; from < entries.size() && visited < count; ++from)
        {
            const auto& e = entries[from];
            if (e.released)
                continue;
            f (e.key / 128 + 1, e.key % 128);
            ++visited;
        }
        return visited;
    }

    // Becomes a copy of other's open notes, in their order, within this list's room (an audio-thread move of
    // a growing take into larger storage): other's list as it is when this one's room holds it (8 bytes a
    // note, of which only what copyAheadFrom has not copied yet), else its open notes struck again one by
    // one. Returns the entries copied.
    std::size_t copyOpenFrom (const StruckNotes& other) noexcept
    {
        if (entries.capacity() >= other.entries.size())
        {
            const auto copied = copyAheadFrom (other, other.entries.size());
            open = other.open;
            ahead.valid = false; // the take's own list from here on
            return copied;
        }
        clear();
        other.forEachOpen ([this] (int channel, int pitch) { strike (channel, pitch); });
        return entries.size();
    }

    // Audio thread, into a list that stands by for other's take (the spare storage): copies at most `most` of
    // the entries of other's list it lacks, within its room, and again those of its own that other changed
    // since the last call, so that copyOpenFrom then copies little. Returns the entries copied.
    std::size_t copyAheadFrom (const StruckNotes& other, std::size_t most) noexcept
    {
        if (! ahead.valid || ahead.rewrites != other.rewrites)
            entries.clear(); // first and last are what the last call found; nothing held depends on them now
        ahead = { true, other.rewrites };
        return vexillo::copyChainedAhead (other.entries, other.first, other.last, entries, first, last, most,
                                          [] (const Entry& e) { return e.released; },
                                          [] (const Entry& e) { return e.nextOfKey; });
    }

    // This list, copied into by copyAheadFrom, holds all of other's entries as they are.
    bool holdsCopyOf (const StruckNotes& other) const noexcept
    {
        return ahead.valid && ahead.rewrites == other.rewrites && entries.size() == other.entries.size();
    }

private:
    static constexpr std::int32_t none = -1;
    static std::size_t keyOf (int channel, int pitch) noexcept
    {
        return (std::size_t) ((std::clamp (channel, 1, 16) - 1) * 128 + std::clamp (pitch, 0, 127));
    }

    void dropReleased() noexcept
    {
        ++rewrites;
        std::size_t kept = 0;
        for (const auto& e : entries)
            if (! e.released)
                entries[kept++] = e;
        entries.resize (kept);
        first.fill (none);
        last.fill (none);
        for (std::size_t i = 0; i < entries.size(); ++i)
        {
            const auto key = entries[i].key;
            entries[i].nextOfKey = none;
            if (last[key] != none)
                entries[(std::size_t) last[key]].nextOfKey = (std::int32_t) i;
            else
                first[key] = (std::int32_t) i;
            last[key] = (std::int32_t) i;
        }
    }

    struct Entry
    {
        std::int32_t nextOfKey = none; // the next note struck of the same channel and pitch
        std::uint16_t key = 0;         // (channel - 1) * 128 + pitch
        bool released = false;
    };
    std::vector<Entry> entries;
    std::array<std::int32_t, 16 * 128> first = filled(), last = filled();
    std::size_t open = 0;
    // Moves on whenever entries are rewritten other than by a strike or a release (cleared, compacted).
    std::uint64_t rewrites = 0;
    // Of a list copied into ahead: the copied list's rewrites at the last copy (valid: a copy under way).
    struct Ahead
    {
        bool valid = false;
        std::uint64_t rewrites = 0;
    };
    Ahead ahead;

    static std::array<std::int32_t, 16 * 128> filled() noexcept
    {
        std::array<std::int32_t, 16 * 128> a {};
        a.fill (none);
        return a;
    }
};

// The storage a take grows into: the captured events and what is computed from them as they come.
struct TakeStorage
{
    std::vector<ClipEvent> captured; // the notes as played
    std::vector<ClipEvent> loopTake; // the take quantised and wrapped into the loop
    LoopTakeScratch loopScratch;
    // The captured note-ons not yet released, in the order they were struck: the note-offs that close the
    // take at its end. Every note-on takes two of the take's places (its own and its note-off's), so half
    // the room holds every note-on a take strikes: the list never grows on the audio thread.
    StruckNotes openInStrikeOrder;

    static std::size_t openNotesRoomFor (std::size_t eventCapacity) noexcept { return eventCapacity / 2 + 1; }

    // With touch, the open notes' pages are written once here (the capture's are the caller's choice);
    // with touchLoop, the loop take's, its builder's and the slot's copy (about 155 bytes an event, written
    // at every cycle's end of a loop take: a fresh page's first write there costs the block a fault).
    void reserve (std::size_t eventCapacity, bool touch = false, bool touchLoop = false)
    {
        captured.reserve (eventCapacity);
        vexillo::reserveStorage (loopTake, eventCapacity, touchLoop);
        loopScratch.reserve (eventCapacity, touchLoop);
        openInStrikeOrder.reserve (openNotesRoomFor (eventCapacity), touch);
    }

    // Events the take may hold in this storage, closing note-offs included: the capture, and the loop take
    // and its scratch computed from it (a loop take holds at most the capture and a note-off per held note),
    // and the list of open notes (one place for two events).
    std::size_t room() const noexcept
    {
        return std::min ({ captured.capacity(), loopTake.capacity(), loopScratch.room(), 2 * openInStrikeOrder.capacity() });
    }
};

// The take in progress (audio thread, under the engine mutex). Its own storage (TakeStorage) is
// reserved at construction.
struct RecordingState : TakeStorage
{
    // A take keeps every note it is played: its storage starts at the reserved capacity and, from half
    // full on, asks the message thread for twice as much (captureRoomWanted); the audio thread moves the
    // take into that spare storage when it is ready, without allocating. When the message thread has not
    // answered in time (stalled for the whole take of thousands of events), later note-ons are left out of
    // the take, together with their note-offs: a take never stores a release without its note.
    // Every captured note-on keeps room for the note-off that closes it at the end (openNoteCount), so the
    // take's clip, closing note-offs included, fits both the storage and the take's room.
    static constexpr std::size_t maxTakeEvents = clipbounds::maxClipEvents;
    std::atomic<std::size_t> captureRoomWanted { 0 }; // written by the audio thread, read by the timer
    std::atomic<bool> loopRoomWanted { false };        // the take is a loop take: the timer touches its loop storage
    TakeStorage spare;                                // guarded by the engine mutex
    std::array<std::array<std::uint16_t, 128>, 16> droppedNoteOns {}; // per channel and note, this take
    std::array<std::array<std::uint32_t, 128>, 16> openNotes {};      // captured note-ons not yet released
    std::size_t openNoteCount = 0;                                    // their sum
    std::array<std::array<std::uint32_t, 128>, 16> struckNotes {};     // captured note-ons per channel and note
    std::array<std::array<std::uint32_t, 128>, 16> struckScratch {};   // a recount's note-ons per note from its place on
    std::array<std::array<std::int32_t, 128>, 16> releaseScratch {};   // undo's earliest later release
    // The note statistics of the capture as the take's clip will hold it: its first wait counted as zero
    // when no grid moved the start (the commit zeroes it). endMs is the running sum of those waits.
    NoteStats capturedStats;
    double capturedWaitsMs = 0.0; // the capture's waits added in order: vexillo::sumOfWaits (captured)

    // The counts of the capture's first k * countsKeptEvery events, for every such k up to its size, so that
    // an undo counts again from the last before the note it removes (recountAfterUndo), not from the start.
    static constexpr std::size_t countsKeptEvery = 4096;
    struct CountsAt
    {
        NoteStats stats;
        double waitsMs = 0.0;
    };
    std::array<CountsAt, maxTakeEvents / countsKeptEvery + 1> countsAt {};

    // The open notes' list recounted after an undo, a portion a block (advanceOpenRecount): it holds the
    // open notes among the capture's first `next` events; whatever reads it finishes it first.
    struct OpenRecount
    {
        bool pending = false;
        bool begun = false; // in the undo's block: the portions start with the next
        std::size_t next = 0;
    };
    OpenRecount openRecount;
    static constexpr std::size_t openNotesRecountedPerBlock = 16384;

    // Events this take's clip may hold: the clip bound, or less when the other clips leave less of the
    // store's total (ClipBounds.h). Set at the take's start. A take that reaches it ends there, keeping what
    // it captured; a take whose room cannot hold one note does not start.
    std::size_t takeRoom = maxTakeEvents;
    // The take reached its room: the recorder ends it at this offset in the block (-1: it has not).
    int fullAtOffset = -1;

    // The capture and the loop take are copied into the spare storage at most this many events each a
    // block (some 0.03 ms each), and the loop take builder's stores and the open notes this many items
    // each (the builder's all together), so that the block that moves the take copies little.
    static constexpr std::size_t eventsCopiedAheadPerBlock = 8192;
    // What the capture and the loop take were when the spare storage last took a portion of them: what it
    // holds of them stays theirs while the capture keeps its generation and the loop take its build (both
    // change otherwise only by appends).
    struct SpareCopy
    {
        std::uint64_t captureGeneration = 0;
        std::uint64_t builds = 0;
    };
    SpareCopy spareCopy;
    // The capture's and the loop take's events copied into the spare storage so far, by every take; the
    // loop take builder's items (placed and absorbed events, their runs' ends, notes, chunk tallies) and the
    // open notes' entries likewise (read by tests).
    std::size_t eventsCopiedIntoSpare = 0;
    std::size_t builderItemsCopiedIntoSpare = 0;
    std::size_t openNotesCopiedIntoSpare = 0;
    // The captured events the last undo read or moved in its own block: its search from the end, the
    // erase, and what it counted again (read by tests).
    std::size_t eventsReadByUndo = 0;
    // The loop take's events the last swap of it into the target's running slot walked to find where the
    // slot stands in it (read by tests).
    std::size_t eventsWalkedBySwap = 0;
    // The loop take's events that swap copied into the slot in its own block (read by tests).
    std::size_t eventsCopiedBySwap = 0;

    // Audio thread, once a block of a live take: copies into the spare storage, when it has more room, a
    // portion of what it lacks of the capture, the loop take, its builder and the open notes; once it holds
    // all of them whole and no build is under way, moves the take into it. Allocates nothing.
    void copyAheadIntoSpare() noexcept
    {
        if (spare.room() <= room())
            return;
        keepSpareCopyCurrent();
        eventsCopiedIntoSpare += vexillo::appendMissing (captured, spare.captured, eventsCopiedAheadPerBlock)
                                 + vexillo::appendMissing (loopTake, spare.loopTake, eventsCopiedAheadPerBlock);
        spare.loopScratch.positions.extend (spare.loopTake, eventsCopiedAheadPerBlock); // the same events: their index
        openNotesCopiedIntoSpare += spare.openInStrikeOrder.copyAheadFrom (openInStrikeOrder, eventsCopiedAheadPerBlock);
        auto& builder = loopScratch.builder;
        builderItemsCopiedIntoSpare += spare.loopScratch.builder.copyAheadFrom (builder, eventsCopiedAheadPerBlock);
        if (spare.captured.size() == captured.size() && spare.loopTake.size() == loopTake.size() && ! builder.building()
            && spare.openInStrikeOrder.holdsCopyOf (openInStrikeOrder) && spare.loopScratch.builder.holdsCopyOf (builder))
            growIntoSpare();
    }

    // Audio thread: moves the take into the spare storage when that has more room; allocates nothing. Of the
    // capture, the loop take, its builder and the open notes, copies only what the spare does not hold yet
    // (copyAheadIntoSpare).
    bool growIntoSpare() noexcept
    {
        loopScratch.builder.finish(); // a loop take still being built is copied whole
        if (spare.room() <= room() || spare.captured.capacity() < captured.size() || spare.loopTake.capacity() < loopTake.size()
            || spare.openInStrikeOrder.capacity() < openInStrikeOrder.size())
            return false;
        keepSpareCopyCurrent();
        eventsCopiedIntoSpare += vexillo::appendMissing (captured, spare.captured, captured.size())
                                 + vexillo::appendMissing (loopTake, spare.loopTake, loopTake.size());
        spare.loopScratch.positions.extend (spare.loopTake, loopTake.size());
        openNotesCopiedIntoSpare += spare.openInStrikeOrder.copyOpenFrom (openInStrikeOrder);
        builderItemsCopiedIntoSpare += spare.loopScratch.builder.copyFrom (loopScratch.builder);
        // What the scratch tells of the take rather than of its storage goes with the take: its builds, the
        // block its build last advanced in, and the slot found playing it (the same events, now here).
        spare.loopScratch.builds = loopScratch.builds;
        spare.loopScratch.advancedInBlock = loopScratch.advancedInBlock;
        spare.loopScratch.found = loopScratch.found;
        spare.loopScratch.positionsOfBuild = loopScratch.builds;
        if (spare.loopScratch.found.take == loopTake.data())
            spare.loopScratch.found.take = spare.loopTake.data();
        spare.loopScratch.slotCopy.clear(); // the slot's copy starts again, in the larger storage
        captured.swap (spare.captured);
        loopTake.swap (spare.loopTake);
        std::swap (loopScratch, spare.loopScratch);
        std::swap (openInStrikeOrder, spare.openInStrikeOrder);
        return true;
    }

    // Drops what the spare holds of the capture or of the loop take once either changed other than by appends.
    void keepSpareCopyCurrent() noexcept
    {
        const bool sameCapture = spareCopy.captureGeneration == captureGeneration;
        if (! sameCapture || spare.captured.size() > captured.size())
            spare.captured.clear();
        if (! sameCapture || spareCopy.builds != loopScratch.builds || spare.loopTake.size() > loopTake.size())
        {
            spare.loopTake.clear();
            spare.loopScratch.positions.clear();
        }
        spareCopy = { captureGeneration, loopScratch.builds };
    }

    // Audio thread: the event a capture adds, counted into capturedStats, the waits' sum, the note-ons per
    // channel and pitch and the open notes. closes: a release that ends a captured note (its channel and
    // pitch have one open).
    void countCaptured (const ClipEvent& e, bool closes) noexcept
    {
        const auto index = captured.size() - 1;
        if (index % countsKeptEvery == 0)
            countsAt[index / countsKeptEvery] = { capturedStats, capturedWaitsMs };
        auto counted = e;
        if (index == 0 && ! startSnapped)
            counted.waitMs = 0.0;
        capturedStats.add (counted);
        capturedWaitsMs += e.waitMs;
        if (e.noteOn)
        {
            ++struckNotes[(std::size_t) e.channel - 1][(std::size_t) e.note];
            if (openRecount.pending)
                ++struckScratch[(std::size_t) e.channel - 1][(std::size_t) e.note]; // the recount strikes it when it gets there
            else
                openInStrikeOrder.strike (e.channel, e.note);
        }
        else if (closes)
        {
            // While the list is recounted, the earliest open note of the pitch is in it if any of that
            // pitch's open notes is (they are the last ones struck); else the recount leaves it out, since
            // openNotes, one lower, no longer counts it.
            openInStrikeOrder.release (e.channel, e.note);
        }
    }

    // Audio thread, at a take's start and end: nothing captured, nothing counted.
    void clearCounts() noexcept
    {
        capturedStats = {};
        capturedWaitsMs = 0.0;
        countsAt[0] = {};
        for (auto& row : struckNotes)
            row.fill (0);
        openInStrikeOrder.clear();
        openRecount = {};
    }

    // Audio thread, after an undo took a note-on of channel and pitch and a later note-off out of the
    // capture, the note-on from index `from`: capturedStats and the waits' sum again from the counts kept at
    // or before that index (at most countsKeptEvery events before it), exactly as counting the whole capture
    // gives them; the open notes' list again from the capture's start, a portion a block from the next
    // block on (advanceOpenRecount). Returns the captured events read.
    std::size_t recountAfterUndo (std::size_t from, int channel, int pitch) noexcept
    {
        auto& struck = struckNotes[(std::size_t) channel - 1][(std::size_t) pitch];
        struck -= struck > 0 ? 1 : 0;

        const auto start = from / countsKeptEvery * countsKeptEvery;
        capturedStats = countsAt[start / countsKeptEvery].stats;
        capturedWaitsMs = countsAt[start / countsKeptEvery].waitsMs;
        for (std::size_t i = start; i < captured.size(); ++i)
        {
            if (i % countsKeptEvery == 0)
                countsAt[i / countsKeptEvery] = { capturedStats, capturedWaitsMs };
            auto counted = captured[i];
            if (i == 0 && ! startSnapped)
                counted.waitMs = 0.0;
            capturedStats.add (counted);
            capturedWaitsMs += captured[i].waitMs;
        }
        if (captured.size() % countsKeptEvery == 0)
            countsAt[captured.size() / countsKeptEvery] = { capturedStats, capturedWaitsMs };

        // A release ends the earliest open note of its pitch, so the notes still open are the last ones
        // struck of each channel and pitch, openNotes of them: one walk in strike order finds them.
        openInStrikeOrder.clear();
        struckScratch = struckNotes; // the note-ons of each pitch from the walk's place on
        openRecount = { true, true, 0 };
        if (captured.empty())
            openRecount = {};
        return captured.size() - start;
    }

    // Audio thread, once a block: at most `most` more captured events of the open notes' recount. Returns
    // the events read.
    std::size_t advanceOpenRecount (std::size_t most) noexcept
    {
        if (! openRecount.pending || std::exchange (openRecount.begun, false))
            return 0; // none, or the undo's own block
        const auto from = openRecount.next;
        const auto end = std::min (captured.size(), from + most);
        for (std::size_t i = from; i < end; ++i)
        {
            const auto& e = captured[i];
            if (! e.noteOn)
                continue;
            auto& later = struckScratch[(std::size_t) e.channel - 1][(std::size_t) e.note];
            if (later-- > openNotes[(std::size_t) e.channel - 1][(std::size_t) e.note])
                continue; // a later release closed it
            openInStrikeOrder.strike (e.channel, e.note);
        }
        openRecount.next = end;
        openRecount.pending = end < captured.size();
        return end - from;
    }

    // Audio thread, before whatever reads the open notes' list (the commit): the rest of its recount.
    void finishOpenRecount() noexcept
    {
        openRecount.begun = false;
        advanceOpenRecount (captured.size());
    }

    // The open notes' list holds what counting the whole capture gives: no recount is under way.
    bool openNotesCurrent() const noexcept { return ! openRecount.pending; }

    // The commit of a plain take writes a note-off for every note still open at the stop. With more open
    // than this, it writes this many a block (some 0.1 ms of cold 24-byte writes: 131072 of them took
    // 0.65 ms on the reference machine), from the stop's block on, and the take lands in its target keys
    // in the block that writes the last one: at most 8 blocks for a take at the clip bound. Fewer open notes
    // are closed and land in the stop's block.
    static constexpr std::size_t noteOffsClosedPerBlock = 16384;
    // Once the take lands into its key by a press (Closing::inKey), a block writes this many and copies them
    // on into the slot that plays it, beside the plan's own portion (TakeHumanising::eventsPerBlock) and
    // the start's first blocks: the copy stays ahead of the plan, which takes as many a block.
    static constexpr std::size_t noteOffsLandedPerBlock = 4096;

    // A take still closing (audio thread, under the engine mutex). It has ended for everything else:
    // recording is false and nothing more is captured; its capture, open notes and target keys wait here,
    // unchanged, until it lands. Whatever would read or change them, or a target key's clip on the record
    // layer, lands it first (Engine::landClosingTake), so nothing sees the store without it.
    struct Closing
    {
        bool pending = false;
        std::size_t nextEntry = 0;  // the open notes' next entry to close (StruckNotes::forEachOpenFrom)
        std::size_t notesLeft = 0;  // open notes not yet closed
        double nextWaitMs = 0.0;    // the next note-off's wait: the first waits from the last capture to the stop
        // The capture's size when a landing closed every note left at once (the note-offs from there on are
        // those, at one time); none before.
        std::size_t closedAtOnceFrom = std::numeric_limits<std::size_t>::max();
        // Landed by a press of its key (Engine::beginClosingIntoKey): the key's clip holds the take but for
        // the note-offs still to close, which the next blocks write on into that clip, as they wrote them
        // into the capture before, noteOffsLandedPerBlock a block (and copy on into the slot that plays it
        // from the take's plan, KeySlot::sourceToCome). The take lands whole there with its last note-off;
        // whatever else reads the key's clip meanwhile lands the rest first, as before the press.
        bool inKey = false;
        int key = -1;               // that key, on the record layer
        int layer = 0;              // the record layer
        double tempo = 120.0;       // what the clip takes, fixed at the stop
        double tailMs = 0.0;
        NoteStats stats;            // the clip's statistics, its closing note-offs included
    };
    Closing closing;

    // A cycle's loop take goes into its key's clip at most this many events a block (a copy of some 0.06 ms),
    // from the cycle's block on: a take at the clip bound lands in 13 blocks, long before the next cycle's
    // end. The slot plays the take from the cycle's block on, from its own copy.
    static constexpr std::size_t loopEventsWrittenPerBlock = 16384;
    // A take that waits for its capture to be placed has at most this many placed a block (some 0.12 ms).
    static constexpr std::size_t loopEventsPlacedPerBlock = 8192;

    // The key's clip while a loop take is written into it (audio thread, under the engine mutex). Whatever
    // would read or change that clip, or the loop take it is copied from, lands the write first
    // (Engine::landLoopTakeWrite), so nothing sees the clip half written.
    struct LoopWrite
    {
        bool pending = false;
        int layer = 0;
        int key = 0;
        std::size_t written = 0; // events of loopTake copied so far
        double tempo = 120.0;    // what the clip takes, fixed at the cycle's end
        double loopMs = 0.0;     // the loop's length: the clip's tail is what its events leave of it
        // A take's end whose capture was still to be placed (again, after a change of the grid, the amount
        // or the tempo just before): its take, of the capture's first `captured` events with the settings
        // and "now" of the stop's block, is placed loopEventsPlacedPerBlock a block and its build begun in
        // the block after (Engine::placeStoppedLoopTake); the capture is kept until then. The key's clip is
        // emptied as the build begins.
        bool placing = false;
        std::size_t captured = 0;
        double nowMs = 0.0;
        LoopTakeBuilder::Settings settings;
    };
    LoopWrite loopWrite;

    bool recording = false;
    int rootKey = 60;
    std::vector<int> targetKeys;     // capacity reserved at construction
    juce::MidiBuffer recordBuffer;   // the notes to capture in this block; room reserved at construction

    // ---- Take fields read by the audio callback and the publication ----------------------------------
    bool takeTriggersClips = false;  // false: a thru take
    bool takeStarted = false;        // the first note-on has been captured
    double takeStartMs = 0.0;        // snapped start on the running sample clock
    double takeStartSample = 0.0;
    bool loopRecording = false;
    double loopLengthMs = 0.0;       // at the host tempo
    bool stepMode = false;
    // -------------------------------------------------------------------------------------------------

    double lastCapturedMs = 0.0;     // the latest time captured: the reference of the next wait
    bool startSnapped = false;       // the start was moved onto a grid line
    double loopLengthSamples = 0.0;
    int loopCycles = 0;              // loop cycles already written
    bool editorStopping = false;     // a stop from the editor or a preset load: the target plays on
    // Moves on whenever the capture changes other than by events appended at its end (a take's start or
    // end, an undo): the window's preview, copied in portions over several holds, starts over.
    std::uint64_t captureGeneration = 0;
};
