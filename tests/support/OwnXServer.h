#pragma once

// An X server of a test's own (Xvfb) for as long as it lives. Its display number is searched for upward
// from a high one, never from 0 as Xvfb's -displayfd alone does: a client given no DISPLAY reaches :0 (JUCE
// and Ardour do), and Xlib exits it when that server ends under it. Any thread.

#include "support/StartedChild.h"

#include <juce_core/juce_core.h>

namespace vexillo::test
{
// Xvfb on the PATH, or a file that does not exist.
juce::File findXvfb();

// The first display number a search starts from: high, and depending on the process so that parallel
// runs rarely try the same numbers.
int firstOwnDisplayNumber();

class OwnXServer
{
public:
    // Starts Xvfb with one screen of the size given (24 bits) on the first number from firstNumber up, of
    // the attempts given, on which it starts (its own lock file refuses a number in use: it exits, having
    // written nothing, and the next is tried), and waits until it takes connections.
    OwnXServer (const juce::File& xvfb, int width, int height, int firstNumber = firstOwnDisplayNumber(), int attempts = 40);
    // Asked to end, so it removes its lock and socket files; killed when it does not.
    ~OwnXServer();

    OwnXServer (const OwnXServer&) = delete;
    OwnXServer& operator= (const OwnXServer&) = delete;

    // The display number it took, or -1 when it could not start.
    int displayNumber() const noexcept { return number; }

private:
    int start (const juce::File& xvfb, const std::string& size, int candidate);

    StartedChild server;
    int number = -1;
};
} // namespace vexillo::test
