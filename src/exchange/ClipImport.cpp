#include "exchange/ClipImport.h"

#include "exchange/BoundedXml.h"
#include "exchange/ClipMidiFile.h"
#include "platform/RegularFileReader.h"
#include "state/AttributeReading.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace attr = vexillo::attributes;

namespace vexillo::exchange
{
namespace
{
constexpr double alcMsPerBeat = 500.0; // ".alc" times are beats, read at 120 BPM
constexpr int alcDefaultVelocity = 100;
constexpr int tempoMetaLength = 3;
// The shortest note an ".alc" gives, in beats, so a note of zero or no duration still ends after it
// strikes: one tick of our own MIDI files, the shortest note a drop of the same clip as a MIDI file gives.
constexpr double minAlcNoteBeats = 1.0 / clipFileTicksPerQuarter;

void refuse (juce::String* refusal, const juce::String& why)
{
    if (refusal != nullptr)
        *refusal = why;
}

double capped (double ms, double limit) { return ms > 0.0 ? std::min (ms, limit) : 0.0; }

// Seconds per quarter note of a well-formed tempo event; negative for anything else. JUCE's own reader
// takes three bytes whatever the event's length says.
double tempoSecondsPerQuarter (const juce::MidiMessage& m)
{
    if (! m.isTempoMetaEvent() || m.getMetaEventLength() < tempoMetaLength)
        return -1.0;
    const auto* d = m.getMetaEventData();
    return (double) (((unsigned) d[0] << 16) | ((unsigned) d[1] << 8) | d[2]) / 1000000.0;
}

double bpmOf (double secondsPerQuarter) { return secondsPerQuarter > 0.0 ? 60.0 / secondsPerQuarter : defaultBpm; }

// The file's tempo map, read once, so converting an event's tick is a search rather than a walk through
// every tempo change (JUCE's conversion walks them for each event). Same arithmetic as JUCE's: 120 BPM until
// the first change; at one tick the last change of all tracks (tracks in order) holds.
class TickClock
{
public:
    // The map of every track's tempo events, or (track >= 0) of that track's alone.
    TickClock (const juce::MidiFile& file, int ticksPerQuarter, int track = -1) : tickLength (1.0 / ticksPerQuarter)
    {
        struct Change
        {
            double tick;
            double secondsPerQuarter;
        };
        std::vector<Change> changes;
        // One track's map reads that track alone: a file of thousands of note tracks, each with a tempo of
        // its own, builds one map per track.
        const int firstTrack = track < 0 ? 0 : track, endTrack = track < 0 ? file.getNumTracks() : track + 1;
        for (int t = firstTrack; t < endTrack; ++t)
            for (const auto* holder : *file.getTrack (t))
                if (const auto spq = tempoSecondsPerQuarter (holder->message); spq >= 0.0)
                    changes.push_back ({ holder->message.getTimeStamp(), spq });
        std::stable_sort (changes.begin(), changes.end(), [] (const Change& a, const Change& b) { return a.tick < b.tick; });

        double seconds = 0.0, lastTick = 0.0, secondsPerTick = 0.5 * tickLength;
        for (const auto& c : changes)
        {
            if (! ticks.empty() && ticks.back() == c.tick)
            {
                secondsPerTick = tickLength * c.secondsPerQuarter;
                perTick.back() = secondsPerTick;
                perQuarter.back() = c.secondsPerQuarter;
                continue;
            }
            seconds += (c.tick - lastTick) * secondsPerTick;
            lastTick = c.tick;
            secondsPerTick = tickLength * c.secondsPerQuarter;
            ticks.push_back (c.tick);
            secondsAt.push_back (seconds);
            perTick.push_back (secondsPerTick);
            perQuarter.push_back (c.secondsPerQuarter);
        }
    }

    // The seconds per quarter note in force from tick on, after every change at that tick.
    double secondsPerQuarterFrom (double tick) const
    {
        const auto index = std::upper_bound (ticks.begin(), ticks.end(), tick) - ticks.begin();
        return index == 0 ? defaultSecondsPerQuarter : perQuarter[(size_t) index - 1];
    }

