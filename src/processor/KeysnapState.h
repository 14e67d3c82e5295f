#pragma once

#include <array>
#include <set>

// Key snapping state: the range, the learned scale and its estimated root (audio thread).
struct KeysnapState
{
    int rangeLow = 24;
    int rangeHigh = 107;
    std::array<bool, 12> scale {};
    std::set<int> heldControlKeys;
    std::array<bool, 12> savedScale {};
    int root = 0;
    bool dirty = true;
};
