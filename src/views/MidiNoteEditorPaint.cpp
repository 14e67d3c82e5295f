// The note editor's painting: ruler and scrollbars, bar bands and grid, ghost notes, notes, playheads and
// cursor, the pitch column, the velocity lane and the velocity flash labels. Reads the editor's state and
// never changes it. Message thread.

#include "views/MidiNoteEditor.h"

#include <cmath>

namespace
{
// Fixed colours that do not come from the editor's theme; separator is used for the header strip,
// the lane divider and the keyboard strip line.
const juce::Colour separator { 0xff090d12u };
const juce::Colour mutedNote { 0xff7a8794u };
const juce::Colour darkNoteLabel { 0xff10161cu };
const juce::Colour columnWhiteKey { 0xffcdd2d7u };
const juce::Colour columnBlackKey { 0xff2b3944u };
const juce::Colour darkKeyLabel { 0xff1a2028u };
const juce::Colour livePlayhead { 0xffff3b30u };

// Opacity of the transparency layer that holds the notes and the velocity stems while notesFaded
// is set in an editable editor.
constexpr float fadedNotesOpacity = 0.25f;
// Upper limit for label fonts in both the note bodies and the pitch column, so tall rows do not
// get oversized text.
constexpr float maxLabelFontPx = 14.0f;

// Alpha written as a part of 255 (76.5 and the like), rounded before use.
juce::Colour withAlpha255 (juce::Colour c, double alpha255)
{
    // Rounds before clamping, so 76.5 becomes 77 and 107.1 becomes 107; values outside 0..255 are
    // pinned to the ends.
    return c.withAlpha ((juce::uint8) juce::jlimit (0, 255, (int) std::lround (alpha255)));
}

bool isVisibleIn (const juce::Graphics& g, juce::Rectangle<float> area)
{
    // Rounds outward to whole pixels; an area that is empty after rounding counts as not visible
    // even if it touches the clip.
    const auto rounded = area.getSmallestIntegerContainer();
    return ! rounded.isEmpty() && g.getClipBounds().intersects (rounded);
}

// Velocity shading: 127 keeps the colour, 1 darkens it to about 72 %.
juce::Colour shadeForVelocity (juce::Colour c, int velocity)
{
    // Velocity is clamped to 1..127 first. Traced: 127 gives 1/(1.4-0.4) = 1.0, 64 gives about
    // 1/1.198 = 0.83, and 1 gives about 0.72; each RGB channel is multiplied and truncated, and
    // alpha is kept.
    const double v = juce::jlimit (1, 127, velocity);
    const double factor = 1.0 / (1.4 - v * 0.4 / 127.0);
    const auto scale = [factor] (juce::uint8 x) { return (juce::uint8) std::min (255.0, x * factor); };
    return juce::Colour (scale (c.getRed()), scale (c.getGreen()), scale (c.getBlue()), c.getAlpha());
}
} // namespace

// Fills start and length with where the note should be drawn and returns false when it should not
// be drawn at all. paintNotes and paintVelocityLane both call it, so the roll and the velocity
// lane show the same overlap preview.
bool MidiNoteEditor::noteDisplayed (size_t i, double& start, double& length) const
{
    start = notes[i].startMs;
    length = notes[i].lengthMs;
    // The preview applies only to indices that the preview start array covers. A swallowed flag
    // hides the note only if that separate array also reaches the index.
    if (overlapPreviewActive && i < previewStarts.size())
    {
        if (i < previewSwallowed.size() && previewSwallowed[i])
            return false;
        start = previewStarts[i];
        length = previewLengths[i];
    }
    return true;
}

