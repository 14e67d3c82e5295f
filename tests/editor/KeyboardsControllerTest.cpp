// The keyboard layers on their own: the controller built from the embedded design with fake ports in
// place of the processor, so each test sets exactly the layer state it needs and counts what the
// controller asks for.

#include "editor/KeyboardsController.h"
#include "figma/FigmaRenderer.h"
#include "support/FakePorts.h"
#include "views/MidiNoteEditor.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using vexillo::test::FakeClipStore;
using vexillo::test::FakePlaybackReader;
using vexillo::test::FakeSettingsAndRequests;

KeySequence clipOfNotes (int notes)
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
    FakeClipStore clips;
    FakePlaybackReader playback;
    FakeSettingsAndRequests settings;
    FakeViews views;
    FigmaRenderer renderer { FigmaRenderer::resourceByFileName };
    std::vector<std::pair<int, int>> openedKeys; // (key, layer) the strips were asked to open
    std::unique_ptr<KeyboardsController> controller;

    void SetUp() override
    {
        ASSERT_TRUE (renderer.load());
        // Clips of 1 to 4 notes on every third key of every layer.
        settings.visibleLayers = 3;
        for (int layer = 0; layer < numLayers; ++layer)
            for (int key = 24; key < 108; key += 3)
                setClip (layer, key, 1 + key % 4);
        playback.recordingPreview = clipOfNotes (2);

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

    // A clip of that many notes on the key (none for 0), as the store and the layer's snapshot both show it.
    void setClip (int layer, int key, int notes)
    {
        if (notes > 0)
            clips.setClip (key, layer, clipOfNotes (notes));
        else
            clips.clips.erase ({ key, layer });
        playback.noteCounts[layer][(size_t) key] = notes;
    }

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

    setClip (1, 60, 7); // a longer clip on layer 1
    setClip (2, 63, 0); // a clip emptied on layer 2
    controller->sync();

    EXPECT_EQ (playback.layerSnapshotReads, (std::array<int, numLayers> { 2, 2, 2 }));
    EXPECT_EQ (playback.singleReads, 0) << "the refresh reads a layer through its snapshot only";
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
    playback.activeKeys[2] = { 66, 69 };
    playback.soundingEventIndices[2] = { { 66, { 0, 2 } }, { 69, { 1 } } };
    playback.playheads[2] = { { 66, { 150.0, 900.0 } }, { 69, { 40.0 } } };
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

    playback.activeKeys[2] = { 69 };
    playback.soundingEventIndices[2].clear();
    controller->sync();
    EXPECT_EQ (keyboard (2).getModel().playingKeys, (std::set<int> { 69 }));
    EXPECT_TRUE (keyboard (2).getModel().soundingEvents.empty());
}

// A layer the open strips read earlier in the same tick is shown from their reading, not read again.
TEST_F (KeyboardsControllerTest, ALayerReadEarlierInTheTickIsShownFromThatReading)
{
    LayerSnapshot stripsReading;
    stripsReading.reserve();
    playback.readLayerSnapshot (1, stripsReading);
    playback.layerSnapshotReads = {};
    playback.snapshotReads = 0;
    stripsReading.playing[61] = true;
    stripsReading.playheads = { { 61, 75.0 } };

    controller->sync ({ nullptr, &stripsReading, nullptr });
    EXPECT_EQ (playback.layerSnapshotReads, (std::array<int, numLayers> { 1, 0, 1 }));
    EXPECT_EQ (playback.singleReads, 0);
    EXPECT_EQ (keyboard (1).getModel().playingKeys, (std::set<int> { 61 }));
    EXPECT_EQ (keyboard (1).getModel().playheads.at (61), (std::vector<double> { 75.0 }));
}

