#include "processor/Engine.h"
#include "processor/Quantiser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// The one path every engine note leaves through, the engine-wide stops, dynamics control and the speed
// factor. Audio thread, engineMutex held, unless a function says otherwise.

namespace
{
constexpr int modWheelController = 1;
constexpr double gridEpsilonBeats = 1e-9;
} // namespace

namespace noteoutput
{
int mixVelocity (bool power, int amountPercent, int v, int c) noexcept
{
    if (! power)
        return clampVelocity (v);

    const double x = amountPercent * 0.01;
    return clampVelocity ((int) std::round ((1.0 - x) * v + x * c));
}

void appendInOrder (juce::MidiBuffer& buffer, const juce::uint8* data, int numBytes, int samplePosition) noexcept
{
    // The layout MidiBuffer::addEvent writes: the position (int32), the size (uint16), the bytes.
    if (numBytes <= 0 || numBytes > 0xffff)
        return;
    const auto position = (int32_t) samplePosition;
    const auto size = (uint16_t) numBytes;
    auto& bytes = buffer.data;
    bytes.addArray (reinterpret_cast<const juce::uint8*> (&position), (int) sizeof (position));
    bytes.addArray (reinterpret_cast<const juce::uint8*> (&size), (int) sizeof (size));
    bytes.addArray (data, numBytes);
}

namespace
{
// The layout's parts: the position (int32), the size (uint16), the bytes.
constexpr int eventHeaderBytes = (int) (sizeof (int32_t) + sizeof (uint16_t));

int eventTimeAt (const juce::uint8* d) noexcept { return juce::readUnaligned<int32_t> (d); }
int eventBytesAt (const juce::uint8* d) noexcept
{
    return eventHeaderBytes + juce::readUnaligned<uint16_t> (d + sizeof (int32_t));
}

// Inserts a message after every event at its position or before, as MidiBuffer::addEvent does, counting
// the events stepped over to find that place: from the end of the last message placed when this one is at
// or after it, else from the buffer's start. A message whose bytes addEvent would not take as they are
// (a size other than a note's three) goes to addEvent.
void placeBeforeEnd (juce::MidiBuffer& buffer, const juce::uint8* data, int numBytes, int samplePosition,
                     BufferEnd& end) noexcept
{
    if (numBytes != 3 || (data[0] & 0xe0) != 0x80)
    {
        buffer.addEvent (data, numBytes, samplePosition);
        end.placedBytes = 0; // it may have moved the bytes the last place was measured in
        end.placedPosition = std::numeric_limits<int>::min();
        return;
    }
    auto& bytes = buffer.data;
    const bool behindPlaced = samplePosition >= end.placedPosition && end.placedBytes <= bytes.size();
    const auto* d = bytes.begin() + (behindPlaced ? end.placedBytes : 0);
    const auto* const last = bytes.end();
    while (d < last && eventTimeAt (d) <= samplePosition)
    {
        d += eventBytesAt (d);
        ++end.walked;
    }
    const auto offset = (int) (d - bytes.begin());
    const auto position = (int32_t) samplePosition;
    const auto size = (uint16_t) numBytes;
    bytes.insertMultiple (offset, 0, eventHeaderBytes + numBytes);
    auto* w = bytes.begin() + offset;
    juce::writeUnaligned<int32_t> (w, position);
    juce::writeUnaligned<uint16_t> (w + sizeof (int32_t), size);
    std::memcpy (w + eventHeaderBytes, data, (size_t) numBytes);
    end.placedBytes = offset + eventHeaderBytes + numBytes;
    end.placedPosition = samplePosition;
}
} // namespace

void addEvent (juce::MidiBuffer& buffer, const juce::MidiMessage& message, int samplePosition, BufferEnd& end) noexcept
{
    // Known while nothing else changed the buffer; else found once, by a walk.
    if (end.buffer != &buffer || end.bytes != buffer.data.size())
    {
        end.buffer = &buffer;
        end.lastPosition = buffer.data.isEmpty() ? std::numeric_limits<int>::min() : buffer.getLastEventTime();
        end.placedBytes = 0;
        end.placedPosition = std::numeric_limits<int>::min();
    }

    if (samplePosition >= end.lastPosition)
    {
        appendInOrder (buffer, message.getRawData(), message.getRawDataSize(), samplePosition);
        end.lastPosition = samplePosition;
    }
    else
    {
        placeBeforeEnd (buffer, message.getRawData(), message.getRawDataSize(), samplePosition, end);
    }
    end.bytes = buffer.data.size();
}

void copyEvents (juce::MidiBuffer& dest, const juce::MidiBuffer& src) noexcept
{
    // A buffer's bytes are its events one after another, so a copy of them is a copy of the buffer.
    dest.data.clearQuick();
    dest.data.addArray (src.data.begin(), src.data.size());
}

void countOutputNotes (const juce::MidiBuffer& in, juce::MidiBuffer& out, int64_t blockStart,
                       OutputCounts& counts, OutputOnsets& onsets) noexcept
{
    for (const auto metadata : in)
    {
        const auto* d = metadata.data;
        const int size = metadata.numBytes;
        const int o = metadata.samplePosition;
        const bool noteMessage = size >= 3 && ((d[0] & 0xf0) == 0x80 || (d[0] & 0xf0) == 0x90);

        if (! noteMessage)
        {
            appendInOrder (out, d, size, o);
            continue;
        }

        const int ch = d[0] & 0x0f;
        const int p = d[1] & 0x7f;
        auto& count = counts[(size_t) ch][(size_t) p];
        const bool noteOn = (d[0] & 0xf0) == 0x90 && d[2] > 0;

        if (noteOn)
        {
            const int64_t a = blockStart + o;
            auto& onset = onsets[(size_t) ch][(size_t) p];
            if (count > 0 && a == onset)
            {
                ++count; // the same note struck twice at one instant: one onset, two releases owed
                continue;
            }
            if (count > 0)
            {
                const juce::uint8 off[] = { (juce::uint8) (0x80 | ch), (juce::uint8) p, 0 };
                appendInOrder (out, off, 3, o);
            }
            appendInOrder (out, d, size, o);
            ++count;
            onset = a;
        }
        else
        {
            if (count > 0)
                --count;
            if (count == 0)
                appendInOrder (out, d, size, o);
        }
    }
}

void countPassThrough (const juce::MidiBuffer& midi, OutputCounts& counts) noexcept
{
    for (const auto metadata : midi)
    {
        const auto* d = metadata.data;
        if (metadata.numBytes < 3)
            continue;

        const int status = d[0] & 0xf0;
        auto& count = counts[(size_t) (d[0] & 0x0f)][(size_t) (d[1] & 0x7f)];
        if (status == 0x90 && d[2] > 0)
            ++count;
        else if ((status == 0x80 || status == 0x90) && count > 0)
            --count;
    }
}
} // namespace noteoutput

