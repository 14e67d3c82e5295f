// Clip text on the system clipboard between the real window and other programs, at sizes X hands over in
// chunks (INCR, above about 256 KB): texts that xclip holds pasted with Ctrl+V into a key, a large copy
// of the window's served to xclip and to another Vexillo process, and the pastes refused with a line of
// the debug output: beyond the clip limit, a clipboard without text, an owner that does not answer. A copy
// beyond the limit is refused the same way, and the clipboard keeps its text.

#include "editor/ContextMenus.h"
#include "editor/PluginEditor.h"
#include "exchange/ClipPaste.h"
#include "exchange/ClipXml.h"
#include "platform/ClipboardText.h"
#include "plugin/PluginProcessor.h"
#include "support/EngineHarness.h"
#include "support/EngineProbe.h"
#include "support/TempDocuments.h"
#include "views/MidiNoteEditor.h"

#include <gtest/gtest.h>

#include "support/Hover.h"
#include "support/PointerSeen.h"
#include "support/XTestInput.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace
{
constexpr int waitLimitMs = 20000; // generous: the machine may be busy with other builds
constexpr int key = 60;

using vexillo::test::runFor;
namespace ex = vexillo::exchange;

// A clip of many notes on key 60 and its text in the one-key form the note editor copies, laid out as the
// writer lays it out (written here directly: JUCE's writer takes tens of seconds for megabytes in a debug
// build). With long waits each wait is written with 14 digits, so the same number of notes takes more
// text; every wait is exact in binary, so the text reads back as the clip.
struct ClipText
{
    KeySequence clip;
    juce::String text;
};

ClipText clipWithNotes (int notes, bool longWaits)
{
    ClipText result;
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<VexilloClip base=\"60\" span=\"1\">\r\n"
                       "  <Key off=\"0\" bpm=\"120.0\" tail=\"0.0\">\r\n";
    const auto add = [&] (const ClipEvent& e)
    {
        result.clip.events.push_back (e);
        char line[128];
        std::snprintf (line, sizeof line, "    <E n=\"%d\" v=\"%d\" c=\"%d\" on=\"%d\" w=\"%.15g\"/>\r\n", e.note,
                       e.velocity, e.channel, e.noteOn ? 1 : 0, e.waitMs);
        text += line;
    };
    for (int i = 0; i < notes; ++i)
    {
        const double wait = i == 0 ? 0.0 : longWaits ? 1000.0 + (i % 997) / 1024.0 : 125.0;
        add ({ 36 + i % 48, 64 + i % 60, 1 + i % 16, true, wait });
        add ({ 36 + i % 48, 0, 1 + i % 16, false, 60.0 });
    }
    text += "  </Key>\r\n</VexilloClip>\r\n";
    result.clip.updateNoteStats();
    result.text = juce::String::fromUTF8 (text.data(), (int) text.size());
    return result;
}

// A clip's text whose one event lies 32 elements deep: a copy writes three levels, and the reader refuses
// a document nested deeper than it takes.
juce::String nestedClipText()
{
    juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VexilloClip base=\"60\" span=\"1\">");
    text << "<Key off=\"0\" bpm=\"120.0\" tail=\"0.0\">";
    for (int i = 0; i < 30; ++i)
        text << "<E>";
    text << "<E n=\"60\" v=\"100\" c=\"1\" on=\"1\" w=\"0.0\"/>";
    for (int i = 0; i < 30; ++i)
        text << "</E>";
    return text + "</Key></VexilloClip>\r\n";
}

// In the test process's own temporary folder (the test runner gives each process one).
juce::File tempFile (const juce::String& name)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
}

bool sameEvents (const KeySequence& a, const KeySequence& b)
{
    if (a.events.size() != b.events.size())
        return false;
    for (size_t i = 0; i < a.events.size(); ++i)
    {
        const auto &x = a.events[i], &y = b.events[i];
        if (x.note != y.note || x.velocity != y.velocity || x.channel != y.channel || x.noteOn != y.noteOn
            || x.waitMs != y.waitMs || x.muted != y.muted)
            return false;
    }
    return true;
}

