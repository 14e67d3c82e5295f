/*
 * Checks the pure helpers that keep the note-editor strip in step with the clips: ghost notes
 * built from clips, preview MIDI messages and lane height held in range, the channel shown for a
 * selection, the key a cascade follows, the live clock and playhead, and the mixing of dropped
 * clips. Each test feeds hand-made values and checks exact results. The last test also runs 200
 * rounds from a seeded Rng to check that the one-pass merge matches merging clip after clip with
 * KeySequence::merge.
 */
#include "editor/StripSync.h"
#include "proof/ProofScenes.h"
#include "support/ClipEvents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using vexillo::test::off;
using vexillo::test::on;

// Builds a clip from bare events and a tempo; bpm defaults to 120, and every other field keeps its
// default.
KeySequence clipOf (std::vector<ClipEvent> events, double bpm = 120.0)
{
    KeySequence s;
    s.events = std::move (events);
    s.bpm = bpm;
    return s;
}
} // namespace

TEST (StripSync, GhostNoteLengths)
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        KeySequence clip;
        double stripBpm;
        std::vector<GhostNote> expected;
    };
    // Each on/off wait is counted from the previous event. In the first case 60 is released at
    // 300, 62 starts at 300 + 100 = 400, and it ends 200 later. In the tempo case the 60 bpm clip
    // on a 120 bpm strip halves every time, so 100 becomes 50. In the one-beat case a beat at 60
    // bpm is 1000 ms, which stretches both short notes.
    const Case cases[] = {
        { "released notes last until their release", clipOf ({ on (60, 0), off (60, 300), on (62, 100), off (62, 200) }), 120.0,
          { { 60, 0.0f, 300.0f, 7 }, { 62, 400.0f, 200.0f, 7 } } },
        { "a release of another channel or note does not end it", clipOf ({ on (60, 0), off (60, 100, 2), off (61, 100), off (60, 100) }), 120.0,
          { { 60, 0.0f, 300.0f, 7 } } },
        { "an unreleased note lasts to the clip's end", clipOf ({ on (60, 0), on (64, 100), off (64, 900) }), 120.0,
          { { 60, 0.0f, 1000.0f, 7 }, { 64, 100.0f, 900.0f, 7 } } },
        { "but at least one beat of the strip's tempo", clipOf ({ on (60, 0), on (64, 100) }, 60.0), 60.0,
          { { 60, 0.0f, 1000.0f, 7 }, { 64, 100.0f, 1000.0f, 7 } } },
        { "a strip without tempo counts 120", clipOf ({ on (60, 0) }, 0.0), 0.0, { { 60, 0.0f, 500.0f, 7 } } },
        { "never shorter than 10 ms", clipOf ({ on (60, 0), off (60, 2) }), 120.0, { { 60, 0.0f, 10.0f, 7 } } },
        { "times scale by the tempo ratio", clipOf ({ on (60, 0), off (60, 100), on (62, 100), off (62, 100) }, 60.0), 120.0,
          { { 60, 0.0f, 50.0f, 7 }, { 62, 100.0f, 50.0f, 7 } } },
        { "a wait that is not a finite number counts as 0",
          clipOf ({ on (60, std::nan ("")), off (60, 100), on (62, infinity), off (62, 100) }), 120.0,
          { { 60, 0.0f, 100.0f, 7 }, { 62, 100.0f, 100.0f, 7 } } },
        { "an infinite tempo scales nothing", clipOf ({ on (60, 0), off (60, 100) }, infinity), 120.0,
          { { 60, 0.0f, 100.0f, 7 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each clip is passed as key 7, so every expected ghost note ends with 7 as its source
        // key.
        EXPECT_EQ (stripsync::buildGhostNotes ({ { 7, c.clip } }, c.stripBpm), c.expected);
    }

    // Clips follow one another in the given order, each note naming its key.
    const auto two = stripsync::buildGhostNotes ({ { 3, clipOf ({ on (50, 0), off (50, 600) }) },
                                                   { 9, clipOf ({ on (70, 20), off (70, 600) }) } }, 120.0);
    ASSERT_EQ (two.size(), 2u);
    EXPECT_EQ (two[0].sourceKey, 3);
    EXPECT_EQ (two[1].sourceKey, 9);
    EXPECT_FLOAT_EQ (two[1].startMs, 20.0f);
}

TEST (StripSync, PreviewMessagesAreClamped)
{
    struct Case
    {
        int pitch, velocity, channel;
        int outPitch, outVelocity, outChannel;
    };
    // Pitch is expected in 0..127, velocity in 1..127 and channel in 1..16. A velocity of 0
    // becomes 1, so the note-on stays a note-on.
    const Case cases[] = {
        { 60, 100, 1, 60, 100, 1 }, { 60, 0, 0, 60, 1, 1 }, { 60, 200, 20, 60, 127, 16 }, { -1, 64, -4, 0, 64, 1 }, { 300, 1, 16, 127, 1, 16 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.pitch) + "/" + juce::String (c.velocity) + "/" + juce::String (c.channel));
        const auto noteOn = stripsync::previewNoteOn (c.pitch, c.velocity, c.channel);
        EXPECT_TRUE (noteOn.isNoteOn());
        EXPECT_EQ (noteOn.getNoteNumber(), c.outPitch);
        EXPECT_EQ (noteOn.getVelocity(), c.outVelocity);
        EXPECT_EQ (noteOn.getChannel(), c.outChannel);
        EXPECT_EQ (noteOn.getTimeStamp(), 0.0);
        const auto noteOff = stripsync::previewNoteOff (c.pitch, c.channel);
        EXPECT_TRUE (noteOff.isNoteOff (false));
        EXPECT_EQ (noteOff.getNoteNumber(), c.outPitch);
        EXPECT_EQ (noteOff.getChannel(), c.outChannel);
        EXPECT_EQ (noteOff.getVelocity(), 0);
    }

    // The lane height is held to 0..300.
    EXPECT_EQ (stripsync::clampVelocityLaneHeight (-5), 0);
    EXPECT_EQ (stripsync::clampVelocityLaneHeight (120), 120);
    EXPECT_EQ (stripsync::clampVelocityLaneHeight (450), 300);
}

TEST (StripSync, NoteMenuChannelOfTheSelection)
{
    const std::vector<EditorNote> notes = { { 60, 100, 3, 0, 100, false }, { 62, 100, 3, 0, 100, false }, { 64, 100, 5, 0, 100, false } };
    // -1 means no valid index was selected, a channel number means every selected note shares it,
    // and -2 means the selection mixes channels.
    EXPECT_EQ (stripsync::noteMenuChannel (notes, {}), -1);
    EXPECT_EQ (stripsync::noteMenuChannel (notes, { 0, 1 }), 3);
    EXPECT_EQ (stripsync::noteMenuChannel (notes, { 1, 2 }), -2);
    EXPECT_EQ (stripsync::noteMenuChannel (notes, { -1, 2, 9 }), 5) << "indices outside the list are skipped";
    EXPECT_EQ (stripsync::noteMenuChannel (notes, { 7 }), -1);
}

TEST (StripSync, CascadeFollowTakesTheFirstTriggerWithNotesOnTheLayer)
{
    // Only keys 64 and 67 report notes, so 62 and 69 on layer 2 have none.
    const auto counts = [] (int key) { return key == 64 || key == 67 ? 2 : 0; };
    const std::vector<CascadeTrigger> triggers = {
        { 1, 64, 60, true }, { 2, 62, 64, true }, { 2, 65, 64, false }, { 2, 67, 64, true }, { 2, 69, 64, true },
    };
    // The first field of a trigger is matched against the layer, and the second field is the key
    // returned.
    EXPECT_EQ (stripsync::cascadeFollowKey (triggers, 1, counts), 64);
    EXPECT_EQ (stripsync::cascadeFollowKey (triggers, 2, counts), 67) << "keys without notes or clip are passed over";
    EXPECT_EQ (stripsync::cascadeFollowKey (triggers, 0, counts), -1);
    EXPECT_EQ (stripsync::cascadeFollowKey ({}, 1, counts), -1);
}

TEST (StripSync, LiveClockRunsSmoothlyButNeverFarAheadOfTheAudioThread)
{
    double origin = -1.0;
    // With no audio time yet, the clock shows 0 and leaves the origin unset at -1.
    EXPECT_EQ (stripsync::liveShownTimeMs (0.0, 1000.0, origin), 0.0);
    EXPECT_EQ (origin, -1.0);

    // The first reading with time elapsed fixes the origin; then the clock runs on between blocks.
    EXPECT_DOUBLE_EQ (stripsync::liveShownTimeMs (40.0, 1000.0, origin), 40.0);
    // The origin is the wall time minus the audio time: 1000 - 40 = 960.
    EXPECT_DOUBLE_EQ (origin, 960.0);
    // Between blocks the clock runs on wall time, 1030 - 960 = 70. At 1200 it would be 240, but it
    // is held to the audio time plus 50, which is 90.
    EXPECT_DOUBLE_EQ (stripsync::liveShownTimeMs (40.0, 1030.0, origin), 70.0);
    EXPECT_DOUBLE_EQ (stripsync::liveShownTimeMs (40.0, 1200.0, origin), 90.0) << "at most 50 ms ahead";

    // A new take before its first note clears the origin.
    EXPECT_EQ (stripsync::liveShownTimeMs (0.0, 5000.0, origin), 0.0);
    EXPECT_EQ (origin, -1.0);

    EXPECT_DOUBLE_EQ (stripsync::livePlayheadMs (2500.0, false, 4.0, 120.0), 2500.0);
    // A loop of 4 beats at 120 bpm lasts 2000 ms, so 2500 ms wraps to 500.
    EXPECT_DOUBLE_EQ (stripsync::livePlayheadMs (2500.0, true, 4.0, 120.0), 500.0);
    EXPECT_DOUBLE_EQ (stripsync::livePlayheadMs (2500.0, true, 4.0, 0.0), 500.0) << "no tempo counts 120";
    EXPECT_DOUBLE_EQ (stripsync::livePlayheadMs (2500.0, true, 0.0, 120.0), 2500.0);
    // 0.001 beats at 120 bpm is 0.5 ms, too short to wrap.
    EXPECT_DOUBLE_EQ (stripsync::livePlayheadMs (2500.0, true, 0.001, 120.0), 2500.0) << "a loop of 1 ms or less does not wrap";
}

TEST (StripSync, DroppedClipsMixByAbsoluteTime)
{
    using vexillo::exchange::ImportedKeySequence;
    // With no clips the result is empty but still has a 120 bpm tempo.
    EXPECT_TRUE (stripsync::mergeDroppedClips ({}).events.empty());
    EXPECT_DOUBLE_EQ (stripsync::mergeDroppedClips ({}).bpm, 120.0);

    const auto single = stripsync::mergeDroppedClips ({ { 3, clipOf ({ on (60, 0), off (60, 200) }, 90.0) } });
    EXPECT_DOUBLE_EQ (single.bpm, 90.0) << "the first clip is taken whole";
    EXPECT_TRUE (single.singleNote);

    // The events are ordered by absolute time. 67 starts at 0 and 60 at 100, so 60's on-event
    // waits 100; 60 is released at 300 and 67 at 400.
    const auto mixed = stripsync::mergeDroppedClips ({ { 0, clipOf ({ on (60, 100), off (60, 200) }) },
                                                       { 5, clipOf ({ on (67, 0), off (67, 400) }) } });
    ASSERT_EQ (mixed.events.size(), 4u);
    EXPECT_EQ (mixed.noteCount, 2);
    EXPECT_EQ (mixed.events[0].note, 67);
    EXPECT_EQ (mixed.events[1].note, 60);
    EXPECT_DOUBLE_EQ (mixed.events[1].waitMs, 100.0);

    // The one-pass mix gives what merging the clips one after another gives: tempi, ties, tails, empty clips.
    vexillo::proof::Rng rng (38);
    for (int round = 0; round < 200; ++round)
    {
        SCOPED_TRACE (round);
        std::vector<ImportedKeySequence> files;
        // Up to six clips per round. About 15% of them stay empty, and the tempo and tail are left
        // at 120 and 0 half of the time each, to cover those cases.
        for (int n = rng.between (0, 6); n > 0; --n)
        {
            KeySequence clip;
            if (! rng.chance (0.15))
                clip = vexillo::proof::randomClip (rng, rng.between (1, 8));
            for (auto& e : clip.events)
                e.waitMs = std::round (e.waitMs / 10.0) * 10.0; // equal times across clips
            clip.bpm = rng.chance (0.5) ? 120.0 : rng.between (1, 999);
            clip.tailMs = rng.chance (0.5) ? 0.0 : rng.between (0, 2000);
            // The key, drawn from -1 to 5, is not used by the clip-after-clip merge.
            files.push_back ({ rng.between (-1, 5), clip });
        }
        KeySequence oneAfterAnother;
        for (const auto& f : files)
            oneAfterAnother.merge (f.sequence);
        oneAfterAnother.updateNoteStats();

        const auto onePass = stripsync::mergeDroppedClips (files);
        ASSERT_EQ (onePass.events.size(), oneAfterAnother.events.size());
        // The waits are summed into absolute times before comparing. That way the rounding in one
        // wait is not counted again in the next, and the tolerance grows with the running time.
        double a = 0.0, b = 0.0;
        for (size_t i = 0; i < onePass.events.size(); ++i)
        {
            const auto& x = onePass.events[i];
            const auto& y = oneAfterAnother.events[i];
            a += x.waitMs;
            b += y.waitMs;
            EXPECT_NEAR (a, b, 1e-6 * std::max (1.0, b));
            EXPECT_TRUE (x.note == y.note && x.noteOn == y.noteOn && x.channel == y.channel && x.velocity == y.velocity) << i;
        }
        EXPECT_NEAR (onePass.tailMs, oneAfterAnother.tailMs, 1e-6 * std::max (1.0, oneAfterAnother.tailMs));
        EXPECT_DOUBLE_EQ (onePass.bpm, oneAfterAnother.bpm);
        EXPECT_EQ (onePass.noteCount, oneAfterAnother.noteCount);
    }
}
