/*
 * Drives the plugin processor through an engine harness that feeds timed MIDI in and collects the
 * timed output, and checks that clips stored on keys play at exact sample positions. Each test
 * builds a fresh harness, stores a clip with storeKeyClip, presses and releases keys at chosen
 * samples, and runs the engine. It then reduces the output to note events with playedNotesOf and
 * compares sample, pitch and on/off. The cases cover host tempo scaling, drift over long clips,
 * launch quantisation and its join window, looping, live clip edits, the dry layer, cue playback
 * from a cursor, scale snapping, and dry notes held across loop restarts. Many tests also ask the
 * harness for note invariant violations and still-sounding notes, so unmatched or stuck notes fail
 * them too.
 */
#include "plugin/PluginProcessor.h"
#include "support/ClipEvents.h"
#include "support/EngineProbe.h"
#include "support/AllocationCounter.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>

using vexillo::test::EngineHarness;
using vexillo::test::TimedMessage;

namespace
{
using vexillo::test::harnessSampleRate;
constexpr int clipKey = 60;

using vexillo::test::off;
using vexillo::test::on;

// Builds a key sequence from the events, tempo and tail and places it through the probe on layer 0
// at the given key. Event times are waits from the previous event. With the clip recorded at 120
// BPM, a host at 120 BPM plays those milliseconds unchanged, as the first test's scaling shows.
void storeKeyClip (PluginProcessor& p, int key, std::vector<ClipEvent> events, double bpm = 120.0, double tailMs = 0.0)
{
    KeySequence q;
    q.events = std::move (events);
    q.bpm = bpm;
    q.tailMs = tailMs;
    // Note statistics are derived from the events, so they are refreshed only once the events are
    // in place.
    q.updateNoteStats();
    probe (p).placeClip (0, key, q);
    q.tailMs = tailMs;
}

// Two notes, recorded at 120 BPM: 64 for 250 ms, then 67 from 500 ms to 750 ms.
std::vector<ClipEvent> twoNotePhrase() { return { on (64, 0), off (64, 250), on (67, 250), off (67, 250) }; }

// One note-on or note-off from the output, reduced to the three things the tests compare.
struct Note
{
    int64_t sample;
    int pitch;
    bool isOn;
};

// Keeps only note-on and note-off messages, in output order, and drops every other message, so
// indexes count notes alone.
std::vector<Note> playedNotesOf (const std::vector<TimedMessage>& output)
{
    std::vector<Note> notes;
    for (const auto& t : output)
        if (t.message.isNoteOnOrOff())
            notes.push_back ({ t.sample, t.message.getNoteNumber(), t.message.isNoteOn() });
    return notes;
}
} // namespace

