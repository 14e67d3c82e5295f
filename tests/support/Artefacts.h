#pragma once

// Pictures the tests keep for a person to look at, in the build's test artefacts folder.

#include "support/TestPaths.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

namespace vexillo::test
{
// Writes image as a PNG named name into the artefacts folder, replacing one an earlier run left; false when
// it could not be written. An empty picture (none, or of zero width or height: a window or an area that is
// not on the screen) is refused and nothing is written; libpng would abort the whole test process on it.
inline bool saveSnapshot (const juce::Image& image, const juce::String& name)
{
    if (! image.isValid() || image.getWidth() <= 0 || image.getHeight() <= 0)
    {
        ADD_FAILURE() << "the picture " << name << " is empty (" << image.getWidth() << "x" << image.getHeight()
                      << "): what it shows is not on the screen; nothing was saved";
        return false;
    }
    const auto artefacts = juce::File (testPaths::artefactsDir);
    artefacts.createDirectory();
    const auto file = artefacts.getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream png (file);
    return png.openedOk() && juce::PNGImageFormat().writeImageToStream (image, png);
}
} // namespace vexillo::test
