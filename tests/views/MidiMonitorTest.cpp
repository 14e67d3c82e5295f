/*
 * Tests the MIDI monitor strip in two layers. The first is MonitorGeometry's free functions, which
 * map a note history onto a roll of pixel columns and pitch rows. The second is the MidiMonitor
 * component, which keeps a copy of the visible part of a MonitorHistory, follows its pitches and
 * paints it. The geometry scales with a unit c equal to the strip height over 34 px; the roll sits
 * 3c inside the strip, and time runs back from now at the roll's right edge at 0.03325c px per ms.
 * An endMs of -1 marks a note or pedal that is still held. MonitorDragGesture is tested on its own
 * for the press, move and release order that starts a drag-out.
 */
#include "views/KeyboardModel.h"
#include "views/MidiMonitor.h"
#include "views/MidiMonitorGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The design's strip: 250 x 34 px, so c = 1, the roll (3, 3, 244, 28) and about 7.3 s of history.
constexpr float stripWidth = 250.0f, stripHeight = 34.0f;
constexpr double nowMs = 20000.0;
// The 244 px roll width at c = 1 divided by 0.03325 px per ms gives about 7338 ms, the history a
// strip of design size shows.
const double spanMs = 244.0 / 0.03325;

MonitorNote monitorNote (double start, double end, int pitch, int velocity = 100, int channel = 1)
{
    MonitorNote n;
    n.startMs = start;
    n.endMs = end;
    n.note = pitch;
    n.velocity = velocity;
    n.channel = channel;
    return n;
}

MonitorSustainSpan pedal (double start, double end)
{
    MonitorSustainSpan s;
    s.startMs = start;
    s.endMs = end;
    return s;
}

// latestMs becomes the monitor's now; getNowMs reads it back after showHistory.
MonitorHistory historyOf (std::vector<MonitorNote> notes, std::vector<MonitorSustainSpan> spans = {},
                          double latest = nowMs)
{
    MonitorHistory h;
    h.notes.assign (notes.begin(), notes.end());
    h.sustainSpans.assign (spans.begin(), spans.end());
    h.latestMs = latest;
    return h;
}

// Snapshot without clipping to the parent, so only the monitor's own pixels are drawn.
juce::Image snapshot (MidiMonitor& monitor) { return monitor.createComponentSnapshot (monitor.getLocalBounds(), false); }

bool isBlank (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;
    return true;
}

// A colour with every channel within tolerance of the expected one.
::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    // The largest channel difference decides, so one channel off by 3 fails even if the others
    // match exactly.
    const int d = std::max ({ std::abs (actual.getRed() - expected.getRed()),
                              std::abs (actual.getGreen() - expected.getGreen()),
                              std::abs (actual.getBlue() - expected.getBlue()),
                              std::abs (actual.getAlpha() - expected.getAlpha()) });
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.toString() << " is not " << expected.toString();
}
} // namespace

TEST (MonitorGeometry, UnitAndVisibleSpanFollowTheHeight)
{
    // The expected values fit max(1, height / 34): 34 gives 1, 68 gives 2, and 20 is raised to 1.
    EXPECT_FLOAT_EQ (MonitorGeometry::unit (34.0f), 1.0f);
    EXPECT_FLOAT_EQ (MonitorGeometry::unit (20.0f), 1.0f) << "never below 1";
    EXPECT_NEAR (MonitorGeometry::unit (68.0f), 2.0f, 1e-5);

    EXPECT_NEAR (MonitorGeometry::visibleSpanMs (stripWidth, stripHeight), spanMs, 1e-6);
    // At 500 x 68 the unit is 2, so the roll is 500 - 12 = 488 px wide at 0.0665 px per ms, which
    // again gives about 7338 ms.
    EXPECT_NEAR (MonitorGeometry::visibleSpanMs (500.0f, 68.0f), spanMs, 0.01) << "a strip scaled up shows the same time";
    // A 3 px strip leaves 3 - 6 = -3 px of roll, counted as 1 px, so the span is 1 / 0.03325,
    // about 30 ms.
    EXPECT_NEAR (MonitorGeometry::visibleSpanMs (3.0f, 34.0f), 1.0 / 0.03325, 1e-6) << "at least one pixel";
}

