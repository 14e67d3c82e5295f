#pragma once

// Clip events written the short way, and checks of recorded ones, for the engine's tests.

#include "processor/ClipData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace vexillo::test
{
// The note of a clip's first event; -1 for an empty clip.
inline int firstNote (const KeySequence& s) { return s.events.empty() ? -1 : s.events.front().note; }

// A note-on at velocity 100 or a note-off, waitMs after the event before it.
inline ClipEvent on (int note, double waitMs, int channel = 1) { return { note, 100, channel, true, waitMs, false }; }
inline ClipEvent off (int note, double waitMs, int channel = 1) { return { note, 0, channel, false, waitMs, false }; }

// The shape of unevenNotes' phrase: the first note struck up to startMs in, each next one up to gapMs
// after the one before (struck with it one time in togetherOneIn), held 0.3 ms to longestMs, pitches
// lowPitch to lowPitch + 47.
struct UnevenNotes
{
    int notes;
    double startMs;
    double gapMs;
    unsigned togetherOneIn;
    double longestMs;
    int lowPitch;
};

// Notes of uneven lengths and gaps (some struck together, some overlapping on one pitch) on channels 1 to
// 3 at every velocity, as a reader stores them: times in order, note-offs first at one time. Seeded: the
// same arguments give the same clip.
inline KeySequence unevenNotes (unsigned seed, const UnevenNotes& shape, double bpm, double tailMs)
{
    std::mt19937 random (seed);
    auto uniform = [&] (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (random); };
    struct Timed
    {
        double t;
        ClipEvent e;
    };
    std::vector<Timed> timed;
    double t = uniform (0.0, shape.startMs);
    for (int i = 0; i < shape.notes; ++i)
    {
        if (random() % shape.togetherOneIn != 0)
            t += uniform (0.0, shape.gapMs);
        const int pitch = shape.lowPitch + (int) (random() % 48);
        const int channel = 1 + (int) (random() % 3);
        const double length = uniform (0.3, shape.longestMs);
        timed.push_back ({ t, { pitch, 1 + (int) (random() % 127), channel, true, 0.0 } });
        timed.push_back ({ t + length, { pitch, 0, channel, false, 0.0 } });
    }
    std::stable_sort (timed.begin(), timed.end(), [] (const Timed& a, const Timed& b)
                      { return a.t < b.t || (a.t == b.t && ! a.e.noteOn && b.e.noteOn); });
    KeySequence q;
    double last = 0.0;
    for (auto& x : timed)
    {
        x.e.waitMs = x.t - last;
        last = x.t;
        q.events.push_back (x.e);
    }
    q.bpm = bpm;
    q.tailMs = tailMs;
    q.updateNoteStats();
    return q;
}

// A clip of that many events, note 60 struck and released in turn 1 ms apart: a size, not a phrase.
inline KeySequence clipOfEvents (size_t events)
{
    KeySequence clip;
    clip.events.reserve (events);
    for (size_t i = 0; i < events; ++i)
        clip.events.push_back ({ 60, i % 2 == 0 ? 100 : 0, 1, i % 2 == 0, 1.0, false });
    clip.updateNoteStats();
    return clip;
}

// Every note-off of the clip closes a note-on before it on its channel and pitch.
inline bool everyReleaseHasItsNote (const KeySequence& clip)
{
    std::array<std::array<int, 128>, 17> open {};
    for (const auto& e : clip.events)
    {
        auto& count = open[(size_t) e.channel][(size_t) e.note];
        if (e.noteOn)
            ++count;
        else if (count-- == 0)
            return false;
    }
    return true;
}

// Each event's time from the clip's start, in ms.
inline std::vector<double> absoluteTimes (const std::vector<ClipEvent>& events)
{
    std::vector<double> t;
    double sum = 0.0;
    for (const auto& e : events)
        t.push_back (sum += e.waitMs);
    return t;
}

struct Expected
{
    int note;
    bool noteOn;
    double waitMs;
};

// The events are exactly these notes, in this order, with these waits.
inline void expectEvents (const std::vector<ClipEvent>& events, std::initializer_list<Expected> expected)
{
    ASSERT_EQ (events.size(), expected.size());
    size_t i = 0;
    for (const auto& e : expected)
    {
        SCOPED_TRACE ("event " + std::to_string (i));
        EXPECT_EQ (events[i].note, e.note);
        EXPECT_EQ (events[i].noteOn, e.noteOn);
        EXPECT_NEAR (events[i].waitMs, e.waitMs, 1e-6);
        ++i;
    }
}
} // namespace vexillo::test
