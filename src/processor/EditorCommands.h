#pragma once

#include "processor/ClipData.h"

#include <array>
#include <atomic>
#include <cstdint>

// Requests the editor posts for the next audio block. Masks are set with fetch_or and taken with exchange;
// single values are overwritten by later writes. The audio callback exchanges each field back to its
// empty value; nothing here is read and cleared separately.
struct EditorCommands
{
    std::atomic<int> modifierRequestMask { 0 };   // bits 0..11: modifier taps from the screen
    std::atomic<int> pitchClassToggleMask { 0 };  // bits 0..11, bit 0 = C: keysnap scale toggles
    std::atomic<int> rootKeyRequest { -2 };       // key clicked on screen; -2 = none
    std::atomic<int> historyCommand { 0 };        // negative: one undo, positive: one redo

    // Per layer, word 0 = keys 0..63, word 1 = keys 64..127.
    std::array<std::array<std::atomic<uint64_t>, 2>, numLayers> stopKeyMasks {};
    std::array<std::array<std::atomic<uint64_t>, 2>, numLayers> triggerKeyMasks {};

    std::atomic<bool> retimeRequest { false };    // a note-input quantisation setting changed
    std::atomic<bool> keysnapDirty { true };      // the keysnap scale must be re-fitted by the next block
};

// What the audio thread publishes for the editor at the end of every block (all atomic).
struct UiPublication
{
    std::atomic<bool> recording { false };
    std::atomic<bool> takeTriggersClips { false };
    std::atomic<int> modOctave { 48 };
    std::atomic<int> rootKey { 60 };
    std::atomic<double> recordElapsedMs { 0.0 };
    std::atomic<double> recordLengthMs { 0.0 };
    std::atomic<double> loopTakeLengthMs { 0.0 };
    std::atomic<bool> stepMode { false };
    std::atomic<double> stepPositionMs { 0.0 };
    std::atomic<double> loopPhaseMs { -1.0 };
    std::atomic<double> beatsPerBar { 4.0 };
    std::atomic<double> tempo { 120.0 };
    std::atomic<int64_t> samplePosition { 0 };
    std::atomic<int> keysnapLow { 24 };
    std::atomic<int> keysnapHigh { 107 };
    std::atomic<int> scaleMask { 0 };             // bit i = pitch class i, C = bit 0
    std::array<std::atomic<bool>, numModifiers> modifierHeld {};
    std::array<std::atomic<bool>, numModifiers> modifierLatched {};
};
