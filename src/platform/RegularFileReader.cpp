#include "platform/RegularFileReader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexillo::platform
{
namespace
{
class Descriptor
{
public:
    explicit Descriptor (int descriptor) : fd (descriptor) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;

    const int fd;
};

} // namespace

FileReadRefusal readRegularFileInto (const juce::File& file, size_t maxBytes, juce::MemoryBlock& buffer,
                                     size_t& byteCount)
{
    byteCount = 0;
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return FileReadRefusal::missing;

    // stat follows links, so a link to a device is judged by the device; nothing else is opened, since
    // opening some devices acts on them.
    struct stat info {};
    if (::stat (path.toRawUTF8(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? FileReadRefusal::missing : FileReadRefusal::unreadable;
    if (! S_ISREG (info.st_mode))
        return FileReadRefusal::notRegularFile;
    if ((juce::uint64) info.st_size > (juce::uint64) maxBytes)
        return FileReadRefusal::tooLarge;

    // Non-blocking, and checked again on what was opened: the name may have been swapped for a pipe since.
    const Descriptor in (::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.fd < 0)
        return FileReadRefusal::unreadable;
    if (::fstat (in.fd, &info) != 0)
        return FileReadRefusal::unreadable;
    if (! S_ISREG (info.st_mode))
        return FileReadRefusal::notRegularFile;

    // Room for the size stat reported plus one byte, so a file that grew since shows itself; a kept buffer
    // larger than that is used as it is, but no read goes past maxBytes + 1 bytes.
    const auto wanted = std::min ((size_t) std::max<off_t> (info.st_size, 0), maxBytes) + 1;
    if (buffer.getSize() < wanted)
        buffer.setSize (wanted);
    size_t total = 0;
    for (;;)
    {
        const auto room = std::min (buffer.getSize(), maxBytes + 1);
        if (total == room)
        {
            if (total > maxBytes)
                return FileReadRefusal::tooLarge;
            buffer.setSize (std::min (total * 2, maxBytes + 1));
            continue;
        }
        const auto n = ::read (in.fd, static_cast<char*> (buffer.getData()) + total, room - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FileReadRefusal::unreadable;
        if (n == 0)
            break;
        total += (size_t) n;
    }
    if (total > maxBytes)
        return FileReadRefusal::tooLarge;
    byteCount = total;
    return FileReadRefusal::none;
}

BoundedFileRead readRegularFile (const juce::File& file, size_t maxBytes)
{
    BoundedFileRead result;
    size_t byteCount = 0;
    result.refusal = readRegularFileInto (file, maxBytes, result.bytes, byteCount);
    result.bytes.setSize (byteCount);
    return result;
}

juce::String describeRefusal (FileReadRefusal refusal, size_t maxBytes)
{
    switch (refusal)
    {
        case FileReadRefusal::none: return "was read";
        case FileReadRefusal::missing: return "cannot be opened";
        case FileReadRefusal::notRegularFile: return "is not a regular file";
        case FileReadRefusal::tooLarge: return "is larger than " + juce::String ((juce::int64) maxBytes) + " bytes";
        case FileReadRefusal::unreadable: return "cannot be read";
    }
    return "cannot be read";
}
} // namespace vexillo::platform
