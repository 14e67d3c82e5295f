#pragma once

#include <juce_core/juce_core.h>

#include <limits>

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

// A file's bytes as text, read as juce::String::createStringFromData reads them (UTF-16 after its byte
// order mark, UTF-8 after an optional one, other bytes as Windows-1252), except that bytes holding only
// the UTF-8 mark give an empty text: JUCE reads one byte past them. Any thread.
juce::String textFromFileBytes (const void* data, size_t size);

// How deep elements may nest in a document from outside (state chunks, presets, key maps, the settings
// file, clip XML, clip files). JUCE's parser recurses once per level and overflows the stack somewhere
// near 37000 levels on an 8 MB stack, near 1000 on the 256 KB stacks some hosts restore state on; our
// writers nest four levels and exchanged clip formats a few dozen at most.
constexpr int maxNestingDepth = 128;

// How many different tag and attribute names one document from outside may use. JUCE keeps every tag and
// attribute name it parses in one sorted global pool and inserts each new one by moving the names after
// it, so a document's parse costs the square of its new names (300000 took half a minute). Our state,
// presets and clip XML use a few dozen names; a clip file from another program carries its device chain's
// parameters, each its own tag, a few thousand at most. 8192 new names cost JUCE's pool a few
// milliseconds.
constexpr int maxDistinctNames = 8192;

// No bound on the elements and attributes of a document beyond what its text holds.
constexpr size_t unlimitedNodes = std::numeric_limits<size_t>::max();

// One pass over a document's text, before it may reach JUCE's parser: false when the parser cannot be
// trusted with it. That is a document nesting elements deeper than maxDepth, using more than
// maxDistinctNames different tag and attribute names, holding more than maxNodes elements, attributes and
// text runs (what the parser builds one allocation or more for), a processing instruction after the
// first one or a document type declaration (on which the parser can hang or expand entities without
// bound), and markup the parser would read differently from the pass: an entity other than the five
// predefined ones and character references, a tag that is not a name with quoted attributes. No writer of
// ours produces any of these. Reading stops where the root element ends, as the parser's does. Any thread;
// allocates one table of the names seen (false when it cannot).
bool isSafeToParse (const char* utf8Text, int maxDepth = maxNestingDepth, size_t maxNodes = unlimitedNodes) noexcept;

// Parses a whole XML document. JUCE's parser accepts a text cut off inside the root's opening tag as a
// complete element; such a text, which no writer of ours produces, is refused here like any other
// document that does not parse, so a truncated file or chunk never replaces a set-up with part of one.
// So is every text that isSafeToParse refuses with these limits, so the host's thread never runs out of
// stack, and every text that is not valid UTF-8: JUCE's decoding trusts a lead byte's count of
// continuation bytes and would read past the end of the text.
std::unique_ptr<juce::XmlElement> parseCompleteDocument (const juce::String& text, int maxDepth = maxNestingDepth,
                                                         size_t maxNodes = unlimitedNodes);
} // namespace vexillo::attributes
