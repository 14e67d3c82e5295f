#pragma once

#include <juce_core/juce_core.h>

namespace vexillo::platform
{
// The folder that stands in for the system's shared documents folder: the user's documents folder as
// the desktop resolves it (XDG_DOCUMENTS_DIR, else ~/Documents). Returns an empty File when no such
// folder can be had; it is never the filesystem root or the working directory. It may not exist yet.
// Any thread; reads the environment and ~/.config/user-dirs.dirs.
juce::File sharedDocumentsFolder();

// "Quenbridge Dudavo"/"Vexillo" under the shared documents folder, or an empty File when there is none.
juce::File vendorDataFolder();
} // namespace vexillo::platform
