#pragma once

// The test runners' exit code, which CTest reads (tests/CMakeLists.txt: SKIP_RETURN_CODE). A run in which a
// test failed exits with 1; one in which tests were skipped and none failed exits with skipExitCode, so
// CTest reports it skipped; otherwise 0. Read from the exit code, not from the output: CTest would call a
// run skipped whenever its output showed a skip, even when another test of the same run had failed.
#include <gtest/gtest.h>

namespace vexillo::test
{
constexpr int skipExitCode = 77;

// What main returns, given what RUN_ALL_TESTS returned.
inline int runnerExitCode (int runAllTestsResult)
{
    if (runAllTestsResult != 0)
        return runAllTestsResult;
    return testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? skipExitCode : 0;
}
} // namespace vexillo::test
