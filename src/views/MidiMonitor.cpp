/*
 * Keeps a trimmed copy of the monitor history, paints it as a roll ending at the history's latest
 * time, and turns a press-and-move into one drag-out report. showHistory filters the history's
 * notes and pedal spans to those that reach into the time the current size shows. It swaps them
 * into the drawn lists and repaints only when something drawn changed. followVisiblePitches then
 * eases the pitch range, and paint maps everything through MonitorGeometry's axes.
 * MonitorDragGesture holds the per-press state that mouseDown, mouseDrag and mouseUp advance in
 * that order, and the cursor follows whether the last history shown held any notes.
 */
#include "views/MidiMonitor.h"

#include "views/KeyboardModel.h"
#include "views/MidiMonitorGeometry.h"

#include <algorithm>
#include <cmath>

namespace
{
// Below 4 px in either direction paint draws nothing at all, not even the background.
constexpr float minDrawnSize = 4.0f;
// The border is unit times strokeWidth, and anything at or below this skips the outline, so a
// strokeWidth of 0 draws none.
constexpr float minBorderWidth = 0.01f;

// Exact field-by-field equality, floating-point times included, so any difference at all counts as
// a change that needs a repaint.
bool sameNote (const MonitorNote& a, const MonitorNote& b)
{
    return a.startMs == b.startMs && a.endMs == b.endMs && a.note == b.note && a.velocity == b.velocity
           && a.channel == b.channel;
}

bool sameSpan (const MonitorSustainSpan& a, const MonitorSustainSpan& b)
{
    return a.startMs == b.startMs && a.endMs == b.endMs && a.value == b.value;
}

// std::equal over both ranges also compares the sizes, so lists of different lengths are unequal.
template <typename Item, typename Same>
bool sameList (const std::vector<Item>& a, const std::vector<Item>& b, Same same)
{
    return std::equal (a.begin(), a.end(), b.begin(), b.end(), same);
}
} // namespace

// A press arms only when the history holds notes, and resetting started lets moveTo fire once more
// for this press.
void MonitorDragGesture::press (juce::Point<int> at, bool historyHoldsNotes) noexcept
{
    pressPosition = at;
    armed = historyHoldsNotes;
    started = false;
}

bool MonitorDragGesture::moveTo (juce::Point<int> at) noexcept
{
    if (! armed || started)
        return false;

    const auto d = (at - pressPosition).toDouble();
    // The distance is truncated to whole pixels before the compare: a move of (3, 4) is 5 px and
    // starts the drag, while (3, 3) is about 4.24, becomes 4 and does not.
    if ((int) std::sqrt (d.x * d.x + d.y * d.y) < thresholdPx)
        return false;

    // Once started, later moves return false, so onDragOut fires at most once per press.
    started = true;
    return true;
}

void MonitorDragGesture::release() noexcept
{
    armed = false;
    started = false;
}

MidiMonitor::MidiMonitor() = default;

MidiMonitor::~MidiMonitor() = default;

void MidiMonitor::showHistory (const MonitorHistory& history)
{
    // now is the history's latest time, not the wall clock, so the roll stands still while no new
    // events arrive.
    const double now = history.latestMs;
    const double startMs = now - MonitorGeometry::visibleSpanMs ((float) getWidth(), (float) getHeight());
    // An open item (negative end) counts as lasting until now. Example: now 10000 and a span of
    // 7000 give startMs 3000, so a note from 1000 to 2999 is dropped and one from 2500 still open
    // is kept.
    const auto reaches = [&] (double start, double end) { return (end < 0.0 ? now : end) >= startMs && start <= now; };

    // Built in the spare lists and swapped in, so the storage of both is reused from tick to tick.
    auto& nextNotes = spareNotes;
    auto& nextSpans = spareSpans;
    // After the previous swap the spare lists hold the lists drawn two ticks ago, so they are
    // emptied before refilling.
    nextNotes.clear();
    nextSpans.clear();
    for (const auto& n : history.notes)
        if (reaches (n.startMs, n.endMs))
            nextNotes.push_back (n);
    for (const auto& s : history.sustainSpans)
        if (reaches (s.startMs, s.endMs))
            nextSpans.push_back (s);

    // A change needs something drawn before or now, so an empty history that stays empty never
    // repaints, even while latestMs moves.
    const bool drawnBefore = ! notes.empty() || ! sustainSpans.empty();
    const bool drawnNow = ! nextNotes.empty() || ! nextSpans.empty();
    // A moved now alone counts, because the whole roll shifts with it.
    const bool changed = (drawnBefore || drawnNow)
                         && (now != nowMs || ! sameList (notes, nextNotes, sameNote)
                             || ! sameList (sustainSpans, nextSpans, sameSpan));

    notes.swap (nextNotes);
    sustainSpans.swap (nextSpans);
    nowMs = now;

    // Taken from the whole history, not the filtered lists, so a drag stays armed even after every
    // note has scrolled out of view.
    const bool holds = ! history.notes.empty();
    historyHoldsNotes = holds;
    if (holds != dragCursorShown)
        updateMouseCursor();
    if (changed)
        repaint();
}