// The debug output's lines while a test runs.
struct LineCatcher final : public juce::Logger
{
    LineCatcher() { juce::Logger::setCurrentLogger (this); }
    ~LineCatcher() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override { lines.add (message); }

    juce::String lineStartingWith (const juce::String& prefix) const
    {
        for (const auto& line : lines)
            if (line.startsWith (prefix))
                return line;
        return {};
    }

    juce::StringArray lines;
};

// A program of our own starting: xclip, or this binary as the clipboard peer. Killed (by its own id) if
// the test ends before it does.
struct Program
{
    bool start (const juce::StringArray& command) { return process.start (command, 0); }
    ~Program()
    {
        if (process.isRunning())
            process.kill();
    }
    juce::ChildProcess process;
};

struct ClipboardWindow : public testing::Test
{
    vexillo::test::TempDocuments documents;
    vexillo::test::XTestInput input;
    vexillo::test::EngineHarness harness;
    std::unique_ptr<PluginEditor> editor;
    Display* x = nullptr;
    Atom clipboard = None;
    LineCatcher debugOutput;

    void SetUp() override
    {
        if (! input.isAvailable())
            GTEST_SKIP() << input.unavailableReason();
        if (! juce::File ("/usr/bin/xclip").existsAsFile())
            GTEST_SKIP() << "xclip is not installed (scripts/packages-test.txt lists it)";
        x = XOpenDisplay (nullptr);
        clipboard = XInternAtom (x, "CLIPBOARD", False);

        harness.processor().prepareToPlay (48000.0, 256);
        editor = std::make_unique<PluginEditor> (harness.processor());
        editor->setTopLeftPosition (20, 20);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        editor->toFront (false);
    }

    void TearDown() override
    {
        input.button (1, false);
        // Whoever still holds the clipboard (an xclip of ours) lets it go and ends.
        if (editor != nullptr)
            juce::SystemClipboard::copyTextToClipboard ({});
        if (editor != nullptr)
            editor->removeFromDesktop();
        editor.reset();
        if (x != nullptr)
            XCloseDisplay (x);
    }

    VexilloKeyboard& keyboard() { return *editor->getLayerKeyboard (0); }
    PluginProcessor& processor() { return harness.processor(); }

    bool waitFor (const std::function<bool()>& done)
    {
        return vexillo::test::waitFor (done, waitLimitMs);
    }

    Window clipboardOwner() const { return XGetSelectionOwner (x, clipboard); }

    // Clicks key 60 (which selects it), and gives the window the keys typed.
    void focusKey()
    {
        const auto* k = keyboard().findKey (key);
        const auto where = keyboard().localPointToGlobal (k->bounds.getCentre().toInt()
                                                          + juce::Point<int> (0, (int) k->bounds.getHeight() / 4));
        ASSERT_TRUE (vexillo::test::hover (input, keyboard(), where.translated (0, -12), where,
                                           vexillo::test::HoverWait::andWhen ([&] { return juce::Desktop::getMousePosition() == where; })));
        const vexillo::test::PointerSeen seen (*editor);
        input.click();
        ASSERT_TRUE (waitFor ([&] { return seen.releases > 0; })) << "the window handled the click";
        editor->toFront (true);
        keyboard().grabKeyboardFocus();
        ASSERT_TRUE (waitFor ([&] { return keyboard().hasKeyboardFocus (false) && input.keyboardFocusIsAt (where); }));
        ASSERT_EQ (keyboard().getSelectedKeys(), (std::set<int> { key }));
    }

