// The keyboard layers on their own: the controller built from the embedded design with fake ports in
// place of the processor, so each test sets exactly the layer state it needs and counts what the
// controller asks for.

#include "editor/KeyboardsController.h"
#include "editor/PluginEditor.h"
#include "figma/FigmaRenderer.h"
#include "plugin/PluginProcessor.h"
#include "support/EngineHarness.h"
#include "support/ProcessorTestAccess.h"
#include "support/TempDocuments.h"
#include "views/MidiNoteEditor.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
KeySequence clipOf (int notes)
{
    KeySequence clip;
    for (int i = 0; i < notes; ++i)
    {
        clip.events.push_back ({ 60 + i, 100, 1, true, i == 0 ? 0.0 : 100.0, false });
        clip.events.push_back ({ 60 + i, 0, 1, false, 50.0, false });
    }
    clip.updateNoteStats();
    return clip;
}

// The clips: a note count per key and layer, each clip read counted.
struct FakeClips : ClipStore
{
    std::array<std::array<int, numKeys>, numLayers> counts {};
    std::map<std::pair<int, int>, int> sequenceReads; // (key, layer) -> reads
    int noteCountReads = 0;

    int getKeyNoteCount (int key, int layer) override
    {
        ++noteCountReads;
        return isKey (key) && isLayer (layer) ? counts[(size_t) layer][(size_t) key] : 0;
    }
    KeySequence getKeySequence (int key, int layer) override
    {
        ++sequenceReads[{ key, layer }];
        return clipOf (isKey (key) && isLayer (layer) ? counts[(size_t) layer][(size_t) key] : 0);
    }
    void setKeySequences (const std::vector<KeyedSequence>&, const std::vector<int>&, int, bool) override {}
    void applyLayerEdits (const std::vector<LayerEdit>&) override {}
    void queueAuditionMessage (juce::MidiMessage) override {}
    double inputGridBeatsSetting() const noexcept override { return 0.0; }
    double noteGridBeatsSetting() const noexcept override { return 0.0; }
    double getLoopLengthBeats() const noexcept override { return 0.0; }
    bool isKeysnapControlKey (int, int) const noexcept override { return false; }
    int snapToKeysnap (int pitch, int) const noexcept override { return pitch; }
    void quantiseOnsets (std::vector<QuantOnset>&, double, int, uint64_t, bool) const override {}
    void quantiseSequenceEvents (std::vector<ClipEvent>&, double, uint64_t, bool) const override {}
    void applyInputQuantise (std::vector<ClipEvent>&, double, uint64_t, bool) const override {}
};

// What plays: one snapshot per layer, handed out as it stands; every reader the keyboards must no longer
// call one by one counts as a stray read.
struct FakePlayback : PlaybackReader
{
    FakeClips& clips;
    std::array<LayerSnapshot, numLayers> layers;
    std::vector<int> targets;
    std::vector<CascadeTrigger> triggers;
    int recordLayer = 0;
    int clipChangeCounter = 0;
    std::array<int, numLayers> snapshotReads {};
    int strayReads = 0;

    explicit FakePlayback (FakeClips& c) : clips (c)
    {
        for (int layer = 0; layer < numLayers; ++layer)
            layers[(size_t) layer].layer = layer;
    }

    void readLayerSnapshot (int layer, LayerSnapshot& out) override
    {
        ++snapshotReads[(size_t) layer];
        out = layers[(size_t) layer];
        out.noteCounts = clips.counts[(size_t) layer];
        out.recordTargetKeys = targets;
        out.cascadeTriggers = triggers;
    }
    std::vector<int> getRecordTargetKeys() override { ++strayReads; return targets; }
    KeySequence getRecordingPreview() override { return clipOf (2); }
    std::unordered_map<int, std::vector<int>> getSoundingEventIndices (int) override { ++strayReads; return {}; }
    std::unordered_map<int, std::set<int>> getSoundingPitches (int) override { ++strayReads; return {}; }
    std::set<int> getActiveKeys (int) override { ++strayReads; return {}; }
    std::unordered_map<int, std::vector<double>> getPlayheadPositions (int) override { ++strayReads; return {}; }
    std::vector<CascadeTrigger> getCascadeTriggers() override { ++strayReads; return triggers; }
    double getHeldPositionMs (int, int) override { return -1.0; }
    int getRecordLayer() const noexcept override { return recordLayer; }
    int getClipChangeCounter() const noexcept override { return clipChangeCounter; }
};

