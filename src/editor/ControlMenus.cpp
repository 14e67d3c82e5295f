/*
 * Builds the rows of the controls' dropdown menus and maps a chosen row id back to a setting
 * value, clamped to that setting's range. Most menus give row i the id i + 1; the exceptions are
 * velocity sources, whose ids are the source values themselves, the loop menu's "Recorded" row at
 * id 0, and transpose, which is offset by 25. mayOpenMenuFrom combines DropdownMenu's static
 * record of the open menu and the last dismissal with the pure rule in menuOpening.
 */
#include "editor/ControlMenus.h"

#include "editor/ControlLabels.h"
#include "editor/ControlWiring.h"
#include "processor/MusicalSettings.h"

namespace
{
const char* const velocitySourceNames[] = { "Velocity", "Mod Wheel", "Mono Aftertouch", "Poly Aftertouch" };
const char* const repeatRateNames[] = { "1/8", "1/8 triplet", "1/16", "1/16 triplet", "1/32", "1/32 triplet" };
const char* const speedNames[] = { "1/4 speed", "1/3 speed", "1/2 speed", "1.5x speed", "2x speed", "3x speed", "4x speed" };
const char* const invertNames[] = { "Invert up", "Invert down" };

// Transpose rows run from +24 down to -24; a transpose t has the id t + 25.
constexpr int transposeIdOffset = 25;

// Row i gets id i + 1 and is ticked when currentIndex equals i; a current index outside 0..N-1
// ticks no row.
template <size_t N>
std::vector<DropdownMenu::Item> namedRows (const char* const (&names)[N], int currentIndex)
{
    std::vector<DropdownMenu::Item> rows;
    for (size_t i = 0; i < N; ++i)
        appendMenuItem (rows, names[i], (int) i + 1, currentIndex == (int) i);
    return rows;
}
} // namespace

// Ownership is checked first, so a press on the element whose menu is still open closes it; e.g. a
// press arriving 100 ms after closing this element's menu is swallowed, while one at 300 ms opens
// the menu again.
MenuOpening menuOpening (bool ownsOpenMenu, bool closedByThisPress, double msSinceClose) noexcept
{
    if (ownsOpenMenu)
        return MenuOpening::closeOpenMenu;
    if (closedByThisPress && msSinceClose < reopenGuardMs)
        return MenuOpening::swallowPress;
    return MenuOpening::open;
}

bool mayOpenMenuFrom (juce::Component* element)
{
    const bool ownsOpenMenu = DropdownMenu::openMenu != nullptr && DropdownMenu::openMenu->owner == element;
    const bool closedByThisPress = DropdownMenu::lastDismissOwner == element;
    // The elapsed time matters only when closedByThisPress holds; otherwise it is ignored.
    const double sinceClose = juce::Time::getMillisecondCounterHiRes() - DropdownMenu::lastDismissTime;

    switch (menuOpening (ownsOpenMenu, closedByThisPress, sinceClose))
    {
        case MenuOpening::closeOpenMenu:
            DropdownMenu::openMenu->dismiss();
            return false;
        case MenuOpening::swallowPress:
            // Clearing the recorded owner means only the one closing press is swallowed, and the
            // next press opens normally even inside the guard.
            DropdownMenu::lastDismissOwner = nullptr;
            return false;
        case MenuOpening::open:
            return true;
    }
    return false;
}

void appendMenuItem (std::vector<DropdownMenu::Item>& items, const juce::String& text, int id, bool ticked)
{
    DropdownMenu::Item item;
    item.text = text;
    item.id = id;
    item.ticked = ticked;
    items.push_back (std::move (item));
}

std::vector<DropdownMenu::Item> quantizeValueRows (int n)
{
    std::vector<DropdownMenu::Item> rows;
    for (size_t i = 0; i < noteLengthLabels.size(); ++i)
        appendMenuItem (rows, noteLengthLabels[i], (int) i + 1, n == (int) i);
    return rows;
}

int quantizeValueChoice (int id) noexcept
{
    // Maps id 3 to row 2 ("1/4"); id 0 would map to -1, the free setting.
    return juce::jlimit (-1, SettingsRange::quantNoteMax, id - 1);
}

std::vector<DropdownMenu::Item> quantizeUnitRows (int f)
{
    std::vector<DropdownMenu::Item> rows;
    for (size_t i = 0; i < feelLabels.size(); ++i)
        appendMenuItem (rows, feelLabels[i], (int) i + 1, f == (int) i);
    return rows;
}

int quantizeUnitChoice (int id) noexcept
{
    return juce::jlimit (0, SettingsRange::quantFeelMax, id - 1);
}

std::vector<DropdownMenu::Item> velocitySourceRows (int s)
{
    std::vector<DropdownMenu::Item> rows;
    // A row's id equals its source value, so the source 0 ("off") ticks nothing.
    for (int i = 0; i < 4; ++i)
        appendMenuItem (rows, velocitySourceNames[i], i + 1, s == i + 1);
    return rows;
}

int velocitySourceChoice (int id) noexcept
{
    // The id is stored unchanged, only clamped, unlike the other menus' id - 1.
    return juce::jlimit (0, SettingsRange::velModSourceMax, id);
}

std::vector<DropdownMenu::Item> loopLengthRows (int k)
{
    std::vector<DropdownMenu::Item> rows;
    // Any negative k ticks "Recorded"; length index i is ticked via id i + 1.
    appendMenuItem (rows, "Recorded", 0, k < 0);
    for (size_t i = 0; i < LoopLengthTable.size(); ++i)
        appendMenuItem (rows, LoopLengthTable[i].label, (int) i + 1, k == (int) i);
    return rows;
}

int loopLengthChoice (int id) noexcept
{
    // Id 0 ("Recorded") maps to -1, and id 3 maps to index 2.
    return juce::jlimit (-1, SettingsRange::loopLengthIdxMax, id - 1);
}

std::vector<DropdownMenu::Item> modifierOptionRows (int kind, int value)
{
    switch (kind)
    {
        case ModifierOptions::repeatRate: return namedRows (repeatRateNames, value);
        case ModifierOptions::speed: return namedRows (speedNames, value);
        case ModifierOptions::invert: return namedRows (invertNames, value);
        case ModifierOptions::transpose:
        {
            std::vector<DropdownMenu::Item> rows;
            // Rows run from +limit at the top down to -limit, with positive values prefixed by
            // "+"; e.g. t = 3 is labelled "+3" with id 28, and t = 0 shows "0" with id 25.
            for (int t = SettingsRange::transposeLimit; t >= -SettingsRange::transposeLimit; --t)
                appendMenuItem (rows, t >= 1 ? "+" + juce::String (t) : juce::String (t), t + transposeIdOffset, value == t);
            return rows;
        }
        default: return {};
    }
}

int modifierOptionChoice (int kind, int id) noexcept
{
    switch (kind)
    {
        case ModifierOptions::repeatRate: return juce::jlimit (0, SettingsRange::repeatRateMax, id - 1);
        case ModifierOptions::speed: return juce::jlimit (0, SettingsRange::speedIdxMax, id - 1);
        case ModifierOptions::invert: return juce::jlimit (0, 1, id - 1);
        case ModifierOptions::transpose:
            // Reverses the offset, e.g. id 28 gives a transpose of 3.
            return juce::jlimit (-SettingsRange::transposeLimit, SettingsRange::transposeLimit, id - transposeIdOffset);
        default: return 0;
    }
}