TEST (MonitorGeometry, NotesSpanTheirTimeInsideTheRoll)
{
    const auto a = MonitorGeometry::axes (stripWidth, stripHeight, nowMs, 48.0f, 72.0f);
    ASSERT_TRUE (a.hasRoll());
    EXPECT_EQ (a.roll, juce::Rectangle<float> (3.0f, 3.0f, 244.0f, 28.0f));
    EXPECT_NEAR (a.startMs, nowMs - spanMs, 1e-3);
    const double start = a.startMs;

    struct Case
    {
        const char* what;
        MonitorNote n;
        bool drawn;
        float x, right;
    };
    // At c = 1 the right edge is 3 + 244 = 247 and 1000 ms is 33.25 px, so a note that started
    // 1000 ms ago begins at 213.75. Ends 3000, 2000 and 6000 ms back give 99.75, 66.5 and 199.5
    // px. A zero-length note still gets one unit of width, and anything wholly before the window
    // or starting after now yields no area.
    const Case cases[] = {
        { "a sounding note reaches the right edge", monitorNote (nowMs - 1000.0, -1.0, 60), true, 247.0f - 33.25f, 247.0f },
        { "an ended note stops at its end", monitorNote (nowMs - 3000.0, nowMs - 2000.0, 60), true, 247.0f - 99.75f,
          247.0f - 66.5f },
        { "a note from before the window starts at the left edge", monitorNote (start - 5000.0, nowMs - 6000.0, 60), true, 3.0f,
          247.0f - 199.5f },
        { "a very short note is still one unit wide", monitorNote (nowMs - 1000.0, nowMs - 1000.0, 60), true, 247.0f - 33.25f,
          248.0f - 33.25f },
        { "a note that ended before the window is not drawn", monitorNote (start - 900.0, start - 1.0, 60), false, 0, 0 },
        { "an open note from long ago is drawn across", monitorNote (start - 60000.0, -1.0, 60), true, 3.0f, 247.0f },
        { "a note after now is not drawn", monitorNote (nowMs + 1.0, -1.0, 60), false, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto area = MonitorGeometry::noteArea (a, c.n);
        // noteArea returns an empty optional for undrawn notes, so its presence is checked before
        // its edges.
        ASSERT_EQ (area.has_value(), c.drawn);
        if (! c.drawn)
            continue;
        EXPECT_NEAR (area->getX(), c.x, 0.01f);
        EXPECT_NEAR (area->getRight(), c.right, 0.01f);
    }
}

TEST (MonitorGeometry, PitchRowsStayInsideTheRoll)
{
    const auto a = MonitorGeometry::axes (stripWidth, stripHeight, nowMs, 48.0f, 72.0f);
    // s = 1/24; 28/24 px per semitone is under 1.5c, so notes are 1.5 px tall.
    EXPECT_FLOAT_EQ (a.noteHeight, 1.5f);

    struct Case
    {
        int pitch;
        float y;
    };
    // Each row centre is 31 - (pitch - 48 + 0.5) / 24 × 28, with the 1.5 px note centred on it.
    // For 48 the bottom would be at 31.17, past the roll's bottom at 31, so the note is pushed up
    // to 29.5. For 71 the top would be 2.83, so it is pushed down to 3. Pitches outside the range
    // clamp to those same edges.
    const Case cases[] = {
        { 60, 31.0f - 12.5f / 24.0f * 28.0f - 0.75f },
        { 50, 31.0f - 2.5f / 24.0f * 28.0f - 0.75f },
        { 69, 31.0f - 21.5f / 24.0f * 28.0f - 0.75f },
        { 48, 31.0f - 1.5f },   // the lowest row would stick out by a fraction: kept inside
        { 71, 3.0f },
        { 100, 3.0f },          // above the range: on the top edge
        { 20, 31.0f - 1.5f },   // below it: on the bottom edge
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pitch);
        const auto area = MonitorGeometry::noteArea (a, monitorNote (nowMs - 100.0, -1.0, c.pitch));
        ASSERT_TRUE (area.has_value());
        EXPECT_NEAR (area->getY(), c.y, 1e-4);
        EXPECT_FLOAT_EQ (area->getHeight(), 1.5f);
    }

    // At 500 x 340 the unit is 10 and the roll is 280 px tall. Four semitones give 70 px rows,
    // more than 1.5c = 15, so the row height is used instead of the minimum.
    const auto tall = MonitorGeometry::axes (500.0f, 340.0f, nowMs, 60.0f, 64.0f);
    EXPECT_NEAR (tall.noteHeight, 280.0f / 4.0f, 1e-3) << "a narrow range gives tall rows";
}

