/*
 * Keeps a step-entry take as a list of entries measured in step units, then turns it into a clip
 * on the record layer's target key. Key presses add entries at the cursor. Keys held together
 * share one chord start. The cursor moves by one advance per chord and wraps at the loop length
 * when a loop is on. Undo and redo move entries between the entry list and the undone list.
 * Audition sends note-ons for the entries at a step and remembers them, so that stepAuditionOff
 * can end them. commitStepTake swaps in reserved clip storage and sorts the entries' note-ons and
 * note-offs into it by time, and publishStepEntryState reports the take's length and cursor to the
 * UI.
 */
#include "processor/Engine.h"

#include <algorithm>
#include <cmath>

// Step entry: a take in step mode places every note on a grid of steps at a cursor instead of capturing
// real time. Keys held together form one chord, each chord moves the cursor once, the step keys move the
// cursor, and the committed clip is built from the entries. Audio thread, engineMutex held.

namespace
{
constexpr double defaultGridBeats = 0.25; // a sixteenth when note-input quantisation gives no grid
constexpr double stepsPerGrid = 2.0;      // one step unit is half a grid unit
// Events the committed clip of a step take with this many entries holds (a note-on and a note-off each),
// plus room for the entries a burst of blocks may add before the message thread's next service.
std::size_t stepTakeRoomFor (std::size_t entries) noexcept { return 2 * entries + 256; }

// The clamps keep pitches, channels and velocities within MIDI ranges, whatever transposition or
// clip data gives. Velocity starts at 1 because a note-on with velocity 0 reads as a note-off in
// MIDI.
int clampNote (int note) noexcept { return juce::jlimit (0, numKeys - 1, note); }
int clampChannel (int channel) noexcept { return juce::jlimit (1, numMidiChannels, channel); }
int clampVelocity (int velocity) noexcept { return juce::jlimit (1, 127, velocity); }
} // namespace

//==================================================================================================
// Grid arithmetic (pure)

namespace vexillo
{
// Rounds two steps divided by the speed factor and keeps at least 1. Factor 1 gives 2, 2 gives 1
// and 0.5 gives 4. Factor 8 rounds 0.25 to 0, which becomes 1. A factor of zero or below counts as
// 1.
int stepAdvance (double speedFactor) noexcept
{
    const double f = speedFactor > 0.0 ? speedFactor : 1.0;
    return std::max (1, (int) std::round (stepsPerGrid / f));
}

// The negated comparisons also reject NaN. loopBeats * msPerMinute / tempo is the loop's length in
// ms, and dividing by the step length counts its steps. A 2000 ms loop with 125 ms steps gives 16.
// The result is at least 1.
int loopStepCount (double loopBeats, double tempo, double stepLengthMs) noexcept
{
    if (! (loopBeats > 0.0) || ! (stepLengthMs > 0.0))
        return 0;
    const double steps = loopBeats * msPerMinute / (tempoOrDefault (tempo) * stepLengthMs);
    return std::max (1, (int) std::round (steps));
}
} // namespace vexillo

int Engine::stepAdvance() const noexcept
{
    return vexillo::stepAdvance (heldSpeedFactor());
}

// Returns 0 when the loop is off or its length index is outside the table, and callers then leave
// the cursor unbounded.
int Engine::loopStepCount() const noexcept
{
    const int idx = settings.loopLengthIdx.load();
    if (! settings.loopEnabled.load() || idx < 0 || idx >= (int) LoopLengthTable.size())
        return 0;
    return vexillo::loopStepCount (getLoopLengthBeats(), hostTempo, step.stepLengthMs);
}

// The second modulo turns negative remainders positive: s = -2 with 16 loop steps gives (-2 + 16)
// % 16 = 14. With no loop (0 or fewer steps), s is returned unchanged.
int Engine::wrapStep (int s, int loopSteps) noexcept
{
    return loopSteps > 0 ? ((s % loopSteps) + loopSteps) % loopSteps : s;
}

//==================================================================================================
// Entering and leaving step mode

