#pragma once

#include "editor/LayerViews.h"
#include "exchange/ClipDragOut.h"
#include "exchange/ClipOperations.h"
#include "exchange/DragLog.h"
#include "exchange/KeyDrag.h"
#include "exchange/KeySelection.h"
#include "platform/OwnWindowFileDrag.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <set>
#include <vector>

class FigmaRenderer;
class VexilloKeyboard;

// The window's part of the clip exchange: selections across layers, key drags, the clipboard, dropped
// files and the drag-out. It finds keyboards and keys under the pointer, asks the exchange's plain-data
// rules what a gesture does, carries it out with one clip-store call (one undo step), and brings the
// keyboards up to date. Message thread only.
class ClipExchangeController
{
public:
    // What the exchange asks of the window's other sections.
    struct Callbacks
    {
        // A Shift-click extending a selection shows the key in the layer's strip when that is open.
        std::function<void (int key, int layer)> showKeyInStrip;
        // The layout's geometry the drag legend is placed by (design units): its height and the distance
        // between the layer elements.
        std::function<int()> designHeight;
        std::function<int()> layerPitch;
    };

    ClipExchangeController (ClipStore&, SettingsAndRequests&, FigmaRenderer&, LayerViews&, juce::Component& window,
                            ExternalMidiDrop::WindowDropLog&, Callbacks);

    // A keyboard's selection, drag, clipboard and file callbacks, set once at mount.
    void wireKeyboard (VexilloKeyboard& keyboard, int layer);

    // Every visible layer's selection (as keyboardForLayer holds it), plus keys under layer.
    vexillo::exchange::KeySelection collectKeySelection (int layer, const std::set<int>& keys) const;
    void copyClipsAsXml (const vexillo::exchange::KeySelection& selection, bool cut);
    void pasteClipsFromXml (const vexillo::exchange::KeySelection& targets, bool transpose, bool mix);

    // Files dragged over a keyboard left it: the list and its key offsets are forgotten, and the window's own
    // drag-out coming back loses its preview.
    void fileDragExited();
    // Empties the list of files dragged over a keyboard and the key offsets read from them.
    void clearFileDragPreview();

    const vexillo::exchange::ClipDragOut& getClipDragOut() const noexcept { return clipDragOut; }
    // Starts the system's file drag of a written clip file; JUCE's external drag unless a test replaces it.
    std::function<void (const juce::String& path)> startExternalFileDrag;

private:
    // The keyboard standing for a layer: its note editor's strip keyboard while that shows, else the main.
    VexilloKeyboard* keyboardForLayer (int layer) const;
    void onKeySelectionChanged (int layer, const std::set<int>& keys, int key);
    bool extendKeySelectionAcrossLayers (int layer, int key);
    void clearKeyDragHighlights();
    void placeDragLegend (int key, int layer);
    // A clip drag of a keyboard's selection; true once the pointer has left the window. gestureBoard: the
    // keyboard whose gesture it is, asked to report the drag again when its export had to wait.
    bool handleKeyDrag (int layer, const std::set<int>& keys, int anchorKey, juce::Point<int> screenPos, bool copy,
                        bool mix, bool transpose, bool released, VexilloKeyboard* gestureBoard = nullptr);
    // Empties the selected keys of every visible layer, as the keyboards standing for them hold them.
    void deleteSelectedClips();
    void dropFilesOnKey (const juce::StringArray& files, int key, int layer);
    // Selects the keys a drop landed on, unless a newer press on that keyboard is under way.
    void selectDropTargets (VexilloKeyboard& board, const std::set<int>& targets);
    std::set<int> fileDragTargets (const juce::StringArray& files, int key);
    void exportSelectionAsMidiDrag (const std::set<int>& keys, int layer, int anchorKey);
    // One end of the drag-out: the system drag's (released false) or the pointer's release.
    void endClipDragOut (bool released, bool overOwnWindow);
    void refreshStoredKeys (const vexillo::exchange::ClipStoreResult& result);
    // Says why the processor refused a drop's store (nothing for a drop that stored or had nothing to
    // store); false, the key drag's answer.
    bool reportRefusedDrop (const vexillo::exchange::ClipStoreResult& result);

    ClipStore& clips;
    SettingsAndRequests& settings;
    FigmaRenderer& renderer;
    LayerViews& views;
    juce::Component& window;
    ExternalMidiDrop::WindowDropLog& dropLog;
    Callbacks callbacks;

    // The anchor of Shift-clicks across layers, the key a drag last hovered, the file being dragged out.
    vexillo::exchange::SelectionAnchor selectionAnchor;
    vexillo::exchange::KeyDragHover dragHover;
    vexillo::exchange::ClipDragOut clipDragOut;
    vexillo::platform::OwnWindowFileDrag ownWindowDrag;
    // The keyboard whose clip drag left the window while an earlier drag-out was still ending; it reports its
    // drag again once that one has ended.
    juce::Component::SafePointer<VexilloKeyboard> dragWaitingForDragOutEnd;
    bool dragLegendShown = false;

    // The files dragged over a keyboard and the key offsets read from them, read once per dragged list.
    juce::StringArray draggedFiles;
    std::vector<int> draggedKeyOffsets;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ClipExchangeController)
    JUCE_DECLARE_NON_COPYABLE (ClipExchangeController)
};
