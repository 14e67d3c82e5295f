/*
 * Tests the drag-and-drop diagnostic log: the switch that turns it on, the timestamped line
 * format, appending to a file in the user's profile folder, and the text of each message, format
 * name, data dump and format report. Two helpers give each test a temporary folder that is deleted
 * afterwards and an environment variable that is changed only for a scope. One test runs this same
 * executable as a child with "--drag-log-probe" to show the switch is read once per process. The
 * last tests route a WindowDropLog's sink, and then a real editor's, into a vector to check which
 * entries each drag and drop produces.
 */
#include "editor/PluginEditor.h"
#include "exchange/DragLog.h"
#include "platform/ProfileFolder.h"
#include "plugin/PluginProcessor.h"
#include "support/TempDocuments.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace dnd = ExternalMidiDrop;

namespace
{
// A fresh Uuid in the name keeps repeated or parallel runs apart. Deleting recursively in the
// destructor removes whatever a test wrote there.
struct ScratchFolder
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("vexillo-draglog-" + juce::Uuid().toString());
    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }
};

// Raw bytes rather than a String, so comparisons check the exact encoding and line endings. A
// failed load leaves the block empty, and the comparison then fails.
juce::MemoryBlock contentsOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

// The length comes from strlen, so any text built here ends at its first zero byte.
juce::MemoryBlock block (const char* text) { return juce::MemoryBlock (text, std::strlen (text)); }

// Sets an environment variable for the scope, or removes it (value null), and restores it afterwards.
class ScopedEnvironment
{
public:
    // The old value is captured before the change so the destructor can put it back. Only the
    // pointer is stored, so the name must outlive the object; string literals and temporaries that
    // last the full statement do.
    ScopedEnvironment (const char* nameToSet, const char* value) : name (nameToSet)
    {
        if (const char* old = std::getenv (name))
            previous = std::string (old);
        if (value != nullptr)
            setenv (name, value, 1);
        else
            unsetenv (name);
    }

    // A variable that was absent before is removed again rather than set to an empty value.
    ~ScopedEnvironment()
    {
        if (previous)
            setenv (name, previous->c_str(), 1);
        else
            unsetenv (name);
    }

private:
    const char* name;
    // An empty optional means the variable did not exist, which differs from one that was set to
    // "".
    std::optional<std::string> previous;
};
} // namespace

// Only null and "" are off. "0", "no" and a lone space all switch it on, so the switch depends on
// presence, not on meaning.
TEST (DragLog, AnyNonEmptyValueSwitchesItOn)
{
    EXPECT_FALSE (dnd::isDndLogSwitchOn (nullptr));
    EXPECT_FALSE (dnd::isDndLogSwitchOn (""));
    for (const char* on : { "1", "0", "no", " " })
        EXPECT_TRUE (dnd::isDndLogSwitchOn (on)) << '"' << on << '"';
}

TEST (DragLog, LinesStartWithTheTimeOfDayAndTwoBlanks)
{
    // The hour has no padding ("9:05:07", or "0:00:00" at midnight), while minutes and seconds
    // always have two digits.
    EXPECT_EQ (dnd::dndLogLine (juce::Time (2026, 11, 12, 9, 5, 7), "Drop  files=[]"), "9:05:07  Drop  files=[]");
    EXPECT_EQ (dnd::dndLogLine (juce::Time (2026, 11, 12, 23, 59, 59), "x"), "23:59:59  x");
    EXPECT_EQ (dnd::dndLogLine (juce::Time (2026, 11, 12, 0, 0, 0), "x"), "0:00:00  x");
}

TEST (DragLog, FileIsAppendedAsUtf8WithCrLfAndNoHeader)
{
    ScratchFolder scratch;
    const auto file = dnd::dndLogFile (scratch.folder);
    EXPECT_EQ (file, scratch.folder.getChildFile ("Vexillo_drag.log"));

    ASSERT_TRUE (dnd::appendDndLogLine (file, juce::String::fromUTF8 ("9:05:07  caf\xc3\xa9")));
    // An embedded "\n" becomes "\r\n" as well. The second call appends after the first line
    // instead of replacing it.
    ASSERT_TRUE (dnd::appendDndLogLine (file, "9:05:08    formats offered:\n    fmt=15 (CF_HDROP)"));
    EXPECT_EQ (contentsOf (file), block ("9:05:07  caf\xc3\xa9\r\n9:05:08    formats offered:\r\n    fmt=15 (CF_HDROP)\r\n"));

    // No profile folder: no file, anywhere.
    EXPECT_EQ (dnd::dndLogFile (juce::File()), juce::File());
    // An empty File makes the append report failure and write nothing.
    EXPECT_FALSE (dnd::appendDndLogLine (juce::File(), "lost"));
}

