#pragma once

#include "platform/ExternalMidiDrop.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <vector>

// The drag log: a diagnosis aid for drag and drop between hosts and the plug-in, off unless the
// environment variable "VEXILLO_DND_LOG" holds a value when the process first logs. Each entry is the
// local time of day, two blanks and a message, appended to "Vexillo_drag.log" in the user's home folder
// (never truncated; no file without a home folder) and echoed to the diagnostic output. Message thread
// for the logging calls; the formatters are pure.
namespace ExternalMidiDrop
{
// Whether logging is on for this process: decided on the first call, kept for the process's life.
bool dndLogEnabled();

// Writes one entry while logging is on; does nothing otherwise. A file that cannot be written loses the
// entry silently; the diagnostic output still gets it.
void dndLog (const juce::String& message);

//==================================================================================================
// The pieces, for tests and for callers that build messages.

// The switch's rule on the variable's value (null when unset): on for any non-empty value.
bool isDndLogSwitchOn (const char* value) noexcept;

// "9:05:07  message": the 24-hour time of day without a leading zero on the hour.
juce::String dndLogLine (juce::Time at, const juce::String& message);

// "Vexillo_drag.log" in profile; an empty File when profile is empty.
juce::File dndLogFile (const juce::File& profile);

// Appends line and a line feed as UTF-8 without a byte-order mark, every line feed written as CR LF.
bool appendDndLogLine (const juce::File& file, const juce::String& line);

// The messages of the drop target and its installation.
juce::String installedMessage (WindowHandle window);       // "INSTALLED drop target on hwnd=0x1c00007"
extern const juce::String registrationFailedMessage;       // "RegisterDragDrop FAILED"
juce::String dragEnterMessage (const juce::StringArray& names);
juce::String dropMessage (const juce::StringArray& files, juce::Point<int> peerPosition, bool consumed);

// The log of file drags where they arrive on Linux: JUCE's X11 drag and drop hands a drag to the window's
// file-drop targets (keys, note editors, the editor itself), so those report here. A drag is entered
// once, when it first reaches one of them with its file list, and logged as dropped when one of them
// takes it. JUCE calls no target of ours for a drop that nothing takes, so no "consumed=0" entry comes
// from here. Message thread only.
class WindowDropLog
{
public:
    using Sink = std::function<void (const juce::String&)>;

    explicit WindowDropLog (Sink sinkToUse = dndLog) : sink (std::move (sinkToUse)) {}

    // A target under the pointer was asked about this list of files; the first sight of a list logs
    // "DragEnter".
    void dragSeen (const juce::StringArray& files);

    // A target took the files at this position of the window.
    void dropped (const juce::StringArray& files, juce::Point<int> windowPosition, bool consumed);

    Sink sink;

private:
    juce::StringArray entered;
};

// One clipboard format a drag source offers, as the format report lists it.
struct OfferedFormat
{
    unsigned int format = 0;       // the format number; 0xC000 and above are registered formats
    juce::String registeredName;   // the registered name, empty when the system has none
    unsigned int tymed = 0;        // the medium mask; bit 0 is global memory
    unsigned int aspect = 1;
    int lindex = -1;
    std::optional<juce::MemoryBlock> globalData; // the format's bytes, when the source handed them over
};

constexpr int maxReportedFormats = 200;
constexpr size_t maxDumpedBytes = 256;

// The name a format is listed under: the standard formats by name, others by their registered name,
// else "0x" and the number in lowercase hexadecimal.
juce::String clipboardFormatName (unsigned int format, const juce::String& registeredName);

// "    size=N" (with "  [CONTAINS 'MThd'!]" when a MIDI file header occurs anywhere), then the first 256
// bytes as hexadecimal and as printable characters.
juce::String dataDump (const juce::MemoryBlock& data);

// The format report as the entries it is logged in: the listed formats, broken before each registered
// format offered in global memory so its dump follows it. formats is null when the source's format list
// could not be had.
std::vector<juce::String> formatReport (const std::vector<OfferedFormat>* formats);
} // namespace ExternalMidiDrop
