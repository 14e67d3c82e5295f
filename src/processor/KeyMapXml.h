#pragma once

#include "processor/ClipData.h"

// Reading limits of the key-map XML. Waits and tails are capped so that no file can make the engine's
// millisecond-to-sample arithmetic overflow; an hour between two events is beyond any musical use.
namespace KeyMapXml
{
constexpr double minBpm = 1.0;
constexpr double maxBpm = 999.0;
constexpr double defaultBpm = 120.0;
constexpr double maxWaitMs = 3600000.0;
constexpr double maxTailMs = 3600000.0;

// Tags of the layer elements, layers 0, 1 and 2.
inline const char* const layerTags[numLayers] = { "Keys", "KeysUpper1", "KeysUpper2" };
} // namespace KeyMapXml

#include <string>

namespace KeyMapXml
{
// Appends the layer element as the one-line XML writer prints it (what writeKeyMap builds, then
// XmlElement::writeTo with a single-line format), byte for byte, without building the tree. Any thread.
void appendLayerText (std::string& out, const KeyMap& keys, const char* tag);

// Appends a double as an XML attribute value set from a double prints it.
void appendDouble (std::string& out, double value);
} // namespace KeyMapXml

#include <juce_core/juce_core.h>

#include <array>
#include <memory>

namespace KeyMapXml
{
// Reads a state document that is exactly in the one-line form the state writer prints: XML declaration,
// root named rootTag with plain attribute values, then the three layers in order with their keys and
// events as printed. Returns the root with its attributes only and fills maps as readKeyMap would; returns
// nullptr, with maps in any state, for every other text, which the caller then parses in full. Any thread.
std::unique_ptr<juce::XmlElement> parseWrittenState (const char* text, size_t size, const char* rootTag,
                                                     std::array<KeyMap, numLayers>& maps);
} // namespace KeyMapXml