void MidiMonitor::setPitchRange (float low, float high)
{
    // Exact compare; only an actual change repaints.
    if (low == lowNote && high == highNote)
        return;
    lowNote = low;
    highNote = high;
    repaint();
}

bool MidiMonitor::followVisiblePitches()
{
    // Rebuilds the same window showHistory used, from the current width and the nowMs it stored,
    // so it should run after showHistory on the same tick.
    const double startMs = nowMs - MonitorGeometry::visibleSpanMs ((float) getWidth(), (float) getHeight());
    const auto target = MonitorGeometry::pitchTarget (notes, startMs, nowMs);
    if (! target)
        return false;

    // Example: shown 48–72 and target 58–82 give 49.5–73.5.
    const auto next = MonitorGeometry::followPitch ({ lowNote, highNote }, *target);
    // Compared before setPitchRange, which overwrites lowNote and highNote.
    const bool moved = next.getStart() != lowNote || next.getEnd() != highNote;
    setPitchRange (next.getStart(), next.getEnd());
    return moved;
}

void MidiMonitor::setNoteColour (juce::Colour c)
{
    if (c != noteColour)
    {
        noteColour = c;
        repaint();
    }
}

void MidiMonitor::setFillColour (juce::Colour c)
{
    if (c != fillColour)
    {
        fillColour = c;
        repaint();
    }
}

void MidiMonitor::setStrokeColour (juce::Colour c)
{
    if (c != strokeColour)
    {
        strokeColour = c;
        repaint();
    }
}

void MidiMonitor::setStrokeWidth (float w)
{
    if (w != strokeWidth)
    {
        strokeWidth = w;
        repaint();
    }
}

void MidiMonitor::updateMouseCursor()
{
    // Records what is shown, so mouseMove and showHistory call setMouseCursor only when the flag
    // differs.
    dragCursorShown = historyHoldsNotes;
    setMouseCursor (dragCursorShown ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor);
}

void MidiMonitor::mouseEnter (const juce::MouseEvent&)
{
    updateMouseCursor();
}

void MidiMonitor::mouseMove (const juce::MouseEvent&)
{
    if (historyHoldsNotes != dragCursorShown)
        updateMouseCursor();
}

void MidiMonitor::mouseDown (const juce::MouseEvent& e)
{
    // Whether the drag is armed is fixed at press time; a history that changes during the drag
    // does not re-arm it.
    drag.press (e.getPosition(), historyHoldsNotes);
}

void MidiMonitor::mouseDrag (const juce::MouseEvent& e)
{
    if (drag.moveTo (e.getPosition()) && onDragOut)
        onDragOut();
}

void MidiMonitor::mouseUp (const juce::MouseEvent&)
{
    // The cursor is chosen again because the history may have changed while the button was held.
    drag.release();
    updateMouseCursor();
}

juce::Colour MidiMonitor::colourForChannel (int channel) const
{
    // Channels above 1 take channelColour; channel 1 and anything below use the theme's
    // noteColour.
    return channel > 1 ? channelColour (channel) : noteColour;
}

void MidiMonitor::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    if (w < minDrawnSize || h < minDrawnSize)
        return;

    const auto a = MonitorGeometry::axes (w, h, nowMs, lowNote, highNote);
    const float corner = MonitorGeometry::cornerUnits * a.unit;
    g.setColour (fillColour);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, corner);

    // strokeWidth is in design pixels, scaled by the unit: a 68 px tall strip has unit 2, so
    // strokeWidth 1 gives a 2 px border.
    const float border = a.unit * strokeWidth;
    if (border > minBorderWidth)
    {
        g.setColour (strokeColour);
        // Inset by half the border so the centred stroke stays inside the component; the max keeps
        // the size at 0 when the strip is narrower than the border.
        g.drawRoundedRectangle (border * 0.5f, border * 0.5f, std::max (w - border, 0.0f), std::max (h - border, 0.0f),
                                corner, border);
    }

    // The background and border are drawn even when the roll has nothing to show.
    if (! a.hasRoll() || (notes.empty() && sustainSpans.empty()))
        return;

    // The saved state restores the clip when this scope ends; clipping to the roll keeps
    // minimum-width columns and edge-clamped bars off the inset border.
    juce::Graphics::ScopedSaveState clip (g);
    g.reduceClipRegion (a.roll.getSmallestIntegerContainer());

    // Pedal bands are drawn first so the notes sit on top of them.
    g.setColour (juce::Colours::white.withAlpha (MonitorGeometry::sustainAlpha));
    for (const auto& span : sustainSpans)
        if (const auto area = MonitorGeometry::sustainArea (a, span))
            g.fillRect (*area);

    for (const auto& n : notes)
        if (const auto area = MonitorGeometry::noteArea (a, n))
        {
            // Each note takes its channel's colour with its alpha scaled by velocity.
            g.setColour (MonitorGeometry::noteColour (colourForChannel (n.channel), n.velocity));
            g.fillRect (*area);
        }
}
