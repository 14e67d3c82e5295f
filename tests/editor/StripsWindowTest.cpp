// A note-editor strip in the real window on a real X display, driven by the X server's test extension:
// a double click on a layer key opens it, a note drawn there sounds and is stored in the processor, and
// a click on the strip's grid sets the point from which the key's clip then starts, and a double click
// on the strip's keyboard closes it.

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "support/EngineHarness.h"
#include "support/TempDocuments.h"

#include <gtest/gtest.h>

#include "support/XTestInput.h"

namespace
{
void saveSnapshot (const juce::Image& image, const juce::String& name)
{
    const auto artefacts = juce::File (VEXILLO_TEST_ARTEFACTS);
    artefacts.createDirectory();
    const auto file = artefacts.getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream png (file);
    juce::PNGImageFormat().writeImageToStream (image, png);
}

EditorNote note (int pitch, double startMs, double lengthMs, int velocity = 100, int channel = 1)
{
    return { pitch, velocity, channel, startMs, lengthMs, false };
}
} // namespace

TEST (StripsWindow, DoubleClickOpensAKeyWhoseDrawnNoteSoundsIsStoredAndPlaysFromTheCursor)
{
    vexillo::test::XTestInput input;
    if (! input.isAvailable())
        GTEST_SKIP() << "no X display with the test extension";

    vexillo::test::TempDocuments documents;
    vexillo::test::EngineHarness harness (48000.0, 480);
    auto& processor = harness.processor();
    processor.setKeySequences ({ { 60, noteeditor::exportNotes ({ note (60, 0, 200), note (67, 500, 200, 90, 3),
                                                                  note (74, 1000, 200, 80, 5) }, 120.0, 300.0) },
                                 { 64, noteeditor::exportNotes ({ note (52, 0, 400), note (55, 400, 400) }, 120.0, 0.0) } },
                               {}, 0, false);

    PluginEditor editor (processor);
    editor.setTopLeftPosition (20, 20);
    editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor.setVisible (true);

    // The audio thread's part runs between the message loop's turns, one block each.
    const auto waitFor = [&] (const std::function<bool()>& done)
    {
        for (int waited = 0; waited < 5000; waited += vexillo::test::waitStepMs)
        {
            if (done())
                return true;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (vexillo::test::waitStepMs);
            harness.runBlocks (1);
        }
        return done();
    };
    const auto settle = [&]
    {
        int turns = 0;
        waitFor ([&turns] { return ++turns > 8; });
    };
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

    auto* keyboard = editor.getLayerKeyboard (0);
    auto* strip = editor.getNoteEditor (0);
    ASSERT_NE (keyboard, nullptr);
    ASSERT_NE (strip, nullptr);
    ASSERT_FALSE (strip->isVisible());

    // Double click key 60 on the layer keyboard, wherever the pointer started.
    const auto* key = keyboard->findKey (60);
    ASSERT_NE (key, nullptr);
    const auto keyOnScreen = keyboard->localPointToGlobal (key->bounds.getCentre().translated (0.0f, key->bounds.getHeight() * 0.3f)).roundToInt();
    input.glide (keyOnScreen.translated (-40, -30), keyOnScreen, 8,
                 [&] (juce::Point<int> p) { return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt() == p; });
    input.click();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (vexillo::test::waitStepMs * 2);
    input.click();
    ASSERT_TRUE (waitFor ([&] { return strip->isVisible() && strip->getEditedKey() == 60; }));
    EXPECT_EQ (strip->getBounds(), keyboard->getBounds());
    EXPECT_EQ (strip->getNotes().size(), 3u);
    settle();
    saveSnapshot (editor.createComponentSnapshot (editor.getLocalBounds()), "strip-opened.png");

    // Draw a note: a double click on empty grid. Its preview goes out through the processor.
    const auto gridPoint = [&] (double ms, int pitch)
    {
        return strip->localPointToGlobal (juce::Point<float> (strip->timeToX (ms), strip->pitchToY (pitch) + strip->getRowHeight() / 2))
            .roundToInt();
    };
    const int drawnPitch = 64;
    ASSERT_GE (drawnPitch, strip->getLowestVisiblePitch());
    ASSERT_LE (drawnPitch, strip->getHighestVisiblePitch());
    harness.clearOutput();
    input.glide (keyOnScreen, gridPoint (1250, drawnPitch), 8);
    settle();
    input.click();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (vexillo::test::waitStepMs * 2);
    input.click();
    ASSERT_TRUE (waitFor ([&] { return processor.getKeyNoteCount (60, 0) == 4 && strip->getDragMode() == 0; }));
    const auto stored = processor.getKeySequence (60, 0);
    const bool storedDrawnNote = std::any_of (stored.events.begin(), stored.events.end(),
                                              [&] (const ClipEvent& e) { return e.noteOn && e.note == drawnPitch; });
    EXPECT_TRUE (storedDrawnNote);
    EXPECT_TRUE (keyboard->keyHasClip (60));

    const auto sounded = [&] (bool on)
    {
        const auto messages = on ? harness.noteOns() : harness.noteOffs();
        return std::any_of (messages.begin(), messages.end(),
                            [&] (const vexillo::test::TimedMessage& m) { return m.message.getNoteNumber() == drawnPitch; });
    };
    EXPECT_TRUE (waitFor ([&] { return sounded (true) && sounded (false); })) << "the drawn note's preview starts and ends";
    saveSnapshot (editor.createComponentSnapshot (editor.getLocalBounds()), "strip-drawn.png");

    // A click on empty grid at 300 ms sets the cursor; the key then starts there, so its first note out
    // is the one at 500 ms.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500); // not a third click
    input.glide (gridPoint (1250, drawnPitch), gridPoint (300, 62), 8);
    settle();
    input.click();
    ASSERT_TRUE (waitFor ([&] { return processor.cueKey[0].load() == 60 && std::abs (processor.cuePositionMs[0].load() - 300.0) < 30.0; }))
        << "cue " << processor.cueKey[0].load() << " at " << processor.cuePositionMs[0].load();

    harness.clearOutput();
    harness.noteOn (harness.position(), 60);
    ASSERT_TRUE (waitFor ([&] { return ! harness.noteOns().empty(); }));
    EXPECT_EQ (harness.noteOns().front().message.getNoteNumber(), 67);
    settle();
    saveSnapshot (editor.createComponentSnapshot (editor.getLocalBounds()), "strip-playing.png");
    harness.noteOff (harness.position(), 60);
    settle();

    // A double click on the strip's own keyboard closes the strip: the layer's keyboard shows again and
    // the play-from point is withdrawn.
    auto* stripKeyboard = strip->getStripKeyboard();
    const auto* stripKey = stripKeyboard->findKey (72);
    ASSERT_NE (stripKey, nullptr);
    const auto stripKeyOnScreen = stripKeyboard->localPointToGlobal (stripKey->bounds.getCentre()).roundToInt();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
    input.glide (gridPoint (300, 62), stripKeyOnScreen, 8);
    settle();
    input.click();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (vexillo::test::waitStepMs * 2);
    input.click();
    EXPECT_TRUE (waitFor ([&] { return ! strip->isVisible(); }));
    EXPECT_EQ (processor.cueKey[0].load(), -1);
    EXPECT_EQ (processor.cuePositionMs[0].load(), 0.0);
}