TEST (DragLog, ProfileFolderIsNeverTheRootOrARelativePath)
{
    ScratchFolder scratch;
    EXPECT_EQ (vexillo::platform::profileFolderFrom (scratch.folder.getFullPathName()), scratch.folder);
    // Empty, root, relative and nonexistent paths all give the empty File, which in turn turns off
    // the log file.
    for (const char* bad : { "", "/", "relative/home", "/no/such/folder/for/vexillo" })
        EXPECT_EQ (vexillo::platform::profileFolderFrom (bad), juce::File()) << '"' << bad << '"';

    // The profile folder follows HOME. The scoped change restores HOME when the test ends.
    const ScopedEnvironment home ("HOME", scratch.folder.getFullPathName().toRawUTF8());
    EXPECT_EQ (vexillo::platform::userProfileFolder(), scratch.folder);
}

TEST (DragLog, MessagesOfTheDropTarget)
{
    // The handle is written as lowercase hex with a 0x prefix.
    EXPECT_EQ (dnd::installedMessage (reinterpret_cast<dnd::WindowHandle> (0x1c00007)),
               "INSTALLED drop target on hwnd=0x1c00007");
    EXPECT_EQ (dnd::registrationFailedMessage, "RegisterDragDrop FAILED");
    // Names are joined with ", " inside brackets and are not quoted, even when they contain a
    // blank.
    EXPECT_EQ (dnd::dragEnterMessage ({ "/home/u/a b.mid", "/tmp/c.alc" }), "DragEnter  names=[/home/u/a b.mid, /tmp/c.alc]");
    EXPECT_EQ (dnd::dragEnterMessage ({}), "DragEnter  names=[]");
    // consumed is written as 1 or 0, and a negative peer coordinate is written as is.
    EXPECT_EQ (dnd::dropMessage ({ "/tmp/x.mid" }, { 412, -3 }, true), "Drop  files=[/tmp/x.mid]  peerPos=(412,-3)  consumed=1");
    EXPECT_EQ (dnd::dropMessage ({}, { 0, 0 }, false), "Drop  files=[]  peerPos=(0,0)  consumed=0");
}

TEST (DragLog, FormatNames)
{
    const struct
    {
        unsigned int format;
        const char* registered;
        const char* expected;
    } cases[] = {
        { 1, "", "CF_TEXT" },        { 2, "", "CF_BITMAP" },   { 3, "", "CF_METAFILEPICT" }, { 7, "", "CF_OEMTEXT" },
        { 8, "", "CF_DIB" },         { 13, "", "CF_UNICODETEXT" }, { 15, "ignored", "CF_HDROP" },
        { 16, "", "CF_LOCALE" },     { 17, "", "CF_DIBV5" },   { 0xC0A1, "FileContents", "FileContents" },
        { 0xC0A2, "", "0xc0a2" },    { 4, "", "0x4" },
    };
    // The known formats keep their CF_ name even when a registered name is given, as 15 with
    // "ignored" shows. Other formats use the registered name when it is non-empty and lowercase
    // hex otherwise, as 4 and 0xc0a2 show.
    for (const auto& c : cases)
        EXPECT_EQ (dnd::clipboardFormatName (c.format, c.registered), c.expected) << c.format;
}

TEST (DragLog, DumpShowsTheFirst256BytesAndFindsAMidiHeader)
{
    // 1000 zero bytes, with MThd at offset 1 and 'z' at offset 999, beyond the 256 bytes the dump
    // shows.
    juce::MemoryBlock data (1000, true);
    std::memcpy (data.getData(), "\x01MThd", 5);
    static_cast<char*> (data.getData())[999] = 'z';
    const auto dump = dnd::dataDump (data);

    const auto lines = juce::StringArray::fromLines (dump);
    ASSERT_EQ (lines.size(), 3);
    EXPECT_EQ (lines[0], "    size=1000  [CONTAINS 'MThd'!]");
    EXPECT_TRUE (lines[1].startsWith ("    hex:   01 4d 54 68 64 00 "));
    // The 11 is the "    hex:   " prefix. Each byte takes three characters, two hex digits and a
    // blank, so the line is 11 + 768 = 779 characters.
    EXPECT_EQ (lines[1].length(), 11 + 256 * 3);
    EXPECT_TRUE (lines[2].startsWith ("    ascii: .MThd..."));
    // Same 11-character prefix, then one character per byte, with zero bytes shown as '.'.
    EXPECT_EQ (lines[2].length(), 11 + 256);

    // '~' (0x7e) is shown but 0x7f becomes '.'. The hex line keeps its trailing blank, and the
    // dump has no final newline.
    EXPECT_EQ (dnd::dataDump (block ("ab~\x7f")), "    size=4\n    hex:   61 62 7e 7f \n    ascii: ab~.");
    // Three of the four header bytes do not earn the MThd tag.
    EXPECT_EQ (dnd::dataDump (block ("MTh")), "    size=3\n    hex:   4d 54 68 \n    ascii: MTh");
}

