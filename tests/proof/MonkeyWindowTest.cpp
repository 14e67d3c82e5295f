// The window as a careless musician meets it: a real plug-in window over a processor holding clips on three
// layers, an audio thread playing blocks as a host does with MIDI coming in, and random real X input
// (clicks, double clicks, drags, right clicks, the wheel, middle clicks, typed keys with and without
// modifiers, Escape) over the whole window for a set time, the host closing and reopening the window now
// and then. Afterwards everything stops and the test checks that nothing crashed or hung, JUCE asserted
// nothing, every note the processor sent obeyed the note invariants and none is left sounding, and the
// state still saves and restores unchanged.
//
// Seeded: a failure prints the seed and the last actions; VEXILLO_PROOF_SEED=N replays seed N (the X
// server's timing still varies between runs), VEXILLO_LONG_PROOF=N runs N rounds with seeds 1..N instead of
// CI's one. The pointer never leaves the window, so no other program receives a click or a drop, and
// nothing the window opens blocks: its menus and preset dialogs are its own components, and its drags out
// end at the release of the button.

#include "editor/PluginEditor.h"
#include "support/EngineProbe.h"
#include "plugin/PluginProcessor.h"
#include "proof/ProofScenes.h"
#include "support/AssertionWatch.h"
#include "support/EngineHarness.h"
#include "support/TempDocuments.h"
#include "support/WindowScene.h"

#include <gtest/gtest.h>

#include "support/XTestInput.h"

#include <X11/keysym.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

using vexillo::proof::NoteLedger;
using vexillo::proof::Rng;
using vexillo::test::EngineHarness;

namespace
{
using Clock = std::chrono::steady_clock;

constexpr auto roundLength = std::chrono::seconds (20);
// A round in which the window hardly took any input proves nothing: it goes on until this many actions.
constexpr int fewestActions = 10;
// Without a sign of life from either thread for this long the round is stuck: it is reported and the
// process ends, rather than waiting for the test runner's limit.
constexpr auto stuckLimit = std::chrono::seconds (90);
constexpr double sampleRate = 48000.0;
constexpr int hostBlockLimit = 1024; // the block size the processor is prepared for

// The last actions, for the report of a failed or stuck round. Both threads and the watchdog read it.
class ActionLog
{
public:
    void add (const std::string& line)
    {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
        const std::lock_guard<std::mutex> lock (mutex);
        lines.push_back (std::to_string (ms) + " ms: " + line);
        if (lines.size() > 60)
            lines.pop_front();
        ++actions;
    }

    int count() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return actions;
    }

    std::string text() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        std::ostringstream out;
        out << "last " << lines.size() << " of " << actions << " actions:\n";
        for (const auto& l : lines)
            out << "  " << l << "\n";
        return out.str();
    }

private:
    const Clock::time_point start = Clock::now();
    mutable std::mutex mutex;
    std::deque<std::string> lines;
    int actions = 0;
};

// The host's audio thread: blocks paced in real time, mostly of the host's buffer size (which changes now
// and then; prepared for the largest) and sometimes shorter, as around a loop point; notes and controllers
// from a MIDI keyboard, the transport started and stopped, the tempo changed.
class HostAudio
{
public:
    HostAudio (EngineHarness& harnessToUse, uint64_t seed) : h (harnessToUse), rng (seed)
    {
        thread = std::thread ([this] { run(); });
    }

    ~HostAudio() { stop(); }

    // Releases every key and pedal, stops the transport, plays a little longer and ends the thread.
    void stop()
    {
        stopping.store (true);
        if (thread.joinable())
            thread.join();
    }

    std::atomic<int64_t> blocksPlayed { 0 };

private:
    void run()
    {
        int hostBlock = 256;
        auto due = Clock::now();
        while (! stopping.load())
        {
            if (rng.chance (0.002))
                hostBlock = std::array<int, 5> { 64, 128, 256, 512, hostBlockLimit }[(size_t) rng.between (0, 4)];
            const int n = rng.chance (0.05) ? rng.between (1, hostBlock) : hostBlock;
            playInput (n);
            h.processOneBlock (n);
            ++blocksPlayed;
            pace (due, n);
        }

        for (const int note : held)
            h.noteOff (h.position(), note);
        held.clear();
        for (const int number : { 1, 64 })
            h.controller (h.position(), number, 0);
        h.playHead().playing = false;
        for (int i = 0; i < 40; ++i)
        {
            h.processOneBlock (512);
            pace (due, 512);
        }
    }

