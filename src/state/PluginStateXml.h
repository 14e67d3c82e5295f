#pragma once

#include "state/KeyMapXml.h"

#include <juce_core/juce_core.h>

#include <array>
#include <memory>

// The plug-in state chunk the host keeps with its project: the framing of copyXmlToBinary around one
// "VexilloState" document holding the settings attributes, what only the state carries (below) and the
// three layers' key maps. Plain data in and out: the processor takes the lock, copies and swaps.
// Any thread on data the caller owns; the processor calls them on the message thread.
namespace vexillo::state
{
constexpr const char* stateRootTag = "VexilloState";
constexpr int stateVersion = 5;
constexpr int oldestReadableStateVersion = 4;
constexpr int defaultVelLaneHeight = 34; // pixels
constexpr int maxVelLaneHeight = 300;    // pixels

// The most elements and attributes a state in the full parser's hands may hold: an event is an element
// with at most six attributes, a key one with three, a layer one, and the root's settings and names take
// a few hundred; all clips within the store's total fit with room to spare. A state the screen counts
// past this holds more events than the bounds allow, and is refused without being parsed.
constexpr size_t maxParsedStateNodes = 7 * clipbounds::maxStoredEvents + 4 * numLayers * numKeys + 65536;

// What the state carries beyond the settings and the clips, in its attribute order.
struct StateExtras
{
    std::array<int, numLayers> velLaneH { defaultVelLaneHeight, defaultVelLaneHeight, defaultVelLaneHeight };
    bool bypassed = false;
    juce::String presetName;
    juce::String presetFile; // a full path, or empty
};

// The root "VexilloState" with its version; the settings attributes go next, then writeStateExtras.
std::unique_ptr<juce::XmlElement> createStateRoot();

// Adds velLaneH0..2, "bypassed", "presetName" and "presetFile", in that order.
void writeStateExtras (juce::XmlElement& root, const StateExtras& extras);

// Replaces dest with the chunk of root (which has attributes and no children) and the three layers, as
// copyXmlToBinary writes the tree of them, printed without building it.
void writeStateChunk (const juce::XmlElement& root, const std::array<KeyMap, numLayers>& maps, juce::MemoryBlock& dest);

// The document of a chunk. A chunk as writeStateChunk prints it comes back with its maps read without the
// tree; other text goes through the full parser. No root when the framing, the UTF-8 or the XML is
// refused. The root is not checked further: see isReadableState.
KeyMapXml::ReadDocument readStateChunk (const void* data, int sizeInBytes);

// True for a "VexilloState" root (any letter case) with a "version" of at least 4.
bool isReadableState (const juce::XmlElement* root);

// What the state carries beyond settings and clips, with defaults and clamps: lanes absent 34, else
// 0..300; bypass by the boolean rule, absent false; the preset file only when it is an absolute path.
StateExtras readStateExtras (const juce::XmlElement& root);

// Fills maps (passed as default clips) from the root's layer elements; layer 1 also from "KeysUpper",
// its name in older states. A missing layer stays as passed.
void readStateLayers (const juce::XmlElement& root, std::array<KeyMap, numLayers>& maps);
} // namespace vexillo::state
