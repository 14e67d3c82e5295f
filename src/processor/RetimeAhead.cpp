#include "processor/Engine.h"

#include <algorithm>
#include <limits>

// The re-timing of long playing clips ahead of a change of the note-input quantisation (Engine::RetimeJob):
// the window's setter copies each playing long clip's unquantised events in portions under engineMutex,
// quantises and cuts them outside it, and hands the results over under it; the block that takes the
// re-time request up swaps them in (retimeSlot), exchanging storage.

Engine::RetimeInputs Engine::retimeInputsOf (const KeySlot& slot, const InputQuantSettings& quant) const noexcept
{
    RetimeInputs in;
    in.quant = quant;
    in.loopEnabled = settings.loopEnabled.load();
    in.startSample = slot.startSample;
    in.bpm = slot.bpm;
    in.lengthMs = slot.lengthMs;
    in.tailMs = slot.tailMs;
    in.loopFromSetting = slot.loopFromSetting;
    in.isPhrase = slot.isPhrase;
    in.sourceEvents = slot.sourceEvents.size();
    return in;
}

namespace
{
// A slot whose re-time is worth making ahead: it plays a long phrase whole (no copy, cut or humanised run
// still making its events), so that its unquantised copy stays as it is until something gives it a new run.
bool longPhrasePlaysWhole (const KeySlot& slot) noexcept
{
    return slot.active && slot.run != 0 && slot.sourceEvents.size() > EngineState::preparedClipEvents
           && ! slot.isFilling() && slot.humanisedRun == 0 && ! slot.requantiseNextCycle
           && slot.nextIndex < slot.events.size();
}

// A long phrase humanised in portions (its start's or its loop restart's run, KeySlot::humanisedRun): its
// events are the run's first events, final as they come, its unquantised copy whole (not a take still
// landing into its key) and as it is until the next run.
bool longPhraseHumanises (const KeySlot& slot) noexcept
{
    return slot.active && slot.run != 0 && slot.sourceEvents.size() > EngineState::preparedClipEvents && slot.sourceToCome == 0
           && ! slot.isFilling() && slot.humanisedRun != 0 && ! slot.requantiseNextCycle
           && slot.nextIndex < slot.events.size();
}

// A long phrase whose start still copies its clip in portions, as stored or cut to its loop as it plays (not
// the loop take): its unquantised copy is the clip's first events, its events those or the cut's first
// events (final as they come), and the clip stays as it is until the copy is whole (a change of the clip
// finishes the copy first).
bool longPhraseCopiesClip (const KeySlot& slot) noexcept
{
    const auto& f = slot.filling;
    return slot.active && slot.run != 0 && f.clipEvents > EngineState::preparedClipEvents && (f.cuts || f.cut < 0)
           && ! f.fromLoopTake && f.fromRun == 0 && slot.humanisedRun == 0 && ! slot.requantiseNextCycle
           && slot.nextIndex < slot.events.size();
}
} // namespace

const KeySlot* Engine::slotOfRun (int layer, uint64_t run, int key) const noexcept
{
    // A run's slot may have moved into its layer's overflow voices (its key struck again) meanwhile.
    if (run == 0)
        return nullptr;
    const auto& player = players[layerIndex (layer)];
    if (isKey (key) && player.slots[(size_t) key].run == run)
        return &player.slots[(size_t) key];
    for (const auto& slot : player.slots)
        if (slot.run == run)
            return &slot;
    for (const auto& voice : player.overflow)
        if (voice.run == run)
            return &voice;
    return nullptr;
}

bool Engine::walkPlayedPart (PlayedWalk& walk, int layer, size_t portion) noexcept
{
    const auto* slot = slotOfRun (layer, walk.run, walk.key);
    if (slot == nullptr || ! slot->active || slot->stepped || slot->nextIndex >= slot->events.size())
    {
        walk.run = 0;
        return false;
    }
    if (walk.cycleStart != slot->cycleStart || walk.walked > slot->nextIndex)
    {
        walk.cycleStart = slot->cycleStart; // a loop restarted meanwhile: its events from their first
        walk.walked = 0;
        walk.walkedMs = 0.0;
    }
    const size_t until = std::min (slot->nextIndex, walk.walked + portion);
    heldEvents += until - walk.walked;
    for (size_t i = walk.walked; i < until; ++i)
        walk.walkedMs += slot->events[i].waitMs;
    walk.walked = until;
    return until < slot->nextIndex;
}

