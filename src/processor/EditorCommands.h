#pragma once

#include "processor/ClipData.h"

#include <atomic>

// Requests the editor posts for the next audio block. Masks are set with fetch_or and taken with exchange;
// single values are overwritten by later writes.
struct EditorCommands
{
    std::atomic<int> modifierRequestMask { 0 };
    std::atomic<int> pitchClassToggleMask { 0 };
    std::atomic<int> rootKeyRequest { -2 };
    std::atomic<int> historyCommand { 0 };
};

// What the audio thread publishes for the editor at the end of every block.
struct UiPublication
{
};
