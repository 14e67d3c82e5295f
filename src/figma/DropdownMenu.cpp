/*
 * A theme-drawn popup menu component. Opening measures the rows and places the panel in one of
 * three ways: a submenu is placed beside its parent inside the root menu, a menu with a container
 * is placed in that container, and any other menu gets a temporary desktop window of its own. Only
 * the root menu goes modal and records itself in openMenu; submenus are children of the root and
 * chain through parentMenu. Highlighting a row with sub-items opens its submenu, and an aiming
 * triangle delays closing it while the pointer heads there. One timer serves two jobs, following a
 * press held since opening and deciding a pending switch. Triggering a row either ticks it and
 * stays open (sticky) or dismisses everything and calls onSelect.
 */
#include "figma/DropdownMenu.h"

#include <algorithm>
#include <cmath>

// The root menu currently open, or null; it is cleared on dismiss and on destruction, so it never
// outlives its menu.
DropdownMenu* DropdownMenu::openMenu = nullptr;
// The owner and the time of the last dismissal by a press on that owner, both set in
// inputAttemptWhenModal.
juce::Component* DropdownMenu::lastDismissOwner = nullptr;
double DropdownMenu::lastDismissTime = 0.0;
// Every pointer poll in this class reads through this pointer, which defaults to the system's
// pointer state.
vexillo::platform::PointerState* DropdownMenu::pointerState = &vexillo::platform::systemPointerState();

namespace
{
// Design pixels unless stated.
constexpr float separatorInset = 4.0f;
constexpr float submenuArrowInset = 12.0f;
constexpr float labelRightMargin = 8.0f;
constexpr float hoverCorner = 4.0f;
constexpr float scrollbarInset = 2.0f;
constexpr float arrowStrokePx = 1.5f; // physical pixels, not scaled
constexpr float shortcutAlpha = 0.55f;

// Measuring and drawing both use this label, so the widths they see agree.
juce::String labelOf (const DropdownMenu::Item& item)
{
    return item.prefix.isNotEmpty() ? item.prefix + "  " + item.text : item.text;
}

// Measures the whole string, trailing whitespace included, from its glyph bounding box.
float stringWidth (const juce::Font& font, const juce::String& s)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, s, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}
} // namespace

DropdownMenu::DropdownMenu() = default;

// Clears the static pointer so it never names a destroyed menu.
DropdownMenu::~DropdownMenu()
{
    if (openMenu == this)
        openMenu = nullptr;

    submenu.reset();
    openSubmenuIndex = -1;
}

//==============================================================================================================
// Sizes and showing

juce::Font DropdownMenu::menuFont() const
{
    // The font height follows the theme size times the display scale, so the text scales with the
    // rows.
    const auto& theme = getMenuTheme();
    juce::Font font = theme.typeface != nullptr ? juce::Font (theme.typeface) : juce::Font();
    return font.withHeight (theme.fontSize * scale).withStyle (juce::Font::plain);
}

int DropdownMenu::measureItemWidth (const Item& item) const
{
    const auto font = menuFont();
    // -1 tells rowWidth that the row has no shortcut.
    const float shortcutWidth = item.shortcut.isNotEmpty() ? stringWidth (font, item.shortcut) : -1.0f;
    return MenuGeometry::rowWidth (stringWidth (font, labelOf (item)), shortcutWidth, ! item.subItems.empty(), leftPad, scale);
}

// Separators do not count; a list with no other rows gives 0.
int DropdownMenu::widestRow (const std::vector<Item>& rows) const
{
    int widest = 0;
    for (const auto& item : rows)
        if (! item.isSeparator)
            widest = std::max (widest, measureItemWidth (item));
    return widest;
}

int DropdownMenu::rowHeight (const Item& item) const { return item.isSeparator ? separatorHeight : itemHeight; }

std::vector<MenuGeometry::Row> DropdownMenu::rowGeometry() const
{
    std::vector<MenuGeometry::Row> rows;
    rows.reserve (items.size());
    for (const auto& item : items)
        rows.push_back ({ rowHeight (item), item.isSeparator });
    return rows;
}

