// The version label, the modifier-octave handle and the key-snap handles in the real editor window on an
// X display, driven by the real pointer through the X server's test extension. Snapshots are kept as
// build artefacts.

#include "editor/PluginEditor.h"
#include "support/EngineProbe.h"
#include "plugin/PluginProcessor.h"
#include "support/TempDocuments.h"

#include <gtest/gtest.h>

#include "support/Hover.h"
#include "support/XTestInput.h"

namespace
{
using vexillo::test::hover;
using vexillo::test::runFor;
using vexillo::test::saveSnapshot;
using vexillo::test::waitFor;
constexpr int settleMs = 150;

struct OctaveWindow : public testing::Test
{
    vexillo::test::TempDocuments documents;
    PluginProcessor processor;
    PluginEditor editor { processor };
    vexillo::test::XTestInput input;

    void SetUp() override
    {
        editor.setTopLeftPosition (40, 40);
        editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor.setVisible (true);
        runFor (settleMs);
    }

    void TearDown() override { input.button (1, false); }

    FigmaElement& element (const char* name) { return *editor.getRenderer()->findElement (name); }
    juce::Point<int> centreOf (juce::Component& c) { return c.localPointToGlobal (c.getLocalBounds().getCentre()); }

    // Presses on the element's centre, moves the pointer by dx in steps, and releases.
    void dragSideways (juce::Component& c, int dx)
    {
        const auto from = centreOf (c);
        ASSERT_TRUE (hover (input, c, from + juce::Point<int> (0, 30), from));
        input.button (1, true);
        ASSERT_TRUE (waitFor ([&] { return c.isMouseButtonDown(); }));
        input.glide (from, from + juce::Point<int> (dx, 0), 12);
        runFor (settleMs);
        input.button (1, false);
        ASSERT_TRUE (waitFor ([&] { return ! c.isMouseButtonDown(); }));
    }
};
} // namespace

TEST_F (OctaveWindow, TitleClicksShowTheVersionAndHandlesMoveOctaveAndRange)
{
    if (! input.isAvailable())
        GTEST_SKIP() << input.unavailableReason();

    auto* label = editor.getVersionLabel();
    ASSERT_NE (label, nullptr);
    auto& title = element ("title");
    input.moveTo (centreOf (title) + juce::Point<int> (0, 40));
    ASSERT_TRUE (hover (input, title, centreOf (title) + juce::Point<int> (0, 40), centreOf (title)));
    input.click();
    ASSERT_TRUE (waitFor ([&] { return label->isVisible(); }));
    runFor (settleMs);
    const auto topBar = editor.createComponentSnapshot ({ 0, 0, 420, 52 });
    saveSnapshot (topBar.rescaled (topBar.getWidth() * 2, topBar.getHeight() * 2), "octave-window-version-x2.png");
    // The label draws in the design's amber to the right of the title.
    bool amber = false;
    for (int x = label->getX(); x < label->getRight() && ! amber; ++x)
        for (int y = label->getY(); y < label->getBottom() && ! amber; ++y)
        {
            const auto c = topBar.getPixelAt (x, y);
            amber = c.getRed() > 200 && c.getGreen() > 140 && c.getGreen() < 200 && c.getBlue() < 110;
        }
    EXPECT_TRUE (amber);
    input.click();
    ASSERT_TRUE (waitFor ([&] { return ! label->isVisible(); }));

    // The modifier handle, dragged one octave to the right over the real keyboard.
    auto& handle = element ("move_modifiers");
    const int startX = handle.getX();
    dragSideways (handle, 98);
    EXPECT_TRUE (waitFor ([&] { return processor.published().modOctave.load() == 60; }));
    EXPECT_EQ (probe (processor).pending().modifierOctave, 60);
    EXPECT_GT (handle.getX(), startX + 80);

    // The low key-snap handle dragged far right stops at the new octave's base; the high one far left
    // stops at its top key.
    dragSideways (element ("keysnap_handle_low"), 900);
    EXPECT_TRUE (waitFor ([&] { return processor.published().keysnapLow.load() == 60; }));
    dragSideways (element ("keysnap_handle_high"), -900);
    EXPECT_TRUE (waitFor ([&] { return processor.published().keysnapHigh.load() == 71; }));
    runFor (settleMs);

    const auto keyboard = editor.getLayerKeyboard (0)->getBounds();
    const auto shot = editor.createComponentSnapshot (editor.getLocalBounds());
    saveSnapshot (shot, "octave-window-handles.png");
    saveSnapshot (shot.getClippedImage (keyboard.withTop (keyboard.getBottom() - 60).withBottom (editor.getHeight())),
                  "octave-window-track.png");
}