void Engine::enterStepMode (int sampleOffset, juce::MidiBuffer& out)
{
    juce::ignoreUnused (sampleOffset, out);
    auto& r = recording;
    auto& s = step;

    r.stepMode = true;
    s.clearEntries();

    resetStepPositions();

    double grid = vexillo::inputGridBeats (settings);
    if (! (grid > 0.0))
        grid = defaultGridBeats;
    // A step is half a grid unit: the grid's length in ms at the host tempo, divided by
    // stepsPerGrid. It is set only here, so the take keeps this step length until step mode is
    // entered again.
    s.stepLengthMs = grid * vexillo::msPerMinute / vexillo::tempoOrDefault (hostTempo) / stepsPerGrid;

    // A step take is never a loop take: the loop only bounds the cursor.
    r.loopRecording = false;
    r.loopRoomWanted.store (false);
    landLoopTakeWrite(); // a loop take still going into its key lands before its take goes
    finishLoopTakeFills();
    finishLoopTakeBuild();
    r.loopTake.clear();
    r.loopScratch.builder.forget();
    r.loopCycles = 0;
    ui.loopTakeLengthMs.store (0.0);
}

void Engine::clearStepEntry()
{
    auto& s = step;

    // No buffer is at hand here: whatever still sounds is ended by the next block.
    for (const auto& note : s.auditionNotes)
        if (s.orphanedAuditionNotes.size() < s.orphanedAuditionNotes.capacity())
            s.orphanedAuditionNotes.push_back (note);
    // Notes are copied only into the orphan list's reserved room, so the audio thread does not
    // allocate here.
    s.auditionNotes.clear();

    s.clearEntries();
}

void Engine::endOrphanedAuditionNotes (juce::MidiBuffer& out)
{
    // The note-offs go at sample 0, so they come before anything else the block adds.
    for (const auto& note : step.orphanedAuditionNotes)
        out.addEvent (juce::MidiMessage::noteOff (clampChannel (note.channel), clampNote (note.note), (juce::uint8) 0), 0);
    step.orphanedAuditionNotes.clear();
}

//==================================================================================================
// Notes entered

bool Engine::openChordHas (int pitch, int channel) const noexcept
{
    const auto& s = step;
    // The open chord's entries sit at the tail of the list, starting at chordFirst, so only that
    // tail is searched. The max guards against a negative chordFirst.
    for (size_t i = (size_t) std::max (0, s.chordFirst); i < s.entries.size(); ++i)
        if (s.entries[i].note == pitch && s.entries[i].channel == channel)
            return true;
    return false;
}

int Engine::clippedEndStep (int startStep, int advance, int loopSteps) noexcept
{
    const int end = startStep + advance;
    // Start 14, advance 4, 16 loop steps: the end 18 passes the loop and becomes 16. Without a
    // loop it stays 18.
    return loopSteps > 0 && end > loopSteps ? loopSteps : end;
}

void Engine::appendStepEntry (int pitch, int velocity, int channel, int startStep, int key)
{
    auto& s = step;
    if (s.entries.size() >= s.entries.capacity() || s.heldNotes.size() >= s.heldNotes.capacity())
        return; // the take is full; a longer one would grow the lists on the audio thread
    // Each entry becomes two clip events, a note-on and a note-off, so the take needs twice its
    // entry count in event room.
    if (2 * (s.entries.size() + 1) > recording.takeRoom)
    {
        recording.fullAtOffset = 0; // the store is full: the take ends with the next block
        return;
    }

    // The max keeps the entry at least one step long. If the loop has shrunk below the start, for
    // example start 20 with 16 loop steps, the clipped end would be 16, and the max makes it 21.
    const int end = std::max (startStep + 1, clippedEndStep (startStep, stepAdvance(), loopStepCount()));
    s.entries.push_back ({ pitch, clampVelocity (velocity), clampChannel (channel), startStep, end });
    // The held note records the key, so that the key's note-off or a cursor move can find and
    // lengthen this entry.
    s.heldNotes.push_back ({ (int) s.entries.size() - 1, key });
    // Asks the message thread to prepare a spare clip store large enough for the take so far.
    history.pool.takeRoomNeeded.store (stepTakeRoomFor (s.entries.size()));
}