// The top of the first row in this component's coordinates, before scrolling.
int DropdownMenu::listTop() const { return panelBounds.getY() + shadowMargin + padding; }

bool DropdownMenu::hasSubItems (int index) const
{
    return juce::isPositiveAndBelow (index, (int) items.size()) && ! items[(size_t) index].subItems.empty();
}

DropdownMenu& DropdownMenu::root()
{
    auto* menu = this;
    while (menu->parentMenu != nullptr)
        menu = menu->parentMenu;
    return *menu;
}

// Clipped to the component, because panelBounds may lie anywhere inside a menu that covers its
// container.
void DropdownMenu::repaintPanel() { repaint (panelBounds.getIntersection (getLocalBounds())); }

void DropdownMenu::showAt (juce::Component* ownerToUse, const std::vector<Item>& rows, float scaleToUse,
                           juce::Component* containerToUse)
{
    // The anchor is the owner's bottom-left corner on screen; the owner's top is passed on so the
    // menu can open above the owner. Without an owner, the anchor is the origin.
    owner = ownerToUse;
    juce::Point<int> anchor;
    int ownerTop = 0;
    if (owner != nullptr)
    {
        const auto onScreen = owner->localAreaToGlobal (owner->getLocalBounds());
        anchor = { onScreen.getX(), onScreen.getBottom() };
        ownerTop = onScreen.getY();
    }
    open (anchor, owner != nullptr ? ownerTop : anchor.y, rows, scaleToUse, containerToUse);
}

void DropdownMenu::show (juce::Point<int> anchorOnScreen, const std::vector<Item>& rows, float scaleToUse,
                         juce::Component* containerToUse)
{
    open (anchorOnScreen, anchorOnScreen.y, rows, scaleToUse, containerToUse);
}

// Copies the scaled theme metrics into the members that paint, hit testing and placement read.
MenuGeometry::Metrics DropdownMenu::applyMetrics (float scaleToUse)
{
    scale = scaleToUse;
    const auto metrics = MenuGeometry::scaleMetrics (getMenuTheme(), scale);
    itemHeight = metrics.itemHeight;
    separatorHeight = metrics.separatorHeight;
    padding = metrics.padding;
    leftPad = metrics.leftPad;
    cornerRadius = metrics.cornerRadius;
    shadowMargin = metrics.shadowMargin;
    return metrics;
}

