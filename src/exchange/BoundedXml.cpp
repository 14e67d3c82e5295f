#include "exchange/BoundedXml.h"

#include "processor/AttributeReading.h"

namespace vexillo::exchange
{
std::unique_ptr<juce::XmlElement> parseBoundedXml (const juce::String& text, size_t maxBytes, int maxDepth)
{
    if (text.getNumBytesAsUTF8() > maxBytes || ! vexillo::attributes::isSafeToParse (text.toRawUTF8(), maxDepth))
        return {};
    return vexillo::attributes::parseCompleteDocument (text);
}
} // namespace vexillo::exchange
