#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/X11PointerQuery.h"

// Which of this process's windows the pointer is over, as the display knows it. Message thread.
//
// JUCE places a window that lives inside another program's window (a plug-in's editor in its host's window)
// on the screen by one parent position that all such windows of the process share: the one it read last,
// when one of them was moved or resized. With two editors in one host, both take the same screen area for
// theirs, so a screen point cannot tell them apart: a pointer event over the one, handed to a component of
// the other (the component pressed at the start of a file drag this process runs), comes with a point
// inside that other's area. Within one window JUCE's points stay right. So which window the pointer is
// over is asked of the display; where in that window, of JUCE.
namespace vexillo::platform
{
class PointerWindows
{
public:
    // The top-level component of this process's innermost window under the pointer; null over another
    // program's window or none.
    juce::Component* windowUnderPointer();

    // The top-level component of this process's innermost window at a point a pointer event gave (logical
    // screen pixels), as the display stacks its windows there; null over another program's window or none.
    // The point is read in each of this process's windows that JUCE places it in: the window the event
    // came through is always one, and the display then tells where that window really is. Where more than
    // one of them shows the point (two plug-in windows of one host, on the one screen area JUCE gives them),
    // the pointer's window now stands in, when the point lies in that window by JUCE's reckoning. A pointer
    // query alone answers for where the pointer is when asked: a release read late on a busy machine, the
    // pointer gone meanwhile, would be taken for one made there.
    juce::Component* windowAt (juce::Point<int> screen);

private:
    X11PointerQuery query;
};
} // namespace vexillo::platform