void DropdownMenu::open (juce::Point<int> anchorOnScreen, int openAboveYOnScreen, const std::vector<Item>& rows,
                         float scaleToUse, juce::Component* containerToUse)
{
    // Each open starts with no highlight, no open submenu and no scroll.
    items = rows;
    container = containerToUse;
    highlightedIndex = -1;
    openSubmenuIndex = -1;
    scrollOffset = 0;

    const auto metrics = applyMetrics (scaleToUse);

    contentHeight = 0;
    for (const auto& item : items)
        contentHeight += rowHeight (item);

    const auto size = MenuGeometry::measure (widestRow (items), minWidth, maxHeight, contentHeight, metrics, scale);
    visibleHeight = size.visibleHeight;

    // A submenu becomes a child of the root, so it is placed in the root's coordinates and its own
    // bounds are the whole panel.
    if (isSubmenu)
    {
        auto& top = root();
        const auto p = top.getLocalPoint (nullptr, anchorOnScreen);
        const auto placed = MenuGeometry::placeSubmenuBeside (parentPanelLeft, parentPanelRight, p.y, size, top.getWidth(),
                                                              top.getHeight(), metrics, scale);
        visibleHeight = placed.visibleHeight;
        panelBounds = placed.bounds.withZeroOrigin();
        setOpaque (false);
        setBounds (placed.bounds);
        top.addAndMakeVisible (this);
    }
    else if (container != nullptr)
    {
        // Submenus hang on the root and are clipped to it, so a menu with sub-items covers its
        // whole container. In that case panelBounds is the placed panel in container coordinates,
        // which here equal local ones.
        coversContainer = std::any_of (items.begin(), items.end(), [] (const Item& i) { return ! i.subItems.empty(); });
        const auto p = container->getLocalPoint (nullptr, anchorOnScreen);
        const auto aboveY = container->getLocalPoint (nullptr, juce::Point<int> { anchorOnScreen.x, openAboveYOnScreen }).y;
        const auto placed = MenuGeometry::placeInContainer (p, aboveY, size, container->getWidth(), container->getHeight(),
                                                            metrics, scale);
        visibleHeight = placed.visibleHeight;

        if (coversContainer)
        {
            setBounds (container->getLocalBounds());
            panelBounds = placed.bounds;
        }
        else
        {
            setBounds (placed.bounds);
            panelBounds = placed.bounds.withZeroOrigin();
        }
        setOpaque (false);
        container->addAndMakeVisible (this);
    }
    else
    {
        // The shadow margin is subtracted so that the visible panel's corner, not the shadow's,
        // lands at the anchor, shifted down by the gap.
        const auto gap = MenuGeometry::anchorGap (scale);
        const juce::Rectangle<int> onScreen { anchorOnScreen.x - shadowMargin, anchorOnScreen.y - shadowMargin + gap,
                                              size.width, size.height };
        panelBounds = onScreen.withZeroOrigin();
        setOpaque (false);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        setBounds (onScreen);
        setVisible (true);
    }

    // A menu in a container that is not on screen (a hidden editor) cannot take the keyboard focus.
    const bool canTakeFocus = isShowing();
    toFront (canTakeFocus);

    // When the rows overflow, the list scrolls to centre the first ticked leaf row; with no such
    // row, chosen stays -1.
    if (visibleHeight < contentHeight)
    {
        int chosen = -1;
        for (size_t i = 0; i < items.size() && chosen < 0; ++i)
            if (items[i].ticked && ! items[i].isSeparator && items[i].subItems.empty())
                chosen = (int) i;
        scrollOffset = MenuGeometry::scrollOffsetToCentre (rowGeometry(), chosen, visibleHeight, contentHeight, itemHeight);
    }

    setWantsKeyboardFocus (true);
    if (canTakeFocus)
        grabKeyboardFocus();
    // The menu listens to its own keys through keyPressed.
    addKeyListener (this);

    // Only the root goes modal; submenus receive input through it.
    if (! isSubmenu)
    {
        openMenu = this;
        enterModalState (canTakeFocus, nullptr, true);

        // Opened by a press that is still held: follow it, so sliding onto a row and releasing chooses it.
        if (pointerState->isLeftButtonDown())
        {
            buttonHeldSinceOpen = true;
            buttonWasDown = true;
            // The timer drives pollPressFromOwner until the button is released.
            startTimer (pollIntervalMs);
        }
    }
}

void DropdownMenu::showSubmenu (int index)
{
    // Showing the same index again does nothing; a different index first closes the old submenu.
    if (index == openSubmenuIndex)
        return;

    closeSubmenu();

    if (! hasSubItems (index))
        return;

    openSubmenuIndex = index;
    submenu = std::make_unique<DropdownMenu>();
    submenu->isSubmenu = true;
    submenu->parentMenu = this;
    submenu->maxHeight = maxHeight;

    const auto& rows = items[(size_t) index].subItems;

    // The row's top in this menu's coordinates, scroll included; the submenu's anchor is the
    // visible panel's right edge at that height.
    int rowTop = panelBounds.getY() + shadowMargin + padding - scrollOffset;
    for (int i = 0; i < index; ++i)
        rowTop += rowHeight (items[(size_t) i]);

    // The side is chosen when the submenu is shown, from its size at this scale and theme.
    auto& top = root();
    const auto anchor = localPointToGlobal (juce::Point<int> { panelBounds.getRight() - shadowMargin, rowTop });
    // The parent panel's visible edges, in root coordinates, let the submenu open on either side.
    submenu->parentPanelLeft = top.getLocalPoint (this, juce::Point<int> { panelBounds.getX() + shadowMargin, 0 }).x;
    submenu->parentPanelRight = top.getLocalPoint (this, juce::Point<int> { panelBounds.getRight() - shadowMargin, 0 }).x;

    submenu->show (anchor, rows, scale, container);
}

