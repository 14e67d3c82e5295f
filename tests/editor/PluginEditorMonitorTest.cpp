// The monitor in the editor without a display: its mounting over the layout, the timer's steps that feed
// it, the trash button's release rule and the export's file.

#include "editor/PluginEditor.h"
#include "support/EngineProbe.h"
#include "exchange/MonitorMidiFile.h"
#include "platform/TempFolder.h"
#include "plugin/PluginProcessor.h"
#include "support/DesignRenaming.h"
#include "support/TempDocuments.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
using vexillo::test::designRenaming;

// Builds a release with no buttons or modifiers held, pressed where it is released and not marked
// as dragged, so the trash's onMouseUp can be called directly at any local point without a window
// or a real pointer.
juce::MouseEvent releaseOn (juce::Component& component, juce::Point<float> at)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &component, &component, now, at, now, 1, false);
}

// Each test gets its own documents folder and a fresh processor; notes reach the monitor by being
// pushed straight into its history through the probe, not by playing the engine.
struct PluginEditorMonitor : public testing::Test
{
    vexillo::test::TempDocuments documents;
    PluginProcessor processor;

    // Velocity is always 100; an endMs of -1, as in the export test, still writes a note-on for
    // that note.
    void addNote (double startMs, double endMs, int note, int channel = 1)
    {
        probe (processor).monitorHistory().notes.push_back ({ startMs, endMs, note, 100, channel });
    }

    // Runs the editor's timer steps synchronously, so a test decides exactly how many steps have
    // passed before it checks the monitor.
    void tick (PluginEditor& editor, int count)
    {
        for (int i = 0; i < count; ++i)
            editor.timerCallback();
    }
};
} // namespace

TEST_F (PluginEditorMonitor, MountedOverTheLayoutElementWithItsLook)
{
    PluginEditor editor (processor);
    auto* renderer = editor.getRenderer();
    auto* monitor = editor.getMidiMonitor();
    ASSERT_NE (monitor, nullptr);

    auto* place = renderer->findElement ("monitor");
    ASSERT_NE (place, nullptr);
    // The layout element only marks the place: it is hidden, and the monitor, a child of the root,
    // takes its bounds instead.
    EXPECT_FALSE (place->isVisible());
    EXPECT_EQ (monitor->getParentComponent(), &renderer->rootComponent);
    EXPECT_TRUE (monitor->isVisible());
    EXPECT_EQ (monitor->getBounds(), juce::Rectangle<int> (836, 9, 250, 34));
    // -1 means nothing drawn yet; the trash clear puts the same value back.
    EXPECT_EQ (monitor->lastDrawnMs, -1.0);
    EXPECT_EQ (monitor->getLowNote(), 48.0f);
    EXPECT_EQ (monitor->getHighNote(), 72.0f);
    EXPECT_FALSE (monitor->showsDragCursor());

    // The trash button sits in front of the monitor, faint, and takes its clicks itself.
    auto* trash = renderer->findElement ("trash");
    ASSERT_NE (trash, nullptr);
    auto& root = renderer->rootComponent;
    // A higher child index paints later, so the trash draws over the monitor and is hit first
    // under the pointer.
    EXPECT_GT (root.getIndexOfChildComponent (trash), root.getIndexOfChildComponent (monitor));
    EXPECT_NEAR (trash->getAlpha(), 0.12f, 1.0f / 255.0f); // kept as a byte
    EXPECT_FLOAT_EQ (editor.getTrashOpacity(), 0.12f);
    EXPECT_EQ (trash->svgFrames.size(), 1u);
    // self starts false so the check proves the getter wrote true into it.
    bool self = false, children = true;
    trash->getInterceptsMouseClicks (self, children);
    EXPECT_TRUE (self);
    EXPECT_FALSE (children);
    EXPECT_TRUE (trash->onMouseUp != nullptr);
    EXPECT_TRUE (monitor->onDragOut != nullptr);

    // The strip draws the layout's background and border colours (the design's #0a1016 and #223142).
    const auto shot = monitor->createComponentSnapshot (monitor->getLocalBounds());
    // The centre pixel of the 250 x 34 strip is compared with alpha forced to 255, so only its
    // colour counts.
    EXPECT_EQ (shot.getPixelAt (125, 17).withAlpha ((juce::uint8) 255), juce::Colour (0xff0a1016));
    const auto edge = shot.getPixelAt (125, 0);
    // The border #223142 has blue 0x42 and the background only 0x16, so blue above 0x30 on the top
    // row shows the border drew there.
    EXPECT_GT (edge.getBlue(), 0x30);
}

