// The key skin: the colours read out of the modifier key images (small SVGs written here), their cache in
// the renderer, the fallbacks, the recoloured icons and what the embedded design gives.

#include "views/KeySkin.h"
#include "views/VexilloKeyboard.h"

#include "figma/DesignFixture.h"
#include "figma/FigmaRenderer.h"

#include <gtest/gtest.h>

namespace
{
using vexillo::test::DesignFixture;

// Wraps a body in a 14 by 316 root SVG and parses it; every body in this file is dereferenced
// straight after, so each one must be well-formed XML.
std::unique_ptr<juce::XmlElement> svg (const juce::String& body)
{
    return juce::parseXML ("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"14\" height=\"316\">" + body + "</svg>");
}

// Two nested frames stacked at y 0 and y 158, each 158 high: the first has a rect of #ffd684 and
// two icon paints (#3d2a05, #8a6a20), the second a rect of #e0a11c and one white paint. It is
// reused below both as a direct body and inside a design file, where the cache test expects the
// second frame's rect as the active colour.
const juce::String twoFrames = "<svg x=\"0\" y=\"0\" width=\"14\" height=\"158\"><rect width=\"14\" height=\"158\" fill=\"#ffd684\"/>"
                               "<path d=\"M0 0 L4 4 Z\" fill=\"#3d2a05\"/><path d=\"M0 0 L4 4 Z\" fill=\"#8a6a20\"/></svg>"
                               "<svg x=\"0\" y=\"158\" width=\"14\" height=\"158\"><rect width=\"14\" height=\"158\" fill=\"#e0a11c\"/>"
                               "<path d=\"M0 0 L4 4 Z\" fill=\"#ffffff\"/></svg>";

// Each nested frame becomes one pair, in document order, so index 0 is the frame at y 0.
TEST (KeySkin, ReadsBackgroundAndContrastFromEachFrame)
{
    const auto doc = svg (twoFrames);
    const auto pairs = analyseModifierColours (*doc);
    ASSERT_EQ (pairs.size(), 2u);
    EXPECT_EQ (pairs[0].first, juce::Colour (0xffffd684u)) << "the rect is the background";
    EXPECT_EQ (pairs[0].second, juce::Colour (0xff3d2a05u)) << "the darker of two icon colours contrasts most";
    EXPECT_EQ (pairs[1].first, juce::Colour (0xffe0a11cu));
    EXPECT_EQ (pairs[1].second, juce::Colour (0xffffffffu));
}

TEST (KeySkin, FrameRulesForPaintsWithoutARectOrASecondColour)
{
    struct Case
    {
        const char* what;
        const char* body;
        juce::uint32 background, contrast;
    };
    // Each row is one drawing passed through analyseFrameColours. The fourth row shows the
    // contrast is picked by how far it differs from the background, so #707070, though earlier,
    // loses to #000000. The last row shows that with no paint at all both colours come back fully
    // transparent.
    const Case cases[] = {
        { "a lone bright fill gets black", "<path d=\"M0 0\" fill=\"#ffeeaa\"/>", 0xffffeeaa, 0xff000000 },
        { "a lone dark fill gets white", "<path d=\"M0 0\" fill=\"#203040\"/>", 0xff203040, 0xffffffff },
        { "without a rect the first paint is the background",
          "<path d=\"M0 0\" fill=\"#808080\" stroke=\"#000000\"/><circle r=\"1\" fill=\"#ffffff\"/>", 0xff808080, 0xff000000 },
        { "the paint differing most wins, not the first", "<rect fill=\"#808080\"/><path fill=\"#707070\"/><path fill=\"#000000\"/>",
          0xff808080, 0xff000000 },
        { "paint inside defs does not count", "<defs><rect fill=\"#ff0000\"/></defs><path fill=\"#102030\"/>", 0xff102030,
          0xffffffff },
        { "repeated background colour only: its opposite", "<rect fill=\"#fafafa\"/><path fill=\"#fafafa\"/>", 0xfffafafa,
          0xff000000 },
        { "no paint: transparent", "<path d=\"M0 0\" fill=\"none\"/>", 0x00000000, 0x00000000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto doc = svg (c.body);
        const auto pair = analyseFrameColours (*doc);
        EXPECT_EQ (pair.first, juce::Colour (c.background));
        EXPECT_EQ (pair.second, juce::Colour (c.contrast));
    }

    // analyseModifierColours splits only on nested svg frames. With none, or with just one as in
    // the second drawing, the whole drawing gives a single pair, whose background is still the
    // rect's #ffd980 even though that rect sits inside the frame.
    const auto single = svg ("<rect fill=\"#ffd980\"/><path fill=\"#000000\"/>");
    EXPECT_EQ (analyseModifierColours (*single).size(), 1u) << "no nested frames: one drawing, one pair";
    const auto oneNested = svg ("<svg><rect fill=\"#ffd980\"/></svg><path fill=\"#00ff00\"/>");
    const auto pairs = analyseModifierColours (*oneNested);
    ASSERT_EQ (pairs.size(), 1u) << "fewer than two frames: the whole drawing";
    EXPECT_EQ (pairs[0].first, juce::Colour (0xffffd980u));
}

TEST (KeySkin, FallsBackPerStateAndDarkensTheActiveColour)
{
    // The same darkened value is expected below for the undo key's active colour, although that
    // file's own background is #ffcc00, so the fallback darkens #ffd980 rather than the file's
    // colour.
    EXPECT_EQ (darkenedFallbackColour (juce::Colour (0xffffd980u)), juce::Colour ((juce::uint8) 137, 117, 69));

    DesignFixture design;
    // Three fixture files: an undo drawing with only one frame, a record drawing that cannot be
    // parsed, and a 16 px undo icon that is a black triangle with corners (1,1), (15,1) and
    // (15,15).
    design.add ("pno_key_modifier_undo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect fill=\"#ffcc00\"/><path fill=\"#222222\"/></svg>");
    design.add ("pno_key_modifier_record.svg", "<svg this is not xml");
    design.add ("mini_undo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"><path d=\"M1 1 L15 1 L15 15 Z\" fill=\"#000000\"/></svg>");
    auto renderer = design.makeRenderer();

    VexilloKeyboard keyboard;
    applyKeySkin (keyboard, *renderer);
    const auto& skin = keyboard.getSkin();

    // The first index picks the modifier key, filled here from the undo file at 1 and from the
    // record file at 0. The second index is the state, with 1 the active one that falls back.
    EXPECT_EQ (skin.modifierColours[1][0], juce::Colour (0xffffcc00u));
    EXPECT_EQ (skin.modifierIconColours[1][0], juce::Colour (0xff222222u));
    EXPECT_EQ (skin.modifierColours[1][1], juce::Colour ((juce::uint8) 137, 117, 69)) << "one frame: the active pair falls back";
    EXPECT_EQ (skin.modifierIconColours[1][1], juce::Colours::white);

    EXPECT_EQ (skin.modifierColours[0][0], juce::Colour (0xffff8080u)) << "unreadable file: fallback colours";
    EXPECT_EQ (skin.modifierIconColours[0][0], juce::Colours::black);
    // Because the failed result is not stored, a later skin pass reads the record file again
    // instead of reusing the fallback.
    EXPECT_EQ (renderer->keySkinColours.count ("pno_key_modifier_record.svg"), 0u) << "a failed analysis is not cached";

    // The icon is drawn in each state's contrast colour instead of black.
    ASSERT_NE (skin.modifierIcons[1][1], nullptr);
    // Drawn 16 onto 16 with stretchToFit, the triangle keeps its size and pixel (13, 3) lies
    // inside it, so the pixel shows the active icon colour, the white fallback.
    juce::Image icon (juce::Image::ARGB, 16, 16, true);
    {
        // The inner braces end the Graphics before the pixel is read.
        juce::Graphics g (icon);
        skin.modifierIcons[1][1]->drawWithin (g, { 0.0f, 0.0f, 16.0f, 16.0f }, juce::RectanglePlacement::stretchToFit, 1.0f);
    }
    EXPECT_EQ (icon.getPixelAt (13, 3), juce::Colours::white);
    EXPECT_EQ (skin.modifierIcons[0][0], nullptr) << "no icon file: nothing";
    EXPECT_TRUE (skin.keyImage (KeyImage::emptyWhite).empty()) << "missing key images: plain keys";
}

TEST (KeySkin, ASecondKeyboardReadsTheModifierColoursFromTheCache)
{
    DesignFixture design;
    design.add ("pno_key_modifier_undo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\">" + twoFrames + "</svg>");
    auto renderer = design.makeRenderer();

    VexilloKeyboard first, second;
    applyKeySkin (first, *renderer);
    // Lookups are counted after the first keyboard, so the second pass must add none: the
    // renderer, not the keyboard, holds the image and colour caches.
    const auto lookups = design.lookupsOf ("pno_key_modifier_undo.svg");
    applyKeySkin (second, *renderer);
    EXPECT_EQ (design.lookupsOf ("pno_key_modifier_undo.svg"), lookups) << "images and colours come from the renderer's caches";
    EXPECT_EQ (second.getSkin().modifierColours[1][1], juce::Colour (0xffe0a11cu));
    EXPECT_EQ (renderer->keySkinColours.at ("pno_key_modifier_undo.svg").size(), 2u);

    // The cache entry is replaced with one blue and yellow pair while the file still holds two
    // frames, so the third keyboard can only get blue from the cache.
    renderer->keySkinColours["pno_key_modifier_undo.svg"] = { { juce::Colours::blue, juce::Colours::yellow } };
    VexilloKeyboard third;
    applyKeySkin (third, *renderer);
    EXPECT_EQ (third.getSkin().modifierColours[1][0], juce::Colours::blue) << "the cache, not the file, decides";
}

TEST (KeySkin, TheEmbeddedDesignSkinsEveryKey)
{
    FigmaRenderer renderer;
    // No fixture is used here: load() reads the embedded design, so these expectations pin that
    // design's own values.
    ASSERT_TRUE (renderer.load());
    VexilloKeyboard keyboard;
    applyKeySkin (keyboard, renderer);
    const auto& skin = keyboard.getSkin();
    for (size_t i = 0; i < skin.keyImages.size(); ++i)
        EXPECT_EQ (skin.keyImages[i].size(), 2u) << i;
    for (size_t i = 0; i < skin.keysnapImages.size(); ++i)
        EXPECT_EQ (skin.keysnapImages[i].size(), 2u) << i;
    for (int i = 0; i < numModifierKeys; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (skin.modifierImages[(size_t) i].size(), 2u);
        EXPECT_NE (skin.modifierIcons[(size_t) i][0], nullptr);
        EXPECT_TRUE (skin.modifierColours[(size_t) i][1].isOpaque());
        EXPECT_NE (skin.modifierColours[(size_t) i][0], skin.modifierColours[(size_t) i][1]) << "pressed keys look pressed";
    }
    // This is the same background as the first frame of twoFrames.
    EXPECT_EQ (skin.modifierColours[1][0], juce::Colour (0xffffd684u)) << "the undo key's own yellow";
    EXPECT_NE (skin.lockImage, nullptr);
    EXPECT_EQ (skin.clipColour, juce::Colour (0xfff4b03cu));
    EXPECT_FLOAT_EQ (skin.inactiveOpacity, 0.8f);
    EXPECT_NE (skin.labelTypeface, nullptr);
}
} // namespace