void Engine::emitNoteOn (NoteContext context, juce::MidiBuffer& out, int channel, int note, int velocity,
                                  int sampleOffset)
{
    const int layer = context.emitLayer;
    const int key = context.emitKey;
    const int ch = noteoutput::clampChannel (channel);
    const int p = noteoutput::clampNote (note);
    const int v = noteoutput::clampVelocity (velocity);
    const bool counted = layer >= 0 && layer < numLayers - 1 && ! context.emitSkipCounting;
    --blockEventsLeft;

    if (counted)
    {
        // A thru take sends nothing on to the next layer.
        const bool cascadeOn = settings.cascadeEnabled.load() && (! recording.recording || recording.takeTriggersClips);
        auto& layerCount = layerNoteCounts[(size_t) layer][(size_t) p];
        auto& diverted = cascadeDiverted[(size_t) layer][(size_t) p];

        if (++layerCount == 1)
        {
            cascadeRequestOpen[(size_t) layer][(size_t) p] = cascadeOn && cascadeRequests.size() < cascadeRequests.capacity();
            cascadeTakenBy[(size_t) layer + 1][(size_t) p] = -1; // until a layer takes this note-on
            if (cascadeOn)
            {
                if (cascadeRequests.size() < cascadeRequests.capacity())
                    cascadeRequests.push_back ({ true, p, v, ch, sampleOffset, key, layer + 1 });

                const int target = std::max (layer + 1, focusedLayer.load());
                const int visible = juce::jlimit (1, numLayers, visibleLayers.load());
                diverted = target < visible && keyHoldsClipAsLanded (target, p)
                           && ! settings.layerDry[(size_t) target].load();
            }
            else
            {
                diverted = false;
            }
        }
    }

    const bool isDiverted = counted && cascadeDiverted[(size_t) layer][(size_t) p];
    const bool isMuted = isLayer (layer) && layerMuted[(size_t) layer]
                         && ! context.emitSoundWhenMuted;

    if (! isDiverted && ! isMuted)
    {
        const auto message = juce::MidiMessage::noteOn (ch, p, (juce::uint8) v);
        addNoteMessage (out, message, sampleOffset);
        if (recording.recording && ! context.emitExcludeFromRecord)
            addNoteMessage (recording.recordBuffer, message, sampleOffset);
    }

    if (layer >= 1 && isKey (key))
        keyLatestOnset[(size_t) key] = std::max (keyLatestOnset[(size_t) key], sampleOffset);
}

