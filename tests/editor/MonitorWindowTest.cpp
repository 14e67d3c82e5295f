// The monitor in the real editor window on an X display: notes played through the processor reach the
// strip, the trash button lights up under the real pointer and clears on a click, and dragging the strip
// out hands "Vexillo_Monitor.mid" through X drag and drop to another program's window. Snapshots are kept
// as build artefacts.

#include "editor/PluginEditor.h"
#include "support/EngineProbe.h"
#include "platform/TempFolder.h"
#include "plugin/PluginProcessor.h"
#include "support/EngineHarness.h"
#include "support/TempDocuments.h"

#include <gtest/gtest.h>

#include "support/Hover.h"
#include "support/PointerSeen.h"
#include "support/XTestInput.h"
#include "support/XdndPeer.h"

namespace
{
using vexillo::test::hover;
using vexillo::test::runFor;
using vexillo::test::saveSnapshot;
using vexillo::test::waitFor;
constexpr int waitLimitMs = 10000; // generous: the machine may be busy with other builds
constexpr int settleMs = 150;
const juce::Point<int> editorOrigin { 40, 40 };

// The editor on the desktop over a processor driven as a host drives it, with the real pointer.
struct MonitorWindow : public testing::Test
{
    vexillo::test::TempDocuments documents;
    vexillo::test::EngineHarness host;
    PluginEditor editor { host.processor() };
    vexillo::test::XTestInput input;

    void SetUp() override
    {
        editor.setTopLeftPosition (editorOrigin);
        editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor.setVisible (true);
        runFor (settleMs);
    }

    void TearDown() override { input.button (1, false); }

    MidiMonitor& monitor() { return *editor.getMidiMonitor(); }
    FigmaElement& trash() { return *editor.getRenderer()->findElement ("trash"); }

    juce::Point<int> onScreen (juce::Component& c, juce::Point<int> local) { return c.localPointToGlobal (local); }

    // Plays a phrase into the processor (chords on channel 1 under the pedal, a line on channel 2, a held
    // note on channel 3), clear of the modifier octave 48..59, and lets the processor's timer move what
    // went out into the monitor history.
    void playPhrase()
    {
        const int chords[3][3] = { { 60, 64, 67 }, { 62, 65, 69 }, { 64, 67, 71 } };
        const auto at = [&] (double ms) { return host.position() + host.samplesForMs (ms); };
        host.controller (at (0), 64, 127);
        for (int c = 0; c < 3; ++c)
        {
            for (const int n : chords[c])
            {
                host.noteOn (at (c * 700.0), n, 90);
                host.noteOff (at (c * 700.0 + 600.0), n);
            }
            host.noteOn (at (c * 700.0 + 350.0), 36 + 2 * c, 110, 2);
            host.noteOff (at (c * 700.0 + 550.0), 36 + 2 * c, 2);
        }
        host.controller (at (2000), 64, 0);
        host.noteOn (at (2100), 72, 127, 3); // still held
        host.runMs (2300);
        runFor (settleMs);
    }
};
} // namespace

TEST_F (MonitorWindow, PlayedNotesShowAndTheTrashLightsAndClears)
{
    if (! input.isAvailable())
        GTEST_SKIP() << input.unavailableReason();

    playPhrase();
    ASSERT_TRUE (waitFor ([&] { return monitor().holdsNotes() && monitor().getShownNotes().size() >= 12; }));
    EXPECT_FALSE (monitor().getShownSustainSpans().empty());
    // The range follows the notes from 36 to 72 towards 34..74.
    ASSERT_TRUE (waitFor ([&] {
        return std::abs (monitor().getLowNote() - 34.0f) < 0.1f && std::abs (monitor().getHighNote() - 74.0f) < 0.1f;
    }));

    // The pointer away from the strip: the trash button rests faint.
    input.moveTo (onScreen (editor, { 600, 300 }));
    ASSERT_TRUE (waitFor ([&] { return editor.getTrashOpacity() == 0.12f; }));
    saveSnapshot (editor.createComponentSnapshot (editor.getLocalBounds()), "monitor-window-notes.png");

    // Over the strip with notes in it: the button fades fully in.
    input.glide (onScreen (editor, { 600, 300 }), onScreen (monitor(), { 60, 17 }));
    ASSERT_TRUE (waitFor ([&] { return editor.getTrashOpacity() == 1.0f; }));
    EXPECT_EQ (monitor().getMouseCursor(), juce::MouseCursor (juce::MouseCursor::DraggingHandCursor));
    auto closeUp = editor.createComponentSnapshot (monitor().getBounds().expanded (12));
    saveSnapshot (closeUp.rescaled (closeUp.getWidth() * 4, closeUp.getHeight() * 4, juce::Graphics::lowResamplingQuality),
                  "monitor-window-strip-x4.png");

    // Pressed on the button and slid off before the release: nothing is cleared.
    const auto trashCentre = onScreen (trash(), trash().getLocalBounds().getCentre());
    ASSERT_TRUE (hover (input, trash(), onScreen (monitor(), { 60, 17 }), trashCentre));
    input.button (1, true);
    ASSERT_TRUE (waitFor ([&] { return trash().isMouseButtonDown(); }));
    input.glide (trashCentre, trashCentre + juce::Point<int> (0, 30));
    input.button (1, false);
    ASSERT_TRUE (waitFor ([&] { return ! trash().isMouseButtonDown(); }));
    runFor (settleMs);
    EXPECT_FALSE (host.processor().getMonitorHistory().notes.empty());

    // A click on it clears the history; over the now empty strip the button rests at half.
    ASSERT_TRUE (hover (input, trash(), trashCentre + juce::Point<int> (0, 30), trashCentre));
    input.click();
    ASSERT_TRUE (waitFor ([&] { return host.processor().getMonitorHistory().notes.empty(); }));
    EXPECT_TRUE (waitFor ([&] { return editor.getTrashOpacity() == 0.5f; }));
    EXPECT_FALSE (monitor().holdsNotes());
    EXPECT_GE (monitor().lastDrawnMs, 0.0); // the next tick drew the empty strip once
    saveSnapshot (editor.createComponentSnapshot (editor.getLocalBounds()), "monitor-window-cleared.png");
}