void MidiNoteEditor::paint (juce::Graphics& g)
{
    // The layout and viewport are computed once here and passed to every section painter.
    const auto l = getLayout();
    const auto view = getViewport();

    g.fillAll (colours.bg);
    const juce::Rectangle<float> header { 0.0f, 0.0f, l.width, l.headerHeight };
    if (isVisibleIn (g, header))
    {
        g.setColour (separator);
        // A 4-pixel strip centred on the header's bottom edge, running from the pitch column's
        // left edge to the grid's right edge.
        g.fillRect (juce::Rectangle<float> (l.pitchColumn.getX(), l.headerHeight - 2.0f, l.grid.getRight() - l.pitchColumn.getX(), 4.0f));
    }
    // The frame lies within the outer pixels and its corners' 4-pixel curves; a repaint inside the roll
    // (a playhead's trail, a sounding row) does not reach it, and stroking its whole outline is not free.
    constexpr int frameReachPx = 5;
    if (! getLocalBounds().reduced (frameReachPx).contains (g.getClipBounds()))
    {
        g.setColour (colours.border);
        // Insetting by half a pixel and shrinking by one centres the 1-pixel stroke on the
        // outermost pixels. The max with zero keeps sizes from going negative when the component
        // is tiny.
        g.drawRoundedRectangle (0.5f, 0.5f, std::max (l.width - 1.0f, 0.0f), std::max (l.height - 1.0f, 0.0f), 4.0f, 1.0f);
    }

    if (isVisibleIn (g, header))
        paintHeader (g, l);
    if (isVisibleIn (g, l.grid))
        paintGrid (g, l, view);
    // The column is tested as the strip of pitchColumnWidth directly left of the grid, not as
    // l.pitchColumn.
    if (isVisibleIn (g, { l.grid.getX() - noteeditor::pitchColumnWidth, l.grid.getY(), noteeditor::pitchColumnWidth, l.grid.getHeight() }))
        paintPitchColumn (g, l, view);
    if (isVisibleIn (g, l.velocityLane))
        paintVelocityLane (g, l, view);
    // Chrome and the velocity flash labels are not gated here. They paint after the lanes so the
    // divider, the scrollbar and the flash boxes sit on top.
    paintChrome (g, l);
    paintVelocityFlash (g, l, view);

    // Painted last so that the black overlay at 107/255 darkens everything, including the frame
    // and the chrome.
    if (dimmed)
        g.fillAll (withAlpha255 (juce::Colours::black, 107.1));
}

void MidiNoteEditor::paintHeader (juce::Graphics& g, const noteeditor::Layout& l)
{
    const auto& bar = l.timeScrollbar;
    // The track is 9 pixels tall and centred vertically on the time scrollbar area. The thumb
    // below uses only its own x and width, and is drawn 7 pixels tall and 1 pixel inside the
    // track.
    const float trackY = bar.getCentreY() - 4.5f;
    g.setColour (colours.gridLine.withAlpha (0.4f));
    g.fillRect (juce::Rectangle<float> (bar.getX(), trackY, bar.getWidth(), 9.0f));
    const auto thumb = getTimeThumbArea();
    g.setColour (colours.text.withAlpha (0.45f));
    g.fillRoundedRectangle (thumb.getX(), trackY + 1.0f, thumb.getWidth(), 7.0f, 3.0f);

    if (! auditionIconFrames.empty())
    {
        const int hovered = (auditionButtonHover || auditionButtonPressed) ? 1 : 0;
        // Hover or press adds 4 and audition enabled adds 1, so the frames picked are 0, 1, 4 or
        // 5. With only two frames, a hovered and enabled button asks for 5 and is clamped to frame
        // 1.
        const int index = std::min (4 * hovered + (isAuditionEnabled() ? 1 : 0), (int) auditionIconFrames.size() - 1);
        if (auto* frame = auditionIconFrames[(size_t) index].get())
            frame->drawWithin (g, getAuditionButtonArea(), juce::RectanglePlacement::centred,
                               isAuditionEnabled() ? 1.0f : 0.55f);
    }

    // q is the close box width, limited to the component width. c is the cross size: min(q, header
    // height) minus 10, but at least 6. If q were 24 with a 28-pixel header, c is 14 and the cross
    // is centred in the rightmost 24 pixels.
    const float q = std::min (l.width, noteeditor::closeBoxWidth);
    const float c = std::max (std::min (q, l.headerHeight) - 10.0f, 6.0f);
    const float x0 = l.width - q / 2 - c / 2, y0 = l.headerHeight / 2 - c / 2;
    g.setColour (colours.text.withAlpha (0.85f));
    g.drawLine (x0, y0, x0 + c, y0 + c, 1.4f);
    g.drawLine (x0 + c, y0, x0, y0 + c, 1.4f);
}

