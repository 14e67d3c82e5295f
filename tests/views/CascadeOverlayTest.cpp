#include "views/CascadeOverlay.h"

#include "support/RepaintRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
bool takesClicks (const juce::Component& c)
{
    bool self = false, children = false;
    c.getInterceptsMouseClicks (self, children);
    return self || children;
}

CascadeLinkEnds ends (int id, float x1, float y1, float x2, float y2) { return { id, x1, y1, x2, y2 }; }

// A layer-0 key at x 100 sending to a layer-1 key 120 px higher; ids as the editor builds them.
const CascadeLinkEnds upOne = ends (1 * 16384 + 64 * 128 + 60, 100.0f, 400.0f, 112.0f, 280.0f);
const CascadeLinkEnds upTwo = ends (2 * 16384 + 67 * 128 + 64, 160.0f, 260.0f, 172.0f, 140.0f);

float fadeOf (const CascadeLinkFades& fades, int id) { return fades.links().at (id).fade; }

// The clock the overlay reads, moved by hand.
struct FakeClock
{
    double nowMs = 1000.0;
    CascadeOverlay::Clock clock() { return [this] { return nowMs; }; }
};

// Runs the overlay's animation at 16 ms steps until its timer stops; returns the animation time it took.
double animateUntilIdle (CascadeOverlay& overlay, FakeClock& time, int limitSteps = 100)
{
    double elapsed = 0.0;
    for (int i = 0; i < limitSteps && overlay.isTimerRunning(); ++i)
    {
        time.nowMs += CascadeOverlay::frameMs;
        elapsed += CascadeOverlay::frameMs;
        overlay.timerCallback();
    }
    return elapsed;
}
} // namespace

TEST (CascadeOverlay, AnUnlistedLinkFadesOutOver150msAndIsThenErased)
{
    CascadeLinkFades fades;
    ASSERT_TRUE (fades.update ({ upOne }));
    EXPECT_FLOAT_EQ (fadeOf (fades, upOne.id), 1.0f) << "a new link shows at full strength at once";
    EXPECT_FALSE (fades.step (16.0)) << "a listed link at full strength does not move";

    ASSERT_TRUE (fades.update ({})) << "a link that is no longer listed is a change";
    EXPECT_TRUE (fades.step (50.0));
    EXPECT_NEAR (fadeOf (fades, upOne.id), 2.0f / 3.0f, 1e-5);
    EXPECT_TRUE (fades.step (50.0));
    EXPECT_TRUE (fades.step (49.0));
    ASSERT_EQ (fades.links().count (upOne.id), 1u) << "still faintly visible after 149 ms";
    EXPECT_NEAR (fadeOf (fades, upOne.id), 1.0f / 150.0f, 1e-4);

    EXPECT_TRUE (fades.step (1.0)) << "the erasure counts as movement";
    EXPECT_TRUE (fades.links().empty());
    EXPECT_FALSE (fades.step (16.0));
    EXPECT_TRUE (fades.bounds().isEmpty());
}

TEST (CascadeOverlay, ListedAgainWhileFadingJumpsBackToFullStrength)
{
    CascadeLinkFades fades;
    fades.update ({ upOne, upTwo });
    fades.update ({ upTwo });
    fades.step (75.0);
    ASSERT_NEAR (fadeOf (fades, upOne.id), 0.5f, 1e-5);
    EXPECT_FLOAT_EQ (fadeOf (fades, upTwo.id), 1.0f);

    EXPECT_TRUE (fades.update ({ upOne, upTwo }));
    EXPECT_FLOAT_EQ (fadeOf (fades, upOne.id), 1.0f);
    EXPECT_TRUE (fades.links().at (upOne.id).alive);
    EXPECT_FALSE (fades.links().at (upOne.id).wasAlive);
    EXPECT_FALSE (fades.update ({ upOne, upTwo })) << "the same list again changes nothing";
}

TEST (CascadeOverlay, MovedEndsUpdateInPlaceKeepingTheFade)
{
    CascadeLinkFades fades;
    fades.update ({ upOne });
    auto moved = upOne;
    moved.x1 += 24.0f;
    moved.x2 += 24.0f;

    EXPECT_TRUE (fades.update ({ moved }));
    ASSERT_EQ (fades.links().size(), 1u);
    const auto& link = fades.links().at (upOne.id);
    EXPECT_FLOAT_EQ (link.x1, moved.x1);
    EXPECT_FLOAT_EQ (link.x2, moved.x2);
    EXPECT_FLOAT_EQ (link.fade, 1.0f);
    EXPECT_FALSE (fades.step (16.0));
}

