#pragma once

#include <juce_core/juce_core.h>

// How the state, preset and settings readers turn attribute text into numbers. Any thread; pure.
namespace vexillo::attributes
{
// Reads like the C library's atoi: leading white space and a sign allowed, reading stops at the first
// non-digit, text without digits gives 0. Values beyond the int range saturate instead of overflowing.
int parseLeadingInt (juce::StringRef text) noexcept;

// Reads like juce::String::getDoubleValue; text that is not a number gives 0, and so does a result that
// is not finite ("nan", "inf", "1e400"), so no reader ever stores an infinity or a NaN.
double parseFiniteDouble (const juce::String& text) noexcept;

// The attribute read with parseLeadingInt, or absent when the element lacks it.
int readInt (const juce::XmlElement& element, juce::StringRef name, int absent);

// The attribute read with parseFiniteDouble, or absent when the element lacks it.
double readDouble (const juce::XmlElement& element, juce::StringRef name, double absent);

// True when the first character after white space is '1', 't', 'T', 'y' or 'Y'; absent when missing.
bool readBool (const juce::XmlElement& element, juce::StringRef name, bool absent);

// How deep elements may nest in a document from outside (state chunks, presets, key maps, the settings
// file, clip XML, clip files). JUCE's parser recurses once per level and overflows the stack somewhere
// near 37000 levels on an 8 MB stack, near 1000 on the 256 KB stacks some hosts restore state on; our
// writers nest four levels and exchanged clip formats a few dozen at most.
constexpr int maxNestingDepth = 128;

// One pass over a document's text, before it may reach JUCE's parser: false when the parser cannot be
// trusted with it. That is a document nesting elements deeper than maxDepth, a processing instruction
// after the first one or a document type declaration (on which the parser can hang or expand entities
// without bound), and markup the parser would read differently from the pass: an entity other than the
// five predefined ones and character references, a tag that is not a name with quoted attributes. No
// writer of ours produces any of these. Reading stops where the root element ends, as the parser's does.
// Any thread; no allocation.
bool isSafeToParse (const char* utf8Text, int maxDepth = maxNestingDepth) noexcept;

// Parses a whole XML document. JUCE's parser accepts a text cut off inside the root's opening tag as a
// complete element; such a text, which no writer of ours produces, is refused here like any other
// document that does not parse, so a truncated file or chunk never replaces a set-up with part of one.
// So is every text that isSafeToParse refuses, so the host's thread never runs out of stack.
std::unique_ptr<juce::XmlElement> parseCompleteDocument (const juce::String& text);
} // namespace vexillo::attributes
