// The note-editor strips of a real window on a real processor driven block by block: opening a key, edits
// stored as one undo step, outside changes reloading the strip, the live take, the cascade, the previews
// and the play-from point.

#include "editor/PluginEditor.h"
#include "support/EngineProbe.h"
#include "exchange/ClipXml.h"
#include "plugin/PluginProcessor.h"
#include "support/EngineHarness.h"
#include "support/TempDocuments.h"
#include "support/DesktopCheck.h"

#include <gtest/gtest.h>

#include <functional>


namespace
{
EditorNote note (int pitch, double startMs, double lengthMs, int velocity = 100, int channel = 1)
{
    return { pitch, velocity, channel, startMs, lengthMs, false };
}

// Three notes a fifth apart, 500 ms from onset to onset.
KeySequence steps (int root)
{
    return noteeditor::exportNotes ({ note (root, 0, 200), note (root + 7, 500, 200), note (root + 14, 1000, 200) }, 120.0, 300.0);
}

class StripsOnProcessor : public ::testing::Test
{
protected:
    vexillo::test::TempDocuments documents;
    vexillo::test::EngineHarness harness { 48000.0, 480 };
    PluginProcessor& processor = harness.processor();
    std::unique_ptr<PluginEditor> editor;

    void SetUp() override
    {
        processor.setKeySequences ({ { 60, steps (60) }, { 62, steps (50) } }, {}, 0, false);
        editor = std::make_unique<PluginEditor> (processor);
        harness.runBlocks (2);
    }

    void tick (int n = 1)
    {
        for (int i = 0; i < n; ++i)
            editor->timerCallback();
    }

    MidiNoteEditor& strip (int layer = 0) { return *editor->getNoteEditor (layer); }

    size_t processorUndoSteps()
    {
        return probe (processor).historyDepth();
    }

    void processorUndo()
    {
        processor.requestHistoryCommand (-1);
        harness.runBlocks (1);
    }

    // A note added in the strip as a gesture adds it, then committed.
    void drawNote (const EditorNote& n)
    {
        auto notes = strip().getNotes();
        notes.push_back (n);
        strip().setNotesInPlace (std::move (notes), {});
        strip().commitEdit();
    }
};
} // namespace

TEST_F (StripsOnProcessor, DoubleClickOpensTheKeyOverItsKeyboard)
{
    ASSERT_NE (editor->getNoteEditor (0), nullptr);
    EXPECT_FALSE (strip().isVisible());

    editor->getLayerKeyboard (0)->onDoubleClick (60);

    EXPECT_TRUE (strip().isVisible());
    EXPECT_EQ (strip().getEditedKey(), 60);
    EXPECT_EQ (strip().getNotes().size(), 3u);
    EXPECT_EQ (strip().getBounds(), editor->getLayerKeyboard (0)->getBounds());

    tick (2);
    EXPECT_TRUE (strip().isVisible());
    EXPECT_EQ (strip().getBounds(), editor->getLayerKeyboard (0)->getBounds());

    // Return on the layer keyboard closes the open strip; a double click on the strip's keyboard does too.
    editor->getLayerKeyboard (0)->onOpenKey (60);
    EXPECT_FALSE (strip().isVisible());
    editor->getLayerKeyboard (0)->onOpenKey (62);
    EXPECT_EQ (strip().getEditedKey(), 62);
    strip().getStripKeyboard()->onDoubleClick (70);
    EXPECT_FALSE (strip().isVisible());
}

TEST_F (StripsOnProcessor, AnEditIsOneProcessorUndoStepAndTheProcessorsUndoReloadsTheStrip)
{
    editor->strips().openKeyInStrip (60, 0);
    const size_t stepsBefore = processorUndoSteps();

    drawNote (note (72, 1500, 250));
    EXPECT_EQ (processorUndoSteps(), stepsBefore + 1);
    EXPECT_EQ (processor.getKeyNoteCount (60, 0), 4);
    EXPECT_TRUE (editor->getLayerKeyboard (0)->keyHasClip (60));

    // Its own edit comes back unchanged: the strip keeps its history.
    tick (2);
    EXPECT_EQ (strip().getUndoDepth(), 1u);
    EXPECT_EQ (strip().getNotes().size(), 4u);

    processorUndo();
    EXPECT_EQ (processor.getKeyNoteCount (60, 0), 3);
    tick();
    EXPECT_EQ (strip().getNotes().size(), 3u);
    EXPECT_EQ (strip().getUndoDepth(), 0u) << "a reload starts a new history";
    EXPECT_TRUE (strip().getSelection().empty());
}

