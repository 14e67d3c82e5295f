// The window tests' display check (support/XTestInput.h) against a display that refuses the first
// connection, as the test pass's display may at the first instant, with many tests starting beside each
// other: the check waits for it rather than calling it unavailable, which would skip the test. The display
// is one of the test's own (Xvfb); until it starts, a stand-in on its socket takes the first connection,
// reads the client's setup and closes it.

#include "support/OwnXServer.h"

#include <gtest/gtest.h>

#include <algorithm>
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

    // Waits up to limitMs for the first connection, reads the client's connection setup, closes the
    // connection unanswered and stops listening: true when one came. Closed before the client had written
    // its setup, the connection would make that write fail (SIGPIPE, EPIPE), which a display that refuses
    // a client after reading its setup never does; reading it first orders the close after the write.
    bool refuseTheFirstConnection (int limitMs)
    {
        pollfd waiting { socketFd, POLLIN, 0 };
        const bool came = poll (&waiting, 1, limitMs) > 0;
        if (came)
        {
            if (const int connection = accept (socketFd, nullptr, nullptr); connection >= 0)
            {
                readSetup (connection, limitMs);
                ::close (connection);
            }
        }
        close();
        return came;
    }

private:
    // The client's setup request: a 12-byte prefix (byte 0 'l' or 'B' gives the client's byte order; bytes 6
    // and 8 the lengths of the authorisation's name and data), then the name and the data, each padded to a
    // multiple of four bytes. Read until it is whole, the client closes, or limitMs passes without a byte.
    static void readSetup (int connection, int limitMs)
    {
        unsigned char bytes[4096];
        size_t length = 0, whole = 12;
        while (length < whole)
        {
            pollfd reading { connection, POLLIN, 0 };
            if (poll (&reading, 1, limitMs) <= 0)
                return;
            const auto n = ::read (connection, bytes + length, std::min (whole, sizeof (bytes)) - length);
            if (n <= 0)
                return;
            length += (size_t) n;
            if (whole == 12 && length >= 12)
            {
                const bool bigEndian = bytes[0] == 'B';
                const auto field = [&] (size_t at) {
                    return (size_t) (bigEndian ? (bytes[at] << 8) | bytes[at + 1] : bytes[at] | (bytes[at + 1] << 8));
                };
                const auto padded = [] (size_t count) { return (count + 3) / 4 * 4; };
                whole = std::min (sizeof (bytes), 12 + padded (field (6)) + padded (field (8)));
            }
        }
    }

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
