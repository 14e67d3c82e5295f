/*
 * Finds the user's documents folder and builds the product's data folder under it. A missing or
 * relative HOME, a relative path, the filesystem root or the working directory all give an empty
 * File.
 */
#include "platform/DocumentsFolder.h"

namespace vexillo::platform
{
juce::File sharedDocumentsFolder()
{
    const auto home = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    if (home.isEmpty() || ! juce::File::isAbsolutePath (home))
        return {};

    const auto docs = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto path = docs.getFullPathName();

    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return {};
    // A folder that is its own parent is a root too, whatever its name.
    if (docs == juce::File ("/") || docs == docs.getParentDirectory())
        return {};
    if (docs == juce::File::getCurrentWorkingDirectory())
        return {};

    return docs;
}

juce::File vendorDataFolder()
{
    const auto docs = sharedDocumentsFolder();
    if (docs == juce::File())
        return {};
    return docs.getChildFile ("Quenbridge Dudavo").getChildFile ("Vexillo");
}
} // namespace vexillo::platform