TEST (Playback, TwoNotePhraseStartsEachNoteAtTheExactSampleWhereverBlocksFall)
{
    struct Case
    {
        double hostBpm;
        int64_t press;
    };
    // Presses on and around block boundaries (0, 1, 255 and 256 with 256-sample blocks) and deep
    // into a run, plus host tempos other than the clip's 120 BPM. The onset must not depend on
    // where a block happens to start.
    const Case cases[] = { { 120.0, 0 },    { 120.0, 1 },     { 120.0, 255 },   { 120.0, 256 },
                           { 120.0, 1000 }, { 120.0, 12345 }, { 60.0, 300 },    { 90.0, 777 },
                           { 180.0, 5000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "host " << c.hostBpm << " BPM, press at " << c.press);
        // A new harness for each case, so no state carries over between presses.
        EngineHarness h (harnessSampleRate, 256);
        h.playHead().bpm = c.hostBpm;
        storeKeyClip (h.processor(), clipKey, twoNotePhrase());

        h.noteOn (c.press, clipKey);
        h.noteOff (c.press + 100, clipKey); // one shot: the phrase plays on
        // Two seconds past the press covers the whole phrase even at 60 BPM, where its 750 clip
        // milliseconds take 1500 ms, or 72000 samples.
        h.run (c.press + 48000 * 2);

        // Clip milliseconds stretch by clip tempo over host tempo. At 60 BPM one clip millisecond
        // is 48 × 2 = 96 samples, so the note-off at 250 ms lands 24000 samples after a press at
        // 300, on sample 24300. At 90 BPM it is 64 samples, giving 777 + 16000.
        const double samplesPerClipMs = harnessSampleRate / 1000.0 * 120.0 / c.hostBpm;
        // The tiny addition keeps floor from losing a whole sample when the product lands a
        // rounding error below an integer.
        const auto at = [&] (double ms) { return c.press + (int64_t) std::floor (ms * samplesPerClipMs + 1e-9); };
        const std::vector<Note> expected { { at (0), 64, true }, { at (250), 64, false }, { at (500), 67, true },
                                           { at (750), 67, false } };
        const auto notes = playedNotesOf (h.output());
        // Exactly four notes: a second trigger of the phrase or any stray note changes the count.
        ASSERT_EQ (notes.size(), expected.size());
        for (size_t i = 0; i < notes.size(); ++i)
        {
            EXPECT_EQ (notes[i].sample, expected[i].sample) << i;
            EXPECT_EQ (notes[i].pitch, expected[i].pitch) << i;
            EXPECT_EQ (notes[i].isOn, expected[i].isOn) << i;
        }
        EXPECT_TRUE (h.noteInvariantViolations().empty());
    }
}

TEST (Playback, ThousandEventsDoNotDrift)
{
    EngineHarness h (harnessSampleRate, 256);
    // 10.41 ms = 499.68 samples: every event carries a fraction.
    std::vector<ClipEvent> events;
    // 500 note pairs cycling over 12 pitches, each event 10.41 ms after the one before. Event i is
    // therefore due i × 499.68 samples after the press, and rounding each wait on its own would
    // lose about a sample every three events.
    for (int i = 0; i < 500; ++i)
    {
        events.push_back (on (60 + i % 12, i == 0 ? 0.0 : 10.41));
        events.push_back (off (60 + i % 12, 10.41));
    }
    storeKeyClip (h.processor(), clipKey, events);

    const int64_t press = 333;
    h.noteOn (press, clipKey);
    // Time for all thousand waits plus 4800 samples, 100 ms, of slack.
    h.run (press + (int64_t) (1000 * 10.41 * 48.0) + 4800);

    const auto notes = playedNotesOf (h.output());
    ASSERT_EQ (notes.size(), 1000u);
    int64_t worst = 0;
    for (size_t i = 0; i < notes.size(); ++i)
    {
        // Position of note i taken from the exact sum of waits, not by adding rounded steps.
        const double exact = (double) i * 10.41 * 48.0;
        const auto expected = press + (int64_t) std::floor (exact + 1e-6);
        worst = std::max (worst, std::abs (notes[i].sample - expected));
    }
    // No note is more than one sample off, and the last one is due 999 × 499.68 = 499180.32
    // samples after the press.
    EXPECT_LE (worst, 1);
    EXPECT_NEAR ((double) notes.back().sample, press + 999 * 10.41 * 48.0, 1.0);
}