void MidiNoteEditor::paintGrid (juce::Graphics& g, const noteeditor::Layout& l, const noteeditor::Viewport& view)
{
    const auto& grid = l.grid;
    // Everything after this is clipped to the grid, and the saved state restores the clip on
    // return. Later steps paint over earlier ones, so the order runs from background rows up to
    // the band selection.
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (grid.getSmallestIntegerContainer());
    // Expanded by 2 pixels so that shapes just touching the repaint edge are not culled.
    const auto clip = g.getClipBounds().toFloat().expanded (2.0f);
    const float rowH = view.rowHeight();

    for (int p = lowestVisiblePitch; p <= highestVisiblePitch; ++p)
    {
        const juce::Rectangle<float> row { grid.getX(), view.pitchToY (p), grid.getWidth(), rowH };
        if (! row.intersects (clip))
            continue;
        g.setColour (noteeditor::isBlackKey (p) ? colours.laneBlack : colours.laneWhite);
        g.fillRect (row);
    }

    drawBarBands (g, view, grid.getY(), grid.getHeight());
    drawTimeGrid (g, view, grid.getY(), grid.getHeight());

    // The small epsilon keeps an empty or reversed selection from being drawn.
    if (timeSelectionEndMs > timeSelectionStartMs + 0.000001)
    {
        const float x0 = view.timeToX (timeSelectionStartMs), x1 = view.timeToX (timeSelectionEndMs);
        // Only the horizontal overlap with the grid is checked. Any part of the fill outside the
        // grid is trimmed by the clip region.
        if (x1 >= grid.getX() && x0 <= grid.getRight())
        {
            g.setColour (colours.noteSelected.withAlpha (0.1f));
            g.fillRect (juce::Rectangle<float> (x0, grid.getY(), x1 - x0, grid.getHeight()));
            g.setColour (colours.noteSelected.withAlpha (0.55f));
            g.fillRect (juce::Rectangle<float> (x0 - 0.5f, grid.getY(), 1.0f, grid.getHeight()));
            g.fillRect (juce::Rectangle<float> (x1 - 0.5f, grid.getY(), 1.0f, grid.getHeight()));
        }
    }

    for (const auto& ghost : ghostNotes)
    {
        if (ghost.pitch < lowestVisiblePitch || ghost.pitch > highestVisiblePitch)
            continue;
        const float x0 = view.timeToX (ghost.startMs), x1 = view.timeToX ((double) ghost.startMs + ghost.lengthMs);
        if (x1 < clip.getX() || x0 > clip.getRight())
            continue;
        // When a ghost playhead shares the ghost note's source key, the note is lit only if one
        // such playhead lies inside its time span, ends included. The sounding set is consulted
        // only when no playhead matches that key.
        bool anyHead = false, inside = false;
        for (const auto& h : ghostPlayheads)
            if (h.sourceKey == ghost.sourceKey)
            {
                anyHead = true;
                inside = inside || (h.positionMs >= ghost.startMs && h.positionMs <= (double) ghost.startMs + ghost.lengthMs);
            }
        const bool lit = anyHead ? inside : soundingGhostNotes.count ({ ghost.sourceKey, ghost.pitch }) > 0;
        g.setColour (withAlpha255 (juce::Colours::white, lit ? 76.5 : 33.15));
        // Ghost notes are at least 2 pixels wide. Each is inset half a pixel from the row top and
        // is one pixel shorter than the row, but never under 1.5 pixels tall.
        g.fillRect (juce::Rectangle<float> (x0, view.pitchToY (ghost.pitch) + 0.5f, std::max (x1 - x0, 2.0f),
                                            std::max (rowH - 1.0f, 1.5f)));
    }

    // The layer is composited at 25% as a whole, so overlapping notes do not show through each
    // other. A read-only editor never fades.
    const bool fade = notesFaded && ! readOnly;
    if (fade)
        g.beginTransparencyLayer (fadedNotesOpacity);
    paintNotes (g, view, clip);
    if (fade)
        g.endTransparencyLayer();

    // Notes scrolled out of the pitch range leave a 2-pixel marker at the grid's top edge (above)
    // or 5 pixels up from the bottom (below). These markers use the stored start and end, not
    // preview positions.
    for (const auto& n : notes)
    {
        const bool above = n.pitch > highestVisiblePitch, below = n.pitch < lowestVisiblePitch;
        if (! above && ! below)
            continue;
        const float x0 = view.timeToX (n.startMs), x1 = view.timeToX (n.endMs());
        if (x1 < grid.getX() || x0 > grid.getRight())
            continue;
        const float left = std::max (grid.getX(), x0);
        // The marker is trimmed to the grid's horizontal extent and is at least 2 pixels wide.
        const float width = std::max (std::min (grid.getRight(), x1) - left, 2.0f);
        g.setColour (withAlpha255 (baseNoteColour (n.channel), 127.5));
        g.fillRect (juce::Rectangle<float> (left, above ? grid.getY() : grid.getBottom() - 5.0f, width, 2.0f));
    }

    const double clipEnd = getClipLength();
    if (! readOnly && clipEnd > 0.0)
    {
        // e is clamped to the grid's left edge, so a clip end left of the view shades the whole
        // grid width with background at 158/255.
        const float e = std::max (view.timeToX (clipEnd), grid.getX());
        if (e < grid.getRight())
        {
            g.setColour (withAlpha255 (colours.bg, 158.1));
            g.fillRect (juce::Rectangle<float> (e, grid.getY(), grid.getRight() - e, grid.getHeight()));
        }
        if (e >= grid.getX() - 1.0f && e <= grid.getRight() + 1.0f)
        {
            // The clip end line is highlighted only when no loop is set (loopMs of zero or less)
            // and the clip end is being dragged or hovered.
            const bool active = loopMs <= 0.0 && (dragMode == dragClipEnd || clipEndHover);
            g.setColour (active ? colours.noteSelected : colours.border);
            g.fillRect (juce::Rectangle<float> (e - 0.5f, grid.getY(), 1.0f, grid.getHeight()));
        }
    }

    // Ghost playheads are plain faint 1.5-pixel lines with no trail.
    for (const auto& h : ghostPlayheads)
    {
        const float x = view.timeToX (h.positionMs);
        if (x < grid.getX() || x > grid.getRight())
            continue;
        g.setColour (withAlpha255 (juce::Colours::white, 33.15));
        g.fillRect (juce::Rectangle<float> (x - 0.75f, grid.getY(), 1.5f, grid.getHeight()));
    }

    // A read-only editor uses the fixed red for every playhead. The live position is drawn only
    // when it is zero or more.
    const auto headColour = readOnly ? livePlayhead : colours.playhead;
    for (double p : playheads)
        drawPlayhead (g, view, p, headColour);
    if (readOnly && livePositionMs >= 0.0)
        drawPlayhead (g, view, livePositionMs, headColour);

    if (! readOnly)
    {
        // The edit cursor is shown only in an editable editor, and only while it is within a pixel
        // of the grid.
        const float x = view.timeToX (cursorMs);
        if (x >= grid.getX() - 1.0f && x <= grid.getRight() + 1.0f)
        {
            g.setColour (withAlpha255 (colours.playhead, 140.25));
            g.fillRect (juce::Rectangle<float> (x - 0.5f, grid.getY(), 1.0f, grid.getHeight()));
        }
    }

    if (dragMode == dragBand)
    {
        // The rectangle is built from the two drag corners, so a band dragged in any direction
        // gives a positive size.
        const auto band = juce::Rectangle<float> (bandDrag.start, bandDrag.end);
        g.setColour (withAlpha255 (colours.noteSelected, 38.25));
        g.fillRect (band);
        g.setColour (withAlpha255 (colours.noteSelected, 178.5));
        g.drawRect (band, 1.0f);
    }
}