void DropdownMenu::closeSubmenu()
{
    if (submenu != nullptr)
    {
        // The submenu is dismissed first, so its timer, key listener and nested submenus are
        // undone before it is deleted.
        submenu->dismiss();
        submenu.reset();
    }
    openSubmenuIndex = -1;
}

void DropdownMenu::dismiss()
{
    // Dismissing hides the menu but does not delete it; a submenu is deleted only by its parent's
    // closeSubmenu.
    buttonHeldSinceOpen = false;
    pendingSwitch = false;
    pendingHighlightIndex = -1;
    stopTimer();

    closeSubmenu();

    removeKeyListener (this);
    if (openMenu == this)
        openMenu = nullptr;

    if (! isSubmenu && isCurrentlyModal (false))
        exitModalState (0);

    setVisible (false);
    if (isOnDesktop())
        removeFromDesktop();
}

void DropdownMenu::dismissAll() { root().dismiss(); }

//==============================================================================================================
// Interaction

int DropdownMenu::itemIndexAt (juce::Point<int> p) const
{
    // Only the area inside the shadow margin and the padding counts as a row.
    const int n = shadowMargin;
    return MenuGeometry::rowIndexAt (rowGeometry(), p, listTop(), scrollOffset, visibleHeight,
                                     panelBounds.getX() + n + padding, panelBounds.getRight() - n - padding);
}

juce::Rectangle<int> DropdownMenu::submenuBoundsHere (const DropdownMenu& sub) const
{
    // Submenus hang on the root menu; for the root this is the identity.
    return getLocalArea (sub.getParentComponent(), sub.getBounds());
}

// The apex is the last pointer position and the base is the submenu's visible left edge; with no
// submenu, it gives false.
bool DropdownMenu::isAimingAtSubmenu (juce::Point<float> p) const
{
    if (submenu == nullptr)
        return false;

    const auto sb = submenuBoundsHere (*submenu).toFloat();
    const float edgeX = sb.getX() + (float) submenu->shadowMargin;
    return MenuGeometry::isInsideAimingTriangle (lastMousePos, { edgeX, sb.getY() }, { edgeX, sb.getBottom() }, p);
}

void DropdownMenu::setHighlightedItem (int index)
{
    // Uses the live pointer position as the point to test against the aiming triangle.
    highlightAt (index, getLocalPoint (nullptr, pointerState->screenPosition()));
}

void DropdownMenu::highlightAt (int index, juce::Point<float> pointer)
{
    if (openSubmenuIndex >= 0 && submenu != nullptr && index != openSubmenuIndex)
    {
        // Crossing other rows on the way to the open submenu must not close it: wait while the pointer
        // keeps heading for it.
        if (isAimingAtSubmenu (pointer))
        {
            // Only the latest row is kept; the timer starts only once per wait.
            pendingHighlightIndex = index;
            if (! pendingSwitch)
            {
                pendingSwitch = true;
                startTimer (pollIntervalMs);
            }
            return;
        }
        cancelPendingSwitch();
    }
    else if (pendingSwitch)
    {
        cancelPendingSwitch();
    }

    highlightedIndex = index;
    repaintPanel();

    // Highlighting a leaf row, or -1, closes any open submenu.
    if (hasSubItems (index))
        showSubmenu (index);
    else if (submenu != nullptr)
        closeSubmenu();
}

// The timer is shared, so it keeps running while a held press is still being followed.
void DropdownMenu::cancelPendingSwitch()
{
    pendingSwitch = false;
    pendingHighlightIndex = -1;
    if (! buttonHeldSinceOpen)
        stopTimer();
}

// A parent row is ticked when any row below it is, and separators are always unticked. For
// example, id 5 inside row 2's submenu ticks that subitem and row 2, and nothing else.
bool DropdownMenu::tickItemsById (std::vector<Item>& rows, int id)
{
    bool any = false;
    for (auto& item : rows)
    {
        if (item.isSeparator)
        {
            item.ticked = false;
            continue;
        }
        item.ticked = item.subItems.empty() ? item.id == id : tickItemsById (item.subItems, id);
        any = any || item.ticked;
    }
    return any;
}

