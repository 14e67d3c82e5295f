// A dropdown menu on a real window, opened and driven by the real pointer and keyboard: the X server's test
// extension moves, clicks, scrolls and types, JUCE delivers the events. The window shows the embedded design
// with the menu opened from the preset browser, and a snapshot is kept as a build artefact.

#include "figma/DropdownMenu.h"
#include "figma/FigmaElement.h"
#include "figma/FigmaRenderer.h"

#include <gtest/gtest.h>

#include "support/PointerSeen.h"
#include "support/XTestInput.h"

#include <X11/keysym.h>

namespace
{
constexpr int settleMs = 150;
constexpr double reopenGuardMs = 250.0;
constexpr int wheelDownButton = 5;

using vexillo::test::runFor;
using vexillo::test::saveSnapshot;
using vexillo::test::waitFor;

void settle() { runFor (settleMs); }

using Item = DropdownMenu::Item;

Item row (const char* text, int id, const char* shortcut = "")
{
    Item i;
    i.text = text;
    i.id = id;
    i.shortcut = shortcut;
    return i;
}

Item separator()
{
    Item i;
    i.isSeparator = true;
    return i;
}

// A preset menu as the editor builds one: factory presets in a submenu, clip commands with shortcuts (one
// not available), then a long list of the musician's own presets that has to scroll.
std::vector<Item> presetMenuRows()
{
    Item factory;
    factory.text = "Factory";
    factory.subItems = { row ("Init", 100), row ("Arp Basics", 101), row ("Chord Stabs", 102), row ("Drum Grid", 103),
                         row ("Bass Walk", 104) };
    factory.subItems[0].ticked = true;
    factory.ticked = true; // a parent is ticked when it holds the current choice

    auto paste = row ("Paste clip", 2, "Ctrl+V");
    paste.enabled = false;

    std::vector<Item> rows { factory, separator(), row ("Copy clip", 1, "Ctrl+C"), paste, separator() };
    const char* mine[] = { "Bassline 01", "Bassline 02", "Evening Pads", "Four On The Floor", "Glass Keys",
                           "Hocket Study", "Late Night Chords", "Minimal Loop", "Night Drive", "Offbeat Stabs",
                           "Polyrhythm 3-4", "Rain Arp", "Sketch 12", "Tape Choir" };
    int id = 200;
    for (auto* name : mine)
    {
        auto r = row (name, id++);
        r.prefix = juce::String (id - 200).paddedLeft ('0', 2);
        rows.push_back (r);
    }
    return rows;
}

juce::Colour over (juce::Colour background, juce::Colour layer) { return background.overlaidWith (layer); }

bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

std::string describe (juce::Colour c) { return c.toDisplayString (true).toStdString(); }

// The editor's window, reduced to what a menu needs: the design at scale 1 and the owner's toggle rule.
class MenuWindow : public juce::Component
{
public:
    MenuWindow()
    {
        setOpaque (true);
        loaded = renderer.load();
        addAndMakeVisible (renderer.rootComponent);
        setSize (renderer.designWidth, std::min (renderer.designHeight, 560));

        owner = renderer.findElement ("preset_browser");
        if (owner != nullptr)
            owner->onMouseDown = [this] (FigmaElement* e, const juce::MouseEvent&) { openFrom (e); };
    }

    void paint (juce::Graphics& g) override { g.fillAll (renderer.dark); }

    void openFrom (juce::Component* from)
    {
        // The click that closed this owner's menu must not reopen it.
        if (DropdownMenu::lastDismissOwner == from
            && juce::Time::getMillisecondCounterHiRes() - DropdownMenu::lastDismissTime < reopenGuardMs)
        {
            DropdownMenu::lastDismissOwner = nullptr;
            return;
        }
        ++opened;
        auto* menu = new DropdownMenu();
        menu->minWidth = from->getWidth();
        menu->maxHeight = 360;
        menu->onSelect = [this] (int id, bool) { chosen.push_back (id); };
        menu->showAt (from, presetMenuRows(), 1.0f, this);
    }

