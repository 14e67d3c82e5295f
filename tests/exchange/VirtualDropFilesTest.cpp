/*
 * Checks how dragged items that carry bytes rather than paths become real files in a drop folder.
 * Each test gets a fresh parent directory and asks virtualDropFolderIn for the drop folder inside
 * it. It then writes items with writeVirtualItems, which returns the full paths it wrote. The
 * tests pin the folder's name and owner-only mode, which file names count as droppable, and how
 * names are cleaned, shortened and deduplicated.
 */
#include "exchange/VirtualDropFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace dnd = ExternalMidiDrop;

namespace
{
struct VirtualDropFiles : public testing::Test
{
    // A fresh Uuid in the name gives each test its own directory, and TearDown removes it with
    // everything written inside.
    juce::File parent = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("vexillo-dnd-" + juce::Uuid().toString());
    juce::File folder;

    void SetUp() override
    {
        parent.createDirectory();
        folder = dnd::virtualDropFolderIn (parent);
        ASSERT_NE (folder, juce::File());
    }

    void TearDown() override { parent.deleteRecursively(); }

    static dnd::VirtualItem item (const juce::String& name, const char* bytes)
    {
        // strlen makes the empty literal an empty block, which is how the empty.mid case ends up
        // with no content.
        return { name, juce::MemoryBlock (bytes, std::strlen (bytes)) };
    }
};
} // namespace

TEST_F (VirtualDropFiles, FolderIsPrivateToTheUser)
{
    EXPECT_EQ (folder, parent.getChildFile ("Vexillo_dnd"));
    struct stat info {};
    ASSERT_EQ (stat (folder.getFullPathName().toRawUTF8(), &info), 0);
    // Masking with 0777 compares only the permission bits, so 0700 means read, write and search
    // for the owner alone.
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    EXPECT_EQ (dnd::virtualDropFolderIn (parent), folder) << "an existing folder is used again";
    EXPECT_EQ (dnd::virtualDropFolderIn (juce::File()), juce::File());
}

TEST_F (VirtualDropFiles, DroppableNamesByExtensionInAnyCase)
{
    for (const char* yes : { "a.mid", "b.MIDI", "c.Alc", "d.sketch", "Clip 1.mid" })
        EXPECT_TRUE (dnd::isDroppableName (yes)) << yes;
    for (const char* no : { "song.wav", "a.mid.txt", "mid", "", "x.midi2" })
        EXPECT_FALSE (dnd::isDroppableName (no)) << no;
}

TEST_F (VirtualDropFiles, ItemsAreWrittenUnderLegalNamesInOrder)
{
    folder.getChildFile ("Clip 1.mid").replaceWithText ("left over from an earlier drop");

    const juce::String longName = juce::String::repeatedString ("n", 200) + ".mid";
    const auto written = dnd::writeVirtualItems ({ item ("Clip 1.mid", "MThd one"),
                                                   item ("song.wav", "RIFF"),
                                                   item ("a/b:c.mid", "MThd two"),
                                                   item ("empty.mid", ""),
                                                   item ("..\\..\\up.MIDI", "MThd three"),
                                                   item ("Clip? 1.mid", "MThd again"), // the same legal name
                                                   item (longName, "MThd long") },
                                                 folder);

    // Of seven items, song.wav is not droppable and empty.mid has no bytes. Clip? 1.mid loses its
    // ? and becomes Clip 1.mid, a name already written. The other four keep their input order.
    // Illegal characters are dropped rather than replaced, so a/b:c.mid becomes abc.mid.
    ASSERT_EQ (written.size(), 4);
    EXPECT_EQ (written[0], folder.getChildFile ("Clip 1.mid").getFullPathName());
    EXPECT_EQ (written[1], folder.getChildFile ("abc.mid").getFullPathName());
    EXPECT_EQ (written[2], folder.getChildFile ("....up.MIDI").getFullPathName());
    EXPECT_EQ (juce::File (written[3]).getParentDirectory(), folder);
    EXPECT_TRUE (written[3].endsWith (".mid"));
    EXPECT_LE (juce::File (written[3]).getFileName().length(), 128);

    EXPECT_EQ (juce::File (written[0]).loadFileAsString(), "MThd one"); // replaced, and not by the repeat
    EXPECT_EQ (juce::File (written[1]).loadFileAsString(), "MThd two");
    EXPECT_FALSE (folder.getChildFile ("song.wav").exists());
    EXPECT_FALSE (folder.getChildFile ("empty.mid").exists());
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 4);

    EXPECT_TRUE (dnd::writeVirtualItems ({ item ("a.mid", "MThd") }, juce::File()).isEmpty());
    EXPECT_TRUE (dnd::writeVirtualItems ({ item ("song.wav", "RIFF") }, folder).isEmpty());
}
