/*
 * Exercises DropdownMenu: sizing, placement, scrolling, highlighting, choices reported through
 * onSelect, sticky ticks, submenus beside their rows, and closing on Escape, focus loss or a press
 * elsewhere. The fixture points DropdownMenu::pointerState at a FakePointer, so the menu's timer
 * reads the button and position each test sets. It also resets the shared static state (openMenu,
 * lastDismissOwner, the menu theme) around each test. Menus are made with new and never deleted
 * here: a dismissed menu goes later through the message loop, which pump runs and SafePointers
 * confirm. Most tests call timerCallback and the mouse and key handlers directly.
 */
#include "figma/DropdownMenu.h"
#include "figma/FigmaRenderer.h"
#include "support/Artefacts.h"
#include "support/FakePointer.h"
#include "support/MouseEvents.h"

#include <gtest/gtest.h>

using Item = DropdownMenu::Item;

namespace
{
Item row (const char* text, int id)
{
    Item i;
    i.text = text;
    i.id = id;
    return i;
}

Item parent (const char* text, std::vector<Item> subItems)
{
    Item i;
    i.text = text;
    i.subItems = std::move (subItems);
    return i;
}

// Rows are named Row 1, Row 2 and so on, with consecutive ids from firstId, so a chosen id reads
// back to its row: numbered (3, 10) gives ids 10, 11 and 12.
std::vector<Item> numbered (int count, int firstId = 1)
{
    std::vector<Item> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back (row (("Row " + std::to_string (i + 1)).c_str(), firstId + i));
    return rows;
}

using vexillo::test::eventAt;

class DropdownMenuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The sizes below are those of the default theme; an earlier test may have loaded the design's.
        getMenuTheme() = MenuTheme {};
        // The menu reads button and position through this pointer; TearDown puts back the system
        // one so later suites see real input.
        DropdownMenu::pointerState = &pointer;
        DropdownMenu::lastDismissOwner = nullptr;
        container.setBounds (0, 0, 800, 600);
        // The owner's bottom-left corner, (40, 30), is the default anchor that open uses.
        owner.setBounds (40, 0, 150, 30);
        container.addAndMakeVisible (owner);
    }

    void TearDown() override
    {
        // A menu left open would still be modal and registered as openMenu, so it is dismissed and
        // the loop is pumped until it is gone.
        if (DropdownMenu::openMenu != nullptr)
            DropdownMenu::openMenu->dismiss();
        pump();
        DropdownMenu::pointerState = &vexillo::platform::systemPointerState();
        DropdownMenu::lastDismissOwner = nullptr;
    }

    // Lets the modal manager delete dismissed menus.
    static void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil (30); }

    DropdownMenu* open (const std::vector<Item>& rows, juce::Point<int> anchor = { 40, 30 }, int maxHeight = 0)
    {
        auto* menu = new DropdownMenu();
        menu->maxHeight = maxHeight;
        // Every choice is recorded with its shift flag, in order, so tests compare whole
        // sequences; an empty vector means nothing was reported.
        menu->onSelect = [this] (int id, bool shift)
        {
            chosen.push_back (id);
            shiftFlags.push_back (shift);
        };
        menu->show (anchor, rows, 1.0f, &container);
        return menu;
    }

    // Centre of row index of a menu, in screen coordinates (the container is the top level here).
    static juce::Point<float> rowCentre (DropdownMenu& m, int index)
    {
        // Starts at the top of the first row: the panel's top plus the shadow margin and inner
        // padding, less the scroll. Separators and rows differ in height, so the rows before the
        // index are added one by one.
        int y = m.panelBounds.getY() + m.shadowMargin + m.padding - m.scrollOffset;
        for (int i = 0; i < index; ++i)
            y += m.items[(size_t) i].isSeparator ? m.separatorHeight : m.itemHeight;
        const auto local = juce::Point<int> { m.panelBounds.getCentreX(), y + m.itemHeight / 2 };
        return m.localPointToGlobal (local).toFloat();
    }

    vexillo::test::FakePointer pointer;
    juce::Component container, owner;
    std::vector<int> chosen;
    std::vector<bool> shiftFlags;
};
} // namespace

