#include "processor/Engine.h"

#include "processor/ClipTiming.h"
#include "processor/CopyAhead.h"
#include "processor/EventTiming.h"
#include "processor/Quantiser.h"

#include <cmath>

// Loop takes: at the end of every loop cycle the take so far, quantised and wrapped into the loop, becomes
// the target key's clip, and the target's running slot takes it over at the same loop position. Audio
// thread under engineMutex (the window's preview builds its own, after the lock: finishTakePreview).

namespace
{
// The blocks of numSamples, this one included, that a capture placed again (after a change of the grid,
// the amount or the tempo) is spread over: half of those up to the block that ends the next cycle, whose
// build needs it whole, so that it is whole early and blocks of another size still leave room. 1 when
// this block ends the cycle. Samples counted from the host's start.
std::size_t blocksToPlaceOver (double blockEndSample, double cycleEndSample, int numSamples) noexcept
{
    if (! (cycleEndSample > blockEndSample) || numSamples <= 0)
        return 1;
    const double later = std::ceil ((cycleEndSample - blockEndSample) / numSamples);
    return (std::size_t) std::max ((later + 1.0) / 2.0, 1.0);
}
} // namespace

LoopTakeBuilder::Settings Engine::loopTakeSettings() const noexcept
{
    LoopTakeBuilder::Settings loop;
    loop.loopMs = recording.loopLengthMs;
    loop.gridMs = vexillo::msPerMinute / std::max (hostTempo, 1.0) * vexillo::inputGridBeats (settings);
    loop.amountPercent = settings.inputQuantAmount.load();
    return loop;
}

double Engine::loopTakeNowMs() const noexcept
{
    // Held notes last until the block's start, counted from the take's start.
    const double rate = processorSampleRate();
    return std::max (((double) samplePosition - recording.takeStartSample) / rate * vexillo::msPerSecond, 0.0);
}

void Engine::computeLoopTakeInto (const std::vector<ClipEvent>& captured, std::vector<ClipEvent>& result,
                                  LoopTakeScratch& scratch) const
{
    scratch.builder.build (captured, loopTakeSettings(), loopTakeNowMs(), result);
}

std::vector<ClipEvent> Engine::computeLoopTake (const std::vector<ClipEvent>& captured) const
{
    LoopTakeScratch scratch;
    std::vector<ClipEvent> result;
    computeLoopTakeInto (captured, result, scratch);
    return result;
}

void Engine::refreshLoopTake()
{
    auto& r = recording;
    r.loopScratch.waiting = {}; // the whole capture's take, now, supersedes one waiting for its capture
    buildLoopTake (r.captured.size(), loopTakeNowMs(), loopTakeSettings());
}

void Engine::buildLoopTake (size_t captured, double nowMs, const LoopTakeBuilder::Settings& placement)
{
    landLoopTakeWrite(); // the key's clip is copied from the take about to change
    finishLoopTakeFills(); // and so are the slots still taking it
    beginLoopTakeBuild (captured, nowMs, placement);
}

void Engine::beginLoopTakeBuild (size_t captured, double nowMs, const LoopTakeBuilder::Settings& placement)
{
    auto& scratch = recording.loopScratch;
    scratch.builder.begin (recording.captured, placement, nowMs, recording.loopTake, captured);
    ++scratch.builds;
    scratch.advancedInBlock = blockSerial - 1; // the new build takes its own portion in this block
}

size_t Engine::loopTakeSize() const noexcept
{
    const auto& builder = recording.loopScratch.builder;
    return builder.building() ? builder.resultSize() : recording.loopTake.size();
}

void Engine::loopTakeUpTo (size_t count) noexcept
{
    auto& builder = recording.loopScratch.builder;
    if (! builder.building())
        return;
    // The build's work is the block's clip work, as a started slot's copy is: the copy ahead and the
    // key-snap root's walk take what it leaves.
    const auto before = builder.workDone();
    builder.produce (count);
    noteBlockClipWork (builder.workDone() - before);
}

