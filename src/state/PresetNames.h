#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Preset names and the files they stand for. A preset's name is its path below the Presets folder with '/'
// separators and without the ".sketch" extension; user presets are named "User Presets/..." whatever letter
// case that folder has on disk. Plain functions of paths: they look at folder listings to find the spelling
// on disk, and write nothing. Any thread.
namespace vexillo::state
{
inline const juce::String presetExtension (".sketch");
inline const juce::String userFolderName ("User Presets");
inline const juce::String userPrefix ("User Presets/");

// The file name ends in the preset extension, any letter case.
bool hasPresetExtension (const juce::File& file);

// The path of file below folder with '/' separators, when file lies inside folder. Folder names are
// compared ignoring case, so a "user presets" folder counts as the user folder on every system.
std::optional<juce::String> pathInside (const juce::File& file, const juce::File& folder);

// The file of a listed name below the Presets folder root: the spelling on disk when only the extension's
// (or the user folder's) letter case differs, the first user folder that holds it, else where a new user
// preset would go. None without a root, and none for a name that could leave root (absolute, home, drive
// letter or ".." parts), e.g. from a host's stored state.
juce::File presetFileForName (const juce::File& root, const juce::String& name);

// The name a preset file is listed under: its path below root (user presets with the fixed prefix), or
// for a file outside root its bare file name, both without the extension.
juce::String presetNameForFile (const juce::File& root, const juce::File& file);

// The path of file relative to folder with '/' separators and without the preset extension.
juce::String relativePresetName (const juce::File& file, const juce::File& folder);
} // namespace vexillo::state
