#pragma once

#include <juce_core/juce_core.h>

// Reading a file someone dropped or named: only a regular file (a link is followed to its target), and
// never more than a given number of bytes. A named pipe, a device or a socket can pass any name check
// ("pipe.mid") and reports a size of 0, so a size check alone lets a read of it block the message thread
// for good or run without end; such files are refused without being opened. Any thread.
namespace vexillo::platform
{
enum class FileReadRefusal
{
    none,
    missing,
    notRegularFile,
    tooLarge,
    unreadable
};

struct BoundedFileRead
{
    juce::MemoryBlock bytes;
    FileReadRefusal refusal = FileReadRefusal::none;

    bool succeeded() const noexcept { return refusal == FileReadRefusal::none; }
};

// The whole file when it is a regular file of at most maxBytes bytes; otherwise no bytes and the reason.
// The limit holds for the read itself, so a file that grows while it is read is refused too.
BoundedFileRead readRegularFile (const juce::File& file, size_t maxBytes);

// The same read into a block the caller keeps between reads: the file's bytes are the first byteCount
// bytes of buffer, which grows when a file needs more room and never shrinks, so reading files of similar
// sizes again touches no fresh memory. On a refusal byteCount is 0 and the buffer's bytes are undefined.
// Whichever thread owns buffer.
FileReadRefusal readRegularFileInto (const juce::File& file, size_t maxBytes, juce::MemoryBlock& buffer,
                                     size_t& byteCount);

// The reason as the end of a sentence that starts with the file's name: "is not a regular file".
juce::String describeRefusal (FileReadRefusal refusal, size_t maxBytes);
} // namespace vexillo::platform
