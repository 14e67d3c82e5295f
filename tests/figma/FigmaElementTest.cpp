#include "figma/FigmaElement.h"
#include "figma/ImageEffects.h"
#include "figma/EmbeddedResources.h"
#include "support/DesignFonts.h"
#include "support/MouseEvents.h"

#include <gtest/gtest.h>

namespace
{
using vexillo::test::eventAt;

std::unique_ptr<FigmaElement> elementWithFrames (int numFrames, int w = 20, int h = 20)
{
    auto e = std::make_unique<FigmaElement>();
    e->numFrames = numFrames;
    e->designBounds = { 0, 0, w, h };
    e->setBounds (e->designBounds);
    return e;
}

juce::Image render (juce::Component& c, juce::Rectangle<int> area)
{
    juce::Image out (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    juce::Graphics g (out);
    g.setOrigin (-area.getX(), -area.getY());
    c.paintEntireComponent (g, true);
    return out;
}
} // namespace

TEST (FigmaElement, FrameTableAcrossHoverPressAndToggle)
{
    struct Case
    {
        int numFrames;
        bool on;
        int idle, hovered, pressed; // pressed means hovered and pressed
    };
    const Case cases[] = {
        { 1, false, 7, 7, 7 },   { 2, false, 0, 0, 0 },   { 2, true, 1, 1, 1 },     { 3, false, 0, 2, 1 },
        { 3, true, 0, 2, 1 },    { 4, false, 0, 2, 2 },   { 4, true, 1, 3, 3 },     { 6, false, 0, 4, 2 },
        { 6, true, 1, 5, 3 },    { 5, true, 7, 7, 7 },    { 7, false, 7, 7, 7 },    { 128, true, 7, 7, 7 },
        { 201, false, 7, 7, 7 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.numFrames) + (c.on ? " on" : " off"));
        const auto initial = 7; // other counts keep whatever frame was set
        EXPECT_EQ (frameForState (c.numFrames, false, false, c.on, initial), c.idle);
        EXPECT_EQ (frameForState (c.numFrames, true, false, c.on, initial), c.hovered);
        EXPECT_EQ (frameForState (c.numFrames, true, true, c.on, initial), c.pressed);
    }
}

TEST (FigmaElement, MouseDrivesThreeFrameElement)
{
    auto e = elementWithFrames (3);
    e->mouseEnter (eventAt (*e, 5, 5));
    EXPECT_EQ (e->currentFrame, 2);
    e->mouseDown (eventAt (*e, 5, 5));
    EXPECT_EQ (e->currentFrame, 1);
    e->mouseExit (eventAt (*e, 50, 50));
    EXPECT_EQ (e->currentFrame, 0); // leaving clears the press too
    EXPECT_FALSE (e->pressed);
}

TEST (FigmaElement, FiveAndSevenFrameElementsIgnoreTheMouse)
{
    for (int n : { 5, 7 })
    {
        auto e = elementWithFrames (n);
        e->currentFrame = 3;
        e->mouseEnter (eventAt (*e, 1, 1));
        e->mouseDown (eventAt (*e, 1, 1));
        e->mouseUp (eventAt (*e, 1, 1));
        e->mouseExit (eventAt (*e, 99, 99));
        EXPECT_EQ (e->currentFrame, 3) << n;
        EXPECT_FALSE (e->on) << n;
    }
}

TEST (FigmaElement, ClickTogglesAndReportsValue)
{
    struct Case
    {
        int numFrames;
        bool manualToggle;
        std::vector<float> reported; // three clicks
    };
    const Case cases[] = {
        { 2, false, { 1.0f, 0.0f, 1.0f } }, { 4, false, { 1.0f, 0.0f, 1.0f } }, { 6, false, { 1.0f, 0.0f, 1.0f } },
        { 3, false, { 0.0f, 0.0f, 0.0f } }, { 2, true, { 0.0f, 0.0f, 0.0f } },  { 6, true, { 0.0f, 0.0f, 0.0f } },
        { 1, false, { 0.0f, 0.0f, 0.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.numFrames) + (c.manualToggle ? " manual" : ""));
        auto e = elementWithFrames (c.numFrames);
        e->manualToggle = c.manualToggle;
        std::vector<float> reported;
        e->onValueChange = [&] (FigmaElement* from, float v)
        {
            EXPECT_EQ (from, e.get());
            reported.push_back (v);
        };

        for (int i = 0; i < 3; ++i)
        {
            e->mouseDown (eventAt (*e, 1, 1));
            e->mouseUp (eventAt (*e, 500, 500)); // the release counts wherever the pointer is
        }

        EXPECT_EQ (reported, c.reported);
        if (c.manualToggle)
        {
            EXPECT_FALSE (e->on);
            EXPECT_EQ (e->currentFrame, 0);
        }
    }
}

