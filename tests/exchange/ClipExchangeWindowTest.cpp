// The clip exchange in the real window on the test display: clip drags between keys with the real pointer,
// the system clipboard between two plug-in instances, keys dragged out to another program as a MIDI file,
// and a MIDI file dropped on a key by another program through X drag and drop.

#include "editor/PluginEditor.h"
#include "support/EngineProbe.h"
#include "exchange/ClipMidiFile.h"
#include "platform/TempFolder.h"
#include "plugin/PluginProcessor.h"
#include "support/EngineHarness.h"
#include "support/TempDocuments.h"

#include <gtest/gtest.h>

#include "support/Hover.h"
#include "support/PointerSeen.h"
#include "support/XTestInput.h"
#include "support/XdndPeer.h"

#include <X11/keysym.h>

#include <algorithm>

namespace
{
constexpr int waitLimitMs = 10000; // generous: the machine may be busy with other builds
constexpr int settleMs = 150;

using vexillo::test::runFor;
using vexillo::test::saveSnapshot;

bool waitFor (const std::function<bool()>& done) { return vexillo::test::waitFor (done, waitLimitMs); }

KeySequence phrase (int root)
{
    KeySequence s;
    for (int i = 0; i < 4; ++i)
    {
        s.events.push_back ({ root + 2 * i, 90, 1, true, i == 0 ? 0.0 : 40.0, false });
        s.events.push_back ({ root + 2 * i, 0, 1, false, 160.0, false });
    }
    s.updateNoteStats();
    return s;
}

int firstNote (const KeySequence& s) { return s.events.empty() ? -1 : s.events.front().note; }

// One plug-in instance: a processor with its window on the display.
struct Instance
{
    explicit Instance (juce::Point<int> topLeft)
    {
        harness.processor().prepareToPlay (48000.0, 256);
        editor = std::make_unique<PluginEditor> (harness.processor());
        editor->setTopLeftPosition (topLeft.x, topLeft.y);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        // Above any window an earlier test left on the display: without a window manager the pointer's
        // events go to the topmost window under it.
        editor->toFront (false);
    }

    ~Instance()
    {
        editor->removeFromDesktop();
        editor.reset();
    }

    PluginProcessor& processor() { return harness.processor(); }
    VexilloKeyboard& keyboard() { return *editor->getLayerKeyboard (0); }

    juce::Point<int> keyOnScreen (int note)
    {
        const auto* key = keyboard().findKey (note);
        return keyboard().localPointToGlobal (key->bounds.getCentre().toInt()
                                              + juce::Point<int> (0, key->isBlack ? 0 : (int) key->bounds.getHeight() / 4));
    }

    vexillo::test::EngineHarness harness;
    std::unique_ptr<PluginEditor> editor;
};

struct ClipExchangeWindow : public testing::Test
{
    vexillo::test::TempDocuments documents;
    vexillo::test::XTestInput input;
    std::unique_ptr<Instance> first, second;

    void SetUp() override
    {
        if (! input.isAvailable())
            GTEST_SKIP() << input.unavailableReason();
    }

    // The first instance, at the top of the screen, from a free pointer, with these clips on its first
    // layer and no undo step, once its keyboard shows them.
    void openFirst (const std::vector<KeyedSequence>& clips)
    {
        first = std::make_unique<Instance> (juce::Point<int> { 20, 20 });
        settlePointer (*first);
        first->processor().setKeySequences (clips, {}, 0, false);
        probe (first->processor()).forgetHistory();
        ASSERT_TRUE (waitFor (
            [&]
            {
                return std::all_of (clips.begin(), clips.end(), [&] (const KeyedSequence& c) { return first->keyboard().keyHasClip (c.key); });
            }))
            << "the keyboard shows the clips";
    }

    // The second instance, below the first.
    void openSecond()
    {
        second = std::make_unique<Instance> (juce::Point<int> { 20, 560 });
        ASSERT_TRUE (waitFor ([&] { return second->keyboard().isShowing(); }));
    }

