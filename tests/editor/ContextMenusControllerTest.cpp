// The clip menu's controller on its own, over fake ports and callbacks: where each chosen row goes (the
// clip store, the settings, or the clip exchange's clipboard through the window's callbacks) and which
// keys it re-reads. The rows' plans on a real processor are proven in ContextMenusTest.

#include "editor/ContextMenusController.h"
#include "support/FakePorts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace ex = vexillo::exchange;
namespace id = vexillo::menus::menuid;
using Calls = std::vector<std::string>;

std::string describe (const ex::KeySelection& selection)
{
    std::string text;
    for (const auto& [layer, keys] : selection)
    {
        text += "L" + std::to_string (layer) + ":";
        for (const int key : keys)
            text += " " + std::to_string (key);
        text += ";";
    }
    return text;
}

struct MenuViews : LayerViews
{
    Calls rereads;

    VexilloKeyboard* getMainKeyboard (int) const override { return nullptr; }
    VexilloKeyboard* getLayerKeyboard (int) const override { return nullptr; }
    MidiNoteEditor* getNoteEditor (int) const override { return nullptr; }
    void refreshKeyClip (int key, int layer) override
    {
        rereads.push_back (vexillo::test::withArgs ("reread", { key, layer }));
    }
};

KeySequence oneNoteOnChannel (int pitch, int channel)
{
    KeySequence clip;
    clip.events = { { pitch, 100, channel, true, 0.0, false }, { pitch, 0, channel, false, 100.0, false } };
    return clip;
}

struct ContextMenusControllerTest : public testing::Test
{
    vexillo::test::FakeClipStore clips;
    vexillo::test::FakeSettingsAndRequests settings;
    MenuViews views;
    juce::Component window;
    Calls exchange; // what reached the clip exchange's callbacks
    std::unique_ptr<ContextMenusController> menus;

    void SetUp() override
    {
        ContextMenusController::Callbacks callbacks;
        callbacks.menuScale = [] { return 1.0f; };
        callbacks.collectSelection = [this] (int layer, const std::set<int>& keys)
        {
            exchange.push_back ("collect " + std::to_string (layer));
            auto selection = ex::KeySelection { { 0, { 40 } } }; // another layer's selection joins in
            selection[layer].insert (keys.begin(), keys.end());
            return selection;
        };
        callbacks.copyClips = [this] (const ex::KeySelection& s) { exchange.push_back ("copy " + describe (s)); };
        callbacks.pasteClips = [this] (const ex::KeySelection& s, bool transpose, bool mix)
        {
            exchange.push_back ("paste " + describe (s) + (transpose ? " transpose" : "") + (mix ? " mix" : ""));
        };
        menus = std::make_unique<ContextMenusController> (clips, settings, views, window, std::move (callbacks));
    }
};
} // namespace

// A clipboard row acts on every visible layer's selection when the clicked key was selected, else on the
// clicked keys alone; it never writes a clip itself.
TEST_F (ContextMenusControllerTest, ClipboardRowsGoToTheClipExchangeWithTheMenusSelection)
{
    const struct
    {
        int row;
        bool clickedWasSelected;
        Calls expected;
    } cases[] = {
        { id::copy, false, { "copy L1: 60 61;" } },
        { id::copy, true, { "collect 1", "copy L0: 40;L1: 60 61;" } },
        { id::paste, false, { "paste L1: 60 61; transpose" } },
        { id::pasteMix, true, { "collect 1", "paste L0: 40;L1: 60 61; transpose mix" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.row);
        exchange.clear();
        menus->runClipMenuChoice ({ { 60, 61 }, 1, c.clickedWasSelected }, c.row);
        EXPECT_EQ (exchange, c.expected);
    }
    EXPECT_TRUE (clips.log.calls.empty());
    EXPECT_TRUE (views.rereads.empty());
}

TEST_F (ContextMenusControllerTest, StoringRowsWriteOnceAndRereadEveryWrittenKey)
{
    clips.setClip (60, 2, oneNoteOnChannel (60, 1));
    clips.setClip (62, 2, oneNoteOnChannel (62, 3));

    menus->runClipMenuChoice ({ { 60, 62 }, 2, false }, 3); // channel 3: key 62 is on it already
    EXPECT_EQ (clips.log.calls, (Calls { "setKeySequence 60 2 0" }));
    EXPECT_EQ (views.rereads, (Calls { "reread 60 2" }));
    EXPECT_EQ (clips.getKeySequence (60, 2).events.front().channel, 3);

    clips.log.clear();
    views.rereads.clear();
    menus->runClipMenuChoice ({ { 60, 62 }, 2, false }, id::clear);
    EXPECT_EQ (clips.log.calls, (Calls { "clearKey 60 2", "clearKey 62 2" }));
    EXPECT_EQ (views.rereads, (Calls { "reread 60 2", "reread 62 2" }));

    // Snapping is a setting: nothing stored, nothing re-read.
    clips.log.clear();
    views.rereads.clear();
    menus->runClipMenuChoice ({ { 60 }, 2, false }, id::snapping);
    EXPECT_EQ (settings.log.calls, (Calls { "toggleSnapping" }));
    EXPECT_TRUE (clips.log.calls.empty());
    EXPECT_TRUE (views.rereads.empty());

    // Key snapping over the full range has no scale to snap to.
    menus->runClipMenuChoice ({ { 60 }, 2, false }, id::applyKeysnapping);
    EXPECT_TRUE (clips.log.calls.empty());
}
