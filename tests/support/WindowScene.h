#pragma once

#include "plugin/PluginProcessor.h"

#include <vector>

// A musician's set for window tests and the README's picture: three layers of short phrases (bass lines,
// arpeggios and a lead on the main layer, chords on the second, drum patterns on the third), as if
// recorded at 120 BPM on a few MIDI channels, so the keyboards show clips of several colours and lengths
// and playing them gives the window something to follow.
namespace vexillo::test
{
// Stores the set with the editor's store call, one layer at a time (each call takes the engine mutex
// itself, so blocks may run meanwhile), empties the undo history and shows all three layers.
// Message thread.
void fillThreeLayerSet (PluginProcessor& processor);

// The keys of the layer that hold a clip in that set, in rising order.
std::vector<int> sceneKeys (int layer);
} // namespace vexillo::test