    // A test before may have left the button down or JUCE's pointer in a gesture of a window now gone: a
    // click on an empty corner of the new window starts from a free pointer.
    void settlePointer (Instance& at)
    {
        input.button (1, false);
        const auto corner = at.editor->localPointToGlobal (juce::Point<int> (6, at.editor->getHeight() - 6));
        input.glide (corner.translated (20, -20), corner);
        waitFor ([&] { return juce::Desktop::getMousePosition() == corner; });
        input.click();
        runFor (settleMs);
    }

    void TearDown() override
    {
        input.button (1, false);
        second.reset();
        first.reset();
    }

    // Comes onto a key from just above it, presses there and, once its keyboard has the press, moves on
    // to the point as a hand does.
    void pressKeyAndMove (Instance& at, juce::Point<int> from, juce::Point<int> to)
    {
        at.editor->toFront (false);
        ASSERT_TRUE (vexillo::test::hover (input, at.keyboard(), from.translated (0, -12), from,
                                           vexillo::test::HoverWait::andWhen ([&] { return juce::Desktop::getMousePosition() == from; })));
        input.button (1, true);
        ASSERT_TRUE (waitFor ([&] { return at.keyboard().isMouseButtonDown(); }));
        input.glide (from, to, 16);
    }

    // Presses on a key, moves as a hand does and, unless hold, lets go.
    void dragKey (Instance& at, juce::Point<int> from, juce::Point<int> to, bool hold = false)
    {
        ASSERT_NO_FATAL_FAILURE (pressKeyAndMove (at, from, to));
        ASSERT_TRUE (waitFor ([&] { return juce::Desktop::getMousePosition() == to; }));
        runFor (settleMs);
        if (! hold)
        {
            input.button (1, false);
            runFor (settleMs);
        }
    }

    // Clicks a key; its window then takes the keys typed, as a host gives the plug-in's window focus. Returns
    // once the window has handled the release and has the X keyboard focus: a chord typed sooner goes to
    // whichever window had the focus before (the click brings its window the focus only once handled).
    void click (Instance& at, juce::Point<int> where)
    {
        at.editor->toFront (false);
        ASSERT_TRUE (vexillo::test::hover (input, at.keyboard(), where.translated (0, -12), where,
                                           vexillo::test::HoverWait::andWhen ([&] { return juce::Desktop::getMousePosition() == where; })));
        const vexillo::test::PointerSeen seen (*at.editor);
        input.click();
        ASSERT_TRUE (waitFor ([&] { return seen.releases > 0; })) << "the window handled the click";
        at.editor->toFront (true);
        at.keyboard().grabKeyboardFocus();
        ASSERT_TRUE (waitFor ([&] { return at.keyboard().hasKeyboardFocus (false) && input.keyboardFocusIsAt (where); }))
            << "the clicked window has the keys typed";
    }
};
} // namespace