TEST (Playback, LaunchQuantisationWaitsForTheGridAndLatePressesJoin)
{
    EngineHarness h (harnessSampleRate, 256);
    auto& p = h.processor();
    p.setLaunchQuantPower (true);
    p.setLaunchQuantNote (2); // 1/4 = 24000 samples at 120 BPM
    storeKeyClip (p, 60, twoNotePhrase());
    storeKeyClip (p, 62, { on (70, 0), off (70, 250), on (72, 250), off (72, 250) });

    h.playHead().playing = true;
    // The host reports beat 3 for the first block, so sample 0 is a beat and quarter-note grid
    // points fall on multiples of 24000.
    h.playHead().ppq = 3.0;
    h.runBlocks (1); // transport start

    const int64_t beat3 = 0;                    // ppq 3.0 was at sample 0
    const int64_t beat4 = beat3 + 24000;
    h.noteOn (beat3 + 6000, 60);                // beat 3.25: waits 0.75 beat
    h.noteOn (beat4 + 480, 62);                 // 10 ms after the launch point: joins it
    h.run (beat4 + 48000);

    const auto notes = playedNotesOf (h.output());
    // Returns the sample of the first note with this pitch and direction, or -1 so a missing note
    // shows as a clear mismatch.
    auto find = [&] (int pitch, bool isOn)
    {
        for (const auto& n : notes)
            if (n.pitch == pitch && n.isOn == isOn)
                return n.sample;
        return (int64_t) -1;
    };
    // The phrase on key 60 starts on beat 4, and its first note ends 250 ms, that is 12000
    // samples, later.
    EXPECT_EQ (find (64, true), beat4);
    EXPECT_EQ (find (64, false), beat4 + 12000);
    EXPECT_EQ (find (70, true), beat4 + 480);    // sounded at the press, already 10 ms into its clip
    EXPECT_EQ (find (70, false), beat4 + 12000); // in step with the phrase launched at beat 4
    // 72 follows 500 ms after the launch point, not 500 ms after the late press.
    EXPECT_EQ (find (72, true), beat4 + 24000);

    // A press outside the join window waits for the next grid point.
    h.clearOutput();
    const int64_t beat6 = beat4 + 48000;
    h.noteOff (h.position(), 60);
    h.noteOn (beat6 + 2880, 60); // 60 ms late: more than 50 ms
    // Subtracting the current position makes the run end 30000 samples after beat 6, which is past
    // the expected launch on beat 7 at beat6 + 24000.
    h.run (beat6 + 30000 - h.position());
    const auto later = playedNotesOf (h.output());
    ASSERT_FALSE (later.empty());
    bool found = false;
    // Any matching onset counts, since other notes can also appear after the output was cleared.
    for (const auto& n : later)
        found = found || (n.pitch == 64 && n.isOn && n.sample == beat6 + 24000);
    EXPECT_TRUE (found);
}

TEST (Playback, KeyWithoutClipSoundsAsPlainNoteInEveryTriggerMode)
{
    for (int mode = 0; mode <= 2; ++mode)
    {
        SCOPED_TRACE (mode);
        EngineHarness h (harnessSampleRate, 256);
        // Modes 0 to 2 in turn. With no clip on key 61, each mode must pass the key through as a
        // plain note at the press and release samples.
        h.processor().setTriggerMode (mode);
        h.noteOn (1000, 61, 90);
        h.noteOff (5000, 61);
        h.run (9000);

        const auto notes = playedNotesOf (h.output());
        ASSERT_EQ (notes.size(), 2u);
        EXPECT_EQ (notes[0].sample, 1000);
        EXPECT_EQ (notes[0].pitch, 61);
        EXPECT_TRUE (notes[0].isOn);
        EXPECT_EQ (notes[1].sample, 5000);
        EXPECT_FALSE (notes[1].isOn);
        // The first output message is the note-on, and it keeps the played velocity of 90.
        EXPECT_EQ (h.output()[0].message.getVelocity(), 90);
    }
}

TEST (Playback, LoopsRestartOnTheLaunchGrid)
{
    EngineHarness h (harnessSampleRate, 256);
    auto& p = h.processor();
    p.setLoopEnabled (true);
    p.setLaunchQuantPower (true);
    p.setLaunchQuantNote (2); // 500 ms steps
    // Last event at 900 ms, recorded length 1100 ms: each cycle is two steps, 1000 ms.
    storeKeyClip (p, clipKey, { on (64, 0), off (64, 400), on (67, 100), off (67, 400) }, 120.0, 200.0);

    h.noteOn (100, clipKey); // transport stopped, nothing held: the grid starts at the press
    // Four seconds leaves room for cycle starts at 100, 48100, 96100 and 144100; the first three
    // are checked.
    h.run (48000 * 4);

    std::vector<int64_t> onsets;
    for (const auto& n : playedNotesOf (h.output()))
        if (n.isOn && n.pitch == 64)
            onsets.push_back (n.sample);
    ASSERT_GE (onsets.size(), 3u);
    // Each restart comes exactly 1000 ms, 48000 samples, after the previous one, counted from the
    // press, not from sample 0.
    EXPECT_EQ (onsets[0], 100);
    EXPECT_EQ (onsets[1], 100 + 48000);
    EXPECT_EQ (onsets[2], 100 + 96000);
    EXPECT_TRUE (h.noteInvariantViolations().empty());
}

