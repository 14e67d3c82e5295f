#pragma once

#include <atomic>

// Every musical setting, stored by the editor and read by the engine without a lock.
struct MusicalSettings
{
};
