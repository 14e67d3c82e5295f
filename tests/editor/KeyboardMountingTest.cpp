/*
 * Tests how keyboards are mounted in the editor. The first tests cover the free helpers: element
 * names read as notes, octave width measured from key columns, and the rules for key-snap control
 * keys and for routing to the main state. The rest build a PluginEditor over a real
 * PluginProcessor in the MountedEditor fixture. That fixture fixes the screen size and a temporary
 * documents folder. After each processor change the tests call timerCallback twice before checking
 * the keyboards' models, focus, dimming, selection and clips.
 */
#include "editor/KeyboardMounting.h"
#include "support/EngineProbe.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "support/ScopedScreen.h"
#include "support/TempDocuments.h"

#include <gtest/gtest.h>

TEST (KeyboardMounting, KeyElementNameTable)
{
    struct Case
    {
        const char* name;
        int note; // -1: skipped
    };
    // A name is a note letter, an optional "sharp", an octave and an optional _n suffix, with c0
    // at 24. So c3 is 24 + 36 = 60, asharp0 is 34, and b6 is 24 + 72 + 11 = 107. The
    // pno_key_modifier_ names map into 48..59: record to 48, undo to 49 and speed_up to 59.
    const Case cases[] = {
        { "c3_1", 60 },
        { "c3_2", 60 },
        { "c3", 60 },
        { "asharp0_2", 34 },
        { "c0_1", 24 },
        { "b6_3", 107 },
        { "csharp2_1", 49 },
        { "fsharp4", 78 },
        { "pno_key_modifier_record", 48 },
        { "pno_key_modifier_undo_2", 49 },
        { "pno_key_modifier_speed_up", 59 },
        { "c_5", -1 },         // a note name, an underscore and digits: no octave
        { "c", -1 },
        { "h3_1", -1 },
        { "keyboard_1", -1 },
        { "c3x_1", -1 },
        { "C3_1", -1 },        // letter case counts
        { "_1", -1 },
        { "c99999999999", -1 }, // absurd octaves are not read
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The result is optional, and value_or(-1) lets skipped names match the table's -1.
        const auto note = noteForKeyElementName (c.name);
        EXPECT_EQ (note.value_or (-1), c.note);
    }
}

