// The preset section on its own: the controller built over a fake preset store and the embedded layout,
// offscreen. The label, the steps through the list, the confirm dialog's hold on a change and the save
// button, as the store answers. What the real processor loads and writes is proven through the whole
// window in PresetsOnProcessorTest.

#include "editor/PresetsController.h"
#include "support/FakePorts.h"

#include <gtest/gtest.h>

namespace
{
struct PresetsControllerTest : public testing::Test
{
    vexillo::test::FakePresetStore store;
    FigmaRenderer renderer;
    juce::Component window;
    std::unique_ptr<PresetsController> presets;

    void SetUp() override
    {
        store.names = { "Bass", "Keys/Pad", "User Presets/Mine" };
        ASSERT_TRUE (renderer.load());
        presets = std::make_unique<PresetsController> (
            store, renderer, window,
            PresetsController::WindowHooks { [this] { store.log.add ("closeAllStrips"); },
                                             [this] { store.log.add ("rereadLayerZero"); }, [] { return 1.0f; } });
        presets->wire();
    }

    juce::String name() { return PresetsController::currentPresetName (store); }
    juce::String label() const { return element ("preset_browser")->textContent; }
    FigmaElement* element (const char* n) const { return renderer.findElement (n); }
    bool shown (const char* n) const { return element (n)->isVisible(); }
    juce::TextEditor* input() const { return renderer.findTextEditor ("save_preset_as_text_input"); }

    // An unsaved change, as the store reports it.
    void modify() { store.modified = true; }
};
} // namespace

TEST_F (PresetsControllerTest, LabelFollowsTheNameAndModified)
{
    ASSERT_NE (element ("preset_browser"), nullptr);
    EXPECT_EQ (label(), "Init");
    EXPECT_FALSE (shown ("save_preset_as_dialog"));
    EXPECT_FALSE (shown ("confirm_change_preset"));

    ASSERT_TRUE (presets->selectPreset ("User Presets/Mine"));
    EXPECT_EQ (label(), "Mine");
    modify();
    presets->refreshPresetLabel();
    EXPECT_EQ (label(), "Mine*");

    // A name that does not load leaves the label alone.
    EXPECT_FALSE (presets->selectPreset ("Gone"));
    EXPECT_EQ (label(), "Mine*");
    EXPECT_EQ (name(), "User Presets/Mine");
}

// A strip shows a copy of a clip: it closes before a load replaces the clips, and layer 0's keys are
// re-read once the load is in.
TEST_F (PresetsControllerTest, EveryLoadClosesTheStripsFirstAndRereadsLayerZeroAfter)
{
    using Calls = std::vector<std::string>;
    ASSERT_TRUE (presets->selectPreset ("Bass"));
    EXPECT_EQ (store.log.calls, (Calls { "closeAllStrips", "loadPresetByName Bass", "rereadLayerZero" }));

    store.log.clear();
    presets->stepPreset (1);
    EXPECT_EQ (store.log.calls, (Calls { "closeAllStrips", "loadPresetByName Keys/Pad", "rereadLayerZero" }));

    // A change held back by the confirm dialog loads nothing and touches no strip until it is answered.
    store.log.clear();
    modify();
    presets->stepPreset (1);
    EXPECT_TRUE (store.log.calls.empty());
    EXPECT_EQ (name(), "Keys/Pad");
    presets->answerNoDontSave();
    EXPECT_EQ (store.log.calls,
               (Calls { "closeAllStrips", "loadPresetByName User Presets/Mine", "rereadLayerZero" }));

    // A name that does not load closes the strips all the same, and re-reads nothing.
    store.log.clear();
    EXPECT_FALSE (presets->selectPreset ("Gone"));
    EXPECT_EQ (store.log.calls, (Calls { "closeAllStrips", "loadPresetByName Gone" }));
}

TEST_F (PresetsControllerTest, SaveButtonSavesInPlaceOnlyWithShiftAndAWorkingSave)
{
    const struct
    {
        const char* how;
        const char* current;
        bool shift;
        bool saveWorks;
        bool asksForAName;
    } cases[] = {
        { "plain press", "User Presets/Mine", false, true, true },
        { "Shift over a preset", "User Presets/Mine", true, true, false },
        { "Shift without a preset", "", true, true, true },
        { "Shift, the save fails", "User Presets/Mine", true, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        presets->cancelSaveAs();
        store.current = c.current;
        store.saveInPlaceWorks = c.saveWorks;
        modify();
        presets->pressSavePreset (c.shift);
        EXPECT_EQ (shown ("save_preset_as_dialog"), c.asksForAName);
        EXPECT_EQ (store.isPresetModified(), c.asksForAName);
    }
}

TEST_F (PresetsControllerTest, TextInputTakesAtMost64Characters)
{
    presets->showSaveAsDialog();
    input()->setText ({}, false);
    input()->insertTextAtCaret (juce::String::repeatedString ("a", 80));
    EXPECT_EQ (input()->getText().length(), 64);
}