namespace
{
bool sameRetimedEvent (const ClipEvent& x, const ClipEvent& y) noexcept
{
    // As vexillo::eventsEqual compares two events.
    return x.note == y.note && x.velocity == y.velocity && x.channel == y.channel && x.noteOn == y.noteOn
           && x.waitMs == y.waitMs;
}
} // namespace

bool Engine::compareRetimedPart (RetimeJob& job, size_t portion) noexcept
{
    auto& same = job.same;
    const auto* slot = slotOfRun (job.layer, job.run, job.key);
    if (slot == nullptr || ! longPhrasePlaysWhole (*slot) || slot->events.size() != job.events.size())
    {
        same.run = 0;
        return false;
    }
    if (same.run != slot->run || same.cycleStart != slot->cycleStart)
    {
        same = {}; // a loop restarted meanwhile: its events from their first
        same.run = slot->run;
        same.cycleStart = slot->cycleStart;
    }
    const size_t until = std::min (job.events.size(), same.events + portion);
    const size_t from = same.events;
    for (; same.events < until; ++same.events)
        if (! sameRetimedEvent (job.events[same.events], slot->events[same.events]))
        {
            heldEvents += same.events + 1 - from;
            same.differs = true;
            return false;
        }
    heldEvents += until - from;
    return until < job.events.size();
}

bool Engine::retimedEqualsPlaying (const std::vector<ClipEvent>& copy, const KeySlot& slot, const RetimedAhead* ahead) noexcept
{
    if (copy.size() != slot.events.size())
        return false;
    size_t from = 0;
    if (ahead != nullptr && ahead->same.run != 0 && ahead->same.run == slot.run && ahead->same.cycleStart == slot.cycleStart
        && ahead->same.events <= copy.size())
    {
        if (ahead->same.differs)
            return false;
        from = ahead->same.events;
    }
    for (size_t i = from; i < copy.size(); ++i)
        if (! sameRetimedEvent (copy[i], slot.events[i]))
        {
            blockRetimeWork += i + 1 - from;
            return false;
        }
    blockRetimeWork += copy.size() - from;
    return true;
}

double Engine::nextEventMs (const KeySlot& slot, const PlayedWalk* ahead) noexcept
{
    double t = 0.0;
    size_t from = 0;
    if (ahead != nullptr && ahead->run == slot.run && ahead->cycleStart == slot.cycleStart && ahead->walked <= slot.nextIndex)
    {
        t = ahead->walkedMs;
        from = ahead->walked;
    }
    for (size_t i = from; i <= slot.nextIndex; ++i)
        t += slot.events[i].waitMs;
    positionWalk = slot.nextIndex + 1 - from;
    return t;
}

