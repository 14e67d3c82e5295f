#include "processor/EventTiming.h"

#include "processor/MusicalSettings.h"
#include "processor/ReservedStorage.h"

#include <algorithm>
#include <cmath>

void TimingScratch::reserve (std::size_t n, bool touch)
{
    for (auto* v : { &order, &mergeBuffer })
        vexillo::reserveStorage (*v, n, touch);
    for (auto* v : { &sorted, &kept, &copy })
        vexillo::reserveStorage (*v, n, touch);
    for (auto* v : { &absoluteTimes, &newTimes, &keptTimes, &onsetTimes, &chordUnits })
        vexillo::reserveStorage (*v, n, touch);
    vexillo::reserveStorage (onsets, n, touch);
    vexillo::reserveStorage (onsetEvents, n, touch);
    vexillo::reserveStorage (releaseOf, n, touch);
    vexillo::reserveStorage (openNotes, n, touch);
}

std::size_t TimingScratch::room() const noexcept
{
    return std::min ({ order.capacity(), mergeBuffer.capacity(), sorted.capacity(), kept.capacity(), copy.capacity(),
                       absoluteTimes.capacity(), newTimes.capacity(), keptTimes.capacity(), onsetTimes.capacity(),
                       chordUnits.capacity(), onsets.capacity(), onsetEvents.capacity(), releaseOf.capacity(),
                       openNotes.capacity() });
}

namespace vexillo
{
namespace
{
    // Stable bottom-up merge sort of an index list on (time, note-on after note-off). std::stable_sort
    // would take a temporary buffer from the heap; this one merges through the scratch buffer.
    void stableSortIndices (std::vector<std::uint32_t>& idx, std::vector<std::uint32_t>& tmp, const ClipEvent* ev,
                            const double* times)
    {
        const auto n = idx.size();
        tmp.resize (n);

        // Times already in order, as a clip's sums of waits are: the sort only moves each run of equal
        // times' note-offs ahead of its note-ons, in one pass (a merge sort of a quarter-million events
        // costs milliseconds on the audio thread).
        bool inOrder = true;
        for (std::size_t i = 1; i < n && inOrder; ++i)
            inOrder = times[idx[i - 1]] <= times[idx[i]]; // false for a NaN: the merge sort takes it
        if (inOrder)
        {
            std::size_t k = 0;
            for (std::size_t lo = 0; lo < n;)
            {
                auto hi = lo + 1;
                while (hi < n && times[idx[hi]] == times[idx[lo]])
                    ++hi;
                for (auto i = lo; i < hi; ++i)
                    if (! ev[idx[i]].noteOn)
                        tmp[k++] = idx[i];
                for (auto i = lo; i < hi; ++i)
                    if (ev[idx[i]].noteOn)
                        tmp[k++] = idx[i];
                lo = hi;
            }
            std::copy (tmp.begin(), tmp.begin() + (std::ptrdiff_t) n, idx.begin());
            return;
        }

        auto before = [ev, times] (std::uint32_t a, std::uint32_t b)
        {
            if (times[a] != times[b])
                return times[a] < times[b];
            return ! ev[a].noteOn && ev[b].noteOn;
        };

        auto* src = idx.data();
        auto* dst = tmp.data();

        for (std::size_t width = 1; width < n; width *= 2)
        {
            for (std::size_t lo = 0; lo < n; lo += 2 * width)
            {
                const auto mid = std::min (lo + width, n);
                const auto hi = std::min (lo + 2 * width, n);
                auto i = lo, j = mid, k = lo;

                while (i < mid && j < hi)
                    dst[k++] = before (src[j], src[i]) ? src[j++] : src[i++];
                while (i < mid)
                    dst[k++] = src[i++];
                while (j < hi)
                    dst[k++] = src[j++];
            }
            std::swap (src, dst);
        }

        if (src != idx.data())
            std::copy (src, src + n, idx.data());
    }

