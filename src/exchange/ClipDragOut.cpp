#include "exchange/ClipDragOut.h"

#include "exchange/ClipMidiFile.h"

namespace vexillo::exchange
{
bool ClipDragOut::begin (PluginProcessor& processor, const std::set<int>& dragged, int fromLayer, int anchor,
                         const juce::File& folder, const StartFileDrag& startDrag)
{
    if (active)
        return false;

    const auto written = writeClipExport (clipsForExport (processor, dragged, fromLayer), folder);
    if (written == juce::File())
        return false;

    active = true;
    keys = dragged;
    layer = fromLayer;
    anchorKey = anchor;
    file = written.getFullPathName();
    if (startDrag)
        startDrag (file);
    return true;
}

void ClipDragOut::finish()
{
    active = false;
    keys.clear();
    layer = -1;
    anchorKey = -1;
    file.clear();
}

std::optional<ClipDragOut::Returned> ClipDragOut::takeReturningFile (const juce::StringArray& files)
{
    if (! active || anchorKey < 0 || keys.empty())
        return std::nullopt;

    const auto own = juce::File (file).getFullPathName();
    for (const auto& path : files)
    {
        if (juce::File (path).getFullPathName().equalsIgnoreCase (own))
        {
            Returned returned { keys, layer, anchorKey };
            finish();
            return returned;
        }
    }
    return std::nullopt;
}

ReturnedDrop planReturnedDrop (const ClipDragOut::Returned& returned, int key, int dropLayer, bool copy,
                               const std::function<bool (int key)>& isPlayableOnDropLayer)
{
    ReturnedDrop drop;
    drop.offset = key - returned.anchorKey;
    drop.sameLayer = dropLayer == returned.layer;
    bool valid = true;
    for (const int k : returned.keys)
    {
        drop.targets.insert (k + drop.offset);
        valid = valid && isPlayableOnDropLayer (k + drop.offset);
    }
    drop.act = valid && ! (drop.sameLayer && drop.offset == 0 && ! copy);
    return drop;
}
} // namespace vexillo::exchange