TEST (DragLog, FormatReportBreaksBeforeEachDumpedFormat)
{
    // A null list means the enumeration failed. An empty one gives the heading alone.
    EXPECT_EQ (dnd::formatReport (nullptr), std::vector<juce::String> { "  formats offered: (EnumFormatEtc failed)" });
    const std::vector<dnd::OfferedFormat> none;
    EXPECT_EQ (dnd::formatReport (&none), std::vector<juce::String> { "  formats offered:" });

    // Unset fields print as aspect=1 and lindex=-1. Only a format with global data is dumped. The
    // dump starts a new element, and the text after it starts with "\n", so joining the elements
    // reproduces the log text.
    std::vector<dnd::OfferedFormat> offered (4);
    offered[0].format = 15;
    offered[0].tymed = 1;
    offered[1].format = 0xC0A1;
    offered[1].registeredName = "FileGroupDescriptorW";
    offered[1].tymed = 1;
    offered[1].globalData = block ("MThd");
    offered[2].format = 0xC0A2;
    offered[2].registeredName = "FileContents";
    // tymed 5 offers global memory, but globalData stays empty, so the format is listed without a
    // dump.
    offered[2].tymed = 4 | 1; // global memory offered, but the request gave nothing back
    offered[2].lindex = 0;
    offered[3].format = 0xC0A3;
    offered[3].tymed = 4; // a stream only: listed, not dumped

    const std::vector<juce::String> expected {
        "  formats offered:\n    fmt=15 (CF_HDROP)  tymed=1  aspect=1  lindex=-1\n    fmt=49313 (FileGroupDescriptorW)  tymed=1  aspect=1  lindex=-1",
        "    size=4  [CONTAINS 'MThd'!]\n    hex:   4d 54 68 64 \n    ascii: MThd",
        "\n    fmt=49314 (FileContents)  tymed=5  aspect=1  lindex=0",
        "\n    fmt=49315 (0xc0a3)  tymed=4  aspect=1  lindex=-1",
    };
    EXPECT_EQ (dnd::formatReport (&offered), expected);

    // Formats 100 to 349. Only 100 to 299 appear, so the list stops after 200 entries.
    std::vector<dnd::OfferedFormat> many (250);
    for (size_t i = 0; i < many.size(); ++i)
        many[i].format = (unsigned int) (100 + i);
    const auto report = dnd::formatReport (&many);
    // No format has data, so nothing is dumped and everything stays in one element.
    ASSERT_EQ (report.size(), 1u);
    EXPECT_EQ (report[0].indexOf ("fmt=299 "), report[0].lastIndexOf ("fmt="));
    EXPECT_EQ (report[0].indexOf ("fmt=300 "), -1);
}

