/*
 * Tests the dropdown row builders, the reverse mapping from a chosen row id back to the stored
 * setting, and the rule that decides whether a press opens a menu, closes it or is swallowed. The
 * two helpers flatten rows into their texts and their ticked ids, so each menu is compared as one
 * comma-joined string and one id list.
 */
#include "editor/ControlMenus.h"
#include "editor/ControlWiring.h"

#include <gtest/gtest.h>

#include <utility>

namespace
{
juce::StringArray texts (const std::vector<DropdownMenu::Item>& rows)
{
    juce::StringArray t;
    for (const auto& r : rows)
        t.add (r.text);
    return t;
}

// The ids of the ticked rows.
std::vector<int> ticked (const std::vector<DropdownMenu::Item>& rows)
{
    std::vector<int> ids;
    for (const auto& r : rows)
        if (r.ticked)
            ids.push_back (r.id);
    return ids;
}
} // namespace

TEST (ControlMenus, RowsIdsAndTicks)
{
    // Grid ids run one above the index: the setting 4 (1/16) is the fifth row, id 5, and -1 ticks
    // nothing because no row stands for it.
    auto rows = quantizeValueRows (4);
    EXPECT_EQ (texts (rows).joinIntoString (","), "1/1,1/2,1/4,1/8,1/16,1/32");
    EXPECT_EQ (rows.front().id, 1);
    EXPECT_EQ (ticked (rows), std::vector<int> { 5 });
    EXPECT_TRUE (ticked (quantizeValueRows (-1)).empty());

    rows = quantizeUnitRows (2);
    EXPECT_EQ (texts (rows).joinIntoString (","), "Straight,Dotted,Triplet");
    EXPECT_EQ (ticked (rows), std::vector<int> { 3 });

    // Source rows use the source value as id, Velocity being 1, so source 0 matches no row.
    rows = velocitySourceRows (0);
    EXPECT_EQ (texts (rows).joinIntoString (","), "Velocity,Mod Wheel,Mono Aftertouch,Poly Aftertouch");
    EXPECT_TRUE (ticked (rows).empty()) << "no Off row, so nothing is ticked";
    EXPECT_EQ (ticked (velocitySourceRows (3)), std::vector<int> { 3 });

    // Loop rows begin with Recorded at id 0, so loop index n has id n + 1: -1 ticks id 0 and 6 (4
    // Bars) ticks id 7.
    rows = loopLengthRows (-1);
    EXPECT_EQ (texts (rows).joinIntoString (","), "Recorded,1/8,1/4,1/2,1 Bar,2 Bars,3 Bars,4 Bars,8 Bars");
    EXPECT_EQ (rows.front().id, 0);
    EXPECT_EQ (ticked (rows), std::vector<int> { 0 });
    EXPECT_EQ (ticked (loopLengthRows (6)), std::vector<int> { 7 });

    // Transpose runs from +24 down to -24 over 49 rows with id = semitones + 25: +24 is id 49, 0
    // is id 25 in row 24, and -7 is id 18 in row 31.
    rows = modifierOptionRows (ModifierOptions::transpose, 0);
    ASSERT_EQ (rows.size(), 49u);
    EXPECT_EQ (rows.front().text, "+24");
    EXPECT_EQ (rows.front().id, 49);
    EXPECT_EQ (rows[23].text, "+1");
    EXPECT_EQ (rows[24].text, "0");
    EXPECT_EQ (rows[31].text, "-7");
    EXPECT_EQ (rows[31].id, 18);
    EXPECT_EQ (rows.back().text, "-24");
    EXPECT_EQ (rows.back().id, 1);
    EXPECT_EQ (ticked (rows), std::vector<int> { 25 });

    // Speed ids are index + 1 as well, so index 4 ticks id 5.
    rows = modifierOptionRows (ModifierOptions::speed, 4);
    EXPECT_EQ (texts (rows).joinIntoString (","), "1/4 speed,1/3 speed,1/2 speed,1.5x speed,2x speed,3x speed,4x speed");
    EXPECT_EQ (ticked (rows), std::vector<int> { 5 }) << "index 4 is 2x speed";

    rows = modifierOptionRows (ModifierOptions::repeatRate, 0);
    EXPECT_EQ (texts (rows).joinIntoString (","), "1/8,1/8 triplet,1/16,1/16 triplet,1/32,1/32 triplet");
    EXPECT_EQ (texts (modifierOptionRows (ModifierOptions::invert, 1)).joinIntoString (","), "Invert up,Invert down");
    EXPECT_EQ (ticked (modifierOptionRows (ModifierOptions::invert, 1)), std::vector<int> { 2 });
    EXPECT_TRUE (modifierOptionRows (ModifierOptions::none, 0).empty());

    // Every grid row is a plain enabled entry with no separator, submenu, prefix or shortcut.
    for (const auto& row : quantizeValueRows (0))
        EXPECT_TRUE (row.enabled && ! row.isSeparator && row.subItems.empty() && row.prefix.isEmpty()
                     && row.shortcut.isEmpty());
}