TEST (KeyboardMounting, OctaveWidthAndRouting)
{
    // The last 36 column sits 150 from the 24 column at every one of its three positions. The
    // first 36 column would give 140, so only the later one is counted.
    std::vector<KeyColumn> columns { { 24, 10.0f, 0.0f, 20.0f }, { 36, 150.0f, 140.0f, 160.0f }, { 36, 160.0f, 150.0f, 170.0f } };
    EXPECT_FLOAT_EQ (octaveWidthOf (columns), 150.0f) << "the last column of a note counts";
    columns.erase (columns.begin());
    // With the 24 column gone, no note has a column an octave away, and the width comes out 0.
    EXPECT_FLOAT_EQ (octaveWidthOf (columns), 0.0f);

    // Key-snap control keys: snapping on, 24..107, outside the modifier octave (48..59) and the range.
    struct Case
    {
        bool snap;
        int key, low, high;
        bool control;
    };
    // The arguments are snap, key, modifier octave start 48, and low..high. Keys 30 and 81 fall
    // outside 40..80 and are control keys, while 40 at the edge is inside. Key 50 is outside
    // 60..80 but within 48..59. Keys 23 and 108 fall outside 24..107.
    const Case cases[] = {
        { true, 30, 40, 80, true },  { true, 40, 40, 80, false }, { true, 81, 40, 80, true },
        { true, 50, 60, 80, false }, // modifier octave
        { false, 30, 40, 80, false }, { true, 23, 40, 80, false }, { true, 108, 40, 80, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        EXPECT_EQ (isKeysnapControlKeyFor (c.snap, c.key, 48, c.low, c.high), c.control);
    }

    // Only a modifier-octave key on the focused layer goes to the main state. With the last flag
    // set, key 30 of an unfocused layer goes there too.
    EXPECT_TRUE (routesToMainState (49, true, 48, false)) << "undo key of the focused layer";
    EXPECT_FALSE (routesToMainState (49, false, 48, false)) << "the same key of another layer plays there";
    EXPECT_FALSE (routesToMainState (72, true, 48, false));
    EXPECT_TRUE (routesToMainState (30, false, 48, true));
}

namespace
{
// Two overlapping notes, 60 and 64. updateNoteStats is called so the clip's note statistics match
// its events, and the fifth field of each event is its waitMs.
KeySequence twoNoteClip()
{
    KeySequence s;
    s.events = { { 60, 100, 1, true, 0.0, false }, { 60, 0, 1, false, 200.0, false },
                 { 64, 90, 1, true, 10.0, false }, { 64, 0, 1, false, 300.0, false } };
    s.updateNoteStats();
    return s;
}

struct MountedEditor : public testing::Test
{
    // The window sizes itself to its screen: the same screen on every display the tests run on.
    vexillo::test::ScopedScreen screen { { 0, 0, 1920, 1200 } };
    vexillo::test::TempDocuments documents;
    PluginProcessor processor;
};
} // namespace

TEST_F (MountedEditor, LayersAreBuiltFromTheLayoutAndFilledWithClips)
{
    // The clips are set before the editor exists, so the editor must read them while it is built.
    processor.setKeySequences ({ { 72, twoNoteClip() } }, {}, 0, false);
    processor.setKeySequences ({ { 40, twoNoteClip() } }, {}, 2, false);
    PluginEditor editor (processor);

    for (int layer = 0; layer < 3; ++layer)
    {
        SCOPED_TRACE (layer);
        auto* keyboard = editor.getLayerKeyboard (layer);
        ASSERT_NE (keyboard, nullptr);
        // There are 84 keys per keyboard, one for each note from 24 to 107.
        EXPECT_EQ (keyboard->getKeys().size(), 84u);
        EXPECT_EQ (keyboard->isFocusedLayer(), layer == 0);
        auto* noteEditor = editor.getNoteEditor (layer);
        ASSERT_NE (noteEditor, nullptr);
        EXPECT_FALSE (noteEditor->isVisible());
        EXPECT_FALSE (editor.getRenderer()->findElement ("keyboard_" + juce::String (layer + 1))->isVisible());
    }
    EXPECT_TRUE (editor.getLayerKeyboard (0)->keyHasClip (72));
    EXPECT_FALSE (editor.getLayerKeyboard (0)->keyHasClip (40));
    EXPECT_TRUE (editor.getLayerKeyboard (2)->keyHasClip (40));
    EXPECT_FALSE (editor.getRenderer()->findElement ("drag_modifiers_legend")->isVisible());
    EXPECT_FALSE (editor.getRenderer()->findElement ("paste_modifiers_hint")->isVisible());

    // One visible layer: layer 0 moves up by two pitches into the top slot; the others hide.
    auto* main = editor.getLayerKeyboard (0);
    EXPECT_TRUE (main->isVisible());
    // Layers sit 286 apart, and the main one is at 723 when three are shown. With one layer shown
    // it sits at 723 − 572 = 151, the slot layer 2 takes when three are shown.
    EXPECT_EQ (main->getY(), 723 - 2 * 286);
    EXPECT_FALSE (editor.getLayerKeyboard (1)->isVisible());

    // Two timer calls carry the new count into the layout: height 1049, main back at 723, and
    // layer 2 shown at 151.
    processor.setVisibleLayerCount (3);
    editor.timerCallback();
    editor.timerCallback();
    EXPECT_EQ (editor.getHeight(), 1049);
    EXPECT_EQ (main->getY(), 723);
    EXPECT_TRUE (editor.getLayerKeyboard (2)->isVisible());
    EXPECT_EQ (editor.getLayerKeyboard (2)->getY(), 151);
    EXPECT_EQ (editor.getRenderer()->findElement ("modifers_track")->getY(), 1003);
}

TEST_F (MountedEditor, RefreshFollowsClipsFocusAndKeyRouting)
{
    processor.setVisibleLayerCount (2);
    PluginEditor editor (processor);
    auto* main = editor.getLayerKeyboard (0);
    auto* upper = editor.getLayerKeyboard (1);

    // A clip set after construction shows on its key only after the refresh.
    processor.setKeySequences ({ { 65, twoNoteClip() } }, {}, 0, false);
    editor.timerCallback();
    editor.timerCallback();
    EXPECT_TRUE (main->keyHasClip (65));

    // Key 65 passed in the second list loses its clip on layer 0.
    processor.setKeySequences ({}, { 65 }, 0, false);
    editor.timerCallback();
    editor.timerCallback();
    EXPECT_FALSE (main->keyHasClip (65));

    // Focus on layer 1 in cascade: layer 0 dims.
    probe (processor).placeFocus (1, -1);
    editor.timerCallback();
    editor.timerCallback();
    EXPECT_TRUE (upper->isFocusedLayer());
    EXPECT_FALSE (main->isFocusedLayer());

    // The focused upper layer's undo key goes to the main state; an ordinary key to its own.
    upper->onKeyDown (49, 0.8f);
    // The release also goes to state 0, so it clears the note it started there.
    EXPECT_TRUE (processor.getKeyboardState (0).isNoteOn (1, 49));
    upper->onKeyUp (49);
    EXPECT_FALSE (processor.getKeyboardState (0).isNoteOn (1, 49));
    upper->onKeyDown (72, 0.8f);
    EXPECT_TRUE (processor.getKeyboardState (1).isNoteOn (1, 72));
    EXPECT_FALSE (processor.getKeyboardState (0).isNoteOn (1, 72));
    upper->onKeyUp (72);

    // Modifier tap 4 sets bit 4 of the pending taps, so the mask is 1 << 4 = 16.
    main->onModifierTap (4);
    EXPECT_EQ (probe (processor).pending().modifierTaps, 1 << 4);
    // Key 62 is pitch class 62 mod 12 = 2, so the toggle mask gets bit 2, value 4.
    main->onKeysnapKeyClick (62);
    EXPECT_EQ (probe (processor).pending().pitchClassToggles, 1 << 2);
    upper->onSelectionChanged ({ 70 }, 70);
    EXPECT_EQ (probe (processor).pending().rootKey, 70) << "the focused layer's anchor becomes the root key";
    // Setting -2 by hand shows that a selection on the unfocused main layer does not change the
    // root key.
    processor.requestRootKey (-2);
    main->onSelectionChanged ({ 71 }, 71);
    EXPECT_EQ (probe (processor).pending().rootKey, -2);
}

TEST_F (MountedEditor, PlainClickClearsSelectionsOutsideTheClickedKeyboard)
{
    processor.setVisibleLayerCount (3);
    // All three layers start with key 60 selected.
    PluginEditor editor (processor);
    for (int layer = 0; layer < 3; ++layer)
        editor.getLayerKeyboard (layer)->setSelectedKeys ({ 60 });

    auto* upper = editor.getLayerKeyboard (1);
    const auto now = juce::Time::getCurrentTime();
    // Builds a mouse event whose event and origin component are both c, with one click.
    auto event = [&] (juce::Component& c, juce::ModifierKeys mods)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, {},
                                 now, 1, false);
    };

    // A Shift-click on the editor itself leaves all three selections.
    editor.mouseDown (event (editor, juce::ModifierKeys (juce::ModifierKeys::shiftModifier)));
    EXPECT_EQ (editor.getLayerKeyboard (0)->getSelectedKeys().size(), 1u) << "Shift-clicks keep every selection";

    // A plain click aimed at the upper keyboard keeps only that keyboard's selection and clears
    // layers 0 and 2.
    editor.mouseDown (event (*upper, {}));
    EXPECT_TRUE (editor.getLayerKeyboard (0)->getSelectedKeys().empty());
    EXPECT_EQ (upper->getSelectedKeys().size(), 1u);
    EXPECT_TRUE (editor.getLayerKeyboard (2)->getSelectedKeys().empty());
}

