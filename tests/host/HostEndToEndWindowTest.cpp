// The whole product as a musician uses it, end to end: the built Vexillo.vst3 loaded by VexilloHost (JUCE's
// VST3 hosting, a process of its own), its real window on the test display, MIDI fed through processBlock
// on the host's running audio thread, and the real pointer and keyboard (XTest). Each step checks what the
// host sees of the plug-in (its state as the host saves it, parsed, and the MIDI that came out of
// processBlock), not only the pixels.
//
// Where to click comes from a mirror: this process builds the project's own editor at the window's size,
// offscreen, loads the same state into it, and reads the bounds of its keys, strips and controls.

#include "editor/PluginEditor.h"
#include "support/EngineProbe.h"
#include "host/ServedHost.h"
#include "plugin/PluginProcessor.h"
#include "support/EngineHarness.h"
#include "support/TempDocuments.h"

#include <gtest/gtest.h>

#include "support/XTestInput.h"
#include "support/XdndPeer.h"
#include "support/PointerReport.h"
#include "support/TestPaths.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <functional>

#include <unistd.h>

namespace
{
using vexillo::test::HostMidi;
using vexillo::test::SavedState;

constexpr int startLimitMs = 60000; // loading a Debug bundle on a busy machine
constexpr int waitLimitMs = 15000;
constexpr double samplesPerMs = 48.0; // the host's audio thread runs at 48 kHz

constexpr int recordKey = 48; // the modifier octave's first key at its default base
constexpr int phraseKey = 72;
constexpr int movedKey = 74;
constexpr int pastedKey = 77;

const juce::Point<int> firstWindow { 20, 20 };
const juce::Point<int> secondWindow { 20, 560 };

juce::String noteOn (double ms, int note, int velocity = 100)
{
    return juce::String (ms) + ":" + juce::String::toHexString (0x90) + juce::String::toHexString (note).paddedLeft ('0', 2)
           + juce::String::toHexString (velocity).paddedLeft ('0', 2);
}

juce::String noteOff (double ms, int note)
{
    return juce::String (ms) + ":80" + juce::String::toHexString (note).paddedLeft ('0', 2) + "00";
}

std::vector<int> strikes (const std::vector<HostMidi>& midi)
{
    std::vector<int> notes;
    for (const auto& m : midi)
        if (m.isNoteOn())
            notes.push_back (m.data1);
    return notes;
}

std::string describe (const std::vector<int>& notes)
{
    std::string text;
    for (const auto n : notes)
        text += std::to_string (n) + " ";
    return text;
}

// The screen as the X server shows it (the plug-in's window lives in another process).
juce::Image grabScreen (juce::Rectangle<int> area)
{
    auto image = vexillo::test::XTestInput().capture (area);
    return image.isValid() ? image : juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
}

int colourDistance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
}

// How much of an area two images share: the fraction of its pixels (every second one each way) whose
// colours lie within a small distance. The plug-in draws with JUCE's software renderer in both processes.
double likeness (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    constexpr int closeEnough = 24;
    int same = 0, all = 0;
    for (int y = area.getY(); y < area.getBottom(); y += 2)
        for (int x = area.getX(); x < area.getRight(); x += 2)
        {
            same += colourDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)) <= closeEnough ? 1 : 0;
            ++all;
        }
    return all == 0 ? 0.0 : (double) same / all;
}

// The project's own editor at the host window's size, offscreen, over a processor driven by the engine
// harness (so a played key becomes its root key, as in the host): where keys, strips and controls are,
// and how the window should look for a state.
struct Mirror
{
    Mirror() : harness (48000.0, 480), editor (std::make_unique<PluginEditor> (harness.processor())) {}
    ~Mirror() { editor.reset(); }

    void load (const SavedState& state)
    {
        harness.processor().setStateInformation (state.chunk.getData(), (int) state.chunk.getSize());
        harness.runBlocks (2);
    }

    // Makes a key the root key, as playing it did in the host, without playing its clip here.
    void makeRoot (int note)
    {
        harness.processor().requestRootKey (note);
        harness.runBlocks (1);
    }

    // The window as the editor draws it once its timer has brought the views up to the processor: two
    // snapshots a few ticks apart that agree.
    juce::Image image()
    {
        constexpr int settleLimitMs = 3000, ticksMs = 60;
        const auto snap = [this]
        {
            harness.runBlocks (1);
            vexillo::test::runFor (ticksMs);
            return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        };
        auto previous = snap();
        for (int waited = 0; waited < settleLimitMs; waited += ticksMs)
        {
            auto next = snap();
            if (likeness (previous, next, next.getBounds()) == 1.0)
                return next;
            previous = next;
        }
        return previous;
    }

    VexilloKeyboard& keyboard() { return *editor->getLayerKeyboard (0); }
    MidiNoteEditor& strip() { return *editor->getNoteEditor (0); }

    // The keyboards' area (where the strip also shows) in window coordinates.
    juce::Rectangle<int> keyboardArea() { return editor->getLocalArea (&keyboard(), keyboard().getLocalBounds()); }
    juce::Rectangle<int> elementArea (const char* name)
    {
        auto* e = editor->getRenderer()->findElement (name);
        return editor->getLocalArea (e, e->getLocalBounds());
    }

    // A point of the window (top left at origin) given in one of its components' own coordinates.
    juce::Point<int> onScreen (juce::Point<int> origin, juce::Component& c, juce::Point<float> local)
    {
        return origin + editor->getLocalPoint (&c, local).roundToInt();
    }

    // Low on a white key, centred on a black one, as a finger presses them.
    juce::Point<int> key (juce::Point<int> origin, int note, VexilloKeyboard* on = nullptr)
    {
        auto& k = on != nullptr ? *on : keyboard();
        const auto* r = k.findKey (note);
        return onScreen (origin, k, r->bounds.getCentre().translated (0.0f, r->isBlack ? 0.0f : r->bounds.getHeight() / 4));
    }

    juce::Point<int> element (juce::Point<int> origin, const char* name)
    {
        return origin + elementArea (name).getCentre();
    }

    juce::Point<int> grid (juce::Point<int> origin, double ms, int pitch)
    {
        return onScreen (origin, strip(), { strip().timeToX (ms), strip().pitchToY (pitch) + strip().getRowHeight() / 2 });
    }

    vexillo::test::EngineHarness harness;
    std::unique_ptr<PluginEditor> editor;
};

// What the test display tells about a file drag of another process: whether one started (JUCE's drag takes
// the XDND selection at its start) and whether one still holds the pointer (JUCE's drag grabs it until the
// drag's release has been handled). Its own connection to the display.
struct FileDragProbe
{
    FileDragProbe() : display (XOpenDisplay (nullptr)) {}
    ~FileDragProbe()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    // Takes the selection from its last owner; call only while no drag runs (its owner is then idle).
    void forgetDrag()
    {
        XSetSelectionOwner (display, XInternAtom (display, "XdndSelection", False), None, CurrentTime);
        XSync (display, False);
    }

