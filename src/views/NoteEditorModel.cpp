/*
 * Converts between clip events and editor notes, and computes the extents and clamps the note
 * editor draws with. notesFromSequence turns events into absolute times with eventTimesMs, pairs
 * each note-on with a note-off using releaseIndices, and builds one EditorNote per note-on.
 * exportNotes goes the other way: it trims overlapping same-pitch notes, emits on/off pairs and
 * sorts them back into relative waits. The other functions derive the clip, timeline and view
 * ranges from tempo, loop and content end, settle overlaps within each pitch and channel, and snap
 * to the grid. No function keeps state between calls.
 */
#include "views/NoteEditorModel.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <utility>

// Folds every event's note, velocity, channel, wait, on/off and mute flag, then the tail and
// tempo, into one polynomial hash in unsigned arithmetic, so overflow wraps modulo 2^64 and event
// order affects the result.
uint64_t hashKeySequence (const KeySequence& sequence)
{
    constexpr uint64_t seed = 0x3ffffffffffe5ull;
    constexpr uint64_t mix = 131;
    constexpr uint64_t waitMix = 17161;
    constexpr uint64_t mutedMark = 7;
    constexpr double tempoResolution = 1000.0; // thousandths of a beat per minute tell tempos apart

    // llround makes waits and tail count in whole milliseconds. The tempo is scaled first, so
    // 120.0004 and 120.0 hash alike (120000) while 120.001 gives 120001.
    const auto rounded = [] (double v) { return (uint64_t) (int64_t) std::llround (v); };

    uint64_t h = seed;
    for (const auto& e : sequence.events)
    {
        // Casting through int64_t gives negative fields a well-defined unsigned value instead of
        // dropping the sign.
        h = ((h * mix + (uint64_t) (int64_t) e.note) * mix + (uint64_t) (int64_t) e.velocity) * mix
            + (uint64_t) (int64_t) e.channel;
        h = h * waitMix + rounded (e.waitMs) + (e.noteOn ? mix : 0);
        // An unmuted event adds no step, so only the muted flag's presence changes the sequence of
        // multiplications.
        if (e.muted)
            h = h * mix + mutedMark;
    }
    h = h * mix + rounded (sequence.tailMs);
    return h * mix + rounded (sequence.bpm * tempoResolution);
}

