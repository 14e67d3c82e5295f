// The key context menu in a real window: a real right click on a key opens it, real clicks choose a channel
// in its submenu and "Clear", and the processor's clip changes by one undo step each time.

#include "editor/PluginEditor.h"
#include "support/EngineProbe.h"
#include "plugin/PluginProcessor.h"
#include "support/ScopedGlobalScale.h"
#include "support/TempDocuments.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/Hover.h"
#include "support/XTestInput.h"

#include <X11/keysym.h>

namespace
{
using vexillo::test::hover;
using vexillo::test::runFor;
using vexillo::test::saveSnapshot;
using vexillo::test::waitFor;

KeySequence phraseOnChannel (int root, int channel)
{
    KeySequence s;
    for (int i = 0; i < 3; ++i)
    {
        s.events.push_back ({ root + i * 2, 100, channel, true, i == 0 ? 0.0 : 50.0, false });
        s.events.push_back ({ root + i * 2, 0, channel, false, 200.0, false });
    }
    s.updateNoteStats();
    return s;
}

// A white key's lower part, away from the black keys, on screen.
juce::Point<int> keyOnScreen (VexilloKeyboard& keyboard, int note)
{
    for (const auto& k : keyboard.getKeys())
        if (k.note == note)
        {
            const auto b = k.bounds;
            return keyboard.localPointToGlobal (juce::Point<float> (b.getCentreX(), b.getY() + b.getHeight() * 0.85f)).roundToInt();
        }
    ADD_FAILURE() << "no key " << note;
    return {};
}

// The index of the menu row with this text, or -1.
int rowIndex (const DropdownMenu& menu, const juce::String& text)
{
    for (size_t i = 0; i < menu.items.size(); ++i)
        if (menu.items[i].text == text)
            return (int) i;
    return -1;
}

// The centre of the menu row with this text, on screen; nothing when the menu has no such row.
std::optional<juce::Point<int>> rowNowOnScreen (DropdownMenu& menu, const juce::String& text)
{
    const int index = rowIndex (menu, text);
    if (index < 0)
        return std::nullopt;
    int top = -1, bottom = -1;
    const int x = menu.panelBounds.getCentreX();
    for (int y = 0; y < menu.getHeight(); ++y)
        if (menu.itemIndexAt ({ x, y }) == index)
        {
            if (top < 0)
                top = y;
            bottom = y;
        }
    if (top < 0)
        return std::nullopt;
    return menu.localPointToGlobal (juce::Point<int> (x, (top + bottom) / 2));
}

// The same, once the menu has laid its rows out: on a busy machine a just-opened menu may not have yet.
std::optional<juce::Point<int>> rowOnScreen (DropdownMenu& menu, const juce::String& text)
{
    std::optional<juce::Point<int>> row;
    waitFor ([&] { return (row = rowNowOnScreen (menu, text)).has_value(); });
    return row;
}
} // namespace

TEST (ContextMenuWindow, RightClickOnAKeyOpensTheClipMenuAndItsRowsChangeTheClip)
{
    vexillo::test::TempDocuments documents;
    PluginProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    processor.setKeySequences ({ { 62, phraseOnChannel (62, 3) } }, {}, 0, false);
    const auto stepsAtStart = probe (processor).historyDepth();

    PluginEditor editor (processor);
    editor.setTopLeftPosition (20, 20);
    editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor.setVisible (true);
    runFor (200);

    vexillo::test::XTestInput input;
    if (! input.isAvailable())
        GTEST_SKIP() << input.unavailableReason();

    auto* keyboard = editor.getLayerKeyboard (0);
    ASSERT_NE (keyboard, nullptr);
    ASSERT_TRUE (waitFor ([&] { return keyboard->keyHasClip (62); }));

    // Each press waits until the window has seen the pointer where it is aimed: on a busy machine the
    // window may be mapped, or a motion handled, later than the test moves on.
    const auto rightClickOnKey = [&]
    {
        const auto target = keyOnScreen (*keyboard, 62);
        input.moveTo (target.translated (-40, 20)); // wherever the pointer was, it starts beside the key
        if (auto over = hover (input, *keyboard, target.translated (-40, 20), target); ! over)
            return over;
        input.button (3, true);
        runFor (40);
        input.button (3, false);
        return ::testing::AssertionResult (waitFor ([] { return DropdownMenu::openMenu != nullptr && DropdownMenu::openMenu->isShowing(); }))
               << "the right click opened no menu";
    };
    // Glides onto a row and clicks it once the menu has highlighted it.
    const auto clickRow = [&] (DropdownMenu& rowMenu, juce::Point<int> from, juce::Point<int> to, const juce::String& text)
    {
        input.glide (from, to);
        const int index = rowIndex (rowMenu, text);
        if (! waitFor ([&] { return rowMenu.highlightedIndex == index; }))
            return false;
        input.click();
        return true;
    };

    // The menu of a key on channel 3, its channel row naming it; looked at in a snapshot.
    ASSERT_TRUE (rightClickOnKey());
    auto* menu = DropdownMenu::openMenu;
    ASSERT_FALSE (menu->items.empty());
    EXPECT_EQ (menu->items[0].text, "MIDI Channel: 3");
    runFor (150);
    saveSnapshot (editor.createComponentSnapshot (editor.getLocalBounds()), "context-menu-key.png");

    // Channel 5 through the submenu, with the real pointer.
    const auto channelRow = rowOnScreen (*menu, "MIDI Channel: 3");
    ASSERT_TRUE (channelRow.has_value());
    input.glide (keyOnScreen (*keyboard, 62), *channelRow);
    // The menu reads the pointer in real time while it aims at a row, which can leave X events queued.
    ASSERT_TRUE (waitFor ([&] { return menu->submenu != nullptr && menu->submenu->isShowing(); }));
    runFor (100);
    saveSnapshot (editor.createComponentSnapshot (editor.getLocalBounds()), "context-menu-key-channels.png");
    const auto channelFive = rowOnScreen (*menu->submenu, "Channel 5");
    ASSERT_TRUE (channelFive.has_value());
    // Straight right first, so the pointer stays on the channel row until it reaches the submenu.
    const juce::Point<int> besideChannelRow { channelFive->x, channelRow->y };
    input.glide (*channelRow, besideChannelRow);
    ASSERT_TRUE (clickRow (*menu->submenu, besideChannelRow, *channelFive, "Channel 5"));

    const auto allOnChannel = [&] (int channel)
    {
        const auto events = processor.getKeySequence (62, 0).events;
        return ! events.empty()
               && std::all_of (events.begin(), events.end(), [channel] (const auto& e) { return e.channel == channel; });
    };
    EXPECT_TRUE (waitFor ([&] { return allOnChannel (5); })) << "the choice reaches the processor";
    EXPECT_EQ (DropdownMenu::openMenu, nullptr);
    EXPECT_EQ (probe (processor).historyDepth(), stepsAtStart + 1);

    // "Clear" empties the key in one more undo step.
    ASSERT_TRUE (rightClickOnKey());
    menu = DropdownMenu::openMenu;
    EXPECT_EQ (menu->items[0].text, "MIDI Channel: 5");
    const auto clearRow = rowOnScreen (*menu, "Clear");
    ASSERT_TRUE (clearRow.has_value());
    ASSERT_TRUE (clickRow (*menu, keyOnScreen (*keyboard, 62), *clearRow, "Clear"));

    EXPECT_TRUE (waitFor ([&] { return ! processor.getKeySequence (62, 0).hasClip(); }));
    EXPECT_EQ (probe (processor).historyDepth(), stepsAtStart + 2);
    EXPECT_TRUE (waitFor ([&] { return ! keyboard->keyHasClip (62); })) << "the keyboard re-reads the key";
    input.moveTo (editor.localPointToGlobal (juce::Point<int> (editor.getWidth() / 2, 10)));
    runFor (100);
}