TEST_F (PluginEditorMonitor, WithoutTheElementThereIsNoMonitorAndTheTimerStepsRest)
{
    PluginEditor editor (processor, designRenaming ({ { "\"name\": \"monitor\"", "\"name\": \"monitor_gone\"" } }));
    EXPECT_EQ (editor.getMidiMonitor(), nullptr);

    auto* trash = editor.getRenderer()->findElement ("trash");
    ASSERT_NE (trash, nullptr);
    // With no monitor the trash gets no handler; the timer steps then leave its opacity at 0.12
    // and the history untouched.
    EXPECT_TRUE (trash->onMouseUp == nullptr); // no monitor: no trash wiring
    addNote (0, 100, 60);
    tick (editor, 4);
    EXPECT_FLOAT_EQ (editor.getTrashOpacity(), 0.12f);
    EXPECT_EQ (processor.getMonitorHistory().notes.size(), 1u);
}

TEST_F (PluginEditorMonitor, WithoutTrashTheMonitorStillWorks)
{
    PluginEditor editor (processor, designRenaming ({ { "\"name\": \"trash\"", "\"name\": \"trash_gone\"" } }));
    ASSERT_NE (editor.getMidiMonitor(), nullptr);
    addNote (0, 100, 60);
    // A latest time of 200 ms puts the note (0..100 ms) inside the strip, so two ticks load it.
    probe (processor).monitorHistory().latestMs = 200;
    tick (editor, 2);
    EXPECT_TRUE (editor.getMidiMonitor()->holdsNotes());
}

TEST_F (PluginEditorMonitor, TimerFollowsTheVisibleNotesAndKeepsTheLastDrawnTime)
{
    PluginEditor editor (processor);
    auto& monitor = *editor.getMidiMonitor();

    // Empty history: the first tick records its time once; later ticks leave it.
    probe (processor).monitorHistory().latestMs = 500;
    // With an empty history only the first tick writes the time: 500 stays even after the latest
    // time moves to 900.
    tick (editor, 1);
    EXPECT_EQ (monitor.lastDrawnMs, 500.0);
    probe (processor).monitorHistory().latestMs = 900;
    tick (editor, 1);
    EXPECT_EQ (monitor.lastDrawnMs, 500.0);

    // A note high up pulls the range towards two octaves around it, 15 % of the way per tick.
    addNote (800, 950, 96);
    probe (processor).monitorHistory().latestMs = 1000;
    tick (editor, 1);
    EXPECT_EQ (monitor.lastDrawnMs, 1000.0);
    // A note at 96 aims the range at 84..108, an octave either side; one tick closes 15 % of each
    // gap: low 48 + 36 x 0.15 = 53.4, high 72 + 5.4 = 77.4.
    EXPECT_NEAR (monitor.getLowNote(), 48.0f + (84.0f - 48.0f) * 0.15f, 1e-4);
    EXPECT_NEAR (monitor.getHighNote(), 72.0f + (108.0f - 72.0f) * 0.15f, 1e-4);
    EXPECT_TRUE (monitor.showsDragCursor());
    // After 120 more ticks the gap left is 36 x 0.85^121, far below 0.01.
    tick (editor, 120);
    EXPECT_NEAR (monitor.getLowNote(), 84.0f, 0.01);
    EXPECT_NEAR (monitor.getHighNote(), 108.0f, 0.01);

    // Once the note has scrolled out of the strip the range stays where it is.
    probe (processor).monitorHistory().latestMs = 60000;
    tick (editor, 5);
    EXPECT_NEAR (monitor.getLowNote(), 84.0f, 0.01);
    EXPECT_EQ (monitor.lastDrawnMs, 60000.0);
}

