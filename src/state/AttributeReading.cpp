#include "state/AttributeReading.h"

#include "state/DistinctNames.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <strings.h>
#include <cctype>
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

juce::String textFromFileBytes (const void* data, size_t size)
{
    if (size == 3 && juce::CharPointer_UTF8::isByteOrderMark (data))
        return {};
    return juce::String::createStringFromData (data, (int) std::min (size, (size_t) std::numeric_limits<int>::max()));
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

namespace
{
// The pass follows JUCE's reader: where the reader recurses into an element, the pass counts a level,
// and wherever the two could read the bytes differently (an entity that the reader resolves by jumping
// to the next ';', a stray character inside a tag), the pass refuses rather than guess.
struct DocumentScreen
{
    const char* p;
    const char* const first; // the first '<': the only place a processing instruction may stand
    const int maxDepth;
    const size_t maxNodes;
    int depth = 0;
    size_t nodes = 0;
    DistinctNames names;

    static bool isSpace (char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

    // JUCE's identifier characters; any byte of a multi-byte character counts too, which can only make
    // the pass see a longer name where the reader stops with an error.
    static bool isNameChar (char c) noexcept
    {
        const auto u = (unsigned char) c;
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-'
               || u == ':' || u == '.' || u >= 0x80;
    }

    static bool startsWith (const char* at, const char* literal) noexcept
    {
        return std::strncmp (at, literal, std::strlen (literal)) == 0;
    }

    // Moves past the end marker; false when the text ends first.
    bool skipPast (const char* endMarker) noexcept
    {
        const auto* end = std::strstr (p, endMarker);
        if (end == nullptr)
            return false;
        p = end + std::strlen (endMarker);
        return true;
    }

    // p on '&': the predefined entities and character references the reader resolves in place.
    bool skipEntity() noexcept
    {
        ++p;
        for (const auto* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            if (strncasecmp (p, name, std::strlen (name)) == 0)
            {
                p += std::strlen (name);
                return true;
            }
        }
        if (*p != '#')
            return false;
        ++p;
        const bool hex = *p == 'x' || *p == 'X';
        if (hex)
            ++p;
        const auto* digits = p;
        while (hex ? std::isxdigit ((unsigned char) *p) != 0 : (*p >= '0' && *p <= '9'))
            ++p;
        const auto count = p - digits;
        if (count == 0 || count > (hex ? 8 : 12) || *p != ';')
            return false;
        ++p;
        return true;
    }

    // Space and comments, which the reader skips between a tag's parts.
    bool skipSpace() noexcept
    {
        for (;;)
        {
            while (isSpace (*p))
                ++p;
            if (! startsWith (p, "<!--"))
                return true;
            p += 4;
            if (! skipPast ("-->"))
                return false;
        }
    }

    // p on the first character of a tag or attribute name: moves past it; false when it is not a name,
    // or is one name too many. Each counts as one node, as the parser builds one for it.
    bool readName() noexcept
    {
        if (! isNameChar (*p))
            return false;
        const auto* const start = p;
        while (isNameChar (*p))
            ++p;
        return names.add (start, (size_t) (p - start)) && countNode();
    }

    bool countNode() noexcept { return ++nodes <= maxNodes; }

    // p just after '<' of a start tag; counts the level when the tag opens an element.
    bool readStartTag() noexcept
    {
        while (isSpace (*p))
            ++p;
        if (! readName())
            return false;

        for (;;)
        {
            if (! skipSpace())
                return false;
            if (p[0] == '/' && p[1] == '>')
            {
                p += 2;
                return true;
            }
            if (*p == '>')
            {
                ++p;
                return ++depth <= maxDepth;
            }
            if (! readName())
                return false;
            if (! skipSpace() || *p++ != '=' || ! skipSpace())
                return false;
            const char quote = *p++;
            if (quote != '"' && quote != '\'')
                return false;
            while (*p != quote)
            {
                if (*p == 0)
                    return false;
                if (*p != '&')
                    ++p;
                else if (! skipEntity())
                    return false;
            }
            ++p;
        }
    }

    // Up to the end of the root element (or of the text).
    bool readRoot() noexcept
    {
        for (;;)
        {
            // Text inside the root that is not only white space becomes a text element of its own.
            bool text = false;
            while (*p != 0 && *p != '<')
            {
                text = text || ! isSpace (*p);
                if (*p == '&' && depth > 0)
                {
                    if (! skipEntity())
                        return false;
                }
                else
                {
                    ++p;
                }
            }
            if (text && depth > 0 && ! countNode())
                return false;
            if (*p == 0)
                return true;

            if (p[1] == '?')
            {
                if (p != first || ! skipPast ("?>"))
                    return false;
            }
            else if (startsWith (p, "<!--"))
            {
                p += 4;
                if (! skipPast ("-->"))
                    return true;
            }
            else if (startsWith (p, "<![CDATA["))
            {
                p += 9;
                if (depth == 0 || ! skipPast ("]]>"))
                    return depth > 0;
                if (! countNode())
                    return false;
            }
            else if (p[1] == '/')
            {
                // The reader closes at the next '>', whatever stands before it.
                if (depth == 0 || ! skipPast (">"))
                    return depth > 0;
                if (--depth == 0)
                    return true;
            }
            else
            {
                ++p;
                const int before = depth;
                if (! readStartTag())
                    return false;
                if (depth == before && before == 0)
                    return true; // a root that closes itself
            }
        }
    }
};
} // namespace

bool isSafeToParse (const char* utf8Text, int maxDepth, size_t maxNodes) noexcept
{
    const char* const first = std::strchr (utf8Text, '<');
    if (first == nullptr)
        return true;

    DocumentScreen screen { first, first, maxDepth, maxNodes, 0, 0, {} };
    if (! screen.names.allocate() || ! screen.readRoot())
        return false;

    // Past the root the reader stops; a processing instruction or document type there is still refused.
    for (const char* c = std::strchr (screen.p, '<'); c != nullptr; c = std::strchr (c + 1, '<'))
        if (c[1] == '?' || (c[1] == '!' && strncasecmp (c + 2, "DOCTYPE", 7) == 0))
            return false;
    return true;
}

std::unique_ptr<juce::XmlElement> parseCompleteDocument (const juce::String& text, int maxDepth, size_t maxNodes)
{
    // A juce::String keeps whatever bytes it was made from (clipboard text arrives so), so it is checked.
    const auto* const utf8 = text.toRawUTF8();
    const auto bytes = std::strlen (utf8);
    if (bytes > (size_t) std::numeric_limits<int>::max() || ! juce::CharPointer_UTF8::isValidString (utf8, (int) bytes))
        return {};
    auto last = bytes;
    while (last > 0 && juce::CharacterFunctions::isWhitespace (utf8[last - 1]))
        --last;
    if (last == 0 || utf8[last - 1] != '>' || ! isSafeToParse (utf8, maxDepth, maxNodes))
        return {};
    return juce::parseXML (text);
}
} // namespace vexillo::attributes
