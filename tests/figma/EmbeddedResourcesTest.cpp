/*
 * Checks the embedded resource store against the source tree: exact lookup by file name, lookup by
 * resource name through a 32-bit hash, the rule that turns file names into resource names, the
 * order of the tables, and that every stored byte array matches its file on disk. Files are read
 * from the design folder and the downloaded fonts folder, so these tests need the sources and
 * fonts present. The hash is h = 31 h + b over signed bytes, and texts with equal hashes select
 * the same resource.
 */
#include "figma/EmbeddedResources.h"
#include "support/DesignFonts.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <set>

namespace
{
juce::File designFolder() { return juce::File (testPaths::sourceDir).getChildFile ("resources"); }
juce::File fontFolder() { return juce::File (testPaths::sourceDir).getChildFile (".deps/fonts"); }

// The store is expected to hold these four fonts at indices 1 to 4, in this order.
const char* const fontFileNames[] = { "DMSans-VariableFont_opsz,wght.ttf", "DMSans-Bold.ttf",
                                      "DMSans-Italic-VariableFont_opsz,wght.ttf",
                                      "Roboto-VariableFont_wdth,wght.ttf" };

// Wraps a resource's bytes so they can be compared with a file loaded from disk.
juce::MemoryBlock bytesOf (const EmbeddedResource& r) { return { r.data, (size_t) r.size }; }
} // namespace

TEST (EmbeddedResources, FileNameLookupIsExact)
{
    juce::MemoryBlock onDisk;
    ASSERT_TRUE (designFolder().getChildFile ("theme.json").loadFileAsData (onDisk));

    const auto theme = findEmbeddedResourceByFileName ("theme.json");
    ASSERT_NE (theme.data, nullptr);
    EXPECT_EQ (theme.size, (int) onDisk.getSize());
    EXPECT_TRUE (bytesOf (theme) == onDisk);

    // Near misses in case, spacing, separator or extension all come back as null data with size 0.
    for (const char* miss : { "Theme.json", "theme_json", " theme.json", "theme.json ", "THEME.JSON", "", "theme" })
    {
        SCOPED_TRACE (miss);
        const auto r = findEmbeddedResourceByFileName (miss);
        EXPECT_EQ (r.data, nullptr);
        EXPECT_EQ (r.size, 0);
    }
}

TEST (EmbeddedResources, ResourceNameLookupTakesResourceNamesOnly)
{
    // Starting from a non-zero size shows that a miss writes 0 into it.
    int size = 123;
    // A file name is not a resource name, so this misses even though theme.json is stored.
    EXPECT_EQ (findEmbeddedResource ("theme.json", size), nullptr);
    EXPECT_EQ (size, 0);

    size = 123;
    EXPECT_EQ (findEmbeddedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);

    size = 123;
    EXPECT_EQ (findEmbeddedResource ("", size), nullptr);
    EXPECT_EQ (size, 0);

    const auto byFile = findEmbeddedResourceByFileName ("theme.json");
    // Both lookups reach the same stored bytes, not a copy.
    const char* data = findEmbeddedResource ("theme_json", size);
    EXPECT_EQ (data, byFile.data);
    EXPECT_EQ (size, byFile.size);
}

TEST (EmbeddedResources, AnyTextWithAFilesHashSelectsThatFile)
{
    // Raising one byte by 1 and lowering the next by 31 keeps h = 31 h + b unchanged: "on" -> "pO".
    ASSERT_EQ (embeddedResourceHash ("theme_json"), embeddedResourceHash ("theme_jspO"));

    // Texts with equal hashes select the same resource; this test depends on that.
    int expectedSize = 0, size = 0;
    const char* expected = findEmbeddedResource ("theme_json", expectedSize);
    EXPECT_EQ (findEmbeddedResource ("theme_jspO", size), expected);
    EXPECT_EQ (size, expectedSize);
}

TEST (EmbeddedResources, HashTakesHighBytesAsSigned)
{
    struct Case { const char* text; uint32_t hash; };
    // Each byte is read as a signed char before adding, so "ab" gives 31 * 97 + 98 = 3105, while
    // "\xe9" adds -23 to 0, which wraps to 0xffffffe9.
    const Case cases[] = {
        { "", 0u },
        { "a", 97u },
        { "ab", 31u * 97u + 98u },
        { "\xe9", 0xffffffe9u },                       // -23
        { "\xc3\xa9", 31u * 0xffffffc3u + 0xffffffa9u }, // both bytes negative, wrapping
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (embeddedResourceHash (c.text), c.hash);
    }
    // A null pointer hashes like the empty string.
    EXPECT_EQ (embeddedResourceHash (nullptr), 0u);
}