size_t Engine::retimeAheadWanted (RetimeJobs& jobs, const InputQuantSettings& next, bool onlyUnoffered) const noexcept
{
    size_t count = 0;
    auto offered = [this] (uint64_t run)
    {
        const auto end = retimedAhead.begin() + (std::ptrdiff_t) retimedAheadCount;
        return std::any_of (retimedAhead.begin(), end, [run] (const RetimedAhead& made) { return made.run == run; });
    };
    auto want = [&] (const KeySlot& slot, int layer)
    {
        if (slot.planFrom.run != 0)
            return; // its copy is another run's: a re-time takes it back first (releasePlanGuest)
        const bool fromClip = longPhraseCopiesClip (slot);
        const bool humanised = ! fromClip && isHumanising (slot) && longPhraseHumanises (slot);
        if (count >= jobs.size() || ! (fromClip || humanised || longPhrasePlaysWhole (slot)))
            return;
        if (onlyUnoffered && offered (slot.run))
            return;
        auto& job = jobs[count++];
        job.run = slot.run;
        job.layer = layer;
        job.inputs = retimeInputsOf (slot, next);
        job.capacity = std::max ({ slot.events.capacity(), slot.sourceEvents.capacity(), slot.sourceEvents.size() });
        job.fromClip = fromClip;
        job.cuts = false;
        job.humanised = humanised;
        job.runQuant = inputQuantSettings();
        job.runOfQuant = humanised && humanisedRunIsOf (slot, job.runQuant);
        job.key = slot.key;
        job.walk = {};
        job.walk.run = slot.run;
        job.walk.key = slot.key;
        job.walk.cycleStart = slot.cycleStart;
        job.same = {};
        if (fromClip)
        {
            // The inputs as they will be once the copy is whole; its length is measured from the copy.
            job.clipChangedAt = std::max (keyClipChangedAt[layerIndex (layer)][(size_t) slot.key], allClipsChangedAt);
            job.fillTailMs = slot.filling.tailMs;
            job.cuts = slot.filling.cuts;
            // The length the slot's cut is made to: the loop length row's, or the clip's own (infinity).
            job.cutMs = slot.loopFromSetting ? slot.lengthMs : std::numeric_limits<double>::infinity();
            job.inputs.sourceEvents = slot.filling.clipEvents;
            job.capacity = std::max (job.capacity, slot.filling.clipEvents);
        }
    };
    for (int layer = 0; layer < numLayers; ++layer)
    {
        const auto& player = players[(size_t) layer];
        for (const auto& slot : player.slots)
            want (slot, layer);
        for (const auto& voice : player.overflow)
            want (voice, layer);
    }
    // The jobs past count are read by no one (their callers reset every job after use, outside the lock).
    return count;
}

bool Engine::copyRetimeSource (RetimeJob& job, size_t portion) noexcept
{
    const auto* found = slotOfRun (job.layer, job.run, job.key);
    if (found == nullptr)
        return false;
    if (job.fromClip)
    {
        // The slot's copy may have become whole meanwhile: the clip it copies is the same while undated.
        const auto& clip = keyMaps[layerIndex (job.layer)][(size_t) job.key].events;
        const bool same = job.clipChangedAt == std::max (keyClipChangedAt[layerIndex (job.layer)][(size_t) job.key], allClipsChangedAt);
        if (! same || clip.size() != job.inputs.sourceEvents || ! (longPhraseCopiesClip (*found) || longPhrasePlaysWhole (*found)))
            return false;
    }
    else if (! (longPhrasePlaysWhole (*found) || longPhraseHumanises (*found)) || found->sourceEvents.size() != job.inputs.sourceEvents)
    {
        return false;
    }

    const auto& source = job.fromClip ? keyMaps[layerIndex (job.layer)][(size_t) job.key].events : found->sourceEvents;
    const size_t from = job.source.size();
    const size_t to = std::min (source.size(), from + portion);
    if (job.source.capacity() < source.size())
        return false; // the caller reserved the room before the first portion
    job.source.insert (job.source.end(), source.begin() + (std::ptrdiff_t) from, source.begin() + (std::ptrdiff_t) to);
    heldEvents += to - from;
    return true;
}

double Engine::retimedEvents (const std::vector<ClipEvent>& source, const RetimeInputs& in,
                              std::vector<ClipEvent>& events, TimingScratch& scratch)
{
    events.assign (source.begin(), source.end());
    const double grid = vexillo::inputGridMs (in.quant, in.bpm);
    if (grid > 0.0)
        vexillo::quantiseSequenceEvents (events, grid, (uint64_t) in.startSample, false, in.quant.amount, scratch);

    if (in.loopFromSetting)
    {
        vexillo::truncateEvents (events, in.lengthMs, scratch);
        return in.lengthMs;
    }
    const double lengthMs = vexillo::quantisedLengthMs (source, in.tailMs, in.bpm, in.quant, scratch);
    if (in.isPhrase && in.loopEnabled)
        vexillo::truncateEvents (events, lengthMs, scratch);
    return lengthMs;
}

