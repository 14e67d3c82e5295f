// The design's floating hints in a real window on the X display: the drag legend shown beside a key, moved
// along as a drag would move it and hidden, and the paste hint shown and hidden. What the screen shows
// around each must become what a fresh drawing of the window shows: the drop shadow drawn in full where a
// hint appears, and nothing of it left where a hint was.

#include "figma/FigmaRenderer.h"

#include <gtest/gtest.h>

#include "support/XTestInput.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
using vexillo::test::saveSnapshot;
using vexillo::test::waitFor;

// The window: the design's root at design size, drawn through its composed picture as the editor draws it.
struct DesignWindow : juce::Component
{
    explicit DesignWindow (FigmaRenderer& r)
    {
        setOpaque (true);
        setSize (r.designWidth, r.designHeight);
        addAndMakeVisible (r.rootComponent);
    }
    ~DesignWindow() override { removeAllChildren(); }
};

// Pixels of an area (window coordinates) where the screen and a fresh drawing differ by more than a few
// levels: an edge drawn at another place in a cached picture differs in a pixel or two, a shadow missing or
// left behind in hundreds.
constexpr int levelTolerance = 8;
constexpr int strayPixelsAllowed = 24;

int pixelsDiffering (const juce::Image& screen, const juce::Image& fresh, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto a = screen.getPixelAt (x, y), b = fresh.getPixelAt (x, y);
            const auto diff = std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                          std::abs (a.getBlue() - b.getBlue()) });
            count += diff > levelTolerance ? 1 : 0;
        }
    return count;
}

juce::Image freshDrawing (juce::Component& window)
{
    FigmaElement::setPaintCacheEnabled (false);
    auto image = window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f);
    FigmaElement::setPaintCacheEnabled (true);
    return image;
}
} // namespace

TEST (DesignShadowWindow, FloatingHintsBringAndTakeTheirShadows)
{
    vexillo::test::XTestInput screen;
    if (! screen.isAvailable())
        GTEST_SKIP() << screen.unavailableReason();

    FigmaRenderer renderer;
    ASSERT_TRUE (renderer.load());
    auto* legend = renderer.findElement ("drag_modifiers_legend");
    auto* hint = renderer.findElement ("paste_modifiers_hint");
    ASSERT_NE (legend, nullptr);
    ASSERT_NE (hint, nullptr);
    ASSERT_TRUE (legend->hasShadow && hint->hasShadow);
    legend->setVisible (false); // hidden until a drag, as the editor keeps them
    hint->setVisible (false);

    DesignWindow window (renderer);
    window.setTopLeftPosition (0, 0);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setAlwaysOnTop (true);
    window.setVisible (true);
    ASSERT_TRUE (waitFor ([&] { return window.isShowing() && window.getPeer() != nullptr; }));

    // Waits until the screen around the given areas (window coordinates) shows what a fresh drawing shows.
    juce::Image lastScreen;
    int lastDifference = 0;
    const auto screenSettlesAround = [&] (juce::RectangleList<int> areas)
    {
        const auto origin = window.getScreenPosition();
        const auto watched = areas.getBounds().expanded (30).getIntersection (window.getLocalBounds()); // with some context
        const auto fresh = freshDrawing (window).getClippedImage (watched);
        return waitFor ([&]
        {
            window.getPeer()->performAnyPendingRepaintsNow();
            lastScreen = screen.capture (watched + origin);
            if (! lastScreen.isValid() || window.getScreenPosition() != origin)
                return false;
            lastDifference = 0;
            for (const auto& r : areas)
                lastDifference += pixelsDiffering (lastScreen, fresh,
                                                   r.getIntersection (watched) - watched.getPosition());
            return lastDifference <= strayPixelsAllowed;
        },
                        5000);
    };
    const auto paintedArea = [&] (FigmaElement& e) { return e.getPaintedArea().expanded (4) + e.getPosition(); };

    // The legend follows a drag across the keys: shown, moved three times, hidden.
    legend->setTopLeftPosition (300, 540);
    juce::RectangleList<int> legendTrail;
    legendTrail.add (paintedArea (*legend));
    legend->setVisible (true);
    legend->toFront (false);
    EXPECT_TRUE (screenSettlesAround (legendTrail)) << lastDifference << " pixels differ where the legend appeared";
    saveSnapshot (lastScreen, "design-shadow-legend-shown.png");

    for (const auto step : { juce::Point<int> (37, -11), juce::Point<int> (41, 23), juce::Point<int> (-29, 47) })
    {
        legend->setTopLeftPosition (legend->getPosition() + step);
        legendTrail.add (paintedArea (*legend));
        EXPECT_TRUE (screenSettlesAround (legendTrail)) << lastDifference << " pixels differ after a move by " << step.toString();
    }
    saveSnapshot (lastScreen, "design-shadow-legend-moved.png");

    legend->setVisible (false);
    EXPECT_TRUE (screenSettlesAround (legendTrail)) << lastDifference << " pixels differ where the legend was";
    saveSnapshot (lastScreen, "design-shadow-legend-hidden.png");

    // The paste hint, shown and hidden where the design puts it.
    const juce::RectangleList<int> hintArea (paintedArea (*hint));
    hint->setVisible (true);
    hint->toFront (false);
    EXPECT_TRUE (screenSettlesAround (hintArea)) << lastDifference << " pixels differ where the hint appeared";
    saveSnapshot (lastScreen, "design-shadow-hint-shown.png");
    hint->setVisible (false);
    EXPECT_TRUE (screenSettlesAround (hintArea)) << lastDifference << " pixels differ where the hint was";

    window.removeFromDesktop();
}
