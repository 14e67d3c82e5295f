#pragma once

#include <juce_core/juce_core.h>

namespace vexillo::platform
{
// Diagnostic text for whoever watches the process (the debugger output of other systems): here the
// standard error stream, written as is and flushed. Any thread; used only by diagnostics that the user
// switched on.
void writeDebuggerOutput (const juce::String& text);
} // namespace vexillo::platform
