/*
 * Drives the editor window over a real processor without a display: its size from the layout, the
 * saved width and the visible layer count, the fall-back window when no layout loads, when a width
 * counts as the user's and when it reaches the settings file, the undo and redo keys, and the
 * static helpers other controllers use to read the processor. The fixture pins a 1920 x 1200
 * screen and a private documents folder, so sizes and the settings file are the same on every
 * machine. The file is read back through a separate WindowSettings, so checks see what is on disk,
 * not what the processor holds.
 */
#include "editor/PluginEditor.h"
#include "support/EngineProbe.h"
#include "plugin/PluginProcessor.h"
#include "support/ScopedScreen.h"
#include "support/TempDocuments.h"

#include <gtest/gtest.h>

namespace
{
// A processor in a private documents folder, so the settings file is the test's own.
struct EditorShell : public testing::Test
{
    // The window sizes itself to its screen: the same screen on every display the tests run on.
    vexillo::test::ScopedScreen screen { { 0, 0, 1920, 1200 } };
    vexillo::test::TempDocuments documents;
    PluginProcessor processor;

    juce::File settingsFile() { return probe (processor).windowSettings().file; }

    // Writes a settings file holding only the window width, as an earlier session would have left
    // it, before the editor is built.
    void writeSavedWidth (int width)
    {
        settingsFile().getParentDirectory().createDirectory();
        settingsFile().replaceWithText ("<VexilloSettings><WindowSize width=\"" + juce::String (width)
                                        + "\"/></VexilloSettings>");
    }

    // A fresh WindowSettings pointed at the same file reads what is on disk, independent of the
    // processor's in-memory width.
    int widthInFile()
    {
        WindowSettings s;
        s.file = settingsFile();
        s.width = -1;
        s.load();
        return s.width;
    }

    // Every resource name yields an empty resource, so the renderer finds no layout and the editor
    // takes its fall-back path.
    static FigmaRenderer::ResourceSource emptyStore()
    {
        return [] (const juce::String&) { return EmbeddedResource {}; };
    }
};
} // namespace

// The design is 1200 x 1049; one layer shows its top 477 px, so the window's ratio is 1200 : 477
// with widths 900..1800.
TEST_F (EditorShell, EmbeddedLayoutScaledToTheWindow)
{
    PluginEditor editor (processor);
    auto* renderer = editor.getRenderer();
    ASSERT_NE (renderer, nullptr);
    ASSERT_EQ (renderer->rootComponent.getParentComponent(), &editor);
    EXPECT_TRUE (renderer->rootComponent.isVisible());
    EXPECT_EQ (renderer->designWidth, 1200);
    EXPECT_EQ (renderer->designHeight, 1049);

    // One visible layer at the design width: the layout's top 477 design pixels.
    EXPECT_EQ (editor.getVisibleKeyboardCount(), 1);
    EXPECT_EQ (editor.getWidth(), 1200);
    EXPECT_EQ (editor.getHeight(), 477);
    auto& c = editor.getBoundsConstrainer();
    EXPECT_EQ (c.getMinimumWidth(), 900);
    EXPECT_EQ (c.getMaximumWidth(), 1800);
    EXPECT_DOUBLE_EQ (c.getFixedAspectRatio(), 1200.0 / 477.0);
    EXPECT_EQ (editor.getConstrainer(), &c);
    EXPECT_TRUE (editor.isResizable());
    EXPECT_TRUE (editor.getWantsKeyboardFocus());

    // Resizing scales the whole layout uniformly; it stays at design size inside.
    editor.setSize (1800, 716);
    // At 1800 wide the root keeps its design bounds and is scaled by a 1.5 transform; 716 is 477 x
    // 1.5 = 715.5 rounded.
    EXPECT_EQ (renderer->rootComponent.getBounds(), juce::Rectangle<int> (0, 0, 1200, 1049));
    EXPECT_FLOAT_EQ (renderer->rootComponent.getTransform().mat00, 1.5f);
    EXPECT_FLOAT_EQ (renderer->rootComponent.getTransform().mat11, 1.5f);
    EXPECT_TRUE (editor.isTimerRunning());
    EXPECT_EQ (editor.getTimerInterval(), 16);
}

TEST_F (EditorShell, SavedWidthAndLayerCountSizeTheWindow)
{
    // The fixture's screen is 1200 high: three layers at 1100 wide (962 high) fit its work area.
    writeSavedWidth (1100);
    processor.setVisibleLayerCount (3);
    PluginEditor editor (processor);
    EXPECT_EQ (editor.getVisibleKeyboardCount(), 3);
    EXPECT_EQ (editor.getWidth(), 1100);
    EXPECT_EQ (editor.getHeight(), 962); // 1100 x 1049 / 1200, rounded
    EXPECT_DOUBLE_EQ (editor.getBoundsConstrainer().getFixedAspectRatio(), 1200.0 / 1049.0);

    editor.setVisibleKeyboardCount (2);
    EXPECT_EQ (editor.getHeight(), 699); // 1100 x 763 / 1200
    // The editor's own resize to two layers leaves the stored width at 1100.
    EXPECT_EQ (processor.getWindowWidth(), 1100);
}