void Engine::addNoteMessage (juce::MidiBuffer& buffer, const juce::MidiMessage& message, int sampleOffset) noexcept
{
    // The two kept are the last two buffers written: the output and a take's record buffer.
    if (bufferEnds[0].buffer != &buffer)
    {
        std::swap (bufferEnds[0], bufferEnds[1]);
        if (bufferEnds[0].buffer != &buffer)
            bufferEnds[0] = { &buffer, -1, 0 };
    }
    noteoutput::addEvent (buffer, message, sampleOffset, bufferEnds[0]);
}

void Engine::emitNoteOff (NoteContext context, juce::MidiBuffer& out, int channel, int note, int sampleOffset)
{
    const int layer = context.emitLayer;
    const int key = context.emitKey;
    const int ch = noteoutput::clampChannel (channel);
    const int p = noteoutput::clampNote (note);
    const bool counted = layer >= 0 && layer < numLayers - 1 && ! context.emitSkipCounting;
    --blockEventsLeft;

    const bool isDiverted = counted && cascadeDiverted[(size_t) layer][(size_t) p];
    const bool isMuted = isLayer (layer) && layerMuted[(size_t) layer]
                         && ! context.emitSoundWhenMuted;

    if (! isDiverted && ! isMuted)
    {
        const auto message = juce::MidiMessage::noteOff (ch, p, (juce::uint8) 0);
        addNoteMessage (out, message, sampleOffset);
        if (&out == &outputBuffer)
            releasedInOutput[(size_t) ch - 1].set ((size_t) p);
        if (recording.recording && ! context.emitExcludeFromRecord)
            addNoteMessage (recording.recordBuffer, message, sampleOffset);
    }

    if (counted)
    {
        auto& layerCount = layerNoteCounts[(size_t) layer][(size_t) p];
        if (layerCount > 0 && --layerCount == 0)
        {
            // Releases still go on during a thru take, so that notes started before it end upstairs, and
            // after cascade was switched off, so that the keys its note-ons pressed there are let go.
            auto& open = cascadeRequestOpen[(size_t) layer][(size_t) p];
            if ((settings.cascadeEnabled.load() || open) && cascadeRequests.size() < cascadeRequests.capacity())
                cascadeRequests.push_back ({ false, p, 0, ch, sampleOffset, key, layer + 1 });
            cascadeDiverted[(size_t) layer][(size_t) p] = false;
            open = false;
        }
    }
}

void Engine::releaseNote (NoteContext context, juce::MidiBuffer& out, int channel, int note, int sampleOffset)
{
    // Behind releases already waiting, or past the block's number of events: this one waits too, so that
    // they all go out in the order they were asked for.
    if ((! releases.empty() || blockEventsLeft <= 0) && releases.push ({ context, channel, note, false }))
        return;
    emitNoteOff (context, out, channel, note, sampleOffset);
}