TEST_F (StripsOnProcessor, ASingleNoteClipsRecountedTailIsNoOutsideChange)
{
    // Two of three notes deleted: the processor recounts the clip as a single note, which has no tail.
    // What it stores must hash as the strip's own clip, or the strip would lose its history.
    editor->strips().openKeyInStrip (60, 0);
    strip().setNotesInPlace ({ strip().getNotes().front() }, {});
    strip().commitEdit();
    ASSERT_EQ (processor.getKeyNoteCount (60, 0), 1);
    tick (2);
    EXPECT_EQ (strip().getUndoDepth(), 1u);

    // Its own undo is one more commit; the processor's undo after that still reloads.
    ASSERT_TRUE (strip().undo());
    EXPECT_EQ (processor.getKeyNoteCount (60, 0), 3);
    tick();
    processorUndo();
    tick();
    EXPECT_EQ (strip().getNotes().size(), 1u);
    EXPECT_EQ (strip().getUndoDepth(), 0u);
}

TEST_F (StripsOnProcessor, AnOutsideChangeOfOnlyMutesOrTempoReloads)
{
    // Each outside change of the open key's clip, and what the strip shows of it (changed, then undone).
    struct Case
    {
        const char* name;
        std::function<void (KeySequence&)> change;
        std::function<double()> shown;
        double changed, original;
    };
    const Case cases[] = {
        { "mutes", [] (KeySequence& k) { for (auto& e : k.events) e.muted = true; },
          [this] { return strip().getNotes()[1].muted ? 1.0 : 0.0; }, 1.0, 0.0 },
        { "tempo", [] (KeySequence& k) { k.bpm = 96.0; }, [this] { return strip().getTempoBpm(); }, 96.0, 120.0 },
    };
    editor->strips().openKeyInStrip (60, 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto changed = steps (60);
        c.change (changed);
        processor.setKeySequences ({ { 60, changed } }, {}, 0, false);
        tick();
        ASSERT_EQ (strip().getNotes().size(), 3u);
        EXPECT_DOUBLE_EQ (c.shown(), c.changed);

        processorUndo();
        tick();
        EXPECT_DOUBLE_EQ (c.shown(), c.original) << "the processor's undo of the change reaches the strip";
    }
}

TEST_F (StripsOnProcessor, ShowingTheShownKeyAgainKeepsItsHistory)
{
    editor->strips().openKeyInStrip (60, 0);
    drawNote (note (70, 1500, 100));
    editor->strips().showKeyInStrip (60, 0);
    EXPECT_EQ (strip().getUndoDepth(), 1u);

    // Another key on the strip keyboard loads that key.
    strip().getStripKeyboard()->onSelectionChanged ({ 62 }, 62);
    EXPECT_EQ (strip().getEditedKey(), 62);
    EXPECT_EQ (strip().getUndoDepth(), 0u);
}

TEST_F (StripsOnProcessor, PlayFromRequestFollowsTheCursorAndClosedStripsPostNone)
{
    tick();
    EXPECT_EQ (probe (processor).cue (0).key, -1);
    EXPECT_EQ (probe (processor).cue (0).positionMs, 0.0);

    editor->strips().openKeyInStrip (60, 0);
    tick();
    EXPECT_EQ (probe (processor).cue (0).key, -1) << "a cursor at the start asks for nothing";

    strip().setCursorMsDirect (450.0);
    tick();
    EXPECT_EQ (probe (processor).cue (0).key, 60);
    EXPECT_EQ (probe (processor).cue (0).positionMs, 450.0);

    // The key played now begins at the cursor: its first note out is the second note of the clip.
    harness.clearOutput();
    harness.noteOn (harness.position(), 60);
    harness.runMs (300);
    const auto ons = harness.noteOns();
    ASSERT_FALSE (ons.empty());
    EXPECT_EQ (ons.front().message.getNoteNumber(), 67);
    harness.noteOff (harness.position(), 60);
    harness.runMs (50);

    editor->strips().closeStrip (0);
    EXPECT_EQ (probe (processor).cue (0).key, -1);
    strip().setVisible (true);
    strip().setVisible (false);
    tick();
    EXPECT_EQ (probe (processor).cue (0).key, -1);
    EXPECT_EQ (probe (processor).cue (0).positionMs, 0.0);
}