void Engine::retimeCopied (RetimeJob& job)
{
    if (job.fromClip)
    {
        // What the slot's copy measures once whole: its waits added in order (a cut to the loop length row
        // keeps that length), and the key's own pitch.
        if (! (job.cuts && job.inputs.loopFromSetting))
            job.inputs.lengthMs = vexillo::sumOfWaits (job.source) + job.fillTailMs;
        job.holdsKey = std::any_of (job.source.begin(), job.source.end(),
                                    [&job] (const ClipEvent& e) { return e.noteOn && e.note == job.key; });
    }
    job.lengthMs = retimedEvents (job.source, job.inputs, job.events, *job.scratch);
    job.waitsMs = vexillo::sumOfWaits (job.events);
    vexillo::makePositionIndex (job.events, job.index);
    if (job.fromClip && job.cuts)
    {
        // The slot's events once its cut is whole, which the re-time compares with its own; the tail that
        // cut gives a cycle of the loop length row's.
        job.whole.assign (job.source.begin(), job.source.end());
        vexillo::truncateEvents (job.whole, job.cutMs, *job.scratch);
        if (job.inputs.loopFromSetting)
            job.inputs.tailMs = std::max (0.0, job.inputs.lengthMs - vexillo::sumOfWaits (job.whole));
        job.unchanged = vexillo::eventsEqual (job.events, job.whole);
    }
    else if (job.humanised)
    {
        // The slot's events once its run is whole: the re-time with the settings the run is of (it is
        // that quantise and cut, seeded by its start), and the tail it gives a cycle of the loop length
        // row's. A re-time to the same events ends the run with them whole in the block. Where the run is
        // of other settings than runQuant (a change its block has not taken up yet), whole is not the
        // run's: the result is swapped in at the slot's position, whatever its events.
        auto was = job.inputs;
        was.quant = job.runQuant;
        retimedEvents (job.source, was, job.whole, *job.scratch);
        if (job.inputs.loopFromSetting)
            job.inputs.tailMs = std::max (0.0, job.inputs.lengthMs - vexillo::sumOfWaits (job.whole));
        job.unchanged = job.runOfQuant && vexillo::eventsEqual (job.events, job.whole);
    }
    else
    {
        job.unchanged = job.fromClip && vexillo::eventsEqual (job.events, job.source);
    }
}

void Engine::offerRetimed (RetimeJobs& jobs, size_t count, bool adding) noexcept
{
    // Else every result of an earlier change is forgotten: the next block re-times with these settings.
    // Only the entries the last offer may have filled and this one fills are touched, under the lock.
    const size_t from = adding ? retimedAheadCount : 0;
    const size_t touched = std::min (std::max (from + count, retimedAheadCount), retimedAhead.size());
    for (size_t i = from; i < touched; ++i)
    {
        auto& made = retimedAhead[i];
        made.run = 0;
        if (i - from >= count || jobs[i - from].run == 0 || jobs[i - from].source.size() != jobs[i - from].inputs.sourceEvents)
            continue;
        auto& job = jobs[i - from];
        made.run = job.run;
        made.inputs = job.inputs;
        made.lengthMs = job.lengthMs;
        made.waitsMs = job.waitsMs;
        std::swap (made.events, job.events); // what it held goes out with the job, freed after the lock
        std::swap (made.index.endsMs, job.index.endsMs);
        std::swap (made.index.endedBy, job.index.endedBy);
        std::swap (made.index.keyNotes, job.index.keyNotes);
        std::swap (made.index.keyFrom, job.index.keyFrom);
        std::swap (made.index.keysUsed, job.index.keysUsed);
        made.index.keyedBefore = job.index.keyedBefore;
        made.index.ordered = job.index.ordered;
        made.fromClip = job.fromClip;
        made.humanised = job.humanised;
        made.holdsKey = job.holdsKey;
        made.unchanged = job.unchanged;
        made.fillTailMs = job.fillTailMs;
        made.walk = job.walk;
        made.same = job.same;
        if (job.fromClip)
            std::swap (made.source, job.source);
    }
    retimedAheadCount = std::min (from + count, retimedAhead.size());
}

Engine::RetimedAhead* Engine::retimedFromClipFor (const KeySlot& slot, const InputQuantSettings& quant) noexcept
{
    if (slot.run == 0 || ! longPhraseCopiesClip (slot))
        return nullptr;
    for (auto& made : offeredRetimes())
    {
        if (made.run != slot.run)
            continue;
        auto now = retimeInputsOf (slot, quant);
        now.sourceEvents = slot.filling.clipEvents;
        now.lengthMs = made.inputs.lengthMs;
        if (slot.filling.cuts)
            now.tailMs = made.inputs.tailMs; // as the whole cut sets it
        // A cut's result swaps in whatever its events: the walk's events are the cut's first ones only.
        const bool swapsIn = ! slot.filling.cuts || made.unchanged || ! made.events.empty();
        const bool serves = made.fromClip && made.source.size() == slot.filling.clipEvents
                            && made.fillTailMs == slot.filling.tailMs && now == made.inputs && swapsIn;
        return serves ? &made : nullptr;
    }
    return nullptr;
}

