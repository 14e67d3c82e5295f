#pragma once

#include "processor/Vocabulary.h"

#include <array>
#include <type_traits>
#include <vector>

// The clip of one key and the records in which clips travel between editor and processor.
// All times are milliseconds at the clip's own tempo (bpm).

// The fields are laid out wait first so that an event takes 24 bytes instead of 32: a full set of three
// layers holds some 115000 of them, and every copy of a set (the undo step of a preset load keeps the one
// it replaced) costs memory in proportion. The constructor keeps the brace form in the order
// { note, velocity, channel, noteOn, waitMs, muted }.
struct ClipEvent
{
    double waitMs = 0.0;   // since the previous event (or the clip start); never negative
    int note = 60;         // MIDI note 0..127
    int velocity = 100;    // 1..127 for a note-on; 0 for a captured note-off
    int channel = 1;       // 1..16
    bool noteOn = true;
    bool muted = false;    // kept in the clip, silenced by playback

    ClipEvent() = default;
    ClipEvent (int noteNumber, int noteVelocity, int midiChannel, bool isNoteOn, double waitSincePrevious,
               bool isMuted = false) noexcept
        : waitMs (waitSincePrevious), note (noteNumber), velocity (noteVelocity), channel (midiChannel),
          noteOn (isNoteOn), muted (isMuted)
    {
    }
};

static_assert (sizeof (ClipEvent) == 24 && std::is_trivially_copyable_v<ClipEvent>);

// What a clip's note statistics are derived from, gathered one event at a time in the clip's order, so
// that a take can gather them as it captures and hand them to its clip without a walk over it. Times are
// milliseconds from the clip's start; endMs adds the waits in order, as every sum of a clip's waits does.
struct NoteStats
{
    int noteCount = 0;
    double endMs = 0.0;       // the time of the last event added
    double firstOnMs = -1.0;  // of the first note-on; -1: none yet
    double lastOnMs = 0.0;    // of the last note-on
    bool seenOff = false;
    bool onAfterOff = false;  // some note-on follows a note-off
    // The clip's first events while they are note-ons of the first one's channel and pitch (in range), all
    // but the first of no wait: a dense clip's opening, which a cut need not read one by one.
    int leadingRun = 0;

    // Muted events count like any other: muting is a playback choice, not an edit of the phrase.
    void add (const ClipEvent& e) noexcept
    {
        endMs += e.waitMs;
        if (leadingRun == noteCount && ! seenOff && e.noteOn && continuesLeadingRun (e))
            ++leadingRun;
        if (e.noteOn)
        {
            ++noteCount;
            if (firstOnMs < 0.0)
                firstOnMs = endMs;
            if (seenOff)
                onAfterOff = true;
            lastOnMs = endMs;
        }
        else
        {
            seenOff = true;
        }
    }

private:
    int leadChannel = 0, leadNote = -1; // of the leading run's first note-on

    bool continuesLeadingRun (const ClipEvent& e) noexcept
    {
        if (leadingRun == 0)
        {
            if (e.channel < 1 || e.channel > 16 || e.note < 0 || e.note >= 128)
                return false;
            leadChannel = e.channel;
            leadNote = e.note;
            return true;
        }
        return e.waitMs == 0.0 && e.channel == leadChannel && e.note == leadNote;
    }
};

struct KeySequence
{
    std::vector<ClipEvent> events;
    int noteCount = 0;      // derived: number of note-ons
    bool singleNote = false; // derived: exactly one note-on
    bool chord = false;     // derived: two or more note-ons struck together
    double bpm = 120.0;     // tempo at which waitMs and tailMs are measured
    double tailMs = 0.0;    // from the last event to the clip's end
    double waitsMs = 0.0;   // derived: the sum of the events' waits, added in their order
    int leadingRun = 0;     // derived: NoteStats::leadingRun

    KeySequence() = default;

    bool hasClip() const noexcept { return ! events.empty(); }

    // Recomputes noteCount, singleNote, chord, waitsMs and leadingRun, clears the tail of single notes and chords and
    // returns singleNote. Any thread, on a clip the caller owns (engine clips only under the engine mutex).
    bool updateNoteStats();
    // The same from statistics gathered over exactly this clip's events, in their order (constant time).
    bool takeNoteStats (const NoteStats& stats) noexcept;

    // Mixes other into this clip: other's times are scaled to this clip's tempo, events at equal times keep
    // this clip's first, and the result lasts as long as the longer of the two (tails included). Each wait
    // and the tail are capped at maxWaitMs and maxTailMs, as every reader caps them, so the mix stores what
    // a reload gives back. An empty other changes nothing; an empty this becomes a copy of other, tempo
    // included. Any thread, on clips the caller owns.
    void merge (const KeySequence& other);

    // Notes struck within this window of the first note-on, with no note-off between, make a chord.
    static constexpr double chordWindowMs = 50.0;

    // An hour between two events, or after the last: beyond any musical use, and small enough that the
    // engine's millisecond-to-sample arithmetic cannot overflow. Readers of stored clips cap at these.
    static constexpr double maxWaitMs = 3600000.0;
    static constexpr double maxTailMs = 3600000.0;
};

using KeyMap = std::array<KeySequence, numKeys>;

// A key number with its clip: the unit in which imports, drops and pastes hand clips around.
struct KeyedSequence
{
    int key = 0; // 0..127; other values are skipped by receivers
    KeySequence sequence;
};

// The changes of one layer in a multi-key edit that becomes a single undo step.
struct LayerEdit
{
    int layer = 0; // 0..2
    std::vector<KeyedSequence> sequences;
    std::vector<int> clearedKeys;
};
