#pragma once

#include "processor/ClipData.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// The saved clip of one key.
struct SnapshotEntry
{
    int32_t key = 0;   // 0..127
    int32_t layer = 0; // 0..2
    KeySequence sequence;
};

// The whole clip and settings state, saved before a preset is applied. Velocity lanes, bypass, the take
// and everything that plays are not part of it.
struct StateSnapshot
{
    KeyMap keyMap0;
    std::array<KeyMap, 2> upperKeyMaps;

    int32_t modOctaveBase = 48;
    int32_t transpose1 = 0, transpose2 = 0, speed1Idx = 4, speed2Idx = 4;
    int32_t repeat1Rate = 2, repeat2Rate = 2, invert1Dir = 0, invert2Dir = 1;
    bool stepChordAware = true;
    int32_t inputQuantNote = 4, inputQuantFeel = 0, launchQuantNote = 4, launchQuantFeel = 0;
    int32_t inputQuantAmount = 100;
    bool inputQuantPower = false, launchQuantPower = false, loopEnabled = false;
    bool monoMode = false, legato = false;
    int32_t keyboardInteraction = 2, triggerMode = 1;
    bool liveResample = false;
    int32_t velModSource = 1;
    bool velControlPower = true;
    int32_t velControlAmount = 50;
    int32_t loopLengthIdx = -1;
    int32_t focusedLayer = 0, visibleLayers = 1;
    std::array<bool, numLayers> layerDry {};
    std::array<bool, numLayers> layerKeysnap { true, true, true };
    int32_t keysnapLow = 24, keysnapHigh = 107;
    std::array<bool, 12> scale {};
    juce::String presetName;
    juce::String presetFile;
};

// One step of the history: either key-level (entries, no state) or whole-state (state, no entries).
// Steps are moved, never copied.
struct Snapshot
{
    std::vector<SnapshotEntry> entries;
    std::unique_ptr<StateSnapshot> state;

    bool isEmpty() const noexcept { return entries.empty() && state == nullptr; }
};

// Undo and redo steps, oldest at the front, newest at the back; at most maxSteps each.
// Guarded by the engine mutex.
struct UndoHistory
{
    static constexpr size_t maxSteps = 64;

    std::deque<Snapshot> undoStack;
    std::deque<Snapshot> redoStack;

    // Appends at the back and forgets the oldest steps beyond maxSteps; the other stack is untouched.
    static void pushLimited (std::deque<Snapshot>& stack, Snapshot step)
    {
        stack.push_back (std::move (step));
        while (stack.size() > maxSteps)
            stack.pop_front();
    }
};
