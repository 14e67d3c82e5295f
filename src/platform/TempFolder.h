#pragma once

#include <juce_core/juce_core.h>

namespace vexillo::platform
{
// The folder for files the plug-in writes for other programs to pick up (dragged-out clips, the monitor
// export): "Vexillo-<user id>" under the system's temporary folder ($TMPDIR, else /tmp), created private
// to the user. A shared temporary folder lets any local user plant a file or a link under a name we are
// about to write, so the folder is used only when it is a real directory (no link), owned by this user and
// writable by no one else. Returns an empty File when no such folder can be had. Message thread.
juce::File userTempFolder();

// The same check under a given parent, so tests can use a folder of their own.
juce::File userTempFolderIn (const juce::File& parent);
} // namespace vexillo::platform