struct FakeSettings : SettingsAndRequests
{
    UiPublication ui;
    MusicalSettings settings;
    int focused = 0;
    int visible = 3;
    std::array<juce::MidiKeyboardState, numLayers> states;
    std::vector<int> rootKeyRequests;

    const UiPublication& published() const noexcept override { return ui; }
    const MusicalSettings& getSettings() const noexcept override { return settings; }
    int getFocusedLayer() const noexcept override { return focused; }
    int getVisibleLayers() const noexcept override { return visible; }
    int setVisibleLayerCount (int count) override
    {
        visible = count;
        return focused;
    }
    int getVelLaneH (int) const noexcept override { return 0; }
    juce::MidiKeyboardState& getKeyboardState (int layer) noexcept override
    {
        return states[(size_t) (layer == 1 || layer == 2 ? layer : 0)];
    }
    void requestModifier (int) noexcept override {}
    void requestRootKey (int key) noexcept override { rootKeyRequests.push_back (key); }
    void togglePitchClass (int) noexcept override {}
    void requestHistoryCommand (int) noexcept override {}
    void requestModifierOctave (int) noexcept override {}
    void requestPlayFromCursor (int, int, double) noexcept override {}
    void cancelPlayFromCursor (int) noexcept override {}
    void toggleSnapping() noexcept override {}
    void stopRecordingFromEditor() override {}
    void setKeysnapRange (int, int) override {}
    void setLoopEnabled (bool) noexcept override {}
    void setLiveResample (bool) noexcept override {}
    void setKeyboardInteraction (int) noexcept override {}
    void setTriggerMode (int) noexcept override {}
    void setLegato (bool) noexcept override {}
    void setMonoMode (bool) noexcept override {}
    void setVelModSource (int) noexcept override {}
    void setLoopLengthIdx (int) noexcept override {}
    void setVelControlPower (bool) noexcept override {}
    void setVelControlAmount (int) noexcept override {}
    void setLaunchQuantPower (bool) noexcept override {}
    void setLaunchQuantNote (int) noexcept override {}
    void setLaunchQuantFeel (int) noexcept override {}
    void setInputQuantPower (bool) noexcept override {}
    void setInputQuantNote (int) noexcept override {}
    void setInputQuantFeel (int) noexcept override {}
    void setInputQuantAmount (int) noexcept override {}
    void setTranspose (bool, int) noexcept override {}
    void setSpeedIdx (bool, int) noexcept override {}
    void setRepeatRate (bool, int) noexcept override {}
    void setInvertDir (bool, int) noexcept override {}
    void setVelLaneH (int, int) noexcept override {}
};

// The window's views as the controller finds them: its own keyboards, and a strip per layer that a test
// may show.
struct FakeViews : LayerViews
{
    KeyboardsController* keyboards = nullptr;
    std::array<std::unique_ptr<MidiNoteEditor>, numLayers> strips;

    VexilloKeyboard* getMainKeyboard (int layer) const override { return keyboards->getMainKeyboard (layer); }
    VexilloKeyboard* getLayerKeyboard (int layer) const override { return keyboards->getLayerKeyboard (layer); }
    MidiNoteEditor* getNoteEditor (int layer) const override { return isLayer (layer) ? strips[(size_t) layer].get() : nullptr; }
    void refreshKeyClip (int key, int layer) override { keyboards->refreshKeyClip (key, layer); }
};

class KeyboardsControllerTest : public ::testing::Test
{
protected:
    FakeClips clips;
    FakePlayback playback { clips };
    FakeSettings settings;
    FakeViews views;
    FigmaRenderer renderer { FigmaRenderer::resourceByFileName };
    std::vector<std::pair<int, int>> openedKeys; // (key, layer) the strips were asked to open
    std::unique_ptr<KeyboardsController> controller;