void Engine::advanceLoopTakeBuild() noexcept
{
    auto& scratch = recording.loopScratch;
    if (! scratch.builder.building() || scratch.advancedInBlock == blockSerial)
        return;
    scratch.advancedInBlock = blockSerial;
    const auto before = scratch.builder.workDone();
    scratch.builder.advance (RecordingState::loopEventsWrittenPerBlock);
    noteBlockClipWork (scratch.builder.workDone() - before); // as loopTakeUpTo counts it
}

void Engine::indexLoopTake (size_t most) noexcept
{
    auto& scratch = recording.loopScratch;
    auto& positions = scratch.positions;
    if (scratch.positionsOfBuild != scratch.builds || positions.size() > recording.loopTake.size())
    {
        positions.clear(); // another build's events
        scratch.positionsOfBuild = scratch.builds;
    }
    noteBlockClipWork (positions.extend (recording.loopTake, most));
}

void Engine::copyLoopTakeForSlot (size_t most) noexcept
{
    // Only a take that waits (an undo's, or a cycle's whose capture was placed over blocks) is swapped in
    // blocks after its build began, wherever the slot then stands in it; a cycle's take built in its own
    // block is swapped in there, near the loop's start.
    auto& scratch = recording.loopScratch;
    if (! (scratch.waiting.pending && scratch.waiting.building))
        return;
    auto& copy = scratch.slotCopy;
    if (scratch.slotCopyOfBuild != scratch.builds || copy.size() > recording.loopTake.size())
    {
        copy.clear(); // another build's events
        scratch.slotCopyOfBuild = scratch.builds;
    }
    // The storage the slot gave back at the last swap may be short of this take (it grew since): the swap
    // then copies the take as a start does, and the pool's spares stay for the key's clip.
    if (copy.capacity() < loopTakeSize()) // the whole take's, while it is still being built
        return;
    noteBlockClipWork (vexillo::appendMissing (recording.loopTake, copy, most)); // as the slot's own copy counts
}

bool Engine::loopTakeEquals (const std::vector<ClipEvent>& events) noexcept
{
    // Told by the size alone when that differs; else compared whole.
    if (events.size() != loopTakeSize())
        return false;
    finishLoopTakeBuild();
    return vexillo::eventsEqual (events, recording.loopTake);
}

void Engine::notePlaysLoopTake (const KeySlot& slot) noexcept
{
    auto& r = recording;
    r.loopScratch.found = { &slot, slot.events.data(), slot.events.size(), slot.run, r.loopTake.data(), r.loopTake.size(), r.loopScratch.builds };
}

bool Engine::slotPlaysLoopTake (const KeySlot& slot) noexcept
{
    auto& r = recording;
    if (slot.filling.fromLoopTake)
        return true;
    const auto& f = r.loopScratch.found;
    if (! r.loopScratch.builder.building() && slot.humanisedRun == 0 && f.slot == &slot && f.events == slot.events.data() && f.size == slot.events.size()
        && f.run == slot.run && f.take == r.loopTake.data() && f.takeSize == r.loopTake.size() && f.builds == r.loopScratch.builds)
        return true; // compared whole in an earlier block: a block compared 200000 events
    if (! loopTakeEquals (slot.events))
        return false;
    notePlaysLoopTake (slot);
    return true;
}

double Engine::loopTakeTailMs (double loopMs) const noexcept
{
    // The take's statistics are whole once its build is (the callers made all of it).
    const double sum = recording.loopTake.empty() ? 0.0 : recording.loopScratch.builder.resultStats().endMs;
    return std::max (loopMs - sum, 0.0);
}

void Engine::writeLoopTakeToKey (int key)
{
    beginLoopTakeWrite (key);
    landLoopTakeWrite();
}

void Engine::beginLoopTakeWrite (int key, bool placing)
{
    auto& r = recording;
    landLoopTakeWrite();
    auto& w = r.loopWrite;
    w = {};
    w.pending = true;
    w.layer = recordLayer.load();
    w.key = key;
    w.tempo = vexillo::tempoOrDefault (hostTempo);
    w.loopMs = r.loopLengthMs; // the tail and statistics are the whole take's, set with its last event
    w.placing = placing;
    if (! placing)
        emptyLoopTakeClip();
}

