#pragma once

#include "plugin/PluginProcessor.h"
#include "support/EngineHarness.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Material shared by the random-play, stress and fuzz tests: seeded random clips and sets, and a ledger
// that checks the note invariants of everything a processor sent.
namespace vexillo::proof
{
class Rng
{
public:
    explicit Rng (uint64_t seed) : engine (seed) {}

    int between (int low, int high) { return std::uniform_int_distribution<int> (low, high) (engine); }
    double real (double low, double high) { return std::uniform_real_distribution<double> (low, high) (engine); }
    bool chance (double p) { return std::bernoulli_distribution (p) (engine); }
    uint64_t next() { return engine(); }

private:
    std::mt19937_64 engine;
};

// A playable clip: numNotes notes of random pitch, velocity and channel, each released, with waits of up
// to maxWaitMs between events.
KeySequence randomClip (Rng& rng, int numNotes, double maxWaitMs = 120.0);

// Fills every key of the given layers with a clip of notesPerClip notes (engine clips, so the caller must
// not run blocks meanwhile). The keys of the modifier octave are filled too.
void fillSet (PluginProcessor& p, uint64_t seed, int layers, int keysPerLayer, int notesPerClip);

// The processor's whole saved state as text: what a refused input must leave unchanged.
juce::String stateText (PluginProcessor& p);

// Reads a stream of output messages and reports every broken note invariant: a note struck again while
// it sounds on its channel, a release before its onset, and output that goes back in time. A release with
// nothing sounding is allowed (bypass passes the host's releases through unchanged); it is only counted.
class NoteLedger
{
public:
    void add (const test::TimedMessage& t);
    void addAll (const std::vector<test::TimedMessage>& messages, size_t from = 0);

    const std::vector<std::string>& violations() const noexcept { return problems; }
    std::vector<std::pair<int, int>> sounding() const; // (channel, note)
    int strayReleases() const noexcept { return stray; }
    int64_t noteOnCount() const noexcept { return onsCounted; }

private:
    std::array<std::array<int64_t, numKeys>, numMidiChannels + 1> onset {}; // -1 = not sounding
    bool initialised = false;
    int64_t last = 0;
    int stray = 0;
    int64_t onsCounted = 0;
    std::vector<std::string> problems;
};
} // namespace vexillo::proof
