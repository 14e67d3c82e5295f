/*
 * Runs a PluginProcessor through an EngineHarness and checks step playback, where step keys move
 * through a clip's note-on groups instead of letting the clip run. StepFixture places clips on
 * layer 0 through probe, sends key presses at the harness's current position, and reads back the
 * struck pitches and the sounding notes. Some tests call buildStepGroups and stepIndexAtTime
 * directly. The others play key sequences and check which pitches start, which keep sounding, and
 * that the harness reports no note invariant violations. The allocation tests run one warm-up
 * round through CountedKeyBlocks, then require a second identical round to allocate nothing.
 */
#include "plugin/PluginProcessor.h"
#include "support/EngineProbe.h"
#include "support/ClipEvents.h"
#include "support/CountedKeyBlocks.h"
#include "support/EngineHarness.h"
#include "support/ModifierKeys.h"

#include <gtest/gtest.h>

#include <set>

using vexillo::test::EngineHarness;

namespace
{
using vexillo::test::off;
using vexillo::test::on;

using vexillo::test::stepBackwardKey;
using vexillo::test::stepForwardKey;

// The key whose clip is stepped in most tests.
constexpr int steppedKey = 60;

// Blocks of 48 samples at 48 kHz: every millisecond is a block boundary.
struct StepFixture
{
    // Declared before p, because members are initialized in declaration order and p is bound to
    // the processor that h owns.
    EngineHarness h { 48000.0, 48 };
    PluginProcessor& p = h.processor();

    // Every stored clip runs at 120 BPM with its note stats updated, and it is placed on layer 0.
    void store (int key, std::vector<ClipEvent> events)
    {
        KeySequence q;
        q.events = std::move (events);
        q.bpm = 120.0;
        q.updateNoteStats();
        probe (p).placeClip (0, key, q);
    }

    // Events go at h.position(), the current sample, so each press lands at the block boundary
    // reached by the last runMs.
    void down (int key, int velocity = 100) { h.noteOn (h.position(), key, velocity); }
    void up (int key) { h.noteOff (h.position(), key); }
    void runMs (double ms) { h.runMs (ms); }

    // The pitches struck from output index `from` on.
    std::multiset<int> struckSince (size_t from) const
    {
        std::multiset<int> pitches;
        for (size_t i = from; i < h.output().size(); ++i)
            if (h.output()[i].message.isNoteOn())
                pitches.insert (h.output()[i].message.getNoteNumber());
        return pitches;
    }

    bool isSounding (int pitch) const
    {
        // Matches the pitch on any channel.
        for (const auto& [channel, note] : h.soundingNotes())
            if (note == pitch)
                return true;
        return false;
    }
};

// Note-ons at 0, 30 and 200 ms: with chord-aware grouping the first two are one step.
std::vector<ClipEvent> threeOnsets()
{
    // The waits are relative to the previous event, so 60 starts at 0, 64 at 30, both end at 100,
    // and 67 runs from 200 to 300.
    return { on (60, 0), on (64, 30), off (60, 70), off (64, 0), on (67, 100), off (67, 100) };
}
} // namespace

