#pragma once

#include "processor/Vocabulary.h"

// The modifier keys where a fresh processor has them: the engine's default modifier octave plus each
// modifier's offset. For tests that play them as notes.
namespace vexillo::test
{
constexpr int modifierKey (Modifier m) noexcept { return defaultModOctaveBase + modifierNumber (m); }

constexpr int recordKey = modifierKey (Modifier::record);
constexpr int undoKey = modifierKey (Modifier::undo);
constexpr int thruKey = modifierKey (Modifier::thru);
constexpr int redoKey = modifierKey (Modifier::redo);
constexpr int stepBackwardKey = modifierKey (Modifier::stepBackward);
constexpr int stepForwardKey = modifierKey (Modifier::stepForward);
constexpr int focusUpKey = modifierKey (Modifier::focusUp);
constexpr int focusDownKey = modifierKey (Modifier::focusDown);
} // namespace vexillo::test