void Engine::releaseSoundingNotes (SoundingNotes& sounding, NoteContext context, int sampleOffset, juce::MidiBuffer& out)
{
    // Parked only when more notes sound than any block sends (fewer cost a block's number of entries
    // at most), the queue has room for the entry and a free list has the slot's room (the slot takes that
    // list, so its next start grows nothing); else one by one, as before.
    const int parked = sounding.size() > (std::size_t) noteoutput::maxEventsPerBlock
                               && releases.size() < releases.capacity()
                           ? parkedNotes.take (sounding.capacity())
                           : -1;
    if (parked < 0)
    {
        for (const auto& note : sounding)
            releaseNote (context.forNote (note), out, note.channel, note.outputPitch, sampleOffset);
        sounding.clear();
        return;
    }

    // What releaseNote would send now goes now: the notes the block can still carry, unless releases
    // already wait ahead of them. The list keeps more notes than that, so it never empties here.
    if (releases.empty())
    {
        while (blockEventsLeft > 0)
        {
            const auto first = sounding.begin();
            const auto note = *first;
            sounding.erase (first);
            emitNoteOff (context.forNote (note), out, note.channel, note.outputPitch, sampleOffset);
        }
    }

    auto& list = parkedNotes.notes[(std::size_t) parked];
    std::swap (sounding, list); // the slot gets the free list's storage, at least as large as its own
    parkedNotes.inUse[(std::size_t) parked] = true;
    PendingRelease entry;
    entry.context = context;
    entry.parked = (std::int8_t) parked;
    releases.push (entry);
}

void Engine::sendFlushRelease (juce::MidiBuffer& out, int ch, int p)
{
    auto& count = outputNoteCount[(size_t) ch][(size_t) p];
    if (count <= 0)
        return;

    // A note-off of this note is in the block already: with its count at zero it passes the counting,
    // and a second would end a note that no longer sounds.
    if (&out == &outputBuffer && releasedInOutput[(size_t) ch].test ((size_t) p))
    {
        count = 0;
        outputNoteOnPosition[(size_t) ch][(size_t) p] = -1;
        return;
    }

    // Counts are zeroed here, so these note-offs pass the reference counting unchanged. Every flush
    // release goes out at offset 0, where the buffer holds only other flush releases or nothing yet.
    const juce::uint8 off[] = { (juce::uint8) (0x80 | ch), (juce::uint8) p, 0 };
    noteoutput::appendInOrder (out, off, 3, 0);
    --blockEventsLeft;
    count = 0;
    outputNoteOnPosition[(size_t) ch][(size_t) p] = -1;
}

void Engine::flushAll (juce::MidiBuffer& out, bool mayWait)
{
    for (int ch = 0; ch < numMidiChannels; ++ch)
    {
        for (int p = 0; p < numKeys; ++p)
        {
            if (outputNoteCount[(size_t) ch][(size_t) p] <= 0)
                continue;
            if (mayWait && (! releases.empty() || blockEventsLeft <= 0)
                && releases.push ({ NoteContext {}, ch + 1, p, true }))
                continue;
            sendFlushRelease (out, ch, p);
        }
    }
}

void Engine::sendWaitingReleases (juce::MidiBuffer& out)
{
    // At the block's first sample, before anything else of the block, as far as the block's number allows.
    while (! releases.empty() && blockEventsLeft > 0)
    {
        const auto r = releases.front();
        if (r.parked >= 0)
        {
            // A parked list from its front, each note erased as it goes (constant time each); the entry
            // stays first until the list is empty.
            auto& list = parkedNotes.notes[(std::size_t) r.parked];
            while (! list.empty() && blockEventsLeft > 0)
            {
                const auto first = list.begin();
                const auto note = *first;
                list.erase (first);
                emitNoteOff (r.context.forNote (note), out, note.channel, note.outputPitch, 0);
            }
            if (! list.empty())
                return;
            parkedNotes.giveBack (r.parked);
            releases.pop();
            continue;
        }
        releases.pop();
        if (r.flush)
            sendFlushRelease (out, r.channel - 1, r.note);
        else
            emitNoteOff (r.context, out, r.channel, r.note, 0);
    }
}

