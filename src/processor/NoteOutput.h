#pragma once

#include "processor/ClipData.h"
#include "processor/KeySlot.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

// A note that a clip on one layer started or ended, queued for the next layer within the same block.
struct CascadeRequest
{
    bool noteOn = false;
    int note = 0;
    int velocity = 0; // 0 for a note-off
    int channel = 1;
    int sampleOffset = 0;
    int sourceKey = -1;
    int targetLayer = 0;
};

// Who sends a note and how note output treats it: the layer and key whose playback emits it and three
// flags. Every emission takes one by value (audio thread).
struct NoteContext
{
    int emitLayer = 0;                  // 0..2
    int emitKey = -1;                   // the key (slot) of that layer whose notes these are; -1 for none
    bool emitExcludeFromRecord = false; // not copied into a running take's record buffer
    bool emitSkipCounting = false;      // bypasses per-layer counting and cascade (dry notes, re-sends)
    bool emitSoundWhenMuted = false;    // sounds even on a muted layer

    // A slot's notes on a layer: its key and its record and mute flags.
    static NoteContext ofSlot (int layer, const KeySlot& slot) noexcept
    {
        return { layer, slot.key, slot.excludeFromRecording, false, slot.soundsWhenMuted };
    }

    // The same context for one note: a dry note is not counted.
    NoteContext forNote (const SoundingNote& note) const noexcept
    {
        auto c = *this;
        c.emitSkipCounting = note.isDry;
        return c;
    }
};

// A link from a key on one layer to the key it triggered on the next, for the editor to draw.
struct CascadeTrigger
{
    int layer = 0;
    int key = -1;
    int sourceKey = -1;
    bool targetHasClip = false;
};

// A note-off that a stop, a clip's end or a panic could not send in the block it fell in: it goes out at
// the start of the following blocks, in the order it was asked for. A flush release is a panic's: it
// bypasses the per-layer counting and zeroes the output count of its note when it is sent.
//
// A stop or a clip's end with more sounding notes than the block can still send parks the slot's whole
// list instead (ParkedNotes): one entry names it, and its notes go out from its front, each with the
// entry's context for that note, before anything queued after it.
struct PendingRelease
{
    NoteContext context;
    int channel = 1; // 1..16
    int note = 0;
    bool flush = false;
    std::int8_t parked = -1; // the ParkedNotes list whose notes this entry sends; -1: this one note
};

// A first-in, first-out queue of releases with its room reserved up front, so that pushing and popping on
// the audio thread never allocate. push refuses when full; the caller then sends the release at once.
class ReleaseQueue
{
public:
    // Message thread (construction, prepareToPlay): room for capacity releases.
    void reserve (std::size_t capacity) { ring.assign (capacity, PendingRelease {}); }

    bool empty() const noexcept { return count == 0; }
    std::size_t size() const noexcept { return count; }
    std::size_t capacity() const noexcept { return ring.size(); }
    bool push (const PendingRelease& release) noexcept
    {
        if (count == ring.size())
            return false;
        auto at = head + count;
        if (at >= ring.size())
            at -= ring.size();
        ring[at] = release;
        ++count;
        return true;
    }
    const PendingRelease& front() const noexcept { return ring[head]; }
    void pop() noexcept
    {
        if (++head == ring.size())
            head = 0;
        --count;
    }
    void clear() noexcept { head = count = 0; }

private:
    std::vector<PendingRelease> ring;
    std::size_t head = 0, count = 0;
};

// The sounding lists of slots that stopped or ended while their notes waited for later blocks, each
// parked whole behind one PendingRelease. A slot parks its list by swapping it with a free one here that
// has at least its room, so that the slot keeps its room and nothing is copied. The lists' room is kept at
// the largest slot's by the processor's timer (Engine::offerPlaybackRoom), on the message thread; the audio
// thread only takes, swaps and gives back. Audio thread, engineMutex held.
struct ParkedNotes
{
    // Long lists that may end within the same few blocks (a stop of everything); past them, the notes of
    // a further one wait one entry each, as shorter lists always do.
    static constexpr std::size_t lists = 4;

    std::array<SoundingNotes, lists> notes;
    std::array<bool, lists> inUse {};

    // The shortest free list with room for at least capacity notes, or -1.
    int take (std::size_t capacity) const noexcept
    {
        int best = -1;
        for (std::size_t i = 0; i < lists; ++i)
            if (! inUse[i] && notes[i].capacity() >= capacity
                && (best < 0 || notes[i].capacity() < notes[(std::size_t) best].capacity()))
                best = (int) i;
        return best;
    }
    // The list's notes are gone (sent or dropped): it is free again, its storage kept.
    void giveBack (int index) noexcept
    {
        notes[(std::size_t) index].clear();
        inUse[(std::size_t) index] = false;
    }
    void giveBackAll() noexcept
    {
        for (std::size_t i = 0; i < lists; ++i)
            if (inUse[i])
                giveBack ((int) i);
    }
};