    void sortInto (const std::vector<ClipEvent>& events, const std::vector<double>& times,
                   std::vector<ClipEvent>& out, TimingScratch& scratch)
    {
        const auto n = events.size();
        scratch.order.resize (n);
        for (std::uint32_t i = 0; i < n; ++i)
            scratch.order[i] = i;

        stableSortIndices (scratch.order, scratch.mergeBuffer, events.data(), times.data());

        out.clear();
        double previous = 0.0;
        for (const auto k : scratch.order)
        {
            auto e = events[k];
            e.waitMs = std::max (times[k] - previous, 0.0);
            previous = times[k];
            out.push_back (e);
        }
    }

    // A note-on this close after a cut's end still counts as inside: lengths computed from sums of waits
    // carry rounding errors of that order.
    constexpr double cutInsideToleranceMs = 1e-6;

    enum class CutKeeps
    {
        no,          // dropped: a note-on past the end, or a note-off of no note the cut kept open
        yes,         // kept, at the time given
        unplaceable, // a channel or pitch out of range or a time not finite: only the whole cut takes it
    };

    // Whether e, time ms from the clip's start, stays in a cut to length ms as truncateEvents keeps it,
    // and at what time (a note-off past the end is held at it); counts the notes kept open by channel
    // and pitch.
    CutKeeps cutKeeps (const ClipEvent& e, double time, double length, std::array<std::int32_t, 16 * 128>& openCounts,
                       double& at) noexcept
    {
        if (e.channel < 1 || e.channel > 16 || e.note < 0 || e.note >= 128 || ! std::isfinite (time))
            return CutKeeps::unplaceable;
        auto& count = openCounts[(std::size_t) ((e.channel - 1) * 128 + e.note)];
        if (e.noteOn)
        {
            if (time > length + cutInsideToleranceMs)
                return CutKeeps::no;
            at = time;
            ++count;
            return CutKeeps::yes;
        }
        if (count == 0)
            return CutKeeps::no;
        --count;
        at = std::min (time, length);
        return CutKeeps::yes;
    }
} // namespace

void sortEventsByTime (std::vector<ClipEvent>& events, const std::vector<double>& times, TimingScratch& scratch)
{
    if (events.empty() || times.size() != events.size())
        return;

    sortInto (events, times, scratch.sorted, scratch);
    events.assign (scratch.sorted.begin(), scratch.sorted.end());
}

void sortEventsByTime (std::vector<ClipEvent>& events, const std::vector<double>& times)
{
    TimingScratch scratch;
    sortEventsByTime (events, times, scratch);
}

void truncateEvents (std::vector<ClipEvent>& events, double lengthMs, TimingScratch& scratch)
{
    if (events.empty() || ! (lengthMs > 0.0))
        return;


    scratch.kept.clear();
    scratch.keptTimes.clear();
    scratch.openNotes.clear();
    std::fill (scratch.openCounts.begin(), scratch.openCounts.end(), 0);

    // A note-off stays when a note of its channel and pitch is open: counted per channel and pitch, so
    // that a clip with many notes open costs no more per event than one with few.
    double t = 0.0;
    for (const auto& e : events)
    {
        t += e.waitMs;
        const std::pair<int, int> pair { e.note, e.channel };
        const bool counted = e.channel >= 1 && e.channel <= 16 && e.note >= 0 && e.note < 128;
        auto* const count = counted ? &scratch.openCounts[(std::size_t) ((e.channel - 1) * 128 + e.note)] : nullptr;

        if (e.noteOn)
        {
            if (t > lengthMs + cutInsideToleranceMs)
                continue;
            scratch.kept.push_back (e);
            scratch.keptTimes.push_back (t);
            if (count != nullptr)
                ++*count;
            else
                scratch.openNotes.push_back (pair);
        }
        else
        {
            if (count != nullptr)
            {
                if (*count == 0)
                    continue;
                --*count;
            }
            else
            {
                const auto open = std::find (scratch.openNotes.begin(), scratch.openNotes.end(), pair);
                if (open == scratch.openNotes.end())
                    continue;
                scratch.openNotes.erase (open);
            }
            scratch.kept.push_back (e);
            scratch.keptTimes.push_back (std::min (t, lengthMs));
        }
    }

    if (scratch.kept.empty())
    {
        events.clear();
        return;
    }

    // Straight into events: what is kept is a copy, and never more than events held.
    sortInto (scratch.kept, scratch.keptTimes, events, scratch);
}

void truncateEvents (std::vector<ClipEvent>& events, double lengthMs)
{
    TimingScratch scratch;
    truncateEvents (events, lengthMs, scratch);
}

} // namespace vexillo

