// The MIDI monitor in the window: mounted over the layout's "monitor" element, fed from the processor's
// monitor history on every tick, cleared by the trash button and dragged out as a MIDI file. Message
// thread only; the history is written by the processor's timer on the same thread, so it is read and
// cleared here without a lock.

#include "editor/PluginEditor.h"

#include "exchange/MonitorMidiFile.h"
#include "platform/TempFolder.h"
#include "plugin/PluginProcessor.h"

namespace
{
constexpr const char* monitorElementName = "monitor";
constexpr const char* trashElementName = "trash";
constexpr const char* trashImageFile = "trash.svg";
} // namespace

void PluginEditor::mountMidiMonitor()
{
    midiMonitor.reset();
    if (renderer == nullptr)
        return;
    auto* place = renderer->findElement (monitorElementName);
    if (place == nullptr)
        return;

    midiMonitor = std::make_unique<MidiMonitor>();
    auto& monitor = *midiMonitor;
    monitor.lastDrawnMs = -1.0;

    monitor.setNoteColour (renderer->noteEditor.note);
    if (place->fill.getAlpha() != 0)
        monitor.setFillColour (place->fill);
    if (place->stroke.getAlpha() != 0)
        monitor.setStrokeColour (place->stroke);
    monitor.setStrokeWidth (place->strokeWeight > 0.0f ? place->strokeWeight : 0.0f);

    monitor.onDragOut = [this] { exportMonitorAsDrag(); };

    auto& root = renderer->rootComponent;
    monitor.setBounds (root.getLocalArea (place->getParentComponent(), place->getBounds()));
    root.addAndMakeVisible (monitor);
    place->setVisible (false);

    monitor.showHistory (processor.getMonitorHistory());
    monitor.updateMouseCursor();

    if (auto* trash = renderer->findElement (trashElementName))
    {
        trash->svgFrames = renderer->loadSvgFrames (trashImageFile, 1);
        trash->setInterceptsMouseClicks (true, false);
        trash->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        trash->onMouseUp = [this] (FigmaElement* element, const juce::MouseEvent& e) {
            clearMonitorOnRelease (*element, e);
        };
        trashAlpha = trashOpacityIdle;
        trash->setAlpha (trashAlpha);
        trash->toFront (false);
    }
}

void PluginEditor::clearMonitorOnRelease (FigmaElement& trash, const juce::MouseEvent& e)
{
    if (midiMonitor == nullptr)
        return;
    // A press that slides off the button before the release is a change of mind.
    const auto at = e.getEventRelativeTo (&trash).position;
    if (! trash.getLocalBounds().toFloat().contains (at))
        return;

    processor.clearMonitorHistory();
    midiMonitor->lastDrawnMs = -1.0;
    midiMonitor->showHistory (processor.getMonitorHistory());
    midiMonitor->updateMouseCursor();
    midiMonitor->repaint();
}

void PluginEditor::exportMonitorAsDrag()
{
    if (midiMonitor == nullptr)
        return;

    const auto file = vexillo::exchange::writeMonitorExport (processor.getMonitorHistory(),
                                                             processor.published().tempo.load(),
                                                             vexillo::platform::userTempFolder());
    if (file == juce::File() || midiMonitor->getPeer() == nullptr)
        return; // an editor that is not on screen has no pointer to drag with

    // The receiver copies the file; it stays in the temporary folder and the next export replaces it.
    juce::DragAndDropContainer::performExternalDragDropOfFiles ({ file.getFullPathName() }, false, midiMonitor.get());
}

//==================================================================================================
// Timer steps

void PluginEditor::updateMonitorRange()
{
    if (midiMonitor == nullptr)
        return;

    const auto& history = processor.getMonitorHistory();
    midiMonitor->showHistory (history); // copies what the strip shows, repaints on change, picks the cursor
    midiMonitor->followVisiblePitches();

    if (! history.notes.empty() || ! history.sustainSpans.empty() || midiMonitor->lastDrawnMs < 0.0)
        midiMonitor->lastDrawnMs = history.latestMs;
}

void PluginEditor::updateTrashOpacity()
{
    if (midiMonitor == nullptr || renderer == nullptr)
        return;
    auto* trash = renderer->findElement (trashElementName);
    if (trash == nullptr)
        return;

    // Whether the pointer is over the strip, from the component JUCE last saw under the main pointer. A live
    // pointer query on every tick would read X events into Xlib's queue behind the event loop's back, where
    // key presses wait until some other traffic arrives.
    auto* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
    const bool over = under != nullptr && (under == midiMonitor.get() || under == trash);
    const float target = trashOpacityTarget (over, ! processor.getMonitorHistory().notes.empty());
    if (target == trashAlpha)
        return;

    trashAlpha = nextTrashOpacity (trashAlpha, target);
    trash->setAlpha (trashAlpha);
}
