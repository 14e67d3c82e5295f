#include "support/OwnXServer.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace vexillo::test
{
juce::File findXvfb()
{
    const char* path = std::getenv ("PATH");
    for (const auto& folder : juce::StringArray::fromTokens (path != nullptr ? path : "/usr/bin", ":", ""))
        if (folder.isNotEmpty() && juce::File (folder).getChildFile ("Xvfb").existsAsFile())
            return juce::File (folder).getChildFile ("Xvfb");
    return {};
}

int firstOwnDisplayNumber()
{
    // Far above :0 and above the numbers xvfb-run -a takes (from :99 up); below 10000, as people expect.
    constexpr int lowest = 1000, spread = 4000;
    return lowest + (int) (getpid() % spread);
}

OwnXServer::OwnXServer (const juce::File& xvfb, int width, int height, int firstNumber, int attempts)
{
    const auto size = std::to_string (width) + "x" + std::to_string (height) + "x24";
    for (int candidate = firstNumber; candidate < firstNumber + attempts && number < 0; ++candidate)
        number = start (xvfb, size, candidate);
}

OwnXServer::~OwnXServer()
{
    constexpr int endLimitMs = 5000;
    if (server.signal (SIGTERM))
        server.waitFor (endLimitMs);
}

// Starts Xvfb on display :candidate and waits until it takes connections: the number, or -1 when it could
// not start there (then it has ended and is reaped).
int OwnXServer::start (const juce::File& xvfb, const std::string& size, int candidate)
{
    int fds[2];
    if (pipe (fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addclose (&actions, fds[0]);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::vector<std::string> words { xvfb.getFullPathName().toStdString(), ":" + std::to_string (candidate),
                                           "-displayfd", std::to_string (fds[1]), "-screen", "0", size, "-nolisten", "tcp" };
    std::vector<char*> argv;
    for (const auto& w : words)
        argv.push_back (const_cast<char*> (w.c_str()));
    argv.push_back (nullptr);
    pid_t pid = -1;
    if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy (&actions);
    close (fds[1]);
    server = StartedChild (pid);

    // The server writes its display number once it takes connections; one that cannot start exits without
    // writing, which ends the read.
    std::string text;
    pollfd ready { fds[0], POLLIN, 0 };
    char buffer[16];
    constexpr int startLimitMs = 20000;
    while (text.find ('\n') == std::string::npos && poll (&ready, 1, startLimitMs) > 0)
    {
        const auto n = read (fds[0], buffer, sizeof (buffer));
        if (n <= 0)
            break;
        text.append (buffer, (size_t) n);
    }
    close (fds[0]);
    if (text.find ('\n') != std::string::npos && std::atoi (text.c_str()) == candidate)
        return candidate;
    server.killAndReap();
    return -1;
}
} // namespace vexillo::test