    double seconds (double tick) const
    {
        const auto index = std::lower_bound (ticks.begin(), ticks.end(), tick) - ticks.begin();
        if (index == 0)
            return tick * 0.5 * tickLength;
        const auto i = (size_t) index - 1;
        return secondsAt[i] + (tick - ticks[i]) * perTick[i];
    }

private:
    static constexpr double defaultSecondsPerQuarter = 0.5;
    double tickLength;
    std::vector<double> ticks, secondsAt, perTick, perQuarter;
};

// Whether every tempo event of the track sets the tempo the file's merged map holds from its tick on: a
// note track that only repeats the conductor's tempo (as many programs write it) follows the whole map.
bool agreesWithTempoMap (const juce::MidiMessageSequence& track, const TickClock& fileClock)
{
    for (const auto* holder : track)
        if (const auto spq = tempoSecondsPerQuarter (holder->message); spq >= 0.0)
            if (spq != fileClock.secondsPerQuarterFrom (holder->message.getTimeStamp()))
                return false;
    return true;
}

bool isNoteMessage (const juce::MidiMessage& m)
{
    const auto status = m.getRawData()[0];
    return m.getRawDataSize() >= 3 && status >= 0x80 && status <= 0x9f;
}

bool isSoundingNoteOn (const juce::MidiMessage& m)
{
    return isNoteMessage (m) && (m.getRawData()[0] & 0xf0) == 0x90 && m.getRawData()[2] > 0;
}

// The track's note messages in seconds, a release added just before a note struck again while it sounds
// on its channel (what JUCE's matching of note-offs does, in one pass).
std::vector<TimedMidiMessage> trackNotes (const juce::MidiMessageSequence& track, const TickClock& clock)
{
    std::array<std::array<bool, 128>, 16> sounding {};
    std::vector<TimedMidiMessage> notes;
    for (const auto* holder : track)
    {
        const auto& m = holder->message;
        if (! isNoteMessage (m))
            continue;
        const double seconds = clock.seconds (m.getTimeStamp());
        const int channel = m.getRawData()[0] & 0x0f;
        const int note = m.getRawData()[1] & 0x7f;
        auto& on = sounding[(size_t) channel][(size_t) note];
        if (isSoundingNoteOn (m))
        {
            if (on)
                notes.push_back ({ seconds, juce::MidiMessage::noteOff (channel + 1, note, (juce::uint8) 0) });
            on = true;
        }
        else
        {
            on = false;
        }
        notes.push_back ({ seconds, m });
    }
    return notes;
}

double lastEventSeconds (const juce::MidiMessageSequence& track, const TickClock& clock)
{
    return track.getNumEvents() > 0 ? clock.seconds (track.getEndTime()) : 0.0;
}

bool holdsNotes (const juce::MidiMessageSequence& track)
{
    for (const auto* holder : track)
        if (isSoundingNoteOn (holder->message))
            return true;
    return false;
}

bool withinEventLimit (const std::vector<TimedMidiMessage>& messages, juce::String* refusal)
{
    if ((int) messages.size() <= clipimport::maxEventsPerClip)
        return true;
    refuse (refusal, "a clip of " + juce::String ((juce::int64) messages.size()) + " events is more than "
                         + juce::String (clipimport::maxEventsPerClip));
    return false;
}

bool tagIs (const juce::XmlElement& e, const char* tag) { return e.getTagName().equalsIgnoreCase (tag); }

const juce::XmlElement* childTagged (const juce::XmlElement& e, const char* tag)
{
    for (const auto* child : e.getChildIterator())
        if (tagIs (*child, tag))
            return child;
    return nullptr;
}

// The bytes one message of a track takes as JUCE 7's MidiMessage reads it from a file (its constructor
// from raw data, with the sysex length embedded), 0 or less where the reader stops; firstByte is the
// message's status. The reader trusts no length but a meta event's: a sysex ends at its first byte with the
// top bit set (an F7 included), whatever length it declares, and an F7 outside a sysex is a message of one
// byte, so the bytes after either are read as further events.
int juceMessageBytes (const juce::uint8* src, int sz, juce::uint8 lastStatus, juce::uint8& firstByte)
{
    unsigned byte = *src;
    int used = 0;
    if (byte < 0x80)
    {
        byte = lastStatus; // running status: the data bytes start here
        used = -1;
    }
    else
    {
        --sz;
        ++src;
    }
    firstByte = (juce::uint8) byte;
    if (byte < 0x80)
        return -1;

    if (byte == 0xf0)
    {
        const auto* d = src;
        bool haveReadAllLengthBytes = false;
        while (d < src + sz)
        {
            if (*d >= 0x80)
            {
                if (*d == 0xf7)
                {
                    ++d;
                    break;
                }
                if (haveReadAllLengthBytes)
                    break;
            }
            else
            {
                haveReadAllLengthBytes = true;
            }
            ++d;
        }
        return used + 1 + (int) (d - src);
    }

    if (byte == 0xff)
    {
        const auto length = juce::MidiMessage::readVariableLengthValue (src + 1, sz - 1);
        return used + std::min (sz + 1, length.bytesUsed + 2 + length.value);
    }

    // The lengths of JUCE's table of short messages, whose row for system messages gives F7 one byte.
    int size = 3;
    if ((byte & 0xe0) == 0xc0 || byte == 0xf1 || byte == 0xf3)
        size = 2;
    else if (byte >= 0xf0 && byte != 0xf2)
        size = 1;
    return used + std::min (size, sz + 1);
}

size_t countTrackEvents (const juce::uint8* data, int size, size_t stopAfter)
{
    size_t count = 0;
    juce::uint8 lastStatus = 0;
    while (size > 0 && count <= stopAfter)
    {
        const auto delay = juce::MidiMessage::readVariableLengthValue (data, size);
        if (! delay.isValid())
            break;
        data += delay.bytesUsed;
        size -= delay.bytesUsed;
        if (size <= 0)
            break;

        juce::uint8 firstByte = 0;
        const int used = juceMessageBytes (data, size, lastStatus, firstByte);
        if (used <= 0)
            break;
        data += used;
        size -= used;
        ++count;
        if ((firstByte & 0xf0) != 0xf0)
            lastStatus = firstByte;
    }
    return count;
}
} // namespace

size_t countMidiFileEvents (const void* bytes, size_t size, size_t stopAfter)
{
    const auto* d = static_cast<const juce::uint8*> (bytes);
    auto remaining = size;
    auto read = [&d, &remaining] (size_t n, uint32_t& value)
    {
        if (remaining < n)
            return false;
        value = 0;
        for (size_t i = 0; i < n; ++i)
            value = (value << 8) | *d++;
        remaining -= n;
        return true;
    };
    const auto tag = [] (const char* name) { return (uint32_t) juce::ByteOrder::bigEndianInt (name); };

    // The header as JUCE's reader takes it: "MThd" first, or within the first eight words after "RIFF";
    // its length is checked against the bytes left but never skipped: the chunks follow the six bytes read.
    uint32_t id = 0, headerLength = 0, type = 0, tracks = 0, timeFormat = 0;
    if (! read (4, id))
        return 0;
    if (id != tag ("MThd"))
    {
        bool found = false;
        if (id == tag ("RIFF"))
            for (int i = 0; i < 8 && ! found; ++i)
            {
                if (! read (4, id))
                    return 0;
                found = id == tag ("MThd");
            }
        if (! found)
            return 0;
    }
    if (! read (4, headerLength) || headerLength > remaining || ! read (2, type) || type > 2 || ! read (2, tracks)
        || (type == 0 && tracks != 1) || ! read (2, timeFormat))
        return 0;

    size_t count = 0;
    const int trackCount = (short) tracks; // JUCE keeps the count in a short: above 32767 no track is read
    for (int t = 0; t < trackCount && count <= stopAfter; ++t)
    {
        uint32_t chunkType = 0, chunkSize = 0;
        if (! read (4, chunkType) || ! read (4, chunkSize) || remaining < chunkSize)
            break;
        if (chunkType == tag ("MTrk"))
            count += countTrackEvents (d, (int) chunkSize, stopAfter - count);
        d += chunkSize;
        remaining -= chunkSize;
    }
    return count;
}

namespace
{
// The whole stream, or false when it holds more than maxBytes.
bool readAtMost (juce::InputStream& in, size_t maxBytes, juce::MemoryBlock& out)
{
    juce::MemoryOutputStream bytes (out, false);
    constexpr int chunk = 65536;
    std::vector<char> buffer (chunk);
    for (;;)
    {
        const int n = in.read (buffer.data(), chunk);
        if (n <= 0)
            return true;
        if (bytes.getDataSize() + (size_t) n > maxBytes)
            return false;
        bytes.write (buffer.data(), (size_t) n);
    }
}

// The unpacked bytes as text: UTF-16 after its byte order mark (JUCE checks it as it decodes), else UTF-8
// after its optional mark. JUCE's own conversion reads a byte past a text that holds only the UTF-8 mark,
// and its UTF-8 decoding trusts a lead byte's count of continuation bytes, so bytes that are not valid
// UTF-8 give an empty text (refused as no document) instead.
juce::String alcText (const juce::MemoryBlock& text)
{
    const auto* bytes = static_cast<const juce::uint8*> (text.getData());
    auto size = text.getSize();
    if (size >= 2 && ((bytes[0] == 0xff && bytes[1] == 0xfe) || (bytes[0] == 0xfe && bytes[1] == 0xff)))
        return juce::String::createStringFromData (bytes, (int) size);
    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes))
    {
        bytes += 3;
        size -= 3;
    }
    const auto* chars = reinterpret_cast<const char*> (bytes);
    if (size == 0 || ! juce::CharPointer_UTF8::isValidString (chars, (int) size))
        return {};
    return juce::String::fromUTF8 (chars, (int) size);
}

