#pragma once

// VexilloHost's scripted mode: a host that a test drives through line commands, for end-to-end tests of
// the real plug-in window. It loads instances of the bundle, opens their windows at screen positions the
// test chooses, runs one audio thread that calls every instance's processBlock in real time (blocks of
// 480 samples at 48 kHz, a stopped transport at 120 bpm), feeds them the MIDI the test schedules and
// collects every MIDI message they send out.
//
// Commands arrive one per line on standard input; every command is answered by exactly one line on
// standard output, "OK ..." or "ERR <reason>". The first line written is "READY" once the bundle loaded.
// Commands are handled in order on the message thread, each answered before the next is read. A window
// that is hidden or closed disappears at once and is deleted a moment later (its plug-in with it, for
// "close"), between two passes of the message loop, never inside one; "retiring" tells how many still
// wait. "new" and "show" wait until none does (their answer with them). "quit" is answered at once and
// the host ends when the last of them is gone.
//
//   new                       a new instance; OK <id>
//   show <id> <x> <y>         opens its window with the top left corner there; OK <x> <y> <w> <h>
//   window <id>               where its window is; OK <x> <y> <w> <h>
//   hide <id>                 closes its window; OK
//   front <id>                brings its window above the others; OK
//   play <id> <ms>:<hex> ...  schedules MIDI messages (hex bytes, e.g. 903c64) that many milliseconds
//                             from now, on the audio thread's clock; OK <sample of "now">
//   out <id>                  the messages sent out since the last "out"; OK <sample>:<hex> ...
//   clock                     the audio thread's position; OK <samples> <blocks>
//   state <id>                the host's state of the instance (what a project stores), base64; OK <text>
//   restore <id> <base64>     gives an instance a state saved before; OK
//   close <id>                closes the window and deletes the instance; OK
//   retiring                  how many closed windows still wait to be deleted; OK <n>
//   quit                      closes everything and ends the host; OK
//
// The test that uses it: tests/host/HostEndToEndWindowTest.cpp.

#include <juce_core/juce_core.h>

namespace vexillo::host
{
// Runs the scripted host until "quit" or the end of standard input. Returns the process's exit code.
int serve (const juce::File& bundle);
} // namespace vexillo::host