namespace noteeditor
{
bool isBlackKey (int note) noexcept
{
    // Adding 12 before the second modulo maps negative notes into 0..11. For example, -1 gives 11,
    // a white key, and 61 gives 1, a black key.
    const int pc = ((note % 12) + 12) % 12;
    return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

juce::Colour selectedNoteColour (int channel, juce::Colour themeNote, juce::Colour themeSelected)
{
    constexpr float towardSelection = 0.15f;
    constexpr double keptDistanceFromWhite = 0.625;

    // Channels 1 and below, including out-of-range values, fall back to the theme's note colour.
    const auto base = channel > 1 ? ::channelColour (channel) : themeNote;
    const auto mixed = base.interpolatedWith (themeSelected, towardSelection);
    // Keeps 62.5 % of each channel's distance from 255, truncating. A channel of 0 becomes 255 -
    // 159 = 96, and a channel of 255 stays 255.
    const auto lift = [] (juce::uint8 c) { return (juce::uint8) (255 - (int) ((255 - c) * keptDistanceFromWhite)); };
    return juce::Colour (lift (mixed.getRed()), lift (mixed.getGreen()), lift (mixed.getBlue()), mixed.getAlpha());
}

std::vector<double> eventTimesMs (const std::vector<ClipEvent>& events, double ratio)
{
    std::vector<double> times;
    times.reserve (events.size());
    double t = 0.0;
    for (const auto& e : events)
        times.push_back (t += std::isfinite (e.waitMs) ? ratio * e.waitMs : 0.0);
    return times;
}

double loadedTailMs (double tailMs) noexcept
{
    return std::isfinite (tailMs) && tailMs > 0.0 ? tailMs : 0.0;
}

double loadedTempoBpm (double bpm) noexcept
{
    return std::isfinite (bpm) && bpm > 0.0 ? bpm : 120.0;
}

std::vector<size_t> releaseIndices (const std::vector<ClipEvent>& events)
{
    const auto none = events.size();
    std::vector<size_t> release (events.size(), none);

    // The next note-off seen so far, walking back from the end, for each note and channel a clip holds;
    // values outside those ranges (no reader stores them) fall to a map so they still pair exactly.
    constexpr int notes = 128, channels = 16;
    // Flat table indexed by note * 16 + channel - 1; note 60 on channel 1 uses slot 960.
    std::vector<size_t> nextOff ((size_t) (notes * channels), none);
    std::map<std::pair<int, int>, size_t> nextOffOutside;
    const auto slot = [&] (const ClipEvent& e) -> size_t& {
        if (e.note >= 0 && e.note < notes && e.channel >= 1 && e.channel <= channels)
            return nextOff[(size_t) (e.note * channels + e.channel - 1)];
        // try_emplace inserts the "none" marker only on first use, and std::map nodes do not move,
        // so the returned reference stays valid.
        return nextOffOutside.try_emplace ({ e.note, e.channel }, none).first->second;
    };

    // The `i-- > 0` form counts down from size - 1 to 0 and runs no iteration for an empty list,
    // without unsigned wrap-around.
    for (auto i = events.size(); i-- > 0;)
    {
        auto& next = slot (events[i]);
        // A note-on reads the nearest later note-off without consuming it; only a note-off updates
        // the slot.
        if (events[i].noteOn)
            release[i] = next;
        else
            next = i;
    }
    return release;
}

std::vector<EditorNote> notesFromSequence (const KeySequence& sequence, double minimumEndMs, double tempoBpm)
{
    const auto& events = sequence.events;
    const auto times = eventTimesMs (events);
    const auto release = releaseIndices (events);
    // The clip end here is the last event's time; the tail is not added.
    const double clipEnd = events.empty() ? 0.0 : times.back();

    std::vector<EditorNote> notes;
    for (size_t i = 0; i < events.size(); ++i)
    {
        const auto& on = events[i];
        if (! on.noteOn)
            continue;

        double length = 0.0;
        const auto j = release[i];

        // A paired note spans to its note-off. Otherwise, at clip end 1000 and 120 BPM, an
        // unreleased note-on at 800 gets max(200, 500) = 500 ms, or 2000 - 800 = 1200 ms when
        // minimumEndMs is 2000.
        if (j < events.size())
            length = times[j] - times[i];
        else if (minimumEndMs > 0.0)
            length = std::max (clipEnd, minimumEndMs) - times[i];
        else
            length = std::max (clipEnd - times[i], beatMs (tempoBpm));

        EditorNote n;
        n.pitch = juce::jlimit (0, 127, on.note);
        n.velocity = juce::jlimit (1, 127, on.velocity);
        n.channel = juce::jlimit (1, 16, on.channel);
        n.startMs = times[i];
        n.lengthMs = std::max (length, minimumLoadedLengthMs);
        n.muted = on.muted;
        notes.push_back (n);
    }
    return notes;
}

KeySequence exportNotes (const std::vector<EditorNote>& notes, double tempoBpm, double tailMs)
{
    // Sorting a copy leaves the caller's list and its indices untouched.
    auto sorted = notes;
    std::stable_sort (sorted.begin(), sorted.end(), [] (const EditorNote& a, const EditorNote& b) {
        if (a.pitch != b.pitch)
            return a.pitch < b.pitch;
        if (a.channel != b.channel)
            return a.channel < b.channel;
        return a.startMs < b.startMs;
    });

    // After the sort, notes of one pitch and channel are adjacent in start order, so each is
    // compared only with the next. A note at 0 of length 100 followed by one at 80 is cut to 79.5
    // ms, and never below 1 ms.
    for (size_t i = 0; i + 1 < sorted.size(); ++i)
    {
        auto& first = sorted[i];
        const auto& second = sorted[i + 1];
        if (first.pitch == second.pitch && first.channel == second.channel
            && first.startMs + first.lengthMs > second.startMs - exportGapMs)
            first.lengthMs = std::max (second.startMs - exportGapMs - first.startMs, 1.0);
    }

    struct Timed
    {
        double timeMs;
        ClipEvent event;
    };
    std::vector<Timed> timed;
    timed.reserve (sorted.size() * 2);
    for (const auto& n : sorted)
    {
        ClipEvent on;
        on.note = n.pitch;
        on.velocity = juce::jlimit (1, 127, n.velocity);
        on.channel = n.channel;
        on.noteOn = true;
        on.muted = n.muted;
        timed.push_back ({ n.startMs, on });

        auto off = on;
        off.noteOn = false;
        off.velocity = 0;
        // The note-off always comes at least 1 ms after its note-on, even for zero or negative
        // lengths.
        timed.push_back ({ n.startMs + std::max (n.lengthMs, 1.0), off });
    }

    std::stable_sort (timed.begin(), timed.end(), [] (const Timed& a, const Timed& b) {
        if (a.timeMs != b.timeMs)
            return a.timeMs < b.timeMs;
        // At equal times a note-off sorts before a note-on, so a note ending exactly where the
        // same pitch restarts is released before the new strike. stable_sort keeps the pitch order
        // among equals.
        return ! a.event.noteOn && b.event.noteOn;
    });

    KeySequence result;
    result.events.reserve (timed.size());
    double previous = 0.0;
    for (const auto& te : timed)
    {
        auto e = te.event;
        // Waits are differences from the previous event. A note starting before 0 yields a wait of
        // 0 rather than a negative one.
        e.waitMs = std::max (te.timeMs - previous, 0.0);
        previous = te.timeMs;
        result.events.push_back (e);
    }
    result.bpm = tempoBpm;
    result.tailMs = tailMs;
    result.updateNoteStats();
    return result;
}

LastNoteEnd::LastNoteEnd (const std::vector<EditorNote>& notes) noexcept
{
    for (const auto& n : notes)
        add (n);
}

double lastNoteEnd (const std::vector<EditorNote>& notes) noexcept
{
    return LastNoteEnd (notes).endMs;
}

double barMs (double tempoBpm, double beatsPerBar) noexcept
{
    // Tempo is floored at 1 BPM and beats per bar at 0.25. For example, 120 BPM with 4 beats gives
    // 2000 ms.
    return 60000.0 / std::max (tempoBpm, 1.0) * std::max (beatsPerBar, 0.25);
}

double clipLength (double loopMs, double lastEndMs, double contentEndMs, double tempoBpm, double beatsPerBar) noexcept
{
    if (loopMs > 0.0)
        return loopMs;
    // A content end of 0 means the clip loaded empty, and one bar stands in for it.
    const double c = contentEndMs > 0.0 ? contentEndMs : barMs (tempoBpm, beatsPerBar);
    return std::max (lastEndMs, c);
}

double timelineLength (double tailMs, double lastEndMs, double tempoBpm, double visibleEndMs, double loopMs) noexcept
{
    // With tail 0, last end 1000 and 120 BPM, this gives 1500, which wins over a visible end of
    // 800.
    double length = std::max (std::max (tailMs, 0.0) + lastEndMs + beatMs (tempoBpm), visibleEndMs);
    if (loopMs > 0.0)
        length = std::max (length, loopMs);
    return std::max (length, minimumTimelineMs);
}

double drawnNoteLength (double startMs, double endMs, double timelineMs, double minimumLengthMs) noexcept
{
    // A pointer past the timeline is held at it. A note starting at the timeline's end gets a
    // negative difference there, so the minimum length is used.
    return std::max (std::min (endMs, timelineMs) - startMs, minimumLengthMs);
}

bool resolveOverlaps (const std::vector<EditorNote>& notes, const std::set<int>& priority, std::vector<double>& starts,
                      std::vector<double>& lengths, std::vector<bool>& swallowed)
{
    const size_t count = notes.size();
    // The outputs are sized and filled for every count, with lengths at least 1 ms, even when
    // there are 0 or 1 notes and nothing is resolved.
    starts.assign (count, 0.0);
    lengths.assign (count, 0.0);
    swallowed.assign (count, false);
    for (size_t i = 0; i < count; ++i)
    {
        starts[i] = notes[i].startMs;
        lengths[i] = std::max (notes[i].lengthMs, 1.0);
    }
    if (count < 2)
        return false;

    std::vector<char> isPriority (count, 0);
    // Priority indices outside the note list are ignored.
    for (int p : priority)
        if (p >= 0 && (size_t) p < count)
            isPriority[(size_t) p] = 1;

    // One sort lines up every (pitch, channel) group in its priority order (NoteIndexLess): priority
    // notes first, then the later start, then the higher index.
    std::vector<int> order (count);
    for (size_t i = 0; i < count; ++i)
        order[i] = (int) i;
    // The final index comparison makes this a strict total order, so std::sort's instability
    // cannot change which note leads a group.
    std::sort (order.begin(), order.end(), [&] (int a, int b) {
        const auto& na = notes[(size_t) a];
        const auto& nb = notes[(size_t) b];
        if (na.pitch != nb.pitch)
            return na.pitch < nb.pitch;
        if (na.channel != nb.channel)
            return na.channel < nb.channel;
        if (isPriority[(size_t) a] != isPriority[(size_t) b])
            return isPriority[(size_t) a] > isPriority[(size_t) b];
        if (na.startMs != nb.startMs)
            return na.startMs > nb.startMs;
        return a > b;
    });

    // Each note yields to the notes before it in the order that are kept. Walking their intervals by
    // start moves the note's start D to the first point at or after it that no interval [s, e) covers
    // (s <= point < e), and cuts the note at the first start after that point. So only the union of
    // those intervals matters, held as disjoint spans (start -> end) in which touching intervals are
    // joined; a span's start is the earliest start of its intervals. Each note then costs a look-up and
    // an insertion instead of a walk over every note before it.
    std::map<double, double> covered;
    // Merges [s, e) into the disjoint spans. The span before s is included if it reaches s (>= s,
    // so touching spans join), then every span starting at or before e is absorbed. With {0→100,
    // 200→300}, cover(100, 200) leaves the single span 0→300.
    const auto cover = [&covered] (double s, double e) {
        auto it = covered.upper_bound (s);
        if (it != covered.begin() && std::prev (it)->second >= s)
            --it;
        while (it != covered.end() && it->first <= e)
        {
            s = std::min (s, it->first);
            e = std::max (e, it->second);
            it = covered.erase (it);
        }
        covered.emplace_hint (it, s, e);
    };

    bool changed = false;
    // Each outer step handles one run of equal pitch and channel from the sorted order; `last`
    // ends that run.
    for (size_t first = 0; first < count;)
    {
        const auto& head = notes[(size_t) order[first]];
        size_t last = first + 1;
        while (last < count && notes[(size_t) order[last]].pitch == head.pitch
               && notes[(size_t) order[last]].channel == head.channel)
            ++last;

        covered.clear();
        // The leader of the order is a priority note if the group has one, otherwise the latest
        // start.
        const auto keeper = (size_t) order[first]; // the first of the group keeps its place
        cover (starts[keeper], starts[keeper] + lengths[keeper]);

        for (size_t k = first + 1; k < last; ++k)
        {
            const auto i = (size_t) order[k];
            double d = starts[i];
            const double e = starts[i] + lengths[i];

            // A start inside a span moves to that span's end; `next` is still the following span
            // and becomes the cut. With {100→200}, a note 150..300 becomes 200..300, and a note
            // 50..300 becomes 50..100, losing the part after 200.
            auto next = covered.upper_bound (d);
            if (next != covered.begin() && std::prev (next)->second > d)
                d = std::prev (next)->second; // spans never touch, so the next one starts after this end
            const double cut = next != covered.end() ? next->first : e;

            const double length = std::min (cut, e) - d;
            // A remainder under 0.5 ms is swallowed and adds no coverage, so it blocks none of the
            // later notes.
            if (length >= swallowBelowMs)
            {
                if (d != starts[i] || length != lengths[i])
                    changed = true;
                starts[i] = d;
                lengths[i] = length;
                cover (starts[i], starts[i] + lengths[i]);
            }
            else
            {
                swallowed[i] = true;
                changed = true;
            }
        }
        first = last;
    }
    return changed;
}

TimeRange clampTimeRange (TimeRange range, double timelineMs) noexcept
{
    double span = range.endMs - range.startMs;
    // The negated comparison also sends NaN to the 50 ms minimum. Otherwise the span is capped at
    // the timeline.
    span = ! (span >= minimumVisibleSpanMs) ? minimumVisibleSpanMs : std::min (span, timelineMs);

    double start = range.startMs;
    if (! (start >= 0.0))
        start = 0.0;
    if (start + span > timelineMs)
        start = timelineMs - span;

    TimeRange result { start, start + span };
    // This happens only when the timeline is shorter than the 50 ms minimum span; the range then
    // starts at 0.
    if (result.startMs < 0.0)
        result = { 0.0, span };
    return result;
}

PitchRange clampPitchRange (double lowest, double count, double gridHeightPx) noexcept
{
    constexpr double allPitches = 128.0;
    constexpr double roundingGuard = 0.000001;

    // A grid taller than 1 pixel allows at most one pitch per pixel, but never fewer than 4. For
    // example, a 60 px grid caps a count of 100 at 60.
    double largest = gridHeightPx > 1.0 ? std::max (gridHeightPx, minimumPitchCount) : allPitches;
    largest = std::min (largest, allPitches);

    PitchRange r;
    r.count = ! (count >= minimumPitchCount) ? minimumPitchCount : std::min (count, largest);
    // The lowest pitch is held so that lowest + count never passes 128.
    r.lowest = ! (lowest >= 0.0) ? 0.0 : std::min (lowest, std::max (allPitches - r.count, 0.0));
    // The guard keeps floating error such as 47.9999999 from flooring to 47. A lowest of 48 with a
    // count of 25 shows 48..72.
    r.lowestVisible = juce::jlimit (0, 127, (int) std::floor (r.lowest + roundingGuard));
    r.highestVisible = juce::jlimit (0, 127, (int) std::floor (r.lowest + r.count - roundingGuard));
    return r;
}

PitchRange fitPitchRange (const std::vector<EditorNote>& notes, double gridHeightPx) noexcept
{
    constexpr int emptyLow = 46, emptyHigh = 74;
    constexpr int margin = 2;
    constexpr int minimumSpan = 11;

    if (notes.empty())
        return clampPitchRange (emptyLow, emptyHigh - emptyLow + 1, gridHeightPx);

    int low = 127, high = 0;
    for (const auto& n : notes)
    {
        low = std::min (low, n.pitch);
        high = std::max (high, n.pitch);
    }
    low -= margin;
    high += margin;
    // Widens both ends by one row per step; at an edge only the other end moves. A lone note 60
    // goes from 58..62 to 54..66, a count of 13.
    while (high - low < minimumSpan)
    {
        const bool lowMoves = low > 0, highMoves = high < 127;
        if (! lowMoves && ! highMoves)
            break;
        if (lowMoves)
            --low;
        if (highMoves)
            ++high;
    }
    low = juce::jlimit (0, 127, low);
    high = juce::jlimit (0, 127, high);
    const int count = high > low ? high - low + 1 : std::min (low + minimumSpan, 127) - low + 1;
    return clampPitchRange (low, count, gridHeightPx);
}

double fitTimeEnd (double contentEndMs, double loopMs, double tempoBpm, double beatsPerBar) noexcept
{
    // A loop still shows any content that runs past it.
    if (loopMs > 0.0)
        return std::max (loopMs, contentEndMs);
    if (contentEndMs > 0.0)
        return std::max (contentEndMs + beatMs (tempoBpm), minimumTimelineMs);
    return barMs (tempoBpm, beatsPerBar);
}

bool isClipFileName (const juce::String& path)
{
    // Both separator styles are stripped, so Windows and POSIX paths work. A bare name such as
    // "mid", with no dot, is rejected.
    const auto name = path.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
    if (! name.containsChar ('.'))
        return false;
    const auto extension = name.fromLastOccurrenceOf (".", false, false);
    return extension.equalsIgnoreCase ("mid") || extension.equalsIgnoreCase ("midi") || extension.equalsIgnoreCase ("alc");
}

std::vector<KeyRect> stripKeyboardKeys (float width, float height)
{
    constexpr int firstNote = 24, keyCount = 84;
    std::vector<KeyRect> keys;
    if (! (width > 1.0f && height > 1.0f))
        return keys;
    const float keyWidth = width / keyCount;
    // Each key's x is computed as i * width / keyCount rather than accumulated, so rounding error
    // does not build up across the strip.
    for (int i = 0; i < keyCount; ++i)
        keys.push_back ({ firstNote + i, isBlackKey (firstNote + i), { (float) i * width / keyCount, 0.0f, keyWidth, height } });
    return keys;
}

double snapToGrid (double ms, double gridMs) noexcept
{
    // For example, 125 ms on a 50 ms grid snaps to 150.
    return gridMs > 1.0 ? std::round (ms / gridMs) * gridMs : ms;
}
} // namespace noteeditor
