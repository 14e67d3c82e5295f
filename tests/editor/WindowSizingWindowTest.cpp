// The window grown to three layers by a real click on "add_keyboard", low on a screen too short for it: in a
// window like the standalone app's (JUCE's title bar and border around the editor) and on its own as a host
// shows it, it shrinks at its aspect until all of it ends inside the screen's usable area, keeping its top.
// Meant for a short screen (xvfb-run -s "-screen 0 1920x1080x24"); the placement follows the screen it finds.

#include "editor/PluginEditor.h"
#include "support/ProcessorTestAccess.h"
#include "processor/PluginProcessor.h"
#include "support/TempDocuments.h"

#include <gtest/gtest.h>

#include "support/XTestInput.h"

namespace
{
using vexillo::test::runFor;
using vexillo::test::saveSnapshot;
using vexillo::test::waitFor;

constexpr double threeLayerAspect = 1200.0 / 1049.0;

juce::Rectangle<int> usableArea()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
}

// Clicks "add_keyboard" until the editor shows three layers.
void addKeyboardsByClicking (PluginEditor& editor, PluginProcessor& processor, vexillo::test::XTestInput& input)
{
    for (int wanted = internals (processor).visibleLayers.load() + 1; wanted <= 3; ++wanted)
    {
        auto* element = editor.getRenderer()->findElement ("add_keyboard");
        ASSERT_NE (element, nullptr);
        const auto target = element->localPointToGlobal (element->getLocalBounds().getCentre());
        input.glide (target.translated (-30, -10), target);
        ASSERT_TRUE (waitFor ([&] { return element->isMouseOver(); }));
        input.click();
        ASSERT_TRUE (waitFor ([&] { return internals (processor).visibleLayers.load() == wanted && editor.getVisibleKeyboardCount() == wanted; }));
    }
}

// What the screen shows of the usable area, kept to look at.
void keepScreen (vexillo::test::XTestInput& input, const juce::String& name)
{
    saveSnapshot (input.capture (usableArea()).rescaled (usableArea().getWidth() / 2, usableArea().getHeight() / 2), name);
}
} // namespace

TEST (WindowSizingWindow, GrowingPastTheScreenShrinksTheWindowToFit)
{
    vexillo::test::XTestInput input;
    if (! input.isAvailable())
        GTEST_SKIP() << "no X display with the test extension";
    vexillo::test::TempDocuments documents;
    const auto area = usableArea();
    input.button (1, false); // a test before may have left it down

    struct Case
    {
        const char* what;
        bool titleBar; // the standalone app's window around the editor
    };
    for (const auto c : { Case { "standalone", true }, Case { "host", false } })
    {
        SCOPED_TRACE (c.what);
        PluginProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        internals (processor).visibleLayers.store (1);
        PluginEditor editor (processor);
        ASSERT_EQ (editor.getHeight(), 477);

        // One layer fits where it stands; three at 1049 pixels would reach past the bottom.
        const juce::Point<int> topLeft { area.getX() + 40, area.getBottom() - 640 };
        std::unique_ptr<juce::DocumentWindow> frame;
        juce::Component* window = &editor;
        if (c.titleBar)
        {
            frame = std::make_unique<juce::DocumentWindow> ("Vexillo", juce::Colours::darkgrey, juce::DocumentWindow::closeButton);
            frame->setContentNonOwned (&editor, true);
            window = frame.get();
        }
        window->setTopLeftPosition (topLeft);
        if (! c.titleBar)
            window->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window->setVisible (true);
        window->toFront (true);
        // A pointer query can leave X events queued in Xlib: every wait wakes the window.
        const vexillo::test::ScopedWake wake { [&] { input.wake (*window); } };
        ASSERT_TRUE (waitFor ([&] { return editor.isShowing() && editor.getScreenBounds().getY() > topLeft.y - 1; }));
        // A test before may have left JUCE's pointer in a gesture of a window now gone: a click on an empty
        // corner of this one starts from a free pointer.
        const auto corner = editor.localPointToGlobal (juce::Point<int> (6, editor.getHeight() - 6));
        input.glide (corner.translated (20, -20), corner);
        ASSERT_TRUE (waitFor ([&] { return juce::Desktop::getMousePosition() == corner; }));
        input.click();
        ASSERT_TRUE (waitFor ([&] { return ! juce::Desktop::getInstance().getMainMouseSource().isDragging(); }));

        const auto before = window->getScreenBounds();
        ASSERT_LE (before.getBottom(), area.getBottom());

        addKeyboardsByClicking (editor, processor, input);
        ASSERT_TRUE (waitFor ([&] { return window->getHeight() > before.getHeight(); }));
        runFor (100);
        keepScreen (input, juce::String ("window-fits-") + c.what + ".png");

        const auto after = window->getScreenBounds();
        EXPECT_LE (after.getBottom(), area.getBottom()) << "all of the window is on the screen";
        EXPECT_GE (after.getBottom(), area.getBottom() - 2) << "and no smaller than it must";
        EXPECT_EQ (after.getTopLeft(), before.getTopLeft()) << "it keeps its place";
        EXPECT_LT (editor.getWidth(), 1200) << "the width gave way";
        EXPECT_NEAR ((double) editor.getWidth() / editor.getHeight(), threeLayerAspect, 0.003) << "at the layout's aspect";
        EXPECT_EQ (editor.getRenderer()->rootComponent.getTransform().mat00, (float) editor.getWidth() / 1200.0f)
            << "the layout scaled to the window";
        EXPECT_EQ (internals (processor).windowSettings.width, 0) << "the fitted size is not the musician's choice";

        window->removeFromDesktop();
    }
}
