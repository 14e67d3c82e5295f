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

BoundedFileRead refused (FileReadRefusal why)
{
    BoundedFileRead result;
    result.refusal = why;
    return result;
}
} // namespace

BoundedFileRead readRegularFile (const juce::File& file, size_t maxBytes)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return refused (FileReadRefusal::missing);

    // stat follows links, so a link to a device is judged by the device; nothing else is opened, since
    // opening some devices acts on them.
    struct stat info {};
    if (::stat (path.toRawUTF8(), &info) != 0)
        return refused (errno == ENOENT || errno == ENOTDIR ? FileReadRefusal::missing : FileReadRefusal::unreadable);
    if (! S_ISREG (info.st_mode))
        return refused (FileReadRefusal::notRegularFile);
    if ((juce::uint64) info.st_size > (juce::uint64) maxBytes)
        return refused (FileReadRefusal::tooLarge);

    // Non-blocking, and checked again on what was opened: the name may have been swapped for a pipe since.
    const Descriptor in (::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.fd < 0)
        return refused (FileReadRefusal::unreadable);
    if (::fstat (in.fd, &info) != 0)
        return refused (FileReadRefusal::unreadable);
    if (! S_ISREG (info.st_mode))
        return refused (FileReadRefusal::notRegularFile);

    BoundedFileRead result;
    result.bytes.setSize (std::min ((size_t) std::max<off_t> (info.st_size, 0), maxBytes) + 1);
    size_t total = 0;
    for (;;)
    {
        if (total == result.bytes.getSize())
        {
            if (total > maxBytes)
                return refused (FileReadRefusal::tooLarge);
            result.bytes.setSize (std::min (total * 2, maxBytes + 1));
        }
        const auto n = ::read (in.fd, static_cast<char*> (result.bytes.getData()) + total, result.bytes.getSize() - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refused (FileReadRefusal::unreadable);
        if (n == 0)
            break;
        total += (size_t) n;
    }
    if (total > maxBytes)
        return refused (FileReadRefusal::tooLarge);
    result.bytes.setSize (total);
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
