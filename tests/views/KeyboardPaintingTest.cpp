// What the keyboard draws: the clip roll and label geometry as numbers, and 84 keys in every state drawn
// into images, with the embedded design's skins and without any, checked at chosen pixels. The images are
// kept as build artefacts for a person to look at.

#include "support/Artefacts.h"
#include "support/EmbeddedDesignSuite.h"
#include "views/KeyboardPainting.h"
#include "views/VexilloKeyboard.h"

#include "figma/FigmaRenderer.h"

#include <gtest/gtest.h>

#include "views/KeyboardTestKeys.h"

namespace
{
using vexillo::test::EmbeddedDesignSuite;
using vexillo::test::chordOnChannels;
using vexillo::test::designKeys;
using vexillo::test::melody;
namespace scene = vexillo::test::scene;
using vexillo::test::showEveryState;

const juce::Rectangle<float> inner { 10.0f, 20.0f, 40.0f, 200.0f }; // roll area: inset 2 -> (12, 22, 36, 196)

// A note-on with no matching note-off has no end of its own, so clipRollNotes gives it one: the
// time of the clip's last event, or the recording length when one is passed.
TEST (KeyboardPainting, NotesWithoutReleaseRunToTheClipEndOrTheRecordingLength)
{
    KeySequence onsOnly;
    onsOnly.events = { { 60, 100, 1, true, 0.0, false }, { 62, 100, 1, true, 500.0, false } };
    onsOnly.updateNoteStats();
    // With 0 as the recording length, both notes end at 500 ms, the time of the last event, even
    // though the second note starts there.
    auto notes = clipRollNotes (onsOnly, 0.0);
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_EQ (notes[0].endMs, 500.0);
    EXPECT_EQ (notes[1].endMs, 500.0);

    // A recording length of 2000 ms takes the place of the clip end for every open note.
    notes = clipRollNotes (onsOnly, 2000.0);
    EXPECT_EQ (notes[0].endMs, 2000.0) << "while recording: up to the recording length";

    KeySequence withMuted = melody ({ 60, 64 });
    // Muting the third event removes one of the two notes from the roll. The note that remains
    // still ends at 250 ms.
    withMuted.events[2].muted = true;
    notes = clipRollNotes (withMuted, 0.0);
    ASSERT_EQ (notes.size(), 1u) << "muted notes are not drawn";
    EXPECT_EQ (notes[0].endMs, 250.0);

    // Two notes of one pitch on channels 1 and 2 stay two notes. Each note-off is matched by
    // channel as well as pitch, so neither note ends the other.
    KeySequence channels = chordOnChannels ({ 60, 60 }, 1);
    notes = clipRollNotes (channels, 0.0);
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_EQ (notes[1].channel, 2) << "a note-off ends the note of its own channel";
}

TEST (KeyboardPainting, PitchRunsLeftToRightAcrossTheRoll)
{
    // Three notes of one pitch: every bar starts at the roll's left edge, x 12.
    auto roll = layoutClipRoll (melody ({ 60, 60, 60 }), inner, 0.0, 0.0, false);
    ASSERT_EQ (roll.bars.size(), 3u);
    for (const auto& bar : roll.bars)
        EXPECT_FLOAT_EQ (bar.bounds.getX(), 12.0f) << "one pitch: the left edge";

    // Two pitches split the 36 px width into two columns. The higher pitch ends at 47, one pixel
    // short of the right edge at 48.
    roll = layoutClipRoll (melody ({ 60, 61 }), inner, 0.0, 0.0, false);
    ASSERT_EQ (roll.bars.size(), 2u);
    // q = 1: bars 18 wide, drawn 17; the higher note at the right edge.
    EXPECT_FLOAT_EQ (roll.bars[0].bounds.getX(), 12.0f);
    EXPECT_FLOAT_EQ (roll.bars[1].bounds.getRight(), 48.0f - 1.0f);
    EXPECT_FLOAT_EQ (roll.bars[0].bounds.getWidth(), 17.0f);

    // Time runs upwards: the first note sits on the bottom edge, the second above it.
    EXPECT_FLOAT_EQ (roll.bars[0].bounds.getY(), 22.0f + 196.0f - 98.0f);
    // Each of the two notes gets half of the 196 px span, 98 px. Like the width, the bar is drawn
    // one pixel short, at 97.
    EXPECT_FLOAT_EQ (roll.bars[0].bounds.getHeight(), 97.0f);
    // The second note ends at the end of the span, so it reaches the top edge at y 22.
    EXPECT_FLOAT_EQ (roll.bars[1].bounds.getY(), 22.0f);
}

TEST (KeyboardPainting, LoopLengthFoldsTheRollUnlessTheClipIsANoteOrChord)
{
    // Ten notes 250 ms apart make a 2500 ms clip, longer than the 4-beat loop passed below.
    const auto clip = melody ({ 60, 62, 64, 65, 67, 69, 71, 72, 74, 76 }, 250.0); // 2500 ms
    auto roll = layoutClipRoll (clip, inner, 0.0, 4.0, false);
    EXPECT_EQ (roll.spanMs, 2000.0) << "4 beats at 120 bpm";
    EXPECT_EQ (roll.bars.size(), 8u) << "notes from 2000 ms on are not drawn";
    // The eighth note runs from 1750 to 2000 ms and ends exactly at the folded span, so its bar
    // touches the top edge.
    EXPECT_FLOAT_EQ (roll.bars.back().bounds.getY(), 22.0f);

    // A recording length of 3000 ms outweighs the loop fold, so all ten notes are drawn.
    roll = layoutClipRoll (clip, inner, 3000.0, 4.0, false);
    EXPECT_EQ (roll.spanMs, 3000.0) << "while recording the recording length spans the roll";
    EXPECT_EQ (roll.bars.size(), 10u);

    // The ASSERT confirms the helper marked the sequence as a chord. The span checked below is the
    // chord's own 300 ms, not the 2000 ms of the loop.
    const auto chord = chordOnChannels ({ 60, 64, 67 }, 1, 300.0);
    ASSERT_TRUE (chord.chord);
    roll = layoutClipRoll (chord, inner, 0.0, 4.0, false);
    EXPECT_EQ (roll.spanMs, 300.0) << "a chord ignores the loop length";
}

TEST (KeyboardPainting, TheRecordingTargetShowsItsPositionWithoutNotes)
{
    // An empty sequence that is the recording target still gets a visible roll, so the recording
    // position can be drawn without any bars.
    auto roll = layoutClipRoll (KeySequence(), inner, 1000.0, 0.0, true);
    EXPECT_TRUE (roll.visible);
    EXPECT_TRUE (roll.bars.empty());
    // 250 ms of a 1000 ms span lies a quarter of the way up from the bottom: 22 + 196 × 0.75 =
    // 169.
    EXPECT_FLOAT_EQ (roll.yOf (250.0), 22.0f + 196.0f * 0.75f);
    EXPECT_FLOAT_EQ (roll.yOf (5000.0), 22.0f) << "clamped to the roll";
    // The same empty sequence, when it is not the recording target, draws no roll at all.
    EXPECT_FALSE (layoutClipRoll (KeySequence(), inner, 1000.0, 0.0, false).visible);
}

TEST (KeyboardPainting, LabelBubblesKeepTwoRowsApart)
{
    // At full design size the label font is 12 px. Halved keys at 131 px would give 6 px, which is
    // clamped up to 8 px. With no keys the height is 9 px.
    EXPECT_EQ (labelFontHeight (designKeys(), 262.0f), 12.0f);
    EXPECT_EQ (labelFontHeight (designKeys (0.5f), 131.0f), 8.0f) << "half of 12 px, clamped";
    EXPECT_FLOAT_EQ (labelFontHeight ({}, 100.0f), 9.0f);

    const auto bubble = labelBubbleBounds ({ 100.0f, 50.0f }, "+12", 10.0f);
    // "+12" has three characters, so at font 10 the width is 3 × 4.888 + 5 ≈ 19.66. The height is
    // the font height plus 5.
    EXPECT_FLOAT_EQ (bubble.getWidth(), 3 * 10.0f * 0.4888f + 5.0f);
    EXPECT_FLOAT_EQ (bubble.getHeight(), 15.0f);
    EXPECT_EQ (bubble.getCentre(), juce::Point<float> (100.0f, 50.0f));

    KeyboardModel model;
    model.setKeys (designKeys());
    // Adjacent white keys 24 px apart with bubbles about 23 px wide: rows 0, 1 and 0 again.
    const auto bubbles = layoutLabelMap (model, { { 60, "x1/2" }, { 62, "x1/2" }, { 64, "x1/2" }, { 65, "" } }, 12.0f);
    ASSERT_EQ (bubbles.size(), 3u);
    // Row 0 sits on the keyboard's vertical middle, 262 / 2 = 131.
    EXPECT_FLOAT_EQ (bubbles[0].first.getCentreY(), 131.0f);
    // At font 12 a bubble is 17 px tall. Row 1 is half a bubble plus 1.5 px below row 0, at 141.
    EXPECT_FLOAT_EQ (bubbles[1].first.getCentreY(), 131.0f + 17.0f / 2 + 1.5f);
    EXPECT_FLOAT_EQ (bubbles[2].first.getCentreY(), 131.0f) << "row 0 again, overlapping its first bubble";

    // G is four white keys, about 96 px, from C, so its bubble fits beside C's in row 0.
    const auto spaced = layoutLabelMap (model, { { 60, "+1" }, { 67, "+1" } }, 12.0f);
    EXPECT_FLOAT_EQ (spaced[1].first.getCentreY(), 131.0f) << "room in row 0";
}

//==============================================================================================================
constexpr int sceneWidth = 1176, sceneHeight = 262;

// The keyboard over the design's dark background, as the window shows it, kept as an artefact.
juce::Image render (VexilloKeyboard& keyboard, const juce::String& name, int width = sceneWidth, int height = sceneHeight)
{
    // The bounds are set before painting, so the keys are laid out for this size and the image
    // matches the component pixel for pixel.
    keyboard.setBounds (0, 0, width, height);
    juce::Image image (juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g (image);
        g.fillAll (keyboard.getSkin().darkColour);
        keyboard.paintEntireComponent (g, true);
    }
    // Every rendered image is saved, including those that pass, so a person can look at it.
    vexillo::test::saveSnapshot (image, name);
    return image;
}

// Gives x as an offset from the key's left edge and y as an absolute row, both floored to whole
// pixels. The note must have a key, because the pointer is used unchecked.
juce::Point<int> keyPoint (const VexilloKeyboard& keyboard, int note, float dx, float y)
{
    const auto* key = keyboard.findKey (note);
    return { (int) std::floor (key->bounds.getX() + dx), (int) std::floor (y) };
}

bool isRecordRed (juce::Colour c) { return c.getRed() > 200 && c.getGreen() < 110 && c.getBlue() < 110; }

// Counts the pixels in the half-open area that pass the test. The area has to lie inside the
// image.
int countPixels (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& test)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += test (image.getPixelAt (x, y)) ? 1 : 0;
    return n;
}