TEST_F (MonitorWindow, DraggingTheStripOutHandsItsFileToAnotherWindow)
{
    if (! input.isAvailable())
        GTEST_SKIP() << input.unavailableReason();

    const auto exported = vexillo::platform::userTempFolder().getChildFile ("Vexillo_Monitor.mid");
    exported.deleteFile();

    // Another program's window below the editor that takes dropped files, as a host's track would.
    const juce::Rectangle<int> otherWindow { 300, 640, 400, 200 };
    vexillo::test::XdndPeerProcess other;
    ASSERT_TRUE (other.startTarget (otherWindow));
    ASSERT_TRUE (other.waitForLine ("READY", waitLimitMs));

    // An empty strip offers nothing to drag.
    const auto start = onScreen (monitor(), { 100, 17 });
    input.moveTo (start);
    ASSERT_TRUE (vexillo::test::waitForHover (input, monitor()));
    {
        const vexillo::test::PointerSeen seen (editor);
        input.button (1, true);
        input.glide (start, start + juce::Point<int> (0, 40));
        input.button (1, false);
        ASSERT_TRUE (waitFor ([&] { return seen.releases > 0; })) << "the window handled the release";
    }
    EXPECT_FALSE (exported.exists());

    host.playHead().bpm = 100.0;
    playPhrase();
    ASSERT_TRUE (waitFor ([&] { return monitor().holdsNotes(); }));
    const auto notesInHistory = (int) host.processor().getMonitorHistory().notes.size();

    ASSERT_TRUE (hover (input, monitor(), start + juce::Point<int> (0, 40), start));
    input.button (1, true);
    ASSERT_TRUE (waitFor ([&] { return monitor().isMouseButtonDown(); }));
    // Four pixels start nothing (once the window has seen them); the fifth starts the export and the system drag.
    {
        const vexillo::test::PointerSeen seen (editor);
        const auto fourth = start + juce::Point<int> (4, 0);
        input.glide (start, fourth, 4, [&] (juce::Point<int> p) { return seen.at == p; });
        ASSERT_TRUE (waitFor ([&] { return seen.at == fourth; }));
    }
    EXPECT_FALSE (exported.exists());
    const auto target = otherWindow.getCentre();
    input.glide (start + juce::Point<int> (4, 0), target, 24);
    ASSERT_TRUE (waitFor ([&] { return other.hasLine ("POSITION"); }));
    EXPECT_TRUE (exported.existsAsFile());
    input.button (1, false);
    ASSERT_TRUE (other.waitForLine ("DONE", waitLimitMs));

    const auto dropped = other.droppedFiles();
    ASSERT_EQ (dropped.size(), 1);
    EXPECT_EQ (juce::File (dropped[0]), exported);

    juce::FileInputStream in (exported);
    juce::MidiFile file;
    ASSERT_TRUE (file.readFrom (in, true));
    ASSERT_EQ (file.getNumTracks(), 1);
    int strikes = 0, pedals = 0;
    for (const auto* e : *file.getTrack (0))
    {
        strikes += e->message.isNoteOn() ? 1 : 0;
        pedals += e->message.isSustainPedalOn() ? 1 : 0;
    }
    EXPECT_EQ (strikes, notesInHistory);
    EXPECT_EQ (pedals, 3); // one pedal span on each of the three channels used
    juce::MidiMessageSequence tempos;
    file.findAllTempoEvents (tempos);
    ASSERT_EQ (tempos.getNumEvents(), 1);
    EXPECT_NEAR (tempos.getEventPointer (0)->message.getTempoSecondsPerQuarterNote(), 0.6, 1e-6);
}
