#include "processor/LoopTakeBuilder.h"

#include "processor/Quantiser.h"
#include "processor/ReservedStorage.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double shortestHeldNoteMs = 0.001; // a note held across a cycle end lasts at least this long
constexpr std::uint64_t loopTakeSeed = 0;    // the same take humanises the same way every cycle

// The loop take's order: by time (waitMs holds it here), a note-off before a note-on at equal times.
bool comesBefore (const ClipEvent& a, const ClipEvent& b) noexcept
{
    if (a.waitMs != b.waitMs)
        return a.waitMs < b.waitMs;
    return ! a.noteOn && b.noteOn;
}

std::size_t runEnd (const ClipEvent* events, std::size_t from, std::size_t n) noexcept
{
    auto i = from + 1;
    while (i < n && ! comesBefore (events[i], events[i - 1]))
        ++i;
    return i;
}

// Stable natural merge sort of events[0, n) through buffer (whose room holds n): what a block adds is
// captured in order and wraps into the loop once at most, so it comes in a few runs already in order.
void sortByTime (ClipEvent* events, std::size_t n, std::vector<ClipEvent>& buffer) noexcept
{
    if (n < 2 || runEnd (events, 0, n) == n)
        return;

    buffer.resize (n);
    auto* src = events;
    auto* dst = buffer.data();
    for (;;)
    {
        std::size_t runs = 0;
        for (std::size_t lo = 0; lo < n; ++runs)
        {
            const auto mid = runEnd (src, lo, n);
            const auto hi = mid < n ? runEnd (src, mid, n) : n;
            auto i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                dst[k++] = comesBefore (src[j], src[i]) ? src[j++] : src[i++];
            while (i < mid)
                dst[k++] = src[i++];
            while (j < hi)
                dst[k++] = src[j++];
            lo = hi;
        }
        std::swap (src, dst);
        if (runs <= 1)
            break;
    }
    if (src != events)
        std::copy (src, src + n, events);
}

bool sameEvent (const ClipEvent& a, const ClipEvent& b) noexcept
{
    return a.waitMs == b.waitMs && a.note == b.note && a.velocity == b.velocity && a.channel == b.channel
           && a.noteOn == b.noteOn && a.muted == b.muted;
}
// Moves heap[at] down a binary min-heap ordered by before (a, b), a before b; returns the levels it went
// down, which the build counts as work.
template <typename Heap, typename Before>
std::size_t siftDownIn (Heap& heap, std::size_t at, Before before) noexcept
{
    const auto n = heap.size();
    const auto moving = heap[at];
    std::size_t levels = 0;
    for (;;)
    {
        auto child = 2 * at + 1;
        if (child >= n)
            break;
        if (child + 1 < n && before (heap[child + 1], heap[child]))
            ++child;
        if (! before (heap[child], moving))
            break;
        heap[at] = heap[child];
        at = child;
        ++levels;
    }
    heap[at] = moving;
    return levels;
}
} // namespace

void LoopTakeBuilder::reserve (std::size_t eventCapacity, bool touch)
{
    for (auto* v : { &placed, &batch, &sortBuffer, &frozen, &placedNext })
        vexillo::reserveStorage (*v, eventCapacity, touch);
    for (auto* v : { &batchRunEnds, &frozenRunEnds })
        vexillo::reserveStorage (*v, eventCapacity, touch);
    vexillo::reserveStorage (runHeads, eventCapacity, touch);
    const auto noteRoom = noteRoomFor (eventCapacity);
    vexillo::reserveStorage (closings, noteRoom, touch);
    vexillo::reserveStorage (notes, noteRoom, touch);
    const auto chunks = noteRoom / notesPerChunk + 1;
    vexillo::reserveStorage (chunkLeastKey, chunks, touch);
    vexillo::reserveStorage (chunkOpen, chunks, touch);
    vexillo::reserveStorage (chunkOrder, chunks, touch);
    vexillo::reserveStorage (heads, chunks, touch);
}

std::size_t LoopTakeBuilder::room() const noexcept
{
    const auto chunkRoom = std::min ({ chunkLeastKey.capacity(), chunkOpen.capacity(), chunkOrder.capacity(), heads.capacity() });
    return std::min ({ placed.capacity(), batch.capacity(), sortBuffer.capacity(), frozen.capacity(), placedNext.capacity(),
                       batchRunEnds.capacity(), frozenRunEnds.capacity(), runHeads.capacity(),
                       2 * closings.capacity(), 2 * notes.capacity(), 2 * chunkRoom * notesPerChunk });
}