class KeyboardRender : public EmbeddedDesignSuite
{
};

TEST_F (KeyboardRender, EveryStateWithTheDesignSkins)
{
    VexilloKeyboard keyboard;
    applyKeySkin (keyboard, *renderer);
    showEveryState (keyboard);
    const auto image = render (keyboard, "keyboard-every-state.png");

    // Selection: a black key's face is lighter than an unselected neighbour's.
    const auto selected = image.getPixelAt (keyPoint (keyboard, scene::selectedBlack, 7, 60).x, 60);
    const auto unselected = image.getPixelAt (keyPoint (keyboard, scene::unselectedBlack, 7, 60).x, 60);
    // A selected black key must be brighter than an unselected neighbour by more than 0.08 in
    // perceived brightness, measured at x +7, y 60 on each key.
    EXPECT_GT (selected.getPerceivedBrightness(), unselected.getPerceivedBrightness() + 0.08f);

    // Recording: the red ring along the recording key's left edge.
    const auto ring = keyPoint (keyboard, scene::recording, 1.0f, 230.0f);
    // The sample is taken 1 px inside the recording key's left edge, near its bottom at y 230.
    EXPECT_TRUE (isRecordRed (image.getPixelAt (ring.x, ring.y))) << image.getPixelAt (ring.x, ring.y).toDisplayString (true);

    // Drop preview: the accent outline two pixels inside the target key.
    const auto preview = keyPoint (keyboard, scene::previewFirst, 2.0f, 240.0f);
    const auto outline = image.getPixelAt (preview.x, preview.y);
    EXPECT_GT (outline.getBlue(), 200) << outline.toDisplayString (true);
    EXPECT_LT (outline.getRed(), 150);

    // "+12": a dark bubble centred on the preview key with the label's orange in it.
    const auto* key = keyboard.findKey (scene::previewFirst);
    // The expected bubble is rebuilt with the same function and the 12 px font the design keyboard
    // gets, so its corners match the drawn bubble.
    const auto bubble = labelBubbleBounds (key->bounds.getCentre(), "+12", 12.0f).toNearestInt();
    // This pixel, 2 px in from the bubble's corner, lies on the bubble fill rather than on its
    // text.
    const auto bubbleFill = image.getPixelAt (bubble.getX() + 2, bubble.getY() + 2);
    EXPECT_LT (bubbleFill.getPerceivedBrightness(), 0.2f) << bubbleFill.toDisplayString (true);
    const auto labelOrange = [] (juce::Colour c) { return c.getRed() > 200 && c.getGreen() > 120 && c.getBlue() < 110; };
    EXPECT_GT (countPixels (image, bubble, labelOrange), 5);

    // A copy that keeps the pitches shows no offset: no label text where the bubble was.
    keyboard.setDropPreview ({ scene::previewFirst, scene::previewFirst + 1, scene::previewFirst + 3 }, true, true, false, 0);
    // The same rectangle is checked on the copy preview: no orange text, and a pixel more than 0.1
    // brighter than the dark fill, which shows the bubble is gone.
    const auto copyImage = render (keyboard, "keyboard-drop-copy.png");
    EXPECT_EQ (countPixels (copyImage, bubble, labelOrange), 0);
    EXPECT_GT (copyImage.getPixelAt (bubble.getX() + 2, bubble.getY() + 2).getPerceivedBrightness(), bubbleFill.getPerceivedBrightness() + 0.1f);
    EXPECT_GT (copyImage.getPixelAt (preview.x, preview.y).getGreen(), 150) << "copies are outlined in green";

    // A clip's notes in the clip colour on the key, and the modifier octave in the design's colours.
    EXPECT_GT (countPixels (image, keyboard.findKey (60)->bounds.toNearestInt(),
                            [] (juce::Colour c) { return c.getRed() > 180 && c.getRed() > c.getBlue() + 60; }), 50);
    const auto undoFace = image.getPixelAt (keyPoint (keyboard, 49, 7, 40).x, 40);
    EXPECT_GT (undoFace.getRed(), 150) << "the undo key's yellow: " << undoFace.toDisplayString (true);
    EXPECT_GT (undoFace.getGreen(), 120);
    EXPECT_LT (undoFace.getBlue(), 150);
}

