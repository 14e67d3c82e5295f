#pragma once

// Pictures the tests keep for a person to look at, in the build's test artefacts folder.

#include <juce_graphics/juce_graphics.h>

namespace vexillo::test
{
// Writes image as a PNG named name into the artefacts folder, replacing one an earlier run left; false when
// it could not be written.
inline bool saveSnapshot (const juce::Image& image, const juce::String& name)
{
    const auto artefacts = juce::File (VEXILLO_TEST_ARTEFACTS);
    artefacts.createDirectory();
    const auto file = artefacts.getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream png (file);
    return png.openedOk() && juce::PNGImageFormat().writeImageToStream (image, png);
}
} // namespace vexillo::test
