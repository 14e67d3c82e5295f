/*
 * Checks the note editor's model functions with no view involved. Event lists load into notes by
 * pairing each note-on with its release, and notes export back into ordered events. The tests also
 * cover overlap rules, clip and timeline length, view clamping and fitting, grid snapping, the
 * sequence hash, the selection colour and clip file names. The helpers build inputs: clip turns Ev
 * records into a KeySequence, modelNote builds an EditorNote, and Span holds an expected start and
 * length. Most tests are tables, with SCOPED_TRACE naming the failing row.
 */
#include "views/NoteEditorModel.h"

#include <gtest/gtest.h>

#include <limits>

using noteeditor::clampPitchRange;
using noteeditor::clampTimeRange;
using noteeditor::clipLength;
using noteeditor::drawnNoteLength;
using noteeditor::exportNotes;
using noteeditor::fitPitchRange;
using noteeditor::fitTimeEnd;
using noteeditor::isClipFileName;
using noteeditor::notesFromSequence;
using noteeditor::releaseIndices;
using noteeditor::resolveOverlaps;
using noteeditor::selectedNoteColour;
using noteeditor::snapToGrid;
using noteeditor::timelineLength;

namespace
{
// One event for clip(). waitMs is the time since the previous event: waits of 0, 100 and 100 place
// events at 0, 100 and 200. velocity is used only for note-ons.
struct Ev
{
    bool on;
    int note;
    double waitMs;
    int velocity = 100;
    int channel = 1;
    bool muted = false;
};

// Builds a sequence from Ev records. A note-off's velocity is always written as 0, whatever its Ev
// holds. The initializer order is note, velocity, channel, noteOn, waitMs, muted.
KeySequence clip (std::initializer_list<Ev> events, double bpm = 120.0, double tailMs = 0.0)
{
    KeySequence s;
    for (const auto& e : events)
        s.events.push_back ({ e.note, e.on ? e.velocity : 0, e.channel, e.on, e.waitMs, e.muted });
    s.bpm = bpm;
    s.tailMs = tailMs;
    return s;
}

// The field order is pitch, velocity, channel, start, length, muted, so channel comes before
// velocity here.
EditorNote modelNote (int pitch, double start, double length, int channel = 1, int velocity = 100, bool muted = false)
{
    return { pitch, velocity, channel, start, length, muted };
}

struct Span
{
    double start, length;
};
} // namespace

