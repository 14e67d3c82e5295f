#pragma once

#include "plugin/PluginProcessor.h"
#include "support/EngineProbe.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vexillo::test
{
inline ClipEvent noteOnEvent (int note, double waitMs, int velocity = 100, int channel = 1)
{
    return { note, velocity, channel, true, waitMs, false };
}

inline ClipEvent noteOffEvent (int note, double waitMs, int channel = 1) { return { note, 0, channel, false, waitMs, false }; }

// Two notes one after the other: note for 250 ms, then note + 2 for 250 ms, then tailMs of silence.
inline KeySequence phrase (int note, double bpm = 120.0, double tailMs = 100.0)
{
    KeySequence s;
    s.events = { noteOnEvent (note, 0), noteOffEvent (note, 250), noteOnEvent (note + 2, 0), noteOffEvent (note + 2, 250) };
    s.bpm = bpm;
    s.tailMs = tailMs;
    s.updateNoteStats();
    return s;
}

inline std::string describeClip (const KeySequence& s)
{
    std::string text = "bpm " + std::to_string (s.bpm) + " tail " + std::to_string (s.tailMs) + ":";
    for (const auto& e : s.events)
        text += " " + std::string (e.noteOn ? "on" : "off") + std::to_string (e.note) + "/" + std::to_string (e.velocity)
                + "c" + std::to_string (e.channel) + "@" + std::to_string (e.waitMs) + (e.muted ? "m" : "");
    return text;
}

inline bool sameClip (const KeySequence& a, const KeySequence& b) { return describeClip (a) == describeClip (b); }

// Every clip of every layer, for comparing a processor before and after an operation and its undo.
inline std::array<KeyMap, numLayers> allClips (PluginProcessor& p)
{
    return { p.getKeyMap (0), p.getKeyMap (1), p.getKeyMap (2) };
}

// The (layer, key) pairs whose clips differ between two captures.
inline std::vector<std::pair<int, int>> differingKeys (const std::array<KeyMap, numLayers>& a,
                                                       const std::array<KeyMap, numLayers>& b)
{
    std::vector<std::pair<int, int>> keys;
    for (int layer = 0; layer < numLayers; ++layer)
        for (int key = 0; key < numKeys; ++key)
            if (! sameClip (a[(size_t) layer][(size_t) key], b[(size_t) layer][(size_t) key]))
                keys.emplace_back (layer, key);
    return keys;
}

// A processor with three layers shown whose blocks are run by hand, so that undo requests are served as
// the editor's are.
class ClipProcessorTest : public ::testing::Test
{
protected:
    EngineHarness harness;
    PluginProcessor& p = harness.processor();

    void SetUp() override { p.setVisibleLayerCount (3); }

    KeySequence& clipAt (int layer, int key)
    {
        return p.getKeyMap (layer)[(size_t) key];
    }

    size_t undoSteps() { return probe (p).historyDepth(); }

    void undo()
    {
        p.requestHistoryCommand (-1);
        harness.runBlocks (1);
    }
};
} // namespace vexillo::test
