#include "exchange/BoundedXml.h"

#include "processor/AttributeReading.h"

#include <cstring>

namespace vexillo::exchange
{
namespace
{
// The end of the construct that begins at p with the given opener, or end when it is not closed.
const char* skipPast (const char* p, const char* end, const char* closer)
{
    const size_t length = std::strlen (closer);
    for (; p + length <= end; ++p)
        if (std::memcmp (p, closer, length) == 0)
            return p + length;
    return end;
}

bool startsWith (const char* p, const char* end, const char* literal)
{
    const size_t length = std::strlen (literal);
    return (size_t) (end - p) >= length && std::memcmp (p, literal, length) == 0;
}
} // namespace

int xmlNestingDepth (const char* text, size_t size, int limit)
{
    const char* p = text;
    const char* const end = text + size;
    int depth = 0;
    int deepest = 0;

    while (p < end)
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        if (startsWith (p, end, "<!--"))
            p = skipPast (p + 4, end, "-->");
        else if (startsWith (p, end, "<![CDATA["))
            p = skipPast (p + 9, end, "]]>");
        else if (startsWith (p, end, "<?"))
            p = skipPast (p + 2, end, "?>");
        else if (startsWith (p, end, "<!"))
            p = skipPast (p + 2, end, ">");
        else if (startsWith (p, end, "</"))
        {
            p = skipPast (p + 2, end, ">");
            if (depth > 0)
                --depth;
        }
        else
        {
            // An opening tag: walk to its '>' past quoted values, which may hold '>' or "/>".
            ++p;
            char quote = 0;
            bool selfClosing = false;
            for (; p < end; ++p)
            {
                if (quote != 0)
                {
                    if (*p == quote)
                        quote = 0;
                }
                else if (*p == '"' || *p == '\'')
                    quote = *p;
                else if (*p == '>')
                {
                    selfClosing = p[-1] == '/';
                    ++p;
                    break;
                }
            }
            deepest = std::max (deepest, depth + 1);
            if (deepest > limit)
                return deepest;
            if (! selfClosing)
                ++depth;
        }
    }
    return deepest;
}

std::unique_ptr<juce::XmlElement> parseBoundedXml (const juce::String& text, size_t maxBytes, int maxDepth)
{
    const auto bytes = text.getNumBytesAsUTF8();
    if (bytes > maxBytes)
        return {};

    if (xmlNestingDepth (text.toRawUTF8(), bytes, maxDepth) > maxDepth)
        return {};

    return vexillo::attributes::parseCompleteDocument (text);
}
} // namespace vexillo::exchange
