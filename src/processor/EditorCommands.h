#pragma once

#include "processor/ClipData.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// Requests the editor (message thread) posts for the next audio block. The audio callback takes every
// field with an exchange back to its empty value, once per block. Masks are set with fetch_or and only
// cleared by the audio thread, so concurrent requests are never lost; single values are overwritten by
// later writes (the last one before the block wins).
struct EditorCommands
{
    static constexpr int maskWordsPerLayer = 2; // word 0: keys 0..63, word 1: keys 64..127
    using KeyMasks = std::array<std::array<std::atomic<uint64_t>, maskWordsPerLayer>, numLayers>;

    std::atomic<int> modifierRequestMask { 0 };  // bit i: a screen tap on modifier i
    std::atomic<int> pitchClassToggleMask { 0 }; // bit i: invert key-snap scale flag i (C = bit 0)
    std::atomic<int> rootKeyRequest { -2 };      // a clicked key 0..127; -2 none
    std::atomic<int> historyCommand { 0 };       // -1 undo, +1 redo, 0 none
    KeyMasks stopKeyMasks {};                    // stop the key's slot and overflow voices
    KeyMasks triggerKeyMasks {};                 // a running playback takes up its newly stored clip

    std::atomic<bool> retimeRequest { false }; // a note-input quantisation setting changed
    // Set by the audio callback and the clip writers; the next block re-fits the key-snap scale.
    std::atomic<bool> keysnapDirty { true };

    // Sets a key's bit in one of the masks. Message thread; keys outside 0..127 are ignored.
    static void requestKey (KeyMasks& masks, int layer, int key) noexcept
    {
        if (! isLayer (layer) || ! isKey (key))
            return;
        masks[(std::size_t) layer][(std::size_t) (key / 64)].fetch_or (uint64_t { 1 } << (key % 64));
    }
};

// What the audio thread publishes for the editor, refreshed at the end of every engine block by
// publishUiState unless a field says otherwise. The editor only loads these.
struct UiPublication
{
    std::atomic<bool> recording { false };
    std::atomic<bool> takeTriggersClips { false }; // false: a thru take, played keys sound as plain notes
    std::atomic<int> modOctave { defaultModOctaveBase };
    std::atomic<int> rootKey { 60 };
    std::atomic<double> recordElapsedMs { 0.0 };
    std::atomic<double> recordLengthMs { 0.0 };    // the take's length as the editor should draw it
    std::atomic<double> loopTakeLengthMs { 0.0 };  // written by the recorder, not by publishUiState
    std::atomic<bool> stepMode { false };
    // Takes that ended because the clips were full, and record presses refused because they were: the
    // window tells the musician of each (counts, written by the recorder).
    std::atomic<uint32_t> takesEndedFull { 0 };
    std::atomic<uint32_t> takesRefusedFull { 0 };
    std::atomic<double> stepPositionMs { 0.0 };
    std::atomic<double> loopPhaseMs { -1.0 };
    std::atomic<double> beatsPerBar { 4.0 };       // written by the transport step
    std::atomic<double> tempo { 120.0 };
    std::atomic<int64_t> samplePosition { 0 };     // after every block, bypassed or not: the monitor's clock
    std::atomic<int> keysnapLow { 24 };
    std::atomic<int> keysnapHigh { 107 };
    std::atomic<int> scaleMask { 0 };              // bit i = pitch class i (C = bit 0)
    std::array<std::atomic<bool>, numModifiers> modifierHeld {};
    std::array<std::atomic<bool>, numModifiers> modifierLatched {};
};
