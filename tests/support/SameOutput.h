#pragma once

// Two runs' output compared message by message, each at its sample: the proof that work spread over blocks
// plays what the whole computation plays.

#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <vector>

namespace vexillo::test
{
inline ::testing::AssertionResult sameTimedOutput (const std::vector<TimedMessage>& expected, const std::vector<TimedMessage>& actual)
{
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << "messages " << expected.size() << " and " << actual.size();
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        const auto& x = expected[i];
        const auto& y = actual[i];
        if (x.sample != y.sample || describe (x.message) != describe (y.message))
            return ::testing::AssertionFailure() << "message " << i << ": " << describe (x.message) << " at " << x.sample
                                                 << ", " << describe (y.message) << " at " << y.sample;
    }
    return ::testing::AssertionSuccess();
}
} // namespace vexillo::test
