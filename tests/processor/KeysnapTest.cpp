/*
 * Tests the key-snapping helpers directly, with no engine. It covers snapping a pitch to a scale
 * mask, rounding semitones to scale degrees, deciding which keys are control keys, building
 * length-weighted pitch-class histograms from clip events, estimating the root by key-profile
 * correlation, and how KeysnapState handles range changes. Inputs are small bit masks or event
 * lists built with the on/off helpers. The portion-walk test compares doubles exactly, so it holds
 * only while the budgeted walk adds the same weights in the same order as the whole-clip walk.
 */
#include "processor/Keysnap.h"
#include "processor/KeysnapState.h"
#include "support/ClipEvents.h"

#include <gtest/gtest.h>

#include <random>

#include <initializer_list>
#include <string>

namespace
{
using vexillo::test::off;
using vexillo::test::on;

int maskOf (std::initializer_list<int> pitchClasses)
{
    // Bit c stands for pitch class c. For example, {0, 4, 7} gives 1 + 16 + 128 = 145, and a
    // repeated class sets the same bit twice with no change.
    int mask = 0;
    for (const int c : pitchClasses)
        mask |= 1 << c;
    return mask;
}

// A phrase whose notes last `lengthMs` each, one after another.
std::vector<ClipEvent> melody (std::initializer_list<std::pair<int, double>> notes)
{
    // Event times are waits after the previous event, so each note-on follows the previous
    // note-off with no gap, and a note sounds for exactly its lengthMs.
    std::vector<ClipEvent> events;
    for (const auto& [note, lengthMs] : notes)
    {
        events.push_back (on (note, 0.0));
        events.push_back (off (note, lengthMs));
    }
    return events;
}
} // namespace

