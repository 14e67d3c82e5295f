/*
 * Exercises the renderer that builds components from a design store. Each test fills a
 * DesignFixture with files and makes a renderer from it. It then checks either what load() built
 * from theme.json and figma-elements.json, or what the image, filmstrip, SVG and font loaders
 * return and cache. The fixture counts lookups per file, so the caching tests can tell a cache hit
 * from a fresh read. The helpers build inputs whose pixels encode their position, so a sliced or
 * drawn frame can be identified by its colour.
 */
#include "DesignFixture.h"
#include "figma/FilmstripSlider.h"
#include "figma/MenuTheme.h"

#include <gtest/gtest.h>

using vexillo::test::DesignFixture;
using vexillo::test::layoutWith;

namespace
{
// Loads the given theme with a layout that has no elements. A failed load is recorded as a
// non-fatal expectation, and the renderer is returned either way so the caller can still inspect
// it.
std::unique_ptr<FigmaRenderer> loadedWithTheme (DesignFixture& store, const juce::String& theme)
{
    store.add ("theme.json", theme);
    store.add ("figma-elements.json", layoutWith (""));
    auto renderer = store.makeRenderer();
    EXPECT_TRUE (renderer->load());
    return renderer;
}

// Bands are w / bands or h / bands pixels wide, so any remainder stays transparent. For example,
// solidStrip (100, 301, 3, false) paints rows 0 to 299 in reds 10, 20 and 30 and leaves row 300
// clear.
juce::Image solidStrip (int w, int h, int bands, bool horizontal)
{
    // Each band a different red, so a frame's origin in the strip can be read back from its pixels.
    juce::Image strip (juce::Image::ARGB, w, h, true);
    juce::Graphics g (strip);
    for (int i = 0; i < bands; ++i)
    {
        g.setColour (juce::Colour ((juce::uint8) (10 * (i + 1)), 0, 0));
        if (horizontal)
            g.fillRect (i * (w / bands), 0, w / bands, h);
        else
            g.fillRect (0, i * (h / bands), w, h / bands);
    }
    return strip;
}

// Builds an SVG that is n frames tall. Frame i is a nested 10 x 10 svg at y = 10 i with a
// rectangle filled #0000 followed by the hex of 16 i + 15, so frame 5 gets #00005f. With sized
// false, the nested svgs carry no width or height.
juce::String svgWithFrames (int n, bool sized = true)
{
    juce::String s ("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"" + juce::String (10 * n) + "\">");
    for (int i = 0; i < n; ++i)
        s << "<svg x=\"0\" y=\"" << 10 * i << "\"" << (sized ? " width=\"10\" height=\"10\"" : "")
          << "><rect width=\"10\" height=\"10\" fill=\"#0000" << juce::String::toHexString (16 * i + 15).paddedLeft ('0', 2)
          << "\"/></svg>";
    return s + "</svg>";
}
} // namespace

TEST (FigmaRenderer, ThemeDefaultsWhenThemeIsMissingOrBroken)
{
    // Covers a missing file, text that fails to parse, and valid JSON that is an array rather than
    // an object. In each case load() must still succeed and leave every theme value at the
    // defaults checked below.
    for (const auto* theme : { (const char*) nullptr, "{ not json", "[1, 2]" })
    {
        SCOPED_TRACE (theme == nullptr ? "absent" : theme);
        DesignFixture store;
        if (theme != nullptr)
            store.add ("theme.json", theme);
        store.add ("figma-elements.json", layoutWith (""));
        auto r = store.makeRenderer();
        EXPECT_TRUE (r->load());
        EXPECT_EQ (r->recordedNote.getARGB(), 0xfff4b03cu);
        EXPECT_EQ (r->dark.getARGB(), 0xff13202bu);
        EXPECT_EQ (r->cursor.getARGB(), 0xff64c8ffu);
        EXPECT_FLOAT_EQ (r->inactiveOpacity, 0.8f);
        EXPECT_EQ (r->noteEditor.bg.getARGB(), 0xff0d1620u);
        EXPECT_FLOAT_EQ (r->noteEditor.bgAlpha, 0.97f);
        EXPECT_EQ (r->noteEditor.text.getARGB(), 0xffd0d0d0u);
    }
}