    // Takes the clipboard with a window of the test's own connection (which never answers requests), so
    // that the next owner is known to be the one that took it afterwards.
    Window takeClipboard()
    {
        const auto window = XCreateSimpleWindow (x, DefaultRootWindow (x), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner (x, clipboard, window, CurrentTime);
        XSync (x, False);
        return window;
    }

    // Key 60 holding clip, copied with a real Ctrl+C: the window owns the clipboard when this returns.
    void copyWithCtrlC (const KeySequence& clip)
    {
        processor().setKeySequences ({ { key, clip } }, {}, 0, false);
        ASSERT_TRUE (waitFor ([&] { return keyboard().keyHasClip (key); }));
        ASSERT_NO_FATAL_FAILURE (focusKey());
        const auto before = takeClipboard();
        input.chord ({ XK_Control_L }, XK_c);
        ASSERT_TRUE (waitFor ([&] { return clipboardOwner() != before && clipboardOwner() != None; }))
            << "the copy took the clipboard";
    }

    // xclip holding the clipboard with the bytes of file as target, until another program takes it.
    void offerWithXclip (Program& xclip, const juce::File& file, const juce::String& target)
    {
        const auto before = takeClipboard();
        ASSERT_TRUE (xclip.start ({ "xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", file.getFullPathName() }));
        ASSERT_TRUE (waitFor ([&] { return clipboardOwner() != before && clipboardOwner() != None; }))
            << "xclip took the clipboard";
    }
};
} // namespace

// 6000 notes (474 KB), some 3.2 MB of a clip's 32000 notes and 3.6 MB of 40000 notes (80000 events in one
// clip, as a long recording holds), held by xclip, paste into key 60 with Ctrl+V; a clip text nested deeper
// than a copy is, a text past the 4 MiB limit, an image without text and an owner that never answers are
// refused: the key keeps its clip, no undo step, one line says why.
TEST_F (ClipboardWindow, LargeClipTextFromAnotherProgramPastesAndWhatCannotBePastedIsRefusedWithItsReason)
{
    ASSERT_NO_FATAL_FAILURE (focusKey());

    struct Case
    {
        const char* what;
        ClipText clip;
        juce::String target = "UTF8_STRING";
        bool silentOwner = false;
        juce::String refusal = {}; // empty: pasted
    };
    const Case cases[] = {
        { "6000 notes", clipWithNotes (6000, false) },
        { "32000 notes with long waits", clipWithNotes (32000, true) },
        { "40000 notes", clipWithNotes (40000, false) },
        { "a clip nested deeper than a copy", { {}, nestedClipText() }, "UTF8_STRING", false,
          "Clip paste: the clipboard holds a clip the reader refuses" },
        { "56000 notes with long waits", clipWithNotes (56000, true), "UTF8_STRING", false,
          "Clip paste: the clipboard is larger than 4194304 bytes" },
        { "an image", { {}, "PNG, not text" }, "image/png", false, "Clip paste: the clipboard holds no text" },
        { "an owner that never answers", {}, {}, true,
          "Clip paste: the clipboard cannot be read: the program holding it did not answer" },
    };

    std::optional<KeySequence> stored;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.what) + ", " + juce::String (c.clip.text.getNumBytesAsUTF8()) + " bytes");
        debugOutput.lines.clear();
        const auto undoSteps = probe (processor()).historyDepth();

        Program xclip;
        if (c.silentOwner)
            takeClipboard();
        else
        {
            const auto file = tempFile ("clip.txt");
            ASSERT_TRUE (file.replaceWithText (c.clip.text, false, false, nullptr));
            ASSERT_NO_FATAL_FAILURE (offerWithXclip (xclip, file, c.target));
        }

        input.chord ({ XK_Control_L }, XK_v);
        if (c.refusal.isEmpty())
        {
            const auto& expected = c.clip.clip;
            ASSERT_TRUE (waitFor ([&] { return sameEvents (processor().getKeySequence (key, 0), expected); }))
                << processor().getKeySequence (key, 0).events.size() << " events stored of " << expected.events.size()
                << "; debug output: " << debugOutput.lines.joinIntoString (" | ");
            EXPECT_EQ (probe (processor()).historyDepth(), undoSteps + 1);
            stored = processor().getKeySequence (key, 0);
        }
        else
        {
            ASSERT_TRUE (waitFor ([&] { return debugOutput.lineStartingWith ("Clip paste:").isNotEmpty(); }))
                << "a refusal is reported";
            EXPECT_TRUE (debugOutput.lineStartingWith (c.refusal).isNotEmpty()) << debugOutput.lines.joinIntoString (" | ");
            runFor (100);
            ASSERT_TRUE (stored.has_value());
            EXPECT_TRUE (sameEvents (processor().getKeySequence (key, 0), *stored)) << "the key keeps its clip";
            EXPECT_EQ (probe (processor()).historyDepth(), undoSteps);
        }
    }
}

