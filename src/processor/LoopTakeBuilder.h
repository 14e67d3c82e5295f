#pragma once

#include "processor/ClipData.h"

#include <array>
#include <cstddef>
#include <cstdint>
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
    // build places it all again.
    void forget() noexcept;

    // Places what was captured since the last call (a block's captures, as they come), to be merged in
    // order at the next build; settings other than the last call's, or a capture changed without forget(),
    // place the capture again from its start. The build's result does not depend on how the capture was
    // fed in.
    void absorb (const std::vector<ClipEvent>& captured, const Settings& settings) noexcept;

    // result = the loop take of captured, its open notes closed at nowMs (ms from the take's start).
    // Settings other than the last build's place the capture again from its start.
    void build (const std::vector<ClipEvent>& captured, const Settings& settings, double nowMs,
                std::vector<ClipEvent>& result) noexcept;

    // The statistics of the last build's result, gathered as it was written, in order (what
    // KeySequence::updateNoteStats would gather over it; endMs is its sum of waits).
    const NoteStats& resultStats() const noexcept { return stats; }

    // Becomes a copy of other's placed events, within this builder's room (a growing take moved into
    // larger storage); forgets when they do not fit.
    void copyFrom (const LoopTakeBuilder& other) noexcept;

private:
    struct OpenNote
    {
        double capturedMs = 0.0; // its note-on's time in the take
        double newStartMs = 0.0; // quantised and wrapped into the loop
        int note = 0;
        int channel = 1;
        std::int32_t nextOfKey = none; // the next note-on of the same channel and pitch
        bool closed = false;
    };

    static constexpr std::int32_t none = -1;
    static std::size_t noteRoomFor (std::size_t eventCapacity) noexcept { return eventCapacity / 2 + 1; }
    static constexpr std::size_t keyCount = 16 * 128;
    static bool isKeyed (int note, int channel) noexcept { return channel >= 1 && channel <= 16 && note >= 0 && note < 128; }
    static std::size_t keyOf (int note, int channel) noexcept { return (std::size_t) ((channel - 1) * 128 + note); }

    void place (const std::vector<ClipEvent>& captured) noexcept;
    void mergePlaced() noexcept;
    // Ends the earliest open note of the note-off's channel and pitch; none when it has no note open.
    std::int32_t closeEarliest (const ClipEvent& off) noexcept;

    NoteStats stats;
    Settings placedWith;

    std::size_t consumed = 0;   // captured events placed
    double absoluteMs = 0.0;    // the sum of their waits, added in order
    ClipEvent lastConsumed;     // the last of them, to notice a capture changed without forget()

    // Events placed, in their order in the loop; waitMs holds the time in the loop. At equal times a
    // note-off comes first, then the order they were captured in. batch: those absorbed since the last
    // build, in capture order, merged into placed at the next build.
    std::vector<ClipEvent> placed, batch, sortBuffer, closings;
    std::vector<OpenNote> notes; // every note-on placed, in capture order
    std::array<std::int32_t, keyCount> firstOpen {}, lastOpen {};
};