TEST_F (ClipExchangeWindow, KeyDragsMoveClipsAndTheClipboardCarriesThemToAnotherInstance)
{
    ASSERT_NO_FATAL_FAILURE (openFirst ({ { 60, phrase (60) }, { 64, phrase (64) } }));
    auto& a = *first;

    // Key 60 dragged to key 67 of the same layer: the preview shows over the targets, the release moves
    // the clip seven semitones up in one undo step.
    dragKey (a, a.keyOnScreen (60), a.keyOnScreen (67), true);
    EXPECT_TRUE (waitFor ([&] { return a.keyboard().getModel().dropPreviewKeys == std::set<int> { 67 }; }))
        << "previewed on " << a.keyboard().getModel().dropPreviewKeys.size() << " keys";
    saveSnapshot (a.editor->createComponentSnapshot (a.editor->getLocalBounds()), "clip-drag-preview.png");
    input.button (1, false);
    ASSERT_TRUE (waitFor ([&] { return a.processor().getKeySequence (67, 0).hasClip(); }))
        << "armed " << a.keyboard().getModel().gesture.armed << " started " << a.keyboard().getModel().gesture.dragStarted
        << " down " << a.keyboard().isMouseButtonDown() << " mouse " << juce::Desktop::getMousePosition().toString()
        << " key67 " << a.keyOnScreen (67).toString() << " preview " << a.keyboard().getModel().dropPreviewKeys.size()
        << " sel " << a.keyboard().getSelectedKeys().size() << " has60 " << a.processor().getKeySequence (60, 0).hasClip();
    EXPECT_FALSE (a.processor().getKeySequence (60, 0).hasClip());
    EXPECT_EQ (firstNote (a.processor().getKeySequence (67, 0)), 67);
    EXPECT_EQ (probe (a.processor()).historyDepth(), 1u);
    EXPECT_TRUE (waitFor ([&] { return a.keyboard().keyHasClip (67) && ! a.keyboard().keyHasClip (60); }));
    EXPECT_EQ (a.keyboard().getSelectedKeys(), (std::set<int> { 67 }));

    // Dropped on the speed-up modifier key (base 48 + 10) of the focused layer: twice as fast.
    const auto waitBefore = a.processor().getKeySequence (64, 0).events[1].waitMs;
    dragKey (a, a.keyOnScreen (64), a.keyOnScreen (58));
    ASSERT_TRUE (waitFor ([&] { return a.processor().getKeySequence (64, 0).events[1].waitMs == waitBefore / 2; }));
    EXPECT_EQ (probe (a.processor()).historyDepth(), 2u);

    // Ctrl+C on key 67 of this instance, Ctrl+V on key 72 of another: the clip lands five semitones up.
    juce::SystemClipboard::copyTextToClipboard ("not a clip");
    click (a, a.keyOnScreen (67));
    input.chord ({ XK_Control_L }, XK_c);
    // This process owns the clipboard ("not a clip" above), so reading it asks the X server nothing.
    ASSERT_TRUE (waitFor ([] { return juce::SystemClipboard::getTextFromClipboard().contains ("<VexilloClip"); }))
        << "the clipboard holds: " << juce::SystemClipboard::getTextFromClipboard().substring (0, 80);

    ASSERT_NO_FATAL_FAILURE (openSecond());
    auto& b = *second;
    click (b, b.keyOnScreen (72));
    input.chord ({ XK_Control_L }, XK_v);
    ASSERT_TRUE (waitFor ([&] { return b.processor().getKeySequence (72, 0).hasClip(); }));
    EXPECT_EQ (firstNote (b.processor().getKeySequence (72, 0)), 72);
    EXPECT_EQ (b.processor().getKeySequence (72, 0).events.size(), a.processor().getKeySequence (67, 0).events.size());
    EXPECT_EQ (probe (b.processor()).historyDepth(), 1u);
    runFor (settleMs);
    saveSnapshot (b.editor->createComponentSnapshot (b.editor->getLocalBounds()), "clip-pasted-other-instance.png");

    // Delete empties the selection in one undo step.
    ASSERT_EQ (b.keyboard().getSelectedKeys(), (std::set<int> { 72 }));
    input.key (XK_Delete);
    ASSERT_TRUE (waitFor ([&] { return ! b.processor().getKeySequence (72, 0).hasClip(); }));
    EXPECT_EQ (probe (b.processor()).historyDepth(), 2u);
}