void DropdownMenu::triggerItem (int index)
{
    if (! juce::isPositiveAndBelow (index, (int) items.size()))
        return;

    const auto& item = items[(size_t) index];
    // Separators, disabled rows and rows that only open a submenu cannot be chosen.
    if (item.isSeparator || ! item.enabled || ! item.subItems.empty())
        return;

    const int id = item.id;
    auto& top = root();

    // A sticky menu stays open: choosing the ticked id again closes it; any other id ticks the new
    // row and reports it with false.
    if (top.sticky)
    {
        if (id == top.lastSelectedId)
        {
            top.dismiss();
            return;
        }

        top.lastSelectedId = id;
        tickItemsById (top.items, id);
        top.repaintPanel();
        if (top.submenu != nullptr && top.hasSubItems (top.openSubmenuIndex))
        {
            // A submenu holds its own copy of the rows, so the new ticks are copied into it.
            top.submenu->items = top.items[(size_t) top.openSubmenuIndex].subItems;
            top.submenu->repaint();
        }
        if (top.onSelect)
            top.onSelect (id, false);
        return;
    }

    // Dismissing the root deletes this menu when it is a submenu, and the callback may open a new menu:
    // take the callback out first and touch no member afterwards.
    auto callback = std::move (top.onSelect);
    top.onSelect = nullptr;
    top.dismiss();
    if (callback)
        callback (id, false);
}

void DropdownMenu::mouseMove (const juce::MouseEvent& e)
{
    const int i = itemIndexAt (e.getPosition());
    if (i != highlightedIndex)
        highlightAt (i, e.position); // the old lastMousePos is still the apex here
    lastMousePos = e.position;
}

void DropdownMenu::mouseExit (const juce::MouseEvent&)
{
    // While a submenu shows, the parent row keeps its highlight after the pointer leaves.
    cancelPendingSwitch();
    if (submenu != nullptr && submenu->isVisible())
        return;

    highlightedIndex = -1;
    repaintPanel();
}

void DropdownMenu::mouseDown (const juce::MouseEvent& e)
{
    // A press outside the visible panel closes a root menu; submenus leave this to the root.
    if (! visiblePanel().contains (e.getPosition()) && ! isSubmenu)
        dismiss();
}

// Releasing over no row gives -1, which triggerItem ignores.
void DropdownMenu::mouseUp (const juce::MouseEvent& e) { triggerItem (itemIndexAt (e.getPosition())); }

void DropdownMenu::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (visibleHeight >= contentHeight)
        return;

    // Wheel scrolling does nothing when every row already fits.
    scrollOffset = MenuGeometry::scrollOffsetAfterWheel (scrollOffset, wheel.deltaY, itemHeight, visibleHeight, contentHeight);
    repaintPanel();
}

bool DropdownMenu::hitTest (int x, int y)
{
    // The shadow margin is see-through, and so is it for the pointer: it overlaps the owner (by the margin
    // less the gap), and a press there must reach the owner to close the menu.
    if (visiblePanel().contains (x, y))
        return true;

    // Submenus are children of the root; the component under them must report them, or JUCE would
    // never look inside.
    for (auto* sub = submenu.get(); sub != nullptr; sub = sub->submenu.get())
        if (sub->isVisible() && getLocalArea (sub, sub->visiblePanel()).contains (x, y))
            return true;

    return false;
}

// The panel less its shadow margin, the part that is drawn as the menu.
juce::Rectangle<int> DropdownMenu::visiblePanel() const { return panelBounds.reduced (shadowMargin); }

void DropdownMenu::inputAttemptWhenModal()
{
    // A sticky menu ignores modal input attempts unless a button is down at that moment.
    if (sticky && ! pointerState->isAnyButtonDownNow())
        return;

    // When the pointer is over the owner, the owner and the time are recorded before dismissing.
    if (owner != nullptr)
    {
        const auto ownerOnScreen = owner->localAreaToGlobal (owner->getLocalBounds());
        if (ownerOnScreen.contains (pointerState->screenPosition().roundToInt()))
        {
            lastDismissOwner = owner;
            lastDismissTime = juce::Time::getMillisecondCounterHiRes();
        }
    }
    dismiss();
}

