#include "figma/MenuTheme.h"

MenuTheme::MenuTheme() = default;
MenuTheme::~MenuTheme() = default;
MenuTheme::MenuTheme (const MenuTheme&) = default;
MenuTheme& MenuTheme::operator= (const MenuTheme&) = default;

namespace
{
// Deleted with JUCE's other shutdown objects, so the typefaces it holds are released before JUCE's leak
// counters are checked (a function-local static would outlive them). Message thread.
struct MenuThemeHolder : private juce::DeletedAtShutdown
{
    ~MenuThemeHolder() override { clearSingletonInstance(); }
    MenuTheme theme;
    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (MenuThemeHolder)
};
JUCE_IMPLEMENT_SINGLETON (MenuThemeHolder)
} // namespace

MenuTheme& getMenuTheme()
{
    return MenuThemeHolder::getInstance()->theme;
}

namespace
{
constexpr const char* defaultMenuFamily = "DM Sans";
constexpr int defaultMenuWeight = 400;
constexpr int boldWeight = 700;

// A key that exists and is not a method; absent keys read as the empty var.
bool isMenuThemeKeyPresent (const juce::DynamicObject& object, const char* key)
{
    return object.hasProperty (key) && ! object.getProperty (key).isMethod();
}

// Integers are read the way juce::var converts them: a number with a fraction truncates toward zero.
int readInt (const juce::DynamicObject& object, const char* key) { return (int) object.getProperty (key); }
} // namespace

std::optional<MenuTheme> readMenuTheme (const juce::var& themeRoot,
                                        const ThemeColourParser& parseColour,
                                        const TypefaceLookup& typefaceFor)
{
    auto* menu = themeRoot.getProperty ("menu", {}).getDynamicObject();
    if (menu == nullptr)
        return std::nullopt;

    MenuTheme t;
    auto colourOf = [&] (const char* key) { return parseColour (menu->getProperty (key).toString()); };

    // Colours the menus cannot do without are always taken, even when unusable (transparent black).
    t.bg = colourOf ("bg");
    t.text = colourOf ("text");
    t.border = colourOf ("border");
    t.hoverBg = colourOf ("hoverBg");
    t.selectedBg = colourOf ("selectedBg");
    t.selectedText = colourOf ("selectedText");

    // These keep their defaults unless the design gives a visible colour.
    for (auto [key, field] : { std::pair { "hoverText", &t.hoverText }, std::pair { "selectedHoverBg", &t.selectedHoverBg } })
        if (auto c = colourOf (key); c.getAlpha() != 0)
            *field = c;

    for (auto [key, field] : { std::pair { "disabledText", &t.disabledText },
                               std::pair { "scrollbarThumb", &t.scrollbarThumb },
                               std::pair { "scrollbarTrack", &t.scrollbarTrack } })
        if (isMenuThemeKeyPresent (*menu, key))
            *field = colourOf (key);

    if (isMenuThemeKeyPresent (*menu, "scrollbarWidth"))
        t.scrollbarWidth = readInt (*menu, "scrollbarWidth");

    t.itemHeight = readInt (*menu, "itemHeight");
    t.headerHeight = readInt (*menu, "headerHeight");
    t.separatorHeight = readInt (*menu, "separatorHeight");
    t.padding = readInt (*menu, "padding");
    t.leftPad = readInt (*menu, "leftPad");
    t.cornerRadius = readInt (*menu, "cornerRadius");
    t.shadowMargin = readInt (*menu, "shadowMargin");

    if (auto* fonts = themeRoot.getProperty ("fonts", {}).getDynamicObject())
    {
        t.fontSize = (float) readInt (*fonts, "menuSize");
        t.headerFontSize = (float) readInt (*fonts, "menuHeaderSize");
    }

    if (isMenuThemeKeyPresent (*menu, "fontSize"))
        t.fontSize = (float) (double) menu->getProperty ("fontSize");

    const auto family = isMenuThemeKeyPresent (*menu, "fontFamily") ? menu->getProperty ("fontFamily").toString()
                                                        : juce::String (defaultMenuFamily);
    const auto weight = isMenuThemeKeyPresent (*menu, "fontWeight") ? readInt (*menu, "fontWeight") : defaultMenuWeight;

    if (typefaceFor)
    {
        t.typeface = typefaceFor (family, weight);
        t.boldTypeface = typefaceFor (family, boldWeight);
    }

    return t;
}

bool loadMenuTheme (const juce::var& themeRoot, const ThemeColourParser& parseColour, const TypefaceLookup& typefaceFor)
{
    auto theme = readMenuTheme (themeRoot, parseColour, typefaceFor);
    if (! theme)
        return false;

    getMenuTheme() = *theme;
    return true;
}
