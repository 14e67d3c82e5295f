/*
 * Builds seeded random clips and key sets for the proof tests, reads the processor's saved state
 * as text, and checks note invariants over output messages. randomClip draws each note's onset and
 * release at absolute times, sorts them, then turns the times into waits. fillSet builds whole key
 * maps first and swaps them in under the engine lock. The ledger keeps, for each channel and note,
 * the onset sample of the sounding note or -1, and records a message for each broken rule.
 */
#include "proof/ProofScenes.h"
#include "support/EngineProbe.h"

#include <algorithm>
#include <mutex>

namespace vexillo::proof
{
KeySequence randomClip (Rng& rng, int numNotes, double maxWaitMs)
{
    struct Timed
    {
        double ms;
        ClipEvent event;
    };
    std::vector<Timed> timed;
    timed.reserve ((size_t) numNotes * 2);

    double t = 0.0;
    for (int i = 0; i < numNotes; ++i)
    {
        t += rng.real (0.0, maxWaitMs);
        ClipEvent on;
        on.note = rng.between (24, 107);
        on.velocity = rng.between (1, 127);
        on.channel = rng.chance (0.8) ? 1 : rng.between (1, numMidiChannels);
        on.noteOn = true;
        on.muted = rng.chance (0.05);
        ClipEvent off = on;
        off.noteOn = false;
        off.velocity = 0;
        timed.push_back ({ t, on });
        // The release lands 1 ms to 2 × maxWaitMs after its onset, so it can fall after later
        // onsets; the sort below interleaves them.
        timed.push_back ({ t + rng.real (1.0, 2.0 * maxWaitMs), off });
    }
    std::stable_sort (timed.begin(), timed.end(), [] (const Timed& a, const Timed& b) { return a.ms < b.ms; });

    KeySequence s;
    double previous = 0.0;
    for (auto& e : timed)
    {
        // Waits are gaps between sorted times: events at 10, 12 and 30 ms get waits of 10, 2 and
        // 18.
        e.event.waitMs = e.ms - previous;
        previous = e.ms;
        s.events.push_back (e.event);
    }
    s.bpm = rng.chance (0.7) ? 120.0 : rng.real (60.0, 180.0);
    s.tailMs = rng.chance (0.5) ? 0.0 : rng.real (0.0, 500.0);
    s.updateNoteStats();
    return s;
}

void fillSet (PluginProcessor& p, uint64_t seed, int layers, int keysPerLayer, int notesPerClip)
{
    Rng rng (seed);
    std::array<KeyMap, numLayers> maps;
    for (int layer = 0; layer < layers; ++layer)
        for (int i = 0; i < keysPerLayer; ++i)
            maps[(size_t) layer][(size_t) ((i * 37 + layer * 11) % numKeys)] = randomClip (rng, notesPerClip);

    const auto lock = probe (p).holdEngine(); // swaps the prepared maps in
    for (int layer = 0; layer < layers; ++layer)
        std::swap (p.getKeyMap (layer), maps[(size_t) layer]);
    probe (p).placeScaleRefitPending (true);
}

juce::String stateText (PluginProcessor& p)
{
    // The chunk is the state document's text framed as the host helper frames it: a four-byte magic
    // number and a four-byte length before it, a zero byte after.
    juce::MemoryBlock chunk;
    p.getStateInformation (chunk);
    // For a 109-byte chunk this yields the 100 text bytes between the header and the zero.
    return juce::String::fromUTF8 (static_cast<const char*> (chunk.getData()) + 8, (int) chunk.getSize() - 9);
}

void NoteLedger::add (const test::TimedMessage& t)
{
    // Filled on first use because the in-class initializer zeroes the table, and zero is a valid
    // onset sample.
    if (! initialised)
    {
        for (auto& row : onset)
            row.fill (-1);
        initialised = true;
    }

    // last only moves forward, so later messages are compared with the highest sample seen, not
    // with the message that went back.
    if (t.sample < last)
        problems.push_back ("output goes back in time at " + std::to_string (t.sample) + ": " + test::describe (t.message));
    last = std::max (last, t.sample);

    const auto& m = t.message;
    if (! m.isNoteOnOrOff())
        return;

    auto& at = onset[(size_t) m.getChannel()][(size_t) m.getNoteNumber()];
    if (m.isNoteOn())
    {
        ++onsCounted;
        // The second onset replaces the first, so the next release closes the note.
        if (at >= 0)
            problems.push_back ("struck twice while sounding at " + std::to_string (t.sample) + " (onset "
                                + std::to_string (at) + "): " + test::describe (m));
        at = t.sample;
    }
    else if (at < 0)
    {
        // A release with nothing sounding is only counted, never reported.
        ++stray;
    }
    else
    {
        if (t.sample < at)
            problems.push_back ("release before its onset at " + std::to_string (t.sample) + ": " + test::describe (m));
        at = -1;
    }
}

void NoteLedger::addAll (const std::vector<test::TimedMessage>& messages, size_t from)
{
    // from lets a caller feed only the messages added since its last read.
    for (size_t i = from; i < messages.size(); ++i)
        add (messages[i]);
}

std::vector<std::pair<int, int>> NoteLedger::sounding() const
{
    std::vector<std::pair<int, int>> result;
    if (! initialised)
        return result;
    for (int ch = 1; ch <= numMidiChannels; ++ch)
        for (int note = 0; note < numKeys; ++note)
            if (onset[(size_t) ch][(size_t) note] >= 0)
                result.emplace_back (ch, note);
    return result;
}
} // namespace vexillo::proof