    void playInput (int n)
    {
        // Offsets rise within the block, so that a key's release never lands before its press.
        int offset = 0;
        for (int i = rng.chance (0.15) ? rng.between (1, 3) : 0; i > 0; --i)
        {
            offset = rng.between (offset, n - 1);
            // Mostly the keys that hold clips, often the modifier octave (48..59: record, undo, thru, ...).
            const int note = rng.chance (0.25) ? rng.between (48, 59)
                           : rng.chance (0.6) ? clipKeys[(size_t) rng.between (0, (int) clipKeys.size() - 1)]
                                              : rng.between (24, 107);
            if (held.count (note) > 0)
            {
                h.noteOff (h.position() + offset, note);
                held.erase (note);
            }
            else if (held.size() < 6)
            {
                h.noteOn (h.position() + offset, note, rng.between (1, 127));
                held.insert (note);
            }
        }
        if (rng.chance (0.01))
            h.controller (h.position() + offset, 64, rng.chance (0.5) ? 127 : 0);
        if (rng.chance (0.01))
            h.controller (h.position() + offset, 1, rng.between (0, 127));
        if (rng.chance (0.003))
            h.playHead().playing = ! h.playHead().playing;
        if (rng.chance (0.001))
            h.playHead().bpm = rng.real (70.0, 180.0);
    }

    // Real time: the next block is due when this one would have finished playing. A thread that fell far
    // behind (a sanitizer build, a busy machine) starts afresh instead of hurrying.
    static void pace (Clock::time_point& due, int n)
    {
        due += std::chrono::microseconds ((int64_t) (n * 1.0e6 / sampleRate));
        const auto now = Clock::now();
        if (due > now)
            std::this_thread::sleep_until (due);
        else if (now - due > std::chrono::milliseconds (100))
            due = now;
    }

    EngineHarness& h;
    Rng rng;
    const std::vector<int> clipKeys = vexillo::test::sceneKeys (0);
    std::set<int> held;
    std::atomic<bool> stopping { false };
    std::thread thread;
};

// Reports a round that shows no progress and ends the process: a hang must not wait for the runner's limit.
class Watchdog
{
public:
    Watchdog (const std::atomic<int64_t>& progressToWatch, const ActionLog& logToShow, uint64_t seedShown)
        : progress (progressToWatch), log (logToShow), seed (seedShown)
    {
        thread = std::thread ([this]
        {
            auto last = progress.load();
            auto since = Clock::now();
            std::unique_lock<std::mutex> lock (mutex);
            while (! wake.wait_for (lock, std::chrono::milliseconds (250), [this] { return finished; }))
            {
                if (const auto now = progress.load(); now != last)
                {
                    last = now;
                    since = Clock::now();
                }
                else if (Clock::now() - since > stuckLimit)
                {
                    std::fprintf (stderr, "MonkeyWindow: no progress for %d s with seed %llu (replay with "
                                          "VEXILLO_PROOF_SEED=%llu)\n%s",
                                  (int) stuckLimit.count(), (unsigned long long) seed, (unsigned long long) seed,
                                  log.text().c_str());
                    std::abort();
                }
            }
        });
    }

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            finished = true;
        }
        wake.notify_all();
        thread.join();
    }

private:
    const std::atomic<int64_t>& progress;
    const ActionLog& log;
    uint64_t seed;
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    std::thread thread;
};

// Holds keys down across pointer actions (a Ctrl-drag, a Shift-wheel), on a connection of its own.
class HeldKeys
{
public:
    HeldKeys() : display (XOpenDisplay (nullptr)) {}
    ~HeldKeys()
    {
        releaseAll();
        if (display != nullptr)
            XCloseDisplay (display);
    }

    void press (const std::vector<KeySym>& keys)
    {
        for (const auto k : keys)
        {
            XTestFakeKeyEvent (display, XKeysymToKeycode (display, k), True, CurrentTime);
            down.push_back (k);
        }
        XFlush (display);
    }

    void releaseAll()
    {
        if (display == nullptr)
            return;
        for (auto it = down.rbegin(); it != down.rend(); ++it)
            XTestFakeKeyEvent (display, XKeysymToKeycode (display, *it), False, CurrentTime);
        down.clear();
        XFlush (display);
    }

