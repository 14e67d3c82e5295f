// The window's controls on a real processor: clicks, drags and menu choices on the embedded layout's
// elements change the processor's settings, and the processor acts on them (re-timing, the cascade flag,
// the window's layers). The elements' own mouse handlers are driven with synthesised events. What the
// controls show from the settings alone is proven on fake ports in ControlsControllerTest.

#include "editor/PluginEditor.h"
#include "support/EngineProbe.h"
#include "support/MouseEvents.h"
#include "plugin/PluginProcessor.h"
#include "support/ScopedScreen.h"
#include "support/TempDocuments.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using vexillo::test::eventAt;

// Builds a real processor and its editor on a fixed 1920 x 1200 screen and reaches the settings
// through the probe; members are built in declaration order, so the screen and documents exist
// before the processor, and the processor before the editor and the settings reference that use
// it.
struct ControlsOnProcessor : public testing::Test
{
    // The window sizes itself to its screen: the same screen on every display the tests run on.
    vexillo::test::ScopedScreen screen { { 0, 0, 1920, 1200 } };
    vexillo::test::TempDocuments documents;
    PluginProcessor processor;
    std::unique_ptr<PluginEditor> editor = std::make_unique<PluginEditor> (processor);
    MusicalSettings& s = probe (processor).settingsToPlace();

    // The body runs before any member is destroyed, so an open menu is dismissed while the editor
    // and its elements still exist.
    ~ControlsOnProcessor() override
    {
        if (DropdownMenu::openMenu != nullptr)
            DropdownMenu::openMenu->dismiss();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // lets dismissed menus go
    }

    FigmaElement& element (const char* name)
    {
        auto* e = editor->getRenderer()->findElement (name);
        // Throwing names the missing element in the failure instead of dereferencing null.
        if (e == nullptr)
            throw std::runtime_error (std::string ("the layout has no ") + name);
        return *e;
    }

    void press (const char* name, juce::ModifierKeys mods = {})
    {
        auto& e = element (name);
        // The same point is passed as the event position and as the fourth argument, which drag
        // fills with the press point.
        e.mouseDown (eventAt (e, { 2.0f, 2.0f }, mods, { 2.0f, 2.0f }));
    }

    void click (const char* name, juce::ModifierKeys mods = {})
    {
        auto& e = element (name);
        e.mouseDown (eventAt (e, { 2.0f, 2.0f }, mods, { 2.0f, 2.0f }));
        e.mouseUp (eventAt (e, { 2.0f, 2.0f }, mods, { 2.0f, 2.0f }));
    }

    // A press at y 10, a drag by dy and a release.
    void drag (const char* name, float dy, juce::ModifierKeys mods = {})
    {
        auto& e = element (name);
        const juce::Point<float> from { 5.0f, 10.0f };
        e.mouseDown (eventAt (e, from, mods, from));
        // A move to half the distance comes first, so the handler sees an intermediate drag before
        // the final one; every event carries the press point from.
        e.mouseDrag (eventAt (e, from.translated (0.0f, dy * 0.5f), mods, from));
        e.mouseDrag (eventAt (e, from.translated (0.0f, dy), mods, from));
        e.mouseUp (eventAt (e, from.translated (0.0f, dy), mods, from));
    }

    void doubleClick (const char* name)
    {
        auto& e = element (name);
        // Sends only the double-click event, with a click count of 2 and no press or release
        // around it.
        e.mouseDoubleClick (eventAt (e, { 2.0f, 2.0f }, {}, { 2.0f, 2.0f }, 2));
    }

    juce::String text (const char* name) { return element (name).textContent; }
    bool lit (const char* name) { return element (name).on; }

    // Reports whether a retime request is pending; the tests rely on each call consuming it, as
    // the check after a reset that finds 0 shows.
    bool takeRetime() { return probe (processor).takeRetimeRequest(); }
};

// Ctrl on a press resets an amount field to its default, and shift makes a drag fine.
const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
} // namespace