    FigmaRenderer renderer;
    bool loaded = false;
    FigmaElement* owner = nullptr;
    int opened = 0;
    std::vector<int> chosen;
};

// The menus' state, printed when a step fails.
std::string stateOfMenus()
{
    auto* m = DropdownMenu::openMenu;
    if (m == nullptr)
        return "no open menu";
    juce::String text;
    text << "highlight " << m->highlightedIndex << ", pending " << (int) m->pendingSwitch << "/" << m->pendingHighlightIndex
         << ", held " << (int) m->buttonHeldSinceOpen << ", apex " << m->lastMousePos.toString() << ", pointer "
         << m->getLocalPoint (nullptr, juce::Desktop::getInstance().getMainMouseSource().getScreenPosition()).toString();
    text << ", left down " << (int) juce::ModifierKeys::currentModifiers.isLeftButtonDown() << " (now "
         << (int) juce::ModifierKeys::getCurrentModifiersRealtime().isLeftButtonDown() << ")";
    if (m->submenu != nullptr)
        text << "; submenu at " << m->submenu->getBounds().toString() << ", highlight " << m->submenu->highlightedIndex;
    return text.toStdString();
}

// Clicks the owner and waits until the menu is open and has seen the release. While the press is held the
// menu asks the X server where the pointer is, and that round trip can read the release into Xlib's queue
// ahead of the run loop, which hands it on (see the JUCE patches on X events already read).
bool openByClick (vexillo::test::XTestInput& input)
{
    input.click();
    return waitFor ([] { return DropdownMenu::openMenu != nullptr; })
           && waitFor ([] { return DropdownMenu::openMenu != nullptr && ! DropdownMenu::openMenu->buttonHeldSinceOpen; });
}

juce::Point<int> rowCentreOnScreen (DropdownMenu& m, int index, int xOffset = 0)
{
    int y = m.panelBounds.getY() + m.shadowMargin + m.padding - m.scrollOffset;
    for (int i = 0; i < index; ++i)
        y += m.items[(size_t) i].isSeparator ? m.separatorHeight : m.itemHeight;
    const int x = m.panelBounds.getX() + m.shadowMargin + m.padding + m.leftPad + 20 + xOffset;
    return m.localPointToGlobal (juce::Point<int> { x, y + m.itemHeight / 2 });
}

// The menu window with the real pointer. However a test ends, no menu outlives the window it hangs in, and
// the theme the window's design set is put back.
class DropdownMenuWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        if (! input.isAvailable())
            GTEST_SKIP() << input.unavailableReason();
    }

    void TearDown() override
    {
        if (DropdownMenu::openMenu != nullptr)
            DropdownMenu::openMenu->dismiss();
        settle();
        getMenuTheme() = themeBefore;
    }

    // Puts the window on the display and lets its own focus arrive: a menu closes when its window loses it.
    void showWindow()
    {
        window.setTopLeftPosition (40, 40);
        window.addToDesktop (0);
        window.setVisible (true);
        ASSERT_TRUE (waitFor ([&] { return window.isShowing() && window.getPeer() != nullptr; })) << stateOfMenus();
        window.toFront (true);
        ASSERT_TRUE (waitFor ([&] { return window.getPeer()->isFocused(); })) << stateOfMenus();
        settle();
    }

    vexillo::test::XTestInput input;
    const MenuTheme themeBefore = getMenuTheme();
    MenuWindow window;
    // What the window has read of the pointer's moves; a glide waits on it step by step.
    const vexillo::test::PointerSeen pointerSeen { window };
    const std::function<bool (juce::Point<int>)> seen = [this] (juce::Point<int> screen) { return pointerSeen.at == screen; };
};
} // namespace

