// A note-editor strip in the real window on a real X display, driven by the X server's test extension:
// a double click on a layer key opens it, a note drawn there sounds and is stored in the processor, and
// a click on the strip's grid sets the point from which the key's clip then starts, and a double click
// on the strip's keyboard closes it. A MIDI file that another program drops on the open strip goes in at
// the drop point.

#include "editor/PluginEditor.h"
#include "support/EngineProbe.h"
#include "plugin/PluginProcessor.h"
#include "support/EngineHarness.h"
#include "support/PointerSeen.h"
#include "support/TempDocuments.h"

#include <gtest/gtest.h>

#include "support/Hover.h"
#include "support/XTestInput.h"
#include "support/XdndPeer.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace
{
using vexillo::test::saveSnapshot;

EditorNote note (int pitch, double startMs, double lengthMs, int velocity = 100, int channel = 1)
{
    return { pitch, velocity, channel, startMs, lengthMs, false };
}
} // namespace

// The plug-in window on the real display over an engine harness, the processor's audio blocks running
// between the message loop's turns (one block a turn).
class StripsWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        if (! input.isAvailable())
            GTEST_SKIP() << input.unavailableReason();
    }

    // Puts the window on the display, above any window an earlier test left (a drop goes to the topmost
    // XDND-aware window at its point), once the clips it should show are set.
    void openWindow()
    {
        editor = std::make_unique<PluginEditor> (processor);
        editor->setTopLeftPosition (20, 20);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        editor->toFront (false);
        ASSERT_TRUE (waitFor ([&] { return editor->isShowing() && editor->getPeer() != nullptr; }));
    }

    // Opens the first layer's key in its strip without a gesture; nullptr when it does not open.
    MidiNoteEditor* openKeyInStrip (int key)
    {
        auto* strip = editor->getNoteEditor (0);
        if (strip == nullptr)
            return nullptr;
        editor->strips().openKeyInStrip (key, 0);
        return waitFor ([&] { return strip->isShowing() && strip->getEditedKey() == key; }) ? strip : nullptr;
    }

    bool waitFor (const std::function<bool()>& done)
    {
        return vexillo::test::waitFor ([&] { harness.runBlocks (1); return done(); });
    }

    // A few turns of the message loop, for a repaint or a pause between gestures.
    void settle()
    {
        int turns = 0;
        waitFor ([&turns] { return ++turns > 8; });
    }

    vexillo::test::XTestInput input;
    vexillo::test::TempDocuments documents;
    vexillo::test::EngineHarness harness { 48000.0, 480 };
    PluginProcessor& processor = harness.processor();
    std::unique_ptr<PluginEditor> editor;
};

TEST_F (StripsWindow, DoubleClickOpensAKeyWhoseDrawnNoteSoundsIsStoredAndPlaysFromTheCursor)
{
    processor.setKeySequences ({ { 60, noteeditor::exportNotes ({ note (60, 0, 200), note (67, 500, 200, 90, 3),
                                                                  note (74, 1000, 200, 80, 5) }, 120.0, 300.0) },
                                 { 64, noteeditor::exportNotes ({ note (52, 0, 400), note (55, 400, 400) }, 120.0, 0.0) } },
                               {}, 0, false);
    ASSERT_NO_FATAL_FAILURE (openWindow());
    auto* keyboard = editor->getLayerKeyboard (0);
    auto* strip = editor->getNoteEditor (0);
    ASSERT_NE (keyboard, nullptr);
    ASSERT_NE (strip, nullptr);
    ASSERT_FALSE (strip->isVisible());

    // Double click key 60 on the layer keyboard, wherever the pointer started.
    const auto* key = keyboard->findKey (60);
    ASSERT_NE (key, nullptr);
    const auto keyOnScreen = keyboard->localPointToGlobal (key->bounds.getCentre().translated (0.0f, key->bounds.getHeight() * 0.3f)).roundToInt();
    ASSERT_TRUE (waitFor ([&] { return keyboard->isShowing(); }));
    {
        const vexillo::test::PointerSeen seen (*editor);
        input.glide (keyOnScreen.translated (-40, -30), keyOnScreen, 8, [&] (juce::Point<int> p) { return seen.at == p; });
    }
    // The window itself has seen the pointer arrive (not only the X server): the clicks go to the key.
    ASSERT_TRUE (vexillo::test::waitForHover (input, *keyboard, vexillo::test::HoverWait::childrenToo()));
    input.doubleClick();
    ASSERT_TRUE (waitFor ([&] { return strip->isVisible() && strip->getEditedKey() == 60; }));
    EXPECT_EQ (strip->getBounds(), keyboard->getBounds());
    EXPECT_EQ (strip->getNotes().size(), 3u);
    settle();
    saveSnapshot (editor->createComponentSnapshot (editor->getLocalBounds()), "strip-opened.png");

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
    input.doubleClick();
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
    saveSnapshot (editor->createComponentSnapshot (editor->getLocalBounds()), "strip-drawn.png");

    // A click on empty grid at 300 ms sets the cursor; the key then starts there, so its first note out
    // is the one at 500 ms.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500); // not a third click
    input.glide (gridPoint (1250, drawnPitch), gridPoint (300, 62), 8);
    settle();
    input.click();
    ASSERT_TRUE (waitFor ([&] { return probe (processor).cue (0).key == 60 && std::abs (probe (processor).cue (0).positionMs - 300.0) < 30.0; }))
        << "cue " << probe (processor).cue (0).key << " at " << probe (processor).cue (0).positionMs;

    harness.clearOutput();
    harness.noteOn (harness.position(), 60);
    ASSERT_TRUE (waitFor ([&] { return ! harness.noteOns().empty(); }));
    EXPECT_EQ (harness.noteOns().front().message.getNoteNumber(), 67);
    settle();
    saveSnapshot (editor->createComponentSnapshot (editor->getLocalBounds()), "strip-playing.png");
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
    input.doubleClick();
    EXPECT_TRUE (waitFor ([&] { return ! strip->isVisible(); }));
    // The second click's release reaches the window before it goes, or the next window's first press
    // would be taken for a drag of a button still held.
    EXPECT_TRUE (waitFor ([] { return ! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown(); }));
    EXPECT_EQ (probe (processor).cue (0).key, -1);
    EXPECT_EQ (probe (processor).cue (0).positionMs, 0.0);
}

