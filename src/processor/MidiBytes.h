#pragma once

#include <cstdint>

// What a raw MIDI message is, read from its bytes as the host's buffer holds them (size: its byte count).
// A note-on of velocity 0 is a note-off. Any thread.

inline bool isNoteOnBytes (const uint8_t* d, int size) noexcept
{
    return size >= 3 && (d[0] & 0xf0) == 0x90 && d[2] > 0;
}

inline bool isNoteOffBytes (const uint8_t* d, int size) noexcept
{
    return size >= 3 && ((d[0] & 0xf0) == 0x80 || ((d[0] & 0xf0) == 0x90 && d[2] == 0));
}
