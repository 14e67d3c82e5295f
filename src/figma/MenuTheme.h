#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

// The look of every dropdown menu. Colours are ARGB; sizes are unscaled design pixels that each menu
// multiplies by its window's scale when it is shown. One process-wide instance (getMenuTheme) is filled
// from the design's theme by the renderer; message thread only, never locked.
struct MenuTheme
{
    MenuTheme();
    ~MenuTheme();
    MenuTheme (const MenuTheme&);
    MenuTheme& operator= (const MenuTheme&);

    juce::Colour bg { 0xffd4d4d4 };
    juce::Colour text { 0xff1d1d1f };
    juce::Colour border { 0xffc2c1c1 };
    juce::Colour hoverBg { 0x59007aff };
    juce::Colour hoverText { 0xffffffff };
    juce::Colour selectedBg { 0xff007aff };
    juce::Colour selectedText { 0xffffffff };
    juce::Colour selectedHoverBg { 0xff3399ff };
    juce::Colour disabledText { 0xff9e9e9e };
    juce::Colour scrollbarThumb { 0x33000000 };
    juce::Colour scrollbarTrack { 0x00000000 };
    int scrollbarWidth = 6;
    float fontSize = 12.0f;
    float headerFontSize = 10.0f;
    int itemHeight = 24;
    int headerHeight = 18;
    int separatorHeight = 9;
    int padding = 4;
    int leftPad = 18;
    int cornerRadius = 6;
    int shadowMargin = 16;
    juce::Typeface::Ptr typeface;
    juce::Typeface::Ptr boldTypeface;
};

// The process-wide menu theme, created with the defaults on first use. Message thread.
MenuTheme& getMenuTheme();

// How the theme reader turns the design's colour texts into colours and finds embedded faces; the
// renderer passes its own theme-colour parser and typeface lookup.
using ThemeColourParser = std::function<juce::Colour (const juce::String&)>;
using TypefaceLookup = std::function<juce::Typeface::Ptr (const juce::String& family, int weight)>;

// Reads the "menu" section (and the menu sizes of "fonts") of a parsed theme into a theme that starts
// from the defaults. Returns nothing when the root holds no "menu" object. Pure apart from the lookups.
std::optional<MenuTheme> readMenuTheme (const juce::var& themeRoot,
                                        const ThemeColourParser& parseColour,
                                        const TypefaceLookup& typefaceFor);

// readMenuTheme, then overwrites the whole process-wide theme with the result, so a key the theme lacks
// returns to its default. Returns whether there was a "menu" object. Message thread.
bool loadMenuTheme (const juce::var& themeRoot, const ThemeColourParser& parseColour, const TypefaceLookup& typefaceFor);
