#include "plugin/PluginProcessor.h"
#include "support/EngineHarness.h"
#include "support/SameOutput.h"
#include "support/EngineProbe.h"
#include "support/ModifierKeys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// A take that grows into the larger storage the timer prepared for it, lands and has its key pressed, all
// after the timer's last tick: the key's slot, the working buffers of playback and the clip storage the
// landing takes were readied while the take ran, for the room the take could grow into, so that neither
// the landing nor the press allocates on the audio thread.

// A named namespace: the batched build joins this file with others that have helpers of the same names.
namespace taketargetroom
{
using vexillo::test::EngineHarness;
using vexillo::test::TimedMessage;

constexpr int grownTakeKey = 36;    // the take's target: the root key, below the modifier octave
constexpr int notesPerBlock = 24;   // played into the take, each released within its block
constexpr int tickEveryBlocks = 3;  // the timer's pace while it still ticks, as in a host

struct TakeQuantisation
{
    const char* name;
    bool quantise;
    int amount; // negative: humanised
};

void apply (PluginProcessor& p, const TakeQuantisation& s)
{
    p.setInputQuantPower (s.quantise);
    p.setInputQuantNote (4);
    p.setInputQuantAmount (s.amount);
    p.setLaunchQuantPower (false);
    p.requestRootKey (grownTakeKey);
}

// notesPerBlock notes over the block from `at` on, on pitches that hold no clip, of uneven lengths.
void playNotes (EngineHarness& h, std::int64_t at, int block)
{
    for (int i = 0; i < notesPerBlock; ++i)
    {
        const int pitch = 64 + (block * 7 + i * 5) % 30;
        const int channel = 1 + (block + i) % 3;
        const auto on = at + (i * 37 + block * 11) % 200;
        h.noteOn (on, pitch, 1 + (i * 13 + block) % 127, channel);
        h.noteOff (on + 3 + (i * 17) % 50, pitch, channel);
    }
}

struct GrownTakeRun
{
    std::vector<TimedMessage> output;   // from the press on, positions from the press
    std::size_t allocations = 0;        // in the blocks from the press on
    std::size_t landingAllocations = 0; // in the blocks from the take's stop to its landing
    std::size_t roomReadied = 0;        // the take's room at the timer's last tick
    std::size_t roomGrown = 0;          // its room when it landed
    KeySequence landed;
    std::int64_t pressAt = 0;
};

GrownTakeRun pressAndPlay (EngineHarness& h, std::int64_t pressAt, bool count)
{
    GrownTakeRun played;
    played.pressAt = pressAt;
    h.noteOn (pressAt, grownTakeKey);
    h.noteOff (pressAt + 40, grownTakeKey);
    h.countBlockAllocations (count);
    h.run (pressAt + h.samplesForMs (1500.0) - h.position()); // no tick: the press comes before the next one
    h.countBlockAllocations (false);
    played.allocations = h.blockAllocations();
    for (const auto& m : h.output())
        if (m.sample >= pressAt)
            played.output.push_back ({ m.sample - pressAt, m.message });
    return played;
}

// The timer ticks every third block until it has handed the take a spare larger than its storage of at
// least `grownFrom` events, and then no more: the take grows into the spare, takes notes past its former
// room, lands in its key and the key is pressed in the block after the landing.
GrownTakeRun growLandAndPress (const TakeQuantisation& s, std::size_t grownFrom)
{
    EngineHarness h;
    auto& p = h.processor();
    apply (p, s);
    p.serviceClipStorage();
    h.runBlocks (4);

    auto& r = probe (p).takeToPlace();
    h.noteOn (h.position() + 3, vexillo::test::recordKey);
    h.runBlocks (1); // no key held at the press: the record key does not latch
    GrownTakeRun played;
    bool ticking = true;
    for (int block = 0; block < 2000; ++block)
    {
        if (ticking && block % tickEveryBlocks == 0)
        {
            p.serviceClipStorage(); // the timer, as in a host
            if (r.spare.room() > r.room() && r.room() >= grownFrom)
            {
                ticking = false;
                played.roomReadied = r.room();
            }
        }
        // Notes past the room the last tick saw, and a margin beyond it.
        if (! ticking && r.captured.size() > played.roomReadied + played.roomReadied / 4)
            break;
        playNotes (h, h.position(), block);
        h.runBlocks (1);
    }
    EXPECT_FALSE (ticking) << "the timer never handed the take a larger spare";
    h.runBlocks (1); // the last notes' releases
    played.roomGrown = r.room();

    h.noteOff (h.position() + 9, vexillo::test::recordKey);
    h.countBlockAllocations (true);
    h.runBlocks (1);
    for (int i = 0; i < 16 && r.closing.pending; ++i)
        h.runBlocks (1);
    h.countBlockAllocations (false);
    EXPECT_FALSE (r.closing.pending);
    const auto landing = h.blockAllocations();

    played.landed = probe (p).clipAsHeld (0, grownTakeKey);
    const auto landed = std::move (played.landed);
    const auto readied = played.roomReadied, grown = played.roomGrown;
    played = pressAndPlay (h, h.position() + 131, true);
    played.allocations -= landing;
    played.landingAllocations = landing;
    played.landed = landed;
    played.roomReadied = readied;
    played.roomGrown = grown;
    EXPECT_TRUE (h.noteInvariantViolations().empty());
    return played;
}

// The landed clip placed on the key of a processor whose timer never ran, pressed at the same sample:
// quantised or humanised whole in the press's block.
GrownTakeRun placeAndPress (const TakeQuantisation& s, const GrownTakeRun& take)
{
    EngineHarness h;
    auto& p = h.processor();
    apply (p, s);
    probe (p).placeClip (0, grownTakeKey, take.landed);
    h.runBlocks ((int) ((take.pressAt - h.position()) / h.blockSize())); // up to the press's block
    return pressAndPlay (h, take.pressAt, false);
}

::testing::AssertionResult sameOutput (const GrownTakeRun& expected, const GrownTakeRun& actual)
{
    return vexillo::test::sameTimedOutput (expected.output, actual.output);
}

// A take grown into its spare after the timer's last tick, landed and pressed before the next one: neither
// the landing nor the press allocates, and the press plays what the same clip placed on the key and
// pressed at that sample plays. Grown from its first storage, and from a later one.
TEST (TakeTargetRoom, ATakeGrownLandedAndPressedBeforeTheNextTickAllocatesNothing)
{
    for (const auto& s : { TakeQuantisation { "as played", false, 100 }, TakeQuantisation { "quantised", true, 50 },
                           TakeQuantisation { "humanised", true, -50 } })
    {
        for (const std::size_t grownFrom : { 4096u, 8192u })
        {
            SCOPED_TRACE (std::string (s.name) + ", grown from " + std::to_string (grownFrom));
            const auto take = growLandAndPress (s, grownFrom);
            ASSERT_GT (take.roomGrown, take.roomReadied) << "the take must grow after the last tick";
            ASSERT_GT (take.landed.events.size(), take.roomReadied) << "the clip must outgrow the last tick's room";
            const auto whole = placeAndPress (s, take);
            ASSERT_GT (whole.output.size(), take.landed.events.size() / 2);
            EXPECT_TRUE (sameOutput (whole, take));
            EXPECT_EQ (take.landingAllocations, 0u);
            EXPECT_EQ (take.allocations, 0u);
        }
    }
}
} // namespace taketargetroom
