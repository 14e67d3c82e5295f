#pragma once

#include "processor/ClipData.h"
#include "views/KeyboardModel.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

// The note editor's data and the rules with numbers in them: converting clips to notes and back, the clip's
// extent, the overlap rule, the view clamps and grid snapping. Plain functions on plain values, so that
// they are tested without a component. All times are milliseconds at the edited clip's tempo. Message
// thread (they touch no shared state).

// One note of the edited clip. The editor identifies notes by their index in its list.
struct EditorNote
{
    int pitch = 60;         // MIDI note; editing holds it within 0..127
    int velocity = 100;     // 1..127
    int channel = 1;        // 1..16
    double startMs = 0.0;   // from the clip's beginning
    double lengthMs = 0.0;
    bool muted = false;     // stays in the clip, silenced by playback

    bool operator== (const EditorNote& o) const noexcept
    {
        return pitch == o.pitch && velocity == o.velocity && channel == o.channel && startMs == o.startMs
            && lengthMs == o.lengthMs && muted == o.muted;
    }
    double endMs() const noexcept { return startMs + lengthMs; }
};

// A note of another key's clip playing on the same layer, drawn faintly behind the edited clip. Times are
// already in the edited clip's time base.
struct GhostNote
{
    int pitch = 60;
    float startMs = 0.0f;
    float lengthMs = 0.0f;
    int sourceKey = -1;

    bool operator== (const GhostNote& o) const noexcept
    {
        return pitch == o.pitch && startMs == o.startMs && lengthMs == o.lengthMs && sourceKey == o.sourceKey;
    }
};

// The play position of another key's clip, in the edited clip's time.
struct GhostPlayhead
{
    int sourceKey = -1;
    double positionMs = 0.0;

    bool operator== (const GhostPlayhead& o) const noexcept
    {
        return sourceKey == o.sourceKey && positionMs == o.positionMs;
    }
};

// One step of the edit history. A value: copying it copies the notes and the selection. The clip's timing
// is part of it: a clip-end drag changes only that, and a drop into an empty clip adopts the file's tempo.
struct EditorSnapshot
{
    std::vector<EditorNote> notes;
    std::set<int> selection;
    double cursorMs = 0.0;
    int lastPitch = -1;
    double tempoBpm = 120.0;
    double tailMs = 0.0;
    double contentEndMs = 0.0;  // the clip end as loaded or dragged; 0 for a clip loaded empty
};

// The 64-bit fingerprint by which the editor and the window notice that a clip changed. It is never stored,
// so it may change between versions. Muted flags and the tempo take part: an outside undo that changes
// only those must still reach an open editor.
uint64_t hashKeySequence (const KeySequence& sequence);

namespace noteeditor
{
constexpr int maxUndoSteps = 200;
constexpr double minimumLoadedLengthMs = 5.0;   // a zero-length note-on/off pair still shows
constexpr double exportGapMs = 0.5;             // same-pitch notes end this long before the next starts
constexpr double minimumVisibleSpanMs = 50.0;
constexpr double minimumTimelineMs = 1500.0;
constexpr double minimumPitchCount = 4.0;
constexpr double swallowBelowMs = 0.5;          // the overlap rule removes what is left of a note below this

bool isBlackKey (int note) noexcept;

// The colour of a selected note: the channel's colour (the theme's note colour on channel 1 and below)
// pulled 15 % toward the selection colour, then lightened to 62.5 % of its distance from white.
juce::Colour selectedNoteColour (int channel, juce::Colour themeNote, juce::Colour themeSelected);

// Timing as the editor takes it in from a clip, so that painting never meets a value that is not a number:
// the absolute time of each event (the running sum of the waits, each scaled by ratio, a wait that is not
// finite counting as 0); a tail that is not finite or below 0 as 0; a tempo not finite or not above 0 as
// 120 BPM.
std::vector<double> eventTimesMs (const std::vector<ClipEvent>& events, double ratio = 1.0);
double loadedTailMs (double tailMs) noexcept;
double loadedTempoBpm (double bpm) noexcept;

// For each note-on of events, the index of the first later note-off of the same note and channel (a later
// note-on of that note does not end the search: two strikes before one release both last to it); for a
// note-on without one, and for every note-off, events.size(). One pass from the end, so a clip of tens of
// thousands of events with thousands of unreleased notes pairs in linear time.
std::vector<size_t> releaseIndices (const std::vector<ClipEvent>& events);

// A clip as notes. tempoBpm is the editor's tempo (the clip's, or 120). With minimumEndMs above 0 (the live
// view) a note-on without its note-off lasts to max(clip end, minimumEndMs); otherwise to the clip end and
// at least one beat. Every note lasts at least 5 ms; pitches are clamped to 0..127, velocities to 1..127,
// channels to 1..16; note-offs without a note-on are dropped.
std::vector<EditorNote> notesFromSequence (const KeySequence& sequence, double minimumEndMs, double tempoBpm);

// Notes as a clip: same-pitch notes trimmed 0.5 ms before the next, events in time order with note-offs
// first at equal times, waits never negative, note statistics recomputed (which clears the tail of a single
// note or a chord).
KeySequence exportNotes (const std::vector<EditorNote>& notes, double tempoBpm, double tailMs);

double lastNoteEnd (const std::vector<EditorNote>& notes) noexcept;

// The last note end of a list that grows at its end, carried along as notes are appended: the fold of
// lastNoteEnd, so a loop that appends notes and needs the timeline after each one does not search the
// whole list again.
struct LastNoteEnd
{
    LastNoteEnd() = default;
    explicit LastNoteEnd (const std::vector<EditorNote>& notes) noexcept;
    void add (const EditorNote& n) noexcept
    {
        endMs = any ? std::max (endMs, n.endMs()) : n.endMs();
        any = true;
    }