void Engine::endFillWith (KeySlot& slot, RetimedAhead& made) noexcept
{
    // The clip's events up to where the slot's copy is are already the slot's: the rest of them is the
    // result's copy, which takes the place of the slot's (its storage goes out with the result).
    // A slot that cuts as it plays leaves its cut (its first events are walked as they are) and takes the
    // tail the whole cut gives it; the events a start will play are read anew there, so the key's pitch
    // is asked of them.
    const bool cuts = slot.filling.cuts;
    std::swap (slot.sourceEvents, made.source);
    slot.lengthMs = made.inputs.lengthMs;
    slot.tailMs = made.inputs.tailMs;
    slot.holdsKeyNoteOn = cuts ? -1 : made.holdsKey ? 1 : 0;
    slot.filling = {};
    if (made.unchanged)
        std::swap (slot.events, made.events); // the same events, whole
}

Engine::RetimedAhead* Engine::retimedHumanisedFor (const KeySlot& slot, const InputQuantSettings& quant) noexcept
{
    if (slot.run == 0 || ! isHumanising (slot) || ! longPhraseHumanises (slot))
        return nullptr;
    for (auto& made : offeredRetimes())
    {
        if (made.run != slot.run)
            continue;
        auto now = retimeInputsOf (slot, quant);
        now.tailMs = made.inputs.tailMs; // as the whole run sets it
        return made.humanised && ! made.events.empty() && now == made.inputs ? &made : nullptr;
    }
    return nullptr;
}

void Engine::endHumanisedWith (KeySlot& slot, RetimedAhead& made) noexcept
{
    // The run is abandoned where it is, as a stop leaves it (the next start or restart begins a new one).
    // Its first events stay the slot's, walked as they are, until the re-timed events replace them; a
    // result equal to the run's whole events takes their place at once (the slot's storage goes out with
    // the result), as the run's last portion would leave them, so nothing is walked anew.
    slot.humanisedRun = 0;
    slot.tailMs = made.inputs.tailMs;
    if (made.unchanged)
        std::swap (slot.events, made.events);
}

bool Engine::humanisedRunIsOf (const KeySlot& slot, const InputQuantSettings& quant) const noexcept
{
    // The run's cut: the loop length row's, or the length the plan measured where the phrase loops (an
    // uncut run of a plan made with a cut, a start without the launch options, is not the re-time's).
    if (! isHumanising (slot))
        return false;
    const auto& plan = slot.humanisePlan;
    const double cutMs = slot.loopFromSetting ? slot.lengthMs
                         : slot.isPhrase && settings.loopEnabled.load() ? plan.lengthMs : 0.0;
    return humanisePlanServes (slot, vexillo::inputGridMs (quant, slot.bpm), quant.amount, cutMs) && plan.run.cutMs() == cutMs
           && (slot.loopFromSetting || slot.lengthMs == plan.lengthMs);
}

void Engine::markRetimedAtStart (KeySlot& slot, bool launchOptions) const noexcept
{
    // The start quantised the unquantised copy at the same grid with the same seed (or took the timer's
    // copy quantised so, or the clip as it is) and measured the length as a re-time measures it; it cut
    // to the loop only with the launch options, where a re-time cuts every looping phrase. A humanised
    // start, a copy or cut of the clip still made in portions and a first cycle cut to the loop grid are
    // left unmarked; a copy of another run's events (KeySlot::Filling::fromRun) is marked as that run's
    // start was, for the copy once whole (the mark holds only then: retimeLeavesAsStarted).
    const auto quant = inputQuantSettings();
    const bool humanises = quant.amount < 0 && vexillo::inputGridMs (quant, slot.bpm) > 0.0;
    const bool loops = settings.loopEnabled.load();
    const bool startCut = launchOptions && slot.isPhrase && loops;
    const bool retimeCut = slot.loopFromSetting || (slot.isPhrase && loops);
    const bool copiesRun = slot.filling.fromRun != 0;
    if (! slot.active || slot.run == 0 || slot.stepped || slot.sourceEvents.size() < 2 || (slot.isFilling() && ! copiesRun)
        || slot.humanisedRun != 0 || slot.requantiseNextCycle || humanises || startCut != retimeCut)
        return;
    slot.retimedAtStart.run = slot.run;
    slot.retimedAtStart.cycleStart = slot.cycleStart;
    slot.retimedAtStart.inputs = retimeInputsOf (slot, quant);
    if (copiesRun)
        slot.retimedAtStart.inputs.sourceEvents = slot.filling.clipEvents;
}