    void SetUp() override
    {
        ASSERT_TRUE (renderer.load());
        // Clips of 1 to 4 notes on every third key of every layer.
        for (int layer = 0; layer < numLayers; ++layer)
            for (int key = 24; key < 108; key += 3)
                clips.counts[(size_t) layer][(size_t) key] = 1 + key % 4;

        KeyboardsController::Callbacks callbacks;
        callbacks.setKeyColumns = [] (std::vector<KeyColumn>, int) {};
        callbacks.applyKeysnapTo = [] (VexilloKeyboard&, int) {};
        callbacks.isKeysnapControlKey = [] (int, int) { return false; };
        callbacks.showModifierOctave = [] {};
        callbacks.syncKeysnapHandles = [] {};
        callbacks.openKeyInStrip = [this] (int key, int layer) { openedKeys.emplace_back (key, layer); };
        callbacks.closeStrip = [] (int) {};
        callbacks.wireMenusAndExchange = [] (VexilloKeyboard&, int) {};
        callbacks.fileDragExited = [] {};
        callbacks.getModifierLights = [] { return ModifierFlags {}; };
        callbacks.followVisibleLayers = [] (int) {};
        controller = std::make_unique<KeyboardsController> (clips, playback, settings, renderer, views, std::move (callbacks));
        views.keyboards = controller.get();

        controller->mountLayers();
        controller->showFocusAndDimming();
        controller->loadLayerClips();
        for (int layer = 0; layer < numLayers; ++layer)
            ASSERT_NE (controller->getMainKeyboard (layer), nullptr) << "the design has three keyboard layers";
    }

    void TearDown() override { controller.reset(); }

    VexilloKeyboard& keyboard (int layer) { return *controller->getMainKeyboard (layer); }

    // The clip the keyboard shows on a key, by its note count (0 without a clip).
    int shownNotes (int layer, int key)
    {
        const auto& shown = keyboard (layer).getModel().clips;
        const auto found = shown.find (key);
        return found == shown.end() ? 0 : found->second.noteCount;
    }
};

TEST_F (KeyboardsControllerTest, MountingShowsEveryLayersClips)
{
    for (int layer = 0; layer < numLayers; ++layer)
        for (const int key : { 24, 60, 105 })
            EXPECT_EQ (shownNotes (layer, key), 1 + key % 4) << "layer " << layer << " key " << key;
    EXPECT_EQ (shownNotes (1, 61), 0);
}

TEST_F (KeyboardsControllerTest, ARefreshReadsEachLayerOnceAndOnlyTheClipsWhoseCountChanged)
{
    controller->sync();
    clips.sequenceReads.clear();
    clips.noteCountReads = 0;

    clips.counts[1][60] = 7; // a longer clip on layer 1
    clips.counts[2][63] = 0; // a clip emptied on layer 2
    controller->sync();

    EXPECT_EQ (playback.snapshotReads, (std::array<int, numLayers> { 2, 2, 2 }));
    EXPECT_EQ (playback.strayReads, 0) << "the refresh reads a layer through its snapshot only";
    EXPECT_EQ (clips.noteCountReads, 0);
    EXPECT_EQ (clips.sequenceReads, (std::map<std::pair<int, int>, int> { { { 60, 1 }, 1 } }));
    EXPECT_EQ (shownNotes (1, 60), 7);
    EXPECT_EQ (shownNotes (2, 63), 0);

    // A clip change elsewhere (same counts, other notes) reads every clip of every layer again.
    clips.sequenceReads.clear();
    ++playback.clipChangeCounter;
    controller->sync();
    EXPECT_EQ (clips.sequenceReads.size(), (size_t) 3 * 28 - 1);
}

TEST_F (KeyboardsControllerTest, PlayingKeysSoundingEventsAndPlayheadsReachTheirLayersKeyboard)
{
    auto& layer2 = playback.layers[2];
    layer2.playing[66] = true;
    layer2.playing[69] = true;
    layer2.soundingEvents = { { 66, 0 }, { 66, 2 }, { 69, 1 } };
    layer2.playheads = { { 66, 150.0 }, { 69, 40.0 }, { 66, 900.0 } };
    controller->sync();

    const auto& shown = keyboard (2).getModel();
    EXPECT_EQ (shown.playingKeys, (std::set<int> { 66, 69 }));
    EXPECT_EQ (shown.soundingEvents.at (66), (std::vector<int> { 0, 2 }));
    EXPECT_EQ (shown.playheads.at (66), (std::vector<double> { 150.0, 900.0 })) << "slot first, then its voices";
    EXPECT_EQ (shown.playheads.at (69), (std::vector<double> { 40.0 }));
    for (const int layer : { 0, 1 })
    {
        EXPECT_TRUE (keyboard (layer).getModel().playingKeys.empty()) << layer;
        EXPECT_TRUE (keyboard (layer).getModel().playheads.empty()) << layer;
    }

    layer2.playing[66] = false;
    layer2.soundingEvents.clear();
    controller->sync();
    EXPECT_EQ (keyboard (2).getModel().playingKeys, (std::set<int> { 69 }));
    EXPECT_TRUE (keyboard (2).getModel().soundingEvents.empty());
}