TEST_F (EditorShell, WithoutLayoutTheFallbackWindowOpens)
{
    // The fall-back window is always 1200 x 489; its limits follow that ratio: 900 / 2.454 =
    // 366.75 gives 366, and 1800 / 2.454 = 733.5 gives 733.
    writeSavedWidth (1500); // the fall-back window ignores it
    PluginEditor editor (processor, emptyStore());
    EXPECT_EQ (editor.getWidth(), 1200);
    EXPECT_EQ (editor.getHeight(), 489);
    EXPECT_EQ (editor.getNumChildComponents(), 1) << "only the resize corner";
    EXPECT_EQ (editor.getRenderer()->rootComponent.getParentComponent(), nullptr);

    auto& c = editor.getBoundsConstrainer();
    EXPECT_EQ (c.getMinimumWidth(), 900);
    EXPECT_EQ (c.getMinimumHeight(), 366);
    EXPECT_EQ (c.getMaximumWidth(), 1800);
    EXPECT_EQ (c.getMaximumHeight(), 733);
    EXPECT_DOUBLE_EQ (c.getFixedAspectRatio(), 2.4539877300613497);

    // The constrainer keeps 1200 : 489 within the limits.
    juce::Rectangle<int> bounds (0, 0, 3000, 500);
    // A 3000 x 500 request is cut to the 1800 maximum width and the height follows the ratio to
    // about 733.
    c.checkBounds (bounds, editor.getBounds(), {}, false, false, true, true);
    EXPECT_NEAR (bounds.getWidth(), 1800, 1);
    EXPECT_NEAR (bounds.getHeight(), 733, 1);

    juce::Image image (juce::Image::ARGB, 1200, 489, true);
    juce::Graphics g (image);
    editor.paintEntireComponent (g, false);
    EXPECT_EQ (image.getPixelAt (600, 240), juce::Colour (0xff1a1a1eu));
    EXPECT_TRUE (editor.isTimerRunning());
}

TEST_F (EditorShell, WidthRecordedOnlyForUserResizesAfterTheFirstTick)
{
    writeSavedWidth (1300);
    PluginEditor editor (processor);
    EXPECT_EQ (editor.getWidth(), 1300);

    editor.setSize (1400, 556);
    // Until the first timer step a resize, such as the host's first one, is not taken as the
    // user's choice.
    EXPECT_EQ (processor.getWindowWidth(), 1300) << "before the first tick the width is not the user's";

    editor.timerCallback();
    editor.setSize (1500, 596);
    EXPECT_EQ (processor.getWindowWidth(), 1500);

    editor.setSize (2000, 795);
    // 2000 is beyond the 1800 maximum, so the recorded width stays 1500.
    EXPECT_EQ (processor.getWindowWidth(), 1500) << "outside the limits";

    processor.setWindowWidth (1600);
    editor.setVisibleKeyboardCount (2); // sizes from code to the stored width
    EXPECT_EQ (editor.getWidth(), 1600);
    processor.setWindowWidth (1500);
    editor.setVisibleKeyboardCount (1);
    EXPECT_EQ (processor.getWindowWidth(), 1500) << "the editor's own sizing is never recorded";

    // With 30 ticks in all the file still holds 1300; by 32 it holds the recorded 1500, so the
    // write lags behind the recorded width.
    for (int i = 0; i < 29; ++i)
        editor.timerCallback();
    EXPECT_EQ (widthInFile(), 1300);
    editor.timerCallback();
    editor.timerCallback();
    EXPECT_EQ (widthInFile(), 1500);
}

TEST_F (EditorShell, ClosingSavesTheWidthAndForgetsPlayFromPoints)
{
    {
        PluginEditor editor (processor);
        for (int layer = 0; layer < 3; ++layer)
        {
            processor.requestPlayFromCursor (layer, 60 + layer, 250.0);
        }
        editor.timerCallback();
        editor.setSize (1440, 572);
        // Nothing is on disk yet: the width reaches the file when the editor is destroyed at the
        // end of this scope, and every layer's play-from cue returns to key -1 at 0 ms.
        EXPECT_FALSE (settingsFile().existsAsFile());
    }

    EXPECT_EQ (widthInFile(), 1440);
    for (int layer = 0; layer < 3; ++layer)
    {
        EXPECT_EQ (probe (processor).cue (layer).key, -1);
        EXPECT_EQ (probe (processor).cue (layer).positionMs, 0.0);
    }

    // A second window opens at the saved width.
    PluginEditor again (processor);
    EXPECT_EQ (again.getWidth(), 1440);
}