void LoopTakeBuilder::forget() noexcept
{
    if (building())
    {
        forgetWhenBuilt = true; // the build under way goes on from what it fixed at its begin
        return;
    }
    forgetWhenBuilt = false;
    ++forgets;
    last.valid = false;
    consumed = 0;
    absoluteMs = 0.0;
    placed.clear();
    batch.clear();
    batchRunEnds.clear();
    batchRewrittenFrom = notRewritten;
    notes.clear();
    openCount = 0;
    chunkLeastKey.clear();
    chunkOpen.clear();
    firstOpen.fill (none);
    lastOpen.fill (none);
}

std::int32_t LoopTakeBuilder::closeEarliest (const ClipEvent& off) noexcept
{
    if (! isKeyed (off.note, off.channel))
    {
        // No reader stores such a note; searched for as any note was before the chains.
        for (std::size_t i = 0; i < notes.size(); ++i)
            if (! notes[i].closed && notes[i].note == off.note && notes[i].channel == off.channel)
            {
                notes[i].closed = true;
                return (std::int32_t) i;
            }
        return none;
    }

    const auto key = keyOf (off.note, off.channel);
    const auto index = firstOpen[key];
    if (index == none)
        return none;
    auto& n = notes[(std::size_t) index];
    n.closed = true;
    firstOpen[key] = n.nextOfKey;
    if (firstOpen[key] == none)
        lastOpen[key] = none;
    return index;
}

void LoopTakeBuilder::place (const std::vector<ClipEvent>& captured, std::size_t until) noexcept
{
    const double loopMs = placedWith.loopMs;
    auto wrap = [loopMs] (double t)
    {
        const double r = std::fmod (t, loopMs);
        return r < 0.0 ? r + loopMs : r;
    };

    for (auto i = consumed; i < until; ++i)
    {
        const auto& e = captured[i];
        absoluteMs += e.waitMs; // times count from the take's start

        if (e.noteOn)
        {
            const double t = vexillo::quantiseTime (absoluteMs, placedWith.gridMs, e.note, e.channel, loopTakeSeed,
                                                    false, placedWith.amountPercent);
            const double start = wrap (t);
            auto at = e;
            at.waitMs = start;
            batch.push_back (at);

            const auto index = (std::int32_t) notes.size();
            notes.push_back ({ absoluteMs, start, e.note, e.channel, none, false, 0 });
            ++openCount;
            const auto chunk = (std::size_t) index / notesPerChunk;
            if (chunk == chunkLeastKey.size())
            {
                chunkLeastKey.push_back (start - absoluteMs);
                chunkOpen.push_back (0);
            }
            chunkLeastKey[chunk] = std::min (chunkLeastKey[chunk], start - absoluteMs);
            ++chunkOpen[chunk];
            if (isKeyed (e.note, e.channel))
            {
                const auto key = keyOf (e.note, e.channel);
                if (lastOpen[key] != none)
                    notes[(std::size_t) lastOpen[key]].nextOfKey = index;
                else
                    firstOpen[key] = index;
                lastOpen[key] = index;
            }
            continue;
        }

        const auto index = closeEarliest (e);
        if (index == none)
            continue; // its note-on is not in the take
        auto& n = notes[(std::size_t) index];
        n.closedAt = i;
        --openCount;
        --chunkOpen[(std::size_t) index / notesPerChunk];

        // The note keeps its played length from its new start, but never reaches past the loop's end.
        auto at = e;
        at.waitMs = std::min (n.newStartMs + std::max (absoluteMs - n.capturedMs, 0.0), loopMs);
        batch.push_back (at);
    }
    placedInAll += until - consumed;
    consumed = until;
    if (consumed > 0)
        lastConsumed = captured[consumed - 1];
}