TEST (Playback, EditedClipTakesOverAtTheSamePosition)
{
    EngineHarness h (harnessSampleRate, 256);
    auto& p = h.processor();
    // 64 sounds from 0 to 1000 ms and 67 from 1000 to 1500 ms, since each wait counts from the
    // previous event.
    storeKeyClip (p, clipKey, { on (64, 0), off (64, 1000), on (67, 0), off (67, 500) });
    h.noteOn (0, clipKey);
    h.run (24000); // 500 ms in: 64 sounds

    // The edit keeps 64 until 800 ms and adds 72 from 400 ms.
    storeKeyClip (p, clipKey, { on (64, 0), on (72, 400), off (72, 300), off (64, 100), on (67, 200), off (67, 500) });
    const auto mark = h.output().size();
    // Switches the playing slot to the newly stored clip at its current position rather than
    // restarting it.
    probe (p).requestTakeUp (0, clipKey);
    h.run (48000 * 2);

    const auto all = playedNotesOf (h.output());
    const std::vector<Note> notes (all.begin() + (std::ptrdiff_t) mark, all.end());
    ASSERT_FALSE (notes.empty());
    EXPECT_EQ (notes[0].pitch, 72); // started at the swap, 64 kept sounding
    EXPECT_TRUE (notes[0].isOn);
    for (const auto& problem : h.noteInvariantViolations())
        ADD_FAILURE() << problem;
}

TEST (Playback, DryLayerSoundsTheKeyBesideItsClipUnlessTheClipPlaysIt)
{
    // Runs once with a clip that never plays the key's own pitch and once with one that starts on
    // it. Either way pitch 60 must start exactly once, so the dry note and the clip's own note are
    // never doubled.
    for (const bool clipHasKeyPitch : { false, true })
    {
        SCOPED_TRACE (clipHasKeyPitch);
        EngineHarness h (harnessSampleRate, 256);
        auto& p = h.processor();
        // Layer 0 also sounds the pressed key itself alongside its clip.
        probe (p).settingsToPlace().layerDry[0] = true;
        // Gate mode, so the release at 30000 is expected to leave nothing sounding, as the final
        // check demands.
        p.setTriggerMode ((int) TriggerMode::gate);
        const int first = clipHasKeyPitch ? clipKey : 64;
        storeKeyClip (p, clipKey, { on (first, 0), off (first, 250), on (67, 250), off (67, 250) });

        h.noteOn (500, clipKey);
        h.noteOff (30000, clipKey);
        h.run (48000);

        int keyPitchOnsets = 0;
        for (const auto& n : playedNotesOf (h.output()))
            keyPitchOnsets += n.isOn && n.pitch == clipKey;
        EXPECT_EQ (keyPitchOnsets, 1);
        for (const auto& problem : h.noteInvariantViolations())
            ADD_FAILURE() << problem;
        EXPECT_TRUE (h.soundingNotes().empty());
    }
}

TEST (Playback, NoteEditorCueStartsTheShownKeyAtTheCursor)
{
    EngineHarness h (harnessSampleRate, 256);
    auto& p = h.processor();
    storeKeyClip (p, clipKey, twoNotePhrase());
    // Cues key 60 on layer 0 to begin 600 ms into its clip at the next press.
    p.requestPlayFromCursor (0, clipKey, 600.0);

    h.noteOn (1000, clipKey);
    h.run (48000);

    const auto notes = playedNotesOf (h.output());
    // Only 67 plays, because 64 ended at 250 ms, before the cursor.
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_EQ (notes[0].pitch, 67); // sounding at 600 ms: sounded at the press
    EXPECT_EQ (notes[0].sample, 1000);
    EXPECT_FALSE (notes[1].isOn);
    // 67 ends at 750 ms, 150 ms after the cursor, so 150 × 48 = 7200 samples after the press.
    EXPECT_EQ (notes[1].sample, 1000 + 150 * 48);
}