namespace noteoutput
{
// The events the engine may put out in one block; what falls due beyond it goes out at the start of the
// next blocks. Not fewer than a full chord change on one channel (128 note-offs and 128 note-ons) with
// the three pedals fanned out over 16 channels (48), so that what a musician plays goes out unchanged.
// Not more than half of what a VST3 host's event list takes in one block: the reference counting may put
// a note-off before every note-on, and JUCE's wrapper passes at most 2048 events a block, the most
// Steinberg's host checker allows, dropping the rest. The MIDI after the host carries far less (a DIN
// cable some 1000 messages a second, 5 a block of 256 samples at 48 kHz), so a longer block buys nothing
// downstream; and the shorter the engine's buffer stays, the cheaper each block (see the README).
constexpr int maxEventsPerBlock = 512;

// The clip events a block's slots may walk, whether or not they send anything: a clip's note-offs of notes
// it is not sounding and its muted notes send nothing, so maxEventsPerBlock does not bound them, and a
// clip of a quarter-million of them at one moment would be walked in one block (over a millisecond). Far
// above what sounds in a block, so that only such a run waits, and what comes after it goes out at the
// start of the next blocks, in its order. A humanised run makes the events its walk reaches, and a walked
// event costs up to some 60 ns there (the clip, its plan and the run's events read cold), so that 4096 keep
// that share of a block near a quarter of a millisecond.
constexpr int maxClipEventsWalkedPerBlock = 4096;

// Room for the releases of every note the longest clip can sound; past it a release is sent at once,
// beyond the block's number of events, rather than lost.
constexpr std::size_t releaseQueueCapacity = std::size_t { 1 } << 18;

// Appends one event at the end of a buffer in constant time. MidiBuffer::addEvent finds the place of each
// event by walking the buffer from its start, so n events cost n^2; where events arrive in order of
// position this writes the same bytes addEvent would. samplePosition must not be less than the position of
// any event already in the buffer. Audio thread; allocation-free while the buffer has room.
void appendInOrder (juce::MidiBuffer& buffer, const juce::uint8* data, int numBytes, int samplePosition) noexcept;

// What a writer knows of a buffer's end: the buffer's size in bytes after its last write and the position
// of the buffer's last event then. Trusted only while the size is unchanged, that is while nothing else
// wrote to the buffer; a clear followed by other writes of the same size is the caller's to forget
// (end = {}).
struct BufferEnd
{
    const juce::MidiBuffer* buffer = nullptr;
    int bytes = -1;
    int lastPosition = 0;
    // Where the last message placed before the end ended (bytes from the buffer's start) and its position:
    // every event before that is at that position or earlier, so a message at or after it is placed by a
    // walk from there (a slot's rising run among a later slot's events steps over each event once).
    int placedBytes = 0;
    int placedPosition = std::numeric_limits<int>::min();
    // Events stepped over to find the place of the messages that fell before the end, over the writer's
    // life (never reset): what placing them cost.
    std::size_t walked = 0;
};

// Adds a message as MidiBuffer::addEvent does (after every event at its position or before), in constant
// time when it falls at or after the buffer's last event, as most of a block's messages do: addEvent
// walks the buffer from its start, so n messages would cost n^2. A note message that falls before the end
// is placed by a walk from the last one placed before the end when it is not earlier than that one (a
// slot's rising run behind a later slot's events), else from the start. Audio thread; allocation-free
// while the buffer has room.
void addEvent (juce::MidiBuffer& buffer, const juce::MidiMessage& message, int samplePosition, BufferEnd& end) noexcept;

// Replaces dest's events with src's, in time linear in their size (no walk per event). Allocation-free
// while dest has room.
void copyEvents (juce::MidiBuffer& dest, const juce::MidiBuffer& src) noexcept;

constexpr int clampChannel (int channel) noexcept { return channel < 1 ? 1 : (channel > numMidiChannels ? numMidiChannels : channel); }
constexpr int clampNote (int note) noexcept { return note < 0 ? 0 : (note > 127 ? 127 : note); }
constexpr int clampVelocity (int velocity) noexcept { return velocity < 1 ? 1 : (velocity > 127 ? 127 : velocity); }

// Dynamics control: the clip's velocity v moved towards the live control value c by amountPercent.
// Off: v as it is (clamped). Halves round away from zero.
int mixVelocity (bool power, int amountPercent, int v, int c) noexcept;

// Per output channel (0..15) and pitch: note-ons passed minus note-offs absorbed, and the absolute
// position of the last note-on passed.
using OutputCounts = std::array<std::array<int, numKeys>, numMidiChannels>;
using OutputOnsets = std::array<std::array<int64_t, numKeys>, numMidiChannels>;

// Builds a block's final output so that overlapping sources never leave a note hanging at the host: a
// note already sounding is closed before it is struck again, and only the last of several note-offs
// passes. A second strike at the very same position is absorbed (but counted). blockStart is the absolute
// position of offset 0. Audio thread; allocation-free while `out` has room.
void countOutputNotes (const juce::MidiBuffer& in, juce::MidiBuffer& out, int64_t blockStart,
                       OutputCounts& counts, OutputOnsets& onsets) noexcept;

// Bypass: every message passes unchanged, but note-ons and note-offs keep the counts current so that
// leaving bypass can release them.
void countPassThrough (const juce::MidiBuffer& midi, OutputCounts& counts) noexcept;
} // namespace noteoutput