// A copy of key 60's 12000 notes (1.2 MB, more than JUCE gives out at all) is ours to serve in chunks:
// xclip reads it whole, and so does another Vexillo process through the reader its paste uses; the
// copying window pastes it back too.
TEST_F (ClipboardWindow, LargeCopyIsServedWholeToXclipAndToAnotherVexilloProcess)
{
    const auto clip = clipWithNotes (12000, true).clip;
    ASSERT_NO_FATAL_FAILURE (copyWithCtrlC (clip));

    // Each reader runs while this process's message loop answers it.
    const auto readBy = [&] (const juce::StringArray& command, const juce::File& out) -> juce::String
    {
        Program reader;
        if (! reader.start (command))
            return "(did not start)";
        if (! waitFor ([&] { return ! reader.process.isRunning(); }))
            return "(did not end)";
        return out.loadFileAsString();
    };

    const auto xclipOut = tempFile ("xclip-out.txt");
    const auto byXclip = readBy ({ "/bin/sh", "-c", "xclip -o -selection clipboard > '" + xclipOut.getFullPathName() + "'" },
                                 xclipOut);
    EXPECT_GT (byXclip.getNumBytesAsUTF8(), 1000000u) << byXclip.substring (0, 120);
    const auto document = ex::readClipXml (byXclip);
    ASSERT_TRUE (document.has_value() && document->entries.count ({ 0, 0 }) == 1) << "xclip reads the copy whole";
    EXPECT_TRUE (sameEvents (document->entries.at ({ 0, 0 }), clip));
    EXPECT_EQ (document->base, key);

    const auto peerOut = tempFile ("peer-out.txt");
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    const auto byPeer = readBy ({ self, "--clipboard-peer", peerOut.getFullPathName() }, peerOut);
    EXPECT_TRUE (byPeer == byXclip) << "another Vexillo process reads the copy whole: "
                                    << byPeer.getNumBytesAsUTF8() << " bytes, " << byPeer.substring (0, 120);

    // Pasted back on key 60 of the copying window itself: the same clip, one undo step.
    probe (processor()).forgetHistory();
    input.chord ({ XK_Control_L }, XK_v);
    ASSERT_TRUE (waitFor ([&] { return probe (processor()).historyDepth() == 1; }))
        << debugOutput.lines.joinIntoString (" | ");
    EXPECT_TRUE (sameEvents (processor().getKeySequence (key, 0), clip));
}

