#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexillo::test
{
// The display scale of a test, set back to 1 when it ends.
struct ScopedGlobalScale
{
    explicit ScopedGlobalScale (int scale) { juce::Desktop::getInstance().setGlobalScaleFactor ((float) scale); }
    ~ScopedGlobalScale() { juce::Desktop::getInstance().setGlobalScaleFactor (1.0f); }
};
} // namespace vexillo::test
