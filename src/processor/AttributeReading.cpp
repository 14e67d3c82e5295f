#include "processor/AttributeReading.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vexillo::attributes
{
int parseLeadingInt (juce::StringRef text) noexcept
{
    auto p = text.text;

    // The C library's white space: space, tab, line feed, vertical tab, form feed, carriage return.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (*p++ == '-');

    constexpr int64_t limit = (int64_t) std::numeric_limits<int>::max() + 1;
    int64_t value = 0;
    while (*p >= '0' && *p <= '9')
    {
        if (value < limit)
            value = value * 10 + (*p - '0');
        ++p;
    }

    if (negative)
        return (int) -std::min (value, limit);
    return (int) std::min (value, limit - 1);
}

namespace
{
// JUCE's reader multiplies the exponent into a signed int, which overflows on ten or more digits. Such an
// exponent means an infinity or a zero anyway: it is shortened to eight nines, which still does.
juce::String withBoundedExponent (const juce::String& text)
{
    constexpr int maxExponentDigits = 8;
    auto p = text.getCharPointer();
    while (! p.isEmpty() && *p != 'e' && *p != 'E')
        ++p;
    if (p.isEmpty())
        return text;

    auto digits = p + 1;
    if (*digits == '+' || *digits == '-')
        ++digits;
    while (*digits == '0')
        ++digits;
    auto end = digits;
    int count = 0;
    while (end.isDigit())
    {
        ++end;
        ++count;
    }
    if (count <= maxExponentDigits)
        return text;

    return juce::String (text.getCharPointer(), digits) + juce::String::repeatedString ("9", maxExponentDigits)
           + juce::String (end);
}
} // namespace

double parseFiniteDouble (const juce::String& text) noexcept
{
    const auto value = withBoundedExponent (text).getDoubleValue();
    return std::isfinite (value) ? value : 0.0;
}

int readInt (const juce::XmlElement& element, juce::StringRef name, int absent)
{
    if (! element.hasAttribute (name))
        return absent;
    return parseLeadingInt (element.getStringAttribute (name));
}

double readDouble (const juce::XmlElement& element, juce::StringRef name, double absent)
{
    if (! element.hasAttribute (name))
        return absent;
    return parseFiniteDouble (element.getStringAttribute (name));
}

bool readBool (const juce::XmlElement& element, juce::StringRef name, bool absent)
{
    return element.getBoolAttribute (name, absent);
}

std::unique_ptr<juce::XmlElement> parseCompleteDocument (const juce::String& text)
{
    if (! text.trimEnd().endsWithChar ('>'))
        return {};

    // JUCE's parser never returns from a processing instruction followed by text inside an element
    // ("<a><?x?>b</a>"), and it expands entities that a document type declares, without bound. Our writers
    // put one processing instruction only, the XML declaration in front of the root, and no document
    // type: a document with anything more is refused before it reaches the parser. One pass over the
    // bytes, no copies: state documents run to megabytes.
    const char* const first = std::strchr (text.toRawUTF8(), '<');
    for (const char* c = first; c != nullptr; c = std::strchr (c + 1, '<'))
    {
        if ((c[1] == '?' && c != first)
            || (c[1] == '!' && strncasecmp (c + 2, "DOCTYPE", 7) == 0))
            return {};
    }

    return juce::parseXML (text);
}
} // namespace vexillo::attributes
