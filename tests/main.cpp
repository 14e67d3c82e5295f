// The test runner: GoogleTest with a JUCE message manager on the main thread, so processors, timers and
// components behave as in a host.

#include "exchange/DragLog.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "support/ClipboardPeer.h"
#include "support/DesignFonts.h"
#include "support/RunnerSignals.h"
#include "support/SkipExitCode.h"
#include "support/XdndPeer.h"

namespace
{
// Under Xvfb without a window manager harmless errors (a BadAtom from a property query) arrive; Xlib's
// default handler would exit the process. JUCE installs its own only inside a standalone app.
int ignoreXError (Display*, XErrorEvent*) { return 0; }

// Window tests (suites named "...Window") drive the shared virtual display's one real pointer; ctest runs
// tests in parallel processes, so they take turns through a lock instead of moving each other's pointer.
// The lock is the display's: runs on other displays (each xvfb-run starts its own) do not wait for it.
class DisplayTurns final : public testing::EmptyTestEventListener
{
public:
    void OnTestStart (const testing::TestInfo& info) override
    {
        constexpr int waitMs = 120000;
        if (juce::String (info.test_suite_name()).endsWith ("Window"))
            held = lock.enter (waitMs);
    }

    void OnTestEnd (const testing::TestInfo&) override
    {
        if (held)
            lock.exit();
        held = false;
    }

private:
    static juce::String lockName()
    {
        const auto* display = std::getenv ("DISPLAY");
        return "VexilloDisplayPointer" + juce::File::createLegalFileName (display != nullptr ? display : "");
    }

    juce::InterProcessLock lock { lockName() };
    bool held = false;
};

// In a build without the design's fonts (VEXILLO_WITHOUT_DESIGN_FONTS), every failing test names them:
// text measured or drawn in a system font is the likely cause.
class MissingFontsNote final : public testing::EmptyTestEventListener
{
public:
    void OnTestEnd (const testing::TestInfo& info) override
    {
        if (info.result() != nullptr && info.result()->Failed() && note.isNotEmpty())
            std::cout << "Note: " << note << "\n";
    }

private:
    const juce::String note = vexillo::test::missingDesignFontsNote();
};
} // namespace

int main (int argc, char** argv)
{
    // A write to a closed peer (a stand-in server, a child that ended) fails with EPIPE in the test that
    // made it, rather than ending the runner with SIGPIPE.
    vexillo::test::catchSigpipe();
    XSetErrorHandler (ignoreXError);

    // The same binary plays the other program in drag-and-drop tests.
    if (argc > 1 && std::strcmp (argv[1], "--xdnd-peer") == 0)
        return vexillo::test::runXdndPeer (argc, argv);
    // ... and the other program that reads the clipboard in clipboard tests.
    if (argc > 1 && std::strcmp (argv[1], "--clipboard-peer") == 0)
        return vexillo::test::runClipboardPeer (argc, argv);

    // A process of its own for each state of the drag log's switch, which a process reads only once: the
    // switch is read first, then the variable is cleared, then the message is logged (exit code 0 when the
    // switch was on).
    if (argc == 3 && std::strcmp (argv[1], "--drag-log-probe") == 0)
    {
        const bool on = ExternalMidiDrop::dndLogEnabled();
        unsetenv ("VEXILLO_DND_LOG");
        ExternalMidiDrop::dndLog (argv[2]);
        return on ? 0 : 1;
    }

    // The files the window writes have fixed names in the user's temporary folder (the exported MIDI
    // files); ctest runs tests in parallel processes, and other runs may share the machine. Each test
    // process keeps its temporary files in a folder of its own, so no test deletes or overwrites another's.
    const auto ownTemp = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("vexillo-tests-" + juce::Uuid().toString());
    ownTemp.createDirectory();
    setenv ("TMPDIR", ownTemp.getFullPathName().toRawUTF8(), 1);

    testing::InitGoogleTest (&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append (new DisplayTurns());
    testing::UnitTest::GetInstance()->listeners().Append (new MissingFontsNote());

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    ownTemp.deleteRecursively();
    return vexillo::test::runnerExitCode (result);
}
