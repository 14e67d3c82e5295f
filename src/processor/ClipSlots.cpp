#include "processor/Engine.h"

#include <algorithm>
#include <cmath>

// Key slots, clip timing and the quantiser as the engine uses them: the processor's settings and
// transport fed into the pure functions of ClipTiming, Quantiser and EventTiming.

//==================================================================================================
// Quantiser and event helpers (any thread, no lock)

InputQuantSettings Engine::inputQuantSettings() const noexcept
{
    return { settings.inputQuantPower.load(), settings.inputQuantNote.load(), settings.inputQuantFeel.load(),
             settings.inputQuantAmount.load() };
}

void Engine::quantiseOnsets (std::vector<QuantOnset>& onsets, double gridMs, int anchorIndex, uint64_t seed,
                                      bool noJitter) const
{
    TimingScratch scratch;
    vexillo::quantiseOnsets (onsets, gridMs, anchorIndex, seed, noJitter, settings.inputQuantAmount.load(), scratch);
}

void Engine::quantiseSequenceEvents (std::vector<ClipEvent>& events, double gridMs, uint64_t seed,
                                              bool noJitter) const
{
    TimingScratch scratch;
    vexillo::quantiseSequenceEvents (events, gridMs, seed, noJitter, settings.inputQuantAmount.load(), scratch);
}

void Engine::applyInputQuantise (std::vector<ClipEvent>& events, double bpm, uint64_t seed, bool noJitter) const
{
    TimingScratch scratch;
    vexillo::applyInputQuantise (events, bpm, seed, noJitter, inputQuantSettings(), scratch);
}

double Engine::getLoopLengthBeats() const noexcept
{
    // The published meter: the editor calls this too, and beatsPerBar itself belongs to the audio thread.
    return vexillo::loopLengthBeats (settings.loopLengthIdx.load(), ui.beatsPerBar.load());
}

//==================================================================================================
// Slots and the launch clock (audio thread, engineMutex held)

void Engine::preparePlayback()
{
    timingScratch.reserve (playbackScratchCapacity);
    playbackEvents.reserve (playbackScratchCapacity);
    playbackSource.reserve (playbackScratchCapacity);
    soundingScratch.reserve (playbackScratchCapacity);
    players[0].monoPending.reserve (numKeys);

    for (auto& slot : players[0].slots)
    {
        slot.reset();
        slot.reserve (slotEventCapacity);
    }

    // One spare beside every overflow place, plus one for the slot a hand-over leaves behind.
    for (auto& spares : spareVoices)
    {
        spares.reserve (overflowVoiceCapacity + 1);
        while (spares.size() < overflowVoiceCapacity + 1)
        {
            spares.emplace_back();
            spares.back().reserve (slotEventCapacity);
        }
    }
}

bool Engine::holdsPreparedClip (const KeySlot& slot, int layer, int key) const noexcept
{
    const auto& pr = slot.prepared;
    return pr.complete && pr.layer == layer && pr.key == key && ! clipChangedSince (layer, key, pr.generation)
           && pr.events == keyMaps[layerIndex (layer)][(size_t) key].events.size() && slot.sourceEvents.size() == pr.events;
}

double Engine::startCutMs (const KeySequence& q, double lengthMs) const noexcept
{
    return vexillo::loopCutMs (settings.loopEnabled.load(), vexillo::loopLengthBeats (settings.loopLengthIdx.load(), beatsPerBar),
                               q.bpm, lengthMs);
}

double Engine::loopCutAheadMs (const KeySequence& q, double waitsMs) const noexcept
{
    // As startClip and applyLoopLength cut an unquantised phrase: to the loop length row, or to the clip's
    // own length. A quantised start re-times the clip before it cuts it (see quantisedAheadServes).
    if (vexillo::inputGridMs (inputQuantSettings(), q.bpm) > 0.0)
        return 0.0;
    return startCutMs (q, waitsMs + q.tailMs);
}

bool Engine::quantisedAheadServes (const KeySlot::Prepared& pr, const KeySequence& q, bool launchOptions) const noexcept
{
    return quantisedAheadServes (pr, q, launchOptions, inputQuantSettings());
}

bool Engine::quantisedAheadServes (const KeySlot::Prepared& pr, const KeySequence& q, bool launchOptions,
                                   const InputQuantSettings& quant) const noexcept
{
    const double gridMs = vexillo::inputGridMs (quant, q.bpm);
    return gridMs > 0.0 && quant.amount >= 0 && pr.quantGridMs == gridMs && pr.quantAmount == quant.amount
           && pr.quantCutMs == (launchOptions ? startCutMs (q, pr.quantLengthMs) : 0.0);
}

