/*
 * Tests how a JSON theme's "menu" section becomes a MenuTheme. It covers the defaults of a fresh
 * theme, which keys fall to zero or transparent when absent and which keep their defaults, how
 * font sizes and fractions are read, which typefaces are requested, and when loading replaces the
 * process-wide theme. A local hex parser and a recording typeface lookup stand in for the
 * renderer's.
 */
#include "figma/MenuTheme.h"

#include <gtest/gtest.h>

namespace
{
// Stands in for the renderer's theme-colour parser: "#rrggbb" only, anything else transparent black.
juce::Colour parseHash (const juce::String& text)
{
    // Only a seven-character "#rrggbb" string is read, with full alpha added: "#202830" gives
    // 0xff202830, while "#123" or "none" give transparent black.
    if (text.startsWith ("#") && text.length() == 7)
        return juce::Colour ((juce::uint32) (0xff000000u | (juce::uint32) text.substring (1).getHexValue32()));
    return {};
}

juce::var parse (const char* json) { return juce::JSON::parse (juce::String (json)); }

struct LookupLog
{
    // Each requested family and weight, in call order.
    std::vector<std::pair<juce::String, int>> asked;
    TypefaceLookup lookup()
    {
        // The returned lookup refers to this log, so it must not be called after the log is gone.
        return [this] (const juce::String& family, int weight)
        {
            asked.emplace_back (family, weight);
            return juce::Typeface::Ptr();
        };
    }
};

// A complete menu section, so each case can remove or change one key.
constexpr const char* fullMenu = R"({
  "fonts": { "menuSize": 12, "menuHeaderSize": 10 },
  "menu": { "bg": "#202830", "text": "#e0e0e0", "border": "#3a4650", "hoverBg": "#3c9ef4",
            "hoverText": "#ffffff", "selectedBg": "#007aff", "selectedText": "#ffffff",
            "itemHeight": 26, "headerHeight": 18, "separatorHeight": 9, "padding": 5, "leftPad": 20,
            "cornerRadius": 7, "shadowMargin": 14 }
})";
} // namespace

TEST (MenuTheme, DefaultsMatchTheBuiltInLook)
{
    const MenuTheme t;
    EXPECT_EQ (t.bg, juce::Colour (0xffd4d4d4));
    EXPECT_EQ (t.hoverBg, juce::Colour (0x59007aff));
    EXPECT_EQ (t.scrollbarThumb, juce::Colour (0x33000000));
    EXPECT_EQ (t.scrollbarWidth, 6);
    EXPECT_EQ (t.fontSize, 12.0f);
    EXPECT_EQ (t.itemHeight, 24);
    EXPECT_EQ (t.shadowMargin, 16);
    EXPECT_EQ (t.typeface, nullptr);
}

