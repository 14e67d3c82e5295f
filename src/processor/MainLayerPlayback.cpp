#include "processor/Engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Clip playback on every layer: starting a key's clip, plain notes, stopping, hand-over to overflow voices,
// the per-block render, the main layer's re-snapping and the swap of an edited clip into a running key.
// Audio thread, engineMutex held.

namespace
{

bool holdsNoteOn (const std::vector<ClipEvent>& events, int pitch) noexcept
{
    return std::any_of (events.begin(), events.end(), [pitch] (const ClipEvent& e) { return e.noteOn && e.note == pitch; });
}

// The clip's leading run as its statistics tell it (KeySequence::leadingRun), checked at both its ends, so
// that statistics left stale by some edit only cost the run's read; 0 for none.
std::size_t leadingRunOf (const KeySequence& q) noexcept
{
    const auto n = q.events.size();
    const auto run = (std::size_t) std::max (q.leadingRun, 0);
    if (run < 2 || run > n)
        return 0;
    const auto& first = q.events.front();
    auto continues = [&first] (const ClipEvent& e)
    { return e.noteOn && e.waitMs == 0.0 && e.channel == first.channel && e.note == first.note; };
    if (! first.noteOn || ! continues (q.events[run - 1]) || (run < n && continues (q.events[run])))
        return 0;
    jassert (std::all_of (q.events.begin() + 1, q.events.begin() + (std::ptrdiff_t) run, continues));
    return run;
}
} // namespace

int Engine::transposition (int layer) const noexcept
{
    return layer == focusedLayer.load() ? heldTransposeSemitones() : 0;
}

int Engine::keptTransposition (int layer) const noexcept
{
    return layer == 0 ? transposition (0) : 0;
}

int Engine::outputPitch (int layer, int pitch) const
{
    // The main layer's transposed pitch is clamped to the keyboard before snapping; an upper layer's goes
    // to the snap as it is.
    if (layer == 0)
        return snapToKeysnap (juce::jlimit (0, 127, pitch + transposition (0)), 0);
    return snapToKeysnap (pitch + transposition (layer), layer);
}

void Engine::soundNotesAtPosition (KeySlot& slot, int layer, int sampleOffset, juce::MidiBuffer& out)
{
    const auto context = NoteContext::ofSlot (layer, slot);
    for (const auto i : soundingScratch)
    {
        const auto& e = slot.events[i];
        const int velocity = dynamicsVelocity (e.velocity, slot);
        const int pitch = outputPitch (layer, e.note);
        slot.sounding.push_back ({ e.note, pitch, e.channel, velocity, (int) i, keptTransposition (layer), false });
        emitNoteOn (context, out, e.channel, pitch, velocity, sampleOffset);
    }
}