TEST_F (ClipExchangeWindow, KeysLeaveAsAMidiFileAndFilesDroppedOnKeysBecomeClips)
{
    ASSERT_NO_FATAL_FAILURE (openFirst ({ { 62, phrase (62) }, { 65, phrase (70) } }));
    auto& a = *first;
    const auto exported = vexillo::platform::userTempFolder().getChildFile ("Vexillo_2_clips.mid");
    exported.deleteFile();

    // Another program's window below the editor that takes dropped files, as a host's track would.
    const juce::Rectangle<int> otherWindow { 300, 640, 400, 200 };
    vexillo::test::XdndPeerProcess other;
    ASSERT_TRUE (other.startTarget (otherWindow));
    ASSERT_TRUE (other.waitForLine ("READY", waitLimitMs));

    // Both keys selected, then dragged out of the window onto the other program.
    a.keyboard().setSelectedKeys ({ 62, 65 });
    dragKey (a, a.keyOnScreen (62), otherWindow.getCentre(), true);
    ASSERT_TRUE (waitFor ([&] { return other.hasLine ("POSITION"); }));
    EXPECT_TRUE (exported.existsAsFile());
    EXPECT_TRUE (a.editor->clipExchange().getClipDragOut().isActive());
    input.button (1, false);
    ASSERT_TRUE (other.waitForLine ("DONE", waitLimitMs));
    ASSERT_EQ (other.droppedFiles().size(), 1);
    EXPECT_EQ (juce::File (other.droppedFiles()[0]), exported);
    EXPECT_TRUE (waitFor ([&] { return ! a.editor->clipExchange().getClipDragOut().isActive(); })) << "the drag's end clears its state";
    EXPECT_TRUE (a.processor().getKeySequence (62, 0).hasClip()) << "the host copies; the keys keep their clips";

    // The file read back by JUCE: two tracks with the notes, the tempo and the key offsets.
    {
        juce::FileInputStream in (exported);
        juce::MidiFile file;
        ASSERT_TRUE (file.readFrom (in, true));
        ASSERT_EQ (file.getNumTracks(), 2);
        int strikes = 0;
        for (const auto* e : *file.getTrack (1))
            strikes += e->message.isNoteOn() ? 1 : 0;
        EXPECT_EQ (strikes, 4);
    }

    // The other program drops that file on key 40 of a second instance: two clips, three keys apart.
    ASSERT_NO_FATAL_FAILURE (openSecond());
    auto& b = *second;
    const auto dropPoint = b.keyOnScreen (40);
    vexillo::test::XdndPeerProcess dropper;
    ASSERT_TRUE (dropper.startDrop (exported, dropPoint));
    ASSERT_TRUE (dropper.waitForLine ("FINISHED accepted=1", waitLimitMs))
        << dropper.lines().joinIntoString (" | ");
    ASSERT_TRUE (waitFor ([&] { return b.processor().getKeySequence (43, 0).hasClip(); }));
    EXPECT_EQ (firstNote (b.processor().getKeySequence (40, 0)), 62);
    EXPECT_EQ (firstNote (b.processor().getKeySequence (43, 0)), 70);
    EXPECT_EQ (b.keyboard().getSelectedKeys(), (std::set<int> { 40, 43 }));
    runFor (settleMs);
    saveSnapshot (b.editor->createComponentSnapshot (b.editor->getLocalBounds()), "clip-file-dropped.png");
}

