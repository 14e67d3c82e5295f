#pragma once

#include "processor/ClipData.h"
#include "processor/HumanisedOrder.h"
#include "processor/RetimeInputs.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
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

    // Kept by SoundingNotes: the next note of the same channel and pitch, and whether this one ended.
    int32_t nextOfPitch = -1;
    bool ended = false;
};

// The notes a slot has sounding, in the order they started. Every change is constant time, whatever the
// number of notes, so that no block's work grows with a clip: a note that ends is marked and skipped
// (the notes before the first one still sounding are dropped at once, the rest when the storage is full
// or nothing sounds), and the clip notes of each channel and pitch are chained in their order, so that a
// clip's note-off finds the first one of its pitch directly, however many other notes sound before it.
// Iterators visit the sounding notes in order; they stay valid until the next push_back. Audio thread,
// engineMutex held; push_back allocates only past the reserved room.
class SoundingNotes
{
public:
    using value_type = SoundingNote;

    template <typename Note>
    class Iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = SoundingNote;
        using difference_type = std::ptrdiff_t;
        using pointer = Note*;
        using reference = Note&;

        Iterator() = default;
        Iterator (Note* position, Note* stop) noexcept : at (position), end (stop) { skipEnded(); }
        template <typename Other, typename = std::enable_if_t<std::is_const_v<Note> && ! std::is_const_v<Other>>>
        Iterator (const Iterator<Other>& other) noexcept : at (other.at), end (other.end) {}

        Note& operator*() const noexcept { return *at; }
        Note* operator->() const noexcept { return at; }
        Iterator& operator++() noexcept
        {
            ++at;
            skipEnded();
            return *this;
        }
        Iterator operator++ (int) noexcept
        {
            auto was = *this;
            ++*this;
            return was;
        }
        friend bool operator== (const Iterator& a, const Iterator& b) noexcept { return a.at == b.at; }
        friend bool operator!= (const Iterator& a, const Iterator& b) noexcept { return a.at != b.at; }

    private:
        template <typename>
        friend class Iterator;
        friend class SoundingNotes;

        void skipEnded() noexcept
        {
            while (at != end && at->ended)
                ++at;
        }

        Note* at = nullptr;
        Note* end = nullptr;
    };
    using iterator = Iterator<SoundingNote>;
    using const_iterator = Iterator<const SoundingNote>;

    SoundingNotes() = default;
    // Takes the notes of a vector as they are, in their order, and its storage (message thread: a restore,
    // the storage the timer prepares, a test's set-up).
    SoundingNotes& operator= (std::vector<SoundingNote> started);

    iterator begin() noexcept { return { notes.data() + head, notes.data() + notes.size() }; }
    iterator end() noexcept { return { notes.data() + notes.size(), notes.data() + notes.size() }; }
    const_iterator begin() const noexcept { return { notes.data() + head, notes.data() + notes.size() }; }
    const_iterator end() const noexcept { return { notes.data() + notes.size(), notes.data() + notes.size() }; }

    std::size_t size() const noexcept { return live; }
    bool empty() const noexcept { return live == 0; }
    // The note pushed last; only right after push_back.
    SoundingNote& back() noexcept { return notes.back(); }

    // Room for capacity notes, with touch written once (see reserveStorage), and the chains' table
    // (message thread, before the audio thread uses it).
    void reserve (std::size_t capacity, bool touch = false);
    std::size_t capacity() const noexcept { return notes.capacity(); }
    void clear() noexcept;
    void push_back (const SoundingNote& note);
    // Ends one note; returns the next one still sounding.
    iterator erase (const_iterator position) noexcept;
    // Ends every note pred holds for.
    template <typename Pred>
    void eraseIf (Pred pred) noexcept
    {
        for (auto it = begin(); it != end();)
            it = pred (*it) ? erase (it) : std::next (it);
    }
    // The first clip note (not a dry one) of this channel (1..16) and pitch still sounding, or end().
    iterator firstOf (int channel, int pitch) noexcept;
    // Dry notes sounding; and whether firstOf looks its notes up in the chains (the table is made) rather
    // than searching the list.
    std::size_t drySounding() const noexcept { return dry; }
    bool chainsMade() const noexcept { return firstOfChain.size() == chainCount; }