// Fills a slot for a clip start from its key's mapping: the note-ons alone for a note or chord, the input
// quantisation, the phrase flag and the length. Returns whether the mapping plays notes only; the slot's
// startSample is the start's sample position (audio thread, engineMutex held).
bool Engine::loadStartedSlot (KeySlot& s, const KeySequence& q, int layer, int key, int velocity, int channel,
                              int sampleOffset, bool exclude, bool launchOptions, KeySlot::Prepared& cutAhead,
                              bool& cutsAsItPlays)
{
    using Held = KeySlot::Prepared::Held;
    const bool notesOnly = q.singleNote || q.chord;

    // A long phrase humanised, whose plan the timer made ahead (or a take landing into the key handed on),
    // makes its events in portions as it plays (beginHumanised below): the clip is neither copied nor
    // quantised here. A start that does not needs its clip whole: a take landing into the key lands now.
    // The run's cut is the start's: the loop's with the launch options, none without (a start the cascade
    // makes on a layer not focused plays uncut from the plan the timer made with the loop's cut).
    const auto quant = inputQuantSettings();
    const double gridMs = vexillo::inputGridMs (quant, q.bpm);
    auto runCutMs = [&] { return launchOptions ? startCutMs (q, s.humanisePlan.lengthMs) : 0.0; };
    auto planServes = [&]
    {
        s.humanisePlanServes = ! notesOnly && holdsPreparedClip (s, layer, key) && quant.amount < 0 && gridMs > 0.0
                               && s.sourceEvents.size() >= 2 && s.humanisePlan.layer == layer && s.humanisePlan.key == key
                               && s.humanisePlan.generation == s.prepared.generation;
        return s.humanisePlanServes && humanisePlanServes (s, gridMs, quant.amount, runCutMs());
    };
    bool humanises = planServes();
    if (s.sourceToCome > 0 && ! humanises)
    {
        landClosingTake();
        humanises = planServes();
    }
    // A key struck again before its spare was planned: the run it handed to an overflow voice lends this
    // start its plan and copy (takePlanOfOverflowRun), and reads them on from this slot.
    KeySlot* planGuest = nullptr;
    if (! humanises && ! notesOnly && quant.amount < 0 && gridMs > 0.0)
    {
        planGuest = takePlanOfOverflowRun (s, layer, key, launchOptions);
        humanises = planGuest != nullptr && planServes();
    }

    // A long phrase copied ahead into the idle slot starts from that copy: its unquantised copy is the
    // clip as stored now, and its events the clip whole, or already cut to the loop this start cuts it to.
    // Events holding anything else (a cut for other settings, a cut or a restore not finished) are
    // copied back from the unquantised copy.
    const bool copiedAhead = ! notesOnly && holdsPreparedClip (s, layer, key);
    const auto prepared = s.prepared;
    const bool wholeAhead = copiedAhead && prepared.held == Held::whole && s.events.size() == prepared.events;
    const bool cutMadeAhead = copiedAhead && prepared.held == Held::cut && launchOptions
                              && prepared.cutMs == loopCutAheadMs (q, prepared.waitsMs);
    const bool quantisedAhead = copiedAhead && prepared.held == Held::quantised
                                && quantisedAheadServes (prepared, q, launchOptions);
    // A key struck again before its spare was quantised ahead: the run it handed to an overflow voice holds
    // the events this start makes, and they are copied from it in portions (fillFromRun).
    const auto* quantisedRun = notesOnly || humanises || quantisedAhead ? nullptr
                                                                       : quantisedRunToCopy (s, q, layer, key, launchOptions);
    cutAhead = cutMadeAhead || quantisedAhead ? prepared
               : quantisedRun != nullptr     ? quantisedRun->quantisedStart.copy
                                             : KeySlot::Prepared {};
    const bool quantisedBefore = quantisedAhead || quantisedRun != nullptr; // its events need no quantising

    // A long phrase whose copy ahead has not finished (or not begun), started to play as it is, takes what
    // was copied and copies the rest on in portions (fillSlot), within the room the timer gave the slot,
    // so that its start's block copies one portion at most. A start that quantises the clip or cuts it to
    // its loop needs it whole at once, and copies it here.
    // A looped start whose cut was not made ahead takes the copy likewise and cuts the clip to its loop as
    // it plays (KeySlot::Filling::cuts), a cut to the clip's own length included: that cut keeps every
    // note-on and time, and so is the same whatever length it is given at or past the clip's last event
    // (but for a length of 0, which cuts nothing: a clip of no waits and no tail is cut whole).
    const auto n = q.events.size();
    const double clipGridMs = vexillo::inputGridMs (inputQuantSettings(), q.bpm);
    const bool loopCut = launchOptions && settings.loopEnabled.load();
    const bool longAsStored = ! notesOnly && n > preparedClipEvents && ! (clipGridMs > 0.0) && s.room() >= n;
    const bool fills = longAsStored && ! copiedAhead && ! loopCut;
    const bool cuttable = q.tailMs >= 0.0 && (q.tailMs > 0.0 || q.waitsMs > 0.0
                                              || vexillo::loopLengthBeats (settings.loopLengthIdx.load(), beatsPerBar) > 0.0);
    const int cut = longAsStored && loopCut && ! cutMadeAhead && cuttable ? freePlayingCut() : -1;
    cutsAsItPlays = cut >= 0;
    const bool partlyAhead = (fills || (cutsAsItPlays && ! copiedAhead)) && prepared.layer == layer && prepared.key == key
                             && ! prepared.complete && ! clipChangedSince (layer, key, prepared.generation)
                             && prepared.events <= n && s.events.size() == prepared.events
                             && s.sourceEvents.size() == prepared.events;

    auto keptEvents = std::move (s.events);
    auto keptSource = std::move (s.sourceEvents);
    const bool keptPlanServes = s.humanisePlanServes;
    const auto toCome = humanises ? s.sourceToCome : 0; // else landed above
    s.reset();
    s.events = std::move (keptEvents);
    s.sourceEvents = std::move (keptSource);
    s.humanisePlanServes = keptPlanServes;
    s.sourceToCome = toCome;
    if ((! copiedAhead && ! partlyAhead) || quantisedRun != nullptr)
    {
        s.events.clear();
        s.sourceEvents.clear();
    }
    if (cutsAsItPlays)
        s.events.clear(); // the copy stays in sourceEvents; events take the cut
    s.active = true;
    s.run = ++slotRuns;
    if (planGuest != nullptr)
    {
        // The lender and whoever read its plan before read it here from now on.
        repointPlanGuests (planGuest->run, s.run);
        planGuest->planFrom = { s.run, q.events.size(), (int) layerIndex (layer) };
    }
    s.excludeFromRecording = exclude;
    s.key = key;
    s.velocity = velocity;
    s.channel = channel;
    s.bpm = q.bpm;
    s.startOffset = sampleOffset;

    if (notesOnly)
    {
        for (const auto& e : q.events)
            if (e.noteOn)
                s.events.push_back (e);
    }
    else if (quantisedRun != nullptr)
    {
        s.filling.layer = (int) layerIndex (layer);
        s.filling.clipEvents = n;
        s.filling.fromRun = quantisedRun->run;
        s.filling.voiceEvents = quantisedRun->events.size();
        fillSlot (s, filledEventsPerBlock);
    }
    else if (fills || cutsAsItPlays)
    {
        s.filling.layer = (int) layerIndex (layer);
        s.filling.clipEvents = n;
        s.filling.tailMs = q.tailMs;
        s.filling.waitsMs = partlyAhead || copiedAhead ? prepared.waitsMs : 0.0;
        s.filling.holdsKey = (partlyAhead || copiedAhead) && prepared.holdsKey;
        s.filling.cuts = cutsAsItPlays;
        if (fills)
            fillSlot (s, filledEventsPerBlock);
    }
    else if (! copiedAhead)
    {
        s.events.assign (q.events.begin(), q.events.end());
        if (s.events.size() >= 2)
            s.sourceEvents.assign (s.events.begin(), s.events.end());
    }
    else if (! wholeAhead && ! cutMadeAhead && ! quantisedAhead && ! humanises)
    {
        s.events.assign (s.sourceEvents.begin(), s.sourceEvents.end());
    }

    const int64_t now = samplePosition + sampleOffset;
    s.startSample = now;
    // The copy ahead a plan serves holds the clip whole (holdsPreparedClip); the run only reads it.
    if (humanises && s.sourceToCome == 0)
        s.spentCopy = { s.run, prepared };

    const bool inPortions = humanises && beginHumanised (s, (uint64_t) s.startSample, runCutMs());
    if (humanises && ! inPortions && s.sourceToCome > 0)
        landClosingTake(); // quantised whole below
    if (humanises && ! inPortions && ! wholeAhead)
        s.events.assign (s.sourceEvents.begin(), s.sourceEvents.end()); // the order is busy: quantised whole
    if (gridMs > 0.0 && s.events.size() >= 2 && ! quantisedBefore && ! inPortions)
    {
        vexillo::quantiseSequenceEvents (s.events, gridMs, (uint64_t) s.startSample, false, quant.amount, timingScratch);
        blockStartQuantised += s.events.size();
    }

    // A phrase by the clip's own events, whatever the cut made ahead kept of them.
    s.isPhrase = ! notesOnly && (cutsAsItPlays || quantisedRun != nullptr ? n
                                 : cutMadeAhead || quantisedAhead || inPortions ? s.sourceEvents.size()
                                                                                : s.events.size()) >= 2;
    s.tailMs = q.tailMs;
    if (inPortions)
    {
        // Cut, if at all, to the loop by the run; the cycle's tail is set once the run is done.
        s.lengthMs = s.humanisePlan.lengthMs;
        cutAhead = {};
        cutAhead.held = KeySlot::Prepared::Held::cut;
    }
    else if (quantisedBefore)
        s.lengthMs = cutAhead.quantLengthMs;
    else if (cutsAsItPlays)
        s.lengthMs = (copiedAhead ? prepared.waitsMs : q.waitsMs) + q.tailMs; // until the copy is whole
    else if (copiedAhead && ! (gridMs > 0.0))
        s.lengthMs = prepared.waitsMs + q.tailMs; // unquantised: the sum of the waits, added in the same order
    else if (fills)
    {
        // Until the copy is whole (fillSlot then sums the waits it copied), from the clip's statistics.
        if (s.isFilling())
            s.lengthMs = q.waitsMs + q.tailMs;
    }
    else
        s.lengthMs = s.sourceEvents.empty() ? vexillo::sumOfWaits (s.events) + q.tailMs
                                            : vexillo::quantisedLengthMs (s.sourceEvents, q.tailMs, s.bpm, quant, timingScratch);
    if (quantisedBefore)
    {
        s.holdsKeyNoteOn = cutAhead.cutHoldsKey ? 1 : 0; // of the events as quantised (and cut)
        s.quantisedStart = { s.run, cutAhead };
    }
    else if (copiedAhead && ! (gridMs > 0.0) && ! cutsAsItPlays)
        s.holdsKeyNoteOn = prepared.holdsKey ? 1 : 0;

    if (cutsAsItPlays)
    {
        // The loop length setting's row at the clip's tempo, as applyLoopLength cuts it; the recorded
        // length at infinity (see above). The tail follows the cut's waits once it is whole.
        const double beats = vexillo::loopLengthBeats (settings.loopLengthIdx.load(), beatsPerBar);
        double cutMs = std::numeric_limits<double>::infinity();
        if (beats > 0.0)
        {
            cutMs = vexillo::loopCutMs (true, beats, s.bpm, s.lengthMs);
            s.lengthMs = cutMs;
            s.loopFromSetting = true;
        }
        // The start's block cuts only as far as its walk needs (a dense clip's first run may be long); the
        // copy and the cut go on by portions from the next block.
        s.filling.cut = cut;
        s.filling.block = blockSerial;
        playingCuts[(size_t) cut].begin (cutMs);
        playingCuts[(size_t) cut].takeLeadingRun (leadingRunOf (q));
        s.holdsKeyNoteOn = -1;
        keepFillAhead (s); // the first events, for the start's timing
    }

    return notesOnly;
}

