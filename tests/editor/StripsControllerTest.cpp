// The strips' wiring on its own: a note editor wired by the controller over fake ports, offscreen, and
// where each of its callbacks lands. What the engine makes of them (the undo step, the output, re-timing)
// is proven through the whole window in StripsOnProcessorTest.

#include "editor/StripsController.h"
#include "figma/FigmaRenderer.h"
#include "support/FakePorts.h"
#include "views/MidiNoteEditor.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The window's layers as the controller finds them: note editors only, and a record of re-read keys.
struct StripViews : LayerViews
{
    std::array<std::unique_ptr<MidiNoteEditor>, 3> noteEditors;
    std::vector<std::string> rereads;

    VexilloKeyboard* getMainKeyboard (int) const override { return nullptr; }
    VexilloKeyboard* getLayerKeyboard (int) const override { return nullptr; }
    MidiNoteEditor* getNoteEditor (int layer) const override { return noteEditors[(size_t) layer].get(); }
    void refreshKeyClip (int key, int layer) override
    {
        rereads.push_back (vexillo::test::withArgs ("reread", { key, layer }));
    }
};

struct StripsControllerTest : public testing::Test
{
    vexillo::test::FakeClipStore clips;
    vexillo::test::FakeSettingsAndRequests settings;
    vexillo::test::FakePlaybackReader playback;
    vexillo::test::FakePresetStore presets;
    FigmaRenderer renderer { [] (const juce::String&) { return EmbeddedResource {}; } };
    StripViews views;
    juce::Component window;
    ExternalMidiDrop::WindowDropLog dropLog;
    std::vector<std::string> windowCalls;
    std::unique_ptr<StripsController> strips;

    void SetUp() override
    {
        StripsController::Callbacks callbacks;
        callbacks.setGridBypass = [this] (bool on) { windowCalls.push_back (on ? "bypass on" : "bypass off"); };
        callbacks.refreshPresetLabel = [this] { windowCalls.push_back ("refreshPresetLabel"); };
        callbacks.showSaveAsDialog = [this] { windowCalls.push_back ("showSaveAsDialog"); };
        callbacks.getModifierLights = [] { return ModifierFlags {}; };
        callbacks.wireLayerKeyboard = [] (VexilloKeyboard&, int) {};
        strips = std::make_unique<StripsController> (clips, settings, playback, presets, renderer, views, window,
                                                     dropLog, std::move (callbacks));
        views.noteEditors[1] = std::make_unique<MidiNoteEditor>();
        strips->wireNoteEditor (strip(), 1);
    }

    void TearDown() override
    {
        // The strip silences its previews through the clip store as it goes: the ports outlive it.
        views.noteEditors[1].reset();
    }

    MidiNoteEditor& strip() { return *views.noteEditors[1]; }
};
} // namespace

TEST_F (StripsControllerTest, LaneHeightsAreClampedAndStoredForTheStripsLayer)
{
    strip().onVelocityLaneHeightChanged (-5);
    strip().onVelocityLaneHeightChanged (450);
    strip().onVelocityLaneHeightChanged (80);
    EXPECT_EQ (settings.log.calls,
               (std::vector<std::string> { "setVelLaneH 1 0", "setVelLaneH 1 300", "setVelLaneH 1 80" }));
}

TEST_F (StripsControllerTest, AnEditIsStoredOnTheStripsLayerWithTheRunningPlaybackTakingItUp)
{
    KeySequence clip;
    clip.events = { { 64, 100, 1, true, 0.0, false }, { 64, 0, 1, false, 100.0, false } };
    strip().onSequenceEdited (64, 1, clip);
    EXPECT_EQ (clips.log.calls, (std::vector<std::string> { "setKeySequence 64 1 1" })) << "retrigger on";
    EXPECT_EQ (clips.getKeyNoteCount (64, 1), 1);
    EXPECT_EQ (views.rereads, (std::vector<std::string> { "reread 64 1" }));
}