void Engine::emptyLoopTakeClip()
{
    const auto& w = recording.loopWrite;
    const auto size = loopTakeSize(); // the whole take's, while it is still being built
    auto& events = keyMapOf (w.layer)[(size_t) w.key].events;
    clipChanged (w.layer, w.key);
    // Storage from the pool when it holds the room, as a whole copy takes it (copyEventsIntoClip); else
    // the room that copy would have grown to, here rather than in a later portion.
    takeRoomFromPool (events, size);
    events.clear();
    events.reserve (size);
}

bool Engine::placeStoppedLoopTake (size_t budget)
{
    auto& r = recording;
    auto& w = r.loopWrite;
    auto& builder = r.loopScratch.builder;
    if (budget != std::numeric_limits<size_t>::max())
    {
        // A build under way (a cycle's take that waited) goes on first; then the capture is placed a
        // portion a block, as a waiting cycle's is; the take's build begins in the block after the last.
        if (builder.building())
        {
            advanceLoopTakeBuild();
            return false;
        }
        if (builder.leftToPlace (r.captured, w.settings, w.captured) > 0)
        {
            builder.absorbUpTo (r.captured, w.settings, w.captured, RecordingState::loopEventsPlacedPerBlock);
            return false;
        }
    }
    w.placing = false;
    beginLoopTakeBuild (w.captured, w.nowMs, w.settings); // a build under way finished, the rest placed, first
    if (! r.recording)
        clearTake(); // the build fixed all it reads of the capture at its begin
    emptyLoopTakeClip();
    return true;
}

void Engine::continueLoopTakeWrite (size_t budget)
{
    auto& r = recording;
    auto& w = r.loopWrite;
    if (! w.pending)
        return;
    if (w.placing && ! placeStoppedLoopTake (budget))
        return;

    // The loop take does not change while this is pending: its next build, an undo, the take's end and
    // a new take land the write first. The take's build goes on a portion a block; the write copies what
    // it made (all of it when the write lands). A take of up to a portion is made and written whole in
    // its block, its runs' merge included.
    if (budget == std::numeric_limits<size_t>::max() || loopTakeSize() <= budget)
        finishLoopTakeBuild();
    else
        advanceLoopTakeBuild();
    const auto& take = r.loopTake;
    auto& sequence = keyMapOf (w.layer)[(size_t) w.key];
    const auto from = std::min (w.written, take.size());
    const auto until = from + std::min (budget, take.size() - from);
    sequence.events.insert (sequence.events.end(), take.begin() + (std::ptrdiff_t) from, take.begin() + (std::ptrdiff_t) until);
    w.written = until;
    noteBlockClipWork (until - from); // the key's clip copied, as a started slot's copy counts
    if (until < take.size() || r.loopScratch.builder.building())
        return;

    w.pending = false;
    clipChanged (w.layer, w.key); // what read the clip meanwhile without landing it (a copy ahead) reads it again
    sequence.bpm = w.tempo;
    sequence.tailMs = loopTakeTailMs (w.loopMs);
    sequence.takeNoteStats (take.empty() ? NoteStats {} : r.loopScratch.builder.resultStats());
}

size_t Engine::beginLoopTakeFill (KeySlot& slot, size_t first) noexcept
{
    const auto size = loopTakeSize(); // the whole take's, while it is still being built
    auto& events = slot.events;
    handPlanToGuests (slot); // its copy is replaced by the take's
    if (slot.run != 0)
        slot.run = ++slotRuns; // other events for a key's run: what was made ahead of its old ones no longer holds
    // The take's first events copied ahead for the slot, in storage that holds the whole take, become its
    // events (the slot's old storage takes their place, emptied); else the slot's own storage is emptied.
    auto& scratch = recording.loopScratch;
    auto& copy = scratch.slotCopy;
    size_t ahead = 0;
    if (scratch.slotCopyOfBuild == scratch.builds && ! copy.empty() && copy.size() <= recording.loopTake.size()
        && copy.capacity() >= size)
    {
        events.swap (copy);
        copy.clear();
        ahead = events.size();
    }
    else
    {
        takeRoomFromPool (events, size); // as a whole copy takes it (copyEventsIntoClip)
        events.clear();
    }
    slot.filling = {};
    slot.tailMs = loopTakeTailMs (slot.lengthMs); // the take's own once it is whole (fillFromLoopTake)
    if (size == 0)
        return ahead;
    slot.filling.layer = recordLayer.load();
    slot.filling.clipEvents = size;
    slot.filling.fromLoopTake = true;
    fillFromLoopTake (slot, first, false);
    return ahead;
}