TEST_F (DropdownMenuTest, ShowSizesPlacesAndScrollsTheTickToTheMiddle)
{
    auto rows = numbered (20);
    rows[10].ticked = true;
    auto* m = open (rows, { 40, 30 }, 360);

    // Twenty rows of 24 pixels give 480, more than the 360 allowed, so the list scrolls. The
    // ticked row 10 has its centre at 10 × 24 + 12 = 252. Putting that in the middle of 360 needs
    // an offset of 252 − 180 = 72.
    EXPECT_EQ (m->contentHeight, 480);
    EXPECT_EQ (m->visibleHeight, 360);
    EXPECT_EQ (m->scrollOffset, 72);
    // The height fits a 16-pixel shadow margin and 4-pixel padding: 360 + 2 × 4 + 2 × 16 = 400.
    // The position is the anchor (40, 30) less the margin, two pixels lower.
    EXPECT_EQ (m->getBounds(), (juce::Rectangle<int> { 24, 16, 140, 400 })); // 100 + 8 for the scrollbar
    EXPECT_EQ (m->panelBounds, (juce::Rectangle<int> { 0, 0, 140, 400 }));
    EXPECT_FALSE (m->coversContainer);
    EXPECT_EQ (DropdownMenu::openMenu, m);
    EXPECT_TRUE (m->isCurrentlyModal (false));
    EXPECT_EQ (m->getParentComponent(), &container);
}

TEST_F (DropdownMenuTest, MenuWithSubmenusSpansItsContainer)
{
    auto* m = open ({ parent ("More", numbered (3)), row ("Plain", 9) });
    // With submenus, the menu's bounds become the whole container while its panel stays where a
    // plain menu's would be. hitTest therefore has to let through everything outside the panel's
    // visible face, which starts at (40, 32).
    EXPECT_TRUE (m->coversContainer);
    EXPECT_EQ (m->getBounds(), container.getLocalBounds());
    EXPECT_EQ (m->panelBounds.getPosition(), (juce::Point<int> { 24, 16 }));
    EXPECT_FALSE (m->hitTest (10, 500)); // the transparent rest lets clicks through
    EXPECT_FALSE (m->hitTest (30, 20));  // and so does the shadow margin, which overlaps the owner
    EXPECT_TRUE (m->hitTest (45, 35));
}

TEST_F (DropdownMenuTest, PollsThePressOnlyWhenOpenedWithTheButtonHeld)
{
    auto* idle = open (numbered (3));
    // Opened with no button held, nothing needs polling. Opened while the opening press is still
    // down, the timer watches for the slide onto a row and the release.
    EXPECT_FALSE (idle->isTimerRunning());
    idle->dismiss();

    pointer.leftDown = true;
    auto* pressed = open (numbered (3));
    EXPECT_TRUE (pressed->isTimerRunning());
    EXPECT_TRUE (pressed->buttonHeldSinceOpen);
}