std::vector<ImportedKeySequence> readFile (const juce::File& file, juce::String* refusal)
{
    const bool isAlc = file.getFileExtension().equalsIgnoreCase (".alc");
    const auto limit = (size_t) (isAlc ? clipimport::maxAlcFileBytes : clipimport::maxMidiFileBytes);
    const auto read = platform::readRegularFile (file, limit);
    if (! read.succeeded())
    {
        refuse (refusal, platform::describeRefusal (read.refusal, limit));
        return {};
    }
    return isAlc ? readAlcClipData (read.bytes.getData(), read.bytes.getSize(), refusal)
                 : readMidiClipData (read.bytes.getData(), read.bytes.getSize(), refusal);
}
} // namespace

int readClipKeyOffset (const juce::MidiMessageSequence& track)
{
    const auto prefix = clipMetaPrefix.toStdString();
    for (const auto* holder : track)
    {
        const auto& m = holder->message;
        if (! m.isTextMetaEvent())
            continue;
        const auto length = (size_t) m.getMetaEventLength();
        const auto* text = reinterpret_cast<const char*> (m.getMetaEventData());
        if (length < prefix.size() || std::memcmp (text, prefix.data(), prefix.size()) != 0)
            continue;

        // The bytes after the prefix, read as a signed decimal number without trusting them to be text.
        const std::string rest (text + prefix.size(), text + length);
        return juce::jlimit (0, 127, attr::parseLeadingInt (rest.c_str()));
    }
    return -1;
}

