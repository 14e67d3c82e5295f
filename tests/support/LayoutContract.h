#pragma once

#include "support/TestPaths.h"

#include <juce_core/juce_core.h>

namespace vexillo::test
{
// What the design generator promises of the layout (tools/design/layout-contract.json in the clone), read
// once. Message thread.
inline const juce::var& layoutContractJson()
{
    static const juce::var contract = juce::JSON::parse (
        juce::File (testPaths::sourceDir).getChildFile ("tools/design/layout-contract.json"));
    return contract;
}
} // namespace vexillo::test