// Without applyKeySkin, the keys fall back to pure white and black faces. The checks compare exact
// colours.
TEST_F (KeyboardRender, WithoutASkinKeysArePlain)
{
    VexilloKeyboard keyboard;
    keyboard.setKeys (designKeys());
    const auto image = render (keyboard, "keyboard-plain.png");
    EXPECT_EQ (image.getPixelAt (4, 100), juce::Colours::white);
    // Adjacent white keys are 24 px apart, so x 22 falls inside the black key that sits over the
    // C1/D1 border.
    EXPECT_EQ (image.getPixelAt (22, 60), juce::Colours::black) << "C#1";
    const auto modifierFace = image.getPixelAt (keyPoint (keyboard, 50, 12, 240).x, 240);
    EXPECT_EQ (modifierFace, juce::Colours::white) << "modifier keys are plain keys too";
    // x 24 lies exactly on the C1/D1 border, so it must be outline grey rather than face white.
    EXPECT_NE (image.getPixelAt (24, 200), juce::Colours::white) << "the grey outline between C1 and D1";

    showEveryState (keyboard);
    const auto states = render (keyboard, "keyboard-every-state-plain.png");
    const auto ring = keyPoint (keyboard, scene::recording, 1.0f, 230.0f);
    // The recording ring is drawn even without a skin, at the same point as in the skinned test.
    EXPECT_TRUE (isRecordRed (states.getPixelAt (ring.x, ring.y)));
}