namespace
{
void runBlock (PluginProcessor& p, juce::MidiBuffer& midi)
{
    juce::AudioBuffer<float> audio (2, 512);
    p.processBlock (audio, midi);
    midi.clear();
}

// The mounted-editor tests treat this pair of timer calls as one full refresh after each processor
// change.
void refresh (PluginEditor& editor)
{
    editor.timerCallback();
    editor.timerCallback();
}
} // namespace

TEST_F (MountedEditor, TakeShowsItsPreviewAndTheStoredClipOnceItEnds)
{
    processor.prepareToPlay (48000.0, 512);
    PluginEditor editor (processor);
    auto& model = editor.getLayerKeyboard (0)->getModel();
    // The take records into the published root key, so the root is read before any note is played.
    const int root = processor.published().rootKey.load();

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 100), 0); // record, held
    runBlock (processor, midi);
    // Note 86 lies above the modifier octave and goes into the take.
    midi.addEvent (juce::MidiMessage::noteOn (1, 86, (juce::uint8) 100), 10);
    runBlock (processor, midi);
    midi.addEvent (juce::MidiMessage::noteOff (1, 86), 20);
    runBlock (processor, midi);
    ASSERT_TRUE (processor.published().recording.load());

    refresh (editor);
    // While recording, only the root key is marked as recording.
    EXPECT_EQ (model.recordingKeys, std::set<int> { root });
    EXPECT_EQ (model.rootKey, -1) << "no root highlight while a take runs";
    ASSERT_EQ (model.clips.count (root), 1u);
    // Two events here are the on and off of note 86.
    EXPECT_EQ (model.clips.at (root).events.size(), 2u) << "the preview of the take so far";
    EXPECT_TRUE (model.modifierActive[0]) << "the record key is lit";

    midi.addEvent (juce::MidiMessage::noteOn (1, 88, (juce::uint8) 100), 10);
    runBlock (processor, midi);
    refresh (editor);
    // Now three: the note-on of 88 has been added, and its note-off is not yet sent.
    EXPECT_EQ (model.clips.at (root).events.size(), 3u);

    midi.addEvent (juce::MidiMessage::noteOff (1, 88), 10);
    midi.addEvent (juce::MidiMessage::noteOff (1, 48), 20); // record released: the take is stored
    runBlock (processor, midi);
    ASSERT_FALSE (processor.published().recording.load());

    refresh (editor);
    EXPECT_TRUE (model.recordingKeys.empty());
    ASSERT_EQ (model.clips.count (root), 1u);
    // Once stored, the keyboard's clip matches the processor's sequence in both note count and
    // event count.
    EXPECT_EQ (model.clips.at (root).noteCount, processor.getKeyNoteCount (root, 0));
    EXPECT_EQ (model.clips.at (root).events.size(), processor.getKeySequence (root, 0).events.size())
        << "the stored clip replaces the preview";
    EXPECT_EQ (model.rootKey, root);
    EXPECT_FALSE (model.modifierActive[0]);
}

