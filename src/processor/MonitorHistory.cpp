/*
 * Turns the monitor ring's entries into a rolling history of notes and sustain-pedal spans, with
 * times in milliseconds. drain reads the ring in batches and hands each entry to add, which routes
 * it to addNote or addPedal; finishTick then advances the clock, and prune trims by age and count.
 * openNote links each channel and pitch to the sequence number of its open note. Subtracting
 * firstSequence from that number gives the note's index in the deque, because every pop from the
 * front increments firstSequence.
 */
#include "processor/MonitorHistory.h"

#include <algorithm>
#include <array>

namespace
{
constexpr int pitchesPerChannel = 128;
constexpr int channelCount = 16;
constexpr int pedalDownThreshold = 64;
} // namespace

MonitorHistory::MonitorHistory()
    : openNote ((size_t) (channelCount * pitchesPerChannel), -1)
{
}

void MonitorHistory::clear()
{
    notes.clear();
    sustainSpans.clear();
    std::fill (openNote.begin(), openNote.end(), -1);
    firstSequence = 0;
    nextSequence = 0;
    latestMs = 0.0;
}

void MonitorHistory::drain (MonitorRing& ring, double newSampleRate, int64_t blockEndSample)
{
    if (newSampleRate != sampleRate)
    {
        // Times computed at another rate would no longer line up.
        sampleRate = newSampleRate;
        clear();
    }

    // At 48000 Hz a sample lasts about 0.0208 ms, so sample position 48000 maps to 1000 ms.
    const double msPerSample = 1000.0 / sampleRate;
    std::array<MonitorRingEntry, MonitorRing::readBatchSize> batch;

    for (int i = 0; i < batchesPerTick; ++i)
    {
        int examined = 0;
        const int count = ring.read (batch.data(), (int) batch.size(), &examined);
        for (int e = 0; e < count; ++e)
            add (batch[(size_t) e], (double) batch[(size_t) e].samplePosition * msPerSample);

        // A short batch means the ring is drained; entries dropped as torn do not make a batch short.
        if (examined < (int) batch.size())
            break;
    }

    finishTick ((double) blockEndSample * msPerSample);
}

void MonitorHistory::add (const MonitorRingEntry& entry, double t)
{
    if (entry.kind == MonitorRingEntry::sustainKind)
        addPedal (entry, t);
    else
        addNote (entry, t);
}

bool MonitorHistory::hasOpenSpan() const noexcept
{
    return ! sustainSpans.empty() && sustainSpans.back().endMs < 0.0;
}

void MonitorHistory::addPedal (const MonitorRingEntry& entry, double t)
{
    const int v = std::min<int> (entry.value, 127);
    const bool down = entry.value >= pedalDownThreshold;
    latestMs = std::max (latestMs, t);

    // Only a change between up and down opens or closes a span; a further down value just updates
    // the open span's value.
    if (down != pedalDown)
    {
        pedalDown = down;
        if (! down)
        {
            if (hasOpenSpan())
                sustainSpans.back().endMs = std::max (t, sustainSpans.back().startMs);
        }
        else
        {
            sustainSpans.push_back ({ t, -1.0, v });
        }
        prune();
    }
    else if (down && hasOpenSpan())
    {
        sustainSpans.back().value = v;
    }
}

void MonitorHistory::addNote (const MonitorRingEntry& entry, double t)
{
    const int ch = std::clamp<int> (entry.channel, 1, channelCount);
    const int p = std::min<int> (entry.note, 127);
    latestMs = std::max (latestMs, t);

    // Channel 2, pitch 60 lands at index 1 x 128 + 60 = 188.
    auto& open = openNote[(size_t) ((ch - 1) * pitchesPerChannel + p)];
    // A sequence number below firstSequence belongs to a note already pruned, so there is nothing
    // to close. A second note-on on the same key ends the earlier note here.
    if (open >= firstSequence && open < firstSequence + (int64_t) notes.size())
    {
        auto& n = notes[(size_t) (open - firstSequence)];
        if (n.endMs < 0.0)
            n.endMs = std::max (n.startMs, t);
    }

    if (entry.kind == MonitorRingEntry::noteOffKind)
    {
        open = -1;
    }
    else
    {
        notes.push_back ({ t, -1.0, p, std::clamp<int> (entry.velocity, 1, 127), ch });
        open = nextSequence++;
    }
    prune();
}

void MonitorHistory::finishTick (double blockEndMs)
{
    latestMs = std::max (latestMs, blockEndMs);
    // clear keeps pedalDown, so a pedal held through a clear gets a fresh span from latestMs with
    // value 127.
    if (pedalDown && ! hasOpenSpan())
        sustainSpans.push_back ({ latestMs, -1.0, 127 });
    prune();
}

void MonitorHistory::prune()
{
    const double cutoff = latestMs - keptMs;

    while (! notes.empty())
    {
        // Above maxNotes the front note is dropped even if it still sounds. Below it, trimming
        // stops at the first note still sounding, so later notes that have ended wait behind it.
        if (notes.size() <= maxNotes)
        {
            const auto& front = notes.front();
            if (front.endMs < 0.0 || front.endMs >= cutoff)
                break;
        }
        notes.pop_front();
        // Keeps sequence minus firstSequence equal to the deque index of each remaining note.
        ++firstSequence;
    }

    while (! sustainSpans.empty())
    {
        const auto& front = sustainSpans.front();
        if (front.endMs < 0.0 || front.endMs >= cutoff)
            break;
        sustainSpans.pop_front();
    }
}