TEST_F (DropdownMenuWindow, RealPointerOpensAimsScrollsAndChooses)
{
    ASSERT_TRUE (window.loaded);
    ASSERT_NE (window.owner, nullptr);
    const auto& theme = getMenuTheme(); // filled from the design by the renderer
    ASSERT_NO_FATAL_FAILURE (showWindow());

    input.moveTo (window.getScreenBounds().getBottomRight() + juce::Point<int> (40, 40));
    settle();

    // A real click on the owner: the press opens the menu and is tracked; the release on the owner keeps
    // it open for ordinary clicks.
    const auto ownerCentre = window.owner->getScreenBounds().getCentre();
    input.moveTo (ownerCentre);
    settle();
    ASSERT_TRUE (openByClick (input)) << stateOfMenus();
    // Safe pointers: a menu that closes early fails the test instead of leaving a dangling pointer.
    juce::Component::SafePointer<DropdownMenu> menu (DropdownMenu::openMenu);
    EXPECT_EQ (window.opened, 1);
    EXPECT_TRUE (window.chosen.empty());
    EXPECT_TRUE (menu->coversContainer);
    EXPECT_LT (menu->visibleHeight, menu->contentHeight); // the list scrolls
    EXPECT_EQ (menu->panelBounds.getX() + menu->shadowMargin, window.owner->getX() + window.owner->getParentComponent()->getX());

    // Onto the submenu row: the submenu opens beside it.
    const auto factoryRow = rowCentreOnScreen (*menu, 0);
    input.glide (ownerCentre, factoryRow, 8, seen);
    ASSERT_TRUE (waitFor ([&] { return menu != nullptr && menu->submenu != nullptr && menu->submenu->isVisible(); })) << stateOfMenus();
    juce::Component::SafePointer<DropdownMenu> sub (menu->submenu.get());
    EXPECT_EQ (menu->highlightedIndex, 0);

    // Diagonally down into the submenu, across the rows below "Factory": it stays open all the way.
    const auto subTarget = rowCentreOnScreen (*sub, 2);
    input.glide (factoryRow, subTarget, 10, seen);
    ASSERT_TRUE (waitFor ([&] { return sub != nullptr && sub->highlightedIndex == 2; })) << stateOfMenus();
    ASSERT_NE (menu, nullptr);
    EXPECT_EQ (menu->submenu.get(), sub.getComponent());
    EXPECT_EQ (menu->highlightedIndex, 0);

    // The snapshot shows the design's look: panel, hover, scrollbar.
    settle();
    ASSERT_TRUE (menu != nullptr && sub != nullptr);
    const auto shot = window.createComponentSnapshot (window.getLocalBounds());
    saveSnapshot (shot, "dropdown-menu-window.png");

    const auto panel = menu->panelBounds.reduced (menu->shadowMargin);
    const auto emptyPanelSpot = juce::Point<int> { panel.getRight() - 30, panel.getY() + menu->padding / 2 + 1 };
    EXPECT_TRUE (near (shot.getPixelAt (emptyPanelSpot.x, emptyPanelSpot.y), theme.bg))
        << describe (shot.getPixelAt (emptyPanelSpot.x, emptyPanelSpot.y)) << " vs " << describe (theme.bg);

    const auto subPanel = sub->getBounds().reduced (sub->shadowMargin);
    const auto hoverSpot = juce::Point<int> { subPanel.getRight() - sub->padding - 6,
                                              window.getLocalPoint (nullptr, rowCentreOnScreen (*sub, 2)).y };
    const auto hoverPixel = shot.getPixelAt (hoverSpot.x, hoverSpot.y);
    EXPECT_TRUE (near (hoverPixel, over (theme.bg, theme.hoverBg)))
        << describe (hoverPixel) << " vs " << describe (over (theme.bg, theme.hoverBg));

    // Below the submenu and its shadow, in the thumb's lower half.
    const float scrollbarWidth = (float) theme.scrollbarWidth;
    const auto thumb = MenuGeometry::scrollThumb ((float) panel.getRight() - scrollbarWidth - 2.0f,
                                                  (float) (panel.getY() + menu->padding), scrollbarWidth,
                                                  menu->scrollOffset, menu->visibleHeight, menu->contentHeight, 1.0f);
    const auto thumbPixel = shot.getPixelAt ((int) thumb.getCentreX(), (int) thumb.getBottom() - 12);
    const auto thumbColour = over (over (theme.bg, theme.scrollbarTrack), theme.scrollbarThumb);
    EXPECT_TRUE (near (thumbPixel, thumbColour, 4)) << describe (thumbPixel) << " vs " << describe (thumbColour);
    EXPECT_GT (thumb.getBottom(), (float) sub->getBottom());

    // The wheel over the main list scrolls it; the submenu closes once the pointer settles on a plain row.
    ASSERT_NE (menu, nullptr);
    const auto listSpot = rowCentreOnScreen (*menu, 8);
    input.glide (subTarget, listSpot, 8, seen);
    ASSERT_TRUE (waitFor ([&] { return menu != nullptr && menu->submenu == nullptr && menu->highlightedIndex == 8; })) << stateOfMenus();
    input.button (wheelDownButton, true);
    input.button (wheelDownButton, false);
    ASSERT_TRUE (waitFor ([&] { return menu != nullptr && menu->scrollOffset > 0; })) << stateOfMenus();
    EXPECT_LE (menu->scrollOffset, menu->contentHeight - menu->visibleHeight);

    // A click on a row of the list chooses it and closes the menu.
    settle();
    ASSERT_NE (menu, nullptr);
    const int under = menu->itemIndexAt (menu->getLocalPoint (nullptr, listSpot));
    ASSERT_GE (under, 0);
    const int expectedId = menu->items[(size_t) under].id;
    input.click();
    ASSERT_TRUE (waitFor ([&] { return DropdownMenu::openMenu == nullptr; })) << stateOfMenus();
    EXPECT_EQ (window.chosen, std::vector<int> { expectedId });
    settle(); // the modal manager deletes the menu

    // Open again and click the owner: the menu closes and the same click does not reopen it.
    input.moveTo (ownerCentre);
    settle();
    ASSERT_TRUE (openByClick (input)) << stateOfMenus();
    EXPECT_EQ (window.opened, 2);
    input.click();
    ASSERT_TRUE (waitFor ([&] { return DropdownMenu::openMenu == nullptr; })) << stateOfMenus();
    settle();
    EXPECT_EQ (window.opened, 2);
    EXPECT_EQ (DropdownMenu::lastDismissOwner, nullptr); // the owner's guard consumed the record

    // Escape typed in an open submenu closes the whole chain.
    ASSERT_TRUE (openByClick (input)) << stateOfMenus();
    menu = DropdownMenu::openMenu;
    ASSERT_NE (menu, nullptr);
    input.glide (ownerCentre, rowCentreOnScreen (*menu, 0), 8, seen);
    ASSERT_TRUE (waitFor ([&] { return menu != nullptr && menu->submenu != nullptr && menu->submenu->hasKeyboardFocus (false)
                                       && window.getPeer()->isFocused(); })) << stateOfMenus();
    input.key (XK_Escape);
    ASSERT_TRUE (waitFor ([&] { return DropdownMenu::openMenu == nullptr; })) << stateOfMenus();
    EXPECT_EQ (window.chosen.size(), 1u);
    settle();

    // A click on a submenu row reports it through the root, and the submenu that took the click goes.
    input.moveTo (ownerCentre);
    settle();
    ASSERT_TRUE (openByClick (input)) << stateOfMenus();
    menu = DropdownMenu::openMenu;
    ASSERT_NE (menu, nullptr);
    input.glide (ownerCentre, rowCentreOnScreen (*menu, 0), 8, seen);
    ASSERT_TRUE (waitFor ([&] { return menu != nullptr && menu->submenu != nullptr; })) << stateOfMenus();
    const auto bassWalk = rowCentreOnScreen (*menu->submenu, 4);
    input.glide (rowCentreOnScreen (*menu, 0), bassWalk, 10, seen);
    ASSERT_TRUE (waitFor ([&] { return menu != nullptr && menu->submenu != nullptr && menu->submenu->highlightedIndex == 4; })) << stateOfMenus();
    input.click();
    ASSERT_TRUE (waitFor ([&] { return DropdownMenu::openMenu == nullptr; })) << stateOfMenus();
    EXPECT_EQ (window.chosen, (std::vector<int> { expectedId, 104 }));

    window.removeFromDesktop();
}

