#pragma once

#include "processor/ClipData.h"
#include "processor/ReservedStorage.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// One note of a step-entry take. Steps are half a grid unit; endStep is exclusive and always at least
// startStep + 1.
struct StepEntry
{
    int note = 60;      // 0..127, the pitch entered
    int velocity = 100; // 1..127
    int channel = 1;    // 1..16
    int startStep = 0;
    int endStep = 1;
};

// The step groups of one clip: a step is one note-on, or, chord-aware, the note-ons starting within
// chordWindowMs of the group's first. Group g holds eventIndices[groupStarts[g] .. groupStarts[g + 1])
// (to the end for the last) and starts at timesMs[g] (clip ms, ascending). Note-offs belong to no group.
struct StepGroups
{
    static constexpr double chordWindowMs = 50.0;

    std::vector<int> eventIndices;
    std::vector<int> groupStarts;
    std::vector<double> timesMs;

    int count() const noexcept { return (int) groupStarts.size(); }
    int begin (int group) const noexcept { return groupStarts[(size_t) group]; }
    int end (int group) const noexcept
    {
        return group + 1 < count() ? groupStarts[(size_t) group + 1] : (int) eventIndices.size();
    }

    // Room for eventCapacity events, with touch written once (see reserveStorage).
    void reserve (std::size_t eventCapacity, bool touch = false)
    {
        vexillo::reserveStorage (eventIndices, eventCapacity, touch);
        vexillo::reserveStorage (groupStarts, eventCapacity, touch);
        vexillo::reserveStorage (timesMs, eventCapacity, touch);
    }
    std::size_t room() const noexcept
    {
        return std::min ({ eventIndices.capacity(), groupStarts.capacity(), timesMs.capacity() });
    }
};

namespace vexillo
{
// Fills groups from the clip's note-ons. Any thread, on the caller's data; allocates nothing while the
// clip's note-ons fit the reserved capacity.
void buildStepGroups (const KeySequence& sequence, bool chordAware, StepGroups& groups);

// The events a slot plays for one step: copies of the group's note-ons, the first at once and the others
// keeping their spacing from the clip. eventIndexMap receives their clip indices.
void buildStepEvents (const KeySequence& sequence, const StepGroups& groups, int group,
                      std::vector<ClipEvent>& events, std::vector<int32_t>& eventIndexMap);

// The last group starting at most 0.5 ms after t; -1 when the first starts later or there is none.
int stepIndexAtTime (const StepGroups& groups, double t) noexcept;

// Step units a step-entry note advances the cursor by: 2 (one grid unit) normally, 1 at double speed,
// 4 at half speed. speedFactor is the product of the held speed modifiers.
int stepAdvance (double speedFactor) noexcept;

// Steps in one loop of loopBeats at tempo, each stepLengthMs long; 0 without a loop or a step length.
int loopStepCount (double loopBeats, double tempo, double stepLengthMs) noexcept;
} // namespace vexillo

// Step playback and step entry state (audio thread, under the engine mutex). Storage is reserved at
// construction, so stepping and step entry do not touch the heap while clips and takes stay within it.
struct StepState
{
    static constexpr std::size_t entryCapacity = 4096;

    StepState()
    {
        groups.reserve (entryCapacity);
        entries.reserve (entryCapacity);
        heldNotes.reserve (entryCapacity);
        undone.reserve (entryCapacity);
        auditionNotes.reserve (entryCapacity);
        orphanedAuditionNotes.reserve (entryCapacity);
        sequenceTimes.reserve (2 * entryCapacity);
    }

    // ---- Step keys and the main layer's step positions -----------------------------------------------
    bool forwardHeld = false;
    bool backwardHeld = false;
    bool lastStepForward = true;
    std::array<int, numKeys> stepIndex {};      // the step each key played last; -1 none yet
    std::array<double, numKeys> stepTime {};    // that step's start, or where a frozen clip stopped (clip ms)

    StepGroups groups; // working storage of step playback

    // ---- Step entry: the take in step mode -----------------------------------------------------------
    struct HeldNote
    {
        int entry = 0; // index into entries
        int key = 0;
    };
    struct UndoneEntry
    {
        StepEntry entry;
        int cursor = 0; // at the removal
    };
    struct AuditionNote
    {
        int channel = 1;
        int note = 60;
    };

    bool chordOpen = false;   // the held keys form one chord: further notes start at chordStart
    double stepLengthMs = 0.0; // one step unit at the host tempo when step mode began (half a grid unit)
    int cursor = 0;           // the step where the next chord starts
    int chordStart = 0;
    int chordFirst = 0;       // index in entries of the open chord's first entry
    std::vector<StepEntry> entries;
    std::vector<HeldNote> heldNotes;
    std::vector<UndoneEntry> undone; // newest last
    std::vector<AuditionNote> auditionNotes;

    // Audition notes still sounding when the take was reset where no output buffer was at hand
    // (prepareToPlay, the editor's stop): the next block ends them.
    std::vector<AuditionNote> orphanedAuditionNotes;

    std::vector<double> sequenceTimes; // working storage of the committed clip

    // Empties the step take: no chord open, the cursor at the start, no entries; keeps the storage.
    void clearEntries() noexcept
    {
        chordOpen = false;
        cursor = 0;
        chordStart = 0;
        chordFirst = 0;
        entries.clear();
        heldNotes.clear();
        undone.clear();
    }
};
