#pragma once

// Another program on the test display that takes part in X drag and drop (XDND), so window tests can
// prove drags across process boundaries as a host or a file manager would make them. The test binary
// runs it as a child of itself:
//
//   VexilloTests --xdnd-peer target <log> <x> <y> <w> <h>
//       maps an XDND-aware window at those screen coordinates, accepts one drop of a URI list and logs
//       "FILE <path>" for every dropped file. With "hold-finish" after h it then logs "HOLDING" and
//       answers the drop (XdndFinished) only when the test tells it to, as a program that takes its time.
//   VexilloTests --xdnd-peer drop <log> <file> <x> <y>
//       drops the file on the XDND-aware window under the screen point, without touching the pointer:
//       enter, positions, drop, and the answer to the target's request for the data.
//
// Both write their progress to the log one line at a time ("READY", "STATUS accept=1", "FINISHED ...",
// "DONE") and end on their own after a bounded time.

#include "support/StartedChild.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>

namespace vexillo::test
{
// The entry point of the child: argv[1] is "--xdnd-peer". Returns the process's exit code.
int runXdndPeer (int argc, char** argv);

// The test's side: starts the peer and reads its log while the test's message loop runs.
class XdndPeerProcess
{
public:
    // Starts the peer with the arguments after the mode and log; false when it could not start.
    bool start (const juce::String& mode, const juce::StringArray& arguments);

    // The same for the two usual parts: another program's window over area (screen coordinates) that takes
    // dropped files, as a host's track would; another program dropping file at a point on the screen.
    bool startTarget (juce::Rectangle<int> area, bool holdFinish = false);
    // Tells a target started with holdFinish to answer the drop it holds; false before it said READY.
    bool releaseHeldFinish();
    bool startDrop (const juce::File& file, juce::Point<int> at);

    // The log lines so far.
    juce::StringArray lines() const;
    bool hasLine (const juce::String& prefix) const;

    // Runs the message loop until the peer logged a line starting with prefix, or limitMs passed.
    bool waitForLine (const juce::String& prefix, int limitMs, const std::function<void()>& onEachWait = {});

    // The paths of the logged "FILE" lines.
    juce::StringArray droppedFiles() const;

    ~XdndPeerProcess();

private:
    StartedChild child;
    juce::File log;
};
} // namespace vexillo::test
