/*
 * Each fixture's bytes are read into a document holding a root element and key maps, printed back
 * from that document and compared with the file. State chunks go through readStateChunk with a raw
 * pointer and an int size. Presets go through readPresetBytes with a char pointer, a size and one
 * shared KeyMapXml::FreshClipStorage.
 */
#include "state/PluginStateXml.h"
#include "state/PresetXml.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

// The state chunk and preset readers and printers of src/state carry the formats on their own, with no
// processor: every fixture, read into a root and three key maps, prints back to its own bytes.
namespace
{
const juce::File fixtureFolder = juce::File (testPaths::sourceDir).getChildFile ("tests/fixtures/state");

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
    return bytes;
}
} // namespace

TEST (DocumentFormats, StateFixturesReadAndPrintBackWithoutAProcessor)
{
    const auto fixtures = fixtureFolder.findChildFiles (juce::File::findFiles, false, "*.state");
    // The count is fixed at seven, so adding or removing a fixture without changing this number
    // fails here instead of silently testing more or fewer.
    ASSERT_EQ (fixtures.size(), 7);
    for (const auto& fixture : fixtures)
    {
        SCOPED_TRACE (fixture.getFileName().toStdString());
        const auto bytes = bytesOf (fixture);
        const auto document = vexillo::state::readStateChunk (bytes.getData(), (int) bytes.getSize());
        ASSERT_TRUE (vexillo::state::isReadableState (document.root.get()));
        ASSERT_NE (document.maps, nullptr) << "our own chunk must be read without the element tree";

        juce::MemoryBlock printed;
        vexillo::state::writeStateChunk (*document.root, *document.maps, printed);
        // Comparing whole MemoryBlocks checks the length as well as every byte, so even a trailing
        // newline that differs fails the test.
        EXPECT_TRUE (printed == bytes);
    }
}

TEST (DocumentFormats, PresetFixturesReadAndPrintBackWithoutAProcessor)
{
    const auto fixtures = fixtureFolder.findChildFiles (juce::File::findFiles, false, "*.sketch");
    ASSERT_EQ (fixtures.size(), 7);
    // One storage object is passed to every preset read in the loop, not a fresh one per fixture.
    KeyMapXml::FreshClipStorage storage;
    for (const auto& fixture : fixtures)
    {
        SCOPED_TRACE (fixture.getFileName().toStdString());
        const auto bytes = bytesOf (fixture);
        const auto document = vexillo::state::readPresetBytes (static_cast<const char*> (bytes.getData()),
                                                               bytes.getSize(), storage);
        ASSERT_TRUE (vexillo::state::isPresetDocument (document.root.get()));
        ASSERT_NE (document.maps, nullptr) << "our own preset must be read without the element tree";

        const auto printed = vexillo::state::printPresetText (*document.root, *document.maps);
        EXPECT_TRUE (juce::MemoryBlock (printed.data(), printed.size()) == bytes);
    }
}
