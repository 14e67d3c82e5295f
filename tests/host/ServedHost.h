#pragma once

// The test's side of VexilloHost's scripted mode (tools/vst3host/HostServer.h): starts the host as a child
// process with its standard input and output on pipes, sends one command at a time and reads its one-line
// answer, and reads what the answers carry: the MIDI an instance sent out and the plug-in's own state inside
// the host's state.

#include "support/StartedChild.h"

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace vexillo::test
{
// One MIDI message an instance sent out, at the audio thread's absolute sample position.
struct HostMidi
{
    juce::int64 sample = 0;
    int status = 0, data1 = 0, data2 = 0;

    bool isNoteOn() const { return (status & 0xf0) == 0x90 && data2 > 0; }
    bool isNoteOff() const { return (status & 0xf0) == 0x80 || ((status & 0xf0) == 0x90 && data2 == 0); }
};

// One event of a stored clip as the plug-in's state writes it.
struct SavedEvent
{
    int note = 0;
    bool noteOn = false;
    double waitMs = 0.0;

    bool operator== (const SavedEvent& o) const { return note == o.note && noteOn == o.noteOn && waitMs == o.waitMs; }
};

// The plug-in's own state read out of the host's state of an instance: the clips of every layer by key,
// and the preset it names. Parsed from the XML text, independently of the plug-in's reader.
struct SavedState
{
    bool valid = false;
    std::map<int, std::map<int, std::vector<SavedEvent>>> layers; // layer -> key -> events
    juce::String presetName;
    juce::MemoryBlock chunk; // the plug-in's bytes, as its setStateInformation takes them

    const std::vector<SavedEvent>* clip (int key, int layer = 0) const;
    // The pitches of the clip's note-ons in order; empty without a clip.
    std::vector<int> strikes (int key, int layer = 0) const;

    static SavedState fromHostState (const juce::String& base64);
    // From the plug-in component's own bytes, as its IComponent::getState writes them.
    static SavedState fromChunk (const juce::MemoryBlock& chunk);
};

class ServedHost
{
public:
    ServedHost() = default;
    ~ServedHost();

    // Starts the host on the bundle with the given home folder and waits for its "READY"; false (with the
    // reason in lastError()) when it did not come up within the limit.
    bool start (const juce::File& hostBinary, const juce::File& bundle, const juce::File& home, int limitMs);

    // Sends a command and returns the answer after "OK " (empty for a bare "OK"); a failure adds to the
    // error text and returns an answer starting with "ERR".
    juce::String request (const juce::String& command, int limitMs = 15000);
    bool ok (const juce::String& command, int limitMs = 15000) { return ! request (command, limitMs).startsWith ("ERR"); }

    // Asks the host to close everything and waits for it to end; true when it ended with exit code 0 and
    // left nothing running. A host that does not end in time is killed (only it: see StartedChild); a
    // process it started that still runs limitMs after it ended is killed, named in lastError(), and fails
    // the end.
    bool finish (int limitMs);

    // The messages the instance sent out since the last call.
    std::vector<HostMidi> takeOutput (int instance);
    SavedState state (int instance);

    // What the host wrote to its standard error so far (JUCE assertions and leak reports land there).
    juce::String errorOutput() const;
    const juce::String& lastError() const noexcept { return error; }

    // The host's process id once started (-1 before; it may have ended since), to tell its windows on the
    // display from others' (JUCE names its process on every window it makes). Only for reading: StartedChild
    // alone signals it.
    pid_t processId() const noexcept { return started; }

private:
    bool readLine (juce::String& line, int limitMs);
    // Once the host is reaped: waits up to limitMs for the processes left in its group to end, kills those
    // that do not and names them in the error; true when none had to be killed.
    bool endLeftovers (int limitMs);

    StartedChild child;
    pid_t started = -1;
    pid_t group = -1; // the host's process group, until what it left behind has been seen to
    int toHost = -1, fromHost = -1;
    std::string pending;
    juce::File stderrFile;
    juce::String error;
};
} // namespace vexillo::test
