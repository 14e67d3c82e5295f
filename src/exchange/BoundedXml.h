#pragma once

#include "state/AttributeReading.h"

#include <juce_core/juce_core.h>

#include <memory>

// Outside XML (clipboard text, dropped clip files) parsed within limits: a text of hundreds of megabytes
// would hold the message thread for seconds, and the state reader's screen (valid UTF-8, nesting depth,
// distinct names, declarations, markup the parser reads differently) keeps JUCE's recursive parser off
// anything it cannot be trusted with. Any thread; pure.
namespace vexillo::exchange
{
// The document, or nullptr when the text is longer than maxBytes, is not valid UTF-8, nests deeper than
// maxDepth, holds more than maxNodes elements, attributes and text runs, fails the state reader's screen
// or does not parse as one complete document.
std::unique_ptr<juce::XmlElement> parseBoundedXml (const juce::String& text, size_t maxBytes, int maxDepth,
                                                   size_t maxNodes = vexillo::attributes::unlimitedNodes);
} // namespace vexillo::exchange
