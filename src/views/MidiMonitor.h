#pragma once

#include "processor/MonitorHistory.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// The drag-out gesture of one press on the monitor: armed when the press found notes to export, started
// once the pointer has moved thresholdPx away from the press (whole pixels, truncated).
struct MonitorDragGesture
{
    static constexpr int thresholdPx = 5;

    bool armed = false;
    bool started = false;
    juce::Point<int> pressPosition;

    void press (juce::Point<int> at, bool historyHoldsNotes) noexcept;

    // True exactly once per press: when the drag-out starts.
    bool moveTo (juce::Point<int> at) noexcept;

    void release() noexcept;
};

// The strip that shows the notes the plug-in recently sent out as a roll scrolling from right to left,
// with the sustain pedal as light bands, in channel colours. It holds a copy of the part of the processor's
// monitor history its width shows, fed by the editor's refresh; it never reaches the processor. Dragging
// it reports onDragOut; the export itself is the editor's. Message thread.
class MidiMonitor : public juce::Component
{
public:
    // Called once per press when a drag-out starts on a monitor that shows a history holding notes.
    std::function<void()> onDragOut;

    // History time of the last repaint the editor's refresh asked for; -1 before the first one and after
    // the history was cleared.
    double lastDrawnMs = -1.0;

    MidiMonitor();
    ~MidiMonitor() override;

    // Copies from the history the notes and pedal spans that reach into the time the current size shows,
    // and the latest time. Repaints when anything drawn changed, and chooses the cursor again when whether
    // the history holds notes changed. The editor calls it on every refresh tick and after clearing the
    // history; set the bounds first.
    void showHistory (const MonitorHistory& history);

    // Whether the history last shown holds at least one note (drawn or not).
    bool holdsNotes() const noexcept { return historyHoldsNotes; }

    const std::vector<MonitorNote>& getShownNotes() const noexcept { return notes; }
    const std::vector<MonitorSustainSpan>& getShownSustainSpans() const noexcept { return sustainSpans; }
    double getNowMs() const noexcept { return nowMs; }

    // The pitch range mapped to the height (48 to 72 at first).
    float getLowNote() const noexcept { return lowNote; }
    float getHighNote() const noexcept { return highNote; }
    void setPitchRange (float low, float high);

    // One refresh tick of the pitch range: 15 % of the way towards two octaves (or more) around the notes
    // reaching into the shown time; it stays where it is when none does. True when it moved.
    bool followVisiblePitches();

    // Colours: notes on channel 1 (the theme's note colour), background, border; the border width is in
    // design pixels and scales with the strip. Each repaints only on a change.
    void setNoteColour (juce::Colour);
    void setFillColour (juce::Colour);
    void setStrokeColour (juce::Colour);
    void setStrokeWidth (float);

    // Shows the dragging hand while the history holds notes (a drag exports them), else the arrow.
    void updateMouseCursor();
    bool showsDragCursor() const noexcept { return dragCursorShown; }

    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    juce::Colour colourForChannel (int channel) const;

    std::vector<MonitorNote> notes;                // oldest first, only those reaching into the shown time
    std::vector<MonitorSustainSpan> sustainSpans;  // the same for the pedal
    std::vector<MonitorNote> spareNotes;
    std::vector<MonitorSustainSpan> spareSpans;
    double nowMs = 0.0;
    bool historyHoldsNotes = false;

    float lowNote = 48.0f, highNote = 72.0f;
    MonitorDragGesture drag;
    bool dragCursorShown = false;

    juce::Colour noteColour { 0xfff4b03c };
    juce::Colour fillColour { 0xff13202b };
    juce::Colour strokeColour { 0xff5c4217 };
    float strokeWidth = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMonitor)
};