TEST (StepPlayback, GroupsJoinNoteOnsWithinTheChordWindowOfTheGroupsFirst)
{
    struct Case
    {
        const char* name;
        std::vector<double> onsetsMs;
        bool chordAware;
        std::vector<double> groupTimesMs;
    };
    // In the third case, 30 joins the group started at 0, 60 is 60 ms after 0 and opens a group,
    // and 90 is 30 ms after 60 and joins it.
    const Case cases[] = {
        { "49.9 ms joins", { 0, 49.9 }, true, { 0 } },
        { "50 ms starts a new step", { 0, 50 }, true, { 0, 50 } },
        { "measured from the group's first note", { 0, 30, 60, 90 }, true, { 0, 60 } },
        { "not chord-aware: every note-on is a step", { 0, 30, 60 }, false, { 0, 30, 60 } },
        { "no note-ons", {}, true, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KeySequence q;
        double previous = 0.0;
        for (const double t : c.onsetsMs)
        {
            // Waits are relative, so each onset's absolute time becomes the difference from the
            // previous one.
            q.events.push_back (on (60, t - previous));
            q.events.push_back (off (60, 0)); // note-offs belong to no step
            previous = t;
        }

        StepGroups groups;
        vexillo::buildStepGroups (q, c.chordAware, groups);
        EXPECT_EQ (groups.timesMs, c.groupTimesMs);
        // Only note-ons are indexed, so the count equals the number of onsets even though each is
        // followed by a note-off.
        EXPECT_EQ ((int) groups.eventIndices.size(), (int) c.onsetsMs.size());
    }

    // The step at a frozen position: the last one starting at most 0.5 ms after it.
    StepGroups groups;
    // The relative waits of 100 put the onsets at 100, 200 and 300 ms. At 99.4 ms no step starts
    // within 0.5 ms, at 99.5 ms step 0 does, and at 250 ms step 1 is the last to have started.
    vexillo::buildStepGroups ({ { on (60, 100), on (62, 100), on (64, 100) } }, false, groups);
    for (const auto& [t, index] : { std::pair { 0.0, -1 }, { 99.4, -1 }, { 99.5, 0 }, { 250.0, 1 }, { 1000.0, 2 } })
    {
        SCOPED_TRACE (t);
        EXPECT_EQ (vexillo::stepIndexAtTime (groups, t), index);
    }
}

TEST (StepPlayback, KeyPressesWalkThroughStepsAndWrapInBothDirections)
{
    struct Case
    {
        const char* name;
        bool chordAware;
        int stepKey;
        std::vector<std::multiset<int>> struckPerPress;
    };
    // The first press plays step 0 in either direction, and backward then wraps to the last step.
    // With two chord steps this gives the same order as forward, while three single-note steps go
    // 60, 67, 64, 60.
    const Case cases[] = {
        { "chords forward", true, stepForwardKey, { { 60, 64 }, { 67 }, { 60, 64 }, { 67 } } },
        { "chords backward", true, stepBackwardKey, { { 60, 64 }, { 67 }, { 60, 64 }, { 67 } } },
        { "notes forward", false, stepForwardKey, { { 60 }, { 64 }, { 67 }, { 60 } } },
        { "notes backward", false, stepBackwardKey, { { 60 }, { 67 }, { 64 }, { 60 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StepFixture f;
        probe (f.p).settingsToPlace().stepChordAware = c.chordAware;
        f.store (steppedKey, threeOnsets());

        // The step key stays down for the whole case, so each press of the clip key advances one
        // step.
        f.down (c.stepKey);
        f.runMs (5);
        for (size_t press = 0; press < c.struckPerPress.size(); ++press)
        {
            SCOPED_TRACE ("press " + std::to_string (press));
            const size_t from = f.h.output().size();
            f.down (steppedKey);
            f.runMs (100);
            f.up (steppedKey);
            f.runMs (10);
            EXPECT_EQ (f.struckSince (from), c.struckPerPress[press]);
        }
        f.up (c.stepKey);
        f.runMs (10);
        EXPECT_TRUE (f.h.noteInvariantViolations().empty());
        EXPECT_TRUE (f.h.soundingNotes().empty());
    }
}

TEST (StepPlayback, ChordStepKeepsTheClipsSpacing)
{
    StepFixture f;
    f.store (steppedKey, threeOnsets());
    f.down (stepForwardKey);
    f.runMs (5);
    f.down (steppedKey);
    f.runMs (100);

    const auto ons = f.h.noteOns();
    ASSERT_EQ (ons.size(), 2u);
    EXPECT_EQ (ons[0].message.getNoteNumber(), 60);
    EXPECT_EQ (ons[1].message.getNoteNumber(), 64);
    // The second note-on keeps the clip's 30 ms gap, which is 1440 samples at 48 kHz.
    EXPECT_EQ (ons[1].sample - ons[0].sample, f.h.samplesForMs (30));
    EXPECT_EQ (ons[0].message.getVelocity(), 100);
}

TEST (StepPlayback, FirstTapFreezesARunningPhraseAndLaterTapsStepOnFromThere)
{
    StepFixture f;
    // Each note-on waits 0 after the previous note-off, so 64 plays from 0 to 1000 ms, 67 from
    // 1000 to 2000 ms, and 71 from 2000 to 3000 ms.
    f.store (steppedKey, { on (64, 0), off (64, 1000), on (67, 0), off (67, 1000), on (71, 0), off (71, 1000) });

    f.down (steppedKey);
    f.runMs (500);
    // At 500 ms the clip is inside 64's span, so the freeze below catches that note.
    ASSERT_TRUE (f.isSounding (64));

    // The first tap only freezes: the note keeps sounding, nothing new starts, the phrase stops moving.
    size_t from = f.h.output().size();
    f.down (stepForwardKey);
    f.runMs (1500);
    EXPECT_TRUE (f.struckSince (from).empty());
    EXPECT_TRUE (f.isSounding (64));
    // No note-off has been sent since the clip started, so 64 was never released during the
    // freeze.
    EXPECT_EQ (f.h.noteOffs().size(), 0u);

    // Releasing the step key silences what the frozen phrase was sounding.
    f.up (stepForwardKey);
    f.runMs (10);
    EXPECT_FALSE (f.isSounding (64));

    // Each further tap plays the step after the frozen position; its release silences it.
    for (const int expected : { 67, 71, 64 })
    {
        SCOPED_TRACE (expected);
        from = f.h.output().size();
        f.down (stepForwardKey);
        f.runMs (10);
        EXPECT_EQ (f.struckSince (from), std::multiset<int> { expected });
        EXPECT_TRUE (f.isSounding (expected));
        f.up (stepForwardKey);
        f.runMs (10);
        EXPECT_TRUE (f.h.soundingNotes().empty());
    }

    f.up (steppedKey);
    f.runMs (10);
    EXPECT_TRUE (f.h.noteInvariantViolations().empty());
    EXPECT_TRUE (f.h.soundingNotes().empty());
}

TEST (StepPlayback, ReleasingTheLastStepKeyStopsFrozenClipsOfReleasedKeys)
{
    StepFixture f;
    // With a gate trigger, releasing the key would end the phrase before the step key could freeze
    // it.
    f.p.setTriggerMode ((int) TriggerMode::oneShot); // one shot: the phrase plays on after its key is released
    f.store (steppedKey, { on (64, 0), off (64, 1000), on (67, 0), off (67, 1000) });

    f.down (steppedKey);
    f.runMs (20);
    f.up (steppedKey);
    f.runMs (200);
    ASSERT_TRUE (f.isSounding (64));

    f.down (stepForwardKey);
    f.runMs (10);
    EXPECT_TRUE (f.isSounding (64));
    f.up (stepForwardKey);
    f.runMs (10);

    // Releasing the only step key frees the slot whose own key had already been released.
    EXPECT_FALSE (probe (f.p).keyBusy (0, steppedKey));
    EXPECT_TRUE (f.h.soundingNotes().empty());
    f.runMs (2000);
    EXPECT_EQ (f.h.noteOns().size(), 1u); // the frozen phrase never resumed
    EXPECT_TRUE (f.h.noteInvariantViolations().empty());
}

TEST (StepPlayback, ClickedStepKeyPlaysAtTheVelocityStoredInTheKeysSlot)
{
    StepFixture f;
    f.p.setVelControlAmount (100); // notes take the velocity that started the slot
    f.store (steppedKey, threeOnsets());

    // The key's first step is played by a key press at velocity 90, the next by clicks on step forward.
    f.down (stepForwardKey);
    f.runMs (5);
    f.down (steppedKey, 90);
    f.runMs (5);
    f.up (stepForwardKey);
    f.runMs (5);

    const size_t from = f.h.output().size();
    f.p.requestModifier (5);
    f.runMs (5);
    f.p.requestModifier (5);
    f.runMs (5);

    std::vector<int> velocities;
    for (size_t i = from; i < f.h.output().size(); ++i)
        if (f.h.output()[i].message.isNoteOn())
            velocities.push_back (f.h.output()[i].message.getVelocity());
    ASSERT_EQ (f.struckSince (from), std::multiset<int> { 67 });
    // The second note-on comes from a click, not a key press, yet it carries the velocity 90 that
    // started the slot.
    EXPECT_EQ (velocities, std::vector<int> { 90 });

    f.up (steppedKey);
    f.runMs (10);
    EXPECT_TRUE (f.h.noteInvariantViolations().empty());
}

TEST (StepPlayback, NoAllocationWhileStepping)
{
    StepFixture f;
    f.store (steppedKey, threeOnsets());
    f.store (steppedKey + 2, { on (64, 0), off (64, 1000), on (67, 0), off (67, 1000), on (71, 0), off (71, 1000) });

    vexillo::test::CountedKeyBlocks block (f.p);

    auto round = [&]
    {
        // Key 62 holds the three-note phrase, and the 100 empty blocks that follow let it run for
        // 100 ms before the freeze.
        size_t allocations = block ({ { steppedKey + 2, true } });
        for (int i = 0; i < 100; ++i)
            allocations += block ({});
        allocations += block ({ { stepForwardKey, true } }); // freezes the phrase
        allocations += block ({ { stepForwardKey, false } });
        for (int i = 0; i < 4; ++i)
        {
            allocations += block ({ { stepForwardKey, true } });
            allocations += block ({ { steppedKey, true } });
            for (int j = 0; j < 40; ++j)
                allocations += block ({});
            // Releasing the clip key and pressing step backward in the same block exercises the
            // change of direction inside one block.
            allocations += block ({ { steppedKey, false }, { stepBackwardKey, true } });
            allocations += block ({ { stepBackwardKey, false }, { stepForwardKey, false } });
        }
        allocations += block ({ { steppedKey + 2, false } });
        return allocations;
    };

    // Lets any first-use allocations happen, so the measured round shows only what stepping itself
    // costs.
    round(); // warm-up
    EXPECT_EQ (round(), 0u);
}

TEST (StepPlayback, RandomSteppingAndStepEntryLeaveNoNoteHanging)
{
    // Keys: step backward and forward, record, undo, redo, speed up, three clip keys and a plain key.
    const int keys[] = { stepBackwardKey, stepForwardKey, defaultModOctaveBase, defaultModOctaveBase + 1, defaultModOctaveBase + 3, defaultModOctaveBase + 10, 62, 64, 66, 67 };

    for (uint64_t seed = 1; seed <= 40; ++seed)
    {
        StepFixture f;
        probe (f.p).settingsToPlace().stepChordAware = seed % 2 == 0;
        f.p.setLiveResample (seed % 3 == 0);
        f.p.setTriggerMode ((int) (seed % 2)); // gate or one shot: latch keeps what a key started sounding
        f.store (62, threeOnsets());
        f.store (64, { on (64, 0), off (64, 400), on (67, 0), off (67, 400), on (71, 0), off (71, 400) });
        // This clip has note-ons and no note-offs, so the check that nothing is left sounding also
        // covers notes the clip never ends.
        f.store (66, { on (66, 0), on (69, 10) });

        juce::Random random ((juce::int64) seed);
        std::string scenario;
        // Tracks each key's state so a press always toggles it, and the same scenario text can be
        // replayed from the trace.
        std::array<bool, numKeys> held {};
        for (int ms = 0; ms < 3000; ++ms)
        {
            // About one millisecond in twelve toggles a randomly chosen key.
            if (random.nextInt (100) < 8)
            {
                const int key = keys[random.nextInt ((int) std::size (keys))];
                held[(size_t) key] = ! held[(size_t) key];
                if (held[(size_t) key])
                    f.down (key);
                else
                    f.up (key);
                scenario += (held[(size_t) key] ? " +" : " -") + std::to_string (key) + "@" + std::to_string (ms);
            }
            f.runMs (1);
        }
        // Releasing every held key and then running 3 s lets the clips and tails finish before the
        // final checks.
        for (int key = 0; key < numKeys; ++key)
            if (held[(size_t) key])
                f.up (key);
        f.runMs (3000);

        // The trace is set after the run, so it labels only the final expectations, with the whole
        // key history attached.
        SCOPED_TRACE ("seed " + std::to_string (seed) + ":" + scenario);
        const auto violations = f.h.noteInvariantViolations();
        EXPECT_TRUE (violations.empty()) << (violations.empty() ? "" : violations.front());
        const auto sounding = f.h.soundingNotes();
        EXPECT_TRUE (sounding.empty()) << (sounding.empty() ? "" : "note " + std::to_string (sounding.front().second));
    }
}

TEST (StepPlayback, ClipWaitingForItsLaunchIsNotFrozenSoTheSamePressPlaysItsFirstStep)
{
    StepFixture f;
    f.p.setLaunchQuantPower (true);
    f.p.setLaunchQuantNote (0); // a whole note: 2 s at 120 BPM
    f.h.playHead().playing = true;
    f.store (steppedKey, { on (64, 0), off (64, 1000), on (67, 0), off (67, 1000) });

    // Pressing at 300 ms places the launch at the next bar line, about 1.7 s away.
    f.runMs (300);
    f.down (steppedKey);
    f.runMs (100);
    ASSERT_TRUE (probe (f.p).clipRunning (0, steppedKey));
    ASSERT_TRUE (f.h.noteOns().empty()); // still waiting for the bar line

    f.down (stepForwardKey);
    f.runMs (10);
    // The step key plays the waiting clip's first step at once instead of freezing it.
    EXPECT_EQ (f.struckSince (0), std::multiset<int> { 64 });
    f.runMs (2000);
    EXPECT_EQ (f.struckSince (0), std::multiset<int> { 64 }); // the launch never comes

    f.up (stepForwardKey);
    f.up (steppedKey);
    f.runMs (10);
    EXPECT_TRUE (f.h.noteInvariantViolations().empty());
    EXPECT_TRUE (f.h.soundingNotes().empty());
}

TEST (StepPlayback, NoAllocationWhileSteppingOnTheUpperLayers)
{
    for (const int layer : { 1, 2 })
    {
        SCOPED_TRACE (layer);
        StepFixture f;
        // The upper layers are only in use once three layers are visible, and placeFocus selects
        // the layer being stepped.
        f.p.setVisibleLayerCount (3);
        probe (f.p).placeFocus (layer);
        KeySequence clip;
        clip.events = threeOnsets();
        clip.bpm = 120.0;
        clip.updateNoteStats();
        probe (f.p).placeClip (layer, steppedKey, clip);

        vexillo::test::CountedKeyBlocks counted (f.p);
        int struck = 0;
        auto block = [&] (std::initializer_list<std::pair<int, bool>> keys)
        {
            const auto allocations = counted (keys);
            // Note-ons of the stepped key itself are not counted, so struck only grows when the
            // layer's clip is stepped.
            for (const auto m : counted.output())
                struck += m.getMessage().isNoteOn() && m.getMessage().getNoteNumber() != steppedKey ? 1 : 0; // the key itself may pass thru
            return allocations;
        };

        auto round = [&]
        {
            size_t allocations = 0;
            for (int i = 0; i < 4; ++i)
            {
                allocations += block ({ { stepForwardKey, true } });
                allocations += block ({ { steppedKey, true } });
                for (int j = 0; j < 40; ++j)
                    allocations += block ({});
                allocations += block ({ { steppedKey, false }, { stepBackwardKey, true } });
                allocations += block ({ { stepBackwardKey, false }, { stepForwardKey, false } });
            }
            return allocations;
        };

        round(); // warm-up
        // Reset after the warm-up, so the check below covers only the measured round.
        struck = 0;
        EXPECT_EQ (round(), 0u);
        EXPECT_GT (struck, 0) << "the layer's clip was never stepped";
    }
}