void MidiNoteEditor::paintNotes (juce::Graphics& g, const noteeditor::Viewport& view, juce::Rectangle<float> clip)
{
    // fullNotePx is the smallest width and height that gets a rounded body and outline. The label
    // constants set the note size needed before a name is tried, and the smallest text width that
    // is still drawn.
    constexpr float fullNotePx = 5.0f, labelHeightPx = 9.0f, labelWidthPx = 18.0f, minimumLabelPx = 10.0f;
    const auto grid = view.grid;

    for (size_t i = 0; i < notes.size(); ++i)
    {
        double start = 0.0, length = 0.0;
        if (! noteDisplayed (i, start, length))
            continue;
        const auto& n = notes[i];
        const auto b = view.noteBounds (start, length, n.pitch);
        if (! b.intersects (clip))
            continue;

        // Colour precedence: muted notes are a flat grey. Otherwise selection picks noteColour
        // over baseNoteColour, a lit note is brightened, and velocity shading is applied last.
        const bool selected = selection.count ((int) i) > 0;
        juce::Colour colour;
        if (n.muted)
        {
            colour = mutedNote;
        }
        else
        {
            colour = selected ? noteColour (n.channel) : baseNoteColour (n.channel);
            if (noteLit (start, length, n.pitch, playheads, soundingPitches))
                colour = colour.brighter (0.45f);
            colour = shadeForVelocity (colour, n.velocity);
        }

        if (b.getHeight() >= fullNotePx && b.getWidth() >= fullNotePx)
        {
            g.setColour (colour);
            g.fillRoundedRectangle (b, 2.0f);
            const juce::Rectangle<float> outline { b.getX() + 0.5f, b.getY() + 0.5f, std::max (b.getWidth() - 1.0f, 0.0f),
                                                   std::max (b.getHeight() - 1.0f, 0.0f) };
            g.setColour (selected ? colours.noteSelected : colours.noteBorder);
            g.drawRoundedRectangle (outline, 2.0f, selected ? 1.4f : 1.0f);

            if (b.getHeight() >= labelHeightPx && b.getWidth() >= labelWidthPx)
            {
                // The label's left edge stays at least 2 pixels inside the grid, so a note
                // scrolled partly off the left still shows its name. For a note at x=100 that is
                // 30 pixels wide, the text box starts at 103.5 and is 24.5 wide.
                const float left = std::max (b.getX() + 3.5f, grid.getX() + 2.0f);
                const float width = std::max (b.getRight() - 2.0f - left, 0.0f);
                if (width >= minimumLabelPx)
                {
                    // Dark text goes on fills whose perceived brightness is above 0.5, and white
                    // text on darker fills.
                    g.setColour (perceivedColourBrightness (colour) > 0.5f ? darkNoteLabel : juce::Colours::white);
                    // Font size is the note height minus 4, kept within 8..14. A 12-pixel note
                    // gets 8 and a 20-pixel note gets 14.
                    g.setFont (juce::Font (std::min (std::max (b.getHeight() - 4.0f, 8.0f), maxLabelFontPx)));
                    g.drawText (noteName (n.pitch), juce::Rectangle<float> (left, b.getY() + 1.0f, width, b.getHeight() - 2.0f),
                                juce::Justification::centredLeft, false);
                }
            }
        }
        else
        {
            g.setColour (colour);
            g.fillRect (b);
            // Notes too small for an outline get a dark 1-pixel left edge, so tiny neighbouring
            // notes stay distinguishable.
            g.setColour (withAlpha255 (juce::Colours::black, 89.25));
            g.fillRect (juce::Rectangle<float> (b.getX(), b.getY(), 1.0f, b.getHeight()));
        }
    }
}

