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
void PluginProcessor::walkPlayedPartsAhead (Jobs& jobs, size_t count)
{
    // The played part of each job's slot summed as the swap's walk sums it, playedWalkPortionEvents a
    // hold, so that the block walks only what played since. Playback moves on meanwhile (8192 events a
    // block at most), so the holds catch up with it; a slot that stops or changes leaves its walk unused.
    for (size_t i = 0; i < count; ++i)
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
    auto& jobs = *retimeJobs;
    size_t count = 0;
    {
        const MessageThreadLock lock (*this, closingTakeWaits); // reads the playing slots, nothing else
        count = engine.retimeAheadWanted (jobs, next);
    }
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
    walkPlayedPartsAhead (jobs, count);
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
        engine.offerRetimed (jobs, count);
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

void PluginProcessor::planHumanisingAhead (const Engine::PlanSettings& next)
{
    if (next.quant.power && next.quant.amount < 0)
        quantiseAheadFor (next);
}

void PluginProcessor::quantiseAheadFor (const Engine::PlanSettings& next)
{
    // As the timer's tick does for the settings as they are (quantiseOneAhead): each slot's events lent
    // under one short hold, quantised (or their plan made) outside the lock and handed over under another.
    // A press between the hand-over and the store finds events or a plan for settings not yet stored and
    // copies its clip back and quantises or humanises it whole, as before; one after the store takes them.
    // Every idle long clip and spare the change leaves unready, one after another: a slot once readied is
    // wanted no more, so the walk ends after each slot and spare at most once. Its cost follows the events
    // they hold, which the store's bound caps for all keys together (clipbounds::maxStoredEvents).
    for (int i = 0; i < quantisableSlots; ++i)
        if (! quantiseOneAhead (&next))
            return;
}

void PluginProcessor::prepareInputQuantChange (const InputQuantSettings& next)
{
    const auto now = engine.inputQuantSettings();
    if (next.power == now.power && next.note == now.note && next.feel == now.feel && next.amount == now.amount)
        return;
    retimePlayingClipsAhead (next);
    // The spare a key struck again takes, and each idle long clip's slot, their clips copied back from
    // their quantised (or cut) copies in holds of idleRestorePortionEvents, all of them together: copies
    // of every clip the keys hold, and of the spares beside them, at most, on the window's click.
    // Each call copies a portion or asks Engine::restoreOwnersPerCall of them: the holds are bounded by
    // the portions and two rounds of asks.
    constexpr size_t restorePortions = (clipbounds::maxStoredEvents + numLayers * clipbounds::maxClipEvents) / idleRestorePortionEvents
                                       + 2 * (Engine::restoreOwners / Engine::restoreOwnersPerCall + 1) + 2;
    Engine::RestoreCursor cursor;
    for (size_t portions = 0; portions < restorePortions; ++portions)
    {
        const MessageThreadLock lock (*this, closingTakeWaits); // copies one portion, nothing else
        if (! engine.restoreIdleAhead (next, idleRestorePortionEvents, cursor))
            break;
    }
    // Then quantised (or their humanising planned) for the settings to come, so that a key struck again,
    // or pressed, in the block that takes the change up quantises nothing whole.
    auto planned = engine.planSettings();
    planned.quant = next;
    quantiseAheadFor (planned);
}

void PluginProcessor::setInputQuantPower (bool on) noexcept
{
    auto next = engine.inputQuantSettings();
    next.power = on;
    prepareInputQuantChange (next);
    engine.setInputQuantPower (on);
}

void PluginProcessor::toggleSnapping() noexcept
{
    auto next = engine.inputQuantSettings();
    next.power = ! next.power;
    prepareInputQuantChange (next);
    engine.toggleSnapping();
}

void PluginProcessor::setInputQuantNote (int index) noexcept
{
    auto next = engine.inputQuantSettings();
    next.note = index;
    prepareInputQuantChange (next);
    engine.setInputQuantNote (index);
}

void PluginProcessor::setInputQuantFeel (int index) noexcept
{
    auto next = engine.inputQuantSettings();
    next.feel = index;
    prepareInputQuantChange (next);
    engine.setInputQuantFeel (index);
}

void PluginProcessor::setInputQuantAmount (int percent) noexcept
{
    auto next = engine.inputQuantSettings();
    next.amount = percent;
    prepareInputQuantChange (next);
    engine.setInputQuantAmount (percent);
}

size_t PluginProcessor::refreshPlayingClipsAhead (const Snapshot& undoStep, const std::vector<LayerKey>& takeUps)
{
    // Only long clips: a short one is taken up in its block at no cost worth a lock.
    std::vector<LayerKey> longOnes;
    for (const auto& k : takeUps)
        for (const auto& entry : undoStep.entries)
            if (entry.key == k.key && entry.layer == k.layer && entry.sequence.events.size() > Engine::longClipEvents)
                longOnes.push_back (k);
    if (longOnes.empty())
        return 0;

    size_t count = 0;
    {
        const MessageThreadLock lock (*this, closingTakeWaits); // reads the playing slots, nothing else
        count = engine.refreshAheadWanted (*refreshJobs, longOnes);
    }
    for (size_t i = 0; i < count; ++i)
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
    walkPlayedPartsAhead (*refreshJobs, count);
    return count;
}
