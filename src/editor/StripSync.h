#pragma once

#include "exchange/ClipImport.h"
#include "processor/ClipData.h"
#include "processor/NoteOutput.h"
#include "views/NoteEditorModel.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

// The rules with numbers in them behind the note-editor strips: what their previews send, what their
// lane heights store, which key the cascade makes a strip follow, the live view's clock and the faint
// notes of the layer's other playing clips. Plain values in and out; any thread.
namespace stripsync
{
constexpr int maxVelocityLaneHeight = 300; // pixels, as the settings store it
constexpr float minimumGhostLengthMs = 10.0f;
constexpr double liveLeadLimitMs = 50.0;   // how far the live view may run ahead of the audio thread
constexpr double defaultBpm = 120.0;

// What the window's sync remembers of one layer's strip between ticks.
struct LayerStripMemory
{
    bool clipsLoaded = false;           // the strip keyboard holds the layer's clips
    std::set<int> ghostActiveKeys;      // the playing keys the ghost notes were built from
    int ghostShownKey = -2;             // the strip's key then
    double ghostTempo = 0.0;            // the strip's tempo then
    std::map<int, double> ghostTempos;  // the other playing clips' tempos then
    int lastCascadeKey = -1;            // the key the strip last loaded because the cascade reached it
};

// A lane height as the processor stores it: 0..300.
int clampVelocityLaneHeight (int height) noexcept;

// A strip's audition notes as they go out: channel 1..16 (below 1 gives 1), pitch 0..127, note-on
// velocity 1..127, time stamp 0.
juce::MidiMessage previewNoteOn (int pitch, int velocity, int channel);
juce::MidiMessage previewNoteOff (int pitch, int channel);

// How another clip's milliseconds map onto the strip's: otherBpm / stripBpm, 1 unless both are above 0.
double ghostTempoRatio (double otherBpm, double stripBpm) noexcept;

// The faint notes of the layer's other playing clips in the strip's time base, clips in the given order.
// A note without a release lasts to the clip's end, at least one beat of the strip's tempo; none is
// shorter than 10 ms.
std::vector<GhostNote> buildGhostNotes (const std::vector<std::pair<int, KeySequence>>& clips, double stripBpm);

// The channel the note menu offers for the selection: the selected notes' common channel, -2 when they
// differ, -1 when no selected index names a note.
int noteMenuChannel (const std::vector<EditorNote>& notes, const std::set<int>& selection);

// One clip of every dropped file's clips mixed by absolute time (key offsets ignored), with its note
// statistics: an empty clip at 120 bpm when nothing could be read.
KeySequence mergeDroppedClips (const std::vector<vexillo::exchange::ImportedKeySequence>& imported);

// The key a layer's strip follows the cascade to: the first trigger on the layer whose played key holds
// a clip with notes on the layer; -1 when none.
int cascadeFollowKey (const std::vector<CascadeTrigger>& triggers, int layer,
                      const std::function<int (int key)>& noteCount);

// Where the live view of a take stands, smoothed between audio blocks by the editor's own clock. origin is
// the clock time at which the take's elapsed time was 0 (negative: not yet known); it is set on the first
// reading with time elapsed and cleared while the take has no note yet.
double liveShownTimeMs (double elapsedMs, double nowMs, double& originMs) noexcept;

// The live playhead: the shown time, wrapped at the loop when a loop take has a length (of more than
// 1 ms at the preview's tempo).
double livePlayheadMs (double shownMs, bool loopEnabled, double loopBeats, double previewBpm) noexcept;
} // namespace stripsync
