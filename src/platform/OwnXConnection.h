#pragma once

// A connection of this process's own to the X display, apart from JUCE's: requests and round trips on it
// leave JUCE's connection and the events queued there alone. Kept apart from JUCE's headers, whose names
// the Xlib macros would clash with. Message thread.
namespace vexillo::platform
{
class OwnXConnection
{
public:
    OwnXConnection() = default;
    ~OwnXConnection();
    OwnXConnection (const OwnXConnection&) = delete;
    OwnXConnection& operator= (const OwnXConnection&) = delete;

    // The Display*, opened on the first call and kept until this goes; null when none could be opened, and
    // then not tried again.
    void* get();

private:
    void* display = nullptr; // Display*, kept out of this header
    bool failed = false;
};
} // namespace vexillo::platform