KeySequence timedMessagesToSequence (std::vector<TimedMidiMessage> messages, double bpm, double endSeconds)
{
    std::stable_sort (messages.begin(), messages.end(),
                      [] (const TimedMidiMessage& a, const TimedMidiMessage& b) { return a.seconds < b.seconds; });

    KeySequence clip;
    clip.bpm = juce::jlimit (clipimport::minBpm, clipimport::maxBpm, std::isfinite (bpm) ? bpm : defaultBpm);
    clip.events.reserve (messages.size());

    double previous = 0.0;
    for (const auto& timed : messages)
    {
        const auto* data = timed.message.getRawData();
        ClipEvent e;
        e.note = std::min ((int) data[1], 127);
        e.channel = (data[0] & 0x0f) + 1;
        e.noteOn = (data[0] & 0xf0) == 0x90 && data[2] > 0;
        e.velocity = e.noteOn ? std::min ((int) data[2], 127) : 0;
        e.waitMs = capped ((timed.seconds - previous) * 1000.0, clipimport::maxWaitMs);
        previous = timed.seconds;
        clip.events.push_back (e);
    }

    clip.tailMs = capped ((std::max (endSeconds, previous) - previous) * 1000.0, clipimport::maxTailMs);
    clip.updateNoteStats();
    return clip;
}

