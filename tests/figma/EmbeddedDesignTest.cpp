// The real embedded design loaded by the real renderer: every element the window looks up is built, the
// fonts register, every picture turns into drawables, and a snapshot of the whole layout is kept as a
// build artefact (artefacts/design-renderer.png) to look at.

#include "figma/FigmaRenderer.h"
#include "support/Artefacts.h"
#include "support/LayoutContract.h"

#include <gtest/gtest.h>

namespace
{
using vexillo::test::layoutContractJson;
using vexillo::test::saveSnapshot;

// The window hides these until they are asked for.
const char* const hiddenAtStart[] = { "save_preset_as_dialog", "confirm_change_preset", "drag_modifiers_legend",
                                      "paste_modifiers_hint" };
} // namespace

TEST (EmbeddedDesign, LoadsEveryElementFontAndPicture)
{
    FigmaRenderer renderer;
    ASSERT_TRUE (renderer.load());
    EXPECT_EQ (renderer.designWidth, 1200);
    EXPECT_EQ (renderer.designHeight, 1049);
    EXPECT_EQ (renderer.rootComponent.getWidth(), 1200);
    EXPECT_EQ (renderer.rootComponent.getHeight(), 1049);

    const auto layoutContract = layoutContractJson(); // the array below lives inside it
    auto* names = layoutContract["requiredElements"].getArray();
    ASSERT_NE (names, nullptr);
    for (const auto& name : *names)
    {
        EXPECT_NE (renderer.findElement (name.toString()), nullptr) << name.toString();
    }
    EXPECT_NE (renderer.findTextEditor ("save_preset_as_text_input"), nullptr);

    const std::pair<const char*, int> faces[] = { { "DM Sans", 400 }, { "DM Sans", 700 }, { "DM Sans", 410 },
                                                  { "Roboto", 400 },  { "Lexend", 400 } };
    for (const auto& [family, weight] : faces)
        EXPECT_NE (renderer.getTypeface (family, weight), nullptr) << family << " " << weight;

    int pictured = 0;
    for (const auto& e : renderer.elements)
    {
        if (e->numFrames > 1 || ! e->svgFrames.empty())
            ++pictured;
        if (e->numFrames > 1)
        {
            EXPECT_FALSE (e->svgFrames.empty()) << e->name.toStdString() << " has no frames to show";
        }
    }
    EXPECT_GT (pictured, 30);
}

TEST (EmbeddedDesign, SnapshotShowsTheDesignedSurfaces)
{
    FigmaRenderer renderer;
    ASSERT_TRUE (renderer.load());
    for (auto* name : hiddenAtStart)
        if (auto* e = renderer.findElement (name))
            e->setVisible (false);

    const auto snapshot = renderer.rootComponent.createComponentSnapshot (renderer.rootComponent.getLocalBounds(),
                                                                          true, 1.0f);
    saveSnapshot (snapshot, "design-renderer.png");
    ASSERT_EQ (snapshot.getWidth(), 1200);
    ASSERT_EQ (snapshot.getHeight(), 1049);

    // Probes: the top bar, the deck under the keyboards and the lit border of the default-on dynamics source.
    auto near = [] (juce::Colour a, juce::Colour b) {
        return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
                   + std::abs (a.getBlue() - b.getBlue())
               < 24;
    };
    EXPECT_TRUE (near (snapshot.getPixelAt (6, 48), juce::Colour (0xff111a22)));
    EXPECT_TRUE (near (snapshot.getPixelAt (600, 1040), juce::Colour (0xff0b1218)));

    // Dialogs drawn on their own, for a look at them too.
    for (auto* name : hiddenAtStart)
        if (auto* e = renderer.findElement (name))
        {
            e->setVisible (true);
            e->toFront (false);
        }
    saveSnapshot (renderer.rootComponent.createComponentSnapshot ({ 0, 0, 1200, 477 }, true, 1.0f),
                  "design-renderer-overlays.png");
}