TEST (FigmaRenderer, ThemeColoursApplyOnlyWithVisibleAlpha)
{
    DesignFixture store;
    // Each key probes one rule: values outside 0 to 1 clamp, a colour with zero alpha is ignored,
    // the three-digit hex form is rejected, and an rgba alpha is scaled to a byte.
    auto r = loadedWithTheme (store, R"J({
        "keyboard": { "recordedNote": "#112233", "inactiveOpacity": 1.7 },
        "dark": "rgba(1,2,3,0)",
        "cursor": { "color": "rgba(10,20,30,0.5)" },
        "noteEditor": { "bg": "#abc", "border": "#010203", "playhead": "rgba(9,9,9,1)", "bgAlpha": -0.2 }
    })J");

    EXPECT_EQ (r->recordedNote.getARGB(), 0xff112233u);
    // 1.7 clamps down to 1; the -0.2 values for bgAlpha and for the second fixture clamp up to 0.
    EXPECT_FLOAT_EQ (r->inactiveOpacity, 1.0f);
    EXPECT_EQ (r->dark.getARGB(), 0xff13202bu); // alpha 0 leaves the default
    // rgba alpha 0.5 scales to 127.5 and lands on 0x7f, not 0x80.
    EXPECT_EQ (r->cursor.getARGB(), 0x7f0a141eu);
    EXPECT_EQ (r->noteEditor.bg.getARGB(), 0xff0d1620u); // three-digit form is no theme colour
    EXPECT_EQ (r->noteEditor.border.getARGB(), 0xff010203u);
    EXPECT_EQ (r->noteEditor.playhead.getARGB(), 0xff090909u);
    EXPECT_FLOAT_EQ (r->noteEditor.bgAlpha, 0.0f);
    EXPECT_EQ (r->noteEditor.note.getARGB(), 0xfff4b03cu); // absent keys stay

    DesignFixture low;
    EXPECT_FLOAT_EQ (loadedWithTheme (low, R"({"keyboard": {"inactiveOpacity": -0.2}})")->inactiveOpacity, 0.0f);

    // Sections given as a string, a number or an array are skipped instead of read, so their
    // colours keep the defaults.
    DesignFixture sectionsNotObjects;
    auto s = loadedWithTheme (sectionsNotObjects, R"({"keyboard": "#112233", "cursor": 5, "noteEditor": []})");
    EXPECT_EQ (s->recordedNote.getARGB(), 0xfff4b03cu);
    EXPECT_EQ (s->cursor.getARGB(), 0xff64c8ffu);
}

TEST (FigmaRenderer, ThemeFillsTheProcessWideMenuThemeWhole)
{
    // The menu theme is process-wide, so it is saved here and restored at the end. Only non-fatal
    // EXPECTs follow, so the restore line is always reached.
    const auto saved = getMenuTheme();

    DesignFixture first;
    // Only text, fontSize and scrollbarWidth carry usable values here. bg is the rejected
    // three-digit form but still overwrites the menu background, and itemHeight is absent.
    loadedWithTheme (first, R"J({"menu": {"bg": "#abc", "text": "#010203", "fontSize": 14, "scrollbarWidth": 9},
                                 "fonts": {"menuSize": 12}})J");
    EXPECT_EQ (getMenuTheme().bg.getARGB(), 0x00000000u); // always applied, even when unusable
    EXPECT_EQ (getMenuTheme().text.getARGB(), 0xff010203u);
    EXPECT_FLOAT_EQ (getMenuTheme().fontSize, 14.0f);
    EXPECT_FLOAT_EQ (getMenuTheme().headerFontSize, 0.0f); // a "fonts" object without the key gives 0
    EXPECT_EQ (getMenuTheme().itemHeight, 0);
    EXPECT_EQ (getMenuTheme().scrollbarWidth, 9);
    EXPECT_EQ (getMenuTheme().typeface, nullptr); // no fonts in this store

    // A later load without those keys returns them to their defaults.
    DesignFixture second;
    // With no "fonts" object at all, headerFontSize goes back to 10. Above, a "fonts" object
    // lacking the key left it at 0.
    loadedWithTheme (second, R"J({"menu": {"itemHeight": 22}})J");
    EXPECT_EQ (getMenuTheme().scrollbarWidth, 6);
    EXPECT_FLOAT_EQ (getMenuTheme().headerFontSize, 10.0f);
    EXPECT_EQ (getMenuTheme().itemHeight, 22);

    // No "menu" object: the process-wide theme is left as it is.
    DesignFixture third;
    loadedWithTheme (third, R"J({"dark": "#000001"})J");
    EXPECT_EQ (getMenuTheme().itemHeight, 22);

    getMenuTheme() = saved;
}