    void tap (KeySym key, int holdMs)
    {
        const auto code = XKeysymToKeycode (display, key);
        XTestFakeKeyEvent (display, code, True, CurrentTime);
        XFlush (display);
        vexillo::test::runFor (holdMs);
        XTestFakeKeyEvent (display, code, False, CurrentTime);
        XFlush (display);
    }

private:
    Display* display;
    std::vector<KeySym> down;
};

// The keys the monkey types: the editor's and the strips' commands (undo, redo, copy, cut, paste, select
// all, delete, quantise, arrows, ...), letters and digits a strip holds, and keys nothing takes.
constexpr std::array<KeySym, 34> typedKeys {
    XK_z, XK_y, XK_c, XK_x, XK_v, XK_a, XK_d, XK_q, XK_m, XK_s, XK_n, XK_r, XK_t, XK_1, XK_2, XK_5,
    XK_Delete, XK_BackSpace, XK_Return, XK_space, XK_Tab, XK_Left, XK_Right, XK_Up, XK_Down, XK_Home,
    XK_End, XK_Page_Up, XK_Page_Down, XK_plus, XK_minus, XK_comma, XK_period, XK_F5
};

const char* keyName (KeySym k)
{
    const char* name = XKeysymToString (k);
    return name != nullptr ? name : "?";
}

class Monkey
{
public:
    // reopen closes the window and opens a new one for the same processor, as a host does when the
    // musician closes and reopens the plug-in's window.
    Monkey (std::unique_ptr<PluginEditor>& windowToUse, std::function<void()> reopen, ActionLog& logToUse,
            std::atomic<int64_t>& progressToBump, uint64_t seed)
        : window (windowToUse), reopenWindow (std::move (reopen)), log (logToUse), progress (progressToBump), rng (seed)
    {
    }

    void step()
    {
        ++progress;
        const int pick = rng.between (0, 99);
        if (pick < 24)
            click (1, 1);
        else if (pick < 34)
            click (1, 2);
        else if (pick < 50)
            drag();
        else if (pick < 58)
            click (3, 1);
        else if (pick < 60)
            click (2, 1);
        else if (pick < 68)
            wheel();
        else if (pick < 84)
            type();
        else if (pick < 89)
            escape();
        else if (pick < 93)
            holdKey();
        else if (pick < 98)
            pause();
        else
            reopen();
        vexillo::test::runFor (rng.between (2, 30));
    }

    // Lets go of every button and key, closes what is open and leaves the pointer on the window.
    void releaseEverything()
    {
        held.releaseAll();
        for (const int button : { 1, 2, 3 })
            input.button (button, false);
        vexillo::test::runFor (100);
        for (int i = 0; i < 3; ++i)
        {
            focusWindow();
            input.key (XK_Escape);
            vexillo::test::runFor (100);
        }
        if (DropdownMenu::openMenu != nullptr)
            DropdownMenu::openMenu->dismissAll();
        vexillo::test::runFor (200);
    }

private:
    // The area the pointer may use: the window as far as it is on the screen, inside its edge.
    juce::Rectangle<int> area() const
    {
        const auto screen = juce::Desktop::getInstance().getDisplays().getTotalBounds (true);
        return editor().getScreenBounds().getIntersection (screen).reduced (2);
    }

    juce::Point<int> pointIn (juce::Rectangle<int> r)
    {
        return { r.getX() + rng.between (0, std::max (0, r.getWidth() - 1)), r.getY() + rng.between (0, std::max (0, r.getHeight() - 1)) };
    }

