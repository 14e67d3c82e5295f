#pragma once

#include "figma/FigmaRenderer.h"

#include <map>
#include <memory>

namespace vexillo::test
{
// A small design store for renderer tests: files held in memory by design file name, served the way the
// embedded store serves them. Counts lookups so caching can be checked.
class DesignFixture
{
public:
    void add (const juce::String& fileName, const juce::String& text);
    void add (const juce::String& fileName, const juce::MemoryBlock& bytes);
    void addPng (const juce::String& fileName, const juce::Image& image);
    void addFontFile (const juce::String& fileName, const juce::File& ttf);

    // A renderer reading from this store; the store must outlive it.
    std::unique_ptr<FigmaRenderer> makeRenderer();

    int lookupsOf (const juce::String& fileName) const;

private:
    std::map<juce::String, juce::MemoryBlock> files;
    mutable std::map<juce::String, int> lookups;
};

// A layout document holding the given element entries at the given design size.
juce::String layoutWith (const juce::String& elementsJson, int width = 200, int height = 100);

// A system TrueType file usable as a stand-in font, or a non-existent file when the system has none.
juce::File anySystemTtf (int index = 0);
} // namespace vexillo::test
