#include "plugin/PluginProcessor.h"
#include "../tests/support/EngineProbe.h"
#include "../tests/support/ModifierKeys.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>

// The costliest block within every bound: a scenario played from the key's press until nothing sounds,
// timed block by block; the iteration's time is its longest block. Reported beside the block's real time
// at 256 samples and 48 kHz (5.33 ms) as "ofRealTime".
// Named: the batched build joins this file with others that have helpers of the same names.
namespace denseclipbench
{
constexpr double denseRate = 48000.0;
constexpr int denseBlockSize = 256;
constexpr double blockRealTimeSeconds = denseBlockSize / denseRate;
constexpr int denseKey = 60;
constexpr int takeRootKey = 36; // below the modifier octave, away from the playing key
constexpr int maxClipEvents = (int) clipbounds::maxClipEvents;
constexpr int drainBlocks = 4000; // past the last deferred event of every scenario

// The densest clip within the bound: half its events note-ons of one pitch, the other half their
// note-offs, all at time 0.
std::vector<ClipEvent> densestClip()
{
    std::vector<ClipEvent> clip ((size_t) maxClipEvents / 2, ClipEvent { 64, 100, 1, true, 0.0 });
    clip.resize ((size_t) maxClipEvents, ClipEvent { 64, 0, 1, false, 0.0 });
    return clip;
}

struct Scenario
{
    PluginProcessor p;
    juce::AudioBuffer<float> audio { 2, denseBlockSize };
    juce::MidiBuffer midi;
    double longestSeconds = 0.0;
    double longestAfterPressSeconds = 0.0; // the blocks after the one that starts the key
    // The costliest block in this thread's CPU time, over every block since forgetLongest(): what the
    // block itself did, without the time the machine's other work took the core from it (a host's
    // real-time audio thread is not preempted by ordinary processes).
    double longestCpuSeconds = 0.0;

    void forgetLongest() noexcept { longestSeconds = longestAfterPressSeconds = longestCpuSeconds = 0.0; }

    static double threadCpuSeconds() noexcept
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
    }
    bool afterPress = false;

    int key;

    explicit Scenario (std::vector<ClipEvent> clip, int clipKey = denseKey, int clipLayer = 0) : key (clipKey)
    {
        p.setRateAndBufferSizeDetails (denseRate, denseBlockSize);
        p.prepareToPlay (denseRate, denseBlockSize);
        midi.ensureSize (1 << 16);
        auto& q = p.getKeyMap (clipLayer)[(size_t) key];
        q.events = std::move (clip);
        q.updateNoteStats();
        q.singleNote = q.chord = false; // a phrase: it plays its note-offs and ends its notes at its end
        p.serviceClipStorage(); // the timer's tick between the clip's arrival and the key's press
    }

    void block (std::initializer_list<juce::MidiMessage> input = {})
    {
        midi.clear();
        for (const auto& m : input)
            midi.addEvent (m, 0);
        const auto cpuStart = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        p.processBlock (audio, midi);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        longestCpuSeconds = std::max (longestCpuSeconds, threadCpuSeconds() - cpuStart);
        longestSeconds = std::max (longestSeconds, took.count());
        if (afterPress)
            longestAfterPressSeconds = std::max (longestAfterPressSeconds, took.count());

        // The processor's timer, every 16 ms on the message thread (not timed): it grows a running take's
        // storage and the room of slots, as in a host.
        if (++blocksSinceTick == timerBlocks)
        {
            blocksSinceTick = 0;
            p.serviceClipStorage();
        }
    }
    static constexpr int timerBlocks = 3;
    int blocksSinceTick = 0;

    void press (int pressed) { block ({ juce::MidiMessage::noteOn (1, pressed, (juce::uint8) 100) }); }
    void release (int released) { block ({ juce::MidiMessage::noteOff (1, released) }); }
    void runBlocks (int n)
    {
        for (int i = 0; i < n; ++i)
            block();
    }
};

void report (benchmark::State& state, const Scenario& s)
{
    state.SetIterationTime (s.longestSeconds);
    state.counters["ofRealTime"] = s.longestSeconds / blockRealTimeSeconds;
    state.counters["afterPressOfRealTime"] = s.longestAfterPressSeconds / blockRealTimeSeconds;
    state.counters["cpuOfRealTime"] = s.longestCpuSeconds / blockRealTimeSeconds;
}

// Each scenario with range(0) = 0 on a fresh processor: the key's first start uses the slot storage the
// timer readied, never touched before (fresh pages); with 1, the same scenario played again; with 2, a
// fresh processor whose key is pressed in the block after the clip arrived, before the copy ahead of the
// clip into its idle slot (16384 events a block) has finished, so that the start copies it.
constexpr int idleBlocksBeforePress = 40; // 213 ms: the copy ahead of a clip at the bound takes 16 blocks

void playPressedClip (Scenario& s, int variant)
{
    const bool again = variant == 1;
    auto once = [&s]
    {
        s.afterPress = false;
        s.press (s.key);
        s.afterPress = true;
        s.release (s.key); // one shot: the clip plays on
        s.runBlocks (drainBlocks);
    };
    s.runBlocks (variant == 2 ? 1 : idleBlocksBeforePress);
    if (again)
        once();
    s.forgetLongest();
    once();
}

// The densest clip: half its bound in note-ons of one pitch, half in their note-offs, all at time 0.
void costliestBlockKeyStartDensestClip (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto clip = densestClip();
        Scenario s (std::move (clip));
        if (state.range (0) == 3)
            s.p.setInputQuantPower (true);
        playPressedClip (s, (int) state.range (0));
        report (state, s);
    }
}
// With 3, input quantisation on: the start quantises the clip (sorting it by its new times) in its block.
BENCHMARK (costliestBlockKeyStartDensestClip)->Arg (0)->Arg (1)->Arg (2)->Arg (3)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);

// The same clip started with looping on and the loop length row range(0) ("1/8" or "1 Bar"): with
// range(1) = 0 its first press, 640 ms after the clip arrived and the settings were made (time enough for
// the copy ahead to cut the clip to the loop too); with 1, a second press as long after the first, while
// the first still loops: the run goes on as an overflow voice and the key starts again from the spare
// storage, which holds the clip copied and cut ahead as well by then; with 2, the first press humanised
// (quantised in its block, seeded by the press); with 3, the second press with input quantisation on
// (the spare quantised ahead by the timer); with 4, the first press in the block after the clip arrived,
// before its copy ahead finished: the start cuts the clip to its loop as it plays; with 5, the first press
// 30 blocks after the clip arrived, the copy ahead whole and its cut ahead under way: likewise; with 6,
// the humanised press of 2 held, so that the clip loops: each restart humanises it anew, seeded by the
// restart (afterPressOfRealTime is the longest block of the restarts and the playing); with 7, the "1/8"
// press held without input quantisation: what a restart costs besides humanising (its sounding notes
// released); with 8, the humanised press of 2 with the amount changed (-60) just before it, before the
// timer's next tick has planned the clip for it; with 9, the humanised press of 2 followed in the next
// block by the press of a second key holding the same clip (planned too), while the first key's humanised
// events are still being made (no launch quantisation, so that the second does not join the first late);
// with 10, the humanised press of 2 in the block after the window stored the clip again (every note a
// semitone up), before the timer's next tick; with 11, the humanised press of 2 in the block after the
// loop length row changed to "1 Bar"; with 12, the humanised press of 2 in the block after the state was
// restored (the same state, saved just before); with 13, the humanised press of 2 while four other keys
// holding the same clip (planned too) still make their humanised events, pressed a block apart before it
// (each plan holds the room of its own run); with 14, the humanised press of 2 in the block after an undo
// gave the key its clip back (the window had stored the clip every note a semitone up), before the timer's
// next tick; with 15, the same in the block after a redo stored the edited clip again; with 16, the
// humanised press of the last of five keys (fiveStoredKeys) holding clips of fiveStoredEvents, copied ahead
// and planned, in the block after the window stored all five again in one store (every note a semitone
// up), before the timer's next tick; with 17, the same in the block after the state was restored; with 18,
// the humanised press of 2 with the main layer dry: the key (60) is not the clip's pitch, so its own pitch
// sounds beside the clip; with 19, the same with the clip's notes on the key's own pitch, which no dry note
// doubles; with 20, 21 and 22, the press of 10, 12 and 11 with input quantisation on at full strength,
// not humanising; with 23 and 24, the press of 14 and 15 so.
constexpr int idleBlocksBeforeLoopedPress = 120; // the copy and the cut ahead take about 80 blocks
constexpr int idleBlocksWhileCutAhead = 30;       // the copy takes 16
constexpr int secondDenseKey = 62;
constexpr int busyOrderKeys[] = { 62, 64, 66, 68 }; // one long humanised phrase for each order of the pool
constexpr int idleBlocksBeforeBusyPress = 400;      // five clips copied ahead (16 blocks each) and planned
// Five long phrases stored at once: as long as a window's store of five may make them (all five within
// what an edit may bring the store to), the last key pressed.
constexpr int fiveStoredKeys[] = { 60, 62, 64, 66, 68 };
constexpr size_t fiveStoredEvents = 150000;
static_assert (std::size (fiveStoredKeys) * fiveStoredEvents <= clipbounds::maxEditedEvents);

