#pragma once

// A child process the test process started, held by its pid together with whether it has been reaped.
// It is the only thing in the tests that signals a process: it signals its pid only while that pid is a
// live child of ours (greater than 0, started, not yet reaped), since a pid of -1 or 0 signals every
// process the user may reach or the whole process group, and a reaped pid may already belong to
// someone else. A child still live when its holder goes is killed and reaped, so no test leaves one
// behind. Any thread, one at a time.

#include <functional>
#include <optional>

#include <sys/types.h>

namespace vexillo::test
{
class StartedChild
{
public:
    // How a signal is sent: ::kill, or a recorder in the type's own tests.
    using Signaller = std::function<int (pid_t, int)>;

    StartedChild() = default;
    // Takes a pid that fork or posix_spawn returned; a pid of 0 or below holds nothing.
    explicit StartedChild (pid_t startedPid, Signaller signaller = {});
    ~StartedChild();

    StartedChild (StartedChild&& other) noexcept;
    StartedChild& operator= (StartedChild&& other) noexcept;
    StartedChild (const StartedChild&) = delete;
    StartedChild& operator= (const StartedChild&) = delete;

    // Started and not yet reaped: the one state in which the pid may be signalled.
    bool isLive() const noexcept { return pid > 0 && ! status.has_value(); }

    // Reaps the child when it has ended, without waiting; true once it has been reaped.
    bool poll();

    // Waits up to limitMs for the child to end and reaps it; true once it has been reaped.
    bool waitFor (int limitMs);

    // Sends the signal while the child is live; false (and nothing sent) otherwise.
    bool signal (int signalNumber);

    // A live child is killed (SIGKILL) and reaped; otherwise nothing happens.
    void killAndReap();

    // The wait status once reaped.
    std::optional<int> waitStatus() const noexcept { return status; }

    // Reaped after it ended by itself with exit code 0.
    bool exitedCleanly() const noexcept;

private:
    void release() noexcept;

    pid_t pid = -1;
    std::optional<int> status;
    Signaller send;
};
} // namespace vexillo::test
