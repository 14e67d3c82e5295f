#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// The design the plug-in carries inside itself: the layout, the theme, the fonts and the images, compiled
// in as read-only byte arrays at build time and served by name, so the window never reads a file from
// disk. Every function here only reads constant data: any thread, no allocation except where a
// juce::String is returned.
//
// Two names exist for each file: its design file name, exactly as in the design folder ("theme.json",
// "DMSans-Bold.ttf"), and its resource name, the identifier the build gives its byte array
// ("theme_json", "DMSansBold_ttf"; see resourceNameForFileName).

// One embedded file: a pointer to its first byte (the data lives for the whole process and is never
// copied) and its size in bytes; {nullptr, 0} when nothing was found.
struct EmbeddedResource
{
    const char* data = nullptr;
    int size = 0;
};

// Looks a file up by its resource name (UTF-8, NUL-terminated). Returns its data and writes its size, or
// returns nullptr and writes 0. The name is reduced to its 32-bit hash (embeddedResourceHash) and the file
// with that hash is selected without comparing the text again; a null or empty name finds nothing.
const char* findEmbeddedResource (const char* resourceName, int& size);

// Looks a file up by its design file name, compared exactly (letter case counts, nothing is trimmed).
// This is the lookup the renderer's resourceByFileName performs.
EmbeddedResource findEmbeddedResourceByFileName (const juce::String& fileName);

// The resource name a design file name gets: every "." becomes "_", then every character that is not an
// ASCII letter, digit or "_" is dropped ("DMSans-VariableFont_opsz,wght.ttf" -> "DMSansVariableFont_opszwght_ttf").
juce::String resourceNameForFileName (const juce::String& fileName);

// h = 31 h + b over the bytes of the name, each byte taken as a signed 8-bit value, in unsigned 32-bit
// arithmetic with wrap-around; the hash that selects a file in findEmbeddedResource.
uint32_t embeddedResourceHash (const char* resourceName);

// The store's two parallel tables, in store order: the layout first, then the four fonts, then the images
// in byte order of their file names, the theme last. Index 0 .. getNumEmbeddedResources() - 1; an index
// outside gives nullptr.
int getNumEmbeddedResources();
const char* getEmbeddedResourceName (int index);
const char* getEmbeddedFileName (int index);