// The densest clip's shape at `events` events, kept a phrase (not a chord) when a store or a restore reads
// its shape anew: its last note struck after the others end.
std::vector<ClipEvent> densePhrase (size_t events)
{
    std::vector<ClipEvent> clip (events / 2, ClipEvent { 64, 100, 1, true, 0.0 });
    clip.resize (events, ClipEvent { 64, 0, 1, false, 0.0 });
    const auto half = (std::ptrdiff_t) events / 2;
    std::rotate (clip.begin() + half - 1, clip.begin() + half, clip.end() - 1);
    return clip;
}

// Places clip on every key of fiveStoredKeys but the scenario's own, as a phrase.
void placeFiveStored (Scenario& s, const std::vector<ClipEvent>& clip)
{
    for (const int key : fiveStoredKeys)
    {
        if (key == s.key)
            continue;
        auto& q = s.p.getKeyMap (0)[(size_t) key];
        q.events = clip;
        q.updateNoteStats();
        q.singleNote = q.chord = false;
    }
    s.p.serviceClipStorage();
}

// The clips of fiveStoredKeys as the window reads them (dating no clip changed), every note a semitone up.
std::vector<KeyedSequence> fiveEdited (PluginProcessor& p)
{
    std::vector<KeyedSequence> edited;
    for (const int key : fiveStoredKeys)
    {
        auto q = p.getKeySequence (key, 0);
        for (auto& e : q.events)
            ++e.note;
        edited.push_back ({ key, std::move (q) });
    }
    return edited;
}

void costliestBlockLoopedKeyStartDensestClip (benchmark::State& state)
{
    for (auto _ : state)
    {
        const auto variant = state.range (1);
        const bool fiveStored = variant == 16 || variant == 17;
        auto clip = fiveStored ? densePhrase (fiveStoredEvents) : densestClip();
        const bool dry = variant == 18 || variant == 19;
        if (variant == 19)
            for (auto& e : clip)
                e.note = denseKey;
        if (variant == 10 || variant == 12 || variant == 14 || variant == 15 || variant >= 20)
        {
            // Its last note struck after the others end, so that a store or a restore, which read the
            // clip's shape anew, keep it a phrase (not a chord).
            const auto half = (std::ptrdiff_t) maxClipEvents / 2;
            std::rotate (clip.begin() + half - 1, clip.begin() + half, clip.end() - 1);
        }
        const auto fiveClip = fiveStored ? clip : std::vector<ClipEvent> {};
        Scenario s (std::move (clip), fiveStored ? std::end (fiveStoredKeys)[-1] : denseKey);
        probe (s.p).settingsToPlace().layerDry[0] = dry;
        s.p.setLoopEnabled (true);
        s.p.setLoopLengthIdx ((int) state.range (0));
        const bool held = variant == 6 || variant == 7;
        const bool second = variant == 9;
        const bool busy = variant == 13;
        const bool history = variant == 14 || variant == 15 || variant == 23 || variant == 24;
        if (fiveStored)
            placeFiveStored (s, fiveClip);
        if (busy)
        {
            for (const int key : busyOrderKeys)
            {
                auto& q = s.p.getKeyMap (0)[(size_t) key];
                q.events = s.p.getKeyMap (0)[(size_t) s.key].events;
                q.updateNoteStats();
                q.singleNote = q.chord = false;
            }
            s.p.serviceClipStorage();
            s.p.setLaunchQuantPower (false); // each press starts at once
        }
        if (second)
        {
            auto& q = s.p.getKeyMap (0)[(size_t) secondDenseKey];
            q.events = s.p.getKeyMap (0)[(size_t) s.key].events;
            q.updateNoteStats();
            q.singleNote = q.chord = false;
            s.p.serviceClipStorage();
            s.p.setLaunchQuantPower (false); // the second press starts at once, not joining the first late
        }
        if (variant == 2 || variant == 6 || variant == 8 || second || (variant >= 10 && variant < 20)) // 18, 19 too
        {
            s.p.setInputQuantPower (true);
            s.p.setInputQuantAmount (-50);
        }
        if (state.range (1) == 3 || variant >= 20)
            s.p.setInputQuantPower (true);
        s.runBlocks (variant == 4                ? 1
                     : variant == 5              ? idleBlocksWhileCutAhead
                     : busy || fiveStored        ? idleBlocksBeforeBusyPress
                                                 : idleBlocksBeforeLoopedPress);
        if (state.range (1) == 1 || state.range (1) == 3)
        {
            s.press (s.key);
            s.release (s.key);
            s.runBlocks (idleBlocksBeforeLoopedPress);
        }
        if (variant == 8)
            s.p.setInputQuantAmount (-60);
        if (variant == 10 || variant == 20 || history)
        {
            auto edited = s.p.getKeySequence (s.key, 0); // as the window reads it, dating no clip changed
            for (auto& e : edited.events)
                ++e.note;
            s.p.setKeySequences ({ { s.key, std::move (edited) } }, {}, 0, false);
        }
        if (history)
        {
            s.runBlocks (idleBlocksBeforeLoopedPress); // the edited clip copied ahead and planned
            s.p.requestHistoryCommand (-1);
            if (variant == 15 || variant == 24)
            {
                s.block(); // the undo
                s.runBlocks (idleBlocksBeforeLoopedPress);
                s.p.requestHistoryCommand (+1);
            }
            s.block(); // the block that performs the history step
        }
        if (variant == 11 || variant == 22)
            s.p.setLoopLengthIdx (3);
        if (variant == 16)
            s.p.setKeySequences (fiveEdited (s.p), {}, 0, false);
        if (variant == 12 || variant == 17 || variant == 21)
        {
            juce::MemoryBlock saved;
            s.p.getStateInformation (saved);
            s.p.setStateInformation (saved.getData(), (int) saved.getSize());
        }
        if (busy)
        {
            for (const int key : busyOrderKeys)
            {
                s.press (key);
                s.release (key);
            }
        }
        s.forgetLongest();
        s.afterPress = false;
        s.press (s.key);
        s.afterPress = true;
        if (held)
            s.block();
        else
            s.release (s.key);
        if (second)
        {
            s.press (secondDenseKey);
            s.release (secondDenseKey);
        }
        s.runBlocks (drainBlocks / 4);
        report (state, s);
    }
}
BENCHMARK (costliestBlockLoopedKeyStartDensestClip)
    ->Args ({ 0, 0 })
    ->Args ({ 3, 0 })
    ->Args ({ 3, 1 })
    ->Args ({ 0, 2 })
    ->Args ({ 3, 3 })
    ->Args ({ 0, 4 })
    ->Args ({ 3, 4 })
    ->Args ({ 0, 5 })
    ->Args ({ 0, 6 })
    ->Args ({ 0, 7 })
    ->Args ({ 0, 8 })
    ->Args ({ 0, 9 })
    ->Args ({ 0, 10 })
    ->Args ({ 0, 11 })
    ->Args ({ 0, 12 })
    ->Args ({ 0, 13 })
    ->Args ({ 0, 14 })
    ->Args ({ 0, 15 })
    ->Args ({ 0, 16 })
    ->Args ({ 0, 17 })
    ->Args ({ 0, 18 })
    ->Args ({ 0, 19 })
    ->Args ({ 0, 20 })
    ->Args ({ 0, 21 })
    ->Args ({ 0, 22 })
    ->Args ({ 0, 23 })
    ->Args ({ 0, 24 })
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1);

// A long clip re-timed while it plays, in the block after the window's change: half the bound in notes
// of eight pitches, each 0.015 ms long, 0.01 ms after the one before (some 2 s), started 100 blocks
// before. range(0): 0 the note-input quantisation switched on (amount 100), the clip re-quantised at its
// position; 1 an edit (every note a semitone up) stored by the window with the playing key taking it up;
// 2 the same with the clip looped ("1 Bar"); 3 an edit taken up while half the bound in notes sound, none
// of them in the edited clip (every note 64 semitones up); 4 a state with the note-input quantisation on
// restored by the host while the clip plays; 5 the quantisation switched on 8 blocks after a press in the
// block after the clip arrived, while the slot still copies its clip in portions; 6 the quantisation
// switched on by the window's snapping toggle (keyboards, strips, menus) rather than its setter; 7 the
// quantisation switched on 8 blocks after a looped press ("1 Bar") in the block after the clip arrived,
// while the slot still cuts its clip to the loop in portions; 8 the humanising amount changed (-50 to
// -60) while the slot still makes its humanised events in portions; 9 the quantisation switched off by
// the window and the key struck again in the block that takes the change up, before the re-time; 10 the
// quantisation switched on while 40 keys play a clip of 16384 events each, pressed two blocks apart (more
// than the 32 the window once re-timed ahead at one change); 11 an edit of each of 20 such playing keys
// stored at once by the window (more than the 16 it once took up ahead at one store); 12 the quantisation
// switched on by the window and the key struck again in the block that takes the change up; 13 the same
// with the quantisation on and a new grid ("1/8" after "1/16"); 14 the grid changed ("1/32" after "1/16")
// while the slot still makes its humanised events in portions, the clip's notes struck on sixteenths
// (chords of 128 notes, 8 pitches on 16 channels, each a thirty-second long, 64 s in all) so that the
// humanised events are the same on either grid.
constexpr int manyRetimeKeys = 40;
constexpr int manyTakeUpKeys = 20;
constexpr int manyFirstKey = denseKey; // above the modifier octave
constexpr int manyClipNotes = 8192; // 16384 events, about 1.2 s: every key plays on at the change

