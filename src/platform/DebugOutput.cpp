/*
 * Sends diagnostic text to standard error and flushes it so it appears at once.
 */
#include "platform/DebugOutput.h"

#include <cstdio>

namespace vexillo::platform
{
void writeDebuggerOutput (const juce::String& text)
{
    std::fputs (text.toRawUTF8(), stderr);
    std::fflush (stderr);
}
} // namespace vexillo::platform
