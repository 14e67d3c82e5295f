#pragma once

#include <cstddef>

namespace vexillo::platform
{
// Backs the pages of [start, start + bytes) with writable memory now, in one request, where the system
// offers that (Linux 5.14 and later); elsewhere, or when the request is refused, it does nothing and the
// pages come in one fault at a time on their first write, as they always would. Contents are not changed.
// Used before megabytes of fresh clip storage are written in one go: a page fault per 4 KB page costs far
// more than the write itself. Any thread; never on the audio thread.
void prefaultForWriting (const void* start, size_t bytes) noexcept;
} // namespace vexillo::platform