TEST (Playback, RefreshLeavesASlotWithNoEventLeftAlone)
{
    // A running slot whose next index is past its events has no position to read: an edit must not
    // touch it (its position would come from events[nextIndex]).
    EngineHarness h (harnessSampleRate, 256);
    auto& p = h.processor();
    storeKeyClip (p, clipKey, twoNotePhrase());
    h.noteOn (0, clipKey);
    h.run (256);

    auto moved = probe (p).slot (0, clipKey); // moved past its last event, as no block leaves it
    ASSERT_TRUE (moved.active);
    // One past the last event, so there is no events[nextIndex] to take a position from.
    moved.nextIndex = moved.events.size();
    probe (p).placeSlot (0, clipKey, moved);
    storeKeyClip (p, clipKey, { on (70, 0), off (70, 100), on (72, 0), off (72, 100) });

    juce::MidiBuffer out;
    internals (p).refreshPlayingClip (clipKey, 0, harnessSampleRate, out); // door: the take-up of an edited clip, run alone on that slot
    // Nothing is sent, and the slot keeps its old events with 64 first rather than taking up the
    // edited clip.
    EXPECT_TRUE (out.isEmpty());
    const auto& slot = probe (p).slot (0, clipKey);
    ASSERT_EQ (slot.events.size(), 4u);
    EXPECT_EQ (slot.events[0].note, 64);
}

TEST (Playback, ScaleChangeMovesNotesStruckEarlierInItsBlockAfterTheirOnset)
{
    // A plain note and a dry note struck at +10, a key-snap control key (E) at +100 of the same block:
    // the move to the new pitch must follow the note's own onset, or the old pitch is never released.
    for (const bool dry : { false, true })
    {
        SCOPED_TRACE (dry ? "dry note" : "plain note");
        EngineHarness h (harnessSampleRate, 256);
        auto& p = h.processor();
        // Snapping covers keys 60 to 96, which includes key 66; key 40 lies outside that range.
        probe (p).placeSnapRange (60, 96);
        p.setTriggerMode ((int) TriggerMode::gate);
        if (dry)
        {
            probe (p).settingsToPlace().layerDry[0] = true;
            // In the dry case key 66 has a clip, so pitch 66 sounds from the dry layer instead of
            // as a plain pass-through.
            storeKeyClip (p, 66, { on (72, 0), off (72, 2000), on (74, 0), off (74, 1000) });
        }
        // Two blocks first, so the presses fall in a block that starts after sample 0.
        h.runBlocks (2);

        const int64_t block = h.position();
        h.noteOn (block + 10, 66);
        h.noteOn (block + 100, 40); // control key: the scale becomes E alone
        h.runBlocks (1);
        h.noteOff (h.position() + 5, 66);
        h.noteOff (h.position() + 6, 40);
        h.runBlocks (2);

        bool offAtChange = false, onAtChange = false;
        for (const auto& n : playedNotesOf (h.output()))
        {
            // The old pitch must end, and E (64) must start, at the control key's sample. The
            // block start would come before the note's own onset at +10.
            offAtChange = offAtChange || (! n.isOn && n.pitch == 66 && n.sample == block + 100);
            onAtChange = onAtChange || (n.isOn && n.pitch == 64 && n.sample == block + 100);
        }
        EXPECT_TRUE (offAtChange);
        EXPECT_TRUE (onAtChange);
        for (const auto& problem : h.noteInvariantViolations())
            ADD_FAILURE() << problem;
        EXPECT_TRUE (h.soundingNotes().empty());
    }
}

