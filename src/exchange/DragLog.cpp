/*
 * Builds and writes the drag-and-drop diagnostic log. dndLog checks a switch read once from the
 * environment, stamps the message with the time of day, appends it to a file in the user profile
 * folder and echoes it to the debugger output. The message builders and formatReport turn
 * drop-target events and offered clipboard formats into text. formatReport splits its text into
 * several entries so that each registered format offered in global memory is followed by its byte
 * dump. WindowDropLog logs a drag-enter once per file list, forgets that list on each drop, and
 * sends every entry to its sink.
 */
#include "exchange/DragLog.h"

#include "platform/DebugOutput.h"
#include "platform/ProfileFolder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ExternalMidiDrop
{
const juce::String registrationFailedMessage ("RegisterDragDrop FAILED");

namespace
{
constexpr const char* switchVariable = "VEXILLO_DND_LOG";
constexpr const char* logFileName = "Vexillo_drag.log";
constexpr unsigned int registeredFormatBase = 0xC000;
constexpr unsigned int globalMemoryMedium = 1;

juce::String hexOf (juce::uint64 value)
{
    return juce::String::toHexString ((juce::int64) value).toLowerCase();
}
} // namespace

bool isDndLogSwitchOn (const char* value) noexcept
{
    return value != nullptr && value[0] != '\0';
}

bool dndLogEnabled()
{
    // The function-local static reads the variable only on the first call, so setting or clearing
    // it later in the process changes nothing.
    static const bool enabled = isDndLogSwitchOn (std::getenv (switchVariable));
    return enabled;
}

juce::String dndLogLine (juce::Time at, const juce::String& message)
{
    // The arguments ask for no date, the time with seconds, and a 24-hour clock.
    return at.toString (false, true, true, true) + "  " + message;
}

juce::File dndLogFile (const juce::File& profile)
{
    // An empty profile gives an empty File, which appendDndLogLine then refuses, so no file is
    // written anywhere.
    if (profile == juce::File())
        return {};
    return profile.getChildFile (logFileName);
}

bool appendDndLogLine (const juce::File& file, const juce::String& line)
{
    if (file == juce::File())
        return false;
    // The text is written as plain 8-bit text with no Unicode header, and each line feed is
    // written as CR LF.
    return file.appendText (line + "\n", false, false, "\r\n");
}

void dndLog (const juce::String& message)
{
    if (! dndLogEnabled())
        return;

    const auto line = dndLogLine (juce::Time::getCurrentTime(), message);
    // The append result is ignored, so a failed write still lets the debugger output get the line.
    appendDndLogLine (dndLogFile (vexillo::platform::userProfileFolder()), line);
    vexillo::platform::writeDebuggerOutput (line + "\n");
}

juce::String installedMessage (WindowHandle window)
{
    // The handle goes through a pointer-sized integer so it can be printed as a 64-bit hexadecimal
    // number.
    return "INSTALLED drop target on hwnd=0x" + hexOf ((juce::uint64) reinterpret_cast<juce::pointer_sized_uint> (window));
}

juce::String dragEnterMessage (const juce::StringArray& names)
{
    return "DragEnter  names=[" + names.joinIntoString (", ") + "]";
}

juce::String dropMessage (const juce::StringArray& files, juce::Point<int> peerPosition, bool consumed)
{
    return "Drop  files=[" + files.joinIntoString (", ") + "]  peerPos=(" + juce::String (peerPosition.x) + ","
           + juce::String (peerPosition.y) + ")  consumed=" + (consumed ? "1" : "0");
}

juce::String clipboardFormatName (unsigned int format, const juce::String& registeredName)
{
    switch (format)
    {
        case 1: return "CF_TEXT";
        case 2: return "CF_BITMAP";
        case 3: return "CF_METAFILEPICT";
        case 7: return "CF_OEMTEXT";
        case 8: return "CF_DIB";
        case 13: return "CF_UNICODETEXT";
        case 15: return "CF_HDROP";
        case 16: return "CF_LOCALE";
        case 17: return "CF_DIBV5";
        default: break;
    }
    // A number outside the switch uses its registered name when there is one, else hexadecimal:
    // format 5 with no name gives "0x5".
    if (registeredName.isNotEmpty())
        return registeredName;
    return "0x" + hexOf (format);
}

juce::String dataDump (const juce::MemoryBlock& data)
{
    const auto* bytes = static_cast<const juce::uint8*> (data.getData());
    const size_t size = data.getSize();

    bool holdsMidiFile = false;
    // Every offset is searched, not only the bytes shown, so a header beyond byte 256 is still
    // flagged. The `i + 4 <= size` test keeps each compare inside the block, and a block under
    // four bytes never matches.
    for (size_t i = 0; i + 4 <= size && ! holdsMidiFile; ++i)
        holdsMidiFile = std::memcmp (bytes + i, "MThd", 4) == 0;

    // At most maxDumpedBytes are shown. Three characters per byte ("4d ") are reserved for the hex
    // text.
    const size_t shown = std::min (size, maxDumpedBytes);
    juce::String hex, ascii;
    hex.preallocateBytes (shown * 3);
    for (size_t i = 0; i < shown; ++i)
    {
        hex << juce::String::toHexString ((int) bytes[i]).paddedLeft ('0', 2) << " ";
        // Bytes outside printable ASCII (32 to 126) appear as '.'.
        ascii << (bytes[i] >= 32 && bytes[i] <= 126 ? juce::String::charToString ((juce::juce_wchar) bytes[i]) : ".");
    }

    return "    size=" + juce::String ((juce::int64) size) + (holdsMidiFile ? "  [CONTAINS 'MThd'!]" : "")
           + "\n    hex:   " + hex + "\n    ascii: " + ascii;
}

std::vector<juce::String> formatReport (const std::vector<OfferedFormat>* formats)
{
    std::vector<juce::String> entries;
    juce::String text ("  formats offered:");

    if (formats == nullptr)
    {
        text << " (EnumFormatEtc failed)";
    }
    else
    {
        int listed = 0;
        for (const auto& f : *formats)
        {
            // listed counts from 0, so the first 200 formats are listed and the loop breaks on
            // reaching the 201st.
            if (listed++ == maxReportedFormats)
                break;

            text << "\n    fmt=" << juce::String (f.format) << " (" << clipboardFormatName (f.format, f.registeredName)
                 << ")  tymed=" << juce::String (f.tymed) << "  aspect=" << juce::String (f.aspect)
                 << "  lindex=" << juce::String (f.lindex);

            // The text so far becomes its own entry and the dump follows it. The text then
            // restarts empty, so the next format's line begins its own entry.
            if (f.format >= registeredFormatBase && (f.tymed & globalMemoryMedium) != 0)
            {
                entries.push_back (text);
                text.clear();
                if (f.globalData.has_value())
                    entries.push_back (dataDump (*f.globalData));
            }
        }
    }

    // The trim test drops an empty remainder after a split. The header alone is not empty, so an
    // empty list still gives one entry.
    if (text.trim().isNotEmpty())
        entries.push_back (text);
    return entries;
}
void WindowDropLog::dragSeen (const juce::StringArray& files)
{
    // An empty list is never logged, and repeated queries with the list already entered log
    // nothing.
    if (files.isEmpty() || files == entered)
        return;
    entered = files;
    if (sink)
        sink (dragEnterMessage (files));
}

void WindowDropLog::dropped (const juce::StringArray& files, juce::Point<int> windowPosition, bool consumed)
{
    // Calling dragSeen first logs a DragEnter for a list never entered before the Drop. Clearing
    // afterwards lets the same files dragged again log a new DragEnter.
    dragSeen (files);
    entered.clear();
    if (sink)
        sink (dropMessage (files, windowPosition, consumed));
}
} // namespace ExternalMidiDrop
