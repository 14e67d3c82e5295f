#include "plugin/PluginProcessor.h"
#include "support/EngineProbe.h"
#include "proof/ProofScenes.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <chrono>
#include <mutex>
#include <thread>

// Two threads as in a host: an audio thread runs blocks with random input and transport while the message
// thread does everything the editor and the host do beside it. Under ThreadSanitizer this is the race
// test; in any build it checks that the engine keeps its note invariants under that traffic.

using vexillo::proof::NoteLedger;
using vexillo::proof::Rng;
using vexillo::test::EngineHarness;

namespace
{
// Bounds on both sides: the audio thread stops after this many blocks, the message thread keeps going
// until then. Wall time is bounded too, so a slow sanitizer build still finishes.
constexpr int audioBlocks = 6000;
constexpr auto wallLimit = std::chrono::seconds (20);

std::vector<std::pair<int64_t, int64_t>> bypassedBlocks;

// Every clip of every layer as text (each event's note, velocity, channel, on/off and wait), for comparing
// the sets before and after: the saved state also names the last preset file, which the loads change.
std::string clipsText (PluginProcessor& p)
{
    std::string text;
    for (int layer = 0; layer < numLayers; ++layer)
        for (int key = 0; key < numKeys; ++key)
        {
            text += std::to_string (layer) + "/" + std::to_string (key) + ":";
            for (const auto& e : p.getKeySequence (key, layer).events)
                text += " " + std::to_string (e.note) + "," + std::to_string (e.velocity) + "," + std::to_string (e.channel)
                      + (e.noteOn ? ",on," : ",off,") + std::to_string (e.waitMs) + (e.muted ? ",muted" : "");
            text += "\n";
        }
    return text;
}

void audioThreadPlay (EngineHarness& h, std::atomic<bool>& done, uint64_t seed)
{
    Rng rng (seed);
    std::array<bool, numKeys> held {};
    const auto start = std::chrono::steady_clock::now();

    for (int block = 0; block < audioBlocks && std::chrono::steady_clock::now() - start < wallLimit; ++block)
    {
        const int n = rng.chance (0.5) ? 256 : rng.between (1, 2048);
        // Offsets rise within the block, so that a key's release never lands before its press.
        int offset = 0;
        for (int i = rng.between (0, 4); i > 0; --i)
        {
            const int note = rng.between (24, 100);
            offset = rng.between (offset, n - 1);
            const auto at = h.position() + offset;
            if (held[(size_t) note])
                h.noteOff (at, note);
            else
                h.noteOn (at, note, rng.between (1, 127));
            held[(size_t) note] = ! held[(size_t) note];
        }
        if (rng.chance (0.01))
            h.playHead().playing = ! h.playHead().playing;
        if (rng.chance (0.005))
            h.playHead().bpm = rng.real (60.0, 200.0);
        if (rng.chance (0.02))
            h.controller (h.position(), 64, rng.chance (0.5) ? 127 : 0);
        const bool bypassed = probe (h.processor()).bypassOn();
        const auto at = h.position();
        h.processOneBlock (n);
        if (bypassed && probe (h.processor()).bypassOn())
            bypassedBlocks.push_back ({ at, at + n });
    }

    for (int note = 0; note < numKeys; ++note)
        if (held[(size_t) note])
            h.noteOff (h.position(), note);
    h.controller (h.position(), 64, 0);
    h.processOneBlock (256);
    done.store (true);
}

// Everything the message thread may do while the audio thread runs: requests, clip stores and reads,
// state saves and restores, settings, layer counts, bypass, auditions, the monitor's timer.
void messageThreadTraffic (PluginProcessor& p, const std::atomic<bool>& done, uint64_t seed)
{
    Rng rng (seed);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    const juce::TemporaryFile preset (".sketch");

    while (! done.load())
    {
        switch (rng.between (0, 18))
        {
            case 0: p.requestModifier (rng.between (0, numModifiers - 1)); break;
            case 1: p.requestHistoryCommand (rng.chance (0.5) ? -1 : 1); break;
            case 2: probe (p).requestStop (rng.between (0, 2), rng.between (0, 127)); break;
            case 3: probe (p).requestTakeUp (rng.between (0, 2), rng.between (0, 127)); break;
            case 4:
            {
                auto clip = vexillo::proof::randomClip (rng, rng.between (1, 20));
                const int layer = rng.between (0, 2);
                const int key = rng.between (0, 127);
                {
                    const auto lock = probe (p).holdEngine(); // swaps the prepared clip in
                    std::swap (p.getKeyMap (layer)[(size_t) key], clip);
                }
                probe (p).requestTakeUp (layer, key);
                probe (p).placeScaleRefitPending (true);
                break;
            }
            case 5:
            {
                KeySequence copy;
                {
                    const auto lock = probe (p).holdEngine(); // copies one clip out
                    copy = p.getKeyMap (rng.between (0, 2))[(size_t) rng.between (0, 127)];
                }
                EXPECT_LE (copy.noteCount, (int) copy.events.size());
                break;
            }
            case 6: p.getStateInformation (state); break;
            case 7:
                if (rng.chance (0.2))
                    p.setStateInformation (state.getData(), (int) state.getSize());
                break;
            case 8: p.setTriggerMode (rng.between (0, 2)); break;
            case 9: p.setLoopEnabled (rng.chance (0.5)); p.setLaunchQuantPower (rng.chance (0.5)); break;
            case 10: p.setVisibleLayerCount (rng.between (1, 3)); break;
            case 11:
                if (rng.chance (0.1))
                    p.getBypassParameter()->setValueNotifyingHost (probe (p).bypassOn() ? 0.0f : 1.0f);
                break;
            case 12:
            {
                // An audition is a click: its note-on and note-off arrive in the same block.
                const int note = rng.between (30, 90);
                probe (p).queueAuditions ({ juce::MidiMessage::noteOn (1, note, (juce::uint8) 90),
                                            juce::MidiMessage::noteOff (1, note) },
                                          64);
                break;
            }
            case 13:
                // The monitor's timer tick, as timerCallback runs it on the message thread.
                probe (p).drainMonitor();
                break;
            case 14:
                p.getKeyboardState (0).noteOn (1, rng.between (30, 90), 0.8f);
                p.getKeyboardState (0).allNotesOff (1);
                break;
            case 15:
            {
                // The editor's refresh: its readers copy the playing state out under the engine mutex.
                const int layer = rng.between (0, 2);
                (void) p.getSoundingPitches (layer);
                (void) p.getActiveKeys (layer);
                (void) p.getPlayheadPositions (layer);
                (void) p.getCascadeTriggers();
                (void) p.getRecordingPreview();
                break;
            }
            case 16:
            {
                const std::vector<KeyedSequence> clips { { rng.between (0, 127), vexillo::proof::randomClip (rng, rng.between (1, 12)) } };
                p.setKeySequences (clips, {}, rng.between (0, 2), rng.chance (0.5));
                break;
            }
            case 17:
                if (rng.chance (0.1))
                {
                    if (! preset.getFile().existsAsFile() || rng.chance (0.3))
                        p.writePresetFile (preset.getFile());
                    else
                        p.loadPresetFile (preset.getFile());
                }
                break;
            default:
                probe (p).requestOctaveUnpublished (rng.between (0, 116));
                p.requestRetime();
                probe (p).requestPanic (rng.chance (0.05));
                (void) p.published().recording.load();
                (void) p.isPresetModified();
                break;
        }
        if (rng.chance (0.3))
            std::this_thread::yield();
    }
}
} // namespace