std::vector<ImportedKeySequence> midiFileToClips (const juce::MidiFile& file, juce::String* refusal)
{
    const int timeFormat = file.getTimeFormat();
    if (timeFormat <= 0)
    {
        refuse (refusal, timeFormat < 0 ? "uses SMPTE time, which has no beats" : "has no ticks per quarter note");
        return {};
    }
    const TickClock clock (file, timeFormat);

    double globalSpq = -1.0;
    for (int t = 0; t < file.getNumTracks() && globalSpq < 0.0; ++t)
        for (const auto* holder : *file.getTrack (t))
            if ((globalSpq = tempoSecondsPerQuarter (holder->message)) >= 0.0)
                break;
    const double globalBpm = bpmOf (globalSpq);

    std::vector<int> noteTracks;
    for (int t = 0; t < file.getNumTracks(); ++t)
        if (holdsNotes (*file.getTrack (t)))
            noteTracks.push_back (t);

    if ((int) noteTracks.size() > clipimport::maxClipsPerFile)
    {
        refuse (refusal, "holds " + juce::String ((int) noteTracks.size()) + " tracks of notes, more than "
                             + juce::String (clipimport::maxClipsPerFile));
        return {};
    }

    std::vector<ImportedKeySequence> clips;
    if (noteTracks.size() >= 2)
    {
        for (const int t : noteTracks)
        {
            const auto& track = *file.getTrack (t);
            double bpm = globalBpm;
            bool ownTempo = false;
            for (const auto* holder : track)
                if (const auto spq = tempoSecondsPerQuarter (holder->message); spq > 0.0)
                {
                    bpm = bpmOf (spq);
                    ownTempo = true;
                    break;
                }

            // A track whose tempo events disagree with the merged map of all tracks (each key of a several-key
            // export carries its clip's tempo, all at tick 0) is timed by its own events: the merged map would
            // time it at another track's tempo. A track that agrees, or has none, follows the merged map with
            // every later change of a conductor track.
            const bool ownMap = ownTempo && ! agreesWithTempoMap (track, clock);
            const auto ownClock = ownMap ? std::optional<TickClock> (std::in_place, file, timeFormat, t) : std::nullopt;
            const auto& trackClock = ownClock.has_value() ? *ownClock : clock;
            auto messages = trackNotes (track, trackClock);
            if (! withinEventLimit (messages, refusal))
                return {};

            auto clip = timedMessagesToSequence (std::move (messages), bpm, lastEventSeconds (track, trackClock));
            if (clip.hasClip())
                clips.push_back ({ readClipKeyOffset (track), std::move (clip) });
        }
        return clips;
    }

    std::vector<TimedMidiMessage> messages;
    double end = 0.0;
    for (int t = 0; t < file.getNumTracks(); ++t)
    {
        auto notes = trackNotes (*file.getTrack (t), clock);
        messages.insert (messages.end(), notes.begin(), notes.end());
        if (! withinEventLimit (messages, refusal))
            return {};
        end = std::max (end, lastEventSeconds (*file.getTrack (t), clock));
    }

    auto clip = timedMessagesToSequence (std::move (messages), globalBpm, end);
    if (clip.hasClip())
        clips.push_back ({ noteTracks.empty() ? -1 : readClipKeyOffset (*file.getTrack (noteTracks.front())),
                           std::move (clip) });
    return clips;
}