// Keys dragged out of the window and back: JUCE's X11 drag hands the pointer over this process's own
// windows to them as plain mouse events, so the drag's way back (the preview of the own file, the move onto
// another key) runs on those events. Proven on the window the keys came from, on a second window of the
// process, and after the drag has crossed another program's window on its way back.
TEST_F (ClipExchangeWindow, KeysDraggedOutComeBackOntoOtherKeysAndOntoASecondWindow)
{
    ASSERT_NO_FATAL_FAILURE (openFirst ({ { 60, phrase (60) }, { 64, phrase (64) } }));
    auto& a = *first;
    const auto& dragOut = a.editor->clipExchange().getClipDragOut();
    const juce::Point<int> nowhere { 1500, 250 }; // the screen beside the windows: no window there

    // Presses on a key, leaves the window until the drag-out runs, and comes back to land.
    auto dragOutAndBack = [&] (Instance& from, int key, juce::Point<int> via, juce::Point<int> land)
    {
        ASSERT_NO_FATAL_FAILURE (pressKeyAndMove (from, from.keyOnScreen (key), via));
        ASSERT_TRUE (waitFor ([&] { return from.editor->clipExchange().getClipDragOut().isActive(); })) << "the drag-out started";
        input.glide (via, land, 16);
        ASSERT_TRUE (waitFor ([&] { return juce::Desktop::getMousePosition() == land; }));
    };

    // Key 60 out and back onto key 67 of its own window: previewed as the key drag it came from, then
    // moved seven semitones up in one undo step, and the drag is over.
    dragOutAndBack (a, 60, nowhere, a.keyOnScreen (67));
    EXPECT_TRUE (waitFor ([&] { return a.keyboard().getModel().dropPreviewKeys == std::set<int> { 67 }; }))
        << "the own file previews as a key drag";
    saveSnapshot (a.editor->createComponentSnapshot (a.editor->getLocalBounds()), "drag-out-back-preview.png");
    input.button (1, false);
    ASSERT_TRUE (waitFor ([&] { return a.processor().getKeySequence (67, 0).hasClip(); }));
    EXPECT_FALSE (a.processor().getKeySequence (60, 0).hasClip());
    EXPECT_EQ (firstNote (a.processor().getKeySequence (67, 0)), 67);
    EXPECT_EQ (probe (a.processor()).historyDepth(), 1u);
    EXPECT_TRUE (waitFor ([&] { return ! dragOut.isActive(); }));
    EXPECT_TRUE (waitFor ([&] { return a.keyboard().getModel().dropPreviewKeys.empty(); }));

    // Key 64 out and onto key 40 of a second window of this process: it arrives there as a dropped file
    // (a copy, at its own pitch) and this window keeps its clip; the drag ends with the release.
    ASSERT_NO_FATAL_FAILURE (openSecond());
    auto& b = *second;
    dragOutAndBack (a, 64, nowhere, b.keyOnScreen (40));
    EXPECT_TRUE (waitFor ([&] { return b.keyboard().getModel().fileDropTargets == std::set<int> { 40 }; }))
        << "the second window previews the file ";
    saveSnapshot (b.editor->createComponentSnapshot (b.editor->getLocalBounds()), "drag-out-second-window-preview.png");
    input.button (1, false);
    ASSERT_TRUE (waitFor ([&] { return b.processor().getKeySequence (40, 0).hasClip(); }));
    EXPECT_EQ (firstNote (b.processor().getKeySequence (40, 0)), 64);
    EXPECT_EQ (b.keyboard().getSelectedKeys(), (std::set<int> { 40 }));
    EXPECT_TRUE (a.processor().getKeySequence (64, 0).hasClip());
    EXPECT_EQ (probe (a.processor()).historyDepth(), 1u);
    EXPECT_TRUE (waitFor ([&] { return ! dragOut.isActive(); })) << "the release over the second window ends the drag";

    // The system drag let the pointer go: a new drag-out starts. It crosses another program's window, which
    // takes part in the drag, and comes back onto key 62: one move, not a move and an import of the file.
    const juce::Rectangle<int> otherWindow { 1300, 80, 400, 300 };
    vexillo::test::XdndPeerProcess other;
    ASSERT_TRUE (other.startTarget (otherWindow));
    ASSERT_TRUE (other.waitForLine ("READY", waitLimitMs));
    dragOutAndBack (a, 67, otherWindow.getCentre(), a.keyOnScreen (62));
    const auto file = dragOut.draggedFile();
    EXPECT_TRUE (other.hasLine ("POSITION")) << other.lines().joinIntoString (" | ");
    ASSERT_TRUE (waitFor ([&] { return a.keyboard().getModel().dropPreviewKeys == std::set<int> { 62 }; }));
    input.button (1, false);
    ASSERT_TRUE (waitFor ([&] { return a.processor().getKeySequence (62, 0).hasClip(); }));
    ASSERT_TRUE (waitFor ([&] { return ! dragOut.isActive() && ! dragOut.isRepeatOfReturnedFile ({ file }); }))
        << "every delivery of the drop is through";
    EXPECT_FALSE (a.processor().getKeySequence (67, 0).hasClip());
    EXPECT_EQ (firstNote (a.processor().getKeySequence (62, 0)), 62) << "moved, not imported at its old pitch";
    EXPECT_EQ (probe (a.processor()).historyDepth(), 2u);
    EXPECT_FALSE (other.hasLine ("FILE")) << "the other program got nothing";

    // More ways back for the clip on key 64: onto a key left of it (a move down), onto the key it came
    // from (nothing happens) and a release outside every window (nothing happens either). Each drag ends.
    const juce::Point<int> clear { 1500, 900 }; // beside the windows and the other program's: no window there
    struct Way
    {
        const char* name;
        int from, land; // land < 0: let go at clear
        int clipAfter;  // the key holding the clip afterwards
        size_t undoSteps;
    };
    const Way ways[] { { "onto a key left of it", 64, 60, 60, 3u },
                       { "onto itself", 60, 60, 60, 3u },
                       { "outside every window", 60, -1, 60, 3u } };
    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.name);
        const auto land = way.land >= 0 ? a.keyOnScreen (way.land) : clear;
        ASSERT_NO_FATAL_FAILURE (dragOutAndBack (a, way.from, nowhere, land));
        input.button (1, false);
        ASSERT_TRUE (waitFor ([&] { return ! dragOut.isActive(); })) << "the release ends the drag";
        ASSERT_TRUE (waitFor ([&] { return probe (a.processor()).historyDepth() == way.undoSteps; }));
        EXPECT_TRUE (a.processor().getKeySequence (way.clipAfter, 0).hasClip());
        EXPECT_EQ (firstNote (a.processor().getKeySequence (way.clipAfter, 0)), way.clipAfter);
        if (way.from != way.clipAfter)
        {
            EXPECT_FALSE (a.processor().getKeySequence (way.from, 0).hasClip());
        }
        EXPECT_TRUE (a.processor().getKeySequence (62, 0).hasClip()) << "the other clip stays";
        EXPECT_EQ (probe (a.processor()).historyDepth(), way.undoSteps);
    }
    EXPECT_FALSE (other.hasLine ("FILE")) << "the other program got nothing";
}