void MidiNoteEditor::paintPitchColumn (juce::Graphics& g, const noteeditor::Layout& l, const noteeditor::Viewport& view)
{
    juce::Graphics::ScopedSaveState saved (g);
    const auto& column = l.pitchColumn;
    g.reduceClipRegion (column.getSmallestIntegerContainer());
    const auto sounding = getSoundingPitches();
    const float h = view.rowHeight();

    for (int p = lowestVisiblePitch; p <= highestVisiblePitch; ++p)
    {
        const float y = view.pitchToY (p);
        const bool black = noteeditor::isBlackKey (p);
        const auto base = black ? columnBlackKey : columnWhiteKey;
        // Precedence per key: a held audition fills the key with the playhead colour, then a
        // sounding pitch gets a 56/255 overlay, then the hovered pitch gets 30.6/255. Only those
        // rows count as highlighted.
        const bool auditioned = previewHoldCounts.count (p) > 0;
        juce::Colour key = base;
        bool highlighted = true;
        if (auditioned)
            key = colours.playhead;
        else if (sounding.count (p) > 0)
            key = base.overlaidWith (withAlpha255 (colours.playhead, 56.1));
        else if (p == hoverPitch)
            key = base.overlaidWith (withAlpha255 (colours.playhead, 30.6));
        else
            highlighted = false;

        g.setColour (key);
        g.fillRect (juce::Rectangle<float> (column.getX(), y, column.getWidth(), h));
        // A 1-pixel background line at the top of every row separates the keys.
        g.setColour (withAlpha255 (colours.bg, 127.5));
        g.fillRect (juce::Rectangle<float> (column.getX(), y, column.getWidth(), 1.0f));

        // Only multiples of 12, the hovered pitch and highlighted rows are labelled, and only once
        // rows are at least 6 pixels tall.
        if ((p % 12 == 0 || p == hoverPitch || highlighted) && h >= 6.0f)
        {
            // Dark text is used on white keys and on auditioned keys (which are filled with the
            // playhead colour). Light text is used on unhighlighted black keys.
            g.setColour ((auditioned || ! black) ? darkKeyLabel : withAlpha255 (columnWhiteKey, 216.75));
            g.setFont (juce::Font (std::min (std::max (h - 2.0f, 7.0f), maxLabelFontPx)));
            g.drawText (noteName (p), juce::Rectangle<float> (column.getX() + 2.0f, y, column.getWidth() - 3.0f, h),
                        juce::Justification::centredLeft, false);
        }
    }

    g.setColour (colours.border);
    g.fillRect (juce::Rectangle<float> (column.getRight() - 1.0f, column.getY(), 1.0f, column.getHeight()));
    g.fillRect (juce::Rectangle<float> (column.getX(), column.getY(), 1.0f, column.getHeight()));
}

