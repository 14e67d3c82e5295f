#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The window's own key commands, after the note editors have declined a key.

// The history command a key press posts: -1 undo for Ctrl+Z, +1 redo for Ctrl+Shift+Z and for Ctrl+Y
// (with or without Shift), 0 for every other key. Letter case does not matter.
int historyCommandForKey (const juce::KeyPress& key) noexcept;