    double endMs = 0.0; // 0 without notes
    bool any = false;
};

inline double beatMs (double tempoBpm) noexcept { return 60000.0 / (tempoBpm > 0.0 ? tempoBpm : 120.0); }
double barMs (double tempoBpm, double beatsPerBar) noexcept;

// Where the clip ends: the loop when one is set, else the loaded end (one bar for a clip loaded empty),
// never before the last note's end.
double clipLength (double loopMs, double lastEndMs, double contentEndMs, double tempoBpm, double beatsPerBar) noexcept;

// How far the view, the cursor and edited notes may reach: a beat past the content, the visible end, the
// loop, and at least 1.5 s.
double timelineLength (double tailMs, double lastEndMs, double tempoBpm, double visibleEndMs, double loopMs) noexcept;

// The overlap rule of notes of one pitch and channel. Notes in `priority` keep their place against the
// others; among equals the later start wins. Writes each note's settled start and length (at least 1 ms)
// and whether it is swallowed; returns whether anything changed.
bool resolveOverlaps (const std::vector<EditorNote>& notes, const std::set<int>& priority, std::vector<double>& starts,
                      std::vector<double>& lengths, std::vector<bool>& swallowed);

// The length of a note being drawn once the pointer has moved its end to endMs: up to that end but not
// past the timeline, and never below the minimum, also for a note drawn at the timeline's very end.
double drawnNoteLength (double startMs, double endMs, double timelineMs, double minimumLengthMs) noexcept;

struct TimeRange
{
    double startMs = 0.0;
    double endMs = 0.0;
};

// At least 50 ms shown, never before 0, never past the timeline.
TimeRange clampTimeRange (TimeRange range, double timelineMs) noexcept;

struct PitchRange
{
    double lowest = 48.0;
    double count = 25.0;
    int lowestVisible = 48;
    int highestVisible = 72;
};

// The 84 keys of a note editor's strip keyboard, notes 24 to 107, all of one size across the strip.
std::vector<KeyRect> stripKeyboardKeys (float width, float height);

// 4..128 pitches (no more than one per pixel of a grid taller than 1 pixel) within the MIDI range.
PitchRange clampPitchRange (double lowest, double count, double gridHeightPx) noexcept;

// Pitches shown for a clip: the notes with two rows around them, at least 12 rows; 46..74 for no notes.
PitchRange fitPitchRange (const std::vector<EditorNote>& notes, double gridHeightPx) noexcept;

// The time shown when a clip opens: from 0 to the loop, or a beat past the content (at least 1.5 s), or one
// bar for an empty clip. contentEndMs is the tail plus the last note end (raised to the live minimum).
double fitTimeEnd (double contentEndMs, double loopMs, double tempoBpm, double beatsPerBar) noexcept;

// Whether a dropped path names a file the clip readers take: ".mid", ".midi" or ".alc" in any letter case.
bool isClipFileName (const juce::String& path);

// Halves round away from zero; a grid of 1 ms or less does not snap.
double snapToGrid (double ms, double gridMs) noexcept;
} // namespace noteeditor
