// The whole window on a real X display with one, two and three layers, clips on keys of every layer and a
// take running, kept as snapshots; real clicks through the X server's test extension change settings.

#include "editor/PluginEditor.h"
#include "support/EngineProbe.h"
#include "plugin/PluginProcessor.h"
#include "support/TempDocuments.h"
#include "support/ScopedGlobalScale.h"

#include <gtest/gtest.h>

#include "support/Hover.h"
#include "support/XTestInput.h"

namespace
{
using vexillo::test::hover;
using vexillo::test::runFor;
using vexillo::test::saveSnapshot;
using vexillo::test::waitFor;

// A short phrase of n notes rising from root, on a channel.
KeySequence phrase (int root, int n, int channel)
{
    KeySequence s;
    for (int i = 0; i < n; ++i)
    {
        s.events.push_back ({ root + (i * 5) % 12, 90 + i, channel, true, i == 0 ? 0.0 : 60.0, false });
        s.events.push_back ({ root + (i * 5) % 12, 0, channel, false, 180.0, false });
    }
    s.updateNoteStats();
    return s;
}

void runBlock (PluginProcessor& p, juce::MidiBuffer& midi)
{
    juce::AudioBuffer<float> audio (2, 512);
    p.processBlock (audio, midi);
    midi.clear();
}

juce::Point<int> centreOnScreen (PluginEditor& editor, const char* name)
{
    auto* e = editor.getRenderer()->findElement (name);
    return e->localPointToGlobal (e->getLocalBounds().getCentre());
}

using vexillo::test::ScopedGlobalScale;

PluginProcessor& showingOneLayer (PluginProcessor& p)
{
    p.prepareToPlay (48000.0, 512);
    p.setVisibleLayerCount (1);
    return p;
}

// A window over a fresh processor showing one layer, on the desktop at (0, 10).
struct OneLayerWindow
{
    OneLayerWindow()
    {
        editor.setTopLeftPosition (0, 10);
        editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor.setVisible (true);
    }

    vexillo::test::TempDocuments documents;
    PluginProcessor processor;
    PluginEditor editor { showingOneLayer (processor) };
};
} // namespace

TEST (EditorLayersWindow, OneTwoAndThreeLayersWithClipsAndATake)
{
    vexillo::test::TempDocuments documents;
    PluginProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    const int layer0Keys[] = { 36, 38, 41, 43, 62, 65, 67, 69, 72, 74, 79 };
    for (size_t i = 0; i < std::size (layer0Keys); ++i)
        processor.setKeySequences ({ { layer0Keys[i], phrase (48 + (int) i, 3 + (int) i % 4, 1 + (int) i % 3) } }, {}, 0, false);
    for (const int key : { 60, 64, 67, 71 })
        processor.setKeySequences ({ { key, phrase (55, 4, 4) } }, {}, 1, false);
    for (const int key : { 40, 45, 76, 84 })
        processor.setKeySequences ({ { key, phrase (62, 5, 6) } }, {}, 2, false);

    // The window's height follows the screen's work area: on a small screen the sizes below cannot hold.
    vexillo::test::XTestInput input;
    if (! input.isAvailable())
        GTEST_SKIP() << input.unavailableReason();

    PluginEditor editor (processor);
    editor.setTopLeftPosition (20, 20);
    editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor.setVisible (true);

    // Key 72 plays on layer 0, so its playhead and playing state show.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 100), 0);
    runBlock (processor, midi);

    for (int count = 1; count <= 3; ++count)
    {
        SCOPED_TRACE (count);
        if (count == 3)
        {
            // A take into the root key: record held (the modifier octave's first key), then two notes.
            midi.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 100), 0);
            runBlock (processor, midi);
            midi.addEvent (juce::MidiMessage::noteOn (1, 86, (juce::uint8) 100), 10);
            runBlock (processor, midi);
            midi.addEvent (juce::MidiMessage::noteOff (1, 86), 100);
            midi.addEvent (juce::MidiMessage::noteOn (1, 89, (juce::uint8) 100), 200);
            runBlock (processor, midi);
            ASSERT_TRUE (processor.published().recording.load());
        }

        processor.setVisibleLayerCount (count);
        ASSERT_TRUE (waitFor ([&] { return editor.getHeight() == (count == 1 ? 477 : count == 2 ? 763 : 1049); }));
        runFor (150);
        const auto shot = editor.createComponentSnapshot (editor.getLocalBounds());
        saveSnapshot (shot, "editor-layers-" + juce::String (count) + ".png");
        for (int layer = 0; layer < 3; ++layer)
            EXPECT_EQ (editor.getLayerKeyboard (layer)->isVisible(), layer < count);
    }

    const auto targets = processor.getRecordTargetKeys();
    ASSERT_EQ (targets.size(), 1u);
    EXPECT_TRUE (waitFor ([&] { return editor.getLayerKeyboard (0)->keyHasClip (targets.front()); }))
        << "the take shows on its key as it is recorded";

    const auto clickOn = [&] (const char* name)
    {
        const auto target = centreOnScreen (editor, name);
        EXPECT_TRUE (hover (input, *editor.getRenderer()->findElement (name), target.translated (-30, -10), target)) << name;
        input.click();
        runFor (60);
    };

    clickOn ("latch");
    EXPECT_TRUE (waitFor ([&] { return (int) processor.getSettings().triggerMode.load() == 2; }));
    clickOn ("mix");
    EXPECT_TRUE (waitFor ([&] { return (int) processor.getSettings().keyboardInteraction.load() == 1; }));
    clickOn ("mono");
    EXPECT_TRUE (waitFor ([&] { return processor.getSettings().monoMode.load(); }));
    clickOn ("remove_keyboard");
    EXPECT_TRUE (waitFor ([&] { return processor.getVisibleLayers() == 2 && editor.getHeight() == 763; }));

    clickOn ("loop_length");
    ASSERT_TRUE (waitFor ([&] { return DropdownMenu::openMenu != nullptr; }));
    DropdownMenu::openMenu->triggerItem (4); // "1 Bar"
    EXPECT_EQ (processor.getSettings().loopLengthIdx.load(), 3);
    runFor (100);
    saveSnapshot (editor.createComponentSnapshot (editor.getLocalBounds()), "editor-after-clicks.png");
}