TEST (Keysnap, SnapsToNearestScaleNoteWithDegreeTieBreak)
{
    struct Case
    {
        const char* what;
        int scaleMask, root, pitch, expected;
    };

    // In "tie, upper keeps the degree", pitch 63 with root 2 has degree 1. Its candidates are 62
    // (degree 0) and 64 (degree 1), each one semitone away, so 64 wins. At the top of the range,
    // 127 with mask {0} can only fall to 120 because 132 is out of range. With an empty mask the
    // pitch is returned unclamped.
    const Case cases[] = {
        { "in scale stays", maskOf ({ 0, 4, 7 }), 0, 64, 64 },
        { "nearest below", maskOf ({ 0, 4, 7 }), 0, 65, 64 },
        { "nearest above", maskOf ({ 0 }), 0, 71, 72 },
        { "tie, neither degree matches: down", maskOf ({ 0, 4, 7 }), 0, 62, 60 },
        { "tie, upper keeps the degree", maskOf ({ 2, 4 }), 2, 63, 64 },
        { "tritone tie, degree 4 matches neither", maskOf ({ 0 }), 0, 66, 60 },
        { "tie, root A: upper shares degree 1", maskOf ({ 9, 11 }), 9, 70, 71 },
        { "tie, root B: lower shares degree 6", maskOf ({ 9, 11 }), 11, 70, 69 },
        { "top of range has no upper candidate", maskOf ({ 0 }), 0, 127, 120 },
        { "bottom has no lower candidate", maskOf ({ 11 }), 0, 1, 11 },
        { "above 127 clamps first", maskOf ({ 0 }), 0, 130, 120 },
        { "below 0 clamps first", maskOf ({ 0, 7 }), 0, -3, 0 },
        { "empty scale leaves high pitch", 0, 0, 200, 200 },
        { "empty scale leaves negative pitch", 0, 3, -5, -5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (keysnap::snapPitch (c.pitch, c.scaleMask, c.root), c.expected);
    }
}

TEST (Keysnap, ScaleDegreesRoundHalvesAwayFromZero)
{
    // Each entry is semitone × 7 / 12 rounded half away from zero. For example, 6 gives 3.5, which
    // rounds to 4, and 9 gives 5.25, which rounds to 5. The second check repeats this with root 5
    // to show the degree is counted from the root, not from C.
    const int expected[12] = { 0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6 };
    for (int semitone = 0; semitone < 12; ++semitone)
    {
        EXPECT_EQ (keysnap::scaleDegree (60 + semitone, 0), expected[semitone]) << semitone;
        EXPECT_EQ (keysnap::scaleDegree (5 + semitone, 5), expected[semitone]) << semitone;
    }
}

TEST (Keysnap, ControlKeysOnlyOutsideRangeAndModifierOctave)
{
    struct Case
    {
        int key;
        bool layerSnaps;
        int low, high, modBase;
        bool expected;
    };

    // Range 36..96 is inclusive. Keys modBase..modBase+11 are never control keys, so with base 36
    // keys 40 and 47 are excluded but 48 counts. The full range 24..107, or snapping turned off on
    // the layer, yields no control keys at all.
    const Case cases[] = {
        { 30, true, 36, 96, 48, true },     // below the range
        { 100, true, 36, 96, 48, true },    // above the range
        { 20, true, 36, 96, 48, true },     // below the keyboard, range narrowed
        { 110, true, 36, 96, 48, true },    // above the keyboard, range narrowed
        { 60, true, 36, 96, 48, false },    // inside the range
        { 36, true, 36, 96, 48, false },    // the range is inclusive
        { 96, true, 36, 96, 48, false },
        { 40, true, 60, 96, 36, false },    // in the modifier octave though outside the range
        { 47, true, 60, 96, 36, false },
        { 48, true, 60, 96, 36, true },     // first key past the modifier octave
        { 20, true, 24, 107, 48, false },   // full range: no control keys at all
        { 110, true, 24, 107, 48, false },
        { 60, true, 24, 107, 48, false },
        { 30, false, 36, 96, 48, false },   // key snapping off on the layer
        { 20, false, 36, 96, 48, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("key " + std::to_string (c.key) + " range " + std::to_string (c.low) + ".."
                      + std::to_string (c.high) + " base " + std::to_string (c.modBase));
        EXPECT_EQ (keysnap::isControlKey (c.key, c.layerSnaps, c.low, c.high, c.modBase), c.expected);
    }
}

TEST (Keysnap, HistogramWeightsNotesByTheirLength)
{
    keysnap::PitchClassHistogram h {};
    const std::vector<ClipEvent> clip {
        on (60, 0.0), on (64, 0.0), off (60, 500.0), off (64, 250.0), // C 500 ms, E 750 ms
        on (67, 100.0), off (67, 0.0, 2), on (62, 50.0),              // G with no note-off of its own channel
        on (69, 0.0), off (69, 0.0), on (71, 10.0),                   // A of length 0; B ends the clip
    };

    // The return value counts the six note-ons. C is on for 500 ms, and E for 500 + 250. G's
    // note-off is on channel 2, so G stays open and collects every later wait. D collects only the
    // 10 ms before B. The zero-length A and the unfinished B at the clip end each weigh 1.
    EXPECT_EQ (keysnap::addClipToHistogram (clip, h), 6);
    EXPECT_DOUBLE_EQ (h[0], 500.0);
    EXPECT_DOUBLE_EQ (h[4], 750.0);
    EXPECT_DOUBLE_EQ (h[7], 60.0); // every later wait: 0 + 50 + 0 + 0 + 10
    EXPECT_DOUBLE_EQ (h[2], 10.0);
    EXPECT_DOUBLE_EQ (h[9], 1.0);
    EXPECT_DOUBLE_EQ (h[11], 1.0);
}

// The histogram walked in portions of any size, across clips one after another, adds the same weights in
// the same order as the walks of whole clips: the very same doubles.
TEST (Keysnap, HistogramWalkedInPortionsIsTheWholeWalk)
{
    std::mt19937 random (41);
    for (int round = 0; round < 100; ++round)
    {
        std::vector<std::vector<ClipEvent>> clips (1 + random() % 6);
        for (auto& clip : clips)
        {
            const int n = (int) (random() % 120); // some clips empty
            // Every fourth round uses pitches from -20 to 149 and channels from -1 to 17, which
            // exercises the clamping paths as well.
            const bool outOfRange = round % 4 == 3; // pitches and channels no reader stores: clamped for the table
            for (int i = 0; i < n; ++i)
                clip.push_back ({ outOfRange ? -20 + (int) (random() % 170) : 40 + (int) (random() % 30), 100,
                                  outOfRange ? (int) (random() % 19) - 1 : 1 + (int) (random() % 3),
                                  random() % 2 == 0, (double) (random() % 50) * 0.37 });
        }

        keysnap::PitchClassHistogram whole {}, portions {};
        int wholeOns = 0, portionOns = 0;
        for (const auto& clip : clips)
            wholeOns += keysnap::addClipToHistogram (clip, whole);

        keysnap::ClipHistogramWalk walk;
        for (const auto& clip : clips)
        {
            // The walk state carries across calls, so a clip may be split at any event. A call
            // returns true once the clip's last event is consumed, having spent exactly the events
            // left. For example, with budget 5 and 3 events left it returns true with budget 2.
            // Otherwise the whole budget is spent.
            for (;;)
            {
                const std::size_t given = 1 + random() % 17;
                const std::size_t left = walk.begun ? walk.remaining : clip.size();
                std::size_t budget = given;
                if (keysnap::addClipToHistogram (clip, portions, walk, portionOns, budget))
                {
                    EXPECT_EQ (budget, given - left) << "what the clip's rest took of the budget";
                    break;
                }
                EXPECT_EQ (budget, 0u);
            }
        }
        EXPECT_EQ (portionOns, wholeOns);
        // Exact equality is intended: any change in summation order would show up here as a
        // rounding difference.
        for (std::size_t c = 0; c < whole.size(); ++c)
            ASSERT_EQ (portions[c], whole[c]) << "round " << round << ", class " << c;
    }
}

TEST (Keysnap, EstimatorFindsTheTonicOfTonalMaterial)
{
    struct Case
    {
        const char* what;
        std::vector<ClipEvent> clip;
        int expectedRoot;
    };

    const Case cases[] = {
        { "C major, tonic held", melody ({ { 60, 800 }, { 62, 200 }, { 64, 400 }, { 65, 200 }, { 67, 600 }, { 69, 200 },
                                           { 71, 200 }, { 72, 800 } }), 0 },
        { "G major cadence", melody ({ { 67, 800 }, { 71, 400 }, { 74, 600 }, { 66, 200 }, { 72, 200 }, { 69, 300 },
                                       { 67, 900 } }), 7 },
        { "D major triad with passing notes", melody ({ { 62, 900 }, { 66, 500 }, { 69, 700 }, { 64, 150 }, { 71, 150 },
                                                        { 73, 150 }, { 74, 900 } }), 2 },
        { "A minor", melody ({ { 69, 900 }, { 72, 500 }, { 76, 600 }, { 71, 200 }, { 74, 200 }, { 68, 200 },
                               { 69, 900 } }), 9 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        keysnap::PitchClassHistogram h {};
        keysnap::addClipToHistogram (c.clip, h);
        EXPECT_EQ (keysnap::estimateRoot (h, 5), c.expectedRoot);
    }
}

TEST (Keysnap, EstimatorKeepsRootWhenNothingCorrelates)
{
    // A histogram with no variance, whether all zero or flat at 3.0, correlates with no profile,
    // so estimateRoot returns the root it was given.
    keysnap::PitchClassHistogram flat {};
    EXPECT_EQ (keysnap::estimateRoot (flat, 5), 5);

    flat.fill (3.0);
    EXPECT_EQ (keysnap::estimateRoot (flat, 8), 8);
    EXPECT_DOUBLE_EQ (keysnap::keyProfileCorrelation (flat, 3.0, keysnap::majorProfile, 0), keysnap::noCorrelation);
}

TEST (Keysnap, ProfileCorrelationIsOneForTheProfileItself)
{
    // The histogram below is the profile rotated, so its mean equals the profile's mean, and that
    // value is passed as the histogram mean.
    double mean = 0.0;
    for (const double p : keysnap::minorProfile)
        mean += p / 12.0;

    // The minor profile rotated so that its tonic sits on E.
    keysnap::PitchClassHistogram h {};
    // Profile index k lands on class (4 + k) % 12. Correlating at root 4 therefore compares the
    // profile with itself and gives 1. Root 5 misaligns it by one class and gives a clearly lower
    // value.
    for (int k = 0; k < 12; ++k)
        h[(size_t) ((4 + k) % 12)] = keysnap::minorProfile[(size_t) k];

    EXPECT_NEAR (keysnap::keyProfileCorrelation (h, mean, keysnap::minorProfile, 4), 1.0, 1e-12);
    EXPECT_LT (keysnap::keyProfileCorrelation (h, mean, keysnap::minorProfile, 5), 0.9);
    EXPECT_EQ (keysnap::estimateRoot (h, 0), 4);
}

TEST (Keysnap, RangeChangeClampsOrdersParksAndRestoresTheScale)
{
    KeysnapState s;
    // setRange clamps the bounds to 24..107 and swaps reversed bounds, so (90, 40) becomes 40..90.
    s.setRange (10, 200);
    EXPECT_EQ (s.rangeLow, 24);
    EXPECT_EQ (s.rangeHigh, 107);

    s.setRange (90, 40);
    EXPECT_EQ (s.rangeLow, 40);
    EXPECT_EQ (s.rangeHigh, 90);

    s.scale = keysnap::scaleFlagsOf (maskOf ({ 0, 4 }));
    s.heldControlKeys.insert (30);

    // Moving to the full range parks the current scale and clears it, marks the backup valid, and
    // drops held control keys. Narrowing afterwards restores the parked mask and stores it in the
    // published word.
    s.setRange (24, 107);
    EXPECT_EQ (keysnap::scaleMaskOf (s.scale), 0);
    EXPECT_TRUE (s.heldControlKeys.empty());
    EXPECT_TRUE (s.savedScaleValid);

    s.setRange (36, 96);
    EXPECT_EQ (keysnap::scaleMaskOf (s.scale), maskOf ({ 0, 4 }));
    EXPECT_EQ (KeysnapState::scaleMaskOfWord (s.published.load()), maskOf ({ 0, 4 }));

    // A pitch class set while the range is full wins over the parked scale.
    s.setRange (24, 107);
    // A class toggled while the range is full replaces the parked scale when the range narrows, so
    // the result is {2} rather than {0, 4}.
    s.scale[2] = true;
    s.setRange (36, 96);
    EXPECT_EQ (keysnap::scaleMaskOf (s.scale), maskOf ({ 2 }));

    // Full again from full: the toggled scale is cleared but not parked over the older backup.
    s.setRange (24, 107);
    s.scale[5] = true;
    // Setting the full range again from the full range clears the toggled class but keeps the
    // earlier backup, so the later narrowing brings back {2}.
    s.setRange (24, 107);
    EXPECT_EQ (keysnap::scaleMaskOf (s.scale), 0);
    s.setRange (40, 80);
    EXPECT_EQ (keysnap::scaleMaskOf (s.scale), maskOf ({ 2 }));
}