void DropdownMenu::focusLost (juce::Component::FocusChangeType)
{
    // Focus moving into the open submenu, or into anything inside it, keeps this menu open.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (submenu != nullptr && focused != nullptr && (focused == submenu.get() || submenu->isParentOf (focused)))
        return;

    // Submenus and sticky menus stay open when they lose focus.
    if (! isSubmenu && ! sticky)
        dismiss();
}

bool DropdownMenu::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    const auto mods = key.getModifiers();
    // Only plain Escape is consumed; every other key, and Escape with Shift, Ctrl or Alt, passes
    // on.
    if (key.getKeyCode() != juce::KeyPress::escapeKey || mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;

    // Escape from a submenu deletes this menu on the way: nothing may follow.
    if (isSubmenu)
        dismissAll();
    else
        dismiss();
    return true;
}

bool DropdownMenu::keyStateChanged (bool, juce::Component*) { return false; }

// Each poll may end its own job; the timer stops once neither job is left.
void DropdownMenu::timerCallback()
{
    if (buttonHeldSinceOpen)
    {
        pollPressFromOwner();
        if (! buttonHeldSinceOpen && ! pendingSwitch)
            return;
    }

    if (pendingSwitch)
        pollPendingSwitch();

    if (! buttonHeldSinceOpen && ! pendingSwitch)
        stopTimer();
}

// m is the row under the pointer in this menu and u the row in the submenu, or -1.
void DropdownMenu::pollPressFromOwner()
{
    const bool down = pointerState->isLeftButtonDown();
    const auto screen = pointerState->screenPosition();
    const auto here = getLocalPoint (nullptr, screen);
    const int m = itemIndexAt (here.roundToInt());
    int u = -1;

    bool overSubmenu = false;
    if (submenu != nullptr && submenu->isVisible())
    {
        u = submenu->itemIndexAt (submenu->getLocalPoint (nullptr, screen).roundToInt());
        // Separators, padding and the rest of the submenu's screen bounds also count as being over
        // it.
        overSubmenu = u >= 0 || submenu->getScreenBounds().contains (screen.roundToInt());
    }

    // Over the submenu, its parent row stays highlighted, and the submenu's row is set directly,
    // without highlightAt, so no nested submenu opens.
    if (overSubmenu)
    {
        cancelPendingSwitch();
        if (highlightedIndex != openSubmenuIndex)
        {
            highlightedIndex = openSubmenuIndex;
            repaintPanel();
        }
        if (u >= 0 && u != submenu->highlightedIndex)
        {
            submenu->highlightedIndex = u;
            submenu->repaint();
        }
    }
    else
    {
        u = -1;
        if (m != highlightedIndex)
            highlightAt (m, here);
    }
    lastMousePos = here;

    // A release is a change from down at the last poll to up now.
    if (buttonWasDown && ! down)
    {
        // Released: choose the row under the pointer; released elsewhere, the menu stays open for clicks.
        buttonHeldSinceOpen = false;
        if (u >= 0)
            submenu->triggerItem (u);
        else if (m >= 0)
            triggerItem (m);
        if (! pendingSwitch)
            stopTimer();
        return;
    }

    buttonWasDown = down;
    // The button was already up at the last poll, so following stops.
    if (! down)
    {
        buttonHeldSinceOpen = false;
        if (! pendingSwitch)
            stopTimer();
    }
}

