// The clip exchange's controller on its own, over fake ports and bare keyboards, offscreen: which
// keyboards' selections a gesture takes, and that a delete is one store with every touched key re-read.
// Drags, the clipboard and dropped files on a real window are proven in ClipExchangeWindowTest.

#include "editor/ClipExchangeController.h"
#include "figma/FigmaRenderer.h"
#include "support/FakePorts.h"
#include "views/VexilloKeyboard.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace ex = vexillo::exchange;
using Calls = std::vector<std::string>;

struct ExchangeViews : LayerViews
{
    std::array<std::unique_ptr<VexilloKeyboard>, 3> keyboards;
    Calls rereads;

    VexilloKeyboard* getMainKeyboard (int layer) const override { return keyboards[(size_t) layer].get(); }
    VexilloKeyboard* getLayerKeyboard (int layer) const override { return keyboards[(size_t) layer].get(); }
    MidiNoteEditor* getNoteEditor (int) const override { return nullptr; }
    void refreshKeyClip (int key, int layer) override
    {
        rereads.push_back (vexillo::test::withArgs ("reread", { key, layer }));
    }
};

KeySequence oneNote (int pitch)
{
    KeySequence clip;
    clip.events = { { pitch, 100, 1, true, 0.0, false }, { pitch, 0, 1, false, 100.0, false } };
    return clip;
}

struct ClipExchangeControllerTest : public testing::Test
{
    vexillo::test::FakeClipStore clips;
    vexillo::test::FakeSettingsAndRequests settings;
    FigmaRenderer renderer { [] (const juce::String&) { return EmbeddedResource {}; } };
    ExchangeViews views;
    juce::Component window;
    ExternalMidiDrop::WindowDropLog dropLog;
    std::unique_ptr<ClipExchangeController> exchange;

    void SetUp() override
    {
        ClipExchangeController::Callbacks callbacks;
        callbacks.showKeyInStrip = [] (int, int) {};
        callbacks.designHeight = [] { return 0; };
        callbacks.layerPitch = [] { return 0; };
        exchange = std::make_unique<ClipExchangeController> (clips, settings, renderer, views, window, dropLog,
                                                             std::move (callbacks));
        for (int layer = 0; layer < 3; ++layer)
        {
            auto& keyboard = views.keyboards[(size_t) layer];
            keyboard = std::make_unique<VexilloKeyboard>();
            keyboard->setSize (1200, 120);
            exchange->wireKeyboard (*keyboard, layer);
        }
    }

    void select (int layer, const std::set<int>& keys)
    {
        views.keyboards[(size_t) layer]->setSelectedKeys (keys);
        ASSERT_EQ (views.keyboards[(size_t) layer]->getSelectedKeys(), keys);
    }
};
} // namespace

// Only the layers shown take part: a selection left on a hidden layer's keyboard is neither copied nor
// deleted.
TEST_F (ClipExchangeControllerTest, SelectionsComeFromTheVisibleLayersOnly)
{
    select (0, { 60 });
    select (1, { 62, 64 });
    select (2, { 70 });

    const struct
    {
        int visible;
        ex::KeySelection expected;
    } cases[] = {
        { 1, { { 0, { 60 } } } },
        { 2, { { 0, { 60 } }, { 1, { 62, 64 } } } },
        { 3, { { 0, { 60 } }, { 1, { 62, 64 } }, { 2, { 70 } } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.visible);
        settings.visibleLayers = c.visible;
        auto got = exchange->collectKeySelection (0, {});
        for (auto it = got.begin(); it != got.end();)
            it = it->second.empty() ? got.erase (it) : std::next (it);
        EXPECT_EQ (got, c.expected);
    }
}

TEST_F (ClipExchangeControllerTest, DeleteEmptiesTheVisibleSelectionsInOneStoreAndRereadsThem)
{
    clips.setClip (60, 0, oneNote (60));
    clips.setClip (62, 1, oneNote (62));
    clips.setClip (70, 2, oneNote (70));
    select (0, { 60 });
    select (1, { 62 });
    select (2, { 70 });
    settings.visibleLayers = 2;

    views.keyboards[0]->onDeleteKeys ({ 60 });
    EXPECT_EQ (clips.log.calls, (Calls { "clearKey 60 0", "clearKey 62 1" }));
    EXPECT_EQ (clips.getKeyNoteCount (70, 2), 1) << "the hidden layer keeps its clip";
    for (const auto* reread : { "reread 60 0", "reread 62 1" })
        EXPECT_NE (std::find (views.rereads.begin(), views.rereads.end(), reread), views.rereads.end()) << reread;
}
