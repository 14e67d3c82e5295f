#include "exchange/BoundedXml.h"

namespace vexillo::exchange
{
std::unique_ptr<juce::XmlElement> parseBoundedXml (const juce::String& text, size_t maxBytes, int maxDepth, size_t maxNodes)
{
    if (text.getNumBytesAsUTF8() > maxBytes)
        return {};
    return vexillo::attributes::parseCompleteDocument (text, maxDepth, maxNodes);
}
} // namespace vexillo::exchange