// Another program drops a MIDI file on the open strip through X drag and drop: the file's notes go in at
// the cursor, which the drop point sets (its time, snapped to the grid), with the file's own pitches, as
// one undo step of the processor; the clip's other notes and the other keys stay as they were.
TEST_F (StripsWindow, MidiFileDroppedByAnotherProgramGoesInAtTheDropPointAsOneUndoStep)
{
    const std::vector<EditorNote> before { note (60, 0, 200), note (67, 500, 200, 90, 3), note (74, 1000, 200, 80, 5) };
    processor.setKeySequences ({ { 60, noteeditor::exportNotes (before, 120.0, 300.0) },
                                 { 64, noteeditor::exportNotes ({ note (52, 0, 400), note (55, 400, 400) }, 120.0, 0.0) } },
                               {}, 0, false);
    probe (processor).forgetHistory();
    const auto otherKey = processor.getKeySequence (64, 0);

    // The file, as another program writes it: 120 BPM, 960 ticks a beat; notes 70 at 0 ms for 125 ms and
    // 72 at 250 ms for 250 ms.
    const auto midiFile = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Vexillo strip drop.mid");
    {
        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);
        track.addEvent (juce::MidiMessage::noteOn (1, 70, (juce::uint8) 100), 0.0);
        track.addEvent (juce::MidiMessage::noteOff (1, 70), 240.0);
        track.addEvent (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 90), 480.0);
        track.addEvent (juce::MidiMessage::noteOff (1, 72), 960.0);
        juce::MidiFile file;
        file.setTicksPerQuarterNote (960);
        file.addTrack (track);
        midiFile.deleteFile();
        juce::FileOutputStream out (midiFile);
        ASSERT_TRUE (out.openedOk());
        file.writeTo (out);
    }

    ASSERT_NO_FATAL_FAILURE (openWindow());
    auto* strip = openKeyInStrip (60);
    ASSERT_NE (strip, nullptr);
    ASSERT_EQ (strip->getNotes().size(), 3u);
    strip->setCursorTime (0.0);
    vexillo::test::runFor (200);

    // The drop point: 750 ms on the row of pitch 65, inside the grid.
    const int dropPitch = 65;
    ASSERT_GE (dropPitch, strip->getLowestVisiblePitch());
    ASSERT_LE (dropPitch, strip->getHighestVisiblePitch());
    const juce::Point<float> local (strip->timeToX (750.0), strip->pitchToY (dropPitch) + strip->getRowHeight() / 2);
    ASSERT_TRUE (strip->getGridArea().contains (local));
    const auto dropPoint = strip->localPointToGlobal (local).roundToInt();
    const double expectedCursor = strip->snapToGrid (strip->xToTime ((float) strip->getLocalPoint (nullptr, dropPoint).x));
    ASSERT_GT (expectedCursor, 0.0);

    vexillo::test::XdndPeerProcess dropper;
    ASSERT_TRUE (dropper.startDrop (midiFile, dropPoint));
    ASSERT_TRUE (dropper.waitForLine ("FINISHED accepted=1", 10000, [&] { harness.runBlocks (1); }))
        << dropper.lines().joinIntoString (" | ");
    ASSERT_TRUE (waitFor ([&] { return processor.getKeyNoteCount (60, 0) == 5; }));

    EXPECT_DOUBLE_EQ (strip->getCursorMs(), expectedCursor) << "the drop point set the cursor";
    EXPECT_EQ (probe (processor).historyDepth(), 1u) << "the drop is one undo step";
    const auto stored = processor.getKeySequence (60, 0);
    const auto storedNotes = noteeditor::notesFromSequence (stored, 0.0, stored.bpm);
    ASSERT_EQ (storedNotes.size(), 5u);
    std::vector<EditorNote> expected = before;
    expected.push_back (note (70, expectedCursor, 125, 100, 1));
    expected.push_back (note (72, expectedCursor + 250, 250, 90, 1));
    std::sort (expected.begin(), expected.end(), [] (const EditorNote& a, const EditorNote& b)
               { return std::tie (a.startMs, a.pitch) < std::tie (b.startMs, b.pitch); });
    auto sorted = storedNotes;
    std::sort (sorted.begin(), sorted.end(), [] (const EditorNote& a, const EditorNote& b)
               { return std::tie (a.startMs, a.pitch) < std::tie (b.startMs, b.pitch); });
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE ("note " + std::to_string (i));
        EXPECT_EQ (sorted[i].pitch, expected[i].pitch);
        EXPECT_NEAR (sorted[i].startMs, expected[i].startMs, 0.01);
        EXPECT_NEAR (sorted[i].lengthMs, expected[i].lengthMs, 0.01);
        EXPECT_EQ (sorted[i].velocity, expected[i].velocity);
        EXPECT_EQ (sorted[i].channel, expected[i].channel);
    }
    EXPECT_DOUBLE_EQ (stored.bpm, 120.0) << "a clip with notes keeps its tempo";
    EXPECT_EQ (processor.getKeySequence (64, 0).events.size(), otherKey.events.size()) << "other keys untouched";
    EXPECT_EQ (processor.getKeyNoteCount (64, 0), 2);
    EXPECT_EQ (strip->getSelection(), (std::set<int> { 3, 4 })) << "the dropped notes are selected";
    EXPECT_TRUE (waitFor ([&] { return strip->getNotes().size() == 5u; }));
    vexillo::test::runFor (150);
    vexillo::test::saveSnapshot (editor->createComponentSnapshot (editor->getLocalBounds()), "strip-file-dropped.png");

    // The processor's undo takes the whole drop back.
    processor.requestHistoryCommand (-1);
    ASSERT_TRUE (waitFor ([&] { return processor.getKeyNoteCount (60, 0) == 3; }));
    const auto undone = noteeditor::notesFromSequence (processor.getKeySequence (60, 0), 0.0, 120.0);
    ASSERT_EQ (undone.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
    {
        EXPECT_EQ (undone[i].pitch, before[i].pitch);
        EXPECT_NEAR (undone[i].startMs, before[i].startMs, 0.01);
    }

    // Dropped off the grid (on the velocity lane) the notes go in at the cursor, wherever the point is.
    ASSERT_TRUE (waitFor ([&] { return strip->getNotes().size() == 3u; })) << "the strip follows the undo";
    strip->setCursorTime (500.0);
    const auto lane = strip->getVelocityLaneArea();
    const auto lanePoint = strip->localPointToGlobal (juce::Point<float> (strip->timeToX (1250.0), lane.getCentreY())).roundToInt();
    vexillo::test::XdndPeerProcess secondDropper;
    ASSERT_TRUE (secondDropper.startDrop (midiFile, lanePoint));
    ASSERT_TRUE (secondDropper.waitForLine ("FINISHED accepted=1", 10000, [&] { harness.runBlocks (1); }))
        << secondDropper.lines().joinIntoString (" | ");
    ASSERT_TRUE (waitFor ([&] { return processor.getKeyNoteCount (60, 0) == 5; }));
    EXPECT_DOUBLE_EQ (strip->getCursorMs(), 500.0);
    const auto atCursor = noteeditor::notesFromSequence (processor.getKeySequence (60, 0), 0.0, 120.0);
    const bool seventyAtCursor = std::any_of (atCursor.begin(), atCursor.end(), [] (const EditorNote& n)
                                              { return n.pitch == 70 && std::abs (n.startMs - 500.0) < 0.01; });
    EXPECT_TRUE (seventyAtCursor);
    midiFile.deleteFile();
}