void TruncationInPortions::reserve (std::size_t eventCapacity, bool touch)
{
    vexillo::reserveStorage (kept, eventCapacity, touch);
    vexillo::reserveStorage (keptTimes, eventCapacity, touch);
}

void TruncationInPortions::begin (double lengthMs) noexcept
{
    kept.clear();
    keptTimes.clear();
    openCounts.fill (0);
    noteOnPitches.reset();
    length = lengthMs;
    read = 0;
    time = 0.0;
    runStart = runEnd = 0;
    previous = 0.0;
    outWaits = 0.0;
    phase = Phase::keep;
    state = lengthMs > 0.0 ? Status::working : Status::failed;
}

TruncationInPortions::Status TruncationInPortions::advance (const std::vector<ClipEvent>& source,
                                                            std::vector<ClipEvent>& out, std::size_t& budget) noexcept
{

    while (state == Status::working && budget > 0)
    {
        if (phase == Phase::keep)
        {
            // Which events stay, and their times, as truncateEvents keeps them.
            for (; read < source.size() && budget > 0; ++read, --budget)
            {
                const auto& e = source[read];
                time += e.waitMs;
                double at = 0.0;
                const auto keeps = vexillo::cutKeeps (e, time, length, openCounts, at);
                if (keeps == vexillo::CutKeeps::unplaceable)
                    return state = Status::failed;
                if (keeps == vexillo::CutKeeps::no)
                    continue;

                // Kept times out of order need the full sort: truncateEvents takes those.
                if (! keptTimes.empty() && ! (keptTimes.back() <= at))
                    return state = Status::failed;
                if (kept.size() == kept.capacity())
                    return state = Status::failed; // past the reserved room: cut whole by the caller
                kept.push_back (e);
                keptTimes.push_back (at);
            }
            if (read == source.size())
            {
                out.clear();
                runStart = runEnd = 0;
                phase = kept.empty() ? Phase::finished : Phase::emitOffs;
            }
        }
        else if (phase == Phase::emitOffs)
        {
            // A run of equal times: its note-offs first, written while the run's end is found.
            auto inRun = [this] { return runEnd < kept.size() && (runEnd == runStart || keptTimes[runEnd] == keptTimes[runStart]); };
            for (; inRun() && budget > 0; ++runEnd, --budget)
                if (! kept[runEnd].noteOn)
                    write (runEnd, out);
            if (inRun())
                continue; // the budget ran out inside the run
            phase = Phase::emitOns;
            read = runStart;
        }
        else if (phase == Phase::emitOns)
        {
            for (; read < runEnd && budget > 0; ++read, --budget)
                if (kept[read].noteOn)
                    write (read, out);
            if (read < runEnd)
                continue;
            runStart = runEnd;
            phase = runStart < kept.size() ? Phase::emitOffs : Phase::finished;
        }
        else
        {
            state = Status::done;
        }
    }
    return state;
}

void TruncationInPortions::write (std::size_t index, std::vector<ClipEvent>& out) noexcept
{
    auto e = kept[index];
    e.waitMs = std::max (keptTimes[index] - previous, 0.0);
    previous = keptTimes[index];
    outWaits += e.waitMs;
    if (e.noteOn)
        noteOnPitches.set ((std::size_t) e.note);
    out.push_back (e);
}

void TruncationAsRead::begin (double lengthMs) noexcept
{
    openCounts.fill (0);
    noteOnPitches.reset();
    length = lengthMs;
    read = 0;
    leadingRunEnd = 0;
    time = 0.0;
    inRun = pending = false;
    runAt = runFromTime = againTime = pendingAt = pendingTime = 0.0;
    runFrom = runTo = again = pendingIndex = 0;
    previous = 0.0;
    outWaits = 0.0;
    phase = Phase::read;
    state = lengthMs > 0.0 ? Status::working : Status::failed;
}

