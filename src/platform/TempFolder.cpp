#include "platform/TempFolder.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vexillo::platform
{
namespace
{
constexpr mode_t privateFolderMode = 0700;

bool isPrivateFolder (const juce::File& folder)
{
    struct stat info {};
    if (lstat (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return false;
    return S_ISDIR (info.st_mode) && info.st_uid == getuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
} // namespace

juce::File userTempFolderIn (const juce::File& parent)
{
    if (parent == juce::File() || ! parent.isDirectory())
        return {};

    const auto folder = parent.getChildFile ("Vexillo-" + juce::String ((juce::int64) getuid()));
    const auto path = folder.getFullPathName().toRawUTF8();

    // mkdir fails on anything already there, link or not; the check below then decides whether it is ours.
    mkdir (path, privateFolderMode);
    if (! isPrivateFolder (folder))
        return {};
    return folder;
}

juce::File userTempFolder()
{
    return userTempFolderIn (juce::File::getSpecialLocation (juce::File::tempDirectory));
}
} // namespace vexillo::platform
