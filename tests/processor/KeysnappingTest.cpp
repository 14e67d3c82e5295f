#include "plugin/PluginProcessor.h"
#include "support/EngineProbe.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
void putMelody (KeySequence& sequence, std::initializer_list<std::pair<int, double>> notes)
{
    for (const auto& [note, lengthMs] : notes)
    {
        sequence.events.push_back ({ note, 100, 1, true, 0.0, false });
        sequence.events.push_back ({ note, 0, 1, false, lengthMs, false });
    }
    sequence.updateNoteStats();
}

int scaleMask (PluginProcessor& p) { return probe (p).keysnap().scaleMask; }
} // namespace

TEST (Keysnap, ControlKeysFollowLayerSettingRangeAndModifierOctave)
{
    PluginProcessor p;
    probe (p).placeSnapRange (36, 96);
    probe (p).settingsToPlace().layerKeysnap[1] = false;

    EXPECT_TRUE (p.isKeysnapControlKey (30, 0));
    EXPECT_TRUE (p.isKeysnapControlKey (30, 2));
    EXPECT_FALSE (p.isKeysnapControlKey (30, 1));  // key snapping off on layer 1
    EXPECT_FALSE (p.isKeysnapControlKey (30, 3));  // no such layer
    EXPECT_FALSE (p.isKeysnapControlKey (60, 0));  // inside the range

    probe (p).placeModifierOctave (24);
    EXPECT_FALSE (p.isKeysnapControlKey (30, 0));  // now a modifier key
    EXPECT_TRUE (p.isKeysnapControlKey (20, 0));   // below the keyboard with a narrowed range
}

TEST (Keysnap, ControlKeyStartsNewLearningPassWhenNoneHeld)
{
    PluginProcessor p;
    probe (p).placeSnapRange (60, 96);
    probe (p).toggleScale (0b101); // C and D
    ASSERT_EQ (scaleMask (p), 0b101);

    probe (p).pressLearnKey (40); // E replaces the whole scale
    EXPECT_EQ (scaleMask (p), 1 << 4);
    probe (p).pressLearnKey (43); // G joins while E is held
    EXPECT_EQ (scaleMask (p), (1 << 4) | (1 << 7));
    EXPECT_TRUE (probe (p).keysnap().refitPending);

    // The scale is live for snapping at once, before any re-fit.
    EXPECT_EQ (p.snapToKeysnap (66, 0), 67);

    probe (p).releaseLearnKey (40);
    probe (p).pressLearnKey (45); // G still held: A adds
    EXPECT_EQ (scaleMask (p), (1 << 4) | (1 << 7) | (1 << 9));

    probe (p).releaseLearnKey (43);
    probe (p).releaseLearnKey (45);
    probe (p).pressLearnKey (38); // nothing held: D alone
    EXPECT_EQ (scaleMask (p), 1 << 2);
}