TEST (FigmaElement, MouseUpCallbackReplacesValueChange)
{
    for (int n : { 1, 2 })
    {
        auto e = elementWithFrames (n);
        int ups = 0, values = 0, downs = 0;
        e->onMouseUp = [&] (FigmaElement*, const juce::MouseEvent&) { ++ups; };
        e->onValueChange = [&] (FigmaElement*, float) { ++values; };
        e->onMouseDown = [&] (FigmaElement* from, const juce::MouseEvent&)
        {
            ++downs;
            EXPECT_EQ (from->pressed, from->numFrames > 1); // the press state is set first
        };
        e->mouseDown (eventAt (*e, 1, 1));
        e->mouseUp (eventAt (*e, 1, 1));
        EXPECT_EQ (downs, 1) << n;
        EXPECT_EQ (ups, 1) << n;
        EXPECT_EQ (values, 0) << n;
        if (n == 2)
        {
            EXPECT_TRUE (e->on); // toggled before the callback
        }
    }
}

TEST (FigmaElement, KnobDragWithAndWithoutShift)
{
    struct Case
    {
        int dragPixels; // upwards
        bool shift;
        int frame;
    };
    const Case cases[] = {
        { 100, false, 100 }, { 200, false, 200 }, { 500, false, 200 }, { 100, true, 25 },
        { 400, true, 100 },  { -50, false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.dragPixels) + (c.shift ? " shift" : ""));
        auto e = elementWithFrames (201);
        std::vector<float> values;
        int downs = 0, drags = 0;
        e->onValueChange = [&] (FigmaElement*, float v) { values.push_back (v); };
        e->onMouseDown = [&] (FigmaElement*, const juce::MouseEvent&) { ++downs; };
        e->onMouseDrag = [&] (FigmaElement*, const juce::MouseEvent&) { ++drags; };

        const auto mods = c.shift ? juce::ModifierKeys (juce::ModifierKeys::shiftModifier) : juce::ModifierKeys();
        e->mouseDown (eventAt (*e, 10, 600, mods));
        e->mouseDrag (eventAt (*e, 10, 600 - c.dragPixels, mods));
        EXPECT_EQ (e->currentFrame, c.frame);
        EXPECT_EQ (downs + drags, 0); // knob mode reports only values

        if (c.frame != 0)
        {
            ASSERT_EQ (values.size(), 1u);
            EXPECT_NEAR (values[0], (float) c.frame / 200.0f, 1e-6f);
        }
        else
        {
            EXPECT_TRUE (values.empty()); // no frame change, no report
        }
        e->mouseUp (eventAt (*e, 10, 0));
        EXPECT_EQ (values.size(), c.frame != 0 ? 1u : 0u); // the release reports nothing in knob mode
    }

    EXPECT_FLOAT_EQ (knobValueForDrag (100, 0.25f, 50, false), 0.5f);
    EXPECT_FLOAT_EQ (knobValueForDrag (100, 0.25f, 300, false), 0.0f);
}

TEST (FigmaElement, KnobDragStartsFromTheCurrentFrame)
{
    auto e = elementWithFrames (201);
    e->currentFrame = 150;
    e->mouseDown (eventAt (*e, 0, 100));
    e->mouseDrag (eventAt (*e, 0, 120)); // 20 pixels down: -0.1
    EXPECT_EQ (e->currentFrame, 130);
}