TEST_F (StripsOnProcessor, PreviewsAreClampedAndReachTheOutput)
{
    struct Case
    {
        int pitch, velocity, channel;
        int outPitch, outVelocity, outChannel;
    };
    const Case cases[] = { { 60, 0, 0, 60, 1, 1 }, { 200, 200, 20, 127, 127, 16 }, { -3, 64, 5, 0, 64, 5 } };

    editor->strips().openKeyInStrip (60, 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pitch);
        harness.clearOutput();
        strip().onPreviewNoteOn (c.pitch, c.velocity, c.channel);
        strip().onPreviewNoteOff (c.pitch, c.channel);
        harness.runBlocks (1);
        const auto ons = harness.noteOns();
        const auto offs = harness.noteOffs();
        ASSERT_EQ (ons.size(), 1u);
        ASSERT_EQ (offs.size(), 1u);
        EXPECT_EQ (ons[0].message.getNoteNumber(), c.outPitch);
        EXPECT_EQ (ons[0].message.getVelocity(), c.outVelocity);
        EXPECT_EQ (ons[0].message.getChannel(), c.outChannel);
        EXPECT_EQ (offs[0].message.getNoteNumber(), c.outPitch);
        EXPECT_EQ (offs[0].message.getChannel(), c.outChannel);
    }
}

TEST_F (StripsOnProcessor, LaneHeightsSnapAndBypassAreStored)
{
    strip().onVelocityLaneHeightChanged (-5);
    EXPECT_EQ (processor.getVelLaneH (0), 0);
    strip().onVelocityLaneHeightChanged (450);
    EXPECT_EQ (processor.getVelLaneH (0), 300);

    processor.setVelLaneH (0, 80);
    editor->strips().openKeyInStrip (60, 0);
    tick();
    EXPECT_EQ (strip().getVelocityLaneHeight(), 80);

    const bool power = processor.getSettings().inputQuantPower.load();
    strip().onToggleSnapping();
    EXPECT_NE (processor.getSettings().inputQuantPower.load(), power);
    EXPECT_TRUE (probe (processor).pending().retime);
}

// Goes through the display's one system clipboard, which the window suites' copy and paste use too, so
// it runs with them, one at a time.
struct StripsOnProcessorWindow : public StripsOnProcessor
{
};

TEST_F (StripsOnProcessorWindow, CopiedClipPastesIntoExactlyOneKeyWithTempoAndTail)
{
    if (const auto why = vexillo::test::desktopUnavailableReason(); why.isNotEmpty())
        GTEST_SKIP() << why;
    auto clip = steps (48);
    clip.bpm = 100.0;
    clip.tailMs = 250.0;
    strip().onCopyClip (60, clip);

    const auto document = vexillo::exchange::readClipXml (juce::SystemClipboard::getTextFromClipboard());
    ASSERT_TRUE (document.has_value());
    ASSERT_EQ (document->entries.size(), 1u);
    EXPECT_EQ (document->base.value_or (-1), 60);
    EXPECT_EQ (document->span.value_or (-1), 1);
    const auto& pasted = document->entries.begin()->second;
    EXPECT_DOUBLE_EQ (pasted.bpm, 100.0);
    EXPECT_DOUBLE_EQ (pasted.tailMs, 250.0);
    EXPECT_EQ (pasted.events.size(), clip.events.size());
}

