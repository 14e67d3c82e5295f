#pragma once

#include <cstddef>

namespace vexillo
{
// Reserves room for n items and, with touch, writes it once, so that the audio thread's first use of the
// storage finds its pages present (a fresh page's first write costs a fault in the kernel; a quarter-million
// events' worth, milliseconds). Message thread: it allocates.
template <typename Vector>
void reserveStorage (Vector& v, std::size_t n, bool touch)
{
    v.reserve (n);
    if (touch && v.empty())
    {
        v.resize (n);
        v.clear();
    }
}
} // namespace vexillo
