// The window tests' display check (support/XTestInput.h) against a display that refuses the first
// connection, as the test pass's display may at the first instant, with many tests starting beside each
// other: the check waits for it rather than calling it unavailable, which would skip the test. The display
// is one of the test's own (Xvfb); until it starts, a stand-in on its socket takes the first connection and
// closes it.

#include "support/OwnXServer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/XTestInput.h" // X11 headers last: their macros clash with JUCE and GoogleTest

namespace
{
// A listening socket on display :number's abstract X address (Linux), where Xlib tries first; closed as
// it goes. Not listening when the address is taken (another server has the number).
class RefusingStandIn
{
public:
    explicit RefusingStandIn (int number) : socketFd (socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const auto name = "/tmp/.X11-unix/X" + std::to_string (number);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        name.copy (address.sun_path + 1, sizeof (address.sun_path) - 2); // sun_path[0] == 0: abstract
        const auto length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + name.size());
        listening = socketFd >= 0 && bind (socketFd, reinterpret_cast<const sockaddr*> (&address), length) == 0
                    && listen (socketFd, 1) == 0;
    }

    ~RefusingStandIn() { close(); }

    RefusingStandIn (const RefusingStandIn&) = delete;
    RefusingStandIn& operator= (const RefusingStandIn&) = delete;

    bool isListening() const noexcept { return listening; }

    // Waits up to limitMs for the first connection, closes it unanswered, and stops listening: true when
    // one came.
    bool refuseTheFirstConnection (int limitMs)
    {
        pollfd waiting { socketFd, POLLIN, 0 };
        const bool came = poll (&waiting, 1, limitMs) > 0;
        if (came)
            if (const int connection = accept (socketFd, nullptr, nullptr); connection >= 0)
                ::close (connection);
        close();
        return came;
    }

private:
    void close()
    {
        if (socketFd >= 0)
            ::close (socketFd);
        socketFd = -1;
    }

    int socketFd;
    bool listening = false;
};
} // namespace

TEST (DisplayCheck, WaitsForADisplayThatRefusesTheFirstConnection)
{
    const auto xvfb = vexillo::test::findXvfb();
    if (! xvfb.existsAsFile())
        GTEST_SKIP() << "no Xvfb to start a display with (the test packages install it)";

    // A number no server has: the stand-in's address was free, and so is the lock file Xvfb will take.
    constexpr int attempts = 40;
    std::unique_ptr<RefusingStandIn> standIn;
    int number = vexillo::test::firstOwnDisplayNumber();
    for (int tried = 0; tried < attempts; ++tried, ++number)
    {
        if (juce::File ("/tmp/.X" + juce::String (number) + "-lock").exists())
            continue;
        standIn = std::make_unique<RefusingStandIn> (number);
        if (standIn->isListening())
            break;
        standIn.reset();
    }
    ASSERT_NE (standIn, nullptr) << "no free display number to try";

    // Once the check has been refused, the display starts on that number.
    constexpr int firstConnectionLimitMs = 20000;
    auto server = std::async (std::launch::async, [&] {
        const bool refused = standIn->refuseTheFirstConnection (firstConnectionLimitMs);
        return std::make_pair (refused, std::make_unique<vexillo::test::OwnXServer> (xvfb, 640, 480, number, 1));
    });

    // The server outlives the check's connection: Xlib would exit this process when it ended first.
    std::pair<bool, std::unique_ptr<vexillo::test::OwnXServer>> outcome;
    const auto name = ":" + std::to_string (number);
    vexillo::test::XTestInput input (name.c_str());
    outcome = server.get();
    ASSERT_TRUE (outcome.first) << "the check never tried the display";
    ASSERT_EQ (outcome.second->displayNumber(), number) << "Xvfb did not start on " << name;
    const auto reason = input.unavailableReason (640, 480);
    EXPECT_TRUE (reason.isEmpty()) << "the check did not wait for the display: " << reason;
}
