/*
 * Holds a started child's pid and, once reaped, its wait status. poll and waitFor reap without
 * blocking, while killAndReap sends SIGKILL and then blocks until the child is reaped. The
 * destructor and move assignment both call killAndReap, so a held child never outlives its holder.
 * A status of -1 marks a pid that waitpid would not reap, and it ends isLive just as a real status
 * does.
 */
#include "support/StartedChild.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <utility>

#include <sys/wait.h>

namespace vexillo::test
{
namespace
{
// The sleep between polls in waitFor; a limit of 0 or less still polls once.
constexpr int waitStepMs = 10;
} // namespace

// A pid of 0 or below is stored as -1, so isLive stays false; an empty signaller falls back to
// ::kill.
StartedChild::StartedChild (pid_t startedPid, Signaller signaller)
    : pid (startedPid > 0 ? startedPid : -1), send (std::move (signaller))
{
    if (! send)
        send = [] (pid_t p, int s) { return ::kill (p, s); };
}

StartedChild::~StartedChild()
{
    killAndReap();
}

StartedChild::StartedChild (StartedChild&& other) noexcept
    : pid (other.pid), status (other.status), send (std::move (other.send))
{
    // The moved-from holder is left with pid -1 and no status, so its destructor's killAndReap
    // does nothing.
    other.release();
}

StartedChild& StartedChild::operator= (StartedChild&& other) noexcept
{
    if (this != &other)
    {
        // The child held until now is killed and reaped before the other's pid replaces it.
        killAndReap();
        pid = other.pid;
        status = other.status;
        send = std::move (other.send);
        other.release();
    }
    return *this;
}

void StartedChild::release() noexcept
{
    pid = -1;
    status.reset();
}

bool StartedChild::poll()
{
    if (! isLive())
        return status.has_value();

    int s = 0;
    pid_t reaped = 0;
    do
        reaped = ::waitpid (pid, &s, WNOHANG);
    while (reaped < 0 && errno == EINTR);

    if (reaped == pid)
        status = s;
    else if (reaped < 0)
        status = -1; // not our child after all (reaped elsewhere): never signal it again
    return status.has_value();
}

bool StartedChild::waitFor (int limitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (limitMs);
    while (! poll())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (waitStepMs));
    }
    return true;
}

bool StartedChild::signal (int signalNumber)
{
    // A child that ended but is not reaped yet is still ours (a zombie keeps its pid), so a live check
    // without reaping is enough here.
    if (! isLive())
        return false;
    return send (pid, signalNumber) == 0;
}

void StartedChild::killAndReap()
{
    // poll reaps a child that has already ended, so only one still running gets SIGKILL, and the
    // blocking waitpid below returns once it dies.
    if (! isLive() || poll())
        return;

    signal (SIGKILL);
    int s = 0;
    pid_t reaped = 0;
    do
        reaped = ::waitpid (pid, &s, 0);
    while (reaped < 0 && errno == EINTR);
    status = reaped == pid ? s : -1;
}

bool StartedChild::exitedCleanly() const noexcept
{
    // The -1 marker fails the first check, so a child reaped elsewhere never counts as a clean
    // exit.
    return status.has_value() && *status >= 0 && WIFEXITED (*status) && WEXITSTATUS (*status) == 0;
}
} // namespace vexillo::test
