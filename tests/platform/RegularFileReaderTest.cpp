#include "platform/RegularFileReader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace pf = vexillo::platform;

namespace
{
// A folder holding a regular file, a named pipe nobody writes, links to them and to a device, and a
// folder, all named like files a musician drops; removed with the fixture.
class SpecialFiles
{
public:
    SpecialFiles()
    {
        folder.createDirectory();
        regular.replaceWithText ("MThd");
        EXPECT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
        EXPECT_EQ (::symlink ("/dev/zero", zero.getFullPathName().toRawUTF8()), 0);
        EXPECT_EQ (::symlink (regular.getFullPathName().toRawUTF8(), linkToRegular.getFullPathName().toRawUTF8()), 0);
        EXPECT_EQ (::symlink (pipe.getFullPathName().toRawUTF8(), linkToPipe.getFullPathName().toRawUTF8()), 0);
        directory.createDirectory();
    }
    ~SpecialFiles() { folder.deleteRecursively(); }

    const juce::File folder = juce::File::createTempFile ("special");
    const juce::File regular = folder.getChildFile ("clip.mid");
    const juce::File pipe = folder.getChildFile ("pipe.mid");
    const juce::File zero = folder.getChildFile ("zero.mid");
    const juce::File linkToRegular = folder.getChildFile ("link.mid");
    const juce::File linkToPipe = folder.getChildFile ("linked pipe.mid");
    const juce::File directory = folder.getChildFile ("folder.mid");
};
} // namespace

TEST (RegularFileReader, ReadsOnlyRegularFilesWithinTheLimit)
{
    const SpecialFiles files;
    const auto empty = files.folder.getChildFile ("empty.mid");
    empty.create();

    struct Case
    {
        const char* name;
        juce::File file;
        size_t limit;
        pf::FileReadRefusal refusal;
        size_t bytes;
    };
    const Case cases[] = {
        { "a regular file", files.regular, 4, pf::FileReadRefusal::none, 4 },
        { "an empty file", empty, 4, pf::FileReadRefusal::none, 0 },
        { "a link to a regular file", files.linkToRegular, 4, pf::FileReadRefusal::none, 4 },
        { "one byte past the limit", files.regular, 3, pf::FileReadRefusal::tooLarge, 0 },
        { "a named pipe", files.pipe, 4, pf::FileReadRefusal::notRegularFile, 0 },
        { "a link to a named pipe", files.linkToPipe, 4, pf::FileReadRefusal::notRegularFile, 0 },
        { "a link to a device", files.zero, 4, pf::FileReadRefusal::notRegularFile, 0 },
        { "a device", juce::File ("/dev/zero"), 1 << 20, pf::FileReadRefusal::notRegularFile, 0 },
        { "a folder", files.directory, 4, pf::FileReadRefusal::notRegularFile, 0 },
        { "a missing file", files.folder.getChildFile ("gone.mid"), 4, pf::FileReadRefusal::missing, 0 },
        { "no file", juce::File(), 4, pf::FileReadRefusal::missing, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto read = pf::readRegularFile (c.file, c.limit);
        EXPECT_EQ (read.refusal, c.refusal);
        EXPECT_EQ (read.bytes.getSize(), c.bytes);
    }
    EXPECT_EQ (pf::readRegularFile (files.regular, 4).bytes.toString(), "MThd");
}

TEST (RegularFileReader, KeptBufferHoldsExactlyEachFileAndTheLimit)
{
    // A caller that keeps its buffer between reads gets each file's own bytes and count, whatever the
    // buffer held or how large it has grown; the limit holds even when the buffer is larger than it.
    const SpecialFiles files;
    const auto longer = files.folder.getChildFile ("longer.mid");
    longer.replaceWithText ("MThd and a good deal more");

    juce::MemoryBlock buffer;
    size_t count = 99;
    ASSERT_EQ (pf::readRegularFileInto (longer, 1024, buffer, count), pf::FileReadRefusal::none);
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (buffer.getData()), (int) count), "MThd and a good deal more");

    ASSERT_EQ (pf::readRegularFileInto (files.regular, 1024, buffer, count), pf::FileReadRefusal::none);
    EXPECT_EQ (count, 4u);
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (buffer.getData()), (int) count), "MThd");

    // /proc files are regular but report a size of 0: their bytes only show in the read itself.
    const juce::File procStatus ("/proc/self/status");
    buffer.setSize (1 << 20);
    EXPECT_EQ (pf::readRegularFileInto (procStatus, 16, buffer, count), pf::FileReadRefusal::tooLarge);
    EXPECT_EQ (count, 0u);
    juce::MemoryBlock empty;
    ASSERT_EQ (pf::readRegularFileInto (procStatus, 1 << 20, empty, count), pf::FileReadRefusal::none);
    EXPECT_TRUE (juce::String::fromUTF8 (static_cast<const char*> (empty.getData()), (int) count).startsWith ("Name:"));

    EXPECT_EQ (pf::readRegularFileInto (files.pipe, 1024, buffer, count), pf::FileReadRefusal::notRegularFile);
    EXPECT_EQ (count, 0u);
}
