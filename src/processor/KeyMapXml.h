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
