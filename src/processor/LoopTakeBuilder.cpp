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

// Stable natural merge sort through buffer (whose room holds events): what a cycle adds is captured in
// order and wraps into the loop a few times at most, so it comes in a few runs already in order.
void sortByTime (std::vector<ClipEvent>& events, std::vector<ClipEvent>& buffer) noexcept
{
    const auto n = events.size();
    if (n < 2 || runEnd (events.data(), 0, n) == n)
        return;

    buffer.resize (n);
    auto* src = events.data();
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
    if (src != events.data())
        std::copy (src, src + n, events.data());
}

bool sameEvent (const ClipEvent& a, const ClipEvent& b) noexcept
{
    return a.waitMs == b.waitMs && a.note == b.note && a.velocity == b.velocity && a.channel == b.channel
           && a.noteOn == b.noteOn && a.muted == b.muted;
}
} // namespace

void LoopTakeBuilder::reserve (std::size_t eventCapacity, bool touch)
{
    for (auto* v : { &placed, &batch, &sortBuffer })
        vexillo::reserveStorage (*v, eventCapacity, touch);
    vexillo::reserveStorage (closings, noteRoomFor (eventCapacity), touch);
    vexillo::reserveStorage (notes, noteRoomFor (eventCapacity), touch);
}

std::size_t LoopTakeBuilder::room() const noexcept
{
    return std::min ({ placed.capacity(), batch.capacity(), sortBuffer.capacity(), 2 * closings.capacity(),
                       2 * notes.capacity() });
}

void LoopTakeBuilder::forget() noexcept
{
    consumed = 0;
    absoluteMs = 0.0;
    placed.clear();
    batch.clear();
    notes.clear();
    firstOpen.fill (none);
    lastOpen.fill (none);
}

void LoopTakeBuilder::copyFrom (const LoopTakeBuilder& other) noexcept
{
    if (placed.capacity() < other.placed.size() || notes.capacity() < other.notes.size()
        || batch.capacity() < other.batch.size())
    {
        forget();
        return;
    }
    placedWith = other.placedWith;
    consumed = other.consumed;
    absoluteMs = other.absoluteMs;
    lastConsumed = other.lastConsumed;
    placed.assign (other.placed.begin(), other.placed.end());
    batch.assign (other.batch.begin(), other.batch.end());
    notes.assign (other.notes.begin(), other.notes.end());
    firstOpen = other.firstOpen;
    lastOpen = other.lastOpen;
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

void LoopTakeBuilder::place (const std::vector<ClipEvent>& captured) noexcept
{
    const double loopMs = placedWith.loopMs;
    auto wrap = [loopMs] (double t)
    {
        const double r = std::fmod (t, loopMs);
        return r < 0.0 ? r + loopMs : r;
    };

    for (auto i = consumed; i < captured.size(); ++i)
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
            notes.push_back ({ absoluteMs, start, e.note, e.channel, none, false });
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

        // The note keeps its played length from its new start, but never reaches past the loop's end.
        const auto& n = notes[(std::size_t) index];
        auto at = e;
        at.waitMs = std::min (n.newStartMs + std::max (absoluteMs - n.capturedMs, 0.0), loopMs);
        batch.push_back (at);
    }
    consumed = captured.size();
    if (consumed > 0)
        lastConsumed = captured[consumed - 1];
}

void LoopTakeBuilder::mergePlaced() noexcept
{
    // Captured later, so after every event already placed at an equal time and kind.
    sortByTime (batch, sortBuffer);
    if (placed.empty())
    {
        placed.swap (batch);
        batch.clear();
        return;
    }
    if (batch.empty())
        return;

    // Merged in place from the back: what comes last in the loop goes last; at equal times and kinds the
    // later capture, from the batch.
    auto i = placed.size(), j = batch.size();
    placed.resize (placed.size() + batch.size());
    for (auto k = placed.size(); j > 0;)
        placed[--k] = i > 0 && comesBefore (batch[j - 1], placed[i - 1]) ? placed[--i] : batch[--j];
    batch.clear();
}

void LoopTakeBuilder::absorb (const std::vector<ClipEvent>& captured, const Settings& settings) noexcept
{
    if (! (settings.loopMs > 0.0) || captured.empty())
    {
        forget();
        return;
    }
    const bool sameSettings = settings.loopMs == placedWith.loopMs && settings.gridMs == placedWith.gridMs
                              && settings.amountPercent == placedWith.amountPercent;
    if (! sameSettings || captured.size() < consumed || (consumed > 0 && ! sameEvent (captured[consumed - 1], lastConsumed)))
        forget();
    placedWith = settings;
    place (captured);
}

void LoopTakeBuilder::build (const std::vector<ClipEvent>& captured, const Settings& settings, double nowMs,
                             std::vector<ClipEvent>& result) noexcept
{
    result.clear();
    stats = {};
    if (! (settings.loopMs > 0.0) || captured.empty())
    {
        forget();
        return;
    }

    absorb (captured, settings);
    mergePlaced();

    // The notes still open end now, in the order they were struck, after every placed event at an equal
    // time but before a note-on there.
    closings.clear();
    for (const auto& n : notes)
    {
        if (n.closed)
            continue;
        ClipEvent off;
        off.note = n.note;
        off.velocity = 0;
        off.channel = n.channel;
        off.noteOn = false;
        off.muted = false;
        off.waitMs = std::min (n.newStartMs + std::max (nowMs - n.capturedMs, shortestHeldNoteMs), settings.loopMs);
        closings.push_back (off);
    }
    sortByTime (closings, sortBuffer);

    double previous = 0.0;
    auto emit = [this, &result, &previous] (ClipEvent e)
    {
        const double t = e.waitMs;
        e.waitMs = std::max (t - previous, 0.0);
        previous = t;
        result.push_back (e);
        stats.add (e);
    };
    std::size_t i = 0, j = 0;
    while (i < placed.size() && j < closings.size())
        emit (comesBefore (closings[j], placed[i]) ? closings[j++] : placed[i++]);
    while (i < placed.size())
        emit (placed[i++]);
    while (j < closings.size())
        emit (closings[j++]);
}
