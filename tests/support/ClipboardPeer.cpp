/*
 * Runs as the clipboard peer child: reads the clipboard's text at the clip limit and writes its
 * UTF-8 bytes to the file named by argv[2], or a refusal line there instead.
 */
#include "support/ClipboardPeer.h"

#include "exchange/ClipXml.h"
#include "platform/ClipboardText.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexillo::test
{
int runClipboardPeer (int argc, char** argv)
{
    // Exit code 2 for a wrong argument count, before any file is written or JUCE is set up.
    if (argc != 3)
        return 2;
    const juce::File out (juce::String::fromUTF8 (argv[2]));
    juce::ScopedJuceInitialiser_GUI juce;
    const auto limit = vexillo::exchange::clipxml::maxTextBytes;
    const auto read = vexillo::platform::readClipboardText (limit);
    if (! read.wasRead())
    {
        out.replaceWithText ("REFUSED " + vexillo::platform::describeClipboardRefusal (read, limit));
        return 1;
    }
    const auto bytes = read.text.toRawUTF8();
    return out.replaceWithData (bytes, read.text.getNumBytesAsUTF8()) ? 0 : 3;
}
} // namespace vexillo::test