void Engine::stepNoteOn (int key, int velocity, int channel, int sampleOffset, juce::MidiBuffer& out)
{
    if (! isKey (key))
        return;

    auto& s = step;
    const int pitch = clampNote (key + heldTransposeSemitones());
    channel = clampChannel (channel);
    // A new note makes the redo list obsolete.
    s.undone.clear();

    const bool duplicate = s.chordOpen && openChordHas (pitch, channel);
    const int a = stepAdvance();
    const int L = loopStepCount();

    int start = s.cursor;
    // A different note joins the open chord at its start and leaves the cursor where it is.
    // Otherwise, whether no chord is open or the same note is struck again, a new chord opens at
    // the cursor.
    if (s.chordOpen && ! duplicate)
    {
        start = s.chordStart;
    }
    else
    {
        // The same note again while the chord is held: a new chord starts at the cursor and the other held
        // notes end there.
        if (s.chordOpen)
            for (const auto& held : s.heldNotes)
            {
                auto& e = s.entries[(size_t) held.entry];
                if (e.note != pitch || e.channel != channel)
                    e.endStep = std::max (e.startStep + 1, L >= 1 ? std::min (L, s.cursor + a) : s.cursor + a);
            }

        start = s.cursor;
        s.chordOpen = true;
        s.chordStart = start;
        s.chordFirst = (int) s.entries.size();
        // Only the first note of a chord moves the cursor, by one advance, wrapped at the loop.
        s.cursor = wrapStep (start + a, L);
    }

    appendStepEntry (pitch, velocity, channel, start, key);

    // Any sound already on this key on layer 0 stops first, so the new note retriggers it.
    stopKeyIfBusy (0, key, sampleOffset, out);
    playPlainNote (0, key, velocity, channel, sampleOffset, out);

    // The limit keeps the open chord's own entries out of the audition, since the key already
    // sounds them. Only earlier entries at the same step play, such as those entered on an earlier
    // pass around the loop.
    auditionStep (start, sampleOffset, out, s.chordFirst);
}

void Engine::stepKeyOn (int key, int velocity, int channel, int sampleOffset, double sampleRate,
                                 juce::MidiBuffer& out)
{
    if (! isKey (key))
        return;

    auto& r = recording;
    auto& s = step;

    // Without clip triggering, every key enters a plain note.
    if (! r.takeTriggersClips)
    {
        stepNoteOn (key, velocity, channel, sampleOffset, out);
        return;
    }

    const bool mix = settings.keyboardInteraction.load() == LayerMode::mix;
    const int visible = juce::jlimit (1, numLayers, visibleLayers.load());
    const int recordOn = juce::jlimit (0, numLayers - 1, recordLayer.load());
    const int focused = juce::jlimit (0, numLayers - 1, focusedLayer.load());

    // Under mix every visible layer contributes; otherwise only the record layer does.
    auto entersFrom = [&] (int layer) { return mix ? layer < visible : layer == recordOn; };

    bool hasClip = false;
    for (int layer = 0; layer < numLayers; ++layer)
        hasClip = hasClip || (entersFrom (layer) && keyMapOf (layer)[(size_t) key].hasClip());

    if (settings.liveResample.load() && hasClip)
    {
        // The key's next clip step is entered as a chord at the cursor.
        const int a = stepAdvance();
        const int L = loopStepCount();
        s.undone.clear();
        // Unlike stepNoteOn, a repeated key here joins an open chord. It never starts a new chord,
        // and pitches already in the chord are skipped below.
        if (! s.chordOpen)
        {
            s.chordStart = s.cursor;
            s.chordOpen = true;
            s.chordFirst = (int) s.entries.size();
            s.cursor = wrapStep (s.cursor + a, L);
        }

        for (int layer = 0; layer < numLayers; ++layer)
        {
            if (! entersFrom (layer) || ! keyMapOf (layer)[(size_t) key].hasClip())
                continue;

            playStep (layer, key, velocity, 1, sampleOffset, sampleRate, out);

            // Only the focused layer follows the held transposition.
            const int transpose = layer == focused ? heldTransposeSemitones() : 0;
            for (const auto& e : slotOf (layer, key).events)
            {
                if (! e.noteOn)
                    continue;
                const int pitch = clampNote (e.note + transpose);
                const int entryChannel = clampChannel (e.channel);
                if (openChordHas (pitch, entryChannel))
                    continue;
                appendStepEntry (pitch, mixVelocity (e.velocity, velocity), entryChannel, s.chordStart, key);
            }
        }

        auditionStep (s.chordStart, sampleOffset, out, s.chordFirst);
        return;
    }

    // Without live resampling, a key with a clip on the focused layer just plays its next step and
    // adds no entry.
    if (keyMapOf (focused)[(size_t) key].hasClip())
    {
        playStep (focused, key, velocity, 1, sampleOffset, sampleRate, out);
        return;
    }

    stepNoteOn (key, velocity, channel, sampleOffset, out);
}