TEST (MenuTheme, ReadsMenuSectionWithItsOwnDefaultRules)
{
    // Puts the given fonts text before a menu holding only bg and itemHeight plus the extra keys.
    // For example, with ("", "") yields {"menu": { "bg": "#202830", "itemHeight": 26 }} with no
    // fonts object.
    auto with = [] (const char* extraMenuKeys, const char* fonts = R"("fonts": { "menuSize": 12, "menuHeaderSize": 10 },)")
    {
        return juce::String ("{") + fonts + R"("menu": { "bg": "#202830", "itemHeight": 26 )" + extraMenuKeys + "}}";
    };

    // Sources, checks and names line up by index. The two with ("") entries are the same JSON,
    // checked once for keys always read and once for keys read only when present.
    const juce::String sources[] = {
        fullMenu,
        with (""),
        with (""),
        with (R"(, "hoverText": "none", "selectedHoverBg": "#123")"),
        with (R"(, "disabledText": "bad", "scrollbarTrack": "#102030", "scrollbarWidth": 9)"),
        with ("", R"("fonts": { "menuSize": 12 },)"),
        with ("", ""),
        with (R"(, "fontSize": 14)"),
        with (R"(, "fontSize": 13.5, "padding": 4.9)"),
    };
    const std::vector<std::function<void (const MenuTheme&)>> checks = {
        [] (const MenuTheme& t)
        {
            EXPECT_EQ (t.bg, juce::Colour (0xff202830));
            EXPECT_EQ (t.hoverBg, juce::Colour (0xff3c9ef4));
            EXPECT_EQ (t.itemHeight, 26);
            EXPECT_EQ (t.padding, 5);
            EXPECT_EQ (t.shadowMargin, 14);
            // fullMenu has no disabledText, so this is its default kept.
            EXPECT_EQ (t.disabledText, juce::Colour (0xff9e9e9e));
        },
        [] (const MenuTheme& t)
        {
            // Colours that are always read become transparent; sizes that are always read become 0.
            EXPECT_EQ (t.text, juce::Colour());
            EXPECT_EQ (t.border, juce::Colour());
            EXPECT_EQ (t.separatorHeight, 0);
            EXPECT_EQ (t.shadowMargin, 0);
        },
        [] (const MenuTheme& t)
        {
            // Those read only when present keep their defaults.
            EXPECT_EQ (t.scrollbarWidth, 6);
            EXPECT_EQ (t.scrollbarThumb, juce::Colour (0x33000000));
            EXPECT_EQ (t.hoverText, juce::Colour (0xffffffff));
        },
        [] (const MenuTheme& t)
        {
            EXPECT_EQ (t.hoverText, juce::Colour (0xffffffff));
            // "#123" has four characters, so it parses transparent and the default stays, as
            // hoverText's "none" does.
            EXPECT_EQ (t.selectedHoverBg, juce::Colour (0xff3399ff));
        },
        [] (const MenuTheme& t)
        {
            EXPECT_EQ (t.disabledText, juce::Colour()); // present: taken even when unusable
            EXPECT_EQ (t.scrollbarTrack, juce::Colour (0xff102030));
            EXPECT_EQ (t.scrollbarWidth, 9);
        },
        [] (const MenuTheme& t)
        {
            EXPECT_EQ (t.fontSize, 12.0f);
            // A fonts object without menuHeaderSize gives 0, whereas no fonts object at all (next
            // case) keeps the default 10.
            EXPECT_EQ (t.headerFontSize, 0.0f);
        },
        [] (const MenuTheme& t)
        {
            EXPECT_EQ (t.fontSize, 12.0f);
            EXPECT_EQ (t.headerFontSize, 10.0f);
        },
        [] (const MenuTheme& t) { EXPECT_EQ (t.fontSize, 14.0f); },
        [] (const MenuTheme& t)
        {
            EXPECT_EQ (t.fontSize, 13.5f);
            EXPECT_EQ (t.padding, 4); // integers truncate
        },
    };
    const char* names[] = { "full", "missing always-read keys", "missing optional keys", "transparent optional colours",
                            "present optional keys", "fonts without header size", "no fonts object",
                            "menu font size wins", "fractions" };

    for (size_t i = 0; i < checks.size(); ++i)
    {
        SCOPED_TRACE (names[i]);
        const auto t = readMenuTheme (juce::JSON::parse (sources[i]), parseHash, {});
        // Every source has a menu object, so a theme is expected each time.
        ASSERT_TRUE (t.has_value());
        checks[i] (*t);
    }
}

TEST (MenuTheme, LooksUpTheNamedFaceAndItsBold)
{
    LookupLog log;
    readMenuTheme (parse (fullMenu), parseHash, log.lookup());
    ASSERT_EQ (log.asked.size(), 2u);
    // With no fontFamily or fontWeight, the default family is asked for at 400 first, then its
    // bold at 700.
    EXPECT_EQ (log.asked[0], std::make_pair (juce::String ("DM Sans"), 400));
    EXPECT_EQ (log.asked[1], std::make_pair (juce::String ("DM Sans"), 700));

    LookupLog other;
    readMenuTheme (parse (R"({ "menu": { "fontFamily": "Roboto", "fontWeight": 500 } })"), parseHash, other.lookup());
    ASSERT_EQ (other.asked.size(), 2u);
    // A given family and weight replace both, and the bold request stays at 700.
    EXPECT_EQ (other.asked[0], std::make_pair (juce::String ("Roboto"), 500));
    EXPECT_EQ (other.asked[1], std::make_pair (juce::String ("Roboto"), 700));
}

TEST (MenuTheme, LoadOverwritesTheProcessThemeOnlyWhenThereIsAMenuSection)
{
    // getMenuTheme returns the process-wide theme by reference and loads overwrite it, so it is
    // saved here and written back at the end.
    const auto saved = getMenuTheme();

    EXPECT_TRUE (loadMenuTheme (parse (fullMenu), parseHash, {}));
    EXPECT_EQ (getMenuTheme().itemHeight, 26);

    // None of these yields a menu object: a string value, another section, and text that is not
    // JSON. Each load fails and leaves itemHeight at 26.
    for (auto* json : { R"({ "menu": "flat" })", R"({ "keyboard": {} })", "not json" })
    {
        SCOPED_TRACE (json);
        EXPECT_FALSE (loadMenuTheme (parse (json), parseHash, {}));
        EXPECT_EQ (getMenuTheme().itemHeight, 26);
    }

    // A later theme that lacks a key returns it to its default.
    EXPECT_TRUE (loadMenuTheme (parse (R"({ "menu": { "itemHeight": 22 } })"), parseHash, {}));
    // padding is always read, so its absence gives 0, while scrollbarWidth is read only when
    // present and returns to 6.
    EXPECT_EQ (getMenuTheme().padding, 0);
    EXPECT_EQ (getMenuTheme().scrollbarWidth, 6);

    getMenuTheme() = saved;
}
