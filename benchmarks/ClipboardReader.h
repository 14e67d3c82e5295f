#pragma once

// A program reading the clipboard as xclip does, on an X connection of its own: it asks for the text as
// UTF8_STRING, takes the INCR notice a large text comes with and reads the first chunk. No step waits:
// the caller runs the window's message loop in between, as the window's message thread runs it. Kept
// apart from JUCE's headers, whose names the Xlib macros would clash with. One thread.
#include <cstddef>
#include <memory>

namespace vexillo::bench
{
class ClipboardReader
{
public:
    ClipboardReader();
    ~ClipboardReader();

    // False without an X display.
    bool isOpen() const noexcept;

    // A new window of the reader takes the clipboard (as another program's copy would), so that the next
    // copy takes it from there, and the next request comes from a window nobody was asked by before.
    void takeClipboardWithANewWindow();

    // Asks the clipboard's owner for its text.
    void ask();

    // Takes what has arrived; true once the first chunk is read, or the answer was not INCR.
    bool step();

    // The bytes of the first chunk of the last answer (0 when it was not INCR).
    size_t firstChunkBytes() const noexcept;

private:
    struct State;
    std::unique_ptr<State> s;
};
} // namespace vexillo::bench