TEST_F (PluginEditorMonitor, TrashClearsOnlyOnAReleaseOverIt)
{
    PluginEditor editor (processor);
    auto* trash = editor.getRenderer()->findElement ("trash");
    ASSERT_NE (trash, nullptr);
    auto& monitor = *editor.getMidiMonitor();

    addNote (0, 100, 60);
    probe (processor).monitorHistory().sustainSpans.push_back ({ 0, 50, 127 });
    probe (processor).monitorHistory().latestMs = 200;
    tick (editor, 1);
    ASSERT_TRUE (monitor.showsDragCursor());

    // Releases to the left, above, at x = 14, at y = 14 and far away must not clear; the release
    // at (13.5, 0) below must, so the right and bottom edges count as outside.
    const juce::Point<float> outside[] = { { -1, 5 }, { 5, -0.25f }, { 14, 5 }, { 5, 14 }, { 40, 40 } };
    for (const auto at : outside)
    {
        trash->onMouseUp (trash, releaseOn (*trash, at));
        EXPECT_EQ (processor.getMonitorHistory().notes.size(), 1u) << at.toString();
    }

    // One release clears the notes and the sustain spans and resets the monitor to its first
    // state: no drawn time, nothing shown, no drag cursor.
    trash->onMouseUp (trash, releaseOn (*trash, { 13.5f, 0 }));
    EXPECT_TRUE (processor.getMonitorHistory().notes.empty());
    EXPECT_TRUE (processor.getMonitorHistory().sustainSpans.empty());
    EXPECT_EQ (monitor.lastDrawnMs, -1.0);
    EXPECT_FALSE (monitor.holdsNotes());
    EXPECT_FALSE (monitor.showsDragCursor());
    EXPECT_TRUE (monitor.getShownNotes().empty());
}

TEST_F (PluginEditorMonitor, DragOutWritesTheHistoryAtTheHostTempo)
{
    PluginEditor editor (processor);
    // The export always goes to this fixed name in the user's temp folder; it is deleted first so
    // the existence checks below mean something.
    const auto target = vexillo::platform::userTempFolder().getChildFile ("Vexillo_Monitor.mid");
    target.deleteFile();

    // Nothing to export: no file.
    editor.getMidiMonitor()->onDragOut();
    EXPECT_FALSE (target.exists());

    // At 90 bpm the second note, 1000 ms after the first, lies 1.5 beats later; its expected tick
    // 1440 is 1.5 x 960, and the first note lands on tick 0.
    probe (processor).publication().tempo.store (90.0);
    addNote (4000, 4500, 60);
    addNote (5000, -1, 67, 3);
    probe (processor).monitorHistory().latestMs = 5500;
    // Without a window the drag itself cannot start; the file is written first all the same.
    editor.getMidiMonitor()->onDragOut();
    ASSERT_TRUE (target.existsAsFile());

    juce::FileInputStream in (target);
    juce::MidiFile file;
    ASSERT_TRUE (file.readFrom (in, true));
    ASSERT_EQ (file.getNumTracks(), 1);
    const auto* track = file.getTrack (0);
    std::vector<std::pair<int, int>> strikes; // (tick, note)
    for (const auto* e : *track)
        if (e->message.isNoteOn())
            strikes.push_back ({ juce::roundToInt (e->message.getTimeStamp()), e->message.getNoteNumber() });
    EXPECT_EQ (strikes, (std::vector<std::pair<int, int>> { { 0, 60 }, { 1440, 67 } }));
    // Removed again so the next run starts without the file.
    target.deleteFile();
}
