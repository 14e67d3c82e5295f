#pragma once

// The four typefaces the design embeds. A build configured with VEXILLO_WITHOUT_DESIGN_FONTS carries none
// of them: its text falls back to a system font, so every test that measures or draws text fails there,
// and says why.

#include "figma/EmbeddedResources.h"

#include <juce_core/juce_core.h>

namespace vexillo::test
{
inline const juce::StringArray& designFontFileNames()
{
    static const juce::StringArray names { "DMSans-VariableFont_opsz,wght.ttf", "DMSans-Bold.ttf",
                                           "DMSans-Italic-VariableFont_opsz,wght.ttf",
                                           "Roboto-VariableFont_wdth,wght.ttf" };
    return names;
}

// The design fonts this build does not carry, by file name; empty in a normal build.
inline juce::StringArray missingDesignFonts()
{
    juce::StringArray missing;
    for (const auto& name : designFontFileNames())
        if (findEmbeddedResourceByFileName (name).data == nullptr)
            missing.add (name);
    return missing;
}

// What a test that needs the fonts says when they are missing.
inline juce::String missingDesignFontsNote()
{
    const auto missing = missingDesignFonts();
    if (missing.isEmpty())
        return {};
    return "this build lacks the design's fonts (" + missing.joinIntoString (", ")
         + "), so text falls back to a system font: run scripts/fetch-fonts.sh and configure again without "
           "VEXILLO_WITHOUT_DESIGN_FONTS";
}
} // namespace vexillo::test