void MidiNoteEditor::paintVelocityLane (juce::Graphics& g, const noteeditor::Layout& l, const noteeditor::Viewport& view)
{
    juce::Graphics::ScopedSaveState saved (g);
    const auto& lane = l.velocityLane;
    g.reduceClipRegion (lane.getSmallestIntegerContainer());
    g.setColour (colours.laneWhite);
    g.fillRect (lane);
    drawBarBands (g, view, lane.getY(), lane.getHeight());
    drawTimeGrid (g, view, lane.getY(), lane.getHeight());

    // No horizontal range test here; the lane clip trims the tint.
    if (timeSelectionEndMs > timeSelectionStartMs + 0.000001)
    {
        const float x0 = view.timeToX (timeSelectionStartMs), x1 = view.timeToX (timeSelectionEndMs);
        g.setColour (withAlpha255 (colours.noteSelected, 25.5));
        g.fillRect (juce::Rectangle<float> (x0, lane.getY(), x1 - x0, lane.getHeight()));
    }

    const bool fade = notesFaded && ! readOnly;
    if (fade)
        g.beginTransparencyLayer (fadedNotesOpacity);
    for (size_t i = 0; i < notes.size(); ++i)
    {
        double start = 0.0, length = 0.0;
        if (! noteDisplayed (i, start, length))
            continue;
        const auto& n = notes[i];
        const float x0 = view.timeToX (start), x1 = view.timeToX (start + length);
        // A few pixels of slack let a stem dot centred just outside the lane edges still be drawn.
        if (x1 < lane.getX() - 2.0f || x0 > lane.getRight() + 4.0f)
            continue;
        const float v = (float) juce::jlimit (1, 127, n.velocity);
        // The stem height scales with velocity over the lane height minus 4. In a 60-pixel lane,
        // 127 gives 56 and 64 gives about 28.2. top leaves 2 pixels below the stem, and the stem's
        // s + 2 height makes it reach the lane bottom.
        const float s = v / 127.0f * (lane.getHeight() - 4.0f);
        const float top = lane.getBottom() - s - 2.0f;
        const auto colour = n.muted ? mutedNote : (selection.count ((int) i) > 0 ? noteColour (n.channel) : baseNoteColour (n.channel));
        g.setColour (colour.withMultipliedAlpha (0.4f));
        // A faint 2-pixel bar spans the note's length at the velocity height, at least 1 pixel
        // wide. The solid stem and dot sit at the note's start.
        g.fillRect (juce::Rectangle<float> (x0, top, std::max (x1 - x0, 1.0f), 2.0f));
        g.setColour (colour);
        g.fillRect (juce::Rectangle<float> (x0 - 0.75f, top, 1.5f, s + 2.0f));
        g.fillEllipse (x0 - 2.5f, top - 2.5f, 5.0f, 5.0f);
        g.setColour (withAlpha255 (colours.noteBorder, 204.0));
        g.drawEllipse (x0 - 2.5f, top - 2.5f, 5.0f, 5.0f, 1.0f);
    }
    if (fade)
        g.endTransparencyLayer();

    // The dashed preview is drawn only while a line-mode velocity paint is active and its ends are
    // at least 0.1 pixel apart.
    if (dragMode == dragVelocityPaint && lineMode && lineActive && lineStart.getDistanceFrom (lineEnd) >= 0.1f)
    {
        const auto colour = withAlpha255 (colours.playhead, 216.75);
        g.setColour (colour);
        const float dashes[] = { 3.0f, 3.0f };
        g.drawDashedLine (juce::Line<float> (lineStart, lineEnd), dashes, 2, 1.2f);
        g.fillEllipse (juce::Rectangle<float> (4.0f, 4.0f).withCentre (lineStart));
        g.fillEllipse (juce::Rectangle<float> (4.0f, 4.0f).withCentre (lineEnd));
    }
}