void Engine::fillFromLoopTake (KeySlot& slot, size_t most, bool forWalk) noexcept
{
    // The loop take does not change while this runs: a new build, an undo and the take's end finish it
    // first (finishLoopTakeFills). What the take's build has made is copied, at most `most`; the events up
    // to one past the walk's next (readers of the playhead want two) are made now if they are not yet.
    auto& f = slot.filling;
    const auto& take = recording.loopTake;
    const auto n = f.clipEvents;
    const auto from = std::min (slot.events.size(), n);
    const auto wanted = std::min (forWalk ? (size_t) slot.nextIndex + 2 : std::min (most, (size_t) 2), n);
    if (most == std::numeric_limits<size_t>::max())
        finishLoopTakeBuild();
    else
        advanceLoopTakeBuild();
    loopTakeUpTo (wanted);
    const auto made = take.size();
    const auto until = std::max (std::min (from + std::min (most, n - from), made), std::min (std::max (wanted, from), made));
    slot.events.insert (slot.events.end(), take.begin() + (std::ptrdiff_t) from, take.begin() + (std::ptrdiff_t) until);
    f.block = blockSerial;
    if (until >= n)
    {
        f = {};
        slot.tailMs = loopTakeTailMs (slot.lengthMs);
        notePlaysLoopTake (slot); // a copy of the whole take
    }
}

void Engine::finishLoopTakeFills() noexcept
{
    forEachSlot ([this] (KeySlot& s)
    {
        if (s.filling.fromLoopTake)
            finishFill (s);
    });
}

bool Engine::beginCycleLoopTake (const KeySlot& slot, size_t captured, double nowMs,
                                 const LoopTakeBuilder::Settings& placement, bool& playsLast)
{
    landLoopTakeWrite(); // the key's clip and the slots are copied from the take about to change
    finishLoopTakeFills();
    // Whether the slot plays the new take is told before it is built where the slot plays the last one and
    // the new one is told the same or another; else it is built and compared by the caller.
    using NextBuild = LoopTakeBuilder::NextBuild;
    const auto next = recording.loopScratch.builder.nextBuildAgainstLast (recording.captured, placement, nowMs, captured);
    playsLast = slot.active && next != NextBuild::unknown && slotPlaysLoopTake (slot);
    if (playsLast && next == NextBuild::same)
        return false;
    if (next != NextBuild::same)
        buildLoopTake (captured, nowMs, placement);
    return true;
}

bool Engine::beginWaitingLoopTake (const KeySlot& slot)
{
    auto& w = recording.loopScratch.waiting;
    w.building = true;
    if (w.undo)
    {
        buildLoopTake (w.captured, w.nowMs, w.settings); // the shortened capture's take, compared with nothing
        return true;
    }
    // As at a cycle's end: a take told the same as the last one the slot plays is not built.
    if (! beginCycleLoopTake (slot, w.captured, w.nowMs, w.settings, w.playsLast))
    {
        w = {};
        return false;
    }
    return true;
}

