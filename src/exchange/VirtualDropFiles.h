#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Items that a drag source offers as names and bytes rather than as files on disk. They are written as
// files into a folder of the user's own, so the window's ordinary file-drop handling takes them like any
// other dropped file. Message thread.
namespace ExternalMidiDrop
{
struct VirtualItem
{
    juce::String name;      // as the source names it; may hold path parts
    juce::MemoryBlock bytes;
};

// Whether a dropped name is one the window takes: ".mid", ".midi", ".alc" or ".sketch", in any letter case.
bool isDroppableName (const juce::String& name);

// "Vexillo_dnd" inside userTemp, created private to the user; an empty File when userTemp is empty or the
// folder cannot be made.
juce::File virtualDropFolderIn (const juce::File& userTemp);

// The same inside the per-user temporary folder.
juce::File virtualDropFolder();

// Writes every droppable item that has bytes into folder under its legal name (characters that cannot
// stand in a file name removed, path parts flattened), replacing a file left there by an earlier drop, and
// returns the written paths in item order. Items of other types, empty items, names that come out empty,
// and items whose legal name repeats an earlier item's in the same drop are skipped; so is an item whose
// file cannot be written.
juce::StringArray writeVirtualItems (const std::vector<VirtualItem>& items, const juce::File& folder);
} // namespace ExternalMidiDrop
