// The whole window on a real X display with one, two and three layers, clips on keys of every layer and a
// take running, kept as snapshots; real clicks through the X server's test extension change settings.

#include "editor/PluginEditor.h"
#include "support/EngineProbe.h"
#include "plugin/PluginProcessor.h"
#include "support/TempDocuments.h"

#include <gtest/gtest.h>

#include "support/XTestInput.h"

namespace
{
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
        input.glide (target.translated (-30, -10), target);
        waitFor ([&] { return editor.getRenderer()->findElement (name)->isMouseOver(); });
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
