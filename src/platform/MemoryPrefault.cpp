#include "platform/MemoryPrefault.h"

#include <cstdint>

#if defined(__linux__)
 #include <sys/mman.h>
 #include <unistd.h>
#endif

namespace vexillo::platform
{
void prefaultForWriting (const void* start, size_t bytes) noexcept
{
#if defined(__linux__)
   #ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23; // older headers; the kernel refuses it when it does not know it
   #endif
    if (start == nullptr || bytes == 0)
        return;

    // Whole pages covering the range: each lies inside a mapping of ours, whoever else uses its bytes.
    static const uintptr_t pageSize = sysconf (_SC_PAGESIZE) > 0 ? (uintptr_t) sysconf (_SC_PAGESIZE) : 4096;
    const auto first = (uintptr_t) start & ~(pageSize - 1);
    const auto last = ((uintptr_t) start + bytes + pageSize - 1) & ~(pageSize - 1);
    madvise (reinterpret_cast<void*> (first), last - first, MADV_POPULATE_WRITE); // a refusal changes nothing
#else
    (void) start;
    (void) bytes;
#endif
}
} // namespace vexillo::platform
