/*
 * Tests the preset browser's pure helpers, which turn preset names such as "Folder/Entry" into
 * labels, dropdown menu rows, wrap-around step targets, cleaned save paths and the choice of a
 * dropped file. These tests need no fixture. The PresetBox fixture then draws the embedded
 * design's preset box offscreen through the suite's renderer. It compares pixels to show that a
 * long label is cut off before the dropdown arrow.
 */
#include "editor/PresetBrowser.h"

#include "editor/LayoutElements.h"
#include "support/Artefacts.h"
#include "support/EmbeddedDesignSuite.h"

#include <gtest/gtest.h>

namespace pb = presetbrowser;

TEST (PresetBrowser, DisplayNameAndLabel)
{
    // Only the part after the last slash is shown, however many folders lead to it.
    EXPECT_EQ (pb::displayName ("User Presets/Drums/Kit 1"), "Kit 1");
    EXPECT_EQ (pb::displayName ("Drums/Kit 1"), "Kit 1");
    EXPECT_EQ (pb::displayName ("Bass"), "Bass");
    EXPECT_EQ (pb::displayName (""), "");
    // A modified preset gets a trailing "*", and an empty name is shown as "Init".
    EXPECT_EQ (pb::labelText ("User Presets/Mine", true), "Mine*");
    EXPECT_EQ (pb::labelText ("User Presets/Mine", false), "Mine");
    EXPECT_EQ (pb::labelText ("", false), "Init");
    EXPECT_EQ (pb::labelText ("", true), "Init*");
}

TEST (PresetBrowser, MenuGroupsByFolderWithTicks)
{
    const juce::StringArray names { "Bass", "Keys/Pad", "User Presets/Drums/Kit", "User Presets/Mine" };
    // Ids are 1-based positions in the list: Bass 1, Keys/Pad 2, User Presets/Drums/Kit 3, User
    // Presets/Mine 4. Loose names become plain rows, and each folder path becomes one id-0 row
    // with a submenu.
    const auto rows = pb::menuRows (names, "User Presets/Mine");
    ASSERT_EQ (rows.size(), 4u);

    EXPECT_EQ (rows[0].text, "Bass");
    EXPECT_EQ (rows[0].id, 1);
    EXPECT_FALSE (rows[0].ticked);
    EXPECT_TRUE (rows[0].subItems.empty());

    // Folder rows follow Bass in this order. Each full folder path gets its own row, so "User
    // Presets/Drums" is not nested under "User Presets". A folder is ticked when it holds the
    // current preset.
    const struct { const char* folder; const char* entry; int id; bool ticked; } groups[] = {
        { "Keys", "Pad", 2, false },
        { "User Presets", "Mine", 4, true },
        { "User Presets/Drums", "Kit", 3, false },
    };
    for (size_t g = 0; g < std::size (groups); ++g)
    {
        SCOPED_TRACE (groups[g].folder);
        // Row 0 is the loose "Bass", so folder rows start at 1.
        const auto& row = rows[g + 1];
        EXPECT_EQ (row.text, groups[g].folder);
        EXPECT_EQ (row.id, 0);
        EXPECT_TRUE (row.enabled);
        EXPECT_EQ (row.ticked, groups[g].ticked);
        ASSERT_EQ (row.subItems.size(), 1u);
        EXPECT_EQ (row.subItems[0].text, groups[g].entry);
        EXPECT_EQ (row.subItems[0].id, groups[g].id);
        EXPECT_EQ (row.subItems[0].ticked, groups[g].ticked);
    }
}

TEST (PresetBrowser, MenuFoldersInCodePointOrderEntriesInListOrder)
{
    // The list is sorted ignoring case; the folders follow code points, so "a" comes after "Z".
    const juce::StringArray names { "a/one", "b", "Z/two", "a/Three" };
    // Ids: a/one 1, b 2, Z/two 3, a/Three 4. Loose "b" comes first, and "Z" (0x5A) sorts before
    // "a" (0x61). "one" stays ahead of "Three" because entries keep list order, even though by
    // code points "T" would come before "o".
    const auto rows = pb::menuRows (names, "nothing");
    ASSERT_EQ (rows.size(), 3u);
    EXPECT_EQ (rows[0].text, "b");
    EXPECT_EQ (rows[1].text, "Z");
    EXPECT_EQ (rows[2].text, "a");
    ASSERT_EQ (rows[2].subItems.size(), 2u);
    EXPECT_EQ (rows[2].subItems[0].text, "one");
    EXPECT_EQ (rows[2].subItems[1].text, "Three");
    EXPECT_EQ (rows[2].subItems[1].id, 4);
}