    bool dragStarted() { return XGetSelectionOwner (display, XInternAtom (display, "XdndSelection", False)) != None; }

    // Whether another client holds the pointer: a grab of our own fails then (and is let go at once when not).
    bool pointerHeld() { return vexillo::test::tryGrabPointer (display) == AlreadyGrabbed; }

    Display* display;
};

// A window of the host's process: JUCE names its process on every window it makes (the host's own and the
// plug-in's), not on the windows its embedding makes between them.
bool isHostsWindow (Display* d, ::Window w, long hostProcess)
{
    return hostProcess > 0 && vexillo::test::processOf (d, w) == hostProcess;
}

// Whether a window of the host's process lies inside w.
bool holdsHostsWindow (Display* d, ::Window w, long hostProcess)
{
    const auto below = vexillo::test::childrenOf (d, w);
    return std::any_of (below.begin(), below.end(),
                        [&] (::Window c) { return isHostsWindow (d, c, hostProcess) || holdsHostsWindow (d, c, hostProcess); });
}

// What a window is on a display the host shows its windows on, for a failed wait's message: the host's
// top-level window (its editor window for an instance), the plug-in's window JUCE embedded in it (a
// window of the host's process inside the host's), the embedding window between them, another window the
// host made inside its own, a window of this test, or another client's; with its owner.
juce::String roleOnHostsDisplay (Display* d, ::Window w, long hostProcess)
{
    const auto chain = vexillo::test::windowAndAncestors (d, w); // w first, the root's child last
    if (chain.empty())
        return "gone";
    const auto owner = vexillo::test::ownerOf (d, w);
    if (! isHostsWindow (d, chain.back(), hostProcess))
        return (vexillo::test::processOf (d, w) == (long) getpid() ? "a window of this test's process: " : "another client's window: ")
             + owner;
    if (w == chain.back())
        return "the host's window: " + owner;
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        if (isHostsWindow (d, chain[i], hostProcess))
            return (i == 0 ? "the plug-in's embedded window: " : "inside the plug-in's embedded window: ") + owner;
    return (holdsHostsWindow (d, w, hostProcess) ? "the host's embedding window around the plug-in's: " : "another window inside the host's: ")
         + owner;
}

// A window and every window inside it, one line each, indented by depth.
void listWindowTree (Display* d, ::Window w, int depth, const std::function<juce::String (::Window)>& role, juce::StringArray& lines)
{
    lines.add (juce::String::repeatedString ("  ", depth) + vexillo::test::describeWindow (d, w, role));
    for (const auto c : vexillo::test::childrenOf (d, w))
        listWindowTree (d, c, depth + 1, role, lines);
}

// A process's state as /proc tells it (R running, S sleeping, D waiting in the kernel, T stopped, Z ended
// and not reaped), or "gone".
juce::String processState (long pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.isEmpty() ? juce::String ("gone") : "state " + stat.fromLastOccurrenceOf (")", false, false).trim().substring (0, 1);
}

struct HostEndToEndWindow : public testing::Test
{
    vexillo::test::TempDocuments documents;
    vexillo::test::XTestInput input;
    vexillo::test::ServedHost host;

    void SetUp() override
    {
        if (*testPaths::hostBinary == 0)
            GTEST_SKIP() << "configured without the VST3 test host";
        const juce::File binary (testPaths::hostBinary), bundle (testPaths::bundlePath);
        if (! input.isAvailable())
            GTEST_SKIP() << input.unavailableReason();
        if (! binary.existsAsFile() || ! bundle.isDirectory())
            GTEST_SKIP() << "build VexilloHost (and with it the bundle) first: " << binary.getFullPathName();
        input.button (1, false);
        ASSERT_TRUE (host.start (binary, bundle, documents.homeFolder(), startLimitMs)) << host.lastError();
    }

    void TearDown() override
    {
        input.button (1, false);
        const auto errors = host.errorOutput();
        EXPECT_FALSE (errors.contains ("JUCE Assertion failure")) << errors;
    }

    // Opens an instance's window; the mirror must have its size.
    juce::Rectangle<int> show (int instance, juce::Point<int> at, Mirror& mirror)
    {
        auto words = juce::StringArray::fromTokens (host.request ("show " + juce::String (instance) + " " + juce::String (at.x)
                                                                  + " " + juce::String (at.y)),
                                                    " ", "");
        const juce::Rectangle<int> r { words[0].getIntValue(), words[1].getIntValue(), words[2].getIntValue(), words[3].getIntValue() };
        EXPECT_EQ (r.getWidth(), mirror.editor->getWidth());
        EXPECT_EQ (r.getHeight(), mirror.editor->getHeight());
        return r;
    }

    // Records the phrase 60, 64, 67 on key of an instance through the modifier octave, as played on a
    // keyboard: key played alone becomes the root key; with the record key held the three notes are
    // played, then the record key lets go. Returns the state once the key holds a clip (check it).
    SavedState recordPhrase (int instance, int key)
    {
        if (! host.ok ("play " + juce::String (instance) + " " + noteOn (0, key) + " " + noteOff (100, key) + " "
                       + noteOn (200, recordKey) + " " + noteOn (300, 60) + " " + noteOff (500, 60) + " " + noteOn (550, 64)
                       + " " + noteOff (750, 64) + " " + noteOn (800, 67) + " " + noteOff (1000, 67) + " "
                       + noteOff (1100, recordKey)))
            return {};
        return waitForState (instance, [key] (const SavedState& s) { return s.clip (key) != nullptr; });
    }

    // Polls the instance's state until the condition holds.
    SavedState waitForState (int instance, const std::function<bool (const SavedState&)>& condition)
    {
        SavedState s;
        vexillo::test::waitFor ([&] { s = host.state (instance); return s.valid && condition (s); }, waitLimitMs);
        return s;
    }

    // The MIDI an instance sent out since the last call, also kept in the whole run's log of it.
    std::vector<HostMidi> take (int instance)
    {
        const auto more = host.takeOutput (instance);
        auto& log = heard[instance];
        log.insert (log.end(), more.begin(), more.end());
        return more;
    }

    // Every note an instance struck over the run was released, as often as it was struck.
    void expectNoHangingNotes (int instance)
    {
        take (instance);
        std::map<std::pair<int, int>, int> sounding; // (channel, note) -> strikes minus releases
        for (const auto& m : heard[instance])
            if (m.isNoteOn() || m.isNoteOff())
                sounding[{ m.status & 0x0f, m.data1 }] += m.isNoteOn() ? 1 : -1;
        for (const auto& [note, balance] : sounding)
            EXPECT_EQ (balance, 0) << "instance " << instance << ", channel " << note.first + 1 << ", note " << note.second;
    }

    std::map<int, std::vector<HostMidi>> heard;