bool Engine::retimeLeavesAsStarted (const KeySlot& slot, const InputQuantSettings& quant) const noexcept
{
    const auto& mark = slot.retimedAtStart;
    return mark.run != 0 && mark.run == slot.run && mark.cycleStart == slot.cycleStart && ! slot.isFilling()
           && slot.humanisedRun == 0 && mark.inputs == retimeInputsOf (slot, quant);
}

Engine::RetimedAhead* Engine::retimedAheadFor (const KeySlot& slot, const InputQuantSettings& quant) noexcept
{
    if (slot.run == 0 || ! longPhrasePlaysWhole (slot))
        return nullptr;
    for (auto& made : offeredRetimes())
        if (made.run == slot.run)
            return made.inputs == retimeInputsOf (slot, quant) ? &made : nullptr;
    return nullptr;
}

size_t Engine::readyAheadWanted (ReadyList& list, const PlanSettings& next) const noexcept
{
    using Held = KeySlot::Prepared::Held;
    const auto quant = next.quant;
    const double loopBeats = vexillo::loopLengthBeats (next.loopLengthIdx, beatsPerBar);
    // What a start with `next` and the launch options takes from the slot without working on the whole
    // clip, as quantisedAheadServes and quantiseAheadWanted's plan ask it; unquantised, the clip whole or
    // cut to the loop (the block cuts it again in portions after the change, as before).
    auto serves = [&] (const KeySlot& slot, const KeySequence& q, int layer, int key)
    {
        const auto& pr = slot.prepared;
        const double gridMs = vexillo::inputGridMs (quant, q.bpm);
        if (! (gridMs > 0.0))
            return pr.held != Held::quantised && pr.held != Held::restoring;
        if (quant.amount >= 0)
            return pr.held == Held::quantised && pr.quantGridMs == gridMs && pr.quantAmount == quant.amount
                   && pr.quantCutMs == vexillo::loopCutMs (next.loopEnabled, loopBeats, q.bpm, pr.quantLengthMs);
        const auto& plan = slot.humanisePlan;
        return pr.held == Held::whole && slot.events.size() == q.events.size() && plan.layer == layer && plan.key == key
               && plan.generation == pr.generation && plan.gridMs == gridMs && plan.amount == quant.amount
               && plan.cutMs == vexillo::loopCutMs (next.loopEnabled, loopBeats, q.bpm, plan.lengthMs);
    };
    size_t count = 0;
    auto want = [&] (const KeySlot& slot, int layer, int key, bool spare)
    {
        const auto& q = keyMaps[(size_t) layer][(size_t) key];
        if (q.events.size() <= preparedClipEvents || q.singleNote || q.chord || slot.isBusy()
            || slot.prepared.held == Held::lent || ! holdsPreparedClip (slot, layer, key) || serves (slot, q, layer, key)
            || count >= list.size())
            return;
        list[count++] = { layer, key, spare, slot.prepared.generation, slot.events.capacity(), q.events.size(),
                          q.bpm, q.tailMs, loopBeats };
    };
    for (int layer = 0; layer < numLayers; ++layer)
        for (int key = 0; key < numKeys; ++key)
            want (players[(size_t) layer].slots[(size_t) key], layer, key, false);
    // The spare a retrigger of the last long phrase started would take, while it plays.
    for (int layer = 0; layer < numLayers; ++layer)
    {
        const int key = understudyKey[(size_t) layer];
        const auto& spares = spareVoices[(size_t) layer];
        if (isKey (key) && ! spares.empty() && players[(size_t) layer].slots[(size_t) key].active)
            want (spares.back(), layer, key, true);
    }
    return count;
}