TEST (EngineStress, AudioAndMessageThreadsShareTheEngineSafely)
{
    EngineHarness h;
    auto& p = h.processor();
    vexillo::proof::fillSet (p, 77, numLayers, 48, 12);
    probe (p).reserveAuditionRoom (1024);
    h.runBlocks (2);

    std::atomic<bool> done { false };
    std::thread audio ([&] { audioThreadPlay (h, done, 1234); });
    messageThreadTraffic (p, done, 5678);
    audio.join();

    // Everything stopped: all keys were released; the bypass ends whatever clips still play.
    for (int note = 0; note < numKeys; ++note)
        p.queueAuditionMessage (juce::MidiMessage::noteOff (1, note));
    // Out of bypass so that the releases are delivered, into it (every clip stops) and out again (every
    // note still counted is released).
    p.getBypassParameter()->setValueNotifyingHost (0.0f);
    h.runBlocks (1);
    p.getBypassParameter()->setValueNotifyingHost (1.0f);
    h.runBlocks (1);
    p.getBypassParameter()->setValueNotifyingHost (0.0f);
    h.runBlocks (2);

    NoteLedger ledger;
    ledger.addAll (h.output());
    for (const auto& problem : ledger.violations())
    {
        const auto at = std::stoll (problem.substr (problem.find (" at ") + 4));
        bool inBypass = false;
        for (auto [a, b] : bypassedBlocks)
            inBypass = inBypass || (at >= a && at < b);
        ADD_FAILURE() << problem << (inBypass ? " [bypassed]" : "");
    }
    EXPECT_TRUE (ledger.sounding().empty()) << ledger.sounding().size() << " notes left hanging";
}