    // Collects an instance's MIDI output until the condition on all of it holds.
    std::vector<HostMidi> waitForOutput (int instance, const std::function<bool (const std::vector<HostMidi>&)>& condition)
    {
        std::vector<HostMidi> all;
        vexillo::test::waitFor ([&]
        {
            const auto more = take (instance);
            all.insert (all.end(), more.begin(), more.end());
            return condition (all);
        }, waitLimitMs);
        return all;
    }

    // Plays a key of an instance for a second and returns the pitches its clip struck.
    std::vector<int> playKey (int instance, int key, size_t expectedStrikes)
    {
        take (instance);
        host.request ("play " + juce::String (instance) + " " + noteOn (0, key) + " " + noteOff (1000, key));
        return strikes (waitForOutput (instance, [&] (const std::vector<HostMidi>& m)
        {
            const auto releases = std::count_if (m.begin(), m.end(), [] (const HostMidi& x) { return x.isNoteOff(); });
            return strikes (m).size() >= expectedStrikes && (size_t) releases >= strikes (m).size();
        }));
    }

    // Waits until the window's area looks as the mirror draws it (the mirror may still be catching up).
    double waitUntilLike (Mirror& mirror, juce::Rectangle<int> window, juce::Rectangle<int> area, double enough = 0.99)
    {
        double best = 0.0;
        vexillo::test::waitFor ([&]
        {
            best = likeness (grabScreen (window), mirror.image(), area);
            return best >= enough;
        }, waitLimitMs);
        return best;
    }

    void moveTo (juce::Point<int> target)
    {
        input.glide (juce::Desktop::getMousePosition(), target, 8);
        ASSERT_TRUE (vexillo::test::waitFor ([&] { return juce::Desktop::getMousePosition() == target; }, waitLimitMs));
    }

    void click (juce::Point<int> target)
    {
        moveTo (target);
        input.click();
        vexillo::test::runFor (100);
    }

    void doubleClick (juce::Point<int> target)
    {
        moveTo (target);
        input.doubleClick();
        vexillo::test::runFor (100);
    }

    // Presses, moves as a hand does and lets go.
    void drag (juce::Point<int> from, juce::Point<int> to)
    {
        pressAndGlide (from, to);
        vexillo::test::runFor (150);
        input.button (1, false);
    }

    void pressAndGlide (juce::Point<int> from, juce::Point<int> to)
    {
        moveTo (from);
        input.button (1, true);
        vexillo::test::runFor (100);
        input.glide (from, to, 24);
        ASSERT_TRUE (vexillo::test::waitFor ([&] { return juce::Desktop::getMousePosition() == to; }, waitLimitMs));
    }

    // The same onto another program's window, let go only once the drag's source (in the host's process)
    // has heard that program accept: JUCE's X drag source leaves instead of dropping when the release comes
    // before the target's status, as a hand that lets go at once would find too. The source sends its next
    // position only after it has handled the last status, so a second position the program sees proves the
    // first answer arrived. The pointer wobbles by a pixel over the target until then.
    void dragOnto (juce::Point<int> from, juce::Point<int> to, vexillo::test::XdndPeerProcess& program)
    {
        pressAndGlide (from, to);
        const auto positionsSeen = [&] {
            int count = 0;
            for (const auto& line : program.lines())
                count += line.startsWith ("POSITION") ? 1 : 0;
            return count;
        };
        int wobble = 1;
        ASSERT_TRUE (vexillo::test::waitFor ([&] {
            input.moveTo (to + juce::Point<int> (wobble, 0));
            wobble = -wobble;
            return positionsSeen() >= 2;
        }, waitLimitMs)) << program.lines().joinIntoString (" | ");
        input.button (1, false);
    }