void Engine::loopRecordTick (double sampleRate, int numSamples, juce::MidiBuffer& out)
{
    auto& r = recording;
    if (! r.loopRecording || ! r.takeStarted || ! (r.loopLengthSamples > 0.0) || r.targetKeys.empty())
        return;

    const int key = r.targetKeys.front();
    if (! isKey (key) || isInsideModifierOctave (key))
        return;

    const int layer = recordLayer.load();
    auto& slot = slotOf (layer, key);

    // This block's captures are placed now, so that a cycle's end merges what is placed and places little;
    // a capture placed again is placed a portion a block up to then (never more than a waiting take's
    // portion, so that a change just before the cycle's end leaves the rest to the blocks after it). A
    // build still under way goes on a portion, and the slot taking it copies what it made.
    auto& builder = r.loopScratch.builder;
    auto& waiting = r.loopScratch.waiting;
    const double blockEnd = (double) (samplePosition + numSamples);
    const double cycleEnd = r.takeStartSample + (r.loopCycles + 1) * r.loopLengthSamples;
    const auto cycles = (int) std::floor ((blockEnd - r.takeStartSample) / r.loopLengthSamples);
    const bool cycleEnds = cycles > r.loopCycles;

    // A cycle's take is that of what is captured up to its block, with that block's settings and "now".
    // It is built in its block when little of the capture is left to place (as every cycle's is when the
    // capture was placed as it came); else it waits, and so does an undo's (undoLastCapturedNote): the rest
    // of the capture up to its last event is placed a portion a block, then the take is built a portion a
    // block from the block after the one that placed the last of it, and swapped in once whole. A later
    // cycle's take supersedes one waiting.
    bool land = false;
    if (cycleEnds)
    {
        const bool waitingBuilt = waiting.pending && waiting.building; // its build goes on first
        waiting = { true, false, false, false, r.captured.size(), loopTakeNowMs(), loopTakeSettings(),
                    cycles * r.loopLengthSamples + r.takeStartSample };
        land = ! waitingBuilt
               && builder.leftToPlace (r.captured, waiting.settings, waiting.captured) <= LoopTakeBuilder::leastPlacedPerAbsorb;
        builder.absorbUpTo (r.captured, waiting.settings, waiting.captured,
                            land ? std::numeric_limits<size_t>::max() : RecordingState::loopEventsPlacedPerBlock);
    }
    else if (waiting.pending && ! waiting.building)
    {
        if (builder.leftToPlace (r.captured, waiting.settings, waiting.captured) > 0)
            builder.absorbUpTo (r.captured, waiting.settings, waiting.captured, RecordingState::loopEventsPlacedPerBlock);
        else if (! builder.building() && ! beginWaitingLoopTake (slot)) // a build under way goes on first
            return; // the take stays as it is
    }
    else if (! waiting.pending)
    {
        builder.absorb (r.captured, loopTakeSettings(), blocksToPlaceOver (blockEnd, cycleEnd, numSamples),
                        RecordingState::loopEventsPlacedPerBlock);
    }
    if (! r.loopWrite.pending)
        advanceLoopTakeBuild();
    indexLoopTake (RecordingState::loopEventsWrittenPerBlock); // as fast as the build makes the take
    copyLoopTakeForSlot (RecordingState::loopEventsWrittenPerBlock); // and so is a waiting take's copy for the slot
    if (slot.filling.fromLoopTake && slot.filling.block != blockSerial)
        fillFromLoopTake (slot, filledEventsPerBlock, false);

    if (cycleEnds)
        r.loopCycles = cycles;
    if (waiting.pending && waiting.building && ! builder.building())
        land = true;
    if (waiting.pending && ! land)
        return; // the take before plays on meanwhile

    double cycleStart = cycles * r.loopLengthSamples + r.takeStartSample;
    bool playsAnother = false; // the slot plays the last take, and the new one is another
    bool cycleLandsLate = false; // a cycle's take that waited for its capture, swapped in after its cycle's block
    if (land)
    {
        const auto w = waiting;
        waiting = {};
        if (w.undo)
        {
            // The capture one note shorter: its take into the key, and the running slot onto it where it
            // is at this block's end.
            beginLoopTakeWrite (key);
            continueLoopTakeWrite (RecordingState::loopEventsWrittenPerBlock);
            syncLoopTargetToTake (key, std::max (numSamples - 1, 0), sampleRate, out, blockEnd);
        }
        else if (w.building)
        {
            cycleStart = w.cycleStart;
            cycleLandsLate = true;
            playsAnother = w.playsLast;
        }
        else if (! beginCycleLoopTake (slot, w.captured, w.nowMs, w.settings, playsAnother))
        {
            return; // the take stays as it is
        }
    }

    // A slot still taking the loop take plays it; any other is compared whole.
    if (! slot.filling.fromLoopTake)
        finishFill (slot);
    if (loopTakeSize() == 0 || (slot.active && ! playsAnother && slotPlaysLoopTake (slot)))
        return;

    const double tempo = vexillo::tempoOrDefault (hostTempo);
    const int stopOffset = std::max (numSamples - 1, 0);

    // A take of up to a portion lands in its key now, as before; a longer one is copied on at the start of
    // the next blocks.
    beginLoopTakeWrite (key);
    continueLoopTakeWrite (RecordingState::loopEventsWrittenPerBlock);

    if (slot.active)
    {
        slot.cycleAnchor = cycleStart;
        syncLoopTargetToTake (key, stopOffset, sampleRate, out, blockEnd);
        return;
    }

    if (! slot.sounding.empty())
        stopKeyIfBusy (layer, key, stopOffset, out);

    // The target starts looping its take from the current cycle, heard even on a muted layer and never
    // captured into the take it plays.
    slot.reset();
    slot.active = true;
    slot.key = key;
    slot.velocity = 100;
    slot.channel = 1;
    slot.bpm = tempo;
    slot.nextIndex = 0;
    slot.lengthMs = r.loopLengthMs;
    beginLoopTakeFill (slot, filledEventsPerBlock); // the rest before the slot's next advances; sets the tail
    slot.isPhrase = true;
    slot.launchOptions = true;
    slot.loopFromSetting = true;
    slot.excludeFromRecording = true;
    slot.soundsWhenMuted = true;
    slot.clipVelocities = true;
    slot.cycleAnchor = cycleStart;
    slot.cycleStart = cycleStart;
    slot.fraction = 0.0;
    slot.samplesToNext = std::max (cycleStart - blockEnd, 0.0)
                         + r.loopTake.front().waitMs * (slot.bpm / tempo) * sampleRate * 0.001 / layerSpeedFactor (layer);
    if (cycleLandsLate)
        syncLoopTargetToTake (key, stopOffset, sampleRate, out, blockEnd); // a take that waited: where its cycle is now
}