// A layer the open strips read earlier in the same tick is shown from their reading, not read again.
TEST_F (KeyboardsControllerTest, ALayerReadEarlierInTheTickIsShownFromThatReading)
{
    LayerSnapshot stripsReading = playback.layers[1];
    stripsReading.noteCounts = clips.counts[1];
    stripsReading.playing[61] = true;
    stripsReading.playheads = { { 61, 75.0 } };

    controller->sync ({ nullptr, &stripsReading, nullptr });
    EXPECT_EQ (playback.snapshotReads, (std::array<int, numLayers> { 1, 0, 1 }));
    EXPECT_EQ (playback.strayReads, 0);
    EXPECT_EQ (keyboard (1).getModel().playingKeys, (std::set<int> { 61 }));
    EXPECT_EQ (keyboard (1).getModel().playheads.at (61), (std::vector<double> { 75.0 }));
}

TEST_F (KeyboardsControllerTest, ATakeShowsOnItsLayerWithTheLoopPhaseAndItsKeysStoredClipIsReadOnceItEnds)
{
    playback.recordLayer = 1;
    playback.targets = { 60 };
    playback.layers[1].playheads = { { 60, 700.0 }, { 63, 20.0 } };
    settings.ui.loopPhaseMs = 250.0;
    controller->sync();

    EXPECT_EQ (keyboard (1).getModel().recordingKeys, (std::set<int> { 60 }));
    EXPECT_TRUE (keyboard (0).getModel().recordingKeys.empty());
    EXPECT_EQ (keyboard (1).getModel().playheads.at (60), (std::vector<double> { 250.0 }));
    EXPECT_EQ (keyboard (1).getModel().playheads.at (63), (std::vector<double> { 20.0 }));

    // The take grows its key's clip: the key shows the preview, not the stored clip, until the take ends.
    clips.sequenceReads.clear();
    clips.counts[1][60] = 9;
    controller->sync();
    EXPECT_EQ (clips.sequenceReads.count ({ 60, 1 }), 0u);
    EXPECT_EQ (shownNotes (1, 60), 2) << "the take's preview";

    playback.targets.clear();
    controller->sync();
    EXPECT_EQ (shownNotes (1, 60), 9);
    EXPECT_TRUE (keyboard (1).getModel().recordingKeys.empty());
}

TEST_F (KeyboardsControllerTest, CascadeLinksAreDrawnFromSourceToTargetAndHiddenUnderAnOpenStrip)
{
    playback.triggers = { { 1, 64, 60, true }, { 2, 70, 64, true } };
    controller->sync();

    const auto& links = controller->getCascadeOverlay()->getLinks();
    ASSERT_EQ (links.size(), 2u);
    for (const auto& [id, link] : links)
        EXPECT_GT (link.y1, link.y2) << "from a key of the layer below up to the layer above";
    EXPECT_EQ (keyboard (1).getModel().cascadeKeys, (std::set<int> { 64 }));
    EXPECT_EQ (keyboard (2).getModel().cascadeKeys, (std::set<int> { 70 }));

    // A strip open on layer 1 covers both of its links; the keys stay marked.
    views.strips[1] = std::make_unique<MidiNoteEditor>();
    views.strips[1]->setVisible (true);
    controller->sync();
    std::set<int> listed;
    for (const auto& [id, link] : controller->getCascadeOverlay()->getLinks())
        if (link.alive)
            listed.insert (id);
    EXPECT_TRUE (listed.empty());
    EXPECT_EQ (keyboard (2).getModel().cascadeKeys, (std::set<int> { 70 }));
}

