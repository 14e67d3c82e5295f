#pragma once

#include "figma/MenuGeometry.h"
#include "figma/MenuTheme.h"
#include "platform/PointerState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// The toolkit's popup menu: a rounded, shadowed panel of rows that opens submenus to the side, scrolls
// when taller than allowed and reports the chosen row's id through onSelect. Its look is getMenuTheme().
//
// A root menu is created with new, shown, and then belongs to JUCE's modal-component manager, which
// deletes it after it is dismissed; a submenu belongs to its parent menu. Shown inside a container (the
// editor window) it is a child component; without one it is a temporary desktop window. Message thread.
class DropdownMenu : public juce::Component,
                     public juce::KeyListener,
                     public juce::Timer
{
public:
    // One row. Copying copies the sub-items deeply.
    struct Item
    {
        juce::String text;
        juce::String prefix;     // drawn two spaces before the text when not empty
        int id = 0;              // reported when the row is chosen
        bool ticked = false;
        bool enabled = true;     // disabled rows are dimmed and cannot be chosen
        bool isSeparator = false;
        std::vector<Item> subItems; // a row with sub-items opens a submenu and is not chosen itself
        juce::String shortcut;   // drawn right-aligned, e.g. "Ctrl+C"
    };

    DropdownMenu();
    ~DropdownMenu() override;

    // Set by the owner before showing ------------------------------------------------------------------

    // Receives the chosen id; the flag is always false (handlers that care about Shift read the keyboard).
    std::function<void (int id, bool shiftHeld)> onSelect;

    // Stays open after a choice, ticking the chosen row; closes when the same row is chosen again, on
    // Escape, or on a click outside made with a button down.
    bool sticky = false;

    int minWidth = 0;  // design pixels; the editor passes the owner element's width
    int maxHeight = 0; // design pixels of list; 0 = unlimited; a submenu inherits its parent's

    // Showing -------------------------------------------------------------------------------------------

    // Opens below owner, left-aligned with it (its bottom-left corner on screen, through every transform);
    // where it does not fit below, above the owner, leaving the owner uncovered so a second press on it
    // reaches it and closes the menu.
    void showAt (juce::Component* ownerToUse, const std::vector<Item>& rows, float scaleToUse, juce::Component* containerToUse);

    // Opens with the panel's top-left visible corner at anchorOnScreen.
    void show (juce::Point<int> anchorOnScreen, const std::vector<Item>& rows, float scaleToUse, juce::Component* containerToUse);

    // Opens the submenu of row index, or only closes the open one when index has no sub-items.
    void showSubmenu (int index);
    void closeSubmenu();

    // Closes this menu (a root leaves the modal state, which deletes it later).
    void dismiss();
    // Closes the whole chain from its root.
    void dismissAll();

    // Interaction ---------------------------------------------------------------------------------------

    int itemIndexAt (juce::Point<int> p) const;
    void setHighlightedItem (int index);
    bool isAimingAtSubmenu (juce::Point<float> p) const;
    void triggerItem (int index);
    void cancelPendingSwitch();

    // Ticks the leaves whose id is id and every parent above them; unticks the rest. Returns whether any
    // row matched.
    static bool tickItemsById (std::vector<Item>& rows, int id);

    // juce::Component
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;
    void focusLost (juce::Component::FocusChangeType) override;
    void inputAttemptWhenModal() override;

    // juce::KeyListener (the menu listens to its own keys)
    using juce::Component::keyPressed;
    using juce::Component::keyStateChanged;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;
    bool keyStateChanged (bool isKeyDown, juce::Component*) override;

    // juce::Timer: 16 ms while a press from the owner is tracked or a submenu switch waits.
    void timerCallback() override;

    // State, readable by the owner and tests --------------------------------------------------------------

    juce::Component* owner = nullptr; // the element showAt opened from; the editor toggles on it
    int lastSelectedId = 0;           // sticky menus: the id last chosen
    std::vector<Item> items;
    float scale = 1.0f;
    int highlightedIndex = -1;
    int openSubmenuIndex = -1;
    juce::Component* container = nullptr;
    std::unique_ptr<DropdownMenu> submenu;
    DropdownMenu* parentMenu = nullptr;
    bool isSubmenu = false;
    bool coversContainer = false;     // a root menu with submenus spans its container so they can show
    juce::Rectangle<int> panelBounds; // the panel with its shadow margin, in this component
    bool pendingSwitch = false;
    int pendingHighlightIndex = -1;
    juce::Point<float> lastMousePos;  // apex of the aiming triangle, menu coordinates: where the last move
                                      // event (or the press tracking's poll) put the pointer
    bool buttonHeldSinceOpen = false;
    bool buttonWasDown = false;
    int scrollOffset = 0;
    int visibleHeight = 0;
    int contentHeight = 0;

    // Scaled metrics, fixed when shown.
    int itemHeight = 24;
    int separatorHeight = 9;
    int padding = 4;
    int leftPad = 18;
    int cornerRadius = 6;
    int shadowMargin = 16;

    // Process-wide ----------------------------------------------------------------------------------------

    static DropdownMenu* openMenu;           // the open root menu
    static juce::Component* lastDismissOwner; // owner whose click last closed a menu...
    static double lastDismissTime;           // ...at this juce::Time::getMillisecondCounterHiRes()

    // Where the menu reads the pointer outside its own mouse callbacks; tests swap in a fake.
    static vexillo::platform::PointerState* pointerState;

    static constexpr int pollIntervalMs = 16;

private:
    void open (juce::Point<int> anchorOnScreen, int openAboveYOnScreen, const std::vector<Item>& rows, float scaleToUse,
               juce::Component* containerToUse);
    MenuGeometry::Metrics applyMetrics (float scaleToUse); // the theme's sizes at this scale, kept in the members
    juce::Font menuFont() const;
    int measureItemWidth (const Item&) const;
    int widestRow (const std::vector<Item>&) const;
    std::vector<MenuGeometry::Row> rowGeometry() const;
    int rowHeight (const Item&) const;
    int listTop() const;
    bool hasSubItems (int index) const;
    DropdownMenu& root();
    void repaintPanel();
    juce::Rectangle<int> submenuBoundsHere (const DropdownMenu& sub) const;
    juce::Rectangle<int> visiblePanel() const; // panelBounds without the shadow margin
    void highlightAt (int index, juce::Point<float> pointer);
    void pollPressFromOwner();
    void pollPendingSwitch();
    void paintRow (juce::Graphics&, const Item&, int index, int y, const juce::Font&);
    void paintTick (juce::Graphics&, juce::Rectangle<int> column, const juce::Font&) const;
    void paintScrollbar (juce::Graphics&) const;

    // A submenu's parent panel, its visible left and right edges in the root menu's space; set by the parent
    // before showing, so the side is chosen with the submenu's real size.
    int parentPanelLeft = 0, parentPanelRight = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DropdownMenu)
};
