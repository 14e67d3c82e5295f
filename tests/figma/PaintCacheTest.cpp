// The paint caches must be invisible: whatever an element draws through its cache, and the window through
// the composed picture, must look as drawn directly, at 1x, 2x and a fractional scale, and must follow every
// change of what is drawn. And an element's opacity is the opacity of all it draws.

#include "DesignFixture.h"
#include "figma/CompositeCache.h"
#include "figma/FigmaRenderer.h"
#include "support/ImageDifference.h"
#include "support/Artefacts.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Restores the process-wide switch however a test ends.
struct PaintCacheSetting
{
    explicit PaintCacheSetting (bool on) { FigmaElement::setPaintCacheEnabled (on); }
    ~PaintCacheSetting() { FigmaElement::setPaintCacheEnabled (true); }
};

juce::Image renderAt (juce::Component& c, float scale, juce::Colour backdrop = juce::Colours::transparentBlack)
{
    juce::Image out (juce::Image::ARGB, juce::roundToInt ((float) c.getWidth() * scale),
                     juce::roundToInt ((float) c.getHeight() * scale), true);
    juce::Graphics g (out);
    g.fillAll (backdrop);
    g.addTransform (juce::AffineTransform::scale (scale));
    c.paintEntireComponent (g, true);
    return out;
}

juce::Image renderWith (bool cached, juce::Component& c, float scale, juce::Colour backdrop = juce::Colours::transparentBlack)
{
    const PaintCacheSetting setting (cached);
    return renderAt (c, scale, backdrop);
}

using vexillo::test::compare;

std::unique_ptr<FigmaElement> element (juce::Rectangle<int> bounds)
{
    auto e = std::make_unique<FigmaElement>();
    e->designBounds = bounds;
    e->designArea = bounds.toFloat();
    e->setBounds (bounds);
    return e;
}

std::unique_ptr<juce::Drawable> svg (const char* text) { return juce::Drawable::createFromSVG (*juce::parseXML (text)); }

// One kind of element for each thing an element draws, and a mix of them.
struct Kind
{
    const char* what;
    std::function<void (FigmaElement&)> setUp;
};