TruncationAsRead::Status TruncationAsRead::advance (const ClipEvent* source, std::size_t sourceSize,
                                                    std::vector<ClipEvent>& out, std::size_t& budget) noexcept
{

    while (state == Status::working && budget > 0)
    {
        if (phase == Phase::read)
        {
            for (; read < sourceSize && budget > 0; ++read, --budget)
            {
                const auto& e = source[read];
                if (read > 0 && read < leadingRunEnd)
                {
                    // The rest of the leading run, in one step: kept with the first (counted open), or past
                    // the end with it. Its time is the first's, as waits of 0 leave it.
                    const auto end = std::min (leadingRunEnd, sourceSize);
                    leadingRunEnd = 0;
                    if (inRun)
                    {
                        const auto& first = source[0]; // placed: it opened the run
                        openCounts[(std::size_t) ((first.channel - 1) * 128 + first.note)] += (std::int32_t) (end - read);
                        runTo = end;
                    }
                    read = end - 1;
                    continue;
                }
                if (inRun && e.noteOn && e.waitMs == 0.0 && runAt == time)
                {
                    // Note-ons at the open run's time, as a dense clip holds them by the thousand: counted
                    // in a tight loop (a wait of 0 leaves the time as it is, bit for bit).
                    const auto stop = read + std::min (budget, sourceSize - read);
                    const auto end = countNoteOnsInRun (source, read, stop);
                    if (end > read)
                    {
                        budget -= end - read - 1;
                        read = end - 1;
                        runTo = end;
                        continue;
                    }
                }
                else if (inRun && ! e.noteOn && e.waitMs == 0.0 && runAt == std::min (time, length))
                {
                    // Their note-offs likewise, each written as it is found.
                    const auto stop = read + std::min (budget, sourceSize - read);
                    const auto end = writeNoteOffsInRun (source, read, stop, out);
                    if (end > read)
                    {
                        budget -= end - read - 1;
                        read = end - 1;
                        continue;
                    }
                }
                time += e.waitMs;
                double at = 0.0;
                const auto keeps = vexillo::cutKeeps (e, time, length, openCounts, at);
                if (keeps == vexillo::CutKeeps::unplaceable)
                    return state = Status::failed;
                if (keeps == vexillo::CutKeeps::no)
                    continue;
                // A note-on kept past the end: its note-off, held at the end, would sort before it.
                if (e.noteOn && time > length)
                    return state = Status::failed;

                if (inRun && at == runAt)
                {
                    runTo = read + 1;
                    if (! e.noteOn)
                        write (e, at, out);
                    continue;
                }
                // Kept times out of order need the full sort: truncateEvents takes those.
                if (inRun && ! (runAt < at))
                    return state = Status::failed;
                if (inRun)
                {
                    // The run ended: its note-ons go first, then this event opens the next run.
                    pending = true;
                    pendingIndex = read;
                    pendingAt = at;
                    pendingTime = time;
                    again = runFrom;
                    againTime = runFromTime;
                    phase = Phase::writeOns;
                    ++read;
                    --budget;
                    break;
                }
                inRun = true;
                runAt = at;
                runFrom = read;
                runFromTime = time;
                runTo = read + 1;
                if (! e.noteOn)
                    write (e, at, out);
            }
            if (phase == Phase::read && read == sourceSize)
            {
                again = runFrom;
                againTime = runFromTime;
                phase = inRun ? Phase::writeOns : Phase::finished;
            }
        }
        else if (phase == Phase::writeOns)
        {
            // The run's kept note-ons, in the source's order, their times added again as they were.
            for (; again < runTo && budget > 0; --budget)
            {
                const auto& e = source[again];
                if (e.noteOn && againTime <= length + vexillo::cutInsideToleranceMs)
                    write (e, runAt, out);
                if (++again < runTo)
                    againTime += source[again].waitMs;
            }
            if (again < runTo)
                continue;
            if (! pending)
            {
                inRun = false;
                phase = Phase::finished;
                continue;
            }
            pending = false;
            const auto& e = source[pendingIndex];
            runAt = pendingAt;
            runFrom = pendingIndex;
            runFromTime = pendingTime;
            runTo = pendingIndex + 1;
            if (! e.noteOn)
                write (e, runAt, out);
            phase = Phase::read;
        }
        else
        {
            state = Status::done;
        }
    }
    return state;
}

