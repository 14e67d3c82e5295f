#pragma once

#include "processor/Vocabulary.h"

#include <array>

// The plain rules behind the window's controls: the modifier-button table and the amount fields' drag.

// One modifier button of a layout: its element, the modifier it holds or taps (0..11), the element that
// opens its options menu (null for none), the kind of that menu (0 none, 1 repeat rate, 2 transpose,
// 3 speed, 4 invert) and which setting of the pair the menu edits (0 the first, 1 the second).
struct ModButtonDef
{
    const char* id;
    int modifier;
    const char* optionsId;
    int dropdownKind;
    int isUp;
};

namespace ModifierOptions
{
constexpr int none = 0, repeatRate = 1, transpose = 2, speed = 3, invert = 4;
}

// The twelve buttons, in wiring order. The embedded layout holds none of them; a layout that does gets
// them wired.
inline constexpr std::array<ModButtonDef, 12> ModButtonTable { {
    { "record", modifierNumber (Modifier::record), nullptr, ModifierOptions::none, 0 },
    { "resample", modifierNumber (Modifier::thru), nullptr, ModifierOptions::none, 0 },
    { "undo", modifierNumber (Modifier::undo), nullptr, ModifierOptions::none, 0 },
    { "redo", modifierNumber (Modifier::redo), nullptr, ModifierOptions::none, 0 },
    { "step_forward", modifierNumber (Modifier::stepForward), nullptr, ModifierOptions::none, 0 },
    { "step_backward", modifierNumber (Modifier::stepBackward), nullptr, ModifierOptions::none, 0 },
    { "transpose_down", modifierNumber (Modifier::transposeDown), nullptr, ModifierOptions::transpose, 0 },
    { "transpose_up", modifierNumber (Modifier::transposeUp), nullptr, ModifierOptions::transpose, 1 },
    { "invert_down", modifierNumber (Modifier::focusDown), "invert_down_options", ModifierOptions::invert, 0 },
    { "invert_up", modifierNumber (Modifier::focusUp), "invert_up_options", ModifierOptions::invert, 1 },
    { "slow_down", modifierNumber (Modifier::slowDown), "slow_down_options", ModifierOptions::speed, 0 },
    { "speed_up", modifierNumber (Modifier::speedUp), "speed_up_options", ModifierOptions::speed, 1 },
} };

// An amount field dragged dyPixels (design pixels, positive downwards) from where its value was
// startValue: two units per three pixels upwards, one per six with fine (Shift) held, within lo..hi.
int draggedAmount (int startValue, float dyPixels, bool fine, int lo, int hi) noexcept;

// The two amount fields.
struct AmountField
{
    int lowest, highest, resetValue;
};
inline constexpr AmountField velocityAmountField { 0, 100, 50 };
inline constexpr AmountField quantizeAmountField { -100, 100, 0 };
