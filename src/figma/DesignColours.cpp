/*
 * Turns the colour and alignment text of the design files into JUCE values. The theme, layout and
 * SVG parsers are separate entry points that share small helpers for splitting at commas,
 * stripping leading hashes and turning an opacity into an alpha byte. collectSvgColours walks an
 * XML tree and feeds each fill and stroke through parseSvgColour.
 */
#include "figma/DesignColours.h"

#include <cmath>
#include <cstdlib>

namespace
{
// The low 8 bits of a number truncated toward zero, as a C cast to an integer type would keep them; fmod
// keeps this exact for values far beyond the integer range.
juce::uint8 lowByteOfTruncated (double value)
{
    // NaN and infinities have no integer part, so they give 0.
    if (! std::isfinite (value))
        return 0;

    // For example, -1 gives fmod -1, which wraps to 255, and 300 gives 44; both match what a cast
    // keeps.
    auto low = std::fmod (std::trunc (value), 256.0);
    if (low < 0.0)
        low += 256.0;
    return (juce::uint8) (int) low;
}

// For example, 0.5 gives 127.5, which becomes 128, the even neighbour.
juce::uint8 roundedAlpha (float alpha)
{
    return (juce::uint8) (int) std::nearbyint (255.0f * alpha); // default rounding mode: halves to even
}

// Empty parts are kept: "1,,2" gives three parts, a trailing comma gives a final empty part, and
// empty text gives one empty part.
juce::StringArray splitAtCommas (const juce::String& text)
{
    juce::StringArray parts;
    int start = 0;

    for (;;)
    {
        const auto comma = text.indexOfChar (start, ',');
        if (comma < 0)
        {
            parts.add (text.substring (start));
            return parts;
        }
        parts.add (text.substring (start, comma));
        start = comma + 1;
    }
}

// Strips every leading '#', so "##ff0000" gives "ff0000"; the loop stops at the end because
// reading past the end gives 0.
juce::String withoutLeadingHashes (const juce::String& text)
{
    int i = 0;
    while (text[i] == '#')
        ++i;
    return text.substring (i);
}
} // namespace

juce::Colour parseThemeColour (const juce::String& text)
{
    if (text.startsWith ("rgba("))
    {
        // Drops "rgba(" and the last character, whatever it is; "rgba(10,20,30,0.5)" gives
        // "10,20,30,0.5".
        const auto parts = splitAtCommas (text.substring (5, text.length() - 1));

        if (parts.size() == 4)
        {
            auto channel = [] (const juce::String& part)
            { return (juce::uint8) (std::atol (part.trim().toRawUTF8()) & 0xff); };

            // Alpha 0.5 gives 127.5, which is truncated to 127, unlike parseHexColour's rounding;
            // channels keep their low byte, so 256 gives 0.
            const auto alpha = (float) std::atof (parts[3].trim().toRawUTF8());
            return juce::Colour (channel (parts[0]), channel (parts[1]), channel (parts[2]),
                                 lowByteOfTruncated ((double) alpha * 255.0));
        }
    }

    if (text.startsWith ("#") && text.length() == 7)
        return juce::Colour (0xff000000u | (juce::uint32) text.substring (1).getHexValue32());

    return juce::Colour (0x00000000u);
}

juce::Colour parseHexColour (const juce::String& text, float alpha)
{
    if (text.isEmpty())
        return juce::Colour (0x00000000u);

    // Six digits "112233" read as 0xff112233; eight digits "80112233" keep their own top byte
    // 0x80.
    const auto value = (juce::uint32) ("ff" + withoutLeadingHashes (text)).getHexValue32();

    // Alpha 0 or less, and NaN, fail both tests and stay 0.
    juce::uint8 a = 0;
    if (alpha >= 1.0f)
        a = (juce::uint8) (value >> 24);
    else if (alpha > 0.0f)
        a = roundedAlpha (alpha);

    return juce::Colour ((value & 0x00ffffffu) | ((juce::uint32) a << 24));
}

int parseTextAlign (const juce::String& text)
{
    if (text == "CENTER")
        return juce::Justification::horizontallyCentred | juce::Justification::top;
    if (text == "RIGHT")
        return juce::Justification::right | juce::Justification::top;
    return juce::Justification::left | juce::Justification::top;
}

bool parseSvgColour (const juce::String& text, juce::Colour& colour)
{
    const auto t = text.trim();

    if (t.isEmpty() || t.equalsIgnoreCase ("none") || t.startsWithIgnoreCase ("url"))
        return false;

    if (t.startsWith ("#"))
    {
        const auto digits = t.substring (1);

        if (digits.length() == 3)
        {
            juce::String doubled;
            // "#abc" becomes "aabbcc".
            for (auto c : { digits[0], digits[1], digits[2] })
                doubled << juce::String::charToString (c) << juce::String::charToString (c);
            colour = juce::Colour (0xff000000u | (juce::uint32) doubled.getHexValue32());
            return true;
        }
        if (digits.length() == 6)
        {
            colour = juce::Colour (0xff000000u | (juce::uint32) digits.getHexValue32());
            return true;
        }
        if (digits.length() == 8)
        {
            // Eight digits are read as 0xaarrggbb, with alpha first.
            colour = juce::Colour ((juce::uint32) digits.getHexValue32());
            return true;
        }
        return false;
    }

    // findColourForName answers every unknown name with the default, so ask twice with different defaults.
    const auto asBlack = juce::Colours::findColourForName (t, juce::Colour (0x00000000u));
    const auto asWhite = juce::Colours::findColourForName (t, juce::Colour (0x00ffffffu));
    if (asBlack != asWhite)
        return false;

    colour = asBlack;
    return true;
}

void collectSvgColours (const juce::XmlElement& element, std::vector<std::pair<juce::String, juce::Colour>>& out)
{
    for (auto* child : element.getChildIterator())
    {
        // The `continue` comes before the recursion, so a defs subtree is never visited.
        if (child->getTagName() == "defs")
            continue;

        juce::Colour colour;
        // One element can add two entries, fill first and then stroke.
        if (parseSvgColour (child->getStringAttribute ("fill"), colour))
            out.emplace_back (child->getTagName(), colour);
        if (parseSvgColour (child->getStringAttribute ("stroke"), colour))
            out.emplace_back (child->getTagName(), colour);

        // Recursion comes after the element's own entries, which gives depth-first document order.
        collectSvgColours (*child, out);
    }
}