// Row 2: the clip ends at 200, but an unpaired note lasts at least one beat, which is 500 ms at
// 120 BPM, so its length is 500. Row 4: the clip ends at 900, past the beat, so the length is 900.
// Rows 5 and 6: minimumEndMs sets a floor of 250 on an unpaired note's end. A zero-length pair is
// raised to 5 ms.
TEST (NoteEditorModel, LoadingPairsNotesTable)
{
    struct Case
    {
        const char* name;
        KeySequence sequence;
        double minimumEndMs;
        std::vector<Span> expected;
    };
    const Case cases[] = {
        { "two strikes before one release both end there",
          clip ({ { true, 60, 0 }, { true, 60, 100 }, { false, 60, 100 } }), 0.0, { { 0, 200 }, { 100, 100 } } },
        { "unpaired note-on lasts to the clip end, at least a beat",
          clip ({ { true, 60, 0 }, { true, 62, 100 }, { false, 62, 100 } }), 0.0, { { 0, 500 }, { 100, 100 } } },
        { "unpaired note-on at 60 BPM lasts a 1000 ms beat", clip ({ { true, 60, 0 } }, 60.0), 0.0, { { 0, 1000 } } },
        { "unpaired note-on past a beat lasts to the end",
          clip ({ { true, 60, 0 }, { true, 64, 800 }, { false, 64, 100 } }), 0.0, { { 0, 900 }, { 800, 100 } } },
        { "live view: unpaired note reaches the minimum end", clip ({ { true, 60, 0 } }), 250.0, { { 0, 250 } } },
        { "live view: the clip end when later than the minimum",
          clip ({ { true, 60, 0 }, { true, 64, 300 }, { false, 64, 10 } }), 250.0, { { 0, 310 }, { 300, 10 } } },
        { "zero-length pair loads as 5 ms", clip ({ { true, 60, 40 }, { false, 60, 0 } }), 0.0, { { 40, 5 } } },
        { "other channel's note-off does not end it",
          clip ({ { true, 60, 0 }, { false, 60, 50, 0, 2 }, { false, 60, 50 } }), 0.0, { { 0, 100 } } },
        { "note-offs without a note-on are dropped", clip ({ { false, 60, 10 }, { false, 61, 10 } }), 0.0, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto notes = notesFromSequence (c.sequence, c.minimumEndMs, c.sequence.bpm);
        ASSERT_EQ (notes.size(), c.expected.size());
        for (size_t i = 0; i < notes.size(); ++i)
        {
            EXPECT_DOUBLE_EQ (notes[i].startMs, c.expected[i].start) << i;
            EXPECT_DOUBLE_EQ (notes[i].lengthMs, c.expected[i].length) << i;
        }
    }
}

// releaseIndices gives, for each event, the index of the note-off that ends it. Note-offs and
// unreleased note-ons get events.size() instead. Pairing needs the same note and channel, and an
// off counts only if it comes after the on.
TEST (NoteEditorModel, ReleaseSearchTable)
{
    constexpr size_t none = std::numeric_limits<size_t>::max();
    struct Case
    {
        const char* name;
        KeySequence sequence;
        std::vector<size_t> expected; // none stands for events.size()
    };
    const Case cases[] = {
        { "a note-on pairs with the next note-off of its note",
          clip ({ { true, 60, 0 }, { false, 61, 10 }, { false, 60, 10 }, { false, 60, 10 } }), { 2, none, none, none } },
        { "two strikes before one release both end there",
          clip ({ { true, 60, 0 }, { true, 60, 10 }, { false, 60, 10 }, { true, 60, 10 } }), { 2, 2, none, none } },
        { "another channel's note-off does not end it",
          clip ({ { true, 60, 0 }, { false, 60, 5, 0, 2 }, { false, 60, 5 } }), { 2, none, none } },
        { "a note-off before the note-on does not count", clip ({ { false, 60, 0 }, { true, 60, 10 } }), { none, none } },
        { "notes and channels outside a clip's ranges pair among themselves",
          clip ({ { true, 200, 0, 100, 17 }, { false, 200, 5, 0, 1 }, { false, 200, 5, 0, 17 }, { true, -1, 5, 100, 0 },
                  { false, -1, 5, 0, 0 } }),
          { 2, none, none, 4, none } },
        { "nothing to pair", clip ({}), {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto expected = c.expected;
        // The none entries are swapped for this case's event count, because that count differs
        // from row to row.
        for (auto& index : expected)
            if (index == none)
                index = c.sequence.events.size();
        EXPECT_EQ (releaseIndices (c.sequence.events), expected);
    }
}

// The pairing as the editor did it before, one search forward per note-on, against a long clip of every
// note and channel struck, released, struck twice and left unreleased.
TEST (NoteEditorModel, ReleaseSearchMatchesTheForwardSearch)
{
    // Builds 20000 random events: 128 notes, channels 1..16, and about two in three note-ons. It
    // then compares each index with a plain quadratic search for the first later matching
    // note-off.
    std::vector<ClipEvent> events;
    uint32_t seed = 12345;
    const auto next = [&seed] (uint32_t range) {
        // A linear congruential step from a fixed seed, so every run uses the same events and any
        // failure can be reproduced.
        seed = seed * 1664525u + 1013904223u;
        // Drops the low 8 bits before the modulo and takes the higher state bits.
        return (int) ((seed >> 8) % range);
    };
    for (int i = 0; i < 20000; ++i)
        events.push_back ({ next (128), 100, 1 + next (16), next (3) != 0, 1.0, false });

    const auto release = releaseIndices (events);
    ASSERT_EQ (release.size(), events.size());
    size_t unreleased = 0;
    for (size_t i = 0; i < events.size(); ++i)
    {
        size_t j = events.size();
        if (events[i].noteOn)
            for (j = i + 1; j < events.size(); ++j)
                if (! events[j].noteOn && events[j].note == events[i].note && events[j].channel == events[i].channel)
                    break;
        ASSERT_EQ (release[i], j) << i;
        unreleased += events[i].noteOn && j == events.size() ? 1 : 0;
    }
    // Makes sure the data really contains note-ons with no release, so the events.size() result is
    // also tested.
    EXPECT_GT (unreleased, 0u);
}

// Out-of-range values are clamped: pitch 140 → 127 and -3 → 0, velocity 0 → 1 and 300 → 127,
// channel 0 → 1 and 40 → 16. The muted flag is kept.
TEST (NoteEditorModel, LoadingClampsWhatAClipMayHold)
{
    const auto notes = notesFromSequence (
        clip ({ { true, 140, 0, 0, 0, true }, { false, 140, 10, 0, 0 }, { true, -3, 0, 300, 40 }, { false, -3, 10, 0, 40 } }),
        0.0, 120.0);
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_EQ (notes[0].pitch, 127);
    EXPECT_EQ (notes[0].velocity, 1);
    EXPECT_EQ (notes[0].channel, 1);
    EXPECT_TRUE (notes[0].muted);
    EXPECT_EQ (notes[1].pitch, 0);
    EXPECT_EQ (notes[1].velocity, 127);
    EXPECT_EQ (notes[1].channel, 16);
}

TEST (NoteEditorModel, ExportTrimsSameNotesAndOrdersEvents)
{
    // The pair from the load table: 0..200 and 100..200 on one pitch.
    const auto s = exportNotes ({ modelNote (60, 0, 200), modelNote (60, 100, 100) }, 120.0, 0.0);
    struct Expected
    {
        bool on;
        double waitMs;
    };
    // The first release moves 0.5 ms early, to 99.5, so the second strike at 100 comes after it.
    // That second strike then waits 0.5, and its release comes 100 later at 200.
    const Expected expected[] = { { true, 0 }, { false, 99.5 }, { true, 0.5 }, { false, 100 } };
    ASSERT_EQ (s.events.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (s.events[i].noteOn, expected[i].on);
        EXPECT_DOUBLE_EQ (s.events[i].waitMs, expected[i].waitMs);
        EXPECT_EQ (s.events[i].velocity, expected[i].on ? 100 : 0);
    }
    EXPECT_EQ (s.noteCount, 2);
}

TEST (NoteEditorModel, ExportWritesReleasesFirstAndNeverWaitsBackwards)
{
    // 62 ends exactly where 64 starts; a 0.2 ms note is written 1 ms long; a note at a negative-free order.
    const auto s = exportNotes ({ modelNote (64, 100, 50), modelNote (62, 0, 100), modelNote (67, 300, 0.2, 3, 200, true) }, 90.0, 400.0);
    ASSERT_EQ (s.events.size(), 6u);
    EXPECT_TRUE (s.events[0].noteOn);
    EXPECT_EQ (s.events[0].note, 62);
    EXPECT_FALSE (s.events[1].noteOn); // the release of 62 at 100 before the strike of 64 at 100
    EXPECT_EQ (s.events[1].note, 62);
    EXPECT_TRUE (s.events[2].noteOn);
    EXPECT_DOUBLE_EQ (s.events[2].waitMs, 0.0);
    EXPECT_DOUBLE_EQ (s.events[5].waitMs, 1.0);
    EXPECT_EQ (s.events[4].velocity, 127);
    EXPECT_EQ (s.events[4].channel, 3);
    EXPECT_TRUE (s.events[4].muted && s.events[5].muted);
    for (const auto& e : s.events)
        EXPECT_GE (e.waitMs, 0.0);
    EXPECT_DOUBLE_EQ (s.bpm, 90.0);
    EXPECT_DOUBLE_EQ (s.tailMs, 400.0);
}

// A single note, or two notes starting 20 ms apart, gets a tail of 0. Starts 60 ms apart keep the
// given 300 ms tail.
TEST (NoteEditorModel, ExportClearsTheTailOfSingleNotesAndChordsOnly)
{
    EXPECT_DOUBLE_EQ (exportNotes ({ modelNote (60, 0, 100) }, 120.0, 300.0).tailMs, 0.0);
    EXPECT_DOUBLE_EQ (exportNotes ({ modelNote (60, 0, 100), modelNote (64, 20, 100) }, 120.0, 300.0).tailMs, 0.0);
    EXPECT_DOUBLE_EQ (exportNotes ({ modelNote (60, 0, 100), modelNote (64, 60, 100) }, 120.0, 300.0).tailMs, 300.0);
}

TEST (NoteEditorModel, LoadingAnExportGivesTheNotesBack)
{
    const std::vector<EditorNote> notes { modelNote (60, 0, 250), modelNote (64, 125.25, 80, 2, 33), modelNote (67, 125.25, 500, 1, 127, true) };
    // The round trip runs at 100 BPM. Each original is searched for in the result with find_if, so
    // the test does not depend on note order.
    const auto back = notesFromSequence (exportNotes (notes, 100.0, 0.0), 0.0, 100.0);
    ASSERT_EQ (back.size(), 3u);
    for (const auto& n : notes)
        EXPECT_NE (std::find_if (back.begin(), back.end(), [&] (const EditorNote& b) {
                       return b.pitch == n.pitch && b.channel == n.channel && b.velocity == n.velocity
                           && b.muted == n.muted && std::abs (b.startMs - n.startMs) < 1e-9
                           && std::abs (b.lengthMs - n.lengthMs) < 1e-9;
                   }), back.end()) << n.pitch;
}

// The golden value pins the hash exactly, so any change to how events or fields feed the hash
// fails here. A copy hashes the same, while a mute, a tempo change or a tail change each give a
// different hash.
TEST (NoteEditorModel, HashIsGoldenAndSeesMutesAndTempo)
{
    const auto base = clip ({ { true, 60, 0, 100 }, { false, 60, 250.4 }, { true, 64, 10.6, 90, 2 }, { false, 64, 100 } },
                            120.0, 500.0);
    EXPECT_EQ (hashKeySequence (base), 1760771929305529187ull);
    EXPECT_EQ (hashKeySequence (base), hashKeySequence (KeySequence (base)));

    auto muted = base;
    muted.events[2].muted = true;
    EXPECT_NE (hashKeySequence (muted), hashKeySequence (base));
    auto faster = base;
    faster.bpm = 121.0;
    EXPECT_NE (hashKeySequence (faster), hashKeySequence (base));
    auto longer = base;
    longer.tailMs = 501.0;
    EXPECT_NE (hashKeySequence (longer), hashKeySequence (base));
}

TEST (NoteEditorModel, SelectedNoteColourIsPulledTowardSelectionAndLightened)
{
    const juce::Colour themeNote (0xfff4b03cu), selected (0xff64c8ffu);
    // The expected channels are first mixed 15% toward the selection colour. Then each one's
    // distance from 255 is scaled by 0.625, which lightens it. Alpha stays 255, and a first
    // argument of 2 gives a different colour from 1.
    const auto c = selectedNoteColour (1, themeNote, selected);
    const auto mixed = themeNote.interpolatedWith (selected, 0.15f);
    EXPECT_EQ (c.getRed(), (juce::uint8) (255 - (int) ((255 - mixed.getRed()) * 0.625)));
    EXPECT_EQ (c.getBlue(), (juce::uint8) (255 - (int) ((255 - mixed.getBlue()) * 0.625)));
    EXPECT_EQ (c.getAlpha(), 255);
    EXPECT_NE (selectedNoteColour (2, themeNote, selected), c);
}

// resolveOverlaps fills starts, lengths and swallowed for each note and returns whether anything
// changed. Only notes with the same pitch and channel interact. Equal starts: index 1 wins, and
// note 0 moves to 300, the end of note 1, keeping its end at 400 (length 100). Gap row: note 2
// (50..550) starts after winner 0 at 100 and is cut at winner 1's start of 200.
TEST (NoteEditorModel, OverlapRuleTable)
{
    struct Case
    {
        const char* name;
        std::vector<EditorNote> notes;
        std::set<int> priority;
        bool changed;
        std::vector<Span> result;      // per note
        std::vector<bool> swallowed;
    };
    const Case cases[] = {
        { "earlier unselected note is cut at the later one", { modelNote (60, 0, 1000), modelNote (60, 500, 1000) }, {}, true,
          { { 0, 500 }, { 500, 1000 } }, { false, false } },
        { "a selected earlier note pushes the later one back", { modelNote (60, 0, 1000), modelNote (60, 500, 1000) }, { 0 }, true,
          { { 0, 1000 }, { 1000, 500 } }, { false, false } },
        { "a selected note swallows the note inside it", { modelNote (60, 0, 1000), modelNote (60, 200, 600) }, { 0 }, true,
          { { 0, 1000 }, { 200, 600 } }, { false, true } },
        { "other channels overlap freely", { modelNote (60, 0, 1000), modelNote (60, 500, 1000, 2) }, {}, false,
          { { 0, 1000 }, { 500, 1000 } }, { false, false } },
        { "equal starts: the higher index wins", { modelNote (60, 100, 300), modelNote (60, 100, 200) }, {}, true,
          { { 300, 100 }, { 100, 200 } }, { false, false } },
        { "a 0.4 ms remainder is swallowed", { modelNote (60, 0, 100.4), modelNote (60, 0.4, 100) }, { 1 }, true,
          { { 0, 100.4 }, { 0.4, 100 } }, { true, false } },
        { "a 0.5 ms remainder stays", { modelNote (60, 0, 100.5), modelNote (60, 0.5, 100) }, { 1 }, true,
          { { 0, 0.5 }, { 0.5, 100 } }, { false, false } },
        { "lengths below 1 ms are raised", { modelNote (60, 0, 0.2) }, {}, false, { { 0, 1 } }, { false } },
        { "a note in a gap between two winners ends at the next", { modelNote (60, 0, 100), modelNote (60, 200, 100), modelNote (60, 50, 500) },
          { 0, 1 }, true, { { 0, 100 }, { 200, 100 }, { 100, 100 } }, { false, false, false } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<double> starts, lengths;
        std::vector<bool> swallowed;
        EXPECT_EQ (resolveOverlaps (c.notes, c.priority, starts, lengths, swallowed), c.changed);
        ASSERT_EQ (starts.size(), c.notes.size());
        for (size_t i = 0; i < c.notes.size(); ++i)
        {
            EXPECT_EQ (swallowed[i], c.swallowed[i]) << i;
            // A swallowed note's span is not checked; only its flag is.
            if (! swallowed[i])
            {
                EXPECT_NEAR (starts[i], c.result[i].start, 1e-9) << i;
                EXPECT_NEAR (lengths[i], c.result[i].length, 1e-9) << i;
            }
        }
    }
}

TEST (NoteEditorModel, ClipExtentTable)
{
    struct Case
    {
        const char* name;
        double loopMs, lastEnd, contentEnd, tail, visibleEnd;
        double clip, timeline;
    };
    const Case cases[] = {
        { "empty clip is one bar", 0, 0, 0, 0, 2000, 2000, 2000 },
        { "loaded end holds while notes end before it", 0, 800, 3000, 2200, 2000, 3000, 3500 },
        { "notes past the loaded end extend it", 0, 3500, 3000, 0, 2000, 3500, 4000 },
        { "a loop length wins", 4000, 800, 3000, 0, 2000, 4000, 4000 },
        { "the visible end extends the timeline", 0, 100, 100, 0, 9000, 100, 9000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // With nothing loaded, the clip is one bar: 4 beats of 500 ms at 120 BPM, which is 2000
        // ms. A loop length of 4000 outweighs the content end of 3000, and notes ending at 3500
        // extend a loaded end of 3000.
        EXPECT_DOUBLE_EQ (clipLength (c.loopMs, c.lastEnd, c.contentEnd, 120.0, 4.0), c.clip);
        EXPECT_DOUBLE_EQ (timelineLength (c.tail, c.lastEnd, 120.0, c.visibleEnd, c.loopMs), c.timeline);
    }
    // With every input at zero, the timeline is still 1500 ms.
    EXPECT_DOUBLE_EQ (timelineLength (0, 0, 120.0, 0, 0), 1500.0);
}

// A drawn note reaches the pointer's end within the timeline and never drops below the minimum, also when
// it was drawn at the timeline's end and is dragged longer.
TEST (NoteEditorModel, DrawnNoteLengthTable)
{
    struct Case
    {
        const char* name;
        double start, end, timeline, minimum, expected;
    };
    // Row 2: the pointer at 2500 is capped at the timeline of 2000, so the length is 500. Row 5:
    // only 2.34 ms is left before the timeline end, which is below the 5 ms minimum, so the
    // minimum wins. Rows 6 and 7 keep the 500 ms minimum past the timeline end.
    const Case cases[] = {
        { "up to the pointer's end", 100, 600, 2000, 5, 500 },
        { "not past the timeline", 1500, 2500, 2000, 5, 500 },
        { "left of its start: the minimum", 1000, 900, 2000, 125, 125 },
        { "short of the minimum: the minimum", 1000, 1050, 2000, 125, 125 },
        { "drawn 2.34 ms before the timeline end, no grid", 1997.66, 2100, 2000, 5, 5 },
        { "drawn at the timeline end on a beat grid", 2000, 2500, 2000, 500, 500 },
        { "drawn a little before the end on a beat grid", 1900, 2500, 2000, 500, 500 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_DOUBLE_EQ (drawnNoteLength (c.start, c.end, c.timeline, c.minimum), c.expected);
    }
}

TEST (NoteEditorModel, ViewClampTables)
{
    struct TimeCase
    {
        double start, end, timeline, expectStart, expectEnd;
    };
    // A 20 ms span widens to 50, and so does a zero span. -50..500 shifts to 0..550, and
    // 2900..3100 shifts back to 2800..3000, each keeping its span. 0..9000 is cut to the timeline.
    // A NaN start gives 0..50.
    const TimeCase times[] = {
        { 100, 120, 3000, 100, 150 },  { -50, 500, 3000, 0, 550 },    { 2900, 3100, 3000, 2800, 3000 },
        { 0, 9000, 3000, 0, 3000 },    { std::nan (""), 40, 3000, 0, 50 }, { 10, 10, 3000, 10, 60 },
    };
    for (const auto& c : times)
    {
        SCOPED_TRACE (c.start);
        const auto r = clampTimeRange ({ c.start, c.end }, c.timeline);
        EXPECT_DOUBLE_EQ (r.startMs, c.expectStart);
        EXPECT_DOUBLE_EQ (r.endMs, c.expectEnd);
    }

    struct PitchCase
    {
        double lowest, count, grid;
        double expectLowest, expectCount;
        int lowVisible, highVisible;
    };
    // A count of 2 rises to 4. Lowest 120 with count 25 shifts down to 103, so the top is 127. -5
    // shifts up to 0, and a count of 300 is capped at 128. The third value also limits the count:
    // 50 stays 50 and 3 becomes 4. A fractional lowest of 60.5 shows keys 60..72.
    const PitchCase pitches[] = {
        { 48, 2, 200, 48, 4, 48, 51 },        { 120, 25, 200, 103, 25, 103, 127 }, { -5, 25, 200, 0, 25, 0, 24 },
        { 0, 300, 0, 0, 128, 0, 127 },        { 10, 100, 50, 10, 50, 10, 59 },      { 10, 100, 3, 10, 4, 10, 13 },
        { 60.5, 12, 200, 60.5, 12, 60, 72 },
    };
    for (const auto& c : pitches)
    {
        SCOPED_TRACE (c.lowest);
        const auto r = clampPitchRange (c.lowest, c.count, c.grid);
        EXPECT_DOUBLE_EQ (r.lowest, c.expectLowest);
        EXPECT_DOUBLE_EQ (r.count, c.expectCount);
        EXPECT_EQ (r.lowestVisible, c.lowVisible);
        EXPECT_EQ (r.highestVisible, c.highVisible);
    }
}

TEST (NoteEditorModel, FitTables)
{
    // With no notes, the view is 46..74, the same range the key tests start from.
    const auto empty = fitPitchRange ({}, 300);
    EXPECT_EQ (empty.lowestVisible, 46);
    EXPECT_EQ (empty.highestVisible, 74);

    struct Case
    {
        std::vector<int> pitches;
        int low, high;
    };
    // A single 60 gives 54..66. A single 127 or 0 is pushed against the range edge, giving
    // 118..127 or 0..9.
    const Case cases[] = { { { 60 }, 54, 66 }, { { 48, 72 }, 46, 74 }, { { 127 }, 118, 127 }, { { 0 }, 0, 9 }, { { 60, 64 }, 56, 68 } };
    for (const auto& c : cases)
    {
        std::vector<EditorNote> notes;
        for (int p : c.pitches)
            notes.push_back (modelNote (p, 0, 100));
        const auto r = fitPitchRange (notes, 300);
        EXPECT_EQ (r.lowestVisible, c.low) << c.pitches.front();
        EXPECT_EQ (r.highestVisible, c.high) << c.pitches.front();
    }

    // An empty clip fits one bar, so 3 beats per bar give 1500. A loop end of 4000 wins over
    // content ending at 3000, but content at 5000 goes past the loop.
    EXPECT_DOUBLE_EQ (fitTimeEnd (0, 0, 120, 4), 2000);
    EXPECT_DOUBLE_EQ (fitTimeEnd (0, 0, 120, 3), 1500);
    EXPECT_DOUBLE_EQ (fitTimeEnd (600, 0, 120, 4), 1500);
    EXPECT_DOUBLE_EQ (fitTimeEnd (3000, 0, 120, 4), 3500);
    EXPECT_DOUBLE_EQ (fitTimeEnd (3000, 4000, 120, 4), 4000);
    EXPECT_DOUBLE_EQ (fitTimeEnd (5000, 4000, 120, 4), 5000);
}

TEST (NoteEditorModel, SnapTable)
{
    // 190 / 125 = 1.52 snaps to 250. The exact half 187.5 goes up to 250, and -62.5 goes to -125,
    // away from zero. A grid of 0 leaves the value as it is.
    const double cases[][3] = { { 190, 125, 250 }, { 187.5, 125, 250 }, { 62.4, 125, 0 }, { -62.5, 125, -125 },
                                { 190, 1, 190 },   { 190, 0, 190 },     { 333.3, 166.6667, 333.3334 } };
    for (const auto& c : cases)
        EXPECT_NEAR (snapToGrid (c[0], c[1]), c[2], 1e-9) << c[0] << " on " << c[1];
}

TEST (NoteEditorModel, ClipFileNamesTable)
{
    // .mid, .midi and .alc are accepted in any letter case and after either kind of path
    // separator. A directory named x.mid, a bare "mid", a trailing .txt and an empty path are all
    // rejected.
    const std::pair<const char*, bool> cases[] = { { "/tmp/a.mid", true },     { "/tmp/A.MIDI", true }, { "C:\\x\\take.Alc", true },
                                                   { "/tmp/notes.txt", false }, { "/tmp/mid", false },   { "/tmp/a.mid.txt", false },
                                                   { "/tmp/x.mid/readme", false }, { "", false } };
    for (const auto& [path, accepted] : cases)
        EXPECT_EQ (isClipFileName (path), accepted) << path;
}
