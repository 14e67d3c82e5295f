// The one type through which the tests signal processes they started (the served host, the XDND peer):
// it signals only a live child of ours, never -1, 0 or a pid already reaped.

#include "host/ServedHost.h"
#include "support/StartedChild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
using vexillo::test::StartedChild;

struct Sent
{
    pid_t pid;
    int signalNumber;
};

// Records every signal and passes it on, so a live child really ends.
StartedChild::Signaller recorder (std::vector<Sent>& sent)
{
    return [&sent] (pid_t pid, int s)
    {
        sent.push_back ({ pid, s });
        return pid > 0 ? ::kill (pid, s) : -1;
    };
}

pid_t startShell (const char* script)
{
    const char* argv[] = { "/bin/sh", "-c", script, nullptr };
    pid_t pid = -1;
    if (posix_spawn (&pid, "/bin/sh", nullptr, nullptr, const_cast<char**> (argv), environ) != 0)
        return -1;
    return pid;
}

constexpr int endLimitMs = 10000;
} // namespace

TEST (HostChildProcess, SignalsOnlyALiveChildOfItsOwn)
{
    const struct
    {
        const char* what;
        const char* script; // null: no child was started
        pid_t heldPid;      // used when no child was started
        bool reapBefore;    // the child is reaped before its holder goes
        bool killedAtEnd;   // the holder's end sends one SIGKILL to the child's own pid
        bool clean;
    } cases[] = {
        { "never started", nullptr, -1, false, false, false },
        { "a failed start's pid 0", nullptr, 0, false, false, false },
        { "ended non-zero and reaped", "exit 3", 0, true, false, false },
        { "ended cleanly and reaped", "exit 0", 0, true, false, true },
        { "killed by a signal and reaped", "kill -TERM $$", 0, true, false, false },
        { "still running", "exec sleep 30", 0, false, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<Sent> sent;
        pid_t pid = c.heldPid;
        {
            if (c.script != nullptr)
            {
                pid = startShell (c.script);
                ASSERT_GT (pid, 0);
            }
            StartedChild child (pid, recorder (sent));
            EXPECT_EQ (child.isLive(), pid > 0);
            if (c.reapBefore)
            {
                ASSERT_TRUE (child.waitFor (endLimitMs));
                EXPECT_FALSE (child.isLive());
                EXPECT_EQ (child.exitedCleanly(), c.clean);
                EXPECT_FALSE (child.signal (SIGKILL)) << "a reaped pid may already be another process's";
            }
        }
        if (c.killedAtEnd)
        {
            ASSERT_EQ (sent.size(), 1u);
            EXPECT_EQ (sent[0].pid, pid);
            EXPECT_EQ (sent[0].signalNumber, SIGKILL);
            EXPECT_EQ (::waitpid (pid, nullptr, WNOHANG), -1) << "the killed child was reaped too";
        }
        else
        {
            EXPECT_TRUE (sent.empty()) << "signalled pid " << sent.front().pid;
        }
    }
}

// A child that ended on its own before its holder asks is reaped by the asking, not signalled.
TEST (HostChildProcess, AChildThatEndedUnseenIsReapedNotSignalled)
{
    std::vector<Sent> sent;
    const auto pid = startShell ("exit 7");
    ASSERT_GT (pid, 0);
    {
        StartedChild child (pid, recorder (sent));
        // Wait for the end without reaping: the pid is a zombie of ours now.
        siginfo_t info {};
        ASSERT_EQ (::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOWAIT), 0);
        child.killAndReap();
        ASSERT_TRUE (child.waitStatus().has_value());
        EXPECT_EQ (WEXITSTATUS (*child.waitStatus()), 7);
    }
    EXPECT_TRUE (sent.empty());
}

// The served host's end: a host that is gone before "quit" (as one that crashed) is reaped with its
// failure reported, and its holder's end signals nothing.
TEST (HostChildProcess, AServedHostThatEndedNonZeroIsNotSignalledAfterwards)
{
    const auto script = juce::File::createTempFile (".sh");
    ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\necho READY\nread line\nexit 3\n", false, false, "\n"));
    ASSERT_EQ (::chmod (script.getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_TRUE (script.existsAsFile()) << script.getFullPathName();
    {
        vexillo::test::ServedHost host;
        ASSERT_TRUE (host.start (script, juce::File ("/nonexistent.vst3"), juce::File ("/tmp"), endLimitMs)) << host.lastError();
        EXPECT_FALSE (host.finish (endLimitMs));
        EXPECT_TRUE (host.lastError().contains ("ended with status")) << host.lastError();
        EXPECT_FALSE (host.finish (endLimitMs)) << "a second finish finds no host";
    }
    script.deleteFile();
}

// What a served host leaves behind when it ends: the processes it started that still run. A helper that
// ends by itself once the host is gone is no fault; one that keeps running (as a child forked by the host
// that never reached its exec and spins) fails the host's end, is named, and is killed, so that it loads
// no later test. The script hosts write their helper's pid to a file and answer "quit" as the real one does.
TEST (HostChildProcess, AServedHostsLeftoverFailsItsEndAndIsKilled)
{
    struct Case
    {
        const char* what;
        const char* helper; // started in the background by the host, its output away from the host's pipes
        bool leftBehind;
    };
    const Case cases[] = {
        { "a helper that ends once the host has gone",
          "(while kill -0 $$ 2>/dev/null; do sleep 0.05; done) >/dev/null 2>&1 </dev/null &", false },
        { "a helper that keeps running", "sleep 600 >/dev/null 2>&1 </dev/null &", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto pidFile = juce::File::createTempFile (".pid");
        const auto script = juce::File::createTempFile (".sh");
        ASSERT_TRUE (script.replaceWithText (juce::String ("#!/bin/sh\n") + c.helper + "\necho $! > '"
                                                 + pidFile.getFullPathName() + "'\necho READY\nread line\necho OK\nexit 0\n",
                                             false, false, "\n"));
        ASSERT_EQ (::chmod (script.getFullPathName().toRawUTF8(), 0755), 0);

        vexillo::test::ServedHost host;
        ASSERT_TRUE (host.start (script, juce::File ("/nonexistent.vst3"), juce::File ("/tmp"), endLimitMs)) << host.lastError();
        const auto helper = (pid_t) pidFile.loadFileAsString().trim().getIntValue();
        ASSERT_GT (helper, 0);

        const bool clean = host.finish (endLimitMs);
        if (c.leftBehind)
        {
            EXPECT_FALSE (clean);
            EXPECT_TRUE (host.lastError().contains ("left behind") && host.lastError().contains (juce::String (helper))
                         && host.lastError().contains ("sleep 600"))
                << host.lastError();
        }
        else
        {
            EXPECT_TRUE (clean) << host.lastError();
        }

        // Either way the helper runs no more: it ended by itself, or the end killed it. A process that has
        // ended is gone from /proc, or a zombie until init reaps it.
        const auto stat = "/proc/" + std::to_string (helper) + "/stat";
        const auto ended = [&stat]
        {
            std::ifstream in (stat);
            std::string text;
            if (! std::getline (in, text))
                return true;
            const auto close = text.rfind (')');
            return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
        };
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (endLimitMs);
        while (! ended() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        EXPECT_TRUE (ended()) << "pid " << helper << " still runs";
        if (! ended())
            ::kill (helper, SIGKILL); // only if the check failed: the test cleans up after itself
        script.deleteFile();
        pidFile.deleteFile();
    }
}
