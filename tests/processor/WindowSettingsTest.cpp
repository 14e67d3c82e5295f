/*
 * Checks how WindowSettings reads and writes a window width kept as the width attribute of a
 * WindowSize child under a VexilloSettings root. load runs against a table of file contents, then
 * against a folder and an empty path; save is checked for creating missing folders and for round
 * trips through load. The last test shows the processor pointing its settings at the documents
 * folder, so a width saved by one instance is read by the next.
 */
#include "plugin/PluginProcessor.h"
#include "support/EngineProbe.h"
#include "state/WindowSettings.h"
#include "support/TempDocuments.h"

#include <gtest/gtest.h>

TEST (WindowSettings, ReadTable)
{
    struct Case
    {
        const char* what;
        const char* text; // nullptr: no file
        int expectedWidth;
    };
    // An expected 777 means load left the preset width alone; an expected 0 means the root was
    // accepted but the width had no digits to read.
    const Case cases[] = {
        { "no file", nullptr, 777 },
        { "plain", "<VexilloSettings><WindowSize width=\"1350\"/></VexilloSettings>", 1350 },
        { "child tag in other case", "<VexilloSettings><windowsize width=\"1000\"/></VexilloSettings>", 1000 },
        { "root tag in other case", "<vexillosettings><WindowSize width=\"1000\"/></vexillosettings>", 777 },
        { "no width", "<VexilloSettings><WindowSize/></VexilloSettings>", 0 },
        { "width without digits", "<VexilloSettings><WindowSize width=\"wide\"/></VexilloSettings>", 0 },
        { "no child", "<VexilloSettings/>", 777 },
        { "foreign root", "<VexilloState><WindowSize width=\"5\"/></VexilloState>", 777 },
        { "not XML", "\x01\x02 garbage <<<", 777 },
        { "cut short", "<VexilloSettings><WindowSize width=\"9", 777 },
    };

    const juce::TemporaryFile temp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Deleted on every pass so the no-file row sees no text left by the row before.
        temp.getFile().deleteFile();
        if (c.text != nullptr)
            temp.getFile().replaceWithText (c.text);

        WindowSettings s;
        s.file = temp.getFile();
        // A marker value, so a refused or unread file shows as an unchanged width.
        s.width = 777;
        s.load();
        EXPECT_EQ (s.width, c.expectedWidth);
    }
}

TEST (WindowSettings, FolderOrEmptyPathIsNotRead)
{
    const juce::TemporaryFile temp;
    // The temporary path becomes a folder, which load must skip.
    ASSERT_TRUE (temp.getFile().createDirectory());
    WindowSettings s;
    s.file = temp.getFile();
    s.width = 5;
    s.load();
    EXPECT_EQ (s.width, 5);

    s.file = juce::File();
    s.load();
    s.save(); // nowhere to write: nothing happens
    EXPECT_EQ (s.width, 5);
    // The path is now a directory, so a plain deleteFile would not remove it.
    temp.getFile().deleteRecursively();
}

TEST (WindowSettings, SaveCreatesMissingFoldersAndReadsBack)
{
    const juce::TemporaryFile temp;
    WindowSettings s;
    s.file = temp.getFile().getChildFile ("a").getChildFile ("b").getChildFile ("settings.xml");
    s.width = 0;
    s.save();
    ASSERT_TRUE (s.file.existsAsFile());
    const auto root = juce::parseXML (s.file);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "VexilloSettings");
    EXPECT_EQ (root->getChildByName ("WindowSize")->getStringAttribute ("width"), "0");

    s.width = 1400;
    s.save();
    WindowSettings t;
    t.file = s.file;
    t.load();
    EXPECT_EQ (t.width, 1400);
    temp.getFile().deleteRecursively();
}

TEST (WindowSettings, ProcessorLoadsWidthFromTheDocumentsFolder)
{
    const vexillo::test::TempDocuments docs;
    {
        // The inner scope destroys p before q is built, so q can only get 1111 from the file saved
        // here.
        PluginProcessor p;
        EXPECT_EQ (p.getWindowWidth(), 0);
        EXPECT_EQ (probe (p).windowSettings().file, docs.vendorFolder().getChildFile ("settings.xml"));
        p.setWindowWidth (1111);
        probe (p).windowSettings().save();
    }
    PluginProcessor q;
    EXPECT_EQ (q.getWindowWidth(), 1111);
}
