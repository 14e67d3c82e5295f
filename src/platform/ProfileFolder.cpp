/*
 * Finds the user's home folder: $HOME first, then the account's entry in the password database.
 * Each candidate goes through profileFolderFrom, which accepts only an absolute path of an
 * existing folder that is not the filesystem root.
 */
#include "platform/ProfileFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace vexillo::platform
{
namespace
{
juce::String accountHome()
{
    auto size = sysconf (_SC_GETPW_R_SIZE_MAX);
    constexpr long fallbackBufferSize = 16384;
    // sysconf returns -1 when the system sets no limit, and the buffer then takes 16384 bytes.
    std::vector<char> buffer ((size_t) (size > 0 ? size : fallbackBufferSize));
    passwd entry {};
    passwd* found = nullptr;
    if (getpwuid_r (getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr
        || found->pw_dir == nullptr)
        return {};
    return juce::String::fromUTF8 (found->pw_dir);
}
} // namespace

juce::File profileFolderFrom (const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return {};
    const juce::File folder (path);
    if (folder == folder.getParentDirectory() || ! folder.isDirectory())
        return {}; // the filesystem root, or nothing there
    return folder;
}

juce::File userProfileFolder()
{
    const auto fromEnvironment = profileFolderFrom (juce::SystemStats::getEnvironmentVariable ("HOME", {}));
    if (fromEnvironment != juce::File())
        return fromEnvironment;
    return profileFolderFrom (accountHome());
}
} // namespace vexillo::platform