std::vector<ImportedKeySequence> readMidiClipData (const void* data, size_t size, juce::String* refusal)
{
    if ((juce::int64) size > clipimport::maxMidiFileBytes)
    {
        refuse (refusal, "is too large");
        return {};
    }
    if (countMidiFileEvents (data, size, (size_t) clipimport::maxEventsPerFile) > (size_t) clipimport::maxEventsPerFile)
    {
        refuse (refusal, "holds more than " + juce::String (clipimport::maxEventsPerFile) + " events");
        return {};
    }

    // Read without JUCE's matching of note-offs, which takes time growing with the square of a track's
    // notes; trackNotes does the same matching in one pass.
    juce::MemoryInputStream in (data, size, false);
    juce::MidiFile file;
    if (! file.readFrom (in, false))
    {
        refuse (refusal, "is not a MIDI file");
        return {};
    }

    auto clips = midiFileToClips (file, refusal);
    if (clips.empty() && refusal != nullptr && refusal->isEmpty())
        *refusal = "holds no notes";
    return clips;
}

void collectAlcNotes (const juce::XmlElement& element, std::vector<ImportedNote>& notes, double& maxEnd)
{
    if (tagIs (element, "KeyTrack"))
    {
        const auto* midiKey = childTagged (element, "MidiKey");
        const auto* noteList = childTagged (element, "Notes");
        const int key = midiKey != nullptr ? attr::readInt (*midiKey, "Value", -1) : -1;
        if (key >= 0 && key <= 127 && midiKey->hasAttribute ("Value") && noteList != nullptr)
        {
            for (const auto* event : noteList->getChildIterator())
            {
                if (! tagIs (*event, "MidiNoteEvent") || ! attr::readBool (*event, "IsEnabled", true))
                    continue;
                const double start = attr::readDouble (*event, "Time", 0.0);
                const double duration = std::max (0.0, attr::readDouble (*event, "Duration", 0.0));
                const double velocity = attr::readDouble (*event, "Velocity", alcDefaultVelocity);
                // Releases sort before strikes at one time, so a note must end after it starts or it would
                // never be released; far from zero, adding the shortest length may not move the time.
                double end = std::max (start + duration, start + minAlcNoteBeats);
                if (end <= start)
                    end = std::nextafter (start, std::numeric_limits<double>::infinity());
                notes.push_back ({ start, end, key,
                                   juce::jlimit (1, 127, (int) std::clamp (std::round (velocity), -1.0, 128.0)) });
                maxEnd = std::max (maxEnd, end);
            }
        }
    }

    for (const auto* child : element.getChildIterator())
        collectAlcNotes (*child, notes, maxEnd);
}

const juce::XmlElement* findAlcClipElement (const juce::XmlElement& element)
{
    if (element.getTagName().endsWithIgnoreCase ("Clip"))
        return &element;
    for (const auto* child : element.getChildIterator())
        if (const auto* found = findAlcClipElement (*child))
            return found;
    return nullptr;
}