// Cuts a started phrase to the loop length setting's row, or to its recorded length when the row gives no
// beats; a cut made ahead to the same length is taken as it is (audio thread, engineMutex held).
void Engine::applyLoopLength (KeySlot& s, const KeySlot::Prepared* cutAhead)
{
    s.holdsKeyNoteOn = cutAhead != nullptr ? (cutAhead->cutHoldsKey ? 1 : 0) : -1; // the cut may drop note-ons
    const double beats = vexillo::loopLengthBeats (settings.loopLengthIdx.load(), beatsPerBar);
    if (beats > 0.0)
    {
        const double loopMs = vexillo::loopCutMs (true, beats, s.bpm, s.lengthMs); // the row's beats at the clip's tempo
        if (cutAhead == nullptr)
            vexillo::truncateEvents (s.events, loopMs, timingScratch);
        s.lengthMs = loopMs;
        s.tailMs = std::max (0.0, loopMs - (cutAhead != nullptr ? cutAhead->cutWaitsMs : vexillo::sumOfWaits (s.events)));
        s.loopFromSetting = true;
    }
    else if (cutAhead == nullptr)
    {
        vexillo::truncateEvents (s.events, s.lengthMs, timingScratch);
    }
}

// Times a just-started slot from its launch point: the first event's wait, a late join, the loop grid
// under legato, and the resume or cue position. Shared by every layer; resumeMs is the layer's carried
// position in clip milliseconds and is spent here (audio thread, engineMutex held).
void Engine::placeStartedClip (KeySlot& s, int layer, double& resumeMs, const ClipStart& start, bool notesOnly,
                               bool fromCue, int sampleOffset, double sampleRate, juce::MidiBuffer& out)
{
    if (! s.events.empty())
        s.samplesToNext = start.samplesPerClipMs * s.events.front().waitMs + start.launchWaitSamples;

    size_t next = 0;
    double toNext = 0.0;

    // A press that joined a launch point late starts where the clip would be had it started there.
    if (start.lateSamples > 0.0 && s.isPhrase && ! settings.legato.load())
    {
        s.cycleAnchor = s.cycleStart = (double) start.pressSample - start.lateSamples;
        if (resumeMs > 0.0 && start.samplesPerClipMs > 0.0)
        {
            resumeMs += start.lateSamples / start.samplesPerClipMs;
        }
        else if (start.samplesPerClipMs > 0.0
                 && vexillo::eventsAtPosition (s.events, start.lateSamples / start.samplesPerClipMs, start.samplesPerClipMs,
                                               &next, &toNext, &soundingScratch))
        {
            s.nextIndex = next;
            s.samplesToNext = toNext;
            soundNotesAtPosition (s, layer, sampleOffset, out);
        }
    }

    // Legato on a set loop length keeps the clip in phase with the loop grid.
    if (s.loopFromSetting && settings.legato.load())
    {
        const double loop = start.samplesPerClipMs * s.lengthMs;
        const double a = s.cycleAnchor;
        const double b = previousLoopBoundary (a, loop, sampleRate);

        if (start.samplesPerClipMs > 0.0)
        {
            if (resumeMs > 0.0 && resumeMs < s.lengthMs)
                s.cycleAnchor = s.cycleStart = (double) start.pressSample - resumeMs * start.samplesPerClipMs;
            else
                resumeMs = -1.0;
        }

        if (! (resumeMs > 0.0) && b >= 0.0 && b < a - 0.5 && start.samplesPerClipMs > 0.0)
        {
            // The first cycle is shortened to end on the next loop boundary.
            const double boundary = b + loop;
            auto& cut = playbackSource;
            cut.assign (s.events.begin(), s.events.end());
            vexillo::truncateEvents (cut, (boundary - a) / start.samplesPerClipMs, timingScratch);

            if (std::any_of (cut.begin(), cut.end(), [] (const ClipEvent& e) { return e.noteOn; }))
            {
                s.events.assign (cut.begin(), cut.end());
                s.requantiseNextCycle = true;
                s.cycleAnchor = b;
            }
            else
            {
                s.cycleAnchor = s.cycleStart = boundary;
                if (! s.events.empty())
                    s.samplesToNext = start.samplesPerClipMs * s.events.front().waitMs
                                      + (boundary - (double) start.pressSample);
            }
        }
    }

    // Resume: legato, a late join under a resume, or the cue position.
    const double v = resumeMs;
    resumeMs = -1.0;
    const bool quiet = suppressResumeNotes;
    suppressResumeNotes = false;

    if (v > 0.0 && ! notesOnly)
    {
        if (vexillo::eventsAtPosition (s.events, v, start.samplesPerClipMs, &next, &toNext, &soundingScratch))
        {
            s.nextIndex = next;
            s.samplesToNext = toNext;
            if (start.samplesPerClipMs > 0.0)
                s.cycleAnchor = s.cycleStart = (double) start.pressSample - v * start.samplesPerClipMs;
            if (fromCue && ! settings.monoMode.load() && ! quiet)
                soundNotesAtPosition (s, layer, sampleOffset, out);
        }
        else if (s.isPhrase && ! s.events.empty() && start.samplesPerClipMs > 0.0 && v < s.lengthMs)
        {
            // Past the last event but inside the cycle: wait for the end of the cycle it would be in.
            const double x = start.samplesPerClipMs * (s.lengthMs - v);
            s.nextIndex = 0;
            s.cycleAnchor = s.cycleStart = (double) start.pressSample + x;
            s.looped = true;
            s.fraction = 0.0;
            s.samplesToNext = x + start.samplesPerClipMs * s.events.front().waitMs;
        }
    }
}