    // Waits until a key pressed in instance's window and glided out of it (gesture says how, for the message)
    // has started its drag-out: the plug-in, in the host's process, took the XDND selection. A wait that runs
    // out says why as far as the test can see it (describeDragOut).
    ::testing::AssertionResult waitForDragOut (FileDragProbe& probe, int instance, const juce::String& gesture)
    {
        if (vexillo::test::waitFor ([&] { return probe.dragStarted(); }, waitLimitMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the drag-out did not start within " << waitLimitMs << " ms of " << gesture
                                             << " (the round: Google Test's trace below)\n"
                                             << describeDragOut (probe, instance);
    }

    // What the display and the host tell of a drag-out that did not start, asked on the probe's connection
    // (never JUCE's): where the pointer is and which buttons are held, which window is under it and whose,
    // whether another client holds the pointer (a press gives the window pressed on an implicit grab until
    // its release; JUCE's drag grabs it too), who owns the XDND selection, where the host says it placed the
    // instance's window, every window of the host's process, the process's state and the host's latest
    // standard error. The first lines are what a pass's summary quotes. Asks for grabs: call only once the
    // wait has failed.
    juce::String describeDragOut (FileDragProbe& probe, int instance)
    {
        using namespace vexillo::test;
        auto* d = probe.display;
        if (d == nullptr)
            return "the probe has no connection to the display";
        const long hostProcess = (long) host.processId();
        const auto role = [&] (::Window w) { return roleOnHostsDisplay (d, w, hostProcess); };
        juce::StringArray lines;

        // The display first, as it is when the wait ran out; the host's answer below lets its loop run.
        const auto pointer = queryPointer (d);
        if (! pointer.known)
            lines.add ("the X server's pointer: not on this screen");
        else
            lines.add ("the X server's pointer: at " + describePoint (pointer.at) + ", buttons held: " + heldButtons (pointer.mask));
        lines.add (pointer.innermost == None ? juce::String ("under the pointer: the root window, no other")
                                             : "under the pointer: " + describeWindow (d, pointer.innermost, role));
        if (pointer.topLevel != None && pointer.topLevel != pointer.innermost)
            lines.add ("its top-level window: " + describeWindow (d, pointer.topLevel, role));
        lines.add (describeGrabs (d) + " (the window pressed on holds the pointer until the release, and JUCE's drag does)");
        const auto selection = XGetSelectionOwner (d, XInternAtom (d, "XdndSelection", False));
        lines.add ("the XDND selection's owner: "
                   + (selection == None ? juce::String ("none") : describeWindow (d, selection, role) + " (the drag-out started after the wait)"));

        constexpr int answerLimitMs = 5000; // a host that does not answer is news too
        const auto answer = host.request ("window " + juce::String (instance), answerLimitMs);
        const auto words = juce::StringArray::fromTokens (answer, " ", "");
        const juce::Rectangle<int> shown { words[0].getIntValue(), words[1].getIntValue(), words[2].getIntValue(), words[3].getIntValue() };
        if (! answer.startsWith ("ERR") && words.size() == 4)
            lines.add ("the host says it placed instance " + juce::String (instance) + "'s window: " + describeArea (shown) + ", the pointer "
                       + (shown.contains (pointer.at) ? "inside it" : "outside it"));
        else
            lines.add ("the host says of instance " + juce::String (instance) + "'s window: " + answer);

        lines.add ("the host's windows (process " + juce::String (hostProcess) + "), bottom to top:");
        for (const auto w : childrenOf (d, DefaultRootWindow (d)))
            if (isHostsWindow (d, w, hostProcess))
                listWindowTree (d, w, 1, role, lines);
        lines.add ("the host process: " + processState (hostProcess));

        constexpr int recentLines = 40;
        auto errors = juce::StringArray::fromLines (host.errorOutput().trimEnd());
        const auto all = errors.size();
        errors.removeRange (0, std::max (0, all - recentLines));
        lines.add ("the host's standard error, its last " + juce::String (errors.size()) + " of " + juce::String (all) + " lines"
                   + (host.lastError().isNotEmpty() ? " (the test's errors with it: " + host.lastError() + ")" : juce::String()) + ":");
        for (const auto& line : errors)
            lines.add ("  " + line);
        return lines.joinIntoString ("\n");
    }

    // The screen around the windows, saved for a person to look at (returns nothing, to chain into a message).
    std::string snapshot (const juce::String& name)
    {
        vexillo::test::saveSnapshot (grabScreen ({ 0, 0, 1240, 1060 }), name);
        return {};
    }
};
} // namespace

TEST_F (HostEndToEndWindow, AMusiciansRoadThroughTheRealWindow)
{
    Mirror mirror;
    ASSERT_TRUE (host.ok ("new"));
    const auto windowA = show (1, firstWindow, mirror);
    const auto a = windowA.getPosition();
    moveTo (a + juce::Point<int> (6, windowA.getHeight() - 6));
    ASSERT_GE (waitUntilLike (mirror, windowA, mirror.editor->getLocalBounds()), 0.99) << snapshot ("host-e2e-opened.png");

    //----------------------------------------------------------------------------------------------------
    // a) A phrase recorded through the modifier octave, as played on a keyboard, on key 72. The played
    // notes pass through meanwhile; the record key never leaves the plug-in.
    const auto recorded = recordPhrase (1, phraseKey);
    ASSERT_NE (recorded.clip (phraseKey), nullptr) << host.lastError();
    {
        const auto& events = *recorded.clip (phraseKey);
        const std::vector<std::tuple<int, bool, double>> expected { { 60, true, 0.0 },  { 60, false, 200.0 }, { 64, true, 50.0 },
                                                                    { 64, false, 200.0 }, { 67, true, 50.0 }, { 67, false, 200.0 } };
        ASSERT_EQ (events.size(), expected.size());
        for (size_t i = 0; i < events.size(); ++i)
        {
            SCOPED_TRACE ("event " + std::to_string (i));
            EXPECT_EQ (events[i].note, std::get<0> (expected[i]));
            EXPECT_EQ (events[i].noteOn, std::get<1> (expected[i]));
            EXPECT_NEAR (events[i].waitMs, std::get<2> (expected[i]), 1.0);
        }
    }
    const auto thru = waitForOutput (1, [] (const std::vector<HostMidi>& m) { return strikes (m).size() >= 4; });
    EXPECT_EQ (strikes (thru), (std::vector<int> { phraseKey, 60, 64, 67 })) << describe (strikes (thru));

    // Played, the key sends its clip out, spaced as it was played (250 ms from strike to strike).
    host.request ("play 1 " + noteOn (0, phraseKey) + " " + noteOff (1000, phraseKey));
    const auto played = waitForOutput (1, [] (const std::vector<HostMidi>& m)
    {
        return strikes (m).size() >= 3 && std::count_if (m.begin(), m.end(), [] (const HostMidi& x) { return x.isNoteOff(); }) >= 3;
    });
    ASSERT_EQ (strikes (played), (std::vector<int> { 60, 64, 67 })) << describe (strikes (played));
    {
        std::vector<juce::int64> at;
        for (const auto& m : played)
            if (m.isNoteOn())
                at.push_back (m.sample);
        EXPECT_NEAR ((double) (at[1] - at[0]) / samplesPerMs, 250.0, 1.0);
        EXPECT_NEAR ((double) (at[2] - at[1]) / samplesPerMs, 250.0, 1.0);
    }

    // The window shows it on its key, as the project's editor draws that state.
    mirror.load (recorded);
    mirror.makeRoot (phraseKey);
    {
        const auto like = waitUntilLike (mirror, windowA, mirror.keyboardArea());
        ASSERT_GE (like, 0.99) << snapshot ("host-e2e-recorded.png");
    }

    //----------------------------------------------------------------------------------------------------
    // b) A double click on the key opens its strip; a double click on the strip's empty grid draws a note
    // there, which sounds (its preview comes out of processBlock) and is stored as the key's fourth note.
    doubleClick (mirror.key (a, phraseKey));
    mirror.keyboard().setSelectedKeys ({ phraseKey });
    mirror.editor->strips().openKeyInStrip (phraseKey, 0);
    {
        const auto like = waitUntilLike (mirror, windowA, mirror.keyboardArea());
        ASSERT_GE (like, 0.99) << snapshot ("host-e2e-strip.png");
    }
    constexpr int drawnPitch = 62;
    constexpr double drawnMs = 300.0;
    ASSERT_GE (drawnPitch, mirror.strip().getLowestVisiblePitch());
    ASSERT_LE (drawnPitch, mirror.strip().getHighestVisiblePitch());
    take (1);
    doubleClick (mirror.grid (a, drawnMs, drawnPitch));
    const auto drawn = waitForState (1, [] (const SavedState& s) { return s.strikes (phraseKey).size() == 4; });
    auto drawnStrikes = drawn.strikes (phraseKey);
    ASSERT_EQ (drawnStrikes, (std::vector<int> { 60, 64, drawnPitch, 67 })) << describe (drawnStrikes) << snapshot ("host-e2e-drawn.png");
    const auto preview = waitForOutput (1, [] (const std::vector<HostMidi>& m)
    {
        return std::any_of (m.begin(), m.end(), [] (const HostMidi& x) { return x.isNoteOff() && x.data1 == drawnPitch; });
    });
    EXPECT_EQ (strikes (preview), (std::vector<int> { drawnPitch })) << "the drawn note's preview";
    snapshot ("host-e2e-strip.png");

    //----------------------------------------------------------------------------------------------------
    // c) The strip closes with a double click on its own keyboard; the key dragged onto key 74 moves its
    // clip there, two semitones up.
    mirror.load (drawn);
    constexpr int stripKey = 84;
    doubleClick (mirror.key (a, stripKey, mirror.strip().getStripKeyboard()));
    // The clicked key became the root key, the layer's selection went with the strip.
    mirror.editor->strips().closeStrip (0);
    mirror.keyboard().setSelectedKeys ({});
    mirror.makeRoot (stripKey);
    {
        const auto like = waitUntilLike (mirror, windowA, mirror.keyboardArea());
        ASSERT_GE (like, 0.99) << snapshot ("host-e2e-strip-closed.png");
    }
    drag (mirror.key (a, phraseKey), mirror.key (a, movedKey));
    const auto moved = waitForState (1, [] (const SavedState& s) { return s.clip (movedKey) != nullptr; });
    ASSERT_NE (moved.clip (movedKey), nullptr) << snapshot ("host-e2e-moved.png");
    EXPECT_EQ (moved.clip (phraseKey), nullptr);
    const std::vector<int> movedStrikes { 62, 66, 64, 69 };
    EXPECT_EQ (moved.strikes (movedKey), movedStrikes) << describe (moved.strikes (movedKey));
    EXPECT_EQ (playKey (1, movedKey, 4), movedStrikes);

    //----------------------------------------------------------------------------------------------------
    // d) Ctrl+C on key 74 of this instance (selected by its drag; a click on the sole selected key would
    // deselect it) puts the clip on the system clipboard; Ctrl+V on key 77 of a second instance, in a
    // second window, pastes it there three semitones up.
    // The chord goes to the window with the X keyboard focus: the host's window, once it has handled the drag.
    ASSERT_TRUE (vexillo::test::waitFor ([&] { return input.keyboardFocusIsAt (mirror.key (a, movedKey)); }, waitLimitMs));
    input.chord ({ XK_Control_L }, XK_c);
    ASSERT_TRUE (vexillo::test::waitFor ([] { return juce::SystemClipboard::getTextFromClipboard().contains ("<VexilloClip"); }, waitLimitMs))
        << "the clipboard holds: " << juce::SystemClipboard::getTextFromClipboard().substring (0, 80);

    ASSERT_TRUE (host.ok ("new"));
    Mirror fresh;
    const auto windowB = show (2, secondWindow, fresh);
    const auto b = windowB.getPosition();
    ASSERT_GE (waitUntilLike (fresh, windowB, fresh.keyboardArea()), 0.99) << snapshot ("host-e2e-second-opened.png");
    click (fresh.key (b, pastedKey));
    // The second window has the keyboard focus once it has handled the click; the chord goes there.
    ASSERT_TRUE (vexillo::test::waitFor ([&] { return input.keyboardFocusIsAt (fresh.key (b, pastedKey)); }, waitLimitMs));
    input.chord ({ XK_Control_L }, XK_v);
    const auto pasted = waitForState (2, [] (const SavedState& s) { return s.clip (pastedKey) != nullptr; });
    ASSERT_NE (pasted.clip (pastedKey), nullptr) << snapshot ("host-e2e-pasted.png");
    const std::vector<int> pastedStrikes { 65, 69, 67, 72 };
    EXPECT_EQ (pasted.strikes (pastedKey), pastedStrikes);
    EXPECT_EQ (playKey (2, pastedKey, 4), pastedStrikes);
    EXPECT_NE (host.state (1).clip (movedKey), nullptr) << "a copy leaves the first instance's key alone";
    snapshot ("host-e2e-two-instances.png");

    //----------------------------------------------------------------------------------------------------
    // e) Key 74 dragged out of the first window onto another program's window arrives there as a MIDI
    // file with the clip's notes.
    const juce::Rectangle<int> otherProgram { 1300, 100, 400, 300 };
    vexillo::test::XdndPeerProcess other;
    ASSERT_TRUE (other.start ("target", { juce::String (otherProgram.getX()), juce::String (otherProgram.getY()),
                                          juce::String (otherProgram.getWidth()), juce::String (otherProgram.getHeight()) }));
    ASSERT_TRUE (other.waitForLine ("READY", waitLimitMs));
    take (1);
    dragOnto (mirror.key (a, movedKey), otherProgram.getCentre(), other);
    ASSERT_TRUE (other.waitForLine ("DONE", waitLimitMs)) << other.lines().joinIntoString (" | ");
    ASSERT_EQ (other.droppedFiles().size(), 1) << other.lines().joinIntoString (" | ");
    {
        const juce::File received (other.droppedFiles()[0]);
        EXPECT_EQ (received.getFileName(), "Vexillo_D4.mid"); // key 74 by its sharp name, octave note / 12 - 2
        juce::FileInputStream in (received);
        juce::MidiFile file;
        ASSERT_TRUE (file.readFrom (in, true));
        std::vector<int> notes;
        for (int t = 0; t < file.getNumTracks(); ++t)
            for (const auto* e : *file.getTrack (t))
                if (e->message.isNoteOn())
                    notes.push_back (e->message.getNoteNumber());
        EXPECT_EQ (notes, movedStrikes);
    }
    EXPECT_NE (host.state (1).clip (movedKey), nullptr) << "the other program copies; the key keeps its clip";
    EXPECT_TRUE (strikes (take (1)).empty()) << "pressing a key to drag it sounds nothing";

    //----------------------------------------------------------------------------------------------------
    // f) The save button asks for a name; typed and confirmed with Return, the preset is written to the
    // user presets and named in the state. That state restored into a new instance holds the same keys,
    // plays them alike, and its window shows them as the project's editor draws them.
    click (mirror.element (a, "save_preset"));
    mirror.editor->presets().showSaveAsDialog();
    {
        const auto like = waitUntilLike (mirror, windowA, mirror.elementArea ("save_preset_as_dialog"));
        ASSERT_GE (like, 0.99) << snapshot ("host-e2e-save-dialog.png");
    }
    for (const auto letter : { XK_e, XK_n, XK_d, XK_t, XK_o, XK_e, XK_n, XK_d })
        input.key (letter);
    input.key (XK_Return);
    const auto presetFile = documents.presetsFolder().getChildFile ("User Presets/endtoend.sketch");
    const auto saved = waitForState (1, [] (const SavedState& s) { return s.presetName == "User Presets/endtoend"; });
    EXPECT_EQ (saved.presetName, "User Presets/endtoend") << snapshot ("host-e2e-saved.png");
    EXPECT_TRUE (presetFile.existsAsFile());
    if (const auto preset = juce::XmlDocument::parse (presetFile))
    {
        EXPECT_TRUE (preset->hasTagName ("VexilloSketch"));
        std::vector<int> keys;
        std::function<void (const juce::XmlElement&)> collect = [&] (const juce::XmlElement& e)
        {
            if (e.hasTagName ("Key"))
                keys.push_back (e.getIntAttribute ("key"));
            for (const auto* child : e.getChildIterator())
                collect (*child);
        };
        collect (*preset);
        EXPECT_EQ (keys, (std::vector<int> { movedKey })) << "the preset holds the one clip";
    }
    else
    {
        ADD_FAILURE() << "the preset file is not XML";
    }

    const auto hostState = host.request ("state 1");
    expectNoHangingNotes (2);
    ASSERT_TRUE (host.ok ("close 2"));
    ASSERT_TRUE (host.ok ("new"));
    ASSERT_TRUE (host.ok ("restore 3 " + hostState));
    Mirror restoredMirror;
    const auto windowC = show (3, secondWindow, restoredMirror);
    const auto restored = host.state (3);
    ASSERT_TRUE (restored.valid);
    EXPECT_EQ (restored.presetName, saved.presetName);
    ASSERT_EQ (restored.layers.size(), saved.layers.size());
    for (const auto& [layer, keys] : saved.layers)
    {
        ASSERT_EQ (restored.layers.at (layer).size(), keys.size());
        for (const auto& [key, events] : keys)
        {
            SCOPED_TRACE ("layer " + std::to_string (layer) + " key " + std::to_string (key));
            ASSERT_NE (restored.clip (key, layer), nullptr);
            EXPECT_EQ (*restored.clip (key, layer), events);
        }
    }
    EXPECT_EQ (playKey (3, movedKey, 4), movedStrikes);
    restoredMirror.load (restored);
    restoredMirror.makeRoot (movedKey); // played just now
    {
        const auto like = waitUntilLike (restoredMirror, windowC, restoredMirror.keyboardArea());
        EXPECT_GE (like, 0.99) << snapshot ("host-e2e-restored.png");
    }
    snapshot ("host-e2e-restored.png");

    expectNoHangingNotes (1);
    expectNoHangingNotes (3);

    // The host closes every window and unloads the plug-in cleanly.
    EXPECT_TRUE (host.finish (waitLimitMs)) << host.lastError();
    EXPECT_FALSE (host.errorOutput().contains ("Leaked objects detected")) << host.errorOutput();
}

// A musician opens and closes the plug-in's window over and over, then quits the host: every hidden window
// is deleted only after JUCE's host-side embedding has answered its last configure event, without the
// host running its message loop inside a command, so the host neither crashes on a cycle nor on quit and
// ends with exit code 0. Every second cycle waits until the hidden window has been deleted; the others
// ask for the window again at once (the host then opens a new one once the old one is gone).
TEST_F (HostEndToEndWindow, WindowHiddenAndShownManyTimesThenQuit)
{
    constexpr int cycles = 24;
    const juce::Rectangle<int> probe { firstWindow.x + 300, firstWindow.y + 200, 40, 40 };
    const auto background = grabScreen (probe);
    const auto showsWindow = [&] { return likeness (grabScreen (probe), background, background.getBounds()) < 0.5; };

    ASSERT_TRUE (host.ok ("new"));
    ASSERT_TRUE (host.ok ("new"));
    ASSERT_TRUE (host.ok ("show 2 " + juce::String (secondWindow.x) + " " + juce::String (secondWindow.y)));
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        SCOPED_TRACE ("cycle " + std::to_string (cycle));
        ASSERT_TRUE (host.ok ("show 1 " + juce::String (firstWindow.x) + " " + juce::String (firstWindow.y))) << host.lastError();
        ASSERT_TRUE (vexillo::test::waitFor (showsWindow, waitLimitMs)) << snapshot ("host-cycles-shown.png");
        ASSERT_TRUE (host.ok ("hide 1")) << host.lastError();
        ASSERT_TRUE (vexillo::test::waitFor ([&] { return ! showsWindow(); }, waitLimitMs)) << snapshot ("host-cycles-hidden.png");
        if (cycle % 2 == 0)
        {
            ASSERT_TRUE (vexillo::test::waitFor ([&] { return host.request ("retiring") == "0"; }, waitLimitMs)) << host.lastError();
        }
        if (cycle == cycles / 2)
        {
            ASSERT_TRUE (host.ok ("close 2")) << host.lastError();
        }
    }

