#pragma once

#include <juce_core/juce_core.h>

namespace vexillo::test
{
// Why a test that puts a window on the desktop cannot run here (no display, or one too small), else empty.
// Declared apart from the X input helper so a test file can ask without taking in X11's macros.
juce::String desktopUnavailableReason();
} // namespace vexillo::test