    // Half of the points fall anywhere on the window; the others on one of its visible components (a
    // control, a key, a strip, an open menu or dialog), so that small controls are hit as often as
    // the large keyboards.
    juce::Point<int> target()
    {
        const auto bounds = area();
        if (rng.chance (0.5))
            return pointIn (bounds);

        std::vector<juce::Rectangle<int>> parts;
        collect (editor(), bounds, parts);
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* c = juce::Desktop::getInstance().getComponent (i); c != &editor())
                collect (*c, bounds, parts);
        if (parts.empty())
            return pointIn (bounds);
        return pointIn (parts[(size_t) rng.between (0, (int) parts.size() - 1)]);
    }

    static void collect (juce::Component& c, juce::Rectangle<int> bounds, std::vector<juce::Rectangle<int>>& parts)
    {
        if (! c.isShowing())
            return;
        const auto onScreen = c.getScreenBounds().getIntersection (bounds);
        if (onScreen.getWidth() >= 3 && onScreen.getHeight() >= 3)
            parts.push_back (onScreen);
        for (auto* child : c.getChildren())
            collect (*child, bounds, parts);
    }

    std::vector<KeySym> randomModifiers (double chance)
    {
        std::vector<KeySym> mods;
        if (! rng.chance (chance))
            return mods;
        if (rng.chance (0.6))
            mods.push_back (XK_Control_L);
        if (rng.chance (0.5))
            mods.push_back (XK_Shift_L);
        if (rng.chance (0.2))
            mods.push_back (XK_Alt_L);
        return mods;
    }

    static std::string describe (const std::vector<KeySym>& mods)
    {
        std::string s;
        for (const auto k : mods)
            s += std::string (keyName (k)) + "+";
        return s;
    }

    static std::string describe (juce::Point<int> p) { return "(" + std::to_string (p.x) + "," + std::to_string (p.y) + ")"; }

    void moveTo (juce::Point<int> p)
    {
        const auto from = juce::Desktop::getMousePosition();
        if (area().contains (from) && rng.chance (0.5))
            input.glide (from, p, rng.between (1, 4));
        else
            input.moveTo (p);
    }

    void click (int button, int times)
    {
        const auto p = target();
        const auto mods = randomModifiers (0.25);
        log.add (describe (mods) + (button == 1 ? "left" : button == 2 ? "middle" : "right")
                 + (times == 2 ? " double click " : " click ") + describe (p));
        moveTo (p);
        vexillo::test::runFor (rng.between (0, 30));
        held.press (mods);
        for (int i = 0; i < times; ++i)
        {
            input.button (button, true);
            vexillo::test::runFor (rng.between (5, 40));
            input.button (button, false);
            if (i + 1 < times)
                vexillo::test::runFor (rng.between (10, 80));
        }
        vexillo::test::runFor (rng.between (0, 20));
        held.releaseAll();
    }

    void drag()
    {
        const auto from = target();
        const auto to = rng.chance (0.5) ? target() : (from + juce::Point<int> (rng.between (-80, 80), rng.between (-80, 80)));
        const auto end = area().getConstrainedPoint (to);
        const auto mods = randomModifiers (0.35);
        const int button = rng.chance (0.9) ? 1 : 3;
        log.add (describe (mods) + "drag " + std::to_string (button) + " " + describe (from) + " to " + describe (end));
        moveTo (from);
        held.press (mods);
        input.button (button, true);
        vexillo::test::runFor (rng.between (10, 60));
        input.glide (from, end, rng.between (3, 8));
        if (rng.chance (0.3))
            vexillo::test::runFor (rng.between (50, 400)); // hovering before the drop
        input.button (button, false);
        vexillo::test::runFor (rng.between (10, 50));
        held.releaseAll();
    }

    void wheel()
    {
        const auto p = target();
        const auto mods = randomModifiers (0.4);
        const int button = rng.chance (0.5) ? 4 : 5;
        const int clicks = rng.between (1, 6);
        log.add (describe (mods) + "wheel " + (button == 4 ? "up " : "down ") + std::to_string (clicks) + " at " + describe (p));
        moveTo (p);
        held.press (mods);
        for (int i = 0; i < clicks; ++i)
        {
            input.button (button, true);
            input.button (button, false);
            vexillo::test::runFor (rng.between (5, 30));
        }
        held.releaseAll();
    }

    // Keys reach the window that has the X input focus. Without a window manager nothing gives it on a
    // click, so the monkey gives it as a host's window would: to an open menu or dialog, else the window.
    void focusWindow()
    {
        for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
            if (auto* peer = juce::ComponentPeer::getPeer (i); peer != nullptr && peer->isFocused())
                return;
        if (auto* modal = juce::Component::getCurrentlyModalComponent(); modal != nullptr && modal->isOnDesktop())
            modal->toFront (true);
        else
            editor().toFront (true);
    }

    void type()
    {
        focusWindow();
        const auto key = typedKeys[(size_t) rng.between (0, (int) typedKeys.size() - 1)];
        const auto mods = randomModifiers (0.5);
        log.add ("type " + describe (mods) + keyName (key));
        held.press (mods);
        input.key (key);
        vexillo::test::runFor (rng.between (5, 40));
        held.releaseAll();
    }

    void escape()
    {
        focusWindow();
        log.add ("type Escape");
        input.key (XK_Escape);
    }

    // A letter or digit held a while: the strips read held keys (a held digit while clicking, say).
    void holdKey()
    {
        focusWindow();
        const KeySym keys[] = { XK_1, XK_2, XK_3, XK_a, XK_s, XK_d, XK_Shift_L, XK_Control_L };
        const auto key = keys[rng.between (0, 7)];
        log.add (std::string ("hold ") + keyName (key) + " while clicking");
        held.press ({ key });
        vexillo::test::runFor (rng.between (20, 100));
        const auto p = target();
        moveTo (p);
        input.click();
        vexillo::test::runFor (rng.between (20, 200));
        held.releaseAll();
    }

    // Whatever is open or held at that moment: menus, dialogs, a drag, a strip, a take.
    void reopen()
    {
        log.add ("the host closes the window and opens it again");
        reopenWindow();
        ++reopenings;
    }

    void pause()
    {
        const int ms = rng.between (50, 400);
        log.add ("pause " + std::to_string (ms) + " ms");
        vexillo::test::runFor (ms);
    }

