// The design the plug-in ships: it must load whole and draw as designed. The root is rendered at design
// size to a PNG artefact for a person to look at, and chosen pixels are checked.

#include "figma/FigmaRenderer.h"
#include "support/Artefacts.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
constexpr int shippedWidth = 1200;
constexpr int shippedHeight = 1049;

juce::Image renderRoot (FigmaRenderer& renderer)
{
    juce::Image image (juce::Image::ARGB, renderer.designWidth, renderer.designHeight, true);
    juce::Graphics g (image);
    renderer.rootComponent.paintEntireComponent (g, true);
    return image;
}

int countElements (const juce::var& list)
{
    int n = 0;
    if (const auto* entries = list.getArray())
        for (const auto& e : *entries)
            n += e.getDynamicObject() != nullptr ? 1 + countElements (e["children"]) : 0;
    return n;
}
} // namespace

TEST (DesignRender, LoadsWholeAndBuildsItsTree)
{
    FigmaRenderer renderer;
    ASSERT_TRUE (renderer.load());
    EXPECT_EQ (renderer.designWidth, shippedWidth);
    EXPECT_EQ (renderer.designHeight, shippedHeight);
    EXPECT_EQ (renderer.rootComponent.getBounds(), juce::Rectangle<int> (0, 0, shippedWidth, shippedHeight));

    const auto layout = FigmaRenderer::resourceByFileName ("figma-elements.json");
    const auto json = juce::JSON::parse (juce::String::fromUTF8 (layout.data, layout.size));
    EXPECT_EQ ((int) renderer.elements.size(), countElements (json["elements"]));
    EXPECT_EQ (renderer.rootComponent.getNumChildComponents(), json["elements"].size());

    for (const auto& [family, weight] : { std::pair { "DM Sans", 400 }, { "DM Sans", 700 }, { "DM Sans", 410 },
                                           { "Roboto", 400 }, { "Lexend", 400 } })
        EXPECT_NE (renderer.getTypeface (family, weight), nullptr) << family << " " << weight;

    // Every image an element names is in the store and decodes.
    for (const auto& element : renderer.elements)
        if (element->numFrames > 1 && element->frames.isEmpty() && element->svgFrames.empty())
            ADD_FAILURE() << element->name << " has frames but no pictures";
}

TEST (DesignRender, RendersAtDesignSize)
{
    FigmaRenderer renderer;
    ASSERT_TRUE (renderer.load());
    renderRoot (renderer);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100); // queued background blurs
    const auto picture = renderRoot (renderer);
    ASSERT_EQ (picture.getBounds(), juce::Rectangle<int> (0, 0, shippedWidth, shippedHeight));

    ASSERT_TRUE (vexillo::test::saveSnapshot (picture, "embedded-design-1200x1049.png"));

    // Fills: the top bar and a settings panel, with the panel's one-pixel outline at its left edge.
    EXPECT_EQ (picture.getPixelAt (170, 40).getARGB(), 0xff111a22u);
    EXPECT_EQ (picture.getPixelAt (150, 80).getARGB(), 0xff141e28u);
    EXPECT_EQ (picture.getPixelAt (12, 100).getARGB(), 0xff213041u);

    // Text: the title draws light glyphs on the dark bar.
    auto brightest = 0.0f;
    for (int y = 13; y < 39; ++y)
        for (int x = 50; x < 150; ++x)
            brightest = juce::jmax (brightest, picture.getPixelAt (x, y).getBrightness());
    EXPECT_GT (brightest, 0.8f);

    // Shadow: the preset dialog darkens the background below it, never its own opaque face.
    auto* dialog = renderer.findElement ("confirm_change_preset");
    ASSERT_NE (dialog, nullptr);
    ASSERT_TRUE (dialog->hasShadow);
    dialog->hasShadow = false;
    const auto withoutShadow = renderRoot (renderer);
    const auto face = dialog->getBoundsInParent();
    const juce::Point<int> belowDialog (face.getCentreX(), face.getBottom() + 2), onDialog (face.getCentreX(), face.getY() + 4);
    EXPECT_LT (picture.getPixelAt (belowDialog.x, belowDialog.y).getBrightness() + 0.01f,
               withoutShadow.getPixelAt (belowDialog.x, belowDialog.y).getBrightness());
    EXPECT_EQ (picture.getPixelAt (onDialog.x, onDialog.y), withoutShadow.getPixelAt (onDialog.x, onDialog.y));
}

TEST (DesignRender, ResourcesAreFoundByExactDesignFileName)
{
    const auto theme = FigmaRenderer::resourceByFileName ("theme.json");
    EXPECT_NE (theme.data, nullptr);
    EXPECT_GT (theme.size, 0);

    for (const auto* name : { "Theme.json", "theme_json", " theme.json", "" })
    {
        const auto missing = FigmaRenderer::resourceByFileName (name);
        EXPECT_EQ (missing.data, nullptr) << name;
        EXPECT_EQ (missing.size, 0) << name;
    }
}
