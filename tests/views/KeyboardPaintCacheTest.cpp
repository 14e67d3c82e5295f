// The keyboard's pictures of key faces and clip rolls must be invisible: a keyboard drawn from them looks
// as drawn directly at 1x, 1.5x and 2x, also placed between device pixels and in the strip style, follows
// every change of a clip, a state or the scale, and draws a clip's notes again only when the clip (or how
// it is shown) changes, not when a playhead moves.

#include "support/ImageDifference.h"
#include "support/Artefacts.h"
#include "support/EmbeddedDesignSuite.h"
#include "support/RepaintRecorder.h"
#include "views/VexilloKeyboard.h"

#include "figma/FigmaElement.h"
#include "figma/FigmaRenderer.h"

#include <gtest/gtest.h>

#include "views/KeyboardTestKeys.h"

namespace
{
using vexillo::test::EmbeddedDesignSuite;
using vexillo::test::designKeys;
using vexillo::test::melody;
using vexillo::test::saveSnapshot;
namespace scene = vexillo::test::scene;
using vexillo::test::showEveryState;

// Restores the process-wide switch however a test ends.
struct PaintCacheSetting
{
    explicit PaintCacheSetting (bool on) { FigmaElement::setPaintCacheEnabled (on); }
    ~PaintCacheSetting() { FigmaElement::setPaintCacheEnabled (true); }
};

// The keyboard inside a parent at an odd position, so at 1.5x it lies between device pixels.
struct Stage : juce::Component
{
    explicit Stage (VexilloKeyboard& k, juce::Point<int> at)
    {
        setSize (at.x + 1176 + 4, at.y + 262 + 4);
        addAndMakeVisible (k);
        k.setBounds (at.x, at.y, 1176, 262);
    }
    ~Stage() override { removeAllChildren(); }
};

juce::Image renderWith (bool cached, juce::Component& c, float scale)
{
    const PaintCacheSetting setting (cached);
    juce::Image out (juce::Image::ARGB, juce::roundToInt ((float) c.getWidth() * scale),
                     juce::roundToInt ((float) c.getHeight() * scale), true);
    juce::Graphics g (out);
    g.fillAll (juce::Colour (0xff13202bu));
    g.addTransform (juce::AffineTransform::scale (scale));
    c.paintEntireComponent (g, true);
    return out;
}

using vexillo::test::compare;

// Cached (after a first paint built the pictures) against direct, as the design's caches are held to: a
// few edge pixels may differ by JUCE's antialiasing at another place in a picture, nothing else. A key's
// clip picture starts on a whole device pixel, so a roll edge that falls between pixels is blended once
// into the picture and once onto the key: at 1x that shows as one-pixel columns a key tall, a few levels
// apart (9 at most seen). The count allows a few such columns; the largest difference stays as tight.
int allowedEdgePixels (const juce::Image& image) { return image.getWidth() * image.getHeight() / 5000; }
void expectLooksAsDrawnDirectly (juce::Component& stage, float scale, const juce::String& snapshot = {})
{
    const auto direct = renderWith (false, stage, scale);
    renderWith (true, stage, scale);
    const auto cached = renderWith (true, stage, scale);
    if (snapshot.isNotEmpty())
        saveSnapshot (cached, snapshot);
    const auto d = compare (direct, cached, 3);
    EXPECT_LE (d.largest, 32) << "at " << d.where.toString();
    EXPECT_LE (d.pixelsOver, allowedEdgePixels (direct)) << "pixels differing by more than 3";
}

class KeyboardPaintCache : public EmbeddedDesignSuite
{
};

TEST_F (KeyboardPaintCache, EveryStateLooksAsDrawnDirectly)
{
    struct Case
    {
        const char* what;
        juce::Point<int> at;
        bool stripStyle, dimmed;
    };
    const Case cases[] = { { "design keyboard", { 0, 0 }, false, false },
                           { "placed at an odd position", { 3, 5 }, false, false },
                           { "dimmed", { 0, 0 }, false, true },
                           { "strip style", { 1, 1 }, true, false } };
    for (const auto& c : cases)
        for (const float scale : { 1.0f, 1.5f, 2.0f })
        {
            SCOPED_TRACE (juce::String (c.what) + " at " + juce::String (scale) + "x");
            VexilloKeyboard keyboard;
            applyKeySkin (keyboard, *renderer);
            showEveryState (keyboard);
            keyboard.setStripStyle (c.stripStyle);
            keyboard.setDimmed (c.dimmed);
            Stage stage (keyboard, c.at);
            const bool keep = c.at.isOrigin() && ! c.stripStyle && ! c.dimmed && scale != 1.5f;
            expectLooksAsDrawnDirectly (stage, scale, keep ? "keyboard-cached-" + juce::String ((int) scale) + "x.png" : juce::String());
        }
}

TEST_F (KeyboardPaintCache, PicturesFollowEveryChange)
{
    VexilloKeyboard keyboard;
    applyKeySkin (keyboard, *renderer);
    showEveryState (keyboard);
    Stage stage (keyboard, { 0, 0 });

    struct Change
    {
        const char* what;
        std::function<void()> apply;
    };
    const Change changes[] = {
        { "a clip replaced", [&] { keyboard.setKeySequence (60, melody ({ 48, 84, 50 }, 400.0)); } },
        { "a clip removed", [&] { keyboard.removeKeySequence (64); } },
        { "a key starts playing (lit)", [&] { keyboard.setPlayingKeys ({ scene::playing, scene::recording, 60 }); } },
        { "playheads and sounding notes move", [&]
          {
              keyboard.setKeyPlayheads ({ { scene::playing, { 900.0 } }, { 60, { 100.0 } } });
              keyboard.setSoundingEvents ({ { scene::playing, { 0, 6 } }, { 60, { 2 } } });
          } },
        { "a take grows", [&] { keyboard.setRecordingLength (1500.0); } },
        { "a loop length folds the rolls", [&] { keyboard.setLoopLengthBeats (1.0); } },
        { "a held modifier frame", [&] { keyboard.setModifierActive ({ true, true, false, false, false, false, false, false, false, false, false, false }); } },
        { "keys fade while resampling", [&] { keyboard.setRecordingFlags (false, true); } },
        { "the keys move", [&] { keyboard.setKeys (designKeys (1.25f)); } },
    };
    for (const float scale : { 1.0f, 2.0f })
        for (const auto& change : changes)
        {
            SCOPED_TRACE (juce::String (change.what) + " at " + juce::String (scale) + "x");
            renderWith (true, stage, scale);
            change.apply();
            const auto cached = renderWith (true, stage, scale);
            const auto direct = renderWith (false, stage, scale);
            const auto d = compare (direct, cached, 3);
            EXPECT_LE (d.largest, 32) << "at " << d.where.toString();
            EXPECT_LE (d.pixelsOver, allowedEdgePixels (direct));
        }
}

TEST_F (KeyboardPaintCache, AClipsPictureIsDrawnOncePerClipChangeNotPerFrame)
{
    VexilloKeyboard keyboard;
    applyKeySkin (keyboard, *renderer);
    showEveryState (keyboard);
    Stage stage (keyboard, { 0, 0 });
    // Holding the picture keeps its pixels, so a picture made again cannot take their place in memory.
    const auto pictureOf = [&] (int key) { return keyboard.getPaintCache().rolls.at (key).image; };

    renderWith (true, stage, 2.0f);
    const auto before = pictureOf (scene::playing);
    ASSERT_TRUE (before.isValid());
    const auto faces = keyboard.getPaintCache().faces.size();

    for (const double position : { 500.0, 600.0, 700.0 })
    {
        keyboard.setKeyPlayheads ({ { scene::playing, { position } } });
        keyboard.setSoundingEvents ({ { scene::playing, { (int) position / 100 % 6 * 2 } } });
        renderWith (true, stage, 2.0f);
        EXPECT_EQ (pictureOf (scene::playing).getPixelData(), before.getPixelData()) << "a moving playhead draws over the picture";
        EXPECT_EQ (keyboard.getPaintCache().faces.size(), faces) << "and makes no key face again";
    }

    keyboard.setKeySequence (scene::playing, melody ({ 40, 41 }, 100.0));
    renderWith (true, stage, 2.0f);
    EXPECT_NE (pictureOf (scene::playing).getPixelData(), before.getPixelData()) << "a new clip is drawn once";

    // White and black keys of one size and state share their face pictures.
    EXPECT_LT (faces, keyboard.getKeys().size() / 2);
}

// A window about to change its size (a layer added) has the keyboard draw the key faces of its next place
// and scale ahead. A paint there must find every one of them and look as drawn directly; the scale shown
// meanwhile keeps its pictures, and a third scale drawn ahead replaces the other one, never the one shown.
TEST_F (KeyboardPaintCache, FacesDrawnAheadAreTheOnesAPaintThereUses)
{
    struct Case
    {
        juce::Point<int> at;
        float scale;
    };
    const Case cases[] = { { { 0, 0 }, 2.0f }, { { 3, 5 }, 1.5f }, { { 3, 5 }, 1.6f }, { { 7, 2 }, 1.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.at.toString() + " at " + juce::String (c.scale) + "x");
        VexilloKeyboard keyboard;
        applyKeySkin (keyboard, *renderer);
        showEveryState (keyboard);
        Stage stage (keyboard, c.at);
        const float shown = c.scale == 1.0f ? 2.0f : 1.0f;
        renderWith (true, stage, shown);
        const auto& faces = keyboard.getPaintCache().faces;
        const auto paintedAt = [&] (float scale)
        {
            const auto before = DrawablePictureCache::getPicturesDrawn().painting;
            renderWith (true, stage, scale);
            return DrawablePictureCache::getPicturesDrawn().painting - before;
        };

        int calls = 0;
        while (! keyboard.prepareFacePictures (c.at, c.scale, 5) && ++calls < 1000) {}
        ASSERT_GT (faces.sizeAt (c.scale), 0u);
        const auto ahead = DrawablePictureCache::getPicturesDrawn().ahead;
        EXPECT_TRUE (keyboard.prepareFacePictures (c.at, c.scale, 5));
        EXPECT_EQ (DrawablePictureCache::getPicturesDrawn().ahead, ahead) << "once ready, nothing more is drawn";

        const auto before = DrawablePictureCache::getPicturesDrawn().painting;
        const auto cached = renderWith (true, stage, c.scale);
        EXPECT_EQ (DrawablePictureCache::getPicturesDrawn().painting - before, 0)
            << "faces the paint drew although they were drawn ahead";
        EXPECT_EQ (paintedAt (shown), 0) << "the scale painted before keeps its faces";

        // A third scale drawn ahead takes the place of the one not painted last.
        while (! keyboard.prepareFacePictures (c.at, 1.25f, 50) && ++calls < 2000) {}
        EXPECT_EQ (faces.sizeAt (c.scale), 0u);
        EXPECT_GT (faces.sizeAt (1.25f), 0u);
        EXPECT_EQ (paintedAt (shown), 0);

        const auto direct = renderWith (false, stage, c.scale);
        const auto d = compare (direct, cached, 3);
        EXPECT_LE (d.largest, 32) << "at " << d.where.toString();
        EXPECT_LE (d.pixelsOver, allowedEdgePixels (direct)) << "pixels differing by more than 3";
    }
}
} // namespace