public:
    int reopenings = 0;

private:
    PluginEditor& editor() const { return *window; }

    std::unique_ptr<PluginEditor>& window;
    std::function<void()> reopenWindow;
    ActionLog& log;
    std::atomic<int64_t>& progress;
    Rng rng;
    vexillo::test::XTestInput input;
    HeldKeys held;
};

// What the window keeps process-wide and the monkey may change (the note editors' audition switch and note
// clipboard, the menus' memory of their last owner), put back when the round ends, so that the tests run
// after it in the same process start as they would alone.
class ProcessWideState
{
public:
    ~ProcessWideState()
    {
        if (MidiNoteEditor::isAuditionEnabled() != audition)
            MidiNoteEditor::toggleAudition();
        MidiNoteEditor::noteClipboard() = clipboard;
        MidiNoteEditor::noteClipboardTempo() = clipboardTempo;
        DropdownMenu::lastDismissOwner = nullptr;
    }

private:
    const bool audition = MidiNoteEditor::isAuditionEnabled();
    const std::vector<EditorNote> clipboard = MidiNoteEditor::noteClipboard();
    const double clipboardTempo = MidiNoteEditor::noteClipboardTempo();
};

juce::MemoryBlock savedState (PluginProcessor& p)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

// One round: returns the failure report, empty when every check held.
std::string runRound (uint64_t seed)
{
    vexillo::test::TempDocuments documents;
    const ProcessWideState processWide;
    vexillo::test::AssertionWatch assertions;
    ActionLog log;
    std::atomic<int64_t> progress { 0 };
    Watchdog watchdog (progress, log, seed);

    EngineHarness h (sampleRate, hostBlockLimit);
    auto& p = h.processor();
    probe (p).reserveAuditionRoom (1024); // set-up, before the audio thread runs
    vexillo::test::fillThreeLayerSet (p);
    // A preset in the user folder, so that the browser, the step buttons and the confirm dialog have
    // something to load.
    p.writePresetFile (documents.presetsFolder().getChildFile ("User Presets").getChildFile ("Monkey set.sketch"));

    std::unique_ptr<PluginEditor> editor;
    const auto openWindow = [&]
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
        editor.reset();
        editor = std::make_unique<PluginEditor> (p);
        editor->setTopLeftPosition (10, 10);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        editor->toFront (true);
        vexillo::test::runFor (300);
    };
    openWindow();

    std::ostringstream report;
    int reopenings = 0;
    {
        HostAudio audio (h, seed * 7919 + 1);
        Monkey monkey (editor, openWindow, log, progress, seed);
        const auto end = Clock::now() + roundLength;
        int64_t lastBlocks = -1;
        // The round's time, and at least a handful of actions however slow the machine: a stalled
        // message loop is caught by the watchdog (no progress for stuckLimit), not by a count in time.
        while (Clock::now() < end || log.count() < fewestActions)
        {
            monkey.step();
            // The audio thread's blocks are progress too: a monkey waiting on a slow message loop is not stuck.
            if (const auto blocks = audio.blocksPlayed.load(); blocks != lastBlocks)
            {
                lastBlocks = blocks;
                ++progress;
            }
        }
        reopenings = monkey.reopenings;
        log.add ("-- stop: everything released, audio stopped");
        monkey.releaseEverything();
        if (editor->getPeer() == nullptr || ! editor->isShowing())
            report << "  the window is no longer on screen\n";
        vexillo::test::saveSnapshot (editor->createComponentSnapshot (editor->getLocalBounds()),
                                     "monkey-" + juce::String ((juce::int64) seed) + ".png");
        audio.stop();
    }

    // The host closes the window, then the audio runs on this thread: out of bypass so that the releases
    // are delivered, into it (every clip stops) and out again (every note still counted is released).
    editor->removeFromDesktop();
    editor.reset();
    h.runBlocks (4);
    p.getBypassParameter()->setValueNotifyingHost (1.0f);
    h.runBlocks (1);
    p.getBypassParameter()->setValueNotifyingHost (0.0f);
    h.runBlocks (2);

    NoteLedger ledger;
    ledger.addAll (h.output());
    for (const auto& problem : ledger.violations())
        report << "  " << problem << "\n";
    for (const auto& [channel, note] : ledger.sounding())
        report << "  hanging note: channel " << channel << " note " << note << "\n";
    for (const auto& line : assertions.assertions())
        report << "  " << line << "\n";

    // The state still saves and restores: into a fresh processor (a host reopening the project) and back
    // into this one, each time saving exactly what was restored.
    const auto state = savedState (p);
    PluginProcessor fresh;
    fresh.setStateInformation (state.getData(), (int) state.getSize());
    if (savedState (fresh) != state)
        report << "  the state saved by a processor restored from it differs\n";
    p.setStateInformation (state.getData(), (int) state.getSize());
    if (savedState (p) != state)
        report << "  the state restored into the same processor saves differently\n";

    if (report.str().empty())
    {
        std::cout << "seed " << seed << ": " << log.count() << " actions (the window reopened " << reopenings << " times), "
                  << ledger.noteOnCount() << " notes played, "
                  << (int) ((double) h.position() / sampleRate) << " s of audio\n";
        return {};
    }
    return "seed " + std::to_string (seed) + " (replay with VEXILLO_PROOF_SEED=" + std::to_string (seed) + "), "
         + std::to_string (ledger.noteOnCount()) + " notes played:\n" + report.str() + log.text();
}

