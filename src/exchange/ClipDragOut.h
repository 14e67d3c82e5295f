#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <set>

struct ClipStore;

// Dragging keys out of the window: their clips are written as one MIDI file into the user's temporary
// folder and handed to the system's file drag; while that drag runs no second export starts, and the file
// dropped back on a key of the same window moves or copies the clips instead of importing them.
//
// The drag has two ends that may come in either order: the system's drag ends (its completion callback),
// and the pointer's button is let go. On X11 the release over one of the process's own windows reaches the
// system drag late or never, while the drop there is taken from the pointer's own events (see
// platform/OwnWindowFileDrag.h); so the drag stays active until both ends have been seen. The file that came
// back is remembered until the caller forgets it, so that the system's own late delivery of the same drop is
// not imported a second time. Message thread.
namespace vexillo::exchange
{
class ClipDragOut
{
public:
    // Starts the system's file drag of the file at path. The window passes JUCE's external file drag, which
    // must call systemDragEnded() on the message thread when the drag ends; tests pass a recorder.
    using StartFileDrag = std::function<void (const juce::String& path)>;

    // Writes the clips of keys on layer into folder and starts the drag. Nothing happens while a drag runs,
    // when no key holds a sounding note, or when the file cannot be written. Returns whether a drag started.
    bool begin (ClipStore& clips, const std::set<int>& keys, int layer, int anchorKey,
                const juce::File& folder, const StartFileDrag& startDrag);

    // The system's drag ended (dropped, refused or cancelled). With the button still held the drag stays
    // active: the release that ended it is on its way and may drop the file on this window.
    void systemDragEnded();

    // The button was let go, after any drop it made was delivered. Returns true when the system's drag
    // still runs although nothing will end it any more (the release landed on one of this process's own
    // windows, which the system drag never hears of): the caller must end it.
    bool pointerReleased (bool overOwnWindow);

    // Back to idle at once (a drag that could not start).
    void finish();

    bool isActive() const noexcept { return active; }
    // Active, with its button's release reported: only the system's drag has still to end. A new gesture's
    // export waits while the drag-out is active at all (a second system drag cannot start while one runs).
    bool isEnding() const noexcept { return active && ! buttonHeld; }
    const std::set<int>& draggedKeys() const noexcept { return keys; }
    int draggedLayer() const noexcept { return layer; }
    int dragAnchorKey() const noexcept { return anchorKey; }
    const juce::String& draggedFile() const noexcept { return file; }

    // What the drag carried, when one of files is its own file coming back (paths compared without regard
    // to case) while it runs, the first time it comes back. Nothing for any other drop.
    struct Returned
    {
        std::set<int> keys;
        int layer = -1;
        int anchorKey = -1;
    };
    std::optional<Returned> takeReturningFile (const juce::StringArray& files);

    // Whether files hold the file that already came back: a second delivery of the same drop, to ignore.
    bool isRepeatOfReturnedFile (const juce::StringArray& files) const;
    // Forgets the file that came back; the caller does so once every delivery of the drop is through.
    void forgetReturnedFile() { returnedFile.clear(); }

private:
    void reset();

    bool active = false;
    bool systemDragRunning = false;
    bool buttonHeld = false;
    std::set<int> keys;
    int layer = -1;
    int anchorKey = -1;
    juce::String file;
    juce::String returnedFile;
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