// Three layers, the clip menu of a key on the bottom layer: the channel submenu, opened by the real pointer,
// has no room below its row for sixteen channels but room above; it moves up and shows them all, at 1x and
// at 2x, inside the window. Screen pictures of the open submenu at each scale are kept.
TEST (ContextMenuWindow, ChannelSubmenuOfABottomKeyShowsEveryChannel)
{
    vexillo::test::XTestInput input;
    if (! input.isAvailable())
        GTEST_SKIP() << input.unavailableReason();

    for (const int scale : { 1, 2 })
    {
        SCOPED_TRACE (juce::String (scale) + "x");
        const vexillo::test::ScopedGlobalScale globalScale (scale);
        vexillo::test::TempDocuments documents;
        PluginProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        processor.setVisibleLayerCount (3);
        processor.setKeySequences ({ { 62, phraseOnChannel (62, 3) } }, {}, 0, false);

        PluginEditor editor (processor);
        editor.setTopLeftPosition (0, 0);
        editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor.setVisible (true);
        runFor (200);
        const auto physical = [scale] (juce::Point<int> p) { return p * scale; };

        auto* keyboard = editor.getLayerKeyboard (0);
        ASSERT_NE (keyboard, nullptr);
        ASSERT_TRUE (waitFor ([&] { return keyboard->isShowing() && keyboard->keyHasClip (62); }));

        const auto key = keyOnScreen (*keyboard, 62);
        input.moveTo (physical (key.translated (-40, 0)));
        ASSERT_TRUE (hover (input, *keyboard, physical (key.translated (-40, 0)), physical (key)));
        input.button (3, true);
        runFor (40);
        input.button (3, false);
        ASSERT_TRUE (waitFor ([] { return DropdownMenu::openMenu != nullptr && DropdownMenu::openMenu->isShowing(); }));
        auto* menu = DropdownMenu::openMenu;

        const auto channelRow = rowOnScreen (*menu, "MIDI Channel: 3");
        ASSERT_TRUE (channelRow.has_value());
        input.glide (physical (key), physical (*channelRow));
        ASSERT_TRUE (waitFor ([&] { return menu->submenu != nullptr && menu->submenu->isShowing(); }));
        auto& submenu = *menu->submenu;

        EXPECT_EQ (submenu.visibleHeight, submenu.contentHeight) << "cut to " << submenu.visibleHeight / submenu.itemHeight
                                                                 << " channels of 16, with a scrollbar";
        const auto panel = editor.getLocalArea (&submenu, submenu.panelBounds.reduced (submenu.shadowMargin));
        EXPECT_TRUE (editor.getLocalBounds().contains (panel)) << panel.toString();
        EXPECT_TRUE (rowOnScreen (submenu, "Channel 16").has_value());
        EXPECT_LT (editor.getLocalPoint (nullptr, *channelRow).y, panel.getBottom()) << "beside its row";

        runFor (150);
        vexillo::test::saveSnapshot (input.capture (editor.getScreenBounds() * scale),
                                     "context-menu-bottom-key-channels-" + juce::String (scale) + "x.png");

        input.key (XK_Escape);
        EXPECT_TRUE (waitFor ([] { return DropdownMenu::openMenu == nullptr; }));
        input.moveTo (physical (editor.localPointToGlobal (juce::Point<int> (editor.getWidth() / 2, 10))));
        runFor (100);
    }
}
