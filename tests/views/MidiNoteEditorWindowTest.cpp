// The note editor in a real window at the design's strip size, with the shipped theme and audition icon:
// a fixed clip (channels, muted, selected, ghost notes, playheads, the velocity lane) and a live take.
// Chosen pixels are checked; the PNGs are kept as artefacts for a person to look at.

#include "figma/FigmaRenderer.h"
#include "views/KeySkin.h"
#include "views/MidiNoteEditor.h"

#include <gtest/gtest.h>

#include "support/DesktopCheck.h"
#include "support/XTestInput.h" // X11 headers last: their macros clash with JUCE and GoogleTest

#include <X11/keysym.h>

namespace
{
constexpr int stripWidth = 1176; // the keyboard element a strip covers in the shipped layout
constexpr int stripHeight = 262;
constexpr int settleMs = 150;

using vexillo::test::runFor;
using vexillo::test::saveSnapshot;
using vexillo::test::waitFor;

EditorNote note (int pitch, double start, double length, int velocity = 100, int channel = 1, bool muted = false)
{
    return { pitch, velocity, channel, start, length, muted };
}

bool near (juce::Colour a, juce::Colour b, int tolerance = 6)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

::testing::AssertionResult pixelNear (const juce::Image& image, juce::Point<float> p, juce::Colour expected, int tolerance = 6)
{
    const auto c = image.getPixelAt (juce::roundToInt (p.x), juce::roundToInt (p.y));
    if (near (c, expected, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel at " << p.x << "," << p.y << " is " << c.toDisplayString (false)
                                         << ", expected " << expected.toDisplayString (false);
}

class Strip
{
public:
    Strip()
    {
        renderer.load();
        editor.setColours (renderer.noteEditor);
        editor.setAuditionIcon (renderer.loadSvgFrames ("headphones.svg", 6));
        applyKeySkin (*editor.getStripKeyboard(), renderer); // as the window wires a strip
        editor.getStripKeyboard()->setStripStyle (true);
        window.setOpaque (true);
        window.addChildComponent (editor);
        const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
        window.setBounds (screen.getX() + 40, screen.getBottom() - stripHeight - 80, stripWidth, stripHeight);
        editor.setBounds (0, 0, stripWidth, stripHeight);
        window.addToDesktop (0);
        window.setVisible (true);
    }

    ~Strip() { window.removeFromDesktop(); }

    juce::Image snapshot()
    {
        runFor (settleMs);
        return window.createComponentSnapshot (window.getLocalBounds());
    }

    FigmaRenderer renderer;
    juce::Component window;
    MidiNoteEditor editor;
};
} // namespace

TEST (MidiNoteEditorWindow, FixedClipWithGhostsPlayheadAndVelocityLane)
{
    if (const auto why = vexillo::test::desktopUnavailableReason(); why.isNotEmpty())
        GTEST_SKIP() << why;
    Strip strip;
    auto& editor = strip.editor;
    ASSERT_TRUE (juce::ComponentPeer::getNumPeers() > 0);

    const std::vector<EditorNote> notes {
        note (60, 0, 480, 127),       note (64, 500, 240, 90),     note (67, 750, 240, 60),
        note (72, 1000, 980, 110),    note (62, 2000, 480, 40, 3), note (65, 2500, 480, 80, 5),
        note (69, 3000, 480, 100, 1, true), note (57, 3500, 400, 20),
    };
    editor.loadClip (60, 0, noteeditor::exportNotes (notes, 120.0, 0.0));
    editor.setBeatsPerBar (4);
    editor.setGridSettings (0.25, 0.25, 0, false);
    editor.setVelocityLaneHeight (48);
    editor.setSelection ({ 3, 4 });
    editor.setGhostNotes ({ { 55, 250.0f, 700.0f, 48 }, { 74, 1500.0f, 400.0f, 48 }, { 52, 2600.0f, 900.0f, 50 } });
    editor.setGhostPlayheads ({ { 48, 1700.0 } });
    editor.setPlayheads ({ 1250.0 });
    editor.setCursorTime (2000);
    editor.getStripKeyboard()->setKeySequence (60, noteeditor::exportNotes (notes, 120.0, 0.0));

    const auto image = strip.snapshot();
    saveSnapshot (image, "note-editor-clip.png");

    const auto& theme = strip.renderer.noteEditor;
    const auto inside = [&] (int i) { return editor.getNoteBounds (i).getTopLeft().translated (2.0f, 3.5f); };
    // Velocity 127, unselected, not sounding: the theme's note colour itself.
    EXPECT_TRUE (pixelNear (image, inside (0), theme.note));
    // Muted: grey whatever the velocity.
    EXPECT_TRUE (pixelNear (image, inside (6), juce::Colour (0xff7a8794u)));
    // A selected note on channel 3 at velocity 40: the selected colour, darkened by its velocity.
    const auto selectedColour = editor.noteColour (3);
    const auto shaded = [] (juce::uint8 c, int v) { return (int) (c / (1.4 - v * 0.4 / 127.0)); };
    const auto px = image.getPixelAt (juce::roundToInt (inside (4).x), juce::roundToInt (inside (4).y));
    EXPECT_NEAR (px.getRed(), shaded (selectedColour.getRed(), 40), 6);
    EXPECT_NEAR (px.getBlue(), shaded (selectedColour.getBlue(), 40), 6);
    // ...and its outline in the selection colour, bluer than the fill.
    const auto b4 = editor.getNoteBounds (4);
    const auto edge = image.getPixelAt ((int) b4.getCentreX(), (int) std::floor (b4.getY()));
    EXPECT_GT (edge.getBlue(), px.getBlue());
    // The ghost with a playhead inside it is lighter than the lane around it.
    const auto ghostPoint = juce::Point<float> (editor.timeToX (1750), editor.pitchToY (74) + 3.0f);
    const auto lane = image.getPixelAt ((int) ghostPoint.x, (int) (editor.pitchToY (73) + 3.0f));
    EXPECT_GT (image.getPixelAt ((int) ghostPoint.x, (int) ghostPoint.y).getBrightness(), lane.getBrightness() + 0.05f);
    // The playhead line in the theme's playhead colour.
    const float midGrid = editor.getGridArea().getCentreY();
    EXPECT_TRUE (pixelNear (image, { editor.timeToX (1250), midGrid }, theme.playhead, 30));
    // Velocity lane: a warm stem under the first note reaching near the top, none that high under the quiet one.
    const auto laneArea = editor.getVelocityLaneArea();
    const auto stem = image.getPixelAt (juce::roundToInt (editor.timeToX (0)), (int) laneArea.getY() + 8);
    EXPECT_GT (stem.getRed(), 150);
    EXPECT_LT (stem.getBlue(), 100);
    const auto quiet = image.getPixelAt (juce::roundToInt (editor.timeToX (3500)), (int) laneArea.getY() + 8);
    EXPECT_LT (quiet.getRed(), 100);
    // Pitch column: C4 is a white key.
    EXPECT_TRUE (pixelNear (image, { editor.getPitchColumnArea().getX() + 28.0f, editor.pitchToY (60) + editor.getRowHeight() - 2.0f },
                            juce::Colour (0xffcdd2d7u), 12));

    // The note under the playhead is brighter than the same note once playback stops.
    const auto litPoint = inside (3).translated (150.0f, 0.0f);
    const auto lit = image.getPixelAt ((int) litPoint.x, (int) litPoint.y);
    editor.setPlayheads ({});
    const auto still = strip.snapshot().getPixelAt ((int) litPoint.x, (int) litPoint.y);
    EXPECT_GT (lit.getPerceivedBrightness(), still.getPerceivedBrightness() + 0.03f) << lit.toDisplayString (false) << " " << still.toDisplayString (false);
}

TEST (MidiNoteEditorWindow, LiveTakeHasARedPlayheadAndNoCursor)
{
    if (const auto why = vexillo::test::desktopUnavailableReason(); why.isNotEmpty())
        GTEST_SKIP() << why;
    Strip strip;
    auto& editor = strip.editor;
    KeySequence take;
    take.events = { { 60, 100, 1, true, 0.0, false },  { 60, 0, 1, false, 400.0, false },
                    { 63, 90, 1, true, 100.0, false }, { 67, 80, 1, true, 300.0, false } };
    editor.showLiveClip (60, 0, take, 1400.0, 1400.0);
    editor.setPlayheads ({ 1400.0 });

    const auto image = strip.snapshot();
    saveSnapshot (image, "note-editor-live.png");

    EXPECT_TRUE (editor.isReadOnly());
    EXPECT_TRUE (pixelNear (image, { editor.timeToX (1400), editor.getGridArea().getCentreY() }, juce::Colour (0xffff3b30u), 30));
    // Held notes reach the take's current end.
    EXPECT_NEAR (editor.getNoteBounds (2).getRight(), editor.timeToX (1400), 1.0f);
    // No clip-end shading beyond the take: the grid right of the playhead shows the plain lane colour.
    const auto far = juce::Point<float> (editor.getGridArea().getRight() - 4.0f, editor.pitchToY (61) + 3.0f);
    EXPECT_TRUE (pixelNear (image, far, strip.renderer.noteEditor.laneBlack, 14));
}

TEST (MidiNoteEditorWindow, RealPointerAndKeysDrawMoveResizeDeleteAndUndo)
{
    vexillo::test::XTestInput input;
    if (! input.isAvailable())
        GTEST_SKIP() << input.unavailableReason();

    Strip strip;
    auto& editor = strip.editor;
    std::vector<KeySequence> published;
    editor.onSequenceEdited = [&] (int, int, const KeySequence& s) { published.push_back (s); };
    editor.loadClip (60, 0, noteeditor::exportNotes ({ note (60, 0, 500, 100), note (64, 1000, 500, 100) }, 120.0, 1500.0));
    editor.setGridSettings (0.25, 0.25, 0, false);
    strip.snapshot();

    const auto screen = [&] (double ms, int pitch) {
        return editor.localPointToGlobal (juce::Point<float> (editor.timeToX (ms), editor.pitchToY (pitch) + editor.getRowHeight() / 2))
            .roundToInt();
    };
    // Each step waits until the editor has seen the pointer arrive, so a busy machine cannot run ahead.
    const auto moveOnto = [&] (juce::Point<int> target, int pitch) {
        input.moveTo (target);
        return waitFor ([&] { return editor.getHoverPitch() == pitch; });
    };
    const auto doubleClick = [&] {
        input.button (1, true);
        input.button (1, false);
        input.button (1, true);
        input.button (1, false);
    };
    const auto pause = [] { runFor (500); }; // no stray double click

    // Draw: a double click on empty grid.
    ASSERT_TRUE (moveOnto (screen (2010, 67), 67));
    doubleClick();
    ASSERT_TRUE (waitFor ([&] { return editor.getNotes().size() == 3 && editor.getDragMode() == 0; }));
    EXPECT_EQ (editor.getNotes()[2].pitch, 67);
    EXPECT_DOUBLE_EQ (editor.getNotes()[2].startMs, 2000.0);

    // Move the drawn note by half a second and up a tone.
    pause();
    ASSERT_TRUE (moveOnto (screen (2060, 67), 67));
    input.button (1, true);
    ASSERT_TRUE (waitFor ([&] { return editor.getDragMode() == MidiNoteEditor::dragMove; }));
    input.glide (screen (2060, 67), screen (2560, 69), 10);
    input.button (1, false);
    ASSERT_TRUE (waitFor ([&] { return editor.getDragMode() == 0 && editor.getNotes()[2].pitch == 69; }));
    EXPECT_DOUBLE_EQ (editor.getNotes()[2].startMs, 2500.0);

    // Resize the first note's end from 500 to 750 ms.
    pause();
    const auto b0 = editor.getNoteBounds (0);
    const auto endGrip = editor.localPointToGlobal (juce::Point<float> (b0.getRight() - 2.0f, b0.getCentreY())).roundToInt();
    ASSERT_TRUE (moveOnto (endGrip, 60));
    input.button (1, true);
    ASSERT_TRUE (waitFor ([&] { return editor.getDragMode() == MidiNoteEditor::dragResizeEnd; }));
    input.glide (endGrip, screen (752, 60), 8);
    input.button (1, false);
    ASSERT_TRUE (waitFor ([&] { return editor.getDragMode() == 0 && editor.getNotes()[0].lengthMs == 750.0; }));

    // Delete the second note with a double click on it.
    pause();
    ASSERT_TRUE (moveOnto (screen (1200, 64), 64));
    doubleClick();
    ASSERT_TRUE (waitFor ([&] { return editor.getNotes().size() == 2; }));
    EXPECT_EQ (editor.getNotes()[1].pitch, 69);

    // Keys go to the window under the pointer (no window manager): enter an E at the cursor, then undo it.
    pause();
    ASSERT_TRUE (moveOnto (screen (3200, 62), 62));
    input.click(); // empty grid: the cursor moves there and the editor takes the focus
    ASSERT_TRUE (waitFor ([&] { return editor.hasKeyboardFocus (true) && editor.getCursorMs() == 3250.0; }));
    input.key (XK_e);
    ASSERT_TRUE (waitFor ([&] { return editor.getNotes().size() == 3; }));
    EXPECT_EQ (editor.getNotes()[2].pitch % 12, 4);
    EXPECT_DOUBLE_EQ (editor.getNotes()[2].startMs, 3250.0);
    const auto withEntered = strip.snapshot();
    saveSnapshot (withEntered, "note-editor-edited.png");

    input.chord ({ XK_Control_L }, XK_z);
    ASSERT_TRUE (waitFor ([&] { return editor.getNotes().size() == 2; }));
    EXPECT_GE (published.size(), 5u); // draw, move, resize, delete, entry, and the undo
    const auto last = noteeditor::notesFromSequence (published.back(), 0.0, 120.0);
    EXPECT_EQ (last.size(), 2u);

    // What the user sees: the resized first note reaches 750 ms and no further; the moved note, now above
    // the pitches in view, shows as a bar at the grid's top edge.
    const auto image = strip.snapshot();
    const float y0 = editor.getNoteBounds (0).getCentreY();
    const auto inside = image.getPixelAt (juce::roundToInt (editor.timeToX (700)), juce::roundToInt (y0));
    const auto beyond = image.getPixelAt (juce::roundToInt (editor.timeToX (800)), juce::roundToInt (y0));
    EXPECT_GT (inside.getRed(), 180);
    EXPECT_LT (inside.getBlue(), 110);
    EXPECT_LT (beyond.getRed(), 120);
    const auto bar = image.getPixelAt (juce::roundToInt (editor.timeToX (2600)), juce::roundToInt (editor.getGridArea().getY() + 1.0f));
    EXPECT_GT (bar.getRed(), bar.getBlue() + 40);
    input.moveTo (editor.localPointToGlobal (juce::Point<int> (-200, -200)));
}

// The pitch column names notes as the keyboards number their octaves: the label of note 72 (the
// keyboard's "4" key) reads C4 on screen, not C5.
TEST (MidiNoteEditorWindow, PitchColumnNamesNote72AsTheKeyboardDoes)
{
    if (const auto why = vexillo::test::desktopUnavailableReason(); why.isNotEmpty())
        GTEST_SKIP() << why;
    Strip strip;
    auto& editor = strip.editor;
    editor.loadClip (72, 0, noteeditor::exportNotes ({ note (67, 0, 400), note (72, 500, 400), note (76, 1000, 400) }, 120.0, 0.0));
    ASSERT_GE (72, editor.getLowestVisiblePitch());
    ASSERT_LE (72, editor.getHighestVisiblePitch());
    const float h = editor.getRowHeight();
    ASSERT_GE (h, 6.0f) << "rows too low to carry labels";
    const auto image = strip.snapshot();
    saveSnapshot (image, "note-editor-pitch-names.png");

    // The label as the column draws it, rendered here with each candidate text on the bare key colour.
    const auto column = editor.getPitchColumnArea();
    const juce::Rectangle<float> label (column.getX() + 2.0f, editor.pitchToY (72), column.getWidth() - 3.0f, h);
    // Whole pixels inside the label, clear of the row's top line, the next row and the column's border.
    const auto area = juce::Rectangle<int>::leftTopRightBottom ((int) std::ceil (label.getX()), (int) std::ceil (label.getY()) + 2,
                                                                (int) std::floor (label.getRight()) - 1, (int) std::floor (label.getBottom()) - 1)
                          .getIntersection (image.getBounds());
    ASSERT_FALSE (area.isEmpty());
    const auto difference = [&] (const juce::String& text)
    {
        juce::Image expected (juce::Image::RGB, image.getWidth(), image.getHeight(), true);
        {
            juce::Graphics g (expected);
            g.setColour (juce::Colour (0xffcdd2d7u));
            g.fillRect (label);
            g.setColour (juce::Colour (0xff1a2028u));
            g.setFont (juce::Font (std::min (std::max (h - 2.0f, 7.0f), 14.0f)));
            g.drawText (text, label, juce::Justification::centredLeft, false);
        }
        int total = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto a = image.getPixelAt (x, y), b = expected.getPixelAt (x, y);
                total += std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
            }
        return total;
    };
    const int asKeyboard = difference ("C4"), octaveHigher = difference ("C5");
    EXPECT_LT (asKeyboard, octaveHigher / 10) << "C4 differs by " << asKeyboard << ", C5 by " << octaveHigher;
}

// With the real pointer and keys: the clip end dragged later is taken back by Ctrl+Z and brought again by
// Ctrl+Shift+Z, clip length and tail with it; a note drawn at the timeline's very end and dragged far to the
// right keeps at least the minimum length.
TEST (MidiNoteEditorWindow, RealClipEndDragIsUndoneAndANoteDrawnAtTheEndKeepsItsLength)
{
    vexillo::test::XTestInput input;
    if (! input.isAvailable())
        GTEST_SKIP() << "no X display with the test extension";

    Strip strip;
    auto& editor = strip.editor;
    std::vector<KeySequence> published;
    editor.onSequenceEdited = [&] (int, int, const KeySequence& s) { published.push_back (s); };
    editor.loadClip (60, 0, noteeditor::exportNotes ({ note (60, 0, 1400), note (64, 200, 600) }, 120.0, 0.0));
    strip.snapshot();
    ASSERT_DOUBLE_EQ (editor.getClipLength(), 1400.0);

    const auto screen = [&] (double ms, int pitch) {
        return editor.localPointToGlobal (juce::Point<float> (editor.timeToX (ms), editor.pitchToY (pitch) + editor.getRowHeight() / 2))
            .roundToInt();
    };
    const auto moveOnto = [&] (juce::Point<int> target, int pitch) {
        input.moveTo (target);
        return waitFor ([&] { return editor.getHoverPitch() == pitch; });
    };

    // Drag the clip end from 1400 ms to about 1600 ms on a row without notes.
    ASSERT_TRUE (moveOnto (screen (1400, 62), 62));
    input.button (1, true);
    ASSERT_TRUE (waitFor ([&] { return editor.getDragMode() == MidiNoteEditor::dragClipEnd; }));
    input.glide (screen (1400, 62), screen (1600, 62), 8);
    input.button (1, false);
    ASSERT_TRUE (waitFor ([&] { return editor.getDragMode() == 0 && published.size() == 1; }));
    const double dragged = editor.getClipLength();
    EXPECT_NEAR (dragged, 1600.0, 10.0);
    EXPECT_NEAR (published.back().tailMs, dragged - 1400.0, 0.001);
    saveSnapshot (strip.snapshot(), "note-editor-clip-end-dragged.png");

    // The press gave the editor the keyboard focus: Ctrl+Z takes the clip end back, Ctrl+Shift+Z brings it.
    ASSERT_TRUE (waitFor ([&] { return editor.hasKeyboardFocus (true); }));
    input.chord ({ XK_Control_L }, XK_z);
    ASSERT_TRUE (waitFor ([&] { return published.size() == 2; }));
    EXPECT_DOUBLE_EQ (editor.getClipLength(), 1400.0);
    EXPECT_DOUBLE_EQ (published.back().tailMs, 0.0);
    input.chord ({ XK_Control_L, XK_Shift_L }, XK_z);
    ASSERT_TRUE (waitFor ([&] { return published.size() == 3; }));
    EXPECT_DOUBLE_EQ (editor.getClipLength(), dragged);
    EXPECT_NEAR (published.back().tailMs, dragged - 1400.0, 0.001);

    // Draw a note with a double click one pixel before the timeline's end and drag it far to the right.
    runFor (500); // no stray double click
    editor.loadClip (60, 0, noteeditor::exportNotes ({ note (60, 0, 1400), note (64, 200, 600) }, 120.0, 0.0));
    const double timeline = editor.getTimelineLength();
    ASSERT_LE (timeline, editor.getVisibleEndMs() + 1.0) << "the timeline's end is on screen";
    const auto end = editor.localPointToGlobal (juce::Point<float> (editor.timeToX (timeline) - 1.0f,
                                                                    editor.pitchToY (67) + editor.getRowHeight() / 2)).roundToInt();
    ASSERT_TRUE (moveOnto (end, 67));
    input.button (1, true);
    input.button (1, false);
    input.button (1, true);
    ASSERT_TRUE (waitFor ([&] { return editor.getDragMode() == MidiNoteEditor::dragDraw; }));
    input.glide (end, end.translated (150, 0), 10);
    input.button (1, false);
    ASSERT_TRUE (waitFor ([&] { return editor.getDragMode() == 0 && editor.getNotes().size() == 3; }));
    EXPECT_GE (editor.getNotes()[2].lengthMs, noteeditor::minimumLoadedLengthMs);
    saveSnapshot (strip.snapshot(), "note-editor-drawn-at-end.png");
    input.moveTo (editor.localPointToGlobal (juce::Point<int> (-200, -200)));
}