// Each state of the switch in a process of its own, since a process reads it once: the child reads the
// switch, clears the variable and logs, so a log written proves the first reading held.
TEST (DragLog, SwitchIsReadOncePerProcess)
{
    const struct
    {
        const char* what;
        const char* value;
        bool logs;
    } cases[] = { { "unset", nullptr, false }, { "empty", "", false }, { "set", "1", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScratchFolder home;
        juce::ChildProcess child;
        {
            // The variables are changed only while the child starts. The child keeps the
            // environment it was started with, so restoring them at the end of the block does not
            // reach it.
            const ScopedEnvironment homeVariable ("HOME", home.folder.getFullPathName().toRawUTF8());
            const ScopedEnvironment switchVariable ("VEXILLO_DND_LOG", c.value);
            // Only the child's stderr is captured. That is where it echoes the line it logged.
            ASSERT_TRUE (child.start ({ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                        "--drag-log-probe", "Drop  files=[/tmp/a.mid]  peerPos=(1,2)  consumed=1" },
                                      juce::ChildProcess::wantStdErr));
        }
        const auto diagnostics = child.readAllProcessOutput();
        ASSERT_TRUE (child.waitForProcessToFinish (10000));
        // The probe exits with 0 when it wrote the log and 1 when it did not.
        EXPECT_EQ (child.getExitCode(), c.logs ? 0u : 1u);

        const auto log = home.folder.getChildFile ("Vexillo_drag.log");
        EXPECT_EQ (log.existsAsFile(), c.logs);
        // The echo ends in a plain "\n", while the file line ends in "\r\n".
        EXPECT_EQ (diagnostics.contains ("  Drop  files=[/tmp/a.mid]  peerPos=(1,2)  consumed=1\n"), c.logs);
        if (c.logs)
        {
            const auto text = log.loadFileAsString();
            EXPECT_TRUE (text.endsWith ("  Drop  files=[/tmp/a.mid]  peerPos=(1,2)  consumed=1\r\n")) << text;
            // A leading digit shows the time-of-day prefix was added to the line.
            EXPECT_TRUE (juce::CharacterFunctions::isDigit (text[0]));
        }
    }
}

// One "DragEnter" per drag however often the targets are asked, one "Drop" per drop, and a new drag after a
// drop is entered again.
TEST (DragLog, WindowDropLogEntersEachDragOnceAndLogsItsDrop)
{
    std::vector<juce::String> lines;
    dnd::WindowDropLog log ([&] (const juce::String& line) { lines.push_back (line); });
    const juce::StringArray files { "/tmp/a.mid", "/tmp/b.sketch" };

    log.dragSeen (files);
    log.dragSeen (files);
    // An empty list during a drag already entered adds nothing.
    log.dragSeen ({});
    log.dropped (files, { 12, 34 }, true);
    // No dragSeen comes before this drop, so the drop logs its own DragEnter, with its files,
    // before the Drop.
    log.dropped ({ "/tmp/c.alc" }, { 5, 6 }, true);

    const std::vector<juce::String> expected {
        "DragEnter  names=[/tmp/a.mid, /tmp/b.sketch]",
        "Drop  files=[/tmp/a.mid, /tmp/b.sketch]  peerPos=(12,34)  consumed=1",
        "DragEnter  names=[/tmp/c.alc]",
        "Drop  files=[/tmp/c.alc]  peerPos=(5,6)  consumed=1",
    };
    EXPECT_EQ (lines, expected);
}

// Where drops arrive on Linux: the window's own file targets (a key, a note editor, the editor itself)
// each write the drag log's entries, not only the drop target's installation. A drop logs where the
// display's one pointer is, which the test reads again afterwards: it runs with the tests that move that
// pointer, one at a time, hence the suite's name.
TEST (DragLogWindow, TheWindowsFileTargetsLogWhereDropsArrive)
{
    const vexillo::test::TempDocuments documents;
    PluginProcessor processor;
    PluginEditor editor (processor);
    std::vector<juce::String> lines;
    // Replacing the sink sends entries to the vector instead of the log file.
    editor.getDropLog().sink = [&] (const juce::String& line) { lines.push_back (line); };

    const auto folder = documents.homeFolder();
    const juce::StringArray midi { folder.getChildFile ("none.mid").getFullPathName() };
    const juce::StringArray preset { folder.getChildFile ("none.sketch").getFullPathName() };

    auto* keyboard = editor.getLayerKeyboard (0);
    auto* strip = editor.getNoteEditor (0);
    ASSERT_NE (keyboard, nullptr);
    ASSERT_NE (strip, nullptr);

    struct Step
    {
        const char* what;
        std::function<void()> act;
        const char* expectedStart;
    };
    const std::vector<Step> steps {
        { "a file dragged over a key", [&] { keyboard->onFileDragTargets (midi, 60); }, "DragEnter  names=[" },
        { "and dropped on it", [&] { keyboard->onFilesDropped (midi, 60); }, "Drop  files=[" },
        { "a preset over the window", [&] { editor.isInterestedInFileDrag (preset); }, "DragEnter  names=[" },
        { "and dropped on it", [&] { editor.filesDropped (preset, 7, 8); }, "Drop  files=[" },
        { "a file dropped on a note editor", [&] { strip->loadDroppedFiles (midi); }, "DragEnter  names=[" },
    };
    // seen counts the lines before each step. Every step must add at least one line, and the first
    // new line must start with that step's prefix.
    size_t seen = 0;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.act();
        ASSERT_GT (lines.size(), seen);
        EXPECT_TRUE (lines[seen].startsWith (step.expectedStart)) << lines[seen];
        seen = lines.size();
    }
    // The last step's load logs a Drop after its DragEnter. Its position is the pointer's position
    // relative to the editor, not a key's position.
    EXPECT_EQ (lines.back(), "Drop  files=[" + midi[0] + "]  peerPos=(" + juce::String (editor.getMouseXYRelative().x) + ","
                                 + juce::String (editor.getMouseXYRelative().y) + ")  consumed=1");
    // A drop on the editor itself logs the coordinates it was given, (7,8).
    EXPECT_TRUE (std::find (lines.begin(), lines.end(), "Drop  files=[" + preset[0] + "]  peerPos=(7,8)  consumed=1") != lines.end());
}