std::vector<ImportedKeySequence> readAlcClipData (const void* data, size_t size, juce::String* refusal)
{
    juce::MemoryInputStream compressed (data, size, false);
    juce::GZIPDecompressorInputStream gzip (&compressed, false, juce::GZIPDecompressorInputStream::gzipFormat);
    juce::MemoryBlock text;
    if (! readAtMost (gzip, clipimport::maxAlcTextBytes, text))
    {
        refuse (refusal, "unpacks to more than " + juce::String ((int) (clipimport::maxAlcTextBytes / (1024 * 1024))) + " MiB");
        return {};
    }

    const auto root = parseBoundedXml (alcText (text), clipimport::maxAlcTextBytes, clipimport::maxAlcDepth,
                                       clipimport::maxAlcNodes);
    if (root == nullptr)
    {
        refuse (refusal, "is not a gzip-compressed XML clip");
        return {};
    }

    std::vector<ImportedNote> notes;
    double maxEnd = 0.0;
    collectAlcNotes (*root, notes, maxEnd);
    if (notes.empty())
    {
        refuse (refusal, "holds no notes");
        return {};
    }
    if ((int) notes.size() * 2 > clipimport::maxEventsPerClip)
    {
        refuse (refusal, "holds more notes than a clip may");
        return {};
    }

    double end = maxEnd;
    if (const auto* clipElement = findAlcClipElement (*root))
        if (const auto* currentEnd = childTagged (*clipElement, "CurrentEnd"))
            end = std::max (maxEnd, attr::readDouble (*currentEnd, "Value", maxEnd));

    struct TimedEvent
    {
        double beats;
        bool noteOn;
        int note, velocity;
    };
    std::vector<TimedEvent> events;
    events.reserve (notes.size() * 2);
    for (const auto& n : notes)
    {
        events.push_back ({ n.startBeats, true, n.note, n.velocity });
        events.push_back ({ n.endBeats, false, n.note, 0 });
    }
    std::stable_sort (events.begin(), events.end(), [] (const TimedEvent& a, const TimedEvent& b)
    {
        return a.beats < b.beats || (a.beats == b.beats && ! a.noteOn && b.noteOn);
    });

    KeySequence clip;
    clip.bpm = defaultBpm;
    double previous = 0.0;
    for (const auto& e : events)
    {
        clip.events.push_back ({ e.note, e.velocity, 1, e.noteOn,
                                 capped ((e.beats - previous) * alcMsPerBeat, clipimport::maxWaitMs), false });
        previous = e.beats;
    }
    clip.tailMs = capped ((end - maxEnd) * alcMsPerBeat, clipimport::maxTailMs);
    clip.updateNoteStats();
    return { { -1, std::move (clip) } };
}

std::vector<ImportedKeySequence> importClipFiles (const juce::StringArray& files, const ImportLog& log)
{
    std::vector<ImportedKeySequence> result;
    int base = 0;
    for (const auto& path : files)
    {
        juce::String refusal;
        auto entries = juce::File::isAbsolutePath (path) ? readFile (juce::File (path), &refusal)
                                                         : std::vector<ImportedKeySequence> {};
        if (entries.empty())
        {
            if (log)
                log ("Clip import: " + path + " " + (refusal.isNotEmpty() ? refusal : juce::String ("cannot be opened")));
            continue;
        }

        const bool anyOffset = std::any_of (entries.begin(), entries.end(),
                                            [] (const ImportedKeySequence& e) { return e.keyOffset >= 0; });
        int largest = 0;
        for (size_t i = 0; i < entries.size(); ++i)
        {
            const int offset = anyOffset ? std::max (0, entries[i].keyOffset) : (int) i;
            largest = std::max (largest, offset);
            result.push_back ({ base + offset, std::move (entries[i].sequence) });
        }
        base += largest + 1;
    }
    return result;
}

LayerEdit planImportedDrop (const std::vector<ImportedKeySequence>& entries, int key, int layer, bool mix,
                            int focusedLayer, int modifierBase,
                            const std::function<KeySequence (int key, int layer)>& read)
{
    LayerEdit edit;
    edit.layer = layer;
    for (const auto& entry : entries)
    {
        const int target = key + entry.keyOffset;
        if (target < 0 || target >= numKeys)
            continue;
        if (layer == focusedLayer && target >= modifierBase && target < modifierBase + numModifiers)
            continue;

        if (mix)
        {
            auto receiver = read (target, layer);
            receiver.merge (entry.sequence);
            edit.sequences.push_back ({ target, std::move (receiver) });
        }
        else
        {
            edit.sequences.push_back ({ target, entry.sequence });
        }
    }
    return edit;
}

ClipStoreResult dropImportedClips (ClipStore& clips, const SettingsAndRequests& settings,
                                   const std::vector<ImportedKeySequence>& entries,
                                   int key, int layer, bool mix)
{
    const auto edit = planImportedDrop (entries, key, layer, mix, settings.getFocusedLayer(),
                                        settings.published().modOctave.load(), accessTo (clips).read);
    return storeFilledKeys (clips, edit, layer);
}
} // namespace vexillo::exchange