TEST (ControlMenus, ChoiceToSettingTable)
{
    struct Case
    {
        const char* what;
        int stored, expected;
    };
    // Ids outside the rows clamp to the nearest end, except that a grid id below the rows gives -1
    // and loop id 0 gives -1; transpose subtracts 25, so 18 gives -7 and anything below gives -24.
    const Case cases[] = {
        { "grid 1/1", quantizeValueChoice (1), 0 },
        { "grid 1/32", quantizeValueChoice (6), 5 },
        { "grid id below the rows", quantizeValueChoice (-4), -1 },
        { "grid id above the rows", quantizeValueChoice (40), 5 },
        { "feel straight", quantizeUnitChoice (1), 0 },
        { "feel triplet", quantizeUnitChoice (3), 2 },
        { "feel out of range", quantizeUnitChoice (9), 2 },
        { "feel below", quantizeUnitChoice (0), 0 },
        { "source velocity", velocitySourceChoice (1), 1 },
        { "source poly aftertouch", velocitySourceChoice (4), 4 },
        { "source above", velocitySourceChoice (9), 4 },
        { "loop recorded", loopLengthChoice (0), -1 },
        { "loop 4 bars", loopLengthChoice (7), 6 },
        { "loop 8 bars", loopLengthChoice (8), 7 },
        { "loop above", loopLengthChoice (20), 7 },
        { "repeat 1/8", modifierOptionChoice (ModifierOptions::repeatRate, 1), 0 },
        { "repeat above", modifierOptionChoice (ModifierOptions::repeatRate, 9), 5 },
        { "transpose -7", modifierOptionChoice (ModifierOptions::transpose, 18), -7 },
        { "transpose +24", modifierOptionChoice (ModifierOptions::transpose, 49), 24 },
        { "transpose 0", modifierOptionChoice (ModifierOptions::transpose, 25), 0 },
        { "transpose below", modifierOptionChoice (ModifierOptions::transpose, -5), -24 },
        { "speed 2x", modifierOptionChoice (ModifierOptions::speed, 5), 4 },
        { "speed above", modifierOptionChoice (ModifierOptions::speed, 99), 6 },
        { "invert down", modifierOptionChoice (ModifierOptions::invert, 2), 1 },
        { "invert above", modifierOptionChoice (ModifierOptions::invert, 3), 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (c.stored, c.expected);
    }
}

TEST (ControlMenus, SecondPressClosesAndTheClosingPressDoesNotReopen)
{
    // A true first argument gives closeOpenMenu even at 1e9; with only the second set, a time
    // under 250 gives swallowPress and 250 or more opens again, so 250 is the first reopening
    // time.
    EXPECT_EQ (menuOpening (true, false, 1e9), MenuOpening::closeOpenMenu);
    EXPECT_EQ (menuOpening (true, true, 10.0), MenuOpening::closeOpenMenu);
    EXPECT_EQ (menuOpening (false, true, 10.0), MenuOpening::swallowPress);
    EXPECT_EQ (menuOpening (false, true, 249.9), MenuOpening::swallowPress);
    EXPECT_EQ (menuOpening (false, true, 250.0), MenuOpening::open);
    EXPECT_EQ (menuOpening (false, true, 300.0), MenuOpening::open);
    EXPECT_EQ (menuOpening (false, false, 10.0), MenuOpening::open) << "another element's menu closed";
}