TEST_F (DropdownMenuTest, PressOnOwnerSlidesOntoARowAndReleasesToChooseIt)
{
    struct Case
    {
        const char* what;
        int releaseRow; // -1: back on the owner
        std::vector<int> expectedChoice;
        bool staysOpen;
    };
    const Case cases[] = {
        { "release on a row", 2, { 3 }, false },
        { "release back on the owner", -1, {}, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        chosen.clear();
        pointer.leftDown = true;
        // The press starts over the owner, like the click that opens the menu and is still held.
        pointer.position = owner.getScreenBounds().getCentre().toFloat();

        auto* m = new DropdownMenu();
        m->onSelect = [this] (int id, bool) { chosen.push_back (id); };
        m->showAt (&owner, numbered (4), 1.0f, &container);
        EXPECT_EQ (m->getPosition(), (juce::Point<int> { 24, 16 })); // owner's bottom-left corner, less the margin
        // The first tick sees the pointer still over the owner, which is not a row, so nothing is
        // highlighted yet.
        m->timerCallback();
        EXPECT_EQ (m->highlightedIndex, -1);

        if (c.releaseRow >= 0)
        {
            // Row 2 carries id 3 from numbered, the choice expected on release.
            pointer.position = rowCentre (*m, c.releaseRow);
            m->timerCallback();
            EXPECT_EQ (m->highlightedIndex, c.releaseRow);
        }

        pointer.leftDown = false;
        juce::Component::SafePointer<DropdownMenu> safe (m);
        // Releasing on a row chooses it and closes the menu. Releasing on the owner ends the held
        // press but leaves the menu open for ordinary clicks, with polling stopped.
        m->timerCallback();

        EXPECT_EQ (chosen, c.expectedChoice);
        EXPECT_EQ (DropdownMenu::openMenu == m, c.staysOpen);
        if (c.staysOpen)
        {
            EXPECT_FALSE (m->isTimerRunning());
            EXPECT_FALSE (m->buttonHeldSinceOpen);
            m->dismiss();
        }
        pump();
        // Either way the menu is deleted once the loop runs: the chosen one by its own close, the
        // open one by the dismiss above.
        EXPECT_EQ (safe.getComponent(), nullptr);
    }
}

TEST_F (DropdownMenuTest, OnlyEnabledLeafRowsCanBeChosen)
{
    auto rows = numbered (2);
    Item separator;
    separator.isSeparator = true;
    auto disabled = row ("Disabled", 7);
    disabled.enabled = false;
    rows.push_back (separator);
    rows.push_back (disabled);
    rows.push_back (parent ("More", numbered (2, 20)));

    auto* m = open (rows);
    juce::Component::SafePointer<DropdownMenu> safe (m);
    // Index 2 is the separator, 3 the disabled row and 4 a parent, whose row opens a submenu
    // instead of choosing. -1 and 5 lie outside the five rows. None of them reports or closes.
    for (int index : { 2, 3, 4, -1, 5 })
    {
        SCOPED_TRACE (index);
        m->triggerItem (index);
        EXPECT_TRUE (chosen.empty());
        EXPECT_EQ (DropdownMenu::openMenu, m);
    }

    // Index 1 is Row 2, id 2. It is reported once, with shift not held, and the menu closes at
    // once, then is deleted on the next pump.
    m->triggerItem (1);
    EXPECT_EQ (chosen, std::vector<int> { 2 });
    EXPECT_EQ (shiftFlags, std::vector<bool> { false });
    EXPECT_EQ (DropdownMenu::openMenu, nullptr);
    EXPECT_FALSE (m->isVisible());
    pump();
    EXPECT_EQ (safe.getComponent(), nullptr);
}

TEST_F (DropdownMenuTest, ChoiceCallbackMayOpenAnotherMenu)
{
    auto* first = open ({ parent ("More", numbered (3, 10)), row ("Plain", 1) });
    juce::Component::SafePointer<DropdownMenu> firstAlive (first);

    DropdownMenu* second = nullptr;
    first->onSelect = [&] (int id, bool)
    {
        chosen.push_back (id);
        second = new DropdownMenu();
        second->show ({ 200, 200 }, numbered (2), 1.0f, &container);
    };

    first->setHighlightedItem (0);
    ASSERT_NE (first->submenu, nullptr);
    // Submenu row 1 has id 11. The callback runs inside the submenu's own trigger and opens a
    // second menu there, so closing the first chain must leave the newly registered openMenu
    // alone.
    first->submenu->triggerItem (1); // deletes the submenu that chose

    EXPECT_EQ (chosen, std::vector<int> { 11 });
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (DropdownMenu::openMenu, second);
    EXPECT_EQ (first->submenu, nullptr);

    pump();
    EXPECT_EQ (firstAlive.getComponent(), nullptr);
    EXPECT_EQ (DropdownMenu::openMenu, second);
    EXPECT_TRUE (second->isVisible());
    EXPECT_TRUE (second->isCurrentlyModal (false));
}

TEST_F (DropdownMenuTest, StickyMenuTicksInPlaceAndClosesOnTheSameChoice)
{
    auto* m = new DropdownMenu();
    m->sticky = true;
    m->onSelect = [this] (int id, bool) { chosen.push_back (id); };
    m->show ({ 40, 30 }, numbered (5), 1.0f, &container);

    // In sticky mode, choosing row 2 (id 3) reports it, ticks only that row and keeps the menu
    // open. lastSelectedId remembers it for the next choice.
    m->triggerItem (2);
    EXPECT_EQ (chosen, std::vector<int> { 3 });
    EXPECT_EQ (m->lastSelectedId, 3);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (m->items[(size_t) i].ticked, i == 2) << i;
    EXPECT_EQ (DropdownMenu::openMenu, m);
    EXPECT_TRUE (m->isVisible());

    m->triggerItem (4);
    EXPECT_EQ (chosen, (std::vector<int> { 3, 5 }));
    EXPECT_FALSE (m->items[2].ticked);

    // A second choice of id 5, equal to lastSelectedId, is taken as a request to close rather than
    // a change.
    m->triggerItem (4);
    EXPECT_EQ (chosen, (std::vector<int> { 3, 5 })); // closed without a report
    EXPECT_EQ (DropdownMenu::openMenu, nullptr);
}

TEST_F (DropdownMenuTest, StickyChoiceInASubmenuTicksItsParentAndTheOpenSubmenu)
{
    auto* m = new DropdownMenu();
    m->sticky = true;
    m->onSelect = [this] (int id, bool) { chosen.push_back (id); };
    m->show ({ 40, 30 }, { row ("Off", 1), parent ("Straight", numbered (3, 10)), parent ("Triplet", numbered (3, 20)) },
             1.0f, &container);

    m->setHighlightedItem (1);
    ASSERT_NE (m->submenu, nullptr);
    // Submenu row 2 has id 12. The tick moves off Off onto the parent Straight and onto the chosen
    // row inside the already open submenu, and Triplet stays unticked.
    m->submenu->triggerItem (2);

    EXPECT_EQ (chosen, std::vector<int> { 12 });
    EXPECT_FALSE (m->items[0].ticked);
    EXPECT_TRUE (m->items[1].ticked);
    EXPECT_FALSE (m->items[2].ticked);
    EXPECT_TRUE (m->submenu->items[2].ticked);
    EXPECT_FALSE (m->submenu->items[0].ticked);
}

TEST_F (DropdownMenuTest, TickingByIdReachesAnyDepth)
{
    std::vector<Item> tree { row ("A", 1), parent ("B", { row ("B1", 2), parent ("B2", { row ("B2a", 3) }) }), row ("C", 3) };
    tree[0].ticked = true;

    // Id 3 appears twice, at B, B2, B2a and as C. Every leaf carrying it is ticked, and so is each
    // parent on the way down to one. Everything else is cleared, so A loses its tick and B1 stays
    // off.
    EXPECT_TRUE (DropdownMenu::tickItemsById (tree, 3));
    EXPECT_FALSE (tree[0].ticked);
    EXPECT_TRUE (tree[1].ticked);
    EXPECT_FALSE (tree[1].subItems[0].ticked);
    EXPECT_TRUE (tree[1].subItems[1].ticked);
    EXPECT_TRUE (tree[1].subItems[1].subItems[0].ticked);
    EXPECT_TRUE (tree[2].ticked); // every leaf with the id

    // No leaf has id 99, so the call returns false but still clears every tick, parents included.
    EXPECT_FALSE (DropdownMenu::tickItemsById (tree, 99));
    EXPECT_FALSE (tree[1].ticked);
    EXPECT_FALSE (tree[2].ticked);
}

TEST_F (DropdownMenuTest, WheelScrollsALongListWithinItsEnds)
{
    auto* m = open (numbered (20), { 40, 30 }, 360);
    auto wheel = [m] (float deltaY)
    {
        juce::MouseWheelDetails d {};
        d.deltaY = deltaY;
        m->mouseWheelMove (eventAt (*m, { 50, 50 }), d);
        return m->scrollOffset;
    };

    // The list can move 480 − 360 = 120 pixels. The steps fit 144 pixels per unit of deltaY: 0.25
    // up from 0 is clamped at 0, and 0.25 down gives 36. A large step stops at 120, and 0.5 up
    // from 120 gives 120 − 72 = 48.
    EXPECT_EQ (wheel (0.25f), 0);
    EXPECT_EQ (wheel (-0.25f), 36);
    EXPECT_EQ (wheel (-10.0f), 120);
    EXPECT_EQ (wheel (-0.25f), 120);
    EXPECT_EQ (wheel (0.5f), 48);

    auto* shortMenu = new DropdownMenu();
    m->dismiss();
    shortMenu->show ({ 40, 30 }, numbered (3), 1.0f, &container);
    juce::MouseWheelDetails d {};
    d.deltaY = -1.0f;
    shortMenu->mouseWheelMove (eventAt (*shortMenu, { 50, 50 }), d);
    // Three rows fit without scrolling, so a wheel turn leaves the offset at 0.
    EXPECT_EQ (shortMenu->scrollOffset, 0);
}

TEST_F (DropdownMenuTest, EscapeInASubmenuClosesTheWholeChain)
{
    auto* m = open ({ parent ("More", numbered (3)), row ("Plain", 9) });
    m->setHighlightedItem (0);
    ASSERT_NE (m->submenu, nullptr);
    auto* sub = m->submenu.get();

    const juce::KeyPress shiftEscape (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0);
    // Only a plain Escape is taken. With Shift held, or for any other key, keyPressed returns
    // false and both menus stay as they are.
    EXPECT_FALSE (sub->keyPressed (shiftEscape, sub));
    EXPECT_FALSE (sub->keyPressed (juce::KeyPress ('a'), sub));
    EXPECT_EQ (DropdownMenu::openMenu, m);

    // Escape in the submenu closes its parent as well, releasing the modal state and reporting
    // nothing.
    EXPECT_TRUE (sub->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey), sub));
    EXPECT_EQ (m->submenu, nullptr);
    EXPECT_EQ (DropdownMenu::openMenu, nullptr);
    EXPECT_FALSE (m->isVisible());
    EXPECT_FALSE (m->isCurrentlyModal (false));
    EXPECT_TRUE (chosen.empty());
}

