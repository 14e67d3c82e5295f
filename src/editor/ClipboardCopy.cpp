/*
 * Returns true only after writing the text: a copy carrying a refusal logs its reason and returns
 * false, and an empty copy returns false with nothing logged.
 */
#include "editor/ClipboardCopy.h"

#include "platform/ClipboardText.h"

bool putClipCopyOnClipboard (const vexillo::exchange::ClipCopyText& copy)
{
    if (copy.isRefused())
    {
        juce::Logger::writeToLog ("Clip copy: " + copy.refusal);
        return false;
    }
    if (copy.text.isEmpty())
        return false;
    vexillo::platform::writeClipboardText (copy.text);
    return true;
}
