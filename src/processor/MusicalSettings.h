#pragma once

#include "processor/ClipData.h"
#include "processor/Vocabulary.h"

#include <array>
#include <atomic>

// Every musical setting, stored by the editor on the message thread and loaded by the engine on the audio
// thread without a lock. Each member is named like its attribute in the state and preset files; the
// modifier octave, the focused layer and the visible layer count are processor members of their own, and
// the key-snap range and scale live in the key-snapping state.
//
// Defaults are the values at construction, before the factory preset "Init" is loaded.
struct MusicalSettings
{
    // Options of the editor's modifier buttons: stored, saved and compared, never acted on by the engine.
    std::atomic<int> transpose1 { 0 };      // -24..24
    std::atomic<int> transpose2 { 0 };      // -24..24
    std::atomic<int> speed1Idx { 4 };       // 0..6, row of the speed option list
    std::atomic<int> speed2Idx { 4 };
    std::atomic<int> repeat1Rate { 2 };     // 0..5, row of the repeat-rate option list
    std::atomic<int> repeat2Rate { 2 };
    std::atomic<int> invert1Dir { 0 };      // 0..1
    std::atomic<int> invert2Dir { 1 };

    std::atomic<bool> stepChordAware { true };

    std::atomic<int> inputQuantNote { 4 };     // row of NoteLengthTable
    std::atomic<int> inputQuantFeel { 0 };     // row of FeelFactorTable
    std::atomic<int> inputQuantAmount { 100 }; // percent, -100..100; negative humanises
    std::atomic<int> launchQuantNote { 4 };
    std::atomic<int> launchQuantFeel { 0 };
    std::atomic<bool> inputQuantPower { false };
    std::atomic<bool> launchQuantPower { false };

    std::atomic<bool> loopEnabled { false };
    std::atomic<int> loopLengthIdx { -1 };     // -1 the recorded length, else a row of LoopLengthTable

    std::atomic<LayerMode> keyboardInteraction { LayerMode::cascade };
    std::atomic<bool> cascadeEnabled { true };  // always keyboardInteraction == LayerMode::cascade
    std::atomic<TriggerMode> triggerMode { TriggerMode::oneShot };
    std::atomic<bool> liveResample { false };

    std::atomic<DynamicsSource> velModSource { DynamicsSource::velocity };
    std::atomic<bool> velControlPower { true };
    std::atomic<int> velControlAmount { 50 };   // percent

    std::atomic<bool> monoMode { false };
    std::atomic<bool> legato { false };

    std::array<std::atomic<bool>, numLayers> layerDry {};
    std::array<std::atomic<bool>, numLayers> layerKeysnap { { { true }, { true }, { true } } };

    //==============================================================================================
    // Settings added by the engine helpers go below this line.
};

// Read clamps of the settings attributes (inclusive).
namespace SettingsRange
{
constexpr int modOctaveBaseMax = 116;    // the twelve modifier keys must fit below 128
constexpr int transposeLimit = 24;
constexpr int speedIdxMax = 6;
constexpr int repeatRateMax = 5;
constexpr int quantNoteMax = 5;
constexpr int quantFeelMax = 2;
constexpr int quantAmountLimit = 100;
constexpr int loopLengthIdxMax = 7;
constexpr int interactionMax = (int) LayerMode::cascade;
constexpr int triggerModeMax = (int) TriggerMode::latch;
constexpr int velModSourceMax = (int) DynamicsSource::polyPressure;
constexpr int velControlAmountMax = 100;
constexpr int keysnapLowest = 24;
constexpr int keysnapHighest = 107;
constexpr int defaultGridNote = 4;       // replaces the legacy grid note -1
} // namespace SettingsRange

// Grid note lengths in beats, rows 0..5: "1/1", "1/2", "1/4", "1/8", "1/16", "1/32".
inline constexpr std::array<double, 6> NoteLengthTable { 4.0, 2.0, 1.0, 0.5, 0.25, 0.125 };

// Feel factors, rows 0..2: "Straight", "Dotted", "Triplet".
inline constexpr std::array<double, 3> FeelFactorTable { 1.0, 1.5, 2.0 / 3.0 };

// The grid rule, in one place. A grid is a row of NoteLengthTable times a row of FeelFactorTable, in
// beats; a row outside the table means no grid (0), and the feel is clamped to its table. Plain functions,
// safe on any thread (the settings are atomics read once each).
namespace vexillo
{
// Grid length in beats of a grid row (0..5) and feel (clamped to 0..2); 0 for a row outside 0..5.
double gridBeats (int noteIndex, int feelIndex) noexcept;

// The grid of a switchable quantisation: gridBeats, or 0 while its power is off.
double gridBeatsWhenOn (bool power, int noteIndex, int feelIndex) noexcept;

// The note-input grid of the settings whether or not its power is on (the note editor's step, the clip
// menu's "Quantize" row).
double noteGridBeats (const MusicalSettings& s) noexcept;

// The note-input quantisation grid: 0 while note-input quantisation is off.
double inputGridBeats (const MusicalSettings& s) noexcept;

// The clip-launch grid: 0 while launch quantisation is off.
double launchGridBeats (const MusicalSettings& s) noexcept;

// Stores a note-input quantise choice, then raises the re-time request when it changed. In this order:
// the audio block that takes the request reads the setting, so it must find the new grid stored already
// (a block between a request and its store would re-time with the old grid and not again). Setting and
// Request are the processor's atomics (message thread) or a test's stand-ins. True when it changed.
template <typename Setting, typename T, typename Request>
bool storeThenRequestRetime (Setting& setting, T value, Request& request)
{
    if (setting.exchange (value) == value)
        return false;
    request.store (true);
    return true;
}
} // namespace vexillo

struct LoopLengthRow
{
    double amount; // beats, or bars when inBars
    bool inBars;
    const char* label;
};

inline constexpr std::array<LoopLengthRow, 8> LoopLengthTable { {
    { 0.5, false, "1/8" },
    { 1.0, false, "1/4" },
    { 2.0, false, "1/2" },
    { 1.0, true, "1 Bar" },
    { 2.0, true, "2 Bars" },
    { 3.0, true, "3 Bars" },
    { 4.0, true, "4 Bars" },
    { 8.0, true, "8 Bars" },
} };