    // The plug-in still plays after all that: a key without a clip comes out as a plain note.
    EXPECT_EQ (playKey (1, 60, 1), (std::vector<int> { 60 }));
    ASSERT_TRUE (host.ok ("show 1 " + juce::String (firstWindow.x) + " " + juce::String (firstWindow.y)));
    ASSERT_TRUE (vexillo::test::waitFor (showsWindow, waitLimitMs));

    // Quit with the window open: answered at once, the window deleted after its settle time, exit code 0.
    EXPECT_TRUE (host.finish (waitLimitMs)) << host.lastError() << "\n" << host.errorOutput();
    EXPECT_FALSE (host.errorOutput().contains ("Leaked objects detected")) << host.errorOutput();
}

// A musician drags a key out of the plug-in's window, as if to hand the host a MIDI file, changes their
// mind and brings it back: onto keys left and right of the one it came from, onto that key itself, onto
// the open strip's keyboard, or lets go outside the window. The way out and back is quick (steps of 20 ms,
// a pause outside while the drag-out runs), as a hand moves. Each return lands as the key drag it came
// from (a move; nothing on its own key), a release outside hands nothing over, and the host lives on.
TEST_F (HostEndToEndWindow, KeysDraggedOutAndBackLandWhereLetGoAndTheHostLivesOn)
{
    Mirror mirror;
    ASSERT_TRUE (host.ok ("new"));
    const auto window = show (1, firstWindow, mirror);
    const auto a = window.getPosition();
    moveTo (a + juce::Point<int> (6, window.getHeight() - 6));

    // A take of 60, 64 and 67 recorded on key 65.
    constexpr int firstKey = 65;
    const auto recorded = recordPhrase (1, firstKey);
    ASSERT_NE (recorded.clip (firstKey), nullptr) << host.lastError();
    // The window shows the clip on its key before the first drag: a press on a key the window does not yet
    // show with a clip starts a selection of a range of keys, and no key drag.
    mirror.load (recorded);
    mirror.makeRoot (firstKey);
    ASSERT_GE (waitUntilLike (mirror, window, mirror.keyboardArea()), 0.99) << snapshot ("host-drag-back-recorded.png");

    FileDragProbe probe;
    // Where the clip is and what it plays; every gesture's outcome is checked against all of layer 0.
    int clipKey = firstKey;
    std::vector<int> clipStrikes { 60, 64, 67 };
    const auto holdsOnlyTheClip = [&] (const SavedState& s)
    {
        return s.layers.count (0) == 1 && s.layers.at (0).size() == 1 && s.strikes (clipKey) == clipStrikes;
    };

    // Presses on the key, leaves the window in 30 steps of 20 ms to 80 px right of it, waits 0.4 s there,
    // comes back in 30 steps and lets go at land; then waits until the drag let the pointer go.
    const auto flick = [&] (int key, juce::Point<int> from, juce::Point<int> land)
    {
        const juce::Point<int> outside { window.getRight() + 80, from.y };
        probe.forgetDrag();
        moveTo (from);
        input.button (1, true);
        vexillo::test::runFor (60);
        input.glide (from, outside, 30);
        ASSERT_TRUE (waitForDragOut (probe, 1, "key " + juce::String (key) + " pressed at " + vexillo::test::describePoint (from)
                                                    + " and glided in 30 steps to " + vexillo::test::describePoint (outside)
                                                    + ", 80 px right of the window"));
        vexillo::test::runFor (400);
        input.glide (outside, land, 30);
        ASSERT_TRUE (vexillo::test::waitFor ([&] { return juce::Desktop::getMousePosition() == land; }, waitLimitMs));
        input.button (1, false);
        ASSERT_TRUE (vexillo::test::waitFor ([&] { return ! probe.pointerHeld(); }, waitLimitMs)) << "the drag let the pointer go";
    };

    enum class Target { left, right, itself, outside };
    const auto round = [&] (Target target, VexilloKeyboard* on)
    {
        const int landKey = target == Target::left ? clipKey - 5 : target == Target::right ? clipKey + 7 : clipKey;
        const auto land = target == Target::outside ? juce::Point<int> { window.getRight() + 80, a.y + 200 } : mirror.key (a, landKey, on);
        ASSERT_NO_FATAL_FAILURE (flick (clipKey, mirror.key (a, clipKey, on), land));
        if (target == Target::left || target == Target::right)
        {
            for (auto& note : clipStrikes)
                note += landKey - clipKey;
            clipKey = landKey;
        }
        ASSERT_TRUE (host.ok ("clock")) << "the host lives: " << host.lastError() << snapshot ("host-drag-back.png");
        const auto after = waitForState (1, holdsOnlyTheClip);
        std::vector<int> keys;
        if (after.layers.count (0) == 1)
            for (const auto& [key, events] : after.layers.at (0))
                keys.push_back (key);
        ASSERT_TRUE (holdsOnlyTheClip (after)) << "expected the clip on " << clipKey << " only; clips on " << describe (keys)
                                                << "; on " << clipKey << ": " << describe (after.strikes (clipKey))
                                                << snapshot ("host-drag-back.png");
    };

    constexpr int rounds = 10;
    const Target order[] { Target::left, Target::right, Target::itself, Target::outside };
    for (int i = 0; i < rounds; ++i)
    {
        SCOPED_TRACE ("keyboard round " + std::to_string (i));
        ASSERT_NO_FATAL_FAILURE (round (order[i % 4], nullptr));
    }

    // The strip open on the clip's key: the keys of its own keyboard take the drags. The double click makes
    // the key the root key too.
    mirror.load (host.state (1));
    doubleClick (mirror.key (a, clipKey));
    mirror.makeRoot (clipKey);
    mirror.keyboard().setSelectedKeys ({ clipKey });
    mirror.editor->strips().openKeyInStrip (clipKey, 0);
    ASSERT_GE (waitUntilLike (mirror, window, mirror.keyboardArea()), 0.99) << snapshot ("host-drag-back-strip.png");
    auto* stripKeys = mirror.strip().getStripKeyboard();
    for (int i = 0; i < rounds; ++i)
    {
        SCOPED_TRACE ("strip round " + std::to_string (i));
        ASSERT_NO_FATAL_FAILURE (round (order[i % 4], stripKeys));
    }
    snapshot ("host-drag-back.png");

    EXPECT_TRUE (host.finish (waitLimitMs)) << host.lastError() << "\n" << host.errorOutput();
}


