#pragma once

class MidiNoteEditor;
class VexilloKeyboard;

// What the editor's controllers find of the window's keyboard layers and note-editor strips. The editor
// owns and mounts the views and implements this; the controllers only look them up, so none of them holds
// the whole window. Message thread only.
class LayerViews
{
public:
    virtual ~LayerViews() = default;

    // The layer's own keyboard from the layout (null when the layout has none for it).
    virtual VexilloKeyboard* getMainKeyboard (int layer) const = 0;
    // The keyboard of layer 1 or 2 when that layer has one, else the layer-0 keyboard (null without).
    virtual VexilloKeyboard* getLayerKeyboard (int layer) const = 0;
    virtual MidiNoteEditor* getNoteEditor (int layer) const = 0;
    // Re-reads one key's clip from the processor into the note-count cache and the layer's keyboard.
    virtual void refreshKeyClip (int key, int layer) = 0;
};