TEST (MonitorGeometry, PedalSpansCoverTheRollsHeight)
{
    const auto a = MonitorGeometry::axes (stripWidth, stripHeight, nowMs, 48.0f, 72.0f);
    const auto open = MonitorGeometry::sustainArea (a, pedal (nowMs - 2000.0, -1.0));
    ASSERT_TRUE (open.has_value());
    // An open pedal pressed 2000 ms ago spans 66.5 px up to the right edge and the roll's full 28
    // px height.
    EXPECT_EQ (*open, juce::Rectangle<float> (247.0f - 66.5f, 3.0f, 66.5f, 28.0f));
    // A pedal released half a millisecond before the window starts gives no area.
    EXPECT_FALSE (MonitorGeometry::sustainArea (a, pedal (0.0, a.startMs - 0.5)).has_value());
}

TEST (MonitorGeometry, VelocityScalesTheChannelColoursAlpha)
{
    const juce::Colour opaque { 0xfff4b03c }, half { 0x80f4b03c };
    struct Case
    {
        juce::Colour colour;
        int velocity, alpha;
    };
    // The expected alphas fit 115 + 140 × velocity / 127 out of 255, scaled by the colour's own
    // alpha. Velocity 64 gives 185, velocity 0 gives 115, and the half-alpha colour at velocity 1
    // gives 128 × 116 / 255 ≈ 58.
    const Case cases[] = {
        { opaque, 127, 255 }, { opaque, 1, 116 }, { opaque, 64, 185 }, { opaque, 0, 115 },
        { half, 127, 128 },   { half, 1, 58 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.velocity);
        const auto result = MonitorGeometry::noteColour (c.colour, c.velocity);
        EXPECT_EQ (result.getAlpha(), c.alpha);
        // Only the alpha changes; red, green and blue are kept.
        EXPECT_EQ (result.withAlpha ((juce::uint8) 255), c.colour.withAlpha ((juce::uint8) 255));
    }
}