void costliestBlockRetimePlayingClip (benchmark::State& state)
{
    for (auto _ : state)
    {
        const auto row = state.range (0);
        std::vector<ClipEvent> clip;
        if (row == 10 || row == 11)
        {
            for (int i = 0; i < manyClipNotes; ++i)
            {
                clip.push_back ({ 64 + i % 8, 100, 1, true, i == 0 ? 0.0 : 0.1 });
                clip.push_back ({ 64 + i % 8, 0, 1, false, 0.05 });
            }
            const int keys = row == 10 ? manyRetimeKeys : manyTakeUpKeys;
            Scenario s (clip, manyFirstKey);
            for (int k = manyFirstKey + 1; k < manyFirstKey + keys; ++k)
            {
                auto& q = s.p.getKeyMap (0)[(size_t) k];
                q.events = clip;
                q.updateNoteStats();
                q.singleNote = q.chord = false;
            }
            s.p.setLaunchQuantPower (false); // each press starts at once
            for (int b = 0; b < 4 * keys; ++b)
                s.runBlocks (1); // the timer readies every slot's room and copy
            for (int k = manyFirstKey; k < manyFirstKey + keys; ++k)
            {
                s.press (k);
                s.release (k);
            }
            s.runBlocks (20);
            if (row == 10)
            {
                s.p.setInputQuantPower (true);
            }
            else
            {
                std::vector<KeyedSequence> edits;
                for (int k = manyFirstKey; k < manyFirstKey + keys; ++k)
                {
                    auto edited = s.p.getKeyMap (0)[(size_t) k];
                    for (auto& e : edited.events)
                        ++e.note;
                    edited.updateNoteStats();
                    edits.push_back ({ k, std::move (edited) });
                }
                s.p.setKeySequences (edits, {}, 0, true);
            }
            s.forgetLongest();
            s.afterPress = true;
            s.runBlocks (200);
            report (state, s);
            continue;
        }
        if (row == 14)
        {
            // Every onset on the sixteenths (125 ms at the clip's 120 bpm), so on the thirty-seconds too.
            constexpr int chordNotes = 128;
            for (int chord = 0; chord < maxClipEvents / (2 * chordNotes); ++chord)
            {
                for (int n = 0; n < chordNotes; ++n)
                    clip.push_back ({ 64 + n % 8, 100, 1 + n / 8, true, n == 0 && chord > 0 ? 62.5 : 0.0 });
                for (int n = 0; n < chordNotes; ++n)
                    clip.push_back ({ 64 + n % 8, 0, 1 + n / 8, false, n == 0 ? 62.5 : 0.0 });
            }
        }
        else if (state.range (0) == 3)
        {
            // Half the bound in note-ons over every channel and the lower 64 pitches, a microsecond apart,
            // all held for 10 s: by the edit, every one of them sounds.
            for (int i = 0; i < maxClipEvents / 2; ++i)
                clip.push_back ({ i % 64, 100, 1 + (i / 64) % 16, true, i == 0 ? 0.0 : 0.001 });
            for (int i = 0; i < maxClipEvents / 2; ++i)
                clip.push_back ({ i % 64, 0, 1 + (i / 64) % 16, false, i == 0 ? 10000.0 : 0.0 });
        }
        else
        {
            for (int i = 0; i < maxClipEvents / 2; ++i)
            {
                clip.push_back ({ 64 + i % 8, 100, 1, true, i == 0 ? 0.0 : 0.005 });
                clip.push_back ({ 64 + i % 8, 0, 1, false, 0.015 });
            }
        }
        Scenario s (std::move (clip));
        if (row == 2 || row == 7)
        {
            s.p.setLoopEnabled (true);
            s.p.setLoopLengthIdx (3);
        }
        juce::MemoryBlock quantisedState;
        if (row == 4)
        {
            s.p.setInputQuantPower (true);
            s.p.getStateInformation (quantisedState);
            s.p.setInputQuantPower (false);
        }
        if (row == 8 || row == 14)
        {
            s.p.setInputQuantPower (true);
            s.p.setInputQuantAmount (-50);
        }
        if (row == 9 || row == 13)
            s.p.setInputQuantPower (true);
        s.runBlocks (row == 5 || row == 7 ? 1 : idleBlocksBeforeLoopedPress);
        s.press (s.key);
        s.release (s.key);
        // Row 3: until all its note-ons have gone out, 512 a block.
        s.runBlocks (row == 3 ? 300 : row == 5 || row == 7 ? 8 : 100);

        // The window's side (message thread) is not timed: the blocks after it are.
        if (row == 0 || row == 5 || row == 7)
        {
            s.p.setInputQuantPower (true);
        }
        else if (row == 8)
        {
            s.p.setInputQuantAmount (-60);
        }
        else if (row == 14)
        {
            s.p.setInputQuantNote (5);
        }
        else if (row == 9 || row == 12 || row == 13)
        {
            if (row == 13)
                s.p.setInputQuantNote (3);
            else
                s.p.setInputQuantPower (row == 12);
            s.forgetLongest();
            s.afterPress = true;
            s.press (s.key);
            s.release (s.key);
            s.runBlocks (200);
            report (state, s);
            continue;
        }
        else if (row == 4)
        {
            s.p.setStateInformation (quantisedState.getData(), (int) quantisedState.getSize());
        }
        else if (row == 6)
        {
            s.p.toggleSnapping();
        }
        else
        {
            auto edited = s.p.getKeyMap (0)[(size_t) s.key];
            for (auto& e : edited.events)
                e.note += state.range (0) == 3 ? 64 : 1;
            edited.updateNoteStats();
            s.p.setKeySequences ({ { s.key, std::move (edited) } }, {}, 0, true);
        }
        s.forgetLongest();
        s.afterPress = true;
        s.runBlocks (200);
        report (state, s);
    }
}
BENCHMARK (costliestBlockRetimePlayingClip)->DenseRange (0, 14)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);

// The most sounding notes at a clip's end: the bound in note-ons, a hundredth of a millisecond apart (a
// block's number of events per block), none ended before the clip's end ends them all.
void costliestBlockClipEndMostSounding (benchmark::State& state)
{
    for (auto _ : state)
    {
        std::vector<ClipEvent> clip ((size_t) maxClipEvents, ClipEvent { 64, 100, 1, true, 0.01 });
        Scenario s (std::move (clip));
        playPressedClip (s, (int) state.range (0));
        report (state, s);
    }
}
BENCHMARK (costliestBlockClipEndMostSounding)->Arg (0)->Arg (1)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);

// Note-offs that end a note deep in a long sounding list: half the bound in note-ons of one pitch, all
// sounding, then short notes of another pitch struck and ended among them, all at time 0. Each short
// note's note-off must find its note behind the long ones.
void costliestBlockNoteOffsBehindSoundingNotes (benchmark::State& state)
{
    for (auto _ : state)
    {
        constexpr size_t held = (size_t) maxClipEvents / 4;
        std::vector<ClipEvent> clip (held, ClipEvent { 64, 100, 1, true, 0.0 });
        while (clip.size() < (size_t) maxClipEvents - held)
        {
            clip.push_back ({ 65, 100, 1, true, 0.0 });
            clip.push_back ({ 65, 0, 1, false, 0.0 });
        }
        clip.resize ((size_t) maxClipEvents, ClipEvent { 64, 0, 1, false, 0.0 });
        Scenario s (std::move (clip));
        playPressedClip (s, (int) state.range (0));
        report (state, s);
    }
}
BENCHMARK (costliestBlockNoteOffsBehindSoundingNotes)->Arg (1)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);

// A take with live resampling while the dense clip of the end scenario plays, stopped while all its notes
// sound: the take's capture and the commit of whatever it captured, with the clip's end after.
// The dense clip of the end scenario on the key an octave up, with live resampling on and the take's
// key requested: the take rows' set-up.
// With a layer above the main one, that layer focused and alone taking the keyboard (single-layer
// interaction): the dense clip and the take both on it.
struct ResamplingTake : Scenario
{
    explicit ResamplingTake (int layer = 0)
        : Scenario (std::vector<ClipEvent> ((size_t) maxClipEvents, ClipEvent { 64, 100, 1, true, 0.01 }), denseKey + 12, layer)
    {
        p.setLiveResample (true);
        p.requestRootKey (takeRootKey);
        if (layer > 0)
        {
            p.setVisibleLayerCount (3);
            p.setKeyboardInteraction ((int) LayerMode::oneLayer);
            probe (p).placeFocus (layer);
        }
    }