void Engine::startClip (int layer, int key, int velocity, int channel, int sampleOffset, double sampleRate,
                        juce::MidiBuffer& out, bool launchOptions)
{
    if (! isLayer (layer) || ! isKey (key))
        return;
    landClosingTakeBeforeStart (layer, key);

    auto& player = players[(size_t) layer];
    const auto& q = keyMaps[(size_t) layer][(size_t) key];

    // Without live resampling a take captures the keys played, not the clips they start.
    const bool exclude = recording.recording && ! settings.liveResample.load();

    auto& s = player.slots[(size_t) key];
    KeySlot::Prepared cutAhead;
    bool cutsAsItPlays = false;
    const bool notesOnly = loadStartedSlot (s, q, layer, key, velocity, channel, sampleOffset, exclude, launchOptions,
                                            cutAhead, cutsAsItPlays);
    s.launchOptions = launchOptions;
    const int64_t now = s.startSample;

    // Loop length: the setting's row, or the recorded length; only for clips started with the launch
    // options (a cut made as the clip plays was begun with the slot).
    if (launchOptions && s.isPhrase && settings.loopEnabled.load() && ! cutsAsItPlays)
        applyLoopLength (s, cutAhead.held == KeySlot::Prepared::Held::cut || cutAhead.held == KeySlot::Prepared::Held::quantised
                                ? &cutAhead
                                : nullptr);

    // A legato position carries over in musical time.
    double& resume = player.resumePosMs;
    if (resume > 0.0 && player.resumeBpm > 0.0 && s.bpm > 0.0)
        resume = player.resumeBpm / s.bpm * resume;
    player.resumeBpm = 0.0;

    bool fromCue = false;
    double wait = 0.0;
    double late = 0.0;
    if (launchOptions)
    {
        // The note editor's cursor: the key it shows starts from there.
        const auto cue = (size_t) layer;
        if (! (resume > 0.0) && key == cueKey[cue].load() && cuePositionMs[cue].load() > 0.0)
        {
            resume = cuePositionMs[cue].load();
            fromCue = true;
        }
        wait = launchWait (sampleOffset, sampleRate, key, &late);
    }

    // A start placed past the clip's beginning (a resume, the cue, a late join) finds its place in the
    // whole clip, a dry one asks whether the clip plays the key's own pitch, and a legato one on a set loop
    // length cuts its first cycle: a copy or a humanised run still going is finished for them here, as
    // every start made the whole clip before. Else a humanised run makes its first events now. A humanised
    // run's events are its clip's moved in time and cut, so its plan answers the dry start's question but
    // where the seed alone decides whether a note-on of the key's pitch falls inside the cut.
    const bool humanising = isHumanising (s);
    if (humanising)
        s.holdsKeyNoteOn = vexillo::humanisedHoldsNoteOn (s.humanisePlan, key, s.humanisePlan.run.cutMs()); // -1: of the run once made
    const bool dryAsks = layer == 0 && settings.layerDry[0].load() && (humanising ? s.holdsKeyNoteOn < 0 : s.holdsKeyNoteOn != 1);
    if ((s.isFilling() || humanising)
        && (resume > 0.0 || (late > 0.0 && s.isPhrase && ! settings.legato.load())
            || (s.loopFromSetting && settings.legato.load()) || dryAsks))
    {
        finishFill (s);
        if (humanising)
            s.holdsKeyNoteOn = -1; // asked of the events as placed: legato may cut the first cycle short
    }
    makeHumanised (s, 2, std::numeric_limits<size_t>::max());
    s.cycleAnchor = s.cycleStart = (double) now + wait;

    const ClipStart start { now, wait, late, samplesPerClipMs (s, layer, sampleRate) };
    placeStartedClip (s, layer, resume, start, notesOnly, fromCue, sampleOffset, sampleRate, out);

    // A dry main layer sounds the key's own pitch beside its clip, unless the clip plays that pitch itself.
    // The upper layers sound no dry notes: their dry setting only keeps the cascade from diverting notes
    // into their clips.
    if (layer == 0 && settings.layerDry[0].load()
        && ! (s.holdsKeyNoteOn >= 0 ? s.holdsKeyNoteOn == 1 : holdsNoteOn (s.events, key)))
    {
        const int p = outputPitch (0, key);
        s.sounding.push_back ({ key, p, channel, velocity, -1, transposition (0), true });
        emitNoteOn (NoteContext::ofSlot (0, s).forNote (s.sounding.back()), out, channel, p, velocity, sampleOffset);
    }

    player.stopsOnRelease[(size_t) key] = notesOnly;
    player.lastStartedKey = key;
    if (! notesOnly && q.events.size() > preparedClipEvents)
    {
        understudyKey[(size_t) layer] = key;
        blockTookUpEvents = true; // its first run reads storage copied, cut or planned outside this block
    }
    markRetimedAtStart (s, launchOptions);
}