uint64_t roundCount()
{
    if (const char* env = std::getenv ("VEXILLO_LONG_PROOF"))
        if (const auto n = std::strtoull (env, nullptr, 10); n > 0)
            return n;
    return 1;
}
} // namespace

TEST (MonkeyWindow, RandomInputOverTheWholeWindowWhileClipsPlay)
{
    if (const auto missing = vexillo::test::XTestInput().unavailableReason(); missing.isNotEmpty())
        GTEST_SKIP() << missing;

    if (const char* env = std::getenv ("VEXILLO_PROOF_SEED"))
    {
        const auto failure = runRound (std::strtoull (env, nullptr, 10));
        EXPECT_TRUE (failure.empty()) << failure;
        return;
    }
    const auto count = roundCount();
    for (uint64_t seed = 1; seed <= count; ++seed)
    {
        const auto failure = runRound (seed);
        EXPECT_TRUE (failure.empty()) << failure;
        if (! failure.empty())
            break;
    }
}

// The monkey's assertion check itself: a failed jassert on any thread is seen, and nothing else is.
TEST (AssertionWatch, SeesFailedJuceAssertionsOfEveryThread)
{
   #if JUCE_DEBUG
    vexillo::test::AssertionWatch watch;
    std::cerr << "an ordinary line\n";
    jassertfalse;
    std::thread ([] { jassert (1 + 1 == 3); }).join();
    const auto seen = watch.assertions();
    ASSERT_EQ (seen.size(), 2u);
    EXPECT_NE (seen[0].find ("MonkeyWindowTest.cpp"), std::string::npos) << seen[0];
   #endif
    // (A release build compiles jasserts out; there is nothing to see.)
}
