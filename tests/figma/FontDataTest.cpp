/*
 * Checks isReadableFontData against hand-built font images. sfntWith writes a big-endian header
 * and table directory whose tables are 4 bytes each, putU32 fills in the fields, and firstBytes
 * truncates a copy. One case table pairs each image with its expected verdict, covering outline
 * fonts, a one-font collection, plain text, a bad version, missing tables, an overrunning table
 * and truncated data. A null pointer is checked as well, and so is a real system font when one can
 * be loaded, both whole and cut to 64 bytes.
 */
#include "figma/FontData.h"

#include "DesignFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Writes v big-endian into out[at] to out[at + 3], most significant byte first, so 0x00010000
// becomes 00 01 00 00; out must already be large enough.
void putU32 (std::vector<unsigned char>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + (size_t) i] = (unsigned char) (v >> (24 - 8 * i));
}

// A bare sfnt: header and table directory only, each table 4 bytes long and placed after the directory
// unless `beyondEnd` pushes the last one past the data.
std::vector<unsigned char> sfntWith (const std::vector<std::string>& tags, uint32_t version = 0x00010000u,
                                     bool beyondEnd = false)
{
    // Twelve header bytes plus one 16-byte record per table: eight tables give 140, so the tables
    // sit at 140, 144, ... and the image is 172 bytes.
    const size_t directory = 12 + 16 * tags.size();
    std::vector<unsigned char> out (directory + 4 * tags.size(), 0);
    putU32 (out, 0, version);
    // Table count as a big-endian 16-bit value at offset 4; the remaining header fields stay zero.
    out[4] = (unsigned char) (tags.size() >> 8);
    out[5] = (unsigned char) tags.size();

    for (size_t i = 0; i < tags.size(); ++i)
    {
        const auto record = 12 + 16 * i;
        // Exactly four characters of each tag are copied, so every tag must have at least four.
        for (size_t c = 0; c < 4; ++c)
            out[record + c] = (unsigned char) tags[i][c];
        // Record layout: tag at +0, offset at +8 and length at +12, with the field at +4 left
        // zero.
        putU32 (out, record + 8, (uint32_t) (directory + 4 * i));
        // With beyondEnd the last table claims 400 bytes starting 4 before the end of the image,
        // so it runs far past the data.
        putU32 (out, record + 12, beyondEnd && i + 1 == tags.size() ? 400u : 4u);
    }
    return out;
}

// Takes the vector by value and resizes the copy, so the caller's image is untouched.
std::vector<unsigned char> firstBytes (std::vector<unsigned char> bytes, size_t count)
{
    bytes.resize (count);
    return bytes;
}

// The failing cases below drop cmap or loca from this set.
const std::vector<std::string> trueTypeTables { "cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name" };
} // namespace

TEST (FontData, OnlyCompleteOutlineFontsCountAsReadable)
{
    // The embedded font, whose table offsets are rewritten below because they count from the
    // collection file's first byte.
    auto collection = sfntWith (trueTypeTables);
    // A 16-byte collection header: tag, a zero version field, a count of one font, and that font's
    // offset 16, right after the header.
    std::vector<unsigned char> ttc (16, 0);
    putU32 (ttc, 0, 0x74746366u); // "ttcf"
    putU32 (ttc, 8, 1);
    putU32 (ttc, 12, 16);
    ttc.insert (ttc.end(), collection.begin(), collection.end());
    // The collection's tables are addressed from its start: move them by the collection header.
    for (size_t i = 0; i < trueTypeTables.size(); ++i)
        putU32 (ttc, 16 + 12 + 16 * i + 8, (uint32_t) (16 + 12 + 16 * trueTypeTables.size() + 4 * i));

    const std::string text ("no font here, only some words");

    struct Case
    {
        const char* what;
        std::vector<unsigned char> bytes;
        bool readable;
    };
    // "no tables" is a 12-byte header with a count of zero; "directory cut short" keeps 40 bytes,
    // ending inside the second of eight records; "header cut short" stops inside the 12-byte
    // header.
    const Case cases[] = {
        { "TrueType outlines", sfntWith (trueTypeTables), true },
        { "TrueType tagged true", sfntWith (trueTypeTables, 0x74727565u), true },
        { "compact outlines", sfntWith ({ "CFF ", "cmap", "head", "hhea", "hmtx", "maxp" }, 0x4f54544fu), true },
        { "collection", ttc, true },
        { "text", std::vector<unsigned char> (text.begin(), text.end()), false },
        { "unknown version", sfntWith (trueTypeTables, 0x00020000u), false },
        { "no character map", sfntWith ({ "glyf", "head", "hhea", "hmtx", "loca", "maxp" }), false },
        { "glyphs without their index", sfntWith ({ "cmap", "glyf", "head", "hhea", "hmtx", "maxp" }), false },
        { "a table beyond the end", sfntWith (trueTypeTables, 0x00010000u, true), false },
        { "no tables", sfntWith ({}), false },
        { "directory cut short", firstBytes (sfntWith (trueTypeTables), 40), false },
        { "header cut short", firstBytes (sfntWith (trueTypeTables), 11), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (isReadableFontData (c.bytes.data(), c.bytes.size()), c.readable);
    }

    // A null pointer is rejected even when a non-zero size is passed.
    EXPECT_FALSE (isReadableFontData (nullptr, 100));

    juce::MemoryBlock system;
    // Runs only when a system font file can be found and loaded; 64 bytes end inside the directory
    // of any font with four or more tables.
    if (vexillo::test::anySystemTtf (0).loadFileAsData (system))
    {
        EXPECT_TRUE (isReadableFontData (system.getData(), system.getSize()));
        EXPECT_FALSE (isReadableFontData (system.getData(), 64));
    }
}