TEST (FigmaElement, HoverSpreadsToElementAncestors)
{
    auto panel = elementWithFrames (4, 100, 100);
    // Far off every screen, so the real pointer (which window tests move) can never be over it.
    panel->setTopLeftPosition (-100000, -100000);
    juce::Component plain; // not an element: skipped, the walk goes on past it
    plain.setBounds (0, 0, 100, 100);
    auto button = elementWithFrames (3);
    panel->addAndMakeVisible (plain);
    plain.addAndMakeVisible (*button);

    button->mouseEnter (eventAt (*button, 1, 1));
    EXPECT_TRUE (panel->hovered);
    EXPECT_EQ (panel->currentFrame, 2);

    // The pointer is nowhere near this off-screen panel, so leaving the button clears it too.
    button->mouseExit (eventAt (*button, 1, 1));
    EXPECT_FALSE (panel->hovered);
    EXPECT_EQ (panel->currentFrame, 0);

    auto single = elementWithFrames (1);
    panel->addAndMakeVisible (*single);
    single->mouseEnter (eventAt (*single, 1, 1));
    EXPECT_TRUE (panel->hovered); // a one-frame child still spreads hover upwards
    EXPECT_FALSE (single->hovered);
}

TEST (FigmaElement, HitTestOverride)
{
    auto e = elementWithFrames (2);
    EXPECT_TRUE (e->hitTest (1, 1));
    e->hitTestOverride = [] (int x, int) { return x > 10; };
    EXPECT_FALSE (e->hitTest (1, 1));
    EXPECT_TRUE (e->hitTest (11, 1));
}

