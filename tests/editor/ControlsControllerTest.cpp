// The controls section on its own: the controller built over fake settings and the embedded layout,
// offscreen. What the elements show after wiring and after a refresh, and the menus' open and close.
// What the real processor makes of a setting (re-timing, the cascade flag, the window's height) is proven
// through the whole window in ControlsOnProcessorTest.

#include "editor/ControlsController.h"
#include "support/FakePorts.h"
#include "support/MouseEvents.h"

#include <gtest/gtest.h>

namespace
{
using vexillo::test::eventAt;

struct ControlsControllerTest : public testing::Test
{
    vexillo::test::FakeSettingsAndRequests ports;
    MusicalSettings& s = ports.settings;
    FigmaRenderer renderer;
    juce::Component window;
    std::vector<int> shownCounts;
    std::unique_ptr<ControlsController> controls;

    void SetUp() override
    {
        ASSERT_TRUE (renderer.load());
        controls = std::make_unique<ControlsController> (
            ports, renderer, window,
            ControlsController::WindowHooks { [] { return 1.0f; },
                                              [this] (int count) { shownCounts.push_back (count); } });
        controls->wire();
    }

    ~ControlsControllerTest() override
    {
        if (DropdownMenu::openMenu != nullptr)
            DropdownMenu::openMenu->dismiss();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // lets dismissed menus go
        DropdownMenu::lastDismissOwner = nullptr;
    }

    FigmaElement& element (const char* name)
    {
        auto* e = renderer.findElement (name);
        if (e == nullptr)
            throw std::runtime_error (std::string ("the layout has no ") + name);
        return *e;
    }

    void press (const char* name)
    {
        auto& e = element (name);
        e.mouseDown (eventAt (e, { 2.0f, 2.0f }));
    }

    void click (const char* name)
    {
        auto& e = element (name);
        e.mouseDown (eventAt (e, { 2.0f, 2.0f }));
        e.mouseUp (eventAt (e, { 2.0f, 2.0f }));
    }

    juce::String text (const char* name) { return element (name).textContent; }
    bool lit (const char* name) { return element (name).on; }

    // The window's refresh runs the controls' step every second tick.
    void refresh() { controls->syncFromProcessor(); }
};
} // namespace

TEST_F (ControlsControllerTest, WiringShowsTheSettingsInsteadOfThePlaceholders)
{
    EXPECT_EQ (text ("resampling"), "RESAMPLE LIVE ONLY");
    EXPECT_EQ (text ("input_quantization_time_value"), "1/16");
    EXPECT_EQ (text ("input_quantization_time_unit"), "STRAIGHT");
    EXPECT_EQ (text ("clip_quantization_time_value"), "1/16");
    EXPECT_EQ (text ("note_quantize_amt"), "100%");
    EXPECT_EQ (text ("loop_length"), "RECORDED");
    EXPECT_EQ (text ("dynamics_control"), "VELOCITY");
    EXPECT_EQ (text ("dynamics_control_amt"), "50%");

    EXPECT_TRUE (lit ("cascade"));
    EXPECT_FALSE (lit ("layer") || lit ("mix"));
    EXPECT_TRUE (lit ("one_shot"));
    EXPECT_FALSE (lit ("gate") || lit ("latch"));
    EXPECT_TRUE (lit ("poly"));
    EXPECT_FALSE (lit ("mono"));
    EXPECT_FALSE (lit ("note_quantize_power"));
    EXPECT_FALSE (lit ("input_quantization_time_value")) << "note-input quantisation is off";
    EXPECT_NEAR (element ("note_quantize_amt").getAlpha(), 0.5f, 0.01f); // stored in 8 bits
    EXPECT_TRUE (lit ("dynamics_power"));
    EXPECT_FLOAT_EQ (element ("dynamics_control_amt").getAlpha(), 1.0f);
}