namespace
{
// Stands for the window's peer: the areas the keyboard asks to repaint are drawn again on a kept picture.
using RepaintLog = vexillo::test::RepaintRecorder;

// An opaque panel laid over the keyboard, as a note-editor strip is.
struct Cover : juce::Component
{
    Cover() { setOpaque (true); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff0d1620u)); }
};

// The keyboard on a visible stage whose repaints are logged, and a screen kept between paints at 2x.
struct Screen
{
    explicit Screen (VexilloKeyboard& keyboard) : stage (keyboard, { 0, 0 })
    {
        stage.addChildComponent (cover);
        cover.setBounds (0, 0, 600, 262);
        stage.setVisible (true);
        stage.setCachedComponentImage (log = new RepaintLog (stage));
        image = renderWith (true, stage, scale);
        log->areas.clear(); // setting the log repainted the whole stage
    }
    ~Screen() { stage.setCachedComponentImage (nullptr); }

    // Draws the logged areas alone over the kept picture, as the peer would after a tick.
    void paintLoggedAreas()
    {
        const PaintCacheSetting setting (true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        if (g.reduceClipRegion (log->areas))
        {
            g.fillAll (juce::Colour (0xff13202bu));
            stage.paintEntireComponent (g, true);
        }
        log->areas.clear();
    }

    static constexpr float scale = 2.0f;
    Stage stage;
    Cover cover;
    RepaintLog* log = nullptr;
    juce::Image image;
};

// A key face at part opacity is blended one level differently where a clip edge splits JUCE's run of
// pixels (its last pixel goes through the partial-coverage path, which rounds the opacity down); nothing
// more may differ.
constexpr int clipEdgeRounding = 1;

double loggedShare (const RepaintLog& log, const juce::Component& c)
{
    double pixels = 0.0;
    for (const auto& r : log.areas)
        pixels += (double) r.getWidth() * r.getHeight();
    return pixels / (c.getWidth() * c.getHeight());
}

// What a tick changes on a playing key (the line its playhead leaves and reaches, the bars of notes that
// start or stop sounding) is all it repaints, and those areas alone keep the screen as drawn anew.
TEST_F (KeyboardPaintCache, PlayheadsAndSoundingNotesRepaintOnlyWhatTheyChange)
{
    VexilloKeyboard keyboard;
    applyKeySkin (keyboard, *renderer);
    showEveryState (keyboard);
    Screen screen (keyboard);
    const auto* key = keyboard.findKey (scene::playing);
    ASSERT_NE (key, nullptr);

    struct Step
    {
        const char* what;
        std::function<void()> apply;
        bool twoLinesFarApart = false;
    };
    const Step steps[] = {
        { "the playhead moves", [&] { keyboard.setKeyPlayheads ({ { scene::playing, { 700.0 } } }); } },
        { "a second playhead", [&] { keyboard.setKeyPlayheads ({ { scene::playing, { 750.0, 100.0 } } }); } },
        { "two playheads far apart move", [&] { keyboard.setKeyPlayheads ({ { scene::playing, { 760.0, 110.0 } } }); }, true },
        { "another note sounds", [&] { keyboard.setSoundingEvents ({ { scene::playing, { 2 } } }); } },
        { "two notes sound", [&] { keyboard.setSoundingEvents ({ { scene::playing, { 2, 4 } } }); } },
        { "playback stops", [&]
          {
              keyboard.setKeyPlayheads ({});
              keyboard.setSoundingEvents ({});
          } },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.apply();
        ASSERT_FALSE (screen.log->areas.isEmpty());
        EXPECT_TRUE (key->bounds.expanded (2.0f).getSmallestIntegerContainer().contains (screen.log->areas.getBounds()));
        const auto keyArea = key->bounds.expanded (2.0f).getSmallestIntegerContainer();
        EXPECT_LT (loggedShare (*screen.log, screen.stage),
                   0.8 * keyArea.getWidth() * keyArea.getHeight() / (screen.stage.getWidth() * screen.stage.getHeight()))
            << "less than the whole key";
        if (step.twoLinesFarApart)
        {
            // Each playhead's old and new line with the margins around them, not the roll between them.
            double pixels = 0.0;
            for (const auto& r : screen.log->areas)
                pixels += (double) r.getWidth() * r.getHeight();
            EXPECT_LT (pixels, keyArea.getWidth() * 2.0 * 12.0);
        }
        screen.paintLoggedAreas();
        const auto whole = renderWith (true, screen.stage, Screen::scale);
        const auto d = compare (whole, screen.image, clipEdgeRounding);
        EXPECT_EQ (d.pixelsOver, 0) << "largest " << d.largest << " at " << d.where.toString();
    }
    saveSnapshot (screen.image, "keyboard-ticks-repainted-2x.png");
}

// Keys under an opaque panel laid over the keyboard ask for no repaint when they change, and show their
// state once the panel goes.
TEST_F (KeyboardPaintCache, KeysUnderAnOpaquePanelRepaintWhenItGoes)
{
    VexilloKeyboard keyboard;
    applyKeySkin (keyboard, *renderer);
    showEveryState (keyboard);
    Screen screen (keyboard);
    screen.cover.setVisible (true);
    screen.paintLoggedAreas();

    const int hidden = 60, shown = 84; // the panel covers x 0..600: keys below C4 of the design keyboard and some above
    ASSERT_TRUE (screen.cover.getBounds().contains (keyboard.findKey (hidden)->bounds.toNearestInt()));
    ASSERT_FALSE (screen.cover.getBounds().intersects (keyboard.findKey (shown)->bounds.toNearestInt()));

    keyboard.setPlayingKeys ({ hidden, shown });
    keyboard.setKeyPlayheads ({ { hidden, { 300.0 } }, { shown, { 300.0 } } });
    keyboard.setSoundingEvents ({ { hidden, { 0 } } });
    EXPECT_FALSE (screen.log->areas.isEmpty()) << "the key beside the panel repaints";
    EXPECT_FALSE (screen.log->areas.intersects (keyboard.findKey (hidden)->bounds.toNearestInt().reduced (3)));
    screen.paintLoggedAreas();

    screen.cover.setVisible (false);
    screen.paintLoggedAreas();
    const auto whole = renderWith (true, screen.stage, Screen::scale);
    const auto d = compare (whole, screen.image, clipEdgeRounding);
    EXPECT_EQ (d.pixelsOver, 0) << "largest " << d.largest << " at " << d.where.toString();
}
} // namespace
