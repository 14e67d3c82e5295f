#pragma once

#include "platform/DocumentsFolder.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace vexillo::test
{
// Points HOME at a fresh temporary folder for the lifetime of the object, so the shared documents folder
// (presets, settings.xml) lives there (a unique name, as ctest runs tests in parallel processes); restores HOME and deletes the folder afterwards.
class TempDocuments
{
public:
    TempDocuments()
        : home (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("vexillo-home-" + juce::Uuid().toString()))
    {
        home.createDirectory();
        if (const char* old = std::getenv ("HOME"))
            previousHome = old;
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    ~TempDocuments()
    {
        setenv ("HOME", previousHome.c_str(), 1);
        home.deleteRecursively();
    }

    const juce::File& homeFolder() const noexcept { return home; }
    juce::File vendorFolder() const { return platform::vendorDataFolder(); }
    juce::File presetsFolder() const { return vendorFolder().getChildFile ("Presets"); }

    // Writes text into a file under the Presets folder, creating its folders.
    juce::File writePreset (const juce::String& relativePath, const juce::String& text) const
    {
        const auto file = presetsFolder().getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    }

private:
    juce::File home;
    std::string previousHome;
};
} // namespace vexillo::test