TEST_F (ControlsOnProcessor, RadiosSwitchTheirSetting)
{
    // keyboardInteraction stores mix as 1, cascade as 2 and layer as 0; mix clears cascadeEnabled
    // and cascade sets it.
    press ("mix");
    EXPECT_EQ ((int) s.keyboardInteraction.load(), 1);
    EXPECT_FALSE (s.cascadeEnabled.load());
    press ("cascade");
    EXPECT_EQ ((int) s.keyboardInteraction.load(), 2);
    EXPECT_TRUE (s.cascadeEnabled.load());
    press ("layer");
    EXPECT_EQ ((int) s.keyboardInteraction.load(), 0);
    EXPECT_TRUE (lit ("layer") && ! lit ("mix") && ! lit ("cascade"));

    // Trigger mode stores gate as 0 and latch as 2, and the three buttons light as a radio group.
    click ("gate");
    EXPECT_EQ ((int) s.triggerMode.load(), 0);
    EXPECT_TRUE (lit ("gate") && ! lit ("one_shot") && ! lit ("latch"));
    click ("gate"); // the lit one flips itself off and is lit again
    EXPECT_EQ ((int) s.triggerMode.load(), 0);
    EXPECT_TRUE (lit ("gate"));
    click ("latch");
    EXPECT_EQ ((int) s.triggerMode.load(), 2);

    // Mono and poly are one setting: mono sets monoMode and poly clears it.
    click ("mono");
    EXPECT_TRUE (s.monoMode.load());
    EXPECT_TRUE (lit ("mono") && ! lit ("poly"));
    click ("poly");
    EXPECT_FALSE (s.monoMode.load());
    EXPECT_TRUE (lit ("poly") && ! lit ("mono"));

    // Legato is a plain toggle; each click flips the setting.
    click ("legato");
    EXPECT_TRUE (s.legato.load());
    click ("legato");
    EXPECT_FALSE (s.legato.load());
}

TEST_F (ControlsOnProcessor, SwitchesWriteTheirSettingAndOnlyNoteInputRetimes)
{
    // The resampling switch swaps its own text as well as its lighting.
    click ("resampling");
    EXPECT_TRUE (s.liveResample.load());
    EXPECT_EQ (text ("resampling"), "RESAMPLE ALL");

    click ("note_quantize_power");
    EXPECT_TRUE (s.inputQuantPower.load());
    // Only note-input quantisation retimes the take; the clip launch switch below writes its
    // setting without a request.
    EXPECT_TRUE (takeRetime());
    EXPECT_TRUE (lit ("input_quantization_time_value") && lit ("input_quantization_time_unit"));
    EXPECT_FLOAT_EQ (element ("note_quantize_amt").getAlpha(), 1.0f);

    click ("clip_launch_power");
    EXPECT_TRUE (s.launchQuantPower.load());
    EXPECT_FALSE (takeRetime());
    EXPECT_TRUE (lit ("clip_quantization_time_value"));

    click ("loop_length_power");
    EXPECT_TRUE (s.loopEnabled.load());
    EXPECT_TRUE (lit ("loop_length"));

    // Dynamics power starts on, so one click turns it off and dims the amount to half opacity.
    click ("dynamics_power");
    EXPECT_FALSE (s.velControlPower.load());
    EXPECT_FALSE (lit ("dynamics_control"));
    EXPECT_NEAR (element ("dynamics_control_amt").getAlpha(), 0.5f, 0.01f); // stored in 8 bits

    // A note editor's drag that bypasses the grid shows note-input quantisation as off.
    editor->controls().setGridBypass (true);
    EXPECT_FALSE (lit ("input_quantization_time_value"));
    EXPECT_NEAR (element ("note_quantize_amt").getAlpha(), 0.5f, 0.01f); // stored in 8 bits
    EXPECT_TRUE (s.inputQuantPower.load());
    editor->controls().setGridBypass (false);
    EXPECT_TRUE (lit ("input_quantization_time_value"));
}

TEST_F (ControlsOnProcessor, AmountFieldsFollowDragsAndReset)
{
    // From 50: 30 px up gives 70, a fine 30 px adds 5, 400 px clamps at 100, ctrl resets to 50,
    // 300 px down clamps at 0 and a double click resets to 50.
    drag ("dynamics_control_amt", -30.0f);
    EXPECT_EQ (s.velControlAmount.load(), 70);
    EXPECT_EQ (text ("dynamics_control_amt"), "70%");
    drag ("dynamics_control_amt", -30.0f, shift);
    EXPECT_EQ (s.velControlAmount.load(), 75);
    drag ("dynamics_control_amt", -400.0f);
    EXPECT_EQ (s.velControlAmount.load(), 100);
    press ("dynamics_control_amt", ctrl);
    EXPECT_EQ (s.velControlAmount.load(), 50);
    drag ("dynamics_control_amt", 300.0f);
    EXPECT_EQ (s.velControlAmount.load(), 0);
    doubleClick ("dynamics_control_amt");
    EXPECT_EQ (s.velControlAmount.load(), 50);
    // The dynamics amount never asks for a retime, whatever the change.
    EXPECT_FALSE (takeRetime());

    // The note amount spans -100..100, so 500 px down clamps at -100; each change of value asks
    // for a retime.
    drag ("note_quantize_amt", 500.0f);
    EXPECT_EQ (s.inputQuantAmount.load(), -100);
    EXPECT_EQ (text ("note_quantize_amt"), "-100%");
    EXPECT_TRUE (takeRetime());
    press ("note_quantize_amt", ctrl);
    EXPECT_EQ (s.inputQuantAmount.load(), 0);
    EXPECT_TRUE (takeRetime());
    doubleClick ("note_quantize_amt");
    EXPECT_FALSE (takeRetime()) << "a reset that finds 0 does nothing";
    // 0.2 px rounds to no step, so the value and the retime flag stay put.
    drag ("note_quantize_amt", 0.2f);
    EXPECT_FALSE (takeRetime()) << "a drag that leaves the amount does nothing";
}