TEST_F (DropdownMenuWindow, MenuAboveItsOwnerClosesOnTheSecondRealPress)
{
    ASSERT_TRUE (window.loaded);

    // The whole design, opened from the control at its foot: the menu has no room below and opens above.
    window.setSize (window.renderer.designWidth, window.renderer.designHeight);
    auto* foot = window.renderer.findElement ("move_modifiers");
    ASSERT_NE (foot, nullptr);
    foot->onMouseDown = [this] (FigmaElement* e, const juce::MouseEvent&) { window.openFrom (e); };
    ASSERT_NO_FATAL_FAILURE (showWindow());

    const auto footCentre = foot->getScreenBounds().getCentre();
    input.moveTo (footCentre);
    settle();
    ASSERT_TRUE (openByClick (input)) << stateOfMenus();
    juce::Component::SafePointer<DropdownMenu> menu (DropdownMenu::openMenu);
    EXPECT_EQ (window.opened, 1);

    const auto panel = window.getLocalArea (menu.getComponent(), menu->panelBounds.reduced (menu->shadowMargin));
    const auto footArea = window.getLocalArea (foot, foot->getLocalBounds());
    EXPECT_EQ (panel.getBottom(), footArea.getY() - 2);
    EXPECT_FALSE (panel.intersects (footArea));

    settle();
    saveSnapshot (window.createComponentSnapshot (window.getLocalBounds()), "dropdown-menu-above-owner.png");

    // The second press lands on the owner, closes the menu, and does not open it again.
    input.click();
    ASSERT_TRUE (waitFor ([] { return DropdownMenu::openMenu == nullptr; })) << stateOfMenus();
    settle();
    EXPECT_EQ (window.opened, 1);
    EXPECT_TRUE (window.chosen.empty());
    EXPECT_EQ (DropdownMenu::lastDismissOwner, nullptr); // the owner's guard consumed the record

    window.removeFromDesktop();
}