TEST (MonitorGeometry, PitchRangeAimsAtTheVisibleNotes)
{
    const double start = nowMs - spanMs;
    using R = juce::Range<float>;
    struct Case
    {
        const char* what;
        std::vector<MonitorNote> notes;
        std::optional<R> target;
    };
    // Around a single note the target spans 12 semitones either side. A spread of 40..80, already
    // wider than that, gets 2 semitones of margin instead. Notes that ended before the window are
    // ignored, but an open note from before it counts, so only 30 shapes the last case.
    const Case cases[] = {
        { "no notes", {}, std::nullopt },
        { "all before the window", { monitorNote (0.0, start - 1.0, 60) }, std::nullopt },
        { "one note 60: two octaves around it", { monitorNote (nowMs - 10.0, -1.0, 60) }, R (48.0f, 72.0f) },
        { "a wide spread: two semitones beyond each end", { monitorNote (nowMs - 9.0, nowMs - 5.0, 40), monitorNote (nowMs - 8.0, -1.0, 80) },
          R (38.0f, 82.0f) },
        { "a note held from before the window counts", { monitorNote (0.0, -1.0, 30), monitorNote (0.0, 10.0, 90) }, R (18.0f, 42.0f) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto target = MonitorGeometry::pitchTarget (c.notes, start, nowMs);
        ASSERT_EQ (target.has_value(), c.target.has_value());
        if (target)
        {
            EXPECT_EQ (*target, *c.target);
        }
    }

    // followPitch moves each end 15 % of the way to the target: both ends are 20 below it, so each
    // steps up by 3.
    const auto step = MonitorGeometry::followPitch ({ 28.0f, 52.0f }, { 48.0f, 72.0f });
    EXPECT_FLOAT_EQ (step.getStart(), 31.0f);
    EXPECT_FLOAT_EQ (step.getEnd(), 55.0f);
}

TEST (MidiMonitor, DragOutStartsOncePerPressAfterFivePixels)
{
    struct Case
    {
        const char* what;
        bool holdsNotes;
        std::vector<juce::Point<int>> path; // offsets from the press
        int startsAtStep;                   // -1: never
    };
    // moveTo measures the straight distance from the press, truncated to whole pixels, and starts
    // the drag at 5. For example, (3, 4) is exactly 5, while (4, 2) is 4.47 and counts as 4.
    // Without notes to drag, no distance starts it.
    const Case cases[] = {
        { "four pixels do nothing", true, { { 4, 0 }, { 0, 4 }, { 3, 3 } }, -1 },
        { "five pixels start it once", true, { { 2, 0 }, { 3, 4 }, { 6, 4 }, { 40, 0 } }, 1 },
        { "distance is truncated: 4.47 px is 4", true, { { 4, 2 }, { 4, 3 } }, 1 },
        { "backwards counts too", true, { { -5, 0 } }, 0 },
        { "an empty history never starts it", false, { { 10, 0 }, { 50, 50 } }, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MonitorDragGesture drag;
        const juce::Point<int> press { 100, 17 };
        drag.press (press, c.holdsNotes);
        // Counting every start, not just the first, shows that a press starts the drag at most
        // once.
        int startedAt = -1, starts = 0;
        for (size_t i = 0; i < c.path.size(); ++i)
            if (drag.moveTo (press + c.path[i]))
            {
                ++starts;
                startedAt = startedAt < 0 ? (int) i : startedAt;
            }
        EXPECT_EQ (startedAt, c.startsAtStep);
        EXPECT_LE (starts, 1);

        drag.release();
        EXPECT_FALSE (drag.moveTo (press + juce::Point<int> (20, 0))) << "nothing after the release";
    }

    MonitorDragGesture drag;
    drag.press ({ 0, 0 }, true);
    ASSERT_TRUE (drag.moveTo ({ 5, 0 }));
    // A second press re-arms the gesture after a drag has already started.
    drag.press ({ 0, 0 }, true);
    EXPECT_TRUE (drag.moveTo ({ 0, 5 })) << "the next press may start it again";
}

TEST (MidiMonitor, KeepsACopyOfWhatItsWidthShows)
{
    MidiMonitor monitor;
    monitor.setBounds (0, 0, (int) stripWidth, (int) stripHeight);
    // A new monitor has no history, so it holds no notes and shows the plain cursor.
    EXPECT_FALSE (monitor.holdsNotes());
    EXPECT_FALSE (monitor.showsDragCursor());

    const double start = nowMs - spanMs;
    // The window starts about 7338 ms before now. Note 50 ended long before that and is dropped,
    // note 52 straddles the start, and note 55 is still held. The first pedal also ended before
    // the window, which leaves one span.
    auto history = historyOf ({ monitorNote (0.0, 100.0, 50), monitorNote (start - 10.0, start + 10.0, 52), monitorNote (nowMs - 5.0, -1.0, 55) },
                              { pedal (0.0, 50.0), pedal (nowMs - 3000.0, -1.0) });
    monitor.showHistory (history);
    ASSERT_EQ (monitor.getShownNotes().size(), 2u);
    EXPECT_EQ (monitor.getShownNotes()[0].note, 52);
    EXPECT_EQ (monitor.getShownNotes()[1].note, 55);
    ASSERT_EQ (monitor.getShownSustainSpans().size(), 1u);
    EXPECT_DOUBLE_EQ (monitor.getNowMs(), nowMs);
    EXPECT_TRUE (monitor.holdsNotes());
    EXPECT_TRUE (monitor.showsDragCursor()) << "the cursor follows the history at once";

    history.notes.clear();
    history.notes.push_back (monitorNote (0.0, 100.0, 50));
    // Only a note far outside the window remains: nothing is shown, but holdsNotes follows the
    // whole history, not just the shown part.
    monitor.showHistory (history);
    EXPECT_TRUE (monitor.getShownNotes().empty());
    EXPECT_TRUE (monitor.holdsNotes()) << "notes out of sight can still be dragged out";

    history.clear();
    monitor.showHistory (history);
    EXPECT_FALSE (monitor.holdsNotes());
    EXPECT_FALSE (monitor.showsDragCursor());
    EXPECT_TRUE (monitor.getShownSustainSpans().empty());

    // Changing the history after showHistory leaves the monitor's copy untouched.
    history.notes.push_back (monitorNote (history.latestMs, -1.0, 60)); // the copy is independent of the history
    EXPECT_TRUE (monitor.getShownNotes().empty());
}

TEST (MidiMonitor, PitchRangeFollowsOnlyVisibleNotes)
{
    MidiMonitor monitor;
    monitor.setBounds (0, 0, (int) stripWidth, (int) stripHeight);
    // The pitch range starts at 48..72 before any history arrives.
    EXPECT_FLOAT_EQ (monitor.getLowNote(), 48.0f);
    EXPECT_FLOAT_EQ (monitor.getHighNote(), 72.0f);

    // A note wholly before the window gives no target, so followVisiblePitches returns false and
    // the range stays put.
    monitor.showHistory (historyOf ({ monitorNote (0.0, 10.0, 90) }));
    EXPECT_FALSE (monitor.followVisiblePitches()) << "notes before the window leave the range";

    monitor.showHistory (historyOf ({ monitorNote (nowMs - 10.0, -1.0, 84) }));
    ASSERT_TRUE (monitor.followVisiblePitches());
    // Note 84 aims the range at 72..96, 24 semitones above the current one. One step covers 15 %
    // of that, 3.6 semitones.
    EXPECT_FLOAT_EQ (monitor.getLowNote(), 48.0f + 24.0f * 0.15f);
    EXPECT_FLOAT_EQ (monitor.getHighNote(), 72.0f + 24.0f * 0.15f);
    // After 200 steps, 24 × 0.85^200 of the gap remains, far inside the tolerance.
    for (int i = 0; i < 200; ++i)
        monitor.followVisiblePitches();
    EXPECT_NEAR (monitor.getLowNote(), 72.0f, 1e-3);
    EXPECT_NEAR (monitor.getHighNote(), 96.0f, 1e-3);
}

TEST (MidiMonitor, PaintsBackgroundBorderPedalAndChannelColouredNotes)
{
    // Scaled up four times (c = 4) so each mark covers whole pixels to probe.
    MidiMonitor monitor;
    // A height of 136 px makes c = 4: the roll starts 12 px in and is 976 x 112 px, and the border
    // is 4 px wide.
    monitor.setBounds (0, 0, 1000, 136);
    const juce::Colour fill { 0xff0a1016 }, stroke { 0xff223142 }, channelOne { 0xfff4b03c };
    monitor.setFillColour (fill);
    monitor.setStrokeColour (stroke);
    monitor.setNoteColour (channelOne);

    // An empty history paints only the fill and the border, and leaves the corner pixel
    // transparent.
    monitor.showHistory (historyOf ({}));
    const auto empty = snapshot (monitor);
    EXPECT_TRUE (near (empty.getPixelAt (500, 68), fill)) << "an empty history draws only the strip";
    EXPECT_TRUE (near (empty.getPixelAt (500, 1), stroke)) << "the border, 4 px wide at this scale";
    EXPECT_EQ (empty.getPixelAt (0, 0).getAlpha(), 0) << "rounded corners";

    // Roll: (12, 12, 976, 112); 0.133 px per ms, so 1000 ms is 133 px. Pitch 60 in 48..72 sits mid-height.
    monitor.showHistory (historyOf ({ monitorNote (nowMs - 6000.0, nowMs - 5000.0, 60, 127, 1),
                                      monitorNote (nowMs - 2000.0, -1.0, 60, 127, 2),
                                      monitorNote (nowMs - 4000.0, nowMs - 3500.0, 66, 1, 1) },
                                    { pedal (nowMs - 7000.0, nowMs - 6500.0) }));
    const auto roll = snapshot (monitor);
    // The row centre for pitch 60 at c = 4 is 124 - 12.5 / 24 × 112 ≈ 65.7, rounded to row 66.
    const int midRow = (int) std::round (124.0f - 12.5f / 24.0f * 112.0f);
    const float pxPerMs = 4.0f * 0.03325f;
    // Counts back from the roll's right edge at 988: a time 5500 ms before now lands at 988 -
    // 731.5 ≈ 257.
    const auto columnAt = [&] (double ms) { return (int) std::round (988.0 - (nowMs - ms) * pxPerMs); };

    EXPECT_TRUE (near (roll.getPixelAt (columnAt (nowMs - 5500.0), midRow), channelOne)) << "channel 1: the note colour";
    const auto channelTwo = roll.getPixelAt (columnAt (nowMs - 1000.0), midRow);
    // A note on channel 2 takes channelColour (2) rather than the colour set for the notes.
    EXPECT_TRUE (near (channelTwo, channelColour (2))) << "channel 2: its channel colour";
    // Column 986 lies just inside the roll's right edge, where an open note must still be drawn.
    EXPECT_TRUE (near (roll.getPixelAt (986, midRow), channelTwo)) << "a sounding note reaches the right edge";

    // Velocity 1 draws at about 45 % over the background.
    const auto soft = roll.getPixelAt (columnAt (nowMs - 3750.0), (int) std::round (124.0f - 18.5f / 24.0f * 112.0f));
    // Velocity 1 gives alpha 116 in the table above; a tolerance of 3 absorbs the rounding of the
    // blend.
    EXPECT_TRUE (near (soft, fill.interpolatedWith (channelOne, 116.0f / 255.0f), 3));

    // The pedal band: white at 6 % over the background, the full roll height.
    const auto band = fill.interpolatedWith (juce::Colours::white, 15.0f / 255.0f);
    // Rows 14 and 121 lie near the top and the bottom of the roll's 12..124, so the band covers
    // its full height.
    EXPECT_TRUE (near (roll.getPixelAt (columnAt (nowMs - 6750.0), 14), band));
    EXPECT_TRUE (near (roll.getPixelAt (columnAt (nowMs - 6750.0), 121), band));
    // 6250 ms before now is after the pedal's release at 6500 ms before now.
    EXPECT_TRUE (near (roll.getPixelAt (columnAt (nowMs - 6250.0), 14), fill)) << "after the pedal was released";
}

TEST (MidiMonitor, TinyStripsDrawLittleOrNothing)
{
    const auto history = historyOf ({ monitorNote (nowMs - 100.0, -1.0, 60) }, { pedal (nowMs - 200.0, -1.0) });

    MidiMonitor tiny;
    tiny.setBounds (0, 0, 3, 30);
    tiny.showHistory (history);
    // A width under 4 px skips painting entirely, even with a note and a pedal to show.
    EXPECT_TRUE (isBlank (snapshot (tiny))) << "under 4 px wide: nothing at all";

    // 7 px wide: c = 1, the roll is 1 px wide, so only the strip and its border are drawn.
    MidiMonitor narrow;
    narrow.setBounds (0, 0, 7, 30);
    narrow.setFillColour (juce::Colour (0xff000000));
    // With no stroke, the probed centre pixel sees only the fill, which shows that neither the
    // note nor the pedal was drawn over it.
    narrow.setStrokeWidth (0.0f);
    narrow.showHistory (history);
    const auto image = snapshot (narrow);
    EXPECT_TRUE (near (image.getPixelAt (3, 15), juce::Colour (0xff000000)));
}
