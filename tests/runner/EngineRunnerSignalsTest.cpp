// The engine's runner (EngineTestsMain.cpp) survives a write to a closed peer: the write fails with EPIPE
// and the test reports it (support/RunnerSignals.h).

#include "support/RunnerSignals.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST (EngineRunnerSignals, AWriteToAClosedPeerFailsWithEpipeAndTheRunnerLives)
{
    EXPECT_EQ (vexillo::test::errnoOfAWriteToAClosedPeer(), EPIPE);
}