// Real Ctrl+S in an open strip: with no preset file it opens the save-as dialog over the strip, whose text
// input takes the typed name; with the user preset so saved, Ctrl+S writes over its file without asking,
// and Ctrl+Shift+S asks for a name again.
TEST_F (StripsWindow, CtrlSSavesThePresetOrAsksForANameAndCtrlShiftSAsks)
{
    processor.setKeySequences ({ { 60, noteeditor::exportNotes ({ note (60, 0, 200), note (67, 500, 200) }, 120.0, 300.0) } },
                               {}, 0, false);
    {
        processor.setPresetNameAndFile ({}, juce::File()); // no preset file to save over
    }

    ASSERT_NO_FATAL_FAILURE (openWindow());
    auto* strip = openKeyInStrip (60);
    ASSERT_NE (strip, nullptr);
    auto* dialog = editor->getRenderer()->findElement ("save_preset_as_dialog");
    auto* nameInput = editor->getRenderer()->findTextEditor ("save_preset_as_text_input");
    ASSERT_NE (dialog, nullptr);
    ASSERT_NE (nameInput, nullptr);
    ASSERT_FALSE (dialog->isVisible());

    // Keys go to the window under the pointer (no window manager): a click on empty grid focuses the strip
    // and moves the key's play-from point there. Each focusing click lands 300 ms of the grid to the left
    // of the one before: two presses on one spot that the X server stamps less than 400 ms apart are a
    // double click, which on empty grid draws a note, and the steps between two focusing clicks can take
    // less than that on a quick run.
    double focusMs = 1500.0;
    juce::Point<int> lastFocusClick;
    const auto focusStrip = [&]
    {
        focusMs -= 300.0;
        const auto notesBefore = strip->getNotes().size();
        const auto grid = strip->localPointToGlobal (juce::Point<float> (strip->timeToX (focusMs), strip->pitchToY (62) + 2.0f)).roundToInt();
        EXPECT_GT (grid.getDistanceFrom (lastFocusClick), 8) << "the focusing clicks are apart by more than a double click's reach";
        lastFocusClick = grid;
        input.moveTo (grid);
        vexillo::test::runFor (100);
        input.click();
        const bool focused = waitFor ([&]
                                      {
                                          return strip->hasKeyboardFocus (true) && strip->getDragMode() == 0
                                                 && std::abs (probe (processor).cue (0).positionMs - focusMs) < 30.0;
                                      });
        EXPECT_TRUE (focused) << "play from " << probe (processor).cue (0).positionMs << " ms after a click at " << focusMs;
        EXPECT_EQ (strip->getNotes().size(), notesBefore) << "the focusing click drew nothing";
        return focused;
    };
    ASSERT_TRUE (focusStrip());

    input.chord ({ XK_Control_L }, XK_s);
    ASSERT_TRUE (waitFor ([&] { return dialog->isShowing() && nameInput->hasKeyboardFocus (false); }))
        << "Ctrl+S without a preset file asks for a name";
    vexillo::test::runFor (150);
    const auto asked = editor->getLocalPoint (dialog, dialog->getLocalBounds().getCentre());
    auto* atCentre = editor->getComponentAt (asked);
    EXPECT_TRUE (atCentre == dialog || dialog->isParentOf (atCentre)) << "the dialog shows over the strip";
    vexillo::test::saveSnapshot (editor->createComponentSnapshot (editor->getLocalBounds()), "strip-save-as.png");

    for (const auto symbol : { XK_t, XK_a, XK_k, XK_e })
        input.key (symbol);
    ASSERT_TRUE (waitFor ([&] { return nameInput->getText() == "take"; })) << nameInput->getText();
    input.key (XK_Return);
    const auto saved = documents.presetsFolder().getChildFile ("User Presets").getChildFile ("take.sketch");
    ASSERT_TRUE (waitFor ([&] { return ! dialog->isVisible() && saved.existsAsFile(); }));
    EXPECT_EQ (PresetsController::currentPresetName (processor), "User Presets/take");
    EXPECT_FALSE (processor.isPresetModified());

    // Now there is a file: an edit, then Ctrl+S writes it there without a dialog.
    auto notes = strip->getNotes();
    notes.push_back (note (72, 1000, 250));
    strip->setNotesInPlace (std::move (notes), {});
    strip->commitEdit();
    ASSERT_TRUE (processor.isPresetModified());
    ASSERT_TRUE (focusStrip());
    input.chord ({ XK_Control_L }, XK_s);
    ASSERT_TRUE (waitFor ([&] { return ! processor.isPresetModified(); })) << "Ctrl+S saves in place";
    EXPECT_FALSE (dialog->isVisible());
    PluginProcessor reader;
    ASSERT_TRUE (reader.loadPresetFile (saved));
    EXPECT_EQ (reader.getKeyNoteCount (60, 0), 3);

    input.chord ({ XK_Control_L, XK_Shift_L }, XK_s);
    ASSERT_TRUE (waitFor ([&] { return dialog->isShowing() && nameInput->hasKeyboardFocus (false); })) << "Ctrl+Shift+S asks";
    EXPECT_EQ (nameInput->getText(), "take");
    input.key (XK_Escape);
    ASSERT_TRUE (waitFor ([&] { return ! dialog->isVisible(); }));
    input.moveTo ({ 0, 0 });
}