TEST_F (DropdownMenuTest, SubmenuOpensBesideItsRowOrToTheLeftAtTheEdge)
{
    struct Case
    {
        const char* what;
        juce::Point<int> anchor;
        bool toTheLeft;
    };
    const Case cases[] = { { "room on the right", { 40, 30 }, false }, { "at the right edge", { 700, 30 }, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto* m = open ({ row ("Plain", 9), parent ("More", numbered (3)) }, c.anchor);
        m->setHighlightedItem (1);
        ASSERT_NE (m->submenu, nullptr);
        const auto& sub = *m->submenu;
        const int n = m->shadowMargin;
        // With the shadow margins removed, the submenu's face touches its parent's panel edge
        // exactly. It sits on the right when it fits, and on the left when anchored at x 700 in
        // the 800-pixel container.
        const auto subVisible = sub.getBounds().reduced (n);
        const auto panelVisible = m->panelBounds.reduced (n);

        if (c.toTheLeft)
            EXPECT_EQ (subVisible.getRight(), panelVisible.getX());
        else
            EXPECT_EQ (subVisible.getX(), panelVisible.getRight());
        EXPECT_EQ (sub.getY() + n - 2, panelVisible.getY() + m->padding + m->itemHeight); // the row's top, less the gap
        EXPECT_TRUE (m->hitTest (sub.getBounds().getCentreX(), sub.getBounds().getCentreY()));
        m->dismiss();
    }
}

TEST_F (DropdownMenuTest, SubmenuAtTheWindowsScaleAndThemeNeverCoversItsParent)
{
    // The design's theme pads the tick column wider than the default; at 2x everything is twice as wide.
    // The submenu must be measured that way, or it is placed on top of its parent's arrows and shortcuts.
    auto& theme = getMenuTheme();
    theme.itemHeight = 26;
    theme.padding = 6;
    theme.leftPad = 26;
    theme.cornerRadius = 8;
    theme.fontSize = 13.0f;

    const std::vector<Item> rows { parent ("Factory presets", { row ("Chord stabs over a walking bass", 100),
                                                                row ("Init", 101) }),
                                   row ("Copy clip", 1) };
    struct Case
    {
        const char* what;
        float scale;
        bool atRightEdge;
    };
    const Case cases[] = { { "1x, left edge", 1.0f, false }, { "1x, right edge", 1.0f, true },
                           { "2x, left edge", 2.0f, false }, { "2x, right edge", 2.0f, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        container.setBounds (0, 0, juce::roundToInt (800 * c.scale), juce::roundToInt (600 * c.scale));
        auto* m = new DropdownMenu();
        // The anchor sits 4 pixels from one edge of a container scaled with the menu, so the
        // submenu has room on one side only.
        m->show ({ c.atRightEdge ? container.getWidth() - 4 : 4, 30 }, rows, c.scale, &container);
        m->setHighlightedItem (0);
        ASSERT_NE (m->submenu, nullptr);

        const auto& sub = *m->submenu;
        const auto parentPanel = m->panelBounds.reduced (m->shadowMargin);
        const auto subPanel = sub.getBounds().reduced (sub.shadowMargin);
        EXPECT_EQ (sub.scale, c.scale);
        // The submenu takes its parent's scale and applies it to the theme's leftPad: 26 at 1x, 52
        // at 2x.
        EXPECT_EQ (sub.leftPad, juce::roundToInt (26 * c.scale));
        EXPECT_FALSE (subPanel.intersects (parentPanel)) << subPanel.toString() << " over " << parentPanel.toString();
        if (c.atRightEdge)
            EXPECT_EQ (subPanel.getRight(), parentPanel.getX());
        else
            EXPECT_EQ (subPanel.getX(), parentPanel.getRight());
        // Besides not overlapping its parent, the submenu's face must stay inside the container in
        // all four cases.
        EXPECT_TRUE (container.getLocalBounds().contains (subPanel));
        m->dismiss();
        pump();
    }
}

TEST_F (DropdownMenuTest, MenuAboveItsOwnerLeavesTheOwnerForTheSecondPress)
{
    owner.setBounds (40, 560, 150, 30); // too near the bottom for the menu below it
    container.setVisible (true);        // so it finds the component under a point
    const auto ownerCentre = owner.getBounds().getCentre();

    for (const bool withSubmenu : { false, true })
    {
        SCOPED_TRACE (withSubmenu ? "menu with a submenu, spanning the container" : "plain menu");
        DropdownMenu::lastDismissOwner = nullptr;
        auto rows = numbered (5);
        if (withSubmenu)
            rows.push_back (parent ("More", numbered (3, 10)));
        auto* m = new DropdownMenu();
        m->showAt (&owner, rows, 1.0f, &container);

        // The owner sits at y 560 in a 600-pixel container, so the panel opens above it, with its
        // face ending 2 pixels above the owner's top.
        const auto panel = m->panelBounds.reduced (m->shadowMargin) + m->getPosition();
        EXPECT_EQ (panel.getBottom(), owner.getY() - 2);
        EXPECT_FALSE (panel.intersects (owner.getBounds()));
        // A press anywhere on the owner reaches it, not a row, nor the menu's see-through shadow margin.
        EXPECT_EQ (container.getComponentAt (ownerCentre), &owner);
        // One pixel below the owner's top edge is the owner point nearest the panel above it.
        EXPECT_EQ (container.getComponentAt (owner.getPosition() + juce::Point<int> { 10, 1 }), &owner);

        // JUCE hands the press on the blocked owner to the modal menu, which closes and remembers it.
        pointer.anyDownNow = true;
        pointer.position = owner.localPointToGlobal (owner.getLocalBounds().getCentre()).toFloat();
        // The press is simulated by calling inputAttemptWhenModal with anyDownNow set and the
        // pointer over the owner. The menu closes and records the owner whether or not it spans
        // the container.
        m->inputAttemptWhenModal();
        EXPECT_EQ (DropdownMenu::openMenu, nullptr);
        EXPECT_EQ (DropdownMenu::lastDismissOwner, &owner);
        pump();
    }
}

TEST_F (DropdownMenuTest, PointerHeadingForTheSubmenuDoesNotCloseIt)
{
    struct Case
    {
        const char* what;
        juce::Point<float> then; // where the pointer goes after resting on the crossed row
        bool byMouseMove;
        int highlighted;
        bool submenuOpen;
    };
    // Row 0 opens the submenu; rows below are plain. The pointer first rests on row 0 at (60, 48), then
    // moves down-right to (80, 62) on row 1, inside the triangle toward the submenu.
    const Case cases[] = {
        { "straight down onto row 2", { 80, 95 }, true, 2, false },
        { "stops heading there without a move event", { 30, 70 }, false, 1, false },
        { "reaches the submenu", { 0, 0 } /* set below */, false, 0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto* m = open ({ parent ("More", numbered (6, 10)), row ("A", 1), row ("B", 2), row ("C", 3) });

        pointer.position = { 60, 48 };
        m->mouseMove (eventAt (*m, pointer.position));
        ASSERT_EQ (m->highlightedIndex, 0);
        ASSERT_NE (m->submenu, nullptr);

        pointer.position = { 80, 62 };
        m->mouseMove (eventAt (*m, pointer.position));
        // The move from row 0 to row 1 heads toward the submenu, so the switch to row 1 is held as
        // pending. Row 0 stays highlighted with its submenu open, and the timer runs to decide
        // later.
        EXPECT_TRUE (m->pendingSwitch);
        EXPECT_EQ (m->pendingHighlightIndex, 1);
        EXPECT_EQ (m->highlightedIndex, 0);
        EXPECT_NE (m->submenu, nullptr);
        EXPECT_TRUE (m->isTimerRunning());

        m->timerCallback(); // resting counts as aiming
        EXPECT_TRUE (m->pendingSwitch);

        auto target = c.then;
        if (! c.submenuOpen || target == juce::Point<float>())
            target = c.submenuOpen ? m->submenu->getScreenBounds().getCentre().toFloat() : target;
        pointer.position = target;
        if (c.byMouseMove)
            m->mouseMove (eventAt (*m, target));
        else
            m->timerCallback();

        // Every case settles the pending switch and stops the timer. A move onto row 2 switches
        // there and closes the submenu. A tick with the pointer stopped at (30, 70), off the path,
        // applies the held switch to row 1. Reaching the submenu keeps row 0 and its submenu.
        EXPECT_FALSE (m->pendingSwitch);
        EXPECT_EQ (m->highlightedIndex, c.highlighted);
        EXPECT_EQ (m->submenu != nullptr, c.submenuOpen);
        EXPECT_FALSE (m->isTimerRunning());
        m->dismiss();
    }
}

// A busy message thread reads move events late while the timer's pointer is live: a tick can see the
// pointer further along than a move event that is still queued. That event, read afterwards, is an older
// point on the same path toward the submenu, and must not look like the pointer turning away from it.
TEST_F (DropdownMenuTest, MoveReadLateAfterATickStillHeadsForTheSubmenu)
{
    struct Case
    {
        const char* what;
        bool tickSeesPointerInSubmenu; // else the tick sees it further along over the rows
    };
    const Case cases[] = {
        { "the tick sees the pointer nearer the submenu", false },
        { "the tick sees the pointer already in the submenu", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto* m = open ({ parent ("More", numbered (6, 10)), row ("A", 1), row ("B", 2), row ("C", 3) });

        // Rests on row 0 (the submenu opens), then heads down-right onto row 1: the switch waits.
        const juce::Point<float> rest { 60, 48 }, crossed { 80, 62 };
        m->mouseMove (eventAt (*m, rest));
        ASSERT_NE (m->submenu, nullptr);
        m->mouseMove (eventAt (*m, crossed));
        ASSERT_TRUE (m->pendingSwitch);

        // The pointer goes on along a straight line to the submenu's near edge; the move to `late` is
        // read only after a tick has seen the pointer at `live`.
        const auto sub = m->submenu->getBounds().toFloat();
        // The near edge is the submenu's left bound plus its shadow margin, where the visible face
        // starts, at mid height. late lies 30 % of the way there from crossed and still over a
        // row. live lies 60 % of the way, or at the submenu's centre.
        const juce::Point<float> edge { sub.getX() + (float) m->submenu->shadowMargin, sub.getCentreY() };
        const auto late = crossed + (edge - crossed) * 0.3f;
        const auto live = c.tickSeesPointerInSubmenu ? sub.getCentre() : crossed + (edge - crossed) * 0.6f;
        ASSERT_GT (m->itemIndexAt (late.roundToInt()), 0);
        ASSERT_EQ (sub.contains (live), c.tickSeesPointerInSubmenu);

        // The timer reads the global pointer, so live is converted from the menu's local
        // coordinates; the late move event stays local.
        pointer.position = m->localPointToGlobal (live);
        m->timerCallback();
        ASSERT_NE (m->submenu, nullptr);
        m->mouseMove (eventAt (*m, late));

        // The late point lies behind the live one on the same path, so reading it afterwards must
        // not count as turning away from the submenu.
        EXPECT_NE (m->submenu, nullptr) << "the submenu stays open";
        EXPECT_EQ (m->highlightedIndex, 0);
        EXPECT_EQ (m->openSubmenuIndex, 0);

        // The pointer's next events go to the submenu: the menu sees it leave, and the wait ends there.
        m->mouseExit (eventAt (*m, late));
        EXPECT_FALSE (m->pendingSwitch);
        EXPECT_NE (m->submenu, nullptr);
        EXPECT_EQ (m->highlightedIndex, 0);
        m->dismiss();
    }
}

TEST_F (DropdownMenuTest, ClickOnTheOwnerIsRememberedSoItDoesNotReopen)
{
    struct Case
    {
        const char* what;
        bool sticky, buttonDown, onOwner;
        bool closes, remembered;
    };
    const Case cases[] = {
        { "click on the owner", false, true, true, true, true },
        { "click elsewhere", false, true, false, true, false },
        { "sticky, wheel without a press", true, false, true, false, false },
        { "sticky, real click on the owner", true, true, true, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DropdownMenu::lastDismissOwner = nullptr;
        auto* m = new DropdownMenu();
        m->sticky = c.sticky;
        m->showAt (&owner, numbered (3), 1.0f, &container);

        // A press elsewhere closes a plain menu without recording an owner. With anyDownNow false,
        // the wheel case, a sticky menu ignores the input, while a real press on the owner closes
        // even a sticky menu. When the owner is recorded, lastDismissTime is at or after the time
        // read just before.
        pointer.anyDownNow = c.buttonDown;
        pointer.position = c.onOwner ? owner.getScreenBounds().getCentre().toFloat() : juce::Point<float> { 700, 500 };
        const double before = juce::Time::getMillisecondCounterHiRes();
        m->inputAttemptWhenModal();

        EXPECT_EQ (DropdownMenu::openMenu == nullptr, c.closes);
        EXPECT_EQ (DropdownMenu::lastDismissOwner == &owner, c.remembered);
        if (c.remembered)
        {
            EXPECT_GE (DropdownMenu::lastDismissTime, before);
        }
        if (! c.closes)
            m->dismiss();
        pump();
    }
}

TEST_F (DropdownMenuTest, FocusLossClosesOnlyANonStickyRoot)
{
    auto* plain = open (numbered (3));
    // A plain root menu closes when it loses focus. A sticky one stays open, and so does a submenu
    // of a sticky menu.
    plain->focusLost (juce::Component::focusChangedDirectly);
    EXPECT_EQ (DropdownMenu::openMenu, nullptr);

    auto* sticky = new DropdownMenu();
    sticky->sticky = true;
    sticky->show ({ 40, 30 }, { parent ("More", numbered (3)) }, 1.0f, &container);
    sticky->focusLost (juce::Component::focusChangedDirectly);
    EXPECT_EQ (DropdownMenu::openMenu, sticky);

    sticky->setHighlightedItem (0);
    ASSERT_NE (sticky->submenu, nullptr);
    sticky->submenu->focusLost (juce::Component::focusChangedDirectly);
    EXPECT_NE (sticky->submenu, nullptr);
    EXPECT_TRUE (sticky->submenu->isVisible());
}

// Puts a window on the shared display, so it runs with the window suites, one at a time.
class DropdownMenuTemporaryWindow : public DropdownMenuTest
{
};

TEST_F (DropdownMenuTemporaryWindow, WithoutAContainerTheMenuIsItsOwnTemporaryWindow)
{
    auto* m = new DropdownMenu();
    // With a null container the menu goes on the desktop itself. Its screen position is the anchor
    // less the 16-pixel margin, 2 pixels lower: (300 − 16, 200 − 16 + 2) = (284, 186). It is 100 +
    // 32 wide and 3 × 24 + 8 + 32 = 112 high.
    m->show ({ 300, 200 }, numbered (3), 1.0f, nullptr);

    EXPECT_TRUE (m->isOnDesktop());
    EXPECT_EQ (m->getScreenBounds(), (juce::Rectangle<int> { 284, 186, 132, 112 }));
    EXPECT_EQ (m->panelBounds, (juce::Rectangle<int> { 0, 0, 132, 112 }));
    ASSERT_NE (m->getPeer(), nullptr);
    EXPECT_NE (m->getPeer()->getStyleFlags() & juce::ComponentPeer::windowIsTemporary, 0);

    m->dismiss();
    // Dismissing takes it off the desktop straight away, with no pump needed.
    EXPECT_FALSE (m->isOnDesktop());
}

TEST (DropdownMenuDesign, MenuAndSubmenuAt2xInTheDesignsLook)
{
    // The design's window at twice its size, a menu opened from the control at its top-right corner: the
    // submenu has no room on the right and must open on the left, clear of its parent, with the design's
    // theme and fonts. The snapshot is kept for a person to look at.
    const auto themeBefore = getMenuTheme();
    // Loading the design sets the menu theme that later tests would see, which is why the theme is
    // saved first and put back at the end.
    FigmaRenderer renderer;
    ASSERT_TRUE (renderer.load());
    constexpr float scale = 2.0f;

    juce::Component window;
    window.setBounds (0, 0, juce::roundToInt (renderer.designWidth * scale), juce::roundToInt (renderer.designHeight * scale));
    window.addAndMakeVisible (renderer.rootComponent);
    // The root is scaled by a transform rather than resized, so the design's coordinates stay as
    // they are while the window is twice as big; the menu is given the same scale.
    renderer.rootComponent.setTransform (juce::AffineTransform::scale (scale));
    auto* owner = renderer.findElement ("add_keyboard");
    ASSERT_NE (owner, nullptr);

    Item layouts;
    layouts.text = "Layouts";
    layouts.shortcut = "Ctrl+L";
    layouts.subItems = { row ("Two layers stacked above the main keyboard", 10), row ("One layer", 11) };
    layouts.subItems[1].ticked = true;
    auto* menu = new DropdownMenu();
    menu->showAt (owner, { row ("Add a layer", 1), layouts, row ("Remove the top layer", 2) }, scale, &window);
    menu->setHighlightedItem (1);
    ASSERT_NE (menu->submenu, nullptr);

    const auto parentPanel = menu->panelBounds.reduced (menu->shadowMargin);
    const auto subPanel = menu->submenu->getBounds().reduced (menu->submenu->shadowMargin);
    // The owner is at the top-right, so the submenu has no room on the right and its face ends
    // exactly at the parent's left edge.
    EXPECT_EQ (subPanel.getRight(), parentPanel.getX());
    EXPECT_TRUE (window.getLocalBounds().contains (subPanel));

    const auto shot = window.createComponentSnapshot (window.getLocalBounds());
    vexillo::test::saveSnapshot (shot, "dropdown-menu-2x.png");

    menu->dismiss();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    // Detaching the root and restoring the theme leave nothing of this test in the renderer or the
    // shared menu theme.
    window.removeAllChildren();
    getMenuTheme() = themeBefore;
}