    // After the idle blocks, the record key down, then the clip's key pressed and released, playing into
    // the take. Only the blocks from the record key on are timed.
    void startTake()
    {
        runBlocks (idleBlocksBeforePress);
        forgetLongest();
        block ({ juce::MidiMessage::noteOn (1, vexillo::test::recordKey, (juce::uint8) 100) });
        press (key);
        afterPress = true;
        release (key);
    }
};

void costliestBlockTakeCommit (benchmark::State& state)
{
    for (auto _ : state)
    {
        ResamplingTake s;
        s.startTake();
        s.runBlocks (400);
        s.block ({ juce::MidiMessage::noteOff (1, vexillo::test::recordKey) });
        s.runBlocks (drainBlocks);
        report (state, s);
    }
}
BENCHMARK (costliestBlockTakeCommit)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);

// The take of costliestBlockTakeCommit with the input quantisation humanising (-50, 1/16), stopped after
// 200 blocks (below its bound, so that it lands at the stop, not when full): its key pressed in the block
// after the take landed there, a long phrase, before the timer's next tick could plan it: the plan the take
// grew as it ran, its closing note-offs included, lands with the clip. Only the blocks from the press on are
// timed; "captured" counts the landed clip's events, and "planned" says whether the key held a humanising
// plan of it at the press.
constexpr int takeBlocksBeforeCommit = 200;
constexpr int mostBlocksToLand = 2000; // the take's note-offs are closed over a few blocks

// The take humanising at -50 for takeBlocksBeforeCommit blocks, then stopped: the commit closes its held
// notes over the next blocks.
void humaniseTakeAndStop (ResamplingTake& s)
{
    s.p.setInputQuantPower (true);
    s.p.setInputQuantAmount (-50);
    s.startTake();
    s.runBlocks (takeBlocksBeforeCommit);
    s.block ({ juce::MidiMessage::noteOff (1, vexillo::test::recordKey) });
}

void costliestBlockHumanisedStartAfterTakeCommit (benchmark::State& state)
{
    for (auto _ : state)
    {
        ResamplingTake s;
        humaniseTakeAndStop (s);
        for (int i = 0; i < mostBlocksToLand && probe (s.p).takeToPlace().closing.pending; ++i)
            s.block();
        const auto landed = probe (s.p).clipAsHeld (0, takeRootKey).events.size();
        state.counters["captured"] = (double) landed;
        state.counters["planned"] = probe (s.p).humanisedRunHasRoom (0, takeRootKey, landed) ? 1.0 : 0.0;
        s.forgetLongest();
        s.afterPress = false;
        s.press (takeRootKey);
        s.afterPress = true;
        s.release (takeRootKey);
        s.runBlocks (drainBlocks / 4);
        report (state, s);
    }
}
BENCHMARK (costliestBlockHumanisedStartAfterTakeCommit)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);

// The densest clip humanised (-50), its plan made by the timer, pressed once and played to its end, then
// pressed again in the block after it ended: the first start took the slot's copy ahead as its own, and the
// second finds it kept with the plan rather than a copy begun anew, which it would humanise whole. With
// range(0) = 1 the clip's notes spread over every pitch and channel (still all at time 0), whose whole
// humanising costs more than one pitch's single chord.
std::vector<ClipEvent> densestClipOfEveryPitch()
{
    auto clip = densestClip();
    const auto half = clip.size() / 2;
    for (size_t i = 0; i < clip.size(); ++i)
    {
        const auto note = i % half;
        clip[i].note = (int) (note % 128);
        clip[i].channel = 1 + (int) (note / 128) % 16;
    }
    return clip;
}

void costliestBlockHumanisedKeyPressedAgainAtItsEnd (benchmark::State& state)
{
    for (auto _ : state)
    {
        Scenario s (state.range (0) == 1 ? densestClipOfEveryPitch() : densestClip());
        s.p.setInputQuantPower (true);
        s.p.setInputQuantAmount (-50);
        s.runBlocks (idleBlocksBeforePress); // the copy ahead, and the timer's plan
        s.press (s.key);
        s.release (s.key); // one shot: the clip plays on to its end
        for (int i = 0; i < drainBlocks && probe (s.p).keyBusy (0, s.key); ++i)
            s.block();
        state.counters["planned"] = probe (s.p).humanisedRunHasRoom (0, s.key, (size_t) maxClipEvents) ? 1.0 : 0.0;
        s.forgetLongest();
        s.afterPress = false;
        s.press (s.key);
        s.afterPress = true;
        s.release (s.key);
        s.runBlocks (drainBlocks / 4);
        report (state, s);
    }
}
BENCHMARK (costliestBlockHumanisedKeyPressedAgainAtItsEnd)->Arg (0)->Arg (1)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);

// The same take recorded over a key that held a long phrase at the clip bound (densePhrase), copied ahead
// and planned by the timer before the record key: after the landing, with range(0) = 0 the history's undo
// gives the key its phrase back in the block of its press; with 1 the undo comes a block before, and the
// redo gives the take's clip back in the block of the press; before the timer's next tick either way. With
// 2 the key held nothing before the take (no plan for the take's landing to carry), undone and redone as
// with 1. With 3 the input quantisation does not humanise (full strength): the phrase is quantised ahead
// before the record key, the take lands without a plan, and the undo in the press's block gives the phrase
// back. Only the blocks from the undo's on are timed; "priorPlanned" says whether the key held a plan of its phrase at
// the record key, "planned" whether it held one of the clip it plays at the press, "startQuantised" counts
// the events the press's block quantised whole, and "captured" the take's events.
void costliestBlockHumanisedStartAfterTakeUndo (benchmark::State& state)
{
    for (auto _ : state)
    {
        const bool plain = state.range (0) == 3;
        const bool redone = state.range (0) == 1 || state.range (0) == 2;
        const bool overEmptyKey = state.range (0) == 2;
        ResamplingTake s;
        const auto prior = overEmptyKey ? std::vector<ClipEvent> {} : densePhrase ((size_t) maxClipEvents);
        if (! overEmptyKey)
        {
            auto& q = s.p.getKeyMap (0)[(size_t) takeRootKey];
            q.events = prior;
            q.updateNoteStats();
            q.singleNote = q.chord = false;
        }
        s.p.setInputQuantPower (true);
        s.p.setInputQuantAmount (plain ? 100 : -50);
        s.p.serviceClipStorage();
        s.runBlocks (idleBlocksBeforeLoopedPress); // the phrase (and the resampled clip) copied ahead and planned
        state.counters["priorPlanned"] = probe (s.p).humanisedRunHasRoom (0, takeRootKey, prior.size()) ? 1.0 : 0.0;
        if (plain)
        {
            s.startTake();
            s.runBlocks (takeBlocksBeforeCommit);
            s.block ({ juce::MidiMessage::noteOff (1, vexillo::test::recordKey) });
        }
        else
        {
            humaniseTakeAndStop (s);
        }
        for (int i = 0; i < mostBlocksToLand && probe (s.p).takeToPlace().closing.pending; ++i)
            s.block();
        state.counters["captured"] = (double) probe (s.p).clipAsHeld (0, takeRootKey).events.size();
        s.forgetLongest();
        s.afterPress = false;
        s.p.requestHistoryCommand (-1);
        if (redone)
        {
            s.block(); // the undo
            s.p.requestHistoryCommand (+1);
        }
        s.press (takeRootKey);
        state.counters["planned"] = probe (s.p).slot (0, takeRootKey).humanisedRun != 0 ? 1.0 : 0.0;
        state.counters["startQuantised"] = (double) probe (s.p).blockStartQuantised();
        s.afterPress = true;
        s.release (takeRootKey);
        s.runBlocks (drainBlocks / 4);
        report (state, s);
    }
}
BENCHMARK (costliestBlockHumanisedStartAfterTakeUndo)->Arg (0)->Arg (1)->Arg (2)->Arg (3)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);

