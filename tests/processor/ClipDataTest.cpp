/*
 * Checks the clip statistics that KeySequence::updateNoteStats derives: note count, the
 * single-note and chord flags, the tail kept or cleared, and the leading run. Each is compared
 * against small hand-built clips. The leading run is also gathered by feeding NoteStats one event
 * at a time, and both paths must give the same count. The remaining tests pin the
 * brace-initialiser order and the defaults of ClipEvent and KeySequence.
 */
#include "processor/ClipData.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct Ev
{
    bool on;
    double waitMs;
};

// Every event is pitch 60 on channel 1, velocity 100 when on and 0 when off, unmuted, so cases
// differ only in order and waits.
KeySequence makeClip (std::initializer_list<Ev> events, double tailMs)
{
    KeySequence s;
    for (const auto& e : events)
        s.events.push_back ({ 60, e.on ? 100 : 0, 1, e.on, e.waitMs, false });
    s.tailMs = tailMs;
    return s;
}
} // namespace

TEST (ClipData, NoteStatsTable)
{
    struct Case
    {
        const char* name;
        KeySequence clip;
        int noteCount;
        bool single, chord;
        double tailAfter;
    };

    // From the table, a single note or a chord clears the tail (40 becomes 0), while other clips
    // keep it. In the chord case the note-ons sit at 0, 20 and 50 ms, a 50 ms span, so 50 ms
    // counts as a chord and 50.5 ms does not.
    const Case cases[] = {
        { "empty keeps its tail", makeClip ({}, 75.0), 0, false, false, 75.0 },
        { "one note", makeClip ({ { true, 0 }, { false, 200 } }, 40.0), 1, true, false, 0.0 },
        { "span of exactly 50 ms is a chord",
          makeClip ({ { true, 0 }, { true, 20 }, { true, 30 }, { false, 100 }, { false, 0 }, { false, 0 } }, 40.0),
          3, false, true, 0.0 },
        { "50.5 ms apart is no chord", makeClip ({ { true, 0 }, { true, 50.5 }, { false, 100 }, { false, 0 } }, 40.0),
          2, false, false, 40.0 },
        { "note-on after a note-off is no chord", makeClip ({ { true, 0 }, { false, 5 }, { true, 10 } }, 40.0),
          2, false, false, 40.0 },
        { "only note-offs", makeClip ({ { false, 0 }, { false, 10 } }, 40.0), 0, false, false, 40.0 },
    };

    // Taken by copy because updateNoteStats changes the clip, and the table is const.
    for (auto c : cases)
    {
        SCOPED_TRACE (c.name);
        // The return value matches singleNote in every case.
        const bool result = c.clip.updateNoteStats();
        EXPECT_EQ (result, c.single);
        EXPECT_EQ (c.clip.noteCount, c.noteCount);
        EXPECT_EQ (c.clip.singleNote, c.single);
        EXPECT_EQ (c.clip.chord, c.chord);
        EXPECT_DOUBLE_EQ (c.clip.tailMs, c.tailAfter);
    }
}

// The leading run: the first events while they are note-ons of the first one's channel and pitch, all but
// the first of no wait; the same whether gathered over the clip or from statistics handed over.
TEST (ClipData, LeadingRunOfOnePitchAtOneTime)
{
    struct Case
    {
        const char* name;
        std::vector<ClipEvent> events;
        int leadingRun;
    };
    const ClipEvent on { 64, 100, 2, true, 0.0 };
    const ClipEvent off { 64, 0, 2, false, 0.0 };
    // Copies the event, applies the change to the copy and returns it, so each case differs from
    // `on` in one field.
    auto with = [] (ClipEvent e, auto change)
    {
        change (e);
        return e;
    };
    const Case cases[] = {
        { "empty", {}, 0 },
        { "a note-off first", { off, on, on }, 0 },
        { "after a first wait, to the note-off", { with (on, [] (ClipEvent& e) { e.waitMs = 12.5; }), on, on, off, on }, 3 },
        { "to another pitch", { on, on, with (on, [] (ClipEvent& e) { e.note = 65; }), on }, 2 },
        { "to another channel", { on, with (on, [] (ClipEvent& e) { e.channel = 3; }), on }, 1 },
        { "to a wait", { on, on, with (on, [] (ClipEvent& e) { e.waitMs = 0.001; }) }, 2 },
        { "a channel out of range", { with (on, [] (ClipEvent& e) { e.channel = 17; }), on }, 0 },
        { "the whole clip", { on, on, on, on }, 4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KeySequence q;
        q.events = c.events;
        q.updateNoteStats();
        EXPECT_EQ (q.leadingRun, c.leadingRun);
        // The same events fed one by one must reach the same run as the whole-clip pass.
        NoteStats gathered;
        for (const auto& e : c.events)
            gathered.add (e);
        EXPECT_EQ (gathered.leadingRun, c.leadingRun);
    }
}

TEST (ClipData, MutedEventsCountLikeAnyOther)
{
    auto clip = makeClip ({ { true, 0 }, { true, 10 }, { false, 100 }, { false, 0 } }, 10.0);
    // Muting the second note-on still leaves two notes 10 ms apart, which counts as a chord.
    clip.events[1].muted = true;
    clip.updateNoteStats();
    EXPECT_EQ (clip.noteCount, 2);
    EXPECT_TRUE (clip.chord);
}

TEST (ClipData, DefaultClipIsEmptyAt120Bpm)
{
    const KeySequence s;
    EXPECT_FALSE (s.hasClip());
    EXPECT_DOUBLE_EQ (s.bpm, 120.0);
    EXPECT_DOUBLE_EQ (s.tailMs, 0.0);
}

// The event keeps its fields in a compact order of its own; the brace form still reads
// { note, velocity, channel, noteOn, waitMs, muted }, and a default event is note 60 at velocity 100.
TEST (ClipData, EventBraceFormAndDefaults)
{
    const ClipEvent e { 61, 90, 3, false, 12.5, true };
    EXPECT_EQ (e.note, 61);
    EXPECT_EQ (e.velocity, 90);
    EXPECT_EQ (e.channel, 3);
    EXPECT_FALSE (e.noteOn);
    EXPECT_EQ (e.waitMs, 12.5);
    EXPECT_TRUE (e.muted);

    // Leaving out the last initialiser gives muted false, and channel 16 is kept as given.
    const ClipEvent shortForm { 62, 0, 16, true, 7.0 };
    EXPECT_FALSE (shortForm.muted);
    EXPECT_EQ (shortForm.channel, 16);

    const ClipEvent d;
    EXPECT_EQ (d.note, 60);
    EXPECT_EQ (d.velocity, 100);
    EXPECT_EQ (d.channel, 1);
    EXPECT_TRUE (d.noteOn);
    EXPECT_EQ (d.waitMs, 0.0);
    EXPECT_FALSE (d.muted);
}
