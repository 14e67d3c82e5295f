#pragma once

#include "plugin/PluginProcessor.h"
#include "support/EngineHarness.h"

#include <cstddef>
#include <vector>

// A long phrase pressed while its key's slot still copies (or cuts, or makes) its clip in portions, played
// beside the same press on a processor whose timer never ticked, which does all of that whole in the
// start's block: the two must send the same messages at the same samples.
namespace vexillo::test
{
// What happens to the playing key one block after its press, while its slot still works on its clip.
enum class WhileCopying
{
    nothing,
    editedTakenUp, // the window stores an edit the playing key takes up
    editedStopped, // the window stores an edit that stops the key
    deleted,       // the window deletes the clip
    placed,        // a host's state stores the edit: the playing key plays on what it took
    undone,        // an undo step of the key is taken (the key stops)
    struckAgain,   // the key again: the run goes on as an overflow voice
    preparedAgain, // the host's prepareToPlay
    retimed,       // input quantisation switched on: the playing clip re-timed
};

struct CopyingStart
{
    int layer = 0;
    int key = 0;
    KeySequence clip;                           // placed on the key
    KeySequence edited;                         // what an edit stores or a host's state places
    void (*apply) (PluginProcessor&) = nullptr; // the settings, before the clip is placed
};

struct CopyingRun
{
    std::vector<TimedMessage> output; // from the press on, positions from the press
    std::size_t allocations = 0;      // in the blocks from the press on
    std::vector<std::size_t> events;  // the slot's events after each block from the press on
    std::vector<std::size_t> copied;  // and its unquantised copy's
    std::vector<std::size_t> clipWork; // the clip work of each of those blocks (EngineProbe::blockClipWork)
    std::vector<double> playheads;    // where the window sees the key's clip after each of those blocks (ms)
    std::size_t copiedAhead = 0;      // before the press
};

// Places the clip, lets idleBlocks blocks pass, presses the key (a one shot) and plays on for 2.5 s. With
// room, the timer's tick readies the storage of the key's slot and of the spare a second start takes, for
// the clip, before the press (so the copy ahead runs, and no start allocates); without, the timer never
// ticks, and every start works on the whole clip in its block, growing its storage.
CopyingRun playWhileCopying (const CopyingStart& start, int idleBlocks, bool room, WhileCopying then);

// The same messages at the same samples.
void expectSameOutput (const CopyingRun& expected, const CopyingRun& actual);
} // namespace vexillo::test
