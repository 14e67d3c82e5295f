#pragma once

#include <juce_core/juce_core.h>

namespace vexillo::platform
{
// The folder that stands in for the user's profile folder: the home folder ($HOME, else the account's
// home from the password database). Returns an empty File when there is none that is an absolute path of
// an existing folder other than the filesystem root, so nothing meant for the user's folder lands in the
// root or the working directory. Any thread; reads the environment.
juce::File userProfileFolder();

// The same check on one candidate path (tests, and each source above in turn).
juce::File profileFolderFrom (const juce::String& path);
} // namespace vexillo::platform
