#pragma once

// Moving the real pointer onto a component and waiting until the component's window has seen it there. A
// wait that runs out says why, as far as the display and JUCE can tell: where the X server has the pointer,
// which window it is over (and whose, when not ours), where the window and the component stand on the
// screen for the X server and for JUCE, what JUCE last handled of the pointer, which component it takes
// to be under it, whether another client holds a grab, and what JUCE's X connection holds unread.

#include "support/XTestInput.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>

namespace vexillo::test
{
struct HoverWait
{
    bool includeChildren = false; // a child of the target under the pointer counts
    std::function<bool()> also;   // a further condition the wait needs (none: only the hover)
    int limitMs = 10000;

    static HoverWait childrenToo()
    {
        HoverWait w;
        w.includeChildren = true;
        return w;
    }

    static HoverWait andWhen (std::function<bool()> condition)
    {
        HoverWait w;
        w.also = std::move (condition);
        return w;
    }
};

// What the display and JUCE know of the pointer and of target, for a failed wait's message. The pointer
// and window questions go to input's own connection; asking whether another client holds the pointer
// grabs it for an instant, so call this only once a wait has failed. Message thread.
juce::String describePointerAt (XTestInput& input, const juce::Component& target);

// Waits until target.isMouseOver() holds (and wait.also, if given), the pointer having been moved onto it
// by the caller. On a timeout the failure carries describePointerAt's report. Message thread.
::testing::AssertionResult waitForHover (XTestInput& input, const juce::Component& target, const HoverWait& wait = {});

// Glides the real pointer from `from` to `to` (X screen pixels: desktop pixels times the display scale), then
// waits as waitForHover does. Message thread.
::testing::AssertionResult hover (XTestInput& input, const juce::Component& target, juce::Point<int> from, juce::Point<int> to,
                                  const HoverWait& wait = {});
} // namespace vexillo::test