void Engine::dropWaitingReleases() noexcept
{
    releases.clear();
    parkedNotes.giveBackAll();
}

void Engine::stopAllPlayback (juce::MidiBuffer& out)
{
    for (int k = 0; k < numKeys; ++k)
        for (int layer = 0; layer < numLayers; ++layer)
            stopKeyIfBusy (layer, k, 0, out);

    // In list order; each voice's storage goes back to the layer's spares, so that later hand-overs
    // still do not allocate.
    for (int layer = 0; layer < numLayers; ++layer)
        stopOverflowVoices (layer, -1, 0, out);

    resetNoteBookkeeping();

    launchPending = false;
    freeRunOrigin = -1;
}

void Engine::resetNoteBookkeeping() noexcept
{
    // The output counts are left alone: the note-offs sent before this call bring them down as they pass
    // the counting, and notes of other sources (auditions, held plain keys) stay counted, so that a later
    // strike still closes them first and a panic still ends them.
    for (auto& row : layerNoteCounts)
        row.fill (0);
    for (auto& row : cascadeDiverted)
        row.fill (false);

    cascadeRequests.clear();
    cascadeTriggers.clear();
    for (auto& player : players)
    {
        player.monoPending.clear();
        player.monoKey = -1;
        player.lastStartedKey = -1;
        player.resumePosMs = -1.0;
    }
}

void Engine::forgetSoundingNotesForPrepare() noexcept
{
    // Keys upstairs that a cascade request or the main input pressed: their releases would come from
    // slots and held keys that prepareToPlay forgets, so they stop here with them.
    for (int layer = 1; layer < numLayers; ++layer)
    {
        auto& state = players[(size_t) layer];
        for (int key = 0; key < numKeys; ++key)
        {
            const bool routed = (mainKeyRoutedUp[(size_t) key] & (1 << layer)) != 0;
            const bool cascaded = cascadeTakenBy[(size_t) layer][(size_t) key] == layer;
            if (! routed && ! cascaded)
                continue;

            handPlanToGuests (state.slots[(size_t) key]);
            state.slots[(size_t) key].reset();
            state.stopsOnRelease[(size_t) key] = false;
            state.monoPending.erase (std::remove_if (state.monoPending.begin(), state.monoPending.end(),
                                                     [key] (const MonoPendingKey& m) { return m.key == key; }),
                                     state.monoPending.end());
            if (state.monoKey == key)
                state.monoKey = -1;
            if (state.lastStartedKey == key)
                state.lastStartedKey = -1;
        }

        // The keys that play on (held on their keyboard, latched) keep their place in their clips; the
        // notes they sound now end with the panic, so they no longer count them.
        for (auto& slot : state.slots)
            slot.sounding.clear();
    }

    for (auto& row : layerNoteCounts)
        row.fill (0);
    for (auto& row : cascadeDiverted)
        row.fill (false);
    for (auto& row : cascadeRequestOpen)
        row.fill (false);
    for (auto& row : cascadeTakenBy)
        row.fill (-1);
    mainKeyRoutedUp.fill (0);
    cascadeRequests.clear();
    cascadeTriggers.clear();
    dropWaitingReleases(); // their notes are still counted at the output: the panic below ends them

    players[0].monoPending.clear();
    players[0].monoKey = -1;
    players[0].lastStartedKey = -1;
    players[0].resumePosMs = -1.0;

    // Everything still counted (clips, plain notes, auditions) is ended by the next block.
    for (const auto& row : outputNoteCount)
        if (std::any_of (row.begin(), row.end(), [] (int count) { return count > 0; }))
            panicRequest.store (true);
}