// A key dragged out while the last drag-out still ends (the program it was dropped on has the file but has not
// yet answered, as a host importing it may take its time) starts its own drag-out once that one has ended,
// with the pointer resting outside meanwhile, and lands where it is let go. A quick hand meets this on a
// busy machine too, where the end of a drag dropped back on the window comes through the display late.
TEST_F (ClipExchangeWindow, AKeyDraggedOutWhileTheLastDragOutEndsStartsItsOwnOnceThatOneHasEnded)
{
    ASSERT_NO_FATAL_FAILURE (openFirst ({ { 60, phrase (60) }, { 64, phrase (64) } }));
    auto& a = *first;
    const auto& dragOut = a.editor->clipExchange().getClipDragOut();
    const juce::Rectangle<int> otherWindow { 1300, 80, 400, 300 };
    const juce::Point<int> clear { 1500, 900 }; // beside the windows and the other program's: no window there
    vexillo::test::XdndPeerProcess other;
    ASSERT_TRUE (other.startTarget (otherWindow, true));
    ASSERT_TRUE (other.waitForLine ("READY", waitLimitMs));

    // Key 60 onto the other program, which takes the file and holds its answer.
    ASSERT_NO_FATAL_FAILURE (pressKeyAndMove (a, a.keyOnScreen (60), otherWindow.getCentre()));
    ASSERT_TRUE (waitFor ([&] { return dragOut.isActive(); })) << "the first drag-out started";
    ASSERT_TRUE (other.waitForLine ("POSITION", waitLimitMs));
    input.button (1, false);
    ASSERT_TRUE (other.waitForLine ("HOLDING", waitLimitMs)) << other.lines().joinIntoString (" | ");
    ASSERT_TRUE (waitFor ([&] { return dragOut.isEnding(); })) << "the release is through, the system drag runs on";

    // Key 64 out beside the windows, where the pointer rests until the other program has answered.
    ASSERT_NO_FATAL_FAILURE (pressKeyAndMove (a, a.keyOnScreen (64), clear));
    ASSERT_TRUE (waitFor ([&] { return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt() == clear; }))
        << "the window has the pointer outside";
    EXPECT_EQ (dragOut.draggedKeys(), (std::set<int> { 60 })) << "no second drag while the first runs";
    ASSERT_TRUE (other.releaseHeldFinish());
    ASSERT_TRUE (other.waitForLine ("DONE", waitLimitMs));
    ASSERT_TRUE (waitFor ([&] { return dragOut.isActive() && dragOut.draggedKeys() == std::set<int> { 64 }; }))
        << "key 64's drag-out started once the first had ended";

    // Back onto key 67 and let go: key 64's clip moves there; the other program keeps its copy of key 60's.
    input.glide (clear, a.keyOnScreen (67), 16);
    ASSERT_TRUE (waitFor ([&] { return a.keyboard().getModel().dropPreviewKeys == std::set<int> { 67 }; }));
    input.button (1, false);
    ASSERT_TRUE (waitFor ([&] { return a.processor().getKeySequence (67, 0).hasClip(); }));
    ASSERT_TRUE (waitFor ([&] { return ! dragOut.isActive(); }));
    EXPECT_FALSE (a.processor().getKeySequence (64, 0).hasClip());
    EXPECT_EQ (firstNote (a.processor().getKeySequence (67, 0)), 67);
    EXPECT_TRUE (a.processor().getKeySequence (60, 0).hasClip());
    EXPECT_EQ (other.droppedFiles().size(), 1);
}