// The same take's key pressed in the block right after the stop, while the commit still closes the held
// notes over the next blocks and the plan takes them: the press lands the take into its key, the note-offs
// still to close written and copied into the key's slot over the next blocks. Only the blocks from the
// press on are timed; "closingLeft" counts the note-offs the commit had still to write at the press,
// "leftAfterPress" those still to write after the press's block, "inPortions" says whether the start made
// its events from the take's plan in portions, and "captured" counts the landed clip's events.
// The press of the scenarios below, on the take's layer, in the block after the closing blocks before it;
// `pressed` is the key played, the take's own or one whose clip reaches it through the cascade.
void pressDuringTakeClosing (benchmark::State& state, ResamplingTake& s, int layer, int pressed = takeRootKey)
{
    const auto& closing = probe (s.p).takeToPlace().closing;
    state.counters["closingLeft"] = (double) closing.notesLeft;
    s.forgetLongest();
    s.afterPress = false;
    s.press (pressed);
    state.counters["leftAfterPress"] = closing.pending ? (double) closing.notesLeft : 0.0;
    state.counters["inPortions"] = probe (s.p).slot (layer, takeRootKey).humanisedRun != 0 ? 1.0 : 0.0;
    s.afterPress = true;
    s.release (pressed);
    s.runBlocks (drainBlocks / 4);
    state.counters["captured"] = (double) probe (s.p).clipAsHeld (layer, takeRootKey).events.size();
    report (state, s);
}

void costliestBlockHumanisedStartDuringTakeClosing (benchmark::State& state)
{
    for (auto _ : state)
    {
        ResamplingTake s;
        humaniseTakeAndStop (s);
        pressDuringTakeClosing (state, s, 0);
    }
}
BENCHMARK (costliestBlockHumanisedStartDuringTakeClosing)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);

// The same take recorded into layer range(0) (1 or 2), that layer alone taking the keyboard, its key pressed
// in the block right after the stop.
void costliestBlockHumanisedStartDuringTakeClosingOnLayer (benchmark::State& state)
{
    for (auto _ : state)
    {
        const int layer = (int) state.range (0);
        ResamplingTake s (layer);
        humaniseTakeAndStop (s);
        pressDuringTakeClosing (state, s, layer);
    }
}
BENCHMARK (costliestBlockHumanisedStartDuringTakeClosingOnLayer)->Arg (1)->Arg (2)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);

// The same take recorded into layer 1, its key reached through the cascade: after the stop the layers
// cascade with the focus on the main layer, and a main-layer key whose clip's first note is the take's key,
// pressed in the block right after the stop, presses the take's key on layer 1 in that block.
constexpr int cascadingKey = 62; // above the modifier octave, away from the playing key

void costliestBlockHumanisedStartDuringTakeClosingThroughCascade (benchmark::State& state)
{
    for (auto _ : state)
    {
        ResamplingTake s (1);
        {
            auto& q = s.p.getKeyMap (0)[(size_t) cascadingKey];
            q.events = { ClipEvent { takeRootKey, 100, 1, true, 0.0 }, ClipEvent { takeRootKey, 0, 1, false, 100.0 } };
            q.updateNoteStats();
        }
        humaniseTakeAndStop (s);
        s.p.setKeyboardInteraction ((int) LayerMode::cascade);
        probe (s.p).placeFocus (0);
        pressDuringTakeClosing (state, s, 1, cascadingKey);
    }
}
BENCHMARK (costliestBlockHumanisedStartDuringTakeClosingThroughCascade)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);

// A long phrase at the clip bound (densePhrase) on layer 1's key, reached through the cascade with looping on
// ("1 Bar") and the input quantisation humanising (-50, 1/16): three layers cascade with the focus on the
// main layer, and a main-layer key whose clip's first note is the phrase's key, pressed after the phrase was
// copied ahead and planned with the loop's cut, presses that key on layer 1 in its block, without the launch
// options: uncut. Only the blocks from the press on are timed; "inPortions" says whether the start made its
// events from the plan in portions, "startQuantised" counts the events the press's block quantised whole.
void costliestBlockHumanisedCascadeStartWhileLooping (benchmark::State& state)
{
    for (auto _ : state)
    {
        Scenario s (densePhrase ((size_t) maxClipEvents), denseKey, 1);
        {
            auto& q = s.p.getKeyMap (0)[(size_t) cascadingKey];
            q.events = { ClipEvent { denseKey, 100, 1, true, 0.0 }, ClipEvent { denseKey, 0, 1, false, 100.0 } };
            q.updateNoteStats();
        }
        s.p.setVisibleLayerCount (3);
        s.p.setKeyboardInteraction ((int) LayerMode::cascade);
        probe (s.p).placeFocus (0);
        s.p.setLoopEnabled (true);
        s.p.setLoopLengthIdx (3);
        s.p.setInputQuantPower (true);
        s.p.setInputQuantAmount (-50);
        s.p.serviceClipStorage();
        s.runBlocks (idleBlocksBeforeLoopedPress); // the phrase copied ahead and planned
        s.forgetLongest();
        s.afterPress = false;
        s.press (cascadingKey);
        state.counters["inPortions"] = probe (s.p).slot (1, denseKey).humanisedRun != 0 ? 1.0 : 0.0;
        state.counters["startQuantised"] = (double) probe (s.p).blockStartQuantised();
        s.afterPress = true;
        s.release (cascadingKey);
        s.runBlocks (drainBlocks / 4);
        report (state, s);
    }
}
BENCHMARK (costliestBlockHumanisedCascadeStartWhileLooping)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);

// The same take's key pressed late in its closing blocks, on the main layer: in the first block with at
// most a stop's share of note-offs (16384) still to close.
void costliestBlockHumanisedStartLateInTakeClosing (benchmark::State& state)
{
    for (auto _ : state)
    {
        ResamplingTake s;
        humaniseTakeAndStop (s);
        const auto& closing = probe (s.p).takeToPlace().closing;
        for (int i = 0; i < mostBlocksToLand && closing.pending && closing.notesLeft > RecordingState::noteOffsClosedPerBlock; ++i)
            s.block();
        pressDuringTakeClosing (state, s, 0);
    }
}
BENCHMARK (costliestBlockHumanisedStartLateInTakeClosing)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);

// The same take's stop and the blocks that close its notes while its humanising plan takes them at its
// pace: only the blocks from the stop to the landing are timed; "closingBlocks" counts them after the stop's.
void costliestBlockHumanisedTakeClosing (benchmark::State& state)
{
    for (auto _ : state)
    {
        ResamplingTake s;
        s.p.setInputQuantPower (true);
        s.p.setInputQuantAmount (-50);
        s.startTake();
        s.runBlocks (takeBlocksBeforeCommit);
        s.forgetLongest();
        s.block ({ juce::MidiMessage::noteOff (1, vexillo::test::recordKey) });
        int closing = 0;
        for (; closing < mostBlocksToLand && probe (s.p).takeToPlace().closing.pending; ++closing)
            s.block();
        const auto landed = probe (s.p).clipAsHeld (0, takeRootKey).events.size();
        state.counters["captured"] = (double) landed;
        state.counters["closingBlocks"] = (double) closing;
        state.counters["planned"] = probe (s.p).humanisedRunHasRoom (0, takeRootKey, landed) ? 1.0 : 0.0;
        report (state, s);
    }
}
BENCHMARK (costliestBlockHumanisedTakeClosing)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);

// A take's humanising plan grown by one block's events within its reserved, written room
// (vexillo::extendHumanisePlanWithin), at -50 on a 1/16 grid at 120 BPM: the capture of the take row
// above planned so far (half the clip bound in note-ons of one pitch, two a sample, all held), then with
// range(0) = 0 a block's 512 note-ons more, with 1 the commit's first block of note-offs closing them
// (RecordingState::noteOffsClosedPerBlock, the first after a wait). Only the extension is timed.
void humanisePlanGrownByABlock (benchmark::State& state)
{
    constexpr std::size_t planned = (std::size_t) maxClipEvents / 2 - 1024;
    const std::size_t added = state.range (0) == 0 ? 512 : RecordingState::noteOffsClosedPerBlock;
    std::vector<ClipEvent> clip;
    clip.reserve (planned + added);
    for (std::size_t i = 0; i < planned; ++i)
        clip.push_back ({ 64, 100, 1, true, i % 2 == 0 && i > 0 ? 1000.0 / denseRate : 0.0 });
    for (std::size_t i = 0; i < added; ++i)
        clip.push_back (state.range (0) == 0 ? ClipEvent { 64, 100, 1, true, i % 2 == 0 ? 1000.0 / denseRate : 0.0 }
                                             : ClipEvent { 64, 0, 1, false, i == 0 ? 1.5 : 0.0 });
    const std::vector<ClipEvent> before (clip.begin(), clip.begin() + (std::ptrdiff_t) planned);
    HumanisePlan base;
    vexillo::makeHumanisePlan (before, 125.0, -50, 0.0, base);
    HumanisePlanScratch scratch;
    scratch.reserve (added);

    // The room written once, as storage reserved ahead is.
    auto touched = [] (auto& v, std::size_t capacity)
    {
        const auto size = v.size();
        v.reserve (capacity);
        v.resize (capacity);
        v.resize (size);
    };
    for (auto _ : state)
    {
        auto plan = base;
        plan.reserve (clip.size(), added);
        touched (plan.absoluteMs, clip.size());
        touched (plan.pushedMs, clip.size());
        touched (plan.jitterKey, clip.size());
        touched (plan.link, clip.size());
        touched (plan.kind, clip.size());
        touched (plan.order, clip.size());
        touched (plan.offRunEnd, clip.size());
        touched (plan.sameTimeRunEnd, clip.size());
        const auto start = std::chrono::steady_clock::now();
        const bool grown = vexillo::extendHumanisePlanWithin (clip, plan, scratch, std::numeric_limits<std::size_t>::max());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime (took.count());
        state.counters["grown"] = grown ? 1.0 : 0.0;
        state.counters["ofRealTime"] = took.count() / blockRealTimeSeconds;
    }
}
BENCHMARK (humanisePlanGrownByABlock)->Arg (0)->Arg (1)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (20);
} // namespace denseclipbench

