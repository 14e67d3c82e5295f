#pragma once

#include "figma/DropdownMenu.h"

#include <juce_core/juce_core.h>

#include <vector>

// The preset controls' rules as plain data: the name shown in the top bar, the folder menu's rows, the
// order of the step buttons, how a typed save-as name becomes a path below the user folder, what "yes"
// in the confirm dialog does, and which dropped file is a preset. Pure functions; any thread.
namespace presetbrowser
{
// The prefix of every user preset's name: the presets below the user folder.
inline const juce::String userPrefix ("User Presets/");
inline const juce::String userFolderName ("User Presets");
inline const juce::String presetExtension (".sketch");
// Ends the top bar's text while the preset has unsaved changes; a long name is cut before it, never it.
inline const juce::String modifiedMark ("*");

// The name without a leading "User Presets/", then only the part after its last "/".
juce::String displayName (const juce::String& presetName);

// The top bar's text: the display name, "Init" without a preset, and "*" while it has unsaved changes.
juce::String labelText (const juce::String& presetName, bool modified);

// Design pixels of list the preset menu shows before it scrolls.
constexpr int menuMaxHeight = 360;
constexpr const char* noPresetsText = "No presets saved";

// The menu rows for the listed names: top-level presets first in list order, then one submenu per
// folder in code-point order of the folder text. Ids are list index + 1; folder rows have id 0 and are
// ticked when one of their presets is current. An empty list gives the single disabled row.
std::vector<DropdownMenu::Item> menuRows (const juce::StringArray& names, const juce::String& current);

// The list index a step button loads: +1 goes to the next and -1 to the previous preset, wrapping at both
// ends; from a preset not in the list (index -1) next is the first and previous the last. -1 for an
// empty list.
int stepTarget (int listSize, int currentIndex, int direction);

// A typed save-as name as a path below the user folder ('/' between folders, no extension), or empty
// when nothing usable is left. A leading "User Presets/" is dropped, backslashes separate folders like
// "/", every piece is trimmed and stripped of the characters file names may not hold, and empty, "."
// and ".." pieces are dropped, so the path can never leave the user folder.
juce::String cleanSaveName (const juce::String& typed);

// Whether "yes" in the confirm dialog saves the current preset in place: only a user preset does; a
// factory preset or no preset asks for a name first.
bool yesSavesInPlace (const juce::String& currentName);

// The first path that ends in ".sketch" in any letter case, or empty.
juce::String firstPresetFile (const juce::StringArray& paths);
} // namespace presetbrowser
