/*
 * Pins the readers that turn design text into JUCE values: theme colours in rgba() or six-digit
 * hex form, layout hex with a separate alpha, text alignment names and SVG paint values. It also
 * covers the walk that gathers fill and stroke colours from an SVG tree. Each table case is traced
 * with its text, so a failing row names itself. For the theme and layout readers, unreadable text
 * gives 0x00000000, while the SVG reader reports failure and leaves its colour alone.
 */
#include "figma/DesignColours.h"

#include <gtest/gtest.h>

namespace
{
struct ColourCase
{
    const char* text;
    juce::uint32 argb;
};

TEST (DesignColours, ThemeColourForms)
{
    // Alpha is scaled by 255 and truncated: 0.2 gives 51 (0x33), and 0.35 gives 89.25, so 89
    // (0x59). 1.5 gives 382.5, so 382, whose low byte is 0x7e. Only exactly four parts, or the
    // six-digit hex form, are read.
    const ColourCase cases[] = {
        { "rgba(60,158,244,0.2)", 0x333c9ef4 },
        { "rgba(208,208,208,0.35)", 0x59d0d0d0 },
        { "rgba( 1 , 2 , 3 , 1 )", 0xff010203 },
        { "rgba(300,0,0,1)", 0xff2c0000 },  // red keeps its low 8 bits
        { "rgba(0,0,0,1.5)", 0x7e000000 },  // 382 keeps its low 8 bits
        { "rgba(12px,0,0,1)", 0xff0c0000 }, // read up to the first non-digit
        { "rgba(1,2,3)", 0x00000000 },      // three parts
        { "rgba(1,2,3,4,5)", 0x00000000 },
        { "#13202b", 0xff13202b },
        { "#fff", 0x00000000 },             // three digits are not a theme colour
        { "#ff13202b", 0x00000000 },        // nor are eight
        { "rgb(1,2,3)", 0x00000000 },
        { "", 0x00000000 },
        { "red", 0x00000000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (parseThemeColour (c.text).getARGB(), c.argb);
    }
}

TEST (DesignColours, LayoutHexColourTakesItsAlphaSeparately)
{
    struct Case
    {
        const char* text;
        float alpha;
        juce::uint32 argb;
    };
    // The given alpha acts as if clamped to 0..1 before scaling: 2.0 gives 0xff and -1.0 gives
    // 0x00.
    const Case cases[] = {
        { "#13202b", 1.0f, 0xff13202b },
        { "#13202b", 0.5f, 0x8013202b },    // 127.5 rounds to even
        { "13202b", 2.0f, 0xff13202b },
        { "##13202b", 1.0f, 0xff13202b },   // every leading "#" goes
        { "#13202b", 0.0f, 0x0013202b },
        { "#13202b", -1.0f, 0x0013202b },
        { "#8013202b", 1.0f, 0x8013202b },  // eight digits: the last eight count, own alpha kept
        { "", 1.0f, 0x00000000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.text) + " " + juce::String (c.alpha));
        EXPECT_EQ (parseHexColour (c.text, c.alpha).getARGB(), c.argb);
    }
}

TEST (DesignColours, TextAlignIsExactAndTopAligned)
{
    // Matching is case-sensitive. Only the upper-case names CENTER and RIGHT change the result,
    // and anything else, lower-case center and the empty string included, gets the same value as
    // LEFT.
    EXPECT_EQ (parseTextAlign ("CENTER"), 12);
    EXPECT_EQ (parseTextAlign ("RIGHT"), 10);
    EXPECT_EQ (parseTextAlign ("center"), 9);
    EXPECT_EQ (parseTextAlign ("LEFT"), 9);
    EXPECT_EQ (parseTextAlign (""), 9);
}

TEST (DesignColours, SvgPaint)
{
    struct Case
    {
        const char* text;
        bool read;
        juce::uint32 argb;
    };
    const Case cases[] = {
        { "#fff", true, 0xffffffff },
        { "#80ff0000", true, 0x80ff0000 },
        { "#102030", true, 0xff102030 },
        { " #102030 ", true, 0xff102030 },
        { "#ff00", false, 0 },
        { "NONE", false, 0 },
        { "url(#grad)", false, 0 },
        { "Red", true, 0xffff0000 },
        { "rgb(1,2,3)", false, 0 },
        { "notacolour", false, 0 },
        { "", false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Seeding with a colour no case produces shows whether a failed read left it alone.
        juce::Colour colour (0x12345678u);
        EXPECT_EQ (parseSvgColour (c.text, colour), c.read);
        EXPECT_EQ (colour.getARGB(), c.read ? c.argb : 0x12345678u); // untouched when nothing was read
    }
}

TEST (DesignColours, CollectSvgColoursSkipsDefsAndWalksDepthFirst)
{
    const auto onlyInDefs = juce::parseXML ("<svg><defs><rect fill=\"#ff0000\"/></defs></svg>");
    std::vector<std::pair<juce::String, juce::Colour>> out;
    // The only element sits inside defs, whose subtree is skipped, so out stays empty and can be
    // reused by the next call.
    collectSvgColours (*onlyInDefs, out);
    EXPECT_TRUE (out.empty());

    const auto nested = juce::parseXML (
        "<svg fill=\"#00ff00\"><g fill=\"#000000\"><rect fill=\"#ffffff\" stroke=\"red\"/></g>"
        "<path fill=\"none\" stroke=\"#123\"/></svg>");
    collectSvgColours (*nested, out);

    // The walk is depth first, with fill before stroke on each element: g's fill, rect's fill,
    // rect's stroke named red, then path's stroke #123 expanded to 0xff112233. The path's fill
    // none is not a colour and adds nothing.
    ASSERT_EQ (out.size(), 4u); // the root's own fill is not examined
    EXPECT_EQ (out[0].first, "g");
    EXPECT_EQ (out[0].second.getARGB(), 0xff000000u);
    EXPECT_EQ (out[1].first, "rect");
    EXPECT_EQ (out[1].second.getARGB(), 0xffffffffu);
    EXPECT_EQ (out[2].second.getARGB(), 0xffff0000u);
    EXPECT_EQ (out[3].first, "path");
    EXPECT_EQ (out[3].second.getARGB(), 0xff112233u);
}
} // namespace
