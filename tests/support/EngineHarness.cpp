/*
 * Drives a PluginProcessor as a host would, timing MIDI in by absolute sample and collecting what
 * comes out at absolute positions. Sent messages wait in pending, sorted by sample, until
 * processOneBlock moves each one that falls before the block's end into the shared midi buffer.
 * What that buffer holds after processBlock is appended to out. The fake play head is stamped with
 * the block's start before each call, and its ppq is advanced after the call while playing. The
 * note queries only read out.
 */
#include "support/EngineHarness.h"

#include "support/AllocationCounter.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace vexillo::test
{
juce::Optional<juce::AudioPlayHead::PositionInfo> FakePlayHead::getPosition() const
{
    if (! present)
        return {};

    PositionInfo info;
    info.setBpm (bpm);
    info.setTimeSignature (TimeSignature { numerator, denominator });
    info.setPpqPosition (ppq);
    info.setTimeInSamples (timeInSamples);
    info.setIsPlaying (playing);
    return info;
}

EngineHarness::EngineHarness (double sampleRate, int blockSize, std::unique_ptr<PluginProcessor> processor)
    : rate (sampleRate), block (blockSize), proc (processor ? std::move (processor) : std::make_unique<PluginProcessor>())
{
    proc->setRateAndBufferSizeDetails (rate, block);
    proc->setPlayHead (&head);
    // Rate, block size and play head are given before prepareToPlay, so preparation already sees
    // them.
    proc->prepareToPlay (rate, block);
    // At least 4096 samples, so most block sizes reuse this buffer; processOneBlock grows it only
    // for a larger n.
    audio.setSize (2, std::max (block, 4096));
    // Room for the engine's largest block output, so that copying it into this buffer never allocates.
    midi.ensureSize (32768);
}

void EngineHarness::setBlockSize (int newBlockSize)
{
    // Sizes below 1 become 1, so run always advances; the audio buffer only ever grows.
    block = std::max (1, newBlockSize);
    if (audio.getNumSamples() < block)
        audio.setSize (2, block);
}

void EngineHarness::prepareAgain (int newBlockSize)
{
    setBlockSize (newBlockSize);
    proc->prepareToPlay (rate, block);
}

int64_t EngineHarness::samplesForMs (double ms) const noexcept
{
    // Rounded to the nearest sample: 10 ms at 48000 Hz gives 480, and 0.01 ms (0.48 samples) gives
    // 0.
    return (int64_t) std::llround (ms * rate / 1000.0);
}

void EngineHarness::send (int64_t sample, const juce::MidiMessage& message)
{
    pending.push_back ({ sample, message });
    // Stable, so messages at one sample keep their sending order, e.g. a note-off then a note-on
    // at the same sample.
    std::stable_sort (pending.begin(), pending.end(),
                      [] (const TimedMessage& a, const TimedMessage& b) { return a.sample < b.sample; });
}

void EngineHarness::noteOn (int64_t sample, int note, int velocity, int channel)
{
    send (sample, juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity));
}

void EngineHarness::noteOff (int64_t sample, int note, int channel)
{
    send (sample, juce::MidiMessage::noteOff (channel, note));
}

void EngineHarness::controller (int64_t sample, int number, int value, int channel)
{
    send (sample, juce::MidiMessage::controllerEvent (channel, number, value));
}

void EngineHarness::processOneBlock (int n)
{
    if (audio.getNumSamples() < n)
        audio.setSize (2, n);

    midi.clear();
    auto it = pending.begin();
    // pending is sorted, so the first message at or past the block's end stops the loop.
    while (it != pending.end() && it->sample < now + n)
    {
        // A message timed before now, at a sample already run, lands at offset 0 of this block
        // instead of being dropped.
        midi.addEvent (it->message, (int) std::max<int64_t> (0, it->sample - now));
        ++it;
    }
    pending.erase (pending.begin(), it);

    head.timeInSamples = now;
    // Refers to the existing channel data for just n samples, so a short block reuses the larger
    // buffer.
    juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), audio.getNumChannels(), n);
    if (countingAllocations)
    {
        const ScopedAllocationCount allocations;
        proc->processBlock (view, midi);
        // Counts from every counted block add up here.
        allocationsInBlocks += allocations.count();
    }
    else
    {
        proc->processBlock (view, midi);
    }

    // Each offset is made absolute by adding the block's start.
    for (const auto metadata : midi)
        out.push_back ({ now + metadata.samplePosition, metadata.getMessage() });

    now += n;
    // Advances by the beats elapsed: 256 samples at 48000 Hz and 120 bpm add 256/48000*2 ≈ 0.0107
    // beats.
    if (head.playing)
        head.ppq += (double) n / rate * head.bpm / 60.0;
}

void EngineHarness::run (int64_t numSamples)
{
    // Whole blocks only, so the clock can pass end: run (300) at block size 256 runs two blocks,
    // 512 samples.
    const int64_t end = now + numSamples;
    while (now < end)
        processOneBlock (block);
}

void EngineHarness::runBlocks (int numBlocks)
{
    for (int i = 0; i < numBlocks; ++i)
        processOneBlock (block);
}

std::vector<TimedMessage> EngineHarness::noteOns() const
{
    std::vector<TimedMessage> result;
    std::copy_if (out.begin(), out.end(), std::back_inserter (result),
                  [] (const TimedMessage& t) { return t.message.isNoteOn(); });
    return result;
}

std::vector<TimedMessage> EngineHarness::noteOffs() const
{
    std::vector<TimedMessage> result;
    std::copy_if (out.begin(), out.end(), std::back_inserter (result),
                  [] (const TimedMessage& t) { return t.message.isNoteOff(); });
    return result;
}

std::string describe (const juce::MidiMessage& m)
{
    return m.getDescription().toStdString();
}

std::vector<std::string> EngineHarness::noteInvariantViolations() const
{
    std::vector<std::string> problems;
    // Keyed by channel and note, so the same note on two channels is tracked apart.
    std::map<std::pair<int, int>, int64_t> onsets; // (channel, note) -> onset sample

    for (const auto& t : out)
    {
        const auto& m = t.message;
        if (! m.isNoteOnOrOff())
            continue;

        const auto key = std::make_pair (m.getChannel(), m.getNoteNumber());
        const auto found = onsets.find (key);

        if (m.isNoteOn())
        {
            // The repeat is reported, then its sample replaces the onset.
            if (found != onsets.end())
                problems.push_back ("struck twice while sounding at " + std::to_string (t.sample) + ": " + describe (m));
            onsets[key] = t.sample;
        }
        else
        {
            if (found == onsets.end())
                problems.push_back ("release without onset at " + std::to_string (t.sample) + ": " + describe (m));
            else if (t.sample < found->second)
                problems.push_back ("release before its onset at " + std::to_string (t.sample) + ": " + describe (m));
            // Any note-off ends the key's sounding note, so later messages are checked afresh.
            if (found != onsets.end())
                onsets.erase (found);
        }
    }
    return problems;
}

std::vector<std::pair<int, int>> EngineHarness::soundingNotes() const
{
    // Presence, not a count: a repeated note-on still leaves 1, so one note-off ends the note.
    std::map<std::pair<int, int>, int> depth;
    for (const auto& t : out)
    {
        const auto& m = t.message;
        if (m.isNoteOn())
            depth[{ m.getChannel(), m.getNoteNumber() }] = 1;
        else if (m.isNoteOff())
            depth.erase ({ m.getChannel(), m.getNoteNumber() });
    }

    std::vector<std::pair<int, int>> result;
    for (const auto& [key, d] : depth)
        result.push_back (key);
    return result;
}
} // namespace vexillo::test
