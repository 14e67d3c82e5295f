/*
 * Runs one drag-out at a time. begin exports the clips and records the keys, layer, anchor and
 * file. systemDragEnded and pointerReleased each clear their own flag, and whichever comes second
 * resets to idle. takeReturningFile hands back what was dragged once, when its file is dropped
 * back, and planReturnedDrop turns that into shifted target keys.
 */
#include "exchange/ClipDragOut.h"

#include "exchange/ClipMidiFile.h"

namespace vexillo::exchange
{
bool ClipDragOut::begin (ClipStore& clips, const std::set<int>& dragged, int fromLayer, int anchor,
                         const juce::File& folder, const StartFileDrag& startDrag)
{
    if (active)
        return false;

    const auto written = writeClipExport (clipsForExport (clips, dragged, fromLayer), folder);
    // writeClipExport reports failure with a default File, and nothing is recorded then.
    if (written == juce::File())
        return false;

    active = true;
    systemDragRunning = true;
    buttonHeld = true;
    keys = dragged;
    layer = fromLayer;
    anchorKey = anchor;
    file = written.getFullPathName();
    // A new drag starts with no returned file, so its own file can come back once.
    returnedFile.clear();
    if (startDrag)
        startDrag (file);
    return true;
}

void ClipDragOut::systemDragEnded()
{
    systemDragRunning = false;
    if (! buttonHeld)
        reset();
}

bool ClipDragOut::pointerReleased (bool overOwnWindow)
{
    if (! active)
        return false;
    buttonHeld = false;
    if (! systemDragRunning)
    {
        reset();
        return false;
    }
    // The system drag still runs here; over an own window nothing else will end it, so the caller
    // must.
    return overOwnWindow;
}

void ClipDragOut::finish()
{
    reset();
    returnedFile.clear();
}

void ClipDragOut::reset()
{
    active = false;
    systemDragRunning = false;
    buttonHeld = false;
    keys.clear();
    layer = -1;
    anchorKey = -1;
    file.clear();
}

namespace
{
bool holdsFile (const juce::StringArray& files, const juce::String& path)
{
    if (path.isEmpty())
        return false;
    const auto wanted = juce::File (path).getFullPathName();
    for (const auto& f : files)
        if (juce::File (f).getFullPathName().equalsIgnoreCase (wanted))
            return true;
    return false;
}
} // namespace

std::optional<ClipDragOut::Returned> ClipDragOut::takeReturningFile (const juce::StringArray& files)
{
    // A non-empty returnedFile means this drop was already taken, so a second delivery gives
    // nothing until it is forgotten.
    if (! active || anchorKey < 0 || keys.empty() || returnedFile.isNotEmpty() || ! holdsFile (files, file))
        return std::nullopt;
    returnedFile = file;
    return Returned { keys, layer, anchorKey };
}

bool ClipDragOut::isRepeatOfReturnedFile (const juce::StringArray& files) const
{
    return holdsFile (files, returnedFile);
}

ReturnedDrop planReturnedDrop (const ClipDragOut::Returned& returned, int key, int dropLayer, bool copy,
                               const std::function<bool (int key)>& isPlayableOnDropLayer)
{
    ReturnedDrop drop;
    // Anchor 60 dropped on key 64 gives offset 4, so dragged keys {60, 62} target {64, 66}.
    drop.offset = key - returned.anchorKey;
    drop.sameLayer = dropLayer == returned.layer;
    bool valid = true;
    for (const int k : returned.keys)
    {
        drop.targets.insert (k + drop.offset);
        valid = valid && isPlayableOnDropLayer (k + drop.offset);
    }
    // Dropping back onto its own place on the same layer without copy would change nothing, so it
    // does not act.
    drop.act = valid && ! (drop.sameLayer && drop.offset == 0 && ! copy);
    return drop;
}
} // namespace vexillo::exchange