void Engine::syncLoopTargetToTake (int key, int sampleOffset, double sampleRate, juce::MidiBuffer& out,
                                            double atSample)
{
    auto& r = recording;
    const int layer = recordLayer.load();
    auto& slot = slotOf (layer, key);
    const double loopMs = r.loopLengthMs;

    if (! slot.active || ! (sampleRate > 0.0) || ! (loopMs > 0.0))
        return;

    const double samplesPerMs = 0.001 / layerSpeedFactor (layer)
                                * (vexillo::tempoOrDefault (slot.bpm) / vexillo::tempoOrDefault (hostTempo)) * sampleRate;
    if (! (samplesPerMs > 0.0))
        return;

    const double at = atSample < 0.0 ? (double) samplePosition : atSample;
    double phase = std::fmod ((at - slot.cycleAnchor) / samplesPerMs, loopMs);
    if (phase < 0.0)
        phase += loopMs;

    const auto& take = r.loopTake;
    slot.lengthMs = loopMs;
    const auto ahead = beginLoopTakeFill (slot, filledEventsPerBlock); // the rest before the slot's next advances; sets the tail
    slot.isPhrase = loopTakeSize() > 0;
    slot.fraction = 0.0;
    slot.cycleStart = at - phase * samplesPerMs;

    // The take's events up to past the phase are made now (a build under way makes the rest in portions):
    // what sounds there and the next event are then those of the whole take, and its sum of waits, past
    // the phase, lies beyond it too.
    auto& builder = r.loopScratch.builder;
    while (builder.building() && (take.size() < 2 || ! (builder.producedMs() > phase)))
        loopTakeUpTo (take.size() + 64);
    const bool whole = ! builder.building();
    const double sum = take.empty() ? 0.0 : builder.producedMs();

    // Found from the take's index, indexed as the take was made (what this block made, now), in a search
    // and a walk of at most a checkpoint's events; only the first note of each channel and pitch sounding
    // there is listed (the loop below starts no other: a later note of a key finds the first sounding, or
    // the block's events spent). Walked from the start where the index cannot tell.
    auto& soundingIndices = r.loopScratch.soundingIndices;
    std::size_t next = 0;
    double toNext = 0.0;
    indexLoopTake (std::numeric_limits<size_t>::max());
    using Found = vexillo::GrowingPositionIndex::Found;
    auto found = r.loopScratch.positions.find (take, phase, samplesPerMs, &next, &toNext, soundingIndices, &r.eventsWalkedBySwap);
    if (found == Found::unknown)
    {
        found = vexillo::eventsAtPosition (take, phase, samplesPerMs, &next, &toNext, &soundingIndices) ? Found::inside : Found::outside;
        r.eventsWalkedBySwap = take.size() + (found == Found::inside ? next : 0); // its sum of the waits, then its walk
    }
    noteBlockClipWork (r.eventsWalkedBySwap);
    if (found == Found::inside)
    {
        slot.nextIndex = next;
        slot.samplesToNext = toNext;
    }
    else
    {
        soundingIndices.clear();
        if (whole && phase >= sum)
        {
            slot.nextIndex = take.size();
            slot.samplesToNext = std::max ((loopMs - phase) * samplesPerMs, 0.0);
        }
        else
        {
            slot.nextIndex = 0;
            slot.samplesToNext = std::max (((take.empty() ? 0.0 : take.front().waitMs) - phase) * samplesPerMs, 0.0);
        }
    }

    // The events up to one past the next are copied (readers of the playhead want two): those of a waiting
    // take were copied ahead, as its build made them.
    if (slot.isFilling() && slot.events.size() < slot.nextIndex + 2)
        fillFromLoopTake (slot, slot.nextIndex + 2 - slot.events.size());
    r.eventsCopiedBySwap = slot.events.size() - ahead;

    // Reconcile what sounds with what the new take has sounding at this phase: the take's own playback,
    // not captured again, and heard on a muted layer.
    const NoteContext context { layer, key, true, false, true };

    endNotesNotSounding (slot, take, soundingIndices, context, sampleOffset, out);

    const int transpose = layer == focusedLayer.load() ? heldTransposeSemitones() : 0;

    for (const auto index : soundingIndices)
    {
        const auto& e = take[index];
        if (slot.sounding.firstOf (e.channel, e.note) != slot.sounding.end())
            continue;
        if (blockEventsLeft <= 0)
            break; // the rest are not started in the middle: they sound from their next note-on

        SoundingNote note;
        note.sourcePitch = e.note;
        note.outputPitch = snapToKeysnap (e.note + transpose, layer);
        note.channel = e.channel;
        note.velocity = dynamicsVelocity (e.velocity, slot);
        note.eventIndex = (int) index;
        note.transposeOffset = transpose;
        note.isDry = false;
        slot.sounding.push_back (note);
        emitNoteOn (context, out, note.channel, note.outputPitch, note.velocity, sampleOffset);
    }
}

