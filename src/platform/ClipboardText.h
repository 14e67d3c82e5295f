#pragma once

#include <juce_core/juce_core.h>

// The system clipboard's text for the rest of the code, whatever its size: X11 hands texts larger than
// one request (about 256 KB) over in chunks (INCR), which JUCE's clipboard neither reads nor serves, so
// such texts arrived empty and were served to nobody. Reads stop at a limit the caller gives and say why
// nothing came. Message thread only; a read waits for the program holding the clipboard, at most
// clipboardStepWaitMs for each answer.
namespace vexillo::platform
{
constexpr int clipboardStepWaitMs = 1000;
constexpr int clipboardTotalWaitMs = 4000;

enum class ClipboardRefusal
{
    none,     // text holds what the clipboard holds (empty when it holds nothing)
    tooLarge, // the clipboard offered more than the limit; nothing was kept
    noAnswer, // the program holding the clipboard did not answer, or stopped sending, in time
    notText   // the clipboard holds no text (an image, a file list), or its owner refused to give it
};

struct ClipboardText
{
    juce::String text;
    ClipboardRefusal refusal = ClipboardRefusal::none;
    size_t offeredBytes = 0; // with tooLarge: what was offered, as far as it was known when reading stopped

    bool wasRead() const noexcept { return refusal == ClipboardRefusal::none; }
};

// The clipboard's text (the CLIPBOARD selection, or PRIMARY when nobody holds that), at most maxBytes of
// UTF-8.
ClipboardText readClipboardText (size_t maxBytes);

// Puts the text on the clipboard (CLIPBOARD and PRIMARY), for this and other programs, in any size.
void writeClipboardText (const juce::String& text);

// Why a read gave nothing, as the end of a sentence: "is larger than 4194304 bytes".
juce::String describeClipboardRefusal (const ClipboardText& read, size_t maxBytes);
} // namespace vexillo::platform