bool Engine::prepareSlotAhead (KeySlot& slot, const KeySequence& q, int layer, int key, int owner, size_t& budget) noexcept
{
    using Held = KeySlot::Prepared::Held;
    auto& pr = slot.prepared;
    const auto n = q.events.size();

    // Begun again when the clip changed since the copy began (or the slot was used meanwhile, or a spare
    // is now wanted for another key).
    if (pr.events == 0 || pr.layer != layer || pr.key != key || clipChangedSince (layer, key, pr.generation)
        || pr.events > n || slot.sourceEvents.size() != pr.events || (! pr.complete && slot.events.size() != pr.events))
    {
        slot.events.clear();
        slot.sourceEvents.clear();
        pr = {};
        pr.layer = layer;
        pr.key = key;
        pr.generation = clipDataGeneration;
        if (aheadCutOwner == owner)
            aheadCutOwner = -1;
    }

    if (! pr.complete)
    {
        const auto until = pr.events + std::min (budget, n - pr.events);
        for (auto i = pr.events; i < until; ++i)
        {
            const auto& e = q.events[i];
            slot.events.push_back (e);
            slot.sourceEvents.push_back (e);
            pr.waitsMs += e.waitMs;
            pr.holdsKey = pr.holdsKey || (e.noteOn && e.note == key);
        }
        budget -= until - pr.events;
        pr.events = until;
        pr.complete = until == n;
        if (! pr.complete)
            return false;
    }

    // The copy is whole: events become what a start with the settings as they are would play, the clip
    // cut to its loop (from sourceEvents, in portions) or the clip whole again.
    const double wanted = loopCutAheadMs (q, pr.waitsMs);
    const bool cuttable = wanted > 0.0 && wanted != pr.failedCutMs && aheadCut.room() >= n;
    auto beginCut = [&]
    {
        aheadCut.begin (wanted);
        aheadCutOwner = owner;
        pr.held = Held::cutting;
        pr.cutMs = wanted;
    };
    auto beginRestore = [&]
    {
        slot.events.clear();
        pr.held = Held::restoring;
        pr.restored = 0;
    };

    while (budget > 0)
    {
        switch (pr.held)
        {
            case Held::whole:
                if (! cuttable)
                    return true;
                beginCut();
                break;

            case Held::cut:
                if (pr.cutMs == wanted)
                    return true;
                if (cuttable)
                    beginCut();
                else
                    beginRestore();
                break;

            case Held::cutting:
                if (aheadCutOwner != owner || pr.cutMs != wanted)
                {
                    // The settings changed, or the cut's storage went to another slot or was replaced.
                    if (! cuttable)
                    {
                        beginRestore();
                        break;
                    }
                    beginCut();
                }
                switch (aheadCut.advance (slot.sourceEvents, slot.events, budget))
                {
                    case TruncationInPortions::Status::done:
                        pr.held = Held::cut;
                        pr.cutWaitsMs = aheadCut.waitsMs();
                        pr.cutHoldsKey = aheadCut.holdsNoteOn (key);
                        aheadCutOwner = -1;
                        break;
                    case TruncationInPortions::Status::failed:
                        pr.failedCutMs = pr.cutMs; // the start cuts this one whole
                        aheadCutOwner = -1;
                        beginRestore();
                        break;
                    case TruncationInPortions::Status::working:
                        break;
                }
                break;

            case Held::lent:
                return true; // the timer quantises them; nothing to do here until they come back

            case Held::quantised:
                if (quantisedAheadServes (pr, q, true))
                    return true;
                beginRestore(); // the settings changed: the clip whole again, for the timer to quantise anew
                break;

            case Held::restoring:
                restorePreparedPortion (slot, n, budget);
                break;
        }
    }
    return false;
}

void Engine::restorePreparedPortion (KeySlot& slot, size_t n, size_t& budget) noexcept
{
    auto& pr = slot.prepared;
    const auto until = pr.restored + std::min (budget, n - pr.restored);
    slot.events.insert (slot.events.end(), slot.sourceEvents.begin() + (std::ptrdiff_t) pr.restored,
                        slot.sourceEvents.begin() + (std::ptrdiff_t) until);
    budget -= until - pr.restored;
    pr.restored = until;
    if (until == n)
        pr.held = KeySlot::Prepared::Held::whole;
}

void Engine::fillSlot (KeySlot& slot, size_t most) noexcept
{
    auto& f = slot.filling;
    if (f.clipEvents == 0)
        return;
    if (f.fromLoopTake)
    {
        fillFromLoopTake (slot, most);
        return;
    }
    if (f.fromRun != 0)
    {
        fillFromRun (slot, most);
        return;
    }

    // The clip is as it was at the start: every change finishes this copy before it. Should one come
    // undated, the copy stops where that clip ends rather than read past it.
    const auto& clip = keyMaps[layerIndex (f.layer)][(size_t) slot.key].events;
    const auto n = std::min (f.clipEvents, clip.size());
    const auto from = std::min (slot.sourceEvents.size(), n);
    const auto until = from + std::min (most, n - from);
    const auto first = clip.begin() + (std::ptrdiff_t) from, last = clip.begin() + (std::ptrdiff_t) until;
    if (! f.cuts)
        slot.events.insert (slot.events.end(), first, last);
    slot.sourceEvents.insert (slot.sourceEvents.end(), first, last);
    for (auto e = first; e != last; ++e)
    {
        f.waitsMs += e->waitMs;
        f.holdsKey = f.holdsKey || (e->noteOn && e->note == slot.key);
    }
    f.block = blockSerial;
    noteBlockClipWork (until - from);
    if (f.cut >= 0)
        advanceCut (slot, most);
    if (f.holdsKey && ! f.cuts)
        slot.holdsKeyNoteOn = 1;
    if (until < n || f.cut >= 0)
        return;

    // Whole: the length and the key's pitch as a start that copied the whole clip measures them (the cut's
    // own were set as it ended; a cut to the loop length row keeps that length).
    if (! (f.cuts && slot.loopFromSetting))
        slot.lengthMs = f.waitsMs + f.tailMs;
    if (! f.cuts)
        slot.holdsKeyNoteOn = f.holdsKey ? 1 : 0;
    f = {};
}

const KeySlot* Engine::quantisedRunToCopy (const KeySlot& slot, const KeySequence& q, int layer, int key,
                                           bool launchOptions) const noexcept
{
    const auto n = q.events.size();
    if (n <= preparedClipEvents || q.singleNote || q.chord || slot.room() < n)
        return nullptr;
    const auto quant = inputQuantSettings();
    const auto& voices = players[layerIndex (layer)].overflow;
    for (auto voice = voices.rbegin(); voice != voices.rend(); ++voice)
    {
        // Its events are what its start made (no re-time, cut or restart since: retimeLeavesAsStarted),
        // from the copy quantised ahead of the clip as it still is, for the settings this start reads.
        const auto& v = *voice;
        const auto& copy = v.quantisedStart.copy;
        if (v.key == key && v.active && v.isPhrase && v.run != 0 && v.quantisedStart.run == v.run && ! v.stepped
            && v.sourceToCome == 0 && copy.layer == (int) layerIndex (layer) && copy.key == key && copy.events == n
            && v.sourceEvents.size() == n && ! clipChangedSince (layer, key, copy.generation)
            && slot.room() >= v.events.size() && retimeLeavesAsStarted (v, quant)
            && quantisedAheadServes (copy, q, launchOptions, quant))
            return &v;
    }
    return nullptr;
}