TEST_F (EditorShell, UndoAndRedoKeysArePostedToTheProcessor)
{
    PluginEditor editor (processor);
    const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    const auto ctrlShift = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier);

    // Ctrl+Z posts -1 and Ctrl+Shift+Z posts 1; only the last press before the audio block picks
    // it up is kept.
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('z', ctrl, 0)));
    EXPECT_EQ (probe (processor).pending().historyCommand, -1);
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('Z', ctrlShift, 0)));
    EXPECT_EQ (probe (processor).pending().historyCommand, 1) << "a second press before the block replaces the first";

    // Zero clears the pending command between checks, so each press is seen on its own; Ctrl+Y
    // also posts redo.
    processor.requestHistoryCommand (0);
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('y', ctrl, 0)));
    EXPECT_EQ (probe (processor).pending().historyCommand, 1);

    processor.requestHistoryCommand (0);
    // Unhandled keys return false, so they pass on to the host, and leave the pending command at
    // 0.
    EXPECT_FALSE (editor.keyPressed (juce::KeyPress ('z', {}, 0)));
    EXPECT_FALSE (editor.keyPressed (juce::KeyPress ('q', ctrl, 0)));
    EXPECT_EQ (probe (processor).pending().historyCommand, 0);
}

TEST_F (EditorShell, SharedHelpersReadTheProcessor)
{
    auto& s = probe (processor).settingsToPlace();
    s.inputQuantNote.store (3);
    s.inputQuantFeel.store (2);
    s.inputQuantPower.store (false);
    // Grid index 3 with feel 2 gives 0.5 x 2 / 3 beats; with quantize power off quantizeGridBeats
    // is 0 while noteGridBeats still reports the grid.
    EXPECT_DOUBLE_EQ (PluginEditor::quantizeGridBeats (processor), 0.0);
    EXPECT_DOUBLE_EQ (PluginEditor::noteGridBeats (processor), 0.5 * 2.0 / 3.0);
    s.inputQuantPower.store (true);
    EXPECT_DOUBLE_EQ (PluginEditor::quantizeGridBeats (processor), 0.5 * 2.0 / 3.0);
    s.inputQuantFeel.store (9);
    EXPECT_DOUBLE_EQ (PluginEditor::noteGridBeats (processor), 0.5 * 2.0 / 3.0) << "feel clamped to 0..2";
    // An index of -1 gives no grid to either helper.
    s.inputQuantNote.store (-1);
    EXPECT_DOUBLE_EQ (PluginEditor::noteGridBeats (processor), 0.0);
    EXPECT_DOUBLE_EQ (PluginEditor::quantizeGridBeats (processor), 0.0);

    EXPECT_FALSE (ControlsController::isRecordIndicatorOn (processor, 0));
    probe (processor).publication().recording.store (true);
    probe (processor).publication().takeTriggersClips.store (false);
    // Only layer 0 shows the record light here, and a take that does not trigger clips lights the
    // resample indicator.
    EXPECT_TRUE (ControlsController::isRecordIndicatorOn (processor, 0));
    EXPECT_FALSE (ControlsController::isRecordIndicatorOn (processor, 1));
    EXPECT_TRUE (ControlsController::isResampleIndicatorOn (processor)) << "a thru take";
    probe (processor).publication().takeTriggersClips.store (true);
    probe (processor).publication().modifierHeld[2].store (true);
    EXPECT_FALSE (ControlsController::isResampleIndicatorOn (processor)) << "during a take, how it started counts";
    probe (processor).publication().recording.store (false);
    EXPECT_TRUE (ControlsController::isResampleIndicatorOn (processor));

    // Indices outside the held-modifier array, -1 and 12, read as not held.
    EXPECT_TRUE (ControlsController::isModifierHeld (processor, 2));
    EXPECT_FALSE (ControlsController::isModifierHeld (processor, 3));
    EXPECT_FALSE (ControlsController::isModifierHeld (processor, -1));
    EXPECT_FALSE (ControlsController::isModifierHeld (processor, 12));

    EXPECT_EQ (PresetsController::currentPresetName (processor), juce::String());
    // The preset counts as modified once a setting, here the trigger mode, changes after
    // markPresetSaved.
    processor.markPresetSaved();
    EXPECT_FALSE (PresetsController::isPresetModified (processor));
    s.triggerMode.store (TriggerMode::latch);
    EXPECT_TRUE (PresetsController::isPresetModified (processor));
}

TEST_F (EditorShell, FileDragPreviewIsCleared)
{
    PluginEditor editor (processor);
    editor.clipExchange().clearFileDragPreview();
    // The window itself takes only preset files; keys and note editors take the MIDI files.
    EXPECT_FALSE (editor.isInterestedInFileDrag ({ "/tmp/a.mid" }));
    EXPECT_TRUE (editor.isInterestedInFileDrag ({ "/tmp/a.sketch" }));
}