// Every operation of the message thread that takes engineMutex, on a full set (three layers of 128 clips
// of 300 events), while an audio thread plays blocks back to back: the audio thread allocates nothing,
// every operation completes with its result, no note is left hanging and the set comes through intact.
// How long each hold lasts is the hold* benchmarks' to measure (see the README): a bound on wall-clock time
// here would fail whenever the machine is busy.
TEST (EngineStress, EveryLockedOperationOnAFullSetCompletesBesideTheAudioThread)
{
    EngineHarness h;
    auto& p = h.processor();
    {
        const auto lock = probe (p).holdEngine(); // set-up, before the threads run
        for (int layer = 0; layer < numLayers; ++layer)
            for (int key = 0; key < numKeys; ++key)
            {
                // The keys the audio thread plays hold clips within a slot's reserved room; a longer
                // clip grows the slot that starts it the first time.
                auto& clip = p.getKeyMap (layer)[(size_t) key];
                const int notes = layer == 0 && key >= 60 && key < 72 ? 60 : 150;
                for (int i = 0; i < notes; ++i)
                {
                    clip.events.push_back ({ 36 + (key + i) % 60, 90, 1, true, i == 0 ? 0.0 : 20.0, false });
                    clip.events.push_back ({ 36 + (key + i) % 60, 0, 1, false, 10.0, false });
                }
                clip.updateNoteStats();
            }
    }
    p.setTriggerMode ((int) TriggerMode::gate); // gate: a key's release ends its clip, so restarts need no overflow voice

    // The keys the audio thread plays, once each: their slots grow to the clips' length here.
    for (int key = 60; key < 72; ++key)
    {
        h.noteOn (h.position() + 5, key);
        h.noteOff (h.position() + 200, key);
        h.runBlocks (2);
    }
    h.runBlocks (4);

    const auto setBefore = clipsText (p);
    const juce::TemporaryFile preset (".sketch");
    juce::MemoryBlock state;
    p.getStateInformation (state);
    ASSERT_TRUE (p.writePresetFile (preset.getFile()));

    std::atomic<bool> done { false };
    std::atomic<int> blocksPlayed { 0 };
    h.countBlockAllocations (true); // inside processBlock only, on the audio thread
    std::thread audio ([&]
    {
        int block = 0;
        for (; ! done.load(); ++block)
        {
            if (block % 64 == 0)
                h.noteOn (h.position() + 5, 60 + block / 64 % 12); // keys start their clips
            if (block % 64 == 32)
                h.noteOff (h.position() + 5, 60 + block / 64 % 12);
            h.processOneBlock (256);
            blocksPlayed.store (block + 1);
        }
        if (block % 64 > 0 && block % 64 <= 32) // the last key pressed is still held: released here
            h.noteOff (h.position(), 60 + (block - 1) / 64 % 12);
        h.processOneBlock (256);
    });

    std::vector<KeyedSequence> layerClips;
    for (int key = 0; key < numKeys; ++key)
        layerClips.push_back ({ key, p.getKeySequence (key, 1) });
    size_t readsSeen = 0;
    // Each operation a few times over, with the audio thread playing throughout (it has played at least one
    // block before the first round starts and after the last one ends).
    constexpr int rounds = 5;
    const auto waitForBlocks = [&] (int atLeast)
    {
        while (blocksPlayed.load() < atLeast)
            std::this_thread::yield();
    };
    waitForBlocks (1);
    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        EXPECT_GT (saved.getSize(), state.getSize() / 2) << "state save";
        p.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_TRUE (p.writePresetFile (preset.getFile())) << "preset save";
        EXPECT_TRUE (p.loadPresetFile (preset.getFile())) << "preset load";
        p.setKeySequences (layerClips, {}, 1, false);
        p.serviceClipStorage();
        readsSeen += p.getSoundingEventIndices (0).size() + p.getPlayheadPositions (0).size();
    }
    const int playedDuringRounds = blocksPlayed.load();
    waitForBlocks (playedDuringRounds + 1);
    done.store (true);
    audio.join();

    EXPECT_EQ (h.blockAllocations(), 0u);
    h.countBlockAllocations (false);

    // Everything stopped: out of bypass so that the releases are delivered, into it (every clip stops)
    // and out again (every note still counted is released).
    h.runBlocks (4);
    p.getBypassParameter()->setValueNotifyingHost (1.0f);
    h.runBlocks (1);
    p.getBypassParameter()->setValueNotifyingHost (0.0f);
    h.runBlocks (2);
    NoteLedger ledger;
    ledger.addAll (h.output());
    for (const auto& problem : ledger.violations())
        ADD_FAILURE() << problem;
    EXPECT_TRUE (ledger.sounding().empty()) << ledger.sounding().size() << " notes left hanging";

    // Every operation stored what it was given: the set is the one it started as.
    const auto setAfter = clipsText (p);
    EXPECT_TRUE (setAfter == setBefore) << "the clips differ from the set the rounds started with";
    juce::ignoreUnused (readsSeen);
}
