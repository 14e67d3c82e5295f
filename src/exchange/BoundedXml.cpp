#include "exchange/BoundedXml.h"

#include <cstring>

namespace vexillo::exchange
{
std::unique_ptr<juce::XmlElement> parseBoundedXml (const juce::String& text, size_t maxBytes, int maxDepth, size_t maxNodes)
{
    // Counted as stored: JUCE's own count decodes every character.
    if (std::strlen (text.toRawUTF8()) > maxBytes)
        return {};
    return vexillo::attributes::parseCompleteDocument (text, maxDepth, maxNodes);
}
} // namespace vexillo::exchange