void Engine::playPlainNote (int layer, int key, int velocity, int channel, int sampleOffset, juce::MidiBuffer& out)
{
    if (! isLayer (layer) || ! isKey (key))
        return;

    auto& player = players[(size_t) layer];
    auto& s = player.slots[(size_t) key];
    s.reset();

    // A plain note is captured by a running take and sounds on a muted layer.
    s.soundsWhenMuted = true;
    s.key = key;
    s.velocity = velocity;
    s.channel = channel;

    const int p = outputPitch (layer, key);
    s.sounding.push_back ({ key, p, channel, velocity, -1, keptTransposition (layer), false });
    player.stopsOnRelease[(size_t) key] = true;
    emitNoteOn (NoteContext::ofSlot (layer, s), out, channel, p, velocity, sampleOffset);
}

void Engine::stopSlotNotes (KeySlot& slot, int layer, int sampleOffset, juce::MidiBuffer& out)
{
    finishFillsFromRun (layer, slot, true); // a start copying this run's events takes them before the reset
    handPlanToGuests (slot); // and a run reading its plan takes plan and copy over
    releaseSoundingNotes (slot.sounding, NoteContext::ofSlot (layer, slot), sampleOffset, out);
    slot.active = false; // stopped, as reset leaves it: an idle slot's copy may stay
    if (! keepSpentCopy (slot))
    {
        slot.reset();
        return;
    }
    // The copy and its dates stay; the rest as reset leaves it (storage exchanged, nothing freed).
    auto copy = std::move (slot.sourceEvents);
    const auto prepared = slot.prepared;
    slot.reset();
    std::swap (slot.sourceEvents, copy);
    slot.prepared = prepared;
}

