#include "exchange/ClipMidiFile.h"

#include "processor/NoteNames.h"

#include <array>
#include <cmath>
#include <limits>
#include <map>

namespace vexillo::exchange
{
const juce::String clipMetaPrefix ("VX:");

namespace
{
constexpr double minFileBpm = microsPerMinute / maxMicrosPerQuarter;
constexpr int trackNameMeta = 3;
constexpr int textMeta = 1;
// Control change 102 with value 0 on channel 1, one tick before the end: a marker that the clip's silence
// goes on to the end of the track (most programs drop a bare end-of-track time).
constexpr int tailMarkerController = 102;
constexpr int fileFormat = 1;

// The writer rounds each time to a whole tick, and readers put a release before a strike at the same tick:
// a note shorter than a tick would come back held to the clip's end. Its release therefore goes to the tick
// after its strike's (rounded as the writer rounds; no later than the note's next strike, so the release
// still comes first), unless the same note on the same channel is struck again within the strike's tick:
// readers release the first note at that strike, so it cannot hang. Walked from the end, knowing each
// note's next strike; the track is sorted again when a release moved.
void keepReleasesAfterStrikes (juce::MidiMessageSequence& track)
{
    std::array<std::array<double, 128>, 16> nextStrike;
    for (auto& channel : nextStrike)
        channel.fill (std::numeric_limits<double>::infinity());

    bool moved = false;
    for (int i = track.getNumEvents(); --i >= 0;)
    {
        auto* holder = track.getEventPointer (i);
        const auto& strike = holder->message;
        if (! strike.isNoteOn())
            continue;
        const int tick = juce::roundToInt (strike.getTimeStamp());
        auto& next = nextStrike[(size_t) strike.getChannel() - 1][(size_t) strike.getNoteNumber()];
        const bool struckAgainInTick = std::isfinite (next) && juce::roundToInt (next) <= tick;
        if (holder->noteOffObject != nullptr && ! struckAgainInTick && tick + 1.0 <= maxTrackTick)
        {
            auto& release = holder->noteOffObject->message;
            if (juce::roundToInt (release.getTimeStamp()) <= tick)
            {
                release.setTimeStamp (std::min (tick + 1.0, next));
                moved = true;
            }
        }
        next = strike.getTimeStamp();
    }
    if (moved)
        track.sort();
}
} // namespace

double clipFileTempo (double bpm) noexcept
{
    if (! (bpm > 0.0) || ! std::isfinite (bpm))
        return defaultBpm;
    return std::max (bpm, minFileBpm);
}

juce::String clipNoteName (int note)
{
    return noteName (juce::jlimit (0, 127, note));
}

juce::String clipExportFileName (int keyCount, int firstKey)
{
    if (keyCount == 1)
        return "Vexillo_" + clipNoteName (firstKey) + ".mid";
    return "Vexillo_" + juce::String (keyCount) + "_clips.mid";
}

juce::MidiMessageSequence buildClipMidiSequence (const KeySequence& clip, int keyOffset, const juce::String& trackName)
{
    const double bpm = clipFileTempo (clip.bpm);
    const double ticksPerMs = bpm * ticksPerMsPerBpm;

    juce::MidiMessageSequence track;
    const auto micros = juce::jlimit (1, maxMicrosPerQuarter, (int) (microsPerMinute / bpm));
    track.addEvent (juce::MidiMessage::tempoMetaEvent (micros), 0.0);
    if (trackName.isNotEmpty())
        track.addEvent (juce::MidiMessage::textMetaEvent (trackNameMeta, trackName), 0.0);
    if (keyOffset >= 0)
        track.addEvent (juce::MidiMessage::textMetaEvent (textMeta, clipMetaPrefix + juce::String (keyOffset)), 0.0);

    double sumMs = 0.0;
    for (const auto& e : clip.events)
    {
        if (e.waitMs > 0.0)
            sumMs += e.waitMs;
        const int channel = juce::jlimit (1, 16, e.channel);
        const int note = e.note & 0x7f;
        // A note-on without velocity would read as a release; valid clips hold 1..127.
        const auto message = e.noteOn
                                 ? juce::MidiMessage::noteOn (channel, note, (juce::uint8) juce::jlimit (1, 127, e.velocity))
                                 : juce::MidiMessage::noteOff (channel, note, (juce::uint8) 0);
        track.addEvent (message, tickAt (sumMs, ticksPerMs));
    }

    track.updateMatchedPairs();
    keepReleasesAfterStrikes (track);

    if (clip.tailMs > 0.0)
    {
        const double end = std::max (tickAt (clip.tailMs + sumMs, ticksPerMs), track.getEndTime());
        track.addEvent (juce::MidiMessage::controllerEvent (1, tailMarkerController, 0), std::max (end - 1.0, 0.0));
        track.addEvent (juce::MidiMessage::endOfTrack(), end);
    }
    return track;
}

bool writeMidiFile (const juce::MidiFile& file, const juce::File& target)
{
    juce::MemoryOutputStream bytes;
    if (! file.writeTo (bytes, fileFormat) || bytes.getDataSize() == 0)
        return false;
    return target.replaceWithData (bytes.getData(), bytes.getDataSize());
}

void removeMutedNotes (KeySequence& clip)
{
    std::map<std::pair<int, int>, int> mutedOpen; // (note, channel) -> muted note-ons not yet released
    std::vector<ClipEvent> kept;
    kept.reserve (clip.events.size());
    double carryMs = 0.0;

    for (const auto& e : clip.events)
    {
        auto& open = mutedOpen[{ e.note, e.channel }];
        if (e.noteOn && e.muted)
        {
            ++open;
            carryMs += e.waitMs;
        }
        else if (! e.noteOn && open > 0)
        {
            --open;
            carryMs += e.waitMs;
        }
        else
        {
            auto copy = e;
            copy.waitMs += carryMs;
            carryMs = 0.0;
            kept.push_back (copy);
        }
    }

    clip.events = std::move (kept);
    clip.tailMs += carryMs;
}

std::vector<KeyedSequence> clipsForExport (ClipStore& store, const std::set<int>& keys, int layer)
{
    std::vector<KeyedSequence> clips;
    for (const int key : keys)
    {
        auto copy = store.getKeySequence (key, layer);
        // As the engine plays it when the clip starts: quantised (or humanised), without jitter seed.
        store.applyInputQuantise (copy.events, copy.bpm, 0, false);

        bool anyMuted = false;
        for (const auto& e : copy.events)
            anyMuted = anyMuted || (e.noteOn && e.muted);
        if (anyMuted)
            removeMutedNotes (copy);

        copy.updateNoteStats();
        if (! copy.events.empty())
            clips.push_back ({ key, std::move (copy) });
    }
    return clips;
}

juce::MidiFile buildClipMidiFile (const std::vector<KeyedSequence>& clips)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote (clipFileTicksPerQuarter);
    if (clips.empty())
        return file;

    const bool several = clips.size() >= 2;
    const int first = clips.front().key;
    for (const auto& clip : clips)
        file.addTrack (buildClipMidiSequence (clip.sequence, several ? clip.key - first : -1,
                                              "Vexillo " + clipNoteName (clip.key)));
    return file;
}

juce::File writeClipExport (const std::vector<KeyedSequence>& clips, const juce::File& folder)
{
    if (clips.empty() || folder == juce::File())
        return {};

    const auto target = folder.getChildFile (clipExportFileName ((int) clips.size(), clips.front().key));
    if (! writeMidiFile (buildClipMidiFile (clips), target))
        return {};
    return target;
}
} // namespace vexillo::exchange
