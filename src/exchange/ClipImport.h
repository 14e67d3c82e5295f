#pragma once

#include "exchange/ClipOperations.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Clips from files dropped on keys: Standard MIDI Files (other programs' and our own drag-out files) and
// ".alc" clip files (gzip-compressed XML). Files are read while the pointer hovers, on the message thread,
// so every reader works within fixed limits and refuses larger or malformed input whole, never in part.
// Any thread unless a line says otherwise; the readers touch no processor state.
namespace vexillo::exchange
{
namespace clipimport
{
constexpr juce::int64 maxMidiFileBytes = 4 * 1024 * 1024;       // a clip file is a few kilobytes
constexpr juce::int64 maxAlcFileBytes = 4 * 1024 * 1024;        // compressed
constexpr int maxAlcDepth = 64;
constexpr int maxEventsPerClip = 65536;
static_assert ((std::size_t) maxEventsPerClip <= clipbounds::maxClipEvents, "a read clip is one a key may hold");
// The elements, attributes and text runs of an ".alc" document. A dropped file is read on the message
// thread while the pointer hovers and must be decided within 200 ms whatever it holds: JUCE's parser takes
// about half a microsecond per node on a loaded machine. That holds 16384 notes in a clip file's own form
// (an element with about eight attributes each) and as much again for the rest of the file (its track,
// device chain and envelopes), or the event limit's 32768 notes written more tersely.
constexpr size_t maxAlcNodes = 262144;
// Decompressed: those nodes at 32 bytes each, indentation and numbers included (the note elements of a
// clip file take about 20 bytes per node).
constexpr size_t maxAlcTextBytes = maxAlcNodes * 32;
// A full clip and a quarter as many controllers and meta events besides. JUCE's reader builds every event
// of a file (each held twice on the heap) before a clip could refuse it; at this count the worst file a
// hover reads stays well inside 200 ms on the message thread of a busy machine.
constexpr int maxEventsPerFile = maxEventsPerClip + maxEventsPerClip / 4;
// One clip per key: a file of more note tracks has more clips than a drop could place, and a note editor
// mixes every one of them into its clip.
constexpr int maxClipsPerFile = 128;
constexpr double maxWaitMs = 3600000.0; // as the clip readers cap waits and tails
constexpr double maxTailMs = 3600000.0;
constexpr double minBpm = 1.0;
constexpr double maxBpm = 999.0;
} // namespace clipimport

// One imported clip: its key relative to the drop key (or, straight from a reader, the file's "VX:" key
// offset, -1 when the file gives none).
struct ImportedKeySequence
{
    int keyOffset = -1;
    KeySequence sequence;
};

struct TimedMidiMessage
{
    double seconds = 0.0;
    juce::MidiMessage message;
};

struct ImportedNote
{
    double startBeats = 0.0, endBeats = 0.0;
    int note = 60;
    int velocity = 100;
};

// Why files contributed nothing, one line each, for the drop's diagnostic output.
using ImportLog = std::function<void (const juce::String& line)>;

// Every file in order, each file's clips on the keys after the previous file's. Files that cannot be read
// contribute nothing. Message thread (reads files).
std::vector<ImportedKeySequence> importClipFiles (const juce::StringArray& files, const ImportLog& log = {});

// One MIDI file's clips: one per note track when two or more tracks hold notes, else one clip of all
// tracks; each with its track's "VX:" offset or -1. Empty for a file in SMPTE time, one whose clip
// exceeds the event limit, or one of more note tracks than clipimport::maxClipsPerFile. The file's events
// must still be in ticks, with no matching note-offs added.
std::vector<ImportedKeySequence> midiFileToClips (const juce::MidiFile& file, juce::String* refusal = nullptr);

// A clip from note messages timed in seconds: sorted stably by time, the tempo limited to 1..999, the
// silence until endSeconds as its tail.
KeySequence timedMessagesToSequence (std::vector<TimedMidiMessage> messages, double bpm, double endSeconds);

// The track's "VX:" key offset, limited to 0..127; -1 when it has none.
int readClipKeyOffset (const juce::MidiMessageSequence& track);

// The ".alc" walk: notes of every "KeyTrack" at any depth (the element's own tree must be bounded in depth,
// as parseBoundedXml makes it), with the latest note end in beats.
void collectAlcNotes (const juce::XmlElement& element, std::vector<ImportedNote>& notes, double& maxEnd);

// The first element at or below element, in document order, whose tag ends with "Clip" (any case).
const juce::XmlElement* findAlcClipElement (const juce::XmlElement& element);

// The number of events JUCE's MidiFile::readFrom builds from a file's bytes, counted the way it parses
// them (header, track chunks, every message of a track) without building one; counting stops past
// stopAfter. JUCE builds every event, each a heap allocation, before a clip's limit could refuse them.
size_t countMidiFileEvents (const void* data, size_t size, size_t stopAfter);

// Readers of one file's bytes, as importClipFiles uses them; refusal says why nothing came out.
std::vector<ImportedKeySequence> readMidiClipData (const void* data, size_t size, juce::String* refusal = nullptr);
std::vector<ImportedKeySequence> readAlcClipData (const void* data, size_t size, juce::String* refusal = nullptr);

// Where a drop's clips land: key plus each entry's key, skipping keys past the keyboard and the focused
// layer's modifier keys; with mix each is merged into the key's clip. The keys stored, in order.
LayerEdit planImportedDrop (const std::vector<ImportedKeySequence>& entries, int key, int layer, bool mix,
                            int focusedLayer, int modifierBase,
                            const std::function<KeySequence (int key, int layer)>& read);

// The drop stored in one setKeySequences call (one undo step, nothing triggered). Message thread.
ClipStoreResult dropImportedClips (ClipStore& clips, const SettingsAndRequests& settings,
                                   const std::vector<ImportedKeySequence>& entries,
                                   int key, int layer, bool mix);
} // namespace vexillo::exchange
