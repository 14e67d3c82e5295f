#include "state/DistinctNames.h"

#include "state/AttributeReading.h"

#include <chrono>
#include <cstring>
#include <new>

namespace vexillo::attributes
{
namespace
{
// At most half full, so a probe chain stays short: the table doubles when a name fills its half, up to
// twice the names it may hold. Powers of two, so a hash's low bits pick the slot.
constexpr size_t initialCapacity = 64;
constexpr size_t maxCapacity = 2 * (size_t) maxDistinctNames;
static_assert ((maxCapacity & (maxCapacity - 1)) == 0, "the capacity must be a power of two");

uint64_t seed() noexcept
{
    static const uint64_t value = (uint64_t) std::chrono::steady_clock::now().time_since_epoch().count()
                                  ^ (uint64_t) reinterpret_cast<uintptr_t> (&value);
    return value;
}
} // namespace

bool DistinctNames::allocate() noexcept
{
    return resize (initialCapacity);
}

bool DistinctNames::add (const char* name, size_t length) noexcept
{
    const auto hash = hashOf (name, length);
    for (auto i = (size_t) hash & (capacity - 1);; i = (i + 1) & (capacity - 1))
    {
        auto& slot = slots[i];
        if (slot.name == nullptr)
        {
            if (count == maxDistinctNames)
                return false;
            slot = { name, length, hash };
            ++count;
            return 2 * (size_t) count < capacity || resize (2 * capacity);
        }
        if (slot.hash == hash && slot.length == length && std::memcmp (slot.name, name, length) == 0)
            return true;
    }
}

bool DistinctNames::resize (size_t newCapacity) noexcept
{
    if (newCapacity > maxCapacity)
        return true; // full size: holds maxDistinctNames names at half load
    std::unique_ptr<Slot[]> grown (new (std::nothrow) Slot[newCapacity]());
    if (grown == nullptr)
        return false;
    for (size_t i = 0; i < capacity; ++i)
    {
        if (slots[i].name == nullptr)
            continue;
        auto j = (size_t) slots[i].hash & (newCapacity - 1);
        while (grown[j].name != nullptr)
            j = (j + 1) & (newCapacity - 1);
        grown[j] = slots[i];
    }
    slots = std::move (grown);
    capacity = newCapacity;
    return true;
}

// FNV-1a from the seed, then a 64-bit finaliser so the low bits the table uses depend on every byte.
uint64_t DistinctNames::hashOf (const char* name, size_t length) noexcept
{
    auto h = 14695981039346656037ull ^ seed();
    for (size_t i = 0; i < length; ++i)
        h = (h ^ (unsigned char) name[i]) * 1099511628211ull;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 33);
}
} // namespace vexillo::attributes
