#include "processor/ClipTiming.h"

#include "processor/ReservedStorage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace vexillo
{
namespace
{
    // A press this far past the pending launch point, but at most half a grid step, still joins it.
    constexpr double joinWindowSeconds = 0.05;
    // After this long without a launch request and without anything playing, a stopped transport's grid
    // restarts at the next press.
    constexpr double freeRunTimeoutSeconds = 1.2;
    // Tolerances for grid lines computed from floating-point beats.
    constexpr double onGridEpsilon = 1e-9;
    constexpr double boundaryEpsilon = 1e-6;
    constexpr double boundaryRoundingSamples = 1e-6;

    double samplesPerBeat (const TransportView& t) noexcept
    {
        return 60.0 / tempoOrDefault (t.hostTempo) * t.sampleRate;
    }

    double beatAtOffset (const TransportView& t, double offsetSamples) noexcept
    {
        return offsetSamples / t.sampleRate * tempoOrDefault (t.hostTempo) / 60.0 + t.ppqPosition;
    }
} // namespace

double samplesPerClipMs (double sampleRate, double clipBpm, double hostTempo, double speed) noexcept
{
    const double s = speed > 0.0 ? speed : 1.0;
    return sampleRate * (tempoOrDefault (clipBpm) / tempoOrDefault (hostTempo)) * 0.001 / s;
}

double launchGridSamples (double gridBeats, double hostTempo, double sampleRate) noexcept
{
    return gridBeats > 0.0 ? 60.0 / tempoOrDefault (hostTempo) * gridBeats * sampleRate : 0.0;
}

double launchWait (const TransportView& transport, LaunchClock& clock, int sampleOffset, double gridBeats,
                   bool otherKeysActive, double* late) noexcept
{
    if (late != nullptr)
        *late = 0.0;

    const double R = transport.sampleRate;
    if (! (gridBeats > 0.0))
        return 0.0;
    const double G = gridBeats * samplesPerBeat (transport);
    if (! (G > 0.0))
        return 0.0;

    const int64_t now = transport.blockStart + sampleOffset;
    const double n = (double) now;

    if (clock.launchPending && n <= clock.pendingLaunch + std::min (0.5 * G, joinWindowSeconds * R))
    {
        clock.lastLaunchRequest = now;
        if (late != nullptr)
            *late = std::max (n - clock.pendingLaunch, 0.0);
        return std::max (clock.pendingLaunch - n, 0.0);
    }

    double launch = n;
    if (transport.playing)
    {
        const double beat = beatAtOffset (transport, sampleOffset);
        const double k = std::ceil (beat / gridBeats - onGridEpsilon);
        clock.freeRunOrigin = -1;
        launch = std::max (k * gridBeats - beat, 0.0) * samplesPerBeat (transport) + n;
    }
    else
    {
        const bool restart = clock.freeRunOrigin == -1
                             || (double) (now - std::max (clock.lastLaunchRequest, clock.lastPlayingBlock))
                                    > freeRunTimeoutSeconds * R
                             || ! otherKeysActive;
        if (restart)
        {
            clock.freeRunOrigin = now;
            launch = n;
        }
        else
        {
            const double k = std::ceil ((double) (now - clock.freeRunOrigin) / G - onGridEpsilon);
            launch = k * G + (double) clock.freeRunOrigin;
        }
    }

    clock.pendingLaunch = launch;
    clock.launchPending = true;
    clock.lastLaunchRequest = now;
    return std::max (launch - n, 0.0);
}

double snapRecordStart (const TransportView& transport, const LaunchClock& clock, double s, int sampleOffset,
                        double inputGridBeats, double launchGridBeats, bool* snapped) noexcept
{
    if (snapped != nullptr)
        *snapped = false;
    if (! (transport.sampleRate > 0.0))
        return s;

    const double g = inputGridBeats > 0.0 ? inputGridBeats : launchGridBeats;
    if (! (g > 0.0))
        return s;

    const double B = samplesPerBeat (transport);
    if (transport.playing)
    {
        if (snapped != nullptr)
            *snapped = true;
        const double beat = beatAtOffset (transport, sampleOffset);
        return (std::round (beat / g) * g - beat) * B + s;
    }

    if (clock.freeRunOrigin == -1 || ! (launchGridBeats > 0.0))
        return s;

    if (snapped != nullptr)
        *snapped = true;
    const double G = g * B;
    const double origin = (double) clock.freeRunOrigin;
    return std::round ((s - origin) / G) * G + origin;
}

double previousLoopBoundary (const TransportView& transport, const LaunchClock& clock, double s,
                             double loopSamples, double loopBeats, double launchStepSamples) noexcept
{
    const double R = transport.sampleRate;
    if (! (loopSamples > 0.0) || ! (R > 0.0))
        return -1.0;

    if (transport.playing)
    {
        if (! (loopBeats > 0.0))
            return -1.0;
        const double t = tempoOrDefault (transport.hostTempo);
        const double beat = beatAtOffset (transport, s - (double) transport.blockStart);
        const double k = std::floor (beat / loopBeats + boundaryEpsilon);
        const double boundary = s - (beat - k * loopBeats) * 60.0 / t * R;

        // Beats to samples and back leave a rounding error: a boundary on a sample, as at the engine's
        // sample 0, must not come out a hair before it (-4e-11 reads as no boundary at all).
        const double nearestSample = std::round (boundary);
        return std::abs (boundary - nearestSample) < boundaryRoundingSamples ? nearestSample : boundary;
    }

    if (clock.freeRunOrigin >= 0 && launchStepSamples > 0.0)
    {
        const double origin = (double) clock.freeRunOrigin;
        const double k = std::floor ((s - origin) / loopSamples + boundaryEpsilon);
        return k * loopSamples + origin;
    }
    return -1.0;
}

bool eventsAtPosition (const std::vector<ClipEvent>& events, double positionMs, double samplesPerMs,
                       std::size_t* nextIndex, double* samplesToNext, std::vector<std::size_t>* soundingIndices)
{
    if (soundingIndices != nullptr)
        soundingIndices->clear();

    if (! (positionMs > 0.0) || events.size() < 2)
        return false;

    double total = 0.0;
    for (const auto& e : events)
        total += e.waitMs;
    if (positionMs >= total)
        return false;

    double t = 0.0;
    std::size_t i = 0;
    bool keyed = true; // every channel and pitch passed is one a reader stores
    for (; i < events.size(); ++i)
    {
        t += events[i].waitMs;
        if (positionMs < t)
            break;
        const auto& e = events[i];
        keyed = keyed && e.channel >= 1 && e.channel <= 16 && e.note >= 0 && e.note < 128;
    }

    if (soundingIndices != nullptr && keyed)
    {
        // A release ends the earliest note of its channel and pitch still sounding, so the notes left
        // sounding are the last ones struck of each: counted in one pass, taken in order in a second. A
        // search of the sounding notes at every release cost the square of the notes held at once.
        std::array<std::uint32_t, 16 * 128> firstLeft {}, counted {}; // 16 KB of the audio thread's stack
        auto keyOf = [] (const ClipEvent& e) { return (std::size_t) ((e.channel - 1) * 128 + e.note); };
        for (std::size_t k = 0; k < i; ++k)
        {
            const auto& e = events[k];
            if (e.noteOn)
            {
                if (! e.muted)
                {
                    ++firstLeft[keyOf (e)]; // struck
                    ++counted[keyOf (e)];   // sounding
                }
            }
            else if (counted[keyOf (e)] > 0)
            {
                --counted[keyOf (e)];
            }
        }
        for (std::size_t key = 0; key < firstLeft.size(); ++key)
        {
            firstLeft[key] -= counted[key]; // the rank among its key's notes of the first one left sounding
            counted[key] = 0;               // from here: the notes of the key met so far
        }
        for (std::size_t k = 0; k < i; ++k)
        {
            const auto& e = events[k];
            if (e.noteOn && ! e.muted && counted[keyOf (e)]++ >= firstLeft[keyOf (e)])
                soundingIndices->push_back (k);
        }
    }
    else if (soundingIndices != nullptr)
    {
        // A channel or pitch out of range, which no reader stores: searched for as before.
        for (std::size_t k = 0; k < i; ++k)
        {
            const auto& e = events[k];
            if (e.noteOn)
            {
                if (! e.muted)
                    soundingIndices->push_back (k);
            }
            else
            {
                const auto match = std::find_if (soundingIndices->begin(), soundingIndices->end(), [&] (std::size_t m)
                                                 { return events[m].note == e.note && events[m].channel == e.channel; });
                if (match != soundingIndices->end())
                    soundingIndices->erase (match);
            }
        }
    }

    if (nextIndex != nullptr)
        *nextIndex = i;
    if (samplesToNext != nullptr)
        *samplesToNext = i < events.size() ? (t - positionMs) * samplesPerMs : 0.0;
    return true;
}

void makePositionIndex (const std::vector<ClipEvent>& events, PositionIndex& index)
{
    const auto n = events.size();
    index.endsMs.clear();
    index.endedBy.assign (n, -1);
    index.keyedBefore = n;
    double t = 0.0;
    index.ordered = true;
    for (const auto& e : events)
    {
        index.endsMs.push_back (t += e.waitMs);
        index.ordered = index.ordered && e.waitMs >= 0.0;
    }

    // Per channel and pitch, the note-ons still sounding in the order struck, chained through endedBy
    // (which holds the next of the chain until the note-on is ended).
    std::array<std::int32_t, 16 * 128> first, last;
    first.fill (-1);
    last.fill (-1);
    for (std::size_t k = 0; k < n; ++k)
    {
        const auto& e = events[k];
        if (! (e.channel >= 1 && e.channel <= 16 && e.note >= 0 && e.note < 128))
        {
            index.keyedBefore = k;
            break; // what follows is searched as eventsAtPosition searches it
        }
        const auto key = (std::size_t) ((e.channel - 1) * 128 + e.note);
        if (e.noteOn)
        {
            if (e.muted)
                continue;
            index.endedBy[k] = -1; // the chain's end for now
            if (last[key] >= 0)
                index.endedBy[(std::size_t) last[key]] = (std::int32_t) k;
            else
                first[key] = (std::int32_t) k;
            last[key] = (std::int32_t) k;
        }
        else if (first[key] >= 0)
        {
            const auto ended = (std::size_t) first[key];
            first[key] = index.endedBy[ended];
            if (first[key] < 0)
                last[key] = -1;
            index.endedBy[ended] = (std::int32_t) k;
        }
    }
    // The notes never ended sound to the end.
    for (std::size_t key = 0; key < first.size(); ++key)
        for (auto k = first[key]; k >= 0;)
        {
            const auto next = index.endedBy[(std::size_t) k];
            index.endedBy[(std::size_t) k] = (std::int32_t) n;
            k = next;
        }

    // The sounding note-ons grouped per key, in the order struck (a counting sort).
    constexpr std::size_t keys = 16 * 128;
    index.keyFrom.assign (keys + 1, 0);
    index.keysUsed.clear();
    const auto keyed = std::min (index.keyedBefore, n);
    for (std::size_t k = 0; k < keyed; ++k)
        if (index.endedBy[k] >= 0)
            ++index.keyFrom[(std::size_t) ((events[k].channel - 1) * 128 + events[k].note) + 1];
    for (std::size_t key = 0; key < keys; ++key)
    {
        if (index.keyFrom[key + 1] > 0)
            index.keysUsed.push_back ((std::int16_t) key);
        index.keyFrom[key + 1] += index.keyFrom[key];
    }
    index.keyNotes.assign ((std::size_t) index.keyFrom[keys], 0);
    std::array<std::int32_t, keys> placed;
    std::copy (index.keyFrom.begin(), index.keyFrom.end() - 1, placed.begin());
    for (std::size_t k = 0; k < keyed; ++k)
        if (index.endedBy[k] >= 0)
            index.keyNotes[(std::size_t) placed[(std::size_t) ((events[k].channel - 1) * 128 + events[k].note)]++] = (std::int32_t) k;
}

bool firstSoundingPerKey (const PositionIndex& index, std::size_t next, std::vector<std::size_t>& firsts,
                          std::bitset<16 * 128>& marks, std::size_t* reads) noexcept
{
    constexpr std::size_t keys = 16 * 128;
    if (! index.ordered || index.keyFrom.size() != keys + 1 || index.keyedBefore < next || next > index.endedBy.size())
        return false;

    firsts.clear();
    marks.reset();
    std::size_t read = 0;
    for (const auto key : index.keysUsed)
    {
        const auto* from = index.keyNotes.data() + index.keyFrom[(std::size_t) key];
        const auto* to = index.keyNotes.data() + index.keyFrom[(std::size_t) key + 1];
        // The first note of the key not ended before `next`: sounding there when it was struck before it.
        const auto* at = std::partition_point (from, to, [&] (std::int32_t k)
                                               {
                                                   ++read;
                                                   return (std::size_t) index.endedBy[(std::size_t) k] < next;
                                               });
        ++read;
        if (at != to && (std::size_t) *at < next)
        {
            firsts.push_back ((std::size_t) *at);
            marks.set ((std::size_t) key);
        }
    }
    std::sort (firsts.begin(), firsts.end());
    if (reads != nullptr)
        *reads = read;
    return true;
}

bool eventsAtPositionIndexed (const std::vector<ClipEvent>& events, const PositionIndex& index, double positionMs,
                              double samplesPerMs, std::size_t* nextIndex, double* samplesToNext,
                              std::vector<std::size_t>* soundingIndices)
{
    if (soundingIndices != nullptr)
        soundingIndices->clear();
    if (! index.ordered || index.endsMs.size() != events.size())
        return eventsAtPosition (events, positionMs, samplesPerMs, nextIndex, samplesToNext, soundingIndices);
    if (! (positionMs > 0.0) || events.size() < 2)
        return false;
    if (positionMs >= index.endsMs.back())
        return false;

    // The first event whose end time lies past the position; the times never fall (waits are not
    // negative), so the walk's first such event is the search's.
    const auto i = (std::size_t) (std::upper_bound (index.endsMs.begin(), index.endsMs.end(), positionMs) - index.endsMs.begin());
    if (index.keyedBefore < i)
        return eventsAtPosition (events, positionMs, samplesPerMs, nextIndex, samplesToNext, soundingIndices);

    if (soundingIndices != nullptr)
        for (std::size_t k = 0; k < i; ++k)
            if (const auto end = index.endedBy[k]; end >= 0 && (std::size_t) end >= i)
                soundingIndices->push_back (k);

    if (nextIndex != nullptr)
        *nextIndex = i;
    if (samplesToNext != nullptr)
        *samplesToNext = (index.endsMs[i] - positionMs) * samplesPerMs;
    return true;
}

void GrowingPositionIndex::reserve (std::size_t eventCapacity, bool touch)
{
    reserveStorage (nextOfKey, eventCapacity, touch);
    const auto checkpoints = eventCapacity / checkpointEvery + 1;
    reserveStorage (sumsBefore, checkpoints, touch);
    reserveStorage (headsAt, checkpoints * keys, touch);
}

void GrowingPositionIndex::clear() noexcept
{
    nextOfKey.clear();
    sumsBefore.clear();
    headsAt.clear();
    earliestOpen.fill (none);
    lastStruck.fill (none);
    indexed = 0;
    keyedBefore = 0;
    ordered = true;
    sumMs = 0.0;
}

std::size_t GrowingPositionIndex::extend (const std::vector<ClipEvent>& events, std::size_t most) noexcept
{
    const auto until = std::min ({ events.size(), indexed + std::min (most, events.size()), nextOfKey.capacity() });
    const auto from = indexed;
    for (auto k = from; k < until; ++k)
    {
        if (k % checkpointEvery == 0)
        {
            if (sumsBefore.size() == sumsBefore.capacity() || headsAt.size() + keys > headsAt.capacity())
                break; // beyond the room: what follows is not indexed (the caller walks)
            sumsBefore.push_back (sumMs);
            headsAt.insert (headsAt.end(), earliestOpen.begin(), earliestOpen.end());
        }
        const auto& e = events[k];
        sumMs += e.waitMs;
        ordered = ordered && e.waitMs >= 0.0;
        nextOfKey.push_back (none);
        indexed = k + 1;
        if (keyedBefore < k)
            continue; // an event out of range came first: the walk answers past it
        if (! (e.channel >= 1 && e.channel <= 16 && e.note >= 0 && e.note < 128))
            continue;
        keyedBefore = k + 1;
        // A release ends the earliest note of its channel and pitch still sounding (as eventsAtPosition
        // counts them); the chain gives the one after it.
        const auto key = (std::size_t) ((e.channel - 1) * 128 + e.note);
        if (e.noteOn)
        {
            if (e.muted)
                continue;
            if (lastStruck[key] != none)
                nextOfKey[(std::size_t) lastStruck[key]] = (std::int32_t) k;
            lastStruck[key] = (std::int32_t) k;
            if (earliestOpen[key] == none)
                earliestOpen[key] = (std::int32_t) k;
        }
        else if (earliestOpen[key] != none)
        {
            earliestOpen[key] = nextOfKey[(std::size_t) earliestOpen[key]];
        }
    }
    return indexed - from;
}

GrowingPositionIndex::Found GrowingPositionIndex::find (const std::vector<ClipEvent>& events, double positionMs,
                                                        double samplesPerMs, std::size_t* nextIndex, double* samplesToNext,
                                                        std::vector<std::size_t>& firsts, std::size_t* walked) const noexcept
{
    firsts.clear();
    if (walked != nullptr)
        *walked = 0;
    if (indexed != events.size() || ! ordered)
        return Found::unknown;
    if (! (positionMs > 0.0) || events.size() < 2 || positionMs >= sumMs)
        return Found::outside;

    // The last checkpoint whose sum before it is not past the position: the times never fall, so the event
    // the walk stops at lies at or after it, and before the next one.
    const auto checkpoint = (std::size_t) (std::upper_bound (sumsBefore.begin(), sumsBefore.end(), positionMs) - sumsBefore.begin()) - 1;
    std::array<std::int32_t, keys> heads; // 8 KB of the audio thread's stack
    std::copy_n (headsAt.begin() + (std::ptrdiff_t) (checkpoint * keys), keys, heads.begin());
    double t = sumsBefore[checkpoint];
    auto i = checkpoint * checkpointEvery;
    for (; i < events.size(); ++i)
    {
        const auto& e = events[i];
        t += e.waitMs;
        if (positionMs < t)
            break;
        if (keyedBefore <= i)
            return Found::unknown;
        const auto key = (std::size_t) ((e.channel - 1) * 128 + e.note);
        if (e.noteOn)
        {
            if (! e.muted && heads[key] == none)
                heads[key] = (std::int32_t) i;
        }
        else if (heads[key] != none)
        {
            // The next of the chain sounds from its own note-on on, not yet passed when it lies beyond this.
            const auto next = nextOfKey[(std::size_t) heads[key]];
            heads[key] = next != none && (std::size_t) next < i ? next : none;
        }
    }
    if (walked != nullptr)
        *walked = i - checkpoint * checkpointEvery;
    if (keyedBefore < i)
        return Found::unknown; // an event before the checkpoint out of range: its heads tell nothing

    for (std::size_t key = 0; key < keys; ++key)
        if (heads[key] != none)
            firsts.push_back ((std::size_t) heads[key]);
    std::sort (firsts.begin(), firsts.end());

    if (nextIndex != nullptr)
        *nextIndex = i;
    if (samplesToNext != nullptr)
        *samplesToNext = i < events.size() ? (t - positionMs) * samplesPerMs : 0.0;
    return Found::inside;
}

double loopCycleSamples (double lengthMs, double tailMs, double samplesPerMs, double launchStepSamples,
                         bool loopFromSetting) noexcept
{
    double loop = lengthMs * samplesPerMs;
    const double span = (lengthMs - tailMs) * samplesPerMs;
    const double G = launchStepSamples;

    if (! loopFromSetting && G > 0.0 && loop > 0.0)
        loop = std::max ({ std::round (loop / G), std::ceil (span / G - boundaryEpsilon), 1.0 }) * G;
    return loop;
}

namespace
{
    bool hasPosition (const KeySlot& slot) noexcept
    {
        return slot.active && slot.events.size() >= 2 && slot.nextIndex < slot.events.size();
    }
} // namespace

double slotPositionFromEvents (const KeySlot& slot, double samplesPerMs) noexcept
{
    if (! hasPosition (slot))
        return 0.0;

    double t = 0.0;
    for (std::size_t i = 0; i <= slot.nextIndex; ++i)
        t += slot.events[i].waitMs;

    return samplesPerMs > 0.0 ? std::max (0.0, t - slot.samplesToNext / samplesPerMs) : std::max (0.0, t);
}

double slotPositionMs (const KeySlot& slot, double samplesPerMs, int64_t samplePosition) noexcept
{
    if (! hasPosition (slot))
        return 0.0;

    if (samplesPerMs > 0.0 && slot.cycleStart >= 0.0)
    {
        const double q = ((double) samplePosition - slot.cycleStart) / samplesPerMs;
        if (q >= 0.0)
            return slot.isPhrase && slot.lengthMs > 0.0 ? std::min (slot.lengthMs, q) : q;
        return slot.looped && slot.lengthMs > 0.0 ? std::max (slot.lengthMs + q, 0.0) : 0.0;
    }
    return slotPositionFromEvents (slot, samplesPerMs);
}
} // namespace vexillo
