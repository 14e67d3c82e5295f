#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexillo::platform
{
// X11 reports a key press by the character it types: letters arrive in lower case unless Shift is held,
// and Shift with a digit arrives as the digit's symbol. The views' key commands read key codes as a
// keyboard's virtual keys: letters in upper case, the digit row as digits whatever Shift does. Every view
// turns its key presses into that form here, once, before it reads them. Message thread.

// The key code with letters in upper case and the shifted digit row (US layout: ")!@#$%^&*(") read as its
// digits; every other code, modifiers and the typed character unchanged.
int normalisedKeyCode (int keyCode) noexcept;

// The same press with its key code normalised.
juce::KeyPress normalisedKeyPress (const juce::KeyPress& key);
} // namespace vexillo::platform
