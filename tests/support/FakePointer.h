#pragma once

#include "platform/PointerState.h"

namespace vexillo::test
{
// A pointer that tests move by hand; screen coordinates.
class FakePointer final : public platform::PointerState
{
public:
    bool leftDown = false;
    bool anyDownNow = false;
    juce::Point<float> position;

    bool isLeftButtonDown() const override { return leftDown; }
    bool isAnyButtonDownNow() const override { return anyDownNow; }
    juce::Point<float> screenPosition() const override { return position; }
};
} // namespace vexillo::test