TEST (Playback, LaunchPointOnABlockBoundaryPlaysOnItsGridSample)
{
    // The host reports its beat position for every block; a launch point computed from it lands a
    // rounding error short of the whole sample that starts a block.
    constexpr int64_t gridSamples = 6000; // 1/16 at 120 BPM, 48 kHz
    // Sizes that divide 6000 unevenly (6000 / 64 = 93.75) put grid points both inside blocks and
    // on block starts.
    for (const int blockSize : { 64, 128, 192, 256, 480, 512 })
    {
        SCOPED_TRACE (blockSize);
        EngineHarness h (harnessSampleRate, blockSize);
        auto& p = h.processor();
        p.setLaunchQuantPower (true);
        p.setLaunchQuantNote (4);
        storeKeyClip (p, clipKey, { on (64, 0), off (64, 100), on (67, 100), off (67, 100) });
        h.playHead().playing = true;
        // Before each block the host beat is set from the sample position, at 24000 samples per
        // beat, as a host reporting its transport would.
        auto step = [&h]
        {
            h.playHead().ppq = (double) h.position() / 24000.0;
            h.runBlocks (1);
        };
        step();

        int offGrid = 0;
        for (int i = 0; i < 200; ++i)
        {
            // Each press falls 2500 to 5998 samples after the grid point that follows the current
            // position. It is never on the grid and always at least 52 ms past it, beyond the 50
            // ms join window shown in the quantisation test, so it must wait for the next point.
            const int64_t press = (h.position() / gridSamples + 1) * gridSamples + 2500 + (i * 37) % 3499;
            // The next grid point after the press; for example, a press at 14500 waits for 18000.
            const int64_t grid = (press / gridSamples + 1) * gridSamples;
            h.clearOutput();
            h.noteOn (press, clipKey);
            // Runs whole blocks until 100 samples past the grid point, so the onset is in the
            // output.
            while (h.position() < grid + 100)
                step();

            int64_t first = -1;
            for (const auto& n : playedNotesOf (h.output()))
                if (n.isOn && n.pitch == 64)
                {
                    first = n.sample;
                    break;
                }
            if (first != grid)
                ADD_FAILURE() << "press " << press << ": launched at " << first << ", grid " << grid << " (offGrid "
                              << ++offGrid << ")";
            // Release, then two more blocks, so the next round starts with nothing playing.
            h.noteOff (h.position(), clipKey);
            step();
            step();
        }
    }
}


TEST (Playback, DryNoteSoundsAcrossLoopRestartsUntilTheKeyIsReleased)
{
    EngineHarness h (harnessSampleRate, 256);
    auto& p = h.processor();
    probe (p).settingsToPlace().layerDry[0] = true;
    p.setLoopEnabled (true);
    p.setTriggerMode ((int) TriggerMode::gate);
    // 64 then 67 for 100 ms each, plus a 100 ms tail, make each loop cycle 300 ms.
    storeKeyClip (p, clipKey, { on (64, 0), off (64, 100), on (67, 100), off (67, 100) }, 120.0, 100.0);

    h.noteOn (10, clipKey);
    h.noteOff (48000, clipKey); // held through three 300 ms cycles
    h.run (60000);

    int keyOns = 0, keyOffs = 0, cycles = 0;
    int64_t keyOffAt = -1;
    for (const auto& n : playedNotesOf (h.output()))
    {
        keyOns += n.isOn && n.pitch == clipKey;
        cycles += n.isOn && n.pitch == 64;
        if (! n.isOn && n.pitch == clipKey)
        {
            ++keyOffs;
            keyOffAt = n.sample;
        }
    }
    // Each cycle starts with 64, so there are at least three starts. The dry key pitch starts once
    // and ends once, exactly at the release, never at a loop restart.
    EXPECT_GE (cycles, 3);
    EXPECT_EQ (keyOns, 1);
    EXPECT_EQ (keyOffs, 1);
    EXPECT_EQ (keyOffAt, 48000);
    for (const auto& problem : h.noteInvariantViolations())
        ADD_FAILURE() << problem;
    EXPECT_TRUE (h.soundingNotes().empty());
}