TEST_F (StripsOnProcessor, DroppedMidiFilesBecomeOneClip)
{
    const auto folder = juce::File::createTempFile ("strip-drop");
    folder.createDirectory();
    const auto writeFile = [&] (const char* name, int pitch, double startBeats)
    {
        juce::MidiMessageSequence track;
        const int tpq = 480;
        track.addEvent (juce::MidiMessage::noteOn (1, pitch, (juce::uint8) 100), startBeats * tpq);
        track.addEvent (juce::MidiMessage::noteOff (1, pitch), (startBeats + 0.5) * tpq);
        track.updateMatchedPairs();
        juce::MidiFile file;
        file.setTicksPerQuarterNote (tpq);
        file.addTrack (track);
        const auto target = folder.getChildFile (name);
        juce::FileOutputStream out (target);
        file.writeTo (out);
        return target.getFullPathName();
    };
    const juce::StringArray files { writeFile ("a.mid", 60, 1.0), writeFile ("b.mid", 67, 0.0) };
    juce::StringArray withBroken (files);
    withBroken.add (folder.getChildFile ("missing.mid").getFullPathName());

    const auto clip = strip().loadDroppedFiles (withBroken);
    folder.deleteRecursively();

    ASSERT_EQ (clip.noteCount, 2);
    // Mixed by absolute time: the second file's note, at beat 0, comes first.
    EXPECT_EQ (clip.events.front().note, 67);
    EXPECT_TRUE (clip.events.front().noteOn);
}

TEST_F (StripsOnProcessor, ATakeOnTheShownKeyGrowsInTheLiveViewAndIsStoredWhenItEnds)
{
    const int rootKey = processor.published().rootKey.load();
    editor->strips().openKeyInStrip (rootKey, 0);
    tick();

    harness.noteOn (harness.position(), 48); // the record modifier
    harness.runMs (20);
    harness.noteOn (harness.position(), 86);
    harness.runMs (100);
    ASSERT_TRUE (processor.published().recording.load());
    tick();
    EXPECT_TRUE (strip().isReadOnly());
    EXPECT_EQ (strip().getEditedKey(), rootKey);
    const size_t first = strip().getNotes().size();

    harness.noteOff (harness.position(), 86);
    harness.noteOn (harness.position() + 100, 89);
    harness.runMs (200);
    tick();
    EXPECT_GT (strip().getNotes().size(), first);
    EXPECT_EQ (probe (processor).cue (0).key, -1);

    processor.stopRecordingFromEditor();
    harness.noteOff (harness.position(), 89);
    harness.noteOff (harness.position(), 48);
    harness.runMs (50);
    tick();
    EXPECT_FALSE (strip().isReadOnly());
    EXPECT_EQ (strip().getNotes().size(), (size_t) processor.getKeyNoteCount (rootKey, 0));
}

TEST_F (StripsOnProcessor, PlayingAKeyLoadsItIntoTheFocusedLayersStrip)
{
    ASSERT_EQ (processor.published().rootKey.load(), 60);
    editor->strips().openKeyInStrip (60, 0);
    tick();

    harness.noteOn (harness.position(), 62);
    harness.runMs (30);
    ASSERT_EQ (processor.published().rootKey.load(), 62);
    tick();
    EXPECT_EQ (strip().getEditedKey(), 62);
    drawNote (note (40, 1600, 100));
    tick();
    EXPECT_EQ (strip().getUndoDepth(), 1u) << "the played key is loaded once";

    // The strip switched by hand stays where the musician put it while the root key stays.
    editor->strips().showKeyInStrip (60, 0);
    tick (3);
    EXPECT_EQ (strip().getEditedKey(), 60);
    harness.noteOff (harness.position(), 62);
    harness.runMs (30);
}

TEST_F (StripsOnProcessor, ACascadeStepLoadsTheReachedKeyOnce)
{
    processor.setVisibleLayerCount (2);
    probe (processor).settingsToPlace().keyboardInteraction.store (LayerMode::cascade);
    probe (processor).settingsToPlace().cascadeEnabled.store (true);
    processor.setKeySequences ({ { 67, steps (72) }, { 70, steps (80) } }, {}, 1, false);
    tick (2);

    editor->strips().openKeyInStrip (70, 1);
    tick();

    // Layer 0's key 60 plays its second note, 67, at 500 ms: the cascade plays layer 1's key 67.
    harness.noteOn (harness.position(), 60);
    harness.runMs (600);
    ASSERT_FALSE (processor.getCascadeTriggers().empty());
    tick();
    EXPECT_EQ (strip (1).getEditedKey(), 67);
    EXPECT_EQ (strip (0).isVisible(), false);

    // While 67 stays the trigger the strip is not pulled back to it.
    editor->strips().showKeyInStrip (70, 1);
    tick (3);
    EXPECT_EQ (strip (1).getEditedKey(), 70);

    harness.noteOff (harness.position(), 60);
    harness.runMs (50);
}

