#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <set>

class PluginProcessor;

// Dragging keys out of the window: their clips are written as one MIDI file into the user's temporary
// folder and handed to the system's file drag; while that drag runs no second export starts, and the file
// dropped back on a key of the same window moves or copies the clips instead of importing them.
// Message thread.
namespace vexillo::exchange
{
class ClipDragOut
{
public:
    // Starts the system's file drag of the file at path. The window passes JUCE's external file drag, which
    // must call finish() on the message thread when the drag ends; tests pass a recorder.
    using StartFileDrag = std::function<void (const juce::String& path)>;

    // Writes the clips of keys on layer into folder and starts the drag. Nothing happens while a drag runs,
    // when no key holds a sounding note, or when the file cannot be written. Returns whether a drag started.
    bool begin (PluginProcessor& processor, const std::set<int>& keys, int layer, int anchorKey,
                const juce::File& folder, const StartFileDrag& startDrag);

    // The drag ended, or its file came back: back to idle.
    void finish();

    bool isActive() const noexcept { return active; }
    const std::set<int>& draggedKeys() const noexcept { return keys; }
    int draggedLayer() const noexcept { return layer; }
    int dragAnchorKey() const noexcept { return anchorKey; }
    const juce::String& draggedFile() const noexcept { return file; }

    // What the drag carried, when one of files is its own file coming back (paths compared without regard
    // to case) while it runs; the drag state is then cleared. Nothing for any other drop.
    struct Returned
    {
        std::set<int> keys;
        int layer = -1;
        int anchorKey = -1;
    };
    std::optional<Returned> takeReturningFile (const juce::StringArray& files);

private:
    bool active = false;
    std::set<int> keys;
    int layer = -1;
    int anchorKey = -1;
    juce::String file;
};

// What the own file dropped back on key of dropLayer does: the clips move (copy: are copied) by the
// distance from the drag's anchor; nothing when a target is not playable there or when it lands on the
// anchor of its own layer without copy.
struct ReturnedDrop
{
    bool act = false;
    bool sameLayer = false;
    int offset = 0;
    std::set<int> targets;
};

ReturnedDrop planReturnedDrop (const ClipDragOut::Returned& returned, int key, int dropLayer, bool copy,
                               const std::function<bool (int key)>& isPlayableOnDropLayer);
} // namespace vexillo::exchange