// Two instances in one host, as two tracks of a song: a key dragged from the first window and let go on a
// key of the second is a file dropped there from outside. The second instance imports it (at the file's
// own pitches), the first keeps its clip where it was, and only the window under the pointer shows where
// the drop would land. Once out beside the windows and back in over the second, once straight across the
// edge where the two windows meet. The host embeds each editor in a window of its own: the plug-in's
// windows then share one screen position in JUCE's books, and only the display knows which is which.
TEST_F (HostEndToEndWindow, AKeyDroppedOnAnotherInstancesWindowIsImportedThereAndStaysHere)
{
    Mirror mirrorA, mirrorB;
    ASSERT_TRUE (host.ok ("new"));
    ASSERT_TRUE (host.ok ("new"));
    const auto windowA = show (1, firstWindow, mirrorA);
    const auto windowB = show (2, { firstWindow.x, windowA.getBottom() }, mirrorB); // right below, edges touching
    const auto a = windowA.getPosition(), b = windowB.getPosition();
    const juce::Point<int> beside { windowA.getRight() + 80, windowA.getBottom() }; // no window there
    moveTo (beside);

    // A take of 60, 64 and 67 recorded on key 65 of the first instance.
    constexpr int clipKey = 65;
    const std::vector<int> clipStrikes { 60, 64, 67 };
    const auto recorded = recordPhrase (1, clipKey);
    ASSERT_NE (recorded.clip (clipKey), nullptr) << host.lastError();
    mirrorA.load (recorded);

    FileDragProbe probe;
    struct Way
    {
        const char* name;
        int land;        // the key of the second window let go on
        bool roundabout; // out beside the windows first, until the drag-out runs
    };
    const Way ways[] { { "out beside the windows and back in over the second", 60, true },
                       { "straight across the edge where the windows meet", 62, false } };
    std::set<int> received;
    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.name);
        moveTo (beside);
        const auto restingB = grabScreen (windowB);
        probe.forgetDrag();
        const auto from = mirrorA.key (a, clipKey), land = mirrorB.key (b, way.land);
        moveTo (from);
        input.button (1, true);
        vexillo::test::runFor (60);
        if (way.roundabout)
        {
            input.glide (from, beside, 30);
            ASSERT_TRUE (waitForDragOut (probe, 1, "key " + juce::String (clipKey) + " of the first window pressed at "
                                                        + vexillo::test::describePoint (from) + " and glided in 30 steps to "
                                                        + vexillo::test::describePoint (beside) + ", beside the windows"));
            input.glide (beside, land, 30);
        }
        else
        {
            input.glide (from, land, 30);
        }
        ASSERT_TRUE (vexillo::test::waitFor ([&] { return juce::Desktop::getMousePosition() == land; }, waitLimitMs));

        // The second window shows where the file would land; the first, under the same events, stays as it
        // is. Their keyboards are compared (the monitor above them scrolls on its own).
        EXPECT_TRUE (vexillo::test::waitFor ([&] { return likeness (grabScreen (windowB), restingB, mirrorB.keyboardArea()) < 1.0; },
                                             waitLimitMs))
            << "the second window previews the drop" << snapshot ("host-two-instances-drag.png");
        vexillo::test::runFor (150); // a few frames: each window paints what the same pointer events asked of it
        const auto hoveredA = grabScreen (windowA);
        snapshot ("host-two-instances-drag.png");
        input.button (1, false);
        ASSERT_TRUE (vexillo::test::waitFor ([&] { return ! probe.pointerHeld(); }, waitLimitMs)) << "the drag let the pointer go";

        received.insert (way.land);
        const auto second = waitForState (2, [&] (const SavedState& s)
                                          { return s.layers.count (0) == 1 && s.layers.at (0).size() == received.size(); });
        for (const int key : received)
            EXPECT_EQ (second.strikes (key), clipStrikes) << "key " << key << " of the second instance: the dropped file's notes";
        const auto first = host.state (1);
        ASSERT_TRUE (first.valid);
        EXPECT_EQ (first.layers.count (0) == 1 ? first.layers.at (0).size() : 0u, 1u) << "the first instance still holds one clip";
        EXPECT_EQ (first.strikes (clipKey), clipStrikes) << "on its own key" << snapshot ("host-two-instances-dropped.png");

        // What the first window showed while the pointer was over the second is how it looks at rest now.
        EXPECT_TRUE (vexillo::test::waitFor ([&] { return likeness (grabScreen (windowA), hoveredA, mirrorA.keyboardArea()) == 1.0; },
                                             waitLimitMs))
            << "the first window drew a preview while the pointer was over the second"
            << (vexillo::test::saveSnapshot (hoveredA, "host-two-instances-first-while-over-second.png"), "");
    }
    snapshot ("host-two-instances-dropped.png");
    EXPECT_TRUE (host.finish (waitLimitMs)) << host.lastError() << "\n" << host.errorOutput();
}