// At twice the display scale on a screen that cannot hold the design at that size (1920 x 1200), each
// layer added makes the window fit the screen at another width, so its first paint is at a display scale
// the window has not been painted at. While the window idles it draws the pictures of the next layer's
// scale ahead, so the paint after the first "+" finds them ready: it draws at most the pictures of what
// changes with the click (the "+" button's hover, press and release frames, the preset's name).
TEST (EditorLayersWindow, TheFirstLayerAddedAt2xFindsThePicturesOfItsScaleReady)
{
    vexillo::test::XTestInput input;
    if (! input.isAvailable())
        GTEST_SKIP() << input.unavailableReason();
    constexpr int scale = 2;
    const ScopedGlobalScale globalScale (scale);
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    if (area.getWidth() >= 1200 * 3 / 2)
        GTEST_SKIP() << "the screen holds the design at " << scale << "x: a layer added keeps the scale";

    OneLayerWindow window;
    auto& editor = window.editor;
    ASSERT_TRUE (waitFor ([&] { return editor.isShowing(); }));

    // Shown at its fitted size, and the next layer's pictures drawn while it idles.
    auto& renderer = *editor.getRenderer();
    ASSERT_TRUE (waitFor ([&] {
        const auto shown = renderer.getShownScale(), prepared = renderer.getPreparedScale();
        return shown > 0.0f && prepared > 0.0f && ! isSameScale (shown, prepared);
    }));
    const auto widthBefore = editor.getWidth();
    const auto nextScale = renderer.getPreparedScale();

    const auto add = centreOnScreen (editor, "add_keyboard") * scale;
    ASSERT_TRUE (hover (input, *renderer.findElement ("add_keyboard"), add.translated (-30, -10), add));
    const auto before = FigmaElement::getPicturesDrawn().painting;
    input.click();
    ASSERT_TRUE (waitFor ([&] {
        return editor.getVisibleKeyboardCount() == 2 && isSameScale (renderer.getShownScale(), nextScale);
    }));
    EXPECT_NE (editor.getWidth(), widthBefore) << "the fit changed the width, and so the scale";
    EXPECT_LE (FigmaElement::getPicturesDrawn().painting - before, 5)
        << "pictures drawn for the paint after the \"+\" (71 when none is drawn ahead)";
    editor.removeFromDesktop();
}

// Each keyboard keeps pictures of its key faces, and a layer's keyboard is hidden until a "+" shows it: the
// paint after the first "+" drew every face of the new keyboard, and at twice the display scale on a
// screen the design does not fit at that size, every face of the shown one too (the fit changes the
// scale). While the window idles it draws the faces of the next layer's keyboards, at their places and
// scale there, ahead; the paint after the "+" finds them ready. Screen pictures of the window after the
// "+" at each scale are kept.
TEST (EditorLayersWindow, TheFirstLayerAddedFindsItsKeyFacesReady)
{
    vexillo::test::XTestInput input;
    if (! input.isAvailable())
        GTEST_SKIP() << input.unavailableReason();

    for (const int scale : { 1, 2 })
    {
        SCOPED_TRACE (juce::String (scale) + "x");
        const ScopedGlobalScale globalScale (scale);
        OneLayerWindow window;
        auto& editor = window.editor;
        ASSERT_TRUE (waitFor ([&] { return editor.isShowing(); }));
        ASSERT_TRUE (waitFor ([&] { return editor.isNextLayoutReady(); }))
            << "the window readies the next layer's pictures while it idles";

        const auto add = centreOnScreen (editor, "add_keyboard") * scale;
        ASSERT_TRUE (hover (input, *editor.getRenderer()->findElement ("add_keyboard"), add.translated (-30, -10), add));
        const auto before = DrawablePictureCache::getPicturesDrawn();
        input.click();
        ASSERT_TRUE (waitFor ([&] { return editor.getVisibleKeyboardCount() == 2; }));
        auto* peer = editor.getPeer();
        ASSERT_NE (peer, nullptr);
        peer->performAnyPendingRepaintsNow();
        const auto after = DrawablePictureCache::getPicturesDrawn();

        const auto& faces = editor.getLayerKeyboard (1)->getPaintCache().faces;
        EXPECT_GT (faces.size(), 0u) << "the new keyboard was painted from its pictures";
        EXPECT_EQ (after.painting - before.painting, 0)
            << "key face pictures drawn for the paint after the \"+\" (" << after.ahead - before.ahead
            << " drawn ahead meanwhile)";

        // Memory: each keyboard's faces at two scales at most.
        size_t bytes = 0;
        for (int layer = 0; layer < 3; ++layer)
            bytes += editor.getLayerKeyboard (layer)->getPaintCache().faces.bytes();
        std::cout << "key face pictures at " << scale << "x: " << bytes / 1024 << " KB\n";

        runFor (200);
        const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea * scale;
        const auto shown = (editor.getScreenBounds() * scale).getIntersection (screen);
        saveSnapshot (input.capture (shown), "editor-first-layer-added-" + juce::String (scale) + "x.png");
        editor.removeFromDesktop();
    }
}