TEST (CascadeOverlay, BoundsCoverEveryLinkWithItsMargins)
{
    CascadeLinkFades fades;
    EXPECT_TRUE (fades.bounds().isEmpty());

    fades.update ({ upOne });
    // min x 100 - 38, min y 280 - 6, width 12 + 76, height 120 + 12
    EXPECT_EQ (fades.bounds(), juce::Rectangle<int> (62, 274, 88, 132));

    fades.update ({ upOne, upTwo });
    EXPECT_EQ (fades.bounds(), juce::Rectangle<int> (62, 134, 148, 272)) << "the union of both boxes";

    fades.update ({ ends (5, 10.5f, 20.25f, 10.5f, 20.25f) });
    EXPECT_EQ (fades.bounds(), juce::Rectangle<int> (-28, 14, 238, 392)) << "links fading out still count";

    // A link of zero length still has its margins; fractional edges round outwards.
    CascadeLinkFades point;
    point.update ({ ends (5, 10.5f, 20.25f, 10.5f, 20.25f) });
    EXPECT_EQ (point.bounds(), juce::Rectangle<int> (-28, 14, 77, 13));
}

TEST (CascadeOverlay, BendIsStrongestForVerticalLinksAndVanishesAt40pxApart)
{
    struct Case
    {
        float dx, dy, bend;
    };
    const Case cases[] = {
        { 0.0f, 100.0f, 22.0f },  // 0.22 x height
        { 0.0f, 20.0f, 10.0f },   // at least 10
        { 0.0f, 400.0f, 34.0f },  // at most 34
        { 20.0f, 100.0f, 11.0f }, // half the bend at 20 px apart
        { -20.0f, -100.0f, 11.0f },
        { 40.0f, 100.0f, 0.0f },
        { 300.0f, 100.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.dx << ", " << c.dy);
        EXPECT_NEAR (cascadeLinkBend (50.0f, 300.0f, 50.0f + c.dx, 300.0f + c.dy), c.bend, 1e-4);
    }

    CascadeLink link;
    link.x1 = 100.0f, link.y1 = 400.0f, link.x2 = 100.0f, link.y2 = 300.0f;
    const auto box = cascadeLinkPath (link).getBounds();
    EXPECT_NEAR (box.getY(), 300.0f, 0.01f);
    EXPECT_NEAR (box.getBottom(), 400.0f, 0.01f);
    EXPECT_GT (box.getWidth(), 5.0f) << "a vertical link curves sideways";
}

TEST (CascadeOverlay, TimerRunsOnlyWhileALinkFades)
{
    FakeClock time;
    CascadeOverlay overlay (time.clock());
    overlay.setBounds (0, 0, 400, 500);
    EXPECT_FALSE (takesClicks (overlay));
    EXPECT_FALSE (overlay.isTimerRunning());

    overlay.setLinks ({});
    EXPECT_FALSE (overlay.isTimerRunning()) << "nothing changed";

    overlay.setLinks ({ upOne });
    EXPECT_TRUE (overlay.isTimerRunning());
    EXPECT_EQ (animateUntilIdle (overlay, time), 16.0) << "a link at full strength stops the timer at once";
    EXPECT_EQ (overlay.getLinks().size(), 1u);

    overlay.setLinks ({ upOne });
    EXPECT_FALSE (overlay.isTimerRunning()) << "an unchanged list leaves the animation idle";

    overlay.setLinks ({});
    ASSERT_TRUE (overlay.isTimerRunning());
    // Ten steps of 16 ms: 160 ms >= 150 ms erases the link on the tenth; the eleventh finds nothing to move.
    EXPECT_EQ (animateUntilIdle (overlay, time), 11 * 16.0);
    EXPECT_TRUE (overlay.getLinks().empty());
    EXPECT_TRUE (overlay.getLinksBounds().isEmpty());
}