TEST_F (ControlsControllerTest, PressThatClosedTheMenuDoesNotReopenIt)
{
    auto& field = element ("loop_length");
    DropdownMenu::lastDismissOwner = &field;
    DropdownMenu::lastDismissTime = juce::Time::getMillisecondCounterHiRes();
    press ("loop_length");
    EXPECT_EQ (DropdownMenu::openMenu, nullptr);
    EXPECT_EQ (DropdownMenu::lastDismissOwner, nullptr) << "the record is used once";
    press ("loop_length");
    EXPECT_NE (DropdownMenu::openMenu, nullptr);
}

TEST_F (ControlsControllerTest, RefreshFollowsSettingsChangedElsewhere)
{
    refresh();
    s.triggerMode.store (TriggerMode::latch);
    s.loopLengthIdx.store (3);
    s.velModSource.store (DynamicsSource::modWheel);
    s.inputQuantAmount.store (-35);
    s.velControlAmount.store (80);
    s.inputQuantPower.store (true);
    s.monoMode.store (true);
    s.keyboardInteraction.store (LayerMode::mix);
    s.liveResample.store (true);
    refresh();

    EXPECT_TRUE (lit ("latch") && ! lit ("one_shot"));
    EXPECT_EQ (text ("loop_length"), "1 BAR");
    EXPECT_EQ (text ("dynamics_control"), "MOD WHEEL");
    EXPECT_EQ (text ("note_quantize_amt"), "-35%");
    EXPECT_EQ (text ("dynamics_control_amt"), "80%");
    EXPECT_TRUE (lit ("note_quantize_power"));
    EXPECT_TRUE (lit ("input_quantization_time_value"));
    EXPECT_TRUE (lit ("mono") && ! lit ("poly"));
    EXPECT_TRUE (lit ("mix") && ! lit ("cascade"));
    EXPECT_TRUE (lit ("resampling"));
    EXPECT_EQ (text ("resampling"), "RESAMPLE ALL");

    // Nothing changed: the refresh leaves the elements alone, even ones the user changed by hand.
    element ("latch").on = false;
    element ("loop_length").textContent = "X";
    refresh();
    EXPECT_FALSE (lit ("latch"));
    EXPECT_EQ (text ("loop_length"), "X");
}

// A running take is ended (and kept) before the layer count changes, since its layer may be the one that
// goes; the count stays within 1..3 and the window is sized for the new count.
TEST_F (ControlsControllerTest, KeyboardButtonsEndTheTakeFirstAndStayWithinOneToThree)
{
    using Calls = std::vector<std::string>;
    const struct
    {
        int visible;
        const char* button;
        Calls calls;
        std::vector<int> shown;
    } cases[] = {
        { 1, "remove_keyboard", {}, {} },
        { 1, "add_keyboard", { "stopRecordingFromEditor", "setVisibleLayerCount 2" }, { 2 } },
        { 3, "add_keyboard", {}, {} },
        { 3, "remove_keyboard", { "stopRecordingFromEditor", "setVisibleLayerCount 2" }, { 2 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.button) + " from " + juce::String (c.visible));
        ports.visibleLayers = c.visible;
        ports.log.clear();
        shownCounts.clear();
        click (c.button);
        EXPECT_EQ (ports.log.calls, c.calls);
        EXPECT_EQ (shownCounts, c.shown);
    }
}

TEST (ControlsControllerWithoutLayout, TheRefreshDoesNothing)
{
    vexillo::test::FakeSettingsAndRequests ports;
    FigmaRenderer empty ([] (const juce::String&) { return EmbeddedResource {}; });
    EXPECT_FALSE (empty.load());
    juce::Component window;
    ControlsController controls (ports, empty, window, { [] { return 1.0f; }, [] (int) {} });
    controls.wire();
    ports.settings.triggerMode.store (TriggerMode::gate);
    controls.syncFromProcessor();
    controls.syncFromProcessor();
    EXPECT_EQ (empty.findElement ("gate"), nullptr);
    EXPECT_TRUE (ports.log.calls.empty()) << "nothing was asked of the engine";
}