TEST_F (ControlsOnProcessor, AddAndRemoveKeyboards)
{
    // One layer is 477 px tall and each further layer adds 286 (763, 1049); a third add at 3
    // layers and a third remove at 1 change nothing.
    EXPECT_EQ (editor->getHeight(), 477);
    click ("add_keyboard");
    EXPECT_EQ (processor.getVisibleLayers(), 2);
    EXPECT_EQ (editor->getHeight(), 763);
    click ("add_keyboard");
    click ("add_keyboard");
    EXPECT_EQ (processor.getVisibleLayers(), 3);
    EXPECT_EQ (editor->getHeight(), 1049);
    click ("remove_keyboard");
    click ("remove_keyboard");
    click ("remove_keyboard");
    EXPECT_EQ (processor.getVisibleLayers(), 1);
    EXPECT_EQ (editor->getHeight(), 477);
}

TEST_F (ControlsOnProcessor, MenusStoreTheChoiceAndCloseOnASecondPress)
{
    press ("loop_length");
    ASSERT_NE (DropdownMenu::openMenu, nullptr);
    EXPECT_EQ (DropdownMenu::openMenu->owner, &element ("loop_length"));
    EXPECT_TRUE (DropdownMenu::openMenu->items.front().ticked) << "Recorded";
    // 4 Bars is row 7, after Recorded, and stores loop index 6.
    DropdownMenu::openMenu->triggerItem (7); // "4 Bars"
    EXPECT_EQ (s.loopLengthIdx.load(), 6);
    EXPECT_EQ (text ("loop_length"), "4 BARS");

    press ("loop_length");
    ASSERT_NE (DropdownMenu::openMenu, nullptr);
    press ("loop_length");
    EXPECT_EQ (DropdownMenu::openMenu, nullptr) << "the second press closes the menu";

    // Each menu's choice: the setting it stores, whether it re-times (note input only, and only for a value
    // other than the ticked one) and what the control shows then (nullptr: not checked).
    struct Case
    {
        const char* menu;
        int item;
        std::function<int (const MusicalSettings&)> stored;
        int expected;
        bool retimes;
        const char* shown;
        bool asWideAsTheControl = false;
    };
    // The item is the row's position, not its id: grid item 2 is 1/4, and dynamics item 3 is the
    // fourth row, Poly Aftertouch, stored as source 4.
    const Case cases[] = {
        // 1/16, already chosen
        { "input_quantization_time_value", 4, [] (auto& m) { return m.inputQuantNote.load(); }, 4, false, nullptr },
        { "input_quantization_time_value", 2, [] (auto& m) { return m.inputQuantNote.load(); }, 2, true, "1/4" },
        { "input_quantization_time_unit", 2, [] (auto& m) { return m.inputQuantFeel.load(); }, 2, true, "TRIPLET" },
        { "clip_quantization_time_value", 0, [] (auto& m) { return m.launchQuantNote.load(); }, 0, false, "1/1" },
        { "clip_quantization_time_unit", 1, [] (auto& m) { return m.launchQuantFeel.load(); }, 1, false, "DOTTED" },
        { "dynamics_control", 3, [] (auto& m) { return (int) m.velModSource.load(); }, 4, false, "POLY AFTERTOUCH",
          true },
    };
    // Drains any retime request left by earlier steps so each case's check sees only its own.
    takeRetime();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.menu << " item " << c.item);
        press (c.menu);
        ASSERT_NE (DropdownMenu::openMenu, nullptr);
        if (c.asWideAsTheControl)
        {
            // The dynamics menu is at least as wide as its control.
            EXPECT_EQ (DropdownMenu::openMenu->minWidth, element (c.menu).getWidth());
        }
        DropdownMenu::openMenu->triggerItem (c.item);
        EXPECT_EQ (c.stored (s), c.expected);
        // Only the input grid and feel retime, and choosing the already chosen 1/16 does not.
        EXPECT_EQ (takeRetime(), c.retimes);
        if (c.shown != nullptr)
        {
            EXPECT_EQ (text (c.menu), c.shown);
        }
    }
}