TEST (CascadeOverlay, StepsAreLimitedAndAQuietPauseGivesNoJump)
{
    FakeClock time;
    CascadeOverlay overlay (time.clock());
    overlay.setBounds (0, 0, 400, 500);

    // A stalled message thread: the first step after 5 s moves only 100 ms, so the fade ends on the second.
    overlay.setLinks ({ upOne });
    overlay.timerCallback();
    overlay.setLinks ({});
    time.nowMs += 5000.0;
    overlay.timerCallback();
    ASSERT_EQ (overlay.getLinks().size(), 1u);
    EXPECT_NEAR (overlay.getLinks().at (upOne.id).fade, 1.0f - 100.0f / 150.0f, 1e-5);
    time.nowMs += 5000.0;
    overlay.timerCallback();
    EXPECT_TRUE (overlay.getLinks().empty());

    // A clock that went backwards moves nothing.
    overlay.setLinks ({ upTwo });
    overlay.setLinks ({});
    time.nowMs -= 50.0;
    overlay.timerCallback();
    EXPECT_FLOAT_EQ (overlay.getLinks().at (upTwo.id).fade, 1.0f);
    animateUntilIdle (overlay, time);
    ASSERT_FALSE (overlay.isTimerRunning());

    // After a quiet minute the first update starts from a fresh tick time.
    time.nowMs += 60000.0;
    overlay.setLinks ({ upOne });
    overlay.setLinks ({});
    time.nowMs += 16.0;
    overlay.timerCallback();
    EXPECT_NEAR (overlay.getLinks().at (upOne.id).fade, 1.0f - 16.0f / 150.0f, 1e-5);
}

TEST (CascadeOverlay, PaintsTheLinkAndItsEndDotsAtTheirFade)
{
    FakeClock time;
    CascadeOverlay overlay (time.clock());
    overlay.setBounds (0, 0, 300, 500);
    const auto link = ends (1, 100.0f, 400.0f, 100.0f, 280.0f);
    overlay.setLinks ({ link });

    const auto full = overlay.createComponentSnapshot (overlay.getLocalBounds(), false);
    const juce::Colour line { 0xff7ddfff };
    EXPECT_EQ (full.getPixelAt (100, 400), line) << "the inner dot on the start";
    EXPECT_EQ (full.getPixelAt (100, 280), line) << "the inner dot on the end";
    const auto ring = full.getPixelAt (97, 399); // 2.5 px from the start: between the inner dot and the ring's edge
    EXPECT_GT (ring.getAlpha(), 150) << "the dark ring around the dot";
    EXPECT_LT (ring.getBrightness(), 0.5f);
    EXPECT_EQ (full.getPixelAt (20, 20).getAlpha(), 0) << "nothing outside the links";

    // Half way along, the bright line over its dark outline.
    const auto path = cascadeLinkPath (overlay.getLinks().at (1));
    const auto mid = path.getPointAlongPath (path.getLength() * 0.5f);
    const auto midPixel = full.getPixelAt ((int) std::round (mid.x), (int) std::round (mid.y));
    EXPECT_GT (midPixel.getAlpha(), 200);
    EXPECT_GT (midPixel.getBlue(), 150);

    overlay.setLinks ({});
    time.nowMs += 75.0;
    overlay.timerCallback();
    const auto half = overlay.createComponentSnapshot (overlay.getLocalBounds(), false);
    // Four layers cover the dot (both strokes, the ring, the dot), each now at half its alpha.
    const auto dot = half.getPixelAt (100, 400);
    EXPECT_LT (dot.getAlpha(), 240);
    EXPECT_GT (dot.getAlpha(), 180);
    const auto halfMid = half.getPixelAt ((int) std::round (mid.x), (int) std::round (mid.y));
    EXPECT_LT (halfMid.getAlpha(), midPixel.getAlpha());
    EXPECT_GT (halfMid.getAlpha(), 60);
}

namespace
{
// The overlay painted whole at a display scale, as the window's picture of it.
juce::Image paintedAt (CascadeOverlay& overlay, float scale)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) overlay.getWidth() * scale),
                       juce::roundToInt ((float) overlay.getHeight() * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    overlay.paintEntireComponent (g, false);
    return image;
}

// Device pixels that differ between two pictures and lie outside the repainted areas (in the overlay's
// coordinates): pixels the window would leave stale.
int changedOutside (const juce::Image& before, const juce::Image& after, const juce::RectangleList<int>& repainted, float scale)
{
    const juce::Image::BitmapData a (before, juce::Image::BitmapData::readOnly), b (after, juce::Image::BitmapData::readOnly);
    int stale = 0;
    for (int y = 0; y < b.height; ++y)
    {
        if (std::memcmp (a.getLinePointer (y), b.getLinePointer (y), (size_t) (b.width * b.pixelStride)) == 0)
            continue;
        for (int x = 0; x < b.width; ++x)
            if (std::memcmp (a.getPixelPointer (x, y), b.getPixelPointer (x, y), (size_t) b.pixelStride) != 0
                && ! repainted.containsPoint (juce::Point<float> (((float) x + 0.5f) / scale, ((float) y + 0.5f) / scale).toInt()))
                ++stale;
    }
    return stale;
}

