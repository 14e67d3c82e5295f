#include "editor/PresetBrowser.h"

#include <gtest/gtest.h>

namespace pb = presetbrowser;

TEST (PresetBrowser, DisplayNameAndLabel)
{
    EXPECT_EQ (pb::displayName ("User Presets/Drums/Kit 1"), "Kit 1");
    EXPECT_EQ (pb::displayName ("Drums/Kit 1"), "Kit 1");
    EXPECT_EQ (pb::displayName ("Bass"), "Bass");
    EXPECT_EQ (pb::displayName (""), "");
    EXPECT_EQ (pb::labelText ("User Presets/Mine", true), "Mine*");
    EXPECT_EQ (pb::labelText ("User Presets/Mine", false), "Mine");
    EXPECT_EQ (pb::labelText ("", false), "Init");
    EXPECT_EQ (pb::labelText ("", true), "Init*");
}

TEST (PresetBrowser, MenuGroupsByFolderWithTicks)
{
    const juce::StringArray names { "Bass", "Keys/Pad", "User Presets/Drums/Kit", "User Presets/Mine" };
    const auto rows = pb::menuRows (names, "User Presets/Mine");
    ASSERT_EQ (rows.size(), 4u);

    EXPECT_EQ (rows[0].text, "Bass");
    EXPECT_EQ (rows[0].id, 1);
    EXPECT_FALSE (rows[0].ticked);
    EXPECT_TRUE (rows[0].subItems.empty());

    const struct { const char* folder; const char* entry; int id; bool ticked; } groups[] = {
        { "Keys", "Pad", 2, false },
        { "User Presets", "Mine", 4, true },
        { "User Presets/Drums", "Kit", 3, false },
    };
    for (size_t g = 0; g < std::size (groups); ++g)
    {
        SCOPED_TRACE (groups[g].folder);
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
    const auto rows = pb::menuRows ({}, "");
    ASSERT_EQ (rows.size(), 1u);
    EXPECT_EQ (rows[0].text, "No presets saved");
    EXPECT_EQ (rows[0].id, 0);
    EXPECT_FALSE (rows[0].enabled);
    EXPECT_FALSE (rows[0].ticked);
}

TEST (PresetBrowser, StepsWrapBothWays)
{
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
        if (const auto path = pb::cleanSaveName (c.typed); path.isNotEmpty())
        {
            EXPECT_TRUE (userFolder.getChildFile (path + ".sketch").isAChildOf (userFolder)) << c.typed;
        }
    }
}

TEST (PresetBrowser, YesSavesInPlaceOnlyForUserPresets)
{
    EXPECT_TRUE (pb::yesSavesInPlace ("User Presets/Mine"));
    EXPECT_TRUE (pb::yesSavesInPlace ("User Presets/Drums/Kit"));
    EXPECT_FALSE (pb::yesSavesInPlace ("Init"));
    EXPECT_FALSE (pb::yesSavesInPlace ("Keys/Pad"));
    EXPECT_FALSE (pb::yesSavesInPlace (""));
}

TEST (PresetBrowser, FirstPresetFileInAnyCase)
{
    EXPECT_EQ (pb::firstPresetFile ({ "/a/x.mid", "/a/B.SKETCH", "/a/c.sketch" }), "/a/B.SKETCH");
    EXPECT_EQ (pb::firstPresetFile ({ "/a/x.mid" }), "");
    EXPECT_EQ (pb::firstPresetFile ({}), "");
}
