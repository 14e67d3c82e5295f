#pragma once

#include "figma/DropdownMenu.h"

#include <vector>

// The rows of the controls' dropdown menus and what a chosen row stores. Plain values in and out; the
// editor opens the menus and writes the settings.

// The opening rule every menu of a layout element shares.
enum class MenuOpening
{
    closeOpenMenu, // the pressed element owns the open menu: a second press closes it
    swallowPress,  // the press that just closed this element's menu lands on it: do not reopen
    open,
};

// ownsOpenMenu: the pressed element is the open menu's owner. closedByThisPress: it is the owner the last
// menu recorded when a click on its owner closed it, msSinceClose ago.
MenuOpening menuOpening (bool ownsOpenMenu, bool closedByThisPress, double msSinceClose) noexcept;

constexpr double reopenGuardMs = 250.0;

// The opening rule applied to the menu on screen: whether a menu may open from the pressed element now.
// A press on the element that owns the open menu closes that menu instead. Message thread only.
bool mayOpenMenuFrom (juce::Component* element);

// Grid length menu (ids 1..6) for the current row n; the choice as a row, -1..5.
std::vector<DropdownMenu::Item> quantizeValueRows (int n);
int quantizeValueChoice (int id) noexcept;

// Feel menu (ids 1..3) for the current feel f; the choice as a feel, 0..2.
std::vector<DropdownMenu::Item> quantizeUnitRows (int f);
int quantizeUnitChoice (int id) noexcept;

// Velocity source menu (ids 1..4, no "Off" row) for the current source s; the choice, 0..4.
std::vector<DropdownMenu::Item> velocitySourceRows (int s);
int velocitySourceChoice (int id) noexcept;

// Loop length menu: "Recorded" (id 0) and the eight lengths (ids 1..8) for the current index k; the choice
// as an index, -1..7.
std::vector<DropdownMenu::Item> loopLengthRows (int k);
int loopLengthChoice (int id) noexcept;

// Options menu of a modifier button of the given kind, ticked at the current value; empty for kinds
// without a menu. The choice as a value of the setting, clamped to its range.
std::vector<DropdownMenu::Item> modifierOptionRows (int kind, int value);
int modifierOptionChoice (int kind, int id) noexcept;

// The transpose menu shows this much of its 49 rows (design pixels) and scrolls.
constexpr int transposeMenuMaxHeight = 320;

void appendMenuItem (std::vector<DropdownMenu::Item>& items, const juce::String& text, int id, bool ticked);
