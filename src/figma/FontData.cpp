/*
 * Checks font bytes by walking the sfnt structure in big-endian order. A collection is reduced to
 * its first font's header offset. hasReadableTables then checks the version, that the table
 * directory fits, that each table lies inside the data, and that the needed tables are present. No
 * byte is read before its bounds are checked.
 */
#include "figma/FontData.h"

#include <cstdint>

namespace
{
// sfnt layout: a 12-byte header (version tag, table count, search hints), then 16-byte table records
// (tag, checksum, offset, length). A collection starts with "ttcf", a version and a font count, then the
// offset of each font's own header.
constexpr size_t sfntHeaderBytes = 12;
constexpr size_t tableRecordBytes = 16;
constexpr size_t collectionHeaderBytes = 16; // tag, version, count, first offset

// Packs a four-letter tag big-endian, the order the file stores tags in, so it compares directly
// with readU32.
constexpr uint32_t tagOf (const char (&t)[5])
{
    return ((uint32_t) (unsigned char) t[0] << 24) | ((uint32_t) (unsigned char) t[1] << 16)
           | ((uint32_t) (unsigned char) t[2] << 8) | (uint32_t) (unsigned char) t[3];
}

uint32_t readU32 (const unsigned char* p) { return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | p[3]; }
uint32_t readU16 (const unsigned char* p) { return ((uint32_t) p[0] << 8) | p[1]; }

bool isSfntVersion (uint32_t tag)
{
    // 0x00010000 marks TrueType outlines, "OTTO" marks CFF outlines and "true" is the alternative
    // TrueType tag.
    return tag == 0x00010000u || tag == tagOf ("true") || tag == tagOf ("OTTO");
}

bool hasReadableTables (const unsigned char* bytes, size_t size, size_t headerOffset)
{
    // Tested in this order so the subtraction never runs with headerOffset past size, where it
    // would wrap.
    if (headerOffset > size || size - headerOffset < sfntHeaderBytes)
        return false;

    const auto* header = bytes + headerOffset;
    if (! isSfntVersion (readU32 (header)))
        return false;

    const auto numTables = (size_t) readU16 (header + 4);
    // Example: 10 tables need 160 record bytes after the 12-byte header.
    if (numTables == 0 || size - headerOffset - sfntHeaderBytes < numTables * tableRecordBytes)
        return false;

    bool cmap = false, head = false, hhea = false, hmtx = false, maxp = false, glyf = false, loca = false, cff = false;

    for (size_t i = 0; i < numTables; ++i)
    {
        const auto* record = header + sfntHeaderBytes + i * tableRecordBytes;
        const auto tag = readU32 (record);
        // Widened to 64 bits so offset plus length cannot wrap around and slip under size.
        const auto offset = (uint64_t) readU32 (record + 8);
        const auto length = (uint64_t) readU32 (record + 12);

        if (offset + length > (uint64_t) size)
            return false;

        cmap |= tag == tagOf ("cmap");
        head |= tag == tagOf ("head");
        hhea |= tag == tagOf ("hhea");
        hmtx |= tag == tagOf ("hmtx");
        maxp |= tag == tagOf ("maxp");
        glyf |= tag == tagOf ("glyf");
        loca |= tag == tagOf ("loca");
        cff |= tag == tagOf ("CFF ") || tag == tagOf ("CFF2");
    }

    // Outlines come either as glyf with its loca index or as a CFF or CFF2 table.
    return cmap && head && hhea && hmtx && maxp && ((glyf && loca) || cff);
}
} // namespace

bool isReadableFontData (const void* data, size_t size)
{
    if (data == nullptr || size < sfntHeaderBytes)
        return false;

    const auto* bytes = static_cast<const unsigned char*> (data);

    // Only the first font of a collection is checked: byte 8 holds the font count and byte 12 the
    // first font's offset.
    if (readU32 (bytes) == tagOf ("ttcf"))
        return size >= collectionHeaderBytes && readU32 (bytes + 8) > 0
               && hasReadableTables (bytes, size, (size_t) readU32 (bytes + 12));

    return hasReadableTables (bytes, size, 0);
}