// Several instances in one host, as the tracks of a song, each editor in a window of its own: closing one
// window (the window alone, or its instance with it) leaves every other window answering. A key dragged in
// a window still open moves its clip there, as the host's saved state shows, and the window repaints to
// show it. The host hands all plug-in windows one run loop (JUCE's hosting does, as other hosts do): the
// plug-in's windows live on what it keeps attached to that loop while any of them is open. The cases close
// the second window or the first, hide a window or delete its instance, close the middle of three, open a
// window again while another stays open, and close every window before one opens again.
TEST_F (HostEndToEndWindow, ClosingOneWindowLeavesTheOthersAnswering)
{
    // A clip on key 72, recorded once and given to every instance of every case.
    ASSERT_TRUE (host.ok ("new"));
    ASSERT_NE (recordPhrase (1, phraseKey).clip (phraseKey), nullptr) << host.lastError();
    const auto withClip = host.request ("state 1");
    ASSERT_TRUE (host.ok ("close 1"));
    int lastId = 1;

    enum class Do { hide, close, show };
    struct Step
    {
        Do what;
        int window; // 1 for the case's first window
    };
    struct Case
    {
        const char* name;
        int windows; // instances made, each shown in its window, in order
        std::vector<Step> steps;
        int dragIn;
    };
    const Case cases[] { { "the second hidden, a drag in the first", 2, { { Do::hide, 2 } }, 1 },
                         { "the second closed with its instance, a drag in the first", 2, { { Do::close, 2 } }, 1 },
                         { "the first hidden, a drag in the second", 2, { { Do::hide, 1 } }, 2 },
                         { "the first closed with its instance, a drag in the second", 2, { { Do::close, 1 } }, 2 },
                         { "of three, the middle one hidden, a drag in the third", 3, { { Do::hide, 2 } }, 3 },
                         { "the second hidden and shown again, then the first hidden, a drag in the second", 2,
                           { { Do::hide, 2 }, { Do::show, 2 }, { Do::hide, 1 } }, 2 },
                         { "both hidden, the first shown again, a drag in it", 2,
                           { { Do::hide, 1 }, { Do::hide, 2 }, { Do::show, 1 } }, 1 } };
    // The third window lies over the right part of the other two, in front of them.
    const juce::Point<int> places[] { firstWindow, secondWindow, { 660, 300 } };
    const juce::Point<int> aside { 1500, 1150 }; // over no window

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);
        Mirror mirror; // each case's instances are new, and so is their editor's look
        const auto picture = "host-one-closed-" + juce::String ((int) i + 1) + ".png";
        std::vector<int> ids;                      // the host's ids of the case's instances, by window
        std::vector<juce::Rectangle<int>> windows; // where each window was shown last
        std::set<int> alive;                       // the windows whose instance was not deleted
        // The case up to its checks; it ends at its first failure, and its instances go all the same.
        const auto run = [&]
        {
            const auto showWindow = [&] (int window)
            {
                windows[(size_t) window - 1] = show (ids[(size_t) window - 1], places[window - 1], mirror);
            };
            for (int w = 1; w <= c.windows; ++w)
            {
                ASSERT_TRUE (host.ok ("new")) << host.lastError();
                ids.push_back (++lastId);
                alive.insert (w);
                ASSERT_TRUE (host.ok ("restore " + juce::String (lastId) + " " + withClip)) << host.lastError();
                windows.emplace_back();
                showWindow (w);
            }
            for (const auto& step : c.steps)
            {
                if (step.what == Do::show)
                {
                    showWindow (step.window);
                    continue;
                }
                const auto id = juce::String (ids[(size_t) step.window - 1]);
                ASSERT_TRUE (host.ok ((step.what == Do::hide ? "hide " : "close ") + id)) << host.lastError();
                if (step.what == Do::close)
                    alive.erase (step.window);
            }
            // A closed window lets its view go when the host deletes it, a moment after it disappeared.
            ASSERT_TRUE (vexillo::test::waitFor ([&] { return host.request ("retiring") == "0"; }, waitLimitMs))
                << host.lastError();

            // The window to drag in shows the clip on its key, as it was given.
            const auto id = ids[(size_t) c.dragIn - 1];
            const auto window = windows[(size_t) c.dragIn - 1];
            const auto origin = window.getPosition();
            moveTo (aside);
            mirror.load (host.state (id));
            ASSERT_GE (waitUntilLike (mirror, window, mirror.keyboardArea()), 0.99) << snapshot (picture);
            drag (mirror.key (origin, phraseKey), mirror.key (origin, movedKey));
            const auto moved = waitForState (id, [] (const SavedState& s) { return s.clip (movedKey) != nullptr; });
            ASSERT_NE (moved.clip (movedKey), nullptr) << "the drag moved nothing" << snapshot (picture);
            EXPECT_EQ (moved.clip (phraseKey), nullptr);
            EXPECT_EQ (moved.strikes (movedKey), (std::vector<int> { 62, 66, 69 })) << describe (moved.strikes (movedKey));

            // The window repaints: it shows the clip on its new key, selected by its drag, and the key pressed
            // to drag it as the root key, as the project's editor draws that state.
            moveTo (aside);
            mirror.load (moved);
            mirror.makeRoot (phraseKey);
            mirror.keyboard().setSelectedKeys ({ movedKey });
            EXPECT_GE (waitUntilLike (mirror, window, mirror.keyboardArea()), 0.99) << snapshot (picture);
        };
        run();
        snapshot (picture);
        for (const auto w : alive)
            EXPECT_TRUE (host.ok ("close " + juce::String (ids[(size_t) w - 1]))) << host.lastError();
    }
    EXPECT_TRUE (host.finish (waitLimitMs)) << host.lastError() << "\n" << host.errorOutput();
}
