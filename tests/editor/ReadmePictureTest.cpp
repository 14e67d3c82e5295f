// The README's picture of the window: three layers holding a musician's set, keys playing on every layer,
// one key's clip open in its note-editor strip. Rendered at 1x (the file the README shows) and at 2x (to
// check that a HiDPI screen draws the same window sharper) into the test artefacts; the README's copy is
// docs/window.png, refreshed by copying build/artefacts/readme-window.png over it.

#include "editor/PluginEditor.h"
#include "support/EngineProbe.h"
#include "plugin/PluginProcessor.h"
#include "support/DesktopCheck.h"
#include "support/EngineHarness.h"
#include "support/TempDocuments.h"
#include "support/WindowScene.h"

#include <gtest/gtest.h>

#include "support/XTestInput.h"

namespace
{
// Plays blocks in step with the window's timer for a while of audio time.
void play (vexillo::test::EngineHarness& h, double ms)
{
    const auto end = h.position() + h.samplesForMs (ms);
    while (h.position() < end)
    {
        h.runBlocks (1);
        vexillo::test::runFor (4);
    }
}

// How much of the image differs from its most common colour: a blank or half-drawn window scores low.
double drawnShare (const juce::Image& image)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    const auto background = pixels.getPixelColour (2, image.getHeight() / 2);
    int differing = 0, total = 0;
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3, ++total)
            differing += pixels.getPixelColour (x, y) != background ? 1 : 0;
    return (double) differing / total;
}
} // namespace

TEST (ReadmePicture, WindowWithThreeLayersClipsPlayingAndAnOpenStrip)
{
    // The picture is the window at its design size, which it takes only on a screen it fits on with room
    // to spare; on a smaller one the window shrinks to the screen and the picture with it.
    if (const auto why = vexillo::test::desktopUnavailableReason(); why.isNotEmpty())
        GTEST_SKIP() << why;

    vexillo::test::TempDocuments documents;
    vexillo::test::EngineHarness h (48000.0, 256);
    auto& p = h.processor();
    vexillo::test::fillThreeLayerSet (p);

    PluginEditor editor (p);
    vexillo::test::runFor (100);
    ASSERT_EQ (editor.getVisibleKeyboardCount(), 3);

    // The lead phrase of the main layer open in its strip; keys playing on all three layers.
    editor.strips().openKeyInStrip (72, 0);
    p.getKeyboardState (0).noteOn (1, 36, 0.8f);
    p.getKeyboardState (0).noteOn (1, 72, 0.8f);
    p.getKeyboardState (1).noteOn (1, 63, 0.7f);
    p.getKeyboardState (2).noteOn (1, 62, 0.9f);
    play (h, 1450.0);
    for (auto* board : { editor.getLayerKeyboard (1), editor.getLayerKeyboard (2) })
        ASSERT_NE (board, nullptr);
    editor.getLayerKeyboard (1)->setSelectedKeys ({ 63, 65 });
    vexillo::test::runFor (60);

    const auto picture = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    const auto sharp = editor.createComponentSnapshot (editor.getLocalBounds(), true, 2.0f);
    vexillo::test::saveSnapshot (picture, "readme-window.png");
    vexillo::test::saveSnapshot (sharp, "readme-window@2x.png");
    // The strip's corner at 2x, pixel for pixel, to look at the sharpness.
    vexillo::test::saveSnapshot (sharp.getClippedImage ({ 0, 1400, 1000, 600 }), "readme-window@2x-detail.png");

    EXPECT_EQ (picture.getBounds(), juce::Rectangle<int> (0, 0, 1200, 1049));
    EXPECT_EQ (sharp.getBounds(), juce::Rectangle<int> (0, 0, 2400, 2098));
    EXPECT_GT (drawnShare (picture), 0.5);
    EXPECT_GT (drawnShare (sharp), 0.5);

    for (auto* state : { &p.getKeyboardState (0), &p.getKeyboardState (1), &p.getKeyboardState (2) })
        state->allNotesOff (1);
    h.runBlocks (2);
}