TEST_F (KeyboardRender, AKeyboardWithoutKeysDrawsNothing)
{
    VexilloKeyboard keyboard;
    applyKeySkin (keyboard, *renderer);
    keyboard.setSelectedKeys ({ 60 });
    keyboard.flashKeyLabels ({ 60 }, "+1");
    keyboard.setBounds (0, 0, 100, 50);
    // The image starts fully transparent and no background is filled, so any pixel the keyboard
    // draws shows up as non-zero alpha.
    juce::Image image (juce::Image::ARGB, 100, 50, true);
    {
        juce::Graphics g (image);
        keyboard.paintEntireComponent (g, true);
    }
    EXPECT_EQ (countPixels (image, image.getBounds(), [] (juce::Colour c) { return c.getAlpha() != 0; }), 0);
}

TEST_F (KeyboardRender, StripStyleDrawsFlatKeys)
{
    VexilloKeyboard keyboard;
    applyKeySkin (keyboard, *renderer);
    std::vector<KeyRect> keys;
    // 84 keys from note 24, each 14 × 21 px and laid side by side, black keys included at the same
    // width, make a 1176 px strip.
    for (int i = 0; i < 84; ++i)
        keys.push_back ({ 24 + i, isBlackNote (24 + i), { (float) i * 14.0f, 0.0f, 14.0f, 21.0f } });
    keyboard.setKeys (std::move (keys));
    keyboard.setStripStyle (true);
    keyboard.setKeySequence (60, melody ({ 60, 62, 64 }));
    keyboard.setSelectedKeys ({ 62 });
    const auto image = render (keyboard, "keyboard-strip.png", 84 * 14, 21);

    // Column (48 − 24) × 14 + 2 lies on note 48's key: its face must be strongly red, with red
    // beating green by more than 60.
    const auto record = image.getPixelAt ((48 - 24) * 14 + 2, 2);
    EXPECT_GT (record.getRed(), 180) << record.toDisplayString (true);
    EXPECT_GT (record.getRed(), record.getGreen() + 60);
    const auto whiteKey = image.getPixelAt ((72 - 24) * 14 + 7, 10);
    // The plain key face for note 72 must be exactly 0xff48484b, with no shading.
    EXPECT_EQ (whiteKey, juce::Colour (0xff48484bu)) << "strip keys are flat and opaque";
    const auto selected = image.getPixelAt ((62 - 24) * 14 + 7, 10);
    // Note 62 is selected, so its red channel must rise more than 30 above the plain face's 0x48.
    EXPECT_GT (selected.getRed(), 0x48 + 30) << "the selection lightens the key";
}
} // namespace