const Kind kinds[] = {
    { "rounded panel with outline", [] (FigmaElement& e)
      {
          e.fill = juce::Colour (0xff2a4d6eu);
          e.cornerRadius = 8.0f;
          e.stroke = juce::Colour (0xff9fc3e0u);
          e.strokeWeight = 1.5f;
      } },
    { "radial gradient", [] (FigmaElement& e)
      {
          e.hasRadialGradient = true;
          e.gradientCentreX = 0.3f;
          e.gradientStops = { { 0.0f, juce::Colour (0xffe0a030u) }, { 1.0f, juce::Colour (0x80203040u) } };
      } },
    { "outline only", [] (FigmaElement& e)
      {
          e.stroke = juce::Colour (0xffe0e0e0u);
          e.strokeWeight = 2.0f;
      } },
    { "text running past its box", [] (FigmaElement& e)
      {
          e.textContent = "CENTRED DYNAMIC TEXT";
          e.fontSize = 14.0f;
          e.dynamicText = true;
          e.hasTextBounds = true;
          e.textBounds = { 40, 6, 20, 16 };
          e.justification = juce::Justification::horizontallyCentred;
          e.textColour = juce::Colour (0xfff0f4f8u);
      } },
    { "SVG reaching past the element", [] (FigmaElement& e)
      {
          e.svgFrames.push_back (svg (R"(<svg xmlns="http://www.w3.org/2000/svg" width="60" height="30">)"
                                      R"(<circle cx="50" cy="15" r="22" fill="#64c8ff"/></svg>)"));
      } },
    { "raster picture with drop shadow and spread", [] (FigmaElement& e)
      {
          e.image = juce::Image (juce::Image::ARGB, 30, 15, true);
          e.image.clear ({ 4, 2, 22, 11 }, juce::Colour (0xffd0d8e0u));
          e.hasShadow = true;
          e.shadow = juce::DropShadow (juce::Colour (0xc0000000u), 8, { 2, 4 });
          e.shadowSpread = 2;
      } },
    { "SVG with inner shadow and text", [] (FigmaElement& e)
      {
          e.svgFrames.push_back (svg (R"(<svg xmlns="http://www.w3.org/2000/svg" width="60" height="30">)"
                                      R"(<rect x="2" y="2" width="56" height="26" rx="6" fill="#1d2a37"/></svg>)"));
          e.hasInnerShadow = true;
          e.innerShadowColour = juce::Colour (0xa0000000u);
          e.innerShadowRadius = 3;
          e.innerShadowOffsetY = 2;
          e.textContent = "Init";
          e.fontSize = 12.0f;
          e.dynamicText = true;
      } },
};

// A parent for one element, so what it draws beyond its bounds shows.
struct Stage : juce::Component
{
    explicit Stage (std::unique_ptr<FigmaElement> e) : child (std::move (e))
    {
        setSize (120, 80);
        addAndMakeVisible (*child);
    }
    std::unique_ptr<FigmaElement> child;
};

// The editor window as far as painting goes: it holds the renderer's root, which draws through its cache.
struct Window : juce::Component
{
    explicit Window (FigmaRenderer& r)
    {
        setSize (r.designWidth, r.designHeight);
        addAndMakeVisible (r.rootComponent);
    }
    ~Window() override { removeAllChildren(); }
};

using vexillo::test::saveSnapshot;

// A pass-through stand-in for a window's cache that records which areas were asked to repaint.
struct RepaintRecorder : juce::CachedComponentImage
{
    explicit RepaintRecorder (juce::Component& c) : owner (c) {}
    void paint (juce::Graphics& g) override { owner.paintEntireComponent (g, false); }
    bool invalidateAll() override
    {
        areas.add (owner.getLocalBounds());
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return true;
    }
    void releaseResources() override {}

    juce::Component& owner;
    juce::RectangleList<int> areas;
};
} // namespace

TEST (FigmaElement, OpacityHalvesTheAlphaOfEverythingTheElementDraws)
{
    for (const bool cached : { true, false })
        for (const auto& kind : kinds)
        {
            SCOPED_TRACE (juce::String (kind.what) + (cached ? ", cached" : ", drawn directly"));
            Stage stage (element ({ 20, 20, 60, 30 }));
            kind.setUp (*stage.child);

            const auto full = renderWith (cached, stage, 1.0f);
            stage.child->opacity = 0.5f;
            stage.child->repaint();
            const auto half = renderWith (cached, stage, 1.0f);

            int compared = 0, worst = 0;
            for (int y = 0; y < full.getHeight(); ++y)
                for (int x = 0; x < full.getWidth(); ++x)
                {
                    const auto a = full.getPixelAt (x, y).getAlpha();
                    const auto b = half.getPixelAt (x, y).getAlpha();
                    if (a < 16)
                        continue;
                    ++compared;
                    worst = juce::jmax (worst, std::abs (2 * b - a));
                }
            EXPECT_GT (compared, 20);
            EXPECT_LE (worst, 3) << "twice the half-opacity alpha against the full one";
        }
}

TEST (FigmaElement, OpacityIsTheWholeElementsNotEachPart)
{
    // A fill under an opaque outline and text: at half opacity the overlap is half opaque, as the fill
    // alone is, not three quarters (the fill showing through the outline).
    Stage stage (element ({ 20, 20, 60, 30 }));
    auto& e = *stage.child;
    e.fill = juce::Colour (0xff2a4d6eu);
    e.stroke = juce::Colour (0xffe0e0e0u);
    e.strokeWeight = 4.0f;
    e.opacity = 0.5f;

    for (const bool cached : { true, false })
    {
        SCOPED_TRACE (cached ? "cached" : "drawn directly");
        const auto picture = renderWith (cached, stage, 1.0f);
        EXPECT_NEAR (picture.getPixelAt (21, 35).getAlpha(), 128, 2); // on the outline, over the fill
        EXPECT_NEAR (picture.getPixelAt (50, 35).getAlpha(), 128, 2); // fill only
    }
}

// A dimmed element (its component alpha below 1, as the controls dim an inactive knob) is drawn by JUCE
// into a layer as large as the clip it is painted under. An element paints unclipped, so that clip was its
// parent's whole redrawn area: the first paint of the window at a new scale made a layer of the whole
// window for each dimmed element. It is painted under where it and its children draw, and looks the same:
// the element and a child reaching past it, over a backdrop, at half alpha, as the element at full alpha
// composited at half opacity over the same backdrop.
TEST (FigmaElement, ADimmedElementIsLayeredOnlyWhereItAndItsChildrenDraw)
{
    struct ClipRecordingElement : FigmaElement
    {
        void paint (juce::Graphics& g) override
        {
            clips.add (g.getClipBounds());
            FigmaElement::paint (g);
        }
        juce::RectangleList<int> clips;
    };
    const auto backdrop = juce::Colour (0xff0b1218u);

    for (const bool cached : { true, false })
        for (const float scale : { 1.0f, 2.0f, 1.4833f })
            for (const auto& kind : kinds)
            {
                SCOPED_TRACE (juce::String (kind.what) + " at " + juce::String (scale) + "x" + (cached ? ", cached" : ", drawn directly"));
                auto dimmed = std::make_unique<ClipRecordingElement>();
                dimmed->designBounds = { 60, 40, 60, 30 };
                dimmed->designArea = dimmed->designBounds.toFloat();
                dimmed->setBounds (dimmed->designBounds);
                kind.setUp (*dimmed);
                auto child = element ({ 40, 16, 40, 24 }); // reaches past the element's right and bottom edges
                child->fill = juce::Colour (0xffd08040u);
                dimmed->addAndMakeVisible (*child);
                auto& recorder = *dimmed;

                Stage stage (std::move (dimmed));
                stage.setSize (400, 300);

                auto layer = renderWith (cached, stage, scale); // the element and its child alone, at full alpha
                juce::Image expected (juce::Image::ARGB, layer.getWidth(), layer.getHeight(), true);
                {
                    juce::Graphics g (expected);
                    g.fillAll (backdrop);
                    g.setOpacity (0.5f);
                    g.drawImageAt (layer, 0, 0);
                }

                stage.child->setAlpha (0.5f);
                recorder.clips.clear();
                const auto shown = renderWith (cached, stage, scale, backdrop);
                const auto d = compare (expected, shown, 2);
                EXPECT_LE (d.largest, 2) << "at " << d.where.toString();

                ASSERT_FALSE (recorder.clips.isEmpty());
                const auto drawnArea = recorder.getPaintedArea().expanded (1); // a clip's bounds round outwards
                EXPECT_TRUE (drawnArea.contains (recorder.clips.getBounds()))
                    << "painted under " << recorder.clips.getBounds().toString() << ", draws within "
                    << recorder.getPaintedArea().toString();
                child.reset();
            }
}

TEST (PaintCache, CachedElementsLookAsDrawnDirectly)
{
    for (const float scale : { 1.0f, 2.0f, 1.5f })
        for (const auto& kind : kinds)
            for (const float opacity : { 1.0f, 0.6f })
            {
                SCOPED_TRACE (juce::String (kind.what) + " at " + juce::String (scale) + "x, opacity " + juce::String (opacity));
                Stage stage (element ({ 20, 20, 60, 30 }));
                kind.setUp (*stage.child);
                stage.child->opacity = opacity;

                const auto direct = renderWith (false, stage, scale, juce::Colour (0xff0b1218u));
                const auto cached = renderWith (true, stage, scale, juce::Colour (0xff0b1218u));
                const auto d = compare (direct, cached, 2);
                EXPECT_LE (d.largest, 3) << "at " << d.where.toString();
                EXPECT_TRUE (stage.child->getPaintCache().isValid());
            }
}

TEST (PaintCache, WholeDesignLooksAsDrawnDirectlyAt1xAnd2x)
{
    FigmaRenderer renderer;
    ASSERT_TRUE (renderer.load());
    Window window (renderer);

    for (const float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (juce::String (scale) + "x");
        const auto direct = renderWith (false, window, scale);
        renderWith (true, window, scale); // builds the caches
        const auto cached = renderWith (true, window, scale);
        saveSnapshot (cached, scale == 1.0f ? "design-cached-1x.png" : "design-cached-2x.png");

        // Drawn at another place in a picture, JUCE's own antialiasing of an SVG edge or a glyph can differ
        // by up to about 20 levels in a pixel (the same handle drawn one pixel lower does); a cache draws
        // elements at another place in its picture. So a few edge pixels may differ that much, no more.
        const auto d = compare (direct, cached, 3);
        EXPECT_LE (d.largest, 32) << "at " << d.where.toString();
        EXPECT_LE (d.pixelsOver, direct.getWidth() * direct.getHeight() / 10000) << "pixels differing by more than 3";

        auto* composite = dynamic_cast<CompositeCache*> (renderer.rootComponent.getCachedComponentImage());
        ASSERT_NE (composite, nullptr);
        EXPECT_EQ (composite->getImage().getWidth(), juce::roundToInt (1200 * scale));
        EXPECT_EQ (composite->getImage().getFormat(), juce::Image::RGB); // the background covers it opaquely
    }
}

TEST (PaintCache, AChangeRedrawsOnlyItsElementAndShowsAtOnce)
{
    FigmaRenderer renderer;
    ASSERT_TRUE (renderer.load());
    Window window (renderer);
    auto* browser = renderer.findElement ("preset_browser");
    auto* title = renderer.findElement ("title");
    ASSERT_NE (browser, nullptr);
    ASSERT_NE (title, nullptr);

    renderWith (true, window, 2.0f);
    std::map<FigmaElement*, const void*> before;
    for (const auto& e : renderer.elements)
        before[e.get()] = e->getPaintCache().getPixelData();

    struct Change
    {
        const char* what;
        std::function<void()> apply;
        FigmaElement* changed;
    };
    const Change changes[] = {
        { "hover frame", [&] { browser->hovered = true; browser->refreshFrame(); }, browser },
        { "pressed frame", [&] { browser->pressed = true; browser->refreshFrame(); }, browser },
        { "text", [&] { browser->textContent = "Evening Pads"; browser->repaint(); }, browser },
        { "text colour", [&] { title->textColour = juce::Colours::orange; title->repaint(); }, title },
    };
    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        change.apply();
        const auto cached = renderWith (true, window, 2.0f);
        const auto direct = renderWith (false, window, 2.0f);
        const auto d = compare (direct, cached, 3); // edge pixels, as above
        EXPECT_LE (d.largest, 32) << "at " << d.where.toString();
        EXPECT_LE (d.pixelsOver, direct.getWidth() * direct.getHeight() / 10000);

        for (const auto& e : renderer.elements)
        {
            const bool redrawn = e->getPaintCache().getPixelData() != before[e.get()];
            EXPECT_EQ (redrawn, e.get() == change.changed) << e->name;
            before[e.get()] = e->getPaintCache().getPixelData();
        }
    }
}

TEST (PaintCache, PicturesFramesAndScaleShowAsTheyChange)
{
    Stage stage (element ({ 20, 20, 30, 15 }));
    auto& e = *stage.child;
    e.image = juce::Image (juce::Image::ARGB, 30, 15, true);
    e.image.clear (e.image.getBounds(), juce::Colours::red);
    EXPECT_EQ (renderWith (true, stage, 1.0f).getPixelAt (30, 25).getARGB(), 0xffff0000u);

    // The same picture, repainted by its writer: the element cannot see the pixels change, the repaint it
    // is told of renews its cache.
    e.image.clear (e.image.getBounds(), juce::Colours::blue);
    e.repaint();
    EXPECT_EQ (renderWith (true, stage, 1.0f).getPixelAt (30, 25).getARGB(), 0xff0000ffu);

    // A raster filmstrip follows its frame: hovered and pressed pick their own pictures.
    e.image = {};
    e.numFrames = 3;
    for (auto colour : { juce::Colours::red, juce::Colours::lime, juce::Colours::blue })
    {
        juce::Image frame (juce::Image::ARGB, 30, 15, true);
        frame.clear (frame.getBounds(), colour);
        e.frames.add (frame);
    }
    e.repaint();
    struct Step
    {
        bool hovered, pressed;
        juce::uint32 shown;
    };
    for (const auto& step : { Step { false, false, 0xffff0000u }, Step { true, false, 0xff0000ffu }, Step { true, true, 0xff00ff00u },
                              Step { false, false, 0xffff0000u } })
    {
        e.hovered = step.hovered;
        e.pressed = step.pressed;
        e.refreshFrame();
        EXPECT_EQ (renderWith (true, stage, 1.0f).getPixelAt (30, 25).getARGB(), step.shown) << e.currentFrame;
    }

    // Shown at another scale: drawn again at that scale.
    const auto before = e.getPaintCache().getWidth();
    renderWith (true, stage, 2.0f);
    EXPECT_EQ (e.getPaintCache().getWidth(), 2 * before);
}

TEST (PaintCache, AFrameChangeRepaintsOnlyTheElementsArea)
{
    FigmaRenderer renderer;
    ASSERT_TRUE (renderer.load());
    Window window (renderer);
    window.setVisible (true);
    renderer.rootComponent.setVisible (true);
    auto* recorder = new RepaintRecorder (window);
    window.setCachedComponentImage (recorder);
    renderWith (true, window, 1.0f);
    recorder->areas.clear();

    auto* button = renderer.findElement ("dec_preset");
    ASSERT_NE (button, nullptr);
    button->hovered = true;
    button->refreshFrame();

    EXPECT_EQ (recorder->areas.getBounds(), window.getLocalArea (button, button->getLocalBounds()));
    window.setCachedComponentImage (nullptr);
}

namespace
{
// A small design to watch drop shadows come and go: a light background with a stripe across it, a spot
// under a card casting a wide, offset shadow, and a panel holding a card whose shadow reaches past the panel.
juce::String cardSvg (int w, int h)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + juce::String (w) + "\" height=\"" + juce::String (h)
           + "\"><rect width=\"" + juce::String (w) + "\" height=\"" + juce::String (h)
           + "\" rx=\"4\" fill=\"#f4f6f8\"/></svg>";
}

constexpr const char* shadowJson = R"("shadow": {"color": "#000000", "alpha": 0.8, "blur": 12, "offsetX": 3, "offsetY": 6, "spread": 2})";

struct ShadowDesign
{
    ShadowDesign()
    {
        store.add ("card.svg", cardSvg (50, 26));
        store.add ("inner_card.svg", cardSvg (40, 20));
        store.add ("figma-elements.json",
                   vexillo::test::layoutWith (
                       juce::String (R"({"name": "background", "x": 0, "y": 0, "width": 220, "height": 150, "isBg": true, "visuals": {"bg": "#d8e0e8"}},)"
                                     R"({"name": "stripe", "x": 0, "y": 74, "width": 220, "height": 14, "visuals": {"bg": "#3a6ea5"}},)"
                                     R"({"name": "spot", "x": 36, "y": 60, "width": 30, "height": 8, "visuals": {"bg": "#e07040"}},)"
                                     R"({"name": "card", "x": 30, "y": 30, "width": 50, "height": 26, "imgFile": "card.svg", )")
                           + shadowJson
                           + R"(},{"name": "holder", "x": 120, "y": 40, "width": 50, "height": 30, "visuals": {"bg": "#b4c0cc"}, "children": [)"
                             R"({"name": "inner_card", "x": 5, "y": 5, "width": 40, "height": 20, "imgFile": "inner_card.svg", )"
                           + shadowJson + "}]}",
                       220, 150));
        renderer = store.makeRenderer();
        loaded = renderer->load();
        if (loaded)
            window = std::make_unique<Window> (*renderer);
    }

    vexillo::test::DesignFixture store;
    std::unique_ptr<FigmaRenderer> renderer;
    std::unique_ptr<Window> window;
    bool loaded = false;
};
} // namespace

TEST (PaintCache, ShadowsAppearAndGoWithTheirElementsInTheComposedWindow)
{
    // What the window shows (the root's composed picture, kept between frames) must match a fresh drawing
    // after every show, hide, move and resize, and after a redraw of what lies under a shadow: a shadow
    // missing where the element appeared, or left behind where it was, shows as a difference around it.
    ShadowDesign design;
    ASSERT_TRUE (design.loaded);
    auto& window = *design.window;
    auto* card = design.renderer->findElement ("card");
    auto* holder = design.renderer->findElement ("holder");
    ASSERT_NE (card, nullptr);
    ASSERT_NE (holder, nullptr);
    ASSERT_GT (card->getPaintedArea().getHeight(), card->getHeight() + 10) << "the shadow reaches past the card";
    ASSERT_FALSE (holder->getLocalBounds().contains (holder->getPaintedArea())) << "the inner card's shadow reaches past its holder";

    struct Step
    {
        const char* what;
        std::function<void()> apply;
    };
    auto* spot = design.renderer->findElement ("spot");
    ASSERT_NE (spot, nullptr);
    const Step steps[] = {
        { "the spot under the card's shadow alone redrawn", [&] { spot->fill = spot->fill.withRotatedHue (0.5f); spot->repaint(); } },
        { "card hidden", [&] { card->setVisible (false); } },
        { "card shown", [&] { card->setVisible (true); } },
        { "card moved over the stripe", [&] { card->setTopLeftPosition (card->getX() + 23, card->getY() + 31); } },
        { "card moved back", [&] { card->setTopLeftPosition (30, 30); } },
        { "card made smaller", [&] { card->setSize (34, 18); } },
        { "card given its size again", [&] { card->setSize (50, 26); } },
        { "holder hidden", [&] { holder->setVisible (false); } },
        { "holder shown", [&] { holder->setVisible (true); } },
        { "holder moved onto the stripe", [&] { holder->setTopLeftPosition (130, 62); } },
    };

    for (const float scale : { 1.0f, 2.0f })
    {
        renderWith (true, window, scale); // the composed picture, warm
        for (const auto& step : steps)
        {
            SCOPED_TRACE (juce::String (step.what) + " at " + juce::String (scale) + "x");
            step.apply();
            const auto shown = renderWith (true, window, scale);
            const auto fresh = renderWith (false, window, scale); // drops the composed picture too
            // A rounded corner drawn into a cached picture may differ by a few levels; a shadow by dozens.
            const auto d = compare (fresh, shown, 3);
            EXPECT_LE (d.largest, 8) << "at " << d.where.toString();
            renderWith (true, window, scale); // composed again, for the next step
        }
        card->setBounds (30, 30, 50, 26);
        holder->setTopLeftPosition (120, 40);
    }
    saveSnapshot (renderWith (true, window, 2.0f), "shadow-repaint-2x.png");
}

TEST (PaintCache, AShadowedElementRepaintsOnlyAroundItself)
{
    // Showing, moving and hiding a small shadowed element asks the window for its painted area, old and new,
    // and not more; and the panel holding an element does not redraw its own picture for the element's shadow.
    ShadowDesign design;
    ASSERT_TRUE (design.loaded);
    auto& window = *design.window;
    window.setVisible (true);
    auto* card = design.renderer->findElement ("card");
    auto* holder = design.renderer->findElement ("holder");
    auto* innerCard = design.renderer->findElement ("inner_card");
    ASSERT_NE (card, nullptr);
    ASSERT_NE (holder, nullptr);
    ASSERT_NE (innerCard, nullptr);
    auto* recorder = new RepaintRecorder (window);
    window.setCachedComponentImage (recorder);
    renderWith (true, window, 1.0f);

    const auto paintedAt = [&] { return card->getPaintedArea() + card->getPosition(); };
    const auto before = paintedAt();
    recorder->areas.clear();
    card->setTopLeftPosition (40, 36);
    EXPECT_EQ (recorder->areas.getBounds(), before.getUnion (paintedAt()));

    for (const bool visible : { false, true })
    {
        recorder->areas.clear();
        card->setVisible (visible);
        EXPECT_EQ (recorder->areas.getBounds(), paintedAt()) << (visible ? "shown" : "hidden");
    }

    // Hiding the inner card changes what the panel shows of itself; showing it again does not.
    innerCard->setVisible (false);
    renderWith (true, window, 1.0f);
    const auto* holderDrawing = holder->getPaintCache().getPixelData();
    ASSERT_NE (holderDrawing, nullptr);
    recorder->areas.clear();
    innerCard->setVisible (true);
    EXPECT_EQ (recorder->areas.getBounds(), window.getLocalArea (innerCard, innerCard->getPaintedArea()));
    renderWith (true, window, 1.0f);
    EXPECT_EQ (holder->getPaintCache().getPixelData(), holderDrawing);
    window.setCachedComponentImage (nullptr);
}

// A tick repaints a few areas far apart; painted alone onto the window's kept picture, as the peer paints
// them, they bring exactly what a whole repaint shows (the composed picture copies them one at a time).
TEST (PaintCache, ScatteredChangesPaintedAloneShowAsAWholeRepaint)
{
    FigmaRenderer renderer;
    ASSERT_TRUE (renderer.load());
    Window window (renderer);
    window.setVisible (true);
    auto* recorder = new RepaintRecorder (window);
    window.setCachedComponentImage (recorder);
    auto* browser = renderer.findElement ("preset_browser");
    auto* title = renderer.findElement ("title");
    ASSERT_NE (browser, nullptr);
    ASSERT_NE (title, nullptr);
    ASSERT_FALSE (browser->getBounds().intersects (title->getBounds()));

    for (const float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (juce::String (scale) + "x");
        renderWith (true, window, scale);
        auto screen = renderWith (true, window, scale);
        recorder->areas.clear();

        browser->hovered = ! browser->hovered;
        browser->refreshFrame();
        title->textColour = scale == 1.0f ? juce::Colours::orange : juce::Colours::limegreen;
        title->repaint();
        ASSERT_GT (recorder->areas.getNumRectangles(), 1);
        {
            const PaintCacheSetting setting (true);
            juce::Graphics g (screen);
            g.addTransform (juce::AffineTransform::scale (scale));
            g.reduceClipRegion (recorder->areas);
            window.paintEntireComponent (g, true);
        }
        recorder->areas.clear();

        const auto whole = renderWith (true, window, scale);
        const auto d = compare (whole, screen, 0);
        EXPECT_EQ (d.pixelsOver, 0) << "largest " << d.largest << " at " << d.where.toString();
    }
    window.setCachedComponentImage (nullptr);
}

// A window whose fit changes its display scale (a layer added on a screen too small for the design at 2x)
// paints at a scale it has not been painted at. The pictures of that scale are drawn ahead while it idles,
// a share per call, so that paint draws no element picture anew and looks as a direct render does; and the
// scale shown before keeps its pictures, so going back draws none either. A change of an element afterwards
// renews its pictures at both scales, and only its.
TEST (PaintCache, PicturesOfTheNextScaleAreDrawnAheadAndBothScalesKeepThem)
{
    FigmaRenderer renderer;
    ASSERT_TRUE (renderer.load());
    Window window (renderer);
    constexpr float shownScale = 1.6f, nextScale = 1.5733333f; // the fits of one and two layers at 2x

    renderWith (true, window, shownScale);
    auto* composite = dynamic_cast<CompositeCache*> (renderer.rootComponent.getCachedComponentImage());
    ASSERT_NE (composite, nullptr);
    EXPECT_FLOAT_EQ (renderer.getShownScale(), shownScale);

    const auto preparedAhead = [&]
    {
        const auto before = FigmaElement::getPicturesDrawn();
        int calls = 0;
        while (! renderer.prepareScale (nextScale, 3) && ++calls < 2000) {}
        EXPECT_LT (calls, 2000) << "the preparation never ended";
        const auto after = FigmaElement::getPicturesDrawn();
        EXPECT_EQ (after.painting, before.painting) << "nothing painted";
        return after.ahead - before.ahead;
    };
    EXPECT_GT (preparedAhead(), 50) << "the shown elements' pictures at the next scale";
    EXPECT_FLOAT_EQ (renderer.getPreparedScale(), nextScale);
    EXPECT_EQ (preparedAhead(), 0) << "ready: nothing drawn again";

    const auto paintedAt = [&] (float scale, juce::Image* out = nullptr)
    {
        const auto before = FigmaElement::getPicturesDrawn().painting;
        const auto image = renderWith (true, window, scale);
        if (out != nullptr)
            *out = image;
        return FigmaElement::getPicturesDrawn().painting - before;
    };
    juce::Image cached;
    EXPECT_EQ (paintedAt (nextScale, &cached), 0);
    EXPECT_EQ (composite->getImage().getWidth(), juce::roundToInt (1200 * nextScale));
    {
        // As a window painted at that scale alone shows it (at a fractional scale the caches place pictures
        // on whole device pixels, so a direct render is not the reference).
        FigmaRenderer alone;
        ASSERT_TRUE (alone.load());
        Window aloneWindow (alone);
        renderWith (true, aloneWindow, nextScale);
        const auto d = compare (renderWith (true, aloneWindow, nextScale), cached, 0);
        EXPECT_EQ (d.largest, 0) << "at " << d.where.toString();
    }

    EXPECT_EQ (paintedAt (shownScale), 0) << "the scale shown before kept its pictures";
    EXPECT_EQ (paintedAt (nextScale), 0);

    auto* browser = renderer.findElement ("preset_browser");
    ASSERT_NE (browser, nullptr);
    browser->hovered = true;
    browser->refreshFrame();
    EXPECT_EQ (preparedAhead(), 1) << "only the changed element, at the scale not shown";
    EXPECT_EQ (paintedAt (nextScale), 0);
    EXPECT_EQ (paintedAt (shownScale), 1);
}