void LoopTakeBuilder::sortNewRun (std::size_t from) noexcept
{
    // Captured later, so after every event already placed at an equal time and kind. A run that goes on
    // where the last one ended joins it; one that reaches back into the last run's end by no more than its
    // own length is merged with that end (a capture placed again a portion a call comes in portions that
    // each overlap the one before a little), so that the next build merges few runs through its heap. A
    // stable merge, the last run's events first at equal times and kinds: the order the heap gives.
    const auto n = batch.size();
    if (from >= n)
        return;
    const auto count = n - from;
    sortByTime (batch.data() + from, count, sortBuffer);
    if (from == 0 || batchRunEnds.empty())
    {
        batchRunEnds.push_back ((std::uint32_t) n);
        return;
    }
    auto* events = batch.data();
    const std::size_t lastStart = batchRunEnds.size() > 1 ? batchRunEnds[batchRunEnds.size() - 2] : 0;
    // The last run's first event that the new run's first comes before, looked for among as many of its
    // last events as the new run holds: the end that is merged.
    const auto searchFrom = from - std::min (from - lastStart, count);
    if (searchFrom > lastStart && comesBefore (events[from], events[searchFrom - 1]))
    {
        batchRunEnds.push_back ((std::uint32_t) n); // it reaches back further than its length
        return;
    }
    auto* tailStart = std::upper_bound (events + searchFrom, events + from, events[from],
                                              [] (const ClipEvent& a, const ClipEvent& b) { return comesBefore (a, b); });
    const auto tail = (std::size_t) (events + from - tailStart);
    if (tail == 0)
    {
        batchRunEnds.back() = (std::uint32_t) n;
        return;
    }
    sortBuffer.resize (tail);
    std::copy (tailStart, events + from, sortBuffer.begin());
    auto k = (std::size_t) (tailStart - events);
    batchRewrittenFrom = std::min (batchRewrittenFrom, k); // a copy ahead holds those as they were
    std::size_t i = 0, j = from;
    while (i < tail && j < n)
        events[k++] = comesBefore (events[j], sortBuffer[i]) ? events[j++] : sortBuffer[i++];
    while (i < tail)
        events[k++] = sortBuffer[i++];
    batchRunEnds.back() = (std::uint32_t) n;
}

bool LoopTakeBuilder::placesAgain (const std::vector<ClipEvent>& captured, const Settings& settings) const noexcept
{
    const bool sameSettings = settings.loopMs == placedWith.loopMs && settings.gridMs == placedWith.gridMs
                              && settings.amountPercent == placedWith.amountPercent;
    return ! sameSettings || captured.size() < consumed || (consumed > 0 && ! sameEvent (captured[consumed - 1], lastConsumed));
}

std::size_t LoopTakeBuilder::leftToPlace (const std::vector<ClipEvent>& captured, const Settings& settings, std::size_t until) const noexcept
{
    const auto end = std::min (until, captured.size());
    if (! (settings.loopMs > 0.0) || forgetWhenBuilt || placesAgain (captured, settings))
        return end;
    return end - std::min (consumed, end);
}

void LoopTakeBuilder::absorb (const std::vector<ClipEvent>& captured, const Settings& settings, std::size_t blocksLeft,
                              std::size_t mostPerCall) noexcept
{
    // What is left after a placing again from the start, spread over blocksLeft.
    const auto left = leftToPlace (captured, settings, captured.size());
    const auto most = blocksLeft <= 1 ? left : std::max (leastPlacedPerAbsorb, (left + blocksLeft - 1) / blocksLeft);
    absorbUpTo (captured, settings, captured.size(), std::min (most, mostPerCall));
}

void LoopTakeBuilder::absorbUpTo (const std::vector<ClipEvent>& captured, const Settings& settings, std::size_t until,
                                  std::size_t most) noexcept
{
    if (! (settings.loopMs > 0.0) || captured.empty())
    {
        forget();
        return;
    }
    if (placesAgain (captured, settings))
        forget();
    if (forgetWhenBuilt)
        return; // placed again from its start by the next build, once the one under way is whole
    placedWith = settings;
    const auto end = std::min (until, captured.size());
    if (end <= consumed)
        return;
    const auto from = batch.size();
    place (captured, consumed + std::min (end - consumed, most));
    sortNewRun (from);
}

void LoopTakeBuilder::build (const std::vector<ClipEvent>& captured, const Settings& settings, double nowMs,
                             std::vector<ClipEvent>& result) noexcept
{
    begin (captured, settings, nowMs, result);
    finish();
}

