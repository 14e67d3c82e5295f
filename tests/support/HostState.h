#pragma once

#include "plugin/PluginProcessor.h"

namespace vexillo::test
{
// The processor's state as a host saves it (getStateInformation).
inline juce::MemoryBlock stateOf (PluginProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}
} // namespace vexillo::test
