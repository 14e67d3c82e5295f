#pragma once

#include <deque>

// One undo or redo step.
struct Snapshot
{
};

struct UndoHistory
{
    std::deque<Snapshot> undoStack;
    std::deque<Snapshot> redoStack;
};
