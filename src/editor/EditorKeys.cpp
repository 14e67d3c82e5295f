/*
 * Turns a key press into the number of the history command the window posts. It tests for Ctrl
 * first, so any key pressed without Ctrl yields 0.
 */
#include "editor/EditorKeys.h"

namespace
{
constexpr int undoCommand = -1;
constexpr int redoCommand = 1;
} // namespace

int historyCommandForKey (const juce::KeyPress& key) noexcept
{
    const auto mods = key.getModifiers();
    if (! mods.isCtrlDown())
        return 0;

    const int code = key.getKeyCode();
    if (code == 'Z' || code == 'z')
        return mods.isShiftDown() ? redoCommand : undoCommand;
    if (code == 'Y' || code == 'y')
        return redoCommand;
    return 0;
}
