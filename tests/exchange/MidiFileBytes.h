#pragma once

// Files as bytes, for the MIDI file tests: a written file, text, and pieces put together.

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace vexillo::test
{
using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf (const juce::MidiFile& file)
{
    juce::MemoryOutputStream out;
    EXPECT_TRUE (file.writeTo (out, 1));
    const auto* data = static_cast<const uint8_t*> (out.getData());
    return Bytes (data, data + out.getDataSize());
}

inline Bytes text (const char* s) { return Bytes (s, s + std::strlen (s)); }

inline Bytes concat (std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& part : parts)
        all.insert (all.end(), part.begin(), part.end());
    return all;
}
} // namespace vexillo::test