// A key dragged out, let go, and at once another key pressed and dragged out: on a busy machine the window
// reads the release, the new press and its way out in one go, before the release's own report (a message
// behind them) has ended the first drag-out, and with the pointer already gone from where it was let go.
// The first lands where it was let go (outside every window: nothing; back on its own key: nothing; on
// another key: moved there), and the new key's drag-out starts once the first has ended and lands where
// it is let go.
TEST_F (ClipExchangeWindow, AKeyDraggedOutBeforeTheLastReleaseIsReportedStartsItsOwnDragOut)
{
    const juce::Point<int> nowhere { 1500, 250 }; // the screen beside the window: no window there
    struct Way
    {
        const char* name;
        int land;       // the key the first drag is let go on; -1: outside every window
        int firstAfter; // the key holding the first clip afterwards
        size_t undoSteps;
    };
    const Way ways[] { { "let go outside", -1, 60, 1u }, { "let go on its own key", 60, 60, 1u }, { "let go on another key", 67, 67, 2u } };
    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.name);
        ASSERT_NO_FATAL_FAILURE (openFirst ({ { 60, phrase (60) }, { 64, phrase (64) } }));
        auto& a = *first;
        const auto& dragOut = a.editor->clipExchange().getClipDragOut();

        ASSERT_NO_FATAL_FAILURE (pressKeyAndMove (a, a.keyOnScreen (60), nowhere));
        ASSERT_TRUE (waitFor ([&] { return dragOut.isActive(); })) << "the first drag-out started";
        if (way.land >= 0)
        {
            input.glide (nowhere, a.keyOnScreen (way.land), 16);
            ASSERT_TRUE (waitFor ([&] { return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt() == a.keyOnScreen (way.land); }))
                << "the window has the pointer back over the key";
        }

        // Let go, press key 64 and leave the window, all before the window reads any of it.
        input.button (1, false);
        input.moveTo (a.keyOnScreen (64));
        input.button (1, true);
        constexpr int steps = 16;
        for (int i = 1; i <= steps; ++i)
            input.moveTo (a.keyOnScreen (64) + (nowhere - a.keyOnScreen (64)) * i / steps);
        input.sync();
        ASSERT_TRUE (waitFor ([&] { return dragOut.isActive() && dragOut.draggedKeys() == std::set<int> { 64 }; }))
            << "key 64's drag-out started once the first had ended";
        EXPECT_TRUE (a.processor().getKeySequence (way.firstAfter, 0).hasClip()) << "the first landed where it was let go";

        // Back onto key 71 and let go: key 64's clip moves there.
        input.glide (nowhere, a.keyOnScreen (71), 16);
        ASSERT_TRUE (waitFor ([&] { return a.keyboard().getModel().dropPreviewKeys == std::set<int> { 71 }; }));
        input.button (1, false);
        ASSERT_TRUE (waitFor ([&] { return a.processor().getKeySequence (71, 0).hasClip(); }));
        ASSERT_TRUE (waitFor ([&] { return ! dragOut.isActive(); }));
        EXPECT_FALSE (a.processor().getKeySequence (64, 0).hasClip());
        EXPECT_EQ (firstNote (a.processor().getKeySequence (way.firstAfter, 0)), way.firstAfter);
        EXPECT_EQ (firstNote (a.processor().getKeySequence (71, 0)), 71);
        EXPECT_EQ (probe (a.processor()).historyDepth(), way.undoSteps);
        if (way.land == 67)
        {
            runFor (settleMs);
            saveSnapshot (a.editor->createComponentSnapshot (a.editor->getLocalBounds()), "late-release-landed.png");
            saveSnapshot (a.editor->createComponentSnapshot (a.editor->getLocalBounds(), true, 2.0f), "late-release-landed-2x.png");
        }
        first.reset();
    }
}

