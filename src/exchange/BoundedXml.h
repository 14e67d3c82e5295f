#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Outside XML (clipboard text, dropped clip files) parsed within limits: JUCE's parser recurses once per
// nested element, so a document nested thousands deep would exhaust the message thread's stack, and a text
// of hundreds of megabytes would hold the thread for seconds. Any thread; pure.
namespace vexillo::exchange
{
// The deepest element nesting in text (the root counts 1), counted without parsing: comments, CDATA,
// processing instructions, declarations and quoted attribute values are skipped. Stops counting, and
// returns a value above limit, as soon as limit is passed.
int xmlNestingDepth (const char* text, size_t size, int limit);

// The document, or nullptr when the text is longer than maxBytes, nests deeper than maxDepth or does not
// parse as one complete document.
std::unique_ptr<juce::XmlElement> parseBoundedXml (const juce::String& text, size_t maxBytes, int maxDepth);
} // namespace vexillo::exchange
