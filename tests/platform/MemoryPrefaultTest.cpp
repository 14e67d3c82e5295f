#include "platform/MemoryPrefault.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pf = vexillo::platform;

// Prefaulting covers whole pages around the range, which other data shares: nothing in them may change,
// whether the pages were touched already, are fresh, or the range is empty.
TEST (MemoryPrefault, LeavesEveryByteAroundTheRangeAsItWas)
{
    std::vector<uint8_t> bytes (5 * 4096 + 123);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (uint8_t) (i * 7 + 3);
    const auto expected = bytes;

    struct Case
    {
        size_t offset, length;
    };
    const Case cases[] = { { 0, bytes.size() }, { 1, 10 }, { 4095, 2 }, { 100, 3 * 4096 }, { 17, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.offset << " + " << c.length);
        pf::prefaultForWriting (bytes.data() + c.offset, c.length);
        EXPECT_EQ (bytes, expected);
    }

    pf::prefaultForWriting (nullptr, 4096);

    // Fresh storage, as a clip's new vector: it is written afterwards as usual.
    std::vector<uint64_t> fresh;
    fresh.reserve (100000);
    pf::prefaultForWriting (fresh.data(), fresh.capacity() * sizeof (uint64_t));
    fresh.assign (100000, 42u);
    EXPECT_EQ (fresh.back(), 42u);
}