void Engine::readyJobOf (QuantiseAhead& job, const ReadyWanted& wanted, const PlanSettings& next) noexcept
{
    job.layer = wanted.layer;
    job.key = wanted.key;
    job.spare = wanted.spare;
    job.generation = wanted.generation;
    job.capacity = std::max (wanted.capacity, wanted.events);
    job.bpm = wanted.bpm;
    job.tailMs = wanted.tailMs;
    job.quant = next.quant;
    job.loop = next.loopEnabled;
    job.loopBeats = wanted.loopBeats;
    job.asIs = ! (vexillo::inputGridMs (next.quant, wanted.bpm) > 0.0);
    job.humanise = ! job.asIs && next.quant.amount < 0;
}

KeySlot* Engine::readiedSlot (const QuantiseAhead& job) noexcept
{
    using Held = KeySlot::Prepared::Held;
    return jobSlot (job, [&] (const KeySlot& slot)
    {
        return ! slot.isBusy() && slot.prepared.held != Held::lent && slot.prepared.generation == job.generation
               && holdsPreparedClip (slot, job.layer, job.key);
    });
}

bool Engine::copyReadyPart (QuantiseAhead& job, size_t portion) noexcept
{
    if (readiedSlot (job) == nullptr)
        return false;
    const auto& clip = keyMaps[(size_t) job.layer][(size_t) job.key].events;
    const size_t from = job.events.size();
    const size_t to = std::min (clip.size(), from + portion);
    if (job.events.capacity() < clip.size() || to <= from)
        return false; // the caller reserved the room before the first portion
    job.events.insert (job.events.end(), clip.begin() + (std::ptrdiff_t) from, clip.begin() + (std::ptrdiff_t) to);
    heldEvents += to - from;
    return true;
}

void Engine::readyCopied (QuantiseAhead& job)
{
    if (! job.asIs)
        quantiseLent (job);
}

void Engine::offerReadied (std::vector<QuantiseAhead>& jobs) noexcept
{
    using Held = KeySlot::Prepared::Held;
    constexpr int slotCount = numLayers * numKeys;
    for (auto& job : jobs)
    {
        auto* slot = readiedSlot (job);
        if (slot == nullptr || job.events.capacity() < slot->events.capacity())
            continue; // changed or started meanwhile: its copy ahead and the timer see to it, as before
        auto& pr = slot->prepared;
        const int owner = job.spare ? slotCount + job.layer : job.layer * numKeys + job.key;
        if (pr.held == Held::cutting && aheadCutOwner == owner)
            aheadCutOwner = -1;
        std::swap (slot->events, job.events);
        if (job.asIs)
            pr.held = Held::whole;
        else
            holdQuantised (*slot, job);
    }
}

//==================================================================================================
// An edit taken up by the playing key, made ahead by the window's store

size_t Engine::refreshAheadWanted (RefreshJobs& jobs, const std::vector<LayerKey>& takeUps, size_t listed) const noexcept
{
    size_t count = std::min (listed, jobs.size());
    const auto quant = inputQuantSettings();
    auto isListed = [&] (uint64_t run)
    {
        const auto end = jobs.begin() + (std::ptrdiff_t) std::min (listed, jobs.size());
        return std::any_of (jobs.begin(), end, [run] (const RefreshJob& job) { return job.run == run; });
    };
    for (const auto& k : takeUps)
    {
        if (count >= jobs.size() || ! isLayer (k.layer) || ! isKey (k.key))
            continue;
        const auto& slot = players[(size_t) k.layer].slots[(size_t) k.key];
        if (! slot.active || slot.run == 0 || slot.stepped || slot.nextIndex >= slot.events.size() || isListed (slot.run))
            continue;
        auto& job = jobs[count++];
        job.layer = k.layer;
        job.key = k.key;
        job.run = slot.run;
        job.inputs = retimeInputsOf (slot, quant);
        job.capacity = std::max (slot.events.capacity(), slot.sourceEvents.capacity());
        job.walk = {};
        job.walk.run = slot.run;
        job.walk.key = k.key;
        job.walk.cycleStart = slot.cycleStart;
    }
    // The jobs past count are read by no one (their callers reset every job after use, outside the lock).
    return count;
}

