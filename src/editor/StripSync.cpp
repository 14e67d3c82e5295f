#include "editor/StripSync.h"

#include <algorithm>
#include <cmath>
#include <map>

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
    KeySequence result;
    for (const auto& entry : imported)
        result.merge (entry.sequence);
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
