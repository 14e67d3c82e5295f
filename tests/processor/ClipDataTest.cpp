#include "processor/PluginProcessor.h"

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