// A reader that goes away in the middle of a transfer (xclip killed while it reads a 2 MB copy) leaves
// nothing behind for the next: the next program to connect often gets the same window id and names the
// same property. Nor does a paste in the window while a reader waits for its next chunk leave that reader
// waiting: the paste's question to the server must not leave the reader's go-ahead unanswered. Twenty fresh xclip
// reads in a row then each get the copy byte for byte.
TEST_F (ClipboardWindow, ReadersOfALargeCopyGetItWholeAfterOneIsKilledMidTransfer)
{
    ASSERT_NO_FATAL_FAILURE (copyWithCtrlC (clipWithNotes (20000, true).clip));
    // What the window put there, as this process reads its own copy (without asking the server).
    const auto copy = vexillo::platform::readClipboardText (ex::clipxml::maxTextBytes).text.toStdString();
    ASSERT_GT (copy.size(), 2000000u);
    ASSERT_TRUE (copy.rfind ("<?xml", 0) == 0 && copy.find ("</VexilloClip>", copy.size() - 20) != std::string::npos);

    const auto out = tempFile ("xclip-out.txt");
    const auto xclipRead = juce::StringArray { "/bin/sh", "-c",
                                               "exec xclip -o -selection clipboard > '" + out.getFullPathName() + "'" };
    const auto readWhole = [&]
    {
        juce::MemoryBlock bytes;
        out.loadFileAsData (bytes);
        const std::string got (static_cast<const char*> (bytes.getData()), bytes.getSize());
        ASSERT_EQ (got.size(), copy.size());
        ASSERT_TRUE (got == copy) << "differs from byte "
                                  << std::mismatch (got.begin(), got.end(), copy.begin()).first - got.begin();
    };

    // Starts a reader and returns once it has read the first chunk after the INCR notice and deleted it:
    // the transfer stands within the text, the reader waits for its next chunk. Its request waits while the
    // message loop does not run: meanwhile its window is found and its property changes watched from the
    // test's connection, where they queue whatever the timing; then the loop runs a turn at a time until the
    // second new value and a deletion after it. The reader's window is the first ordinary (InputOutput) window
    // the root reports made after the reader starts (CreateNotify): the pass's other tests share this display,
    // and each JUCE process among them that starts meanwhile adds its 1 x 1 InputOnly message window to the
    // root, so "a child of the root that was not there before" may be theirs, and a window id is reused as
    // soon as its program ends, so the reader's may even be among those there before.
    const auto root = DefaultRootWindow (x);
    const auto startReaderUntilItsFirstChunkIsTaken = [&] (Program& reader)
    {
        XSelectInput (x, root, SubstructureNotifyMask);
        XSync (x, True); // drops what an earlier reader's window (whose id this one may get) left queued
        ASSERT_TRUE (reader.start (xclipRead));
        Window readerWindow = None;
        const auto started = juce::Time::getMillisecondCounter();
        while (readerWindow == None && juce::Time::getMillisecondCounter() - started < (juce::uint32) waitLimitMs)
        {
            XEvent created;
            if (! XCheckTypedWindowEvent (x, root, CreateNotify, &created))
            {
                juce::Thread::sleep (2);
                continue;
            }
            XWindowAttributes attributes {};
            if (XGetWindowAttributes (x, created.xcreatewindow.window, &attributes) != 0
                && attributes.c_class == InputOutput)
                readerWindow = created.xcreatewindow.window;
        }
        XSelectInput (x, root, NoEventMask);
        ASSERT_NE (readerWindow, None) << "xclip made its window";
        XSelectInput (x, readerWindow, PropertyChangeMask);
        XSync (x, False);

        int newValues = 0;
        bool deletedAfterTheChunk = false;
        const auto watched = juce::Time::getMillisecondCounter();
        while (! deletedAfterTheChunk && juce::Time::getMillisecondCounter() - watched < (juce::uint32) waitLimitMs)
        {
            XEvent event;
            while (! deletedAfterTheChunk && XCheckTypedWindowEvent (x, readerWindow, PropertyNotify, &event))
            {
                if (event.xproperty.state == PropertyNewValue)
                    ++newValues;
                else
                    deletedAfterTheChunk = newValues >= 2;
            }
            if (! deletedAfterTheChunk)
                runFor (0); // one turn of the message loop: a chunk or two at most
        }
        ASSERT_TRUE (deletedAfterTheChunk) << "the reader took its first chunk";
    };

    {
        SCOPED_TRACE ("a reader killed mid-transfer");
        Program killed;
        ASSERT_NO_FATAL_FAILURE (startReaderUntilItsFirstChunkIsTaken (killed));
        ASSERT_TRUE (killed.process.kill());
        ASSERT_TRUE (waitFor ([&] { return ! killed.process.isRunning(); }));
    }
    {
        SCOPED_TRACE ("a paste in the window while a reader waits for its next chunk");
        Program reader;
        ASSERT_NO_FATAL_FAILURE (startReaderUntilItsFirstChunkIsTaken (reader));
        // The go-ahead has reached this process's connection. A paste reads the clipboard as this does, with
        // a question to the server (who owns it: ourselves) before the message loop runs again.
        EXPECT_TRUE (vexillo::platform::readClipboardText (ex::clipxml::maxTextBytes).text.toStdString() == copy);
        ASSERT_TRUE (waitFor ([&] { return ! reader.process.isRunning(); })) << "the reader ended";
        ASSERT_NO_FATAL_FAILURE (readWhole());
    }
    for (int read = 0; read < 20; ++read)
    {
        SCOPED_TRACE ("fresh read " + juce::String (read + 1));
        out.deleteFile();
        Program reader;
        ASSERT_TRUE (reader.start (xclipRead));
        ASSERT_TRUE (waitFor ([&] { return ! reader.process.isRunning(); })) << "the read ended";
        ASSERT_NO_FATAL_FAILURE (readWhole());
    }
}