void Engine::stepNoteOff (int key, int sampleOffset, juce::MidiBuffer& out)
{
    if (! isKey (key))
        return;

    auto& s = step;
    // Every held entry of this key is removed, since a resampled clip step can add several for one
    // key.
    s.heldNotes.erase (std::remove_if (s.heldNotes.begin(), s.heldNotes.end(),
                                       [key] (const StepState::HeldNote& h) { return h.key == key; }),
                       s.heldNotes.end());
    // The chord closes when the last key is released, so the next note opens a new chord at the
    // cursor.
    if (s.heldNotes.empty())
    {
        s.chordOpen = false;
        stepAuditionOff (sampleOffset, out);
    }

    auto& slot = players[0].slots[(size_t) key];
    if (slot.isBusy())
    {
        // Outside gate mode a phrase keeps playing: its dry notes are released, and with a loop on
        // it stops at the end of its cycle. Anything else on layer 0 stops now.
        if (settings.triggerMode.load() != TriggerMode::gate && slot.isPhrase)
        {
            if (settings.loopEnabled.load())
                slot.stopAtCycleEnd = true;
            releaseDryNotes (slot, 0, sampleOffset, out);
        }
        else
        {
            stopKey (0, key, sampleOffset, out);
        }
    }

    const int visible = juce::jlimit (1, numLayers, visibleLayers.load());
    // Layers from 1 up to the visible count stop outright.
    for (int layer = 1; layer < visible; ++layer)
        if (slotOf (layer, key).isBusy())
            stopKey (layer, key, sampleOffset, out);
}

//==================================================================================================
// The cursor, undo and redo

void Engine::moveStepCursor (int direction, int sampleOffset, juce::MidiBuffer& out)
{
    auto& s = step;
    const int L = loopStepCount();
    // The clamp at 0 comes before wrapping, so stepping back from step 0 stays at 0 instead of
    // jumping to the loop's end.
    const int d = std::max (s.cursor + direction * stepAdvance(), 0);

    // Held notes last until the cursor: holding a key and stepping lengthens it.
    for (const auto& held : s.heldNotes)
    {
        auto& e = s.entries[(size_t) held.entry];
        e.endStep = std::max (e.startStep + 1, L >= 1 ? std::min (L, d) : d);
    }

    s.cursor = wrapStep (d, L);
    s.chordOpen = false;

    // With no keys held, the new step's entries sound; with keys held, the audition goes quiet,
    // since those keys already sound.
    if (s.heldNotes.empty())
        auditionStep (s.cursor, sampleOffset, out, -1);
    else
        stepAuditionOff (sampleOffset, out);
}

void Engine::stepEntryUndo (int sampleOffset, juce::MidiBuffer& out)
{
    auto& s = step;
    stepAuditionOff (sampleOffset, out);
    if (s.entries.empty())
        return;

    const int last = (int) s.entries.size() - 1;
    // The cursor is saved with the entry, so redo can put both back. Once the undone list is full,
    // further undos are not recorded.
    if (s.undone.size() < s.undone.capacity())
        s.undone.push_back ({ s.entries.back(), s.cursor });
    // Undo removes one entry at a time, not a whole chord, and puts the cursor back at that
    // entry's start.
    s.cursor = s.entries.back().startStep;
    s.entries.pop_back();
    // A held note that pointed at the removed index is dropped, so it cannot later reach past the
    // end of the list.
    s.heldNotes.erase (std::remove_if (s.heldNotes.begin(), s.heldNotes.end(),
                                       [last] (const StepState::HeldNote& h) { return h.entry == last; }),
                       s.heldNotes.end());
    s.chordOpen = false;
}

