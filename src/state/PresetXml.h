#pragma once

#include "state/KeyMapXml.h"

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <string>

// The preset file (".sketch"): one "VexilloSketch" document in JUCE's default text format holding the
// settings attributes and the three layers' key maps. Plain data in and out: the processor reads and
// writes the files, takes the lock and swaps. Any thread on data the caller owns.
namespace vexillo::state
{
constexpr const char* presetRootTag = "VexilloSketch";
constexpr int presetVersion = 3;

// A preset the key-map reader leaves to JUCE's full parser (foreign elements or attributes, text, character
// references, another encoding) is no file our writer prints. The parser builds a tree of it at some
// 40 ms a megabyte of clips on this kind of machine once its memory is warm, and at up to three times that
// on the first load of a session (fresh pages for the tree, new names for JUCE's pool), so it is given only
// what it decides on within 200 ms on the message thread even then: the size of a set of some 30 busy clips.
constexpr size_t maxParsedPresetBytes = 1024 * 1024;
constexpr size_t maxParsedPresetNodes = 131072;

// The root "VexilloSketch" with its version; the settings attributes go next.
std::unique_ptr<juce::XmlElement> createPresetRoot();

// The file's bytes for root (which has attributes and no children) and the three layers: what
// XmlElement::writeTo prints for the tree of them in its default format, printed without building it.
std::string printPresetText (const juce::XmlElement& root, const std::array<KeyMap, numLayers>& maps);

// The preset document of a file's bytes. A file exactly as printPresetText prints it (after an optional
// UTF-8 byte order mark) comes back with its maps read without the tree, its clips taking freshStorage's
// spare buffers; other text goes through the full parser when it is at most maxParsedPresetBytes long.
// No root for a document refused or not parsed. The root is not checked further: see isPresetDocument.
KeyMapXml::ReadDocument readPresetBytes (const char* bytes, size_t size, KeyMapXml::FreshClipStorage& freshStorage);

// True for a "VexilloSketch" root, any letter case. The version is not examined.
bool isPresetDocument (const juce::XmlElement* root);

// Fills maps (passed as default clips) from the root's layer elements. Returns which layers the
// document holds: layer 0 always counts as present (without "Keys" it stays empty), an upper layer only
// when its element is there, so a load keeps that layer's clips otherwise.
std::array<bool, numLayers> readPresetLayers (const juce::XmlElement& root, std::array<KeyMap, numLayers>& maps);
} // namespace vexillo::state