// An edit the clip store refuses (it would pass a bound of the clips) never reaches the key: the strip
// goes back to the clip the key holds, and no keyboard re-reads it.
TEST_F (StripsControllerTest, ARefusedEditPutsTheKeysClipBackInTheStrip)
{
    KeySequence held;
    held.events = { { 60, 90, 1, true, 0.0, false }, { 60, 0, 1, false, 200.0, false } };
    clips.setClip (64, 1, held);
    strip().loadClip (64, 1, held);

    KeySequence edited = held;
    edited.events.push_back ({ 62, 90, 1, true, 10.0, false });
    edited.events.push_back ({ 62, 0, 1, false, 100.0, false });
    clips.storeAnswer = StoreRefusal::storeFull;
    strip().loadNotesFromSequence (edited, 0.0);
    strip().commitEdit();

    EXPECT_EQ (clips.log.calls, (std::vector<std::string> { "refused" }));
    EXPECT_TRUE (views.rereads.empty());
    EXPECT_EQ (strip().exportSequence().events.size(), held.events.size());
    EXPECT_EQ (strip().getClipHash(), hashKeySequence (clips.getKeySequence (64, 1)));
    EXPECT_FALSE (strip().undo()) << "nothing of the refused edit is left to undo";
}

TEST_F (StripsControllerTest, PreviewsAreClampedIntoMidiRangeOnTheWayToTheAudition)
{
    const struct
    {
        int pitch, velocity, channel;
        const char* on;
        const char* off;
    } cases[] = {
        { 60, 0, 0, "auditionOn 60 1 1", "auditionOff 60 1" },
        { 200, 200, 20, "auditionOn 127 127 16", "auditionOff 127 16" },
        { -3, 64, 5, "auditionOn 0 64 5", "auditionOff 0 5" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pitch);
        clips.log.clear();
        strip().onPreviewNoteOn (c.pitch, c.velocity, c.channel);
        strip().onPreviewNoteOff (c.pitch, c.channel);
        EXPECT_EQ (clips.log.calls, (std::vector<std::string> { c.on, c.off }));
    }
}

TEST_F (StripsControllerTest, SnappingAndTheGridBypassGoWhereTheyBelong)
{
    strip().onToggleSnapping();
    EXPECT_EQ (settings.log.calls, (std::vector<std::string> { "toggleSnapping" }));
    strip().onSnapBypassChanged (true);
    strip().onSnapBypassChanged (false);
    EXPECT_EQ (windowCalls, (std::vector<std::string> { "bypass on", "bypass off" }));
}

// Ctrl+S saves over the current preset; with none, or when the save fails, it asks for a name, as
// Ctrl+Shift+S always does.
TEST_F (StripsControllerTest, SaveSavesInPlaceOrAsksForAName)
{
    const struct
    {
        const char* current;
        bool saveWorks;
        const char* then;
    } cases[] = { { "User Presets/Mine", true, "refreshPresetLabel" },
                  { "", true, "showSaveAsDialog" },
                  { "User Presets/Mine", false, "showSaveAsDialog" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.current);
        windowCalls.clear();
        presets.current = c.current;
        presets.saveInPlaceWorks = c.saveWorks;
        strip().onSave();
        EXPECT_EQ (windowCalls, (std::vector<std::string> { c.then }));
    }
    windowCalls.clear();
    presets.log.clear();
    presets.current = "User Presets/Mine";
    strip().onSaveAs();
    EXPECT_EQ (windowCalls, (std::vector<std::string> { "showSaveAsDialog" }));
    EXPECT_TRUE (presets.log.calls.empty()) << "save-as writes nothing before a name is given";
}

// An open strip follows its layer from one reading a tick, and the keyboards' refresh later in the same
// tick takes that reading over; without an open strip the sync reads nothing.
TEST_F (StripsControllerTest, AnOpenStripReadsItsLayerOnceATickAndHandsTheReadingOn)
{
    playback.activeKeys[1] = { 64, 67 };
    playback.playheads[1] = { { 64, { 120.0 } }, { 67, { 40.0 } } };
    playback.soundingPitches[1] = { { 67, { 67 } } };
    playback.cascadeTriggers = { { 1, 67, 60 } };
    playback.heldPositions[{ 64, 1 }] = 250.0;

    strips->sync();
    EXPECT_EQ (playback.snapshotReads, 0);
    EXPECT_EQ (playback.singleReads, 0);
    EXPECT_EQ (strips->readingsOfLastSync(), (std::array<const LayerSnapshot*, numLayers> {}));

    strip().setVisible (true);
    strips->sync();
    EXPECT_EQ (playback.snapshotReads, 1);
    EXPECT_EQ (playback.singleReads, 0) << "the strip reads its layer through the snapshot only";
    const auto readings = strips->readingsOfLastSync();
    EXPECT_EQ (readings[0], nullptr);
    EXPECT_EQ (readings[2], nullptr);
    ASSERT_NE (readings[1], nullptr);
    EXPECT_EQ (readings[1]->layer, 1);
    EXPECT_TRUE (readings[1]->playing[67]);
    EXPECT_EQ (readings[1]->heldPositionMs[64], 250.0);
}