// A copy no paste would take is not made. Keys 60 and 61 of 24000 notes each write some 4.5 MB of clip
// text, past the 4 MiB a paste reads; key 62's 48000 notes do so alone. Ctrl+C and Ctrl+X on the two keys,
// the clip menu's "Copy" and the note editor's copy of key 62 each leave the clipboard with xclip and its
// text, say why in one line of the debug output, and the cut leaves both keys their clips (no undo step).
TEST_F (ClipboardWindow, CopyNoPasteTakesLeavesTheClipboardAndTheKeysAsTheyWere)
{
    const auto half = clipWithNotes (24000, false);
    const auto whole = clipWithNotes (48000, false);
    ASSERT_GT (half.text.getNumBytesAsUTF8() * 2, ex::clipxml::maxTextBytes);
    ASSERT_GT (whole.text.getNumBytesAsUTF8(), ex::clipxml::maxTextBytes);
    processor().setKeySequences ({ { key, half.clip }, { key + 1, half.clip }, { key + 2, whole.clip } }, {}, 0, false);
    ASSERT_TRUE (waitFor ([&] { return keyboard().keyHasClip (key) && keyboard().keyHasClip (key + 2); }));
    ASSERT_NO_FATAL_FAILURE (focusKey());
    keyboard().setSelectedKeys ({ key, key + 1 });
    probe (processor()).forgetHistory();

    const juce::String earlier ("what the musician copied before");
    const auto earlierFile = tempFile ("earlier.txt");
    ASSERT_TRUE (earlierFile.replaceWithText (earlier, false, false, nullptr));
    Program xclip;
    ASSERT_NO_FATAL_FAILURE (offerWithXclip (xclip, earlierFile, "UTF8_STRING"));
    const auto holder = clipboardOwner();

    const std::pair<const char*, std::function<void()>> copies[] = {
        { "Ctrl+C", [&] { input.chord ({ XK_Control_L }, XK_c); } },
        { "Ctrl+X", [&] { input.chord ({ XK_Control_L }, XK_x); } },
        { "the clip menu's Copy",
          [&] { editor->contextMenus().runClipMenuChoice ({ { key, key + 1 }, 0, true }, vexillo::menus::menuid::copy); } },
        { "the note editor's copy of all its notes",
          [&]
          {
              editor->strips().openKeyInStrip (key + 2, 0);
              auto* notes = editor->getNoteEditor (0);
              ASSERT_TRUE (notes != nullptr && notes->isVisible());
              std::set<int> all;
              for (int i = 0; i < (int) notes->getNotes().size(); ++i)
                  all.insert (i);
              notes->setSelection (all);
              notes->copySelection(); // what its Ctrl+C and its menu's "Copy" call
              ASSERT_EQ (notes->getSelection().size(), 48000u);
          } },
    };
    for (const auto& [what, copy] : copies)
    {
        SCOPED_TRACE (what);
        debugOutput.lines.clear();
        ASSERT_NO_FATAL_FAILURE (copy());
        EXPECT_TRUE (waitFor ([&] { return debugOutput.lineStartingWith ("Clip copy:").isNotEmpty(); }))
            << "the refusal is reported";
        EXPECT_TRUE (debugOutput.lineStartingWith ("Clip copy: the text is larger than 4194304 bytes").isNotEmpty())
            << "debug output: " << debugOutput.lines.joinIntoString (" | ");
        runFor (100);
        EXPECT_EQ (clipboardOwner(), holder) << "xclip keeps the clipboard";
        const auto held = vexillo::platform::readClipboardText (ex::clipxml::maxTextBytes);
        EXPECT_TRUE (held.wasRead() && held.text == earlier) << held.text.substring (0, 120);
        EXPECT_TRUE (sameEvents (processor().getKeySequence (key, 0), half.clip));
        EXPECT_TRUE (sameEvents (processor().getKeySequence (key + 1, 0), half.clip));
        EXPECT_EQ (probe (processor()).historyDepth(), 0u) << "nothing was stored or emptied";
    }
}