TEST_F (KeyboardsControllerTest, KeysGoIntoTheirLayersStateExceptTheFocusedLayersModifierKeys)
{
    struct Case
    {
        int layer, focused, key;
        int state; // the keyboard state the note goes into
    };
    const Case cases[] = {
        { 0, 0, 60, 0 }, { 0, 1, 50, 0 },  // layer 0: always the main state
        { 1, 0, 50, 1 }, { 2, 0, 72, 2 },  // an upper layer's own keys
        { 1, 1, 50, 0 }, { 1, 1, 62, 1 },  // the focused layer's modifier keys (48..59) go to the main state
    };
    for (const auto& c : cases)
    {
        settings.focused = c.focused;
        for (auto& state : settings.states)
            state.reset();
        keyboard (c.layer).onKeyDown (c.key, 0.5f);
        for (int state = 0; state < numLayers; ++state)
            EXPECT_EQ (settings.states[(size_t) state].isNoteOn (1, c.key), state == c.state)
                << "layer " << c.layer << " focused " << c.focused << " key " << c.key << " state " << state;
        keyboard (c.layer).onKeyUp (c.key);
        EXPECT_FALSE (settings.states[(size_t) c.state].isNoteOn (1, c.key));
    }

    // A selection anchors the root key on the focused layer only; a double click opens the key's strip.
    settings.focused = 1;
    keyboard (2).onSelectionChanged ({ 66 }, 66);
    keyboard (1).onSelectionChanged ({ 63 }, 63);
    EXPECT_EQ (settings.rootKeyRequests, (std::vector<int> { 63 }));
    keyboard (2).onDoubleClick (66);
    EXPECT_EQ (openedKeys, (std::vector<std::pair<int, int>> { { 66, 2 } }));
}

TEST (ApplyLayerToKeyboard, AStripKeyboardShowsOnlyItsRangeAndItsRecordingKeysStoredClips)
{
    FakeClips clips;
    clips.counts[0][20] = 3;  // below the strip's keys
    clips.counts[0][60] = 2;  // a recording key: its stored clip shows on a strip keyboard
    clips.counts[0][100] = 1;
    LayerSnapshot snapshot;
    snapshot.layer = 0;
    snapshot.noteCounts = clips.counts[0];
    snapshot.playheads = { { 60, 300.0 } };

    LayerKeysShown shown;
    shown.recordingKeys = { 60 };
    shown.firstKey = 24;
    shown.lastKey = 107;
    shown.loopLengthBeats = 8.0;
    std::array<int, numKeys> counts;
    counts.fill (-1);
    VexilloKeyboard keyboard;
    applyLayerToKeyboard (keyboard, snapshot, shown, counts, clips);

    const auto& model = keyboard.getModel();
    EXPECT_EQ (model.clips.count (20), 0u);
    EXPECT_EQ (model.clips.count (60), 1u);
    EXPECT_EQ (model.clips.count (100), 1u);
    EXPECT_EQ (model.playheads.at (60), (std::vector<double> { 300.0 })) << "no loop phase given";
    EXPECT_EQ (model.recordingKeys, (std::set<int> { 60 }));
    EXPECT_DOUBLE_EQ (model.loopLengthBeats, 8.0);
    EXPECT_EQ (counts[20], -1);
    EXPECT_EQ (counts[60], 2);
}

// The real window on a real processor: with every key of three layers holding a clip and keys playing on
// each, one refresh of the keyboards holds the engine's lock once per layer, and still shows what plays.
TEST (KeyboardsRefresh, HoldsTheEngineLockOncePerLayer)
{
    vexillo::test::TempDocuments documents;
    vexillo::test::EngineHarness harness { 48000.0, 480 };
    auto& processor = harness.processor();
    processor.setVisibleLayerCount (3);
    for (int layer = 0; layer < numLayers; ++layer)
    {
        std::vector<KeyedSequence> layerClips;
        for (int key = 0; key < numKeys; ++key)
            layerClips.push_back ({ key, clipOf (4) });
        processor.setKeySequences (layerClips, {}, layer, false);
    }
    harness.noteOn (0, 64);
    processor.getKeyboardState (1).noteOn (1, 67, 0.8f);
    processor.getKeyboardState (2).noteOn (1, 70, 0.8f);
    harness.runMs (50.0);

    PluginEditor editor (processor);
    editor.timerCallback();
    editor.timerCallback();
    harness.runMs (20.0);

    // door: the engine lock's acquisition count, which only the lock itself knows
    auto& holds = internals (processor).messageHoldCount;
    const auto before = holds.load();
    editor.keyboards().sync();
    EXPECT_EQ (holds.load() - before, (uint64_t) numLayers);

    const int struck[] = { 64, 67, 70 };
    for (int layer = 0; layer < numLayers; ++layer)
    {
        const auto& playing = editor.keyboards().getMainKeyboard (layer)->getModel().playingKeys;
        EXPECT_EQ (playing, processor.getActiveKeys (layer)) << "layer " << layer;
        EXPECT_EQ (playing.count (struck[layer]), 1u) << "layer " << layer;
    }
}
} // namespace
