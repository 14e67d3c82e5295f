#pragma once

#include <cstddef>

// Counts heap allocations made by the current thread while a ScopedAllocationCount is alive. The test
// executable replaces the global operator new to feed it; other threads are never counted.
namespace vexillo::test
{
class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();

    std::size_t count() const noexcept;

    ScopedAllocationCount (const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator= (const ScopedAllocationCount&) = delete;

private:
    std::size_t startCount;
    bool wasCounting;
};
} // namespace vexillo::test