void Engine::stopKey (int layer, int key, int sampleOffset, juce::MidiBuffer& out)
{
    if (! isLayer (layer) || ! isKey (key))
        return;

    auto& player = players[(size_t) layer];
    stopSlotNotes (player.slots[(size_t) key], layer, sampleOffset, out);
    player.stopsOnRelease[(size_t) key] = false;
}

void Engine::stopKeyIfBusy (int layer, int key, int sampleOffset, juce::MidiBuffer& out)
{
    if (isLayer (layer) && isKey (key) && players[(size_t) layer].slots[(size_t) key].isBusy())
        stopKey (layer, key, sampleOffset, out);
}

void Engine::stopVoice (KeySlot& voice, int layer, int sampleOffset, juce::MidiBuffer& out)
{
    stopSlotNotes (voice, layer, sampleOffset, out);
}

void Engine::releaseDryNotes (KeySlot& slot, int layer, int sampleOffset, juce::MidiBuffer& out)
{
    const auto context = NoteContext::ofSlot (layer, slot);

    auto& sounding = slot.sounding;
    for (auto it = sounding.begin(); it != sounding.end();)
    {
        if (! it->isDry)
        {
            ++it;
            continue;
        }
        emitNoteOff (context.forNote (*it), out, it->channel, it->outputPitch, sampleOffset);
        it = sounding.erase (it);
    }
}