void LoopTakeBuilder::begin (const std::vector<ClipEvent>& captured, const Settings& settings, double nowMs,
                             std::vector<ClipEvent>& result, std::size_t until) noexcept
{
    finish();
    ++begins;
    result.clear();
    stats = {};
    previousMs = 0.0;
    expectedSize = 0;
    workQuarters = 0;
    runSiftCount = 0;
    if (! (settings.loopMs > 0.0) || captured.empty() || until == 0)
    {
        forget();
        return;
    }

    absorbUpTo (captured, settings, until, std::numeric_limits<std::size_t>::max());
    frozen.swap (batch);
    batch.clear();
    frozenRunEnds.swap (batchRunEnds);
    batchRunEnds.clear();
    batchRewrittenFrom = notRewritten;
    runHeads.clear();
    std::uint32_t runStart = 0;
    for (const auto end : frozenRunEnds)
    {
        runHeads.push_back ({ runStart, end });
        runStart = end;
    }
    for (auto at = runHeads.size() / 2; at-- > 0;)
        siftRunDown (at);
    placedNext.clear();
    nextPlaced = 0;
    notesAtBegin = notes.size();
    consumedAtBegin = consumed;
    nowAtBeginMs = nowMs;
    loopAtBeginMs = settings.loopMs;
    buildingWith = settings;
    last = {};
    expectedSize = placed.size() + frozen.size() + openCount;

    // The notes still open end now, in the order they were struck, after every placed event at an equal
    // time but before a note-on there. A chunk's are worked out when the build reaches the earliest time
    // any of them can end at: its least new start less capture time, from now, less a margin far above
    // the rounding of the sums (and never past the loop's end, where they are held to).
    closings.clear();
    heads.clear();
    chunkOrder.clear();
    nextChunk = 0;
    for (std::size_t c = 0; c < chunkLeastKey.size(); ++c)
    {
        if (chunkOpen[c] <= 0)
            continue;
        const double least = chunkLeastKey[c];
        const double margin = 1.0e-6 * (1.0 + std::abs (nowMs) + std::abs (least) + settings.loopMs);
        chunkOrder.push_back ({ std::min (nowMs + least - margin, settings.loopMs), (std::int32_t) c });
    }
    std::sort (chunkOrder.begin(), chunkOrder.end(), [] (const ChunkBound& a, const ChunkBound& b)
               { return a.fromMs < b.fromMs || (a.fromMs == b.fromMs && a.chunk < b.chunk); });

    target = &result;
    if (expectedSize == 0)
        endBuild();
}

bool LoopTakeBuilder::peekPlaced (ClipEvent& e, bool& fromFrozen) const noexcept
{
    const bool placedLeft = nextPlaced < placed.size(), frozenLeft = ! runHeads.empty();
    if (! placedLeft && ! frozenLeft)
        return false;
    // At equal times and kinds, what was placed before comes first.
    const auto* next = frozenLeft ? &frozen[runHeads.front().next] : nullptr;
    fromFrozen = frozenLeft && (! placedLeft || comesBefore (*next, placed[nextPlaced]));
    e = fromFrozen ? *next : placed[nextPlaced];
    return true;
}

bool LoopTakeBuilder::runBefore (const RunHead& a, const RunHead& b) const noexcept
{
    const auto& x = frozen[a.next];
    const auto& y = frozen[b.next];
    if (comesBefore (x, y))
        return true;
    return ! comesBefore (y, x) && a.next < b.next;
}

std::size_t LoopTakeBuilder::siftRunDown (std::size_t at) noexcept
{
    ++runSiftCount;
    return siftDownIn (runHeads, at, [this] (const RunHead& a, const RunHead& b) { return runBefore (a, b); });
}

std::size_t LoopTakeBuilder::popFrozen() noexcept
{
    auto& top = runHeads.front();
    if (++top.next == top.end)
    {
        top = runHeads.back();
        runHeads.pop_back();
        return runHeads.size() > 1 ? siftRunDown (0) : 0;
    }
    // A run still before the heads below it stays on top, told here without the sift: runs that overlap
    // in time (a capture's passes through the loop) take turns event by event, and this is most pops.
    const auto n = runHeads.size();
    if (n == 1 || (runBefore (top, runHeads[1]) && (n == 2 || runBefore (top, runHeads[2]))))
        return 0;
    return siftRunDown (0);
}

ClipEvent LoopTakeBuilder::closingEvent (const Closing& c) const noexcept
{
    const auto& n = notes[(std::size_t) c.note];
    ClipEvent off;
    off.note = n.note;
    off.velocity = 0;
    off.channel = n.channel;
    off.noteOn = false;
    off.muted = false;
    off.waitMs = c.timeMs;
    return off;
}

