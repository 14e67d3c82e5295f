#pragma once

// What both test runners do about SIGPIPE. A write to a pipe or socket whose reader has gone (a stand-in
// server that closed its end, a child process that ended) raises SIGPIPE in the writing thread, and its
// default action ends the process: the runner would die mid-test with no assertion and no message. The
// runners catch it instead, so such a write fails with EPIPE and the test that made it reports it.
#include <cerrno>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexillo::test
{
// Called first thing in main (the main thread, before any other starts, so every thread inherits it). A
// handler that does nothing, not SIG_IGN: an ignored signal stays ignored through exec in every program a
// test starts (Xvfb, the test host, a shell), while a handled one returns to its default there.
inline void catchSigpipe()
{
    struct sigaction action {};
    action.sa_handler = [] (int) {};
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction (SIGPIPE, &action, nullptr);
}

// Writes a byte to a stream socket whose peer has closed, with plain write (no MSG_NOSIGNAL, as Xlib and
// most code write): the errno of the failed write, or 0 when it did not fail. Under catchSigpipe it is
// EPIPE; without it the process dies of SIGPIPE here.
inline int errnoOfAWriteToAClosedPeer()
{
    int ends[2];
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return errno;
    close (ends[1]);
    const char byte = 0;
    const auto written = write (ends[0], &byte, 1);
    const int error = written < 0 ? errno : 0;
    close (ends[0]);
    return error;
}
} // namespace vexillo::test
