// The keyboard's model: which keys are which, what the setters store and ask to redraw, hit-testing,
// anchors and the small formatting and colour rules shared with the other views.

#include "views/KeyboardModel.h"

#include <gtest/gtest.h>

#include "views/KeyboardTestKeys.h"

#include <cmath>
#include <limits>

namespace
{
using vexillo::test::designKeys;
using vexillo::test::melody;

// A fresh model holding the shared design key layout; each test builds its own, so setter results
// do not depend on earlier tests.
KeyboardModel designModel()
{
    KeyboardModel model;
    model.setKeys (designKeys());
    return model;
}

TEST (KeyboardModel, ClassifiesModifierKeysnapPlayableAndClipKeys)
{
    struct Case
    {
        const char* what;
        bool focused;
        int base, low, high;
        bool keysnapOn;
        int note;
        bool modifier, keysnap, playable;
    };
    // Each row builds a new model. In the focused layer, notes from the base up to 11 above it are
    // modifier keys. With keysnap on, a key below low or above high is a keysnap key, but low
    // itself is not. Notes with no key in the layout (23, 110) are none of the three, while
    // keysnap keys stay playable. The unfocused row with range 60 to 80 shows that the octave's
    // notes are not keysnap keys even below the range.
    const Case cases[] = {
        { "base of the modifier octave", true, 48, 24, 107, true, 48, true, false, false },
        { "top of the modifier octave", true, 48, 24, 107, true, 59, true, false, false },
        { "just above the octave", true, 48, 24, 107, true, 60, false, false, true },
        { "octave of an unfocused layer is ordinary", false, 48, 24, 107, true, 50, false, false, true },
        { "moved modifier octave", true, 60, 24, 107, true, 48, false, false, true },
        { "below the keysnap range", true, 48, 40, 80, true, 39, false, true, true },
        { "at the keysnap range's low end", true, 48, 40, 80, true, 40, false, false, true },
        { "above the keysnap range", true, 48, 40, 80, true, 81, false, true, true },
        { "keysnap off", true, 48, 40, 80, false, 30, false, false, true },
        { "modifier octave outside the range is no keysnap key", false, 48, 60, 80, true, 50, false, false, true },
        { "note without a key", true, 48, 24, 107, true, 23, false, false, false },
        { "note without a key outside the range", true, 48, 40, 80, true, 110, false, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto model = designModel();
        model.setFocusedLayer (c.focused);
        model.setModifierOctaveBase (c.base);
        model.setKeysnapRange (c.low, c.high);
        model.setKeysnapEnabled (c.keysnapOn);
        EXPECT_EQ (model.isModifierKey (c.note), c.modifier);
        EXPECT_EQ (model.isKeysnapKey (c.note), c.keysnap);
        EXPECT_EQ (model.isPlayableKey (c.note), c.playable);
    }
}

TEST (KeyboardModel, AKeyHoldsAClipOnlyWithANoteOn)
{
    auto model = designModel();
    KeySequence offsOnly;
    // The sequence's only event is not a note-on, and its note stats are refreshed before it is
    // stored, so key 60 counts as holding no clip.
    offsOnly.events.push_back ({ 60, 0, 1, false, 10.0, false });
    offsOnly.updateNoteStats();
    model.setKeySequence (60, offsOnly);
    model.setKeySequence (62, melody ({ 62 }));
    EXPECT_FALSE (model.keyHasClip (60));
    EXPECT_TRUE (model.keyHasClip (62));
    EXPECT_FALSE (model.keyHasClip (64));
    // Removing returns a redraw of just that key; removing again finds nothing and asks for no
    // redraw.
    EXPECT_TRUE (model.removeKeySequence (62).keys == std::vector<int> { 62 });
    EXPECT_FALSE (model.keyHasClip (62));
    EXPECT_TRUE (model.removeKeySequence (62).isEmpty());
}

TEST (KeyboardModel, SettersStoreOnlyChangesAndRedrawOnlyWhatChanged)
{
    auto model = designModel();

    // Each setter returns what to redraw: nothing, everything (all) or a list of keys. A value
    // equal to the stored one asks for nothing.
    EXPECT_TRUE (model.setDimmed (false).isEmpty());
    EXPECT_TRUE (model.setDimmed (true).all);
    EXPECT_TRUE (model.setDimmed (true).isEmpty());
    EXPECT_TRUE (model.setRecordingFlags (false, false).isEmpty());
    EXPECT_TRUE (model.setRecordingFlags (false, true).all);
    EXPECT_TRUE (model.setModifierOctaveBase (48).isEmpty());
    // -3 is treated as 0, which is already stored, so nothing changes; 1e-16 above 4 falls within
    // isSameDouble's tolerance.
    EXPECT_TRUE (model.setLoopLengthBeats (-3.0).isEmpty()) << "negative lengths count as 0";
    EXPECT_TRUE (model.setLoopLengthBeats (4.0).all);
    EXPECT_TRUE (model.setLoopLengthBeats (4.0 + 1e-16).isEmpty());

    EXPECT_EQ (model.setPlayingKeys ({ 60, 62 }).keys, (std::vector<int> { 60, 62 }));
    // Going from {60, 62} to {62, 64} redraws only the keys that started or stopped playing: 60
    // and 64.
    EXPECT_EQ (model.setPlayingKeys ({ 62, 64 }).keys, (std::vector<int> { 60, 64 }));
    EXPECT_TRUE (model.setPlayingKeys ({ 62, 64 }).isEmpty());

    model.setRecordingKeys ({ 70, 71 });
    EXPECT_EQ (model.setRecordingLength (500.0).keys, (std::vector<int> { 70, 71 }));
    EXPECT_TRUE (model.setRecordingLength (500.0).isEmpty());

    // -1 in the list stands for the previous root, of which there was none yet; moving the root
    // redraws both the old and the new key.
    EXPECT_EQ (model.setRootKey (60).keys, (std::vector<int> { -1, 60 }));
    EXPECT_EQ (model.setRootKey (62).keys, (std::vector<int> { 60, 62 }));
    EXPECT_TRUE (model.setRootKey (62).isEmpty());

    EXPECT_EQ (model.setRecordingTarget (60, 10.0).keys, (std::vector<int> { -1, 60 }));
    // For the same key with a new length, only that key is redrawn.
    EXPECT_EQ (model.setRecordingTarget (60, 20.0).keys, (std::vector<int> { 60 })) << "same key: only it";
    EXPECT_TRUE (model.setRecordingTarget (60, 20.0).isEmpty());

    EXPECT_EQ (model.setSoundingEvents ({ { 60, { 0 } } }).keys, (std::vector<int> { 60 }));
    EXPECT_TRUE (model.setSoundingEvents ({ { 60, { 0 } } }).isEmpty());
    // Moving the sounding event from 60 to 62 redraws both keys.
    EXPECT_EQ (model.setSoundingEvents ({ { 62, { 1 } } }).keys.size(), 2u);

    EXPECT_EQ (model.setKeyPlayheads ({ { 60, { 100.0 } } }).keys, (std::vector<int> { 60 }));
    EXPECT_TRUE (model.setKeyPlayheads ({ { 60, { 100.0 } } }).isEmpty());
    EXPECT_EQ (model.setKeyPlayheads ({ { 60, { 100.0, 5.0 } } }).keys, (std::vector<int> { 60 })) << "another voice";
    // Clearing the playheads redraws the key that had them.
    EXPECT_EQ (model.setKeyPlayheads ({}).keys, (std::vector<int> { 60 }));

    EXPECT_TRUE (model.setDropPreview ({ 60 }, true, true, true, 12).all);
    EXPECT_TRUE (model.setDropPreview ({ 60 }, true, true, true, 12).isEmpty());
    // Changing only the last argument, from 12 to 0, redraws everything.
    EXPECT_TRUE (model.setDropPreview ({ 60 }, true, true, true, 0).all);
    model.setDragLegend (48, "+12");
    EXPECT_TRUE (model.clearDropPreview().all);
    EXPECT_TRUE (model.dropPreviewKeys.empty());
    EXPECT_EQ (model.dragLegendKey, -1) << "clearing the preview clears the legend";
    EXPECT_TRUE (model.clearDropPreview().isEmpty());
    EXPECT_TRUE (model.clearDragLegend().isEmpty());

    // These setters skip the equality check that the ones above make.
    EXPECT_TRUE (model.setSelectedKeys ({ 60 }).all);
    EXPECT_TRUE (model.setSelectedKeys ({ 60 }).all) << "the selection always repaints";
    EXPECT_TRUE (model.setKeys (designKeys()).all) << "new keys always repaint";
    EXPECT_EQ (model.setKeySequence (60, melody ({ 60 })).keys, (std::vector<int> { 60 })) << "clips always store";
}

TEST (KeyboardModel, KeysnapRangeRedrawsTheMovedEdgesOnlyWhileKeysnapIsOn)
{
    auto model = designModel();
    // Only the notes around the two moved edges are redrawn, 23 to 31 and 99 to 108, rather than
    // the whole keyboard.
    const auto moved = model.setKeysnapRange (30, 100);
    std::vector<int> expected;
    for (int note = 23; note <= 31; ++note)
        expected.push_back (note);
    for (int note = 99; note <= 108; ++note)
        expected.push_back (note);
    EXPECT_EQ (moved.keys, expected);
    EXPECT_FALSE (moved.all);

    model.setKeysnapEnabled (false);
    // With keysnap off, the range is stored without a redraw; turning keysnap back on redraws
    // everything, which shows the stored range.
    EXPECT_TRUE (model.setKeysnapRange (40, 90).isEmpty()) << "stored without a redraw";
    EXPECT_EQ (model.keysnapLow, 40);
    EXPECT_TRUE (model.setKeysnapEnabled (true).all);
}

TEST (KeyboardModel, KeyAtFindsBlackKeysBeforeTheWhiteKeysUnderThem)
{
    const auto model = designModel();
    struct Case
    {
        float x, y;
        int note; // -1: none
    };
    // The rows pin the design layout's C#1 to x 15 up to 29 and y 0 up to 158, with the right and
    // bottom edges exclusive. Under it, white keys end before y 262, and the last key ends at x
    // 1176.
    const Case cases[] = {
        { 16.0f, 10.0f, 25 },  // C#1 over C1 and D1
        { 16.0f, 200.0f, 24 }, // below the black key: C1
        { 14.9f, 10.0f, 24 },  // just left of C#1
        { 28.9f, 157.9f, 25 }, // inside C#1's last pixel row and column
        { 28.9f, 158.0f, 26 }, // bottom edge is exclusive: D1
        { 29.0f, 10.0f, 26 },  // right edge too
        { 0.0f, 0.0f, 24 },
        { 1176.0f, 10.0f, -1 }, // right edge of the last key is exclusive
        { -0.5f, 10.0f, -1 },
        { 10.0f, 262.0f, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.x) + ", " + juce::String (c.y));
        const auto hit = model.keyAt ({ c.x, c.y });
        EXPECT_EQ (hit ? hit->note : -1, c.note);
    }
    EXPECT_FALSE (KeyboardModel().keyAt ({ 1.0f, 1.0f })) << "a keyboard without keys finds nothing";
}

TEST (KeyboardModel, AnchorsSitInsideTheKeyFace)
{
    KeyboardModel model;
    // Key 60 has bounds at x 10, y 20, 24 wide and 262 high; key 61 is only 2 by 2, smaller than
    // its own outline.
    model.setKeys ({ { 60, false, { 10.0f, 20.0f, 24.0f, 262.0f } }, { 61, true, { 0.0f, 0.0f, 2.0f, 2.0f } } });
    // inset min(0.12 * 21, 2) = 2; x = 10 + 1.5 + 2 + (24 - 3 - 4) / 2
    EXPECT_EQ (model.getKeyAnchor (60, true), juce::Point<float> (22.0f, 23.5f));
    // The bottom anchor lies 255 below the top one: the height less the two 1.5 outlines (259),
    // less twice the inset of 2.
    EXPECT_EQ (model.getKeyAnchor (60, false), juce::Point<float> (22.0f, 23.5f + 259.0f - 4.0f));
    EXPECT_EQ (model.getKeyAnchor (61, true), juce::Point<float> (1.5f, 1.5f)) << "a key smaller than its outline";
    EXPECT_EQ (model.getKeyAnchor (61, false), juce::Point<float> (1.5f, 1.5f));
    // A note with no key gives (-1, -1).
    EXPECT_EQ (model.getKeyAnchor (62, true), juce::Point<float> (-1.0f, -1.0f));
}

TEST (KeyboardModel, FormatsSignedOffsets)
{
    // Zero gives an empty string rather than "+0".
    EXPECT_EQ (formatSignedOffset (0), "");
    EXPECT_EQ (formatSignedOffset (12), "+12");
    EXPECT_EQ (formatSignedOffset (-12), "-12");
    EXPECT_EQ (formatSignedOffset (1), "+1");
}

TEST (KeyboardModel, ChannelColoursFollowTheGoldenRatioAndStayReadable)
{
    // Channel 1: hue 0.02, saturation 0.62, brightness 1 -> (255, 115, 97), bright enough as it is.
    const auto first = channelColour (1);
    EXPECT_EQ (first.getRed(), 255);
    EXPECT_NEAR (first.getGreen(), 115, 1);
    EXPECT_NEAR (first.getBlue(), 97, 1);
    // Channels outside 1 to 16 are clamped to the nearest end.
    EXPECT_EQ (channelColour (0), first) << "clamped to channel 1";
    EXPECT_EQ (channelColour (17), channelColour (16));

    // Every channel reads on the dark key faces: lifted colours are 30 % towards white.
    for (int channel = 1; channel <= 16; ++channel)
    {
        SCOPED_TRACE (channel);
        const auto c = channelColour (channel);
        const auto r = (float) c.getRed(), g = (float) c.getGreen(), b = (float) c.getBlue();
        // This is a perceived brightness, with weights 0.241, 0.691 and 0.068 on the squared
        // channels, scaled to 0..1; every channel must reach 0.5.
        EXPECT_GE (std::sqrt (0.241f * r * r + 0.691f * g * g + 0.068f * b * b) / 255.0f, 0.5f);
        EXPECT_TRUE (c.isOpaque());
    }
    // Channel 3: hue 0.256 (green-yellow) stays; channel 7 lands in blue and is lifted.
    const auto pure7 = juce::Colour::fromHSV (std::fmod (6 * 0.618034f + 0.02f, 1.0f), 0.62f, 1.0f, 1.0f);
    EXPECT_EQ (channelColour (7), pure7.interpolatedWith (juce::Colours::white, 0.3f));
}

TEST (KeyboardModel, DoublesCompareByTheViewsRule)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto ulpsAbove = [] (double x, int n)
    {
        for (int i = 0; i < n; ++i)
            x = std::nextafter (x, std::numeric_limits<double>::infinity());
        return x;
    };
    // One unit in the last place of 1000 is 2^-43; eps x 1000 is 1.95 of them.
    EXPECT_TRUE (isSameDouble (1000.0, ulpsAbove (1000.0, 1)));
    EXPECT_FALSE (isSameDouble (1000.0, ulpsAbove (1000.0, 2)));
    EXPECT_TRUE (isSameDouble (-1000.0, -ulpsAbove (1000.0, 1))) << "negative values by their magnitude";
    EXPECT_FALSE (isSameDouble (-1000.0, -ulpsAbove (1000.0, 2)));
    // Near zero, 0 equals the smallest normal double, about 2.2e-308, but not 1e-300.
    EXPECT_TRUE (isSameDouble (0.0, std::numeric_limits<double>::min()));
    EXPECT_FALSE (isSameDouble (0.0, 1e-300));
    // Equal infinities compare equal; opposite infinities do not.
    EXPECT_TRUE (isSameDouble (inf, inf));
    EXPECT_FALSE (isSameDouble (inf, -inf));
    EXPECT_FALSE (isSameDouble (nan, nan)) << "NaN never equals, so it always redraws";
}
} // namespace