TEST (FigmaElement, TextBoxRules)
{
    struct Case
    {
        const char* what;
        bool dynamicText, hasBox, plain;
        int justification;
        float fontHeight;
        juce::Rectangle<int> expected;
        bool truncates = false;
    };
    // Component 120 x 40, design 100 x 30, text box (10, 4, 50, 20).
    const Case cases[] = {
        { "no box", true, false, true, 9, 12.0f, { 0, 0, 120, 40 } },
        { "dynamic plain", true, true, true, 9, 12.0f, { 10, 4, 90, 20 + 3 } },
        { "dynamic plain tall", true, true, true, 9, 24.4f, { 10, 4, 90, 24 + 5 } },
        { "dynamic over image, left", true, true, false, 9, 12.0f, { 10, 8, 90, 12 } },
        { "dynamic over image, centred", true, true, false, 12, 12.0f, { -30, 8, 130, 12 } },
        { "dynamic over image, right", true, true, false, 10, 12.0f, { 0, 8, 60, 12 } },
        { "static plain", false, true, true, 9, 12.0f, { 10, 4, 50, 20 } },
        { "static plain, font as tall as design", false, true, true, 9, 30.0f, { 10, 4, 65, 20 } },
        { "static over fill", false, true, false, 9, 13.0f, { 10, 8, 50, 13 } },
        // Truncating text keeps to the box's width whatever its alignment; its height follows the rules above.
        { "truncating, dynamic over image, centred", true, true, false, 12, 12.0f, { 10, 8, 50, 12 }, true },
        { "truncating, dynamic over image, right", true, true, false, 10, 12.0f, { 10, 8, 50, 12 }, true },
        { "truncating, dynamic plain", true, true, true, 9, 12.0f, { 10, 4, 50, 20 + 3 }, true },
        { "truncating, static plain", false, true, true, 9, 12.0f, { 10, 4, 50, 20 }, true },
        { "truncating, no box", true, false, false, 12, 12.0f, { 0, 0, 120, 40 }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TextBoxInput in;
        in.width = 120;
        in.height = 40;
        in.designWidth = 100;
        in.designHeight = 30;
        in.dynamicText = c.dynamicText;
        in.hasTextBounds = c.hasBox;
        in.plain = c.plain;
        in.textBounds = { 10, 4, 50, 20 };
        in.justification = c.justification;
        in.fontHeight = c.fontHeight;
        in.truncatesInBox = c.truncates;
        EXPECT_EQ (textBoxFor (in), c.expected);
    }
}

// The preset name's line: the design's bold face at 15 pixels in a box 208 pixels wide. A name too long for
// it is cut before the star of unsaved changes, so the star still shows; what comes back fits the box as
// drawText lays it out, so drawText cuts nothing more.
TEST (FigmaElement, CutTextKeepsItsMarkAfterTheEllipsis)
{
    ASSERT_TRUE (vexillo::test::missingDesignFonts().isEmpty()) << vexillo::test::missingDesignFontsNote();
    const auto bold = findEmbeddedResourceByFileName ("DMSans-Bold.ttf");
    const auto font = makeDesignFont (juce::Typeface::createSystemTypefaceFor (bold.data, (size_t) bold.size), 15.0f);
    constexpr float width = 208.0f;
    const juce::String longName ("Warm Evening Strings with a Slow Attack and a Long Release Tails"); // 64 characters
    ASSERT_EQ (longName.length(), 64);

    // The widest name that fits alone but not with the star: the star alone tips it over.
    juce::String tipping;
    for (int n = 1; n <= longName.length() && font.getStringWidthFloat (longName.substring (0, n)) <= width; ++n)
        tipping = longName.substring (0, n);
    ASSERT_GT (font.getStringWidthFloat (tipping + "*"), width + 1.0f);

    struct Case
    {
        const char* what;
        juce::String text, mark;
        bool cut; // else the text comes back as it is
    };
    const Case cases[] = {
        { "short name with its star", "Mine*", "*", false },
        { "long name with its star", longName + "*", "*", true },
        { "name that fits only without the star", tipping + "*", "*", true },
        { "long name without the star: drawText's own cut", longName, "*", false },
        { "no mark to keep", longName + "*", {}, false },
        { "the mark alone", "*", "*", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto shown = textKeepingEnding (c.text, c.mark, font, width);
        if (! c.cut)
        {
            EXPECT_EQ (shown, c.text);
            continue;
        }

        EXPECT_TRUE (shown.endsWith ("...*")) << shown;
        const auto kept = shown.dropLastCharacters (4);
        EXPECT_TRUE (c.text.startsWith (kept)) << shown;
        EXPECT_LE (font.getStringWidthFloat (shown), width);
        // The longest start of the name that fits: one more character would not.
        const auto longer = c.text.substring (0, kept.length() + 1) + "...*";
        EXPECT_GT (font.getStringWidthFloat (longer), width) << longer;

        juce::GlyphArrangement drawn;
        drawn.addCurtailedLineOfText (font, shown, 0.0f, 0.0f, width, true);
        ASSERT_EQ (drawn.getNumGlyphs(), shown.length()) << "drawText would cut it again";
        EXPECT_EQ (drawn.getGlyph (drawn.getNumGlyphs() - 1).getCharacter(), (juce::juce_wchar) '*');
    }
}

TEST (FigmaElement, DropShadowMarginsAndNoShadowUnderOpaquePixels)
{
    auto e = elementWithFrames (1, 10, 10);
    e->image = juce::Image (juce::Image::ARGB, 10, 10, true);
    e->image.clear ({ 0, 0, 10, 10 }, juce::Colours::white);
    e->hasShadow = true;
    e->shadow = juce::DropShadow (juce::Colours::black, 1, {});

    render (*e, { -10, -10, 30, 30 });
    const auto& mask = e->getShadowMask();
    EXPECT_EQ (e->getShadowMaskMargin(), 4); // sigma 0.5, half 2, pad 2 + 0 + 2
    ASSERT_EQ (mask.getBounds(), juce::Rectangle<int> (0, 0, 18, 18));

    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ (mask.getPixelAt (4 + x, 4 + y).getAlpha(), 0) << x << "," << y;
    EXPECT_GT (mask.getPixelAt (3, 8).getAlpha(), 0);  // just left of the element
    EXPECT_EQ (mask.getPixelAt (0, 8).getAlpha(), 0);  // beyond the 2-tap reach

    // Drawn: the shadow darkens the pixels around the element, never the element itself.
    const auto picture = render (*e, { -5, -5, 20, 20 });
    EXPECT_EQ (picture.getPixelAt (10, 10).getARGB(), 0xffffffffu);
    EXPECT_GT (picture.getPixelAt (4, 10).getAlpha(), 0);
}

TEST (FigmaElement, ShadowMaskGeometry)
{
    juce::Image content (juce::Image::ARGB, 10, 10, true);
    content.clear ({ 2, 2, 6, 6 }, juce::Colours::white);
    content.setPixelAt (0, 0, juce::Colour (0x01ffffffu)); // alpha 1: not covered

    struct Case
    {
        int radius, spread;
        juce::Point<int> offset;
        int margin;
    };
    const Case cases[] = { { 1, 0, {}, 4 }, { 4, 0, { 3, 3 }, 8 }, { 2, 3, { -2, 1 }, 8 }, { 2, -3, {}, 5 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.radius) + " " + juce::String (c.spread));
        const auto result = makeDropShadowMask (content, c.radius, c.offset, c.spread);
        EXPECT_EQ (result.margin, c.margin);
        EXPECT_EQ (result.mask.getWidth(), 10 + 2 * c.margin);

        // Where the mask lands under the element's covered pixels, it is clear.
        for (int y = 2; y < 8; ++y)
            for (int x = 2; x < 8; ++x)
                ASSERT_EQ (result.mask.getPixelAt (c.margin - c.offset.x + x, c.margin - c.offset.y + y).getAlpha(), 0);

        // And it is there just outside the covered area, on the side the offset does not hide.
        EXPECT_GT (result.mask.getPixelAt (c.margin + 1 - c.offset.x, c.margin + 5 - c.offset.y).getAlpha(), 0);
    }

    // The uncovered corner pixel casts nothing: without it the corner region of the mask stays empty.
    const auto plain = makeDropShadowMask (content, 1, {}, 0);
    EXPECT_EQ (plain.mask.getPixelAt (4, 4).getAlpha(), 0);
}

TEST (FigmaElement, RasterFrameDrawsAtTheElementOpacityWhateverColourCameBefore)
{
    // The graphics context draws images at the alpha of its current colour, which the fill or the shadow
    // has just set; the picture itself must still come out at the element's own opacity.
    struct Case
    {
        const char* what;
        juce::uint32 fill;
        bool shadow;
        float opacity;
        int alpha; // of the picture's centre pixel, white
    };
    const Case cases[] = {
        { "plain", 0x00000000u, false, 1.0f, 255 },
        { "over a faint fill", 0x40ff0000u, false, 1.0f, 255 },
        { "with a faint shadow", 0x00000000u, true, 1.0f, 255 },
        { "half opacity", 0x00000000u, false, 0.5f, 128 },
        { "half opacity with a faint shadow", 0x00000000u, true, 0.5f, 128 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto e = elementWithFrames (1, 10, 10);
        e->image = juce::Image (juce::Image::ARGB, 10, 10, true);
        e->image.clear ({ 0, 0, 10, 10 }, juce::Colours::white);
        e->fill = juce::Colour (c.fill);
        e->opacity = c.opacity;
        e->hasShadow = c.shadow;
        e->shadow = juce::DropShadow (juce::Colour (0x40000000u), 2, {});

        const auto centre = render (*e, { 0, 0, 10, 10 }).getPixelAt (5, 5);
        EXPECT_NEAR (centre.getAlpha(), c.alpha, 1);
        EXPECT_EQ (centre.getRed(), 255);
        EXPECT_EQ (centre.getGreen(), 255);
    }
}

TEST (FigmaElement, InnerShadowDrawsFullyWhateverColourCameBefore)
{
    // An SVG frame leaves the context's colour as the fill or the shadow set it; the inner shadow drawn
    // after it must not take that colour's alpha.
    auto bottomEdgeWith = [] (juce::uint32 fill, bool shadow)
    {
        auto e = elementWithFrames (1, 10, 10);
        e->svgFrames.push_back (juce::Drawable::createFromSVG (*juce::parseXML (
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10" fill="#ffffff"/></svg>)")));
        e->fill = juce::Colour (fill);
        e->hasShadow = shadow;
        e->shadow = juce::DropShadow (juce::Colour (0x40000000u), 2, {});
        e->hasInnerShadow = true;
        e->innerShadowColour = juce::Colours::black;
        e->innerShadowRadius = 2;
        e->innerShadowOffsetY = 4;
        return render (*e, { 0, 0, 10, 10 }).getPixelAt (5, 9);
    };

    const auto plain = bottomEdgeWith (0x00000000u, false);
    ASSERT_LT (plain.getRed(), 200); // the edge is darkened
    EXPECT_EQ (bottomEdgeWith (0x40ff0000u, false), plain);
    EXPECT_EQ (bottomEdgeWith (0x00000000u, true), plain);
}

TEST (FigmaElement, BackgroundElementDrawsNoShadow)
{
    auto e = elementWithFrames (1, 10, 10);
    e->image = juce::Image (juce::Image::ARGB, 10, 10, true);
    e->image.clear ({ 0, 0, 10, 10 }, juce::Colours::white);
    e->hasShadow = true;
    e->isBg = true;
    e->shadow = juce::DropShadow (juce::Colours::black, 3, { 2, 2 });

    const auto picture = render (*e, { -10, -10, 30, 30 });
    EXPECT_EQ (picture.getPixelAt (21, 21).getAlpha(), 0);
    EXPECT_FALSE (e->getShadowMask().isValid());
}

TEST (FigmaElement, InnerShadowFallsOppositeTheOffset)
{
    juce::Image content (juce::Image::ARGB, 20, 20, true);
    content.clear (content.getBounds(), juce::Colours::white);

    const auto inner = makeInnerShadow (content, juce::Colours::black, 2, 0, 4);
    ASSERT_EQ (inner.getBounds(), content.getBounds());
    EXPECT_GT (inner.getPixelAt (10, 19).getAlpha(), 100); // bottom edge darkened
    EXPECT_EQ (inner.getPixelAt (10, 0).getAlpha(), 0);    // top edge clear
    EXPECT_EQ (inner.getPixelAt (10, 10).getAlpha(), 0);
}

TEST (FigmaElement, BoxBlurSpreadsEvenly)
{
    juce::Image img (juce::Image::SingleChannel, 9, 9, true);
    img.setPixelAt (4, 4, juce::Colours::white);
    boxBlurSingleChannel (img, 1);
    EXPECT_EQ (img.getPixelAt (3, 4).getAlpha(), img.getPixelAt (5, 4).getAlpha());
    EXPECT_EQ (img.getPixelAt (4, 3).getAlpha(), img.getPixelAt (4, 5).getAlpha());
    EXPECT_LT (img.getPixelAt (4, 4).getAlpha(), 255);
    EXPECT_GT (img.getPixelAt (4, 4).getAlpha(), img.getPixelAt (3, 3).getAlpha());

    juce::Image thin (juce::Image::SingleChannel, 2, 9, true);
    boxBlurSingleChannel (thin, 3); // too narrow to blur: left alone, no crash
}

TEST (FigmaElement, BackgroundBlurIsQueuedByFirstPaintAndDrawnAfter)
{
    juce::Component parent;
    parent.setBounds (0, 0, 40, 40);
    struct Red : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::red); }
    } behind;
    behind.setBounds (0, 0, 40, 40);
    parent.addAndMakeVisible (behind);

    auto e = elementWithFrames (1, 20, 20);
    e->setTopLeftPosition (10, 10);
    e->hasBackgroundBlur = true;
    e->backgroundBlurRadius = 2.0f;
    parent.addAndMakeVisible (*e);

    render (*e, { 0, 0, 20, 20 });
    EXPECT_FALSE (e->getBlurredBackground().isValid());

    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    const auto& blurred = e->getBlurredBackground();
    ASSERT_TRUE (blurred.isValid());
    EXPECT_EQ (blurred.getBounds(), juce::Rectangle<int> (0, 0, 20, 20));
    EXPECT_EQ (blurred.getPixelAt (10, 10).getRed(), 255);
    EXPECT_TRUE (e->isVisible());
    EXPECT_TRUE (behind.isVisible());

    // Hidden and shown again: the old picture goes, the next paint asks for a new one.
    e->setVisible (false);
    e->setVisible (true);
    EXPECT_FALSE (e->getBlurredBackground().isValid());

    // A blur radius of 0 shows the background as it is.
    e->backgroundBlurRadius = 0.0f;
    render (*e, { 0, 0, 20, 20 });
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_TRUE (e->getBlurredBackground().isValid());
    EXPECT_EQ (e->getBlurredBackground().getPixelAt (3, 3).getARGB(), 0xffff0000u);
}

TEST (FigmaElement, QueuedBlurOfDestroyedElementDoesNothing)
{
    juce::Component parent;
    parent.setBounds (0, 0, 40, 40);
    auto e = elementWithFrames (1, 20, 20);
    e->hasBackgroundBlur = true;
    e->backgroundBlurRadius = 2.0f;
    parent.addAndMakeVisible (*e);

    render (*e, { 0, 0, 20, 20 });
    e.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50); // must not touch the freed element
    SUCCEED();
}