namespace
{
template <typename Closing>
bool closesBefore (const Closing& a, const Closing& b) noexcept
{
    return a.timeMs < b.timeMs || (a.timeMs == b.timeMs && a.note < b.note);
}
} // namespace

std::size_t LoopTakeBuilder::closeChunk (std::int32_t chunk) noexcept
{
    const auto from = (std::size_t) chunk * notesPerChunk;
    const auto to = std::min (from + notesPerChunk, notesAtBegin);
    const auto first = closings.size();
    for (auto k = from; k < to; ++k)
    {
        const auto& n = notes[k];
        if (n.closed && n.closedAt < consumedAtBegin)
            continue; // ended before the build began
        const double t = std::min (n.newStartMs + std::max (nowAtBeginMs - n.capturedMs, shortestHeldNoteMs), loopAtBeginMs);
        closings.push_back ({ t, (std::int32_t) k });
        last.notHeld += t < loopAtBeginMs ? 1 : 0;
    }
    const auto count = closings.size() - first;
    if (count == 0)
        return (to - from) * chunkNoteCost;
    std::sort (closings.begin() + (std::ptrdiff_t) first, closings.end(),
               [] (const Closing& a, const Closing& b) { return closesBefore (a, b); });
    const auto& c = closings[first];
    pushHead ({ c.timeMs, c.note, (std::uint32_t) first, (std::uint32_t) closings.size() });
    return (to - from) * chunkNoteCost + count * closingSortCost;
}

void LoopTakeBuilder::pushHead (const ChunkHead& head) noexcept
{
    heads.push_back (head);
    auto at = heads.size() - 1;
    while (at > 0)
    {
        const auto parent = (at - 1) / 2;
        if (! closesBefore (heads[at], heads[parent]))
            break;
        std::swap (heads[at], heads[parent]);
        at = parent;
    }
}

std::size_t LoopTakeBuilder::siftDown (std::size_t at) noexcept
{
    return siftDownIn (heads, at, [] (const auto& a, const auto& b) { return closesBefore (a, b); });
}

void LoopTakeBuilder::endBuild() noexcept
{
    placed.swap (placedNext);
    placedNext.clear();
    frozen.clear();
    frozenRunEnds.clear();
    runHeads.clear();
    heads.clear();
    chunkOrder.clear();
    target = nullptr;
    last.valid = true;
    last.settings = buildingWith;
    last.nowMs = nowAtBeginMs;
    last.sumMs = stats.endMs;
    if (forgetWhenBuilt)
        forget();
}

LoopTakeBuilder::NextBuild LoopTakeBuilder::nextBuildAgainstLast (const std::vector<ClipEvent>& captured,
                                                                  const Settings& settings, double nowMs, std::size_t until) noexcept
{
    absorbUpTo (captured, settings, until, std::numeric_limits<std::size_t>::max());
    const bool sameSettings = settings.loopMs == last.settings.loopMs && settings.gridMs == last.settings.gridMs
                              && settings.amountPercent == last.settings.amountPercent;
    if (building() || forgetWhenBuilt || ! last.valid || ! sameSettings || ! (nowMs >= last.nowMs) || ! batch.empty())
        return NextBuild::unknown;

    // Nothing placed since: the same events, and the same notes still open, each ending at the same time
    // when it ended at the loop's end before (a later "now" ends it no earlier).
    if (last.notHeld == 0)
        return NextBuild::same;

    // Some note ended before the loop's end: the new take's last event is at the latest of what was
    // placed and the notes' new ends. A take's sum of waits lies within the rounding of its events' waits
    // (far below the margin) of its last event's time, so a last time that far from the old take's sum
    // is another take.
    double latest = placed.empty() ? 0.0 : placed.back().waitMs;
    for (const auto& c : closings)
    {
        const auto& n = notes[(std::size_t) c.note];
        latest = std::max (latest, std::min (n.newStartMs + std::max (nowMs - n.capturedMs, shortestHeldNoteMs), settings.loopMs));
    }
    const double margin = 1.0e-7 * (1.0 + settings.loopMs);
    return std::abs (latest - last.sumMs) > margin ? NextBuild::differs : NextBuild::unknown;
}