// The octave number of the modifier octave's C (the record key) reads above the key's icon in the key's ink:
// dark on the key at rest, white on the lit key. Other Cs keep theirs at the bottom in black.
TEST_F (KeyboardRender, OctaveNumberShowsOnTheRecordKeyAboveItsIcon)
{
    // Builds a band from 30% to 90% of the key's width and from the top to the bottom fraction of
    // its height, rounded to whole pixels.
    const auto labelBand = [] (const VexilloKeyboard& keyboard, int note, float top, float bottom)
    {
        const auto b = keyboard.findKey (note)->bounds;
        return juce::Rectangle<float> (b.getX() + 0.3f * b.getWidth(), b.getY() + top * b.getHeight(), 0.6f * b.getWidth(),
                                       (bottom - top) * b.getHeight())
            .toNearestInt();
    };
    const auto dark = [] (juce::Colour c) { return c.getPerceivedBrightness() < 0.4f; };
    const auto white = [] (juce::Colour c) { return c.getRed() > 230 && c.getGreen() > 230 && c.getBlue() > 230; };
    constexpr int inked = 15; // pixels of a digit at the design's size; an empty key face has none

    for (const int base : { 24, 48, 84 })
    {
        SCOPED_TRACE ("modifier octave at " + juce::String (base));
        VexilloKeyboard keyboard;
        applyKeySkin (keyboard, *renderer);
        keyboard.setKeys (designKeys());
        keyboard.setModifierOctaveBase (base);
        const auto rest = render (keyboard, "keyboard-octave-number-" + juce::String (base) + ".png");
        EXPECT_GE (countPixels (rest, labelBand (keyboard, base, 0.66f, 0.82f), dark), inked) << "the number above the icon";

        // Picks a C an octave above the modifier octave. For base 84 the test uses 72 instead.
        const int plainC = base == 84 ? 72 : base + 12;
        EXPECT_GE (countPixels (rest, labelBand (keyboard, plainC, 0.82f, 0.98f), dark), inked) << "an ordinary C's number";
        // The band above the icon stays empty on an ordinary C, so its number sits only in the
        // bottom band.
        EXPECT_EQ (countPixels (rest, labelBand (keyboard, plainC, 0.66f, 0.82f), dark), 0) << "stays at the bottom";

        std::array<bool, keysPerOctave> active {};
        // Index 0 is the modifier octave's C, the key at base, so only that key is lit.
        active[0] = true;
        keyboard.setModifierActive (active);
        const auto lit = render (keyboard, "keyboard-octave-number-" + juce::String (base) + "-lit.png");
        EXPECT_GE (countPixels (lit, labelBand (keyboard, base, 0.66f, 0.82f), white), inked) << "white on the lit key";
    }
}
