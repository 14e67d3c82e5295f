// The modifier octave's controller on its own, over fake settings and a layout without the handle, so the
// fall-back slider is built, offscreen and without keyboards. Its forms over the real window's keyboards
// are proven in OctaveKeysnapOnProcessorTest.

#include "editor/OctaveKeysnapController.h"
#include "support/DesignRenaming.h"
#include "support/FakePorts.h"

#include <gtest/gtest.h>

namespace
{
struct OctaveKeysnapControllerTest : public testing::Test
{
    vexillo::test::FakeSettingsAndRequests settings;
    FigmaRenderer renderer { vexillo::test::designRenaming (
        { { "\"name\": \"move_modifiers\"", "\"name\": \"move_gone\"" } }) };
    juce::Component window;
    OctaveKeysnapController::LayerKeyboards keyboards; // none mounted
    std::unique_ptr<OctaveKeysnapController> octave;

    void SetUp() override
    {
        ASSERT_TRUE (renderer.load());
        octave = std::make_unique<OctaveKeysnapController> (settings, renderer, window, keyboards);
        octave->buildOctaveControl();
        ASSERT_NE (octave->getOctaveSlider(), nullptr);
    }

    juce::Slider& slider() { return *octave->getOctaveSlider(); }
};
} // namespace

// Confirming the shown text keeps the octave and asks nothing; a typed name or number asks for that base;
// other text leaves the octave where it is.
TEST_F (OctaveKeysnapControllerTest, SliderAsksForTheBaseItReadsAndNothingElse)
{
    EXPECT_EQ (slider().getParentComponent(), &window);
    EXPECT_EQ (slider().getValue(), 48.0);

    const struct
    {
        const char* typed;
        double value;
        const char* request; // nullptr: none
    } cases[] = { { "C2", 48, nullptr },
                  { "C3", 60, "requestModifierOctave 60" },
                  { "72", 72, "requestModifierOctave 72" },
                  { "mod", 72, nullptr },
                  { "C-2", 0, "requestModifierOctave 0" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        settings.log.clear();
        slider().setValue (slider().getValueFromText (c.typed), juce::sendNotificationSync);
        EXPECT_EQ (slider().getValue(), c.value);
        EXPECT_EQ (settings.published().modOctave.load(), (int) c.value);
        if (c.request != nullptr)
        {
            EXPECT_TRUE (settings.log.saw (c.request));
        }
        else
        {
            EXPECT_TRUE (settings.log.calls.empty());
        }
    }
}

TEST_F (OctaveKeysnapControllerTest, TheRefreshShowsABaseTheEngineMoved)
{
    settings.ui.modOctave.store (36);
    octave->showModifierOctave();
    EXPECT_EQ (slider().getValue(), 36.0);
    EXPECT_TRUE (settings.log.calls.empty()) << "showing asks for nothing";
}