double Engine::takenUpEvents (const KeySequence& q, const RetimeInputs& in, std::vector<ClipEvent>& f,
                              std::vector<ClipEvent>& src, TimingScratch& scratch)
{
    f.clear();
    src.clear();
    const bool notesOnly = q.singleNote || q.chord;
    for (const auto& e : q.events)
        if (e.noteOn || ! notesOnly)
            f.push_back (e);
    if (f.empty())
        return 0.0;
    if (! notesOnly && f.size() >= 2)
        src.assign (f.begin(), f.end());
    const bool phrase = ! src.empty();

    vexillo::applyInputQuantise (f, q.bpm, (uint64_t) in.startSample, false, in.quant, scratch);
    const double sum = src.empty() ? q.tailMs + vexillo::sumOfWaits (f)
                                   : vexillo::quantisedLengthMs (src, q.tailMs, q.bpm, in.quant, scratch);
    if (in.loopFromSetting)
        vexillo::truncateEvents (f, in.lengthMs, scratch);
    else if (phrase && in.loopEnabled)
        vexillo::truncateEvents (f, sum, scratch);
    return sum;
}

void Engine::refreshCopied (RefreshJob& job, const KeySequence& q)
{
    job.sumMs = takenUpEvents (q, job.inputs, job.events, job.source, *job.scratch);
    if (job.events.empty())
        return;
    job.waitsMs = vexillo::sumOfWaits (job.events);
    vexillo::makePositionIndex (job.events, job.index);
}

void Engine::offerRefreshed (RefreshJobs& jobs, size_t count) noexcept
{
    // A result waiting for the same key gives way; others (another store's, before the block) stay. With
    // none waiting from an earlier store, only this offer's own entries are searched, under the lock.
    const size_t searched = refreshedAheadOffered ? refreshedAhead.size() : std::min (count, refreshedAhead.size());
    for (size_t i = 0; i < count; ++i)
    {
        auto& job = jobs[i];
        if (job.run == 0)
            continue;
        auto* place = &refreshedAhead[i];
        for (size_t j = 0; j < searched; ++j)
            if (auto& made = refreshedAhead[j]; made.run != 0 && made.layer == job.layer && made.key == job.key)
                place = &made;
        if (place->run != 0 && ! (place->layer == job.layer && place->key == job.key))
            for (auto& made : refreshedAhead)
                if (made.run == 0)
                {
                    place = &made;
                    break;
                }
        auto& made = *place;
        made.layer = job.layer;
        made.key = job.key;
        made.run = job.run;
        made.generation = keyClipChangedAt[layerIndex (job.layer)][(size_t) job.key];
        made.inputs = job.inputs;
        made.sumMs = job.sumMs;
        made.waitsMs = job.waitsMs;
        made.walk = job.walk;
        std::swap (made.events, job.events);
        std::swap (made.source, job.source);
        std::swap (made.index.endsMs, job.index.endsMs);
        std::swap (made.index.endedBy, job.index.endedBy);
        std::swap (made.index.keyNotes, job.index.keyNotes);
        std::swap (made.index.keyFrom, job.index.keyFrom);
        std::swap (made.index.keysUsed, job.index.keysUsed);
        made.index.keyedBefore = job.index.keyedBefore;
        made.index.ordered = job.index.ordered;
        refreshedAheadOffered = true;
    }
}

Engine::RefreshedAhead* Engine::refreshedAheadFor (const KeySlot& slot, int layer, int key) noexcept
{
    if (slot.run == 0 || ! refreshedAheadOffered)
        return nullptr;
    for (auto& made : refreshedAhead)
    {
        if (made.run != slot.run || made.layer != layer || made.key != key)
            continue;
        auto now = retimeInputsOf (slot, inputQuantSettings());
        now.sourceEvents = made.inputs.sourceEvents;
        const bool current = made.generation == keyClipChangedAt[layerIndex (layer)][(size_t) key]
                             && made.generation >= allClipsChangedAt && now == made.inputs;
        return current ? &made : nullptr;
    }
    return nullptr;
}