namespace denseclipbench
{
// A host stopped at a tempo: a loop's length in milliseconds follows it.
struct StoppedHost : juce::AudioPlayHead
{
    double bpm = 120.0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (false);
        return info;
    }
};

// What meets a running loop take 300 blocks in, past its first cycle's end.
enum class LoopTakeChange
{
    none,
    amount,           // the input amount changed: the capture placed again over the blocks before the next cycle's end
    amountAtCycleEnd, // the same in the block before the next cycle's end: that cycle's take waits for it
    amountAtStop,     // the same in the block before the take's end
    undo,             // the undo key: the take's last complete note leaves it, and the capture is placed again
};

// A loop take with live resampling of the dense clip of the take row, loop length row range(0) at the host
// tempo range(1): "1/8" at 120 BPM (250 ms, 47 blocks), and "1/2" at 90 BPM (1333 ms), whose first cycle
// ends as the capture nears its bound (half of it note-ons, each keeping a place for its note-off; 512
// captured a block). Every cycle's end writes the loop take into its key and the key's running slot (whose
// playback then takes the block's events, so the capture grows little after the first cycle); then the
// take ends. "cycleOfRealTime" is the longest block up to the stop, "endOfRealTime" the longest from the
// stop on (the take's end and the clip's), "captured" the events captured at the stop, "landingBlocks" the
// blocks after the stop's until the key's clip holds the stored take.
void loopTakeScenario (benchmark::State& state, LoopTakeChange change)
{
    for (auto _ : state)
    {
        StoppedHost host;
        host.bpm = (double) state.range (1);
        ResamplingTake s;
        s.p.setPlayHead (&host);
        s.p.setLoopEnabled (true);
        s.p.setLoopLengthIdx ((int) state.range (0));
        s.startTake();
        s.runBlocks (300);
        double changeSeconds = 0.0;
        std::size_t undoEventsRead = 0; // the captured events the undo's block read or moved
        std::size_t swapEventsWalked = 0; // the most events of the take a swap into the slot walked
        std::size_t swapEventsCopied = 0; // and the most it copied into the slot in its block
        double swapSeconds = 0.0;         // the longest block that swapped a take into the slot
        auto& r = probe (s.p).takeToPlace();
        if (change != LoopTakeChange::none)
        {
            if (change == LoopTakeChange::amountAtCycleEnd)
            {
                // Up to the block before the one that ends the next cycle.
                const auto cycleEnd = r.takeStartSample + (r.loopCycles + 1) * r.loopLengthSamples;
                while ((double) probe (s.p).transport().samplePosition + 2 * denseBlockSize < cycleEnd)
                    s.block();
            }
            const double before = s.longestSeconds;
            s.longestSeconds = 0.0;
            if (change == LoopTakeChange::undo)
            {
                s.block ({ juce::MidiMessage::noteOn (1, vexillo::test::undoKey, (juce::uint8) 100) });
                undoEventsRead = r.eventsReadByUndo;
                s.block ({ juce::MidiMessage::noteOff (1, vexillo::test::undoKey) });
            }
            else
            {
                s.p.setInputQuantAmount (50);
            }
            // The undo's take swapped into the running slot: the most events a swap walked to find its place.
            constexpr auto noSwap = std::numeric_limits<std::size_t>::max();
            for (int i = 0; i < (change == LoopTakeChange::amountAtStop ? 1 : 100); ++i)
            {
                r.eventsWalkedBySwap = noSwap;
                r.eventsCopiedBySwap = 0;
                const double longest = s.longestSeconds;
                s.longestSeconds = 0.0;
                s.block();
                if (r.eventsWalkedBySwap != noSwap)
                {
                    swapSeconds = std::max (swapSeconds, s.longestSeconds);
                    swapEventsWalked = std::max (swapEventsWalked, r.eventsWalkedBySwap);
                    swapEventsCopied = std::max (swapEventsCopied, r.eventsCopiedBySwap);
                }
                s.longestSeconds = std::max (longest, s.longestSeconds);
            }
            changeSeconds = s.longestSeconds;
            s.longestSeconds = std::max (before, changeSeconds);
        }
        else
        {
            s.runBlocks (100);
        }
        const double cycleSeconds = s.longestSeconds;
        const auto captured = r.captured.size();
        s.longestSeconds = 0.0;
        s.block ({ juce::MidiMessage::noteOff (1, vexillo::test::recordKey) });
        int landing = 0;
        for (; landing < drainBlocks && r.loopWrite.pending; ++landing)
            s.block();
        s.runBlocks (drainBlocks - landing);
        const double endSeconds = s.longestSeconds;
        s.longestSeconds = std::max (cycleSeconds, endSeconds);
        if (change == LoopTakeChange::amountAtStop)
            changeSeconds = std::max (changeSeconds, endSeconds);
        report (state, s);
        state.counters["cycleOfRealTime"] = cycleSeconds / blockRealTimeSeconds;
        state.counters["endOfRealTime"] = endSeconds / blockRealTimeSeconds;
        state.counters["captured"] = (double) captured;
        state.counters["landingBlocks"] = (double) landing;
        if (change != LoopTakeChange::none)
            state.counters["changeOfRealTime"] = changeSeconds / blockRealTimeSeconds;
        if (change == LoopTakeChange::undo)
        {
            state.counters["undoEventsRead"] = (double) undoEventsRead;
            state.counters["swapEventsWalked"] = (double) swapEventsWalked;
            state.counters["swapEventsCopied"] = (double) swapEventsCopied;
            state.counters["swapOfRealTime"] = swapSeconds / blockRealTimeSeconds;
        }
        s.p.setPlayHead (nullptr);
    }
}
void costliestBlockLoopTake (benchmark::State& state)
{
    loopTakeScenario (state, LoopTakeChange::none);
}
BENCHMARK (costliestBlockLoopTake)->Args ({ 0, 120 })->Args ({ 2, 90 })->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);

// The same take ("1/2" at 90 BPM) with the input amount changed 300 blocks in, past the first cycle's end:
// the capture is placed again with it, a portion a block before the next cycle's end. "changeOfRealTime" is
// the longest block from the change to the stop.
void costliestBlockLoopTakeAmountChanged (benchmark::State& state)
{
    loopTakeScenario (state, LoopTakeChange::amount);
}
BENCHMARK (costliestBlockLoopTakeAmountChanged)->Args ({ 2, 90 })->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);

// The amount changed in the block before the next cycle's end: that cycle's take needs the capture placed
// again whole. "changeOfRealTime" is the longest block from the change to the stop.
void costliestBlockLoopTakeAmountChangedAtCycleEnd (benchmark::State& state)
{
    loopTakeScenario (state, LoopTakeChange::amountAtCycleEnd);
}
BENCHMARK (costliestBlockLoopTakeAmountChangedAtCycleEnd)->Args ({ 2, 90 })->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);

// The amount changed in the block before the take's end: the stored take needs the capture placed again,
// which the blocks after the stop do a portion a block before its build and write. "changeOfRealTime" is
// the longest block from the change on, the take's end and its landing included.
void costliestBlockLoopTakeAmountChangedAtStop (benchmark::State& state)
{
    loopTakeScenario (state, LoopTakeChange::amountAtStop);
}
BENCHMARK (costliestBlockLoopTakeAmountChangedAtStop)->Args ({ 2, 90 })->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);

// The undo key 300 blocks in: the capture, one note shorter, is placed again and its take built and
// written into the key. "changeOfRealTime" is the longest block from the undo to the stop, "undoEventsRead"
// the captured events the undo's own block read or moved, "swapEventsWalked" the most events of the take a
// swap of it into the running slot walked to find its place, "swapEventsCopied" the most such a swap copied
// into the slot in its block, "swapOfRealTime" the longest block that made such a swap.
void costliestBlockLoopTakeUndo (benchmark::State& state)
{
    loopTakeScenario (state, LoopTakeChange::undo);
}
BENCHMARK (costliestBlockLoopTakeUndo)->Args ({ 2, 90 })->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);

