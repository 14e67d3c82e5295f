#include "processor/ClipData.h"

#include <algorithm>
#include <cstddef>

bool KeySequence::updateNoteStats()
{
    NoteStats stats;
    for (const auto& e : events)
        stats.add (e);
    return takeNoteStats (stats);
}

bool KeySequence::takeNoteStats (const NoteStats& stats) noexcept
{
    noteCount = stats.noteCount;
    waitsMs = stats.endMs;
    leadingRun = stats.leadingRun;
    singleNote = (noteCount == 1);
    chord = noteCount >= 2 && ! stats.onAfterOff && stats.lastOnMs - stats.firstOnMs <= chordWindowMs;

    if (singleNote || chord)
        tailMs = 0.0;

    return singleNote;
}

namespace
{
// One event of a merge at its absolute time on the receiving clip's time line; source 0 is the receiving
// clip, 1 the merged one.
struct TimedClipEvent
{
    double timeMs = 0.0;
    int source = 0;
    ClipEvent event;
};
} // namespace

void KeySequence::merge (const KeySequence& other)
{
    if (other.events.empty())
        return;

    if (events.empty())
    {
        *this = other;
        return;
    }

    // The merged clip's milliseconds are at its own tempo; at ours they last other.bpm / bpm as long.
    const double ratio = (other.bpm > 0.0 && bpm > 0.0) ? other.bpm / bpm : 1.0;

    std::vector<TimedClipEvent> timed;
    timed.reserve (events.size() + other.events.size());

    double endOwn = 0.0;
    for (const auto& e : events)
    {
        endOwn += e.waitMs;
        timed.push_back ({ endOwn, 0, e });
    }

    double endOther = 0.0;
    for (const auto& e : other.events)
    {
        endOther += ratio * e.waitMs;
        timed.push_back ({ endOther, 1, e });
    }

    // Each clip's times already run in order (waits are never negative), so one stable merge of the two
    // runs, in linear time, orders them by time with this clip's events first at equal times.
    std::inplace_merge (timed.begin(), timed.begin() + (std::ptrdiff_t) events.size(), timed.end(),
                        [] (const TimedClipEvent& a, const TimedClipEvent& b) { return a.timeMs < b.timeMs; });

    // A merged clip at a faster tempo than this one stretches its waits by up to 999 times. Each wait is
    // capped where it is stored, as a reload of the project would cap it, so the clip keeps its timing.
    events.clear();
    double previous = 0.0;
    for (const auto& t : timed)
    {
        auto e = t.event;
        e.waitMs = std::min (t.timeMs - previous, maxWaitMs);
        previous = t.timeMs;
        events.push_back (e);
    }

    tailMs = std::clamp (std::max (tailMs + endOwn, ratio * other.tailMs + endOther) - previous, 0.0, maxTailMs);
    updateNoteStats();
}