void MidiNoteEditor::paintChrome (juce::Graphics& g, const noteeditor::Layout& l)
{
    const float left = l.pitchColumn.getX();
    // A 4-pixel strip centred on dividerY, from the pitch column's left edge to the grid's right
    // edge.
    const juce::Rectangle<float> divider { left, l.dividerY - 2.0f, l.grid.getRight() - left, 4.0f };
    g.setColour (separator);
    g.fillRect (divider);
    if (dragMode == dragLaneDivider || dividerHover)
    {
        g.setColour (withAlpha255 (colours.noteSelected, 140.25));
        g.fillRect (divider);
        g.setColour (withAlpha255 (colours.bg, 204.0));
        const float c = divider.getCentreX();
        // Three 6-pixel grip ticks centred at -6, 0 and +6 pixels from the divider's middle.
        for (int i = -1; i <= 1; ++i)
            g.fillRect (juce::Rectangle<float> (c + 6.0f * (float) i - 3.0f, l.dividerY - 0.5f, 6.0f, 1.0f));
    }

    // The strip separator appears only when the keyboard strip has real height.
    if (l.stripHeight > 0.5f)
    {
        g.setColour (separator);
        g.fillRect (juce::Rectangle<float> (2.0f, l.keyboardStrip.getY() - 2.0f, l.widthLeftOfScrollbar, 2.0f));
    }

    if (isVisibleIn (g, l.pitchScrollbar))
    {
        const auto& bar = l.pitchScrollbar;
        g.setColour (withAlpha255 (colours.gridLine, 102.0));
        g.fillRect (bar);
        // Maps pitch 0..127 onto the grid height with 127 at the top. With pitches 48..84 shown
        // and a 508-pixel grid, the thumb spans 172 to 316 pixels below the grid top; it is at
        // least 10 pixels tall.
        const float top = l.grid.getY() + (127.0f - (float) highestVisiblePitch) / 127.0f * l.gridHeight;
        const float bottom = l.grid.getY() + (127.0f - (float) lowestVisiblePitch) / 127.0f * l.gridHeight;
        g.setColour (withAlpha255 (colours.text, 114.75));
        g.fillRoundedRectangle (bar.getX() + 1.0f, top, 7.0f, std::max (bottom - top, 10.0f), 3.0f);
    }
}

void MidiNoteEditor::paintVelocityFlash (juce::Graphics& g, const noteeditor::Layout& l, const noteeditor::Viewport& view)
{
    constexpr float boxW = 30.0f, boxH = 12.0f;
    const auto& gr = l.grid;
    for (const auto& [index, velocity] : velocityFlash)
    {
        // Entries whose index no longer names a note are skipped.
        if (index < 0 || index >= (int) notes.size())
            continue;
        // The box is placed from the note's stored position, not its preview position.
        const auto n = view.noteBounds (notes[(size_t) index]);
        float x = n.getX() + n.getWidth() / 2 - boxW / 2;
        // The box sits 13 pixels above the note (12 tall plus a 1-pixel gap). It moves below the
        // note when it would cross the grid top.
        float y = n.getY() - 13.0f;
        if (y < gr.getY() + 1.0f)
            y = n.getBottom() + 1.0f;
        // The box is kept 1 pixel inside the grid. x is limited to grid right minus 31 (box width
        // plus margin), and the left edge wins when the grid is narrower than the box.
        x = x >= gr.getX() + 1.0f ? std::min (std::max (gr.getRight() - 31.0f, gr.getX() + 1.0f), x) : gr.getX() + 1.0f;
        y = y >= gr.getY() + 1.0f ? std::min (std::max (gr.getBottom() - 13.0f, gr.getY() + 1.0f), y) : gr.getY() + 1.0f;
        const juce::Rectangle<float> box { x, y, boxW, boxH };
        g.setColour (withAlpha255 (colours.bg, 229.5));
        g.fillRoundedRectangle (box, 2.0f);
        g.setColour (withAlpha255 (colours.noteSelected, 153.0));
        g.drawRoundedRectangle (box, 2.0f, 1.0f);
        g.setColour (colours.text);
        g.setFont (juce::Font (10.0f));
        g.drawText (juce::String (velocity), box, juce::Justification::centred, false);
    }
}

void MidiNoteEditor::drawBarBands (juce::Graphics& g, const noteeditor::Viewport& view, float y, float height)
{
    constexpr double barsPerBand = 4.0;
    constexpr float minimumBandPx = 16.0f;
    const double band = barsPerBand * noteeditor::barMs (tempoBpm, beatsPerBar);
    // The negated test also rejects a NaN band length. Bands narrower than 16 pixels on screen are
    // not drawn at all.
    if (! (band > 1.0) || band * view.grid.getWidth() / view.span() < minimumBandPx)
        return;
    const auto clip = g.getClipBounds().toFloat().expanded (1.0f);
    g.setColour (withAlpha255 (juce::Colours::white, 7.14));
    // Starting at the floor index includes a band that begins left of the view. Only odd-numbered
    // bands are tinted, so bands alternate from time zero regardless of scroll.
    for (auto k = (long long) std::floor (visibleStartMs / band); (double) k * band <= visibleEndMs; ++k)
    {
        if (k % 2 == 0)
            continue;
        const float x0 = view.timeToX ((double) k * band), x1 = view.timeToX ((double) (k + 1) * band);
        if (x1 < clip.getX() || x0 > clip.getRight())
            continue;
        g.fillRect (juce::Rectangle<float> (x0, y, x1 - x0, height));
    }
}

