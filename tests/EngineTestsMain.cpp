// The engine's test runner: GoogleTest alone. The engine uses juce_core and juce_audio_basics only, which
// need no initialiser and no message thread, so no JUCE initialiser runs here and no display is opened: a
// test that needs either belongs in VexilloTests (tests/main.cpp).

#include "support/RunnerSignals.h"
#include "support/SkipExitCode.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    // A write to a closed peer fails with EPIPE in the test that made it, rather than ending the runner.
    vexillo::test::catchSigpipe();
    testing::InitGoogleTest (&argc, argv);
    return vexillo::test::runnerExitCode (RUN_ALL_TESTS());
}