void Engine::fillFromRun (KeySlot& slot, size_t most) noexcept
{
    auto& f = slot.filling;
    const auto* from = slotOfRun (f.layer, f.fromRun, slot.key);
    if (from == nullptr || from == &slot || from->events.size() < f.voiceEvents || from->sourceEvents.size() < f.clipEvents)
    {
        // Not expected: whatever changes or ends that run finishes this copy first (finishFillsFromRun).
        // The clip is as the start found it; the copy is made from it as the start would have made it.
        jassertfalse;
        const auto& clip = keyMaps[layerIndex (f.layer)][(size_t) slot.key].events;
        const auto& copy = slot.quantisedStart.copy;
        slot.sourceEvents.assign (clip.begin(), clip.begin() + (std::ptrdiff_t) std::min (f.clipEvents, clip.size()));
        slot.events.assign (slot.sourceEvents.begin(), slot.sourceEvents.end());
        vexillo::quantiseSequenceEvents (slot.events, copy.quantGridMs, 0, false, copy.quantAmount, timingScratch);
        if (copy.quantCutMs > 0.0)
            vexillo::truncateEvents (slot.events, copy.quantCutMs, timingScratch);
        noteBlockClipWork (2 * slot.sourceEvents.size());
        f = {};
        return;
    }

    // As a copy from the clip: `most` events and as many of the unquantised copy (which goes on a portion at
    // a time once the events are whole: they may be a cut shorter than the clip).
    auto copyOn = [] (std::vector<ClipEvent>& to, const std::vector<ClipEvent>& source, size_t total, size_t portion)
    {
        const auto first = std::min (to.size(), total);
        const auto until = first + std::min (portion, total - first);
        to.insert (to.end(), source.begin() + (std::ptrdiff_t) first, source.begin() + (std::ptrdiff_t) until);
        return until - first;
    };
    const auto copied = copyOn (slot.events, from->events, f.voiceEvents, most);
    const auto sourcePortion = slot.events.size() < f.voiceEvents ? most : std::max (most, filledEventsPerBlock);
    noteBlockClipWork (std::max (copied, copyOn (slot.sourceEvents, from->sourceEvents, f.clipEvents, sourcePortion)));
    f.block = blockSerial;
    if (slot.events.size() >= f.voiceEvents && slot.sourceEvents.size() >= f.clipEvents)
        f = {};
}

void Engine::finishFillsFromRun (int layer, KeySlot& source, bool handOver) noexcept
{
    if (source.run == 0 || source.quantisedStart.run != source.run || ! isLayer (layer))
        return;
    auto& player = players[(size_t) layer];
    KeySlot* heir = nullptr;
    auto finish = [&] (KeySlot& s)
    {
        if (&s == &source || s.filling.fromRun != source.run)
            return;
        if (handOver && heir == nullptr)
            heir = &s;
        else
            finishFill (s);
    };
    for (auto& slot : player.slots)
        finish (slot);
    for (auto& voice : player.overflow)
        finish (voice);
    if (heir == nullptr)
        return;
    // What it copied is the beginning of the source's events and unquantised copy, which are whole: they
    // take its copy's place (its storage goes back with the source's).
    jassert (source.events.size() == heir->filling.voiceEvents && source.sourceEvents.size() == heir->filling.clipEvents);
    std::swap (heir->events, source.events);
    std::swap (heir->sourceEvents, source.sourceEvents);
    heir->filling = {};
}

void Engine::advanceCut (KeySlot& slot, size_t most) noexcept
{
    auto& f = slot.filling;
    const auto& clip = keyMaps[layerIndex (f.layer)][(size_t) slot.key].events;
    const auto n = std::min (f.clipEvents, clip.size());
    auto& cut = playingCuts[(size_t) f.cut];

    size_t budget = most;
    const auto status = cut.advance (clip.data(), n, slot.events, budget);
    noteBlockClipWork (most - budget);
    if (cut.holdsNoteOn (slot.key))
        slot.holdsKeyNoteOn = 1;
    if (status == TruncationAsRead::Status::working)
        return;

    if (status == TruncationAsRead::Status::failed)
    {
        // What was written is the whole cut's beginning, which playback may have walked: the whole cut
        // replaces it, and the walk goes on where it is.
        slot.events.assign (clip.begin(), clip.begin() + (std::ptrdiff_t) n);
        vexillo::truncateEvents (slot.events, cut.lengthMs(), timingScratch);
        noteBlockClipWork (n);
        slot.holdsKeyNoteOn = -1; // asked of the events when needed
        if (slot.loopFromSetting)
            slot.tailMs = std::max (0.0, slot.lengthMs - vexillo::sumOfWaits (slot.events));
    }
    else
    {
        slot.holdsKeyNoteOn = cut.holdsNoteOn (slot.key) ? 1 : 0;
        if (slot.loopFromSetting)
            slot.tailMs = std::max (0.0, slot.lengthMs - cut.waitsMs());
    }
    f.cut = -1;
}

void Engine::keepFillAhead (KeySlot& slot) noexcept
{
    // The events up to one past the walk's next are final (readers of the playhead want two), or all are.
    constexpr size_t cutStep = 4096;
    const auto wanted = (size_t) slot.nextIndex + 2;
    while (slot.isFilling() && slot.events.size() < wanted)
    {
        if (slot.filling.cut >= 0)
            advanceCut (slot, cutStep);
        else if (! slot.filling.cuts)
            fillSlot (slot, wanted - slot.events.size());
        else
            break; // cut whole; the copy goes on in its portions
    }
    // The clip's end: its loop restart and its finish need the whole copy.
    if (slot.isFilling() && slot.nextIndex >= slot.events.size())
        finishFill (slot);
}