void Engine::moveToOverflow (int layer, int key, int sampleOffset, juce::MidiBuffer& out)
{
    if (! isKey (key) || ! isLayer (layer))
        return;

    auto& s = slotOf (layer, key);
    auto& list = overflowOf (layer);
    auto& spares = spareVoices[(size_t) layer];

    // The dry note belongs to the key, not to the old run (only the main layer has dry notes).
    releaseDryNotes (s, layer, sampleOffset, out);

    // The old run plays to the end of its current cycle and does not loop again.
    s.stopAtCycleEnd = true;

    if (list.size() >= overflowVoiceCapacity)
    {
        stopVoice (list.front(), layer, sampleOffset, out);
        recycleVoice (layer, 0);
    }

    list.push_back (std::move (s));

    // The key's slot takes spare storage so that its next start does not allocate; a spare that holds the
    // key's clip copied ahead keeps it for that start (spares are reset as they come back).
    if (! spares.empty())
    {
        s = std::move (spares.back());
        spares.pop_back();
    }
    if (! (s.prepared.layer == layer && s.prepared.key == key && ! s.isBusy()))
        s.reset();
}

void Engine::stopOverflowVoices (int layer, int key, int sampleOffset, juce::MidiBuffer& out)
{
    if (! isLayer (layer))
        return;

    auto& list = overflowOf (layer);
    for (size_t i = 0; i < list.size();)
    {
        if (key >= 0 && list[i].key != key)
        {
            ++i;
            continue;
        }
        stopVoice (list[i], layer, sampleOffset, out);
        recycleVoice (layer, i);
    }
}

//==================================================================================================
// Rendering

// One event of a playing slot on the context's layer: a note-off ends the first matching note, a note-on
// that is not muted sounds at the layer's pitch (audio thread, engineMutex held).
void Engine::playSlotEvent (KeySlot& slot, const ClipEvent& e, NoteContext context, int sampleOffset,
                            juce::MidiBuffer& out)
{
    if (! e.noteOn)
    {
        // The first matching note ends: two notes of one pitch and channel end in the order they started.
        auto& sounding = slot.sounding;
        const auto match = sounding.firstOf (e.channel, e.note);
        if (match != sounding.end())
        {
            emitNoteOff (context, out, match->channel, match->outputPitch, sampleOffset);
            sounding.erase (match);
        }
        return;
    }

    if (e.muted)
        return;

    const int velocity = dynamicsVelocity (e.velocity, slot);
    const int pitch = outputPitch (context.emitLayer, e.note);
    const auto index = (size_t) slot.nextIndex;
    const int eventIndex = index < slot.eventIndexMap.size() ? slot.eventIndexMap[index] : (int) index;
    slot.sounding.push_back ({ e.note, pitch, e.channel, velocity, eventIndex, keptTransposition (context.emitLayer), false });
    emitNoteOn (context, out, e.channel, pitch, velocity, sampleOffset);
}

void Engine::renderSlot (KeySlot& slot, int layer, int numSamples, double sampleRate, juce::MidiBuffer& out)
{
    if (slot.active)
        advanceSlot (slot, layer, numSamples, sampleRate, out);
}

