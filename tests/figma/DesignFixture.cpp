/*
 * Implements the in-memory design store for renderer tests. The add methods put bytes under a
 * design file name. makeRenderer hands a FigmaRenderer a lookup that serves those bytes and counts
 * every request, found or not, for lookupsOf to report. Two free helpers build a layout JSON
 * document and pick a system TrueType file.
 */
#include "DesignFixture.h"

namespace vexillo::test
{
void DesignFixture::add (const juce::String& fileName, const juce::String& text)
{
    files[fileName] = juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void DesignFixture::add (const juce::String& fileName, const juce::MemoryBlock& bytes) { files[fileName] = bytes; }

void DesignFixture::addPng (const juce::String& fileName, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    files[fileName] = out.getMemoryBlock();
}

void DesignFixture::addFontFile (const juce::String& fileName, const juce::File& ttf)
{
    juce::MemoryBlock bytes;
    // A font file that cannot be read leaves its name unstored, so the renderer's lookup for it
    // comes back empty.
    if (ttf.loadFileAsData (bytes))
        files[fileName] = bytes;
}

std::unique_ptr<FigmaRenderer> DesignFixture::makeRenderer()
{
    return std::make_unique<FigmaRenderer> ([this] (const juce::String& fileName) -> EmbeddedResource
    {
        // The count goes up before the search, so a request for an absent name still shows in
        // lookupsOf.
        ++lookups[fileName];
        const auto found = files.find (fileName);
        if (found == files.end())
            return {};
        return { static_cast<const char*> (found->second.getData()), (int) found->second.getSize() };
    });
}

int DesignFixture::lookupsOf (const juce::String& fileName) const
{
    const auto found = lookups.find (fileName);
    return found != lookups.end() ? found->second : 0;
}

juce::String layoutWith (const juce::String& elementsJson, int width, int height)
{
    return "{\"width\": " + juce::String (width) + ", \"height\": " + juce::String (height)
           + ", \"elements\": [" + elementsJson + "]}";
}

juce::File anySystemTtf (int index)
{
    const juce::File folder ("/usr/share/fonts/truetype/dejavu");
    auto found = folder.findChildFiles (juce::File::findFiles, false, "*.ttf");
    // Sorting makes the same index pick the same file on every run.
    found.sort();
    return index < found.size() ? found[index] : juce::File ("/nonexistent.ttf");
}
} // namespace vexillo::test