int Engine::freePlayingCut() const noexcept
{
    for (int i = 0; i < (int) playingCuts.size(); ++i)
    {
        auto makes = [i] (const KeySlot& s) { return s.filling.cut == i; };
        bool taken = false;
        for (const auto& player : players)
            taken = taken || std::any_of (player.slots.begin(), player.slots.end(), makes)
                    || std::any_of (player.overflow.begin(), player.overflow.end(), makes);
        if (! taken)
            return i;
    }
    return -1;
}

void Engine::finishFills (int layer, int key) noexcept
{
    auto finish = [this, key] (KeySlot& s)
    {
        if (s.isFilling() && (key < 0 || s.key == key))
            finishFill (s);
    };
    for (int l = 0; l < numLayers; ++l)
    {
        if (layer >= 0 && l != layer)
            continue;
        auto& player = players[(size_t) l];
        if (isKey (key))
            finish (player.slots[(size_t) key]);
        else
            for (auto& slot : player.slots)
                finish (slot);
        for (auto& voice : player.overflow)
            finish (voice);
    }
}

void Engine::prepareIdleSlots() noexcept
{
    // Beside events taken up in this block the copy ahead waits for the next one.
    if (blockTookUpEvents)
        return;
    // What is left of its portion after the block's clip work and the events playback walked.
    size_t budget = preparedEventsPerBlock - std::min (blockWorkToYieldTo(), preparedEventsPerBlock);
    constexpr int slotCount = numLayers * numKeys;

    // First the spare a retrigger of the last long phrase started would take, while that phrase plays:
    // the retrigger hands the playing run to an overflow voice and starts the key again from the spare.
    for (int layer = 0; layer < numLayers && budget > 0; ++layer)
    {
        const int key = understudyKey[(size_t) layer];
        auto& spares = spareVoices[(size_t) layer];
        if (! isKey (key) || spares.empty())
            continue;
        const auto& q = keyMaps[(size_t) layer][(size_t) key];
        auto& spare = spares.back();
        const auto n = q.events.size();
        if (players[(size_t) layer].slots[(size_t) key].active && n > preparedClipEvents && ! (q.singleNote || q.chord)
            && spare.room() >= n)
            prepareSlotAhead (spare, q, layer, key, slotCount + layer, budget);
    }

    // One round at most: a slot that needs nothing, or cannot be filled now, passes the cursor on.
    for (int visited = 0; visited < slotCount && budget > 0; ++visited)
    {
        const int layer = prepareCursor / numKeys;
        const int key = prepareCursor % numKeys;
        auto& slot = players[(size_t) layer].slots[(size_t) key];
        const auto& q = keyMaps[(size_t) layer][(size_t) key];
        const auto n = q.events.size();

        const bool wanted = n > preparedClipEvents && ! (q.singleNote || q.chord) && ! slot.isBusy() && slot.room() >= n;
        if (! wanted || prepareSlotAhead (slot, q, layer, key, prepareCursor, budget))
            prepareCursor = (prepareCursor + 1) % slotCount;
    }
}

void Engine::recycleVoice (int layer, size_t index)
{
    auto& list = overflowOf (layer);
    auto& spares = spareVoices[(size_t) juce::jlimit (0, 2, layer)];
    finishFillsFromRun (layer, list[index], true);
    handPlanToGuests (list[index]);

    if (spares.size() < spares.capacity())
    {
        spares.push_back (std::move (list[index]));
        spares.back().reset();
    }
    list.erase (list.begin() + (std::ptrdiff_t) index);
}

void Engine::recycleAllVoices() noexcept
{
    for (int layer = 0; layer < numLayers; ++layer)
        for (auto& list = overflowOf (layer); ! list.empty();)
            recycleVoice (layer, list.size() - 1);
}

bool Engine::keyHasClip (int key) const noexcept
{
    return isKey (key) && ! keyMaps[0][(size_t) key].events.empty();
}

bool Engine::hasOverflowVoice (int layer, int key) const noexcept
{
    const auto& list = players[layerIndex (layer)].overflow;
    return std::any_of (list.begin(), list.end(), [key] (const KeySlot& v) { return v.key == key; });
}

bool Engine::isAnythingPlaying() const
{
    return anySlot ([] (const KeySlot& s) { return s.isBusy(); });
}

TransportView Engine::transportView (double sampleRate) const noexcept
{
    return { sampleRate, hostTempo, ppqPosition, transportPlaying, samplePosition };
}

LaunchClock Engine::launchClock() const noexcept
{
    return { freeRunOrigin, lastLaunchRequest, lastPlayingBlock, pendingLaunch, launchPending };
}

void Engine::storeLaunchClock (const LaunchClock& clock) noexcept
{
    freeRunOrigin = clock.freeRunOrigin;
    lastLaunchRequest = clock.lastLaunchRequest;
    lastPlayingBlock = clock.lastPlayingBlock;
    pendingLaunch = clock.pendingLaunch;
    launchPending = clock.launchPending;
}

double Engine::launchGridSamples (double sampleRate) const noexcept
{
    return vexillo::launchGridSamples (vexillo::launchGridBeats (settings), hostTempo, sampleRate);
}

double Engine::launchWait (int sampleOffset, double sampleRate, int key, double* late)
{
    const double grid = vexillo::launchGridBeats (settings);
    if (! (grid > 0.0))
    {
        if (late != nullptr)
            *late = 0.0;
        return 0.0;
    }

    // The stopped transport's grid restarts at a lone press: no other key held and nothing playing.
    bool othersActive = false;
    for (int k = 0; k < numKeys && ! othersActive; ++k)
        othersActive = k != key && (heldMainKeys[(size_t) k] || heldOutsideOctave[(size_t) k]);
    if (! othersActive && ! transportPlaying)
        othersActive = isAnythingPlaying();

    auto clock = launchClock();
    const double wait = vexillo::launchWait (transportView (sampleRate), clock, sampleOffset, grid, othersActive, late);
    storeLaunchClock (clock);
    return wait;
}