void DropdownMenu::pollPendingSwitch()
{
    // The live pointer decides here, but the apex stays where this menu's own move events left it (they
    // keep it following the pointer). The live position runs ahead of move events a busy message thread
    // has not read yet; taken as the apex, it would make the next of those, an older point on the same
    // path, look like a turn away from the submenu, and close it under a pointer heading there.
    const auto screen = pointerState->screenPosition();
    const auto p = getLocalPoint (nullptr, screen);

    // The pointer has reached the submenu, so the pending switch is dropped and the submenu stays
    // open.
    if (submenu != nullptr && submenu->isVisible() && submenu->getScreenBounds().contains (screen.roundToInt()))
    {
        cancelPendingSwitch();
        return;
    }

    if (isAimingAtSubmenu (p))
        return; // still heading there: keep waiting

    // The pointer turned away, so the stored row is applied; -1 clears the highlight and closes
    // the submenu.
    const int b = pendingHighlightIndex;
    cancelPendingSwitch();
    highlightedIndex = b;
    repaintPanel();
    if (hasSubItems (b))
        showSubmenu (b);
    else
        closeSubmenu();
}

//==============================================================================================================
// Drawing

void DropdownMenu::paint (juce::Graphics& g)
{
    const auto& theme = getMenuTheme();
    const int n = shadowMargin;
    const auto px = panelBounds.getX(), py = panelBounds.getY(), pw = panelBounds.getWidth(), ph = panelBounds.getHeight();

    // Shadow layers are drawn first and the panel is drawn over them.
    for (const auto& layer : MenuGeometry::shadowLayers (panelBounds, n, cornerRadius))
    {
        g.setColour (juce::Colours::black.withAlpha (layer.alpha));
        g.fillRoundedRectangle (layer.area, layer.cornerRadius);
    }

    const juce::Rectangle<int> inner { px + n, py + n, pw - 2 * n, ph - 2 * n };
    g.setColour (theme.bg);
    g.fillRoundedRectangle (inner.toFloat(), (float) cornerRadius);

    g.setColour (theme.border);
    // The half-pixel offset puts the one-pixel stroke on pixel centres; max keeps the sizes
    // non-negative.
    g.drawRoundedRectangle ((float) (px + n) + 0.5f, (float) (py + n) + 0.5f, (float) std::max (0, pw - 2 * n - 1),
                            (float) std::max (0, ph - 2 * n - 1), (float) cornerRadius, 1.0f);

    {
        juce::Graphics::ScopedSaveState saved (g);
        const int top = listTop();
        // Rows are clipped to the visible list height, so rows that are scrolled part way out
        // never draw over the padding.
        g.reduceClipRegion (px + n, top, pw - 2 * n, visibleHeight);
        const auto font = menuFont();
        g.setFont (font);

        int y = top - scrollOffset;
        for (size_t i = 0; i < items.size(); ++i)
        {
            const int h = rowHeight (items[i]);
            if (top < y + h && y < top + visibleHeight) // rows outside the viewport cost nothing
                paintRow (g, items[i], (int) i, y, font);
            y += h;
        }
    }

    if (visibleHeight < contentHeight)
        paintScrollbar (g);
}