TEST (EmbeddedResources, ResourceNamesFollowTheNameRule)
{
    // These examples show the rule: '-' and ',' are dropped, '.' becomes '_', and existing
    // underscores stay.
    const std::pair<const char*, const char*> examples[] = {
        { "figma-elements.json", "figmaelements_json" },
        { "theme.json", "theme_json" },
        { "DMSans-Bold.ttf", "DMSansBold_ttf" },
        { "DMSans-VariableFont_opsz,wght.ttf", "DMSansVariableFont_opszwght_ttf" },
        { "Lock.svg", "Lock_svg" },
    };
    for (const auto& [file, resource] : examples)
        EXPECT_EQ (resourceNameForFileName (file), juce::String (resource));

    for (int i = 0; i < getNumEmbeddedResources(); ++i)
    {
        SCOPED_TRACE (getEmbeddedFileName (i));
        EXPECT_EQ (resourceNameForFileName (getEmbeddedFileName (i)), juce::String (getEmbeddedResourceName (i)));
    }
    // Indices outside 0 to n - 1 give null.
    EXPECT_EQ (getEmbeddedFileName (-1), nullptr);
    EXPECT_EQ (getEmbeddedResourceName (getNumEmbeddedResources()), nullptr);
}

TEST (EmbeddedResources, TablesAreInStoreOrderWithDistinctNamesAndHashes)
{
    const int n = getNumEmbeddedResources();
    // Six is the fixed part: the elements JSON, the four fonts and theme.json.
    ASSERT_GE (n, 6);

    EXPECT_STREQ (getEmbeddedFileName (0), "figma-elements.json");
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ (getEmbeddedFileName (1 + i), fontFileNames[i]);
    EXPECT_STREQ (getEmbeddedFileName (n - 1), "theme.json");

    // Images sit at indices 5 to n - 2, strictly rising by strcmp, so uppercase names come before
    // lowercase.
    for (int i = 6; i < n - 1; ++i)
        EXPECT_LT (std::strcmp (getEmbeddedFileName (i - 1), getEmbeddedFileName (i)), 0)
            << "images out of byte order at " << getEmbeddedFileName (i);

    // Matching set sizes with n prove that no two resources share a name or a hash, so no name is
    // masked by another's hash.
    std::set<std::string> names;
    std::set<uint32_t> hashes;
    for (int i = 0; i < n; ++i)
    {
        names.insert (getEmbeddedResourceName (i));
        hashes.insert (embeddedResourceHash (getEmbeddedResourceName (i)));
        EXPECT_FALSE (juce::CharacterFunctions::isDigit ((juce::juce_wchar) getEmbeddedFileName (i)[0]))
            << getEmbeddedFileName (i);
    }
    EXPECT_EQ ((int) names.size(), n);
    EXPECT_EQ ((int) hashes.size(), n);
}

TEST (EmbeddedResources, EveryDesignFileIsEmbeddedUnchanged)
{
    // Catches a build that kept stale byte arrays after a design file changed.
    const auto files = designFolder().findChildFiles (juce::File::findFiles, false);
    int designFiles = 0;
    for (const auto& f : files)
    {
        // Dot files in the design folder are neither checked nor counted.
        if (f.getFileName().startsWithChar ('.'))
            continue;
        ++designFiles;
        SCOPED_TRACE (f.getFileName());
        juce::MemoryBlock onDisk;
        ASSERT_TRUE (f.loadFileAsData (onDisk));
        const auto r = findEmbeddedResourceByFileName (f.getFileName());
        ASSERT_NE (r.data, nullptr);
        EXPECT_TRUE (bytesOf (r) == onDisk);
    }
    // The store should hold exactly the counted design files plus the four fonts; a missing font
    // shows up here as a count mismatch.
    EXPECT_EQ (designFiles + 4, getNumEmbeddedResources()) << "the store holds the design folder and the fonts; "
                                                           << vexillo::test::missingDesignFontsNote();
}

TEST (EmbeddedResources, FontsAreEmbeddedAndLoad)
{
    // Stops at once with a note when fonts are missing locally, rather than failing on each font.
    ASSERT_TRUE (vexillo::test::missingDesignFonts().isEmpty()) << vexillo::test::missingDesignFontsNote();
    for (const char* name : fontFileNames)
    {
        SCOPED_TRACE (name);
        const auto r = findEmbeddedResourceByFileName (name);
        ASSERT_NE (r.data, nullptr);

        juce::MemoryBlock onDisk;
        ASSERT_TRUE (fontFolder().getChildFile (name).loadFileAsData (onDisk));
        EXPECT_TRUE (bytesOf (r) == onDisk);

        // A typeface built from the stored bytes with a positive ascent shows that the font data
        // parses.
        auto typeface = juce::Typeface::createSystemTypefaceFor (r.data, (size_t) r.size);
        ASSERT_NE (typeface, nullptr);
        EXPECT_GT (typeface->getAscent(), 0.0f);
    }
}