double Engine::snapRecordStart (double samplePos, int sampleOffset, double sampleRate, bool* snapped) const
{
    return vexillo::snapRecordStart (transportView (sampleRate), launchClock(), samplePos, sampleOffset,
                                     vexillo::inputGridBeats (settings), vexillo::launchGridBeats (settings), snapped);
}

double Engine::previousLoopBoundary (double samplePos, double loopSamples, double sampleRate) const
{
    return vexillo::previousLoopBoundary (transportView (sampleRate), launchClock(), samplePos, loopSamples,
                                          vexillo::loopLengthBeats (settings.loopLengthIdx.load(), beatsPerBar),
                                          launchGridSamples (sampleRate));
}

bool Engine::eventsAtPosition (const std::vector<ClipEvent>& events, double posMs, double samplesPerMs,
                                        size_t* nextIndex, double* samplesToNext, std::vector<size_t>* soundingIndices)
{
    return vexillo::eventsAtPosition (events, posMs, samplesPerMs, nextIndex, samplesToNext, soundingIndices);
}

double Engine::samplesPerClipMs (const KeySlot& slot, int layer, double sampleRate) const
{
    return vexillo::samplesPerClipMs (sampleRate, slot.bpm, hostTempo, layerSpeedFactor (layer));
}

double Engine::slotPositionMs (const KeySlot& slot, int layer, double sampleRate) const
{
    return vexillo::slotPositionMs (slot, samplesPerClipMs (slot, layer, sampleRate), samplePosition);
}

double Engine::slotPositionAt (const KeySlot& slot, int layer, double sampleRate, int sampleOffset) const
{
    return vexillo::slotPositionMs (slot, samplesPerClipMs (slot, layer, sampleRate), samplePosition + sampleOffset);
}

//==================================================================================================
// The block advance, loop restart and finishing (audio thread)

namespace
{
constexpr double wholeSampleTolerance = 1e-6;
} // namespace

void Engine::advanceSlot (KeySlot& slot, int layer, int numSamples, double sampleRate, juce::MidiBuffer& out)
{
    const auto context = NoteContext::ofSlot (layer, slot);
    const bool tryLoop = slotLoops (slot, layer);

    const double n = (double) numSamples;
    const int last = numSamples >= 2 ? numSamples - 1 : 0;
    double p = slot.startOffset;
    slot.startOffset = 0;

    // A start that copies its clip on copies a portion before each advance; its start's block copied one.
    // Twice what a block walks, the copy stays ahead of the walk, so that playback sees the clip whole.
    if (slot.isFilling() && slot.filling.block != blockSerial)
        fillSlot (slot, filledEventsPerBlock);
    // A humanised run makes its events a bounded portion ahead of the walk; the walk makes any it reaches.
    makeHumanised (slot, (size_t) slot.nextIndex + humanisedEventsAhead,
                   slot.humanisePlan.catchingUp() ? humanisedStepsPerBlockCatchingUp : humanisedStepsPerBlock);

    while (slot.active)
    {
        const int at = juce::jlimit (0, last, (int) p);

        // A copy keeps ahead in its portions; a cut needs more where the walk meets a long run of events
        // at one time, which it reads whole before the first of them plays.
        if (slot.isFilling() && slot.nextIndex + 2 > slot.events.size())
            keepFillAhead (slot);
        if (slot.nextIndex >= slot.events.size())
            makeHumanised (slot, (size_t) slot.nextIndex + 1, std::numeric_limits<size_t>::max());

        if (slot.nextIndex >= slot.events.size())
        {
            finishSlot (slot, context, at, out);
            break;
        }

        // Whole samples move the playhead; the fraction is carried to the next event so that long clips
        // do not drift. Countdowns that land a rounding error short of a whole sample (grid points
        // computed from the host's beat position) count as that sample. The event belongs to a later
        // block when that whole sample does: one on the next block's first sample is played there, not
        // pulled back to this block's last one. samplesToNext may then carry a small negative remainder.
        const double x = slot.samplesToNext + slot.fraction;
        const double whole = std::trunc (x + wholeSampleTolerance);
        if (whole >= n - p)
        {
            slot.samplesToNext -= n - p;
            break;
        }

        // Past the block's number of events (or of clip events walked) the slot stops here; its countdown
        // keeps running below zero, so the next block plays this event and the ones due since at its first
        // sample, in order, and those after at their own times.
        if (! hasBlockRoom() || blockClipEventsLeft <= 0)
        {
            slot.samplesToNext -= n - p;
            break;
        }

        slot.samplesToNext = 0.0;
        slot.fraction = x - whole;
        p += whole;
        const int e = p < 0.0 ? 0 : (int) std::min (n - 1.0, p);

        playSlotEvent (slot, slot.events[(size_t) slot.nextIndex], context, e, out);
        --blockClipEventsLeft;
        ++slot.nextIndex;

        if (slot.isFilling() && slot.nextIndex + 2 > slot.events.size())
            keepFillAhead (slot);
        if (slot.nextIndex >= slot.events.size())
            makeHumanised (slot, (size_t) slot.nextIndex + 1, std::numeric_limits<size_t>::max());
        if (slot.nextIndex < slot.events.size())
            slot.samplesToNext = slot.events[(size_t) slot.nextIndex].waitMs * samplesPerClipMs (slot, layer, sampleRate);
        else if (! (tryLoop && tryLoopSlot (slot, context, e, sampleRate, out)))
            finishSlot (slot, context, e, out);
    }
}

void Engine::finishSlot (KeySlot& slot, NoteContext context, int sampleOffset, juce::MidiBuffer& out)
{
    // A single note or chord keeps sounding after its events: it ends when its key is stopped.
    if (slot.isPhrase)
        releaseSoundingNotes (slot.sounding, context, sampleOffset, out);
    slot.active = false;
    handPlanToGuests (slot); // a run still reading its plan takes plan and copy over
    keepSpentCopy (slot);
}

