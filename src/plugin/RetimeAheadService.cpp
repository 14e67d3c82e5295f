#include "plugin/PluginProcessor.h"
#include "processor/ClipBounds.h"
#include "processor/ReservedStorage.h"

// A change of the note-input quantisation from the window: every playing long clip is re-timed here, on
// the message thread, before the setting is stored and the block asked to re-time (Engine::RetimeJob).
// engineMutex is held only to list the slots, to copy each one's unquantised events in portions and to
// hand the results over; the quantising, cutting and all allocation happen outside it.

namespace
{
// The walks and comparisons made ahead stop where the store's bound of events would end them, however
// far their holds fall behind playback (8192 events a block at most): a bound on their holds.
template <size_t portion>
constexpr int holdsWithinReach = (int) (clipbounds::maxStoredEvents / portion);
} // namespace

template <typename Jobs>
void PluginProcessor::walkPlayedPartsAhead (Jobs& jobs, size_t from, size_t to)
{
    // The played part of each job's slot summed as the swap's walk sums it, playedWalkPortionEvents a
    // hold, so that the block walks only what played since. Playback moves on meanwhile (8192 events a
    // block at most), so the holds catch up with it; a slot that stops or changes leaves its walk unused.
    for (size_t i = from; i < to; ++i)
    {
        auto& job = jobs[i];
        if (job.run == 0)
            continue;
        for (int portions = 0; portions < holdsWithinReach<playedWalkPortionEvents>; ++portions)
        {
            const MessageThreadLock lock (*this, closingTakeWaits); // sums waits of one portion, nothing else
            if (! engine.walkPlayedPart (job.walk, job.layer, playedWalkPortionEvents))
                break;
        }
    }
}

void PluginProcessor::retimePlayingClipsAhead (const InputQuantSettings& next)
{
    size_t count = 0;
    {
        const MessageThreadLock lock (*this, closingTakeWaits); // reads the playing slots, nothing else
        count = engine.retimeAheadWanted (*retimeJobs, next, false);
    }
    retimeListedAhead (count, false);
}

void PluginProcessor::retimeListedAhead (size_t count, bool adding)
{
    auto& jobs = *retimeJobs;
    if (count == 0)
        return;

    for (size_t i = 0; i < count; ++i)
    {
        auto& job = jobs[i];
        job.source = {};
        job.events = {};
        vexillo::reserveStorage (job.source, job.inputs.sourceEvents, true);
        vexillo::reserveStorage (job.events, std::max (job.capacity, job.inputs.sourceEvents), true);
        job.scratch = std::make_unique<TimingScratch>();
        job.scratch->reserve (job.inputs.sourceEvents, true);
        job.index = {};
        vexillo::reserveStorage (job.index.endsMs, std::max (job.capacity, job.inputs.sourceEvents), true);
        vexillo::reserveStorage (job.index.endedBy, std::max (job.capacity, job.inputs.sourceEvents), true);
    }

    // The copies in portions of retimeCopyPortionEvents, each under its own short hold; a slot that stops
    // or takes up another clip between two portions is dropped (the block re-times it whole, as before).
    for (size_t i = 0; i < count; ++i)
    {
        auto& job = jobs[i];
        while (job.run != 0 && job.source.size() < job.inputs.sourceEvents)
        {
            const MessageThreadLock lock (*this, closingTakeWaits);
            if (! engine.copyRetimeSource (job, retimeCopyPortionEvents))
                job.run = 0;
        }
        if (job.run != 0)
            Engine::retimeCopied (job);
    }
    walkPlayedPartsAhead (jobs, 0, count);
    // Each result of a slot playing its events whole compared with them, retimeComparePortionEvents a
    // hold, so that the block's question whether the re-time changes anything reads past that only.
    for (size_t i = 0; i < count; ++i)
    {
        auto& job = jobs[i];
        if (job.run == 0 || job.fromClip || job.humanised)
            continue;
        for (int portions = 0; portions < holdsWithinReach<retimeComparePortionEvents>; ++portions)
        {
            const MessageThreadLock lock (*this, closingTakeWaits); // compares one portion, nothing else
            if (! engine.compareRetimedPart (job, retimeComparePortionEvents))
                break;
        }
    }

    {
        const MessageThreadLock lock (*this, closingTakeWaits); // exchanges the results, nothing else
        engine.offerRetimed (jobs, count, adding);
    }
    // What the engine's results held before (the events of slots re-timed at an earlier change) and the
    // jobs' working storage are freed here, outside the lock.
    for (auto& job : jobs)
    {
        job.run = 0;
        job.source = {};
        job.events = {};
        job.whole = {};
        job.scratch.reset();
        job.index = {};
    }
}