// A Ctrl copy dragged out of the window and back onto another key stays a copy when Ctrl is let go
// together with the button: the drop takes the modifiers the release was made with, as the in-window drag
// does, not those of the moment the queued drop is handled (by then the key's release has been read).
TEST_F (ClipExchangeWindow, ACtrlCopyDraggedOutAndBackStaysACopyWhenCtrlIsLetGoWithTheButton)
{
    ASSERT_NO_FATAL_FAILURE (openFirst ({ { 60, phrase (60) } }));
    auto& a = *first;
    const auto& dragOut = a.editor->clipExchange().getClipDragOut();
    const juce::Point<int> nowhere { 1500, 250 }; // the screen beside the window: no window there

    // The window takes the keys typed (its first click gave it the focus), so it reads Ctrl's release as
    // the user makes it. No click on the key before the press: the two would make a double click.
    a.editor->toFront (true);
    ASSERT_TRUE (waitFor ([&] { return input.keyboardFocusIsAt (a.keyOnScreen (60)); }));
    bool ctrlHeld = true;
    input.hold (XK_Control_L, true);
    const juce::ScopeGuard letGoOfCtrl { [&] { if (ctrlHeld) input.hold (XK_Control_L, false); } };
    ASSERT_TRUE (waitFor ([] { return juce::ModifierKeys::currentModifiers.isCtrlDown(); }));

    ASSERT_NO_FATAL_FAILURE (pressKeyAndMove (a, a.keyOnScreen (60), nowhere));
    ASSERT_TRUE (waitFor ([&] { return dragOut.isActive(); })) << "the drag-out started";
    input.glide (nowhere, a.keyOnScreen (67), 16);
    ASSERT_TRUE (waitFor ([&] { return a.keyboard().getModel().dropPreviewKeys == std::set<int> { 67 }; }))
        << "the own file previews as a key drag";
    EXPECT_TRUE (a.keyboard().getModel().previewCopy) << "previewed as a copy";

    input.releaseButtonThenKey (1, XK_Control_L);
    ctrlHeld = false;
    ASSERT_TRUE (waitFor ([&] { return a.processor().getKeySequence (67, 0).hasClip(); }));
    ASSERT_TRUE (waitFor ([&] { return ! dragOut.isActive(); }));
    EXPECT_TRUE (a.processor().getKeySequence (60, 0).hasClip()) << "the source key keeps its clip";
    EXPECT_EQ (firstNote (a.processor().getKeySequence (60, 0)), 60);
    EXPECT_EQ (firstNote (a.processor().getKeySequence (67, 0)), 67);
    EXPECT_EQ (probe (a.processor()).historyDepth(), 1u);
}