void Engine::resnapSoundingNotes (juce::MidiBuffer& out)
{
    // A control key later in the block changed the scale there; a note struck before it (a plain or dry
    // note, or one sounded at a cue or a late join) has its note-on earlier in this buffer, so its move
    // must not come ahead of it. Scale changes from the editor act at the block start.
    const int at = keysnapChangeOffset;
    keysnapChangeOffset = 0;

    // Every note started since the last re-snap took the snapping of its start; unless that changed
    // (between blocks from the window, or within this one from a control key), each is where it belongs.
    const int word = keysnap.published.load();
    const bool snapping = settings.layerKeysnap[0].load();
    const bool changed = keysnapChangedInBlock || word != resnappedKeysnapWord || snapping != resnappedWithKeysnap;
    keysnapChangedInBlock = false;
    resnappedKeysnapWord = word;
    resnappedWithKeysnap = snapping;
    if (! changed)
        return;

    auto resnap = [this, &out, at] (KeySlot& slot)
    {
        if (slot.sounding.empty())
            return;
        const auto context = NoteContext::ofSlot (0, slot);
        for (auto& note : slot.sounding)
        {
            const int p = snapToKeysnap (juce::jlimit (0, 127, note.sourcePitch + note.transposeOffset), 0);
            if (p == note.outputPitch)
                continue;
            emitNoteOff (context.forNote (note), out, note.channel, note.outputPitch, at);
            emitNoteOn (context.forNote (note), out, note.channel, p, note.velocity, at);
            note.outputPitch = p;
        }
    };

    for (auto& slot : players[0].slots)
        resnap (slot);
    for (auto& voice : players[0].overflow)
        resnap (voice);
}

//==================================================================================================
// An edited clip taken up by the key that plays it

void Engine::refreshPlayingClip (int key, int layer, double sampleRate, juce::MidiBuffer& out)
{
    if (! isKey (key) || ! isLayer (layer) || ! (sampleRate > 0.0))
        return;

    auto& s = slotOf (layer, key);
    if (s.isFilling())
        blockRetimeWork += s.filling.clipEvents - s.sourceEvents.size();
    // A long phrase still humanising in portions, whose take-up the window's store made ahead, ends its run
    // where it is, as a re-time made ahead ends it (endHumanisedWith): its first events are walked as they
    // are and the take-up's events replace them below, rather than the run being made whole in this block
    // only to be compared with them.
    const auto* humanisedAhead = isHumanising (s) && s.sourceToCome == 0 ? refreshedAheadFor (s, layer, key) : nullptr;
    const bool partLeft = humanisedAhead != nullptr && ! humanisedAhead->events.empty() && s.active && ! s.stepped
                          && s.nextIndex < s.events.size();
    if (partLeft)
        s.humanisedRun = 0;
    finishFill (s); // the comparison below needs the whole clip the key took (the edit finished it already)
    // nextIndex must index an event: the position below reads events[nextIndex].
    if (! s.active || s.events.empty() || s.nextIndex >= s.events.size() || s.stepped)
        return;
    landClosingTakeInto (layer, key);

    const auto& q = keyMapOf (layer)[(size_t) key];
    if (q.events.empty())
        return;

    // A long clip's take-up made ahead by the window's store, for this run and this change of the clip,
    // is this computation's result: its events and copy change places with the slot's below.
    auto* ahead = refreshedAheadFor (s, layer, key);
    auto& f = ahead != nullptr ? ahead->events : playbackSource;
    // The unquantised copy of a phrase; kept in playbackEvents until the slot takes it.
    auto& src = ahead != nullptr ? ahead->source : playbackEvents;
    double sum = ahead != nullptr ? ahead->sumMs : 0.0;
    if (ahead == nullptr)
    {
        sum = takenUpEvents (q, retimeInputsOf (s, inputQuantSettings()), f, src, timingScratch);
        blockRetimeWork += q.events.size();
        if (f.empty())
            return;
    }
    const bool phrase = ! src.empty();

    if (f.empty() || (! partLeft && vexillo::eventsEqual (f, s.events)))
        return;

    const double speed = layerSpeedFactor (layer);
    const double m = 0.001 / (speed > 0.0 ? speed : 1.0) * (vexillo::tempoOrDefault (q.bpm) / vexillo::tempoOrDefault (hostTempo) * sampleRate);
    if (! (m > 0.0))
        return;

    const double position = nextEventMs (s, ahead != nullptr ? &ahead->walk : nullptr) - s.samplesToNext / m;

    s.bpm = q.bpm;
    handPlanToGuests (s); // the runs reading its plan and copy take them over before they are replaced
    if (ahead != nullptr)
        std::swap (s.sourceEvents, src);
    else
        s.sourceEvents.assign (src.begin(), src.end());
    s.run = ++slotRuns;
    s.humanisePlanServes = false;
    s.requantiseNextCycle = false;
    if (s.loopFromSetting)
    {
        s.tailMs = std::max (0.0, s.lengthMs - (ahead != nullptr ? ahead->waitsMs : vexillo::sumOfWaits (f)));
    }
    else
    {
        s.tailMs = q.tailMs;
        s.lengthMs = sum;
    }
    s.isPhrase = phrase;

    swapInEvents (s, layer, f, position, m, sampleRate, out, ahead != nullptr ? &ahead->index : nullptr);
}