double areaOf (const juce::RectangleList<int>& list)
{
    juce::RectangleList<int> merged;
    for (const auto& r : list)
        merged.add (r); // overlaps counted once
    double total = 0.0;
    for (const auto& r : merged)
        total += (double) r.getWidth() * r.getHeight();
    return total;
}

// A shown overlay on a fake clock whose repaint requests are recorded in log (which the overlay owns).
struct RecordedOverlay
{
    explicit RecordedOverlay (int width)
    {
        overlay.setBounds (0, 0, width, 500);
        overlay.setVisible (true);
        overlay.setCachedComponentImage (log);
    }
    ~RecordedOverlay() { overlay.setCachedComponentImage (nullptr); }

    FakeClock time;
    CascadeOverlay overlay { time.clock() };
    vexillo::test::RepaintRecorder* log = new vexillo::test::RepaintRecorder (overlay);
};
} // namespace

// A link's change is repainted where the link is drawn, before and after, and not over the whole box its
// curve may span: under a diagonal link lie the keys of two keyboards, each redrawn with its face and roll.
TEST (CascadeOverlay, RepaintsWhereTheLinkIsDrawnNotItsWholeBox)
{
    // A source key low on one keyboard and a target key up and to the right on the next, as in a window
    // of three layers playing, and a vertical one.
    const auto diagonal = ends (7, 300.0f, 420.0f, 444.0f, 286.0f);
    const auto vertical = ends (8, 150.0f, 400.0f, 152.0f, 260.0f);
    struct Case
    {
        const char* what;
        std::vector<CascadeLinkEnds> before, after;
        int fadeSteps; // animation steps after the update
        double largestShareOfBox;
    };
    const Case cases[] = {
        { "a new diagonal link", {}, { diagonal }, 0, 0.4 },
        { "a diagonal link moved", { diagonal }, { ends (7, 310.0f, 420.0f, 444.0f, 290.0f) }, 0, 0.6 },
        { "a diagonal link fading out", { diagonal }, {}, 1, 0.4 },
        { "a new vertical link", {}, { vertical }, 0, 0.9 },
        { "a vertical link fading out beside a diagonal one", { vertical, diagonal }, { diagonal }, 1, 0.9 },
    };
    for (const float scale : { 1.0f, 1.5f })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.what << " at " << scale << "x");
            RecordedOverlay recorded (600);
            auto& [time, overlay, log] = recorded;

            overlay.setLinks (c.before);
            animateUntilIdle (overlay, time);
            const auto box = overlay.getLinksBounds();
            const auto before = paintedAt (overlay, scale);

            log->areas.clear();
            overlay.setLinks (c.after);
            for (int i = 0; i < c.fadeSteps; ++i)
            {
                time.nowMs += CascadeOverlay::frameMs;
                overlay.timerCallback();
            }
            const auto after = paintedAt (overlay, scale);
            const auto repainted = log->areas;

            EXPECT_EQ (changedOutside (before, after, repainted, scale), 0);
            const auto changedBox = box.getUnion (overlay.getLinksBounds());
            EXPECT_LT (areaOf (repainted), c.largestShareOfBox * changedBox.getWidth() * changedBox.getHeight());
        }
}

// A link the update leaves drawn as it was asks for no repaint, however the list around it changes.
TEST (CascadeOverlay, AnUnchangedLinkIsNotRepainted)
{
    RecordedOverlay recorded (400);
    auto& [time, overlay, log] = recorded;

    overlay.setLinks ({ upOne });
    animateUntilIdle (overlay, time);
    log->areas.clear();
    overlay.setLinks ({ upOne, upTwo });
    ASSERT_FALSE (log->areas.isEmpty());
    EXPECT_FALSE (log->areas.intersects (cascadeLinkArea (overlay.getLinks().at (upOne.id))))
        << "the new link's areas only, which lie away from the link that stays";

    log->areas.clear();
    overlay.setLinks ({ upOne, upTwo });
    EXPECT_TRUE (log->areas.isEmpty());
}
