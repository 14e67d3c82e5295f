#pragma once

#include "processor/ClipData.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The playing state of one key on one layer, the notes it has sounding, and the per-layer playing state
// of each layer. Audio thread only, under the engine mutex (the editor's position queries take the
// same mutex on the message thread).

// One note a slot has sent and not yet ended. Clip note-offs match on sourcePitch and channel; the
// note-off sent carries outputPitch.
struct SoundingNote
{
    int sourcePitch = 0;     // the clip event's note, or the key for a plain or dry note
    int outputPitch = 0;     // after transposition and key snapping
    int channel = 1;         // 1..16
    int velocity = 0;        // as sent
    int eventIndex = -1;     // the starting note-on in the key's clip; -1 for plain and dry notes
    int transposeOffset = 0; // semitones held when it started (main layer only)
    bool isDry = false;      // the key's own pitch sounded beside its clip
};

// The notes a slot has sounding, in the order they started: a vector that also ends its first note in
// constant time. Clip note-offs end the first matching note, which in a dense passage is the first one,
// and a vector's erase there would move every other note. Iterators are pointers, valid until the next
// push_back or erase. Audio thread, engineMutex held; push_back allocates only past the reserved room.
class SoundingNotes
{
public:
    using value_type = SoundingNote;
    using iterator = SoundingNote*;
    using const_iterator = const SoundingNote*;

    SoundingNotes() = default;
    // Takes the notes of a vector as they are, in their order (message thread: a restore, a test's set-up).
    SoundingNotes& operator= (std::vector<SoundingNote> started) noexcept
    {
        notes = std::move (started);
        head = 0;
        return *this;
    }

    iterator begin() noexcept { return notes.data() + head; }
    iterator end() noexcept { return notes.data() + notes.size(); }
    const_iterator begin() const noexcept { return notes.data() + head; }
    const_iterator end() const noexcept { return notes.data() + notes.size(); }

    std::size_t size() const noexcept { return notes.size() - head; }
    bool empty() const noexcept { return size() == 0; }
    SoundingNote& operator[] (std::size_t i) noexcept { return notes[head + i]; }
    const SoundingNote& operator[] (std::size_t i) const noexcept { return notes[head + i]; }
    SoundingNote& front() noexcept { return notes[head]; }
    SoundingNote& back() noexcept { return notes.back(); }

    void reserve (std::size_t capacity) { notes.reserve (capacity); }
    std::size_t capacity() const noexcept { return notes.capacity(); }
    void clear() noexcept
    {
        notes.clear();
        head = 0;
    }
    void push_back (const SoundingNote& note);
    // Removes one note, moving the shorter side of the rest: constant time at either end.
    iterator erase (const_iterator position) noexcept;
    // Removes [first, last), moving the shorter side of the rest.
    iterator erase (const_iterator first, const_iterator last) noexcept;

private:
    std::vector<SoundingNote> notes; // [head, size) are the sounding notes; those before head have ended
    std::size_t head = 0;
};

// The playing state of one key: a private copy of its clip's events prepared for playback, the countdown
// to the next event, the notes it has sounding and the loop state.
//
// Slots are moved, never copied, between the key arrays and the overflow lists. reset() keeps the
// vectors' storage so that the audio thread can start clips again without allocating.
struct KeySlot
{
    bool active = false;      // waiting for its launch point or has events left to play
    int key = -1;             // 0..127
    int velocity = 64;        // of the key press that started the slot
    int channel = 1;          // of that key press
    std::vector<ClipEvent> events;       // as prepared at start: quantised, cut to the loop length
    std::vector<ClipEvent> sourceEvents; // unquantised copy of a phrase, re-quantised on loop restarts
    int64_t startSample = 0;  // absolute position of the key press; quantisation seed
    uint64_t nextIndex = 0;   // into events
    double samplesToNext = 0.0; // from the next block's start (or startOffset) to the next event
    double fraction = 0.0;    // fractional sample carried between events, so long clips do not drift
    int32_t startOffset = 0;  // offset in the first rendered block from which the countdown runs
    double bpm = 120.0;       // the clip's recording tempo
    double cycleAnchor = 0.0; // absolute launch point of the current cycle, in samples
    SoundingNotes sounding; // in the order they started
    bool isPhrase = false;
    bool launchOptions = false; // upper layers: started with the launch options
    double lengthMs = 0.0;      // one cycle, clip ms
    double tailMs = 0.0;        // from the last event to the end of the cycle, clip ms
    bool loopFromSetting = false;
    bool requantiseNextCycle = false;
    double cycleStart = -1.0;   // absolute sample at which the current cycle begins; -1 none
    bool looped = false;
    bool stopAtCycleEnd = false;
    bool excludeFromRecording = false;
    bool soundsWhenMuted = false;
    bool clipVelocities = false;
    std::vector<int32_t> eventIndexMap; // events index -> clip index; empty = same index
    double stepStartMs = -1.0;
    bool stepped = false;
    bool steppedHeld = false;

    // Equal to a default slot in every field; the vectors are emptied but keep their storage.
    void reset() noexcept;

    // Storage for clips of up to eventCapacity events and as many sounding notes, with the key's own dry
    // note beside them (message thread, before the audio thread uses the slot).
    void reserve (std::size_t eventCapacity);
    // The longest clip the slot plays without growing its storage.
    std::size_t room() const noexcept;

    bool isBusy() const noexcept { return active || ! sounding.empty(); }
};

// A key held in mono mode, waiting to take over when the playing key is released.
struct MonoPendingKey
{
    int key = -1;
    int velocity = 0;
    int channel = 1;
};

// Takes key out of a mono waiting list, keeping the order of the rest (audio thread: erases in place,
// allocates nothing).
void removePendingKey (std::vector<MonoPendingKey>& pending, int key);

// The player of one layer: the slot of each key, the overflow voices of retriggered phrases, the step
// positions, mono and the legato position the next start resumes from. All three layers have one; where
// the main layer (0) plays differently, the engine's functions say so.
struct LayerPlayer
{
    std::array<KeySlot, numKeys> slots {};
    std::array<bool, numKeys> stopsOnRelease {}; // the key's release stops it (upper layers' trigger modes)
    std::array<int, numKeys> stepIndex {};       // the step each key played last; -1 none yet
    std::array<double, numKeys> stepTimeMs {};   // that step's start, or where a frozen clip stopped (clip ms)
    std::vector<MonoPendingKey> monoPending;
    std::vector<KeySlot> overflow; // at most 16 voices, room reserved by prepareToPlay
    int monoKey = -1;
    int lastStartedKey = -1;
    double resumePosMs = -1.0;
    double resumeBpm = 0.0;
};
