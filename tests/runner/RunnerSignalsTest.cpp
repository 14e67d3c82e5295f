// The main runner (main.cpp) survives a write to a closed peer: the write fails with EPIPE and the test
// reports it (support/RunnerSignals.h). The programs its tests start keep SIGPIPE's default action.

#include "support/RunnerSignals.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

TEST (RunnerSignals, AWriteToAClosedPeerFailsWithEpipeAndTheRunnerLives)
{
    EXPECT_EQ (vexillo::test::errnoOfAWriteToAClosedPeer(), EPIPE);
}

TEST (RunnerSignals, AProgramATestStartsKeepsSigpipesDefault)
{
    // The started program's own mask of ignored signals, in hexadecimal: SIGPIPE is bit SIGPIPE - 1.
    auto* const started = popen ("exec grep '^SigIgn:' /proc/self/status", "r");
    ASSERT_NE (started, nullptr);
    char line[128] {};
    const bool read = fgets (line, sizeof (line), started) != nullptr;
    pclose (started);
    ASSERT_TRUE (read) << "the started program printed no SigIgn line";
    const std::string text (line);
    const auto ignored = std::strtoull (text.substr (text.find (':') + 1).c_str(), nullptr, 16);
    EXPECT_EQ (ignored & (1ull << (SIGPIPE - 1)), 0u) << "SIGPIPE is ignored in a started program: " << text;
}