void PluginProcessor::readyIdleClipsThenStore (const Engine::PlanSettings& next, const std::function<void()>& store,
                                               bool retimesPlaying)
{
    // Every idle long clip and spare the change leaves unready, listed in one short hold. Their slots keep
    // the copies for the settings as they are until the last hold, so that a press during the click plays
    // from them; each job copies its key's clip into storage of its own. Its cost follows the events they
    // hold, which the store's bound caps for all keys together (clipbounds::maxStoredEvents), and so does
    // the storage held here until the hand-over (some 25 MB at the bound, freed after it).
    auto& wanted = *readyList;
    size_t count = 0;
    {
        const MessageThreadLock lock (*this, closingTakeWaits); // lists the idle slots, nothing else
        count = engine.readyAheadWanted (wanted, next);
    }
    std::vector<Engine::QuantiseAhead> jobs (count);
    for (size_t i = 0; i < count; ++i)
    {
        Engine::readyJobOf (jobs[i], wanted[i], next);
        vexillo::reserveStorage (jobs[i].events, jobs[i].capacity, true);
    }

    // The copies in portions of idleCopyPortionEvents, each under its own short hold; a slot that starts or
    // takes another clip between two portions is dropped (its copy ahead and the timer see to it, as before).
    for (size_t i = 0; i < count; ++i)
    {
        auto& job = jobs[i];
        while (job.layer >= 0 && job.events.size() < wanted[i].events)
        {
            const MessageThreadLock lock (*this, closingTakeWaits); // copies one portion, nothing else
            if (! engine.copyReadyPart (job, idleCopyPortionEvents))
                job.layer = -1;
        }
        if (job.layer < 0)
            continue;
        // The timer's working storage, grown by earlier quantisations, lent to each job in turn.
        std::swap (job.scratch, quantiseAhead.scratch);
        Engine::readyCopied (job);
        std::swap (job.scratch, quantiseAhead.scratch);
    }

    for (int catchUps = 0;; ++catchUps)
    {
        // A run that a press, or a loop's restart, began after the playing keys were listed would be
        // re-timed whole by the block that takes the change up: the hold that would store lists those
        // runs instead, and they are re-timed ahead as the others were, then the store is tried again.
        // Each catch-up re-times only the runs begun during the one before, so a few serve a musician's
        // presses; they are bounded so that a key struck throughout the click cannot keep the setting from
        // being stored (a run begun after the last is re-timed whole, as before).
        size_t missed = 0;
        {
            // One hold, so that no block sees the copies for `next` with the settings before it, or the reverse.
            const MessageThreadLock lock (*this, closingTakeWaits); // exchanges the copies and stores the setting
            if (retimesPlaying && catchUps < retimeCatchUps)
                missed = engine.retimeAheadWanted (*retimeJobs, next.quant, true);
            if (missed == 0)
            {
                engine.offerReadied (jobs);
                store();
                break;
            }
        }
        retimeListedAhead (missed, true);
    }
    // What the slots held before, and copies that came too late, freed here, outside the lock.
}

void PluginProcessor::changeInputQuant (const InputQuantSettings& next, const std::function<void()>& store)
{
    const auto now = engine.inputQuantSettings();
    if (next.power == now.power && next.note == now.note && next.feel == now.feel && next.amount == now.amount)
    {
        store();
        return;
    }
    retimePlayingClipsAhead (next);
    // Then every idle long clip, and the spare a key struck again takes, quantised (or their humanising
    // planned, or their clip whole again) for the settings to come, handed over as they are stored, so that a
    // key struck again, or pressed, in the block that takes the change up quantises nothing whole.
    auto planned = engine.planSettings();
    planned.quant = next;
    readyIdleClipsThenStore (planned, store, true);
}

void PluginProcessor::setInputQuantPower (bool on) noexcept
{
    auto next = engine.inputQuantSettings();
    next.power = on;
    changeInputQuant (next, [this, on] { engine.setInputQuantPower (on); });
}

void PluginProcessor::toggleSnapping() noexcept
{
    auto next = engine.inputQuantSettings();
    next.power = ! next.power;
    changeInputQuant (next, [this] { engine.toggleSnapping(); });
}

void PluginProcessor::setInputQuantNote (int index) noexcept
{
    auto next = engine.inputQuantSettings();
    next.note = index;
    changeInputQuant (next, [this, index] { engine.setInputQuantNote (index); });
}

void PluginProcessor::setInputQuantFeel (int index) noexcept
{
    auto next = engine.inputQuantSettings();
    next.feel = index;
    changeInputQuant (next, [this, index] { engine.setInputQuantFeel (index); });
}

void PluginProcessor::setInputQuantAmount (int percent) noexcept
{
    auto next = engine.inputQuantSettings();
    next.amount = percent;
    changeInputQuant (next, [this, percent] { engine.setInputQuantAmount (percent); });
}

std::vector<LayerKey> PluginProcessor::longTakeUps (const Snapshot& undoStep, const std::vector<LayerKey>& takeUps)
{
    // Only long clips: a short one is taken up in its block at no cost worth a lock.
    std::vector<LayerKey> longOnes;
    for (const auto& k : takeUps)
        for (const auto& entry : undoStep.entries)
            if (entry.key == k.key && entry.layer == k.layer && entry.sequence.events.size() > Engine::longClipEvents)
                longOnes.push_back (k);
    return longOnes;
}

size_t PluginProcessor::refreshPlayingClipsAhead (const Snapshot& undoStep, const std::vector<LayerKey>& longOnes)
{
    if (longOnes.empty())
        return 0;
    size_t count = 0;
    {
        const MessageThreadLock lock (*this, closingTakeWaits); // reads the playing slots, nothing else
        count = engine.refreshAheadWanted (*refreshJobs, longOnes, 0);
    }
    refreshListedAhead (undoStep, 0, count);
    return count;
}

void PluginProcessor::refreshListedAhead (const Snapshot& undoStep, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
    {
        auto& job = (*refreshJobs)[i];
        for (const auto& entry : undoStep.entries)
        {
            if (entry.key != job.key || entry.layer != job.layer)
                continue;
            const size_t room = std::max (job.capacity, entry.sequence.events.size());
            vexillo::reserveStorage (job.events, room, true);
            vexillo::reserveStorage (job.source, room, true);
            vexillo::reserveStorage (job.index.endsMs, room, true);
            vexillo::reserveStorage (job.index.endedBy, room, true);
            job.scratch = std::make_unique<TimingScratch>();
            job.scratch->reserve (entry.sequence.events.size(), true);
            Engine::refreshCopied (job, entry.sequence);
        }
    }
    walkPlayedPartsAhead (*refreshJobs, from, to);
}