TEST (FigmaRenderer, LayoutFailuresCreateNothing)
{
    struct Case
    {
        const char* layout; // null: no file
        bool loads;
        int width, height;
    };
    // The design size defaults to 800 x 414 when the file is missing or is not an object. Width
    // and height are read even when elements is absent or not an array, though load() then fails.
    // 300.9 reads as 300, so the size is truncated, not rounded.
    const Case cases[] = {
        { nullptr, false, 800, 414 },
        { "{ broken", false, 800, 414 },
        { "[]", false, 800, 414 },
        { R"({"width": 300, "height": 120})", false, 300, 120 },
        { R"({"width": 300, "height": 120, "elements": {}})", false, 300, 120 },
        { R"({"width": 300.9, "height": 120, "elements": []})", true, 300, 120 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.layout == nullptr ? "absent" : c.layout);
        DesignFixture store;
        if (c.layout != nullptr)
            store.add ("figma-elements.json", c.layout);
        auto r = store.makeRenderer();
        EXPECT_EQ (r->load(), c.loads);
        EXPECT_EQ (r->designWidth, c.width);
        EXPECT_EQ (r->designHeight, c.height);
        EXPECT_TRUE (r->elements.empty());
        // The root component takes the design size whenever the layout gave one, whether or not
        // load() succeeded.
        if (c.layout != nullptr && c.width == 300)
        {
            EXPECT_EQ (r->rootComponent.getBounds(), juce::Rectangle<int> (0, 0, 300, 120));
        }
    }
}

