/*
 * Replaces every global operator new and delete with versions built on malloc, aligned_alloc and
 * free; each new also bumps a thread-local counter while its thread has counting switched on.
 * ScopedAllocationCount switches counting on and records the counter and the previous flag. Its
 * destructor restores that flag, so a nested scope reports only the allocations made since it
 * began.
 */
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool countingThisThread = false;
thread_local std::size_t allocationsThisThread = 0;

void* allocate (std::size_t size)
{
    if (countingThisThread)
        ++allocationsThisThread;

    // malloc(0) may return null, which would read as failure; asking for one byte makes a
    // zero-size new succeed.
    if (size == 0)
        size = 1;
    if (void* p = std::malloc (size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (countingThisThread)
        ++allocationsThisThread;

    const auto align = static_cast<std::size_t> (alignment);
    // aligned_alloc needs a size that is a multiple of the alignment: 10 bytes at alignment 16
    // becomes (10 + 15) / 16 * 16 = 16.
    size = (size + align - 1) / align * align;
    if (void* p = std::aligned_alloc (align, size == 0 ? align : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// A failed attempt is still counted; the nothrow forms only turn bad_alloc into null.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
// Every form of delete uses free, which matches both malloc and aligned_alloc behind the news.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

namespace vexillo::test
{
ScopedAllocationCount::ScopedAllocationCount()
    : startCount (allocationsThisThread), wasCounting (countingThisThread)
{
    countingThisThread = true;
}

ScopedAllocationCount::~ScopedAllocationCount() { countingThisThread = wasCounting; }

std::size_t ScopedAllocationCount::count() const noexcept { return allocationsThisThread - startCount; }
} // namespace vexillo::test
