// The clip exchange's controller on its own, over fake ports and bare keyboards, offscreen: which
// keyboards' selections a gesture takes, that a delete is one store with every touched key re-read, and
// that a copy no paste would take is refused without a store.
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

// A copy whose text no paste would take is refused in one line of the debug output, and a cut of those keys
// then empties nothing: two keys of 24000 notes (some 4.4 MB of text past the 4 MiB a paste reads) are
// written and measured; three keys of 60000 notes hold more events than any text within the limit, and
// the copy stops reading at the first. The clipboard keeping its text is proven on the real one in
// ClipboardWindowTest.
TEST_F (ClipExchangeControllerTest, CopyAndCutThatNoPasteTakesStoreNothingAndSayWhy)
{
    struct Lines final : juce::Logger
    {
        Lines() { juce::Logger::setCurrentLogger (this); }
        ~Lines() override { juce::Logger::setCurrentLogger (nullptr); }
        void logMessage (const juce::String& message) override { lines.add (message); }
        juce::StringArray lines;
    } debugOutput;

    const struct
    {
        std::set<int> keys;
        int notesPerKey;
        const char* why;
        int keysRead;
    } cases[] = {
        { { 60, 61 }, 24000, "Clip copy: the text is larger than 4194304 bytes (", 2 },
        { { 60, 61, 62 }, 60000, "Clip copy: the clips hold more than 113359 events, more than a text of 4194304 bytes holds", 1 },
    };
    for (const auto& c : cases)
    {
        KeySequence notes;
        for (int i = 0; i < c.notesPerKey; ++i)
        {
            notes.events.push_back ({ 36 + i % 48, 64 + i % 60, 1 + i % 16, true, 125.0, false });
            notes.events.push_back ({ 36 + i % 48, 0, 1 + i % 16, false, 60.0, false });
        }
        for (const int key : c.keys)
            clips.setClip (key, 0, notes);
        select (0, c.keys);

        for (const bool cut : { false, true })
        {
            SCOPED_TRACE (std::string (cut ? "Ctrl+X, " : "Ctrl+C, ") + std::to_string (c.keys.size()) + " keys");
            debugOutput.lines.clear();
            clips.sequenceReads.clear();
            views.keyboards[0]->onCopyKeys (c.keys, cut);
            EXPECT_TRUE (clips.log.calls.empty()) << "nothing stored or emptied";
            EXPECT_TRUE (views.rereads.empty());
            const auto line = debugOutput.lines.joinIntoString (" | ");
            EXPECT_TRUE (line.startsWith (c.why)) << line;
            EXPECT_TRUE (line.endsWith ("; the clipboard keeps what it held")) << line;
            EXPECT_EQ ((int) clips.sequenceReads.size(), c.keysRead);
        }
        for (const int key : c.keys)
            EXPECT_EQ (clips.getKeyNoteCount (key, 0), c.notesPerKey);
    }
}