private:
    static constexpr std::size_t chainCount = 16 * 128;
    static int chainOf (int channel, int pitch) noexcept { return (channel - 1) * 128 + pitch; }
    static bool isChained (const SoundingNote& n) noexcept
    {
        return ! n.isDry && n.channel >= 1 && n.channel <= 16 && n.sourcePitch >= 0 && n.sourcePitch < 128;
    }
    // Drops the ended notes and links the rest again (when the storage is full, or after an assignment).
    void compact() noexcept;
    void link (std::size_t index) noexcept;

    std::vector<SoundingNote> notes;   // [head, size) hold every sounding note, among ended ones
    std::vector<int32_t> firstOfChain; // per channel and pitch, the index of its first clip note; -1 none
    std::vector<int32_t> lastOfChain;  // and of its last
    std::size_t head = 0;              // no note before it sounds
    std::size_t live = 0;              // notes sounding
    std::size_t dry = 0;               // of them dry
    bool chained = false;              // some chain is not empty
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

    // The key's clip copied ahead, in portions, while the slot is idle, so that its start need not copy a
    // long clip in one block: sourceEvents hold the clip's first `events` events as they were at
    // `generation`, and so do events while the copy runs (Engine::prepareIdleSlots). Once the copy is
    // complete, events hold what `held` says: the clip whole, or cut to the loop a start would cut it to,
    // itself cut in portions. A start spends it; reset() drops it.
    struct Prepared
    {
        // whole: the clip; cutting, cut: cut to the loop here, in portions (cutMs); restoring: copied back
        // from sourceEvents; lent: with the processor's timer, which quantises them (and cuts them to the
        // loop) on the message thread; quantised: as it returned them (quant*).
        enum class Held { whole, cutting, cut, restoring, lent, quantised };

        int layer = -1, key = -1;    // whose clip
        uint64_t generation = 0;
        std::size_t events = 0;      // copied so far
        bool complete = false;       // every event of the clip
        double waitsMs = 0.0;        // the sum of the copied waits, added in order
        bool holdsKey = false;       // a note-on of the key's own pitch among them

        Held held = Held::whole;     // what events hold once the copy is complete
        double cutMs = 0.0;          // cutting, cut: the length cut to (clip ms)
        double cutWaitsMs = 0.0;     // cut, quantised: the sum of the events' waits, added in order
        bool cutHoldsKey = false;    // cut, quantised: a note-on of the key's own pitch among the events
        double failedCutMs = 0.0;    // a length the portions could not cut (the start cuts it whole)
        std::size_t restored = 0;    // restoring: events copied back from sourceEvents so far

        double quantGridMs = 0.0;    // quantised: the input grid (clip ms) and amount (0..100) quantised to,
        int quantAmount = 0;
        double quantLengthMs = 0.0;  // the length a start measures (quantisedLengthMs), and the loop cut
        double quantCutMs = 0.0;     // made after (0: none)
    };
    Prepared prepared;
    // Whether events hold a note-on of the key's own pitch, when a start knows it without a walk: 1 or 0;
    // -1 when not known.
    int holdsKeyNoteOn = -1;

    // A start that found its clip's copy ahead unfinished (or not begun) plays from what was copied, and
    // the rest of the clip is copied on in portions, one before each block's advance of the slot
    // (Engine::fillSlot), so that what is copied stays ahead of what playback walks. Until the copy is
    // whole, events and sourceEvents hold the clip's first events.size() events, and lengthMs comes from
    // the clip's statistics; the clip does not change meanwhile (a change finishes the copy first,
    // Engine::clipChanged).
    struct Filling
    {
        int layer = -1;             // whose clip: this layer's, of the slot's key
        std::size_t clipEvents = 0; // the clip's events; 0 when no copy runs
        uint64_t block = 0;         // the engine block that copied the last portion
        double waitsMs = 0.0;       // the sum of the copied waits, added in order
        double tailMs = 0.0;        // the clip's tail: lengthMs once the copy is whole
        bool holdsKey = false;      // a note-on of the key's own pitch among the copied events
        // A looped start's cut of the clip to its loop, made as it plays: events hold the cut's first
        // events, final as they come, and sourceEvents the copy. The cut (Engine::playingCuts[cut]; -1 once
        // events are whole) reads the clip itself, ahead of the copy.
        bool cuts = false;
        int cut = -1;
        // The events are the running loop take's (Engine::recording.loopTake), copied on as a clip's would
        // be; the slot's length and tail are the take's already, its source events untouched.
        bool fromLoopTake = false;
        // The events and the unquantised copy are those of the run `fromRun` plays, a run of the same clip
        // quantised the same way, still sounding in an overflow voice of the layer (a key struck again
        // before its spare was quantised ahead): its voiceEvents events and clipEvents unquantised ones are
        // copied on a portion each a block (Engine::fillFromRun). The slot's length, tail and the key's
        // pitch are that run's already. Whatever changes that run or gives its storage back finishes this
        // copy first, or hands its storage over whole (Engine::finishFillsFromRun).
        uint64_t fromRun = 0;
        std::size_t voiceEvents = 0;
    };
    Filling filling;
    bool isFilling() const noexcept { return filling.clipEvents > 0; }

    // The seed-free plan of the key's clip humanised as a start with the settings of its making would
    // humanise it, made ahead by the processor's timer; a cache, kept (with its storage) across reset().
    HumanisePlan humanisePlan;
    // The plan is of sourceEvents as they are: set by the start that took it, cleared by whatever gives the
    // slot other source events.
    bool humanisePlanServes = false;
    // A run handed to an overflow voice whose plan and unquantised copy its key's new start took (the key
    // struck again before its spare was planned): this run goes on reading them where that start's run
    // holds them, numbered `run` on `layer`, of `events` events; the plan and copy storage this slot holds
    // is the spare's the start gave it, read by no one. Whatever ends that run first hands them back
    // (Engine::handPlanToGuests); whatever else reads this slot's copy takes it back into that storage first
    // (Engine::releasePlanGuest). run 0: none.
    struct PlanLent
    {
        uint64_t run = 0;
        std::size_t events = 0;
        int layer = 0;
    };
    PlanLent planFrom;
    // The run of the engine's HumanisedOrder that makes this slot's events in portions, ahead of its
    // playback (Engine::makeHumanised); 0 for none. While it runs, events hold the run's first events.
    uint64_t humanisedRun = 0;
    // The events of its key's clip still to come after sourceEvents: a take landed by the key's press during
    // its closing blocks, whose last note-offs the next blocks write into the clip and copy on here
    // (Engine::continueClosingIntoKey); the plan's run takes them as they come. 0 for none.
    std::size_t sourceToCome = 0;
    // The run of a clip this slot plays: numbered by the engine when a start or an edit taken up gives the
    // slot its events and their unquantised copy, 0 when idle. A re-timing made ahead of a playing clip
    // (Engine::RetimeJob) is for one run only.
    uint64_t run = 0;
    // A start whose events and length are what a re-time of its unquantised copy makes of it
    // (Engine::retimeSlot) marks them with that re-time's inputs, for its run and first cycle: a re-time
    // with the same inputs leaves them as they are, so a key struck again in the block that takes a change
    // of the settings up is not re-timed whole. run 0: no mark.
    struct RetimedAtStart
    {
        uint64_t run = 0;
        double cycleStart = -1.0;
        RetimeInputs inputs;
    };
    RetimedAtStart retimedAtStart;
    // A humanised start from its plan takes the slot's copy ahead as its unquantised copy and plays from it
    // without changing it: what that copy was (prepared, as the start found it) and the run it was taken
    // for, so that the run's end gives it back as the copy ahead (Engine::keepSpentCopy). run 0: none.
    struct SpentCopy
    {
        uint64_t run = 0;
        Prepared copy;
    };
    SpentCopy spentCopy;
    // A plain quantised start (the amount not humanising) from the copy the timer quantised ahead, or from
    // the events of such a run (KeySlot::Filling::fromRun): that copy's record and the run it started, so
    // that the key struck again while this run plays on in an overflow voice can take the same events from
    // it in portions rather than quantise the clip whole in its block. run 0: none.
    struct QuantisedStart
    {
        uint64_t run = 0;
        Prepared copy;
    };
    QuantisedStart quantisedStart;

    // Equal to a default slot in every field; the vectors are emptied but keep their storage.
    void reset() noexcept;

    // Storage for clips of up to eventCapacity events and as many sounding notes, with the key's own dry
    // note beside them, with touch written once (message thread, before the audio thread uses the slot).
    void reserve (std::size_t eventCapacity, bool touch = false);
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
