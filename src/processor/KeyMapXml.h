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
