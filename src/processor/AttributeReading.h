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

// Parses a whole XML document. JUCE's parser accepts a text cut off inside the root's opening tag as a
// complete element; such a text, which no writer of ours produces, is refused here like any other
// document that does not parse, so a truncated file or chunk never replaces a set-up with part of one.
// A processing instruction after the XML declaration or a document type declaration, which no writer of
// ours produces and on which JUCE's parser can hang, is refused too.
std::unique_ptr<juce::XmlElement> parseCompleteDocument (const juce::String& text);
} // namespace vexillo::attributes