void Engine::stepEntryRedo (int sampleOffset, juce::MidiBuffer& out)
{
    auto& s = step;
    stepAuditionOff (sampleOffset, out);
    if (s.undone.empty())
        return;

    const auto restored = s.undone.back();
    s.undone.pop_back();
    // Redo restores the entry only, with no held note, and closes the chord.
    s.entries.push_back (restored.entry);
    history.pool.takeRoomNeeded.store (stepTakeRoomFor (s.entries.size()));
    s.cursor = restored.cursor;
    s.chordOpen = false;
    auditionStep (restored.entry.startStep, sampleOffset, out, -1);
}

//==================================================================================================
// Audition

void Engine::auditionStep (int stepIndex, int sampleOffset, juce::MidiBuffer& out, int limit)
{
    auto& s = step;
    stepAuditionOff (sampleOffset, out);

    auto sound = [&] (int channel, int note, int velocity)
    {
        // Notes past the reserved room are not sounded, so that every note sounded can still be
        // ended by stepAuditionOff.
        if (s.auditionNotes.size() >= s.auditionNotes.capacity())
            return;
        const int ch = clampChannel (channel);
        const int p = clampNote (note);
        out.addEvent (juce::MidiMessage::noteOn (ch, p, (juce::uint8) clampVelocity (velocity)), sampleOffset);
        s.auditionNotes.push_back ({ ch, p });
    };

    auto isHeld = [&s] (int entry)
    {
        return std::any_of (s.heldNotes.begin(), s.heldNotes.end(), [entry] (const StepState::HeldNote& h) { return h.entry == entry; });
    };

    const int count = limit < 0 ? (int) s.entries.size() : std::min (limit, (int) s.entries.size());
    for (int i = 0; i < count; ++i)
    {
        const auto& e = s.entries[(size_t) i];
        // Held entries are skipped because their keys already sound them.
        if (e.startStep == stepIndex && ! isHeld (i))
            sound (e.channel, e.note, e.velocity);
    }

    // Under mix, the target key's clips on the other layers play along at this step.
    const auto& r = recording;
    const int target = r.targetKeys.empty() ? -1 : r.targetKeys.front();
    if (! r.takeTriggersClips || settings.keyboardInteraction.load() != LayerMode::mix || target < 0
        || target >= numKeys || ! (s.stepLengthMs > 0.0))
        return;

    // The window runs from the step's start for one grid unit (two steps). It gathers the other
    // layers' note-ons that fall within it.
    const double fromMs = stepIndex * s.stepLengthMs;
    const double toMs = fromMs + stepsPerGrid * s.stepLengthMs;
    const int visible = juce::jlimit (1, numLayers, visibleLayers.load());
    const int recordOn = recordLayer.load();

    for (int layer = 0; layer < visible; ++layer)
    {
        if (layer == recordOn)
            continue;
        const auto& clip = keyMapOf (layer)[(size_t) target];
        // Clip time is scaled to the host tempo. A clip at 60 bpm under a host at 120 bpm has a
        // scale of 0.5, so a 100 ms wait counts as 50 ms.
        const double scale = vexillo::tempoOrDefault (clip.bpm) / vexillo::tempoOrDefault (hostTempo);
        double t = 0.0;
        for (const auto& e : clip.events)
        {
            // Waits are cumulative, so t is each event's absolute time in the clip.
            t += e.waitMs * scale;
            if (e.noteOn && t >= fromMs && t < toMs)
                sound (e.channel, e.note, e.velocity);
        }
    }
}