std::size_t TruncationAsRead::countNoteOnsInRun (const ClipEvent* source, std::size_t from, std::size_t stop) noexcept
{
    // One pitch struck again and again would count through memory, event after event: its count is kept
    // here until the pitch changes.
    constexpr std::size_t none = ~std::size_t {};
    std::size_t counted = none;
    std::int32_t count = 0;
    auto i = from;
    for (; i < stop; ++i)
    {
        const auto& e = source[i];
        if (! e.noteOn || e.waitMs != 0.0 || e.channel < 1 || e.channel > 16 || e.note < 0 || e.note >= 128)
            break;
        const auto index = (std::size_t) ((e.channel - 1) * 128 + e.note);
        if (index != counted)
        {
            if (counted != none)
                openCounts[counted] = count;
            counted = index;
            count = openCounts[index];
        }
        ++count;
    }
    if (counted != none)
        openCounts[counted] = count;
    return i;
}

std::size_t TruncationAsRead::writeNoteOffsInRun (const ClipEvent* source, std::size_t from, std::size_t stop,
                                                  std::vector<ClipEvent>& out) noexcept
{
    constexpr std::size_t none = ~std::size_t {};
    std::size_t counted = none;
    std::int32_t count = 0;
    auto i = from;
    for (; i < stop; ++i)
    {
        const auto& e = source[i];
        if (e.noteOn || e.waitMs != 0.0 || e.channel < 1 || e.channel > 16 || e.note < 0 || e.note >= 128)
            break;
        const auto index = (std::size_t) ((e.channel - 1) * 128 + e.note);
        if (index != counted)
        {
            if (counted != none)
                openCounts[counted] = count;
            counted = index;
            count = openCounts[index];
        }
        if (count == 0)
            continue; // no note open: not kept
        --count;
        runTo = i + 1;
        if (previous == runAt)
        {
            // After the run's first event every wait is 0, and adds nothing to the sum of the waits.
            auto kept = e;
            kept.waitMs = 0.0;
            out.push_back (kept);
        }
        else
        {
            write (e, runAt, out);
        }
    }
    if (counted != none)
        openCounts[counted] = count;
    return i;
}

void TruncationAsRead::write (const ClipEvent& source, double at, std::vector<ClipEvent>& out) noexcept
{
    auto e = source;
    e.waitMs = std::max (at - previous, 0.0);
    previous = at;
    outWaits += e.waitMs;
    if (e.noteOn)
        noteOnPitches.set ((std::size_t) e.note);
    out.push_back (e);
}

namespace vexillo
{
bool eventsEqual (const std::vector<ClipEvent>& a, const std::vector<ClipEvent>& b) noexcept
{
    if (a.size() != b.size())
        return false;

    for (std::size_t i = 0; i < a.size(); ++i)
    {
        const auto& x = a[i];
        const auto& y = b[i];
        if (x.note != y.note || x.velocity != y.velocity || x.channel != y.channel || x.noteOn != y.noteOn
            || x.waitMs != y.waitMs)
            return false;
    }
    return true;
}

double loopLengthBeats (int loopLengthIdx, double beatsPerBar) noexcept
{
    if (loopLengthIdx < 0 || loopLengthIdx >= (int) LoopLengthTable.size())
        return 0.0;

    const auto& row = LoopLengthTable[(size_t) loopLengthIdx];
    return row.inBars ? row.amount * beatsPerBar : row.amount;
}

double loopCutMs (bool loops, double loopBeats, double bpm, double lengthMs) noexcept
{
    if (! loops)
        return 0.0;
    const double cut = loopBeats > 0.0 ? loopBeats * 60000.0 / std::max (bpm, 1.0) : lengthMs;
    return cut > 0.0 ? cut : 0.0;
}

double sumOfWaits (const std::vector<ClipEvent>& events) noexcept
{
    double t = 0.0;
    for (const auto& e : events)
        t += e.waitMs;
    return t;
}
} // namespace vexillo