TEST (Keysnap, KeyReleaseFollowsWhatItsPressDidWhenTheRangeMovesBetween)
{
    // Gate mode, key 30 holds a clip on every layer. A key pressed as a clip key ends its clip on release,
    // and a key pressed as a control key leaves the learning pass, whatever range the editor set while
    // the key was down.
    struct Case
    {
        const char* name;
        int interaction, focus;
        bool mainSnaps;
        int lowAtPress, lowAtRelease; // range low..96; 24 with high 107 is the full range
    };
    const Case cases[] = {
        { "main layer, clip key becomes a control key", 0, 0, true, 24, 36 },
        { "layer 1, clip key becomes a control key", 0, 1, true, 24, 36 },
        { "main layer, control key becomes a clip key", 0, 0, true, 36, 30 },
        { "layer 1, control key becomes a clip key", 0, 1, true, 36, 30 },
        { "mix, the main layer plays while layer 1 learns", 1, 0, false, 36, 36 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        vexillo::test::EngineHarness h (48000.0, 48);
        auto& p = h.processor();
        p.setTriggerMode ((int) TriggerMode::gate);
        p.setKeyboardInteraction (c.interaction);
        probe (p).settingsToPlace().layerKeysnap[0] = c.mainSnaps;
        p.setVisibleLayerCount (2);
        probe (p).placeFocus (c.focus);
        KeySequence clip;
        clip.events = { { 70, 100, 1, true, 0.0, false }, { 70, 0, 1, false, 5000.0, false } };
        clip.updateNoteStats();
        for (const int layer : { 0, 1 })
            probe (p).placeClip (layer, 30, clip);
        auto range = [&] (int low) { p.setKeysnapRange (low, low == keysnap::fullRangeLow ? keysnap::fullRangeHigh : 96); };
        auto busy = [&] { return probe (p).keyBusy (0, 30) || probe (p).keyBusy (1, 30); };

        range (c.lowAtPress);
        h.noteOn (h.position(), 30);
        h.runMs (50);
        const bool pressedAsControlKey = probe (p).keysnap().learning; // key 30 is the only key down
        range (c.lowAtRelease);
        h.noteOff (h.position(), 30);
        h.runMs (50);

        EXPECT_FALSE (busy()) << "a clip started by the press ends with the release";
        EXPECT_FALSE (probe (p).keysnap().learning) << "the learning pass ends with the release";
        EXPECT_TRUE (h.noteInvariantViolations().empty());

        if (pressedAsControlKey)
        {
            // With nothing held, the next control key starts a new pass: its pitch class alone.
            range (36);
            h.noteOn (h.position(), 33);
            h.runMs (10);
            EXPECT_EQ (scaleMask (p), 1 << 9);
            h.noteOff (h.position(), 33);
            h.runMs (10);
        }
    }
}

TEST (Keysnap, SnappingHonoursTheLayerSetting)
{
    PluginProcessor p;
    probe (p).toggleScale (1 << 0);
    probe (p).settingsToPlace().layerKeysnap[2] = false;

    EXPECT_EQ (p.snapToKeysnap (62, 0), 60);
    EXPECT_EQ (p.snapToKeysnap (62, 2), 62);
    EXPECT_EQ (p.snapToKeysnap (62, -1), 62);
    EXPECT_EQ (p.snapToKeysnap (140, 0), 120);
}

TEST (Keysnap, EstimatorReadsClipsOfEveryLayer)
{
    PluginProcessor p;
    probe (p).placeScale (0, 3);

    probe (p).fitScaleRoot(); // no clips, no scale: the root stays
    EXPECT_EQ (probe (p).keysnap().root, 3);

    probe (p).toggleScale ((1 << 2) | (1 << 6) | (1 << 9)); // D F# A, no clips: the scale decides
    probe (p).fitScaleRoot();
    EXPECT_EQ (probe (p).keysnap().root, 2);

    // A G major phrase on the hidden layer 2 outweighs the scale.
    KeySequence melody;
    putMelody (melody, { { 67, 800 }, { 71, 400 }, { 74, 600 }, { 66, 200 }, { 72, 200 }, { 67, 900 } });
    probe (p).placeClip (2, 70, melody);
    probe (p).fitScaleRoot();
    EXPECT_EQ (probe (p).keysnap().root, 7);
    EXPECT_EQ (probe (p).keysnap().publishedRoot, 7);
}

// A store larger than a block's walk (over a million events at its bound): the re-fit a take's commit or
// a control key asks for walks the clips over the next blocks, a bounded number a block, and ends on the
// root the whole walk at once finds; a clip changed under the walk begins it again.
TEST (Keysnap, ARefitOfALargeStoreIsWalkedOverBlocksToTheSameRoot)
{
    auto fill = [] (PluginProcessor& p, int firstNote)
    {
        // Forty clips of 2000 events: 80000, past four blocks' walks. A G major phrase on most of them.
        for (int key = 0; key < 40; ++key)
        {
            KeySequence q;
            for (int i = 0; i < 1000; ++i)
            {
                static constexpr int scale[] = { 0, 2, 4, 5, 7, 9, 11 };
                const int note = firstNote + scale[(i * 3 + key) % 7] + (i % 5 == 0 ? 0 : 12);
                q.events.push_back ({ note, 100, 1, true, 0.0, false });
                q.events.push_back ({ note, 0, 1, false, note % 12 == firstNote % 12 ? 300.0 : 100.0, false });
            }
            q.updateNoteStats();
            probe (p).placeClip (key < 20 ? 0 : 1, 36 + key, q);
        }
    };

    for (const bool changedUnderTheWalk : { false, true })
    {
        SCOPED_TRACE (changedUnderTheWalk ? "a clip changed under the walk" : "walked undisturbed");
        vexillo::test::EngineHarness reference, h;
        fill (reference.processor(), 55); // G
        probe (reference.processor()).fitScaleRoot();
        const int expected = probe (reference.processor()).keysnap().root;
        ASSERT_EQ (expected, 7);

        auto& p = h.processor();
        probe (p).placeScale (0, 3);
        fill (p, 55);
        probe (p).placeScaleRefitPending (true);
        h.runBlocks (1);
        EXPECT_EQ (probe (p).keysnap().root, 3) << "a block walks at most its number of events";
        if (changedUnderTheWalk)
        {
            KeySequence q;
            q.events.push_back ({ 43, 100, 1, true, 0.0, false });
            q.events.push_back ({ 43, 0, 1, false, 100.0, false });
            q.updateNoteStats();
            probe (p).placeClip (2, 90, q);
        }
        h.runBlocks (9);
        EXPECT_EQ (probe (p).keysnap().root, expected);
        EXPECT_EQ (probe (p).keysnap().publishedRoot, expected);
    }
}

namespace
{
// A phrase long enough that its start copies it in portions and its changes are made ahead (over 4096
// events): notes of a C major scale, 0.2 ms apart, each held 1 ms (some 1.2 s).
KeySequence longPhrase (int shift)
{
    KeySequence q;
    static constexpr int scale[] = { 0, 2, 4, 5, 7, 9, 11 };
    for (int i = 0; i < 3000; ++i)
    {
        const int note = 60 + scale[i % 7] + shift;
        q.events.push_back ({ note, 100, 1, true, i == 0 ? 0.0 : 0.2, false });
        q.events.push_back ({ note, 0, 1, false, 1.0, false });
    }
    q.updateNoteStats();
    q.singleNote = q.chord = false;
    return q;
}

// Forty clips of 2000 events on the hidden layer (80000 events, past two blocks' walks): a G major phrase.
void placeLargeStore (PluginProcessor& p)
{
    for (int key = 0; key < 40; ++key)
    {
        KeySequence q;
        for (int i = 0; i < 1000; ++i)
        {
            static constexpr int scale[] = { 0, 2, 4, 5, 7, 9, 11 };
            const int note = 55 + scale[(i * 3 + key) % 7] + (i % 5 == 0 ? 0 : 12);
            q.events.push_back ({ note, 100, 1, true, 0.0, false });
            q.events.push_back ({ note, 0, 1, false, note % 12 == 7 ? 300.0 : 100.0, false });
        }
        q.updateNoteStats();
        probe (p).placeClip (2, 36 + key, q);
    }
}

std::size_t eventsStored (PluginProcessor& p)
{
    std::size_t n = 0;
    for (int layer = 0; layer < numLayers; ++layer)
        for (const auto& q : p.getKeyMap (layer))
            n += q.events.size();
    return n;
}
} // namespace

// A block that takes up events made or written outside it (an edit taken up by a playing key, a re-time
// swapped in, a long phrase's start) reads storage the audio thread has not touched yet: the key-snap
// root's walk over a large store takes only its least portion there (4096 events, not its whole 16384),
// and still ends, a few blocks later, on the root a whole estimate finds.
TEST (Keysnap, TheRootsWalkTakesOnlyItsLeastPortionBesideEventsTakenUp)
{
    constexpr std::size_t leastRootEvents = 4096;
    constexpr std::size_t wholeRootEvents = 16384;
    constexpr int playingKey = 60;
    constexpr int pressedKey = 62;
    enum class Change
    {
        none,
        editTakenUp,
        retimed,
        longPhraseStarted,
    };
    struct Case
    {
        const char* name;
        Change change;
        std::size_t mostWalked;
    };
    const Case cases[] = {
        { "an ordinary block: the walk's whole portion", Change::none, wholeRootEvents },
        { "an edit taken up by the playing key", Change::editTakenUp, leastRootEvents },
        { "the note-input quantisation switched on: a re-time swapped in", Change::retimed, leastRootEvents },
        { "a long phrase's key pressed", Change::longPhraseStarted, leastRootEvents },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        vexillo::test::EngineHarness h;
        auto& p = h.processor();
        p.setLaunchQuantPower (false); // each press starts in its own block
        probe (p).placeScale (0, 3);
        probe (p).placeClip (0, playingKey, longPhrase (0));
        probe (p).placeClip (0, pressedKey, longPhrase (2));
        placeLargeStore (p);
        for (int b = 0; b < 40; ++b)
        {
            if (b % 3 == 0)
                p.serviceClipStorage(); // the slots' room, and the copies ahead of the clips
            h.runBlocks (1);
        }
        h.noteOn (h.position() + 10, playingKey);
        h.noteOff (h.position() + 20, playingKey);
        h.runBlocks (8);

        probe (p).placeScaleRefitPending (true);
        h.runBlocks (1);
        ASSERT_TRUE (probe (p).rootEstimateRunning()) << "the walk must run over the change's block";

        auto left = probe (p).rootEstimateEventsLeft();
        switch (c.change)
        {
            case Change::none:
                break;
            case Change::editTakenUp:
                ASSERT_EQ (p.setKeySequences ({ { playingKey, longPhrase (1) } }, {}, 0, true), StoreRefusal::none);
                left = eventsStored (p); // a store begins the walk again
                break;
            case Change::retimed:
                p.setInputQuantPower (true);
                break;
            case Change::longPhraseStarted:
                h.noteOn (h.position() + 10, pressedKey);
                break;
        }
        h.runBlocks (1);
        ASSERT_TRUE (probe (p).rootEstimateRunning());
        const auto walked = left - probe (p).rootEstimateEventsLeft();
        EXPECT_GT (walked, 0u) << "the walk goes on, at least in its least portion";
        EXPECT_LE (walked, c.mostWalked);

        for (int b = 0; b < 40 && probe (p).rootEstimateRunning(); ++b)
            h.runBlocks (1);
        EXPECT_FALSE (probe (p).rootEstimateRunning());

        PluginProcessor reference;
        for (int layer = 0; layer < numLayers; ++layer)
            for (int key = 0; key < numKeys; ++key)
                if (const auto& q = p.getKeyMap (layer)[(size_t) key]; ! q.events.empty())
                    probe (reference).placeClip (layer, key, q);
        probe (reference).placeScale (0, 3);
        probe (reference).fitScaleRoot();
        ASSERT_NE (probe (reference).keysnap().root, 3) << "the walk must move the root for this to mean anything";
        EXPECT_EQ (probe (p).keysnap().root, probe (reference).keysnap().root);
        EXPECT_EQ (probe (p).keysnap().publishedRoot, probe (reference).keysnap().root);
    }
}

TEST (Keysnap, MessageThreadSnapNeverSeesScaleAndRootOfDifferentStates)
{
    // State A: scale {A, B}, root A: 70 -> 71. State B: scale {C, E, G}, root B: 70 -> 72. Scale A with
    // root B would give 69, which a reader mixing two states would see.
    PluginProcessor p;
    std::atomic<bool> done { false };

    std::thread engine ([&]
    {
        for (int i = 0; i < 20000; ++i)
        {
            const bool a = (i % 2) == 0;
            probe (p).placeScale (a ? 0b101000000000 : 0b000010010001, a ? 9 : 11);
        }
        done = true;
    });

    int mixed = 0;
    while (! done)
    {
        const int snapped = p.snapToKeysnap (70, 0);
        if (snapped != 71 && snapped != 72 && snapped != 70)
            ++mixed;
    }
    engine.join();
    EXPECT_EQ (mixed, 0);
}