bool Engine::keepSpentCopy (KeySlot& slot) noexcept
{
    const auto spent = slot.spentCopy;
    slot.spentCopy = {};
    const auto& pr = spent.copy;
    // The run the copy was spent on still plays from it: no take-up, re-time or landing gave the slot other
    // source events since (each numbers a new run, or leaves the plan not serving them).
    if (spent.run == 0 || spent.run != slot.run || ! slot.humanisePlanServes || slot.isBusy() || slot.isFilling()
        || slot.sourceToCome > 0 || ! isLayer (pr.layer) || ! isKey (pr.key)
        || &players[(size_t) pr.layer].slots[(size_t) pr.key] != &slot || ! pr.complete
        || clipChangedSince (pr.layer, pr.key, pr.generation)
        || pr.events != keyMaps[(size_t) pr.layer][(size_t) pr.key].events.size() || slot.sourceEvents.size() != pr.events)
        return false;

    // As an undo gives a carried copy back: the copy whole, its events made whole again from it.
    slot.prepared = pr;
    slot.prepared.held = KeySlot::Prepared::Held::restoring;
    slot.prepared.restored = 0;
    slot.events.clear();
    return true;
}

bool Engine::tryLoopSlot (KeySlot& slot, NoteContext context, int sampleOffset, double sampleRate,
                                   juce::MidiBuffer& out)
{
    if (! settings.loopEnabled.load() || ! slot.isPhrase || slot.events.empty() || slot.stopAtCycleEnd)
        return false;

    const double m = samplesPerClipMs (slot, context.emitLayer, sampleRate);
    const double G = launchGridSamples (sampleRate);
    const double loop = vexillo::loopCycleSamples (slot.lengthMs, slot.tailMs, m, G, slot.loopFromSetting);
    const double span = (slot.lengthMs - slot.tailMs) * m;

    if (loop < 1.0)
        return false;

    // The clip's notes end with its cycle; a dry note belongs to the held key and sounds on until the
    // key's run is stopped or handed over. Without a dry note the whole list goes as a stop's does, so a
    // dense cycle's notes wait as one entry rather than one each (the same note-offs in the same order).
    // (The list counts its dry notes: a restart with a dense cycle sounding reads no note to know.)
    const bool anyDry = slot.sounding.drySounding() > 0;
    if (! anyDry && ! context.emitSkipCounting)
    {
        releaseSoundingNotes (slot.sounding, context, sampleOffset, out);
    }
    else
    {
        for (const auto& note : slot.sounding)
            if (! note.isDry)
                releaseNote (context, out, note.channel, note.outputPitch, sampleOffset);
        slot.sounding.eraseIf ([] (const SoundingNote& note) { return ! note.isDry; });
    }
    slot.nextIndex = 0;

    // Humanised clips get new timing every cycle; a shortened first cycle gets the whole clip back.
    const auto quant = inputQuantSettings();
    const bool humanising = quant.amount < 0 && vexillo::inputGridMs (quant, slot.bpm) > 0.0;
    if (humanising || slot.requantiseNextCycle)
    {
        if (! slot.sourceEvents.empty())
        {
            const int64_t seedPosition = humanising ? samplePosition + sampleOffset : slot.startSample;
            // A long phrase's new timing is made in portions as it plays; its first event places the cycle
            // (two are made, so that the window reads a position meanwhile).
            if (humanising && humanisePlanServes (slot, vexillo::inputGridMs (quant, slot.bpm), quant.amount, slot.lengthMs)
                && beginHumanised (slot, (uint64_t) seedPosition, slot.lengthMs))
            {
                makeHumanised (slot, 2, std::numeric_limits<size_t>::max());
            }
            else
            {
                playbackEvents.assign (slot.sourceEvents.begin(), slot.sourceEvents.end());
                vexillo::applyInputQuantise (playbackEvents, slot.bpm, (uint64_t) seedPosition, false, quant, timingScratch);
                vexillo::truncateEvents (playbackEvents, slot.lengthMs, timingScratch);
                if (! playbackEvents.empty())
                    slot.events.assign (playbackEvents.begin(), playbackEvents.end());
                if (slot.loopFromSetting)
                    slot.tailMs = std::max (0.0, slot.lengthMs - vexillo::sumOfWaits (slot.events));
            }
            slot.startSample = seedPosition;
        }
        slot.requantiseNextCycle = false;
    }
    if (slot.events.empty())
        return false; // a cut that kept nothing (never for a run in portions: its plan keeps the first note)

    const double first = slot.events.front().waitMs * m;
    const double now = (double) (samplePosition + sampleOffset);
    double next = 0.0;

    if (G > 0.0 || slot.loopFromSetting)
    {
        // Loops stay on the launch grid: the next cycle starts on the grid step after the anchor.
        next = slot.cycleAnchor + loop;
        while (next < now)
            next += slot.loopFromSetting ? loop : G;
        slot.cycleAnchor = next;
    }
    else
    {
        next = slot.cycleStart >= 0.0 ? std::max (now, slot.cycleStart + loop) : std::max (now, now + std::max (loop - span, 0.0));
    }

    slot.fraction = 0.0;
    slot.samplesToNext = next - now + first;
    slot.cycleStart = next;
    slot.looped = true;
    return true;
}

//==================================================================================================
// Swapping new events into a running slot (edits and re-timing)