void MidiNoteEditor::drawTimeGrid (juce::Graphics& g, const noteeditor::Viewport& view, float y, float height)
{
    const double beat = 60000.0 / tempoBpm;
    const double bar = noteeditor::barMs (tempoBpm, beatsPerBar);
    const bool quantiseStep = quantiseMs > 4.0;
    // The fine layer uses the quantise step when it is over 4 ms, otherwise a sixteenth of a beat.
    // At 120 bpm that is 125 ms, against a 500 ms beat.
    const double fine = quantiseStep ? quantiseMs : beat / 4.0;
    const auto fineColour = colours.gridLine.withAlpha (
        (juce::uint8) std::min (255L, std::lround (colours.gridLine.getAlpha() * (quantiseStep ? 0.55 : 0.35))));
    // Each finer layer skips positions that fall on the next coarser layer, so beat and bar lines
    // are not overdrawn. Bar lines skip nothing and are thickest.
    drawGridLines (g, view, fine, 10.0f, fineColour, 1.0f, beat, y, height);
    drawGridLines (g, view, beat, 7.0f, colours.gridLine, 1.0f, bar, y, height);
    drawGridLines (g, view, bar, 5.0f, colours.gridLineStrong, 1.5f, 0.0, y, height);
}

void MidiNoteEditor::drawGridLines (juce::Graphics& g, const noteeditor::Viewport& view, double step, float minSpacing,
                                    juce::Colour colour, float thickness, double skipModulus, float y, float height)
{
    // Nothing is drawn for steps of 1 ms or less, or when adjacent lines would be closer than
    // minSpacing pixels.
    if (step <= 1.0 || step * view.grid.getWidth() / view.span() < minSpacing)
        return;
    const auto clip = g.getClipBounds().toFloat().expanded (1.0f);
    const float s = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Offset of this component in the window's physical pixel grid, so lines land on whole pixels.
    float offset = 0.0f;
    if (auto* top = getTopLevelComponent(); top != nullptr && top != this)
        offset = (float) top->getLocalPoint (this, juce::Point<int>()).x * s;

    g.setColour (colour);
    for (double t = std::floor (visibleStartMs / step) * step; t <= visibleEndMs; t += step)
    {
        if (skipModulus > 1.0)
        {
            // A line within 0.5 ms of a multiple of skipModulus belongs to the coarser layer. With
            // step 125 and modulus 500, t=1000 gives r=0 and is skipped, while t=1125 gives r=125
            // and is drawn.
            const double r = std::fmod (std::abs (t), skipModulus);
            if (r < 0.5 || r > skipModulus - 0.5)
                continue;
        }
        float x = view.timeToX (t);
        if (x < clip.getX() || x > clip.getRight())
            continue;
        float w = thickness;
        if (s > 0.01f)
        {
            // x is moved into physical pixels with the window offset, rounded, and moved back. The
            // width becomes thickness physical pixels, so at scale 2 a 1.5 thickness is 0.75
            // logical pixels.
            x = (std::round (s * x + offset) - offset) / s;
            w = thickness / s;
        }
        g.fillRect (juce::Rectangle<float> (x, y, w, height));
    }
}

void MidiNoteEditor::drawPlayhead (juce::Graphics& g, const noteeditor::Viewport& view, double ms, juce::Colour colour)
{
    constexpr float trailPx = 20.0f;
    const auto& grid = view.grid;
    const float x = view.timeToX (ms);
    if (x < grid.getX() - 1.0f || x > grid.getRight() + 1.0f)
        return;
    // The trail is at most 20 pixels long and never reaches past the grid's left edge. It is left
    // out when it would be 1 pixel or less.
    const float w = std::min (x - grid.getX(), trailPx);
    if (w > 1.0f)
    {
        // The gradient runs horizontally from fully transparent at the trail's start to 77/255 at
        // the playhead.
        g.setGradientFill (juce::ColourGradient (colour.withAlpha ((juce::uint8) 0), x - w, 0.0f,
                                                 withAlpha255 (colour, 76.5), x, 0.0f, false));
        g.fillRect (juce::Rectangle<float> (x - w, grid.getY(), w, grid.getHeight()));
    }
    g.setColour (withAlpha255 (colour, 229.5));
    g.fillRect (juce::Rectangle<float> (x - 0.75f, grid.getY(), 1.5f, grid.getHeight()));
}