// The window's preview of that loop take at its first cycle's end, near the capture's bound ("1/2" at 90
// BPM): the longest engine-lock hold of the read (longestHoldUs), and the whole read with its build after
// the lock (the time).
void holdLoopTakePreview (benchmark::State& state)
{
    StoppedHost host;
    host.bpm = 90.0;
    ResamplingTake s;
    s.p.setPlayHead (&host);
    s.p.setLoopEnabled (true);
    s.p.setLoopLengthIdx (2);
    s.startTake();
    s.runBlocks (400);

    auto& longestHold = internals (s.p).longestMessageHoldNs; // door: the engine's own timing of its lock holds
    int64_t longest = 0;
    std::size_t events = 0;
    for (auto _ : state)
    {
        longestHold.store (0);
        const auto preview = s.p.getRecordingPreview();
        events = preview.events.size();
        longest = std::max (longest, (int64_t) longestHold.load());
    }
    state.counters["longestHoldUs"] = (double) longest / 1000.0;
    state.counters["events"] = (double) events;
    s.p.setPlayHead (nullptr);
}
BENCHMARK (holdLoopTakePreview)->Iterations (5)->Unit (benchmark::kMillisecond);

// The scenario's key looping on "1/8", humanised (amount -50), idle until its clip is copied ahead and
// planned by the timer.
void idleHumanisingOnAnEighthLoop (Scenario& s)
{
    s.p.setLoopEnabled (true);
    s.p.setLoopLengthIdx (0);
    s.p.setInputQuantPower (true);
    s.p.setInputQuantAmount (-50);
    s.runBlocks (idleBlocksBeforeLoopedPress);
}

// The window's change of the humanising amount (-50 and -60 in turn) while the densest clip waits idle,
// copied ahead and planned for the amount before: the setter plans its humanising for the new amount
// before it stores it. The longest engine-lock hold of the change (longestHoldUs), and the whole setter
// with its plan made outside the lock (the time).
void holdHumanisingAmountChange (benchmark::State& state)
{
    auto clip = densestClip();
    Scenario s (std::move (clip));
    idleHumanisingOnAnEighthLoop (s);

    auto& longestHold = internals (s.p).longestMessageHoldNs; // door: the engine's own timing of its lock holds
    int64_t longest = 0;
    int amount = -50;
    for (auto _ : state)
    {
        amount = amount == -50 ? -60 : -50;
        longestHold.store (0);
        s.p.setInputQuantAmount (amount);
        longest = std::max (longest, (int64_t) longestHold.load());
        state.PauseTiming();
        s.block(); // the block that takes the change up
        state.ResumeTiming();
    }
    state.counters["longestHoldUs"] = (double) longest / 1000.0;
    state.counters["planned"] = probe (s.p).slot (0, s.key).humanisePlan.amount == amount ? 1.0 : 0.0;
}
BENCHMARK (holdHumanisingAmountChange)->Iterations (6)->Unit (benchmark::kMillisecond);

// The same for the changes that now plan a long phrase before they are published, with the densest clip
// (kept a phrase: its last note struck after the others end) idle, copied ahead and planned: range(0) = 0
// the window stores the clip a semitone up and as it was in turn; 1 the loop length row changes ("1/8" and
// "1 Bar" in turn); 2 the state is restored (as saved before); 3 and 4 the same as 0 and 2 with five
// phrases of fiveStoredEvents on fiveStoredKeys instead, all five stored at once ("planned" for the last).
// The longest engine-lock hold of the change (longestHoldUs), and the whole change with its plans made
// outside the lock (the time).
void holdHumanisingPlanAhead (benchmark::State& state)
{
    const bool five = state.range (0) >= 3;
    auto clip = five ? densePhrase (fiveStoredEvents) : densestClip();
    if (! five)
    {
        const auto half = (std::ptrdiff_t) maxClipEvents / 2;
        std::rotate (clip.begin() + half - 1, clip.begin() + half, clip.end() - 1);
    }
    // The edits stored in turn, made before: the engine's clips are not read in the loop.
    std::array<KeySequence, 2> edits;
    for (size_t i = 0; i < edits.size(); ++i)
    {
        edits[i].events = clip;
        for (auto& e : edits[i].events)
            e.note += i == 0 ? 1 : 0;
    }
    const auto fiveClip = five ? clip : std::vector<ClipEvent> {};
    Scenario s (std::move (clip), five ? std::end (fiveStoredKeys)[-1] : denseKey);
    if (five)
    {
        placeFiveStored (s, fiveClip);
        s.runBlocks (idleBlocksBeforeBusyPress - idleBlocksBeforeLoopedPress);
    }
    idleHumanisingOnAnEighthLoop (s);
    juce::MemoryBlock saved;
    s.p.getStateInformation (saved);
    std::array<std::vector<KeyedSequence>, 2> fiveEdits;
    for (size_t i = 0; five && i < fiveEdits.size(); ++i)
        for (const int key : fiveStoredKeys)
            fiveEdits[i].push_back ({ key, edits[i] });

    auto& longestHold = internals (s.p).longestMessageHoldNs; // door: the engine's own timing of its lock holds
    int64_t longest = 0;
    int step = 0;
    for (auto _ : state)
    {
        ++step;
        longestHold.store (0);
        if (state.range (0) == 0)
            s.p.setKeySequences ({ { s.key, edits[(size_t) step % 2] } }, {}, 0, false);
        else if (state.range (0) == 3)
            s.p.setKeySequences (fiveEdits[(size_t) step % 2], {}, 0, false);
        else if (state.range (0) == 1)
            s.p.setLoopLengthIdx (step % 2 == 1 ? 3 : 0);
        else
            s.p.setStateInformation (saved.getData(), (int) saved.getSize());
        longest = std::max (longest, (int64_t) longestHold.load());
        state.PauseTiming();
        s.block(); // the block that takes the change up
        state.ResumeTiming();
    }
    const auto& slot = probe (s.p).slot (0, s.key);
    state.counters["longestHoldUs"] = (double) longest / 1000.0;
    state.counters["planned"] = slot.humanisePlan.usable && slot.humanisePlan.generation == slot.prepared.generation
                                        && slot.prepared.complete ? 1.0 : 0.0;
}
BENCHMARK (holdHumanisingPlanAhead)->DenseRange (0, 4)->Iterations (6)->Unit (benchmark::kMillisecond);

// Five idle long phrases sharing the store's bound (keys 60 to 64, a fifth of clipbounds::maxStoredEvents
// each: note-ons of one pitch at time 0 and their note-offs), copied and quantised (or planned) ahead by
// the timer for the settings as they are. The window then changes the grid ("1/16" and "1/8" in turn) with
// input quantisation on at full strength, range(0) = 0, or the humanising amount (-50 and -60 in turn),
// range(0) = 1: the setter makes every one of them ready for the new setting before it stores it (the
// quantised copies copied back and quantised anew; the plans made anew). The time is the setter's whole
// click; longestHoldUs its longest engine-lock hold; pressOfRealTime the block right after it, in which the
// key the setter readies last is pressed, beside the block's real time; pressQuantised the clip events that
// block quantised whole (0: its start found its clip ready); readyBefore the fewest of the five the timer
// had quantised or planned for the settings before a change (all five: every one needs readying anew).
void holdSetterReadiesFiveIdleClips (benchmark::State& state)
{
    constexpr int clips = 5;
    constexpr size_t clipEvents = clipbounds::maxStoredEvents / clips / 2 * 2;
    auto phrase = []
    {
        std::vector<ClipEvent> clip (clipEvents / 2, ClipEvent { 64, 100, 1, true, 0.0 });
        clip.resize (clipEvents, ClipEvent { 64, 0, 1, false, 0.0 });
        return clip;
    };
    const bool humanise = state.range (0) == 1;
    Scenario s (phrase(), denseKey);
    for (int k = 1; k < clips; ++k)
    {
        auto& q = s.p.getKeyMap (0)[(size_t) (denseKey + k)];
        q.events = phrase();
        q.updateNoteStats();
        q.singleNote = q.chord = false;
    }
    s.p.setLaunchQuantPower (false);
    s.p.setInputQuantPower (true);
    s.p.setInputQuantNote (4);
    if (humanise)
        s.p.setInputQuantAmount (-50);
    s.p.serviceClipStorage(); // room for the clips
    constexpr int settleBlocks = 150; // the copies ahead, 16384 events a block, then one slot a timer tick
    s.runBlocks (settleBlocks);

    const int lastKey = denseKey + clips - 1;
    auto& longestHold = internals (s.p).longestMessageHoldNs; // door: the engine's own timing of its lock holds
    int64_t longest = 0;
    double longestPress = 0.0;
    size_t pressQuantised = 0;
    int step = 0;
    size_t readyBefore = clips; // the fewest clips the timer had quantised or planned before a change
    for (auto _ : state)
    {
        ++step;
        size_t ready = 0;
        for (int k = 0; k < clips; ++k)
        {
            const auto& slot = probe (s.p).slot (0, denseKey + k);
            ready += humanise ? (slot.humanisePlan.usable && slot.humanisePlan.key == denseKey + k ? 1u : 0u)
                              : (slot.prepared.held == KeySlot::Prepared::Held::quantised ? 1u : 0u);
        }
        readyBefore = std::min (readyBefore, ready);
        longestHold.store (0);
        const auto start = std::chrono::steady_clock::now();
        if (humanise)
            s.p.setInputQuantAmount (step % 2 == 1 ? -60 : -50);
        else
            s.p.setInputQuantNote (step % 2 == 1 ? 3 : 4);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime (took.count());
        longest = std::max (longest, (int64_t) longestHold.load());

        s.forgetLongest();
        s.press (lastKey);
        longestPress = std::max (longestPress, s.longestSeconds);
        pressQuantised = std::max (pressQuantised, probe (s.p).blockStartQuantised());
        s.release (lastKey);
        s.runBlocks (settleBlocks);
    }
    state.counters["longestHoldUs"] = (double) longest / 1000.0;
    state.counters["pressOfRealTime"] = longestPress / blockRealTimeSeconds;
    state.counters["pressQuantised"] = (double) pressQuantised;
    state.counters["readyBefore"] = (double) readyBefore;
}
BENCHMARK (holdSetterReadiesFiveIdleClips)->Arg (0)->Arg (1)->Iterations (4)->UseManualTime()->Unit (benchmark::kMillisecond);