TEST_F (MountedEditor, RefreshTouchesAKeyOnlyWhenItsClipChanged)
{
    processor.setKeySequences ({ { 72, twoNoteClip() } }, {}, 0, false);
    PluginEditor editor (processor);
    auto* main = editor.getLayerKeyboard (0);
    refresh (editor);
    ASSERT_TRUE (main->keyHasClip (72));

    // The keyboard's copy is gone, but the processor's count has not moved: the refresh leaves the key.
    main->removeKeySequence (72);
    // The refresh does not put the clip back on key 72.
    refresh (editor);
    EXPECT_FALSE (main->keyHasClip (72));

    // A clip edit that keeps the note count still advances the change counter: every key is compared again.
    auto edited = twoNoteClip();
    // Only the note-off wait of note 60 changes, from 200 to 400 ms. The note count stays 2, so
    // only the change counter can drive the update.
    edited.events[1].waitMs = 400.0;
    processor.setKeySequences ({ { 72, edited } }, {}, 0, false);
    refresh (editor);
    ASSERT_TRUE (main->keyHasClip (72));
    EXPECT_DOUBLE_EQ (main->getModel().clips.at (72).events[1].waitMs, 400.0);
}

TEST_F (MountedEditor, FocusAndDimmingFollowTheProcessor)
{
    processor.setVisibleLayerCount (3);
    PluginEditor editor (processor);

    struct Case
    {
        int interaction, focused;
        std::array<bool, 3> dimmed;
    };
    // In modes 0 and 2, every layer except the focused one dims when focus is above layer 0. Mode
    // 1, and mode 2 with focus on layer 0, dim none.
    const Case cases[] = { { 2, 2, { true, true, false } }, { 0, 1, { true, false, true } }, { 1, 2, { false, false, false } },
                           { 2, 0, { false, false, false } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "interaction " << c.interaction << " focus " << c.focused);
        // The mode and focus are placed through the probe, and refresh carries both to every
        // keyboard's model.
        probe (processor).settingsToPlace().keyboardInteraction.store ((LayerMode) c.interaction);
        probe (processor).placeFocus (c.focused, -1);
        refresh (editor);
        for (int layer = 0; layer < 3; ++layer)
        {
            EXPECT_EQ (editor.getLayerKeyboard (layer)->getModel().dimmed, c.dimmed[(size_t) layer]);
            EXPECT_EQ (editor.getLayerKeyboard (layer)->isFocusedLayer(), layer == c.focused);
        }
    }

    // The root key shows on the focused layer only.
    probe (processor).placeFocus (1, -1);
    refresh (editor);
    // Only the focused layer 1 shows the published root key; the other layers hold -1.
    EXPECT_EQ (editor.getLayerKeyboard (1)->getModel().rootKey, processor.published().rootKey.load());
    EXPECT_EQ (editor.getLayerKeyboard (0)->getModel().rootKey, -1);
    EXPECT_EQ (editor.getLayerKeyboard (2)->getModel().rootKey, -1);
}
