#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vexillo::attributes
{
// The different tag and attribute names of a document, as JUCE's name pool would take them (bytes
// compared exactly), up to maxDistinctNames. Open addressing over pointers into the text, which must
// outlive the table. The hash is seeded per process, so no choice of names makes them share a chain:
// adding a name costs about its bytes whatever the other names are. Any thread; one table per reader.
class DistinctNames
{
public:
    // Room for the first names. The table starts small and doubles as names arrive, so a short text (a
    // root start tag, a clip of a few keys) is screened without touching the pages of a table for the
    // largest document. False when it cannot be allocated.
    bool allocate() noexcept;

    // Adds the name unless the table holds it already. False when the name is new and the table already
    // holds maxDistinctNames names, or cannot grow.
    bool add (const char* name, size_t length) noexcept;

    // How many different names were added.
    int size() const noexcept { return count; }

private:
    struct Slot
    {
        const char* name;
        size_t length;
        uint64_t hash;
    };

    bool resize (size_t newCapacity) noexcept;
    static uint64_t hashOf (const char* name, size_t length) noexcept;

    std::unique_ptr<Slot[]> slots;
    size_t capacity = 0;
    int count = 0;
};
} // namespace vexillo::attributes