TEST_F (KeyboardsControllerTest, ATakeShowsOnItsLayerWithTheLoopPhaseAndItsKeysStoredClipIsReadOnceItEnds)
{
    playback.recordLayer = 1;
    playback.recordTargetKeys = { 60 };
    playback.playheads[1] = { { 60, { 700.0 } }, { 63, { 20.0 } } };
    settings.ui.loopPhaseMs = 250.0;
    controller->sync();

    EXPECT_EQ (keyboard (1).getModel().recordingKeys, (std::set<int> { 60 }));
    EXPECT_TRUE (keyboard (0).getModel().recordingKeys.empty());
    EXPECT_EQ (keyboard (1).getModel().playheads.at (60), (std::vector<double> { 250.0 }));
    EXPECT_EQ (keyboard (1).getModel().playheads.at (63), (std::vector<double> { 20.0 }));

    // The take grows its key's clip: the key shows the preview, not the stored clip, until the take ends.
    clips.sequenceReads.clear();
    setClip (1, 60, 9);
    controller->sync();
    EXPECT_EQ (clips.sequenceReads.count ({ 60, 1 }), 0u);
    EXPECT_EQ (shownNotes (1, 60), 2) << "the take's preview";

    playback.recordTargetKeys.clear();
    controller->sync();
    EXPECT_EQ (shownNotes (1, 60), 9);
    EXPECT_TRUE (keyboard (1).getModel().recordingKeys.empty());
}

TEST_F (KeyboardsControllerTest, CascadeLinksAreDrawnFromSourceToTargetAndHiddenUnderAnOpenStrip)
{
    playback.cascadeTriggers = { { 1, 64, 60, true }, { 2, 70, 64, true } };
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
        settings.focusedLayer = c.focused;
        for (auto& state : settings.keyboardStates)
            state.reset();
        keyboard (c.layer).onKeyDown (c.key, 0.5f);
        for (int state = 0; state < numLayers; ++state)
            EXPECT_EQ (settings.keyboardStates[(size_t) state].isNoteOn (1, c.key), state == c.state)
                << "layer " << c.layer << " focused " << c.focused << " key " << c.key << " state " << state;
        keyboard (c.layer).onKeyUp (c.key);
        EXPECT_FALSE (settings.keyboardStates[(size_t) c.state].isNoteOn (1, c.key));
    }

    // A selection anchors the root key on the focused layer only; a double click opens the key's strip.
    settings.focusedLayer = 1;
    settings.log.clear();
    keyboard (2).onSelectionChanged ({ 66 }, 66);
    keyboard (1).onSelectionChanged ({ 63 }, 63);
    EXPECT_EQ (settings.log.calls, (std::vector<std::string> { "requestRootKey 63" }));
    keyboard (2).onDoubleClick (66);
    EXPECT_EQ (openedKeys, (std::vector<std::pair<int, int>> { { 66, 2 } }));
}

TEST (ApplyLayerToKeyboard, AStripKeyboardShowsOnlyItsRangeAndItsRecordingKeysStoredClips)
{
    FakeClipStore clips;
    LayerSnapshot snapshot;
    snapshot.layer = 0;
    // Below the strip's keys; a recording key, whose stored clip shows on a strip keyboard; a key of the strip.
    for (const auto& [key, notes] : { std::pair { 20, 3 }, std::pair { 60, 2 }, std::pair { 100, 1 } })
    {
        clips.setClip (key, 0, clipOfNotes (notes));
        snapshot.noteCounts[(size_t) key] = notes;
    }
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

// Every key of three layers holding a clip and keys playing on each: one refresh reads each layer once,
// through its snapshot (one engine lock hold each on the processor), and shows what plays.
TEST_F (KeyboardsControllerTest, ARefreshOfFullLayersReadsEachLayerOnceAndShowsWhatPlays)
{
    for (int layer = 0; layer < numLayers; ++layer)
        for (int key = 0; key < numKeys; ++key)
            setClip (layer, key, 4);
    const int struck[] = { 64, 67, 70 };
    for (int layer = 0; layer < numLayers; ++layer)
        playback.activeKeys[layer] = { struck[layer] };
    controller->sync();
    controller->sync();

    playback.layerSnapshotReads = {};
    clips.noteCountReads = 0;
    controller->sync();
    EXPECT_EQ (playback.layerSnapshotReads, (std::array<int, numLayers> { 1, 1, 1 }));
    EXPECT_EQ (playback.singleReads, 0);
    EXPECT_EQ (clips.noteCountReads, 0);

    for (int layer = 0; layer < numLayers; ++layer)
        EXPECT_EQ (keyboard (layer).getModel().playingKeys, (std::set<int> { struck[layer] })) << "layer " << layer;
}
} // namespace