TEST (PresetBrowser, EmptyMenuIsOneDisabledRow)
{
    // An empty list still yields a row, so the menu is never empty.
    const auto rows = pb::menuRows ({}, "");
    ASSERT_EQ (rows.size(), 1u);
    EXPECT_EQ (rows[0].text, "No presets saved");
    EXPECT_EQ (rows[0].id, 0);
    EXPECT_FALSE (rows[0].enabled);
    EXPECT_FALSE (rows[0].ticked);
}

TEST (PresetBrowser, StepsWrapBothWays)
{
    // An index of -1 means no current preset: next goes to 0 and previous to size-1. Index 2 of 3
    // steps on to 0, and index 0 steps back to 2. A size of 0 always gives -1, and a single preset
    // steps to itself.
    const struct { int size, index, direction, target; } cases[] = {
        { 0, -1, 1, -1 }, { 0, -1, -1, -1 },
        { 3, 0, 1, 1 },   { 3, 2, 1, 0 },   { 3, -1, 1, 0 },
        { 3, 1, -1, 0 },  { 3, 0, -1, 2 },  { 3, -1, -1, 2 },
        { 1, 0, 1, 0 },   { 1, 0, -1, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.size) + " " + juce::String (c.index) + " " + juce::String (c.direction));
        EXPECT_EQ (pb::stepTarget (c.size, c.index, c.direction), c.target);
    }
}