void LoopTakeBuilder::run (std::size_t until, std::size_t work) noexcept
{
    // work in quarters; `most` bounds a stretch of events so that it does not pass it by much.
    std::size_t done = 0;
    while (target != nullptr && target->size() < until && done < work)
    {
        ClipEvent p;
        bool fromFrozen = false;
        const bool placedLeft = peekPlaced (p, fromFrozen);

        std::size_t did = 0;
        if (nextChunk < chunkOrder.size() && (! placedLeft || chunkOrder[nextChunk].fromMs <= p.waitMs))
        {
            // Every chunk whose notes could end before the next placed event is closed first.
            did = closeChunk (chunkOrder[nextChunk++].chunk);
        }
        else
        {
            const auto wanted = until - target->size();
            const auto left = work - done;
            if (! heads.empty() && (! placedLeft || comesBefore (closingEvent ({ heads.front().timeMs, heads.front().note }), p)))
                did = emitClosings (placedLeft ? &p : nullptr, wanted, left);
            else if (placedLeft)
                did = emitPlaced (wanted, left);
            else
                endBuild();
        }
        done += did;
        workQuarters += did;
    }
}

std::size_t LoopTakeBuilder::emitPlaced (std::size_t most, std::size_t work) noexcept
{
    // Up to the next chunk's earliest closing time, and the earliest closed note's end.
    const double chunkFromMs = nextChunk < chunkOrder.size() ? chunkOrder[nextChunk].fromMs : std::numeric_limits<double>::infinity();
    const bool anyClosing = ! heads.empty();
    const auto closing = anyClosing ? closingEvent ({ heads.front().timeMs, heads.front().note }) : ClipEvent {};

    const auto* fromPlaced = placed.data();
    const auto placedCount = placed.size();
    auto i = nextPlaced;
    auto& out = *target;
    auto written = stats;
    double previous = previousMs;
    std::size_t made = 0, levels = 0;
    while (made < most && made * quartersPerEvent + levels * runLevelCost < work)
    {
        const bool frozenLeft = ! runHeads.empty();
        bool frozenFirst = false;
        if (i < placedCount && frozenLeft)
            frozenFirst = comesBefore (frozen[runHeads.front().next], fromPlaced[i]); // at equal times and kinds, what was placed before
        else if (frozenLeft)
            frozenFirst = true;
        else if (i >= placedCount)
            break;
        const auto e = frozenFirst ? frozen[runHeads.front().next] : fromPlaced[i];
        if (! (e.waitMs < chunkFromMs) || (anyClosing && comesBefore (closing, e)))
            break;
        auto o = e;
        o.waitMs = std::max (e.waitMs - previous, 0.0);
        previous = e.waitMs;
        out.push_back (o);
        written.add (o);
        placedNext.push_back (e);
        if (frozenFirst)
            levels += popFrozen();
        else
            ++i;
        ++made;
    }
    nextPlaced = i;
    stats = written;
    previousMs = previous;
    return made * quartersPerEvent + levels * runLevelCost;
}

std::size_t LoopTakeBuilder::emitClosings (const ClipEvent* nextPlacedEvent, std::size_t most, std::size_t work) noexcept
{
    auto& out = *target;
    auto written = stats;
    double previous = previousMs;
    std::size_t made = 0, levels = 0;
    while (made < most && made * closingCost + levels * closingLevelCost < work && ! heads.empty())
    {
        auto& top = heads.front();
        auto closing = closingEvent ({ top.timeMs, top.note });
        if (nextPlacedEvent != nullptr && ! comesBefore (closing, *nextPlacedEvent))
            break;
        closing.waitMs = std::max (top.timeMs - previous, 0.0);
        previous = top.timeMs;
        out.push_back (closing);
        written.add (closing);
        ++made;
        // The top chunk's next closing takes its place, or the last head does; either goes down to where
        // it belongs: not far when one chunk's closings come in a row.
        if (++top.next < top.end)
        {
            top.timeMs = closings[top.next].timeMs;
            top.note = closings[top.next].note;
        }
        else
        {
            top = heads.back();
            heads.pop_back();
        }
        if (heads.size() > 1)
            levels += siftDown (0);
    }
    stats = written;
    previousMs = previous;
    return made * closingCost + levels * closingLevelCost;
}

void LoopTakeBuilder::produce (std::size_t until) noexcept
{
    run (until, std::numeric_limits<std::size_t>::max());
}

void LoopTakeBuilder::advance (std::size_t work) noexcept
{
    run (std::numeric_limits<std::size_t>::max(), std::max (work, (std::size_t) 1) * quartersPerEvent);
}