TEST (FigmaRenderer, TypefaceKeysHaveNoFallback)
{
    const auto regular = vexillo::test::anySystemTtf (0), bold = vexillo::test::anySystemTtf (1),
               italic = vexillo::test::anySystemTtf (2);
    if (! italic.existsAsFile())
        GTEST_SKIP() << "no system TrueType files to stand in for the design fonts";

    DesignFixture store;
    // Fonts are registered under these exact file names; the families and weights they serve are
    // checked below.
    store.addFontFile ("DMSans-VariableFont_opsz,wght.ttf", regular);
    store.addFontFile ("DMSans-Bold.ttf", bold);
    store.addFontFile ("DMSans-Italic-VariableFont_opsz,wght.ttf", italic);
    store.add ("figma-elements.json", layoutWith (R"(
        {"name": "bold", "text": {"fontFamily": "DM Sans", "fontWeight": 700}},
        {"name": "roboto", "text": {"fontFamily": "Roboto", "fontWeight": 700}},
        {"name": "lexend", "visuals": {"fontFamily": "Lexend"}})"));
    auto r = store.makeRenderer();
    ASSERT_TRUE (r->load());

    // Lookups match the family case-sensitively and the weight exactly, with no nearest-weight
    // fallback. So 500 finds nothing even though 400 and 700 exist, while Lexend resolves to the
    // same face as DM Sans 400.
    const auto dm400 = r->getTypeface ("DM Sans", 400);
    ASSERT_NE (dm400, nullptr);
    EXPECT_EQ (r->getTypeface ("Lexend", 400), dm400);
    EXPECT_NE (r->getTypeface ("DM Sans", 410), nullptr);
    EXPECT_NE (r->getTypeface ("DM Sans", 410), dm400);
    EXPECT_EQ (r->getTypeface ("DM Sans", 500), nullptr);
    EXPECT_EQ (r->getTypeface ("dm sans", 400), nullptr);
    EXPECT_EQ (r->getTypeface ("Roboto", 400), nullptr); // its file is not in this store

    // Each element takes the typeface for its family and weight. Roboto has no file in this store,
    // so its element gets none.
    EXPECT_EQ (r->findElement ("bold")->typeface, r->getTypeface ("DM Sans", 700));
    EXPECT_EQ (r->findElement ("roboto")->typeface, nullptr);
    EXPECT_EQ (r->findElement ("lexend")->typeface, dm400); // weight defaults to 400
}

TEST (FigmaRenderer, UnreadableFontDataRegistersNoTypeface)
{
    const auto readable = vexillo::test::anySystemTtf (0);
    if (! readable.existsAsFile())
        GTEST_SKIP() << "no system TrueType file to stand in for a design font";

    // A real font file cut down to its first 64 bytes.
    juce::MemoryBlock truncated;
    readable.loadFileAsData (truncated);
    truncated.setSize (64);

    struct Case
    {
        const char* what;
        juce::MemoryBlock regular;
        bool registered;
    };
    const Case cases[] = {
        { "a readable face", {}, true },
        { "text, not a font", juce::MemoryBlock ("no font here", 12), false },
        { "a truncated font", truncated, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DesignFixture store;
        // Only the readable case goes through addFontFile. The other cases store raw bytes under
        // the same font file name.
        if (c.registered)
            store.addFontFile ("DMSans-VariableFont_opsz,wght.ttf", readable);
        else
            store.add ("DMSans-VariableFont_opsz,wght.ttf", c.regular);
        store.add ("figma-elements.json", layoutWith (R"({"name": "label", "text": {"fontFamily": "DM Sans"}})"));
        auto r = store.makeRenderer();
        ASSERT_TRUE (r->load());

        // An unreadable face must leave the text to the default font rather than draw no glyphs at all.
        EXPECT_EQ (r->getTypeface ("DM Sans", 400) != nullptr, c.registered);
        EXPECT_EQ (r->getTypeface ("Lexend", 400) != nullptr, c.registered);
        EXPECT_EQ (r->findElement ("label")->typeface != nullptr, c.registered);
    }
}

TEST (FigmaRenderer, ElementLookupIsExactAndLastDuplicateWins)
{
    DesignFixture store;
    // The non-object entries (17 and the string) are skipped. The unnamed child is still created,
    // giving four elements in this order: Panel, button, the unnamed one, button.
    store.add ("figma-elements.json", layoutWith (R"(
        {"name": "Panel", "children": [ {"name": "button", "x": 1}, 17, {"name": "", "x": 9} ]},
        {"name": "button", "x": 2},
        "not an element")"));
    auto r = store.makeRenderer();
    ASSERT_TRUE (r->load());

    ASSERT_EQ (r->elements.size(), 4u);
    EXPECT_EQ (r->elements[0]->name, "Panel"); // pre-order: parent, its children, then the next sibling
    EXPECT_EQ (r->elements[1]->name, "button");
    EXPECT_EQ (r->elements[3]->name, "button");
    // findElement returns the later of the two buttons, matches names case-sensitively, and never
    // finds the element with the empty name.
    EXPECT_EQ (r->findElement ("button"), r->elements[3].get());
    EXPECT_EQ (r->findElement ("panel"), nullptr);
    EXPECT_EQ (r->findElement (""), nullptr);
    EXPECT_EQ (r->elements[1]->getParentComponent(), r->elements[0].get());
    // Only the two top-level objects become children of the root; the nested elements sit under
    // Panel.
    EXPECT_EQ (r->rootComponent.getNumChildComponents(), 2);
    EXPECT_EQ (r->rootComponent.getChildComponent (1), r->elements[3].get()); // later siblings on top
}

TEST (FigmaRenderer, FilmstripSlicing)
{
    DesignFixture store;
    auto r = store.makeRenderer();

    // A 301-row strip cut into 3 gives frames of 100 rows (301 / 3 = 100), and the leftover row is
    // dropped. Frame i reads red 10 (i + 1).
    const auto vertical = r->sliceFilmstrip ("v.png", solidStrip (100, 301, 3, false), 3, false);
    ASSERT_EQ (vertical.size(), 3);
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (vertical[i].getBounds(), juce::Rectangle<int> (0, 0, 100, 100));
        EXPECT_EQ (vertical[i].getPixelAt (50, 50).getRed(), 10 * (i + 1));
    }

    const auto horizontal = r->sliceFilmstrip ("h.png", solidStrip (300, 90, 3, true), 3, true);
    ASSERT_EQ (horizontal.size(), 3);
    EXPECT_EQ (horizontal[2].getBounds(), juce::Rectangle<int> (0, 0, 100, 90));
    EXPECT_EQ (horizontal[2].getPixelAt (5, 5).getRed(), 30);

    // Frames own their pixels: drawing on the strip later does not reach them.
    auto strip = solidStrip (10, 40, 4, false);
    const auto copies = r->sliceFilmstrip ("own.png", strip, 4, false);
    strip.clear (strip.getBounds(), juce::Colours::blue);
    EXPECT_EQ (copies[0].getPixelAt (1, 1).getRed(), 10);

    // The cache key holds no orientation: the vertical cut comes back for a horizontal request.
    const auto again = r->sliceFilmstrip ("own.png", solidStrip (40, 10, 4, true), 4, true);
    EXPECT_EQ (again[0].getBounds(), juce::Rectangle<int> (0, 0, 10, 10));
    EXPECT_EQ (again[0].getPixelAt (1, 1).getRed(), 10);

    // A frame count of 0 yields an empty list.
    EXPECT_TRUE (r->sliceFilmstrip ("zero.png", strip, 0, false).isEmpty());
}

TEST (FigmaRenderer, MissingImageIsCachedAsInvalid)
{
    DesignFixture store;
    store.addPng ("dot.png", solidStrip (4, 4, 1, false));
    auto r = store.makeRenderer();

    // The second request for the missing file is answered from the cache, so the store sees only
    // one lookup.
    EXPECT_FALSE (r->loadImage ("missing.png").isValid());
    EXPECT_FALSE (r->loadImage ("missing.png").isValid());
    EXPECT_EQ (store.lookupsOf ("missing.png"), 1);

    EXPECT_EQ (r->loadImage ("dot.png").getWidth(), 4);
    // Repeated loads hand back the same pixel data, and the store is read only once.
    EXPECT_EQ (r->loadImage ("dot.png").getPixelData(), r->loadImage ("dot.png").getPixelData()); // shared
    EXPECT_EQ (store.lookupsOf ("dot.png"), 1);
}

TEST (FigmaRenderer, SvgFramesForFewerEqualAndMoreFramesThanAsked)
{
    DesignFixture store;
    store.add ("six.svg", svgWithFrames (6));
    store.add ("plain.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>)");
    store.add ("unsized.svg", svgWithFrames (2, false));
    store.add ("broken.svg", "not xml at all");
    auto r = store.makeRenderer();

    // Asking for exactly the nested frame count, or for fewer, returns that many frames. Asking
    // for more than the file holds returns the whole file as a single drawable.
    EXPECT_EQ (r->loadSvgFrames ("six.svg", 6).size(), 6u);
    EXPECT_EQ (r->loadSvgFrames ("six.svg", 4).size(), 4u);

    const auto whole = r->loadSvgFrames ("six.svg", 8);
    EXPECT_EQ (whole.size(), 1u);

    const auto first = r->loadSvgFrames ("six.svg", 1);
    ASSERT_EQ (first.size(), 1u);
    EXPECT_EQ (first[0]->getDrawableBounds().getHeight(), 10.0f); // only the first frame, rewrapped

    // A file with no nested frames still gives one drawable, and a count of 0 gives none.
    EXPECT_EQ (r->loadSvgFrames ("plain.svg", 1).size(), 1u);
    EXPECT_EQ (r->loadSvgFrames ("six.svg", 0).size(), 0u);

    // Frames are drawn at their own origin: frame 5 paints its rectangle at the top, not 50 pixels down.
    const auto frames = r->getSvgFrames ("six.svg", 6);
    juce::Image canvas (juce::Image::ARGB, 10, 10, true);
    {
        juce::Graphics g (canvas);
        frames[5]->draw (g, 1.0f);
    }
    // Frame 5 is filled #00005f, since 16 × 5 + 15 = 95 = 0x5f. It shows at the canvas centre even
    // though it sits at y = 50 in the file.
    EXPECT_EQ (canvas.getPixelAt (5, 5).getARGB(), 0xff00005fu);

    // Cached copies: equal but separate drawables, and one parse per file and count.
    const int before = store.lookupsOf ("six.svg");
    const auto a = r->loadSvgFrames ("six.svg", 6);
    const auto b = r->loadSvgFrames ("six.svg", 6);
    EXPECT_NE (a[0].get(), b[0].get());
    EXPECT_EQ (store.lookupsOf ("six.svg"), before);
    r->loadSvgFrames ("six.svg", 3);
    EXPECT_EQ (store.lookupsOf ("six.svg"), before + 1);

    // A frame without width and height is wrapped with zero size (and draws nothing visible).
    EXPECT_LE (r->loadSvgFrames ("unsized.svg", 2).size(), 2u);

    // Unparseable and missing files are tried again on every call.
    EXPECT_TRUE (r->loadSvgFrames ("broken.svg", 1).empty());
    EXPECT_TRUE (r->loadSvgFrames ("broken.svg", 1).empty());
    EXPECT_EQ (store.lookupsOf ("broken.svg"), 2);
    EXPECT_TRUE (r->loadSvgFrames ("absent.svg", 2).empty());
    EXPECT_EQ (r->loadXml ("absent.svg"), nullptr);
}

TEST (FigmaRenderer, ElementFactoryReadsTheLayout)
{
    DesignFixture store;
    store.addPng ("strip.png", solidStrip (90, 300, 3, false));
    store.addPng ("hstrip.png", solidStrip (300, 90, 3, true));
    store.add ("knob.svg", svgWithFrames (128));
    store.add ("seven.svg", svgWithFrames (127));
    store.add ("figma-elements.json", layoutWith (R"(
        {"name": "arrayShadow", "shadow": [1], "text": [2], "visuals": [3]},
        {"name": "even", "x": 10.5, "y": 11.5, "width": 20.5, "height": 3.5},
        {"name": "still"},
        {"name": "single", "numFrames": 1},
        {"name": "blur", "backgroundBlur": 8},
        {"name": "threeV", "numFrames": 3, "imgFile": "strip.png"},
        {"name": "threeH", "numFrames": 3, "isHorizontal": true, "imgFile": "hstrip.png"},
        {"name": "knob", "numFrames": 128, "imgFile": "knob.svg"},
        {"name": "notKnob", "numFrames": 127, "imgFile": "seven.svg"},
        {"name": "fit", "height": 20, "text": {"fontSize": 20, "x": 0, "y": 5, "width": 50, "height": 12}},
        {"name": "noFit", "height": 20, "text": {"fontSize": 0, "x": 0, "y": 5, "width": 50, "height": 12}},
        {"name": "partialBox", "height": 20, "text": {"fontSize": 20, "x": 0, "y": 5, "width": 50}},
        {"name": "bothFills", "visuals": {"bg": "#102030", "bgOpacity": 0.5, "fills": [{"color": "#405060"}]}},
        {"name": "emptyFills", "visuals": {"bg": "#102030", "bgOpacity": 0.5, "fills": []}},
        {"name": "shadowed", "shadow": {"color": "#000000", "blur": 0}},
        {"name": "halfShadow", "shadow": {"color": "##336699", "alpha": 0.5, "blur": 6.5, "offsetX": 1.4, "offsetY": -2, "spread": 3}},
        {"name": "inner", "innerShadow": {"color": "#ffffff", "alpha": 1, "blur": 3, "offsetY": 4}},
        {"name": "lowerCentre", "text": {"textAlignHorizontal": "center", "letterSpacing": 50}},
        {"name": "truncating", "text": {"textTruncation": "ENDING"}},
        {"name": "notTruncating", "text": {"textTruncation": "DISABLED"}, "visuals": {"textTruncation": "ENDING"}},
        {"name": "styled", "visuals": {"color": "#111111", "fontSize": 9, "textAlignHorizontal": "RIGHT"},
                           "text": {"color": "#222222", "textAlignHorizontal": "CENTER"}},
        {"name": "gradient", "visuals": {"radialGradient": {"cx": 0.25, "stops": [{"pos": 0.5, "color": "#ff0000", "alpha": 0.5}, 3, {"color": "#00ff00"}]}}},
        {"name": "name_text_input", "height": 30, "text": {"fontSize": 0}},
        {"name": "name_TEXT_INPUT"},
        {"name": "box_text_input", "width": 100, "height": 30, "text": {"fontSize": 12, "x": 10, "y": 0, "width": 50, "height": 30}})"));
    auto r = store.makeRenderer();
    ASSERT_TRUE (r->load());

    EXPECT_FALSE (r->findElement ("arrayShadow")->hasShadow); // arrays are not objects
    EXPECT_FALSE (r->findElement ("arrayShadow")->hasTextBounds);

    auto* even = r->findElement ("even");
    // Design bounds round each value to even: 10.5 goes to 10, 11.5 to 12, 20.5 to 20 and 3.5 to
    // 4. designArea keeps the exact values.
    EXPECT_EQ (even->designBounds, juce::Rectangle<int> (10, 12, 20, 4));
    EXPECT_EQ (even->designArea, juce::Rectangle<float> (10.5f, 11.5f, 20.5f, 3.5f));
    EXPECT_EQ (even->getBounds(), even->designBounds);

    // An element with no frames, or with one frame, lets clicks through to its children but does
    // not take them itself. A background blur or several frames make it take clicks.
    bool self = true, children = false;
    for (const auto* n : { "still", "single" })
    {
        r->findElement (n)->getInterceptsMouseClicks (self, children);
        EXPECT_FALSE (self) << n;
        EXPECT_TRUE (children) << n;
    }
    r->findElement ("blur")->getInterceptsMouseClicks (self, children);
    EXPECT_TRUE (self);
    r->findElement ("threeV")->getInterceptsMouseClicks (self, children);
    EXPECT_TRUE (self);

    ASSERT_EQ (r->findElement ("threeV")->frames.size(), 3);
    EXPECT_EQ (r->findElement ("threeV")->frames[0].getBounds(), juce::Rectangle<int> (0, 0, 90, 100));
    ASSERT_EQ (r->findElement ("threeH")->frames.size(), 3);
    EXPECT_EQ (r->findElement ("threeH")->frames[0].getBounds(), juce::Rectangle<int> (0, 0, 100, 90));

    auto* knob = r->findElement ("knob");
    // 128 SVG frames turn the element into the host of a FilmstripSlider. The frames move to the
    // slider, the slider becomes the element's child, and the element stops taking clicks. With
    // 127 frames no slider is made and the frames stay on the element.
    auto* slider = dynamic_cast<FilmstripSlider*> (r->widgetsByName.at ("knob"));
    ASSERT_NE (slider, nullptr);
    EXPECT_EQ (slider->svgFrames.size(), 128u);
    EXPECT_TRUE (knob->svgFrames.empty());
    EXPECT_EQ (slider->getParentComponent(), knob);
    knob->getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_EQ (r->widgetsByName.count ("notKnob"), 0u);
    EXPECT_EQ (r->findElement ("notKnob")->svgFrames.size(), 127u);

    // A full text box with a non-zero font size grows the element from its design height of 20 to
    // 29, without changing designBounds. A font size of 0, or a box missing its height, leaves the
    // height at 20.
    EXPECT_EQ (r->findElement ("fit")->getHeight(), 29);
    EXPECT_EQ (r->findElement ("fit")->designBounds.getHeight(), 20);
    EXPECT_EQ (r->findElement ("noFit")->getHeight(), 20);
    EXPECT_FALSE (r->findElement ("partialBox")->hasTextBounds);
    EXPECT_EQ (r->findElement ("partialBox")->getHeight(), 20);

    // A non-empty fills list overrides bg. An empty list falls back to bg with bgOpacity 0.5,
    // which gives alpha 0x80.
    EXPECT_EQ (r->findElement ("bothFills")->fill.getARGB(), 0xff405060u);
    EXPECT_EQ (r->findElement ("emptyFills")->fill.getARGB(), 0x80102030u);

    auto* shadowed = r->findElement ("shadowed");
    EXPECT_TRUE (shadowed->hasShadow);
    // Blur 0 still gives radius 1, and a shadow with no alpha key gets alpha 0.
    EXPECT_EQ (shadowed->shadow.radius, 1);
    EXPECT_EQ (shadowed->shadow.colour.getARGB(), 0x00000000u);
    auto* half = r->findElement ("halfShadow");
    // The doubled # is still accepted. Alpha 0.5 gives 0x80, blur 6.5 rounds to even 6, and offset
    // 1.4 becomes 1.
    EXPECT_EQ (half->shadow.colour.getARGB(), 0x80336699u);
    EXPECT_EQ (half->shadow.radius, 6); // 6.5 to even
    EXPECT_EQ (half->shadow.offset, juce::Point<int> (1, -2));
    EXPECT_EQ (half->shadowSpread, 3);
    auto* inner = r->findElement ("inner");
    EXPECT_TRUE (inner->hasInnerShadow);
    EXPECT_EQ (inner->innerShadowColour.getARGB(), 0xffffffffu);
    EXPECT_EQ (inner->innerShadowRadius, 3);
    EXPECT_EQ (inner->innerShadowOffsetY, 4);

    // In JUCE Justification flags, 9 is left | top, 33 is left | vertically centred and 12 is
    // horizontally centred | top. So lower-case "center" is not recognised while "CENTER" is, and
    // letterSpacing 50 is divided by 100.
    EXPECT_EQ (r->findElement ("lowerCentre")->justification, 9);
    EXPECT_FLOAT_EQ (r->findElement ("lowerCentre")->letterSpacing, 0.5f);
    EXPECT_EQ (r->findElement ("still")->justification, 33);
    EXPECT_TRUE (r->findElement ("truncating")->truncatesInBox);
    EXPECT_FALSE (r->findElement ("notTruncating")->truncatesInBox); // read from "text" only
    EXPECT_FALSE (r->findElement ("lowerCentre")->truncatesInBox);
    auto* styled = r->findElement ("styled");
    EXPECT_EQ (styled->textColour.getARGB(), 0xff222222u); // "text" replaces "visuals"
    EXPECT_EQ (styled->justification, 12);
    // fontSize 9 still comes from visuals because the text object gives none.
    EXPECT_FLOAT_EQ (styled->fontSize, 9.0f);

    auto* gradient = r->findElement ("gradient");
    EXPECT_TRUE (gradient->hasRadialGradient);
    EXPECT_FLOAT_EQ (gradient->gradientCentreX, 0.25f);
    EXPECT_FLOAT_EQ (gradient->gradientCentreY, 0.0f); // absent reads 0 once a gradient is given
    // The non-object stop 3 is skipped, leaving two stops. Alpha 0.5 on the first gives 0x80, and
    // the second, with no pos or alpha, sits at 0 with full alpha.
    ASSERT_EQ (gradient->gradientStops.size(), 2u);
    EXPECT_EQ (gradient->gradientStops[0].colour.getARGB(), 0x80ff0000u);
    EXPECT_FLOAT_EQ (gradient->gradientStops[1].position, 0.0f);
    EXPECT_EQ (gradient->gradientStops[1].colour.getARGB(), 0xff00ff00u);

    // A name with lower-case _text_input gets a text editor, while the upper-case form does not.
    // With font size 0 the editor uses 14. Its box is inset 4 across and 2 down from a 0 x 30
    // element, so it keeps width 0 and gets height 26.
    auto* input = r->findTextEditor ("name_text_input");
    ASSERT_NE (input, nullptr);
    EXPECT_FLOAT_EQ (input->getFont().getHeight(), 14.0f);
    EXPECT_EQ (input->getBounds(), juce::Rectangle<int> (4, 2, 0, 26));
    EXPECT_EQ (r->findTextEditor ("name_TEXT_INPUT"), nullptr);
    EXPECT_EQ (r->findTextEditor ("knob"), nullptr); // a widget of another type
    auto* boxed = r->findTextEditor ("box_text_input");
    ASSERT_NE (boxed, nullptr);
    // The editor spans from the text box's x of 10 to the element's right edge (100 - 10 = 90) and
    // takes the grown height of 33.
    EXPECT_EQ (boxed->getBounds(), juce::Rectangle<int> (10, 0, 90, 33)); // the element grew to fit its text
}

TEST (FigmaRenderer, RegisteredWidgetFactoryWinsAndTakesOverTheElement)
{
    DesignFixture store;
    store.addPng ("pic.png", solidStrip (10, 10, 1, false));
    store.add ("figma-elements.json", layoutWith (R"(
        {"name": "custom", "width": 40, "height": 20, "numFrames": 2, "imgFile": "pic.png", "textContent": "hi"},
        {"name": "declined", "width": 40, "height": 20, "textContent": "kept"})"));
    auto r = store.makeRenderer();
    FigmaElement* seen = nullptr;
    // The first factory records which element it was given and supplies a Label. The second
    // returns nullptr, which leaves its element as the layout built it.
    r->widgetFactories["custom"] = [&] (FigmaElement* e) -> juce::Component* { seen = e; return new juce::Label(); };
    r->widgetFactories["declined"] = [] (FigmaElement*) -> juce::Component* { return nullptr; };
    ASSERT_TRUE (r->load());

    auto* custom = r->findElement ("custom");
    EXPECT_EQ (seen, custom);
    auto* widget = r->widgetsByName.at ("custom");
    // The widget fills the element from the origin. The element gives up its text and frames, and
    // the renderer owns the one widget that was made.
    EXPECT_EQ (widget->getBounds(), juce::Rectangle<int> (0, 0, 40, 20));
    EXPECT_TRUE (custom->textContent.isEmpty());
    EXPECT_TRUE (custom->frames.isEmpty());
    EXPECT_EQ (r->ownedWidgets.size(), 1u);
    EXPECT_EQ (r->findElement ("declined")->textContent, "kept");
}