void DropdownMenu::paintRow (juce::Graphics& g, const Item& item, int index, int y, const juce::Font& font)
{
    const auto& theme = getMenuTheme();
    const int n = shadowMargin;
    const auto px = panelBounds.getX(), pw = panelBounds.getWidth();
    auto scaled = [this] (float v) { return juce::roundToInt (v * scale); };

    if (item.isSeparator)
    {
        g.setColour (theme.border);
        // The separator is a one-pixel line across the middle of its row, inset on both sides.
        g.fillRect (juce::Rectangle<int> { px + n + scaled (separatorInset), y + separatorHeight / 2,
                                           pw - 2 * n - scaled (2.0f * separatorInset), 1 });
        return;
    }

    const int rx = px + n + padding;
    const int rw = pw - 2 * (n + padding);

    juce::Colour textColour;
    // Disabled rows never show the hover background.
    if (index == highlightedIndex && item.enabled)
    {
        g.setColour (theme.hoverBg);
        g.fillRoundedRectangle (juce::Rectangle<int> { rx, y, rw, itemHeight }.toFloat(), hoverCorner * scale);
        textColour = theme.hoverText;
    }
    else
    {
        textColour = item.enabled ? theme.text : theme.disabledText;
    }
    g.setColour (textColour);

    if (item.ticked)
        paintTick (g, { rx, y, leftPad, itemHeight }, font);

    if (! item.subItems.empty())
    {
        // The arrow's size follows the font's ascent; its stroke width is in physical pixels.
        const float k = font.getAscent();
        const float ax = (float) (rx + rw - scaled (submenuArrowInset));
        const float cy = (float) y + (float) itemHeight / 2.0f;
        juce::Path arrow;
        arrow.startNewSubPath (ax, cy - 0.25f * k);
        arrow.lineTo (ax + 0.3f * k, cy);
        arrow.lineTo (ax, cy + 0.25f * k);
        g.strokePath (arrow, juce::PathStrokeType (arrowStrokePx, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    const int x0 = rx + leftPad;
    // The label width is what remains after the tick column and the right margin, and 0 when no
    // room is left.
    int tw = rw - leftPad < 1 ? 0 : std::max (0, rw - leftPad - scaled (labelRightMargin));

    if (item.shortcut.isNotEmpty())
    {
        // With a shortcut, a row that has a submenu keeps the shortcut clear of the arrow.
        if (! item.subItems.empty())
            tw -= std::min (tw, scaled (submenuArrowInset));
        // One pixel wider than its rounded-up width.
        const int sw = (int) std::ceil (stringWidth (font, item.shortcut)) + 1;
        const int cw = std::min (tw, sw);

        auto shortcutColour = textColour;
        // For example, alpha 255 times 0.55 gives 140; a disabled shortcut keeps the disabled
        // colour unchanged.
        if (item.enabled)
            shortcutColour = textColour.withAlpha ((juce::uint8) std::min (255, juce::roundToInt (textColour.getAlpha() * shortcutAlpha)));
        g.setColour (shortcutColour);
        g.drawText (item.shortcut, juce::Rectangle<int> { x0 + tw - cw, y, cw, itemHeight }, juce::Justification (34), false);

        // The label loses the shortcut's width and the gap; min keeps tw from going below 0.
        tw -= cw;
        tw -= std::min (tw, scaled (MenuGeometry::shortcutGap));
        g.setColour (textColour);
    }

    // Unlike the shortcut, the label is cut with an ellipsis when it does not fit.
    g.drawText (labelOf (item), juce::Rectangle<int> { x0, y, tw, itemHeight }, juce::Justification (33), true);
}

void DropdownMenu::paintTick (juce::Graphics& g, juce::Rectangle<int> column, const juce::Font& font) const
{
    // The design's font has no check-mark glyph, so the tick is a stroked path sized like one: about the
    // font's cap height, centred in the tick column.
    const float size = font.getAscent() * 0.62f;
    const auto box = juce::Rectangle<float> (size, size).withCentre (column.toFloat().getCentre());

    juce::Path tick;
    tick.startNewSubPath (box.getX(), box.getY() + size * 0.55f);
    tick.lineTo (box.getX() + size * 0.36f, box.getBottom() - size * 0.08f);
    tick.lineTo (box.getRight(), box.getY() + size * 0.08f);

    // The stroke is at least one pixel at any scale.
    const float thickness = std::max (1.0f, 1.5f * scale);
    g.strokePath (tick, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void DropdownMenu::paintScrollbar (juce::Graphics& g) const
{
    const auto& theme = getMenuTheme();
    const int n = shadowMargin;
    const float sw = (float) theme.scrollbarWidth * scale;
    // The scrollbar lies at the visible panel's right inner edge, inset by the scaled scrollbar
    // inset.
    const float x = (float) (panelBounds.getX() + n + (panelBounds.getWidth() - 2 * n)) - sw - scrollbarInset * scale;
    const float top = (float) listTop();

    // A fully transparent track is not drawn.
    if (theme.scrollbarTrack.getAlpha() != 0)
    {
        g.setColour (theme.scrollbarTrack);
        g.fillRoundedRectangle (x, top, sw, (float) visibleHeight, sw / 2.0f);
    }

    g.setColour (theme.scrollbarThumb);
    g.fillRoundedRectangle (MenuGeometry::scrollThumb (x, top, sw, scrollOffset, visibleHeight, contentHeight, scale), sw / 2.0f);
}