TEST (PresetBrowser, SaveNamesCleanToPathsInsideTheUserFolder)
{
    // Cleaning trims spaces, turns backslashes into slashes, and drops a leading "User Presets/",
    // a leading slash, "." and ".." segments, characters such as : ? < | * > and empty segments.
    // When nothing is left, the result is empty.
    const struct { const char* typed; const char* path; } cases[] = {
        { "Drums/Kick 1", "Drums/Kick 1" },
        { "User Presets/Mine", "Mine" },
        { "  Mine  ", "Mine" },
        { "Drums\\Kit", "Drums/Kit" },
        { "../x", "x" },
        { "..\\..\\x", "x" },
        { "a/./b/../c", "a/b/c" },
        { "/etc/passwd", "etc/passwd" },
        { "A:b?c", "Abc" },
        { ":?", "" },
        { "   ", "" },
        { "", "" },
        { "./..", "" },
        { "User Presets/", "" },
        { "Drums/ : Kit /", "Drums/Kit" },
        { "<|*>", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        EXPECT_EQ (pb::cleanSaveName (c.typed), juce::String (c.path));
    }

    // Whatever is typed, the file stays below the user folder.
    const auto userFolder = juce::File ("/tmp/presets/User Presets");
    for (const auto& c : cases)
    {
        // An empty result names no file, so only non-empty paths are checked against the folder.
        if (const auto path = pb::cleanSaveName (c.typed); path.isNotEmpty())
        {
            EXPECT_TRUE (userFolder.getChildFile (path + ".sketch").isAChildOf (userFolder)) << c.typed;
        }
    }
}

TEST (PresetBrowser, YesSavesInPlaceOnlyForUserPresets)
{
    // Only names below "User Presets/" count; factory and empty names do not.
    EXPECT_TRUE (pb::yesSavesInPlace ("User Presets/Mine"));
    EXPECT_TRUE (pb::yesSavesInPlace ("User Presets/Drums/Kit"));
    EXPECT_FALSE (pb::yesSavesInPlace ("Init"));
    EXPECT_FALSE (pb::yesSavesInPlace ("Keys/Pad"));
    EXPECT_FALSE (pb::yesSavesInPlace (""));
}

TEST (PresetBrowser, FirstPresetFileInAnyCase)
{
    // The extension is matched without regard to case, and the first match in list order wins.
    EXPECT_EQ (pb::firstPresetFile ({ "/a/x.mid", "/a/B.SKETCH", "/a/c.sketch" }), "/a/B.SKETCH");
    EXPECT_EQ (pb::firstPresetFile ({ "/a/x.mid" }), "");
    EXPECT_EQ (pb::firstPresetFile ({}), "");
}

namespace
{
// The preset box of the embedded design, drawn on its own: the top bar's name field with its dropdown
// arrow at the right end.
class PresetBox : public vexillo::test::EmbeddedDesignSuite
{
protected:
    // The box showing text, drawn offscreen at a scale of the design.
    static juce::Image drawn (FigmaElement& box, const juce::String& text, float scale)
    {
        // This changes the shared renderer's element text, which the test puts back at its end.
        setElementText (*renderer, "preset_browser", text);
        return box.createComponentSnapshot (box.getLocalBounds(), true, scale);
    }

    // Pixels of area (design pixels, scaled) where two pictures of the same size differ.
    static int differing (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area, float scale)
    {
        // The area is in design pixels: at 2x the arrow {232, 9, 14, 14} becomes {464, 18, 28,
        // 28}. It is then rounded outward and clipped to the picture.
        const auto pixels = (area.toFloat() * scale).getSmallestIntegerContainer().getIntersection (a.getBounds());
        const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
        int count = 0;
        for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
            for (int x = pixels.getX(); x < pixels.getRight(); ++x)
                count += da.getPixelColour (x, y) != db.getPixelColour (x, y) ? 1 : 0;
        return count;
    }
};
} // namespace

// A name of the most characters the save-as dialog takes ends in its ellipsis before the dropdown arrow, at
// 1x and 2x: the arrow's square (14 design pixels at the box's right end) is drawn pixel for pixel as beside
// a short name, while the long name does reach the end of its box just left of it.
TEST_F (PresetBox, ALongNameEndsShortOfTheArrow)
{
    auto* box = renderer->findElement ("preset_browser");
    ASSERT_NE (box, nullptr);
    // "Wide Warm Pad " is 14 characters, so five copies give 70, cut to 64.
    const auto longName = juce::String::repeatedString ("Wide Warm Pad ", 5).substring (0, 64);
    ASSERT_EQ (longName.length(), 64);

    // The arrow occupies x 232 to 245, and besideArrow is the 32-pixel band just left of it.
    const juce::Rectangle<int> arrow { 232, 9, 14, 14 };
    const juce::Rectangle<int> besideArrow { 200, 0, 32, 32 };
    for (const float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE ("scale " + juce::String (scale));
        const auto shortShot = drawn (*box, pb::labelText ({}, false), scale);
        const auto longShot = drawn (*box, pb::labelText (pb::userPrefix + longName, true), scale);
        const auto suffix = scale > 1.0f ? "@2x.png" : ".png";
        vexillo::test::saveSnapshot (shortShot, juce::String ("preset-box-short-name") + suffix);
        vexillo::test::saveSnapshot (longShot, juce::String ("preset-box-long-name") + suffix);

        // The flat picture is filled with the colour at the arrow's top-left corner. Any
        // difference from it proves the arrow is really drawn there, so the equality check below
        // cannot pass on an empty area.
        juce::Image flat (juce::Image::ARGB, shortShot.getWidth(), shortShot.getHeight(), true);
        flat.clear (flat.getBounds(), shortShot.getPixelAt (juce::roundToInt (arrow.getX() * scale), juce::roundToInt (arrow.getY() * scale)));
        EXPECT_GT (differing (shortShot, flat, arrow, scale), 0) << "the arrow is drawn where the test looks";
        EXPECT_GT (differing (longShot, shortShot, besideArrow, scale), 0) << "the long name reaches its box's end";
        EXPECT_EQ (differing (longShot, shortShot, arrow, scale), 0) << "the long name covers part of the arrow";
    }
    // This restores the label that drawn overwrote on the renderer.
    setElementText (*renderer, "preset_browser", "Init");
}