void Engine::stepAuditionOff (int sampleOffset, juce::MidiBuffer& out)
{
    for (const auto& note : step.auditionNotes)
        out.addEvent (juce::MidiMessage::noteOff (clampChannel (note.channel), note.note, (juce::uint8) 0), sampleOffset);
    step.auditionNotes.clear();
}

//==================================================================================================
// The committed clip

void Engine::buildStepSequenceInto (KeySequence& sequence, std::vector<double>& times,
                                             TimingScratch& scratch) const
{
    const auto& s = step;
    auto& events = sequence.events;
    events.clear();
    times.clear();

    int last = 0;
    for (const auto& e : s.entries)
    {
        // Each entry gives a note-on at its start and a note-off at its end, in step units times
        // the step length. Both lists are then sorted together by time.
        events.push_back ({ e.note, e.velocity, e.channel, true, 0.0, false });
        times.push_back (e.startStep * s.stepLengthMs);
        events.push_back ({ e.note, 0, e.channel, false, 0.0, false });
        times.push_back (e.endStep * s.stepLengthMs);
        last = std::max (last, e.endStep);
    }

    vexillo::sortEventsByTime (events, times, scratch);

    const int loopSteps = loopStepCount();
    // The clip lasts the loop when there is one, otherwise up to the cursor, and never less than
    // the latest end. Example: cursor 8, latest end 10, no loop gives 10 steps.
    const int total = std::max (loopSteps > 0 ? loopSteps : s.cursor, last);
    // The tail is the time left after the last event, never negative.
    sequence.tailMs = std::max (total * s.stepLengthMs - vexillo::sumOfWaits (events), 0.0);
    sequence.bpm = vexillo::tempoOrDefault (hostTempo);
    sequence.updateNoteStats();
}

// Uses its own working storage, which allocates, rather than the engine's reserved working storage
// that commitStepTake uses.
Engine::KeySequence Engine::buildStepSequence() const
{
    KeySequence sequence;
    std::vector<double> times;
    TimingScratch scratch;
    buildStepSequenceInto (sequence, times, scratch);
    return sequence;
}

void Engine::commitStepTake (int sampleOffset, juce::MidiBuffer& out)
{
    auto& r = recording;
    // While the editor stops, the engine produces no output and skips every step that sends MIDI.
    if (! r.editorStopping)
        stepAuditionOff (sampleOffset, out);

    const int layer = juce::jlimit (0, numLayers - 1, recordLayer.load());
    const int key = r.targetKeys.empty() ? -1 : r.targetKeys.front();
    if (isKey (key))
    {
        if (! r.editorStopping)
            stopKeyIfBusy (layer, key, sampleOffset, out);

        // The clip's storage is swapped for a spare large enough, which the message thread prepared from
        // the room the entries asked for; the old storage goes back to the spares.
        auto& clip = keyMapOf (layer)[(size_t) key];
        clipChanged (layer, key);
        // Swaps in storage for two events per entry before building, so building into the clip
        // does not allocate.
        takeRoomFromPool (clip.events, 2 * step.entries.size());
        buildStepSequenceInto (clip, step.sequenceTimes, timingScratch);
        // The key's step playback starts again from the new clip's first step.
        players[0].stepIndex[(size_t) key] = 0;
    }

    if (r.editorStopping)
        return;

    // What step playback started during the take stops with it.
    for (int l = 0; l < numLayers; ++l)
        for (int k = 0; k < numKeys; ++k)
            if (const auto& slot = slotOf (l, k); slot.isBusy() && slot.stepStartMs >= 0.0)
                stopKeyIfBusy (l, k, sampleOffset, out);
}

void Engine::publishStepEntryState()
{
    const auto& s = step;
    int last = 0;
    for (const auto& e : s.entries)
        last = std::max (last, e.endStep);

    const int loopSteps = loopStepCount();
    // Uses the same length rule as the committed clip's tail, so the UI shows the length the clip
    // will get.
    const double lengthMs = std::max (loopSteps > 0 ? loopSteps : s.cursor, last) * s.stepLengthMs;
    ui.recordElapsedMs.store (lengthMs);
    ui.recordLengthMs.store (lengthMs);
    ui.stepPositionMs.store (s.cursor * s.stepLengthMs);
}