TEST_F (StripsOnProcessor, InMixModeEveryOpenStripLoadsThePlayedKeyFromItsOwnLayer)
{
    processor.setVisibleLayerCount (2);
    probe (processor).settingsToPlace().keyboardInteraction.store (LayerMode::mix);
    probe (processor).settingsToPlace().cascadeEnabled.store (false);
    processor.setKeySequences ({ { 62, steps (36) } }, {}, 1, false);
    tick (2);
    editor->strips().openKeyInStrip (60, 0);
    editor->strips().openKeyInStrip (60, 1);
    tick();

    harness.noteOn (harness.position(), 62);
    harness.runMs (30);
    ASSERT_EQ (processor.published().rootKey.load(), 62);
    tick();
    EXPECT_EQ (strip (0).getEditedKey(), 62);
    EXPECT_EQ (strip (1).getEditedKey(), 62);
    ASSERT_EQ (strip (1).getNotes().size(), 3u);
    EXPECT_EQ (strip (1).getNotes().front().pitch, 36) << "layer 1's own clip of the key";

    // A closed strip stays closed while the other follows.
    editor->strips().closeStrip (1);
    harness.noteOff (harness.position(), 62);
    harness.noteOn (harness.position() + 10, 60);
    harness.runMs (30);
    tick();
    EXPECT_FALSE (strip (1).isVisible());
    EXPECT_EQ (strip (0).getEditedKey(), 60);
    harness.noteOff (harness.position(), 60);
    harness.runMs (30);
}

// Ctrl+S in a strip saves over the current preset's file; with no file to save over it asks for a name.
// Ctrl+Shift+S always asks for one.
TEST_F (StripsOnProcessor, CtrlSSavesInPlaceOrAsksForANameAndCtrlShiftSAlwaysAsks)
{
    const auto saveAsShown = [this] { return editor->getRenderer()->findElement ("save_preset_as_dialog")->isVisible(); };
    const auto press = [this] (int mods) { return strip().keyPressed (juce::KeyPress ('s', juce::ModifierKeys (mods), 0)); };
    constexpr int ctrl = juce::ModifierKeys::commandModifier, shift = juce::ModifierKeys::shiftModifier;

    {
        processor.setPresetNameAndFile ({}, juce::File()); // no current preset
    }
    editor->strips().openKeyInStrip (60, 0);
    ASSERT_FALSE (saveAsShown());
    EXPECT_TRUE (press (ctrl));
    EXPECT_TRUE (saveAsShown()) << "nothing to save over: a name is asked for";
    editor->presets().cancelSaveAs();

    const auto file = documents.presetsFolder().getChildFile ("User Presets").getChildFile ("Mine.sketch");
    ASSERT_TRUE (processor.writePresetFile (file));
    ASSERT_TRUE (processor.loadPresetFile (file));
    editor->strips().openKeyInStrip (60, 0);
    drawNote (note (72, 1500, 250));
    ASSERT_TRUE (processor.isPresetModified());
    EXPECT_TRUE (press (ctrl));
    EXPECT_FALSE (saveAsShown());
    EXPECT_FALSE (processor.isPresetModified());
    PluginProcessor reader;
    ASSERT_TRUE (reader.loadPresetFile (file));
    EXPECT_EQ (reader.getKeyNoteCount (60, 0), 4) << "the strip's edit is in the saved file";

    EXPECT_TRUE (press (ctrl | shift));
    EXPECT_TRUE (saveAsShown());
    EXPECT_EQ (editor->getRenderer()->findTextEditor ("save_preset_as_text_input")->getText(), "Mine");
    editor->presets().cancelSaveAs();
}
