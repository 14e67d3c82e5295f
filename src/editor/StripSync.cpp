#include "editor/StripSync.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>

namespace stripsync
{
namespace
{
constexpr int lowestChannel = 1, highestChannel = 16;
constexpr int highestNote = 127;
constexpr int lowestOnVelocity = 1, highestVelocity = 127;
constexpr double msPerMinute = 60000.0;
constexpr double shortestWrappedLoopMs = 1.0;

juce::uint8 noteNumber (int pitch) noexcept { return (juce::uint8) juce::jlimit (0, highestNote, pitch); }
int channelNumber (int channel) noexcept { return juce::jlimit (lowestChannel, highestChannel, channel); }
} // namespace

int clampVelocityLaneHeight (int height) noexcept
{
    return juce::jlimit (0, maxVelocityLaneHeight, height);
}

juce::MidiMessage previewNoteOn (int pitch, int velocity, int channel)
{
    auto m = juce::MidiMessage::noteOn (channelNumber (channel), noteNumber (pitch),
                                        (juce::uint8) juce::jlimit (lowestOnVelocity, highestVelocity, velocity));
    m.setTimeStamp (0.0);
    return m;
}

juce::MidiMessage previewNoteOff (int pitch, int channel)
{
    auto m = juce::MidiMessage::noteOff (channelNumber (channel), noteNumber (pitch), (juce::uint8) 0);
    m.setTimeStamp (0.0);
    return m;
}

double ghostTempoRatio (double otherBpm, double stripBpm) noexcept
{
    const auto usable = [] (double bpm) { return std::isfinite (bpm) && bpm > 0.0; };
    return usable (otherBpm) && usable (stripBpm) ? otherBpm / stripBpm : 1.0;
}

std::vector<GhostNote> buildGhostNotes (const std::vector<std::pair<int, KeySequence>>& clips, double stripBpm)
{
    const double beatMs = msPerMinute / (stripBpm > 0.0 ? stripBpm : defaultBpm);
    std::vector<GhostNote> ghosts;

    for (const auto& [key, clip] : clips)
    {
        const double ratio = ghostTempoRatio (clip.bpm, stripBpm);
        const auto times = noteeditor::eventTimesMs (clip.events, ratio);
        const double clipEnd = times.empty() ? 0.0 : times.back();

        for (size_t j = 0; j < clip.events.size(); ++j)
        {
            const auto& on = clip.events[j];
            if (! on.noteOn)
                continue;
            double length = std::max (clipEnd - times[j], beatMs);
            for (size_t k = j + 1; k < clip.events.size(); ++k)
            {
                const auto& off = clip.events[k];
                if (! off.noteOn && off.note == on.note && off.channel == on.channel)
                {
                    length = times[k] - times[j];
                    break;
                }
            }
            ghosts.push_back ({ on.note, (float) times[j], std::max ((float) length, minimumGhostLengthMs), key });
        }
    }
    return ghosts;
}

int noteMenuChannel (const std::vector<EditorNote>& notes, const std::set<int>& selection)
{
    int channel = -1;
    for (const int index : selection)
    {
        if (index < 0 || index >= (int) notes.size())
            continue;
        const int c = notes[(size_t) index].channel;
        if (channel == -1)
            channel = c;
        else if (c != channel)
            return -2;
    }
    return channel;
}

KeySequence mergeDroppedClips (const std::vector<vexillo::exchange::ImportedKeySequence>& imported)
{
    // The mix of KeySequence::merge, each clip in turn into the first, done in one pass: merged one after
    // another, a file of a clip per key copies the growing clip 127 times, far past what a drop may take
    // on the message thread. Each clip's times are scaled to the first clip's tempo, one stable sort puts
    // earlier clips first at equal times (each keeping its own order), and the clip ends with the longest.
    // Only a gap of more than an hour, which a merge caps before the next clip comes in, could come out
    // otherwise.
    std::vector<const KeySequence*> clips;
    size_t total = 0;
    for (const auto& entry : imported)
        if (! entry.sequence.events.empty())
        {
            clips.push_back (&entry.sequence);
            total += entry.sequence.events.size();
        }

    KeySequence result;
    if (clips.empty())
    {
        result.updateNoteStats();
        return result;
    }
    result = *clips.front();
    if (clips.size() == 1)
    {
        result.updateNoteStats();
        return result;
    }

    struct TimedEvent
    {
        double timeMs;
        ClipEvent event;
    };
    std::vector<TimedEvent> timed;
    timed.reserve (total);

    // The tail as each merge leaves it: the later of the two clips' ends after the last event, zeroed
    // while the clip so far is a single note or a chord. Those follow from the first strike, the last
    // strike and the first release so far, ordered as the sort below orders them (time, then clip, then
    // the clip's own order).
    using Place = std::tuple<double, size_t, size_t>;
    int strikes = 0;
    std::optional<Place> firstStrike, lastStrike, firstRelease;
    double lastMs = 0.0, endMs = 0.0;
    for (size_t c = 0; c < clips.size(); ++c)
    {
        const auto& clip = *clips[c];
        const double ratio = c == 0 ? 1.0 : (clip.bpm > 0.0 && result.bpm > 0.0 ? clip.bpm / result.bpm : 1.0);
        double t = 0.0;
        for (size_t i = 0; i < clip.events.size(); ++i)
        {
            const auto& e = clip.events[i];
            t += ratio * e.waitMs;
            timed.push_back ({ t, e });
            const Place place { t, c, i };
            if (e.noteOn)
            {
                ++strikes;
                if (! firstStrike || place < *firstStrike)
                    firstStrike = place;
                if (! lastStrike || place > *lastStrike)
                    lastStrike = place;
            }
            else if (! firstRelease || place < *firstRelease)
            {
                firstRelease = place;
            }
        }
        const double clipEndMs = t + ratio * clip.tailMs;
        if (c == 0) // copied whole, its tail as it is
        {
            lastMs = t;
            endMs = clipEndMs;
            continue;
        }
        const double tailMs = std::max (endMs, clipEndMs) - std::max (lastMs, t);
        lastMs = std::max (lastMs, t);
        const bool chord = strikes >= 2 && ! (firstRelease && *lastStrike > *firstRelease)
                           && std::get<0> (*lastStrike) - std::get<0> (*firstStrike) <= KeySequence::chordWindowMs;
        endMs = lastMs + (strikes == 1 || chord ? 0.0 : std::clamp (tailMs, 0.0, KeySequence::maxTailMs));
    }
    std::stable_sort (timed.begin(), timed.end(), [] (const TimedEvent& a, const TimedEvent& b) { return a.timeMs < b.timeMs; });

    result.events.clear();
    result.events.reserve (timed.size());
    double previous = 0.0;
    for (const auto& t : timed)
    {
        auto e = t.event;
        e.waitMs = std::min (t.timeMs - previous, KeySequence::maxWaitMs);
        previous = t.timeMs;
        result.events.push_back (e);
    }
    result.tailMs = std::clamp (endMs - previous, 0.0, KeySequence::maxTailMs);
    result.updateNoteStats();
    return result;
}

int cascadeFollowKey (const std::vector<CascadeTrigger>& triggers, int layer, const std::function<int (int key)>& noteCount)
{
    for (const auto& trigger : triggers)
        if (trigger.layer == layer && trigger.targetHasClip && noteCount (trigger.key) > 0)
            return trigger.key;
    return -1;
}

double liveShownTimeMs (double elapsedMs, double nowMs, double& originMs) noexcept
{
    if (! (elapsedMs > 0.0))
    {
        originMs = -1.0;
        return 0.0;
    }
    if (originMs < 0.0)
        originMs = nowMs - elapsedMs;
    return std::min (nowMs - originMs, elapsedMs + liveLeadLimitMs);
}

double livePlayheadMs (double shownMs, bool loopEnabled, double loopBeats, double previewBpm) noexcept
{
    if (! loopEnabled || ! (loopBeats > 0.0))
        return shownMs;
    const double loopMs = msPerMinute / (previewBpm > 0.0 ? previewBpm : defaultBpm) * loopBeats;
    return loopMs > shortestWrappedLoopMs ? std::fmod (shownMs, loopMs) : shownMs;
}
} // namespace stripsync
