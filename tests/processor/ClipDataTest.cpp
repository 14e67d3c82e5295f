#include "processor/ClipData.h"

#include <gtest/gtest.h>

namespace
{
struct Ev
{
    bool on;
    double waitMs;
};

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

    for (auto c : cases)
    {
        SCOPED_TRACE (c.name);
        const bool result = c.clip.updateNoteStats();
        EXPECT_EQ (result, c.single);
        EXPECT_EQ (c.clip.noteCount, c.noteCount);
        EXPECT_EQ (c.clip.singleNote, c.single);
        EXPECT_EQ (c.clip.chord, c.chord);
        EXPECT_DOUBLE_EQ (c.clip.tailMs, c.tailAfter);
    }
}

TEST (ClipData, MutedEventsCountLikeAnyOther)
{
    auto clip = makeClip ({ { true, 0 }, { true, 10 }, { false, 100 }, { false, 0 } }, 10.0);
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