void Engine::commitLoopTake (int sampleOffset, juce::MidiBuffer& out)
{
    auto& r = recording;
    const int key = r.targetKeys.empty() ? -1 : r.targetKeys.front();
    if (! isKey (key) || isInsideModifierOctave (key))
    {
        refreshLoopTake();
        return;
    }

    // The stored take is the whole capture's, with the settings and "now" of this block; it supersedes one
    // waiting for its capture. When much of the capture is left to place (a change of the grid, the amount
    // or the tempo just before), or a build is under way, it is placed and built over the next blocks
    // before its write (RecordingState::LoopWrite::placing); else its build begins now.
    r.loopScratch.waiting = {};
    const auto captured = r.captured.size();
    const auto nowMs = loopTakeNowMs();
    const auto placement = loopTakeSettings();
    landLoopTakeWrite();
    finishLoopTakeFills();
    auto& builder = r.loopScratch.builder;
    const bool placeLater = builder.building()
                            || builder.leftToPlace (r.captured, placement, captured) > LoopTakeBuilder::leastPlacedPerAbsorb;
    if (! placeLater)
        beginLoopTakeBuild (captured, nowMs, placement);

    if (! r.editorStopping)
        stopKeyIfBusy (recordLayer.load(), key, sampleOffset, out);

    // Up to a portion now, the rest at the start of the next blocks (RecordingState::loopWrite).
    beginLoopTakeWrite (key, placeLater);
    if (placeLater)
    {
        auto& w = r.loopWrite;
        w.captured = captured;
        w.nowMs = nowMs;
        w.settings = placement;
    }
    continueLoopTakeWrite (RecordingState::loopEventsWrittenPerBlock);
    players[0].stepIndex[(size_t) key] = 0;
}