int Engine::mixVelocity (int velocity, int control) const noexcept
{
    return noteoutput::mixVelocity (settings.velControlPower.load(), settings.velControlAmount.load(), velocity, control);
}

int Engine::dynamicsVelocity (int velocity, bool sendsEventVelocity, int pressVelocity, int key) const noexcept
{
    if (sendsEventVelocity)
        return noteoutput::clampVelocity (velocity);

    switch (settings.velModSource.load())
    {
        case DynamicsSource::velocity:     return mixVelocity (velocity, pressVelocity);
        case DynamicsSource::modWheel:
        case DynamicsSource::monoPressure: return mixVelocity (velocity, modValue.load());
        case DynamicsSource::polyPressure:
        {
            const int pressure = polyPressure[(size_t) juce::jlimit (0, numKeys - 1, key)].load();
            return mixVelocity (velocity, juce::jlimit (0, 127, pressure));
        }
        case DynamicsSource::off:
        default:                           return noteoutput::clampVelocity (velocity);
    }
}

int Engine::dynamicsVelocity (int velocity, const KeySlot& slot) const noexcept
{
    return dynamicsVelocity (velocity, slot.clipVelocities, slot.velocity, slot.key);
}

void Engine::handleController (const juce::MidiMessage& message) noexcept
{
    switch (settings.velModSource.load())
    {
        case DynamicsSource::modWheel:
            if (message.isControllerOfType (modWheelController))
                modValue.exchange (message.getControllerValue());
            break;

        case DynamicsSource::monoPressure:
            if (message.isChannelPressure())
                modValue.exchange (message.getChannelPressureValue());
            break;

        case DynamicsSource::polyPressure:
            if (message.isAftertouch())
            {
                polyPressure[(size_t) std::min (message.getNoteNumber(), numKeys - 1)].exchange (message.getAfterTouchValue());
            }
            else if (message.isChannelPressure())
            {
                // Channel pressure follows the last note struck on its channel; none yet: ignored.
                const int last = lastNoteByChannel[(size_t) noteoutput::clampChannel (message.getChannel())];
                if (last >= 0)
                    polyPressure[(size_t) last].exchange (message.getChannelPressureValue());
            }
            break;

        default:
            break;
    }
}

void Engine::updateSpeedFactor (int64_t position, int numSamples, double sampleRate) noexcept
{
    if (transportPlaying != speedPlayingSeen)
    {
        speedSwitchPosition = -1; // a pending change is recomputed against the new clock
        speedPlayingSeen = transportPlaying;
    }

    const double target = heldSpeedFactor();

    const double c = vexillo::launchGridBeats (settings);
    if (! (c > 0.0))
    {
        speedFactor = target;
        speedSwitchPosition = -1;
        return;
    }

    if (target == speedFactor)
    {
        speedSwitchPosition = -1;
        return;
    }

    if (speedSwitchPosition < 0)
    {
        // The change waits for the next launch-grid point.
        const double tempo = hostTempo > 0.0 ? hostTempo : 120.0;
        const double samplesPerBeat = 60.0 / tempo * sampleRate;
        if (c * samplesPerBeat <= 0.0)
            return;

        double m = 0.0;
        if (transportPlaying)
        {
            const double beat = (double) (position - samplePosition) / sampleRate * tempo / 60.0 + ppqPosition;
            const double next = std::ceil (beat / c - gridEpsilonBeats) * c;
            m = (double) position + std::max (next - beat, 0.0) * samplesPerBeat;
        }
        else if (freeRunOrigin < 0)
        {
            m = (double) position;
        }
        else
        {
            const double k = std::ceil ((double) (position - freeRunOrigin) / (c * samplesPerBeat) - gridEpsilonBeats);
            m = (double) freeRunOrigin + k * c * samplesPerBeat;
        }

        if (m < 0.0)
        {
            speedSwitchPosition = -1;
            return;
        }
        speedSwitchPosition = (int64_t) std::llround (m);
    }

    if (position + numSamples > speedSwitchPosition)
    {
        speedFactor = target;
        speedSwitchPosition = -1;
    }
}