void Engine::swapInEvents (KeySlot& slot, int layer, std::vector<ClipEvent>& newEvents, double positionMs,
                                    double samplesPerMs, double sampleRate, juce::MidiBuffer& out,
                                    const vexillo::PositionIndex* madeIndex)
{
    auto take = [&]
    {
        if (madeIndex != nullptr)
            std::swap (slot.events, newEvents);
        else
            slot.events.assign (newEvents.begin(), newEvents.end());
    };
    if (! (positionMs > 0.0))
    {
        // Still before the first event: keep the start time, apply only the change of the first wait.
        const double oldFirst = slot.events.empty() ? 0.0 : slot.events.front().waitMs;
        slot.samplesToNext = std::max (0.0, (newEvents.front().waitMs - oldFirst) * samplesPerMs + slot.samplesToNext);
        take();
        slot.nextIndex = 0;
        slot.fraction = 0.0;
        return;
    }

    const auto context = NoteContext::ofSlot (layer, slot);

    size_t next = 0;
    double toNext = 0.0;
    // With an index made ahead, only the first note of each channel and pitch sounding at the position is
    // listed, from the index's groups: the loop below starts no other (a later note of a key finds the
    // first sounding, or the block's number of events spent), and the marks are those of the whole list.
    bool perKey = false;
    bool found = false;
    if (madeIndex != nullptr)
    {
        found = vexillo::eventsAtPositionIndexed (newEvents, *madeIndex, positionMs, samplesPerMs, &next, &toNext, nullptr);
        perKey = found && vexillo::firstSoundingPerKey (*madeIndex, next, soundingScratch, soundingMarks, &swapPositionReads);
        if (found && ! perKey)
            found = vexillo::eventsAtPositionIndexed (newEvents, *madeIndex, positionMs, samplesPerMs, &next, &toNext, &soundingScratch);
    }
    else
    {
        found = vexillo::eventsAtPosition (newEvents, positionMs, samplesPerMs, &next, &toNext, &soundingScratch);
    }
    if (! perKey)
        swapPositionReads = found ? next : 0;
    blockTookUpEvents = true;
    noteBlockClipWork (positionWalk); // the caller's walk to the old position
    noteBlockClipWork (swapPositionReads);
    blockRetimeWork += positionWalk + swapPositionReads;
    take();
    slot.fraction = 0.0;

    if (found)
    {
        slot.nextIndex = next;
        slot.samplesToNext = toNext;

        // Notes sounding in both versions at this position keep sounding; the others end or start.
        // What it looked up to tell whether the slot keeps a note is read in proportion to the keys too.
        const auto lookups = endNotesNotSounding (slot, slot.events, soundingScratch, context, 0, out, perKey);
        swapPositionReads += lookups;
        noteBlockClipWork (lookups);
        blockRetimeWork += lookups;
        auto& sounding = slot.sounding;
        for (const auto k : soundingScratch)
        {
            const auto& e = slot.events[k];
            if (sounding.firstOf (e.channel, e.note) != sounding.end())
                continue;
            if (blockEventsLeft <= 0)
                break; // the rest are not started in the middle: they sound from their next note-on

            const int velocity = dynamicsVelocity (e.velocity, slot);
            const int pitch = outputPitch (layer, e.note);
            const int index = k < slot.eventIndexMap.size() ? slot.eventIndexMap[k] : (int) k;
            sounding.push_back ({ e.note, pitch, e.channel, velocity, index, keptTransposition (layer), false });
            emitNoteOn (context, out, e.channel, pitch, velocity, 0);
        }
    }
    else
    {
        slot.nextIndex = slot.events.size();
        const bool loops = slotLoops (slot, layer) && tryLoopSlot (slot, context, 0, sampleRate, out);
        if (! loops)
            finishSlot (slot, context, 0, out);
    }
}

size_t Engine::endNotesNotSounding (KeySlot& slot, const std::vector<ClipEvent>& events,
                                    const std::vector<size_t>& sounding, NoteContext context, int sampleOffset,
                                    juce::MidiBuffer& out, bool marked) noexcept
{
    size_t lookups = 0;
    auto keyOf = [] (int channel, int pitch) -> int
    { return channel >= 1 && channel <= 16 && pitch >= 0 && pitch < 128 ? (channel - 1) * 128 + pitch : -1; };

    bool unmarked = false; // an event whose channel or pitch no reader stores: searched for
    if (! marked)
    {
        soundingMarks.reset();
        for (const auto index : sounding)
        {
            const int k = keyOf (events[index].channel, events[index].note);
            if (k >= 0)
                soundingMarks.set ((size_t) k);
            else
                unmarked = true;
        }
    }
    auto stillSounds = [&] (const SoundingNote& note)
    {
        const int k = keyOf (note.channel, note.sourcePitch);
        if (k >= 0)
            return soundingMarks.test ((size_t) k);
        return unmarked && std::any_of (sounding.begin(), sounding.end(), [&] (size_t index)
                                        { return events[index].note == note.sourcePitch && events[index].channel == note.channel; });
    };

    // None kept (no dry note either): the whole list is released as a stop releases it, parked behind one
    // entry when it is longer than a block sends. The same note-offs in the same order. Told from the
    // chains per marked channel and pitch when every mark is in range, else by a pass over the list.
    auto noneKept = [&]
    {
        if (unmarked || ! slot.sounding.chainsMade())
            return std::none_of (slot.sounding.begin(), slot.sounding.end(), [&] (const SoundingNote& note)
                                 { return note.isDry || stillSounds (note); });
        if (slot.sounding.drySounding() > 0)
            return false;
        // The marks are those of the sounding list's channels and pitches: the shorter of the two is
        // looked up, so that a swap reads in proportion to the notes sounding, not to every mark.
        if (sounding.size() < soundingMarks.size())
        {
            for (const auto index : sounding)
            {
                ++lookups;
                if (slot.sounding.firstOf (events[index].channel, events[index].note) != slot.sounding.end())
                    return false;
            }
            return true;
        }
        for (size_t k = 0; k < soundingMarks.size(); ++k)
        {
            ++lookups;
            if (soundingMarks.test (k) && slot.sounding.firstOf ((int) k / 128 + 1, (int) k % 128) != slot.sounding.end())
                return false;
        }
        return true;
    };
    if (noneKept())
    {
        releaseSoundingNotes (slot.sounding, context, sampleOffset, out);
        return lookups;
    }

    for (auto it = slot.sounding.begin(); it != slot.sounding.end();)
    {
        if (it->isDry || stillSounds (*it))
        {
            ++it;
            continue;
        }
        // Past the block's number of events, behind the releases already waiting (in the order the notes
        // started), rather than all in this block.
        releaseNote (context, out, it->channel, it->outputPitch, sampleOffset);
        it = slot.sounding.erase (it);
    }
    return lookups;
}