// The densest clip idle on its key, copied and quantised ahead by the timer at "1/16", and the window's
// change of the grid to "1/8" (and back) with a block run before each of the setter's holds of the engine
// lock, as a host's audio thread runs beside the window's click. The key is pressed in the block before the
// click's middle hold, range(0) = 0, or before its last, range(0) = 1 (where the setter hands its copies
// over and stores the setting). The time is the press's block; afterStoreOfRealTime the costliest block
// from the press to 40 blocks after the setter, beside the block's real time; pressQuantised the clip
// events the press's block quantised whole (0: its start found its clip ready); holds the click's holds.
void costliestBlockPressDuringSetter (benchmark::State& state)
{
    Scenario s (densestClip());
    s.p.setLaunchQuantPower (false);
    s.p.setInputQuantPower (true);
    s.p.setInputQuantNote (4);
    constexpr int settleBlocks = 150; // the copy ahead, 16384 events a block, then the timer's quantisation
    s.runBlocks (settleBlocks);
    auto& hook = internals (s.p).beforeMessageHold; // door: a block between the setter's holds, as a host runs one
    // The timer cannot tick during the click, which runs on its thread: no block in the hook ticks it.
    auto untimedBlock = [&s] (std::initializer_list<juce::MidiMessage> input = {})
    {
        s.blocksSinceTick = 0;
        s.block (input);
    };
    int holds = 0;
    hook = [&] { ++holds; untimedBlock(); };
    s.p.setInputQuantNote (3); // a click counted, then undone: the clip quantised at "1/16" again
    s.p.setInputQuantNote (4);
    hook = nullptr;
    const int clickHolds = holds / 2;
    const int pressAt = state.range (0) == 0 ? std::max (1, clickHolds / 2) : clickHolds;
    s.runBlocks (settleBlocks);

    for (auto _ : state)
    {
        double pressSeconds = 0.0;
        holds = 0;
        hook = [&]
        {
            if (++holds != pressAt)
            {
                untimedBlock();
                return;
            }
            s.forgetLongest();
            untimedBlock ({ juce::MidiMessage::noteOn (1, s.key, (juce::uint8) 100) });
            pressSeconds = s.longestSeconds;
            state.counters["pressQuantised"] = (double) probe (s.p).blockStartQuantised();
        };
        s.p.setInputQuantNote (3);
        hook = nullptr;
        s.release (s.key);
        s.runBlocks (40);
        state.SetIterationTime (pressSeconds);
        state.counters["pressOfRealTime"] = pressSeconds / blockRealTimeSeconds;
        state.counters["afterStoreOfRealTime"] = s.longestSeconds / blockRealTimeSeconds;
        state.counters["holds"] = (double) holds;
    }
}
BENCHMARK (costliestBlockPressDuringSetter)->Arg (0)->Arg (1)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);
// 131072 notes of eight pitches, each 0.015 ms long, 0.01 ms after the one before: some 2.6 s at the clip's
// 120 BPM, so that a run started by a press plays on through the blocks a benchmark times.
std::vector<ClipEvent> spreadPhrase()
{
    std::vector<ClipEvent> clip;
    for (int i = 0; i < maxClipEvents / 2; ++i)
    {
        clip.push_back ({ 64 + i % 8, 100, 1, true, i == 0 ? 0.0 : 0.005 });
        clip.push_back ({ 64 + i % 8, 0, 1, false, 0.015 });
    }
    return clip;
}

// A long phrase (131072 notes over about 2.6 s) idle on its key, quantised ahead at "1/16" (range(1) = 0) or
// planned for humanising at -50 (1), pressed once, and struck again range(0) blocks later while it plays:
// the run goes on in an overflow voice and the key starts again from the layer's spare, which its copy
// ahead (16384 events a block) and the timer's quantisation or plan make ready only some 20 blocks after the
// first press. Before that, a quantised start copies the old run's events, and a humanised one takes the
// old run's plan (the timer's tick after the first press gave the spare the room of its run), which the
// old run reads on from it. The time is the costliest block from the second press to 40 blocks after it
// (its copy of the old run's events, where it takes them, goes on in those blocks); pressOfRealTime the
// press's block's, pressQuantised the clip events it quantised whole.
void costliestBlockLongPhraseStruckAgainSoon (benchmark::State& state)
{
    for (auto _ : state)
    {
        Scenario s (spreadPhrase());
        s.p.setLaunchQuantPower (false); // each press starts in its own block
        s.p.setInputQuantPower (true);
        if (state.range (1) == 1)
            s.p.setInputQuantAmount (-50);
        s.runBlocks (idleBlocksBeforePress);
        s.press (s.key);
        s.release (s.key); // one shot: the phrase plays on
        s.runBlocks ((int) state.range (0));
        s.forgetLongest();
        s.press (s.key);
        state.counters["pressOfRealTime"] = s.longestSeconds / blockRealTimeSeconds;
        state.counters["pressQuantised"] = (double) probe (s.p).blockStartQuantised();
        s.release (s.key);
        s.runBlocks (40);
        state.SetIterationTime (s.longestSeconds);
        state.counters["ofRealTime"] = s.longestSeconds / blockRealTimeSeconds;
    }
}
BENCHMARK (costliestBlockLongPhraseStruckAgainSoon)->ArgsProduct ({ { 4, 16, 24 }, { 0, 1 } })->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);
// The phrase of spreadPhrase idle on its key, humanised at -50 on "1/16" and planned by the timer; the
// window stores an edit of it (every note a semitone up) that a playing key takes up, with a block run
// before each of the store's holds of the engine lock, as a host's audio thread runs beside the window's
// store. The key is pressed in the block before the store's first hold, which lists the playing keys
// (range(0) = 1), or before its second, after that listing (2); it is released in the block after the
// store, which takes the edit up while the run still makes its humanised events in portions. The time is
// the costliest block from the press to 40 blocks after the store; takeUpOfRealTime that block's, and
// takeUpWork the clip events it quantised, copied or walked for the take-up; holds the store's.
void costliestBlockPressDuringStore (benchmark::State& state)
{
    for (auto _ : state)
    {
        Scenario s (spreadPhrase());
        s.p.setLaunchQuantPower (false); // the press starts in its own block
        s.p.setInputQuantPower (true);
        s.p.setInputQuantAmount (-50);
        s.runBlocks (idleBlocksBeforePress);
        KeySequence edited; // built beside the stored clip: the key map's writer would date the clip changed
        edited.events = spreadPhrase();
        for (auto& e : edited.events)
            ++e.note;
        edited.updateNoteStats();
        edited.singleNote = edited.chord = false;

        s.forgetLongest();
        int holds = 0;
        auto& hook = internals (s.p).beforeMessageHold; // door: a block between the store's holds, as a host runs one
        hook = [&]
        {
            s.blocksSinceTick = 0; // the timer cannot tick during the store, which runs on its thread
            if (++holds == (int) state.range (0))
                s.press (s.key);
            else
                s.block();
        };
        s.p.setKeySequences ({ { s.key, std::move (edited) } }, {}, 0, true);
        hook = nullptr;
        const double beforeTakeUp = s.longestSeconds;
        s.forgetLongest();
        s.release (s.key);
        state.counters["takeUpOfRealTime"] = s.longestSeconds / blockRealTimeSeconds;
        state.counters["takeUpWork"] = (double) probe (s.p).blockRetimeWork();
        s.longestSeconds = std::max (beforeTakeUp, s.longestSeconds);
        s.runBlocks (40);
        state.SetIterationTime (s.longestSeconds);
        state.counters["ofRealTime"] = s.longestSeconds / blockRealTimeSeconds;
        state.counters["holds"] = (double) holds;
    }
}
BENCHMARK (costliestBlockPressDuringStore)->Arg (1)->Arg (2)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);
} // namespace denseclipbench