void Engine::retimeSlot (double sampleRate, juce::MidiBuffer& out, KeySlot& slot, int layer)
{
    releasePlanGuest (slot); // a run reading another's plan takes its own copy back: the re-time reads it
    finishFillsFromRun (layer, slot, false); // the starts copying this run's events copy them as they are
    // A humanised run made from the plan of the settings as they are (a start after the window's setter
    // planned it, in the block that takes the setter's request up), seeded by its start and cut as a
    // re-time cuts, makes the re-time's events: it goes on in its portions.
    if (humanisedRunIsOf (slot, inputQuantSettings()))
        return;
    if (slot.sourceToCome > 0)
        landClosingTake(); // the re-time reads the whole clip
    // A slot still copying its clip, re-timed ahead from the clip: that copy ends the slot's in place of the
    // rest of it; nothing to swap when the re-time leaves the clip as it is.
    // A slot that cuts as it plays keeps only the cut's first events: the re-timed events take their place
    // below unless equal to the whole cut.
    bool partLeft = false;
    // Likewise a slot making its humanised events in portions: the run ends with its first events. A
    // re-time that leaves the run's events as they are ends it with them whole, as a whole re-time makes
    // the run whole and finds its events the same; only the length is measured anew.
    if (auto* made = retimedHumanisedFor (slot, inputQuantSettings());
        made != nullptr && (made->unchanged || samplesPerClipMs (slot, layer, sampleRate) > 0.0))
    {
        endHumanisedWith (slot, *made);
        if (made->unchanged)
        {
            slot.lengthMs = made->lengthMs;
            return;
        }
        partLeft = true;
    }
    auto* fromClip = retimedFromClipFor (slot, inputQuantSettings());
    if (fromClip != nullptr && slot.filling.cuts && ! (samplesPerClipMs (slot, layer, sampleRate) > 0.0))
        fromClip = nullptr; // no swap follows: the cut is finished below
    if (fromClip != nullptr)
    {
        partLeft = slot.filling.cuts && ! fromClip->unchanged;
        endFillWith (slot, *fromClip);
        if (fromClip->unchanged)
        {
            slot.lengthMs = fromClip->lengthMs; // as the re-time below measures it, events or not
            return;
        }
    }
    if (slot.isFilling())
        blockRetimeWork += slot.filling.clipEvents - slot.sourceEvents.size();
    finishFill (slot); // re-timing quantises the whole clip
    if (! slot.active || slot.sourceEvents.size() < 2 || slot.nextIndex >= slot.events.size() || slot.requantiseNextCycle)
        return;

    const auto quant = inputQuantSettings();
    // A run started with these settings (a key struck again in this block) is what the re-time would make.
    if (retimeLeavesAsStarted (slot, quant))
        return;
    // A long clip's re-time made ahead by the window's setter, for this run and these settings, is that
    // computation's result: it changes places with the slot's events below.
    auto* ahead = retimedAheadFor (slot, quant);
    auto& copy = ahead != nullptr ? ahead->events : playbackEvents;
    if (ahead != nullptr)
    {
        if (! slot.loopFromSetting)
            slot.lengthMs = ahead->lengthMs;
    }
    else
    {
        slot.lengthMs = retimedEvents (slot.sourceEvents, retimeInputsOf (slot, quant), copy, timingScratch);
        blockRetimeWork += slot.sourceEvents.size();
    }

    if (copy.empty() || (! partLeft && retimedEqualsPlaying (copy, slot, ahead)))
        return;

    const double m = samplesPerClipMs (slot, layer, sampleRate);
    if (! (m > 0.0))
        return;

    const double position = nextEventMs (slot, ahead != nullptr ? &ahead->walk : nullptr) - slot.samplesToNext / m;

    if (slot.loopFromSetting)
        slot.tailMs = std::max (slot.lengthMs - (ahead != nullptr ? ahead->waitsMs : vexillo::sumOfWaits (copy)), 0.0);
    const auto oldRun = slot.run;
    slot.run = ++slotRuns; // other events: what was walked or made ahead of the old ones no longer holds
    repointPlanGuests (oldRun, slot.run); // the runs reading its plan and copy follow it

    swapInEvents (slot, layer, copy, position, m, sampleRate, out, ahead != nullptr ? &ahead->index : nullptr);
}

void Engine::resetPlayingSlots()
{
    // Values as freshly constructed, but the vectors keep their storage: undo runs this on the audio
    // thread, and the next clip starts must not allocate. The overflow voices' storage goes back to the
    // spares, from which later hand-overs take it.
    for (auto& player : players)
        for (auto& slot : player.slots)
            slot.reset();
    recycleAllVoices();

    // Field by field rather than through a fresh LayerPlayer: this runs under the lock on the message
    // thread too, and a fresh state would build 128 slots only to move them away. The upper layers' key,
    // step and mono state start over here; the main layer's step and mono state are left as they are.
    for (int index = 1; index < numLayers; ++index)
    {
        auto& layer = players[(size_t) index];
        layer.stopsOnRelease.fill (false);
        layer.stepIndex.fill (0);
        layer.stepTimeMs.fill (0.0);
        layer.monoPending.clear();
        layer.overflow.clear();
        layer.monoKey = -1;
        layer.lastStartedKey = -1;
        layer.resumePosMs = -1.0;
        layer.resumeBpm = 0.0;
    }
}
